// The DCB side that the serial device and the modem device share.
#include "platform/comm_state_win32.h"

#include "platform/win32_text.h"

namespace platform::win32 {

std::wstring device_path(const std::string& name) {
    if (!name.empty() && name[0] == '\\') return widen(name);
    return L"\\\\.\\" + widen(name);
}

DWORD open_port(const std::string& name, HANDLE& out) {
    const std::wstring path = device_path(name);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    // A file or a pipe opens too; only a communications device answers GetCommState.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return err == ERROR_SUCCESS ? ERROR_INVALID_HANDLE : err;
    }
    out = h;
    return ERROR_SUCCESS;
}

DWORD read_line_settings(HANDLE port, SerialLineSettings& out) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return GetLastError();
    out.baud = static_cast<int>(dcb.BaudRate);
    out.data_bits = dcb.ByteSize;
    switch (dcb.Parity) {
        case ODDPARITY:
            out.parity = SerialParity::kOdd;
            break;
        case EVENPARITY:
            out.parity = SerialParity::kEven;
            break;
        case MARKPARITY:
            out.parity = SerialParity::kMark;
            break;
        case SPACEPARITY:
            out.parity = SerialParity::kSpace;
            break;
        default:
            out.parity = SerialParity::kNone;
            break;
    }
    out.parity_check = dcb.fParity != 0;
    out.stop_bits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    out.rts_cts = dcb.fOutxCtsFlow != 0;
    out.xon_xoff_out = dcb.fOutX != 0;
    out.xon_xoff_in = dcb.fInX != 0;
    out.xon_char = static_cast<std::uint8_t>(dcb.XonChar);
    out.xoff_char = static_cast<std::uint8_t>(dcb.XoffChar);
    return ERROR_SUCCESS;
}

DWORD write_line_settings(HANDLE port, const SerialLineSettings& s, bool dtr, bool rts) {
    if (s.data_bits < 5 || s.data_bits > 8 || (s.stop_bits != 1 && s.stop_bits != 2) || s.baud <= 0)
        return ERROR_INVALID_PARAMETER;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return GetLastError();
    dcb.BaudRate = static_cast<DWORD>(s.baud);
    dcb.ByteSize = static_cast<BYTE>(s.data_bits);
    switch (s.parity) {
        case SerialParity::kNone:
            dcb.Parity = NOPARITY;
            break;
        case SerialParity::kOdd:
            dcb.Parity = ODDPARITY;
            break;
        case SerialParity::kEven:
            dcb.Parity = EVENPARITY;
            break;
        case SerialParity::kMark:
            dcb.Parity = MARKPARITY;
            break;
        case SerialParity::kSpace:
            dcb.Parity = SPACEPARITY;
            break;
    }
    dcb.fParity = s.parity_check;
    dcb.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = s.rts_cts;
    dcb.fRtsControl =
        s.rts_cts ? RTS_CONTROL_HANDSHAKE : (rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fOutX = s.xon_xoff_out;
    dcb.fInX = s.xon_xoff_in;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.XonChar = static_cast<char>(s.xon_char);
    dcb.XoffChar = static_cast<char>(s.xoff_char);
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    // With abort-on-error every read and write fails after a line error until ClearCommError;
    // the reader clears errors as it asks for the queue's count anyway.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) return GetLastError();
    // The rate as the driver took it: GetCommProperties cannot be trusted for the rates a
    // driver really runs (wine on a pty claims 115200 at most and runs 460800).
    DCB check{};
    check.DCBlength = sizeof check;
    if (!GetCommState(port, &check)) return GetLastError();
    return check.BaudRate == dcb.BaudRate ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

bool no_modem_lines(DWORD err) {
    return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION;
}

bool device_gone(DWORD err) {
    // ERROR_ACCESS_DENIED: an FTDI or usbser port whose device left the bus. ERROR_NOT_READY:
    // wine's answer on a pseudo-terminal whose other side has closed.
    return err == ERROR_ACCESS_DENIED || err == ERROR_NOT_READY || err == ERROR_BAD_COMMAND ||
           err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_DEVICE_REMOVED ||
           err == ERROR_GEN_FAILURE || err == ERROR_FILE_NOT_FOUND || err == ERROR_BROKEN_PIPE;
}

}  // namespace platform::win32
