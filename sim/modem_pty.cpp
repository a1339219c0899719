/*
 * Drives a ModemHandset over a pseudo-terminal from one thread. Each turn of run() opens or closes
 * the pty as the handset's port comes and goes, stops or starts the slave's output as the handset
 * asks, writes its answers to the master and feeds it what the upgrader sent. mutex_ guards the
 * handset, the pty's state and the failure text, so the getters can be called from another thread
 * meanwhile. stop() joins the thread, drains the last input into the handset and closes the pty;
 * stats() and flash() still answer afterwards.
 */
#include "sim/modem_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "sim/pty_io.h"

namespace tarvex::sim {
namespace {

// How long the master must stay silent before the end's drain stops.
constexpr int kDrainQuietMs = 250;

constexpr int kMaxWaitMs = 200;

}  // namespace

PtyModemHandset::PtyModemHandset(ModemHandsetConfig config, std::filesystem::path link)
    : link_(std::move(link)), handset_(std::move(config)) {}

PtyModemHandset::~PtyModemHandset() {
    stop();
}

// lstat looks at the link itself, so a dangling link left by an earlier run passes and is
// replaced, while a plain file or device at that path is left alone.
bool PtyModemHandset::start(std::string* error) {
    struct stat st {};
    if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        if (error) *error = link_.string() + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = os_error("cannot create the wake pipe");
        return false;
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    start_ = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        // The first pty is opened here and not by the thread, so the caller gets the error
        // directly and slave_path() is filled when start() returns.
        if (!open_pty(error)) return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtyModemHandset::stop() {
    // The flag is set before the byte is written, so the thread finds it when poll wakes. The join
    // comes before the lock because run() takes mutex_ too, and holding it here would deadlock. A
    // second call finds nothing left to join or close.
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    // What the upgrader wrote last may still be in the pty: it reaches the flash before the end.
    // The kernel hands a pty's bytes to the master side on a worker thread of its own, and a
    // pty's tcdrain does not wait for that: on a busy machine the upgrader may have written its
    // last block and ended while those bytes are not yet readable here (a drain that stopped at
    // the first empty read lost the last 10 KB once). So a stopped line is started again and the
    // master read until it stays quiet.
    if (master_ >= 0) {
        set_held(false);
        std::vector<std::uint8_t> in(kReadChunk);
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, kDrainQuietMs) <= 0 || !(p.revents & POLLIN)) break;
            const ssize_t n = ::read(master_, in.data(), in.size());
            if (n <= 0) break;
            handset_.receive(in.data(), static_cast<std::size_t>(n), now_ms());
        }
    }
    close_pty();
    for (int* fd : {&wake_read_, &wake_write_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::int64_t PtyModemHandset::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

bool PtyModemHandset::open_pty(std::string* error) {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m < 0) {
        if (error) *error = os_error("posix_openpt");
        return false;
    }
    std::array<char, 128> name{};
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name.data(), name.size()) != 0) {
        if (error) *error = os_error("cannot set up the pty");
        ::close(m);
        return false;
    }
    // Keeping a slave descriptor open also stops the master from reporting a hang-up whenever the
    // upgrader closes the port.
    const int s = ::open(name.data(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s < 0) {
        if (error) *error = os_error(std::string("cannot open ") + name.data());
        ::close(m);
        return false;
    }
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(s, TCSANOW, &t);
    }
    // symlink cannot replace an existing name, so the new link is made beside the old one and
    // renamed over it: the path leads to the old pty or the new one, with no gap between.
    std::filesystem::path tmp = link_;
    tmp += ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name.data(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link_.c_str()) != 0) {
        if (error) *error = os_error("cannot point " + link_.string() + " at " + name.data());
        ::unlink(tmp.c_str());
        ::close(s);
        ::close(m);
        return false;
    }
    master_ = m;
    slave_ = s;
    stopped_ = false;
    slave_path_ = name.data();
    return true;
}

void PtyModemHandset::close_pty() {
    if (master_ < 0) return;
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(link_.c_str(), target.data(), target.size() - 1);
    // The link is removed only if it still points at this pty, as another process may have taken
    // over the path since.
    if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slave_path_)
        ::unlink(link_.c_str());
    if (stopped_) ::tcflow(slave_, TCOON);
    ::close(slave_);
    ::close(master_);
    master_ = slave_ = -1;
    slave_path_.clear();
}

void PtyModemHandset::set_held(bool held) {
    if (slave_ < 0 || held == stopped_) return;
    // stopped_ follows only a tcflow that succeeded, so a failed call is tried again at the next
    // request.
    if (::tcflow(slave_, held ? TCOOFF : TCOON) == 0) stopped_ = held;
}

void PtyModemHandset::run() {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> in(kReadChunk);
    while (!stopping_) {
        const std::int64_t now = now_ms();
        int master = -1;
        int timeout = kMaxWaitMs;
        {
            std::lock_guard lock(mutex_);
            const bool present = handset_.port_present(now);
            if (!present && master_ >= 0) {
                close_pty();
                // Answers not yet written belong to the port that has gone and must not appear on
                // the next one.
                out.clear();
            } else if (present && master_ < 0) {
                std::string error;
                if (!open_pty(&error)) {
                    failure_ = "the handset cannot come back: " + error;
                    return;
                }
            }
            if (master_ >= 0) {
                set_held(handset_.line_held(now));
                const auto more = handset_.take_output();
                out.insert(out.end(), more.begin(), more.end());
            }
            master = master_;
            // An event 50 ms ahead gives a wait of 50, one already due gives 0, and one 5000 ms
            // ahead gives 200.
            if (const auto next = handset_.next_event_ms())
                timeout = static_cast<int>(std::clamp<std::int64_t>(*next - now, 0, kMaxWaitMs));
        }
        // Done without the mutex, so the getters do not wait on it. A partial write keeps the rest
        // for the next turn, as EAGAIN and EINTR do; another error drops it.
        if (master >= 0 && !out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n > 0)
                out.erase(out.begin(), out.begin() + n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                out.clear();
        }
        // poll skips a negative descriptor, so only the wake pipe counts while the port is away.
        // POLLOUT is asked for only with answers waiting, or a writable master would end every
        // poll at once.
        pollfd fds[2] = {{wake_read_, POLLIN, 0}, {-1, 0, 0}};
        if (master >= 0)
            fds[1] = {master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            std::lock_guard lock(mutex_);
            failure_ = os_error("poll");
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
        if (master < 0 || !(fds[1].revents & POLLIN)) continue;
        std::lock_guard lock(mutex_);
        if (master_ != master) continue;
        // During the erase, stop the line first: the upgrader's next packet waits while this
        // one is read.
        if (handset_.erase_phase()) set_held(true);
        const ssize_t n = ::read(master_, in.data(), in.size());
        // The clock is read again, since poll may have waited up to 200 ms after now was taken.
        if (n > 0) handset_.receive(in.data(), static_cast<std::size_t>(n), now_ms());
        set_held(handset_.line_held(now_ms()));
    }
}

std::string PtyModemHandset::slave_path() const {
    std::lock_guard lock(mutex_);
    return slave_path_;
}

ModemStats PtyModemHandset::stats() const {
    std::lock_guard lock(mutex_);
    return handset_.stats();
}

std::vector<std::uint8_t> PtyModemHandset::flash() const {
    std::lock_guard lock(mutex_);
    return handset_.flash();
}

std::optional<std::string> PtyModemHandset::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

}  // namespace tarvex::sim
