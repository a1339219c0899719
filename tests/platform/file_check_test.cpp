// Why a package could not be read, as the terminal front end reports it.
#include "platform/file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct FileCheckTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the folder's name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tarvex-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileCheckTest, NamesTheSystemsReasonForEachKindOfPath) {
    std::ofstream(dir / "image.stf") << "QZ";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "image.stf", dir / "link.stf");
    // The target is never created. Making the link succeeds all the same, and only following it
    // fails, hence ENOENT below.
    fs::create_symlink(dir / "gone.stf", dir / "dangling.stf");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    using R = platform::ReadCheck::Result;
    struct Case {
        const char* name;
        R result;
        int error;
    };
    // Links are judged by what they lead to. A path that goes on below a regular file gives
    // ENOTDIR, not ENOENT, and a folder counts as failed with EISDIR, while the pipe is
    // not_regular and carries no error.
    const Case cases[] = {
        {"image.stf", R::readable, 0},
        {"link.stf", R::readable, 0},
        {"missing.stf", R::failed, ENOENT},
        {"dangling.stf", R::failed, ENOENT},
        {"folder", R::failed, EISDIR},
        {"image.stf/inner", R::failed, ENOTDIR},
        // Named without an open, which would wait for a writer.
        {"pipe", R::not_regular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::ReadCheck check = platform::check_readable((dir / c.name).string());
        EXPECT_EQ(check.result, c.result);
        EXPECT_EQ(check.error.value(), c.error);
    }
    // The null device opens and reads without an error, so only its file type can tell it from a
    // regular file.
    EXPECT_EQ(platform::check_readable("/dev/null").result, R::not_regular);
}

TEST_F(FileCheckTest, AFileThisUserMayNotReadIsPermissionDenied) {
    // Root passes over the permission bits, so the open would succeed and the expectations below
    // would not hold.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path file = dir / "locked.stf";
    std::ofstream(file) << "QZ";
    // This takes read permission from the owner as well. TearDown can still delete the file, since
    // that needs write access to the folder, not to the file.
    fs::permissions(file, fs::perms::none);
    const platform::ReadCheck check = platform::check_readable(file.string());
    EXPECT_EQ(check.result, platform::ReadCheck::Result::failed);
    EXPECT_EQ(check.error.value(), EACCES);
}

// A backslash is an ordinary character in a Linux file name.
TEST(FileNamePart, OnlyASlashEndsAFolder) {
    EXPECT_EQ(platform::file_name_part("/tmp/pkg/QZ_MMI.bin"), "QZ_MMI.bin");
    EXPECT_EQ(platform::file_name_part("/tmp/a\\QZ_MMI.bin"), "a\\QZ_MMI.bin");
    EXPECT_EQ(platform::file_name_part("QZ_MMI.bin"), "QZ_MMI.bin");
}

}  // namespace
