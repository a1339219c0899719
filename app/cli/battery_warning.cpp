/*
 * Settles the battery question before a run: battery_confirmed loads the text, ask chooses between
 * a given answer, no terminal and a prompt, and the result also goes to the JSON events if there
 * are any.
 */
#include "app/cli/battery_warning.h"

#include <iostream>
#include <string>

#include "app/strings.h"
#include "core/string_ids.h"
#include "platform/this_process.h"

namespace tarvex::cli {

namespace {

bool ask(const UpgradeOptions& options, const std::string& text, std::FILE* out, std::FILE* err) {
    if (options.answer && *options.answer) {
        if (!options.quiet) std::fprintf(out, "%s yes\n", text.c_str());
        return true;
    }
    if (!platform::is_terminal(stdin)) {
        std::fprintf(err, "%s\nNo terminal to answer on; give --yes to confirm it. Going on.\n",
                     text.c_str());
        return true;
    }
    std::fprintf(out, "%s [Y/n] ", text.c_str());
    // The prompt has no line end, so a buffered stream could hold it back while getline waits.
    std::fflush(out);
    std::string line;
    // End of input is the box closed: Cancel.
    if (!std::getline(std::cin, line)) return false;
    // Only the first character counts: "yes" confirms, " yes" with a leading space cancels.
    return line.empty() || line[0] == 'y' || line[0] == 'Y';
}

}  // namespace

bool battery_confirmed(const UpgradeOptions& options, std::FILE* out, std::FILE* err,
                       JsonEvents* json) {
    const std::string text = without_padding(load_string(IDS_BATTERY_WARNING).value_or(""));
    const bool ok = ask(options, text, out, err);
    std::fflush(out);
    if (json) json->question(IDS_BATTERY_WARNING, ok);
    return ok;
}

}  // namespace tarvex::cli
