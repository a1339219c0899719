#pragma once
// What the serial device and the modem device share on Windows, so that both open a port and
// set its line the same way (the twin of termios_line.h). Error results are GetLastError codes.
#include <windows.h>

#include <string>

#include "platform/serial_device.h"

namespace platform::win32 {

// "COM12" is opened as \\.\COM12; a name that begins with a backslash is used as it is.
std::wstring device_path(const std::string& name);
// CreateFileW: read and write, no sharing (exclusive like every COM port), existing only,
// overlapped. ERROR_ACCESS_DENIED when another program holds the port.
[[nodiscard]] DWORD open_port(const std::string& name, HANDLE& out);
// GetCommState into the portable settings.
[[nodiscard]] DWORD read_line_settings(HANDLE port, SerialLineSettings& out);
// GetCommState, the settings changed in the DCB, SetCommState, and the rate read back:
// ERROR_INVALID_PARAMETER for settings the driver did not take. Binary mode, no abort on error,
// no DSR flow control; DTR and RTS as given (RTS handshake when rts_cts).
[[nodiscard]] DWORD write_line_settings(HANDLE port, const SerialLineSettings& s, bool dtr,
                                        bool rts);
// What a port with no modem lines answers to GetCommModemStatus and EscapeCommFunction (wine on
// a pseudo-terminal: ERROR_NOT_SUPPORTED); the call is then taken as done.
bool no_modem_lines(DWORD err);
// What a port answers once its device has gone (the handset restarting, a pulled cable).
bool device_gone(DWORD err);

}  // namespace platform::win32
