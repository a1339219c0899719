#pragma once
// What a front end asks of one upgrade run. It is handed to the worker on the upgrade thread
// (CUpgradeWorker::request_upgrade, or CUpgradeProc::start_upgrade from the front end's thread);
// the worker takes what it needs from it and starts the run as WM_USER_START_UPGRADE would.
#include <optional>
#include <string>

namespace tarvex {

struct UpgradeRequest {
    std::string package_path;
    // A port chosen by hand: no search, the handset is expected on this port. Empty keeps the
    // worker's own choice (Port Setup's), and without one the candidate ports are searched.
    std::string port;
    // The chosen port's rate. The connection alternates 115200 and 460800 on a chosen port, so
    // this is the rate logged until the first attempt.
    int baud = 0;
    // START_DOWNGRADE, START_FORCE_STACK, START_FORCE_BOOT (core/messages.h).
    int option_bits = 0;
    // Development mode switched on or off for this run and after it, as WM_USER_DEV_MODE would
    // (off also drops a port chosen in Port Setup). Unset keeps the worker's own flag: the
    // desktop dialog keeps it up to date with WM_USER_DEV_MODE, and leaves it off at start-up
    // even when the dialog itself starts in development mode.
    std::optional<bool> dev_mode;
};

}  // namespace tarvex
