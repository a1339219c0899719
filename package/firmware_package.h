#pragma once
// The upgrade package: the file the user chose (a plain firmware image or a ZIP archive holding
// one) turned into an image in memory, checked, with the version records read out of it; and, for
// the modem-port upgrade, the "QZ_" image copied into a dated work folder under the user's private
// temporary folder, in a folder of this process's own there (package/work_folder.h).
//
// The worker (CUpgradeWorker) owns one FirmwarePackage and runs these operations on its thread;
// the dialog reaches open_package only through the worker. Every failure that the user must see
// has been logged and reported (PackageReport, with the string number) before an operation
// returns false.
//
// Memory: the image is held once. A plain file is read straight into the image buffer, an archive
// entry straight into the entry buffer, and the entry buffer is the image that is sent.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/log_sink.h"
#include "package/version_parse.h"
#include "package/work_folder.h"
#include "package/zip_reader.h"
#include "platform/clock.h"

namespace tarvex {

// Largest image, plain or archive entry (0x3600000, 54 MiB); exactly this size is accepted.
inline constexpr std::uint64_t kMaxImageSize = 56'623'104;
// One transfer segment.
inline constexpr std::uint64_t kPackageSegmentSize = 65536;
// The work root's name inside the user's temporary folder.
inline constexpr const char* kWorkFolderName = "15a82b0b-4b06-40ce-a9be-46547918955f";
// A file or archive entry whose name begins with this is a modem-port image (case-sensitive).
inline constexpr const char* kModemImagePrefix = "QZ_";
// The image's fixed offset of the BSP text, and the stack marker the stack text follows.
inline constexpr std::uint64_t kBspTextOffset = 85;
inline constexpr const char* kStackMarker = "A0712639-C1F7-43ad-887E-42BA1473A4BB";

// Where a failure the user must see goes: the number of the string to show. The worker hands it
// on to the dialog, which shows it and gives the controls back; it must not wait for the user.
class PackageReport {
  public:
    virtual ~PackageReport() = default;
    virtual void report_failure(int string_number) = 0;
};

// What the worker knows at a start and the package reads.
struct LoadOptions {
    bool dev_mode = false;   // m_nDevMode: accept-and-show instead of log, "EMERENCY" stack text
    bool downgrade = false;  // m_nDowngrade: model '9' counts as a recognised other model
};

struct PackageHooks {
    // The worker's disconnect path with a string to show (200 when an archive entry cannot be
    // read or written). Without it the package releases its buffers and reports the reason
    // itself.
    std::function<void(int reason)> disconnect;
    // Development mode: the version box, shown by the front end and waited for.
    std::function<void(const std::string& text)> version_box;
    // The user's private temporary folder (default platform::user_temp_folder).
    std::function<std::optional<std::filesystem::path>(std::string* error)> temp_folder;
    // Local time for the dated work folder (default platform::local_time_now).
    std::function<platform::LocalTime()> local_time;
    // Image and entry buffers; null when there is no memory (default: the heap, uninitialised).
    std::function<std::unique_ptr<std::uint8_t[]>(std::uint64_t size)> allocate;
};

// A report that hands each failure to a function: front ends without a dialog collect them.
class FunctionReport final : public PackageReport {
  public:
    explicit FunctionReport(std::function<void(int string_number)> fn) : fn_(std::move(fn)) {}
    void report_failure(int string_number) override { fn_(string_number); }

  private:
    std::function<void(int)> fn_;
};

// What a front end may know of the worker's package: a copy taken on the worker's thread. The
// package itself stays the worker's, which alone changes it; a front end reads this instead, so
// it can neither change the package nor read it while the worker does.
struct PackageView {
    std::string file_path;
    // The image's version texts, as the last load read them (empty before one).
    std::string bsp_text, stack_text, mmi_text, nv_text;
    // The modem-port image the last open prepared, where it is.
    bool modem_image_ready = false;
    std::string modem_image_path;
};

class FirmwarePackage {
  public:
    FirmwarePackage(LogSink& log, PackageReport& report, PackageHooks hooks = {});
    ~FirmwarePackage();
    FirmwarePackage(const FirmwarePackage&) = delete;
    FirmwarePackage& operator=(const FirmwarePackage&) = delete;

    // The user opened a package (m_file_path). Checks archive entry sizes and prepares a modem-port
    // image: an archive's "QZ_" entries are written into a fresh dated work folder; a plain file
    // named "QZ_..." is used where it is. `handset_found`: the last device check found exactly
    // one handset, which cannot take a modem-port image. True when the package is ready.
    [[nodiscard]] bool open_package(bool handset_found);

    // Every upgrade start: the image into memory (the archive's last non-empty entry, or the plain
    // file), its checks, and m_segment_count. False after a reported failure; nothing of the
    // refused image is kept.
    [[nodiscard]] bool load_package(const LoadOptions& options);

    // Opens the plain package file and allocates its image buffer (the content is read by
    // parse_binary). Reports 133, 134 or 135.
    [[nodiscard]] bool load_binary_file();

    // Removes a folder and everything below it, never following a link. False when the path is
    // empty, names nothing or names a file; otherwise the result of removing the folder itself (a
    // link standing in its place is removed as a link). A child that cannot be removed does not
    // stop the removal of its siblings.
    [[nodiscard]] bool delete_folder_tree(const std::string& folder);

    // The archive entry's BSP text (64 bytes at offset 85) into m_bsp[2]; false when no entry was
    // read or it is shorter than 149 bytes.
    [[nodiscard]] bool check_zipped_binary(bool downgrade);

    // Reads the plain file into the image buffer (unless an archive entry is loaded), scans the
    // image for its version texts, fills m_bsp[0], m_sw[0], m_sw[2] and m_bin_nv, and accepts or
    // rejects the image (137, 138, 153; a short read of the file 133).
    [[nodiscard]] bool parse_binary(const LoadOptions& options);

    // Releasing: the archive-entry buffer; the plain file with its image buffer; both (the
    // disconnect path and destruction). Image and send fields that pointed into a released buffer
    // are cleared with it, so nothing can read it afterwards.
    void release_zip_buffer();
    void release_image();
    void release_buffers();

    // Zeroes every version record (worker creation).
    void clear_versions();

    // What a front end reads of it, as it is now.
    PackageView view() const;

    // --- Package fields (the worker's) ---
    std::string m_file_path;  // UTF-8; emptied when the image is rejected with 138
    std::ifstream m_file;
    bool m_file_open = false;
    std::uint8_t* m_image_base = nullptr;
    bool m_image_owned = false;
    std::uint64_t m_image_size = 0;
    std::uint8_t* m_send_ptr = nullptr;  // the compatibility decision moves it
    std::uint64_t m_send_size = 0;
    std::uint8_t* m_zip_buf = nullptr;
    bool m_zip_owned = false;
    std::int64_t m_zip_size = 0;
    bool m_zip_loaded = false;
    std::int32_t m_segment_count = 0;
    std::string m_work_root;  // ends in '/'
    bool m_old_binary_ready = false;
    std::string m_old_binary_path;

    // --- Version texts of the image (bytes up to the first zero) and their shown forms ---
    std::string m_bsp_text, m_stack_text, m_mmi_text, m_nv_text;
    std::string m_bsp_display, m_stack_display, m_mmi_display, m_nv_display;

    // --- Version records ---
    std::array<bsp_version_s, 3> m_bsp{};  // 0 image, 1 handset, 2 archive-entry check
    std::array<sw_version_s, 4> m_sw{};    // see kSwImageStack..kSwHandsetSystem
    std::array<char, 5> m_bin_nv{};        // four characters and a zero; empty when absent
    std::array<char, 5> m_target_nv{};     // the handset's, filled by the AT dialogue

  private:
    void log_line(const std::string& text, std::uint32_t colour = colour::kRed);
    void report_failure(int string_number);
    void run_disconnect(int reason);
    void clear_image_fields();
    // Logs and posts 134 for an archive entry larger than an image may be.
    bool refuse_oversized(const zip_entry_s& entry);
    // A fresh dated work folder ("<root>/run-XXXXXX/YYYYMMDD_HHMMSS/"), or nothing without one.
    std::optional<std::string> prepare_work_folder();

    LogSink& log_;
    PackageReport& report_;
    PackageHooks hooks_;
    std::unique_ptr<std::uint8_t[]> image_storage_;
    std::unique_ptr<std::uint8_t[]> zip_storage_;
    WorkFolder work_folder_;
};

// Number of kPackageSegmentSize segments that hold `size` bytes.
constexpr std::int32_t segment_count_for(std::uint64_t size) {
    return static_cast<std::int32_t>(size / kPackageSegmentSize +
                                     (size % kPackageSegmentSize != 0 ? 1 : 0));
}

}  // namespace tarvex
