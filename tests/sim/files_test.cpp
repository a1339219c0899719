// The files tarvex-sim writes: the registry file must lead the upgrader's port search (read here
// with the platform's own .reg reader) to the simulated port, and the flash files come whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry.h"
#include "sim/output_files.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a missing output shows as a failed
// comparison in the test and not as an exception.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a new directory of its own, so a test can count the entries in it and find
// nothing but its own files.
struct TempDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/tarvex-sim-files-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

// The port search's walk: SERIALCOMM data, the FTDI service's instances (without Count and
// NextInstance), each instance's subkeys holding PortName.
void expect_port_found(const tarvex::Registry& reg, const std::string& port) {
    tarvex::RegKey serial;
    // An ASSERT in a helper returns from the helper alone. The calling test is marked failed but
    // goes on with its next line.
    ASSERT_EQ(reg.OpenKey(tarvex::regkey::kSerialComm, &serial), tarvex::RegResult::kOk);
    std::string name;
    tarvex::RegValue value;
    ASSERT_EQ(serial.EnumValue(0, &name, &value), tarvex::RegResult::kOk);
    EXPECT_EQ(value.text, port);

    tarvex::RegKey service;
    ASSERT_EQ(reg.OpenKey(tarvex::regkey::kFtdiService, &service), tarvex::RegResult::kOk);
    std::string sub;
    ASSERT_EQ(service.EnumKey(0, &sub), tarvex::RegResult::kOk);
    tarvex::RegKey enum_key;
    ASSERT_EQ(service.Open(sub, &enum_key), tarvex::RegResult::kOk);
    std::vector<std::string> instances;
    // Indexes run from 0 until the first result that is not kOk. Count and NextInstance are the
    // service's own bookkeeping, and taking their data for instance paths would break the size
    // check below.
    for (std::uint32_t i = 0; enum_key.EnumValue(i, &name, &value) == tarvex::RegResult::kOk; ++i) {
        if (!tarvex::EqualsIgnoreCase(name, "Count") &&
            !tarvex::EqualsIgnoreCase(name, "NextInstance")) {
            instances.push_back(value.text);
        }
    }
    ASSERT_EQ(instances.size(), 1u);

    tarvex::RegKey device;
    // The instance's value data, not its name, is the rest of the path under the enum prefix.
    ASSERT_EQ(reg.OpenKey(std::string(tarvex::regkey::kEnumPrefix) + instances[0], &device),
              tarvex::RegResult::kOk);
    ASSERT_EQ(device.EnumKey(0, &sub), tarvex::RegResult::kOk);
    tarvex::RegKey params;
    ASSERT_EQ(device.Open(sub, &params), tarvex::RegResult::kOk);
    std::string port_name;
    ASSERT_EQ(params.QueryString("PortName", &port_name), tarvex::RegResult::kOk);
    EXPECT_EQ(port_name, port);
}

TEST(SimRegistryFile, LeadsThePortSearchToTheLink) {
    // The second path holds quotes and a backslash, which a .reg string has to escape. Without
    // escaping on writing and unescaping on reading, the port would not come back as it went in.
    for (const std::string port : {"/run/user/1000/ttyTARVEX", "/tmp/odd \"name\" \\ here"}) {
        SCOPED_TRACE(port);
        tarvex::MemoryRegistry reg;
        std::string error;
        ASSERT_TRUE(tarvex::ParseRegText(tarvex::sim::registry_text(port), "sim.reg", &reg, &error))
            << error;
        expect_port_found(reg, port);
    }
}

using SimFiles = TempDir;

TEST_F(SimFiles, RegistryFileLoads) {
    std::string error;
    ASSERT_TRUE(tarvex::sim::write_registry_file(dir / "sim.reg", "/tmp/ttyX", &error)) << error;
    // Same walk as above, but through a file on disk, so the loader's handling of the written
    // bytes is covered too.
    const auto reg = tarvex::LoadRegFile(dir / "sim.reg", &error);
    ASSERT_TRUE(reg) << error;
    expect_port_found(*reg, "/tmp/ttyX");
}

TEST_F(SimFiles, FlashAndFinishRecordsAreWrittenWhole) {
    tarvex::sim::TransferState t;
    t.finished = true;
    // The first text fills all 16 characters of a record's text. The second date has one-digit
    // parts, so 9:8:7 shows the padding to 09:08:07.
    t.finish_records = {{"QZ_SOC_TYPE_QVL_", {2024, 3, 15, 10, 11, 12}},
                        {"KRX_TET_V1.0.0", {2020, 1, 10, 9, 8, 7}}};
    const std::vector<std::uint8_t> flash = {1, 2, 3, 0xFF};
    std::string error;
    ASSERT_TRUE(tarvex::sim::write_flash_files(dir / "flash.bin", flash, t, &error)) << error;
    EXPECT_EQ(read_text(dir / "flash.bin"), std::string("\x01\x02\x03\xFF", 4));
    EXPECT_EQ(read_text(dir / "flash.bin.finish"),
              "record 1: \"QZ_SOC_TYPE_QVL_\" 2024-03-15 10:11:12\n"
              "record 2: \"KRX_TET_V1.0.0\" 2020-01-10 09:08:07\n");
    // Two entries, the flash file and its .finish companion: a leftover temporary file would make
    // it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A state without a finish request still writes the .finish file, replacing the records of the
    // first call, so old records cannot be taken for new ones.
    t = {};
    ASSERT_TRUE(tarvex::sim::write_flash_files(dir / "flash.bin", {}, t, &error)) << error;
    EXPECT_EQ(read_text(dir / "flash.bin.finish"), "no finish request received\n");

    // The parent directory does not exist. The call has to report this with the path in the error,
    // and neither create the directory nor leave anything beside the earlier files.
    EXPECT_FALSE(tarvex::sim::write_flash_files(dir / "missing" / "flash.bin", flash, t, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// tarvex-sim's files are often named in a shared /tmp (as the README shows): a link that someone
// planted beside them, at a name the writer could be guessed to use, is never written through.
TEST_F(SimFiles, ALinkPlantedBesideTheFlashFileIsNotWrittenThrough) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    // The writer runs in this same process, so a temporary name built from the process id would
    // hit exactly these two links.
    const std::string pid = std::to_string(::getpid());
    fs::create_symlink(victim, dir / ("flash.bin.tmp" + pid));
    fs::create_symlink(victim, dir / ("flash.bin.finish.tmp" + pid));

    tarvex::sim::TransferState t;
    const std::vector<std::uint8_t> flash = {1, 2, 3};
    std::string error;
    ASSERT_TRUE(tarvex::sim::write_flash_files(dir / "flash.bin", flash, t, &error)) << error;
    EXPECT_EQ(read_text(victim), "keep");
    // is_symlink looks at the entry itself, while read_text follows links. Both checks are needed
    // to tell a real file from a link to the right bytes.
    EXPECT_FALSE(fs::is_symlink(dir / "flash.bin"));
    EXPECT_EQ(read_text(dir / "flash.bin"), std::string("\x01\x02\x03", 3));
    EXPECT_FALSE(fs::is_symlink(dir / "flash.bin.finish"));
}

}  // namespace
