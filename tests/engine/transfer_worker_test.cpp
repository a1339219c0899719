// Whole upgrades through the worker against the simulated handset, in virtual time: each fault
// the handset can put into the transfer ends in its outcome for the dialog, and every ending,
// good or bad, leaves the worker ready for the next upgrade.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

class UpgradeEnding : public WorkerTest {
  protected:
    void SetUp() override { make_worker({"COM5"}, {"COM5"}); }

    sim::Handset& fresh_handset(const std::vector<std::string>& faults) {
        auto config = handset_config();
        for (const auto& f : faults) {
            std::string error;
            const auto fault = sim::parse_fault(f, &error);
            EXPECT_TRUE(fault) << error;
            if (fault) config.faults.push_back(*fault);
        }
        auto& handset = add_handset(config);
        attach("COM5", handset);
        return handset;
    }

    // Starts an upgrade and moves virtual time on until the dialog's controls come back.
    void upgrade() {
        dialog_.clear();
        use_package();
        start();
        for (std::int64_t t = 0; t < 600'000 && dialog_.enables().empty(); t += 100) advance(100);
        advance(100);
    }

    bool stack_area_flashed(const sim::Handset& handset) const {
        const auto image = accepted_image();
        return handset.flash().size() >= image.size() &&
               std::equal(image.begin() + 0x40000, image.end(), handset.flash().begin() + 0x40000);
    }

    void expect_ready_for_the_next_one() {
        EXPECT_FALSE(worker_->com().IsOpen());
        EXPECT_EQ(worker_->at_state(), AT_WAIT_OK);
        EXPECT_FALSE(worker_->download_mode());
        EXPECT_EQ(worker_->package().m_image_base, nullptr);
    }
};

struct EndingCase {
    const char* name;
    std::vector<std::string> faults;
    bool completed;
    LPARAM shown;  // the string of the enabling WM_USER_BTN_CTRL
    int cable_warnings;
};

TEST_F(UpgradeEnding, EachHandsetFaultEndsInItsOutcome) {
    const std::vector<EndingCase> cases{
        {"no fault", {}, true, 0, 0},
        {"setup never answered", {"no-answer@setup*all"}, false, 146, 0},
        {"segment lost once", {"no-answer@seg1"}, true, 0, 0},
        {"bad crc six times", {"bad-crc@seg1*6"}, false, 146, 0},
        {"bad crc once", {"bad-crc@seg2"}, true, 0, 0},
        {"bad etx on the finish", {"bad-etx@finish"}, true, 0, 0},
        {"flash write error", {"code=0xCA@seg0"}, true, 0, 0},
        {"flash erase error every time", {"code=0xC9@seg1*all"}, false, 146, 0},
        {"segment jump", {"seg-error=0@seg2"}, true, 0, 0},
        {"wrong mode echo", {"wrong-mode@setup"}, false, 146, 0},
        {"hang-up mid transfer", {"hangup=never@seg1"}, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cable_warnings_ = 0;
        const auto& handset = fresh_handset(c.faults);
        upgrade();
        EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{c.shown});
        EXPECT_EQ(dialog_.lparams(WM_USER_END),
                  c.completed ? std::vector<LPARAM>{149} : std::vector<LPARAM>{});
        EXPECT_EQ(stack_area_flashed(handset), c.completed);
        EXPECT_EQ(cable_warnings_, c.cable_warnings);
        expect_ready_for_the_next_one();
        // The same worker, a handset without faults: the next upgrade goes through.
        const auto& next = fresh_handset({});
        upgrade();
        EXPECT_EQ(dialog_.lparams(WM_USER_END), std::vector<LPARAM>{149});
        EXPECT_TRUE(stack_area_flashed(next));
        expect_ready_for_the_next_one();
    }
}

}  // namespace
}  // namespace tarvex::test
