// The worker closed in the middle of a transfer. The serial port writes a frame on a thread of its
// own and reads the frame's bytes until that write ends, which at the latest is when the port
// object goes: the frames must still be there then.
//
// This program replaces the global operator new and delete so that it can tell, without reading
// freed memory, whether the frame a write is still using was freed under it.
#include <atomic>
#include <cstdlib>
#include <new>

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

}  // namespace
}  // namespace tarvex::test
