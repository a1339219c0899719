// The user's settings on Windows: the registry key HKCU\Software\VORN\Quorvel Tarvex Upgrader,
// into which the INI file of earlier builds is carried once. Runs in a wine prefix of its own
// (the Windows stage's), whose key and file it sets up and clears.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace {

constexpr wchar_t kKey[] = L"Software\\VORN\\Quorvel Tarvex Upgrader";

class UserSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        std::filesystem::create_directories(ini_.parent_path());
        std::filesystem::remove(ini_);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        std::filesystem::remove(ini_);
    }
    static void write_ini(const std::string& text) { std::ofstream(ini_) << text; }
    static std::string ini_text() {
        std::ostringstream s;
        s << std::ifstream(ini_).rdbuf();
        return s.str();
    }
    static DWORD value_type(const wchar_t* section, const wchar_t* name) {
        DWORD type = 0;
        const std::wstring key = std::wstring(kKey) + L"\\" + section;
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr,
                         nullptr) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }
    static inline const std::filesystem::path ini_ = platform::Settings::default_path();
};

TEST_F(UserSettings, TheEarlierIniFileIsCarriedIntoTheKeyOnce) {
    const std::string earlier =
        "[DEVELOPMENT]\nDEV=1\n[COMPORT]\nPORT=COM9\nBAUDRATE=460800\n"
        "[SETTINGS]\nVendorAddress=https://service.example/tarvex\n";
    write_ini(earlier);
    {
        platform::Settings s(platform::Settings::default_path());
        EXPECT_EQ(s.get_int("DEVELOPMENT", "DEV", 0), 1);
        EXPECT_EQ(s.get_string("COMPORT", "PORT", ""), "COM9");
        EXPECT_EQ(s.get_int("COMPORT", "BAUDRATE", 0), 460800);
        EXPECT_EQ(s.get_string("settings", "vendoraddress", ""), "https://service.example/tarvex");
    }
    EXPECT_EQ(value_type(L"DEVELOPMENT", L"DEV"), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value_type(L"COMPORT", L"PORT"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ini_text(), earlier) << "the file is left as it was";
    // Once: what the file says later no longer counts.
    write_ini("[DEVELOPMENT]\nDEV=0\n");
    platform::Settings again(platform::Settings::default_path());
    EXPECT_EQ(again.get_int("DEVELOPMENT", "DEV", 0), 1);
}

TEST_F(UserSettings, WritesGoToTheKeyAndAnotherProcessReadsThem) {
    platform::Settings s(platform::Settings::default_path());
    std::string error;
    ASSERT_TRUE(s.write_string("COMPORT", "PORT", "COM12", &error)) << error;
    ASSERT_TRUE(s.write_int("COMPORT", "BAUDRATE", 115200, &error)) << error;
    EXPECT_EQ(value_type(L"COMPORT", L"BAUDRATE"), static_cast<DWORD>(REG_DWORD));
    EXPECT_FALSE(std::filesystem::exists(ini_)) << "no INI file is written";
    platform::Settings other(platform::Settings::default_path());
    EXPECT_EQ(other.get_string("COMPORT", "PORT", ""), "COM12");
    EXPECT_EQ(other.get_int("COMPORT", "BAUDRATE", 0), 115200);
}

TEST_F(UserSettings, AnyOtherFileIsAnIniFile) {
    const std::filesystem::path file = ini_.parent_path() / "other.ini";
    {
        platform::Settings s(file);
        std::string error;
        ASSERT_TRUE(s.write_int("DEVELOPMENT", "DEV", 1, &error)) << error;
    }
    EXPECT_EQ(value_type(L"DEVELOPMENT", L"DEV"), static_cast<DWORD>(REG_NONE));
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_NE(text.str().find("DEV=1"), std::string::npos);
    std::filesystem::remove(file);
}

}  // namespace
