/*
 * Builds two kinds of text, a registry export for a port and a list of finish records, and writes
 * them to disk next to the raw flash image. The text builders touch no files, so their output can
 * be checked as strings. The writers pass the bytes on and return false as soon as one write
 * fails.
 */
#include "sim/output_files.h"

#include "platform/whole_file.h"

namespace tarvex::sim {

// Escapes while copying, so a\b comes out as "a\\b" with its quotes; an empty string gives "".
// Other characters pass unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string registry_text(const std::string& port) {
    const std::string instance(kSimDeviceInstance);
    std::string t = "Windows Registry Editor Version 5.00\n\n";
    t += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    t += "\"\\\\Device\\\\VCP0\"=" + quoted(port) + "\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX]\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX\\Enum]\n";
    // Here the instance is a string value and needs doubled backslashes; in the key paths below it
    // goes in unescaped, because bracketed paths take single ones.
    t += "\"0\"=" + quoted(instance) + "\n";
    t += "\"Count\"=dword:00000001\n";
    t += "\"NextInstance\"=dword:00000001\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + instance + "]\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\" + instance +
         "\\Device Parameters]\n";
    t += "\"PortName\"=" + quoted(port) + "\n";
    return t;
}

bool write_registry_file(const std::filesystem::path& file, const std::string& port,
                         std::string* error) {
    const std::string text = registry_text(port);
    return platform::write_whole_file(
        file.string(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error);
}

std::string finish_records_text(const TransferState& transfer) {
    // Keeps "never finished" apart from a finish with no records, which gives an empty text.
    if (!transfer.finished) return "no finish request received\n";
    std::string t;
    for (std::size_t i = 0; i < transfer.finish_records.size(); ++i) {
        const FinishRecord& r = transfer.finish_records[i];
        t += "record " + std::to_string(i + 1) + ": " + quoted(r.text) + " " + format_date(r.date) +
             "\n";
    }
    return t;
}

bool write_flash_files(const std::filesystem::path& file, std::span<const std::uint8_t> flash,
                       const TransferState& transfer, std::string* error) {
    // The flash goes first: if it fails, no records file is written, but a failure on the records
    // leaves the new flash file in place.
    if (!platform::write_whole_file(file.string(), flash, error)) return false;
    const std::string records = finish_records_text(transfer);
    std::filesystem::path records_file = file;
    // Appends to the file name itself, so flash.bin gives flash.bin.finish with the old extension
    // kept.
    records_file += ".finish";
    return platform::write_whole_file(
        records_file.string(),
        {reinterpret_cast<const std::uint8_t*>(records.data()), records.size()}, error);
}

}  // namespace tarvex::sim
