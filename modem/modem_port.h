#pragma once
// The dialog's side of the handset's USB modem port: finding it under the modem device class,
// probing it, and the raw reads and writes of the modem-port upgrade. Everything blocks within
// the port's time-outs and waits on the platform clock (platform::Pause), so the whole path
// runs in virtual time behind a fake device.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/log_sink.h"
#include "platform/modem_device.h"
#include "platform/pause.h"
#include "platform/registry.h"

namespace tarvex {

// What one reply of the handset's modem port is read into.
inline constexpr int kReplyBuffer = 64;

// A driver description names the handset when it begins with one of these, tested in order.
// Only the ports of the last two are probed by ScanModemPorts; FindModemPort probes every one.
struct ModemDescription {
    std::string_view text;
    bool probed_by_scan;
};
inline constexpr ModemDescription kModemDescriptions[] = {
    {"VESPERAN USB Modem", false},        {"Vorn Mobile USB Modem", false},
    {"Vorn RM_4470 USB Modem", true},     {"Quorvel QZ USB Modem", true},
    {"Quorvel RM-4470 USB Modem", false},
};
// Index into kModemDescriptions, or -1.
int MatchModemDescription(std::string_view driver_desc);

// Instances 0000..0099 of the modem class are looked at.
inline constexpr int kModemInstances = 100;

// A message for the user: a string-table number, or a text of the modem path's own.
struct ModemMessage {
    int string_number = 0;
    std::string text;
    bool operator==(const ModemMessage&) const = default;
};
// A found port that refuses its line settings.
inline constexpr std::string_view kCheckConnectionText = "Please check your connection.";

using ModemDeviceFactory = std::function<std::unique_ptr<platform::ModemDevice>()>;

class ModemPort {
  public:
    ModemPort(const Registry& registry, ModemDeviceFactory make_device, platform::Pause& pause,
              LogSink& log);
    ~ModemPort();
    ModemPort(const ModemPort&) = delete;
    ModemPort& operator=(const ModemPort&) = delete;

    // Counts the handset's modem ports into m_nModemCount; progress(i) follows the instances.
    // False (with m_strMessage) for several handsets, or none when no upgrade is in progress.
    [[nodiscard]] bool ScanModemPorts(const std::function<void(int)>& progress = {});
    // Finds the handset's port again and leaves it open and configured in m_hModemPort.
    // False with m_strMessage when it cannot.
    [[nodiscard]] bool FindModemPort();
    // Any answer to "AT+CEXT=1" and "AT+GGMM" shows the port is alive. Always closes the device.
    [[nodiscard]] bool ProbeModemPort(std::unique_ptr<platform::ModemDevice> handle);
    // 115200 8N1, DTR and RTS on, the port's time-outs. A port that refuses is closed and the
    // failure returned: the caller ends its step with kCheckConnectionText.
    [[nodiscard]] bool ConfigureModemPort(platform::ModemDevice& handle);

    // What the driver holds, at most size bytes; 0 when nothing has arrived.
    int ReadModemPort(platform::ModemDevice& handle, std::uint8_t* buffer, int size);
    // After 300 ms, everything that has arrived, up to size bytes.
    int ReadModemReply(std::uint8_t* buffer, int size);
    // After 5 ms, everything that has arrived, up to size bytes.
    int ReadModemShort(std::uint8_t* buffer, int size);
    // Reads in pieces of at most `piece` bytes until nothing more arrives.
    int ReadModemPieces(std::uint8_t* buffer, int size, int piece);
    // Completes a write: the device has passed the bytes on. counter keeps the bytes taken.
    bool WaitWriteDone(platform::ModemDevice& handle, int& counter);
    // True when every byte was taken.
    [[nodiscard]] bool WriteModem(const void* data, int length);
    [[nodiscard]] bool WriteModem(std::string_view text) {
        return WriteModem(text.data(), static_cast<int>(text.size()));
    }
    // Bytes taken; a failed write waits 500 ms instead of completing (query packets).
    int WriteModemQuick(const void* data, int length);
    void CloseModemPort();

    bool is_open() const { return m_hModemPort != nullptr; }
    platform::Pause& pause() { return pause_; }

    int m_nModemCount = 0;
    std::string m_strModemPort;  // the port name (relative to /dev/, or a full path)
    ModemMessage m_strMessage;
    std::unique_ptr<platform::ModemDevice> m_hModemPort;
    // Set while the handset restarts: the searches then accept finding no port.
    std::atomic<bool> m_bMmiInProgress{false};

  private:
    // The port named by modem class instance i that matches, or -1 (name in *port).
    int instance_port(int i, std::string* port);
    void release(platform::ModemDevice& handle);
    int read_reply(platform::ModemDevice& handle, std::uint8_t* buffer, int size, int wait_ms);
    void log(const std::string& text, std::uint32_t colour = colour::kBlack,
             int kind = LOG_KIND_INFO);
    void log_bytes(const void* data, int length, int kind);

    const Registry& registry_;
    ModemDeviceFactory make_device_;
    platform::Pause& pause_;
    LogSink& log_;
};

}  // namespace tarvex
