#include <cstdio>
#include <cstdlib>

#include "app/cli/commands.h"
#include "app/cli/terminal_dialog.h"

namespace tarvex::cli {

namespace {
bool parse_int(const std::string& s, int* out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v <= 0 || v > 4000000) return false;
    *out = static_cast<int>(v);
    return true;
}
}  // namespace

int run_upgrade(const std::vector<std::string>& args) {
    UpgradeOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "tarvex upgrade: %s needs a value\n", a.c_str());
                return false;
            }
            *into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--port") {
            if (!value(&o.port)) return 2;
        } else if (a == "--baud") {
            if (!value(&v)) return 2;
            if (!parse_int(v, &o.baud) || (o.baud != 115200 && o.baud != 460800)) {
                std::fprintf(stderr, "tarvex upgrade: --baud must be 115200 or 460800\n");
                return 2;
            }
        } else if (a == "--registry") {
            if (!value(&o.registry)) return 2;
        } else if (a == "--log") {
            if (!value(&o.log_file)) return 2;
        } else if (a == "--force-boot") {
            o.force_boot = true;
        } else if (a == "--downgrade") {
            o.downgrade = true;
        } else if (a == "--dev") {
            o.dev = true;
        } else if (a == "--yes" || a == "--no") {
            if (o.answer && *o.answer != (a == "--yes")) {
                std::fprintf(stderr, "tarvex upgrade: --yes and --no exclude each other\n");
                return 2;
            }
            o.answer = a == "--yes";
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tarvex upgrade: unknown option %s\n", a.c_str());
            return 2;
        } else if (o.package.empty()) {
            o.package = a;
        } else {
            std::fprintf(stderr, "tarvex upgrade: one package only\n");
            return 2;
        }
    }
    if (o.package.empty()) {
        std::fprintf(stderr, "tarvex upgrade: which package?\n");
        return 2;
    }
    if (o.baud && o.port.empty()) {
        std::fprintf(stderr, "tarvex upgrade: --baud goes with --port\n");
        return 2;
    }
    TerminalDialog dialog(std::move(o), stdout, stderr);
    return dialog.run();
}

}  // namespace tarvex::cli
