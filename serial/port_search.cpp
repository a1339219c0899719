/*
 * Finds the serial ports that belong to FTDI devices by reading the registry. SERIALCOMM gives the
 * port names, the FTDI service's subkeys give device paths, and the keys under those paths give
 * each device's PortName. SearchPorts runs the steps in that order, because SearchFTDI walks the
 * paths ReadFTDIService has collected, and keeps the names found on both sides. The lists are
 * members rebuilt by each search, while EnumerateSetupPorts uses none of them and returns the
 * SERIALCOMM names sorted by number.
 */
#include "serial/port_search.h"

#include <algorithm>
#include <limits>

namespace tarvex {

namespace {

struct SerialCommList {
    std::vector<std::string> names;
    bool truncated = false;  // more values than the table holds
};

// SERIALCOMM's value data in enumeration order, up to the first index that cannot be read.
// Read access is enough: nothing here writes to the key.
SerialCommList ReadSerialComm(const Registry& registry) {
    SerialCommList list;
    RegKey key;
    // A key that cannot be opened gives an empty list, the same as a key without values.
    if (registry.OpenKey(regkey::kSerialComm, &key) != RegResult::kOk) return list;
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        RegValue value;
        if (key.EnumValue(index, &name, &value) != RegResult::kOk) break;
        // A value that is not text names no port.
        if (value.type != RegType::kString) continue;
        // Checked before adding, so a table that is exactly full does not count as truncated; only
        // one more text value sets the flag.
        if (list.names.size() == kMaxSerialCommPorts) {
            list.truncated = true;
            break;
        }
        list.names.push_back(std::move(value.text));
    }
    return list;
}

}  // namespace

void PortSearch::Log(const std::string& text, std::uint32_t colour) {
    log_.WriteLog(text, colour, LOG_KIND_INFO);
}

int PortSearch::SearchPorts() {
    SerialCommList serial_comm = ReadSerialComm(registry_);
    m_serialCommPorts = std::move(serial_comm.names);
    for (const auto& port : m_serialCommPorts) Log("found " + port + " port\n");
    if (serial_comm.truncated)
        Log("SERIALCOMM lists more than " + std::to_string(kMaxSerialCommPorts) +
                " ports; the rest are not searched\n",
            colour::kRed);

    // The steps below only append, so without clearing a second search would list the earlier
    // finds again.
    m_portInfoList.clear();
    m_FTDIPortList.clear();
    FTDIPortPathInfo.clear();

    ReadFTDIService();
    Log("found in Registry, FTDI " + std::to_string(FTDIPortPathInfo.size()) + " port\n");
    for (const auto& path : FTDIPortPathInfo) Log(path + "\n");

    SearchFTDI();
    Log("found FTDI " + std::to_string(m_FTDIPortList.size()) + " port\n");
    for (const auto& port : m_FTDIPortList) Log(port + "\n");

    // SERIALCOMM order, no de-duplication: a name listed twice is probed twice.
    for (const auto& port : m_serialCommPorts) {
        // The comparison is exact, case included. With SERIALCOMM holding COM3, COM1, COM7 and the
        // FTDI list COM7, COM3, the result is COM3, COM7.
        if (std::find(m_FTDIPortList.begin(), m_FTDIPortList.end(), port) == m_FTDIPortList.end())
            continue;
        m_portInfoList.push_back({0, port, 0});
        Log("found match FTDI-current port " + port + " port\n");
    }

    Log("search complete " + std::to_string(m_portInfoList.size()) + " port\n");
    for (const auto& info : m_portInfoList) Log(info.port_name + "\n");
    return static_cast<int>(m_portInfoList.size());
}

void PortSearch::ReadFTDIService() {
    RegKey service;
    if (registry_.OpenKey(regkey::kFtdiService, &service) != RegResult::kOk) return;
    RegKeyInfo info;
    if (service.QueryInfo(&info) != RegResult::kOk) return;
    // A subkey that cannot be read is skipped, so one bad entry does not hide the others.
    for (std::uint32_t k = 0; k < info.subkey_count; ++k) {
        std::string subkey_name;
        if (service.EnumKey(k, &subkey_name) != RegResult::kOk) continue;
        // The log has always called the service by the handset's older name.
        Log("FTSER2K_VR_QZ\\" + subkey_name + " : \n");
        RegKey subkey;
        if (service.Open(subkey_name, &subkey) != RegResult::kOk) continue;
        RegKeyInfo sub_info;
        if (subkey.QueryInfo(&sub_info) != RegResult::kOk) continue;
        for (std::uint32_t v = 0; v < sub_info.value_count; ++v) {
            std::string name;
            RegValue value;
            RegResult r = subkey.EnumValue(v, &name, &value);
            // The count was taken before the loop; if values have gone since, the enumeration ends
            // here early, while other errors cost just the one value.
            if (r == RegResult::kNoMoreItems) break;
            if (r != RegResult::kOk) continue;
            // These two are the service's own bookkeeping; the remaining text values are taken as
            // device paths.
            if (EqualsIgnoreCase(name, "Count") || EqualsIgnoreCase(name, "NextInstance")) continue;
            if (value.type != RegType::kString) continue;
            FTDIPortPathInfo.push_back(value.text);
            Log("ADD FTDIPortPathInfo list - " + value.text + "\n");
        }
    }
}

void PortSearch::SearchFTDI() {
    for (const auto& path : FTDIPortPathInfo) {
        RegKey device;
        // An empty or malformed path opens nothing (rather than the whole Enum tree).
        if (registry_.OpenKey(std::string(regkey::kEnumPrefix) + path, &device) != RegResult::kOk)
            continue;
        RegKeyInfo info;
        if (device.QueryInfo(&info) != RegResult::kOk) continue;
        // Each subkey of the device path is searched as a tree of its own, so one path can yield
        // several ports.
        for (std::uint32_t k = 0; k < info.subkey_count; ++k) {
            std::string name;
            if (device.EnumKey(k, &name) != RegResult::kOk) continue;
            FindPortName(device, name);
        }
    }
}

void PortSearch::FindPortName(const RegKey& key, std::string_view name) {
    FindPortNameAt(key, name, 0);
}

// Searches depth first and stops at the first text PortName on a branch: the keys below it are not
// visited, but its siblings still are.
void PortSearch::FindPortNameAt(const RegKey& key, std::string_view name, std::size_t depth) {
    // The stores refuse deeper trees; this only keeps a faulty store from exhausting the stack.
    if (depth >= kMaxKeyDepth) return;
    RegKey sub;
    if (key.Open(name, &sub) != RegResult::kOk) return;
    RegKeyInfo info;
    if (sub.QueryInfo(&info) != RegResult::kOk) return;
    for (std::uint32_t v = 0; v < info.value_count; ++v) {
        std::string value_name;
        RegValue value;
        if (sub.EnumValue(v, &value_name, &value) != RegResult::kOk) continue;
        // A PortName that is not text is passed over, and the search goes on into the subkeys.
        if (!EqualsIgnoreCase(value_name, "PortName") || value.type != RegType::kString) continue;
        m_FTDIPortList.push_back(value.text);
        Log("@@ADD FTDI list - " + value.text + "\n", colour::kRed);
        return;
    }
    for (std::uint32_t k = 0; k < info.subkey_count; ++k) {
        std::string child;
        if (sub.EnumKey(k, &child) != RegResult::kOk) continue;
        // Properties holds the device's property store, never its port.
        if (EqualsIgnoreCase(child, "Properties")) continue;
        FindPortNameAt(sub, child, depth + 1);
    }
}

// Reads the digits at the end of a name: "COM12" gives 12, "A2B10" gives 10, and a name without
// trailing digits gives 0.
std::uint64_t PortNumber(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (char c : name.substr(start)) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests n * 10 + digit > kMax without computing it, since the product could wrap. At n =
        // 1844674407370955161 a 5 still fits and gives kMax exactly, while a 6 makes the limit
        // 1844674407370955160 and returns kMax early. Overlong numbers thus sort last.
        if (n > (kMax - digit) / 10) return kMax;
        n = n * 10 + digit;
    }
    return n;
}

std::vector<std::string> EnumerateSetupPorts(const Registry& registry) {
    std::vector<std::string> ports = ReadSerialComm(registry).names;
    // Ordering by number puts COM2 before COM10, which a plain text sort would reverse. The stable
    // sort keeps names with equal numbers, such as those without digits, in registry order.
    std::stable_sort(ports.begin(), ports.end(), [](const std::string& a, const std::string& b) {
        return PortNumber(a) < PortNumber(b);
    });
    return ports;
}

}  // namespace tarvex
