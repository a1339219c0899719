/*
 * Gives each package test a fresh scratch folder and a FirmwarePackage whose surroundings are
 * under the test's control. The package writes to the recording log and passes failures as string
 * numbers to a list, and its hooks supply the temporary folder and the time. A test writes an
 * image or archive into the scratch folder, sets the package's path, loads it, and then compares
 * numbers, log lines and the package's fields. A test that needs other hooks replaces the package;
 * log and list stay the same, so forget() is called between cases. The free functions at the end
 * list the files below a folder.
 */
#pragma once
// A FirmwarePackage wired to a recording log, a list of reported failures, a scratch temporary
// folder and a fixed local time, for the package tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/messages.h"
#include "package/firmware_package.h"
#include "tests/package/image_builder.h"
#include "tests/test_system.h"

namespace tarvex::test {

namespace fs = std::filesystem;

// The package is declared last because it is built on log, report and the hooks that read temp and
// now. It is therefore destroyed before them.
class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_scratch_folder("package-test-");
        // Stops here if no folder was made: with an empty dir, the paths below would fall into the
        // current directory.
        ASSERT_FALSE(dir.empty());
        temp = dir / "usertmp";
        fs::create_directory(temp);
        // Sets the mode to exactly owner access, whatever the umask left.
        fs::permissions(temp, fs::perms::owner_all);
        package = make_package();
    }
    // The package goes first, while the folder its files lie in still exists. Removal uses an
    // error code, so a leftover does not throw out of the teardown.
    void TearDown() override {
        package.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The hooks a test gets unless it changes them: the scratch temporary folder and a clock
    // standing at 2016-03-15 14:25:30.
    PackageHooks default_hooks() {
        PackageHooks hooks;
        // Both hooks read the fixture's members when called, so a test can change temp or now
        // after the package is made.
        hooks.temp_folder = [this](std::string*) { return std::optional<fs::path>(temp); };
        hooks.local_time = [this] { return now; };
        return hooks;
    }
    // In an assignment to package the new object is built before the old one is destroyed; both
    // use the same log and report.
    std::unique_ptr<FirmwarePackage> make_package(PackageHooks hooks) {
        return std::make_unique<FirmwarePackage>(log, report, std::move(hooks));
    }
    std::unique_ptr<FirmwarePackage> make_package() { return make_package(default_hooks()); }

    // The string numbers reported, in order.
    std::vector<std::intptr_t> strings() const { return reported; }
    bool logged(const std::string& text) const { return log.contains(text); }
    // Takes the first line equal to text. ASSERT cannot be used in a function that returns a
    // value, so a missing line is recorded as a failure and a filler colour is returned.
    std::uint32_t colour_of(const std::string& text) const {
        for (const RecordedLine& line : log.lines())
            if (line.text == text) return line.colour;
        ADD_FAILURE() << "not logged: " << text;
        return 0xFFFFFFFF;
    }
    void forget() {
        reported.clear();
        log.clear();
    }

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir / name;
        write_file(path, bytes);
        return path;
    }
    fs::path write_zip(const std::string& name, const std::vector<ZipItem>& items) {
        return write(name, make_zip(items));
    }
    // A file that cannot be opened gives an empty vector, just like an empty file.
    static std::vector<std::uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Nothing of a refused image is kept.
    void expect_released() const {
        // The base and send pointers can point into the archive buffer as well as into the
        // package's own image, so they must be null whichever of the two was released.
        EXPECT_EQ(package->m_image_base, nullptr);
        EXPECT_EQ(package->m_send_ptr, nullptr);
        EXPECT_EQ(package->m_image_size, 0u);
        EXPECT_EQ(package->m_send_size, 0u);
        EXPECT_FALSE(package->m_image_owned);
        EXPECT_FALSE(package->m_file_open);
        EXPECT_FALSE(package->m_file.is_open());
        EXPECT_EQ(package->m_zip_buf, nullptr);
        EXPECT_FALSE(package->m_zip_owned);
        EXPECT_FALSE(package->m_zip_loaded);
    }

    fs::path dir;
    fs::path temp;
    platform::LocalTime now{2016, 3, 15, 14, 25, 30, 0};
    RecordingLog log;
    std::vector<std::intptr_t> reported;
    FunctionReport report{[this](int number) { reported.push_back(number); }};
    std::unique_ptr<FirmwarePackage> package;
};

inline const fs::path kWorkRootName = "15a82b0b-4b06-40ce-a9be-46547918955f";

inline const std::vector<std::uint8_t> kModemImage = {'Q', 'Z', ' ', 'm', 'o', 'd',
                                                      'e', 'm', 0,   1,   2};

inline std::vector<fs::path> files_below(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing root sets ec and gives an empty list; an error on the way ends the walk with what
    // was found so far.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), root));
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// The images in the work root, below the folders of their processes ("run-XXXXXX/"), without the
// locks that keep those folders.
inline std::vector<fs::path> images_below(const fs::path& root) {
    std::vector<fs::path> out;
    for (const fs::path& f : files_below(root)) {
        const std::string name = f.filename().string();
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
        // rfind from position 0 tests for a prefix. The folder's name differs from process to
        // process and is cut off below: run-AB12CD/x/fw.bin becomes x/fw.bin.
        EXPECT_EQ(f.begin()->string().rfind("run-", 0), 0u) << f;
        out.push_back(f.lexically_relative(*f.begin()));
    }
    return out;
}

}  // namespace tarvex::test
