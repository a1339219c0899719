#pragma once
// A child process that its owner always reaps: the demo's simulated handset, and the programs the
// end-to-end tests and benchmarks run. Every wait is bounded; the destructor ends a child still
// running (SIGTERM, then SIGKILL after 5 s).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ChildOptions {
    // The child's environment as NAME=VALUE texts; nullopt: this process's own.
    std::optional<std::vector<std::string>> environment;
    // Files for standard input, output and error; empty: the parent's. Output and error naming
    // the same file share one descriptor, so their lines interleave as written.
    std::string stdin_path;
    std::string stdout_path;
    std::string stderr_path;
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program args...`; a program without '/' is looked up in PATH.
    [[nodiscard]] bool start(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options, std::string* error);
    // The exit status (128 + signal for a signal) once the child has ended within `limit`, and
    // the child is reaped; nullopt while it runs on (or when none was started).
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    void terminate();
    void kill_now();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    // Windows: the process's handle, kept so that its exit status outlives it.
    void* handle_ = nullptr;
};

}  // namespace platform
