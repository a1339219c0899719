#include "platform/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

std::string_view product_version() {
    return TARVEX_VERSION;
}

bool colour_wanted(std::FILE* stream) {
    if (const char* no = std::getenv("NO_COLOR"); no && *no) return false;
    if (const char* term = std::getenv("TERM"); term && std::strcmp(term, "dumb") == 0)
        return false;
    return stream && isatty(fileno(stream));
}

std::string paint(std::FILE* stream, Paint colour, std::string_view text) {
    if (!colour_wanted(stream)) return std::string(text);
    const char* sgr = colour == Paint::error     ? "\033[1;31m"
                      : colour == Paint::warning ? "\033[33m"
                                                 : "\033[32m";
    return sgr + std::string(text) + "\033[0m";
}

void prepare_command_line(CLI::App& app) {
    // Lower case, as usage lines of Unix programs have it (and as scripts grep for it).
    app.get_formatter()->label("Usage", "usage");
    app.set_version_flag("--version", app.get_name() + " " + std::string(product_version()),
                         "Print the version and exit");
}

namespace {
// "tarvex upgrade": the names from the program down to the command that failed.
std::string command_path(const CLI::App* app) {
    std::string path = app->get_name();
    for (const CLI::App* p = app->get_parent(); p; p = p->get_parent())
        path = p->get_name() + " " + path;
    return path;
}
}  // namespace

std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(e);  // help or version, on standard output
            return 0;
        }
        // The deepest command reached is the one whose usage helps.
        const CLI::App* at = &app;
        for (auto subs = at->get_subcommands(); !subs.empty(); subs = at->get_subcommands())
            at = subs.back();
        const std::string path = command_path(at);
        CLI::Formatter usage_formatter;
        usage_formatter.label("Usage", "usage");
        const std::string usage = usage_formatter.make_usage(at, path);
        std::fprintf(stderr, "%s\n%sRun '%s --help' for more.\n",
                     paint(stderr, Paint::error, path + ": " + e.what()).c_str(),
                     usage.c_str() + (usage.front() == '\n' ? 1 : 0), path.c_str());
        return kExitUsage;
    }
}

}  // namespace platform
