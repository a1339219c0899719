#pragma once
// The simulated handset inside the upgrader's own process, behind an in-memory serial device:
// a demonstration with nothing plugged in (`tarvex demo` on Windows, the Windows window's
// --demo), where there is no pseudo-terminal to put tarvex-sim behind.
//
// How to call it:
//   sim::MemoryHandset handset(config);              // its clock starts now, its thread runs
//   CCom port(log, [&] { return handset.make_device(); });
//   // ... the upgrade finds the port by the registry text sim::registry_text(kMemoryPort), or
//   // opens kMemoryPort itself ...
//   handset.wait_finish(limit); handset.flash();     // what the upgrade wrote
// The port object makes a device for each open, as it does with the system's devices; every one
// reaches this handset, one open at a time (a second open while one is open is refused).
//
// The device behaves as a USB serial port does: the handset's restart into its upgrader (and a
// hang-up fault) is a failed wait with code 5 and DSR off on the open device, opens fail with
// code 2 (not there) until the handset is back, and then a new open reaches it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/serial_device.h"
#include "sim/handset.h"

namespace tarvex::sim {

// The name the in-memory port answers to: a name no system gives a device of its own.
inline constexpr std::string_view kMemoryPort = "TARVEX-DEMO";

class MemoryHandset {
  public:
    explicit MemoryHandset(HandsetConfig config);
    // Stops the thread; devices still held by a port only fail from then on.
    ~MemoryHandset();
    MemoryHandset(const MemoryHandset&) = delete;
    MemoryHandset& operator=(const MemoryHandset&) = delete;

    // A closed device whose open() reaches this handset under kMemoryPort.
    [[nodiscard]] std::unique_ptr<platform::SerialDevice> make_device();

    // True once the handset has answered a finish request; waits at most `limit`.
    [[nodiscard]] bool wait_finish(std::chrono::milliseconds limit);
    std::vector<std::uint8_t> flash() const;
    TransferState transfer() const;
    HandsetStats stats() const;

    struct Wire;  // the handset and the open device's side of the line, under one lock

  private:
    void run();

    std::shared_ptr<Wire> wire_;
    std::thread thread_;
};

}  // namespace tarvex::sim
