#include "sim/pty_handset.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "sim/pty_io.h"

namespace tarvex::sim {
namespace {

// While no client has the slave open, poll on the master reports POLLHUP at once; the driver
// then looks again this often instead of spinning.
constexpr std::int64_t kNoClientPollUs = 10'000;
// Upper bound of one wait, so that a stop is noticed even if the wake pipe were lost.
constexpr std::int64_t kMaxWaitUs = 1'000'000;

}  // namespace

int baud_of_speed(unsigned speed) {
    static constexpr std::pair<speed_t, int> kSpeeds[] = {
        {B1200, 1200},       {B2400, 2400},       {B4800, 4800},       {B9600, 9600},
        {B19200, 19200},     {B38400, 38400},     {B57600, 57600},     {B115200, 115200},
        {B230400, 230400},   {B460800, 460800},   {B500000, 500000},   {B576000, 576000},
        {B921600, 921600},   {B1000000, 1000000}, {B1500000, 1500000}, {B2000000, 2000000},
        {B3000000, 3000000}, {B4000000, 4000000},
    };
    for (const auto& [code, baud] : kSpeeds) {
        if (code == speed) return baud;
    }
    return 0;
}

PtyHandset::PtyHandset(HandsetConfig config, std::filesystem::path link)
    : link_(std::move(link)), handset_(std::move(config)) {}

PtyHandset::~PtyHandset() {
    stop();
}

bool PtyHandset::start(std::string* error) {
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
        if (!open_pty(error)) {
            ::close(wake_read_);
            ::close(wake_write_);
            wake_read_ = wake_write_ = -1;
            return false;
        }
    }
    thread_ = std::thread([this] { run(); });
    if (handset_.config().pace_wire) {
        // A handset's UART takes each byte as the line delivers it, whatever else the machine
        // is doing. A driver thread woken behind busy processes would start the wire late by
        // their time slice (milliseconds on a loaded machine) on every request; the lowest
        // real-time priority wakes it at once. It sleeps between bytes, so it takes little.
        sched_param param{};
        param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
        realtime_error_ = ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
    }
    return true;
}

void PtyHandset::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        const char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    close_pty();
    for (int* fd : {&wake_read_, &wake_write_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::int64_t PtyHandset::now_ms() const {
    return now_us() / 1000;
}

std::int64_t PtyHandset::now_us() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

bool PtyHandset::open_pty(std::string* error) {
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
    // Raw from the start: until the upgrader sets its own modes, the slave's line discipline
    // would otherwise echo the handset's answers back to it.
    termios t{};
    if (::tcgetattr(m, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m, TCSANOW, &t);
    }
    // A new link is made beside the old one and renamed over it, so the path never names
    // something half made.
    std::filesystem::path tmp = link_;
    tmp += ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name.data(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link_.c_str()) != 0) {
        if (error) *error = os_error("cannot point " + link_.string() + " at " + name.data());
        ::unlink(tmp.c_str());
        ::close(m);
        return false;
    }
    master_ = m;
    slave_ = name.data();
    return true;
}

void PtyHandset::close_pty() {
    if (master_ < 0) return;
    // Only our own link goes: someone may have pointed the path elsewhere meanwhile.
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(link_.c_str(), target.data(), target.size() - 1);
    if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == slave_) {
        ::unlink(link_.c_str());
    }
    ::close(master_);
    master_ = -1;
    slave_.clear();
}

int PtyHandset::read_line_rate() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return 0;
    return baud_of_speed(::cfgetospeed(&t));
}

void PtyHandset::run() {
    std::vector<std::uint8_t> out;  // answers the pty has not taken yet
    std::vector<std::uint8_t> in(kReadChunk);
    bool no_client = false;
    while (!stopping_) {
        std::int64_t now = now_us();
        std::optional<std::int64_t> next;
        int master = -1;
        {
            std::lock_guard lock(mutex_);
            handset_.advance_us(now);
            const bool present = handset_.port_present_us(now);
            if (!present && master_ >= 0) {
                close_pty();
                out.clear();
            } else if (present && master_ < 0) {
                std::string error;
                if (!open_pty(&error)) {
                    failure_ = "the handset cannot come back: " + error;
                    changed_.notify_all();
                    return;
                }
                no_client = false;
            }
            if (master_ >= 0) {
                const std::vector<std::uint8_t> more = handset_.take_output_us(now);
                out.insert(out.end(), more.begin(), more.end());
            }
            master = master_;
            next = handset_.next_event_us();
        }

        if (master >= 0 && !out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n > 0) {
                out.erase(out.begin(), out.begin() + n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                out.clear();  // nobody can take it; a serial line would lose it too
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Delivered once the last byte of the "f" has left: the handset holds nothing more
            // and the pty has taken everything.
            if (out.empty() && !handset_.output_pending() &&
                handset_.stats().finishes > finishes_delivered_) {
                finishes_delivered_ = handset_.stats().finishes;
                finish_delivered_ = true;
                // Taken before the handset can start its next upgrade.
                if (keep_each_finish_)
                    finished_flashes_.push_back(
                        {finishes_delivered_, handset_.flash(), handset_.transfer()});
                changed_.notify_all();
            }
        }

        // Waits to the microsecond: the next byte is due against the clock, not on a
        // millisecond tick.
        std::int64_t wait_us = kMaxWaitUs;
        if (next) wait_us = std::clamp<std::int64_t>(*next - now_us(), 0, kMaxWaitUs);
        if (no_client) wait_us = std::min(wait_us, kNoClientPollUs);
        const timespec wait{static_cast<time_t>(wait_us / 1'000'000),
                            static_cast<long>(wait_us % 1'000'000) * 1000};
        pollfd fds[2] = {{wake_read_, POLLIN, 0}, {-1, 0, 0}};
        if (master >= 0 && !no_client) {
            fds[1] = {master, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        }
        if (::ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) {
            std::lock_guard lock(mutex_);
            failure_ = os_error("poll");
            changed_.notify_all();
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
        if (master < 0) continue;
        if (no_client) {
            // Has a client opened the slave again?
            pollfd probe{master, POLLIN, 0};
            ::poll(&probe, 1, 0);
            no_client = (probe.revents & POLLHUP) != 0;
            if (no_client || !(probe.revents & POLLIN)) continue;
        } else if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t n = ::read(master, in.data(), in.size());
        if (n > 0) {
            std::lock_guard lock(mutex_);
            handset_.set_line_rate(read_line_rate());
            handset_.receive_us(in.data(), static_cast<std::size_t>(n), now_us());
        } else if (n < 0 && errno == EIO) {
            no_client = true;  // the last client closed the slave
        }
    }
}

std::string PtyHandset::slave_path() const {
    std::lock_guard lock(mutex_);
    return slave_;
}

HandsetStats PtyHandset::stats() const {
    std::lock_guard lock(mutex_);
    return handset_.stats();
}

TransferState PtyHandset::transfer() const {
    std::lock_guard lock(mutex_);
    return handset_.transfer();
}

std::vector<std::uint8_t> PtyHandset::flash() const {
    std::lock_guard lock(mutex_);
    return handset_.flash();
}

Phase PtyHandset::phase() const {
    std::lock_guard lock(mutex_);
    return handset_.phase();
}

std::optional<std::string> PtyHandset::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool PtyHandset::wait_finish_delivered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finish_delivered_ || failure_; }) &&
           finish_delivered_;
}

std::vector<PtyHandset::FinishedFlash> PtyHandset::take_finished_flashes() {
    std::lock_guard lock(mutex_);
    return std::exchange(finished_flashes_, {});
}

}  // namespace tarvex::sim
