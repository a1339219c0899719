#pragma once
// The demonstration with nothing plugged in: a sample package in a fresh folder of the user's
// temporary folder, a registry file there naming the in-memory port, and the simulated handset
// inside this process behind that port (sim/memory_handset.h). `tarvex demo` on Windows runs
// it; so can the Windows window's --demo.
//
// How a front end calls it:
//   InProcessDemo demo;
//   if (!demo.start(InProcessDemo::kDefaultSize, &error)) { /* say `error` */ }
//   // the run: package demo.package(), the ports from the registry file demo.registry(), and
//   // the port object's devices from demo.devices():
//   //   config.make_com_port = [&demo](platform::MessageLoop&, LogSink& log) {
//   //       return std::make_unique<CCom>(log, demo.devices()); };
//   // once the run completed:
//   demo.wait_finish(std::chrono::seconds(5)) && demo.flash_matches_package();
// The object outlives the run (the port's devices reach the handset through it); its destructor
// removes the folder unless keep() was asked for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace tarvex {

namespace sim {
class MemoryHandset;
}

class InProcessDemo {
  public:
    // 1.5 MiB: 24 segments, 20 of them sent.
    static constexpr std::size_t kDefaultSize = 3 * 512 * 1024;

    InProcessDemo();
    ~InProcessDemo();
    InProcessDemo(const InProcessDemo&) = delete;
    InProcessDemo& operator=(const InProcessDemo&) = delete;

    // Writes the package (`size` bytes) and the registry file and starts the handset. false with
    // *error when the folder or a file cannot be made.
    [[nodiscard]] bool start(std::size_t size, std::string* error);

    const std::filesystem::path& folder() const { return dir_; }
    std::filesystem::path package() const { return dir_ / "demo-package.bin"; }
    std::filesystem::path registry() const { return dir_ / "ports.reg"; }
    std::filesystem::path log() const { return dir_ / "upgrade.log"; }
    // The name the handset's port has.
    static std::string port();

    // Makes the devices the port object opens: each reaches the simulated handset.
    std::function<std::unique_ptr<platform::SerialDevice>()> devices();

    // True once the handset answered the finish request; waits at most `limit`.
    [[nodiscard]] bool wait_finish(std::chrono::milliseconds limit);
    // Whether the handset's flash holds the package from the kept boot loader on.
    [[nodiscard]] bool flash_matches_package() const;

    void keep() { keep_ = true; }

  private:
    std::filesystem::path dir_;
    std::vector<std::uint8_t> image_;
    std::unique_ptr<sim::MemoryHandset> handset_;
    bool keep_ = false;
};

}  // namespace tarvex
