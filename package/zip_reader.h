#pragma once
// Read-only ZIP archive reader for upgrade packages (PKWARE APPNOTE, single disk, no ZIP64).
// Entries may be stored (method 0) or deflated (method 8, zlib raw inflate) and may carry
// traditional PKWARE encryption.
//
// Use:
//   auto zip = tarvex::zip_open(path);          // no handle: not an archive, take it as a plain
//   file tarvex::zip_entry_s e; (void)tarvex::zip_get_item(zip.get(), -1, &e);      // e.index =
//   entry count for (int i = 0; i < count; ++i) {
//       if (tarvex::zip_get_item(zip.get(), i, &e) != tarvex::ZipResult::kOk) continue;
//       ... zip_unzip_to_memory(zip.get(), i, buffer) or zip_unzip_to_file(zip.get(), i, path)
//   }
//   (void)tarvex::zip_close(zip);
//
// A handle is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvex {

enum class [[nodiscard]] ZipResult : std::uint32_t{
    kOk = 0x00000000,
    kCannotOpen = 0x00000200,       // archive or target cannot be opened/created; archive invalid
    kWriteFailed = 0x00000400,      // writing the target file failed
    kMore = 0x00000600,             // the buffer is full and the entry goes on (call again)
    kCorruptHeader = 0x00000700,    // the local header does not match the central one, or a
                                    // central header cannot be read
    kExtraUnreadable = 0x00000800,  // the local extra field cannot be read
    kPassword = 0x00001000,         // the encryption check byte does not match the password
    kBadArgument = 0x00010000,      // missing handle or index out of range
    kWrongHandle = 0x00080000,      // the handle is not a reader handle
    kReadFailed = 0x05000000,  // the entry's data cannot be read or decoded, or fails its CRC-32
};

// A plain sentence for a log line or a message ("the entry's data cannot be read or decoded").
const char* zip_result_text(ZipResult result);

// Attribute bits of zip_entry_s::attr.
inline constexpr std::uint32_t kZipAttrReadOnly = 0x01;
inline constexpr std::uint32_t kZipAttrHidden = 0x02;
inline constexpr std::uint32_t kZipAttrSystem = 0x04;
inline constexpr std::uint32_t kZipAttrFolder = 0x10;
inline constexpr std::uint32_t kZipAttrArchive = 0x20;

struct zip_entry_s {
    // The entry index; for the count query (index -1) the number of entries.
    int index = 0;
    // The cleaned entry name as UTF-8: drive prefix, leading separators and everything up to a
    // "/../"-like step removed. Separators are '/' or '\\' as the archive has them. At most 259
    // bytes of the archive's name are read.
    std::string name;
    std::uint32_t attr = 0;
    // 100-nanosecond units since 1601-01-01 UTC.
    std::int64_t atime = 0;
    std::int64_t ctime = 0;
    std::int64_t mtime = 0;
    std::uint32_t comp_size = 0;
    std::uint32_t unc_size = 0;
};

class ZipReader;

inline constexpr int kZipReaderHandle = 1;

// An open archive. zip_open makes it; zip_close (or its destructor) releases it.
struct ZipHandle {
    ZipHandle();
    ZipHandle(int handle_kind, std::unique_ptr<ZipReader> archive_reader);
    ~ZipHandle();
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;

    int kind = kZipReaderHandle;
    std::unique_ptr<ZipReader> reader;
};

// Opens the archive at `path` (it may have other data before it). No handle when the file cannot
// be opened or holds no valid end record within its last 65535 bytes. Relative targets of
// zip_unzip_to_file are later taken from the current folder of this moment. `password` is for
// encrypted entries; the package loader gives none.
[[nodiscard]] std::unique_ptr<ZipHandle> zip_open(const std::string& path,
                                                  std::string_view password = {});

// index -1: entry->index = entry count, everything else empty. 0..count-1: that entry's
// information. On failure the entry is filled with its index, an empty name and zeros.
// Asking the same index again is answered without reading the archive.
ZipResult zip_get_item(ZipHandle* handle, int index, zip_entry_s* entry);

// Reads the entry into `buffer`. kOk: the entry ended within the buffer, its CRC-32 checked.
// kMore: the buffer is full; calling again with the same index (and no other call between but
// zip_get_item of the same index) goes on where this call stopped. Any other call for the
// archive ends the open entry, and the next read of it starts from its beginning.
// An empty buffer is a read failure.
ZipResult zip_unzip_to_memory(ZipHandle* handle, int index, std::span<std::uint8_t> buffer);

// Writes the entry to `target` (UTF-8; '/' or '\\' separate folders; a relative target is
// taken under the folder that was current at zip_open). Missing folders are made on the way.
// A folder entry makes the folder. The file appears only when the whole entry was read and
// checked (it is written under a temporary name and renamed); an existing file is replaced.
// Links are never followed at the target, a relative target never leaves its base folder
// (no link or ".." below it is walked), and ".." is refused in any target. The entry's
// read-only attribute (write bits removed) and its access and write times are applied.
ZipResult zip_unzip_to_file(ZipHandle* handle, int index, const std::string& target);

// Ends any open entry, closes the archive and releases the handle (`handle` is empty after kOk).
ZipResult zip_close(std::unique_ptr<ZipHandle>& handle);

}  // namespace tarvex
