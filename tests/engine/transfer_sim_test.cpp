// The segment transfer against the simulated handset, a second implementation of the other end
// written on its own: whatever one side gets wrong about the frames, the other refuses. Virtual
// time: the handset is given the time, the response timers expire when nothing else is due.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "sim/handset.h"
#include "tests/engine/transfer_fakes.h"

namespace tarvex::testing {
namespace {

// Response timers that know when they are due on the test's virtual clock.
class DueTimers : public PhaseTimers {
  public:
    // Keeps a reference to the rig's clock, not a copy, so a timer set later counts from the time
    // at that moment. The clock has to outlive this object.
    explicit DueTimers(const std::int64_t& now) : now_(now) {}
    std::map<int, std::int64_t> due;  // id -> time
    std::map<int, int> period;
    // Setting a timer that is already armed replaces its deadline. The period is stored as well
    // because the run loop needs it to arm the timer again after an expiry.
    void SetTimer(int id, int period_ms) override {
        due[id] = now_ + period_ms;
        period[id] = period_ms;
    }
    void KillTimer(int id) override { due.erase(id); }

  private:
    const std::int64_t& now_;
};

// Cuts responses out of the received bytes as the port's frame reader does: from the second
// SYN of "96 96 82", handed out once body + 19 bytes of it are there.
class FrameCutter {
  public:
    void add(const std::vector<std::uint8_t>& bytes) {
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    }
    // Returns at most one frame per call and leaves the bytes behind it in the buffer, so two
    // responses that arrive together come out in two calls.
    std::optional<Bytes> next() {
        for (;;) {
            std::size_t i = 0;
            // Stops two bytes before the end, so a sync split between deliveries survives: from 00
            // 00 96 96 the zeros are dropped and 96 96 waits for its 82.
            while (i + 2 < buf_.size() &&
                   !(buf_[i] == 0x96 && buf_[i + 1] == 0x96 && buf_[i + 2] == 0x82))
                ++i;
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(std::min(i, buf_.size())));
            // The header is 19 bytes long with both SYNs, and the length at offset 7 must not be
            // read before it is there.
            if (buf_.size() < 19) return std::nullopt;
            const std::uint32_t body = le32(&buf_[7]);
            // Has to come before the wait for the full body, or a chance sync with a huge length
            // would hold back the real responses behind it. Dropping one byte is enough to keep
            // the next search from finding the same sync.
            if (body > 131072) {  // not a frame after all: look past this sync
                buf_.erase(buf_.begin());
                continue;
            }
            if (buf_.size() < body + 20) return std::nullopt;
            Bytes frame(buf_.begin() + 1, buf_.begin() + body + 20);
            buf_.erase(buf_.begin(), buf_.begin() + body + 20);
            return frame;
        }
    }

  private:
    Bytes buf_;
};

// Member order matters: now stands before the timers that refer to it, and transfer after the
// port, timers, log and dialog it is given, so it is destroyed before them. The end callback holds
// this, so a rig must stay where it was built.
struct SimRig {
    std::int64_t now = 0;
    sim::Handset handset;
    ScriptedPort port;
    DueTimers timers{now};
    RecordingDialog dialog;
    RecordingLog log;
    std::vector<TransferEnd> ends;
    int timer_expiries = 0;
    Bytes image;
    std::unique_ptr<SegmentTransfer> transfer;
    FrameCutter cutter;
    std::size_t fed = 0;

    // Static because it runs in the constructor's initializer list, before most members exist. A
    // fault text that does not parse fails the test with the parser's message and is left out.
    static sim::HandsetConfig config(const std::vector<std::string>& faults) {
        sim::HandsetConfig c;
        // 1 MiB leaves room for the test image of 263378 bytes even when it is placed at 0x40000.
        c.flash_capacity = 1 << 20;
        for (const auto& f : faults) {
            std::string error;
            const auto fault = sim::parse_fault(f, &error);
            EXPECT_TRUE(fault) << error;
            if (fault) c.faults.push_back(*fault);
        }
        return c;
    }

    SimRig(Bytes image_bytes, int setup_mode, const std::vector<std::string>& faults)
        : handset(config(faults)), image(std::move(image_bytes)) {
        // Into the upgrader the way the worker gets there.
        handset.set_line_rate(460800);
        EXPECT_EQ(say("AT+MMI=\"USB_DOWNLOAD\"\r"), "OK\r\n");
        // Ten virtual seconds pass with nothing sent, so advance() has to tell the handset about
        // the new time before its phase is checked.
        now += 10000;
        handset.advance(now);
        EXPECT_EQ(handset.phase(), sim::Phase::kUpgrader);
        EXPECT_EQ(say("AT+UPAPP\r"), "+UPAPP\r\n");
        EXPECT_EQ(say("AT+UPGRADE\r"), "+START\r\n");

        TransferConfig tc;
        tc.image = image;
        tc.setup_mode = setup_mode;
        tc.stack_text = "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003";
        tc.handset_bsp_valid = true;
        tc.local_time = [] { return platform::LocalTime{2016, 3, 15, 10, 11, 12, 0}; };
        transfer = std::make_unique<SegmentTransfer>(port, timers, log, dialog, tc,
                                                     [this](TransferEnd e) { ends.push_back(e); });
    }

    // Sends at the current time and collects what the handset has put out 100 ms later. The three
    // calls and the ten-second wait leave the clock at 10300 when the transfer starts.
    std::string say(const std::string& line) {
        handset.receive(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), now);
        now += 100;
        const auto out = handset.take_output(now);
        return std::string(out.begin(), out.end());
    }

    // Each step delivers what was written, then handles one response or moves the clock once. Time
    // therefore passes only when neither side has anything to read.
    void run() {
        transfer->start();
        for (int step = 0; step < 100000 && ends.empty(); ++step) {
            for (; fed < port.frames.size(); ++fed) {
                handset.receive(port.frames[fed].data(), port.frames[fed].size(), now);
            }
            cutter.add(handset.take_output(now));
            if (auto frame = cutter.next()) {
                transfer->on_frame(*frame);
                // Starts over because on_frame may have written a new request or ended the run,
                // and both must be seen before time moves.
                continue;
            }
            // Nothing to read now: move the clock to whatever comes first.
            const auto sim_next = handset.next_event_ms();
            const auto timer =
                std::min_element(timers.due.begin(), timers.due.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            // When both are due at the same moment the timer goes first, since the handset has to
            // be strictly earlier.
            if (sim_next && (timer == timers.due.end() || *sim_next < timer->second)) {
                // An event that is already overdue must not turn the clock back.
                now = std::max(now, *sim_next);
            } else if (timer != timers.due.end()) {
                now = timer->second;
                // The id is copied because on_timer may kill the timer, which erases the map entry
                // the iterator points to.
                const int id = timer->first;
                // Done before on_timer so that a kill or a new period set in the handler has the
                // last word. Afterwards it would bring a killed timer back.
                timers.due[id] = now + timers.period[id];  // periodic until killed
                ++timer_expiries;
                transfer->on_timer(id);
            } else {
                // Nothing is due on either side, so more steps would change nothing. ends stays
                // empty and the test's size check reports it.
                break;
            }
        }
    }

    Bytes flashed(std::size_t base) const {
        const auto& f = handset.flash();
        // Flash too short for the image gives an empty result, which fails the comparison instead
        // of reading past the end.
        if (f.size() < base + image.size()) return {};
        return Bytes(f.begin() + static_cast<long>(base),
                     f.begin() + static_cast<long>(base + image.size()));
    }
};

struct SimCase {
    const char* name;
    std::vector<std::string> faults;
    int setup_mode;
    bool completed;
    int reason;
};

TEST(SegmentTransferWithSimulatedHandset, FaultsEndInTheirOutcome) {
    // The two bad-crc rows mark the limit on both sides: five broken answers in a row are still
    // recovered from, the sixth ends the run.
    const std::vector<SimCase> cases{
        {"clean, whole image", {}, 1, true, 0},
        {"clean, stack area", {}, 0, true, 0},
        {"segment lost once", {"no-answer@seg1"}, 1, true, 0},
        {"setup never answered", {"no-answer@setup*all"}, 1, false, 146},
        {"bad crc on a write six times", {"bad-crc@seg2*6"}, 1, false, 146},
        {"bad crc on a write five times", {"bad-crc@seg2*5"}, 1, true, 0},
        {"bad etx on the finish", {"bad-etx@finish"}, 1, true, 0},
        {"flash write error", {"code=0xCA@seg1"}, 1, true, 0},
        {"handset asks for segment 1 again", {"seg-error=1@seg3"}, 1, true, 0},
        {"wrong mode echo", {"wrong-mode@setup"}, 0, false, 146},
        {"hang-up mid transfer", {"hangup=never@seg2"}, 1, false, 146},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives five segments, numbered 0 to 4, the last with just 1234 bytes, so a short final
        // segment is part of each case.
        SimRig rig(pattern_image(4 * 65536 + 1234), c.setup_mode, c.faults);
        rig.run();
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_EQ(rig.ends[0].completed(), c.completed);
        EXPECT_EQ(rig.ends[0].message, c.reason);
        if (c.completed) {
            // Mode 1 is expected from the start of flash, mode 0 from 0x40000. Checking the
            // contents also catches a segment that was resent to the wrong place.
            EXPECT_EQ(rig.flashed(c.setup_mode == 1 ? 0 : 0x40000), rig.image);
            EXPECT_TRUE(rig.handset.transfer().finished);
            ASSERT_EQ(rig.handset.transfer().finish_records.size(), 2u);
            // The stack's record is the second one in mode 1 and the first in mode 0. Its text is
            // the configured one cut to the 16 bytes of the field.
            const auto& stack = rig.handset.transfer().finish_records[c.setup_mode == 1 ? 1 : 0];
            EXPECT_EQ(stack.text, "QZ_SOC_TYPE_QVL_");
            EXPECT_EQ(stack.date, (sim::SimDate{2016, 3, 15, 10, 11, 12}));
        }
        // Holds for failed runs too: whichever way the transfer ends, it must leave no response
        // timer armed.
        EXPECT_TRUE(rig.timers.due.empty());
    }
}

}  // namespace
}  // namespace tarvex::testing
