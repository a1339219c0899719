// A whole upgrade over a real pseudo-terminal: tarvex-sim in its own process, the real serial
// port, the worker on its own thread. The search finds the simulated handset, the versions are
// read, the handset restarts into its upgrader, the transfer completes, and the simulator's flash
// holds the extent the decision chose, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/upgrade_session.h"

namespace tarvex::e2e {
namespace {

namespace fs = std::filesystem;

class UpgradeOverPty : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvex-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(UpgradeOverPty, StackAreaEndsUpInTheHandsetsFlash) {
    constexpr std::size_t kSize = 1536 * 1024;
    const auto image = package_image(kSize);
    const fs::path package = dir_ / "package.bin";
    write_bytes(package, image);

    SimProcess sim;
    std::string error;
    ASSERT_TRUE(
        sim.start(TARVEX_SIM_PROGRAM,
                  {"--link", (dir_ / "ttyTARVEX").string(), "--registry",
                   (dir_ / "ports.reg").string(), "--flash-out", (dir_ / "flash.bin").string(),
                   "--restart-delay", "1000", "--exit-after-finish", "--timeout", "90"},
                  dir_ / "sim.out", &error))
        << error;
    ASSERT_TRUE(wait_for_file(dir_ / "ports.reg", std::chrono::seconds(10)));

    const UpgradeResult r =
        run_upgrade(package.string(), dir_ / "ports.reg", std::chrono::seconds(90));
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.shown, std::vector<int>{0});
    const auto logged = [&r](const std::string& text) {
        return std::any_of(r.log.begin(), r.log.end(),
                           [&](const TimedLine& l) { return l.text == text; });
    };
    EXPECT_TRUE(logged("Stack 영역만 전송합니다 [20]\n"));
    EXPECT_TRUE(logged("FINISH!!!\n"));

    EXPECT_EQ(sim.wait_exit(std::chrono::seconds(10)), 0) << read_bytes(dir_ / "sim.out").size();
    const auto flash = read_bytes(dir_ / "flash.bin");
    ASSERT_GE(flash.size(), kSize);
    EXPECT_TRUE(std::equal(image.begin() + 0x40000, image.end(), flash.begin() + 0x40000));
}

}  // namespace
}  // namespace tarvex::e2e
