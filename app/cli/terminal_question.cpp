/*
 * Prints a yes/no question and reads one line for its answer. One function serves both forms: with
 * a callback it waits in short slices so that the question can be withdrawn, without one it blocks
 * in the read.
 */
#include "app/cli/terminal_question.h"

#include <iostream>

#include "platform/this_process.h"

namespace tarvex::cli {

std::optional<bool> ask_on_terminal_while(const std::string& text, bool no_terminal, std::FILE* out,
                                          std::FILE* err, const std::function<bool()>& over) {
    if (!platform::is_terminal(stdin)) {
        std::fprintf(err, "%s\nNo terminal to answer on%s. Answering %s.\n", text.c_str(),
                     no_terminal ? "" : "; give --yes or --no", no_terminal ? "yes" : "no");
        return no_terminal;
    }
    std::fprintf(out, "%s [y/N] ", text.c_str());
    std::fflush(out);
    if (over) {
        using namespace std::chrono_literals;
        while (!input_ready(100ms)) {
            if (over()) {
                std::fputc('\n', out);
                std::fflush(out);
                return std::nullopt;
            }
        }
    }
    std::string line;
    // Input that ends before a line is typed counts as no.
    if (!std::getline(std::cin, line)) return false;
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

bool ask_on_terminal(const std::string& text, bool no_terminal, std::FILE* out, std::FILE* err) {
    // With no callback the wait loop is skipped, so the inner call has an answer each time.
    return ask_on_terminal_while(text, no_terminal, out, err, nullptr).value_or(false);
}

}  // namespace tarvex::cli
