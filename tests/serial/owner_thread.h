#pragma once
// The port's owner as the worker is: a thread with a real-time message loop and a window that
// receives WM_COMM_NOTIFY, a log that appends the port's lines on that thread (the caller waits, as
// the worker's log makes it), and drains the ring on every WM_COMM_RXCHAR
// (up to 20 items). The test thread runs code on it with call() and waits, bounded, for what it
// recorded.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.h"
#include "core/messages.h"
#include "platform/message_loop.h"
#include "serial/com_port.h"

namespace tarvex::test {

struct Notice {
    int code;
    platform::LPARAM value;
    bool operator==(const Notice&) const = default;
};

class OwnerThread : public LogSink {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // The loop runs on `clock`: a virtual one lets a test decide when the port's bounded waits
    // (made on this thread) run out.
    explicit OwnerThread(platform::Clock& clock = platform::RealClock::instance()) {
        std::promise<void> ready;
        thread_ = std::thread([&] {
            platform::MessageLoop loop(clock);
            platform::FunctionWindow window(
                loop, [this](platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
                    return handle(m, w, l);
                });
            loop_ = &loop;
            hwnd_ = window.hwnd();
            ready.set_value();
            loop.run();
        });
        ready.get_future().wait();
    }
    ~OwnerThread() override {
        // Quit from the loop's own thread: a post_quit from here could still be waking the loop
        // while the thread, already told to quit, destroys it.
        call([this] { loop_->post_quit(0); });
        thread_.join();
    }

    platform::HWND hwnd() const { return hwnd_; }

    // Waits for the owner thread to record the line.
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override {
        const Line line{text, colour, kind};
        platform::send_message(hwnd_, kLog, reinterpret_cast<platform::WPARAM>(&line));
    }

    // Runs fn on the owner thread and waits for it.
    void call(const std::function<void()>& fn) {
        platform::send_message(hwnd_, kCall, reinterpret_cast<platform::WPARAM>(&fn));
    }
    // Every posted message before this one has been handled when it returns.
    void sync() {
        std::promise<void> done;
        std::function<void()> fn = [&] { done.set_value(); };
        platform::post_message(hwnd_, kPostedCall, reinterpret_cast<platform::WPARAM>(&fn));
        done.get_future().wait();
    }
    // Holds the owner's loop until the returned promise is set: posts pile up meanwhile.
    std::promise<void> hold() {
        std::promise<void> release;
        auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
        auto fn = std::make_shared<std::function<void()>>([released] { released->wait(); });
        held_.push_back(fn);
        platform::post_message(hwnd_, kPostedCall, reinterpret_cast<platform::WPARAM>(fn.get()));
        return release;
    }

    // The port whose ring is drained on WM_COMM_RXCHAR (owner thread only touches it).
    void drain(ComPort* port) {
        call([&] { port_ = port; });
    }

    bool wait_for(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, pred);
    }

    // Recorded; read under lock() or through the copies.
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    std::vector<Bytes> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    int count(int code) const {
        std::lock_guard lock(mutex_);
        return count_locked(code);
    }
    bool has(Notice n) const {
        std::lock_guard lock(mutex_);
        for (const auto& x : notices_)
            if (x == n) return true;
        return false;
    }
    bool logged(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& x : logs_)
            if (x == text) return true;
        return false;
    }
    // Unlocked views for wait_for predicates (which run under the lock).
    const std::vector<Notice>& notices_locked() const { return notices_; }
    const std::vector<std::string>& logs_locked() const { return logs_; }
    const std::vector<Bytes>& items_locked() const { return items_; }
    int count_locked(int code) const {
        int n = 0;
        for (const auto& x : notices_) n += x.code == code;
        return n;
    }
    size_t bytes_received_locked() const {
        size_t n = 0;
        for (const auto& i : items_) n += i.size();
        return n;
    }

  private:
    static constexpr platform::UINT kCall = platform::WM_USER + 900;
    static constexpr platform::UINT kPostedCall = platform::WM_USER + 901;
    static constexpr platform::UINT kLog = platform::WM_USER + 902;

    struct Line {
        std::string_view text;
        std::uint32_t colour;
        int kind;
    };

    platform::LRESULT handle(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
        switch (msg) {
            case kCall:
            case kPostedCall:
                (*reinterpret_cast<const std::function<void()>*>(w))();
                return 1;
            case kLog: {
                // Every line of the port is an error line (red, plain); anything else shows.
                const auto& line = *reinterpret_cast<const Line*>(w);
                std::string prefix;
                if (line.colour != colour::kRed)
                    prefix += "[colour " + std::to_string(line.colour) + "] ";
                if (line.kind != LOG_KIND_INFO)
                    prefix += "[kind " + std::to_string(line.kind) + "] ";
                record([&] { logs_.push_back(prefix + std::string(line.text)); });
                return 1;
            }
            case WM_COMM_NOTIFY: {
                record([&] { notices_.push_back({static_cast<int>(w), l}); });
                if (static_cast<int>(w) == WM_COMM_RXCHAR && port_) drain_port();
                return 0;
            }
            default:
                return 0;
        }
    }

    void drain_port() {
        Bytes dst(kRxBufferSize);
        for (int i = 0; i < 20; ++i) {
            const int n =
                port_->GetRxMode() ? port_->ReadFrame(dst.data()) : port_->ReadLine(dst.data());
            if (n <= 0) return;
            record([&] { items_.emplace_back(dst.begin(), dst.begin() + n); });
        }
    }

    template <typename F>
    void record(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        cv_.notify_all();
    }

    std::thread thread_;
    platform::MessageLoop* loop_ = nullptr;
    platform::HWND hwnd_ = 0;
    ComPort* port_ = nullptr;
    std::vector<std::shared_ptr<std::function<void()>>> held_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Notice> notices_;
    std::vector<std::string> logs_;
    std::vector<Bytes> items_;
};

}  // namespace tarvex::test
