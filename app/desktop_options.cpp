/*
 * Turns the window program's arguments into one command value: options to run with, a request for
 * help or version, or a refusal with its text and status 2. The first of two passes looks for help
 * and version, so that these win over mistakes the second would report. The second fills the
 * options and stops at the first mistake; what --demo excludes is judged once the whole line has
 * been read.
 */
#include "app/desktop_options.h"

#include "platform/sha256.h"

namespace tarvex {

const char* const kDesktopUsage =
    "Usage: tarvex_upgrader [PACKAGE] [--registry FILE] [--log FILE] [--demo]\n"
    "                       [--expect-sha256 HEX] [--record FILE]\n"
    "       tarvex_upgrader --version | --help\n"
    "\n"
    "The Quorvel Tarvex Upgrader window.\n"
    "  PACKAGE          an upgrade package (.stf or .bin), opened after the battery warning\n"
    "  --registry FILE  find the handset's ports in this registry file (REGEDIT 5 text) instead\n"
    "                   of $TARVEX_REGISTRY or the system's serial devices\n"
    "  --log FILE       also append every line of the log window to FILE\n"
    "  --demo           start a simulated handset with a sample package opened, to see a whole\n"
    "                   upgrade without hardware\n"
    "  --expect-sha256 HEX\n"
    "                   refuse a package whose file's SHA-256 is not HEX, before any handset\n"
    "                   is touched\n"
    "  --record FILE    append a JSON line for each run to FILE (default: the RecordFile\n"
    "                   setting of [SETTINGS]; tarvex history FILE shows them)\n";

namespace {

DesktopCommand wrong(std::string message) {
    DesktopCommand c;
    c.action = DesktopCommand::Action::wrong;
    c.message = "tarvex_upgrader: " + std::move(message);
    c.status = 2;
    return c;
}

// `what` completes the sentence, as in "--log needs a file", and the usage follows it.
DesktopCommand needs(const std::string& option, const char* what) {
    return wrong(option + " needs " + what + "\n" + kDesktopUsage);
}

bool starts_with(const std::string& a, const char* prefix) {
    // A search from position 0 backwards can match only at the start, so the rest of the string is
    // not scanned.
    return a.rfind(prefix, 0) == 0;
}

}  // namespace

DesktopCommand parse_desktop_command(const std::vector<std::string>& args) {
    // --help and --version answer first, wherever they stand (not as a file's name).
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The word after it is a file's name: `-- --help` opens a package called --help.
        if (a == "--") break;
        if (a == "--registry" || a == "--log") {
            // Steps over the value, so `--log --help` names a log file.
            ++i;
            continue;
        }
        if (a == "--version" || a == "--help" || a == "-h") {
            DesktopCommand c;
            c.action =
                a == "--version" ? DesktopCommand::Action::version : DesktopCommand::Action::help;
            return c;
        }
    }
    DesktopCommand c;
    DesktopOptions& out = c.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--demo") {
            out.demo = true;
        } else if (a == "--registry" || a == "--log" || a == "--record") {
            // The next word is taken as the value whatever it looks like, even with a leading
            // dash.
            if (!has_value) return needs(a, "a file");
            (a == "--registry" ? out.registry : a == "--log" ? out.log : out.record) = args[++i];
        } else if (starts_with(a, "--registry=")) {
            // 11 is the length of "--registry="; the offsets 6, 9 and 16 below are counted the
            // same way, with the equals sign.
            out.registry = a.substr(11);
        } else if (starts_with(a, "--log=")) {
            out.log = a.substr(6);
        } else if (starts_with(a, "--record=")) {
            out.record = a.substr(9);
        } else if (a == "--expect-sha256" || starts_with(a, "--expect-sha256=")) {
            std::string hex;
            if (a == "--expect-sha256") {
                if (!has_value) return needs(a, "a digest");
                hex = args[++i];
            } else {
                hex = a.substr(16);
            }
            // Both spellings meet here, so a malformed digest ends the parse whichever way it was
            // given, and the normalized form is what gets stored.
            const auto digest = platform::normalize_sha256(hex);
            if (!digest)
                return wrong("--expect-sha256: '" + hex +
                             "' is not a SHA-256 digest (64 hexadecimal digits)\n");
            out.expect_sha256 = *digest;
        } else if (a == "--") {
            // Accepts a name with a leading dash; a `--` at the very end is ignored.
            if (i + 1 < args.size()) out.package = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            // The known options were matched above, so a dash here is a mistake, a lone `-`
            // included.
            return wrong("unknown option '" + a + "'\n" + kDesktopUsage);
        } else if (out.package.empty()) {
            out.package = a;
        } else {
            return wrong("one package at a time ('" + out.package + "' and '" + a + "')\n");
        }
    }
    // Tested after the loop because --demo may stand before or after the arguments it excludes.
    if (out.demo && (!out.package.empty() || !out.registry.empty()))
        return wrong("--demo brings its own package and registry\n");
    return c;
}

}  // namespace tarvex
