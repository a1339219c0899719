// Linux keeps every setting in its INI file.
#include "platform/settings.h"
#include "platform/settings_store.h"

namespace platform::settings_store {

Store::Store() : ini_(Settings::default_path()) {}
Store::Store(std::string key, std::filesystem::path ini)
    : key_(std::move(key)), ini_(std::move(ini)) {}

// With false here, Settings works on its INI file for reads and writes alike and does not reach
// the methods below.
bool Store::keeps(const std::filesystem::path&) const {
    return false;
}
bool Store::exists() const {
    return false;
}
std::vector<Entry> Store::read() const {
    return {};
}
// Fails with a text, so a direct caller cannot take the entry as kept.
bool Store::write(const Entry&, bool, std::string* error) const {
    if (error) *error = "no settings key on this system";
    return false;
}
void Store::remove() const {}

}  // namespace platform::settings_store
