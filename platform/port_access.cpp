/*
 * Finds out what stands between this user and a serial port, and words it with cures. check_port()
 * gathers the facts into a PortCheck: the device's owner, group and mode, the result of access(),
 * the processes that have it open and a running ModemManager that may touch it. port_problems()
 * then turns that record into lines for the user, without looking at the device again. The
 * remaining functions give general hints when no port turned up and sort errno values from an
 * open. No state is kept between calls, so a PortCheck describes only the moment it was made.
 */
#include "platform/port_access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace platform {

namespace {

std::string group_name(gid_t gid) {
    std::vector<char> buf(16384);
    group g{};
    group* found = nullptr;
    // getgrgid_r returns 0 with a null result when the id has no entry, so both are tested; gid 20
    // without an entry then reads "20". The entry's strings live in buf, so the name is copied out
    // by the return.
    if (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(gid);
    return found->gr_name;
}

std::string user_name_of(uid_t uid) {
    std::vector<char> buf(16384);
    passwd p{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &p, buf.data(), buf.size(), &found) != 0 || !found)
        return std::to_string(uid);
    return found->pw_name;
}

// Empty on failure, unlike user_name_of, which falls back to the number: callers test for it and
// put $USER in a command instead.
std::string user_name() {
    std::vector<char> buf(16384);
    passwd p{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &p, buf.data(), buf.size(), &found) != 0 || !found) return "";
    return found->pw_name;
}

bool process_has_group(gid_t gid) {
    // getgroups need not include the effective group, so that one is compared first.
    if (getegid() == gid) return true;
    // A size of 0 asks for the count alone; the second call fills the list.
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    // Only the first `got` entries were filled; the search stops there, and a failed second call
    // counts as not in the group.
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the group database lists this user in `gid` (as a member or as the primary group).
bool user_listed_in_group(gid_t gid) {
    const std::string user = user_name();
    if (user.empty()) return false;
    std::vector<char> buf(16384);
    passwd p{};
    passwd* pw = nullptr;
    // A primary group is recorded in the user's own entry and is usually absent from the group's
    // member list, so it is tested separately.
    if (getpwuid_r(getuid(), &p, buf.data(), buf.size(), &pw) == 0 && pw && pw->pw_gid == gid)
        return true;
    // Larger than the other buffers because a group entry carries the names of all its members.
    std::vector<char> gbuf(65536);
    group g{};
    group* found = nullptr;
    if (getgrgid_r(gid, &g, gbuf.data(), gbuf.size(), &found) != 0 || !found) return false;
    for (char** m = found->gr_mem; m && *m; ++m)
        if (user == *m) return true;
    return false;
}

// unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Empty when the process has ended or the file cannot be read. Linux cuts this name to 15
// characters, which "ModemManager" fits within.
std::string command_name(const std::string& proc_root, const std::string& pid) {
    std::ifstream comm(proc_root + "/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Processes other than this one with a descriptor on the character device `rdev`, and a running
// ModemManager.
void find_holders(dev_t rdev, const std::string& proc_root, PortCheck* out, int* modem_manager) {
    Dir proc(opendir(proc_root.c_str()));
    if (!proc) {
        out->holders_unknown = true;
        return;
    }
    const std::string self = std::to_string(getpid());
    while (dirent* e = readdir(proc.get())) {
        const std::string pid = e->d_name;
        // Only all-digit entries are processes. This process is left out so that its own
        // descriptor on the port is not reported.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
        // Done before the descriptors are opened: the name is readable for other users' processes
        // too, so a ModemManager run by root is noticed even where its fd directory is closed to
        // us.
        if (command_name(proc_root, pid) == "ModemManager") *modem_manager = std::stoi(pid);
        const std::string fd_dir = proc_root + "/" + pid + "/fd";
        Dir fds(opendir(fd_dir.c_str()));
        if (!fds) {
            // Another user's process: only root may look. A process that just ended is no loss.
            if (errno == EACCES) out->holders_unknown = true;
            continue;
        }
        while (dirent* f = readdir(fds.get())) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            // stat follows the link to the open file, and the device number is compared rather
            // than the path, so a port opened through another name or symlink is still recognised.
            // A descriptor closed meanwhile is skipped.
            if (stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (!S_ISCHR(st.st_mode) || st.st_rdev != rdev) continue;
            PortHolder h;
            h.pid = std::stoi(pid);
            h.name = command_name(proc_root, pid);
            out->holders.push_back(std::move(h));
            // One entry per process, however many descriptors it has on the device.
            break;
        }
    }
    // readdir gives no fixed order; sorting by pid keeps the report steady.
    std::sort(out->holders.begin(), out->holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
}

// Whether udev's record of the device carries ID_MM_DEVICE_IGNORE=1 (set by our rule).
bool modem_manager_told_to_ignore(dev_t rdev, const std::string& udev_data) {
    // Device 188:0 is looked up as c188:0. A record that does not exist yields no lines, and so
    // false.
    std::ifstream in(udev_data + "/c" + std::to_string(major(rdev)) + ":" +
                     std::to_string(minor(rdev)));
    for (std::string line; std::getline(in, line);)
        if (line == "E:ID_MM_DEVICE_IGNORE=1") return true;
    return false;
}

}  // namespace

PortCheck check_port(const std::string& port, const SystemRoots& roots) {
    PortCheck c;
    // "ttyUSB0" becomes "/dev/ttyUSB0"; a full path is kept.
    c.path = !port.empty() && port[0] == '/' ? port : "/dev/" + port;
    struct stat st {};
    if (stat(c.path.c_str(), &st) != 0) {
        // Only path and error are filled in here; port_problems() relies on no other field when
        // the error is ENOENT.
        c.error = errno;
        return c;
    }
    c.owner = user_name_of(st.st_uid);
    c.group = group_name(st.st_gid);
    // Drops the file type and keeps the permission bits: 020660 becomes 0660.
    c.mode = st.st_mode & 07777;
    // access() asks with the real ids, as the open of the upgrade will be made.
    if (access(c.path.c_str(), R_OK | W_OK) != 0) {
        // Saved first, since the group lookups below can overwrite errno.
        c.error = errno;
        const bool in_group = process_has_group(st.st_gid);
        // Refused despite being the owner or in the group: joining the group would not help, the
        // mode itself has to change.
        c.mode_shuts_out = st.st_uid == getuid() || in_group;
        // The process keeps the groups it was given at login while the database shows the present
        // state. Listed there but missing here means the user was added since, and a new login
        // will do.
        c.group_pending = !in_group && user_listed_in_group(st.st_gid);
    }
    // Only a character device has a device number to search for. This runs after a refused
    // access() too, so one report can name both a permission problem and a holder.
    if (S_ISCHR(st.st_mode)) {
        int modem_manager = 0;
        find_holders(st.st_rdev, roots.proc, &c, &modem_manager);
        const bool holds = std::any_of(c.holders.begin(), c.holders.end(),
                                       [&](const PortHolder& h) { return h.pid == modem_manager; });
        // A ModemManager that already has the port open is among the holders and gets its message
        // there, so it is not recorded twice. The udev record is read only if one runs without
        // holding the port.
        if (modem_manager && !holds && !modem_manager_told_to_ignore(st.st_rdev, roots.udev_data))
            c.modem_manager = {modem_manager, "ModemManager"};
    }
    return c;
}

// Looks for the presence of a rule file only; one of the known paths is enough.
bool udev_rule_installed() {
    for (const std::string& p : udev_rule_paths())
        if (access(p.c_str(), F_OK) == 0) return true;
    return false;
}

std::vector<std::string> no_port_hints(bool rule_installed) {
    // Put into the adduser command so that it can be pasted as it stands; if unknown, $USER is
    // left for the shell to fill in.
    const std::string user = user_name();
    return {
        "No handset port was found. Check:",
        "  cable: is the handset plugged in and switched on? Its USB cable must carry data, not "
        "charge only",
        "  driver: the handset's cable shows as /dev/ttyUSB* through the ftdi_sio driver, its "
        "modem port as /dev/ttyACM* through cdc_acm: after plugging it in, `sudo dmesg | tail` "
        "names the port it got, or why there was none",
        "  permissions: add yourself to the dialout group (sudo adduser " +
            (user.empty() ? std::string("$USER") : user) + " dialout, then log in again)",
        rule_installed ? "  or: unplug the handset and plug it in again, so the installed udev "
                         "rule gives the port to you"
                       : "  or: install the tarvex-upgrader package, whose udev rule gives the "
                         "handset's ports to the logged-in user",
    };
}

const char* port_name_example() {
    return "ttyUSB0 or a full path";
}

// The device is there but is denied to this caller, by permission or because another program has
// it, as opposed to port_missing().
bool open_refused(int error) {
    return error == EACCES || error == EPERM || error == EBUSY;
}

bool port_missing(int error) {
    return error == ENOENT;
}

// The text is a printf format with one %s for the port's name. Null means there is no special
// advice for this code, so test before printing.
const char* open_failure_hint(int error) {
    switch (error) {
        case EACCES:
            return "%s: permission denied - add the user to the dialout group or install the "
                   "udev rule\n";
        case EBUSY:
            return "%s: the port is in use by another program\n";
        default:
            return nullptr;
    }
}

// An empty result means no problem was recorded. holders_unknown adds no line, so an empty list
// does not prove that nobody has the port open.
std::vector<std::string> port_problems(const PortCheck& c, bool rule_installed) {
    std::vector<std::string> lines;
    if (c.error == ENOENT) {
        lines.push_back(c.path + ": not present - is the handset plugged in and switched on?");
        return lines;
    }
    if (c.error == EACCES || c.error == EPERM) {
        // Four octal digits and the terminator need 5 of the 8 bytes.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.mode);
        lines.push_back(c.path + ": this user may not open it (" + std::strerror(c.error) +
                        "; owner " + c.owner + ", group " + c.group + ", mode " + mode + ")");
        // Tested before group_pending because both can be set, for an owner newly added to the
        // group: a new login would not lift the owner bits that refuse him.
        if (c.mode_shuts_out) {
            lines.push_back(std::string("  cure: its mode ") + mode +
                            " shuts you out though you own it or are in its group: " +
                            (rule_installed ? "unplug the handset and plug it in again, so the "
                                              "installed udev rule sets it"
                                            : "install the tarvex-upgrader package, whose udev "
                                              "rule sets it to 0660 for the logged-in user"));
        } else if (c.group_pending) {
            lines.push_back("  cure: you are in the " + c.group +
                            " group, but this login started before: log out and in again");
        } else {
            const std::string user = user_name();
            lines.push_back("  cure: add yourself to the " + c.group + " group (sudo adduser " +
                            (user.empty() ? "$USER" : user) + " " + c.group +
                            ", then log in again)");
            lines.push_back(rule_installed
                                ? "  or: unplug the handset and plug it in again, so the "
                                  "installed udev rule gives the port to you"
                                : "  or: install the tarvex-upgrader package, whose udev rule "
                                  "gives the handset's ports to the logged-in user");
        }
    } else if (c.error != 0) {
        lines.push_back(c.path + ": " + std::strerror(c.error));
    }
    // pid 0 stands for none. This one does not hold the port now but may open it during the
    // upgrade, so it is a warning even when access was granted.
    if (c.modem_manager.pid) {
        lines.push_back(c.path + ": ModemManager (pid " + std::to_string(c.modem_manager.pid) +
                        ") runs and may send its own AT commands to this port");
        lines.push_back(rule_installed
                            ? "  cure: unplug the handset and plug it in again, so the installed "
                              "udev rule tells ModemManager to leave it alone; or stop it for the "
                              "upgrade: sudo systemctl stop ModemManager"
                            : "  cure: install the tarvex-upgrader package, whose udev rule tells "
                              "ModemManager to leave the handset alone; or stop it for the "
                              "upgrade: sudo systemctl stop ModemManager");
    }
    for (const PortHolder& h : c.holders) {
        // The name is empty when the process ended between the descriptor scan and the reading of
        // its name.
        const std::string who =
            (h.name.empty() ? "a process" : h.name) + " (pid " + std::to_string(h.pid) + ")";
        lines.push_back(c.path + ": in use by " + who);
        // No kill is suggested for ModemManager: the cure is the udev rule, or stopping the
        // service through systemctl.
        if (h.name == "ModemManager") {
            lines.push_back(
                rule_installed
                    ? "  cure: unplug the handset and plug it in again, so ModemManager sees the "
                      "udev rule that tells it to leave the handset alone; or stop it for the "
                      "upgrade: sudo systemctl stop ModemManager"
                    : "  cure: install the tarvex-upgrader package, whose udev rule tells "
                      "ModemManager to leave the handset alone; or stop it for the upgrade: "
                      "sudo systemctl stop ModemManager");
        } else {
            lines.push_back("  cure: end that program (kill " + std::to_string(h.pid) +
                            ") or let it close the port first");
        }
    }
    return lines;
}

}  // namespace platform
