/*
 * Opens a ZIP archive, describes its entries and unpacks them to memory or to a file. Opening
 * finds the end record and from it the central directory, which go_to then walks header by header,
 * leaving the wanted one in current_. Before an entry is described or read, its local header is
 * checked against current_. Unpacking sets up one OpenEntry, which read_entry drains through
 * fill_input and, where needed, decryption and inflate; finish_read then checks the CRC. The zip_
 * functions at the end validate the handle and forward to the reader. File position, walk and open
 * entry are shared state, so calls on one reader depend on their order.
 */
#include "package/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "package/zip_format.h"
#include "platform/archive_files.h"

namespace tarvex {
namespace {

using zip_format::le16;
using zip_format::le32;

// Signatures are compared through le32, so the low byte comes first in the file: 0x06054b50 is
// stored as 50 4B 05 06.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The end record is 22 bytes and its comment at most 65535, but the search reaches 65535 bytes
// back, so archives with comments of up to 65513 bytes open.
constexpr std::uint64_t kEndSearchReach = 65535;
constexpr std::size_t kEndSearchWindow = 1024;
// Longer names are cut to this many bytes in memory, while positions are still computed from the
// full stored length.
constexpr std::size_t kMaxNameBytes = 259;
constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kEncryptionHeaderSize = 12;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// The fields of the 46-byte central header that the reader uses. name_len is the length in the
// archive and may exceed name.size().
struct CentralHeader {
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc = 0;
    std::uint32_t comp_size = 0;
    std::uint32_t unc_size = 0;
    std::uint16_t name_len = 0;
    std::uint16_t extra_len = 0;
    std::uint16_t comment_len = 0;
    std::uint32_t external = 0;
    std::uint32_t local_offset = 0;
    std::string name;  // raw bytes, at most kMaxNameBytes
};

// Just the lengths needed to find the data: the local extra field may differ in length from the
// central one, so the central length cannot replace it.
struct LocalHeader {
    std::uint16_t name_len = 0;
    std::uint16_t extra_len = 0;
};

// Traditional PKWARE encryption (APPNOTE 6.1).
class PkwareKeys {
  public:
    explicit PkwareKeys(std::string_view password) {
        for (char c : password) update(static_cast<std::uint8_t>(c));
    }
    // The plain byte feeds back into the keys, so bytes must be decrypted in file order and once
    // each; skipping or repeating one spoils all that follow.
    std::uint8_t decrypt(std::uint8_t c) {
        const std::uint32_t temp = (keys_[2] | 2) & 0xFFFF;
        const auto plain = static_cast<std::uint8_t>(c ^ ((temp * (temp ^ 1)) >> 8));
        update(plain);
        return plain;
    }

  private:
    static std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) {
        static const z_crc_t* table = get_crc_table();
        return static_cast<std::uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
    }
    // The order matters: the second key takes the new first key, and the third takes the top byte
    // of the new second one. The unsigned arithmetic is meant to wrap at 32 bits.
    void update(std::uint8_t c) {
        keys_[0] = crc_byte(keys_[0], c);
        keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813 + 1;
        keys_[2] = crc_byte(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
    }
    std::array<std::uint32_t, 3> keys_{305419896, 591751049, 878082192};
};

// Owns a zlib stream. It cannot be copied because zlib's internal state points back to its
// z_stream, so the stream must stay at one address; OpenEntry inherits that limit and is built in
// place. inflateEnd runs only after a successful start.
class Inflater {
  public:
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    // Raw deflate, no zlib header, 32 KiB window.
    [[nodiscard]] bool start() {
        ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
        return ready_;
    }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

// kMore means that the output buffer is full and bytes are still due; kEnded means that all
// announced bytes were delivered, with the CRC not yet compared.
enum class ReadStatus { kMore, kEnded, kFailed };

// The read state of the entry being read.
struct OpenEntry {
    int index = 0;
    std::uint16_t method = 0;
    std::uint64_t data_pos = 0;  // file position of the next compressed byte
    // Counts bytes not yet read from the file; bytes already waiting in input_ are not included.
    std::uint32_t comp_left = 0;
    std::uint32_t unc_left = 0;
    std::uint32_t crc = 0;
    std::uint32_t expected_crc = 0;
    // Set only for encrypted entries, and kept here so that decryption continues from one buffer
    // to the next.
    std::optional<PkwareKeys> keys;
    Inflater inflater;
    // The unused part of input_ runs from in_pos up to in_len and is already decrypted.
    std::size_t in_pos = 0;
    std::size_t in_len = 0;
};

}  // namespace

// Offsets taken from the archive's own records count from the archive's start, so each read adds
// archive_offset_. At most one entry is open at a time, and its state survives between calls to
// unzip_to_memory.
class ZipReader {
  public:
    [[nodiscard]] bool open(const std::string& path, std::string_view password);
    ZipResult get_item(int index, zip_entry_s* entry);
    ZipResult unzip_to_memory(int index, std::span<std::uint8_t> buffer);
    ZipResult unzip_to_file(int index, const std::string& target);

  private:
    bool in_range(int index) const { return index >= 0 && index < count_; }
    [[nodiscard]] bool read_central(std::uint64_t pos);
    [[nodiscard]] bool go_to(int index);
    [[nodiscard]] bool check_local_header(LocalHeader& local);
    ZipResult entry_information(int index, zip_entry_s& entry);
    ZipResult open_entry(int index);
    [[nodiscard]] bool fill_input();
    ReadStatus read_entry(std::span<std::uint8_t> out, std::size_t& produced);
    ZipResult finish_read(ReadStatus status);
    void end_entry() { entry_.reset(); }

    platform::ArchiveFile file_;
    std::uint64_t archive_offset_ = 0;  // bytes before the archive inside the file
    std::uint64_t central_offset_ = 0;
    int count_ = 0;

    // The central directory walk: the current entry and whether its header could be read. Once
    // a header cannot be read the walk cannot pass it, so later entries are unreachable.
    int current_index_ = 0;
    // Relative to the archive's start, like central_offset_; read_central adds archive_offset_.
    std::uint64_t current_pos_ = 0;
    bool current_ok_ = false;
    CentralHeader current_;

    std::optional<OpenEntry> entry_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;

    // The last entry described successfully, so that asking for it again needs no file access. A
    // failed request leaves it as it was.
    std::optional<zip_entry_s> last_item_;
    // Recorded once in open and passed along with each target name.
    std::string base_folder_;
    std::string password_;
};

bool ZipReader::open(const std::string& path, std::string_view password) {
    if (!file_.open(path)) return false;
    const std::uint64_t size = file_.size();
    const std::uint64_t reach = std::min(kEndSearchReach, size);

    // Windows of 1024 bytes walk backwards from the end, each overlapping the previous by 4 so a
    // signature across their border is seen; the last signature of the first window wins.
    std::optional<std::uint64_t> end_pos;
    std::array<std::uint8_t, kEndSearchWindow + 4> window{};
    // With a 3000-byte file the first window covers 1972 to 2999 and the second 948 to 1975,
    // sharing four bytes. Files of four bytes or fewer never enter the loop and are refused.
    for (std::uint64_t back = 4; back < reach && !end_pos;) {
        back = std::min(back + kEndSearchWindow, reach);
        const std::uint64_t pos = size - back;
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), back));
        if (!file_.read_at(pos, std::span(window.data(), len))) return false;
        // The decrement happens before the body, so the scan starts at len - 4, the last place
        // where a whole signature fits.
        for (std::size_t i = len - 3; i-- > 0;) {
            if (le32(&window[i]) == kEndSignature) {
                end_pos = pos + i;
                break;
            }
        }
    }
    if (!end_pos) return false;

    std::array<std::uint8_t, kEndSize> end{};
    if (!file_.read_at(*end_pos, end)) return false;
    const std::uint16_t this_disk = le16(&end[4]);
    const std::uint16_t central_disk = le16(&end[6]);
    const std::uint16_t entries_here = le16(&end[8]);
    const std::uint16_t entries_total = le16(&end[10]);
    const std::uint32_t central_size = le32(&end[12]);
    const std::uint32_t central_offset = le32(&end[16]);
    // Archives split over several disks are not supported.
    if (this_disk != 0 || central_disk != 0 || entries_here != entries_total) return false;
    // Added in 64 bits so that two large 32-bit fields cannot wrap and slip past the comparison
    // below.
    const std::uint64_t central_end = std::uint64_t{central_offset} + central_size;
    if (central_end > *end_pos) return false;

    // The central directory is taken to end right where the end record begins; any difference is
    // data put before the archive. With the end record at 1500, offset 900 and size 400, the
    // archive starts at byte 200.
    archive_offset_ = *end_pos - central_end;
    central_offset_ = central_offset;
    count_ = entries_total;
    current_index_ = 0;
    current_pos_ = central_offset_;
    // A failure here does not fail the open: an empty archive has no header to read, and with a
    // damaged one the entries fail later, when they are asked for.
    current_ok_ = read_central(current_pos_);
    base_folder_ = platform::current_folder();
    password_ = password;
    return true;
}

bool ZipReader::read_central(std::uint64_t pos) {
    std::array<std::uint8_t, kCentralSize> h{};
    if (!file_.read_at(archive_offset_ + pos, h) || le32(&h[0]) != kCentralSignature) {
        return false;
    }
    CentralHeader c;
    c.version_made_by = le16(&h[4]);
    c.flags = le16(&h[8]);
    c.method = le16(&h[10]);
    c.dos_time = le16(&h[12]);
    c.dos_date = le16(&h[14]);
    c.crc = le32(&h[16]);
    c.comp_size = le32(&h[20]);
    c.unc_size = le32(&h[24]);
    c.name_len = le16(&h[28]);
    c.extra_len = le16(&h[30]);
    c.comment_len = le16(&h[32]);
    c.external = le32(&h[38]);
    c.local_offset = le32(&h[42]);
    // A 300-byte name keeps its first 259 bytes here, but name_len stays 300, so go_to still steps
    // to the right place.
    c.name.resize(std::min<std::size_t>(c.name_len, kMaxNameBytes));
    if (!file_.read_at(archive_offset_ + pos + kCentralSize,
                       std::span(reinterpret_cast<std::uint8_t*>(c.name.data()), c.name.size()))) {
        return false;
    }
    // Replaced only once header and name were both read, so current_ never holds a half-filled
    // header. After a failure it still holds the previous entry, and current_ok_ tells that it
    // must not be used.
    current_ = std::move(c);
    return true;
}

// Each step moves at least one header forward and there are at most 65535 entries, so the walk
// ends; a header that cannot be read stops it for good (until a walk from the start).
bool ZipReader::go_to(int index) {
    // Headers vary in length and hold no link backwards, so an earlier entry is reached by
    // starting over. Asking for the current entry again reads nothing.
    if (index < current_index_) {
        current_index_ = 0;
        current_pos_ = central_offset_;
        current_ok_ = read_central(current_pos_);
    }
    while (current_ok_ && current_index_ < index) {
        // The next header follows the name, extra field and comment: a 9-byte name with neither of
        // the others gives a step of 55 bytes.
        current_pos_ +=
            kCentralSize + current_.name_len + current_.extra_len + current_.comment_len;
        ++current_index_;
        current_ok_ = read_central(current_pos_);
    }
    return current_ok_ && current_index_ == index;
}

// Works on current_, so go_to must have succeeded for the entry first. Method, name length and,
// where present, CRC and sizes must agree with the central header; methods other than stored and
// deflated are refused here.
bool ZipReader::check_local_header(LocalHeader& local) {
    std::array<std::uint8_t, kLocalSize> h{};
    if (!file_.read_at(archive_offset_ + current_.local_offset, h)) return false;
    if (le32(&h[0]) != kLocalSignature) return false;
    const std::uint16_t flags = le16(&h[6]);
    const std::uint16_t method = le16(&h[8]);
    if (method != current_.method || (method != kMethodStored && method != kMethodDeflated)) {
        return false;
    }
    // With a data descriptor the local header holds no CRC or sizes.
    if (!(flags & kFlagDataDescriptor) &&
        (le32(&h[14]) != current_.crc || le32(&h[18]) != current_.comp_size ||
         le32(&h[22]) != current_.unc_size)) {
        return false;
    }
    local.name_len = le16(&h[26]);
    local.extra_len = le16(&h[28]);
    return local.name_len == current_.name_len;
}

// Index -1 asks for the number of entries, returned in entry->index. On failure the caller gets a
// blank entry that carries just the index.
ZipResult ZipReader::get_item(int index, zip_entry_s* entry) {
    if (index == -1) {
        *entry = zip_entry_s{};
        entry->index = count_;
        return ZipResult::kOk;
    }
    // This shortcut leaves an entry that is being unpacked untouched; the path below closes it
    // through entry_information.
    if (last_item_ && last_item_->index == index) {
        *entry = *last_item_;
        return ZipResult::kOk;
    }
    const ZipResult result =
        in_range(index) ? entry_information(index, *entry) : ZipResult::kBadArgument;
    if (result != ZipResult::kOk) {
        *entry = zip_entry_s{};
        entry->index = index;
        return result;
    }
    last_item_ = *entry;
    return ZipResult::kOk;
}

ZipResult ZipReader::entry_information(int index, zip_entry_s& entry) {
    // A partial unzip_to_memory is dropped here, so its next call starts again from the first
    // byte.
    end_entry();
    LocalHeader local;
    if (!go_to(index) || !check_local_header(local)) return ZipResult::kCorruptHeader;
    std::vector<std::uint8_t> extra(local.extra_len);
    if (!file_.read_at(archive_offset_ + current_.local_offset + kLocalSize + local.name_len,
                       extra)) {
        return ZipResult::kExtraUnreadable;
    }
    entry = zip_entry_s{};
    entry.index = index;
    entry.name = zip_format::clean_entry_name(current_.name);
    entry.attr = zip_format::entry_attributes(current_.version_made_by, current_.external);
    const std::int64_t dos = zip_format::dos_to_file_time(current_.dos_date, current_.dos_time);
    const auto ut = zip_format::extended_times(extra);
    // Each time falls back to the DOS time by itself, so a block that holds just mtime still
    // leaves usable access and creation times.
    entry.mtime = ut.has_mtime ? ut.mtime : dos;
    entry.atime = ut.has_atime ? ut.atime : dos;
    entry.ctime = ut.has_ctime ? ut.ctime : dos;
    // For an encrypted entry this includes the 12-byte encryption header.
    entry.comp_size = current_.comp_size;
    entry.unc_size = current_.unc_size;
    return ZipResult::kOk;
}

// On success entry_ stands at the first byte of compressed data, past any encryption header.
// Failures after emplace close the entry again, so a later call cannot continue a half-opened one.
ZipResult ZipReader::open_entry(int index) {
    end_entry();
    LocalHeader local;
    if (!go_to(index) || !check_local_header(local)) return ZipResult::kReadFailed;
    OpenEntry& e = entry_.emplace();
    e.index = index;
    e.method = current_.method;
    e.data_pos =
        archive_offset_ + current_.local_offset + kLocalSize + local.name_len + local.extra_len;
    e.comp_left = current_.comp_size;
    e.unc_left = current_.unc_size;
    e.expected_crc = current_.crc;
    input_.resize(kBufferSize);
    if (e.method == kMethodDeflated && !e.inflater.start()) {
        end_entry();
        return ZipResult::kReadFailed;
    }
    if (current_.flags & kFlagEncrypted) {
        std::array<std::uint8_t, kEncryptionHeaderSize> header{};
        // The encryption header counts as compressed data, so fewer than 12 bytes cannot hold it,
        // and the subtraction below would wrap.
        if (e.comp_left < header.size() || !file_.read_at(e.data_pos, header)) {
            end_entry();
            return ZipResult::kReadFailed;
        }
        e.data_pos += header.size();
        e.comp_left -= header.size();
        e.keys.emplace(password_);
        // All 12 bytes are decrypted, though just the last is compared, because they bring the
        // keys to the state that the data need.
        for (auto& b : header) b = e.keys->decrypt(b);
        // Writers that stream the data (flag bit 3) know no CRC beforehand and check the time.
        const std::uint8_t check = (current_.flags & kFlagDataDescriptor)
                                       ? static_cast<std::uint8_t>(current_.dos_time >> 8)
                                       : static_cast<std::uint8_t>(current_.crc >> 24);
        // One byte is a weak test: about one wrong password in 256 passes it, and then the data
        // fail in inflate or at the CRC check.
        if (header.back() != check) {
            end_entry();
            return ZipResult::kPassword;
        }
    }
    return ZipResult::kOk;
}

// Call this only when input_ is used up, since it overwrites the buffer. It returns false when no
// compressed bytes are left, which callers treat as a failure because output is still due.
bool ZipReader::fill_input() {
    OpenEntry& e = *entry_;
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(e.comp_left, kBufferSize));
    if (len == 0 || !file_.read_at(e.data_pos, std::span(input_.data(), len))) return false;
    if (e.keys) {
        for (std::size_t i = 0; i < len; ++i) input_[i] = e.keys->decrypt(input_[i]);
    }
    e.data_pos += len;
    e.comp_left -= static_cast<std::uint32_t>(len);
    e.in_pos = 0;
    e.in_len = len;
    return true;
}

// Delivers at most out.size() bytes. The entry ends when all the bytes its header announces were
// delivered; data that run out before that (a stream end or the end of the compressed bytes)
// are a failure, so a short entry never passes as a whole one.
ReadStatus ZipReader::read_entry(std::span<std::uint8_t> out, std::size_t& produced) {
    OpenEntry& e = *entry_;
    produced = 0;
    while (true) {
        // Tested before the room check, so a buffer that exactly fits the rest reports kEnded and
        // not kMore. An empty entry ends at once with CRC 0.
        if (e.unc_left == 0) return ReadStatus::kEnded;
        if (produced == out.size()) return ReadStatus::kMore;
        // Room never exceeds unc_left, so a stream that holds more than its header announces
        // cannot overrun the count; UINT_MAX is the limit of zlib's 32-bit avail_out.
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>({out.size() - produced, e.unc_left, UINT_MAX}));
        std::uint8_t* dest = out.data() + produced;
        std::size_t made = 0;
        bool stream_end = false;
        if (e.method == kMethodStored) {
            if (e.in_pos == e.in_len && !fill_input()) return ReadStatus::kFailed;
            made = std::min(room, e.in_len - e.in_pos);
            std::memcpy(dest, input_.data() + e.in_pos, made);
            e.in_pos += made;
        } else {
            z_stream& z = e.inflater.stream();
            // The pointers are set anew on each pass, because both input_ and the caller's buffer
            // may have changed since the last one.
            z.next_in = input_.data() + e.in_pos;
            z.avail_in = static_cast<uInt>(e.in_len - e.in_pos);
            z.next_out = dest;
            z.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&z, Z_SYNC_FLUSH);
            const std::size_t used = (e.in_len - e.in_pos) - z.avail_in;
            made = room - z.avail_out;
            e.in_pos += used;
            if (rc == Z_STREAM_END) {
                stream_end = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return ReadStatus::kFailed;
            } else if (used == 0 && made == 0) {
                // Inflate may still owe output from input it has taken (a long match), so it
                // is called before more input is read; without progress it needs input, and
                // having input and room but no progress would spin.
                if (e.in_pos < e.in_len || !fill_input()) return ReadStatus::kFailed;
            }
        }
        e.crc = static_cast<std::uint32_t>(crc32(e.crc, dest, static_cast<uInt>(made)));
        produced += made;
        e.unc_left -= static_cast<std::uint32_t>(made);
        // A stream end with nothing left to deliver is fine: the next pass returns kEnded.
        if (stream_end && e.unc_left != 0) return ReadStatus::kFailed;
    }
}

// An entry read to its end must match the CRC-32 of its central header: a damaged image must
// never be handed on as a good one.
ZipResult ZipReader::finish_read(ReadStatus status) {
    // The entry stays open here, which is what lets the next unzip_to_memory call carry on.
    if (status == ReadStatus::kMore) return ZipResult::kMore;
    // Compared before end_entry, which destroys entry_ and both CRC values with it.
    const bool good = status == ReadStatus::kEnded && entry_->crc == entry_->expected_crc;
    end_entry();
    return good ? ZipResult::kOk : ZipResult::kReadFailed;
}

// Repeated calls with the same index deliver successive pieces: a 40000-byte entry and a
// 16384-byte buffer give kMore twice, then kOk with the last 7232 bytes. The piece's length is not
// returned, so callers work it out from unc_size. A call after kOk starts over.
ZipResult ZipReader::unzip_to_memory(int index, std::span<std::uint8_t> buffer) {
    if (!in_range(index)) return ZipResult::kBadArgument;
    // An empty buffer could never make progress and would give kMore for ever.
    if (buffer.empty() || buffer.data() == nullptr) {
        end_entry();
        return ZipResult::kReadFailed;
    }
    if (!entry_ || entry_->index != index) {
        const ZipResult opened = open_entry(index);
        if (opened != ZipResult::kOk) return opened;
    }
    std::size_t produced = 0;
    return finish_read(read_entry(buffer, produced));
}

ZipResult ZipReader::unzip_to_file(int index, const std::string& target) {
    if (!in_range(index)) return ZipResult::kBadArgument;
    zip_entry_s info;
    (void)get_item(index, &info);  // an unreadable entry shows as an empty one and fails below
    if (info.attr & kZipAttrFolder)
        return platform::make_target_folder(base_folder_, target) ? ZipResult::kOk
                                                                  : ZipResult::kCannotOpen;

    platform::TargetFile file;
    if (!file.create(base_folder_, target)) return ZipResult::kCannotOpen;
    // Opened after get_item, since get_item may close the open entry. This also restarts the entry
    // if a memory read had got partway.
    if (const ZipResult opened = open_entry(index); opened != ZipResult::kOk) return opened;
    output_.resize(kBufferSize);
    ReadStatus status = ReadStatus::kMore;
    while (status == ReadStatus::kMore) {
        std::size_t produced = 0;
        status = read_entry(output_, produced);
        // The final piece arrives together with kEnded, so it must be written before the loop
        // ends.
        if (status != ReadStatus::kFailed && !file.write(std::span(output_.data(), produced))) {
            end_entry();
            return ZipResult::kWriteFailed;
        }
    }
    // The CRC verdict comes before commit, so a damaged entry is never committed to the target.
    if (const ZipResult read = finish_read(status); read != ZipResult::kOk) return read;
    switch (file.commit(info.attr & kZipAttrReadOnly, info.atime, info.mtime)) {
        case platform::CommitResult::kOk:
            return ZipResult::kOk;
        case platform::CommitResult::kWriteFailed:
            return ZipResult::kWriteFailed;
        case platform::CommitResult::kRenameFailed:
            break;
    }
    return ZipResult::kCannotOpen;
}

// Defined here, where ZipReader is a complete type, as destroying the unique_ptr requires.
ZipHandle::ZipHandle() = default;
ZipHandle::ZipHandle(int handle_kind, std::unique_ptr<ZipReader> archive_reader)
    : kind(handle_kind), reader(std::move(archive_reader)) {}
ZipHandle::~ZipHandle() = default;

namespace {

// Sets reader only on kOk. The kind is tested before the pointer, so a handle of another kind
// reports kWrongHandle even when it holds no reader.
ZipResult reader_of(ZipHandle* handle, ZipReader*& reader) {
    if (handle == nullptr) return ZipResult::kBadArgument;
    if (handle->kind != kZipReaderHandle) return ZipResult::kWrongHandle;
    if (!handle->reader) return ZipResult::kBadArgument;
    reader = handle->reader.get();
    return ZipResult::kOk;
}

}  // namespace

// Returns null for any failure, without telling a missing file from an invalid archive.
std::unique_ptr<ZipHandle> zip_open(const std::string& path, std::string_view password) {
    auto reader = std::make_unique<ZipReader>();
    if (!reader->open(path, password)) return nullptr;
    return std::make_unique<ZipHandle>(kZipReaderHandle, std::move(reader));
}

ZipResult zip_get_item(ZipHandle* handle, int index, zip_entry_s* entry) {
    ZipReader* reader = nullptr;
    if (const ZipResult r = reader_of(handle, reader); r != ZipResult::kOk) return r;
    if (entry == nullptr) return ZipResult::kBadArgument;
    // Only -1 has a special meaning; lower values are refused here, and those past the last entry
    // in get_item.
    if (index < -1) {
        *entry = zip_entry_s{};
        entry->index = index;
        return ZipResult::kBadArgument;
    }
    return reader->get_item(index, entry);
}

ZipResult zip_unzip_to_memory(ZipHandle* handle, int index, std::span<std::uint8_t> buffer) {
    ZipReader* reader = nullptr;
    if (const ZipResult r = reader_of(handle, reader); r != ZipResult::kOk) return r;
    return reader->unzip_to_memory(index, buffer);
}

ZipResult zip_unzip_to_file(ZipHandle* handle, int index, const std::string& target) {
    ZipReader* reader = nullptr;
    if (const ZipResult r = reader_of(handle, reader); r != ZipResult::kOk) return r;
    return reader->unzip_to_file(index, target);
}

// If the check fails, the handle is not released and stays with the caller; on success the
// caller's pointer becomes null.
ZipResult zip_close(std::unique_ptr<ZipHandle>& handle) {
    ZipReader* reader = nullptr;
    if (const ZipResult r = reader_of(handle.get(), reader); r != ZipResult::kOk) return r;
    handle.reset();
    return ZipResult::kOk;
}

const char* zip_result_text(ZipResult result) {
    switch (result) {
        case ZipResult::kOk:
            return "success";
        case ZipResult::kCannotOpen:
            return "the archive or the target file cannot be opened or created, or the archive "
                   "is not valid";
        case ZipResult::kWriteFailed:
            return "writing the target file failed";
        case ZipResult::kMore:
            return "data remain after the buffer was filled";
        case ZipResult::kCorruptHeader:
            return "the entry's headers cannot be read or do not match";
        case ZipResult::kExtraUnreadable:
            return "the entry's local extra field cannot be read";
        case ZipResult::kPassword:
            return "the entry's password check does not match (wrong or missing password)";
        case ZipResult::kBadArgument:
            return "missing handle or entry index out of range";
        case ZipResult::kWrongHandle:
            return "the handle is not an archive reader";
        case ZipResult::kReadFailed:
            return "the entry's data cannot be read or decoded, or fail their CRC-32 check";
    }
    // Reached only by a value outside the cases above.
    return "unknown archive result";
}

}  // namespace tarvex
