#pragma once
// The settings both front ends read: the vendor web address, the handset's USB ids, and the
// registry store they search.
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/settings.h"

namespace tarvex {

// Section and keys of the settings file (besides DEVELOPMENT/DEV and COMPORT).
inline constexpr const char* kSettingsSection = "SETTINGS";
inline constexpr const char* kVendorAddressKey = "VendorAddress";
inline constexpr const char* kHandsetUsbIdsKey = "HandsetUsbIds";
// 1 while the last run's transfer began and did not complete (the handset is left in its
// upgrader); 0 once a run reached the handset's own software or completed.
inline constexpr const char* kTransferCutKey = "TransferCut";

std::string vendor_address(const platform::Settings& settings);

// The --registry file, else $TARVEX_REGISTRY, else the sysfs view with the handset ids of the
// settings. nullptr and *error when a file cannot be read or the id list is malformed.
[[nodiscard]] std::unique_ptr<Registry> open_configured_registry(const std::string& file_option,
                                                                 const platform::Settings& settings,
                                                                 std::string* error);

}  // namespace tarvex
