#pragma once
// The main window under Qt's offscreen platform: a Qt application for the test program, a
// dialog on a virtual clock with settings, registry and log of its own, and an answerer that
// plays the user at every modal box, as a keyboard would (Enter, Esc) or by a button's text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/gui/upgrader_dialog.h"
#include "core/log_sink.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace tarvex::gui::testing {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QApplication(argc, argv);
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Lets Qt's loop run until cond holds; false when `ms` of real time pass first.
inline bool wait_until(const std::function<bool()>& cond, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond()) return true;
        QTest::qWait(5);
    }
    return cond();
}

struct SeenBox {
    std::string kind;  // "box", "file", "view", "about", "dialog"
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// One answer: a key for the box's focus widget, or a click on the button with this text.
using Answer = std::variant<Qt::Key, QString>;

class BoxAnswerer {
  public:
    BoxAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }
    void answer(Answer a) { answers_.push_back(std::move(a)); }
    const std::vector<SeenBox>& seen() const { return seen_; }
    bool waiting() const { return !answers_.empty(); }
    void reset() {
        answers_.clear();
        seen_.clear();
    }

  private:
    void look() {
        QWidget* w = QApplication::activeModalWidget();
        // A box is often made where the previous one was: a mark tells them apart.
        if (!w || w->property("answered").toBool() || answers_.empty()) return;
        w->setProperty("answered", true);
        SeenBox s;
        s.title = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            s.kind = "box";
            s.text = box->text();
            s.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
        } else if (w->inherits("QFileDialog")) {
            s.kind = "file";
        } else {
            s.kind = "dialog";
            QStringList labels;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty()) labels << l->text();
            s.text = labels.join('\n');
        }
        seen_.push_back(s);
        Answer a = answers_.front();
        answers_.pop_front();
        // From the event loop, after exec() has settled in.
        QTimer::singleShot(0, w, [w, a] {
            if (const auto* key = std::get_if<Qt::Key>(&a)) {
                QWidget* target = w->focusWidget() ? w->focusWidget() : w;
                QTest::keyClick(target, *key);
            } else {
                for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                    if (b->text() == std::get<QString>(a)) b->click();
            }
        });
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    std::vector<SeenBox> seen_;
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvex-gui-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settings_ = std::make_unique<platform::Settings>(dir_ / "tarvex.ini");
    }
    void TearDown() override {
        dialog_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The dialog, not started yet.
    CQORBIT_UPGRADERDlg& make_dialog(std::string package = {}) {
        DialogOptions o;
        o.package = std::move(package);
        o.registry = &registry_;
        o.settings = settings_.get();
        o.clock = &clock_;
        o.worker.log_tap = &log_;
        o.make_modem_device = modem_devices_;
        if (adjust_options_) adjust_options_(o);
        dialog_ = std::make_unique<CQORBIT_UPGRADERDlg>(std::move(o));
        finished_ = false;
        QObject::connect(dialog_.get(), &QDialog::finished, [this] { finished_ = true; });
        return *dialog_;
    }

    // Started, the battery warning answered with OK (Enter), the worker there.
    CQORBIT_UPGRADERDlg& started_dialog(std::string package = {}) {
        CQORBIT_UPGRADERDlg& d = make_dialog(std::move(package));
        answerer_.answer(Qt::Key_Return);
        d.start();
        EXPECT_TRUE(wait_until([&] {
            return answerer_.seen().size() == 1 && !answerer_.waiting() &&
                   QApplication::activeModalWidget() == nullptr && d.upgrade_proc() &&
                   d.upgrade_proc()->main_window() != 0;
        }));
        return d;
    }

    // The user has answered n boxes, every answer given was taken, and no box is open: the window
    // has gone on from the last answer (boxes are answered later, from the event loop).
    bool boxes_answered(std::size_t n, int ms = 5000) {
        return wait_until(
            [&] {
                return answerer_.seen().size() >= n && !answerer_.waiting() &&
                       QApplication::activeModalWidget() == nullptr;
            },
            ms);
    }

    // Runs f with the worker on its thread (and after everything the worker was posted before).
    void on_worker(const std::function<void(CUpgradeWorker&)>& f) {
        ASSERT_TRUE(dialog_->upgrade_proc());
        ASSERT_TRUE(dialog_->upgrade_proc()->call_on_worker(f));
    }

    QApplication& app_ = application();  // before every Qt object of the fixture
    std::filesystem::path dir_;
    std::unique_ptr<platform::Settings> settings_;
    MemoryRegistry registry_;
    platform::VirtualClock clock_{1000};
    RecordingLog log_;
    ModemDeviceFactory modem_devices_;  // the handset's modem port; the termios device when empty
    // A fixture's own additions to the dialog's options (the worker's port, say).
    std::function<void(DialogOptions&)> adjust_options_;
    BoxAnswerer answerer_;
    std::unique_ptr<CQORBIT_UPGRADERDlg> dialog_;
    bool finished_ = false;
};

}  // namespace tarvex::gui::testing
