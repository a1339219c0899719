#pragma once
// Bench runs for the end-to-end tests and the benchmarks: simulated handsets (tarvex-sim) and
// `tarvex upgrade` processes started side by side, each in a folder of its own, waited for with
// bounds, and the package image they share.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"

namespace tarvex::bench_test {

using namespace tarvex::cli_test;
using namespace std::chrono_literals;

// The handset's boot loader area, which an upgrade of the simulator's default handset keeps.
inline constexpr std::size_t kKeptBootLoader = 0x40000;

// An image for the simulator's default handset (boot loader SDAA 1.0.0, MMI 1.0.0 ML QV, NV
// 1.00) with the MMI and NV texts given, `segments` whole segments after the boot loader and a
// short one. Its content differs from segment to segment (and from seed to seed), so a segment in
// the wrong place, or another handset's, shows; bytes below 0x40 never form a version marker.
inline std::vector<std::uint8_t> bench_image(std::string_view mmi = "KOVA_v1.0.1_ML_QV",
                                             std::string_view nv = "NV_VER1.00",
                                             std::size_t segments = 3, std::uint32_t seed = 7) {
    test::Image image(kKeptBootLoader + segments * 65536 + 1234);
    image.bsp("SDAA0000000 V1.0.0")
        .stack(512, "QZ_SOC_TYPE_QVL_NORMAL_V1.0.0")
        .mmi(1024, mmi)
        .nv(1536, nv);
    std::vector<std::uint8_t> bytes = image.bytes();
    std::uint32_t x = seed;
    for (std::size_t i = 4096; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>((x >> 16) & 0x3F);
    }
    return bytes;
}

// True when the flash holds the image from the kept boot loader on, and the boot loader's area
// is untouched (erased).
inline bool flash_matches(const std::vector<std::uint8_t>& flash,
                          const std::vector<std::uint8_t>& image) {
    if (flash.size() < image.size()) return false;
    return std::equal(image.begin() + kKeptBootLoader, image.end(),
                      flash.begin() + kKeptBootLoader) &&
           std::all_of(flash.begin(), flash.begin() + kKeptBootLoader,
                       [](std::uint8_t b) { return b == 0xFF; });
}

// One tarvex-sim in `dir`: its link `dir/<name>`, its flash files `dir/<name>.flash`, its output
// in `dir/<name>.out` and `.err`.
class SimChild {
  public:
    SimChild(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

    bool start(const std::vector<std::string>& extra, std::string* error) {
        std::vector<std::string> args = {"--link", link().string(), "--flash-out",
                                         flash_path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!child_.start(sim_program(), args,
                          child_options(dir_, dir_ / (name_ + ".out"), dir_ / (name_ + ".err")),
                          error))
            return false;
        if (!wait_for_file(link(), 10s)) {
            *error = "the simulator made no link: " + read_text(dir_ / (name_ + ".err"));
            return false;
        }
        return true;
    }
    // Ends it (SIGTERM: it writes its flash files and summary) and returns its status.
    std::optional<int> stop() {
        child_.terminate();
        return child_.wait_exit(15s);
    }

    fs::path link() const { return dir_ / name_; }
    fs::path flash_path() const { return dir_ / (name_ + ".flash"); }
    std::vector<std::uint8_t> flash() const { return read_bytes(flash_path()); }
    std::string summary() const { return read_text(dir_ / (name_ + ".out")); }

  private:
    fs::path dir_;
    std::string name_;
    platform::ChildProcess child_;
};

// One `tarvex upgrade ...` in `home`, its output in `home/<name>.out` and `.err`.
class TarvexChild {
  public:
    TarvexChild(fs::path home, std::string name) : home_(std::move(home)), name_(std::move(name)) {}

    bool start(const std::vector<std::string>& args, std::string* error) {
        return child_.start(tarvex_program(), args,
                            child_options(home_, out_path(), home_ / (name_ + ".err")), error);
    }
    std::optional<int> wait(std::chrono::milliseconds limit) {
        status_ = child_.wait_exit(limit);
        if (!status_) child_.kill_now();
        return status_;
    }
    // Ctrl-C, as a terminal sends it.
    void interrupt() { ::kill(child_.pid(), SIGINT); }
    pid_t pid() const { return child_.pid(); }

    fs::path out_path() const { return home_ / (name_ + ".out"); }
    std::string out() const { return read_text(out_path()); }
    std::string err() const { return read_text(home_ / (name_ + ".err")); }
    // Waits (bounded) until the output holds `text`.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (out().find(text) == std::string::npos) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string shown() const {
        return "exit " + (status_ ? std::to_string(*status_) : "none") + "\n--- out\n" + out() +
               "--- err\n" + err();
    }

  private:
    fs::path home_;
    std::string name_;
    platform::ChildProcess child_;
    std::optional<int> status_;
};

inline std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string_view::npos;
         at += what.size())
        ++n;
    return n;
}

}  // namespace tarvex::bench_test
