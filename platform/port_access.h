#pragma once
// Pre-flight of a serial port: may this user open it, and does another process hold it? With
// the cure for each cause, in the words a technician can act on (the dialout group, the udev
// rule, ModemManager). Nothing here opens the port: opening a serial line raises its control
// lines, which a handset may take as a signal.
#include <string>
#include <vector>

namespace platform {

struct PortHolder {
    int pid = 0;
    std::string name;  // the process's command name, e.g. "ModemManager"
};

struct PortCheck {
    std::string path;         // the device file: a bare name is taken in /dev
    int error = 0;            // errno: ENOENT not there; EACCES this user may not open it
    bool not_serial = false;  // it opens, but is no serial port (Windows: NUL, a printer)
    std::string owner;        // the device's owner and group ("root", "dialout")
    std::string group;
    unsigned mode = 0;                // its permission bits, e.g. 0660
    bool mode_shuts_out = false;      // owner or in its group, and still denied by the mode
    bool group_pending = false;       // the user is in that group, but this login started before
    std::vector<PortHolder> holders;  // other processes that have it open
    bool holders_unknown = false;     // some processes' files could not be looked at
    // ModemManager runs and udev has not told it to leave this port alone: it probes such ports
    // with AT commands of its own. Only root sees whether it holds the port now (it runs as
    // root), so this is said whether or not it is among the holders.
    PortHolder modem_manager;  // pid 0: none of that
};

// Where the system says what it knows; tests give folders of their own.
struct SystemRoots {
    std::string proc = "/proc";
    std::string udev_data = "/run/udev/data";  // c<major>:<minor> per character device
};

// How a user names a port here, for help texts: "ttyUSB0 or a full path", "COM3".
[[nodiscard]] const char* port_name_example();

// `port` as the searches name it ("ttyUSB0" or a full path).
[[nodiscard]] PortCheck check_port(const std::string& port, const SystemRoots& roots = {});

// Folders in which the udev rule of the package may lie, in udev's order.
inline const std::vector<std::string>& udev_rule_paths() {
    static const std::vector<std::string> paths = {
        "/etc/udev/rules.d/60-tarvex-upgrader.rules",
        "/usr/lib/udev/rules.d/60-tarvex-upgrader.rules",
        "/lib/udev/rules.d/60-tarvex-upgrader.rules",
    };
    return paths;
}

// What is in the way and its cure, one line each; empty when the port looks usable.
// `rule_installed`: whether the udev rule is on this machine (see udev_rule_installed()).
[[nodiscard]] std::vector<std::string> port_problems(const PortCheck& check, bool rule_installed);
[[nodiscard]] bool udev_rule_installed();

// When no port was found at all: what to check, one line each (the cable, the driver, the
// permissions), in the same words as the lines above.
[[nodiscard]] std::vector<std::string> no_port_hints(bool rule_installed);

// Whether a failed open's error is one the pre-flight can explain: no right to open the port, or
// another program holding it.
[[nodiscard]] bool open_refused(int error);
// Whether the error says the port is not there.
[[nodiscard]] bool port_missing(int error);
// A one-line hint for an open refused with `error` when the pre-flight found no cause, as a
// printf format taking the port's name; nullptr when the error has none.
[[nodiscard]] const char* open_failure_hint(int error);

}  // namespace platform
