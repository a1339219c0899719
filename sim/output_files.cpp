#include "sim/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvex::sim {
namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string os_error(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::string registry_text(const std::string& port) {
    const std::string instance(kSimDeviceInstance);
    std::string t = "Windows Registry Editor Version 5.00\n\n";
    t += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n";
    t += "\"\\\\Device\\\\VCP0\"=" + quoted(port) + "\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX]\n\n";
    t += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX\\Enum]\n";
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
    return write_file_whole(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            error);
}

std::string finish_records_text(const TransferState& transfer) {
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
    if (!write_file_whole(file, flash, error)) return false;
    const std::string records = finish_records_text(transfer);
    std::filesystem::path records_file = file;
    records_file += ".finish";
    return write_file_whole(records_file,
                            {reinterpret_cast<const std::uint8_t*>(records.data()), records.size()},
                            error);
}

bool write_file_whole(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                      std::string* error) {
    std::filesystem::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = os_error("cannot create", tmp);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = os_error("cannot write", tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        if (error) *error = os_error("cannot write", tmp);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        if (error) *error = os_error("cannot rename into place", file);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tarvex::sim
