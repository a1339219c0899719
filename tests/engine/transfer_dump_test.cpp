// The segment dump (the log window's dump mode): whole files, never written through a link.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/engine/transfer_fakes.h"
#include "tests/test_system.h"

namespace tarvex::testing {
namespace {

class DumpFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::make_scratch_folder("transfer_dump_");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static Bytes read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
};

TEST_F(DumpFolder, DumpModeWritesBothFilesWholeAndNeverThroughALink) {
    TransferRig rig(pattern_image(2 * 65536 + 7));
    // Switched on from the log window mid-run, once the handset has taken segment 0.
    rig.config.dump_mode = [&rig] { return rig.handset.requests >= 2; };
    rig.config.dump_folder = dir_.string();
    // A link planted where segment 1's raw dump goes must be replaced, not written through.
    const auto victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, dir_ / "0001_raw_ReceivedData__20160315-101112");
    rig.run();
    ASSERT_EQ(tokens(rig.port.frames), "S W0 W1 W2 F");

    EXPECT_FALSE(std::filesystem::exists(dir_ / "0000_raw_ReceivedData__20160315-101112"));
    for (int seg : {1, 2}) {
        char raw_name[64], comp_name[64];
        std::snprintf(raw_name, sizeof raw_name, "%04d_raw_ReceivedData__20160315-101112", seg);
        std::snprintf(comp_name, sizeof comp_name, "%04d_comp_ReceivedData_20160315-101112", seg);
        EXPECT_FALSE(std::filesystem::is_symlink(dir_ / raw_name));
        const Bytes raw = read(dir_ / raw_name);
        const std::size_t from = std::size_t(seg) * 65536;
        EXPECT_EQ(raw, Bytes(rig.image.begin() + long(from),
                             rig.image.begin() + long(std::min(from + 65536, rig.image.size()))));
        const Bytes comp = read(dir_ / comp_name);
        EXPECT_EQ(comp, decode_by_hand(rig.port.frames[std::size_t(seg) + 1]).body);
    }
    EXPECT_EQ(read(victim), (Bytes{'k', 'e', 'e', 'p'}));
    // Only whole files: no partial file is left beside them.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
        ++files;
    }
    EXPECT_EQ(files, 5);
}

}  // namespace
}  // namespace tarvex::testing
