#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/cli/commands.h"
#include "app/cli/modem_dialog.h"
#include "app/cli/terminal_dialog.h"
#include "platform/program_text.h"

namespace tarvex::cli {

int run_upgrade(UpgradeOptions options) {
    if (options.modem) return run_modem_upgrade(options, stdout, stderr);
    TerminalDialog dialog(std::move(options), stdout, stderr);
    return dialog.run();
}

void explain_unreadable_package(const std::string& path, std::FILE* to) {
    int err = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        std::fprintf(
            to, "%s\n",
            platform::paint(to, platform::Paint::error, "tarvex: " + path + ": not a regular file")
                .c_str());
        return;
    } else if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
        err = errno;
    } else {
        ::close(fd);
        return;  // readable now: the reason was elsewhere
    }
    std::fprintf(
        to, "%s\n",
        platform::paint(to, platform::Paint::error, "tarvex: " + path + ": " + std::strerror(err))
            .c_str());
}

}  // namespace tarvex::cli
