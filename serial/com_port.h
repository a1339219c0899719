#pragma once
// The operations the worker uses on its serial port. CCom is the real one (reader, writer and
// closer threads over a platform serial device); the engine's tests use a double with the same
// operations that links the worker to an in-process handset in virtual time.
#include <cstdint>
#include <string>

#include "core/message_numbers.h"
#include "platform/message_loop.h"

namespace tarvex {

// The reader thread posts WM_COMM_NOTIFY (core/message_numbers.h) to the port's owner with one
// of these codes in wParam.
inline constexpr int WM_COMM_RXCHAR = 1026;
inline constexpr int WM_COMM_DSR = 1027;
inline constexpr int WM_COMM_ERROR = 1029;
inline constexpr int WM_PORT_OPEN_CONTROL = 1030;
// WM_COMM_ERROR's value when the device vanished (EIO): the reader's wait fails so when the
// handset restarts into its upgrader or the cable is pulled; an open that fails the same way
// carries it too.
inline constexpr int kHangUpError = 5;

// Every ReadLine/ReadFrame destination holds this many bytes.
inline constexpr int kRxBufferSize = 300000;

class ComPort {
  public:
    virtual ~ComPort() = default;

    // Back to a clean, closed object: counts and positions 0, text mode, terminator 10.
    virtual void ResetPort() = 0;
    // Receives WM_COMM_NOTIFY and the port's own log lines.
    virtual void SetOwner(platform::HWND owner) = 0;
    // Starts opening; the outcome arrives as WM_COMM_NOTIFY / WM_PORT_OPEN_CONTROL.
    virtual bool OpenPort(const std::string& name, int baud, int byte_size,
                          const std::string& parity, int stop_bits) = 0;
    // False only when the close could not even be started.
    virtual bool ClosePort() = 0;
    // Queues one write; writes go out strictly in order. The data must stay valid until the
    // write has ended (constant command texts or the worker's own frame buffer).
    virtual void WritePort(const std::uint8_t* data, int length) = 0;
    virtual void CancelWrite() = 0;
    [[nodiscard]] virtual bool PortModifyBaudrate(int baud) = 0;
    // Length of one line / frame, 0 when none is complete, -1 (line: also when no line end is
    // held) or on ring overflow.
    virtual int ReadLine(std::uint8_t* dst) = 0;
    virtual int ReadFrame(std::uint8_t* dst) = 0;

    // 0 = text lines, 1 = binary frames (m_nRxMode).
    virtual void SetRxMode(int mode) = 0;
    virtual int GetRxMode() const = 0;
    // Whether a device is open now (m_hComm valid).
    virtual bool IsOpen() const = 0;
    virtual const std::string& PortName() const = 0;
    virtual int BaudRate() const = 0;
};

}  // namespace tarvex
