/*
 * Finds the handset's port in the registry, proves it alive with two AT commands and carries the
 * raw reads and writes of the upgrade. ScanModemPorts counts the candidates and remembers a port
 * name; FindModemPort relies on that count, probes again and leaves one configured device in
 * m_hModemPort. The read and write methods work on that device and report nothing done when there
 * is none. Waits go through the shared pause, whose false return means the step has to stop.
 */
#include "modem/modem_port.h"

#include <algorithm>
#include <cstdio>

#include "core/string_ids.h"

namespace tarvex {

namespace {

// The driver occasionally answers a value read with a transient error; it is read again.
constexpr int kDriverDescAttempts = 1000;
constexpr int kProbeAttempts = 3;
// Bounds a read loop against a device that never stops sending.
constexpr int kMaxReadLoops = 64;

platform::ModemTimeouts port_timeouts() {
    return {.read_interval_ms = 16,
            .read_total_per_byte_ms = 1000,
            .read_total_ms = 1000,
            .write_total_per_byte_ms = 5000,
            .write_total_ms = 5000};
}

// Makes a reply fit for a log line: plain ASCII stays, other bytes become hex in angle brackets,
// so a carriage return shows as <0D>.
std::string printable(const void* data, int length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            out += static_cast<char>(p[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", p[i]);
            out += hex;
        }
    }
    return out;
}

}  // namespace

// The first prefix that fits wins, so the order of the table matters if one entry ever begins with
// another.
int MatchModemDescription(std::string_view driver_desc) {
    for (int i = 0; i < static_cast<int>(std::size(kModemDescriptions)); ++i)
        if (driver_desc.starts_with(kModemDescriptions[i].text)) return i;
    return -1;
}

ModemPort::ModemPort(const Registry& registry, ModemDeviceFactory make_device,
                     platform::Pause& pause, LogSink& log)
    : registry_(registry), make_device_(std::move(make_device)), pause_(pause), log_(log) {}

ModemPort::~ModemPort() {
    CloseModemPort();
}

void ModemPort::log(const std::string& text, std::uint32_t colour, int kind) {
    log_.WriteLog(text, colour, kind);
}

void ModemPort::log_bytes(const void* data, int length, int kind) {
    if (length <= 0) return;
    // An image block is logged by its start: the log would otherwise hold the image twice over.
    constexpr int kShown = 32;
    std::string text = printable(data, std::min(length, kShown));
    if (length > kShown) text += "... (" + std::to_string(length) + " bytes)";
    log(text + "\n", kind == LOG_KIND_TX ? colour::kTx : colour::kRx, kind);
}

int ModemPort::instance_port(int i, std::string* port) {
    char name[8];
    // Instance 7 gives the subkey "0007". Two digits are enough because callers stay below
    // kModemInstances.
    std::snprintf(name, sizeof name, "00%02d", i);
    RegKey key;
    if (registry_.OpenKey(std::string(regkey::kModemClass) + "\\" + name, &key) != RegResult::kOk)
        return -1;
    std::string desc;
    RegResult r = RegResult::kNotFound;
    // Any result but kOk is retried, so an instance whose key exists without a DriverDesc costs
    // the full number of attempts. AttachedTo below is read just once.
    for (int attempt = 0; attempt < kDriverDescAttempts && r != RegResult::kOk; ++attempt)
        r = key.QueryString("DriverDesc", &desc);
    if (r != RegResult::kOk) return -1;
    const int match = MatchModemDescription(desc);
    if (match < 0) return -1;
    if (key.QueryString("AttachedTo", port) != RegResult::kOk || port->empty()) return -1;
    return match;
}

// Results are ignored because this is also the way out after an error or a cancel, and the close
// must be reached regardless.
void ModemPort::release(platform::ModemDevice& handle) {
    (void)handle.set_dtr(false);
    (void)handle.purge_input();
    handle.close();
}

// The count starts afresh on each scan. A port whose table entry is not marked for probing counts
// as soon as it opens; a marked one counts only if it answers. With several matches m_strModemPort
// holds the last, but the scan then returns false.
bool ModemPort::ScanModemPorts(const std::function<void(int)>& progress) {
    m_nModemCount = 0;
    for (int i = 0; i < kModemInstances; ++i) {
        if (progress) progress(i);
        std::string port;
        const int match = instance_port(i, &port);
        if (match < 0) continue;
        auto handle = make_device_();
        if (const int err = handle->open(port)) {
            log("modem port " + port + " cannot be opened: " + platform::modem_error_text(err) +
                "\n");
            continue;
        }
        if (!kModemDescriptions[match].probed_by_scan) {
            // The device was opened only to see that it can be; it is given back so that
            // FindModemPort can open it later.
            release(*handle);
        } else {
            if (!ProbeModemPort(std::move(handle))) continue;
            if (progress) progress(i);
        }
        ++m_nModemCount;
        m_strModemPort = port;
        log("modem port " + port + " found\n");
    }
    if (m_nModemCount > 1) {
        m_strMessage = {IDS_MULTIPLE_HANDSETS, {}};
        return false;
    }
    // While an upgrade has the handset restarting, finding none is accepted and m_strModemPort
    // keeps its earlier value.
    if (m_nModemCount == 0 && !m_bMmiInProgress) {
        m_strMessage = {IDS_NOT_CONNECTED, {}};
        return false;
    }
    return true;
}

// Needs a ScanModemPorts before it: the count tested below is the one that scan left, and this
// loop updates only the port name. If no port answers the probe, the name from the earlier search
// is tried.
bool ModemPort::FindModemPort() {
    // A step that ended early may have left the port open; an exclusive open would then fail.
    CloseModemPort();
    for (int i = 0; i < kModemInstances; ++i) {
        std::string port;
        if (instance_port(i, &port) < 0) continue;
        auto handle = make_device_();
        if (handle->open(port) != 0) continue;
        // The probe consumes and closes its device, which is why a new one is made and opened
        // further down. When several ports answer, the last one is kept.
        if (ProbeModemPort(std::move(handle))) m_strModemPort = port;
    }
    if (m_nModemCount > 1) {
        m_strMessage = {IDS_MULTIPLE_HANDSETS, {}};
        return false;
    }
    if (m_nModemCount == 0 && !m_bMmiInProgress) {
        m_strMessage = {IDS_NOT_CONNECTED, {}};
        return false;
    }
    auto handle = make_device_();
    if (m_strModemPort.empty() || handle->open(m_strModemPort) != 0) {
        log("modem port " + m_strModemPort + " cannot be opened\n", colour::kRed);
        m_strMessage = {IDS_NOT_CONNECTED, {}};
        return false;
    }
    // On refusal the device has already been closed in ConfigureModemPort, and m_hModemPort stays
    // empty.
    if (!ConfigureModemPort(*handle)) {
        m_strMessage = {0, std::string(kCheckConnectionText)};
        return false;
    }
    // Stored only once it is open and configured, because the other methods take a non-null handle
    // to mean exactly that.
    m_hModemPort = std::move(handle);
    return true;
}

// Each step runs only if the ones before it succeeded, and the first error is the one logged. The
// purge is the exception: its result does not count.
bool ModemPort::ConfigureModemPort(platform::ModemDevice& handle) {
    int err = handle.set_timeouts(port_timeouts());
    if (!err) (void)handle.purge_input();
    platform::SerialLineSettings s;
    // The current settings are read first and four fields changed, so whatever else the driver
    // reports is handed back unaltered.
    if (!err) err = handle.get_settings(s);
    if (!err) {
        s.baud = 115200;
        s.data_bits = 8;
        s.parity = platform::SerialParity::kNone;
        s.stop_bits = 1;
        err = handle.apply_settings(s, true, true);
    }
    if (!err) return true;
    log(std::string("modem port settings refused: ") + platform::modem_error_text(err) + "\n",
        colour::kRed);
    handle.close();
    return false;
}

// The port counts as alive only if both commands get some bytes back; their content is not
// examined. A short write or a missing first answer leads to another attempt, while an interrupted
// pause leaves the loop. Either way the release at the end is reached.
bool ModemPort::ProbeModemPort(std::unique_ptr<platform::ModemDevice> handle) {
    if (!ConfigureModemPort(*handle)) return false;
    bool answered = false;
    if (pause_.wait_ms(1000)) {
        for (int attempt = 0; attempt < kProbeAttempts && !answered; ++attempt) {
            static constexpr std::string_view kCext = "AT+CEXT=1\r";
            auto r = handle->write(reinterpret_cast<const std::uint8_t*>(kCext.data()), 10);
            int written = r.bytes;
            WaitWriteDone(*handle, written);
            if (r.error || written < 10) continue;
            if (!pause_.wait_ms(100) || !pause_.wait_ms(300)) break;
            std::uint8_t buffer[kReplyBuffer] = {};
            int total = 0;
            // n starts at 1 only to enter the loop. Reading until nothing is waiting, or the
            // buffer is full, keeps the rest of this answer from being taken for the answer to
            // AT+GGMM.
            for (int n = 1; n > 0 && total < kReplyBuffer;) {
                n = ReadModemPort(*handle, buffer + total, kReplyBuffer - total);
                total += n;
            }
            if (total == 0) continue;
            if (!pause_.wait_ms(100)) break;
            static constexpr std::string_view kGgmm = "AT+GGMM\r";
            r = handle->write(reinterpret_cast<const std::uint8_t*>(kGgmm.data()), 8);
            written = r.bytes;
            WaitWriteDone(*handle, written);
            if (r.error || written < 8) continue;
            if (!pause_.wait_ms(100)) break;
            answered = read_reply(*handle, buffer, kReplyBuffer, 300) > 0;
        }
    }
    release(*handle);
    return answered;
}

// Asks how much is waiting before it reads, so an empty port returns 0 at once instead of sitting
// out the read time-out. A failed query also gives 0, and a read error is not passed on, only the
// byte count.
int ModemPort::ReadModemPort(platform::ModemDevice& handle, std::uint8_t* buffer, int size) {
    if (size <= 0) return 0;
    int waiting = 0;
    if (handle.bytes_waiting(&waiting) != 0 || waiting <= 0) return 0;
    const auto r = handle.read(buffer, size);
    if (r.bytes > 0) log_bytes(buffer, r.bytes, LOG_KIND_RX);
    return r.bytes;
}

// Waits once at the start and then collects without further pauses, so bytes that arrive after the
// port has run empty are left for the next read. An interrupted wait returns 0, the same as no
// answer.
int ModemPort::read_reply(platform::ModemDevice& handle, std::uint8_t* buffer, int size,
                          int wait_ms) {
    if (!pause_.wait_ms(wait_ms)) return 0;
    int total = 0;
    for (int loops = 0; total < size && loops < kMaxReadLoops; ++loops) {
        const int n = ReadModemPort(handle, buffer + total, size - total);
        if (n == 0) break;
        total += n;
    }
    return total;
}

int ModemPort::ReadModemReply(std::uint8_t* buffer, int size) {
    if (!m_hModemPort) return 0;
    return read_reply(*m_hModemPort, buffer, size, 300);
}

int ModemPort::ReadModemShort(std::uint8_t* buffer, int size) {
    if (!m_hModemPort) return 0;
    return read_reply(*m_hModemPort, buffer, size, 5);
}

// Does not wait for the reply, so callers pause first. With size 64 and piece 30 the reads ask for
// at most 30, 30 and 4 bytes.
int ModemPort::ReadModemPieces(std::uint8_t* buffer, int size, int piece) {
    if (!m_hModemPort) return 0;
    int total = 0;
    for (int loops = 0; total < size && loops < kMaxReadLoops; ++loops) {
        const int n = ReadModemPort(*m_hModemPort, buffer + total, std::min(piece, size - total));
        if (n == 0) break;
        total += n;
    }
    return total;
}

// A drain error is logged but not returned, and the result is true regardless; callers judge a
// write by its error and byte count. With nothing taken there is nothing to drain.
bool ModemPort::WaitWriteDone(platform::ModemDevice& handle, int& counter) {
    if (counter > 0) {
        if (const int err = handle.drain())
            log(std::string("modem port drain: ") + platform::modem_error_text(err) + "\n",
                colour::kRed);
    }
    return true;
}

bool ModemPort::WriteModem(const void* data, int length) {
    if (!m_hModemPort) return false;
    const auto r = m_hModemPort->write(static_cast<const std::uint8_t*>(data), length);
    int written = r.bytes;
    WaitWriteDone(*m_hModemPort, written);
    // Logged even when the write failed, so the log shows what was attempted just before the error
    // line.
    log_bytes(data, length, LOG_KIND_TX);
    if (r.error || written != length) {
        log("modem port write: " + std::to_string(written) + " of " + std::to_string(length) +
                " bytes taken" +
                (r.error ? std::string(": ") + platform::modem_error_text(r.error) : "") + "\n",
            colour::kRed);
        return false;
    }
    return true;
}

// Returns the count without logging a failure, so the caller has to compare it with length. After
// an error the drain is skipped, and the pause gives the port time before the next query.
int ModemPort::WriteModemQuick(const void* data, int length) {
    if (!m_hModemPort) return 0;
    const auto r = m_hModemPort->write(static_cast<const std::uint8_t*>(data), length);
    log_bytes(data, length, LOG_KIND_TX);
    if (r.error) {
        (void)pause_.wait_ms(500);
        return r.bytes;
    }
    int written = r.bytes;
    WaitWriteDone(*m_hModemPort, written);
    return written;
}

// Can be called repeatedly, and from the destructor: without an open device it does nothing.
void ModemPort::CloseModemPort() {
    if (!m_hModemPort) return;
    // Input only: the purge must not throw away what the handset has not read yet.
    release(*m_hModemPort);
    m_hModemPort.reset();
}

}  // namespace tarvex
