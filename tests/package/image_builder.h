#pragma once
// Small firmware images and ZIP packages made on the spot: the version texts go where the image
// layout puts them (BSP text at offset 85, the stack text after its marker, "KOVA_v" and "NV_VER"
// anywhere), everything else is zero. No binary fixtures to keep in step with the layout.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::test {

inline constexpr std::string_view kStackMarkerText = "A0712639-C1F7-43ad-887E-42BA1473A4BB";
inline constexpr std::string_view kGoodBsp = "SDNA0000000 V1.2.3";
inline constexpr std::string_view kGoodStack = "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003";
inline constexpr std::string_view kGoodMmi = "KOVA_v3.10.2_ML_QV";
inline constexpr std::string_view kGoodNv = "NV_VER0042";

class Image {
  public:
    explicit Image(std::size_t size) : bytes_(size, 0) {}

    // Writes `text` at `offset`, then a zero byte when `terminate`; whatever does not fit in the
    // image is cut off.
    Image& put(std::size_t offset, std::string_view text, bool terminate = true) {
        for (std::size_t i = 0; i < text.size() && offset + i < bytes_.size(); ++i)
            bytes_[offset + i] = static_cast<std::uint8_t>(text[i]);
        if (terminate && offset + text.size() < bytes_.size()) bytes_[offset + text.size()] = 0;
        return *this;
    }
    Image& bsp(std::string_view text) { return put(85, text); }
    // The stack marker at `offset`, the stack text right after it.
    Image& stack(std::size_t offset, std::string_view text) {
        put(offset, kStackMarkerText, false);
        return put(offset + kStackMarkerText.size(), text);
    }
    // `text` should begin with "KOVA_v" / "NV_VER" to be found.
    Image& mmi(std::size_t offset, std::string_view text) { return put(offset, text); }
    Image& nv(std::size_t offset, std::string_view text) { return put(offset, text); }

    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// An image the loader accepts: BSP 1.2.3, stack 1.2.3 (QVL, NORMAL), MMI 3.10.2 ML QV, NV 0042.
inline Image good_image(std::size_t size = 4096) {
    Image image(size);
    image.bsp(kGoodBsp).stack(512, kGoodStack).mmi(1024, kGoodMmi).nv(1536, kGoodNv);
    return image;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file of `size` bytes whose head is `head` and whose rest is a hole (reads as zeros, takes no
// disk): how the large-size cases stay cheap.
inline void write_sparse(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
                         std::uint64_t size) {
    write_file(path, head);
    std::filesystem::resize_file(path, size);
}

struct ZipItem {
    std::string name;
    std::vector<std::uint8_t> data;
    bool deflate = true;
    bool folder = false;
    bool bad_crc = false;  // the stored CRC-32 is wrong, so reading the entry fails
};

inline std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& in) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// A single-disk ZIP archive (DOS host, 2016-03-15 14:25:30) holding `items` in order.
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipItem>& items) {
    std::vector<std::uint8_t> out, central;
    auto put16 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    auto put32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    const std::uint32_t dos_time = (14u << 11) | (25u << 5) | 15u;
    const std::uint32_t dos_date = ((2016u - 1980u) << 9) | (3u << 5) | 15u;
    for (const ZipItem& item : items) {
        const std::string name =
            item.folder && !item.name.ends_with("/") ? item.name + "/" : item.name;
        const bool deflate = item.deflate && !item.folder;
        const std::vector<std::uint8_t> body = deflate ? raw_deflate(item.data) : item.data;
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, item.data.data(), static_cast<uInt>(item.data.size())));
        if (item.bad_crc) crc ^= 0x5A5A5A5A;
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        auto common = [&](std::vector<std::uint8_t>& v) {
            put16(v, 20);  // version needed
            put16(v, 0);   // flags
            put16(v, deflate ? 8 : 0);
            put16(v, dos_time);
            put16(v, dos_date);
            put32(v, crc);
            put32(v, static_cast<std::uint32_t>(body.size()));
            put32(v, static_cast<std::uint32_t>(item.data.size()));
            put16(v, static_cast<std::uint32_t>(name.size()));
            put16(v, 0);  // extra length
        };
        put32(out, 0x04034b50);
        common(out);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), body.begin(), body.end());

        put32(central, 0x02014b50);
        put16(central, 20);  // made by: DOS host
        common(central);
        put16(central, 0);  // comment length
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, item.folder ? 0x10 : 0x20);
        put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(items.size()));
    put16(out, static_cast<std::uint32_t>(items.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace tarvex::test
