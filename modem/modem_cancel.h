#pragma once
// Ending a modem-port job early, whatever the handset does: cancel() wakes every pause, interrupts
// the port call under way (a write to a handset that stopped taking bytes would otherwise wait
// 5 s a byte) and makes every later port call fail at once, so the job runs to its end through
// its own failure paths at once, closing the port. The desktop window cancels when it closes
// during a job, the terminal front end on Ctrl-C. cancel() is safe from any thread.
#include <atomic>
#include <mutex>
#include <vector>

#include "modem/modem_port.h"
#include "platform/modem_device.h"
#include "platform/pause.h"

namespace tarvex {

class ModemCancel {
  public:
    // pause: the one the job's ModemPort waits on.
    explicit ModemCancel(platform::Pause& pause) : pause_(pause) {}
    ModemCancel(const ModemCancel&) = delete;
    ModemCancel& operator=(const ModemCancel&) = delete;

    // The factory to give the job's ModemPort: every device it makes is one that cancel()
    // reaches. An empty `make` makes the system's own devices. The factory must not outlive us.
    ModemDeviceFactory devices(ModemDeviceFactory make);

    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // The devices the job holds, so that cancel() can interrupt a call under way on any of them.
    class LiveDevices {
      public:
        // A device made after the cancel is interrupted at once.
        void add(platform::ModemDevice* device);
        void remove(platform::ModemDevice* device);
        void interrupt_all();

      private:
        std::mutex mutex_;
        std::vector<platform::ModemDevice*> devices_;
        bool interrupted_ = false;
    };

  private:
    platform::Pause& pause_;
    std::atomic<bool> cancelled_{false};
    LiveDevices live_;
};

}  // namespace tarvex
