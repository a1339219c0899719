/*
 * Hands the code, cast to the unsigned DWORD, to win32::error_text.
 */
#include "platform/system_error.h"
#include "platform/win32_text.h"

namespace platform {

std::string system_error_text(int error) {
    return win32::error_text(static_cast<DWORD>(error));
}

}  // namespace platform
