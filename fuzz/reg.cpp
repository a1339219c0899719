// The registry file parser: whatever text a --registry file or TARVEX_REGISTRY names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvex::MemoryRegistry registry;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (tarvex::ParseRegText(text, "fuzz.reg", &registry, &error)) {
        // What parsed must read back through the walk the port search does, and write back out.
        tarvex::RegKey key;
        if (registry.OpenKey(tarvex::regkey::kSerialComm, &key) == tarvex::RegResult::kOk) {
            std::string name;
            tarvex::RegValue value;
            for (std::uint32_t i = 0; key.EnumValue(i, &name, &value) == tarvex::RegResult::kOk;
                 ++i) {
            }
        }
        tarvex::MemoryRegistry again;
        if (!tarvex::ParseRegText(registry.ToRegText(), "again.reg", &again, &error))
            __builtin_trap();
    }
    return 0;
}
