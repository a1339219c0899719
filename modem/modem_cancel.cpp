/*
 * Wraps the devices a job opens so that one call from another thread can end the job's port work.
 * The factory from devices() hands out wrappers that check the shared flag before opening,
 * configuring, reading or writing, and that register their inner device in live_. cancel() sets
 * the flag, wakes the pause and interrupts the registered devices. The flag and the list belong to
 * ModemCancel, so it must outlive the devices as well as the factory.
 */
#include "modem/modem_cancel.h"

#include <algorithm>
#include <memory>
#include <string>

namespace tarvex {

namespace {

// The port as the job sees it: once the job is cancelled, every call that would talk to the
// handset fails at once, so the job's next step ends it, and the call under way is interrupted.
// Closing always goes through.
class CancellableDevice final : public platform::ModemDevice {
  public:
    CancellableDevice(std::unique_ptr<platform::ModemDevice> device,
                      const std::atomic<bool>& cancelled, ModemCancel::LiveDevices& live)
        : device_(std::move(device)), cancelled_(cancelled), live_(live) {
        live_.add(device_.get());
    }
    // Runs before device_ is destroyed, so the list never keeps a pointer to a dead device; the
    // lock in remove() also waits for an interrupt_all() in progress.
    ~CancellableDevice() override { live_.remove(device_.get()); }

    int open(const std::string& name) override {
        return cancelled_ ? cancelled_error_ : device_->open(name);
    }
    bool is_open() const override { return device_->is_open(); }
    int set_timeouts(const platform::ModemTimeouts& t) override {
        return cancelled_ ? cancelled_error_ : device_->set_timeouts(t);
    }
    int get_settings(platform::SerialLineSettings& out) override {
        return device_->get_settings(out);
    }
    int apply_settings(const platform::SerialLineSettings& s, bool dtr, bool rts) override {
        return cancelled_ ? cancelled_error_ : device_->apply_settings(s, dtr, rts);
    }
    // Not refused after a cancel: ModemPort::release() still lowers DTR and purges before it
    // closes.
    int set_dtr(bool on) override { return device_->set_dtr(on); }
    int purge_input() override { return device_->purge_input(); }
    int bytes_waiting(int* count) override {
        // Reports an empty port rather than an error, so a read loop ends as if nothing more had
        // arrived.
        if (cancelled_) {
            *count = 0;
            return 0;
        }
        return device_->bytes_waiting(count);
    }
    platform::SerialIoResult read(std::uint8_t* buffer, int max) override {
        if (cancelled_) return {0, cancelled_error_};
        return device_->read(buffer, max);
    }
    platform::SerialIoResult write(const std::uint8_t* data, int length) override {
        if (cancelled_) return {0, cancelled_error_};
        return device_->write(data, length);
    }
    int drain() override { return cancelled_ ? cancelled_error_ : device_->drain(); }
    void interrupt() override { device_->interrupt(); }
    int close() override { return device_->close(); }

  private:
    std::unique_ptr<platform::ModemDevice> device_;
    const std::atomic<bool>& cancelled_;
    ModemCancel::LiveDevices& live_;
    const int cancelled_error_ = platform::modem_cancelled_error();
};

}  // namespace

void ModemCancel::LiveDevices::add(platform::ModemDevice* device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    // interrupted_ is tested under the lock that interrupt_all() sets it under, so a device is
    // either in the list by then or interrupted here.
    if (interrupted_) device->interrupt();
}

void ModemCancel::LiveDevices::remove(platform::ModemDevice* device) {
    std::lock_guard lock(mutex_);
    std::erase(devices_, device);
}

void ModemCancel::LiveDevices::interrupt_all() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    for (platform::ModemDevice* d : devices_) d->interrupt();
}

ModemDeviceFactory ModemCancel::devices(ModemDeviceFactory make) {
    return [this, make = std::move(make)]() -> std::unique_ptr<platform::ModemDevice> {
        auto device = make ? make() : platform::make_modem_device();
        return std::make_unique<CancellableDevice>(std::move(device), cancelled_, live_);
    };
}

void ModemCancel::cancel() {
    // The flag goes first: a job woken by either of the next two steps must already find its next
    // port call refused.
    cancelled_ = true;
    pause_.cancel();
    live_.interrupt_all();
}

}  // namespace tarvex
