// A record line's fields as the handset gave them, and a record that could not be written: the
// desktop program's recorder says so through its hook, keeps the run's result as it was and
// leaves no line behind that it did not finish.
#include "app/run_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/run_recorder.h"
#include "core/string_ids.h"
#include "tests/test_system.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// The handset answers "at+hwver" with its line end; the record keeps the version only.
TEST(RunRecord, HandsetVersionsWithoutTheAnswersLineEnds) {
    for (const char* answer :
         {"SDAA0000000 V1.0.0\r\n", "SDAA0000000 V1.0.0\r", "SDAA0000000 V1.0.0"}) {
        VersionsRead v;
        std::memcpy(v.handset_bsp.text.data(), answer, std::strlen(answer));
        RunRecord r;
        take_versions(r, v, false);
        EXPECT_EQ(r.before_bsp, "SDAA0000000 V1.0.0") << answer;
        const auto j = nlohmann::json::parse(record_line(r));
        EXPECT_EQ(j["before"]["bsp"], "SDAA0000000 V1.0.0") << answer;
    }
    // An answer that was nothing but its line end is no version at all.
    VersionsRead v;
    std::memcpy(v.handset_bsp.text.data(), "\r\n", 2);
    RunRecord r;
    take_versions(r, v, false);
    EXPECT_TRUE(nlohmann::json::parse(record_line(r))["before"]["bsp"].is_null());
}

// A folder in which no file can be made. Root may make files in any folder whatever its mode, so
// for root the folder is made immutable instead (where the file system has the flag).
class LockedFolder {
  public:
    explicit LockedFolder(const fs::path& path) : path_(path) {
        fs::create_directories(path_);
        if (::geteuid() != 0) {
            fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
            locked_ = true;
            return;
        }
        set_immutable(true);
    }
    ~LockedFolder() {
        if (::geteuid() != 0)
            fs::permissions(path_, fs::perms::owner_all);
        else if (locked_)
            set_immutable(false);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return locked_; }

  private:
    void set_immutable(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) locked_ = on;
        }
        ::close(fd);
    }

    fs::path path_;
    bool locked_ = false;
};

struct Unwritable {
    const char* name;
    bool device;  // the full device, else a file in a locked folder
};

class UnwritableRecord : public ::testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableRecord, TheRunIsToldAndItsResultStands) {
    const fs::path dir = test::make_scratch_folder("tarvex-record-");
    ASSERT_FALSE(dir.empty());
    std::optional<LockedFolder> folder;
    std::string file = "/dev/full";
    std::string reason = std::strerror(ENOSPC);
    if (!GetParam().device) {
        folder.emplace(dir / "locked");
        if (!folder->locked()) GTEST_SKIP() << "no folder can be locked against root here";
        file = (dir / "locked" / "runs.jsonl").string();
        reason.clear();
    }

    std::vector<std::string> told;
    RunRecorder::Hooks hooks;
    hooks.failed = [&told](const std::string& text) { told.push_back(text); };
    RunRecord seen;
    hooks.package_texts = [&seen](RunRecord& r) { seen = r; };
    RunRecorder recorder(file, "tarvex_upgrader", "", hooks);
    UpgradeRequest request;
    request.package_path = "/srv/fw.stf";

    for (const char* result : {"completed", "failed"}) {
        told.clear();
        recorder.run_started(request, "");
        recorder.progress_setup(4, UPGRADE_PART);
        recorder.progress_step(4);
        if (std::string(result) == "completed")
            recorder.end(IDS_UPGRADE_COMPLETE_2);
        else
            recorder.controls(true, IDS_UPGRADE_FAILED);
        ASSERT_EQ(told.size(), 1u) << result;
        const std::string prefix = "The run was not recorded: cannot ";
        EXPECT_EQ(told[0].rfind(prefix, 0), 0u) << told[0];
        EXPECT_NE(told[0].find(file), std::string::npos) << told[0];
        if (!reason.empty()) {
            EXPECT_NE(told[0].find(reason), std::string::npos) << told[0];
        }
        EXPECT_EQ(seen.result, result);
        // No second word on the same run: the controls coming back after it add nothing.
        recorder.controls(true, 0);
        EXPECT_EQ(told.size(), 1u) << result;
    }
    if (folder) {
        EXPECT_FALSE(fs::exists(file));
    }
    folder.reset();
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(RunRecorder, UnwritableRecord,
                         ::testing::Values(Unwritable{"FullDevice", true},
                                           Unwritable{"FolderThatTakesNoFile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex
