#pragma once
// tarvex upgrade PACKAGE --modem: the dialog's modem-port path on a terminal. The package opener
// prepares the modem-port image, the handset's modem port is counted and asked for its
// versions, the question before the run is answered from --yes/--no or on the terminal, and the
// run shows its phase, percentage and time left.
#include <cstdio>

#include "app/cli/terminal_dialog.h"

namespace tarvex::cli {

// Exit status: 0 upgraded, 1 refused or failed.
int run_modem_upgrade(const UpgradeOptions& options, std::FILE* out, std::FILE* err);

}  // namespace tarvex::cli
