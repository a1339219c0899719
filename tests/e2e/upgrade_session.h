#pragma once
// One whole upgrade over a real pseudo-terminal: tarvex-sim in its own process, the real CCom,
// the worker on its own upgrade thread and a minimal dialog on the calling thread. Shared by the
// end-to-end test and the transfer benchmark. Every wait is bounded.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/upgrade_proc.h"
#include "core/log_sink.h"
#include "core/messages.h"
#include "platform/child_process.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "serial/ccom.h"

namespace tarvex::e2e {

using SteadyClock = std::chrono::steady_clock;

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// tarvex-sim as a child process, its standard output and error in one file.
class SimProcess : public platform::ChildProcess {
  public:
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& output, std::string* error) {
        platform::ChildOptions o;
        o.stdout_path = o.stderr_path = output.string();
        return ChildProcess::start(program, args, o, error);
    }
};

// A package the simulator's default handset takes (BSP "SDAA0000000 V1.0.0", system version
// 1.0.0 ML QV, NV 1.00): the same boot loader and a newer MMI version, so the decision sends the
// stack area alone, without a question.
inline std::vector<std::uint8_t> package_image(std::size_t size) {
    std::vector<std::uint8_t> b(size, 0);
    auto put = [&b](std::size_t at, std::string_view text) {
        for (std::size_t i = 0; i < text.size() && at + i < b.size(); ++i)
            b[at + i] = static_cast<std::uint8_t>(text[i]);
    };
    put(85, "SDAA0000000 V1.0.0");
    put(512, "A0712639-C1F7-43ad-887E-42BA1473A4BBQZ_SOC_TYPE_QVL_NORMAL_V1.0.0");
    put(1024, "KOVA_v1.0.1_ML_QV");
    put(1536, "NV_VER1.00");
    // Firmware-like filler that compresses to about three quarters; bytes below 0x40 never
    // form a version marker.
    std::uint32_t x = 1;
    for (std::size_t i = 4096; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>((x >> 16) & 0x3F);
    }
    return b;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// Waits (bounded) for a file that another process creates.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (SteadyClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct TimedLine {
    std::string text;
    int kind;
    SteadyClock::time_point at;
};

// Every log line of the worker with the moment it was written.
class TimedLog : public LogSink {
  public:
    void WriteLog(std::string_view text, std::uint32_t, int kind) override {
        const auto now = SteadyClock::now();
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(text), kind, now});
    }
    std::vector<TimedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<TimedLine> lines_;
};

struct UpgradeResult {
    bool completed = false;  // WM_USER_END arrived
    bool timed_out = false;
    std::vector<int> shown;  // strings of the enabling WM_USER_BTN_CTRL
    std::vector<std::pair<unsigned, std::intptr_t>> messages;  // everything the dialog got
    std::vector<TimedLine> log;
};

// Runs one upgrade of `package` on the ports the registry file names, as a dialog would: start,
// wait for the controls to come back, close the worker.
inline UpgradeResult run_upgrade(const std::string& package,
                                 const std::filesystem::path& registry_file,
                                 std::chrono::milliseconds limit) {
    using platform::LPARAM;
    using platform::UINT;
    using platform::WPARAM;
    UpgradeResult result;
    std::string error;
    const auto registry = LoadRegFile(registry_file, &error);
    if (!registry) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return result;
    }
    platform::MessageLoop loop(platform::RealClock::instance());
    TimedLog log;
    std::unique_ptr<CUpgradeProc> proc;
    constexpr UINT kWrapUp = WM_TEST_WRAP_UP;
    constexpr UINT kLimitTimer = 1;
    bool wrapping_up = false;
    platform::HWND self = 0;
    platform::FunctionWindow dialog(loop, [&](UINT msg, WPARAM w, LPARAM l) -> platform::LRESULT {
        result.messages.emplace_back(msg, l);
        switch (msg) {
            case WM_USER_WORKER_READY: {
                UpgradeRequest request;
                request.package_path = package;
                proc->start_upgrade(request);
                return 0;
            }
            case WM_USER_BTN_CTRL:
                if (w == BTN_ENABLE) {
                    result.shown.push_back(static_cast<int>(l));
                    // Whatever the worker posted before it let go comes first.
                    proc->call_on_worker([](CUpgradeWorker&) {});
                    platform::post_message(self, kWrapUp);
                }
                return 0;
            case WM_USER_END:
                result.completed = true;
                return 0;
            case WM_USER_DEVICE_COUNT:
                return 0;
            case WM_USER_ASK_YESNO:
                return IDNO;
            case platform::WM_TIMER:
                result.timed_out = true;
                [[fallthrough]];
            case kWrapUp:
                if (!wrapping_up) {
                    wrapping_up = true;
                    if (!request_worker_close(proc.get())) loop.post_quit(0);
                }
                return 0;
            case WM_USER_THREAD_END:
                loop.post_quit(0);
                return 0;
            default:
                return 0;
        }
    });
    self = dialog.hwnd();
    dialog.set_timer(kLimitTimer, limit.count());

    CUpgradeProc::Options options;
    options.worker.dialog = dialog.hwnd();
    options.worker.registry = registry.get();
    options.worker.log_tap = &log;
    options.worker.make_com_port = [](platform::MessageLoop&, LogSink& log) {
        return std::make_unique<CCom>(log);
    };
    proc = std::make_unique<CUpgradeProc>(std::move(options));
    loop.run();
    proc->join();
    result.log = log.lines();
    return result;
}

}  // namespace tarvex::e2e
