#pragma once
// A modem-port image that the simulated handset takes as it starts (ModemHandsetConfig's
// defaults): the model text in place, a version record newer than the handset's with the same
// dates and NV text, and the handset's boot signature, so no boot erase is forced. The rest is a
// pattern that no run of equal bytes hides a misplaced block in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::sim {

inline std::vector<std::uint8_t> sample_modem_image(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    auto put = [&](std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), &b[at]); };
    put(28, "Quorvel QZ New LCD");
    put(0x3FF, " QZ_2.15.0_MQV  Jan 10 2020 10:00:00 NV:N1.00_0001");
    put(0x8000, "BOOT_V1.00");
    b[0x800A] = 0;
    return b;
}

}  // namespace tarvex::sim
