// Resident memory of loading the largest package (56,623,104 bytes), as a plain file and as a
// deflated archive entry: the image must be held once, so the whole process should peak below
// 1.3 x the image size. Each load runs in a fresh child process (this program with --child), whose
// peak resident size (VmHWM) is read after the load.
// Usage: package_memory [FOLDER]   (packages are written to FOLDER, default a new folder in /tmp)
// Exit status 1 when a load fails or peaks at 1.3 x the image or more.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/firmware_package.h"
#include "tests/package/image_builder.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kImageSize = tarvex::kMaxImageSize;
constexpr double kLimit = 1.3;

class NullLog : public tarvex::LogSink {
  public:
    void WriteLog(std::string_view, std::uint32_t, int) override {}
};

// Peak resident set of this process in KiB.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int child(const char* path) {
    const long before = peak_resident_kib();
    NullLog log;
    tarvex::FunctionReport report(
        [](int number) { std::fprintf(stderr, "package refused: string %d\n", number); });
    tarvex::FirmwarePackage package(log, report);
    package.m_file_path = path;
    if (!package.load_package({})) return 2;
    const long after = peak_resident_kib();
    std::printf("%ld %ld %llu\n", before, after,
                static_cast<unsigned long long>(package.m_image_size));
    return 0;
}

// Firmware-like content after the version texts (which sit in the first 4096 bytes): stretches
// of repeats between blocks of noise, so that the archive entry is really inflated.
std::vector<std::uint8_t> make_image() {
    std::vector<std::uint8_t> bytes = tarvex::test::good_image(kImageSize).bytes();
    std::uint32_t x = 54;
    for (std::size_t block = 1; block < bytes.size() / 4096; ++block) {
        std::uint8_t* p = bytes.data() + block * 4096;
        for (std::size_t i = 0; i < 4096; ++i) {
            x = x * 1664525u + 1013904223u;
            p[i] = (block % 3 == 0) ? static_cast<std::uint8_t>(x >> 24)
                                    : static_cast<std::uint8_t>("FIRMWARE"[i % 8] ^ (block & 7));
        }
    }
    return bytes;
}

bool measure(const char* what, const fs::path& package) {
    const std::string command =
        "'" + fs::read_symlink("/proc/self/exe").string() + "' --child '" + package.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    long before = 0, after = 0;
    unsigned long long size = 0;
    const bool read = pipe && std::fscanf(pipe, "%ld %ld %llu", &before, &after, &size) == 3;
    const int status = pipe ? ::pclose(pipe) : -1;
    if (!read || status != 0 || size != kImageSize) {
        std::printf("%-6s load failed (status %d)\n", what, status);
        return false;
    }
    const double mib = 1024.0 * 1024.0;
    const double ratio = after * 1024.0 / static_cast<double>(kImageSize);
    std::printf(
        "%-6s image %llu bytes (%.1f MiB): peak resident %.1f MiB = %.3f x image "
        "(%.1f MiB before loading)\n",
        what, size, size / mib, after / 1024.0, ratio, before / 1024.0);
    return ratio < kLimit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(argv[2]);

    fs::path folder;
    bool made = false;
    if (argc > 1) {
        folder = argv[1];
        fs::create_directories(folder);
    } else {
        std::string pattern = (fs::temp_directory_path() / "tarvex-package-memory-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 1;
        folder = pattern;
        made = true;
    }
    {
        const std::vector<std::uint8_t> image = make_image();
        tarvex::test::write_file(folder / "fw.bin", image);
        tarvex::test::write_file(folder / "fw.zip", tarvex::test::make_zip({{"fw.bin", image}}));
    }
    std::printf("limit: peak below %.1f x the image size\n", kLimit);
    const bool plain = measure("plain", folder / "fw.bin");
    const bool zipped = measure("zipped", folder / "fw.zip");
    if (made) fs::remove_all(folder);
    return plain && zipped ? 0 : 1;
}
