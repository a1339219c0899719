#pragma once
// A serial device in blocking mode with time-outs, as the modem-port upgrade uses the handset's
// USB modem port: every read and write waits, bounded by the port's time-outs, and a write is
// done when the device has taken the bytes. Unlike SerialDevice (the reader-thread port), it has
// no event watch: its one user is a thread that sleeps between steps.
//
// Error results are the system's own codes (errno; GetLastError on Windows), 0 for success.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace platform {

// The port's time-outs. A read waits at most read_total_per_byte_ms per byte asked plus
// read_total_ms in all, and once bytes arrive, no longer than read_interval_ms for the next one.
// A write waits at most write_total_per_byte_ms per byte plus write_total_ms for the device to
// take everything.
struct ModemTimeouts {
    int read_interval_ms = 0;
    int read_total_per_byte_ms = 0;
    int read_total_ms = 0;
    int write_total_per_byte_ms = 0;
    int write_total_ms = 0;
};

class ModemDevice {
  public:
    virtual ~ModemDevice() = default;

    // Exclusive, like a Windows COM port: EBUSY when another program has the device. A name that
    // does not begin with '/' is taken relative to /dev/.
    [[nodiscard]] virtual int open(const std::string& name) = 0;
    virtual bool is_open() const = 0;

    [[nodiscard]] virtual int set_timeouts(const ModemTimeouts& timeouts) = 0;
    [[nodiscard]] virtual int get_settings(SerialLineSettings& out) = 0;
    // Raw (binary) mode always; DTR and RTS raised when asked (a pty has neither and agrees).
    [[nodiscard]] virtual int apply_settings(const SerialLineSettings& settings, bool dtr,
                                             bool rts) = 0;
    [[nodiscard]] virtual int set_dtr(bool on) = 0;

    // Discards what has arrived and not been read. Output is never discarded: on a pty an output
    // flush throws away bytes the other side has not read yet, which a USB device has already
    // taken.
    [[nodiscard]] virtual int purge_input() = 0;
    // How many bytes the driver holds for reading.
    [[nodiscard]] virtual int bytes_waiting(int* count) = 0;

    // Waits within the read time-outs; 0 bytes when nothing came.
    [[nodiscard]] virtual SerialIoResult read(std::uint8_t* buffer, int max) = 0;
    // Hands the bytes to the driver, waiting for room within the write time-outs; ETIMEDOUT with
    // the bytes taken so far when the device holds the rest back too long.
    [[nodiscard]] virtual SerialIoResult write(const std::uint8_t* data, int length) = 0;
    // Waits until the driver has passed on what was written, within the write time-outs for
    // what it still holds; ETIMEDOUT when it holds on to it longer.
    [[nodiscard]] virtual int drain() = 0;

    // From any thread, also while another thread waits in a call: that wait and every later one
    // end at once with ECANCELED (ERROR_OPERATION_ABORTED on Windows), so a thread that has to
    // end is not held for the port's time-outs by a handset that stopped taking bytes. What the
    // device has not taken by then is thrown away at the close. Closing still goes through.
    virtual void interrupt() {}

    // Releases exclusivity and closes, keeping what was written (unless interrupted). Safe to
    // call twice.
    virtual int close() = 0;
};

std::unique_ptr<ModemDevice> make_modem_device();

// The system's wording of an error result of the device above, for the log.
std::string modem_error_text(int error);

// The code the device's calls give once interrupted (ECANCELED; ERROR_OPERATION_ABORTED on
// Windows), for a wrapper that ends calls the same way.
int modem_cancelled_error();

}  // namespace platform
