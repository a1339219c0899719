#pragma once
// Finding the handset's FTDI ports: a port is a candidate when SERIALCOMM lists it now and a
// device key of the handset's FTDI driver service names it. Also the port list of Port Setup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_sink.h"
#include "platform/registry.h"

namespace tarvex {

// One candidate serial port.
struct port_info_s {
    std::uint8_t found = 0;  // 1 once the port answered as a handset
    std::string port_name;   // exactly as SERIALCOMM holds it
    int baud_rate = 0;       // the rate it answered at
    bool operator==(const port_info_s&) const = default;
};

// SERIALCOMM is read into a table of this many names; later values are ignored.
inline constexpr std::size_t kMaxSerialCommPorts = 255;

// The worker's port-search state and operations. The worker owns one and calls SearchPorts
// before probing; the lists stay readable until the next search.
class PortSearch {
  public:
    PortSearch(const Registry& registry, LogSink& log) : registry_(registry), log_(log) {}

    // Rebuilds every list; returns the number of candidates (the size of m_portInfoList).
    int SearchPorts();
    // Collects the device-instance paths of the FTDI driver service into FTDIPortPathInfo.
    void ReadFTDIService();
    // Collects the port names below those device keys into m_FTDIPortList.
    void SearchFTDI();
    // Looks for "PortName" in key\name, else in its subkeys (not below "Properties").
    void FindPortName(const RegKey& key, std::string_view name);

    std::vector<port_info_s> m_portInfoList;
    std::vector<std::string> m_serialCommPorts;
    std::vector<std::string> FTDIPortPathInfo;
    std::vector<std::string> m_FTDIPortList;

  private:
    void Log(const std::string& text, std::uint32_t colour = colour::kBlack);
    void FindPortNameAt(const RegKey& key, std::string_view name, std::size_t depth);

    const Registry& registry_;
    LogSink& log_;
};

// The names of SERIALCOMM for the Port Setup list: at most kMaxSerialCommPorts, ordered by the
// number that ends each name (COM9 before COM10, ttyUSB9 before ttyUSB10); names with equal
// numbers keep SERIALCOMM order. Empty when the key cannot be opened.
std::vector<std::string> EnumerateSetupPorts(const Registry& registry);

// The number that ends a port name ("COM10" -> 10, "ttyUSB3" -> 3, "tty" -> 0), saturating.
std::uint64_t PortNumber(std::string_view name);

}  // namespace tarvex
