#include <cstdio>

#include "app/cli/commands.h"
#include "app/cli/modem_dialog.h"
#include "app/cli/terminal_dialog.h"
#include "app/package_digest.h"
#include "app/package_note.h"
#include "platform/file_open.h"
#include "platform/program_text.h"

namespace tarvex::cli {

bool package_is_expected(const UpgradeOptions& options, std::FILE* to) {
    if (options.expect_sha256.empty()) return true;
    const PackageDigest d = digest_package(options.package);
    if (!d.digest) {
        std::fprintf(to, "%s\n",
                     platform::paint(to, platform::Paint::error, "tarvex: " + d.error).c_str());
        return false;
    }
    if (*d.digest == options.expect_sha256) return true;
    std::fprintf(
        to, "%s\n",
        platform::paint(to, platform::Paint::error,
                        digest_mismatch_text(options.package, *d.digest, options.expect_sha256))
            .c_str());
    return false;
}

namespace {

// A log that was asked for and cannot be written would leave a run that no one can look into
// afterwards: the run does not start.
bool log_file_opens(const UpgradeOptions& options, std::FILE* to) {
    if (options.log_file.empty()) return true;
    std::string reason;
    std::FILE* f = platform::open_for_append(options.log_file, &reason);
    if (f) {
        std::fclose(f);
        return true;
    }
    std::fprintf(
        to, "%s\n",
        platform::paint(to, platform::Paint::error,
                        "tarvex: cannot open the log file " + options.log_file + ": " + reason)
            .c_str());
    return false;
}

}  // namespace

int run_upgrade(UpgradeOptions options) {
    // Before the registry is read or a port opened: a package that is not the published one
    // never reaches a handset.
    if (!package_is_expected(options, stderr)) return 1;
    if (!log_file_opens(options, stderr)) return 1;
    if (options.modem) return run_modem_upgrade(options, stdout, stderr);
    TerminalDialog dialog(std::move(options), stdout, stderr);
    return dialog.run();
}

void explain_package(const std::string& path, std::FILE* to) {
    const std::string note = package_note(path);
    if (note.empty()) return;  // the file itself is sound: the reason is in the image
    std::fprintf(to, "%s\n",
                 platform::paint(to, platform::Paint::error, "tarvex: " + note).c_str());
}

}  // namespace tarvex::cli
