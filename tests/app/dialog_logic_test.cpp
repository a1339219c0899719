/*
 * Pins down the dialog's decisions by calling its logic with plain values and comparing what comes
 * back. Device counts, option bits, progress ranges and message boxes are checked from single
 * calls; the development key sequence keeps state between calls, so it is driven step by step.
 */
#include "app/dialog_logic.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/messages.h"

namespace tarvex {
namespace {

TEST(DialogLogic, DeviceCountTable) {
    // The expected outcome follows the sum of both counts: 0 and 2 give result 0 with their own
    // messages, even when the 2 is one modem plus one worker. With exactly one device, the another
    // flag decides between enabling the start controls and continuing with the next upgrade.
    struct Case {
        int modems, worker;
        bool another;
        int result, message;
        bool enable, proceed;
    } cases[] = {
        {0, 1, false, 1, 0, true, false},
        {0, 1, true, 1, 0, false, true},
        {1, 0, true, 1, 0, false, true},
        {0, 0, false, 0, IDS_NOT_CONNECTED, false, false},
        {0, 2, false, 0, IDS_MULTIPLE_HANDSETS, false, false},
        {2, 0, true, 0, IDS_MULTIPLE_HANDSETS, false, false},
        {1, 1, false, 0, IDS_MULTIPLE_HANDSETS, false, false},
    };
    for (const auto& c : cases) {
        const auto d = decide_device_count(c.modems, c.worker, c.another);
        // Names the failing row, since the expectations below share the same lines for every case.
        SCOPED_TRACE(testing::Message() << c.modems << "+" << c.worker << " another " << c.another);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.enable_start_open, c.enable);
        EXPECT_EQ(d.continue_upgrade_another, c.proceed);
    }
}

TEST(DialogLogic, OptionBitsAndProgressRanges) {
    EXPECT_EQ(start_option_bits(false, false), 0);
    EXPECT_EQ(start_option_bits(true, false), 4);
    EXPECT_EQ(start_option_bits(false, true), 1);
    // The two options use separate bits, so both together give 4 + 1 = 5.
    EXPECT_EQ(start_option_bits(true, true), 5);

    auto r = progress_range(3, CHECK_COM_PORT_PART);
    EXPECT_EQ(r.high, 17);
    EXPECT_FALSE(r.busy);
    // A count of zero still gets a usable range, here up to 65535.
    EXPECT_EQ(progress_range(0, CHECK_COM_PORT_PART).high, 65535);
    r = progress_range(40000, UPGRADE_PART);
    EXPECT_EQ(r.high, 40000);
    EXPECT_TRUE(r.wide);
    EXPECT_TRUE(r.busy);
    // 32767 is the largest signed 16-bit value and still counts as not wide, whereas 40000 above
    // does.
    EXPECT_FALSE(progress_range(32767, UPGRADE_PART).wide);
}

TEST(DialogLogic, BoxesForStringNumbers) {
    EXPECT_EQ(button_control_box(149, kDefaultVendorAddress).icon, BoxIcon::information);
    EXPECT_EQ(button_control_box(150, kDefaultVendorAddress).icon, BoxIcon::information);
    const auto failed = button_control_box(146, kDefaultVendorAddress);
    EXPECT_EQ(failed.icon, BoxIcon::error);
    EXPECT_EQ(failed.text, "Upgrade failed.\nPlease reboot your Quorvel Tarvex and PC.");
    // A number without a message of its own must still give readable text, in both kinds of box.
    EXPECT_EQ(button_control_box(99999, kDefaultVendorAddress).text, "Unknown error occurred");
    EXPECT_EQ(yes_no_box(99999, kDefaultVendorAddress).text, "Unknown error occurred");
    EXPECT_EQ(yes_no_box(204, kDefaultVendorAddress).icon, BoxIcon::question);
}

TEST(DialogLogic, DevelopmentSequenceSteps) {
    using A = DevKeySequence::Action;
    struct Case {
        const char* name;
        std::vector<int> steps;  // 0 = the timer expired
        std::vector<A> actions;  // one per non-zero step
    };
    // In the out-of-order case, 3 after 1 returns none but the 1 still counts, so 2, 3, 4 complete
    // the sequence. After an expiry the progress is gone: 3 and 4 return none although 1 and 2
    // came before. The last case shows that a second 4 does not switch again.
    const Case cases[] = {
        {"in order", {1, 2, 3, 4}, {A::arm_timer, A::arm_timer, A::arm_timer, A::switch_mode}},
        {"first key twice",
         {1, 1, 2, 3, 4},
         {A::arm_timer, A::arm_timer, A::arm_timer, A::arm_timer, A::switch_mode}},
        {"out of order ignored, nothing cleared",
         {1, 3, 2, 3, 4},
         {A::arm_timer, A::none, A::arm_timer, A::arm_timer, A::switch_mode}},
        {"expiry starts again", {1, 2, 0, 3, 4}, {A::arm_timer, A::arm_timer, A::none, A::none}},
        {"a switch clears the steps",
         {1, 2, 3, 4, 4},
         {A::arm_timer, A::arm_timer, A::arm_timer, A::switch_mode, A::none}},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no progress carries over from the one before.
        DevKeySequence seq;
        std::vector<A> got;
        for (int s : c.steps) {
            // An expiry returns no action and adds nothing to the list, so five steps with one 0
            // give four actions.
            if (s == 0)
                seq.expired();
            else
                got.push_back(seq.step(s));
        }
        // Compares whole lists, so a missing or extra action fails as well as a wrong one.
        EXPECT_EQ(got, c.actions) << c.name;
    }
}

}  // namespace
}  // namespace tarvex
