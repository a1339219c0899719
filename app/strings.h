#pragma once
// The string table: every text the user sees in a message box or the status line is known by its
// number. The worker posts the number (WM_USER_BTN_CTRL, WM_USER_STATIC_LOG_CTRL,
// WM_USER_ASK_YESNO) and the front end looks the text up here; the worker's log lines name the
// number by its IDS_ name.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/string_ids.h"

namespace tarvex {

// The one vendor web address setting: opened by the logo and quoted in every
// "This firmware version is not compatible." text.
inline constexpr std::string_view kDefaultVendorAddress = "https://support.quorvel.example";

// The text of string `number`, with the vendor address filled in where the text names it;
// nullopt when the table has no such string (the dialog then falls back to IDS_UNKNOWN_ERROR, or
// leaves the status line as it is).
[[nodiscard]] std::optional<std::string> load_string(
    int number, std::string_view vendor_address = kDefaultVendorAddress);

// "IDS_FILE_SIZE_BIG" for 134 and so on; empty for a number the table does not have.
[[nodiscard]] std::string_view ids_name(int number);

// A table text without the spaces and line ends that pad it for the dialog's fixed-width line.
inline std::string without_padding(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Every number the table holds, ascending.
[[nodiscard]] std::span<const int> string_numbers();

}  // namespace tarvex
