/*
 * Looks for damage in a package file itself, so that a refusal can be shown with a cause, and
 * picks out the message numbers that count as package refusals. package_note goes from the cheap
 * checks to the costly one: can the file be read, is it empty, does it start like a ZIP archive,
 * and only then does zip_damage unpack the archive. The first finding ends the search.
 */
#include "app/package_note.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/string_ids.h"
#include "package/zip_reader.h"
#include "platform/file_check.h"

namespace tarvex {

namespace {

// The archive's directory and every entry's data, CRC-32 included; empty when all is sound.
std::string zip_damage(const std::string& path) {
    auto zip = zip_open(path);
    if (!zip) return "its list of entries cannot be found or read";
    zip_entry_s count;
    // Index -1 asks for the archive itself; count.index then holds the number of entries.
    if (const ZipResult r = zip_get_item(zip.get(), -1, &count); r != ZipResult::kOk)
        return zip_result_text(r);
    if (count.index == 0) return "it holds no entries";
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (int i = 0; i < count.index; ++i) {
        zip_entry_s entry;
        if (const ZipResult r = zip_get_item(zip.get(), i, &entry); r != ZipResult::kOk)
            return "entry " + std::to_string(i + 1) + ": " + zip_result_text(r);
        // Folders and empty entries have no data to unpack.
        if ((entry.attr & kZipAttrFolder) != 0 || entry.unc_size == 0) continue;
        ZipResult r;
        // The same buffer is overwritten on each pass, as only the final result matters; an entry
        // larger than 64 KiB never has to fit in memory whole.
        do {
            r = zip_unzip_to_memory(zip.get(), i, buffer);
        } while (r == ZipResult::kMore);
        if (r != ZipResult::kOk) return entry.name + ": " + zip_result_text(r);
    }
    (void)zip_close(zip);
    return {};
}

}  // namespace

std::string package_note(const std::string& path) {
    if (path.empty()) return {};
    // In the system's own words (a Windows error number is worded by Windows).
    if (const std::string reason = platform::unreadable_reason(platform::check_readable(path));
        !reason.empty())
        return path + ": " + reason;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be read, this check is skipped rather than reported.
    if (!ec && size == 0) return path + ": the file is empty";
    // A ZIP archive begins with a local header, or is an empty one's end record alone.
    std::array<char, 4> magic{};
    std::ifstream in(path, std::ios::binary);
    in.read(magic.data(), magic.size());
    // A file under four bytes fails the gcount test and gets no note from here.
    if (in.gcount() == 4 && (std::memcmp(magic.data(), "PK\3\4", 4) == 0 ||
                             std::memcmp(magic.data(), "PK\5\6", 4) == 0)) {
        if (const std::string damage = zip_damage(path); !damage.empty())
            return path + ": a damaged ZIP archive (" + damage + ")";
    }
    return {};
}

bool is_package_refusal(int string_number) {
    static constexpr int kPackageRefusals[] = {
        IDS_FILE_OPEN_FAIL, IDS_FILE_SIZE_BIG,       IDS_MEM_ALLOC_FAIL,    IDS_WRONG_BSP_VER,
        IDS_WRONG_BINARY,   IDS_INCOMPATIBLE_BINARY, IDS_PACKAGE_ENTRY_FAIL};
    return std::find(std::begin(kPackageRefusals), std::end(kPackageRefusals), string_number) !=
           std::end(kPackageRefusals);
}

}  // namespace tarvex
