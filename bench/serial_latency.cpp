// Receive latency of the serial port: the time from the last byte of a reply written by the
// handset's side of a pseudo-terminal to the WM_COMM_RXCHAR that delivers it, handled on the
// owner's message loop. Every segment of an upgrade waits on this path.
//
// Usage: serial_latency [ROUNDS]   (default 1000)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "platform/message_loop.h"
#include "serial/ccom.h"

using namespace tarvex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr platform::UINT kCall = platform::WM_USER + 900;

// The port's lines (failures only) go to stderr, beside the figures.
struct StderrLog : LogSink {
    void WriteLog(std::string_view text, std::uint32_t, int) override {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

// The owner: a thread with a real-time loop and the port, as the worker is.
struct Owner {
    StderrLog log;
    std::thread thread;
    // Points at a local of the owner thread, so it is good only until that thread leaves run().
    platform::MessageLoop* loop = nullptr;
    platform::HWND hwnd = 0;
    std::unique_ptr<CCom> com;

    // Guards the fields below, which the loop thread and the main thread share.
    std::mutex mutex;
    std::condition_variable cv;
    // Stays -1 until WM_PORT_OPEN_CONTROL brings the outcome; main goes on only when it is 0.
    int opened = -1;
    size_t expected_length = 0;
    bool delivered = false;
    Clock::time_point delivered_at;

    // Loop and window are built on the thread that runs them. Waiting on the promise means loop
    // and hwnd are set before anyone can use call().
    Owner() {
        std::promise<void> ready;
        thread = std::thread([&] {
            platform::MessageLoop l(platform::RealClock::instance());
            platform::FunctionWindow w(l,
                                       [this](platform::UINT m, platform::WPARAM wp,
                                              platform::LPARAM lp) -> platform::LRESULT {
                                           if (m == kCall)
                                               (*reinterpret_cast<std::function<void()>*>(wp))();
                                           if (m == WM_COMM_NOTIFY)
                                               on_notify(static_cast<int>(wp), lp);
                                           return 0;
                                       });
            loop = &l;
            hwnd = w.hwnd();
            ready.set_value();
            l.run();
            com.reset();
        });
        ready.get_future().wait();
    }
    // The port is destroyed on the loop thread, and the quit is posted only after that. The join
    // keeps this object's members alive until the thread has finished with them.
    ~Owner() {
        call([this] {
            com.reset();
            loop->post_quit(0);
        });
        thread.join();
    }
    // Passes the address of its own parameter, so it depends on send_message not returning before
    // the window has run the function. Callers that capture their locals by reference depend on
    // the same.
    void call(std::function<void()> fn) {
        platform::send_message(hwnd, kCall, reinterpret_cast<platform::WPARAM>(&fn));
    }

    // Runs on the loop thread and reads up to 20 items for one WM_COMM_RXCHAR, stopping early when
    // a read returns zero or less. The awaited item is known by its length alone, so no other item
    // in the reply may have that length.
    void on_notify(int code, platform::LPARAM value) {
        if (code == WM_PORT_OPEN_CONTROL) {
            std::lock_guard lock(mutex);
            opened = static_cast<int>(value);
            cv.notify_all();
            return;
        }
        if (code != WM_COMM_RXCHAR) return;
        std::vector<std::uint8_t> dst(kRxBufferSize);
        for (int i = 0; i < 20; ++i) {
            const int n = com->GetRxMode() ? com->ReadFrame(dst.data()) : com->ReadLine(dst.data());
            if (n <= 0) break;
            std::lock_guard lock(mutex);
            if (static_cast<size_t>(n) == expected_length && !delivered) {
                delivered_at = Clock::now();
                delivered = true;
                cv.notify_all();
            }
        }
    }
};

struct Result {
    std::vector<double> us;
    int lost = 0;
};

// Sends one reply a round and waits up to a second for its item. A round without one adds to lost
// and leaves no figure among the latencies, which are in microseconds.
Result measure(Owner& owner, int master, const std::vector<std::uint8_t>& reply, size_t item_length,
               int rounds) {
    Result r;
    for (int i = 0; i < rounds; ++i) {
        {
            // Set before the write, since the item may arrive before write returns; a flag left
            // from the round before would end the wait at once.
            std::lock_guard lock(owner.mutex);
            owner.delivered = false;
            owner.expected_length = item_length;
        }
        // Timed from the start of the write call that carries the last byte: the byte may be
        // delivered before that call has even returned.
        size_t at = 0;
        Clock::time_point sent;
        while (at < reply.size()) {
            sent = Clock::now();
            const ssize_t n = write(master, reply.data() + at, reply.size() - at);
            if (n > 0) at += static_cast<size_t>(n);
        }
        std::unique_lock lock(owner.mutex);
        // The predicate is tested before sleeping, so a delivery that came before this point is
        // not missed.
        if (!owner.cv.wait_for(lock, std::chrono::seconds(1), [&] { return owner.delivered; })) {
            ++r.lost;
            continue;
        }
        r.us.push_back(
            std::chrono::duration<double, std::micro>(owner.delivered_at - sent).count());
    }
    return r;
}

void report(const char* what, Result r) {
    if (r.us.empty()) {
        std::printf("%-28s no reply delivered (%d lost)\n", what, r.lost);
        return;
    }
    std::sort(r.us.begin(), r.us.end());
    // Rounds the rank down: with 1000 samples, 0.5 gives 499.5 and so index 499, and 0.99 gives
    // 989.01 and so index 989.
    const auto at = [&](double q) { return r.us[static_cast<size_t>(q * (r.us.size() - 1))]; };
    std::printf(
        "%-24s median %.3f ms  min %.3f  p90 %.3f  p99 %.3f  max %.3f ms  (n=%zu, lost %d)\n", what,
        at(0.5) / 1000, r.us.front() / 1000, at(0.9) / 1000, at(0.99) / 1000, r.us.back() / 1000,
        r.us.size(), r.lost);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0) {
        std::perror("serial_latency: pseudo-terminal");
        return 1;
    }

    Owner owner;
    // The owner window is set before the open, so that the outcome has somewhere to go.
    owner.call([&] {
        owner.com = std::make_unique<CCom>(owner.log);
        owner.com->SetOwner(owner.hwnd);
        owner.com->OpenPort(slave, 460800, 8, "NONE", 1);
    });
    {
        std::unique_lock lock(owner.mutex);
        // A timeout leaves opened at -1, which the test below treats like a reported failure.
        owner.cv.wait_for(lock, std::chrono::seconds(5), [&] { return owner.opened >= 0; });
        if (owner.opened != 0) {
            std::fprintf(stderr, "serial_latency: open of %s failed (%d)\n", slave, owner.opened);
            return 1;
        }
    }

    const std::string at_reply = "\r\n+HWVER: D,1.2,3\r\n\r\nOK\r\n";
    // Counted with their CR LF, the reply's lines are 2, 17, 2 and 4 bytes long, so only the final
    // OK matches the expected 4.
    const Result lines = measure(owner, master, {at_reply.begin(), at_reply.end()},
                                 std::string("OK\r\n").size(), rounds);

    // A segment response: 0x96 0x96 0x82, header with a 5-byte payload, trailer.
    owner.call([&] { owner.com->SetRxMode(1); });
    // The frame proper starts at index 1, after one extra 0x96, which is why the offsets have 1
    // added and the expected item is one byte shorter than what is written. The length field is
    // four bytes, lowest first: 5, 0, 0, 0.
    std::vector<std::uint8_t> frame(1 + 5 + kFrameOverhead, 0x5A);
    frame[0] = 0x96;
    frame[1] = 0x96;
    frame[2] = 0x82;
    frame[1 + kFrameLengthOffset] = 5;
    frame[2 + kFrameLengthOffset] = frame[3 + kFrameLengthOffset] = frame[4 + kFrameLengthOffset] =
        0;
    const Result frames = measure(owner, master, frame, frame.size() - 1, rounds);

    std::printf(
        "serial_latency: last reply byte written -> WM_COMM_RXCHAR item on the owner loop\n");
    report("AT reply (\"OK\\r\\n\")", lines);
    report("segment response frame", frames);
    close(master);
    return lines.lost || frames.lost ? 1 : 0;
}
