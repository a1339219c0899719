#include "sim/memory_handset.h"

#include <deque>
#include <optional>
#include <string>

namespace tarvex::sim {

namespace {

// The codes the system's own devices give, the same number on Linux and Windows: the port is not
// there (ENOENT, ERROR_FILE_NOT_FOUND), and the device vanished under a wait (EIO; an FTDI
// port's ERROR_ACCESS_DENIED), which the upgrader takes as the handset's restart.
constexpr int kNotThere = 2;
constexpr int kHungUp = 5;
constexpr int kBusy = 16;        // a second open while one is open: EBUSY, as the Linux device
constexpr int kNotOpen = 9;      // EBADF, ERROR_INVALID_HANDLE's place
constexpr int kCancelled = 125;  // ECANCELED: a write ended by its cancel event

}  // namespace

// One open of the port: what the handset sent it, and whether it is still the handset's.
struct DeviceSide {
    bool open = false;
    bool closed = false;
    bool hung_up = false;
    bool dsr_reported_off = false;
    std::uint32_t generation = 0;
    std::deque<std::uint8_t> input;
    platform::SerialLineSettings settings;
};

struct MemoryHandset::Wire {
    explicit Wire(HandsetConfig config) : handset(std::move(config)) {}

    std::int64_t now_us() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }
    // Runs the handset up to now and hands its output to the open device; with mutex held.
    void advance() {
        const std::int64_t now = now_us();
        handset.advance_us(now);
        const std::vector<std::uint8_t> out = handset.take_output_us(now);
        if (current && !current->hung_up) {
            if (!handset.port_present_us(now) ||
                handset.port_generation(now / 1000) != current->generation) {
                current->hung_up = true;
            } else {
                current->input.insert(current->input.end(), out.begin(), out.end());
            }
        }
        if (handset.stats().finishes > 0) finished = true;
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;  // the handset moved, a device was used, or the end came
    Handset handset;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::shared_ptr<DeviceSide> current;  // the open device, if any
    bool finished = false;
    bool stopping = false;
};

namespace {

class MemoryDevice final : public platform::SerialDevice {
  public:
    explicit MemoryDevice(std::shared_ptr<MemoryHandset::Wire> wire) : wire_(std::move(wire)) {}
    ~MemoryDevice() override { (void)close(); }

    int io_events_error() const override { return 0; }

    int open(const std::string& name) override {
        std::lock_guard lock(wire_->mutex);
        if (name != kMemoryPort) return kNotThere;
        wire_->advance();
        const std::int64_t now = wire_->now_us();
        if (wire_->stopping || !wire_->handset.port_present_us(now)) return kNotThere;
        if (wire_->current && wire_->current->open && !wire_->current->hung_up) return kBusy;
        side_ = std::make_shared<DeviceSide>();
        side_->open = true;
        side_->generation = wire_->handset.port_generation(now / 1000);
        side_->settings.baud = 115200;
        wire_->handset.set_line_rate(side_->settings.baud);
        wire_->current = side_;
        return 0;
    }
    bool is_open() const override {
        std::lock_guard lock(wire_->mutex);
        return side_ && side_->open;
    }

    int purge() override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return kNotOpen;
        side_->input.clear();
        return 0;
    }
    int get_settings(platform::SerialLineSettings& out) override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return kNotOpen;
        out = side_->settings;
        return 0;
    }
    int apply_settings(const platform::SerialLineSettings& settings) override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return kNotOpen;
        side_->settings = settings;
        if (!side_->hung_up) wire_->handset.set_line_rate(settings.baud);
        return 0;
    }
    int set_dtr(bool) override { return 0; }
    int watch_events() override {
        std::lock_guard lock(wire_->mutex);
        return usable() ? 0 : kNotOpen;
    }

    platform::SerialWaitResult wait_event() override {
        std::unique_lock lock(wire_->mutex);
        for (;;) {
            if (!side_ || side_->closed || wire_->stopping) return {.closed = true};
            if (!side_->input.empty()) return {.data = true};
            if (side_->hung_up) {
                platform::SerialWaitResult r{.error = kHungUp};
                r.dsr_changed = !side_->dsr_reported_off;
                side_->dsr_reported_off = true;
                return r;
            }
            wire_->changed.wait(lock);
        }
    }
    int modem_lines(platform::SerialModemLines& out) override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return kNotOpen;
        const bool there = !side_->hung_up;
        out = {.dsr = there, .cts = there, .dcd = false, .ri = false};
        return 0;
    }

    platform::SerialIoResult read(std::uint8_t* buffer, int max) override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return {0, kNotOpen};
        int n = 0;
        while (n < max && !side_->input.empty()) {
            buffer[n++] = side_->input.front();
            side_->input.pop_front();
        }
        if (n == 0 && side_->hung_up) return {0, kHungUp};
        return {n, 0};
    }
    platform::SerialIoResult write(const std::uint8_t* data, int length,
                                   const platform::WakeEvent* cancel) override {
        if (cancel && cancel->is_set()) return {0, kCancelled};
        return write_now(data, length);
    }
    // The handset takes everything at once: its own clock paces what it answers.
    platform::SerialIoResult write_now(const std::uint8_t* data, int length) override {
        std::lock_guard lock(wire_->mutex);
        if (!usable()) return {0, kNotOpen};
        if (side_->hung_up) return {0, kHungUp};
        wire_->handset.receive_us(data, static_cast<std::size_t>(length), wire_->now_us());
        wire_->advance();
        return {length, 0};
    }

    int close() override {
        std::lock_guard lock(wire_->mutex);
        if (!side_ || side_->closed) return 0;
        side_->closed = true;
        side_->open = false;
        if (wire_->current == side_) wire_->current.reset();
        wire_->changed.notify_all();
        return 0;
    }

  private:
    bool usable() const { return side_ && side_->open && !side_->closed; }

    std::shared_ptr<MemoryHandset::Wire> wire_;
    std::shared_ptr<DeviceSide> side_;
};

}  // namespace

MemoryHandset::MemoryHandset(HandsetConfig config)
    : wire_(std::make_shared<Wire>(std::move(config))), thread_([this] { run(); }) {}

MemoryHandset::~MemoryHandset() {
    {
        std::lock_guard lock(wire_->mutex);
        wire_->stopping = true;
        wire_->changed.notify_all();
    }
    thread_.join();
}

std::unique_ptr<platform::SerialDevice> MemoryHandset::make_device() {
    return std::make_unique<MemoryDevice>(wire_);
}

// Wakes at each time the handset names (an answer's end on the wire, a delayed answer, the
// restart), and whenever a device wrote, so that nothing waits for a poll.
void MemoryHandset::run() {
    std::unique_lock lock(wire_->mutex);
    while (!wire_->stopping) {
        wire_->advance();
        const std::optional<std::int64_t> next = wire_->handset.next_event_us();
        if (next) {
            wire_->changed.wait_until(lock, wire_->start + std::chrono::microseconds(*next));
        } else {
            wire_->changed.wait(lock);
        }
    }
}

bool MemoryHandset::wait_finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(wire_->mutex);
    return wire_->changed.wait_for(lock, limit, [&] { return wire_->finished; });
}

std::vector<std::uint8_t> MemoryHandset::flash() const {
    std::lock_guard lock(wire_->mutex);
    return wire_->handset.flash();
}

TransferState MemoryHandset::transfer() const {
    std::lock_guard lock(wire_->mutex);
    return wire_->handset.transfer();
}

HandsetStats MemoryHandset::stats() const {
    std::lock_guard lock(wire_->mutex);
    return wire_->handset.stats();
}

}  // namespace tarvex::sim
