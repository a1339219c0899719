/*
 * Turns a firmware package, either a zip archive or a plain image file, into something that can be
 * sent. open_package looks for a modem-port image and records where it lies on disk; load_package
 * holds one whole image in memory, reads its version texts and sets the pointers, sizes and
 * segment count. Both try m_file_path as an archive first and fall back to the plain file. The
 * memory belongs to zip_storage_ or image_storage_ while m_image_base and m_send_ptr merely borrow
 * it, so whoever frees a buffer must clear them too. Failures reach the user as string numbers.
 */
#include "package/firmware_package.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <system_error>

#include "core/string_ids.h"
#include "core/system_texts.h"
#include "package/zip_reader.h"
#include "platform/file_check.h"
#include "platform/file_open.h"
#include "platform/folders.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

// The default for hooks_.allocate. The bytes are left uninitialised, so the caller must fill them
// before reading, and running out of memory comes back as null instead of an exception.
std::unique_ptr<std::uint8_t[]> heap_buffer(std::uint64_t size) {
    try {
        return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Matches from the first character and minds case, which is why a plain file's path is cut down to
// its file name before it is passed in.
bool has_modem_prefix(std::string_view name) {
    return name.starts_with(kModemImagePrefix);
}

// Pads to eight digits, so 10 becomes 0x0000000a; with the terminator that takes 11 of the 16
// bytes.
std::string hex(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, value);
    return buf;
}

// Closes an archive on every way out of a loop over its entries.
class OpenArchive {
  public:
    explicit OpenArchive(std::unique_ptr<ZipHandle> handle) : handle_(std::move(handle)) {}
    ~OpenArchive() { close(); }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    ZipHandle* get() const { return handle_.get(); }
    // Index -1 asks for the archive as a whole, and the record's index then holds the number of
    // entries. Folders and empty files are part of that number.
    int entry_count() const {
        zip_entry_s count;
        (void)zip_get_item(handle_.get(), -1, &count);
        return count.index;
    }
    // Entry i's information; false for an entry to skip (both sizes 0: a folder, an empty file,
    // or an entry whose information cannot be read).
    bool non_empty_entry(int i, zip_entry_s& entry) const {
        (void)zip_get_item(handle_.get(), i, &entry);
        return entry.comp_size != 0 || entry.unc_size != 0;
    }
    // load_package closes by hand and the destructor then comes here again, so the second call
    // relies on zip_close having emptied handle_.
    void close() {
        if (handle_) (void)zip_close(handle_);
    }

  private:
    std::unique_ptr<ZipHandle> handle_;
};

}  // namespace

// An empty temp_folder, local_time or allocate hook gets the real implementation. The disconnect
// and version_box hooks may stay empty, so they must be tested before each use.
FirmwarePackage::FirmwarePackage(LogSink& log, PackageReport& report, PackageHooks hooks)
    : log_(log), report_(report), hooks_(std::move(hooks)) {
    if (!hooks_.temp_folder) hooks_.temp_folder = platform::user_temp_folder;
    if (!hooks_.local_time) hooks_.local_time = platform::local_time_now;
    if (!hooks_.allocate) hooks_.allocate = heap_buffer;
}

FirmwarePackage::~FirmwarePackage() {
    release_buffers();
}

void FirmwarePackage::log_line(const std::string& text, std::uint32_t colour) {
    log_.WriteLog(text, colour, LOG_KIND_INFO);
}

void FirmwarePackage::report_failure(int string_number) {
    report_.report_failure(string_number);
}

// A disconnect hook takes over completely: nothing is released or reported here when one is set.
// Without it, the buffers go first and the reason is then shown as a failure.
void FirmwarePackage::run_disconnect(int reason) {
    if (hooks_.disconnect) {
        hooks_.disconnect(reason);
        return;
    }
    release_buffers();
    report_failure(reason);
}

// Frees nothing; it only forgets the borrowed pointers and their sizes. The storage members must
// be reset separately.
void FirmwarePackage::clear_image_fields() {
    m_image_base = nullptr;
    m_send_ptr = nullptr;
    m_image_size = 0;
    m_send_size = 0;
    m_segment_count = 0;
}

// After a successful archive load m_image_base points into this buffer, so the comparison has to
// come before the reset or the image fields would dangle. An image that came from a plain file has
// another address and keeps its fields.
void FirmwarePackage::release_zip_buffer() {
    if (m_zip_owned) {
        if (m_zip_buf != nullptr && m_image_base == m_zip_buf) clear_image_fields();
        zip_storage_.reset();
        m_zip_owned = false;
    }
    m_zip_buf = nullptr;
    m_zip_size = 0;
    m_zip_loaded = false;
}

// The plain file's counterpart of release_zip_buffer. The address is compared while image_storage_
// still holds it, because get() gives null after the reset.
void FirmwarePackage::release_image() {
    if (m_file.is_open()) m_file.close();
    m_file_open = false;
    if (m_image_owned) {
        if (m_image_base != nullptr && m_image_base == image_storage_.get()) clear_image_fields();
        image_storage_.reset();
        m_image_owned = false;
    }
}

// The last call is not redundant: load_binary_file sets the sizes before it owns a buffer, so a
// refusal there leaves sizes that neither release above clears. Calling this repeatedly does no
// harm.
void FirmwarePackage::release_buffers() {
    release_image();
    release_zip_buffer();
    clear_image_fields();
}

// The modem image's path is handed out only together with its ready flag, so a path recorded for
// an extraction still under way does not show.
PackageView FirmwarePackage::view() const {
    PackageView v;
    v.file_path = m_file_path;
    v.bsp_text = m_bsp_text;
    v.stack_text = m_stack_text;
    v.mmi_text = m_mmi_text;
    v.nv_text = m_nv_text;
    v.modem_image_ready = m_old_binary_ready;
    if (m_old_binary_ready) v.modem_image_path = m_old_binary_path;
    return v;
}

void FirmwarePackage::clear_versions() {
    m_bsp.fill({});
    m_sw.fill({});
    m_bin_nv.fill('\0');
    m_target_nv.fill('\0');
}

bool FirmwarePackage::delete_folder_tree(const std::string& folder) {
    return platform::clear_folder_tree(folder);
}

// Gives a fresh dated folder, or nothing when no temporary or own folder can be had. The results
// of clearing and creating are ignored, so a folder that could not be made shows up only when the
// caller's extraction fails.
std::optional<std::string> FirmwarePackage::prepare_work_folder() {
    const platform::LocalTime now = hooks_.local_time();
    std::string error;
    const std::optional<fs::path> temp = hooks_.temp_folder(&error);
    if (!temp) {
        log_line("no private temporary folder for the work folder: " + error + "\n");
        return std::nullopt;
    }
    m_work_root = (*temp / kWorkFolderName).string() + "/";
    // The root is shared with every other window and terminal of this user: only our own folder
    // inside it is cleared, never what another process has just extracted.
    const std::optional<std::string> own = work_folder_.own_folder(m_work_root, &error);
    if (!own) {
        log_line("no work folder of our own: " + error + "\n");
        return std::nullopt;
    }
    (void)delete_folder_tree(*own);
    (void)platform::make_folder(*own, 0700, nullptr);
    char stamp[64];
    // With a four-digit year the stamp is 16 characters: eight for the date, an underscore, six
    // for the time and a slash. The closing slash lets open_package append the entry name
    // directly.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d/", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    const std::string dated = *own + stamp;
    (void)delete_folder_tree(dated);
    (void)platform::make_folder(dated, 0700, nullptr);
    return dated;
}

// True means refused and already reported, so the caller has only its own state to undo. A size of
// exactly kMaxImageSize is still accepted. The size is the one the archive declares, which lets
// the test run before anything is allocated or extracted.
bool FirmwarePackage::refuse_oversized(const zip_entry_s& entry) {
    if (entry.unc_size <= kMaxImageSize) return false;
    log_line("IDS_FILE_SIZE_BIG occur\n");
    report_failure(IDS_FILE_SIZE_BIG);
    return true;
}

// True does not mean that a modem image was found: a package without one also succeeds, and
// m_old_binary_ready tells the two apart.
bool FirmwarePackage::open_package(bool handset_found) {
    // If the current image lies in the archive buffer, its pointers and sizes go as well; an image
    // loaded from a plain file stays.
    release_zip_buffer();
    log_line("Open Btn press\n");
    // A package without a modem-port image must not leave the previous package's image in use.
    m_old_binary_ready = false;
    m_old_binary_path.clear();

    OpenArchive zip(zip_open(m_file_path));
    m_zip_loaded = false;
    if (zip) {
        const int n = zip.entry_count();
        for (int i = 0; i < n; ++i) {
            zip_entry_s entry;
            if (!zip.non_empty_entry(i, entry)) continue;
            // Before the name check: an oversized entry of any name fails the package, and a
            // refused package offers no modem-port image, not even one written before.
            if (refuse_oversized(entry)) {
                m_old_binary_ready = false;
                m_old_binary_path.clear();
                return false;
            }
            if (!has_modem_prefix(entry.name)) continue;
            // n counts skipped entries too. An archive holding one image and one folder entry has
            // n equal to 2, so it is not refused here but extracted.
            if (handset_found && n == 1) {
                log_line(std::string(system_text::kPackageFailureNoted));
                report_failure(IDS_INCOMPATIBLE_BINARY);
                return false;
            }
            // Each "QZ_" entry clears the work root, so only the last one stays on disk.
            const std::optional<std::string> dated = prepare_work_folder();
            // Starting from a failure value sends a missing work folder down the same path as an
            // extraction that went wrong.
            ZipResult result = ZipResult::kCannotOpen;
            if (dated) {
                m_old_binary_path = *dated + entry.name;
                result = zip_unzip_to_file(zip.get(), i, m_old_binary_path);
            }
            if (result == ZipResult::kOk) {
                m_old_binary_ready = true;
                if (n == 1) return true;
            } else {
                log_line("cannot write " + entry.name +
                         " into the work folder: " + zip_result_text(result) + " (" +
                         hex(static_cast<std::uint32_t>(result)) + ")\n");
                run_disconnect(IDS_PACKAGE_ENTRY_FAIL);
                // This also withdraws an image extracted from an earlier entry, whose file may
                // have gone when the work folder was cleared. With several entries the loop goes
                // on, and a later one can set the flag again.
                m_old_binary_ready = false;
                m_old_binary_path.clear();
                if (n == 1) return false;
            }
        }
        return true;
    }

    // Not an archive, so the file's own name decides. A matching file is used where it lies,
    // without a copy in the work folder.
    if (!has_modem_prefix(platform::file_name_part(m_file_path))) return true;
    m_old_binary_ready = true;
    m_old_binary_path = m_file_path;
    log_line("old binary path = " + m_old_binary_path, colour::kBlack);
    if (handset_found) {
        log_line(std::string(system_text::kPackageFailureNoted));
        report_failure(IDS_INCOMPATIBLE_BINARY);
        return false;
    }
    return true;
}

// On success m_image_base, the sizes and the segment count describe one checked image. On failure
// every path releases the buffers, so no pointer to a refused image remains.
bool FirmwarePackage::load_package(const LoadOptions& options) {
    // Everything of an earlier load goes first, so that no second image is ever held.
    release_buffers();
    log_line("Open Btn press\n");

    OpenArchive zip(zip_open(m_file_path));
    m_zip_loaded = false;
    if (zip) {
        const int n = zip.entry_count();
        for (int i = 0; i < n; ++i) {
            zip_entry_s entry;
            if (!zip.non_empty_entry(i, entry)) continue;
            if (refuse_oversized(entry)) {
                release_buffers();
                return false;
            }
            // Each non-empty entry replaces the one before, so with three such entries the third
            // becomes the image. Freeing before allocating keeps the peak at one entry's size.
            release_zip_buffer();
            std::unique_ptr<std::uint8_t[]> buffer = hooks_.allocate(entry.unc_size);
            // The previous buffer is already gone and m_zip_loaded is false. If this was the last
            // entry, check_zipped_binary fails below and the package is reported as incompatible.
            if (!buffer) continue;
            zip_storage_ = std::move(buffer);
            m_zip_buf = zip_storage_.get();
            m_zip_owned = true;
            m_zip_size = static_cast<std::int64_t>(entry.unc_size);
            const ZipResult result = zip_unzip_to_memory(
                zip.get(), i, std::span<std::uint8_t>(m_zip_buf, entry.unc_size));
            if (result != ZipResult::kOk) {
                // The start ends here: the disconnect path has released the buffer, and no other
                // entry would be the image the user meant.
                log_line("cannot read " + entry.name +
                         " from the package: " + zip_result_text(result) + " (" +
                         hex(static_cast<std::uint32_t>(result)) + ")\n");
                zip.close();
                run_disconnect(IDS_PACKAGE_ENTRY_FAIL);
                // Needed when a disconnect hook is set, since run_disconnect then releases nothing
                // itself.
                release_buffers();
                return false;
            }
            m_zip_loaded = true;
        }
        zip.close();
        if (!check_zipped_binary(options.downgrade)) {
            log_line(std::string(system_text::kPackageFailureNoted));
            report_failure(IDS_INCOMPATIBLE_BINARY);
            release_buffers();
            return false;
        }
        // No copy is made: the image is the archive buffer itself. m_image_owned stays false, so
        // only release_zip_buffer frees it.
        m_image_base = m_send_ptr = m_zip_buf;
        m_image_size = m_send_size = static_cast<std::uint64_t>(m_zip_size);
    } else {
        if (!load_binary_file()) {
            log_line(std::string(system_text::kPackageFailureNoted));
            report_failure(IDS_INCOMPATIBLE_BINARY);
            release_buffers();
            return false;
        }
        m_file_open = true;
    }

    if (!parse_binary(options)) {
        release_buffers();
        // parse_binary has already reported its specific reason; this general failure follows it,
        // as it does after load_binary_file.
        log_line(std::string(system_text::kPackageFailureNoted));
        report_failure(IDS_INCOMPATIBLE_BINARY);
        return false;
    }
    m_segment_count = segment_count_for(m_send_size);
    return true;
}

// Measures the file and allocates for it, but reads nothing. The stream stays open because
// parse_binary fills the buffer from it.
bool FirmwarePackage::load_binary_file() {
    if (m_file_open) release_image();

    // Only a regular file: a folder or a device would "open" and then read nothing useful.
    std::error_code ec;
    const bool regular = fs::is_regular_file(platform::path_of(m_file_path), ec);
    if (regular) m_file.open(platform::path_of(m_file_path), std::ios::binary);
    if (!regular || !m_file.is_open()) {
        if (m_file.is_open()) m_file.close();
        log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n");
        report_failure(IDS_FILE_OPEN_FAIL);
        return false;
    }
    m_file_open = true;
    m_file.seekg(0, std::ios::end);
    const std::streamoff length = m_file.tellg();
    m_file.seekg(0, std::ios::beg);
    // tellg gives -1 on failure. Converted to unsigned, that would become the largest 64-bit
    // number and be reported as a file too big instead of one that cannot be opened.
    if (length < 0) {
        release_image();
        log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n");
        report_failure(IDS_FILE_OPEN_FAIL);
        return false;
    }
    m_image_size = m_send_size = static_cast<std::uint64_t>(length);

    if (m_image_size > kMaxImageSize) {
        release_image();
        log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_SIZE_BIG occur\n");
        report_failure(IDS_FILE_SIZE_BIG);
        return false;
    }

    image_storage_ = hooks_.allocate(m_image_size);
    if (!image_storage_) {
        m_image_owned = false;
        m_image_base = m_send_ptr = nullptr;
        log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_MEM_ALLOC_FAIL occur\n");
        report_failure(IDS_MEM_ALLOC_FAIL);
        return false;
    }
    m_image_base = m_send_ptr = image_storage_.get();
    m_image_owned = true;
    return true;
}

// An early test of the archive's image, made on m_zip_buf because m_image_base is not set yet. Its
// result goes to m_bsp[2], cleared first, so that slot 0 stays for parse_binary. A buffer too
// short for 64 characters at kBspTextOffset fails without being read.
bool FirmwarePackage::check_zipped_binary(bool downgrade) {
    static constexpr std::size_t kTextLength = 64;
    bool pass = false;
    m_bsp[2] = {};
    if (m_zip_loaded && m_zip_buf != nullptr &&
        m_zip_size >= static_cast<std::int64_t>(kBspTextOffset + kTextLength)) {
        const std::string_view text(reinterpret_cast<const char*>(m_zip_buf) + kBspTextOffset,
                                    kTextLength);
        pass = parse_bsp_ver(text, m_bsp[2], downgrade, log_);
    }
    log_line(std::string(system_text::kZippedBinaryCheck) + (pass ? "pass" : "fail") + "\n",
             colour::kBlack);
    return pass;
}

// Reads a plain file into its buffer first; an archive's image is already there. Only a BSP text
// or a stack text that does not hold up refuses the image, while the MMI and NV results are just
// logged.
bool FirmwarePackage::parse_binary(const LoadOptions& options) {
    if (!m_zip_loaded) {
        // A file that shrank after it was measured, or a read error, must not leave a partly
        // filled image that would then be sent.
        std::uint64_t got = 0;
        if (m_file_open && m_image_base != nullptr) {
            // A stream left in a failed or end-of-file state would refuse to read, so the flags
            // are cleared before rewinding.
            m_file.clear();
            m_file.seekg(0, std::ios::beg);
            m_file.read(reinterpret_cast<char*>(m_image_base),
                        static_cast<std::streamsize>(m_image_size));
            got = static_cast<std::uint64_t>(std::max<std::streamsize>(m_file.gcount(), 0));
        }
        if (m_image_base == nullptr || got != m_image_size) {
            log_line("package file read short: " + std::to_string(got) + " of " +
                     std::to_string(m_image_size) + " bytes\n");
            log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n");
            report_failure(IDS_FILE_OPEN_FAIL);
            return false;
        }
    }

    m_bsp_text.clear();
    m_stack_text.clear();
    m_mmi_text.clear();
    m_nv_text.clear();
    m_bsp_display.clear();
    m_stack_display.clear();
    m_mmi_display.clear();
    m_nv_display.clear();

    const std::uint8_t* image = m_image_base;
    const std::uint64_t size = m_image_size;
    // A text runs to its first zero byte, at most `longest` bytes, never past the image.
    auto keep = [&](std::string& text, std::string& shown, std::uint64_t start,
                    std::uint64_t longest, const char* label) {
        // start must not exceed size, or the unsigned subtraction would wrap. The loop bound
        // ensures it: for 1000 bytes the last p is 962, a stack text there starts at 998, and 2
        // bytes remain.
        const std::uint64_t avail = std::min(longest, size - start);
        text = until_nul(std::string_view(reinterpret_cast<const char*>(image + start),
                                          static_cast<std::size_t>(avail)));
        // The raw text is kept for the version parsers; the display form serves the log and the
        // version box.
        shown = display_text(text);
        log_line(label + shown + "\n");
    };
    static constexpr std::size_t kStackMarkerLength = 36;
    // Markers may stand anywhere and the last one wins; one that starts in the last 37 bytes is
    // not looked at.
    for (std::uint64_t p = 0; p + 37 < size; ++p) {
        // The BSP text has a fixed place and no marker, so it is taken once, when the scan passes
        // that offset.
        if (p == kBspTextOffset) keep(m_bsp_text, m_bsp_display, p, 256, "@@Binary BSP ver : ");
        const std::uint8_t* at = image + p;
        // The first-byte test spares most positions the full comparison. The stack text is kept
        // from behind its marker, whereas the other two keep theirs, which the NV search below
        // depends on.
        if (*at == 'A' && std::memcmp(at, kStackMarker, kStackMarkerLength) == 0)
            keep(m_stack_text, m_stack_display, p + kStackMarkerLength, 255, "@@Binary MMI ver : ");
        else if (*at == 'K' && std::memcmp(at, "KOVA_v", 6) == 0)
            keep(m_mmi_text, m_mmi_display, p, 255, "@@Binary ver : ");
        else if (*at == 'N' && std::memcmp(at, "NV_VER", 6) == 0)
            keep(m_nv_text, m_nv_display, p, 255, "@@Binary NV ver : ");
    }

    const bool mmi = parse_mmi_version(m_mmi_text, kMmiImageForm, m_sw);
    log_line(std::string(system_text::kBinaryMmiCheck) + (mmi ? "pass" : "fail") + "\n",
             colour::kBlack);

    m_bin_nv.fill('\0');
    const std::size_t nv = m_nv_text.find("NV_VER");
    if (nv != std::string::npos) {
        // Up to four characters after the marker are taken: NV_VER0123 gives 0123, and NV_VER07
        // gives 07 with the zero bytes from the fill behind it.
        const std::string_view digits = std::string_view(m_nv_text).substr(nv + 6, 4);
        std::copy(digits.begin(), digits.end(), m_bin_nv.begin());
    }
    log_line(std::string(system_text::kBinaryMmiNvCheck) +
                 (nv != std::string::npos ? "pass" : "fail") + "\n",
             colour::kBlack);

    const bool bsp = parse_bsp_ver(m_bsp_text, m_bsp[0], options.downgrade, log_);
    log_line(std::string(system_text::kBinaryCheck) + (bsp ? "pass" : "fail") + "\n",
             colour::kBlack);
    // The valid flag decides, not the returned result, which is only logged.
    if (!m_bsp[0].valid) {
        log_line("WM_USER_BTN_CTRL BTN_ENABLE IDS_WRONG_BSP_VER occur\n");
        report_failure(IDS_WRONG_BSP_VER);
        return false;
    }

    if (!m_stack_text.starts_with("QZ_SOC")) {
        if (options.dev_mode) {
            // Goes on to fail the stack parse below with 153 instead of 138.
            m_stack_text = system_text::kEmergencyStackText;
            m_stack_display = m_stack_text;
        } else {
            // A text shorter than three characters gives 00 for the missing ones instead of being
            // read past its end.
            auto byte = [&](std::size_t i) {
                return i < m_stack_text.size() ? static_cast<unsigned char>(m_stack_text[i]) : 0u;
            };
            // The refused path is forgotten, so another load needs m_file_path set again.
            m_file_path.clear();
            report_failure(IDS_WRONG_BINARY);
            char line[128];
            std::snprintf(line, sizeof line,
                          "Wrong Image loaded, Delimiter[0]=[%02x],Delimiter[1]=[%02x],"
                          "Delimiter[2]=[%02x],",
                          byte(0), byte(1), byte(2));
            log_line(line);
            return false;
        }
    }

    if (!parse_binary_stack_version(m_stack_text, m_sw[kSwImageStack], log_)) {
        log_line("failed to binary parsing - 1\n");
        report_failure(IDS_BINARY_VERSION_UNKNOWN);
        return false;
    }

    if (options.dev_mode) {
        // Reached only once the BSP and stack texts have both been accepted; without the hook the
        // developer mode shows nothing here.
        if (hooks_.version_box)
            hooks_.version_box(" <<< Binary Version Information >>>\n\n MMI Ver: " + m_mmi_display +
                               "\n\n Stack Ver : " + m_stack_display +
                               "\n\n Boot Ver : " + m_bsp_display);
    } else {
        log_line("Quorvel_QZ Stack S/W Image loaded\n", colour::kBlack);
    }
    return true;
}

}  // namespace tarvex
