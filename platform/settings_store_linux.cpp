// Linux keeps every setting in its INI file.
#include "platform/settings_store.h"

namespace platform::settings_store {

bool keeps(const std::filesystem::path&) {
    return false;
}
bool exists() {
    return false;
}
std::vector<Entry> read() {
    return {};
}
bool write(const Entry&, bool, std::string* error) {
    if (error) *error = "no settings key on this system";
    return false;
}

}  // namespace platform::settings_store
