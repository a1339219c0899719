#pragma once
// CCom: the one serial port through which the handset is reached. A reader thread per open port
// moves received bytes into the ring and tells the owner window (WM_COMM_NOTIFY); its lines go to
// the LogSink it is handed, which must outlive it; writes run on a
// writer thread, strictly in order; a close runs on a closer thread and never holds the owner
// for more than 2 seconds. All operations are called on the owner's thread.
//
// Writes: a write that has nothing queued ahead of it hands the driver what it takes at once,
// on the owner's thread, and leaves only the rest to the writer thread. Waking a thread costs
// milliseconds on a busy machine, and every segment's request waits on it. The writer thread is
// started once and then waits for work: starting a thread per write cost 3 to 9 ms a request
// under wine, where the device takes nothing at once.
//
// Received data: the reader posts WM_COMM_RXCHAR as soon as bytes are in the ring, without the
// fixed 100 ms pause per turn (every segment's reply waits on this path). It posts no second one
// while one is unhandled: the owner's next ReadLine/ReadFrame call marks the notification taken,
// and bytes that arrive after that call bring a new one. An owner that takes a notification
// without reading is told of new bytes at most once per 100 ms.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log_sink.h"
#include "platform/message_loop.h"
#include "platform/serial_device.h"
#include "serial/com_port.h"
#include "serial/ring_buffer.h"

namespace tarvex {

// The longest ClosePort waits for its closer thread.
inline constexpr int kCloseWaitMs = 2000;
// Pause before the one retry of a failed baud change.
inline constexpr int kBaudRetryPauseMs = 500;
// Pause after a failed event wait, so a vanished device cannot make the reader spin.
inline constexpr int kFailedWaitPauseMs = 100;

struct PortSession;

class CCom final : public ComPort, private RxRing {
  public:
    using DeviceFactory = std::function<std::unique_ptr<platform::SerialDevice>()>;

    // Opens the system's serial devices. The port's lines (all red, kind 3) go to `log`, from
    // the reader, writer and closer threads too: the sink must take lines from any thread and
    // may make them wait for the owner's thread, as the worker does; the waits here take them.
    explicit CCom(LogSink& log);
    // Opens devices made by the factory (tests hand in a scripted device).
    CCom(LogSink& log, DeviceFactory make_device);
    ~CCom() override;
    CCom(const CCom&) = delete;
    CCom& operator=(const CCom&) = delete;

    // Closes a port that is still open (within the close bound), then clears counts, positions,
    // mode and frame length and sets the terminator to 10.
    void ResetPort() override;
    void SetOwner(platform::HWND owner) override;
    // Returns at once; WM_PORT_OPEN_CONTROL follows. A port still open is closed first.
    // False (with WM_PORT_OPEN_CONTROL carrying the error) only when no reader thread can start.
    bool OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                  int stop_bits) override;
    bool ClosePort() override;
    void WritePort(const std::uint8_t* data, int length) override;
    // Abandons every write not yet ended and waits for the writer thread.
    void CancelWrite() override;
    [[nodiscard]] bool PortModifyBaudrate(int baud) override;
    int ReadLine(std::uint8_t* dst) override;
    int ReadFrame(std::uint8_t* dst) override;
    void SetRxMode(int mode) override { m_nRxMode = mode; }
    int GetRxMode() const override { return m_nRxMode; }
    bool IsOpen() const override;
    const std::string& PortName() const override { return m_strPortName; }
    int BaudRate() const override { return m_nBaudRate; }

    // Bytes handed to the driver by the last write that ended.
    int BytesWritten() const { return m_nBytesWritten.load(); }

  private:
    struct WriteRequest {
        const std::uint8_t* data;
        int length;
        std::shared_ptr<PortSession> session;
        int written_before = 0;  // bytes of the same write already handed to the driver
    };

    static void ReaderThread(std::shared_ptr<PortSession> session);
    static void CloserThread(std::shared_ptr<PortSession> session);
    void WriterThread();
    bool WriteOne(const WriteRequest& request);
    // Abandons what is outstanding and ends the writer thread.
    void StopWriter();

    // Closes the session's device on a closer thread and waits for it and the reader, at most
    // kCloseWaitMs in all; gives both up after that. False when no closer thread can start.
    bool StopSession();
    void ResetState();
    void Log(const std::string& text);

    LogSink& log_;
    DeviceFactory make_device_;

    std::string m_strPortName;
    int m_nBaudRate = 0;
    int m_nByteSize = 8;
    std::string m_strParity;
    int m_nStopBits = 1;
    std::uint8_t m_chTerminator = 10;
    int m_nRxMode = 0;
    // The open port: its device and what its threads share. Null when closed.
    std::shared_ptr<PortSession> m_hComm;
    std::thread m_hReadThread;
    std::atomic<platform::HWND> m_hOwnerWnd{0};
    // Set while a WM_COMM_RXCHAR is posted and the owner has not started reading.
    std::atomic<bool> m_bRxNotified{false};

    // Writes: one writer thread, started at the first write that has to wait and kept until the
    // object goes, works through the queue in order.
    platform::WakeEvent m_hWriteCancel;
    std::thread m_hWriteThread;
    std::mutex m_writeMutex;
    std::condition_variable m_writeWake;  // the writer waits on it for the next request
    std::deque<WriteRequest> m_writeQueue;
    bool m_bWriterRunning = false;  // guarded by m_writeMutex: a request is queued or in hand
    bool m_bWriterQuit = false;     // guarded by m_writeMutex
    platform::Event m_writeIdle;    // set while the writer has nothing queued or in hand
    const std::uint8_t* m_pWriteData = nullptr;  // the request queued last
    int m_nWriteLength = 0;
    std::atomic<int> m_nBytesWritten{0};

    friend struct PortSession;
};

}  // namespace tarvex
