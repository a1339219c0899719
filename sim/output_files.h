#pragma once
// The files tarvex-sim leaves for the upgrader and for tests: a registry file naming its port, and
// the flash image with the finish records. Each is written whole or not at all.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "sim/handset.h"

namespace tarvex::sim {

// The device instance the registry file gives the simulated FTDI port.
inline constexpr std::string_view kSimDeviceInstance =
    "FTDIBUS\\VID_0403+PID_6001+TARVEXSIMA\\0000";

// A REGEDIT 5 string value: quoted, with its backslashes and quotes escaped.
std::string quoted(const std::string& s);

// REGEDIT 5 text with the port in SERIALCOMM and under the handset's FTDI service, the keys the
// upgrader's port search reads. A port name that starts with '/' is opened as it stands.
std::string registry_text(const std::string& port);
[[nodiscard]] bool write_registry_file(const std::filesystem::path& file, const std::string& port,
                                       std::string* error);

// One line per finish record, "record N: \"text\" YYYY-MM-DD hh:mm:ss", or a line saying that
// no finish request came.
std::string finish_records_text(const TransferState& transfer);
// The flash image to `file` and the finish records to `file` + ".finish".
[[nodiscard]] bool write_flash_files(const std::filesystem::path& file,
                                     std::span<const std::uint8_t> flash,
                                     const TransferState& transfer, std::string* error);

}  // namespace tarvex::sim
