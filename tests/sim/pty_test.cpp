// The simulated handset over a real pseudo-terminal: the pty driver through a whole upgrade with
// its restart, and the tarvex-sim program's start, signal and exit. Every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "sim/output_files.h"
#include "sim/pty_handset.h"
#include "tests/sim/frames.h"

namespace fs = std::filesystem;
using namespace sim_test;
using Clock = std::chrono::steady_clock;

// Drives a simulated handset from the client's end of a terminal link, first inside the test
// process and then as a spawned program. A Client opens the link path, sends a command or frame
// and reads the reply before it sends the next, because no bytes are carried over between reads.
// After the download command the first client must see the hang-up and close before another opens
// the same path. Flash, counters and output files are compared once the transfer or the child
// process has ended.
extern char** environ;

namespace {

constexpr auto kLimit = std::chrono::seconds(10);

// Locals of a test body are destroyed before TearDown, so an in-process handset is gone by the
// time its folder is removed.
struct TempDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/tarvex-sim-pty-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The upgrader's side of the line, as plain as can be.
class Client {
  public:
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Opens the path (retrying while it is missing, as after a restart) at a line rate.
    bool open(const fs::path& path, speed_t speed) {
        const auto end = Clock::now() + kLimit;
        // Any failed open is retried, which also covers a handset still starting up. O_NOCTTY
        // keeps the line from becoming the test's controlling terminal, where a hang-up could
        // raise SIGHUP. After a timeout fd_ is -1; an open Client must be closed before it is
        // opened again, as fd_ is overwritten.
        while ((fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Raw mode stops the terminal layer from echoing, translating CR or holding input until a
        // newline, which would alter the replies and binary frames.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, speed);
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    // Loops because a write may take only part of the bytes. A failed ASSERT leaves this method
    // only; the calling test runs on.
    void write(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }
    void write(const std::string& s) { write(Bytes(s.begin(), s.end())); }
    // Reads until `done` says the bytes are complete, the line hangs up, or the limit passes.
    template <typename Done>
    Bytes read_until(Done done) {
        // Polls in 50 ms slices so that the limit is checked even on a silent line. A timeout or
        // hang-up returns the partial bytes, so callers must check the content.
        Bytes got;
        const auto end = Clock::now() + kLimit;
        while (!done(got) && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Tests only the end of what has come, so two lines arriving together are returned as one
    // string.
    std::string line() {
        const Bytes b = read_until([](const Bytes& v) {
            return v.size() >= 2 && v[v.size() - 2] == '\r' && v.back() == '\n';
        });
        return std::string(b.begin(), b.end());
    }
    // The body length is little-endian in bytes 7 to 10, and a frame takes 20 bytes besides its
    // body: a body of 4 is complete at 24 bytes.
    std::optional<Reply> frame() {
        return parse_reply(read_until([](const Bytes& v) {
            if (v.size() < 19) return false;
            const std::uint32_t body = v[7] | (v[8] << 8) | (v[9] << 16) | (v[10] << 24);
            return v.size() >= body + 20;
        }));
    }
    // True when the handset dropped the line (poll reports the hang-up, read gives 0).
    bool hung_up() {
        // poll reports POLLHUP even though only POLLIN is requested.
        pollfd p{fd_, POLLIN, 0};
        const auto end = Clock::now() + kLimit;
        while (Clock::now() < end) {
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLHUP)) return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
};

using PtyHandsetTest = TempDir;

TEST_F(PtyHandsetTest, WholeUpgradeWithTheRestartAtTheSamePath) {
    tarvex::sim::HandsetConfig c;
    c.restart_delay_ms = 100;
    c.drop_delay_ms = 50;
    const fs::path link = dir / "ttyTARVEX";
    tarvex::sim::PtyHandset sim(c, link);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const std::string first = sim.slave_path();
    EXPECT_EQ(fs::read_symlink(link), first);

    // A new pty starts at 38400: the handset answers only because it reads the 115200 set here.
    Client a;
    ASSERT_TRUE(a.open(link, B115200));
    a.write("AT+CEXT=1\r");
    EXPECT_EQ(a.line(), "OK\r\n");
    a.write("AT+MMI=\"USB_DOWNLOAD\"\r");
    EXPECT_EQ(a.line(), "OK\r\n");
    EXPECT_TRUE(a.hung_up());
    a.close();

    Client b;
    ASSERT_TRUE(b.open(link, B460800));
    EXPECT_EQ(sim.phase(), tarvex::sim::Phase::kUpgrader);
    b.write("AT+UPAPP\r");
    EXPECT_EQ(b.line(), "+UPAPP\r\n");
    b.write("AT+UPGRADE\r");
    EXPECT_EQ(b.line(), "+START\r\n");

    // 131572 bytes make two segments of 65536 and a last one of 500, hence the three writes below.
    const Bytes image = image_of(2 * 65536 + 500);
    b.write(setup_request(0, image.size()));
    auto r = b.frame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, 's');
    EXPECT_EQ(r->code, 0xC0);
    for (std::uint16_t seg = 0; seg < 3; ++seg) {
        b.write(write_request(seg, image));
        r = b.frame();
        ASSERT_TRUE(r) << seg;
        EXPECT_EQ(r->cmd, 'w');
        EXPECT_EQ(r->code, 0xC0);
    }
    b.write(finish_request());
    r = b.frame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, 'f');
    EXPECT_EQ(r->code, 0xC0);
    EXPECT_TRUE(sim.wait_finish_delivered(kLimit));

    const auto flash = sim.flash();
    // The size must be asserted first: std::equal reads image.size() bytes from offset 0x40000
    // without a bound of its own.
    ASSERT_EQ(flash.size(), 0x40000 + image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x40000));
    EXPECT_EQ(sim.stats().hang_ups, 1u);
    EXPECT_EQ(sim.stats().segments_written, 3u);
    EXPECT_FALSE(sim.failure());

    sim.stop();
    // symlink_status does not follow the link, so a leftover link whose target is gone would still
    // be found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(PtyHandsetTest, RefusesToReplaceAFileAtTheLinkPath) {
    std::ofstream(dir / "taken") << "not a link";
    tarvex::sim::PtyHandset sim({}, dir / "taken");
    std::string error;
    EXPECT_FALSE(sim.start(&error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_regular_file(dir / "taken"));
}

using TarvexSimProgram = TempDir;

TEST_F(TarvexSimProgram, RunsUntilSigtermThenCleansUpAndReports) {
    const char* bin_dir = std::getenv("TARVEX_BIN_DIR");
    ASSERT_TRUE(bin_dir);
    const std::string program = std::string(bin_dir) + "/sim/tarvex-sim";
    const fs::path link = dir / "ttyTARVEX";
    const std::string out_file = (dir / "stdout.txt").string();
    std::vector<std::string> args = {program,
                                     "--link",
                                     link.string(),
                                     "--registry",
                                     (dir / "sim.reg").string(),
                                     "--flash-out",
                                     (dir / "flash.bin").string()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    {
        // The retrying open doubles as the wait for the program to create its link. The scope
        // closes the line before SIGTERM is sent.
        Client c;
        ASSERT_TRUE(c.open(link, B460800));
        c.write("AT\r");
        EXPECT_EQ(c.line(), "OK\r\n");
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    const auto end = Clock::now() + kLimit;
    // WNOHANG gives 0 while the child runs. On a timeout it is killed and reaped, so no process
    // outlives the test.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "tarvex-sim did not end on SIGTERM";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child killed by SIGTERM's default action would fail here; a normal exit shows that the
    // program handled the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    std::ifstream in(out_file);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("tarvex-sim: handset on " + link.string()), std::string::npos) << out;
    // The 7 bytes are "AT\r" (3 in) and "OK\r\n" (4 out).
    EXPECT_NE(out.find("tarvex-sim: 0 segments received, 0 resends seen, 7 bytes on the wire "
                       "(3 in, 4 out), transfer not finished, run "),
              std::string::npos)
        << out;
    std::ifstream reg(dir / "sim.reg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reg), std::istreambuf_iterator<char>()),
              tarvex::sim::registry_text(link.string()));
    // No segment was sent, so the flash file is empty, yet it and its .finish companion are still
    // written.
    EXPECT_EQ(fs::file_size(dir / "flash.bin"), 0u);
    EXPECT_TRUE(fs::exists(dir / "flash.bin.finish"));
}

}  // namespace
