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
#include "app/gui/skin.h"
#include "app/gui/upgrader_dialog.h"
#include "platform/settings.h"
#include "platform/sha256.h"
#include "platform/signals.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarvex_upgrader [PACKAGE] [--registry FILE] [--log FILE] [--demo]\n"
    "                       [--expect-sha256 HEX] [--record FILE]\n"
    "       tarvex_upgrader --version | --help\n"
    "\n"
    "The Quorvel Tarvex Upgrader window.\n"
    "  PACKAGE          an upgrade package (.stf or .bin), opened after the battery warning\n"
    "  --registry FILE  find the handset's ports in this registry file (REGEDIT 5 text) instead\n"
    "                   of $TARVEX_REGISTRY or the system's serial devices\n"
    "  --log FILE       also append every line of the log window to FILE\n"
    "  --demo           start a simulated handset (tarvex-sim) with a sample package opened,\n"
    "                   to see a whole upgrade without hardware\n"
    "  --expect-sha256 HEX\n"
    "                   refuse a package whose file's SHA-256 is not HEX, before any handset\n"
    "                   is touched\n"
    "  --record FILE    append a JSON line for each run to FILE (default: the RecordFile\n"
    "                   setting of [SETTINGS]; tarvex history FILE shows them)\n";

struct CommandLine {
    std::string package;
    std::string registry;
    std::string log;
    bool demo = false;
    std::string expect_sha256;
    std::string record;
};

// Returns the exit status for a command line that ends here, or -1 to go on. --help and
// --version were answered before (answer_without_display).
int parse(int argc, char** argv, CommandLine* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--demo") {
            out->demo = true;
        } else if (a == "--registry") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex_upgrader: --registry needs a file\n%s", kUsage);
                return 2;
            }
            out->registry = argv[++i];
        } else if (a == "--log") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex_upgrader: --log needs a file\n%s", kUsage);
                return 2;
            }
            out->log = argv[++i];
        } else if (a == "--expect-sha256" || a.rfind("--expect-sha256=", 0) == 0) {
            std::string hex;
            if (a == "--expect-sha256") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "tarvex_upgrader: --expect-sha256 needs a digest\n%s",
                                 kUsage);
                    return 2;
                }
                hex = argv[++i];
            } else {
                hex = a.substr(std::strlen("--expect-sha256="));
            }
            const auto digest = platform::normalize_sha256(hex);
            if (!digest) {
                std::fprintf(stderr,
                             "tarvex_upgrader: --expect-sha256: '%s' is not a SHA-256 digest (64 "
                             "hexadecimal digits)\n",
                             hex.c_str());
                return 2;
            }
            out->expect_sha256 = *digest;
        } else if (a == "--record") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tarvex_upgrader: --record needs a file\n%s", kUsage);
                return 2;
            }
            out->record = argv[++i];
        } else if (a.rfind("--record=", 0) == 0) {
            out->record = a.substr(std::strlen("--record="));
        } else if (a.rfind("--log=", 0) == 0) {
            out->log = a.substr(std::strlen("--log="));
        } else if (a.rfind("--registry=", 0) == 0) {
            out->registry = a.substr(std::strlen("--registry="));
        } else if (a == "--") {
            if (i + 1 < argc) out->package = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tarvex_upgrader: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (out->package.empty()) {
            out->package = a;
        } else {
            std::fprintf(stderr, "tarvex_upgrader: one package at a time ('%s' and '%s')\n",
                         out->package.c_str(), a.c_str());
            return 2;
        }
    }
    if (out->demo && (!out->package.empty() || !out->registry.empty())) {
        std::fprintf(stderr, "tarvex_upgrader: --demo brings its own package and registry\n");
        return 2;
    }
    return -1;
}

// SIGTERM, SIGINT and SIGHUP end the program as the close path does, without the question, so
// the worker closes its port and the demonstration's simulator ends with us (the dialog ignores
// SIGHUP while an upgrade is under way).
void end_on_signals(platform::EndSignals& ends, tarvex::gui::CQORBIT_UPGRADERDlg& dialog) {
    if (!ends.start()) return;
    auto* notifier = new QSocketNotifier(ends.wake_fd(), QSocketNotifier::Read, &dialog);
    QObject::connect(notifier, &QSocketNotifier::activated, &dialog,
                     [&ends, &dialog] { dialog.OnEndSignal(ends.take()); });
}

// --help and --version answer before Qt starts: they need no display.
int answer_without_display(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "--registry" || a == "--log") {
            ++i;  // a file name, whatever it looks like
            continue;
        }
        if (a == "--version") {
            std::printf("tarvex_upgrader %s\n", TARVEX_VERSION);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    return -1;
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
    QMessageBox::critical(nullptr, QStringLiteral("Quorvel Tarvex Upgrader"),
                          QString::fromStdString(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = answer_without_display(argc, argv); status >= 0) return status;
    // Qt takes its own options (-platform, -display, ...) out of argv first.
    std::optional<QuietStart> quiet(std::in_place);
    QApplication app(argc, argv);
    quiet.reset();
    CommandLine cl;
    if (const int status = parse(argc, argv, &cl); status >= 0) return status;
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
