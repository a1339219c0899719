// The built `tarvex` against the built `tarvex-sim`, each in a process of its own and a scratch
// folder of its own: what a technician or a script sees (exit status, printed texts) and what the
// handset got (its flash image and finish records).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/strings.h"
#include "sim/output_files.h"
#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

// The handset's flash before an upgrade writes it (erased), and where the image lands when the
// boot loader is kept.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::size_t kKeptBootLoader = 0x40000;
// Three whole segments after the kept boot loader and a short fourth one.
constexpr std::size_t kImageSize = kKeptBootLoader + 3 * 65536 + 1234;

// An image for the simulator's default handset (boot loader SDAA 1.0.0, MMI 1.0.0 ML QV, NV
// 1.00) carrying the MMI version `mmi`: a newer one is sent from 0x40000 on without a question,
// the same one asks first.
std::vector<std::uint8_t> handset_image(std::string_view mmi, bool with_bsp = true) {
    test::Image image(kImageSize);
    if (with_bsp) image.bsp("SDAA0000000 V1.0.0");
    image.stack(512, "QZ_SOC_TYPE_QVL_NORMAL_V1.0.0").mmi(1024, mmi).nv(1536, "NV_VER1.00");
    std::vector<std::uint8_t> bytes = image.bytes();
    // Content that differs from segment to segment, so a segment in the wrong place shows; bytes
    // below 0x40 never form a version marker.
    std::uint32_t x = 7;
    for (std::size_t i = 4096; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>((x >> 16) & 0x3F);
    }
    return bytes;
}

std::string message_text(int number) {
    std::string text = load_string(number).value_or("(no text for " + std::to_string(number) + ")");
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// tarvex-sim in `dir`: its port link, registry file and flash files there, short restart times,
// and an end of its own.
class Simulator {
  public:
    explicit Simulator(const fs::path& dir) : dir_(dir) {}

    bool start(std::string* error) {
        if (!sim_.start(sim_program(),
                        {"--link", (dir_ / "ttyTARVEX").string(), "--registry", registry().string(),
                         "--flash-out", flash().string(), "--drop-delay", "100", "--restart-delay",
                         "300", "--exit-after-finish", "--timeout", "60"},
                        child_options(dir_, dir_ / "sim.out", dir_ / "sim.err"), error))
            return false;
        if (!wait_for_file(registry(), 10s)) {
            *error = "the simulator wrote no registry file: " + read_text(dir_ / "sim.err");
            return false;
        }
        return true;
    }
    // Ends it (it exits by itself after a finish) and returns its status.
    std::optional<int> stop(bool after_finish) {
        if (!after_finish) sim_.terminate();
        return sim_.wait_exit(after_finish ? 15s : 10s);
    }

    fs::path registry() const { return dir_ / "ports.reg"; }
    fs::path flash() const { return dir_ / "flash.bin"; }
    std::string finish_records() const { return read_text(dir_ / "flash.bin.finish"); }
    std::string summary() const { return read_text(dir_ / "sim.out"); }

  private:
    fs::path dir_;
    platform::ChildProcess sim_;
};

std::string shown(const RunResult& r) {
    return "exit " + (r.status ? std::to_string(*r.status) : "none (killed)") + "\n--- out\n" +
           r.out + "--- err\n" + r.err;
}

TEST(TarvexCli, CompletedUpgradeLeavesThePackageExtentInTheHandsetsFlash) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = handset_image("KOVA_v1.0.1_ML_QV");
    write_bytes(dir / "package.bin", image);
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string()},
        dir.path());
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_NE(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);

    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 4 segments received"), std::string::npos) << sim.summary();
    const auto flash = read_bytes(sim.flash());
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin() + kKeptBootLoader, image.end(), flash.begin() + kKeptBootLoader))
        << "the flash from 0x40000 differs from the package";
    // The kept boot loader's area was not written.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kKeptBootLoader,
                            [](std::uint8_t b) { return b == kErased; }));
    EXPECT_NE(sim.finish_records().find("record 1:"), std::string::npos) << sim.finish_records();
}

// "Downgrade enable" overrules the lower MMI version: its message is shown and the upgrade goes
// on to completion, which is what the exit status reports.
TEST(TarvexCli, ForcedDowngradeShowsItsMessageAndCompletes) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v0.9.0_ML_QV"));
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex({"upgrade", (dir / "package.bin").string(), "--registry",
                                    sim.registry().string(), "--downgrade"},
                                   dir.path());
    EXPECT_NE((r.out + r.err).find(message_text(IDS_SW_LOWER_VERSION)), std::string::npos)
        << shown(r);
    EXPECT_NE(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 4 segments received"), std::string::npos) << sim.summary();
}

// Refusals end the run before the handset is told anything that changes it.
void expect_nothing_sent(Simulator& sim) {
    EXPECT_EQ(sim.stop(false), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 segments received"), std::string::npos) << sim.summary();
    EXPECT_EQ(sim.finish_records(), "no finish request received\n");
}

TEST(TarvexCli, RefusedPackageShowsTheSystemsMessagesAndSendsNothing) {
    const auto good = handset_image("KOVA_v1.0.1_ML_QV");
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::vector<int> messages;
    } cases[] = {
        {"image without its BSP text",
         "package.bin",
         handset_image("KOVA_v1.0.1_ML_QV", false),
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY}},
        {"ZIP package whose entry fails its CRC",
         "package.zip",
         test::make_zip({{.name = "fw.bin", .data = good, .bad_crc = true}}),
         {IDS_PACKAGE_ENTRY_FAIL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / c.file, c.bytes);
        Simulator sim(dir.path());
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;

        const RunResult r =
            run_tarvex({"upgrade", (dir / c.file).string(), "--registry", sim.registry().string()},
                       dir.path());
        EXPECT_EQ(r.status, 1) << shown(r);
        for (int m : c.messages)
            EXPECT_NE((r.out + r.err).find(message_text(m)), std::string::npos) << m << shown(r);
        EXPECT_EQ(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
        expect_nothing_sent(sim);
    }
}

TEST(TarvexCli, NoToTheSameVersionQuestionSendsNothing) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.0_ML_QV"));
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string(), "--no"},
        dir.path());
    EXPECT_EQ(r.status, 1) << shown(r);
    // The question was put (and answered from the command line, not from a terminal).
    EXPECT_NE((r.out + r.err).find(message_text(IDS_SAME_VERSION_ASK)), std::string::npos)
        << shown(r);
    EXPECT_EQ(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
    expect_nothing_sent(sim);
    const auto flash = read_bytes(sim.flash());
    EXPECT_TRUE(
        std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == kErased; }));
}

TEST(TarvexCli, NoHandsetIsReportedWithTheNotConnectedMessage) {
    struct Case {
        const char* what;
        std::string registry;  // the text of the registry file
    } cases[] = {
        {"registry naming no port", "Windows Registry Editor Version 5.00\n"},
        // The simulator's own registry text for a link that is not there: the port cannot be
        // opened at any attempt of the search.
        {"registry naming a port that does not exist",
         sim::registry_text("/nonexistent/ttyTARVEX")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
        write_bytes(dir / "ports.reg",
                    std::vector<std::uint8_t>(c.registry.begin(), c.registry.end()));

        const RunResult r = run_tarvex(
            {"upgrade", (dir / "package.bin").string(), "--registry", (dir / "ports.reg").string()},
            dir.path());
        EXPECT_EQ(r.status, 1) << shown(r);
        EXPECT_NE((r.out + r.err).find(message_text(IDS_NOT_CONNECTED)), std::string::npos)
            << shown(r);
    }
}

TEST(TarvexCli, WrongUsageExitsWithTwoAndTheUsage) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    const std::string package = (dir / "package.bin").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"upgrade"},
        {"upgrade", package, "--frobnicate"},
        {"upgrade", package, "other.bin"},
        {"upgrade", package, "--port"},
        {"upgrade", package, "--baud", "115200"},
        {"upgrade", package, "--port", "/nonexistent/tty", "--baud", "9600"},
        {"upgrade", package, "--yes", "--no"},
        {"inspect"},
        {"inspect", package, "--frobnicate"},
    };
    for (const auto& args : cases) {
        std::string line = "tarvex";
        for (const auto& a : args) line += " " + a;
        SCOPED_TRACE(line);
        const RunResult r = run_tarvex(args, dir.path(), 10s);
        EXPECT_EQ(r.status, 2) << shown(r);
        EXPECT_NE(r.err.find("usage: tarvex"), std::string::npos) << shown(r);
    }
}

}  // namespace
}  // namespace tarvex::cli_test
