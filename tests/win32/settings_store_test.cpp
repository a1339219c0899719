// The user's settings on Windows: a per-user registry key, into which the INI file of earlier
// builds is carried once. Each test has a key and a folder of its own (the program's are never
// touched), set up and cleared here.
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace {

using platform::Settings;
using platform::settings_store::Entry;
using platform::settings_store::Store;

// Pairs one registry key with one INI file. store_ ties the two together, and each open() stands
// for a new start of the program, while key_exists() and value_type() look at the registry
// directly, past the code under test.
class UserSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two runs at the same time out of each other's key and folder.
        const std::string own = "tarvex-settings-test-" + std::to_string(GetCurrentProcessId());
        // Widening character by character is right only while the name is plain ASCII.
        key_ = L"Software\\" + std::wstring(own.begin(), own.end());
        folder_ = std::filesystem::temp_directory_path() / own;
        ini_ = folder_ / "tarvex.ini";
        // A run that was cut short may have left a key under the same process id. The result is
        // ignored because the key is normally absent, which is no error here.
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        store_ = Store("Software\\" + own, ini_);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        std::filesystem::remove_all(folder_);
    }
    // The store is passed as it stands at the call, so a test sets store_.refuses before it opens
    // the settings.
    Settings open() const { return Settings(ini_, store_); }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next open(). Earlier contents are replaced.
    void write_ini(const std::string& text) const { std::ofstream(ini_) << text; }
    // A file that cannot be opened gives an empty string.
    std::string ini_text() const {
        std::ostringstream s;
        s << std::ifstream(ini_).rdbuf();
        return s.str();
    }
    bool key_exists() const {
        HKEY key = nullptr;
        // Any failure to open counts as no key, not only a missing one.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Sections are subkeys of key_. With no data buffer RegGetValueW reports just the type, and
    // RRF_RT_ANY lets every type through; a missing value comes back as REG_NONE.
    DWORD value_type(const wchar_t* section, const wchar_t* name) const {
        DWORD type = 0;
        const std::wstring key = key_ + L"\\" + section;
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &type, nullptr,
                         nullptr) != ERROR_SUCCESS)
            return REG_NONE;
        return type;
    }
    std::wstring key_;
    std::filesystem::path folder_, ini_;
    Store store_;
};

const std::string kEarlier =
    "[DEVELOPMENT]\nDEV=1\n[COMPORT]\nPORT=COM9\nBAUDRATE=460800\n"
    "[SETTINGS]\nVendorAddress=https://service.example/tarvex\n";

TEST_F(UserSettings, TheEarlierIniFileIsCarriedIntoTheKeyOnce) {
    write_ini(kEarlier);
    {
        Settings s = open();
        EXPECT_EQ(s.get_int("DEVELOPMENT", "DEV", 0), 1);
        EXPECT_EQ(s.get_string("COMPORT", "PORT", ""), "COM9");
        EXPECT_EQ(s.get_int("COMPORT", "BAUDRATE", 0), 460800);
        // The file spells these SETTINGS and VendorAddress: names are found whatever their case.
        EXPECT_EQ(s.get_string("settings", "vendoraddress", ""), "https://service.example/tarvex");
    }
    EXPECT_EQ(value_type(L"DEVELOPMENT", L"DEV"), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value_type(L"COMPORT", L"PORT"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ini_text(), kEarlier) << "the file is left as it was";
    // Once: what the file says later no longer counts.
    write_ini("[DEVELOPMENT]\nDEV=0\n");
    // The key still holds 1 while the file now says 0, so a result of 1 shows that the key was
    // read and the file was not carried over again.
    EXPECT_EQ(open().get_int("DEVELOPMENT", "DEV", 0), 1);
}

// What the user wrote reads back as written: only plain numbers become DWORDs.
TEST_F(UserSettings, ANumberWithALeadingZeroIsCarriedAsText) {
    write_ini("[SETTINGS]\nCode=007\nTwoZeros=00\nZero=0\nTen=10\n");
    // This first open does the carrying, so it has to come before the types are looked up below.
    const Settings s = open();
    const struct {
        const wchar_t* name;
        const char* value;
        DWORD type;
    } cases[] = {
        {L"Code", "007", REG_SZ},
        {L"TwoZeros", "00", REG_SZ},
        {L"Zero", "0", REG_DWORD},
        {L"Ten", "10", REG_DWORD},
    };
    for (const auto& c : cases) {
        // Narrows the name one character at a time, which is enough for the ASCII names in the
        // table.
        const std::string name(c.name, c.name + wcslen(c.name));
        EXPECT_EQ(value_type(L"SETTINGS", c.name), c.type) << name;
        EXPECT_EQ(s.get_string("SETTINGS", name, ""), c.value) << name;
        // A fresh Settings has to rebuild the text from the registry: 007 stored as a DWORD would
        // come back as 7.
        EXPECT_EQ(open().get_string("SETTINGS", name, ""), c.value) << name << " read again";
    }
}

TEST_F(UserSettings, AFailedWriteLeavesNoKeyAndTheFileStaysTheSettings) {
    write_ini(kEarlier);
    // DEVELOPMENT comes after COMPORT: the port's values were written before this one failed.
    store_.refuses = [](const Entry& e) { return e.section == "DEVELOPMENT"; };
    {
        Settings s = open();
        EXPECT_FALSE(key_exists()) << "no half-made key is left";
        EXPECT_EQ(s.get_int("DEVELOPMENT", "DEV", 0), 1);
        EXPECT_EQ(s.get_string("COMPORT", "PORT", ""), "COM9");
        std::string error;
        ASSERT_TRUE(s.write_string("COMPORT", "PORT", "COM12", &error)) << error;
        // With no key present the write went to the INI file and did not create one, so the next
        // start still has everything to carry.
        EXPECT_FALSE(key_exists());
        EXPECT_NE(ini_text().find("PORT=COM12"), std::string::npos) << ini_text();
    }
    // A later start whose writes succeed carries all of it, the value written meanwhile too.
    store_.refuses = nullptr;
    // The file now holds COM12 from the write above and the other values of kEarlier, and the key
    // is filled from that.
    const Settings later = open();
    EXPECT_TRUE(key_exists());
    EXPECT_EQ(value_type(L"DEVELOPMENT", L"DEV"), static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(later.get_string("COMPORT", "PORT", ""), "COM12");
    EXPECT_EQ(later.get_int("COMPORT", "BAUDRATE", 0), 460800);
    EXPECT_EQ(later.get_string("SETTINGS", "VendorAddress", ""), "https://service.example/tarvex");
}

TEST_F(UserSettings, WritesGoToTheKeyAndAnotherProcessReadsThem) {
    // Neither the INI file nor the key exists yet, so this is a first start with nothing to carry.
    Settings s = open();
    std::string error;
    ASSERT_TRUE(s.write_string("COMPORT", "PORT", "COM12", &error)) << error;
    ASSERT_TRUE(s.write_int("COMPORT", "BAUDRATE", 115200, &error)) << error;
    EXPECT_EQ(value_type(L"COMPORT", L"BAUDRATE"), static_cast<DWORD>(REG_DWORD));
    EXPECT_FALSE(std::filesystem::exists(ini_)) << "no INI file is written";
    // Opened while s is still alive, so the writes must have reached the registry without waiting
    // for s to be destroyed.
    const Settings other = open();
    EXPECT_EQ(other.get_string("COMPORT", "PORT", ""), "COM12");
    EXPECT_EQ(other.get_int("COMPORT", "BAUDRATE", 0), 115200);
}

TEST_F(UserSettings, AnyOtherFileIsAnIniFile) {
    // The store was made for ini_. A different path in the same folder must stay a plain file even
    // when it is given that store.
    const std::filesystem::path file = folder_ / "other.ini";
    {
        Settings s(file, store_);
        std::string error;
        ASSERT_TRUE(s.write_int("DEVELOPMENT", "DEV", 1, &error)) << error;
    }
    EXPECT_FALSE(key_exists());
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_NE(text.str().find("DEV=1"), std::string::npos);
}

TEST(ProgramSettings, TheProgramKeepsTheUsersOwnFileInItsKey) {
    // A default Store stands for the program's real key, so the test only asks which paths it
    // keeps and writes nothing.
    const Store program;
    EXPECT_TRUE(program.keeps(Settings::default_path()));
    EXPECT_FALSE(program.keeps(Settings::default_path().parent_path() / "other.ini"));
}

}  // namespace
