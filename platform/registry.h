#pragma once
// A read-only view of the part of a Windows-style registry that the port searches read, below
// HKEY_LOCAL_MACHINE. Three stores give it: an in-memory tree (tests), a REGEDIT 5 text file
// (tests, the simulator, --registry FILE) and a view built from Linux sysfs.
//
// Key and value names compare case-insensitively (ASCII), as the Windows registry does; data is
// returned exactly as stored. Paths separate keys with one backslash.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class RegResult {
    kOk,
    kNotFound,     // no such key or value
    kNoMoreItems,  // enumeration index past the end
    kInvalidName,  // empty path component, or deeper than the registry allows
    kWrongType,    // a string asked of a dword value or the reverse
    kAccessDenied,
    kIoError,
};
const char* RegResultText(RegResult result);

enum class RegType { kString, kDword };

struct RegValue {
    RegType type = RegType::kString;
    std::string text;         // kString
    std::uint32_t dword = 0;  // kDword

    static RegValue String(std::string text) { return {RegType::kString, std::move(text), 0}; }
    static RegValue Dword(std::uint32_t value) { return {RegType::kDword, {}, value}; }
    bool operator==(const RegValue&) const = default;
};

struct RegKeyInfo {
    std::uint32_t subkey_count = 0;
    std::uint32_t value_count = 0;
};

// Well-known keys of the port searches.
namespace regkey {
inline constexpr std::string_view kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr std::string_view kFtdiServiceName = "FTSER2K_VR_TARVEX";
inline constexpr std::string_view kFtdiService =
    "SYSTEM\\CurrentControlSet\\services\\FTSER2K_VR_TARVEX";
// Followed by a device-instance path.
inline constexpr std::string_view kEnumPrefix = "SYSTEM\\CurrentControlSet\\Enum\\";
// The modem device class; instances are its subkeys 0000, 0001, ...
inline constexpr std::string_view kModemClass =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}";
}  // namespace regkey

// Windows refuses keys nested deeper than this; the limit also bounds every recursive walk.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameLength = 255;

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct RegNode;

// An open key. Closing is dropping it (or Close()); a key keeps the tree it was opened from
// alive, so it stays valid whatever happens to the store.
class RegKey {
  public:
    RegKey() = default;
    bool is_open() const { return node_ != nullptr; }
    void Close() { node_.reset(); }

    // sub_path may name several levels ("Enum\\FTDIBUS\\X").
    [[nodiscard]] RegResult Open(std::string_view sub_path, RegKey* out) const;
    [[nodiscard]] RegResult QueryInfo(RegKeyInfo* info) const;
    // Subkeys and values in store order; kNoMoreItems past the end.
    [[nodiscard]] RegResult EnumKey(std::uint32_t index, std::string* name) const;
    [[nodiscard]] RegResult EnumValue(std::uint32_t index, std::string* name,
                                      RegValue* value) const;
    [[nodiscard]] RegResult QueryValue(std::string_view name, RegValue* value) const;
    [[nodiscard]] RegResult QueryString(std::string_view name, std::string* text) const;
    [[nodiscard]] RegResult QueryDword(std::string_view name, std::uint32_t* value) const;

  private:
    friend class MemoryRegistry;
    explicit RegKey(std::shared_ptr<const RegNode> node) : node_(std::move(node)) {}
    std::shared_ptr<const RegNode> node_;
};

// Stores are read from several threads at once (the dialog's modem search and the worker's
// FTDI search): OpenKey and everything on the keys it gives must be safe for that.
class Registry {
  public:
    virtual ~Registry() = default;
    // path below HKEY_LOCAL_MACHINE; the empty path opens HKEY_LOCAL_MACHINE itself.
    [[nodiscard]] virtual RegResult OpenKey(std::string_view path, RegKey* out) const = 0;
};

// Operations that a test can make fail, for the fake registry's scripted faults.
enum class RegOp { kOpen, kQueryInfo, kEnumKey, kEnumValue };

// An in-memory tree. Build it first, then read it: changing it while another thread reads is
// not supported.
class MemoryRegistry : public Registry {
  public:
    MemoryRegistry();
    [[nodiscard]] RegResult OpenKey(std::string_view path, RegKey* out) const override;

    // Creates the key and every missing key above it; names keep the first spelling given.
    [[nodiscard]] RegResult CreateKey(std::string_view path);
    // Creates the key when needed; replaces a value of the same name (any case).
    [[nodiscard]] RegResult SetValue(std::string_view path, std::string_view name, RegValue value);
    [[nodiscard]] RegResult SetString(std::string_view path, std::string_view name,
                                      std::string_view text) {
        return SetValue(path, name, RegValue::String(std::string(text)));
    }
    [[nodiscard]] RegResult SetDword(std::string_view path, std::string_view name,
                                     std::uint32_t value) {
        return SetValue(path, name, RegValue::Dword(value));
    }
    // From now on, op on the key at path (at enumeration index `index`; ignored for kOpen and
    // kQueryInfo) gives `code`.
    [[nodiscard]] RegResult InjectFault(std::string_view path, RegOp op, std::uint32_t index,
                                        RegResult code);

    // Every key with its values, in order, as REGEDIT 5 text (the form LoadRegFile reads).
    std::string ToRegText() const;

  private:
    std::shared_ptr<RegNode> root_;
};

// REGEDIT 5 text ("Windows Registry Editor Version 5.00"; the README's "Registry files").
// On failure returns false and sets *error to "<source> line N: <what is wrong>".
[[nodiscard]] bool ParseRegText(std::string_view text, std::string_view source, MemoryRegistry* out,
                                std::string* error);
[[nodiscard]] std::unique_ptr<MemoryRegistry> LoadRegFile(const std::filesystem::path& file,
                                                          std::string* error);

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};
// FTDI's own ids for the chips the handset ships with: 0403:6001, 6010, 6011, 6014, 6015.
std::vector<UsbId> DefaultHandsetUsbIds();
// "0403:6001, 0403:6015" (hex, separated by commas and/or spaces) -> ids; false and *error
// naming the bad item otherwise.
[[nodiscard]] bool ParseUsbIdList(std::string_view text, std::vector<UsbId>* out,
                                  std::string* error);

struct SysfsOptions {
    std::filesystem::path root = "/";  // the tree that holds sys/class/tty
    std::vector<UsbId> handset_ids = DefaultHandsetUsbIds();
};

// The registry as the port searches expect it, built from sysfs at every OpenKey, so a port
// plugged in since the last search is seen:
// - SERIALCOMM: one value per serial device present (name and data the tty name, "ttyUSB0"),
//   in name order with numbers compared as numbers;
// - the FTDI service's Enum key: the ttys bound to ftdi_sio whose USB ids are handset ids, as
//   device instances FTDIBUS\VID_vvvv+PID_pppp+<usb interface>\0000, each with
//   Device Parameters\PortName;
// - the modem class: the cdc_acm ttys as instances 0000, 0001, ... with DriverDesc (the USB
//   interface string, else the product string) and AttachedTo (the tty name).
class SysfsRegistry : public Registry {
  public:
    explicit SysfsRegistry(SysfsOptions options = {});
    [[nodiscard]] RegResult OpenKey(std::string_view path, RegKey* out) const override;
    // The current view as a tree (what OpenKey opens in).
    std::unique_ptr<MemoryRegistry> Snapshot() const;

  private:
    SysfsOptions options_;
};

// The machine's own view: the sysfs view on Linux (with these options), the real registry on
// Windows (the options unused there).
[[nodiscard]] std::unique_ptr<Registry> open_system_registry(const SysfsOptions& sysfs);

// The store the programs use: the --registry FILE value when given, else the file named by the
// environment variable TARVEX_REGISTRY, else the machine's own view (open_system_registry). nullptr
// and *error when the file cannot be read or parsed.
[[nodiscard]] std::unique_ptr<Registry> open_registry(const std::string& file_option,
                                                      std::string* error);
// The same with the environment value (nullptr: unset) and the sysfs options given.
[[nodiscard]] std::unique_ptr<Registry> open_registry(const std::string& file_option,
                                                      const char* env_value,
                                                      const SysfsOptions& sysfs,
                                                      std::string* error);

}  // namespace tarvex
