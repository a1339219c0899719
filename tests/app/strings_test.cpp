/*
 * Checks the numbered text table through load_string, ids_name and string_numbers. The first tests
 * compare chosen entries whole and see the address argument take the placeholder's place. The
 * later ones tie names to numbers, walk the table entry by entry, so that a new entry is checked
 * without being named here, and ask for numbers outside it. The tests share no state and need no
 * order.
 */
#include "app/strings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/program_text.h"

namespace tarvex {
namespace {

// std::string takes an unsigned count, so a negative n would turn into a huge one and throw; the
// callers pass positive paddings.
std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

struct ExactText {
    int number;
    std::string text;
};

// Texts with line breaks (both \n and \r\n kinds), spaces before a break, the status-line padding
// and the maker's spelling, each byte for byte.
TEST(Strings, ExactTexts) {
    const ExactText cases[] = {
        {134, "File size is too big.\nPlease contact Quorvel Customer Care for support."},
        {147,
         "Connection failed. Please follow next steps. \n1. Make sure that cable is properly "
         "connected. \n2. Restart your Quorvel Tarvex."},
        {57358, "Tarvex is not connected.\r\nPlease connect the device and try again."},
        {57361,
         "This is incompatible Binary version for Quorvel Tarvex.\r\n[You can only use this "
         "upgrade tool with QZ version !!]"},
        {57363,
         "Please, Confirm the data port setting to USB... \r\nDisconnect the usb cable and, "
         "connect again..."},
        {57355, "You cannot download this compay SW!"},
        // The title names the product's version, the one --version prints.
        {57344, "Quorvel Tarvex Upgrader (v" + std::string(platform::product_version()) + ")"},
        {177, "Quorvel Tarvex Upgrader"},
        {139, "Initialization is in progress" + spaces(27)},
        {202, "Initialization is in progress (1/2)" + spaces(27)},
        {203, "Initialization is in progress" + spaces(27)},
        {140, "Upgrade is in progress" + spaces(39)},
        {141, "Upgrade has been completed" + spaces(42)},
        {149, "Upgrade has been completed!"},
        {200,
         "Wrong firmware is loaded.\nPlease contact Quorvel Customer Care for support (error 99)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // load_string gives an optional, so a number with no text fails this comparison instead of
        // being dereferenced.
        EXPECT_EQ(load_string(c.number), c.text);
    }
}

TEST(Strings, IncompatibleTextsCarryTheVendorAddressAndTheirErrorNumber) {
    // The error is the number's last two digits, kept as text so that 207 gives "07" with its
    // zero.
    const std::pair<int, const char*> cases[] = {
        {156, "56"}, {157, "57"}, {158, "58"}, {162, "62"}, {163, "63"},
        {164, "64"}, {207, "07"}, {208, "08"}, {209, "09"}, {210, "10"},
    };
    const std::string head =
        "This firmware version is not compatible.\nPlease check the correct version on ";
    for (const auto& [number, error] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(load_string(number),
                  head + "https://support.quorvel.example (error " + error + ")");
        EXPECT_EQ(load_string(number, "https://example.org/fw"),
                  head + "https://example.org/fw (error " + error + ")");
    }
}

TEST(Strings, VendorAddressIsInsertedLiterallyAndOnlyWhereNamed) {
    // An address that looks like the placeholder must not be expanded a second time.
    EXPECT_EQ(load_string(156, "{vendor_address}"),
              "This firmware version is not compatible.\nPlease check the correct version on "
              "{vendor_address} (error 56)");
    // Entry 133 has no placeholder, so the address passed leaves no trace in it.
    EXPECT_EQ(load_string(133, "https://other.example"), "Failed to open the file");
}

TEST(Strings, NamesForLogLines) {
    const std::pair<int, std::string_view> named[] = {
        {133, "IDS_FILE_OPEN_FAIL"},     {134, "IDS_FILE_SIZE_BIG"},
        {135, "IDS_MEM_ALLOC_FAIL"},     {137, "IDS_WRONG_BSP_VER"},
        {139, "IDS_INIT_IN_PROGRESS"},   {140, "IDS_UPGRADE_IN_PROGRESS"},
        {149, "IDS_UPGRADE_COMPLETE_2"},
    };
    for (const auto& [number, name] : named) EXPECT_EQ(ids_name(number), name) << number;
    EXPECT_EQ(IDS_FILE_SIZE_BIG, 134);
    EXPECT_EQ(IDS_UPGRADE_COMPLETE_2, 149);
}

TEST(Strings, EveryEntryHasAUniqueNameAndAText) {
    std::set<std::string_view> names;
    // An empty table would pass the loop below without a single check.
    ASSERT_FALSE(string_numbers().empty());
    for (int number : string_numbers()) {
        SCOPED_TRACE(number);
        const auto name = ids_name(number);
        EXPECT_TRUE(name.starts_with("IDS_"));
        // insert reports false for a name already there. The set keeps views, so the names'
        // characters must outlive the loop.
        EXPECT_TRUE(names.insert(name).second) << name;
        const auto text = load_string(number);
        // Must be fatal, because the next lines dereference the optional.
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(text->empty());
        // With the default address no placeholder may be left in the text.
        EXPECT_EQ(text->find('{'), std::string::npos) << *text;
    }
}

TEST(Strings, UnknownNumbersHaveNoTextAndNoName) {
    // Gaps count as much as the ends: 136 lies between the known 135 and 137, and 57362 between
    // 57361 and 57363.
    for (int number : {-1, 0, 1, 132, 136, 148, 166, 167, 181, 211, 57352, 57362, 65535}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(load_string(number), std::nullopt);
        EXPECT_TRUE(ids_name(number).empty());
    }
}

}  // namespace
}  // namespace tarvex
