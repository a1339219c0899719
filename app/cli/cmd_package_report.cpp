// tarvex inspect: what a package holds and whether a start would accept it, without a handset.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/app_settings.h"
#include "app/cli/commands.h"
#include "app/package_note.h"
#include "app/strings.h"
#include "core/messages.h"
#include "engine/compatibility.h"
#include "modem/modem_upgrade.h"
#include "package/firmware_package.h"
#include "package/zip_reader.h"
#include "platform/file_open.h"
#include "platform/sha256.h"

namespace tarvex::cli {

namespace {

// The reader gives times as 100 ns steps since 1601-01-01 UTC, as the archive's own fields do.
std::string iso_time(std::int64_t t) {
    // Zero or less counts as no time and gives an empty text, which the JSON report shows as "".
    if (t <= 0) return "";
    constexpr std::int64_t kUnixEpochIn1601Seconds = 11644473600;
    // Dividing by 10000000 turns 100 ns steps into whole seconds, and the subtraction moves the
    // start to 1970. For t = 116444736000000000 the quotient is 11644473600, so tt is 0 and the
    // text is 1970-01-01T00:00:00Z.
    const std::time_t tt = static_cast<std::time_t>(t / 10000000 - kUnixEpochIn1601Seconds);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm)) return "";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Pads to eight digits, so result codes line up and compare as text: 31 becomes 0x0000001F.
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
    return buf;
}

// Joins the names of the set bits in the fixed order below. Read-only with archive gives
// "read-only,archive"; no known bit gives an empty text, and bits without a name here are dropped.
std::string attribute_text(std::uint32_t attr) {
    std::string s;
    auto add = [&](std::uint32_t bit, const char* name) {
        if (attr & bit) s += (s.empty() ? "" : ",") + std::string(name);
    };
    add(kZipAttrReadOnly, "read-only");
    add(kZipAttrHidden, "hidden");
    add(kZipAttrSystem, "system");
    add(kZipAttrFolder, "folder");
    add(kZipAttrArchive, "archive");
    return s;
}

// Reads a fixed-size field that may be filled to its last byte without a closing zero. The limit
// is tested before the byte, so p[max] is never read.
std::string c_text(const char* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(p, n);
}

// A text out of the package, safe to print: a package's bytes must not reach the terminal as
// escape sequences (a text could clear the screen, or retitle the window). Printable ASCII stays,
// a backslash is doubled, every other byte is \xNN, so the output still names each byte.
std::string escaped(std::string_view text) {
    std::string out;
    // Bytes are taken as unsigned so that 0xE9 stays 233 and prints as \xE9. As a signed char it
    // would be negative, pass neither range test as intended, and print with extra leading digits.
    for (unsigned char b : text) {
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            // Both ends matter: a space (0x20) stays, while DEL (0x7F) is escaped. The bytes 1B 5B
            // 41 come out as \x1B[A.
            out += static_cast<char>(b);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

// What each kind of upgrade sends: a normal upgrade the stack area after the boot loader (the
// whole image only when the handset's boot loader is older), a forced boot upgrade the whole.
struct SentParts {
    // Both spans point into the package's own image memory. They hold only while the package lives
    // and keeps that image.
    std::span<const std::uint8_t> whole;
    std::span<const std::uint8_t> normal;  // empty: the image has no stack area
};
SentParts sent_parts(const FirmwarePackage& package) {
    SentParts p;
    // Without a loaded image both spans stay empty, and the reports test for that before they hash
    // or print.
    if (package.m_image_base == nullptr) return p;
    p.whole = {package.m_image_base, static_cast<std::size_t>(package.m_image_size)};
    // The size test also guards subspan, whose offset must not pass the end. With the 256 KiB area
    // named in the text report, a 320 KiB image leaves 64 KiB for normal, and one of exactly 256
    // KiB leaves it empty.
    if (p.whole.size() > kBootLoaderAreaSize) p.normal = p.whole.subspan(kBootLoaderAreaSize);
    return p;
}

// Keeps the two steps apart: item_result is for the entry's information, read_result for unpacking
// its data. read_result stays kOk when no unpacking was tried, so use entry_result() to judge the
// entry as a whole.
struct EntryReport {
    zip_entry_s entry;
    ZipResult item_result;
    ZipResult read_result;
};

// An entry whose information could not be read was never read either: its result is the
// information's, not a success.
ZipResult entry_result(const EntryReport& e) {
    return e.item_result != ZipResult::kOk ? e.item_result : e.read_result;
}

// Every entry of an archive, each read into memory in 1 MiB steps for its result code.
bool list_entries(const std::string& path, std::vector<EntryReport>* out) {
    auto zip = zip_open(path);
    if (!zip) return false;
    zip_entry_s count;
    // Index -1 asks about the archive itself, and the number of entries comes back in count.index.
    // If that fails the file still counts as an archive, only with no entries listed.
    if (zip_get_item(zip.get(), -1, &count) != ZipResult::kOk) return true;
    // One buffer serves all entries. Each step overwrites the last, since only the result code is
    // wanted and large entries need not fit in memory.
    std::vector<std::uint8_t> buffer(1 << 20);
    for (int i = 0; i < count.index; ++i) {
        EntryReport r{};
        r.item_result = zip_get_item(zip.get(), i, &r.entry);
        r.read_result = ZipResult::kOk;
        // A folder has no data to unpack, so it keeps the kOk set above.
        if (r.item_result == ZipResult::kOk && !(r.entry.attr & kZipAttrFolder)) {
            // kMore means the buffer was filled and data remains. An entry of 2.5 MiB takes three
            // calls; an error ends the loop as well, and its code is what gets reported.
            do {
                r.read_result = zip_unzip_to_memory(zip.get(), i, buffer);
            } while (r.read_result == ZipResult::kMore);
        }
        out->push_back(r);
    }
    (void)zip_close(zip);
    return true;
}

// Fields in the order they are written: a person reading the output finds them as documented.
using OrderedJson = nlohmann::ordered_json;

// The fields are written even when valid is false, so a reader of the output must look at valid
// first. kind, model, boot and variant go out as numbers here, while bsp_line prints them as
// characters.
OrderedJson bsp_json(const bsp_version_s& b) {
    return OrderedJson{
        {"valid", b.valid != 0}, {"text", escaped(c_text(b.text.data(), b.text.size()))},
        {"kind", b.kind},        {"model", b.model},
        {"boot", b.boot},        {"variant", b.variant},
        {"major", b.major},      {"minor", b.minor},
        {"build", b.build}};
}

OrderedJson sw_json(const sw_version_s& s) {
    return OrderedJson{
        {"valid", s.valid != 0}, {"edition", s.edition},
        {"flavour", s.flavour},  {"text", escaped(c_text(s.text.data(), s.text.size()))},
        {"major", s.major},      {"minor", s.minor},
        {"build", s.build}};
}

std::string bsp_line(const bsp_version_s& b) {
    if (!b.valid) return "not parsed";
    char buf[128];
    // A zero code is shown as '-'. Printed with %c it would put a zero byte into buf, and the
    // returned string would end there, without the version.
    std::snprintf(buf, sizeof buf, "kind %c model %c boot %c variant %c, V%u.%u.%u",
                  b.kind ? b.kind : '-', b.model ? b.model : '-', b.boot ? b.boot : '-',
                  b.variant ? b.variant : '-', b.major, b.minor, b.build);
    return buf;
}

std::string sw_line(const sw_version_s& s) {
    if (!s.valid) return "not parsed";
    // Ample room: five numbers of at most 11 characters and 21 characters of fixed text make 76.
    char buf[128];
    std::snprintf(buf, sizeof buf, "edition %d flavour %d, %u.%u.%u", s.edition, s.flavour, s.major,
                  s.minor, s.build);
    return buf;
}

}  // namespace

// Bytes of the modem image up to the first zero, other control bytes as '.'.
std::string modem_text(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == 0) break;
        // The bytes 41 0A 42 00 43 give "A.B": the line feed becomes a dot and the zero ends the
        // text. Bytes from 0x80 up pass unchanged, and the JSON output replaces those that are not
        // valid UTF-8.
        out += b < 0x20 || b == 0x7F ? '.' : static_cast<char>(b);
    }
    return out;
}
// For the fixed-size fields of the image. The length N goes along because a full field has no
// closing zero to stop at.
template <std::size_t N>
std::string modem_text(const std::array<std::uint8_t, N>& bytes) {
    return modem_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// The modem-port image's fields, as the modem path compares them with the handset's.
std::optional<ModemImageInfo> read_modem_image(const std::string& path) {
    std::ifstream in(platform::path_of(path), std::ios::binary);
    // With nullopt the reports still name the image's path but leave out its details.
    if (!in) return std::nullopt;
    // The stream buffer iterator takes each byte as it is. A formatted istream_iterator would skip
    // bytes that look like white space and shift the fields behind them.
    const std::vector<std::uint8_t> image(std::istreambuf_iterator<char>(in), {});
    return ParseModemImage(image);
}

// Gathers all results first and formats them afterwards, so the JSON and the text describe the
// same run of open_package and load_package. The messages a start would raise are collected as
// numbers and looked up only when printed.
int run_inspect(const InspectOptions& options) {
    const std::string& path = options.package;
    platform::Settings settings(platform::Settings::default_path());
    const std::string vendor = vendor_address(settings);

    RecordingLog log;
    std::vector<int> messages;
    auto note = [&](int number) {
        // Zero and negative numbers are not messages and are dropped. The rest keep their order of
        // arrival, repeats included.
        if (number > 0) messages.push_back(number);
    };
    PackageHooks hooks;
    hooks.disconnect = note;
    FunctionReport report(note);
    // The log, the report, the hooks and the message list are declared before the package, so they
    // are destroyed after it and stay valid for as long as it may call them.
    FirmwarePackage package(log, report, hooks);
    package.m_file_path = path;
    // As the dialog does on choosing a file, then as a start does.
    bool accepted = package.open_package(false);
    // Taken between the two calls, so the report shows what open_package found whatever
    // load_package does to these members.
    const bool modem_image = package.m_old_binary_ready;
    const std::string modem_path = package.m_old_binary_path;
    // Loading is tried only after a successful open, so accepted ends true only when both steps
    // succeeded.
    if (accepted) accepted = package.load_package(LoadOptions{});
    const std::optional<ModemImageInfo> modem =
        modem_image ? read_modem_image(modem_path) : std::nullopt;

    std::vector<EntryReport> entries;
    // Reads the file anew, apart from the package object, so a refused package still has its
    // entries listed. False means that the file did not open as an archive.
    const bool is_zip = list_entries(path, &entries);
    // Taken after load_package, because the spans point at the image as it stands now.
    const SentParts parts = sent_parts(package);
    std::string digest_error;
    // A failed digest does not end the report: the JSON carries null, the text prints digest_error
    // in its place.
    const std::optional<std::string> file_digest = platform::sha256_file_hex(path, &digest_error);

    // The explanation goes to standard error, which leaves standard output to the report and keeps
    // the JSON parseable.
    if (std::any_of(messages.begin(), messages.end(), is_package_refusal))
        explain_package(path, stderr);

    if (options.json) {
        OrderedJson j;
        j["package"] = path;
        j["archive"] = is_zip;
        j["accepted"] = accepted;
        // Made an array at once, so a package without messages gives [] and not null.
        j["messages"] = OrderedJson::array();
        for (int m : messages)
            j["messages"].push_back({{"number", m}, {"text", load_string(m, vendor).value_or("")}});
        j["image_size"] = package.m_image_size;
        j["segment_count"] = package.m_segment_count;
        // image and forced_boot agree because a forced boot upgrade sends the whole image. normal
        // counts only the part after the boot loader area.
        j["segments"] = {{"image", segment_count_for(parts.whole.size())},
                         {"normal", segment_count_for(parts.normal.size())},
                         {"forced_boot", segment_count_for(parts.whole.size())}};
        // Both sides of each choice are wrapped in OrderedJson to give the conditional one type. A
        // part that would not be sent is null, not the digest of zero bytes.
        j["sha256"] = {
            {"file", file_digest ? OrderedJson(*file_digest) : OrderedJson(nullptr)},
            {"normal", parts.normal.empty() ? OrderedJson(nullptr)
                                            : OrderedJson(platform::sha256_hex(parts.normal))},
            {"forced_boot", parts.whole.empty() ? OrderedJson(nullptr)
                                                : OrderedJson(platform::sha256_hex(parts.whole))}};
        // The display form of the BSP text is preferred here when there is one, while the text
        // report prints m_bsp_text.
        j["texts"] = {{"bsp", escaped(package.m_bsp_display.empty() ? package.m_bsp_text
                                                                    : package.m_bsp_display)},
                      {"stack", escaped(package.m_stack_text)},
                      {"mmi", escaped(package.m_mmi_text)},
                      {"nv", escaped(package.m_nv_text)}};
        j["bsp"] = bsp_json(package.m_bsp[0]);
        j["stack"] = sw_json(package.m_sw[kSwImageStack]);
        j["mmi"] = sw_json(package.m_sw[kSwImageMmi]);
        j["nv"] = c_text(package.m_bin_nv.data(), package.m_bin_nv.size());
        j["modem_image"] = modem_image;
        j["modem_image_path"] = modem_image ? OrderedJson(modem_path) : OrderedJson(nullptr);
        // The modem object appears only when the image was read and parsed. modem_image can
        // therefore be true without it.
        if (modem) {
            OrderedJson m;
            m["size"] = modem->length;
            m["model"] = modem_text(modem->model);
            m["model_ok"] = modem->model_ok;
            m["version_record"] = modem->has_record;
            // The version fields come from the version record, so without one their keys are left
            // out and version_record says why.
            if (modem->has_record) {
                m["version"] = modem_text(modem->version_text);
                m["field_a"] = modem_text(modem->field_a);
                m["field_b"] = modem_text(modem->field_b);
                m["nv"] = modem_text(modem->nv);
            }
            m["boot_signature"] = modem_text(modem->boot);
            // sector_count serves as the number of the last sector: the text report prints a value
            // of 10 as "sectors 3 to 10".
            m["last_sector"] = modem->sector_count;
            j["modem"] = m;
        }
        j["entries"] = OrderedJson::array();
        for (const auto& e : entries) {
            // When an entry's information failed, info_result and read_result carry the same code
            // through entry_result(), so read_ok alone tells whether the entry is good.
            j["entries"].push_back(
                {{"index", e.entry.index},
                 {"name", e.entry.name},
                 {"attributes", e.entry.attr},
                 {"attribute_names", attribute_text(e.entry.attr)},
                 {"modified", iso_time(e.entry.mtime)},
                 {"accessed", iso_time(e.entry.atime)},
                 {"created", iso_time(e.entry.ctime)},
                 {"compressed_size", e.entry.comp_size},
                 {"size", e.entry.unc_size},
                 {"info_result", hex32(static_cast<std::uint32_t>(e.item_result))},
                 {"read_result", hex32(static_cast<std::uint32_t>(entry_result(e)))},
                 {"read_ok", entry_result(e) == ZipResult::kOk}});
        }
        // Names and texts come from the package: bytes that are not UTF-8 become U+FFFD.
        std::printf("%s\n", j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace).c_str());
        // The status follows acceptance, not the printing: a refused package gives a full report
        // and 1.
        return accepted ? 0 : 1;
    }

    std::printf("Package:      %s%s\n", path.c_str(), is_zip ? " (ZIP archive)" : "");
    std::printf("SHA-256:      %s\n", file_digest ? file_digest->c_str() : digest_error.c_str());
    std::printf("Accepted:     %s\n", accepted ? "yes" : "no");
    for (int m : messages)
        std::printf("Message %d:    %s\n", m, load_string(m, vendor).value_or("(no text)").c_str());
    std::printf("Image size:   %llu bytes, %d segments in the whole image\n",
                static_cast<unsigned long long>(package.m_image_size),
                segment_count_for(parts.whole.size()));
    // Skipped when no image was loaded, as there is nothing to count or hash.
    if (!parts.whole.empty()) {
        std::printf(
            "Sent:         %d segments by a normal upgrade (the stack area after the boot "
            "loader's 256 KiB; the whole image when the handset's boot loader is older), "
            "%d by a forced boot upgrade\n",
            segment_count_for(parts.normal.size()), segment_count_for(parts.whole.size()));
        std::printf("  SHA-256 of what a normal upgrade sends:       %s\n",
                    parts.normal.empty() ? "(nothing: no stack area)"
                                         : platform::sha256_hex(parts.normal).c_str());
        std::printf("  SHA-256 of what a forced boot upgrade sends:  %s\n",
                    platform::sha256_hex(parts.whole).c_str());
    }
    // Each text is followed by the version parsed from it, or "not parsed", so a text that the
    // parser did not take stands out.
    std::printf("BSP text:     %s\n              %s\n", escaped(package.m_bsp_text).c_str(),
                bsp_line(package.m_bsp[0]).c_str());
    std::printf("Stack text:   %s\n              %s\n", escaped(package.m_stack_text).c_str(),
                sw_line(package.m_sw[kSwImageStack]).c_str());
    std::printf("MMI text:     %s\n              %s\n", escaped(package.m_mmi_text).c_str(),
                sw_line(package.m_sw[kSwImageMmi]).c_str());
    std::printf("NV text:      %s\n", escaped(package.m_nv_text).c_str());
    std::printf("Modem image:  %s\n", modem_image ? modem_path.c_str() : "none");
    if (modem) {
        std::printf("  model       %s%s\n", modem_text(modem->model).c_str(),
                    modem->model_ok ? "" : " (not a Quorvel QZ image)");
        if (modem->has_record)
            std::printf("  version     %s  %s %s\n  NV          %s\n",
                        modem_text(modem->version_text).c_str(), modem_text(modem->field_a).c_str(),
                        modem_text(modem->field_b).c_str(), modem_text(modem->nv).c_str());
        else
            std::printf("  version     none (START refuses it)\n");
        std::printf("  boot        %s\n  size        %lld bytes, sectors 3 to %d\n",
                    modem_text(modem->boot).c_str(), static_cast<long long>(modem->length),
                    modem->sector_count);
    }
    for (const auto& e : entries) {
        // Without its information an entry has no name, sizes or times to print, so only the index
        // and the code are shown.
        if (e.item_result != ZipResult::kOk) {
            std::printf("Entry %d: (information not readable)\n  read: %s (%s)\n", e.entry.index,
                        zip_result_text(e.item_result),
                        hex32(static_cast<std::uint32_t>(e.item_result)).c_str());
            continue;
        }
        std::printf(
            "Entry %d: %s\n  attributes %s  modified %s  accessed %s  created %s\n"
            "  %u bytes compressed, %u bytes  read: %s (%s)\n",
            e.entry.index, escaped(e.entry.name).c_str(), attribute_text(e.entry.attr).c_str(),
            iso_time(e.entry.mtime).c_str(), iso_time(e.entry.atime).c_str(),
            iso_time(e.entry.ctime).c_str(), e.entry.comp_size, e.entry.unc_size,
            zip_result_text(e.read_result),
            hex32(static_cast<std::uint32_t>(e.read_result)).c_str());
    }
    return accepted ? 0 : 1;
}

}  // namespace tarvex::cli
