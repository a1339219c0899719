#pragma once
// A scripted serial device: its failures are set per call, its input is pushed by the test, and
// it records what the port did with it. Writes and close can be made to hang until released.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace tarvex::test {

struct FakeDeviceState {
    std::mutex mutex;
    std::condition_variable cv;

    // A latch the test opens once; the device's held calls wait for it on the state's condition.
    struct Latch {
        FakeDeviceState& owner;
        bool open = false;  // under owner.mutex
        void set() {
            {
                std::lock_guard lock(owner.mutex);
                open = true;
            }
            owner.cv.notify_all();
        }
    };

    // Script.
    int io_events_error = 0;
    int open_error = 0;
    int watch_error = 0;
    std::deque<int> apply_errors;  // one per apply_settings call; none left means success
    platform::SerialLineSettings reported;
    bool hold_writes = false;  // a write waits for release_writes, a cancel or the close
    // What write_now takes of each call: -1 nothing (a device that cannot tell), else at most
    // that many bytes.
    int take_now = -1;
    bool hold_close = false;  // close waits for release_close
    int close_error = 0;      // what close returns
    Latch release_writes{*this};
    Latch release_close{*this};

    // Input from the "wire".
    std::deque<std::vector<std::uint8_t>> incoming;
    bool hung_up = false;

    // Record.
    std::string opened;
    int purges = 0;
    bool dtr = false;
    std::vector<platform::SerialLineSettings> applied;
    std::vector<std::string> writes_started;
    // The thread of each write() call, numbered as threads first write (a number a thread that
    // ended cannot hand on, as it can its id).
    std::vector<int> write_threads;
    std::vector<std::string> writes_done;
    std::string wire;  // every byte the device took, in order, from either kind of write
    int in_flight = 0;
    int most_in_flight = 0;
    bool close_called = false;
    bool close_returned = false;

    void push(std::string_view bytes) {
        {
            std::lock_guard lock(mutex);
            incoming.emplace_back(bytes.begin(), bytes.end());
        }
        cv.notify_all();
    }
    void hang_up() {
        {
            std::lock_guard lock(mutex);
            hung_up = true;
        }
        cv.notify_all();
    }
    template <typename Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

class FakeSerialDevice final : public platform::SerialDevice {
  public:
    explicit FakeSerialDevice(std::shared_ptr<FakeDeviceState> s) : s_(std::move(s)) {}

    int io_events_error() const override { return s_->io_events_error; }
    int open(const std::string& name) override {
        std::lock_guard lock(s_->mutex);
        s_->opened = name;
        if (s_->open_error) return s_->open_error;
        open_ = true;
        return 0;
    }
    bool is_open() const override {
        std::lock_guard lock(s_->mutex);
        return open_ && !s_->close_called;
    }
    int purge() override {
        return note([&] { ++s_->purges; });
    }
    int get_settings(platform::SerialLineSettings& out) override {
        return note([&] { out = s_->applied.empty() ? s_->reported : s_->applied.back(); });
    }
    int apply_settings(const platform::SerialLineSettings& ls) override {
        std::lock_guard lock(s_->mutex);
        int err = 0;
        if (!s_->apply_errors.empty()) {
            err = s_->apply_errors.front();
            s_->apply_errors.pop_front();
        }
        if (err == 0) s_->applied.push_back(ls);
        return err;
    }
    int set_dtr(bool on) override {
        return note([&] { s_->dtr = on; });
    }
    int watch_events() override { return s_->watch_error; }
    platform::SerialWaitResult wait_event() override {
        std::unique_lock lock(s_->mutex);
        s_->cv.wait(lock, [&] { return s_->close_called || s_->hung_up || !s_->incoming.empty(); });
        if (s_->close_called) return {.closed = true};
        if (s_->hung_up) {
            const bool first = dsr_;
            dsr_ = false;
            return {.error = 5, .dsr_changed = first};
        }
        return {.data = true};
    }
    int modem_lines(platform::SerialModemLines& out) override {
        out = {};
        out.dsr = dsr_;
        return 0;
    }
    platform::SerialIoResult read(std::uint8_t* buffer, int max) override {
        std::lock_guard lock(s_->mutex);
        if (s_->incoming.empty()) return {};
        auto chunk = std::move(s_->incoming.front());
        s_->incoming.pop_front();
        const int n = std::min<int>(max, static_cast<int>(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        s_->cv.notify_all();
        return {n, 0};
    }
    platform::SerialIoResult write(const std::uint8_t* data, int length,
                                   const platform::WakeEvent* cancel) override {
        const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        bool hold;
        {
            std::lock_guard lock(s_->mutex);
            s_->writes_started.push_back(text);
            static std::atomic<int> threads{0};
            thread_local const int thread = ++threads;
            s_->write_threads.push_back(thread);
            s_->most_in_flight = std::max(s_->most_in_flight, ++s_->in_flight);
            hold = s_->hold_writes;
        }
        s_->cv.notify_all();
        int error = 0;
        if (hold) {
            std::unique_lock lock(s_->mutex);
            const auto done = [&] {
                return s_->release_writes.open || s_->close_called || (cancel && cancel->is_set());
            };
            // The port sets its cancel event without touching our condition (on Windows the event
            // is a bare flag), so a write that can be cancelled looks at it on a short tick, as
            // the real devices do where the event has no descriptor.
            if (cancel) {
                while (!done()) s_->cv.wait_for(lock, std::chrono::milliseconds(1));
            } else {
                s_->cv.wait(lock, done);
            }
            if (!s_->release_writes.open) error = ECANCELED;
        }
        {
            std::lock_guard lock(s_->mutex);
            --s_->in_flight;
            if (!error) {
                s_->writes_done.push_back(text);
                s_->wire += text;
            }
        }
        s_->cv.notify_all();
        return {error ? 0 : length, error};
    }
    platform::SerialIoResult write_now(const std::uint8_t* data, int length) override {
        std::lock_guard lock(s_->mutex);
        if (s_->take_now < 0) return {};
        const int n = std::min(length, s_->take_now);
        s_->wire.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        return {n, 0};
    }
    int close() override {
        {
            std::lock_guard lock(s_->mutex);
            s_->close_called = true;
        }
        s_->cv.notify_all();
        {
            std::unique_lock lock(s_->mutex);
            if (s_->hold_close) s_->cv.wait(lock, [&] { return s_->release_close.open; });
            s_->close_returned = true;
        }
        s_->cv.notify_all();
        return s_->close_error;
    }

  private:
    template <typename F>
    int note(F f) {
        std::lock_guard lock(s_->mutex);
        f();
        return 0;
    }

    std::shared_ptr<FakeDeviceState> s_;
    bool open_ = false;
    bool dsr_ = true;  // touched by the reader thread only
};

}  // namespace tarvex::test
