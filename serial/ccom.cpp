#include "serial/ccom.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log_sink.h"
#include "core/messages.h"
#include "platform/port_access.h"

namespace tarvex {

namespace {

constexpr char kEventsCreateFail[] = "[CCom] 오버랩 I/O 이벤트 생성 실패";
constexpr char kEventsCloseFail[] = "[CCom] 오버랩 I/O 이벤트 닫기 실패";
// DSR on, as the modem status reports it.
constexpr platform::LPARAM kDsrOn = 0x20;

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, fmt, args...);
    return text;
}

// Every line of the port is an error line.
void write_log(LogSink& log, const std::string& text) {
    log.WriteLog(text, colour::kRed, LOG_KIND_INFO);
}

// The line settings of an open: the caller's rate, data bits, parity and stop bits; RTS/CTS
// handshake; no XON/XOFF. A parity text or stop-bit count we do not know leaves the driver's.
void apply_request(platform::SerialLineSettings& ls, int baud, int byte_size,
                   const std::string& parity, int stop_bits) {
    ls.baud = baud;
    ls.data_bits = byte_size & 0xFF;
    if (parity == "NONE") {
        ls.parity = platform::SerialParity::kNone;
        ls.parity_check = false;
    } else if (parity == "EVEN") {
        ls.parity = platform::SerialParity::kEven;
        ls.parity_check = true;
    } else if (parity == "ODD") {
        ls.parity = platform::SerialParity::kOdd;
        ls.parity_check = true;
    }
    if (stop_bits == 1 || stop_bits == 2) ls.stop_bits = stop_bits;
    ls.rts_cts = true;
    ls.xon_xoff_out = false;
    ls.xon_xoff_in = false;
    ls.xon_char = 0x11;
    ls.xoff_char = 0x13;
}

}  // namespace

// What one open port's threads share. The reader and closer threads hold it, never the CCom:
// a close that is given up leaves them running, and from then on they reach nothing of the
// object (com is null), so the object may go at once.
struct PortSession {
    std::unique_ptr<platform::SerialDevice> device;
    std::string name;
    int baud = 0;
    int byte_size = 8;
    std::string parity;
    int stop_bits = 1;

    std::mutex mutex;
    CCom* com = nullptr;  // guarded by mutex; null once the owner has let go of the port
    // Guarded by mutex. The owner's log, kept for the closer (which runs after com is null)
    // until the owner stops waiting for the threads; null from then on.
    LogSink* log = nullptr;
    int log_calls = 0;         // guarded by mutex; lines being written to log now
    platform::Event log_idle;  // set whenever log_calls drops to 0

    platform::Event stop;  // cuts the reader's pause short
    platform::Event reader_done;
    platform::Event closer_done;

    bool Attached() {
        std::lock_guard lock(mutex);
        return com != nullptr;
    }

    void Notify(int code, platform::LPARAM value) {
        std::lock_guard lock(mutex);
        if (com)
            platform::post_message(com->m_hOwnerWnd.load(), WM_COMM_NOTIFY,
                                   static_cast<platform::WPARAM>(code), value);
    }

    // The reader's lines, while the owner holds the port. The owner's sink waits for the owner's
    // thread to append the line, so it is called outside the lock, which the owner takes too.
    void Log(const std::string& text) { LogIf(text, true); }
    // The closer's line: it runs once the port has been let go, while the owner still waits.
    void LogClosing(const std::string& text) { LogIf(text, false); }

    void LogIf(const std::string& text, bool only_attached) {
        LogSink* sink;
        {
            std::lock_guard lock(mutex);
            if ((only_attached && !com) || !log) return;
            sink = log;
            ++log_calls;
        }
        write_log(*sink, text);
        std::lock_guard lock(mutex);
        if (--log_calls == 0) log_idle.set();
    }

    // Called by the owner when it gives the threads up: no line reaches the sink after this
    // returns. A line on its way is taken first (the wait handles the owner's sent messages).
    void ForgetLog() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                log = nullptr;
                if (log_calls == 0) return;
                log_idle.reset();
            }
            log_idle.wait();
        }
    }

    bool Append(const std::uint8_t* data, int length) {
        std::lock_guard lock(mutex);
        if (!com) return false;
        com->Append(data, length);
        return true;
    }

    // At most one WM_COMM_RXCHAR waits for the owner; its next read marks it taken. An owner
    // that took one without reading still hears of new bytes, once per pause.
    void NotifyReceived() {
        std::lock_guard lock(mutex);
        if (!com) return;
        const auto now = std::chrono::steady_clock::now();
        if (com->m_bRxNotified.exchange(true) &&
            now - last_rx_notice < std::chrono::milliseconds(kFailedWaitPauseMs))
            return;
        last_rx_notice = now;
        if (!platform::post_message(com->m_hOwnerWnd.load(), WM_COMM_NOTIFY, WM_COMM_RXCHAR, 0))
            com->m_bRxNotified.store(false);
    }
    std::chrono::steady_clock::time_point last_rx_notice{};  // reader thread only
};

CCom::CCom(LogSink& log) : CCom(log, platform::make_serial_device) {}

CCom::CCom(LogSink& log, DeviceFactory make_device)
    : log_(log), make_device_(std::move(make_device)) {
    m_writeIdle.set();
    ResetState();
}

CCom::~CCom() {
    StopWriter();
    if (m_hComm && !StopSession()) {
        // No closer thread to be had: close here, and wait for the reader without a bound.
        auto s = std::exchange(m_hComm, nullptr);
        {
            std::lock_guard lock(s->mutex);
            s->com = nullptr;
        }
        s->device->close();
        s->stop.set();
        s->reader_done.wait();
        m_hReadThread.join();
    }
}

void CCom::ResetState() {
    RxRing::Reset();
    m_nRxMode = 0;
    m_chTerminator = 10;
    m_bRxNotified.store(false);
}

void CCom::ResetPort() {
    // Dropping an open port's handle without closing it would leave the device held
    // (exclusively) until the program ends.
    if (m_hComm) {
        (void)ClosePort();
        return;
    }
    ResetState();
}

void CCom::SetOwner(platform::HWND owner) {
    m_hOwnerWnd.store(owner);
    // A notification still queued for the previous owner will never be taken.
    m_bRxNotified.store(false);
}

void CCom::Log(const std::string& text) {
    write_log(log_, text);
}

bool CCom::IsOpen() const {
    return m_hComm && m_hComm->device->is_open();
}

bool CCom::OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                    int stop_bits) {
    const auto refuse = [&](int err) {
        platform::post_message(m_hOwnerWnd.load(), WM_COMM_NOTIFY, WM_PORT_OPEN_CONTROL, err);
        return false;
    };
    // Two sessions would feed one ring from two readers.
    if (m_hComm && !StopSession()) return refuse(EAGAIN);

    m_strPortName = name;
    m_nBaudRate = baud;
    m_nByteSize = byte_size;
    m_strParity = parity;
    m_nStopBits = stop_bits;

    auto s = std::make_shared<PortSession>();
    s->device = make_device_();
    if (!s->device) return refuse(ENODEV);
    s->name = name;
    s->baud = baud;
    s->byte_size = byte_size;
    s->parity = parity;
    s->stop_bits = stop_bits;
    s->com = this;
    s->log = &log_;
    m_bRxNotified.store(false);
    try {
        m_hReadThread = std::thread(&CCom::ReaderThread, s);
    } catch (const std::system_error& e) {
        return refuse(e.code().value());
    }
    m_hComm = std::move(s);
    return true;
}

void CCom::ReaderThread(std::shared_ptr<PortSession> s) {
    struct Done {
        PortSession& s;
        ~Done() { s.reader_done.set(); }
    } done{*s};
    platform::SerialDevice& device = *s->device;

    if (device.io_events_error() != 0) s->Log(kEventsCreateFail);

    if (const int err = device.open(s->name)) {
        // Logged before the worker hears of the failure: it closes the port on hearing it, and
        // lines after that reach no one.
        s->Log(
            format("%s Port open fail - CreateFile fail GetLastError[%d]\n", s->name.c_str(), err));
        // What stands in the way and its cure, as `tarvex ports` says it.
        std::vector<std::string> causes;
        if (platform::open_refused(err)) {
            // A device the pre-flight cannot find tells no more than the open's own code.
            const platform::PortCheck check = platform::check_port(s->name);
            if (!platform::port_missing(check.error))
                causes = platform::port_problems(check, platform::udev_rule_installed());
        }
        for (const std::string& line : causes) s->Log(line + "\n");
        if (const char* hint = platform::open_failure_hint(err); hint && causes.empty())
            s->Log(format(hint, s->name.c_str()));
        s->Notify(WM_PORT_OPEN_CONTROL, err);
        return;
    }

    // Bytes from before the open belong to no request of ours.
    (void)device.purge();
    platform::SerialLineSettings ls;
    int err = device.get_settings(ls);
    if (err == 0) {
        apply_request(ls, s->baud, s->byte_size, s->parity, s->stop_bits);
        err = device.apply_settings(ls);
    }
    if (err != 0) {
        // The device stays open; the owner closes it.
        s->Notify(WM_PORT_OPEN_CONTROL, err);
        s->Log(format("%s Serial setup Fail - SetCommState fail GetLastError[%d] ", s->name.c_str(),
                      err));
        return;
    }
    (void)device.set_dtr(true);
    s->Notify(WM_PORT_OPEN_CONTROL, 0);

    if (const int watch_err = device.watch_events()) {
        s->Log(format("[CCom] Failed to SetCommMask for thread GetLastError[%d]", watch_err));
        return;
    }

    std::vector<std::uint8_t> buffer(kRxMaxRead);
    for (;;) {
        const platform::SerialWaitResult event = device.wait_event();
        if (event.closed || !s->Attached()) break;
        if (event.error != 0) s->Notify(WM_COMM_ERROR, event.error);
        // A vanished device also drops DSR, so the owner sees a pulled cable as such.
        if (event.dsr_changed) {
            platform::SerialModemLines lines;
            if (device.modem_lines(lines) == 0) s->Notify(WM_COMM_DSR, lines.dsr ? kDsrOn : 0);
        }
        if (event.error != 0) {
            s->stop.wait(kFailedWaitPauseMs);
            continue;
        }
        if (!event.data) continue;
        // Everything there goes into the ring before the owner hears of it; no pause, since
        // every segment's reply waits on this path.
        bool received = false;
        for (;;) {
            const platform::SerialIoResult r = device.read(buffer.data(), kRxMaxRead);
            if (r.bytes <= 0) break;
            received = s->Append(buffer.data(), r.bytes) || received;
        }
        if (received) s->NotifyReceived();
    }
}

void CCom::CloserThread(std::shared_ptr<PortSession> s) {
    if (s->device->close() != 0) s->LogClosing(kEventsCloseFail);
    s->closer_done.set();
}

bool CCom::StopSession() {
    const std::shared_ptr<PortSession> s = m_hComm;
    if (!s) return true;
    std::thread closer;
    try {
        closer = std::thread(&CCom::CloserThread, s);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::lock_guard lock(s->mutex);
        s->com = nullptr;
    }
    s->stop.set();

    const platform::Clock& clock = platform::clock_of_this_thread();
    const std::int64_t deadline = clock.now_ms() + kCloseWaitMs;
    const auto left = [&] { return std::max<std::int64_t>(0, deadline - clock.now_ms()); };
    // Event waits, not joins: the reader may be sending us a log line meanwhile.
    const bool ended = s->closer_done.wait(kCloseWaitMs) && s->reader_done.wait(left());
    if (ended) {
        closer.join();
        m_hReadThread.join();
    } else {
        // A driver that hangs in close must not hang the worker. The threads hold only the
        // session, which the last of them frees.
        closer.detach();
        m_hReadThread.detach();
        s->ForgetLog();
        Log(format("%s close did not finish within %d ms; the port is left to its closer\n",
                   m_strPortName.c_str(), kCloseWaitMs));
    }
    m_hComm.reset();
    return true;
}

bool CCom::ClosePort() {
    if (!StopSession()) return false;
    ResetState();
    return true;
}

void CCom::WritePort(const std::uint8_t* data, int length) {
    m_pWriteData = data;
    m_nWriteLength = length;
    m_hWriteCancel.reset();
    {
        std::lock_guard lock(m_writeMutex);
        int written = 0;
        if (!m_bWriterRunning && m_hComm && length > 0) {
            // Nothing is queued ahead (the writer is idle), so order holds.
            const platform::SerialIoResult r = m_hComm->device->write_now(data, length);
            if (r.error != 0 || r.bytes == length) {
                // Ended here, as the writer thread would have ended it.
                m_nBytesWritten.store(r.bytes);
                return;
            }
            written = r.bytes;
        }
        m_writeQueue.push_back({data + written, length - written, m_hComm, written});
        if (m_bWriterRunning) return;
        m_bWriterRunning = true;
        m_writeIdle.reset();
        if (m_hWriteThread.joinable()) {
            m_writeWake.notify_one();
            return;
        }
    }
    try {
        m_hWriteThread = std::thread(&CCom::WriterThread, this);
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(m_writeMutex);
            m_writeQueue.clear();
            m_bWriterRunning = false;
        }
        m_writeIdle.set();
        Log(format("%s write not sent - no writer thread GetLastError[%d]\n", m_strPortName.c_str(),
                   e.code().value()));
    }
}

void CCom::WriterThread() {
    std::unique_lock lock(m_writeMutex);
    for (;;) {
        m_writeWake.wait(lock, [&] { return m_bWriterQuit || !m_writeQueue.empty(); });
        if (m_bWriterQuit) break;
        const WriteRequest request = std::move(m_writeQueue.front());
        m_writeQueue.pop_front();
        lock.unlock();
        (void)WriteOne(request);
        lock.lock();
        if (m_writeQueue.empty()) {
            m_bWriterRunning = false;
            m_writeIdle.set();
        }
    }
}

bool CCom::WriteOne(const WriteRequest& request) {
    // A cancel abandons the writes queued behind the one it interrupted as well.
    if (m_hWriteCancel.is_set() || !request.session) return false;
    const platform::SerialIoResult r =
        request.session->device->write(request.data, request.length, &m_hWriteCancel);
    m_nBytesWritten.store(request.written_before + r.bytes);
    return r.error == 0 && r.bytes == request.length;
}

void CCom::CancelWrite() {
    m_hWriteCancel.set();
    m_writeIdle.wait();
}

void CCom::StopWriter() {
    m_hWriteCancel.set();
    if (!m_hWriteThread.joinable()) return;
    {
        std::lock_guard lock(m_writeMutex);
        m_bWriterQuit = true;
    }
    m_writeWake.notify_one();
    m_hWriteThread.join();
}

bool CCom::PortModifyBaudrate(int baud) {
    const auto apply = [&]() -> int {
        if (!m_hComm) return EBADF;
        platform::SerialLineSettings ls;
        if (const int err = m_hComm->device->get_settings(ls)) return err;
        ls.baud = baud;
        return m_hComm->device->apply_settings(ls);
    };
    int err = apply();
    if (err != 0) {
        platform::Event pause;  // waits while still taking the reader's log lines
        pause.wait(kBaudRetryPauseMs);
        err = apply();
    }
    if (err != 0) {
        const std::string text =
            format("[%d] PortModifyBaudrate fail - SetCommState fail GetLastError[%d] ", baud, err);
        (void)ClosePort();
        Log(text);
        return false;
    }
    m_nBaudRate = baud;
    return true;
}

int CCom::ReadLine(std::uint8_t* dst) {
    m_bRxNotified.store(false);
    return RxRing::ReadLine(dst, m_chTerminator);
}

int CCom::ReadFrame(std::uint8_t* dst) {
    m_bRxNotified.store(false);
    return RxRing::ReadFrame(dst);
}

}  // namespace tarvex
