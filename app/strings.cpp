/*
 * Holds the program's message texts in one compile-time table and looks them up by number.
 * load_string and ids_name both go through find, a binary search, so the table must stay in
 * ascending order without duplicates; two static_asserts stop the build otherwise. load_string
 * then builds a new string, with the vendor address in place of the placeholder and the spaces
 * that are stored as a count. string_numbers gives the table's numbers as a list made at compile
 * time.
 */
#include "app/strings.h"

#include <algorithm>
#include <array>

namespace tarvex {
namespace {

// Stands in the stored text wherever the vendor address goes; filled at lookup, so changing the
// setting changes every text that names it.
constexpr std::string_view kVendorPlaceholder = "{vendor_address}";

// One row of kTable. name and text are views of string literals, which last for the whole program,
// so a row owns nothing and can be built at compile time.
struct Entry {
    int number;
    std::string_view name;
    std::string_view text;
    // Status-line texts end in a run of spaces that is part of the text; kept as a count so the
    // run can be read and checked.
    int trailing_spaces;
};

// #id takes the argument's spelling as written, so the stored name follows the constant when it is
// renamed.
#define TARVEX_STRING(id, text) (Entry{id, #id, text, 0})
// The spaces are given as a number: IDS_UPGRADE_IN_PROGRESS has 22 characters of text and a count
// of 39, so load_string returns 61 characters.
#define TARVEX_STATUS(id, text, spaces) (Entry{id, #id, text, spaces})

// Sorted by number.
constexpr std::array kTable{
    TARVEX_STRING(IDS_FILE_OPEN_FAIL, "Failed to open the file"),
    TARVEX_STRING(IDS_FILE_SIZE_BIG,
                  "File size is too big.\nPlease contact Quorvel Customer Care for support."),
    TARVEX_STRING(IDS_MEM_ALLOC_FAIL, "Memory allocation failed.\nPlease restart your computer."),
    TARVEX_STRING(IDS_WRONG_BSP_VER, "Wrong firmware is loaded.\nBSP version cannot be checked."),
    TARVEX_STRING(IDS_WRONG_BINARY, "Current binary is not correct for Tarvex."),
    TARVEX_STATUS(IDS_INIT_IN_PROGRESS, "Initialization is in progress", 27),
    TARVEX_STATUS(IDS_UPGRADE_IN_PROGRESS, "Upgrade is in progress", 39),
    TARVEX_STATUS(IDS_UPGRADE_COMPLETE, "Upgrade has been completed", 42),
    TARVEX_STRING(IDS_MULTIPLE_HANDSETS,
                  "Multiple Quorvel Tarvexs are found.\nOnly one Quorvel Tarvex can be upgraded "
                  "at one time."),
    TARVEX_STRING(IDS_UPGRADE_FAILED, "Upgrade failed.\nPlease reboot your Quorvel Tarvex and PC."),
    TARVEX_STRING(IDS_CONNECTION_FAILED,
                  "Connection failed. Please follow next steps. \n1. Make sure that cable is "
                  "properly connected. \n2. Restart your Quorvel Tarvex."),
    TARVEX_STRING(IDS_UPGRADE_COMPLETE_2, "Upgrade has been completed!"),
    TARVEX_STRING(IDS_BOOTLOADER_UPGRADE_COMPLETE, "Bootloader upgrade has been completed!"),
    TARVEX_STRING(IDS_SW_LOWER_VERSION, "The selected SW is lower version!"),
    TARVEX_STRING(IDS_VERSIONS_UNKNOWN,
                  "Current Quorvel Tarvex version and binary version are unknown.\nPlease contact "
                  "Quorvel Customer Care for support."),
    TARVEX_STRING(IDS_BINARY_VERSION_UNKNOWN,
                  "Binary version is unknown.\nPlease contact Quorvel Customer Care for support."),
    TARVEX_STRING(IDS_INCOMPATIBLE_KIND,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 56)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_MODEL,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 57)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_BOOT_TYPE,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 58)"),
    TARVEX_STRING(IDS_BOOTLOADER_DOWNGRADE, "The selected SW is lower version (error 60)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_BOTH_BOOT_UNKNOWN,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 62)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_BINARY_BOOT_UNKNOWN,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 63)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_HANDSET_BOOT_UNKNOWN,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 64)"),
    TARVEX_STRING(IDS_UNKNOWN_ERROR, "Unknown error occurred"),
    TARVEX_STRING(IDS_EXIT_QUESTION, "Do you want to exit the program?"),
    TARVEX_STRING(IDS_HW_UPGRADE_REQUIRED,
                  "Failed to upgrade.\nH/W upgrade is required (error 71)"),
    TARVEX_STRING(IDS_RIGHTS_NOTICE, "Copyright (C) VORN. All rights reserved."),
    TARVEX_STRING(IDS_APP_NAME, "Quorvel Tarvex Upgrader"),
    TARVEX_STRING(IDS_PACKAGE_ENTRY_FAIL,
                  "Wrong firmware is loaded.\nPlease contact Quorvel Customer Care for support "
                  "(error 99)"),
    TARVEX_STATUS(IDS_INIT_IN_PROGRESS_1_OF_2, "Initialization is in progress (1/2)", 27),
    TARVEX_STATUS(IDS_INIT_IN_PROGRESS_SEARCH, "Initialization is in progress", 27),
    TARVEX_STRING(IDS_SAME_VERSION_ASK,
                  "The same version is already on the Tarvex.\nDo you want to upgrade it again?"),
    TARVEX_STRING(IDS_INCOMPATIBLE_DEV_CONTINUE,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 07)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_REFUSED,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 08)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_TYPE_CHANGE,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 09)"),
    TARVEX_STRING(IDS_INCOMPATIBLE_OTHER,
                  "This firmware version is not compatible.\nPlease check the correct version on "
                  "{vendor_address} (error 10)"),
    TARVEX_STRING(IDS_APP_TITLE, "Quorvel Tarvex Upgrader (v" TARVEX_VERSION ")"),
    TARVEX_STRING(IDS_BATTERY_WARNING,
                  "Ensure fully charged battery is used during the upgrade process."),
    TARVEX_STRING(IDS_FILE_NOT_EXIST, "The file does not exist."),
    TARVEX_STRING(IDS_SW_ALREADY_INSTALLED, "The selected SW is already installed!"),
    TARVEX_STRING(IDS_MODEM_SW_LOWER_VERSION, "The selected SW is lower version!"),
    // "compay" is the handset maker's own spelling and stays as it is.
    TARVEX_STRING(IDS_OTHER_COMPANY_SW, "You cannot download this compay SW!"),
    TARVEX_STRING(IDS_COMPORT_READ_FAIL,
                  "Unable to read comport.\r\nPlease check your connection."),
    TARVEX_STRING(IDS_COMPORT_WRITE_FAIL,
                  "Unable to write comport.\r\nPlease check your connection."),
    TARVEX_STRING(IDS_NOT_CONNECTED,
                  "Tarvex is not connected.\r\nPlease connect the device and try again."),
    TARVEX_STRING(IDS_SELECT_FILE, "Please select the upgrade File"),
    TARVEX_STRING(IDS_CONFIRM_UPGRADE,
                  "Do NOT disconnect the cable while upgrade is in progress.\r\nDo you want to "
                  "progress upgrading?"),
    TARVEX_STRING(IDS_INCOMPATIBLE_BINARY,
                  "This is incompatible Binary version for Quorvel Tarvex.\r\n[You can only use "
                  "this upgrade tool with QZ version !!]"),
    TARVEX_STRING(IDS_CHECK_DATA_PORT,
                  "Please, Confirm the data port setting to USB... \r\nDisconnect the usb cable "
                  "and, connect again..."),
};

#undef TARVEX_STRING
#undef TARVEX_STATUS

// find uses lower_bound, which needs a sorted table. A new row must go where its number belongs,
// or the build stops here.
static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const Entry& a, const Entry& b) { return a.number < b.number; }));
// is_sorted lets equal neighbours pass, so duplicates are looked for separately; of two rows with
// the same number, find would reach only the first.
static_assert(std::adjacent_find(kTable.begin(), kTable.end(), [](const Entry& a, const Entry& b) {
                  return a.number == b.number;
              }) == kTable.end());

// The lambda is called at once, at compile time, so the list is derived from kTable and follows it
// when rows are added or removed. string_numbers needs the numbers side by side in memory for its
// span.
constexpr auto kNumbers = [] {
    std::array<int, kTable.size()> numbers{};
    for (std::size_t i = 0; i < kTable.size(); ++i) numbers[i] = kTable[i].number;
    return numbers;
}();

const Entry* find(int number) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), number,
                               [](const Entry& e, int n) { return e.number < n; });
    // lower_bound stops at the first row whose number is not less than the one asked for, which
    // may be a different row: with 10, 20 and 30 in a table, 15 stops at 20 and 31 at the end. The
    // end must be tested first, as it cannot be read.
    return it != kTable.end() && it->number == number ? &*it : nullptr;
}

}  // namespace

// Gives nothing for a number that is not in the table. An empty vendor_address is no error: the
// placeholder is then simply left out.
std::optional<std::string> load_string(int number, std::string_view vendor_address) {
    const Entry* entry = find(number);
    if (entry == nullptr) return std::nullopt;
    // One pass over the stored text, so an address that itself contains the placeholder is
    // taken literally.
    std::string text;
    std::string_view rest = entry->text;
    // In "on {vendor_address} (error 56)" the placeholder is at 3: "on " and the address are
    // appended, 3 + 16 characters are dropped, and " (error 56)" is left, where the next search
    // finds nothing.
    for (auto at = rest.find(kVendorPlaceholder); at != std::string_view::npos;
         at = rest.find(kVendorPlaceholder)) {
        text.append(rest.substr(0, at));
        text.append(vendor_address);
        rest.remove_prefix(at + kVendorPlaceholder.size());
    }
    text.append(rest);
    // The count must not be negative: the cast would turn it into a huge length and append would
    // throw.
    text.append(static_cast<std::size_t>(entry->trailing_spaces), ' ');
    return text;
}

// An unknown number gives an empty view; a known one views a string literal, so the result may be
// kept.
std::string_view ids_name(int number) {
    const Entry* entry = find(number);
    return entry != nullptr ? entry->name : std::string_view{};
}

// The numbers come in the table's ascending order. The span points to kNumbers, which lasts for
// the whole program.
std::span<const int> string_numbers() {
    return kNumbers;
}

}  // namespace tarvex
