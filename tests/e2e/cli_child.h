#pragma once
// The built programs (tarvex, tarvex-sim) run as child processes in a scratch folder of their own:
// the user's settings, work folder and registry file are never touched. Every wait is bounded; a
// child that overstays is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// One child process: standard input from /dev/null, standard output and error to two files.
// The destructor ends a child still running (SIGTERM, then SIGKILL) and reaps it.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_exit(std::chrono::seconds(5))) kill_now();
    }

    bool start(const std::string& program, const std::vector<std::string>& args,
               const fs::path& home, const fs::path& out, const fs::path& err, std::string* error) {
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = child_environment(home);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int rc =
            posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            *error = "cannot start " + program + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    // The exit status (128 + signal for a signal) once the child has ended within `limit`;
    // nullopt while it runs on.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return std::nullopt;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (fd >= 0) {
            const auto end = Clock::now() + limit;
            pollfd p{fd, POLLIN, 0};
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
                if (left.count() <= 0) break;
                const int r = ::poll(&p, 1, static_cast<int>(left.count()));
                if (r > 0 || (r < 0 && errno != EINTR)) break;
            }
            ::close(fd);
        } else {
            // No process descriptors on this kernel: look every 20 ms instead.
            const auto end = Clock::now() + limit;
            for (;;) {
                siginfo_t info{};
                const int r =
                    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
                if (r != 0 || info.si_pid != 0 || Clock::now() >= end) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void terminate() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

struct RunResult {
    std::optional<int> status;  // nullopt: it overstayed its limit and was killed
    std::string out;
    std::string err;
};

// Runs `tarvex args...` to its end in `home`, killing it after `limit`.
inline RunResult run_tarvex(const std::vector<std::string>& args, const fs::path& home,
                            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    RunResult r;
    Child child;
    std::string error;
    const fs::path out = home / "tarvex.out";
    const fs::path err = home / "tarvex.err";
    if (!child.start(tarvex_program(), args, home, out, err, &error)) {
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
