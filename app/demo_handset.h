#pragma once
// A simulated handset for a demonstration: a sample package in a fresh folder of the user's
// temporary folder, and tarvex-sim on a pty with the registry file that names its port. Both
// front ends' demos use it; the simulator ends with this object at the latest.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tarvex {

class DemoHandset {
  public:
    // 1.5 MiB: 24 segments, 20 of them sent.
    static constexpr std::size_t kDefaultSize = 3 * 512 * 1024;
    // The sample package keeps the handset's boot loader: the upgrade sends from here on.
    static constexpr std::size_t kKeptBootLoader = 0x40000;
    static constexpr std::size_t kMaximumSize = 56623104;

    DemoHandset() = default;
    // Stops a simulator still running; removes the folder unless keep() was asked for.
    ~DemoHandset();
    DemoHandset(const DemoHandset&) = delete;
    DemoHandset& operator=(const DemoHandset&) = delete;

    struct Options {
        std::size_t size = kDefaultSize;
        int timeout_seconds = 0;         // the simulator's own limit; 0: none
        bool exit_after_finish = false;  // the simulator ends after one finished upgrade
    };
    // Writes the package and starts the simulator (the program beside this one, in the build
    // tree, or on PATH); returns once the simulator has written its registry file. false with
    // *error on any failure.
    [[nodiscard]] bool start(const Options& options, std::string* error);

    const std::filesystem::path& folder() const { return dir_; }
    std::filesystem::path package() const { return dir_ / "demo-package.bin"; }
    std::filesystem::path registry() const { return dir_ / "ports.reg"; }
    std::filesystem::path flash() const { return dir_ / "flash.bin"; }
    std::filesystem::path log() const { return dir_ / "upgrade.log"; }
    pid_t simulator_pid() const { return child_.pid(); }
    const std::vector<std::uint8_t>& image() const { return image_; }

    // The simulator's exit status once it has ended within `seconds` (it ends by itself after a
    // finished transfer); terminate() first to end it at once.
    std::optional<int> wait_simulator(int seconds);
    void terminate() { child_.terminate(); }

    // Whether the flash the simulator wrote holds the package from kKeptBootLoader on.
    [[nodiscard]] bool flash_matches_package() const;

    void keep() { keep_ = true; }

  private:
    std::filesystem::path dir_;
    std::vector<std::uint8_t> image_;
    platform::ChildProcess child_;
    bool running_ = false;
    bool keep_ = false;
};

// The sample package's image: the simulated handset's defaults describe boot loader 1.0.0 (SDAA)
// and MMI 1.0.0; this image keeps the boot loader and carries MMI 1.0.1, so it is accepted.
std::vector<std::uint8_t> demo_image(std::size_t size);

}  // namespace tarvex
