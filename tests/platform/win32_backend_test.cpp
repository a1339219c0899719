// The Windows backend against the system itself (under wine in the test command): the registry
// view over the machine's registry, the COM port's name rule and its errors, the per-user folders
// and the whole-file write.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/comm_state_win32.h"
#include "platform/file_check.h"
#include "platform/folders.h"
#include "platform/port_access.h"
#include "platform/registry.h"
#include "platform/serial_device.h"
#include "platform/settings.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"
#include "platform/win32_text.h"

namespace {

// A key of our own below HKLM, removed again by the fixture.
constexpr wchar_t kTestRoot[] = L"SOFTWARE\\TarvexBackendTest";

// Both hooks delete the whole test key: TearDown so that nothing stays in the machine's registry,
// SetUp because a run that ended early may have left values behind. Their results are ignored, as
// a key that is not there is the normal case before a test.
class MachineRegistry : public ::testing::Test {
  protected:
    void SetUp() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot); }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTestRoot); }

    // Writes one string value with the Win32 calls themselves, so that the view under test only
    // reads. RegCreateKeyExW makes missing parent keys and opens a key that already exists, so
    // calls may build a path in steps. Writing below HKLM needs an elevated process on Windows. A
    // failed ASSERT here leaves this helper, not the test that called it.
    static void set(const std::wstring& sub, const wchar_t* name, const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kTestRoot) + sub).c_str(), 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ is given in bytes and counts the terminating null: "COM9" is (4 +
        // 1) * 2 = 10 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

TEST_F(MachineRegistry, KeysValuesAndSubkeysReadBackThroughTheView) {
    set(L"\\Enum", L"0", L"FTDIBUS\\VID_0403+PID_6001+A\\0000");
    set(L"\\Enum\\Device Parameters", L"PortName", L"COM9");
    set(L"\\Enum\\Device Parameters\\Deeper", L"Hidden", L"x");
    // The helper writes strings only, so the REG_DWORD is set by hand, on the key the first call
    // above has already created.
    const DWORD count = 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kTestRoot) + L"\\Enum").c_str(), 0,
                            KEY_WRITE, &key),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                   sizeof count);
    RegCloseKey(key);

    std::string error;
    auto registry = tarvex::open_system_registry({});
    tarvex::RegKey service;
    // The path starts below HKLM and differs in case from the one written, as registry names
    // compare without regard to case. The keys that follow are opened relative to the one before.
    ASSERT_EQ(registry->OpenKey("software\\TARVEXBACKENDTEST", &service), tarvex::RegResult::kOk);
    tarvex::RegKey enumeration;
    ASSERT_EQ(service.Open("enum", &enumeration), tarvex::RegResult::kOk);
    std::string text;
    EXPECT_EQ(enumeration.QueryString("0", &text), tarvex::RegResult::kOk);
    EXPECT_EQ(text, "FTDIBUS\\VID_0403+PID_6001+A\\0000");
    std::uint32_t n = 0;
    EXPECT_EQ(enumeration.QueryDword("COUNT", &n), tarvex::RegResult::kOk);
    EXPECT_EQ(n, 1u);
    tarvex::RegKey parameters;
    ASSERT_EQ(enumeration.Open("Device Parameters", &parameters), tarvex::RegResult::kOk);
    EXPECT_EQ(parameters.QueryString("PortName", &text), tarvex::RegResult::kOk);
    EXPECT_EQ(text, "COM9");

    tarvex::RegKey missing;
    // The parent exists and only the last part is missing, which must come back as kNotFound
    // rather than as some other failure.
    EXPECT_EQ(registry->OpenKey("SOFTWARE\\TarvexBackendTest\\Nothing", &missing),
              tarvex::RegResult::kNotFound);
}

TEST(ComPort, NamesGetTheDevicePrefixUnlessTheyBeginWithABackslash) {
    EXPECT_EQ(platform::win32::device_path("COM10"), L"\\\\.\\COM10");
    EXPECT_EQ(platform::win32::device_path("\\\\.\\COM3"), L"\\\\.\\COM3");
}

// The test relies on no port numbered 231 being on the machine. open returns the raw Win32 code,
// here 2, and the preflight check must recognise the same condition and word it for the user.
TEST(ComPort, APortThatIsNotThereFailsWithTheSystemsCodeAndThePreflightSaysSo) {
    auto device = platform::make_serial_device();
    EXPECT_EQ(device->open("COM231"), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(device->is_open());
    const platform::PortCheck check = platform::check_port("COM231");
    EXPECT_TRUE(platform::port_missing(check.error));
    const auto lines = platform::port_problems(check, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "COM231: not present - is the handset plugged in and switched on?");
}

// "--port NUL": the null device opens like a port, and only its missing line settings tell.
TEST(ComPort, TheNullDeviceIsNamedAsNoSerialPort) {
    const platform::PortCheck check = platform::check_port("NUL");
    // The open itself succeeds, so a caller that looks at error alone would take NUL for a working
    // port; not_serial has to be looked at as well.
    EXPECT_EQ(check.error, 0);
    EXPECT_TRUE(check.not_serial);
    const auto lines = platform::port_problems(check, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("NUL: not a serial port", 0), 0u) << lines[0];
}

TEST(ComPort, AFileIsNotAPort) {
    const auto temp = platform::user_temp_folder(nullptr);
    ASSERT_TRUE(temp);
    const std::string file = (*temp / "tarvex-not-a-port.txt").string();
    // The temporary stream closes at the end of the statement, so the test's own handle cannot be
    // what makes the open fail.
    std::ofstream(file) << "x";
    auto device = platform::make_serial_device();
    EXPECT_NE(device->open(file), 0);
    EXPECT_FALSE(device->is_open());
    DeleteFileA(file.c_str());
}

TEST(Paths, AFileNameFollowsEitherSeparatorOrADrive) {
    EXPECT_EQ(platform::file_name_part("Z:\\tmp\\pkg\\QZ_MMI.bin"), "QZ_MMI.bin");
    EXPECT_EQ(platform::file_name_part("C:/Users/tech/QZ_MMI.bin"), "QZ_MMI.bin");
    // A drive-relative path has no separator at all, so the colon must end the drive part.
    EXPECT_EQ(platform::file_name_part("D:QZ_MMI.bin"), "QZ_MMI.bin");
    EXPECT_EQ(platform::file_name_part("QZ_MMI.bin"), "QZ_MMI.bin");
}

// A Windows error number put through the C library reads as another error ("No such process" for
// a missing folder, "Unknown error" for a bad name): the reason is the system's own text.
TEST(Paths, AnUnreadablePackageIsExplainedInTheSystemsOwnWords) {
    const auto temp = platform::user_temp_folder(nullptr);
    ASSERT_TRUE(temp);
    struct Case {
        std::string path;
        DWORD error;
    };
    // A missing folder (3) and a missing file (2) are separate Windows codes, and '<' is not
    // allowed in a file name (123).
    const Case cases[] = {
        {(*temp / "tarvex-no-such-folder" / "QZ_MMI.bin").string(), ERROR_PATH_NOT_FOUND},
        {(*temp / "tarvex-no-such-file.bin").string(), ERROR_FILE_NOT_FOUND},
        {(*temp / "bad<name>.bin").string(), ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::ReadCheck check = platform::check_readable(c.path);
        ASSERT_EQ(check.result, platform::ReadCheck::Result::failed);
        EXPECT_EQ(static_cast<DWORD>(check.error.value()), c.error);
        const std::string reason = platform::unreadable_reason(check);
        EXPECT_NE(reason, std::strerror(static_cast<int>(c.error)));
        // The expected text is asked of the system at run time, so the test holds in whatever
        // language Windows speaks. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
        // arguments are passed for them.
        wchar_t own[256] = {};
        ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, c.error, 0, own, 256, nullptr),
                  0u);
        // Without its line end and full stop.
        EXPECT_FALSE(reason.empty());
        // The reason must be the beginning of the system's text. An empty reason would match at
        // position 0 too, hence the check before this one.
        EXPECT_EQ(platform::win32::narrow(own).rfind(reason, 0), 0u) << reason;
    }
    // A folder is a reason of the C library's kind, worded as it words it.
    EXPECT_EQ(platform::unreadable_reason(platform::check_readable(temp->string())),
              std::strerror(EISDIR));
    EXPECT_EQ(platform::error_code_text(std::error_code(5, std::system_category())),
              platform::system_error_text(5));
}

TEST(Folders, TheTemporaryFolderIsTheUsersAndTreesGoWholly) {
    std::string error;
    const auto temp = platform::user_temp_folder(&error);
    ASSERT_TRUE(temp) << error;
    const auto folder = platform::make_unique_folder(*temp, "tarvex-test-", &error);
    ASSERT_TRUE(folder) << error;
    ASSERT_TRUE(platform::make_folder(*folder / "a" / "b", 0700, &error)) << error;
    const std::string file = (*folder / "a" / "b" / "f.bin").string();
    const std::uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(platform::write_whole_file(file, data, &error)) << error;
    // Written again over itself: the new bytes replace the old whole.
    const std::uint8_t more[] = {4, 5};
    // Two bytes over three: a write that did not cut the old file off would leave the 3 at the
    // end.
    ASSERT_TRUE(platform::write_whole_file(file, more, &error)) << error;
    std::ifstream in(file, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(in)), {});
    // Windows normally refuses to delete a file that is still open, so the stream is closed before
    // the tree is removed.
    in.close();
    EXPECT_EQ(back, std::string("\x04\x05", 2));
    // A plain delete fails on a read-only file, so remove_tree has to get past the attribute to
    // succeed.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(platform::remove_tree(*folder, &error)) << error;
    EXPECT_EQ(GetFileAttributesW(folder->c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(platform::remove_tree(*folder, &error)) << "a folder not there is no error";
}

TEST(Settings, TheFileLivesInTheUsersRoamingApplicationData) {
    const std::filesystem::path path = platform::Settings::default_path();
    EXPECT_EQ(path.filename(), "tarvex.ini");
    EXPECT_EQ(path.parent_path().filename(), "VORN");
    wchar_t appdata[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH), 0u);
    // Compared as folders on disk, not as text, because one folder can be spelled in several ways,
    // by case or short names.
    EXPECT_TRUE(std::filesystem::equivalent(path.parent_path().parent_path(), appdata));
}

}  // namespace
