#include <windows.h>

#include "app/cli/terminal_question.h"

namespace tarvex::cli {

bool input_ready(std::chrono::milliseconds within) {
    // A console's input is signalled by any event (a key, the mouse, the focus); a read that then
    // waits for a whole line goes on waiting as the question always did.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;
    return ::WaitForSingleObject(in, static_cast<DWORD>(within.count())) != WAIT_TIMEOUT;
}

}  // namespace tarvex::cli
