#pragma once
// The built programs (tarvex, tarvex-sim) run as child processes in a scratch folder of their own:
// the user's settings, work folder and registry file are never touched. Every wait is bounded; a
// child that overstays is killed.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/child_process.h"

extern char** environ;

namespace tarvex::cli_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string bin_dir() {
    const char* d = std::getenv("TARVEX_BIN_DIR");
    return d ? d : "";
}
inline std::string tarvex_program() {
    return bin_dir() + "/app/cli/tarvex";
}
inline std::string sim_program() {
    return bin_dir() + "/sim/tarvex-sim";
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// A fresh private folder (mode 0700, as the programs' temporary folder must be), removed with
// everything in it at the end.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tarvex-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// The environment of a child: ours, with the settings, the temporary folder and the runtime
// folder moved into `home`, no registry file from outside, and UTC so that times print alike
// everywhere.
inline std::vector<std::string> child_environment(const fs::path& home) {
    static constexpr std::string_view kReplaced[] = {
        "XDG_CONFIG_HOME=", "TMPDIR=", "XDG_RUNTIME_DIR=", "TZ=", "TARVEX_REGISTRY="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (auto prefix : kReplaced) replaced = replaced || entry.starts_with(prefix);
        if (!replaced) env.emplace_back(entry);
    }
    for (const char* name : {"XDG_CONFIG_HOME=", "TMPDIR=", "XDG_RUNTIME_DIR="})
        env.push_back(name + home.string());
    env.emplace_back("TZ=UTC");
    return env;
}

// How a child runs in `home`: standard input from /dev/null, output and error to two files.
inline platform::ChildOptions child_options(const fs::path& home, const fs::path& out,
                                            const fs::path& err) {
    platform::ChildOptions o;
    o.environment = child_environment(home);
    o.stdin_path = "/dev/null";
    o.stdout_path = out.string();
    o.stderr_path = err.string();
    return o;
}

struct RunResult {
    std::optional<int> status;  // nullopt: it overstayed its limit and was killed
    std::string out;
    std::string err;
};

// Runs `tarvex args...` to its end in `home`, killing it after `limit`.
inline RunResult run_tarvex(const std::vector<std::string>& args, const fs::path& home,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    RunResult r;
    platform::ChildProcess child;
    std::string error;
    const fs::path out = home / "tarvex.out";
    const fs::path err = home / "tarvex.err";
    if (!child.start(tarvex_program(), args, child_options(home, out, err), &error)) {
        r.err = error;
        return r;
    }
    r.status = child.wait_exit(limit);
    if (!r.status) child.kill_now();
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
}

// Waits (bounded) for a file that another process creates.
inline bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!fs::exists(path)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tarvex::cli_test
