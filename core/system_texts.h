#pragma once
// The system's own log texts that look wrong: misspellings, odd spacing and the Korean lines.
// They are kept exactly as the system writes them (logs are read side by side with the system's,
// and scripts search them), so do not correct them; a new text of ours is spelled plainly
// elsewhere. The string table's own texts are in app/strings.
#include <string_view>

namespace tarvex::system_text {

// Written once as the worker starts.
inline constexpr std::string_view kStartupBanner =
    "InitalizationInitalizationInitalizationInitalizationInitalizationInitalization.\r\n";
// Ten connection attempts without the versions.
inline constexpr std::string_view kAtRetransmitOverflow = "AT reTranmit Counter overflow\n";
// A frame resent five times unanswered (printf form: count, segment); no line end.
inline constexpr const char* kRetransmissionFull = "reTransmission count Full = [%d], segment:%d";
// The NV comparison ("same", "differ"); no line end.
inline constexpr std::string_view kNvSame = "NV version 같음.";
inline constexpr std::string_view kNvDiffer = "NV version 이 서로 다름 !!!!!!!!!!!!!!!!";
// The setup response echoed another mode; no line end.
inline constexpr std::string_view kSetupModeWrong = "setup response에서 잘못된 mode 값이 왔다!!";
// The compatibility decision (printf forms: the segments sent).
inline constexpr const char* kStackAreaOnly = "Stack 영역만 전송합니다 [%d]\n";
inline constexpr const char* kWholeImage = "Bootloader 영역까지 전부 전송합니다 [%d]\n";
inline constexpr std::string_view kMmiSame = "MMI 버전이 서로 같음.";
// The package's checks, followed by "pass" or "fail" and a line end.
inline constexpr std::string_view kZippedBinaryCheck = "zipped bianry check parse bsp ver : ";
inline constexpr std::string_view kBinaryMmiCheck = "bianry MMI version check parse bsp ver : ";
inline constexpr std::string_view kBinaryMmiNvCheck =
    "bianry MMI NV version check parse bsp ver : ";
inline constexpr std::string_view kBinaryCheck = "bianry check parse bsp ver : ";

// The desktop title in development mode, before the version.
inline constexpr std::string_view kDevelopmentTitle = "DEVELPEMENT mode enable - v";
// The cable-lost warning's box (the terminal writes it too).
inline constexpr std::string_view kCableLostBox =
    "Cable connection lost!\n Turn off and on modem and Retry again";
// Logged when a package's check fails, before its box.
inline constexpr std::string_view kPackageFailureNoted = "WM_USER_BTN_CTRLoccur\n";
// The stack text of an emergency handset in development mode.
inline constexpr std::string_view kEmergencyStackText = "EMERENCY";

}  // namespace tarvex::system_text
