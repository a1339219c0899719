// The serial device over a Windows COM port with overlapped I/O: WaitCommEvent for events,
// ClearCommError for the input queue's count, ReadFile and WriteFile each with its own
// OVERLAPPED and event, and one event of our own that close() sets to wake every wait.
//
// Error results are GetLastError codes. A vanished device (the handset restarting, a pulled
// cable) is reported as the failed wait with ERROR_ACCESS_DENIED (5), which is what an FTDI port
// answers then and what the engine takes as the handset's restart, whatever code revealed it:
// wine on a pseudo-terminal answers ERROR_NOT_READY (21), as the Linux twin reports EIO (also 5)
// for ENXIO and ENODEV.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/comm_state_win32.h"
#include "platform/serial_device.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

using win32::Handle;

// A caller's cancel event has no kernel object here: a blocked write looks at it this often.
constexpr DWORD kCancelTickMs = 50;
// After a wait that ended with nothing to report (see wait_event), the next one starts after
// this pause, so a port that keeps ending its waits cannot spin the reader.
constexpr DWORD kQuietRetryMs = 10;
// The driver's queues, as the port has always asked for them.
constexpr DWORD kQueueSize = 4096;

class Win32Device final : public SerialDevice {
  public:
    Win32Device() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!wake_) wake_error_ = static_cast<int>(GetLastError());
    }
    ~Win32Device() override { close(); }

    int io_events_error() const override { return wake_error_; }

    int open(const std::string& name) override;
    bool is_open() const override {
        std::lock_guard lock(mutex_);
        return port_ != nullptr && !closing_;
    }
    int purge() override;
    int get_settings(SerialLineSettings& out) override;
    int apply_settings(const SerialLineSettings& s) override;
    int set_dtr(bool on) override;
    int watch_events() override;
    SerialWaitResult wait_event() override;
    int modem_lines(SerialModemLines& out) override;
    SerialIoResult read(std::uint8_t* buffer, int max) override;
    SerialIoResult write(const std::uint8_t* data, int length, const WakeEvent* cancel) override;
    int close() override;

  private:
    // Holds the handle open for one call: close() waits until every Use has ended.
    class Use {
      public:
        explicit Use(Win32Device& d) : d_(d) {
            std::lock_guard lock(d_.mutex_);
            if (d_.closing_ || !d_.port_) return;
            ++d_.users_;
            h_ = d_.port_;
        }
        ~Use() {
            if (!h_) return;
            std::lock_guard lock(d_.mutex_);
            if (--d_.users_ == 0) d_.idle_.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return h_ != nullptr; }
        HANDLE get() const { return h_; }

      private:
        Win32Device& d_;
        HANDLE h_ = nullptr;
    };

    bool closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }
    // Waits for an overlapped call to end or for close(); cancels it on close. True when the
    // call ended by itself (its result is then in GetOverlappedResult).
    bool finish(HANDLE port, OVERLAPPED& ov, const WakeEvent* cancel);
    // The input queue's count, clearing the line's error state; marks a vanished device.
    DWORD queued(HANDLE port, DWORD& count);
    SerialWaitResult hang_up_result();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    HANDLE port_ = nullptr;
    int users_ = 0;
    bool closing_ = false;
    Handle wake_;
    int wake_error_ = 0;

    std::atomic<bool> hung_up_{false};
    // Modem-line state, touched by the waiting thread (watch_events, wait_event, modem_lines).
    bool has_modem_lines_ = false;
    bool last_dsr_ = true;
};

DWORD Win32Device::queued(HANDLE port, DWORD& count) {
    count = 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(port, &errors, &stat)) {
        const DWORD err = GetLastError();
        if (win32::device_gone(err)) {
            hung_up_ = true;
        }
        return err;
    }
    count = stat.cbInQue;
    return ERROR_SUCCESS;
}

int Win32Device::open(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return ERROR_OPERATION_ABORTED;
        if (port_) return ERROR_BUSY;
    }
    HANDLE h = nullptr;
    if (const DWORD err = win32::open_port(name, h)) return static_cast<int>(err);
    // Received characters only until the reader starts watching; 4096-byte queues; reads that
    // return at once with what is there (the reader asks ClearCommError how much that is and
    // reads exactly that: wine never ends such a read while the queue is empty); writes with no
    // time limit, since a write is cancelled through its own wait.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommMask(h, EV_RXCHAR) || !SetupComm(h, kQueueSize, kQueueSize) ||
        !SetCommTimeouts(h, &timeouts)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return static_cast<int>(err);
    }
    std::unique_lock lock(mutex_);
    if (closing_) {
        lock.unlock();
        CloseHandle(h);
        return ERROR_OPERATION_ABORTED;
    }
    port_ = h;
    return 0;
}

int Win32Device::purge() {
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    return PurgeComm(u.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)
               ? 0
               : static_cast<int>(GetLastError());
}

int Win32Device::get_settings(SerialLineSettings& out) {
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    return static_cast<int>(win32::read_line_settings(u.get(), out));
}

int Win32Device::apply_settings(const SerialLineSettings& s) {
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    return static_cast<int>(win32::write_line_settings(u.get(), s, true, true));
}

int Win32Device::set_dtr(bool on) {
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    if (EscapeCommFunction(u.get(), on ? SETDTR : CLRDTR)) return 0;
    const DWORD err = GetLastError();
    return win32::no_modem_lines(err) ? 0 : static_cast<int>(err);
}

int Win32Device::watch_events() {
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    DWORD status = 0;
    DWORD mask = EV_RXCHAR;
    if (GetCommModemStatus(u.get(), &status)) {
        has_modem_lines_ = true;
        last_dsr_ = (status & MS_DSR_ON) != 0;
        mask |= EV_DSR | EV_CTS | EV_TXEMPTY;
    } else {
        const DWORD err = GetLastError();
        if (win32::device_gone(err)) {
            // Gone since the open: a hang-up like one a moment later (see the Linux twin).
            hung_up_ = true;
            last_dsr_ = true;
            return 0;
        }
        if (!win32::no_modem_lines(err)) return static_cast<int>(err);
        // Wine on a pty: no modem lines, and EV_DSR in the mask would fail every wait with
        // ERROR_NOT_SUPPORTED. Such a device is watched for received characters only.
        has_modem_lines_ = false;
        last_dsr_ = true;
    }
    return SetCommMask(u.get(), mask) ? 0 : static_cast<int>(GetLastError());
}

bool Win32Device::finish(HANDLE port, OVERLAPPED& ov, const WakeEvent* cancel) {
    HANDLE events[2] = {ov.hEvent, wake_.get()};
    const DWORD count = wake_ ? 2 : 1;
    const bool ticking = cancel != nullptr || !wake_;
    for (;;) {
        const DWORD r =
            WaitForMultipleObjects(count, events, FALSE, ticking ? kCancelTickMs : INFINITE);
        if (r == WAIT_OBJECT_0) return true;
        if (closing() || (cancel && cancel->is_set()) || r == WAIT_FAILED) break;
    }
    CancelIoEx(port, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(port, &ov, &ignored, TRUE);
    return false;
}

SerialWaitResult Win32Device::hang_up_result() {
    // A vanished device has no line up, modem lines or not: report DSR going off once.
    SerialWaitResult r{.error = ERROR_ACCESS_DENIED};
    if (last_dsr_) {
        last_dsr_ = false;
        r.dsr_changed = true;
    }
    return r;
}

SerialWaitResult Win32Device::wait_event() {
    Use u(*this);
    if (!u) return {.closed = true};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return {.error = static_cast<int>(GetLastError())};
    bool quiet_retry = false;
    for (;;) {
        if (closing()) return {.closed = true};
        if (hung_up_) return hang_up_result();
        DWORD count = 0;
        if (const DWORD err = queued(u.get(), count)) {
            if (hung_up_) continue;
            return {.error = static_cast<int>(err)};
        }
        if (count > 0) return {.data = true};
        if (quiet_retry && wake_ &&
            WaitForSingleObject(wake_.get(), kQuietRetryMs) == WAIT_OBJECT_0)
            return {.closed = true};
        quiet_retry = false;

        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(ov.hEvent);
        DWORD mask = 0;
        DWORD err = ERROR_SUCCESS;
        if (!WaitCommEvent(u.get(), &mask, &ov)) {
            err = GetLastError();
            if (err == ERROR_IO_PENDING) {
                if (!finish(u.get(), ov, nullptr)) return {.closed = true};
                DWORD ignored = 0;
                err = GetOverlappedResult(u.get(), &ov, &ignored, FALSE) ? ERROR_SUCCESS
                                                                         : GetLastError();
            }
        }
        if (err == ERROR_OPERATION_ABORTED) {
            // Wine ends a pending WaitCommEvent this way when data arrive on a pty (its look at
            // the modem lines fails). Our own close is told apart by its flag, above; anything
            // else is "look at the queue again".
            if (closing()) return {.closed = true};
            quiet_retry = true;
            continue;
        }
        if (err != ERROR_SUCCESS) {
            if (win32::device_gone(err)) {
                hung_up_ = true;
                continue;
            }
            return {.error = static_cast<int>(err)};
        }
        SerialWaitResult r;
        if ((mask & EV_DSR) && has_modem_lines_) {
            DWORD status = 0;
            if (GetCommModemStatus(u.get(), &status)) {
                const bool dsr = (status & MS_DSR_ON) != 0;
                if (dsr != last_dsr_) {
                    last_dsr_ = dsr;
                    r.dsr_changed = true;
                }
            } else if (win32::device_gone(GetLastError())) {
                hung_up_ = true;
                continue;
            }
        }
        if (queued(u.get(), count) == ERROR_SUCCESS && count > 0) r.data = true;
        if (r.data || r.dsr_changed) return r;
        if (hung_up_) continue;
        // Transmit-empty or CTS: nothing the port's owner hears of.
    }
}

int Win32Device::modem_lines(SerialModemLines& out) {
    out = {};
    if (hung_up_) return 0;
    Use u(*this);
    if (!u) return ERROR_INVALID_HANDLE;
    if (!has_modem_lines_) {
        out.dsr = out.cts = true;
        return 0;
    }
    DWORD status = 0;
    if (!GetCommModemStatus(u.get(), &status)) {
        const DWORD err = GetLastError();
        if (win32::device_gone(err)) {
            hung_up_ = true;
            return 0;
        }
        return static_cast<int>(err);
    }
    out.dsr = (status & MS_DSR_ON) != 0;
    out.cts = (status & MS_CTS_ON) != 0;
    out.dcd = (status & MS_RLSD_ON) != 0;
    out.ri = (status & MS_RING_ON) != 0;
    return 0;
}

SerialIoResult Win32Device::read(std::uint8_t* buffer, int max) {
    Use u(*this);
    if (!u) return {0, ERROR_INVALID_HANDLE};
    DWORD count = 0;
    if (const DWORD err = queued(u.get(), count)) return {0, static_cast<int>(err)};
    const DWORD want = std::min<DWORD>(count, static_cast<DWORD>(max));
    if (want == 0) return {0, 0};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return {0, static_cast<int>(GetLastError())};
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD got = 0;
    if (!ReadFile(u.get(), buffer, want, &got, &ov)) {
        DWORD err = GetLastError();
        if (err != ERROR_IO_PENDING) {
            if (win32::device_gone(err)) {
                hung_up_ = true;
            }
            return {0, static_cast<int>(err)};
        }
        if (!finish(u.get(), ov, nullptr)) return {0, ERROR_OPERATION_ABORTED};
        if (!GetOverlappedResult(u.get(), &ov, &got, FALSE)) {
            err = GetLastError();
            if (win32::device_gone(err)) {
                hung_up_ = true;
            }
            return {static_cast<int>(got), static_cast<int>(err)};
        }
    }
    return {static_cast<int>(got), 0};
}

SerialIoResult Win32Device::write(const std::uint8_t* data, int length, const WakeEvent* cancel) {
    Use u(*this);
    if (!u) return {0, ERROR_INVALID_HANDLE};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return {0, static_cast<int>(GetLastError())};
    int done = 0;
    while (done < length) {
        if ((cancel && cancel->is_set()) || closing()) return {done, ERROR_OPERATION_ABORTED};
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(ov.hEvent);
        DWORD n = 0;
        if (!WriteFile(u.get(), data + done, static_cast<DWORD>(length - done), &n, &ov)) {
            DWORD err = GetLastError();
            if (err == ERROR_IO_PENDING) {
                if (!finish(u.get(), ov, cancel)) {
                    GetOverlappedResult(u.get(), &ov, &n, FALSE);
                    return {done + static_cast<int>(n), ERROR_OPERATION_ABORTED};
                }
                err = GetOverlappedResult(u.get(), &ov, &n, FALSE) ? ERROR_SUCCESS : GetLastError();
            }
            if (err != ERROR_SUCCESS) {
                if (win32::device_gone(err)) {
                    hung_up_ = true;
                }
                return {done + static_cast<int>(n), static_cast<int>(err)};
            }
        }
        done += static_cast<int>(n);
    }
    return {done, 0};
}

int Win32Device::close() {
    HANDLE h;
    {
        std::unique_lock lock(mutex_);
        if (closing_) return 0;
        closing_ = true;
        if (wake_) SetEvent(wake_.get());
        if (port_) {
            // Ends a WaitCommEvent or a write that a driver would otherwise hold (a write the
            // peer never takes), so the users below let go at once.
            PurgeComm(port_, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR);
            CancelIoEx(port_, nullptr);
        }
        idle_.wait(lock, [&] { return users_ == 0; });
        h = std::exchange(port_, nullptr);
    }
    if (!h) return 0;
    return CloseHandle(h) ? 0 : static_cast<int>(GetLastError());
}

}  // namespace

// No kernel object: the Windows device's waits look at the flag on a short tick.
WakeEvent::WakeEvent() = default;
WakeEvent::~WakeEvent() = default;

void WakeEvent::set() {
    set_.store(true);
}

void WakeEvent::reset() {
    set_.store(false);
}

std::unique_ptr<SerialDevice> make_serial_device() {
    return std::make_unique<Win32Device>();
}

}  // namespace platform
