#include <cstdio>
#include <cstring>

#include "app/cli/commands.h"
#include "app/cli/modem_dialog.h"
#include "app/cli/terminal_dialog.h"
#include "platform/file_check.h"
#include "platform/program_text.h"

namespace tarvex::cli {

int run_upgrade(UpgradeOptions options) {
    if (options.modem) return run_modem_upgrade(options, stdout, stderr);
    TerminalDialog dialog(std::move(options), stdout, stderr);
    return dialog.run();
}

void explain_unreadable_package(const std::string& path, std::FILE* to) {
    const platform::ReadCheck check = platform::check_readable(path);
    std::string reason;
    switch (check.result) {
        case platform::ReadCheck::Result::readable:
            return;  // readable now: the reason was elsewhere
        case platform::ReadCheck::Result::not_regular:
            reason = "not a regular file";
            break;
        case platform::ReadCheck::Result::failed:
            reason = std::strerror(check.error.value());
            break;
    }
    std::fprintf(
        to, "%s\n",
        platform::paint(to, platform::Paint::error, "tarvex: " + path + ": " + reason).c_str());
}

}  // namespace tarvex::cli
