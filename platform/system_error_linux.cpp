/*
 * Copies strerror's text at once, before a later call can overwrite it.
 */
#include <cstring>

#include "platform/system_error.h"

namespace platform {

std::string system_error_text(int error) {
    return std::strerror(error);
}

}  // namespace platform
