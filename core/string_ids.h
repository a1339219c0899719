#pragma once
// The string table's numbers: the worker posts them (WM_USER_BTN_CTRL, WM_USER_STATIC_LOG_CTRL,
// WM_USER_ASK_YESNO) and names them in its log lines by their IDS_ names; the front ends look the
// texts up in the string table (app/strings.h).

namespace tarvex {

// Names the worker writes in its log lines.
inline constexpr int IDS_FILE_OPEN_FAIL = 133;
inline constexpr int IDS_FILE_SIZE_BIG = 134;
inline constexpr int IDS_MEM_ALLOC_FAIL = 135;
inline constexpr int IDS_WRONG_BSP_VER = 137;
inline constexpr int IDS_INIT_IN_PROGRESS = 139;
inline constexpr int IDS_UPGRADE_IN_PROGRESS = 140;
inline constexpr int IDS_UPGRADE_COMPLETE_2 = 149;

// Ours: no log line names these, so the names only have to explain themselves.
inline constexpr int IDS_WRONG_BINARY = 138;
inline constexpr int IDS_UPGRADE_COMPLETE = 141;
inline constexpr int IDS_MULTIPLE_HANDSETS = 143;
inline constexpr int IDS_UPGRADE_FAILED = 146;
inline constexpr int IDS_CONNECTION_FAILED = 147;
inline constexpr int IDS_BOOTLOADER_UPGRADE_COMPLETE = 150;
inline constexpr int IDS_SW_LOWER_VERSION = 151;
inline constexpr int IDS_VERSIONS_UNKNOWN = 152;
inline constexpr int IDS_BINARY_VERSION_UNKNOWN = 153;
inline constexpr int IDS_INCOMPATIBLE_KIND = 156;       // error 56
inline constexpr int IDS_INCOMPATIBLE_MODEL = 157;      // error 57
inline constexpr int IDS_INCOMPATIBLE_BOOT_TYPE = 158;  // error 58
inline constexpr int IDS_BOOTLOADER_DOWNGRADE = 160;
inline constexpr int IDS_INCOMPATIBLE_BOTH_BOOT_UNKNOWN = 162;     // error 62
inline constexpr int IDS_INCOMPATIBLE_BINARY_BOOT_UNKNOWN = 163;   // error 63
inline constexpr int IDS_INCOMPATIBLE_HANDSET_BOOT_UNKNOWN = 164;  // error 64
inline constexpr int IDS_UNKNOWN_ERROR = 168;
inline constexpr int IDS_EXIT_QUESTION = 169;
inline constexpr int IDS_HW_UPGRADE_REQUIRED = 171;
inline constexpr int IDS_RIGHTS_NOTICE = 176;
inline constexpr int IDS_APP_NAME = 177;
inline constexpr int IDS_PACKAGE_ENTRY_FAIL = 200;
inline constexpr int IDS_INIT_IN_PROGRESS_1_OF_2 = 202;
inline constexpr int IDS_INIT_IN_PROGRESS_SEARCH = 203;
inline constexpr int IDS_SAME_VERSION_ASK = 204;
inline constexpr int IDS_INCOMPATIBLE_DEV_CONTINUE = 207;  // error 07
inline constexpr int IDS_INCOMPATIBLE_REFUSED = 208;       // error 08
inline constexpr int IDS_INCOMPATIBLE_TYPE_CHANGE = 209;   // error 09
inline constexpr int IDS_INCOMPATIBLE_OTHER = 210;         // error 10
inline constexpr int IDS_APP_TITLE = 57344;
inline constexpr int IDS_BATTERY_WARNING = 57350;
inline constexpr int IDS_FILE_NOT_EXIST = 57351;
inline constexpr int IDS_SW_ALREADY_INSTALLED = 57353;
inline constexpr int IDS_MODEM_SW_LOWER_VERSION = 57354;
inline constexpr int IDS_OTHER_COMPANY_SW = 57355;
inline constexpr int IDS_COMPORT_READ_FAIL = 57356;
inline constexpr int IDS_COMPORT_WRITE_FAIL = 57357;
inline constexpr int IDS_NOT_CONNECTED = 57358;
inline constexpr int IDS_SELECT_FILE = 57359;
inline constexpr int IDS_CONFIRM_UPGRADE = 57360;
inline constexpr int IDS_INCOMPATIBLE_BINARY = 57361;
inline constexpr int IDS_CHECK_DATA_PORT = 57363;

}  // namespace tarvex
