// Fuzz target for the firmware image scan and the version parsers: any bytes as an image given to
// parse_binary (with and without development mode), and as a text given to every reply parser.
// Built with libFuzzer under clang (TARVEX_FUZZ=ON); under g++ package_parse_replay runs it on the
// seed corpus as a unit test.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "package/firmware_package.h"
#include "package/version_parse.h"

namespace {

class NullLog : public tarvex::LogSink {
  public:
    void WriteLog(std::string_view, std::uint32_t, int) override {}
};

void check(bool ok) {
    if (!ok) std::abort();
}

// A record's text field always ends within the field.
void check_text(const tarvex::sw_version_s& r) {
    check(r.text.back() == '\0');
}

void scan_image(const std::vector<std::uint8_t>& bytes, bool dev_mode, tarvex::LogSink& log) {
    tarvex::FunctionReport report([](int) {});
    tarvex::FirmwarePackage package(log, report);
    std::vector<std::uint8_t> image = bytes;  // the scan must never write into the image
    package.m_image_base = package.m_send_ptr = image.data();
    package.m_image_size = package.m_send_size = image.size();
    package.m_zip_loaded = true;  // in memory already: no file to read
    package.m_file_path = "fuzz.bin";
    tarvex::LoadOptions options;
    options.dev_mode = dev_mode;
    options.downgrade = !bytes.empty() && (bytes[0] & 1);
    const bool accepted = package.parse_binary(options);
    check(image == bytes);
    check(package.m_bsp_text.size() <= 256 && package.m_stack_text.size() <= 255 &&
          package.m_mmi_text.size() <= 255 && package.m_nv_text.size() <= 255);
    check(package.m_bin_nv.back() == '\0');
    for (const auto& r : package.m_sw) check_text(r);
    if (accepted) {
        check(package.m_bsp[0].valid == 1 && package.m_sw[tarvex::kSwImageStack].valid == 1);
        check(package.m_stack_text.starts_with("QZ_SOC"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullLog log;
    const std::vector<std::uint8_t> bytes(data, data + size);
    scan_image(bytes, false, log);
    scan_image(bytes, true, log);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tarvex::bsp_version_s bsp;
    const bool image_bsp = tarvex::parse_bsp_ver(text, bsp, true, log);
    check(!image_bsp || (bsp.valid == 1 && bsp.kind == 'S' && bsp.model == 'D'));
    const bool target_bsp = tarvex::parse_target_bsp_ver(text, bsp, log);
    check(target_bsp == (bsp.valid == 1));

    std::array<tarvex::sw_version_s, 4> sw{};
    (void)tarvex::parse_binary_stack_version(text, sw[tarvex::kSwImageStack], log);
    (void)tarvex::parse_mmi_version(text, tarvex::kMmiImageForm, sw);
    (void)tarvex::parse_mmi_version(text, tarvex::kMmiReplyForm, sw);
    (void)tarvex::parse_target_mmi_version(text, sw[tarvex::kSwHandset]);
    const auto& handset = sw[tarvex::kSwHandset];
    if (handset.date_valid) {
        check(handset.month < 13 && handset.day < 32 && handset.hour < 24 && handset.minute < 60 &&
              handset.second < 60);
    }
    for (const auto& r : sw) check_text(r);
    return 0;
}
