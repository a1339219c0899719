// The built programs' command-line habits: --version, help for each command, and errors that name
// the file and the system's reason beside the system's own message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/strings.h"
#include "core/string_ids.h"
#include "platform/program_text.h"
#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

std::string shown(const RunResult& r) {
    return "exit " + (r.status ? std::to_string(*r.status) : "none (killed)") + "\n--- out\n" +
           r.out + "--- err\n" + r.err;
}

TEST(TarvexHabits, VersionAndHelpOnStandardOutput) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const std::string version(platform::product_version());
    struct Case {
        std::vector<std::string> args;
        std::string out;  // a part of standard output
    } cases[] = {
        {{"--version"}, "tarvex " + version + "\n"},
        {{"--version"}, "\nsegment compressor: libdeflate "},
        {{"upgrade", "--help"}, "usage: tarvex upgrade [OPTIONS] PACKAGE"},
        {{"inspect", "--help"}, "--json"},
        {{"ports", "--help"}, "usage: tarvex ports"},
        {{"help"}, "usage: tarvex [OPTIONS] SUBCOMMAND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = run_tarvex(c.args, dir.path(), 10s);
        EXPECT_EQ(r.status, 0) << shown(r);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << shown(r);
        EXPECT_EQ(r.err, "");
    }

    platform::ChildProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start(sim_program(), {"--version"},
                          child_options(dir.path(), dir / "sim.out", dir / "sim.err"), &error))
        << error;
    EXPECT_EQ(sim.wait_exit(10s), 0);
    EXPECT_EQ(read_text(dir / "sim.out"), "tarvex-sim " + version + "\n");
}

// The system's message does not say which file or why; the line after it does: a file that cannot
// be read, an empty one, and a ZIP archive that is damaged or cut short.
TEST(TarvexHabits, PackageFileProblemIsNamedBesideTheSystemsMessage) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const fs::path registry = dir / "ports.reg";
    const std::string reg = "Windows Registry Editor Version 5.00\n";
    write_bytes(registry, std::vector<std::uint8_t>(reg.begin(), reg.end()));
    fs::create_directory(dir / "folder.bin");
    write_bytes(dir / "locked.bin", std::vector<std::uint8_t>(4096, 0));
    ::chmod((dir / "locked.bin").c_str(), 0);
    const bool root_reads_anything = ::geteuid() == 0;
    write_bytes(dir / "empty.bin", {});
    // A local header whose entry never ends, and a sound archive with its tail cut off.
    std::vector<std::uint8_t> damaged = {'P', 'K', 3, 4};
    damaged.resize(300, 0x55);
    write_bytes(dir / "damaged.zip", damaged);
    std::vector<std::uint8_t> cut =
        test::make_zip({{.name = "fw.bin", .data = std::vector<std::uint8_t>(9000, 0x42)}});
    cut.resize(cut.size() - 30);
    write_bytes(dir / "cut.zip", cut);

    const std::string open_fail = load_string(IDS_FILE_OPEN_FAIL).value_or("?");
    struct Case {
        fs::path package;
        const char* reason;
        bool open_fails;  // the system's own message is "Failed to open the file"
    } cases[] = {
        {dir / "missing.bin", "No such file or directory", true},
        {dir / "folder.bin", "Is a directory", true},
        {dir / "locked.bin", "Permission denied", true},
        {dir / "empty.bin", "the file is empty", false},
        {dir / "damaged.zip", "a damaged ZIP archive (", false},
        {dir / "cut.zip", "a damaged ZIP archive (", false},
    };
    for (const Case& c : cases) {
        if (c.package == dir / "locked.bin" && root_reads_anything) continue;  // root reads it
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"upgrade", c.package.string(), "--registry",
                                       registry.string()},
              std::vector<std::string>{"inspect", c.package.string()}}) {
            SCOPED_TRACE(args.front() + " " + c.package.filename().string());
            const RunResult r = run_tarvex(args, dir.path(), 30s);
            EXPECT_EQ(r.status, 1) << shown(r);
            if (c.open_fails) {
                EXPECT_NE((r.out + r.err).find(open_fail), std::string::npos) << shown(r);
            }
            const std::string note = "tarvex: " + c.package.string() + ": " + c.reason;
            const std::size_t at = r.err.find(note);
            EXPECT_NE(at, std::string::npos) << shown(r);
            // Once, however many messages the refusal brings.
            EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << shown(r);
        }
    }
}

}  // namespace
}  // namespace tarvex::cli_test
