// Pre-flight of a COM port on Windows. Windows keeps no list of who holds a port that a user
// may read, so the only way to learn that another program holds it is to ask for it: the port is
// opened exclusively and closed at once, and ERROR_ACCESS_DENIED is the other program's hold.
// (The Linux twin never opens the port; here there is no other way.)
#include <windows.h>

#include "platform/port_access.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// "COM9" from "\\.\COM9" or "COM9".
std::string dos_name(const std::string& port) {
    const std::string prefix = "\\\\.\\";
    return port.rfind(prefix, 0) == 0 ? port.substr(prefix.size()) : port;
}

}  // namespace

PortCheck check_port(const std::string& port, const SystemRoots&) {
    PortCheck c;
    c.path = dos_name(port);
    wchar_t target[1024];
    if (QueryDosDeviceW(win32::widen(c.path).c_str(), target, 1024) == 0) {
        c.error = static_cast<int>(GetLastError());
        return c;
    }
    const std::wstring path = L"\\\\.\\" + win32::widen(c.path);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        c.error = static_cast<int>(GetLastError());
        return c;
    }
    // A device name that is no serial port (NUL, LPT1) opens as well; it has no line settings.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    c.not_serial = GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb);
    CloseHandle(h);
    return c;
}

const char* port_name_example() {
    return "COM3, as tarvex ports lists it";
}

bool open_refused(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool port_missing(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

const char* open_failure_hint(int error) {
    return open_refused(error) ? "%s: the port is in use by another program\n" : nullptr;
}

bool udev_rule_installed() {
    return false;
}

std::vector<std::string> no_port_hints(bool) {
    return {
        "No handset port was found. Check:",
        "  cable: is the handset plugged in and switched on? Its USB cable must carry data, not "
        "charge only",
        "  driver: the handset's cable shows in Device Manager under \"Ports (COM & LPT)\" "
        "through its FTDI driver (service FTSER2K_VR_TARVEX), its modem port under \"Modems\" "
        "as a \"USB Modem\": a yellow mark there means the driver is missing",
        "  the port: another program may hold it; tarvex ports says which port is in use",
    };
}

std::vector<std::string> port_problems(const PortCheck& c, bool) {
    std::vector<std::string> lines;
    switch (static_cast<DWORD>(c.error)) {
        case ERROR_SUCCESS:
            if (c.not_serial)
                lines.push_back(c.path +
                                ": not a serial port - name the handset's COM port (tarvex ports "
                                "lists them)");
            break;
        case ERROR_FILE_NOT_FOUND:
            lines.push_back(c.path + ": not present - is the handset plugged in and switched on?");
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            lines.push_back(c.path + ": the port is in use by another program");
            lines.push_back(
                "  cure: close the other program that has it open (a terminal program, another "
                "upgrader), then try again");
            break;
        default:
            lines.push_back(c.path + ": " + win32::error_text(static_cast<DWORD>(c.error)));
            break;
    }
    return lines;
}

}  // namespace platform
