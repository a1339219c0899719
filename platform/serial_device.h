#pragma once
// A serial device as the port object needs it: open by name (exclusive, non-blocking), line
// settings, read what is there, write, wait for the next event, modem lines, purge, close.
//
// Error results are the system's error numbers (errno), 0 for success, so a caller can pass them
// on as the "system error code" of its own notifications and log lines.
//
// Threads: one thread may wait for events and read while others write, change settings or
// close. close() wakes every wait and blocked write of the device, then closes it once they have
// let go, so a closed descriptor is never polled and never reused under a waiter.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// A manual-reset event that a poll() can watch: a blocked write watches its cancel event.
// If the kernel object cannot be made, error() says why, fd() is -1, and waits that watch it
// look at is_set() on a short tick instead.
class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void set();
    void reset();
    bool is_set() const { return set_.load(); }
    int fd() const { return fd_; }
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
    std::mutex mutex_;  // keeps the flag and the eventfd's count in step
    std::atomic<bool> set_{false};
};

enum class SerialParity { kNone, kOdd, kEven, kMark, kSpace };

// The settings the port object reads, changes and applies. Applying always keeps the device in
// raw (binary) mode with non-blocking reads; fields not listed here stay as the driver has them.
struct SerialLineSettings {
    int baud = 0;
    int data_bits = 8;
    SerialParity parity = SerialParity::kNone;
    bool parity_check = false;
    int stop_bits = 1;  // 1 or 2
    bool rts_cts = false;
    bool xon_xoff_out = false;
    bool xon_xoff_in = false;
    std::uint8_t xon_char = 0x11;
    std::uint8_t xoff_char = 0x13;
};

struct SerialModemLines {
    bool dsr = false;
    bool cts = false;
    bool dcd = false;
    bool ri = false;
};

struct SerialWaitResult {
    bool closed = false;       // close() was called: the waiter should end
    int error = 0;             // the wait failed; EIO once the device has vanished (hang-up)
    bool data = false;         // input is waiting to be read
    bool dsr_changed = false;  // DSR changed since the last report (also when the device vanished)
};

struct SerialIoResult {
    int bytes = 0;  // read: bytes stored; write: bytes handed to the driver
    int error = 0;
};

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    // Why the device's wake-up channel could not be made (0 when it could). Without it a wait
    // notices close() on a short tick rather than at once.
    virtual int io_events_error() const = 0;

    // A name that does not begin with '/' is taken relative to /dev/. Fails with EBUSY when
    // another program has the device open exclusively.
    [[nodiscard]] virtual int open(const std::string& name) = 0;
    // Whether open() succeeded and close() has not been called.
    virtual bool is_open() const = 0;

    // Discards both queues.
    [[nodiscard]] virtual int purge() = 0;
    [[nodiscard]] virtual int get_settings(SerialLineSettings& out) = 0;
    // Fails (EINVAL) for data bits outside 5..8, stop bits other than 1 or 2, and when the driver
    // did not take the rate (tcsetattr does not report that).
    [[nodiscard]] virtual int apply_settings(const SerialLineSettings& settings) = 0;
    // A device without modem lines (a pseudo-terminal) accepts this and does nothing.
    [[nodiscard]] virtual int set_dtr(bool on) = 0;

    // Starts watching for events: takes the modem lines' present state as the reference for
    // later DSR changes. A device that has vanished since the open is watched as hung up.
    [[nodiscard]] virtual int watch_events() = 0;
    // Blocks until input arrives, DSR changes, the device vanishes or close() is called.
    [[nodiscard]] virtual SerialWaitResult wait_event() = 0;
    // A device without modem lines reports DSR and CTS on while it is there; a device that has
    // vanished reports every line off.
    [[nodiscard]] virtual int modem_lines(SerialModemLines& out) = 0;

    // Reads what is there, at most max bytes; 0 bytes when nothing is.
    [[nodiscard]] virtual SerialIoResult read(std::uint8_t* buffer, int max) = 0;
    // Writes everything, waiting for room as long as needed; ends early with ECANCELED when
    // cancel is set or close() is called.
    [[nodiscard]] virtual SerialIoResult write(const std::uint8_t* data, int length,
                                               const WakeEvent* cancel) = 0;
    // Hands the driver what its output queue takes now, without waiting: 0 bytes and no error
    // when the queue is full. A device that cannot tell takes nothing here, and write() then
    // does it all.
    [[nodiscard]] virtual SerialIoResult write_now(const std::uint8_t* data, int length) {
        (void)data;
        (void)length;
        return {};
    }

    // Discards unsent output, releases exclusivity and closes. Safe from any thread, once or
    // more; returns the error of the final close, if any.
    virtual int close() = 0;
};

// The operating system's serial device (termios on Linux).
std::unique_ptr<SerialDevice> make_serial_device();

}  // namespace platform
