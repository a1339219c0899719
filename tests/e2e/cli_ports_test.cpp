// tarvex ports names what is in the way of each port: another process holding it (by name and
// pid) or a mode that denies this user, each with its cure. The ports are pty slaves named in a
// registry file, as the simulator names its own.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/strings.h"
#include "core/string_ids.h"
#include "sim/output_files.h"
#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"
#include "tests/serial/pty.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

enum class Runner { kAsIs, kNoCapabilities, kNobody };

RunResult run_ports(const fs::path& home, const fs::path& registry, Runner runner) {
    std::vector<std::string> args = {"ports", "--registry", registry.string()};
    std::string program = tarvex_program();
    if (runner != Runner::kAsIs) {
        // Root opens anything; root without its capabilities, or as nobody, is denied.
        args.insert(args.begin(), program);
        if (runner == Runner::kNobody)
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        args.insert(args.begin(), {"--bounding-set=-all", "--inh-caps=-all"});
        program = "/usr/bin/setpriv";
    }
    RunResult r;
    platform::ChildProcess child;
    std::string error;
    if (!child.start(program, args, child_options(home, home / "out", home / "err"), &error)) {
        r.err = error;
        return r;
    }
    r.status = child.wait_exit(30s);
    if (!r.status) child.kill_now();
    r.out = read_text(home / "out");
    r.err = read_text(home / "err");
    return r;
}

void write_registry(const fs::path& file, const std::string& port) {
    const std::string text = sim::registry_text(port);
    write_bytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Nothing found: not an empty list, but what to check, in the pre-flight's words.
TEST(TarvexPorts, NothingFoundSaysWhatToCheck) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    write_bytes(dir / "none.reg", std::vector<std::uint8_t>(text.begin(), text.end()));
    const RunResult r = run_ports(dir.path(), dir / "none.reg", Runner::kAsIs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Candidate ports (0):\nModem ports:\n  none\nNo handset port was found. "
                         "Check:\n  cable: is the handset plugged in and switched on?"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  driver: the handset's cable shows as /dev/ttyUSB* through the "
                         "ftdi_sio driver"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  permissions: add yourself to the dialout group"), std::string::npos)
        << r.out;
}

TEST(TarvexPorts, AHeldPortNamesTheProcessAndTheCure) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    // A program that keeps the port open, as ModemManager or a terminal program would.
    platform::ChildProcess holder;
    std::string error;
    ASSERT_TRUE(holder.start("/bin/sh", {"-c", "exec 3<>" + pty.slave() + "; exec sleep 60"},
                             child_options(dir.path(), dir / "h.out", dir / "h.err"), &error))
        << error;
    // Until the shell has opened it and become sleep.
    const std::string comm = "/proc/" + std::to_string(holder.pid()) + "/comm";
    for (int i = 0; i < 250 && read_text(comm) != "sleep\n"; ++i) std::this_thread::sleep_for(20ms);
    write_registry(dir / "ports.reg", pty.slave());

    const RunResult r = run_ports(dir.path(), dir / "ports.reg", Runner::kAsIs);
    holder.terminate();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Candidate ports (1):\n  " + pty.slave() + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(pty.slave() + ": in use by sleep (pid " + std::to_string(holder.pid()) +
                   ")\n      cure: end that program (kill " + std::to_string(holder.pid()) + ")"),
        std::string::npos)
        << r.out;
}

TEST(TarvexPorts, APortThisUserMayNotOpenNamesTheCause) {
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as root without setpriv: nothing here denies root an open";
    struct Case {
        const char* what;
        mode_t mode;
        Runner runner;
        std::string says;  // besides the line that names the port's owner, group and mode
    } cases[] = {
        // This user owns the pty (or is root without the capabilities that pass any mode).
        {"mode that shuts everyone out", 0, root ? Runner::kNoCapabilities : Runner::kAsIs,
         "cure: its mode 0000 shuts you out though you own it or are in its group"},
        // Only root can run tarvex as a user outside the port's group.
        {"user outside the port's group", 0660, Runner::kNobody,
         "cure: add yourself to the GROUP group (sudo adduser nobody GROUP, then log in again)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runner == Runner::kNobody && !root) {
            std::printf("skipped (%s): only root can run as another user\n", c.what);
            continue;
        }
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        // Readable to the user the test runs tarvex as.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        test::Pty pty;
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(chmod(pty.slave().c_str(), c.mode), 0);
        struct stat st {};
        ASSERT_EQ(stat(pty.slave().c_str(), &st), 0);
        const group* g = getgrgid(st.st_gid);
        const std::string group = g ? g->gr_name : std::to_string(st.st_gid);
        write_registry(dir / "ports.reg", pty.slave());
        ASSERT_EQ(chmod((dir / "ports.reg").c_str(), 0644), 0);

        const RunResult r = run_ports(dir.path(), dir / "ports.reg", c.runner);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.out.find(pty.slave() + ": this user may not open it (Permission denied; owner "),
            std::string::npos)
            << r.out;
        std::string says = c.says;
        for (size_t at; (at = says.find("GROUP")) != std::string::npos;) says.replace(at, 5, group);
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("udev rule"), std::string::npos) << r.out;

        // The same port, open to everyone, is ready.
        ASSERT_EQ(chmod(pty.slave().c_str(), 0666), 0);
        const RunResult ready = run_ports(dir.path(), dir / "ports.reg", c.runner);
        EXPECT_NE(ready.out.find("  " + pty.slave() + "  ready\n"), std::string::npos) << ready.out;
    }
}

// An upgrade whose port cannot be opened ends with the system's message and then the same cause.
TEST(TarvexPorts, AnUpgradeThatCannotOpenItsPortNamesTheCause) {
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as root without setpriv: nothing here denies root an open";
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    test::Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(chmod(pty.slave().c_str(), 0), 0);
    test::Image image(0x40000 + 65536);
    image.bsp("SDAA0000000 V1.0.0")
        .stack(512, "QZ_SOC_TYPE_QVL_NORMAL_V1.0.0")
        .mmi(1024, "KOVA_v1.0.1_ML_QV")
        .nv(1536, "NV_VER1.00");
    write_bytes(dir / "package.bin", image.bytes());

    std::vector<std::string> args = {"upgrade", (dir / "package.bin").string(), "--port",
                                     pty.slave()};
    std::string program = tarvex_program();
    if (root) {
        args.insert(args.begin(), {"--bounding-set=-all", "--inh-caps=-all", program});
        program = "/usr/bin/setpriv";
    }
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(
        child.start(program, args, child_options(dir.path(), dir / "out", dir / "err"), &error))
        << error;
    const auto status = child.wait_exit(120s);
    if (!status) child.kill_now();
    const std::string err = read_text(dir / "err");
    EXPECT_EQ(status, 1) << err;
    const std::string failed = load_string(IDS_CONNECTION_FAILED).value_or("?").substr(0, 20);
    const auto message = err.find(failed);
    const auto cause = err.find(pty.slave() + ": this user may not open it (Permission denied");
    EXPECT_NE(message, std::string::npos) << err;
    EXPECT_NE(cause, std::string::npos) << err;
    EXPECT_LT(message, cause) << err;
}

}  // namespace
}  // namespace tarvex::cli_test
