#include <poll.h>

#include "app/cli/terminal_question.h"

namespace tarvex::cli {

bool input_ready(std::chrono::milliseconds within) {
    pollfd p{0, POLLIN, 0};
    // A closed or failed input is ready too: the read that follows says so.
    return ::poll(&p, 1, static_cast<int>(within.count())) != 0;
}

}  // namespace tarvex::cli
