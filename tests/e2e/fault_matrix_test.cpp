// Every fault tarvex-sim can play, through `tarvex upgrade --port` (the built programs): each run
// ends by itself with its message and exit status 1 (or recovers, completes and leaves the
// package in the flash), and its log shows the port closed after the last open. The cases run
// side by side, so the whole table takes about as long as its slowest case (the upgrader's own
// time-outs: four "AT+UPAPP" resends of 15 s).
//
// The same table is the Windows program's: the Windows stage (scripts/test-windows.sh) runs this
// test with TARVEX_WINE_EXE naming tarvex.exe, and each case then runs `tarvex.exe` under wine
// against the same simulators, whose links it puts in the folder TARVEX_WINE_PORTS: the stage's
// wine prefix knows the link ttyN there as COM(10+N).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/strings.h"
#include "tests/e2e/bench_support.h"

namespace tarvex::bench_test {
namespace {

std::string message_text(int number) {
    return without_padding(load_string(number).value_or("?"));
}

constexpr const char* kCableLost = "Cable connection lost!";

struct FaultCase {
    const char* name;
    std::vector<std::string> sim_args;
    int status;
    std::string shown;  // in the output (stdout and stderr together); "" for a completed run
    // The simulators the search finds in a registry file; 1: one simulator named by --port.
    int handsets = 1;
};

// The program the cases run: the Linux `tarvex`, or `tarvex.exe` under wine (see above), which
// takes its paths on wine's drive Z: and its ports by their COM names.
class UpgraderProgram {
  public:
    UpgraderProgram() {
        const char* exe = std::getenv("TARVEX_WINE_EXE");
        const char* ports = std::getenv("TARVEX_WINE_PORTS");
        if (exe && *exe && ports && *ports) {
            exe_ = exe;
            ports_ = ports;
            const char* wine = std::getenv("TARVEX_WINE");
            wine_ = wine && *wine ? wine : "/usr/lib/wine/wine64";
        }
    }
    bool under_wine() const { return !exe_.empty(); }
    // Where the simulators' links go.
    fs::path link_folder(const fs::path& scratch) const { return under_wine() ? ports_ : scratch; }
    std::string path(const fs::path& p) const {
        if (!under_wine()) return p.string();
        std::string text = "Z:" + fs::absolute(p).string();
        for (char& c : text)
            if (c == '/') c = '\\';
        return text;
    }
    // The port of the simulator whose link is link_folder()/tty<n>.
    std::string port(std::size_t n, const fs::path& link) const {
        return under_wine() ? "COM" + std::to_string(10 + n) : link.string();
    }
    bool start(platform::ChildProcess& child, std::vector<std::string> args,
               const platform::ChildOptions& options, std::string* error) const {
        if (!under_wine()) return child.start(tarvex_program(), args, options, error);
        args.insert(args.begin(), exe_);
        return child.start(wine_, args, options, error);
    }

  private:
    std::string exe_;
    std::string wine_;
    fs::path ports_;
};

// A registry file naming `ports` behind the handset's FTDI service, as the system lists two
// cables of its kind.
std::string registry_of(const std::vector<std::string>& ports) {
    const auto quoted = [](std::string text) {
        std::string q = "\"";
        for (char c : text) q += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return q + "\"";
    };
    const auto instance = [](std::size_t i) {
        return "FTDIBUS\\VID_0403+PID_6001+TARVEXSIM" + std::string(1, char('A' + i)) + "\\0000";
    };
    // A dword's value is eight hexadecimal digits: "0000000" and a decimal count broke at ten.
    const auto dword = [](std::size_t n) {
        char text[9];
        std::snprintf(text, sizeof text, "%08zx", n);
        return "dword:" + std::string(text);
    };
    std::string t = "Windows Registry Editor Version 5.00\n\n";
    t += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    for (std::size_t i = 0; i < ports.size(); ++i)
        t += quoted("\\Device\\VCP" + std::to_string(i)) + "=" + quoted(ports[i]) + "\n";
    t += "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX\\Enum]\n";
    for (std::size_t i = 0; i < ports.size(); ++i)
        t += "\"" + std::to_string(i) + "\"=" + quoted(instance(i)) + "\n";
    t += "\"Count\"=" + dword(ports.size()) + "\n";
    t += "\"NextInstance\"=" + dword(ports.size()) + "\n";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        t += "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + instance(i) +
             "\\Device Parameters]\n";
        t += "\"PortName\"=" + quoted(ports[i]) + "\n";
    }
    return t;
}

TEST(TarvexFaultMatrix, EveryFaultEndsWithItsMessage) {
    const std::string failed = message_text(IDS_UPGRADE_FAILED);
    const std::string no_contact = message_text(IDS_CONNECTION_FAILED);
    const auto fault = [](const std::string& spec) {
        return std::vector<std::string>{"--fault", spec};
    };
    const auto both = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<FaultCase> cases = {
        // No answer at each AT step.
        {"silent opening", both(fault("no-answer@at*all"), fault("no-answer@cext*all")), 1,
         no_contact},
        {"silent hwver", fault("no-answer@hwver*all"), 1, no_contact},
        {"silent ggmr", fault("no-answer@ggmr*all"), 1, no_contact},
        {"silent nv-check", fault("no-answer@nv-check*all"), 1, no_contact},
        {"silent new-nv", fault("no-answer@new-nv*all"), 1, no_contact},
        {"silent sysver", fault("no-answer@sysver*all"), 1, no_contact},
        {"silent download", fault("no-answer@download*all"), 1, failed},
        {"no +UPAPP", fault("no-answer@upapp*all"), 1, failed},
        {"silent upgrade", fault("no-answer@upgrade*all"), 1, failed},
        // ERROR at each AT step.
        {"error opening", both(fault("error@at*all"), fault("error@cext*all")), 1, no_contact},
        {"error hwver", fault("error@hwver*all"), 1, no_contact},
        {"error ggmr", fault("error@ggmr*all"), 1, no_contact},
        {"error nv-check", fault("error@nv-check*all"), 1, no_contact},
        {"error new-nv", fault("error@new-nv*all"), 1, no_contact},
        {"error sysver", fault("error@sysver*all"), 1, no_contact},
        {"error download", fault("error@download*all"), 1, failed},
        {"error upapp", fault("error@upapp*all"), 1, failed},
        {"error upgrade", fault("error@upgrade*all"), 1, failed},
        // Answered after the connection gave up, three times: the late answer reaches the next
        // connection ahead of its greeting's, and the fourth connection reads the versions.
        {"late ggmr answer", fault("delay=1500@ggmr*3"), 0, ""},
        // A handset slow to take each segment is waited for.
        {"slow handset", {"--segment-delay", "1500"}, 0, ""},
        // The restart and the transfer.
        {"never returns", {"--never-return"}, 1, failed},
        {"wrong mode", fault("wrong-mode@setup"), 1, failed},
        {"bad CRC five times", fault("bad-crc@seg1*5"), 0, ""},
        {"bad CRC six times", fault("bad-crc@seg1*6"), 1, failed},
        {"flash write error", fault("code=0xCA@seg2*6"), 1, failed},
        {"setup refused", fault("code=0xCD@setup*6"), 1, failed},
        // The cable pulled in each phase.
        {"pulled at the connection", fault("hangup=never@cext"), 1, kCableLost},
        {"pulled in the dialogue", fault("hangup=never@ggmr"), 1, kCableLost},
        {"pulled at the setup", fault("hangup=never@setup"), 1, kCableLost},
        {"pulled at a segment", fault("hangup=never@seg2"), 1, kCableLost},
        {"pulled at the finish", fault("hangup=never@finish"), 1, kCableLost},
        // The search finds two handsets, or none.
        {"two handsets", {}, 1, message_text(IDS_MULTIPLE_HANDSETS), 2},
        {"no handset", {}, 1, message_text(IDS_NOT_CONNECTED), 0},
    };

    const UpgraderProgram program;
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const fs::path links = program.link_folder(dir.path());
    // NV 1.01 against the handset's 1.00: the NEW_NVM_VERSION step is on the way too.
    const std::vector<std::uint8_t> image = bench_image("KOVA_v1.0.1_ML_QV", "NV_VER1.01");
    write_bytes(dir / "package.bin", image);
    std::vector<std::vector<std::unique_ptr<SimChild>>> sims(cases.size());
    std::vector<platform::ChildProcess> runs(cases.size());
    std::string error;
    std::size_t next_link = 0;
    // The port drops this long after the finish's answer has left (and after the download
    // command's OK). Under wine every case's program shares one wineserver with the rest of the
    // table and of the Windows stage, and a reply can be read there more than 100 ms after it
    // came: twice the "bad CRC five times" row saw its port drop before it had read the finish's
    // answer, and took it for a pulled cable. There, the simulator's own default.
    const std::string drop_delay = program.under_wine() ? "300" : "100";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        const std::string n = std::to_string(i);
        const auto args = both(
            {"--drop-delay", drop_delay, "--restart-delay", "300", "--timeout", "200"}, c.sim_args);
        std::vector<std::string> ports;
        for (int h = 0; h < c.handsets; ++h) {
            const std::size_t k = next_link++;
            sims[i].push_back(std::make_unique<SimChild>(links, "tty" + std::to_string(k)));
            ASSERT_TRUE(sims[i].back()->start(args, &error)) << c.name << ": " << error;
            ports.push_back(program.port(k, sims[i].back()->link()));
        }
        std::vector<std::string> run = {"upgrade", program.path(dir / "package.bin"), "--log",
                                        program.path(dir / ("run" + n + ".log"))};
        if (c.handsets == 1) {
            run.insert(run.end(), {"--port", ports.front()});
        } else {
            const std::string text = registry_of(ports);
            const fs::path registry = dir / ("ports" + n + ".reg");
            write_bytes(registry, std::vector<std::uint8_t>(text.begin(), text.end()));
            run.insert(run.end(), {"--registry", program.path(registry)});
        }
        ASSERT_TRUE(program.start(
            runs[i], run,
            child_options(dir.path(), dir / ("tarvex" + n + ".out"), dir / ("tarvex" + n + ".err")),
            &error))
            << error;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        const std::string n = std::to_string(i);
        SCOPED_TRACE(c.name);
        const std::optional<int> status = runs[i].wait_exit(150s);
        if (!status) runs[i].kill_now();
        for (auto& sim : sims[i]) (void)sim->stop();
        std::string shown =
            read_text(dir / ("tarvex" + n + ".out")) + read_text(dir / ("tarvex" + n + ".err"));
        std::string expected = c.shown;
        // Windows writes a line end as CR LF, a message's own CR LF as CR CR LF.
        if (program.under_wine()) {
            std::erase(shown, '\r');
            std::erase(expected, '\r');
        }
        EXPECT_EQ(status, c.status) << shown;
        if (!expected.empty()) {
            EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        }
        // A run that recovered has written the whole package.
        if (c.status == 0) {
            EXPECT_TRUE(flash_matches(sims[i].front()->flash(), image));
        }
        // The port was closed after it was last opened, and the run went through its end.
        const std::string log = read_text(dir / ("run" + n + ".log"));
        ASSERT_FALSE(log.empty());
        const auto opened = log.rfind("Port Open Success");
        if (c.handsets == 1) {
            ASSERT_NE(opened, std::string::npos) << log;
        }
        if (opened != std::string::npos) {
            EXPECT_NE(log.find("Port Closed", opened), std::string::npos) << log.substr(opened);
        }
        EXPECT_NE(log.find("Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur",
                           opened == std::string::npos ? 0 : opened),
                  std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace tarvex::bench_test
