/*
 * Runs one child program through posix_spawn and collects its exit status. pid_ is the shared
 * state: it is positive from a successful start() until wait_exit() or kill_now() has collected
 * the child, and the other methods do nothing without it. The destructor ends a child that is
 * still running, first politely, then by force.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {
using SteadyClock = std::chrono::steady_clock;

// The pointers lead into texts, which must stay alive and unchanged until the spawn call returns.
// The closing null ends the list for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}
}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    terminate();
    if (!wait_exit(std::chrono::seconds(5))) kill_now();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options, std::string* error) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = pointers(env_text);

    // No O_CLOEXEC: these descriptors are the ones the program runs with.
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stdin_path.empty())
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    if (!options.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), kWrite, 0600);
    if (!options.stderr_path.empty()) {
        // Both streams must share one open file: two separate opens would keep separate offsets
        // and overwrite each other's output. The actions run in the order added, so descriptor 1
        // is already redirected here.
        if (options.stderr_path == options.stdout_path)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(), kWrite,
                                             0600);
    }
    // An absent environment passes on the parent's; one that is present but empty starts the
    // program with no variables.
    char** env = options.environment ? envp.data() : environ;
    const int rc = program.find('/') == std::string::npos
                       ? posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), env)
                       : posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno, and pid_ has no defined value
    // after a failure.
    if (rc != 0) {
        pid_ = -1;
        if (error) *error = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

// Waiting and collecting are separate steps: the poll or waitid only notices the exit, and the
// waitpid below takes the status. A limit of 0 checks once without waiting.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto end = SteadyClock::now() + limit;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left.count() <= 0) break;
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0 || (r < 0 && errno != EINTR)) break;
        }
        ::close(fd);
    } else {
        // No process descriptors on this kernel: look every 20 ms instead.
        for (;;) {
            siginfo_t info{};
            // WNOWAIT leaves the child to be collected below. si_pid stays 0 while it is still
            // running.
            const int r =
                ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r != 0 || info.si_pid != 0 || SteadyClock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    // Once collected, the number may go to another process, so it must not be signalled again.
    pid_ = -1;
    // Death by a signal is reported as the shell does it: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

// SIGKILL cannot be caught, so the wait may block. The exit status is dropped, and a later
// wait_exit() returns nothing.
void ChildProcess::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace platform
