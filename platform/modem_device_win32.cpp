// The modem port on Windows: overlapped ReadFile and WriteFile, each waited for at once, with
// the port's own time-outs (SetCommTimeouts) bounding them, as the Linux twin bounds its polls.
// Each wait also watches an event that interrupt() sets, as the Linux twin watches its eventfd.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/comm_state_win32.h"
#include "platform/modem_device.h"
#include "platform/system_error.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

using win32::Handle;

// How often a drain looks at the driver's output queue.
constexpr DWORD kDrainLookMs = 10;

class Win32ModemDevice final : public ModemDevice {
  public:
    Win32ModemDevice() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Win32ModemDevice() override { close(); }

    int open(const std::string& name) override {
        if (port_) return ERROR_BUSY;
        if (!wake_) return ERROR_NOT_ENOUGH_MEMORY;
        HANDLE h = nullptr;
        if (const DWORD err = win32::open_port(name, h)) return static_cast<int>(err);
        Handle port(h);
        if (!SetupComm(h, 4096, 4096) || !SetCommMask(h, EV_RXCHAR)) return last_error();
        event_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) return last_error();
        std::lock_guard lock(port_mutex_);
        port_ = std::move(port);
        return set_timeouts(timeouts_);
    }

    bool is_open() const override { return static_cast<bool>(port_); }

    int set_timeouts(const ModemTimeouts& t) override {
        if (!port_) return ERROR_INVALID_HANDLE;
        timeouts_ = t;
        COMMTIMEOUTS c{};
        c.ReadIntervalTimeout = static_cast<DWORD>(t.read_interval_ms);
        c.ReadTotalTimeoutMultiplier = static_cast<DWORD>(t.read_total_per_byte_ms);
        c.ReadTotalTimeoutConstant = static_cast<DWORD>(t.read_total_ms);
        c.WriteTotalTimeoutMultiplier = static_cast<DWORD>(t.write_total_per_byte_ms);
        c.WriteTotalTimeoutConstant = static_cast<DWORD>(t.write_total_ms);
        return SetCommTimeouts(port_.get(), &c) ? 0 : last_error();
    }

    int get_settings(SerialLineSettings& out) override {
        if (!port_) return ERROR_INVALID_HANDLE;
        return static_cast<int>(win32::read_line_settings(port_.get(), out));
    }

    int apply_settings(const SerialLineSettings& s, bool dtr, bool rts) override {
        if (!port_) return ERROR_INVALID_HANDLE;
        return static_cast<int>(win32::write_line_settings(port_.get(), s, dtr, rts));
    }

    int set_dtr(bool on) override {
        if (!port_) return ERROR_INVALID_HANDLE;
        if (EscapeCommFunction(port_.get(), on ? SETDTR : CLRDTR)) return 0;
        const DWORD err = GetLastError();
        return win32::no_modem_lines(err) ? 0 : static_cast<int>(err);
    }

    int purge_input() override {
        if (!port_) return ERROR_INVALID_HANDLE;
        return PurgeComm(port_.get(), PURGE_RXCLEAR) ? 0 : last_error();
    }

    int bytes_waiting(int* count) override {
        *count = 0;
        if (!port_) return ERROR_INVALID_HANDLE;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(port_.get(), &errors, &stat)) return last_error();
        *count = static_cast<int>(stat.cbInQue);
        return 0;
    }

    SerialIoResult read(std::uint8_t* buffer, int max) override {
        if (!port_) return {0, ERROR_INVALID_HANDLE};
        if (max <= 0) return {0, 0};
        int want = max;
        if (timeouts_.read_total_ms == 0 && timeouts_.read_total_per_byte_ms == 0) {
            // Zero totals: the Linux twin returns what is there at once, where Windows would
            // wait for the whole count. Ask for what is there only.
            int waiting = 0;
            if (const int err = bytes_waiting(&waiting)) return {0, err};
            want = std::min(max, waiting);
            if (want == 0) return {0, 0};
        }
        return transfer(false, buffer, want);
    }

    SerialIoResult write(const std::uint8_t* data, int length) override {
        if (!port_) return {0, ERROR_INVALID_HANDLE};
        if (length <= 0) return {0, 0};
        const SerialIoResult r = transfer(true, const_cast<std::uint8_t*>(data), length);
        // The write time-out ended it with bytes held back: the device did not take them.
        if (r.error == 0 && r.bytes < length) return {r.bytes, ERROR_TIMEOUT};
        return r;
    }

    int drain() override {
        if (!port_) return ERROR_INVALID_HANDLE;
        if (interrupted_) return ERROR_OPERATION_ABORTED;
        // FlushFileBuffers would wait for a handset that stopped taking bytes with no bound of
        // its own: watch what the driver still holds instead, within the write time-outs for it.
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(port_.get(), &errors, &stat)) return last_error();
        const ULONGLONG deadline =
            GetTickCount64() +
            static_cast<ULONGLONG>(timeouts_.write_total_per_byte_ms) * stat.cbOutQue +
            static_cast<ULONGLONG>(timeouts_.write_total_ms);
        while (stat.cbOutQue > 0) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return ERROR_TIMEOUT;
            const auto look = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kDrainLookMs));
            if (WaitForSingleObject(wake_.get(), look) == WAIT_OBJECT_0)
                return ERROR_OPERATION_ABORTED;
            if (!ClearCommError(port_.get(), &errors, &stat)) return last_error();
        }
        return interrupted_ ? ERROR_OPERATION_ABORTED : 0;
    }

    void interrupt() override {
        std::lock_guard lock(port_mutex_);
        interrupted_ = true;
        SetEvent(wake_.get());
        if (port_) {
            PurgeComm(port_.get(), PURGE_TXABORT | PURGE_TXCLEAR);
            CancelIoEx(port_.get(), nullptr);
        }
    }

    int close() override {
        std::lock_guard lock(port_mutex_);
        if (!port_) return 0;
        // Once interrupted, what the device has not taken is given up rather than waited for.
        PurgeComm(port_.get(),
                  interrupted_ ? PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR : PURGE_RXCLEAR);
        const BOOL ok = CloseHandle(port_.release());
        event_.reset();
        return ok ? 0 : last_error();
    }

  private:
    static int last_error() { return static_cast<int>(GetLastError()); }

    SerialIoResult transfer(bool write, std::uint8_t* data, int length) {
        if (interrupted_) return {0, ERROR_OPERATION_ABORTED};
        OVERLAPPED ov{};
        ov.hEvent = event_.get();
        ResetEvent(ov.hEvent);
        DWORD n = 0;
        const BOOL started = write
                                 ? WriteFile(port_.get(), data, static_cast<DWORD>(length), &n, &ov)
                                 : ReadFile(port_.get(), data, static_cast<DWORD>(length), &n, &ov);
        if (!started) {
            const DWORD err = GetLastError();
            if (err != ERROR_IO_PENDING) return {0, static_cast<int>(err)};
            // The port's time-outs end the call, or interrupt().
            HANDLE events[2] = {ov.hEvent, wake_.get()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0)
                CancelIoEx(port_.get(), &ov);
            const BOOL done = GetOverlappedResult(port_.get(), &ov, &n, TRUE);
            if (interrupted_) return {static_cast<int>(n), ERROR_OPERATION_ABORTED};
            if (!done) return {static_cast<int>(n), last_error()};
        }
        return {static_cast<int>(n), 0};
    }

    const Handle wake_;
    // interrupt() reaches the port from another thread: the handle is not closed under it.
    std::mutex port_mutex_;
    std::atomic<bool> interrupted_{false};
    Handle port_;
    Handle event_;
    ModemTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<ModemDevice> make_modem_device() {
    return std::make_unique<Win32ModemDevice>();
}

int modem_cancelled_error() {
    return ERROR_OPERATION_ABORTED;
}

std::string modem_error_text(int error) {
    return system_error_text(error);
}

}  // namespace platform
