// tarvex: the upgrader from a terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/commands.h"

namespace {

const char* const kUsage =
    "usage: tarvex upgrade PACKAGE [--port PORT [--baud RATE]] [--registry FILE]\n"
    "                      [--force-boot] [--downgrade] [--dev] [--yes|--no] [--log FILE] "
    "[--quiet]\n"
    "       tarvex inspect PACKAGE [--json]\n"
    "       tarvex ports [--registry FILE] [--verbose]\n"
    "       tarvex demo [--keep] [--size BYTES]\n"
    "       tarvex --help\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int status = 2;
    if (command == "upgrade")
        status = tarvex::cli::run_upgrade(args);
    else if (command == "inspect")
        status = tarvex::cli::run_inspect(args);
    else if (command == "ports")
        status = tarvex::cli::run_ports(args);
    else if (command == "demo")
        status = tarvex::cli::run_demo(args, argv[0]);
    else
        std::fprintf(stderr, "tarvex: unknown command '%s'\n", command.c_str());
    if (status == 2) std::fputs(kUsage, stderr);
    return status;
}
