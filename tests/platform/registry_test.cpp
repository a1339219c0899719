// The registry stores: the in-memory tree, the REGEDIT 5 file store, and how a program picks
// its store.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/test_system.h"

namespace tarvex {
namespace {

// Fixtures are looked up below the folder in TARVEX_TEST_DATA, or below the working folder when
// that is not set.
std::filesystem::path Fixture(const std::string& name) {
    const char* dir = std::getenv("TARVEX_TEST_DATA");
    return std::filesystem::path(dir ? dir : ".") / "fixtures" / name;
}

// Collects the values by index in the store's own order. A key that does not open fails the test,
// but the expectation is not fatal, so the caller goes on with what was read.
std::vector<std::pair<std::string, RegValue>> Values(const Registry& reg, std::string_view path) {
    std::vector<std::pair<std::string, RegValue>> out;
    RegKey key;
    EXPECT_EQ(reg.OpenKey(path, &key), RegResult::kOk) << path;
    std::string name;
    RegValue value;
    for (std::uint32_t i = 0; key.EnumValue(i, &name, &value) == RegResult::kOk; ++i)
        out.emplace_back(name, value);
    return out;
}

TEST(MemoryRegistry, KeysAndValueNamesIgnoreCaseButKeepTheirSpelling) {
    MemoryRegistry reg;
    ASSERT_EQ(reg.SetString("SYSTEM\\Enum\\Dev\\Device Parameters", "PortName", "COM5"),
              RegResult::kOk);
    // Setting a value creates the keys on its path. This one differs from the first path only in
    // case, so it must land in the existing Dev key and not start a second tree beside it.
    ASSERT_EQ(reg.SetDword("system\\ENUM\\dev", "Count", 2), RegResult::kOk);

    RegKey key;
    ASSERT_EQ(reg.OpenKey("system\\enum\\DEV", &key), RegResult::kOk);
    std::string text;
    // The name is found despite its case, but it holds a dword. Asking for text gives kWrongType,
    // which callers can tell from the kNotFound of an absent name.
    EXPECT_EQ(key.QueryString("count", &text), RegResult::kWrongType);
    std::uint32_t count = 0;
    EXPECT_EQ(key.QueryDword("COUNT", &count), RegResult::kOk);
    EXPECT_EQ(count, 2u);
    std::string name;
    ASSERT_EQ(key.EnumKey(0, &name), RegResult::kOk);
    EXPECT_EQ(name, "Device Parameters");
    EXPECT_EQ(key.EnumKey(1, &name), RegResult::kNoMoreItems);

    RegKey params;
    ASSERT_EQ(key.Open("device parameters", &params), RegResult::kOk);
    EXPECT_EQ(params.QueryString("portname", &text), RegResult::kOk);
    EXPECT_EQ(text, "COM5");  // data keeps its case
    EXPECT_EQ(params.QueryString("PortNames", &text), RegResult::kNotFound);

    ASSERT_EQ(reg.OpenKey("SYSTEM", &key), RegResult::kOk);
    RegKeyInfo info;
    ASSERT_EQ(key.QueryInfo(&info), RegResult::kOk);
    // SYSTEM has one child because Enum and ENUM are the same key. Its value count is 0: values in
    // deeper keys are not counted.
    EXPECT_EQ(info.subkey_count, 1u);
    EXPECT_EQ(info.value_count, 0u);
}

TEST(MemoryRegistry, MalformedPathsAndMissingKeysAreErrors) {
    MemoryRegistry reg;
    ASSERT_EQ(reg.CreateKey("A\\B"), RegResult::kOk);
    RegKey key;
    const std::string too_long(kMaxKeyNameLength + 1, 'x');
    // The four bad forms are a leading separator, an empty name in the middle, a trailing
    // separator and a name one character over the limit. They give kInvalidName, while a
    // well-formed path to an absent key gives kNotFound.
    for (const char* path : {"\\A", "A\\\\B", "A\\", too_long.c_str()})
        EXPECT_EQ(reg.OpenKey(path, &key), RegResult::kInvalidName) << path;
    EXPECT_EQ(reg.OpenKey("A\\C", &key), RegResult::kNotFound);
    EXPECT_EQ(reg.CreateKey("A\\\\B"), RegResult::kInvalidName);

    // The path starts with one name and the loop adds kMaxKeyDepth - 1 more, so it is exactly as
    // deep as allowed. One further level is refused.
    std::string deep = "k";
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) deep += "\\k";
    EXPECT_EQ(reg.CreateKey(deep), RegResult::kOk);
    EXPECT_EQ(reg.CreateKey(deep + "\\k"), RegResult::kInvalidName);
}

TEST(MemoryRegistry, AnOpenKeyOutlivesItsStore) {
    // Declared outside the block so that it outlives reg. The read after the block works only if
    // the open key keeps its data alive without the store.
    RegKey key;
    {
        MemoryRegistry reg;
        ASSERT_EQ(reg.SetString("A\\B", "v", "text"), RegResult::kOk);
        ASSERT_EQ(reg.OpenKey("A\\B", &key), RegResult::kOk);
    }
    std::string text;
    EXPECT_EQ(key.QueryString("v", &text), RegResult::kOk);
    EXPECT_EQ(text, "text");
}

TEST(MemoryRegistry, ScriptedFaultsHitTheirOperationAndIndexOnly) {
    MemoryRegistry reg;
    ASSERT_EQ(reg.SetString("A", "v0", "0"), RegResult::kOk);
    ASSERT_EQ(reg.SetString("A", "v1", "1"), RegResult::kOk);
    // The fault is tied to one key, one operation and one index: reading value 0 fails, while
    // value 1 is still read as usual.
    ASSERT_EQ(reg.InjectFault("A", RegOp::kEnumValue, 0, RegResult::kAccessDenied), RegResult::kOk);
    // A fault can be set only on a key that exists; otherwise the call itself reports kNotFound.
    ASSERT_EQ(reg.InjectFault("A\\missing", RegOp::kOpen, 0, RegResult::kAccessDenied),
              RegResult::kNotFound);
    RegKey key;
    ASSERT_EQ(reg.OpenKey("A", &key), RegResult::kOk);
    std::string name;
    RegValue value;
    EXPECT_EQ(key.EnumValue(0, &name, &value), RegResult::kAccessDenied);
    EXPECT_EQ(key.EnumValue(1, &name, &value), RegResult::kOk);
    EXPECT_EQ(name, "v1");

    // The fault is set after A was opened above, since from here on opening A fails.
    ASSERT_EQ(reg.InjectFault("A", RegOp::kOpen, 0, RegResult::kAccessDenied), RegResult::kOk);
    EXPECT_EQ(reg.OpenKey("A", &key), RegResult::kAccessDenied);
}

TEST(RegFile, ReadsTheFixture) {
    std::string error;
    auto reg = LoadRegFile(Fixture("handset_on_com5.reg"), &error);
    ASSERT_TRUE(reg) << error;

    using V = std::vector<std::pair<std::string, RegValue>>;
    // These value names contain backslashes of their own and are not key paths. VCP0 stands before
    // USBSER000, so the values are not sorted by name.
    EXPECT_EQ(Values(*reg, regkey::kSerialComm),
              (V{{"\\Device\\Serial0", RegValue::String("COM1")},
                 {"\\Device\\VCP0", RegValue::String("COM5")},
                 {"\\Device\\USBSER000", RegValue::String("COM7")}}));
    EXPECT_EQ(Values(*reg, std::string(regkey::kFtdiService) + "\\Enum"),
              (V{{"0", RegValue::String("FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A\\0000")},
                 {"Count", RegValue::Dword(1)},
                 {"NextInstance", RegValue::Dword(1)}}));
    // The empty name is the key's default value, which a .reg file writes as @.
    EXPECT_EQ(Values(*reg,
                     "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A"
                     "\\0000"),
              (V{{"", RegValue::String("FTDI device")},
                 {"FriendlyName", RegValue::String("USB Serial Port (COM5)")}}));
    // A dword in a .reg file is hexadecimal, so a latency of 16 is written there as 10.
    EXPECT_EQ(Values(*reg,
                     "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A"
                     "\\0000\\Device Parameters"),
              (V{{"PortName", RegValue::String("COM5")}, {"LatencyTimer", RegValue::Dword(16)}}));
    EXPECT_EQ(Values(*reg, std::string(regkey::kModemClass) + "\\0000"),
              (V{{"DriverDesc", RegValue::String("Quorvel QZ USB Modem #2")},
                 {"AttachedTo", RegValue::String("COM7")},
                 {"Note", RegValue::String("a \"quoted\" word and a back\\slash")}}));
}

TEST(RegFile, WrittenTextReadsBackTheSame) {
    std::string error;
    auto reg = LoadRegFile(Fixture("handset_on_com5.reg"), &error);
    ASSERT_TRUE(reg) << error;
    std::string text = reg->ToRegText();
    MemoryRegistry again;
    ASSERT_TRUE(ParseRegText(text, "written", &again, &error)) << error << "\n" << text;
    // Written text is compared with written text, not with the fixture, whose spacing and comments
    // need not survive. Anything the writer drops on the first pass would go unnoticed here;
    // ReadsTheFixture checks the values themselves.
    EXPECT_EQ(again.ToRegText(), text);
}

TEST(RegFile, AcceptsTheFormsRegeditWrites) {
    // BOM, CRLF, spaces around '=', a short dword, sections repeated in another case.
    std::string text =
        "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\A]\r\n\"x\" = dword:a\r\n"
        "[hkey_local_machine\\a]\r\n\"X\"=\"replaced\"\r\n  ; a comment\r\n";
    MemoryRegistry reg;
    std::string error;
    ASSERT_TRUE(ParseRegText(text, "t.reg", &reg, &error)) << error;
    using V = std::vector<std::pair<std::string, RegValue>>;
    // Both sections are the same key and both names the same value. The later line replaces the
    // data and even the type, from dword 10 to a string, but the name keeps its first spelling, x.
    EXPECT_EQ(Values(reg, "A"), (V{{"x", RegValue::String("replaced")}}));
}

// A technician exports the key with REGEDIT on Windows: UTF-16LE, byte-order mark, CRLF lines.
TEST(RegFile, ReadsRegeditsUtf16AsItsUtf8Twin) {
    std::string error;
    auto utf8 = LoadRegFile(Fixture("handset_on_com5.reg"), &error);
    ASSERT_TRUE(utf8) << error;
    auto utf16 = LoadRegFile(Fixture("handset_on_com5_regedit.reg"), &error);
    ASSERT_TRUE(utf16) << error;
    for (const std::string& key :
         {std::string(regkey::kSerialComm), std::string(regkey::kFtdiService) + "\\Enum",
          std::string("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A"
                      "\\0000\\Device Parameters"),
          std::string(regkey::kModemClass) + "\\0000"}) {
        SCOPED_TRACE(key);
        // Without this check, two empty lists would compare equal and the next line would prove
        // nothing.
        EXPECT_FALSE(Values(*utf8, key).empty());
        EXPECT_EQ(Values(*utf16, key), Values(*utf8, key));
    }
    // Beyond ASCII: Korean, and a character outside the basic plane (a surrogate pair).
    using V = std::vector<std::pair<std::string, RegValue>>;
    // UTF-16 holds the last character in two units and UTF-8 in the four bytes f0 9f 9b b0. The
    // reader must join the pair before it encodes, as encoding each half alone would give six
    // bytes.
    EXPECT_EQ(Values(*utf16, "SOFTWARE\\Quorvel\\Tarvex"),
              (V{{"Owner", RegValue::String("\xec\xa0\x95\xeb\xb9\x84\xec\x8b\xa4 2 "
                                            "\xf0\x9f\x9b\xb0")}}));
}

TEST(RegFile, MalformedTextNamesTheLine) {
    using namespace std::string_literals;
    const std::string h = "Windows Registry Editor Version 5.00\n";
    const std::string k = "[HKEY_LOCAL_MACHINE\\A]\n";
    // One broken input and how its message must begin. The s suffix on a literal keeps the NUL
    // bytes inside it; a plain literal would end at the first one when it becomes a string.
    struct Case {
        std::string text;
        // Only the start of the message, so a case may leave out the details that follow.
        std::string error;
    } cases[] = {
        {"", "t.reg line 1: expected the header \"Windows Registry Editor Version 5.00\""},
        {"REGEDIT4\n", "t.reg line 1: expected the header"},
        {"\xfe\xff\0W\0i", "t.reg line 1: the file is UTF-16 big-endian"},
        // UTF-16LE as REGEDIT writes it, broken: half a character, lone surrogates.
        {"\xff\xfeW\0i\0\n\0x"s, "t.reg line 2: UTF-16 text ends in half a character"},
        {"\xff\xfeW\0\n\0\x00\xdc"s, "t.reg line 2: broken UTF-16: a lone low surrogate"},
        {"\xff\xfeW\0\x00\xd8W\0"s, "t.reg line 1: broken UTF-16: a lone high surrogate"},
        // Decoded, the text is checked as any other.
        {"\xff\xfeW\0i\0"s, "t.reg line 1: expected the header"},
        {h + "\"v\"=\"x\"\n", "t.reg line 2: a value before the first [key] line"},
        {h + "[HKEY_LOCAL_MACHINE\\A\n", "t.reg line 2: a key line must end with ']'"},
        {h + "[HKEY_CURRENT_USER\\A]\n", "t.reg line 2: only keys below HKEY_LOCAL_MACHINE"},
        {h + "[HKEY_LOCAL_MACHINEX]\n", "t.reg line 2: only keys below HKEY_LOCAL_MACHINE"},
        {h + "[HKEY_LOCAL_MACHINE]\n", "t.reg line 2: values cannot be set on HKEY_LOCAL_MACHINE"},
        {h + "[-HKEY_LOCAL_MACHINE\\A]\n", "t.reg line 2: deleting keys is not supported"},
        {h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "t.reg line 2: bad key name"},
        {h + k + "\n\"v\"=\"open\n", "t.reg line 4: missing closing quote"},
        {h + k + "\"v\"=\"a\\n\"\n", "t.reg line 3: unknown escape \\n"},
        {h + k + "\"v\"=\"a\" x\n", "t.reg line 3: text after the closing quote"},
        {h + k + "\"v\"\n", "t.reg line 3: expected '=' after the value name"},
        {h + k + "v=\"a\"\n", "t.reg line 3: expected \"name\"=value"},
        {h + k + "\"v\"=dword:123456789\n", "t.reg line 3: a dword must be 1 to 8"},
        {h + k + "\"v\"=dword:12g4\n", "t.reg line 3: a dword must be 1 to 8"},
        {h + k + "\"v\"=dword:\n", "t.reg line 3: a dword must be 1 to 8"},
        {h + k + "\"v\"=hex(7):41,00\n", "t.reg line 3: value type \"hex(7)\" is not supported"},
        {h + k + "\"v\"=-\n", "t.reg line 3: deleting values is not supported"},
        {h + k + "\"v\"=42\n", "t.reg line 3: expected a string in quotes or dword:XXXXXXXX"},
        {h + k + "\"v\"=\"a\0b\"\n"s, "t.reg line 3: NUL byte"},
    };
    for (const auto& c : cases) {
        MemoryRegistry reg;
        // Something is in the store before the parse, to show that a failed parse does not empty
        // it.
        ASSERT_EQ(reg.SetString("Keep", "v", "old"), RegResult::kOk);
        std::string error;
        EXPECT_FALSE(ParseRegText(c.text, "t.reg", &reg, &error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error << "\nwanted: " << c.error;
        RegKey key;
        EXPECT_EQ(reg.OpenKey("Keep", &key), RegResult::kOk) << "a failed parse changed the store";
    }
}

TEST(RegFile, UnreadableFileIsAnErrorNamingIt) {
    std::string error;
    EXPECT_FALSE(LoadRegFile("/nonexistent/ports.reg", &error));
    EXPECT_NE(error.find("cannot read registry file /nonexistent/ports.reg"), std::string::npos)
        << error;
}

// With neither a file nor the environment naming one, the system's own view (sysfs on Linux, the
// registry on Windows: its kind is checked beside the view's own tests).
TEST(OpenRegistry, FileOptionThenEnvironmentThenTheSystemsView) {
    const std::string good = Fixture("handset_on_com5.reg").string();
    std::string error;

    // The environment names a file that cannot be read. Success therefore shows that the file
    // option wins and the other name is not tried.
    auto reg = open_registry(good, "/nonexistent/env.reg", {}, &error);
    ASSERT_TRUE(reg) << error;
    EXPECT_NE(dynamic_cast<MemoryRegistry*>(reg.get()), nullptr);

    reg = open_registry("", good.c_str(), {}, &error);
    ASSERT_TRUE(reg) << error;
    EXPECT_NE(dynamic_cast<MemoryRegistry*>(reg.get()), nullptr);

    // An unset variable and an empty one both mean that no file is named. The cast gives both list
    // elements one type; a bare nullptr beside a string literal would not compile.
    for (const char* env : {static_cast<const char*>(nullptr), ""}) {
        reg = open_registry("", env, {}, &error);
        ASSERT_TRUE(reg);
        EXPECT_EQ(dynamic_cast<MemoryRegistry*>(reg.get()), nullptr);
    }

    // A named file that cannot be read is an error. There is no quiet fall back to the system's
    // view, which would hide a mistyped path.
    EXPECT_FALSE(open_registry("", "/nonexistent/env.reg", {}, &error));
    EXPECT_NE(error.find("/nonexistent/env.reg"), std::string::npos);
}

TEST(OpenRegistry, ReadsTarvexRegistryFromTheEnvironment) {
    const std::string good = Fixture("handset_on_com5.reg").string();
    test::set_environment("TARVEX_REGISTRY", good.c_str());
    std::string error;
    // This overload reads the variable itself. The variable is removed before the first assertion,
    // because a failed ASSERT leaves the test at once and later tests would still see it.
    auto reg = open_registry("", &error);
    test::unset_environment("TARVEX_REGISTRY");
    ASSERT_TRUE(reg) << error;
    RegKey key;
    EXPECT_EQ(reg->OpenKey(regkey::kSerialComm, &key), RegResult::kOk);
}

TEST(UsbIdList, ParsesSettingText) {
    std::vector<UsbId> ids;
    std::string error;
    // Commas, blanks and runs of both separate the ids, also at either end. The order is kept, as
    // the result must equal the default list element by element.
    ASSERT_TRUE(
        ParseUsbIdList(" 0403:6001,0403:6010  0403:6011, 0403:6014,0403:6015 ", &ids, &error));
    EXPECT_EQ(ids, DefaultHandsetUsbIds());
    // Empty text is a valid setting for no handsets. The list still holds five ids from the call
    // above, so it must be cleared, not added to.
    ASSERT_TRUE(ParseUsbIdList("", &ids, &error));
    EXPECT_TRUE(ids.empty());
    // In turn: no colon, no product id, five digits, a character that is not hexadecimal, and a
    // good id followed by one without a vendor. One bad entry fails the whole list.
    for (const char* bad : {"0403", "0403:", "04031:6001", "0403:60x1", "0403:6001,:6010"}) {
        EXPECT_FALSE(ParseUsbIdList(bad, &ids, &error)) << bad;
        EXPECT_NE(error.find("bad USB id"), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvex
