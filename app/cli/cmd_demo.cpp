// tarvex demo: a whole upgrade of a simulated handset, checked byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/terminal_dialog.h"
#include "platform/child_process.h"
#include "platform/folders.h"
#include "platform/whole_file.h"

namespace tarvex::cli {

namespace fs = std::filesystem;

namespace {

// The sample package: the simulated handset's defaults describe boot loader 1.0.0 (SDAA) and
// MMI 1.0.0; this package keeps the boot loader and carries MMI 1.0.1, so it is accepted and
// sent from 0x40000 on, without the boot loader.
constexpr const char* kBsp = "SDAA0000000 V1.0.0";
constexpr const char* kStackMarker = "A0712639-C1F7-43ad-887E-42BA1473A4BB";
constexpr const char* kStack = "QZ_SOC_TYPE_QVL_NORMAL_V1.00.001";
constexpr const char* kMmi = "KOVA_v1.0.1_ML_QV";
constexpr const char* kNv = "NV_VER1.00";
constexpr std::size_t kKeptBootLoader = 0x40000;

void put(std::vector<std::uint8_t>& image, std::size_t at, const std::string& text) {
    std::memcpy(image.data() + at, text.data(), text.size());
    image[at + text.size()] = 0;
}

std::vector<std::uint8_t> sample_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    // Code-like content: compressible, but not trivially so.
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<std::uint8_t>((x & 0x0F) | ((i >> 9) & 0x30));
    }
    std::fill(image.begin(), image.begin() + 4096, 0);
    put(image, 85, kBsp);
    put(image, 512, std::string(kStackMarker) + kStack);
    put(image, 1024, kMmi);
    put(image, 1536, kNv);
    return image;
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// tarvex-sim beside this program (installed) or in the build tree (build/sim/).
std::string find_simulator() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const fs::path& p :
             {self.parent_path() / "tarvex-sim",
              self.parent_path().parent_path().parent_path() / "sim" / "tarvex-sim"}) {
            if (access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return "tarvex-sim";  // from PATH
}

// Waits for a file the child makes; false when the child ends first or time runs out.
bool wait_for_file(const fs::path& path, platform::ChildProcess& child, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        if (child.wait_exit(std::chrono::milliseconds(20))) return false;
    }
    return false;
}

}  // namespace

int run_demo(const std::vector<std::string>& args, const char*) {
    bool keep = false;
    std::size_t size = 3 * 512 * 1024;  // 1.5 MiB: 24 segments, 20 of them sent
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--keep") {
            keep = true;
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(args[++i].c_str(), &end, 10);
            if (*end || v <= kKeptBootLoader + 4096 || v > 56623104) {
                std::fprintf(stderr, "tarvex demo: --size must be between %zu and 56623104\n",
                             kKeptBootLoader + 4097);
                return 2;
            }
            size = v;
        } else {
            std::fprintf(stderr, "tarvex demo: unexpected '%s'\n", args[i].c_str());
            return 2;
        }
    }
    std::string error;
    const auto temp = platform::user_temp_folder(&error);
    if (!temp) {
        std::fprintf(stderr, "tarvex demo: %s\n", error.c_str());
        return 1;
    }
    std::string tmpl = (*temp / "tarvex-demo-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "tarvex demo: cannot make a folder in %s: %s\n", temp->c_str(),
                     std::strerror(errno));
        return 1;
    }
    const fs::path dir = tmpl;
    const fs::path package = dir / "demo-package.bin";
    const fs::path link = dir / "ttyTARVEX";
    const fs::path reg = dir / "ports.reg";
    const fs::path flash = dir / "flash.bin";

    const std::vector<std::uint8_t> image = sample_image(size);
    if (!platform::write_whole_file(package.string(), image, &error)) {
        std::fprintf(stderr, "tarvex demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("Sample package: %s (%zu bytes)\n", package.c_str(), size);

    const std::string sim = find_simulator();
    std::vector<std::string> sim_args = {
        "--link",       link.string(),         "--registry", reg.string(), "--flash-out",
        flash.string(), "--exit-after-finish", "--timeout",  "120"};
    platform::ChildProcess child;
    if (!child.start(sim, sim_args, {}, &error)) {
        std::fprintf(stderr, "tarvex demo: %s\n", error.c_str());
        return 1;
    }
    std::printf("Simulated handset: %s (pid %d)\n", link.c_str(), static_cast<int>(child.pid()));
    if (!wait_for_file(reg, child, 10)) {
        std::fprintf(stderr, "tarvex demo: the simulated handset did not start\n");
        return 1;
    }

    UpgradeOptions o;
    o.package = package.string();
    o.registry = reg.string();
    o.answer = true;
    o.log_file = (dir / "upgrade.log").string();
    TerminalDialog dialog(std::move(o), stdout, stderr);
    const int upgrade_status = dialog.run();
    // After a completed upgrade the handset ends by itself; otherwise it is told to.
    if (upgrade_status != 0) child.terminate();
    const std::optional<int> ended = child.wait_exit(std::chrono::seconds(30));
    const int sim_status = ended.value_or(-1);

    int result = 1;
    if (upgrade_status != 0) {
        std::fprintf(stderr, "Demo failed: the upgrade did not complete (log: %s)\n",
                     (dir / "upgrade.log").c_str());
        keep = true;
    } else if (sim_status != 0) {
        std::fprintf(stderr, "Demo failed: the simulated handset ended with status %d\n",
                     sim_status);
        keep = true;
    } else {
        const std::vector<std::uint8_t> written = read_all(flash);
        const bool same = written.size() >= image.size() &&
                          std::equal(image.begin() + kKeptBootLoader, image.end(),
                                     written.begin() + kKeptBootLoader);
        if (same) {
            std::printf(
                "Flash check: the handset's flash from 0x%zx holds the package's %zu bytes "
                "from 0x%zx, byte for byte.\nDemo passed.\n",
                kKeptBootLoader, image.size() - kKeptBootLoader, kKeptBootLoader);
            result = 0;
        } else {
            std::fprintf(stderr, "Demo failed: the flash image %s differs from the package\n",
                         flash.c_str());
            keep = true;
        }
    }
    if (keep) {
        std::printf("Files kept in %s\n", dir.c_str());
    } else {
        std::string e;
        (void)platform::remove_tree(dir, &e);
    }
    return result;
}

}  // namespace tarvex::cli
