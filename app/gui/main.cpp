// tarvex_upgrader: the desktop program.
//   tarvex_upgrader [PACKAGE] [--registry FILE] [--log FILE] [--demo]
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_settings.h"
#include "app/demo_handset.h"
#include "app/desktop_options.h"
#include "app/dialog_logic.h"
#include "app/gui/skin.h"
#include "app/gui/upgrader_dialog.h"
#include "platform/settings.h"
#include "platform/sha256.h"
#include "platform/signals.h"

namespace {

// SIGTERM, SIGINT and SIGHUP end the program as the close path does, without the question, so
// the worker closes its port and the demonstration's simulator ends with us (the dialog ignores
// SIGHUP while an upgrade is under way).
void end_on_signals(platform::EndSignals& ends, tarvex::gui::CQORBIT_UPGRADERDlg& dialog) {
    if (!ends.start()) return;
    auto* notifier = new QSocketNotifier(ends.wake_fd(), QSocketNotifier::Read, &dialog);
    QObject::connect(notifier, &QSocketNotifier::activated, &dialog,
                     [&ends, &dialog] { dialog.OnEndSignal(ends.take()); });
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

// Without a display Qt's platform plugin gives up with a page of advice and an abort. The
// messages of Qt's start are held back; a fatal one becomes one line and exit status 1.
struct QuietStart {
    static inline QtMessageHandler previous = nullptr;
    static inline std::vector<std::pair<QtMsgType, std::string>>* held = nullptr;

    QuietStart() {
        held = new std::vector<std::pair<QtMsgType, std::string>>;
        previous = qInstallMessageHandler(&QuietStart::handle);
    }
    // Qt started: what it said on the way goes out as it would have.
    ~QuietStart() {
        qInstallMessageHandler(previous);
        for (const auto& [type, text] : *held)
            previous(type, QMessageLogContext(), QString::fromStdString(text));
        delete held;
        held = nullptr;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtFatalMsg) {
            held->emplace_back(type, text.toStdString());
            return;
        }
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!display || !*display) && (!wayland || !*wayland))
            std::fputs(
                "tarvex_upgrader: no display to open the window on (DISPLAY is not set); "
                "only --help and --version work without one\n",
                stderr);
        else
            std::fprintf(stderr, "tarvex_upgrader: cannot open the window on display '%s'\n",
                         display && *display ? display : wayland);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

int fail(const std::string& text) {
    std::fprintf(stderr, "tarvex_upgrader: %s\n", text.c_str());
    QMessageBox::critical(nullptr,
                          QString::fromUtf8(tarvex::kBoxCaption.data(),
                                            static_cast<qsizetype>(tarvex::kBoxCaption.size())),
                          QString::fromStdString(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --help and --version answer before Qt starts: they need no display.
    if (const auto first = tarvex::parse_desktop_command(arguments(argc, argv));
        first.action == tarvex::DesktopCommand::Action::version) {
        std::printf("tarvex_upgrader %s\n", TARVEX_VERSION);
        return 0;
    } else if (first.action == tarvex::DesktopCommand::Action::help) {
        std::fputs(tarvex::kDesktopUsage, stdout);
        return 0;
    }
    // Qt takes its own options (-platform, -display, ...) out of argv first.
    std::optional<QuietStart> quiet(std::in_place);
    QApplication app(argc, argv);
    quiet.reset();
    // Qt has taken its own options out of argv.
    const auto command = tarvex::parse_desktop_command(arguments(argc, argv));
    if (command.action == tarvex::DesktopCommand::Action::wrong) {
        std::fputs(command.message.c_str(), stderr);
        return command.status;
    }
    tarvex::DesktopOptions cl = command.options;
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(tarvex::gui::program_icon());
    app.setDesktopFileName(QStringLiteral("tarvex-upgrader"));

    platform::Settings settings(platform::Settings::default_path());
    std::string error;
    std::unique_ptr<tarvex::DemoHandset> demo;
    if (cl.demo) {
        demo = std::make_unique<tarvex::DemoHandset>();
        tarvex::DemoHandset::Options demo_options;
        // A backstop should this program die without ending it.
        demo_options.timeout_seconds = 4 * 3600;
        if (!demo->start(demo_options, &error))
            return fail("the demonstration did not start: " + error);
        cl.package = demo->package().string();
        cl.registry = demo->registry().string();
    }
    // Read once, before anything is shown: a registry file that cannot be read is a wrong start.
    const auto registry = tarvex::open_configured_registry(cl.registry, settings, &error);
    if (!registry) return fail(error);

    tarvex::gui::DialogOptions options;
    options.package = cl.package;
    options.registry = registry.get();
    options.settings = &settings;
    options.expect_sha256 = cl.expect_sha256;
    options.record_file =
        cl.record.empty() ? settings.get_string("SETTINGS", "RecordFile", "") : cl.record;
    if (demo) options.worker.log_file = demo->log().string();
    if (!cl.log.empty()) {
        // Checked before anything is shown: a log that cannot be written is a wrong start.
        std::FILE* f = std::fopen(cl.log.c_str(), "ae");
        if (!f) return fail("cannot open the log file " + cl.log + ": " + std::strerror(errno));
        std::fclose(f);
        options.worker.log_file = cl.log;
    }
    // Outlives the dialog, whose watcher reads it.
    platform::EndSignals ends;
    tarvex::gui::CQORBIT_UPGRADERDlg dialog(std::move(options));
    QObject::connect(&dialog, &QDialog::finished, &app, &QApplication::quit);
    end_on_signals(ends, dialog);
    dialog.start();
    app.exec();
    return 0;
}
