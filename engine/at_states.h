#pragma once
// The AT dialogue's states (m_nAtState) by the system's numbers. AtDialogue uses 0 to 6 and 25
// to 27, UpgraderRestart 10 to 12; 13 is the segment transfer's. Scoped, so a state is never
// taken for a count or a string number; the system's names stay usable unqualified.
namespace tarvex {

enum class AtState : int {
    AT_WAIT_OK = 0,
    AT_WAIT_HWVER = 1,
    AT_WAIT_HWVER_OK = 2,
    AT_WAIT_GGMR = 5,
    AT_WAIT_GGMR_OK = 6,
    AT_WAIT_DOWNLOAD_OK = 10,
    AT_WAIT_UPAPP = 11,
    AT_WAIT_START = 12,
    AT_BINARY = 13,
    AT_WAIT_SYSVER = 25,
    AT_WAIT_NV_VER = 26,
    AT_WAIT_NEW_NVM_OK = 27,
};
using enum AtState;

}  // namespace tarvex
