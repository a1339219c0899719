// The worker closed in the middle of a transfer. The serial port writes a frame on a thread of its
// own and reads the frame's bytes until that write ends, which at the latest is when the port
// object goes: the frames must still be there then.
//
// This program replaces the global operator new and delete so that it can tell, without reading
// freed memory, whether the frame a write is still using was freed under it.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "tests/engine/worker_harness.h"

namespace {
std::atomic<const void*> g_in_use{nullptr};  // the data of the write under way
std::atomic<bool> g_freed_in_use{false};

void release(void* p) noexcept {
    if (p != nullptr && p == g_in_use.load()) g_freed_in_use = true;
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}

namespace tarvex::test {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Request;

// The fake port with the lifetime of a write as CCom has it: the data of the last write is in use
// until the port is closed or destroyed.
class WritingPort final : public PortAround {
  public:
    using PortAround::PortAround;
    ~WritingPort() override { g_in_use = nullptr; }

    void WritePort(const std::uint8_t* data, int length) override {
        g_in_use = data;
        PortAround::WritePort(data, length);
    }
    bool ClosePort() override {
        g_in_use = nullptr;
        return PortAround::ClosePort();
    }
    void ResetPort() override {
        g_in_use = nullptr;
        PortAround::ResetPort();
    }
};

class Shutdown : public WorkerTest {};

TEST_F(Shutdown, MidTransferTheFrameOutlivesThePort) {
    wrap_port = [](std::unique_ptr<FakeCom> fake) -> std::unique_ptr<ComPort> {
        return std::make_unique<WritingPort>(std::move(fake));
    };
    auto config = handset_config();
    // The handset takes segment 1 and never answers: the worker waits with its frame written.
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kWrite, 1, -1, 0}};
    auto& handset = add_handset(config);
    attach("COM5", handset);
    make_worker({"COM5"}, {"COM5"});
    use_package();
    start();
    for (int t = 0; t < 60'000 && worker_->at_state() != AT_BINARY; t += 10) advance(10);
    ASSERT_EQ(worker_->at_state(), AT_BINARY);
    advance(1000);
    ASSERT_TRUE(worker_->com().IsOpen());
    ASSERT_NE(g_in_use.load(), nullptr);
    g_freed_in_use = false;

    worker_.reset();
    EXPECT_FALSE(g_freed_in_use.load()) << "a frame was freed while the port could still write it";
}

// A port that writes one more log line as it goes, as CCom does when it closes: on the upgrade
// thread, or on a thread of its own.
class LateLogPort final : public PortAround {
  public:
    using PortAround::PortAround;
    LogSink* sink = nullptr;
    bool from_other_thread = false;

    ~LateLogPort() override {
        if (!sink) return;
        auto write = [this] { sink->WriteLog("late line\n", colour::kBlack, LOG_KIND_INFO); };
        if (from_other_thread)
            std::thread(write).join();
        else
            write();
    }
};

struct LateLineCase {
    const char* name;
    bool other_thread;
    bool kept;  // in the log: only a line from the upgrade thread, which still has the log
};

class LateLine : public WorkerTest, public ::testing::WithParamInterface<LateLineCase> {};

// The worker's window goes before its port (a port thread blocked in a send to it must be
// released first), so the port's last line finds no window: no "SendMessage fail" box for it.
TEST_P(LateLine, ShowsNoBoxWhenTheWorkerIsGone) {
    const auto& c = GetParam();
    LateLogPort* port = nullptr;
    wrap_port = [&port](std::unique_ptr<FakeCom> fake) -> std::unique_ptr<ComPort> {
        auto p = std::make_unique<LateLogPort>(std::move(fake));
        port = p.get();
        return p;
    };
    std::vector<std::string> boxes;
    configure = [&boxes](WorkerConfig& cfg) {
        cfg.hooks.message_box = [&boxes](const std::string& text) { boxes.push_back(text); };
    };
    make_worker({"COM5"}, {"COM5"});
    ASSERT_NE(port, nullptr);
    port->sink = worker_.get();
    port->from_other_thread = c.other_thread;

    worker_.reset();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(logged("late line\n"), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, LateLine,
                         ::testing::Values(LateLineCase{"UpgradeThread", false, true},
                                           LateLineCase{"OtherThread", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The front end closes the worker (WM_CLOSE) when the user ends the program: during a run the log
// and its file say that the user ended it; at any other time there is no run to speak of.
struct CloseCase {
    const char* name;
    // How far the run is when the close comes: "idle" (none started), "search", "transfer",
    // "completed".
    const char* when;
    bool said;
};

class CloseByUser : public WorkerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseByUser, TheLogSaysTheUserEndedTheRun) {
    const auto& c = GetParam();
    const std::string when = c.when;
    const auto log_file = std::filesystem::path(::testing::TempDir()) /
                          ("worker_close_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log_file);
    configure = [&log_file](WorkerConfig& cfg) { cfg.log_file = log_file.string(); };
    auto config = handset_config();
    // During a transfer the handset takes segment 1 and never answers.
    if (when == "transfer")
        config.faults = {Fault{FaultKind::kNoAnswer, Request::kWrite, 1, -1, 0}};
    attach("COM5", add_handset(config));
    make_worker({"COM5"}, {"COM5"});
    if (when != "idle") {
        use_package();
        start();
    }
    if (when == "search") advance(200);
    if (when == "transfer") {
        for (int t = 0; t < 60'000 && worker_->at_state() != AT_BINARY; t += 10) advance(10);
        ASSERT_EQ(worker_->at_state(), AT_BINARY);
    }
    if (when == "completed") {
        advance(120'000);
        ASSERT_EQ(dialog_.of(WM_USER_END).size(), 1u);
    }

    const std::string line = "upgrade interrupted: the user exited the program\n";
    worker_->post(WM_CLOSE, 0, 0);
    loop_.run_until_idle();
    EXPECT_EQ(count_logged(line), c.said ? 1 : 0);
    if (c.said) {
        ASSERT_TRUE(this->line(line));
        EXPECT_EQ(this->line(line)->colour, colour::kRed);
    }
    worker_.reset();
    std::ifstream in(log_file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("upgrade interrupted: the user exited the program") != std::string::npos,
              c.said)
        << text;
    in.close();
    std::filesystem::remove(log_file);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, CloseByUser,
                         ::testing::Values(CloseCase{"Idle", "idle", false},
                                           CloseCase{"DuringTheSearch", "search", true},
                                           CloseCase{"DuringTheTransfer", "transfer", true},
                                           CloseCase{"AfterACompletedRun", "completed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::test
