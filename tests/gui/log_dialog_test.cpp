// The worker's windows from the main window, with the worker on its own thread: the development
// sequence and Ctrl+D show the log window holding the run's lines (and --log's file the same
// text), Port Setup opens over a main window that stays usable and its OK reaches the title, and
// closing the program while Port Setup is open ends it instead of hanging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/log_window.h"
#include "app/gui/port_setup_dialog.h"
#include "app/gui/small_dialogs.h"
#include "app/gui/upgrader_dialog.h"
#include "core/messages.h"
#include "platform/registry.h"

namespace tarvex::gui {
namespace {

// Lets Qt's loop run until cond holds; false when `ms` of real time pass first.
bool wait_until(const std::function<bool()>& cond, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond()) return true;
        QTest::qWait(5);
    }
    return cond();
}

// Runs act once, from Qt's loop, as soon as cond holds: also from inside the loop of a dialog
// that is waiting for an answer, where the test's own code does not get control back.
void when(std::function<bool()> cond, std::function<void()> act) {
    auto* t = new QTimer(qApp);
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [t, cond = std::move(cond), act = std::move(act)] {
        if (!cond()) return;
        t->stop();
        t->deleteLater();
        act();
    });
    t->start();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvex-logwin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        settings_ = std::make_unique<platform::Settings>(dir_ / "tarvex.ini");
        const std::string key(regkey::kSerialComm);
        ASSERT_EQ(registry_.CreateKey(key), RegResult::kOk);
        int i = 0;
        for (const char* port : {"ttyUSB10", "ttyUSB3", "ttyUSB9"})
            ASSERT_EQ(registry_.SetString(key, "\\Device\\VCP" + std::to_string(i++), port),
                      RegResult::kOk);

        DialogOptions o;
        o.registry = &registry_;
        o.settings = settings_.get();
        o.clock = &clock_;
        o.worker.log_file = (dir_ / "run.log").string();
        dialog_ = std::make_unique<CQORBIT_UPGRADERDlg>(std::move(o));
        QObject::connect(dialog_.get(), &QDialog::finished, [this] { finished_ = true; });

        // The battery warning at start-up: OK.
        when([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
             [] {
                 qobject_cast<QMessageBox*>(QApplication::activeModalWidget())
                     ->buttons()
                     .first()
                     ->click();
             });
        dialog_->start();
        ASSERT_TRUE(wait_until([&] {
            return QApplication::activeModalWidget() == nullptr && dialog_->upgrade_proc() &&
                   dialog_->upgrade_proc()->main_window() != 0 &&
                   windows().log_window().line_count() > 0;
        }));
    }
    void TearDown() override {
        if (dialog_ && !finished_) {
            dialog_->EndWithoutQuestion();
            EXPECT_TRUE(wait_until([&] { return finished_; }));
        }
        dialog_.reset();
        std::filesystem::remove_all(dir_);
    }

    CQORBIT_UPGRADERDlg& windows() { return *dialog_; }
    void ctrl(Qt::Key key) { QTest::keyClick(dialog_.get(), key, Qt::ControlModifier); }
    void development_mode() {
        for (Qt::Key k : {Qt::Key_K, Qt::Key_W, Qt::Key_M, Qt::Key_Y}) ctrl(k);
        ASSERT_TRUE(dialog_->dev_mode());
    }
    // Runs act on Port Setup once it is open.
    void on_port_setup(std::function<void(CAdmComSetup&)> act) {
        when([this] { return windows().port_setup_dialog() != nullptr; },
             [this, act] { act(*windows().port_setup_dialog()); });
    }
    void post_to_worker(platform::UINT msg, platform::LPARAM l = 0) {
        ASSERT_TRUE(platform::post_message(dialog_->upgrade_proc()->main_window(), msg, 0, l));
    }

    std::filesystem::path dir_;
    std::unique_ptr<platform::Settings> settings_;
    MemoryRegistry registry_;
    platform::VirtualClock clock_{1000};
    std::unique_ptr<CQORBIT_UPGRADERDlg> dialog_;
    bool finished_ = false;
};

TEST_F(LogDialogTest, CtrlDShowsTheRunsLinesInDevelopmentModeOnly) {
    CATLog& log = windows().log_window();
    ctrl(Qt::Key_D);
    // The worker has had the request when it asks about the next one, which it handles after it.
    bool asked = false;
    on_port_setup([&](CAdmComSetup& d) {
        asked = true;
        d.reject();
    });
    post_to_worker(WM_USER_PORT_SETUP);
    ASSERT_TRUE(wait_until([&] { return asked; }));
    QTest::qWait(20);
    EXPECT_FALSE(log.isVisible());

    development_mode();
    ctrl(Qt::Key_D);
    ASSERT_TRUE(wait_until([&] { return log.isVisible(); }));
    EXPECT_EQ(log.windowTitle(), "Dialog");
    EXPECT_TRUE(log.text().contains("] InitalizationInitalization"));

    // --log FILE holds the same text as the window.
    QString file = QString::fromStdString(read_text(dir_ / "run.log"));
    file.replace("\r\n", "\n").replace('\r', '\n');
    EXPECT_EQ(file, log.text());

    ctrl(Qt::Key_D);
    EXPECT_TRUE(wait_until([&] { return !log.isVisible(); }));
}

TEST_F(LogDialogTest, PortSetupOverAUsableMainWindowSetsTheTitle) {
    development_mode();
    QStringList listed;
    QWidget* modal = this->dialog_.get();
    on_port_setup([&](CAdmComSetup& setup) {
        for (int i = 0; i < setup.port_list()->count(); ++i)
            listed << setup.port_list()->itemText(i);
        // The main window takes input meanwhile: nothing application-modal is up.
        modal = QApplication::activeModalWidget();
        setup.port_list()->setCurrentIndex(1);
        setup.ok_button()->click();
    });
    post_to_worker(WM_USER_PORT_SETUP);
    EXPECT_TRUE(wait_until(
        [&] { return dialog_->windowTitle() == "ttyUSB9 ( 115200bps ) - v" + version_text(); }));
    EXPECT_EQ(listed, (QStringList{"ttyUSB3", "ttyUSB9", "ttyUSB10"}));
    EXPECT_EQ(modal, nullptr);
    EXPECT_TRUE(dialog_->control(CQORBIT_UPGRADERDlg::IDC_START)->isEnabled());
    EXPECT_TRUE(wait_until([&] {
        return windows().log_window().text().contains("[ttyUSB9]port, [115200]baud rate selected");
    }));
}

TEST_F(LogDialogTest, ClosingWhilePortSetupIsOpenEndsIt) {
    development_mode();
    bool forced = false;
    on_port_setup([&](CAdmComSetup& setup) {
        dialog_->EndWithoutQuestion();
        // Should the close not end it, the test fails instead of waiting for ever.
        QTimer::singleShot(3000, &setup, [&forced, &setup] {
            forced = true;
            setup.reject();
        });
    });
    post_to_worker(WM_USER_PORT_SETUP);
    EXPECT_TRUE(wait_until([&] { return finished_; }));
    EXPECT_FALSE(forced);
}

}  // namespace
}  // namespace tarvex::gui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
