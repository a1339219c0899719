#pragma once
// The terminal front end's commands, run with their parsed options. Each returns the exit status:
// 0 done, 1 refused or failed (wrong usage, 2, is caught while parsing).
#include <cstddef>
#include <cstdio>
#include <string>

#include "app/cli/terminal_dialog.h"

namespace tarvex::cli {

struct InspectOptions {
    std::string package;
    bool json = false;
};

struct PortsOptions {
    std::string registry;
    bool verbose = false;
};

struct HistoryOptions {
    std::string file;
    bool json = false;
    std::string result;  // only records with this result
    std::string since;   // YYYY-MM-DD (or a longer prefix of a record's start time)
    std::string until;
};

struct DemoOptions {
    bool keep = false;
    std::size_t size = 3 * 512 * 1024;  // 1.5 MiB: 24 segments, 20 of them sent
};
// The demo package keeps the boot loader's 256 KiB and needs its version texts after it.
inline constexpr std::size_t kDemoMinSize = 0x40000 + 4097;
inline constexpr std::size_t kDemoMaxSize = 56623104;

int run_upgrade(UpgradeOptions options);
int run_inspect(const InspectOptions& options);
int run_ports(const PortsOptions& options);
int run_demo(DemoOptions options);
// 0 when every line was a record, 1 when a line was left out (after the rest were shown).
int run_history(const HistoryOptions& options);

// With --expect-sha256: whether the package file has that digest; if not, says so on `to`, naming
// both digests (or why the file cannot be read).
bool package_is_expected(const UpgradeOptions& options, std::FILE* to);

// "tarvex: PATH: REASON" on `to` when the file itself is what is wrong with a package (it cannot
// be read, is empty or is a damaged ZIP archive): the system's refusal names neither.
void explain_package(const std::string& path, std::FILE* to);

}  // namespace tarvex::cli
