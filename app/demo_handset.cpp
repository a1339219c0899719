/*
 * Builds a sample package image, writes it to a new temporary folder and runs the simulator as a
 * child process on paths in that folder. The registry file appearing there is the sign that the
 * child is ready; the flash file is later compared with the image kept in memory. A flag records
 * whether the child still has to be stopped, which the destructor does before it removes the
 * folder.
 */
#include "app/demo_handset.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/folders.h"
#include "platform/this_process.h"
#include "platform/whole_file.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBsp = "SDAA0000000 V1.0.0";
constexpr const char* kStackMarker = "A0712639-C1F7-43ad-887E-42BA1473A4BB";
constexpr const char* kStack = "QZ_SOC_TYPE_QVL_NORMAL_V1.00.001";
constexpr const char* kMmi = "KOVA_v1.0.1_ML_QV";
constexpr const char* kNv = "NV_VER1.00";

// at + text.size() must lie inside the image, since the closing zero goes there.
void put(std::vector<std::uint8_t>& image, std::size_t at, const std::string& text) {
    std::memcpy(image.data() + at, text.data(), text.size());
    image[at + text.size()] = 0;
}

// tarvex-sim beside this program (installed) or in the build tree (build/sim/).
std::string find_simulator() {
    if (const auto self = platform::this_program()) {
        // For a program at build/app/cli/tarvex the second candidate is build/sim/tarvex-sim.
        for (const fs::path& p :
             {self->parent_path() / "tarvex-sim",
              self->parent_path().parent_path().parent_path() / "sim" / "tarvex-sim"}) {
            if (platform::is_executable(p)) return p.string();
        }
    }
    return "tarvex-sim";  // from PATH
}

}  // namespace

std::vector<std::uint8_t> demo_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    // Code-like content: compressible, but not trivially so.
    std::uint32_t x = 2463534242u;
    // The fixed seed gives the same bytes for the same size. The low four bits come from the
    // generator; bits 4 and 5 follow the offset and step every 8192 bytes (8192 >> 9 is 0x10),
    // back to zero at 32768.
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>((x & 0x0F) | ((i >> 9) & 0x30));
    }
    // Has to come before the texts, which all lie in this block; size must be at least 4096.
    std::fill(image.begin(), image.begin() + 4096, 0);
    put(image, 85, kBsp);
    put(image, 512, std::string(kStackMarker) + kStack);
    put(image, 1024, kMmi);
    put(image, 1536, kNv);
    return image;
}

DemoHandset::~DemoHandset() {
    if (running_) {
        child_.terminate();
        (void)child_.wait_exit(std::chrono::seconds(10));
    }
    if (!dir_.empty() && !keep_) {
        std::string e;
        (void)platform::remove_tree(dir_, &e);
    }
}

bool DemoHandset::start(const Options& options, std::string* error) {
    const auto temp = platform::user_temp_folder(error);
    if (!temp) return false;
    const auto made = platform::make_unique_folder(*temp, "tarvex-demo-", error);
    if (!made) return false;
    // Set as soon as the folder exists, so the destructor also removes it after a start that fails
    // further on.
    dir_ = *made;
    image_ = demo_image(options.size);
    if (!platform::write_whole_file(package().string(), image_, error)) return false;

    std::vector<std::string> args = {"--link",      (dir_ / "ttyTARVEX").string(),
                                     "--registry",  registry().string(),
                                     "--flash-out", flash().string()};
    if (options.exit_after_finish) args.push_back("--exit-after-finish");
    if (options.timeout_seconds > 0) {
        args.push_back("--timeout");
        args.push_back(std::to_string(options.timeout_seconds));
    }
    if (!child_.start(find_simulator(), args, {}, error)) return false;
    running_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(registry())) return true;
        // The wait doubles as the pause between looks at the file and notices an early exit. After
        // a timeout running_ stays true, so the destructor still stops the child.
        if (child_.wait_exit(std::chrono::milliseconds(20))) {
            running_ = false;
            break;
        }
    }
    *error = "the simulated handset did not start";
    return false;
}

std::optional<int> DemoHandset::wait_simulator(int seconds) {
    if (!running_) return std::nullopt;
    auto status = child_.wait_exit(std::chrono::seconds(seconds));
    if (status) running_ = false;
    return status;
}

bool DemoHandset::flash_matches_package() const {
    std::ifstream in(flash(), std::ios::binary);
    const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    // The length test guards the comparison, which would otherwise read past a short file. At the
    // default size 1572864 - 262144 = 1310720 bytes are compared.
    return written.size() >= image_.size() &&
           std::equal(image_.begin() + kKeptBootLoader, image_.end(),
                      written.begin() + kKeptBootLoader);
}

}  // namespace tarvex
