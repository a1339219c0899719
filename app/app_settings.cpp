/*
 * Turns the settings file and the TARVEX_REGISTRY environment variable into the vendor address and
 * the registry that a front end searches.
 */
#include "app/app_settings.h"

#include <cstdlib>

#include "app/strings.h"

namespace tarvex {

std::string vendor_address(const platform::Settings& settings) {
    return settings.get_string(kSettingsSection, kVendorAddressKey,
                               std::string(kDefaultVendorAddress));
}

std::unique_ptr<Registry> open_configured_registry(const std::string& file_option,
                                                   const platform::Settings& settings,
                                                   std::string* error) {
    SysfsOptions sysfs;
    const std::string ids = settings.get_string(kSettingsSection, kHandsetUsbIdsKey, "");
    // An empty setting leaves sysfs.handset_ids as SysfsOptions sets it up. A malformed list ends
    // the call here, even when a registry file is named.
    if (!ids.empty()) {
        std::string why;
        if (!ParseUsbIdList(ids, &sysfs.handset_ids, &why)) {
            if (error) *error = settings.path().string() + ": " + kHandsetUsbIdsKey + ": " + why;
            return nullptr;
        }
    }
    return open_registry(file_option, std::getenv("TARVEX_REGISTRY"), sysfs, error);
}

}  // namespace tarvex
