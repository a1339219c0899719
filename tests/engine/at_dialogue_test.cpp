// The AT dialogue on its own: a scripted port, timers fired by hand, a link that records what the
// dialogue tells the run, and the version records it fills.
#include "engine/at_dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/string_ids.h"
#include "engine/timer_ids.h"
#include "tests/engine/phase_fakes.h"

namespace tarvex::test {
namespace {

class RecordingLink final : public AtDialogueLink {
  public:
    bool searching = false;
    std::vector<std::string> said;  // "handset", "probe", "port"

    bool probing() const override { return searching; }
    void handset_answered() override { said.push_back("handset"); }
    void probe_answered() override { said.push_back("probe"); }
    void port_answered() override { said.push_back("port"); }
    void close_connection_window() override { ++windows_closed; }
    int windows_closed = 0;
};

class DialogueTest : public ::testing::Test {
  public:
    void make(int baud, bool download_mode = false) {
        target_.m_strCurPort = "COM5";
        target_.m_nCurBaud = baud;
        dialogue_ = std::make_unique<AtDialogue>(port_, timers_, log_, link_, target_,
                                                 HandsetRecords{bsp_, sw_, target_nv_, package_nv_},
                                                 command_, download_mode, [this](DialogueEnd end) {
                                                     ends_.push_back(end);
                                                     // As the worker does when the run ends: the
                                                     // phase goes inside its own end.
                                                     if (!end.versions_read()) dialogue_.reset();
                                                 });
        dialogue_->start();
    }
    void lines(std::initializer_list<std::string_view> texts) {
        for (auto text : texts) dialogue_->on_line(text);
    }
    // Through the versions of a normal handset up to the NV question.
    void to_nv_question() {
        make(460800);
        lines({"OK\r\n", "+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n",
               "KOVA_v1.0.0 Jan 10 2020 10:00:00\r\n", "OK\r\n"});
        ASSERT_EQ(dialogue_->state(), AT_WAIT_NV_VER);
    }
    bool logged(const std::string& text) const { return log_.contains(text); }

    ScriptedPort port_;
    ManualTimers timers_;
    RecordingLog log_;
    RecordingLink link_;
    LinkTarget target_;
    bsp_version_s bsp_{};
    std::array<sw_version_s, 4> sw_{};
    std::array<char, 5> target_nv_{};
    std::array<char, 5> package_nv_{'1', '.', '0', '5', '\0'};
    AtDialogue::CommandBuffer command_{};
    std::unique_ptr<AtDialogue> dialogue_;
    std::vector<DialogueEnd> ends_;
};

// The connection's whole dialogue with a handset whose NV version differs from the package's:
// every command in order, the records filled, the versions read once the system version parses.
TEST_F(DialogueTest, ReadsTheVersionsWithANewNvVersion) {
    make(115200);
    EXPECT_EQ(port_.writes, std::vector<std::string>{"AT+CEXT=1\r"});
    lines({"OK\r\n"});
    EXPECT_EQ(link_.said, std::vector<std::string>{"port"});
    EXPECT_TRUE(logged("Baud rate Searching complete, Baud[115200]\n"));
    lines({"+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n"});
    EXPECT_EQ(bsp_.model, 'D');
    // Not probing: the handset found is not a candidate any more.
    EXPECT_EQ(link_.said, std::vector<std::string>{"port"});
    lines({"KOVA_v1.0.0 Jan 10 2020 10:00:00\r\n"});
    EXPECT_TRUE(sw_[kSwHandset].valid);
    lines({"OK\r\n"});
    // The connection's window is its owner's to close; the dialogue only hands that over.
    EXPECT_EQ(link_.windows_closed, 1);
    const std::string connect = std::to_string(IDT_CONNECT_RESPONSE);
    for (const auto& op : timers_.ops) {
        EXPECT_NE(op, "kill " + connect);
        EXPECT_FALSE(op.starts_with("set " + connect + " ")) << op;
    }
    EXPECT_EQ(timers_.armed, (std::map<int, int>{{IDT_AT_RESPONSE, 10000}}));
    lines({"NV_VER1.04\r\n"});
    EXPECT_EQ(std::string(target_nv_.data()), "1.04");
    EXPECT_EQ(dialogue_->state(), AT_WAIT_NEW_NVM_OK);
    EXPECT_TRUE(logged("binary NV ver 1.05\n"));
    EXPECT_TRUE(logged("target NV ver 1.04\n"));
    lines({"OK\r\n", "garbage\r\n"});
    EXPECT_TRUE(ends_.empty());
    lines({"OK+SYSVer:KOVA_v1.0.0_ML_QV\r\n"});

    EXPECT_EQ(port_.writes,
              (std::vector<std::string>{
                  "AT+CEXT=1\r", "at+hwver\r", "at+ggmr\r", "AT+MMI=\"NV_VER_CHECK\"\r",
                  "AT+MMI=\"NEW_NVM_VERSION\",1.05\r", "AT+SYSVer\r", "AT+SYSVer\r"}));
    EXPECT_TRUE(logged("AT+MMI=\"NEW_NVM_VERSION\"\r"));
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_TRUE(ends_[0].versions_read());
    EXPECT_TRUE(sw_[kSwHandsetSystem].valid);
    // The dialogue kills its own reply timer as the versions are in: the compatibility step
    // may wait for the user as long as it takes.
    EXPECT_FALSE(timers_.is_armed(IDT_AT_RESPONSE));
    // Once at the software version's "OK", then at each line answering "AT+SYSVer".
    EXPECT_EQ(link_.windows_closed, 3);
}

struct ProbeCase {
    const char* name;
    const char* hardware_line;
    std::vector<std::string> said;
    bool error_logged;
};

class Probe : public DialogueTest, public ::testing::WithParamInterface<ProbeCase> {};

// While the search probes, the hardware version decides whether the candidate is a handset, and
// the "OK" after it ends the probe whatever it said; the dialogue goes no further.
TEST_P(Probe, HardwareVersionMarksOnlyAHandset) {
    const auto& c = GetParam();
    link_.searching = true;
    make(460800);
    lines({"OK\r\n", c.hardware_line, "OK\r\n"});
    EXPECT_EQ(link_.said, c.said);
    EXPECT_EQ(logged("AT+HWVER response ERROR"), c.error_logged);
    EXPECT_EQ(port_.writes, (std::vector<std::string>{"AT\r", "at+hwver\r"}));
    EXPECT_EQ(dialogue_->state(), AT_WAIT_HWVER_OK);
    EXPECT_TRUE(ends_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Probe,
    ::testing::Values(
        ProbeCase{"ModelD", "+HWVER: SDAA0000000 V1.2.3\r\n", {"port", "handset", "probe"}, false},
        ProbeCase{"OtherModel", "+HWVER: SXAA0000000 V1.2.3\r\n", {"port", "probe"}, false},
        ProbeCase{"Error", "ERROR\r\n", {"port", "probe"}, true},
        // Without the prefix the whole line is read; a model "D" still counts.
        ProbeCase{"NoPrefix", "SDAA0000000 V1.2.3\r\n", {"port", "handset", "probe"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::function<void(DialogueTest&)> drive;  // from the NV question on
    DialogueEnd end;
    const char* line;  // logged on the way
};

class Ending : public DialogueTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ending, EndsOnce) {
    const auto& c = GetParam();
    to_nv_question();
    c.drive(*this);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].outcome, c.end.outcome);
    EXPECT_EQ(ends_[0].message, c.end.message);
    EXPECT_TRUE(logged(c.line)) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Ending,
    ::testing::Values(
        // Equal NV versions go straight to the system version.
        EndCase{"EqualNvVersion",
                [](DialogueTest& t) {
                    t.lines({"NV_VER1.05\r\n", "OK+SYSVer:KOVA_v1.0.0_ML_QV\r\n"});
                },
                {DialogueEnd::Outcome::kVersionsRead, 0},
                "NV version 같음."},
        EndCase{"SilentAfterTheNvQuestion",
                [](DialogueTest& t) { t.dialogue_->on_timer(IDT_AT_RESPONSE); },
                {DialogueEnd::Outcome::kFailed, IDS_CONNECTION_FAILED},
                "IDT_AT_RESPONSE timer expire\n"},
        EndCase{"NoSystemVersion",
                [](DialogueTest& t) {
                    t.lines({"NV_VER1.05\r\n"});
                    for (int i = 0; i <= AtDialogue::kMaxSysverRepeats; ++i) t.lines({"x\r\n"});
                },
                {DialogueEnd::Outcome::kFailed, IDS_CONNECTION_FAILED},
                "AT+SYSVer answered 11 times without a system version\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An emergency-mode handset has no NV or system version: the "OK" after its software version
// ends the dialogue at once.
TEST_F(DialogueTest, EmergencyHandsetSkipsTheNvAndSystemVersions) {
    make(460800);
    lines({"OK\r\n", "+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n", "EMERGENCY\r\n", "OK\r\n"});
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_TRUE(ends_[0].versions_read());
    EXPECT_EQ(port_.writes.back(), "at+ggmr\r");
    EXPECT_TRUE(timers_.armed.empty());
}

// Lines that leave the dialogue where it is: an "ERROR" to the greeting asks again with "AT";
// after a reopen in the upgrader's download mode nothing is answered at all.
TEST_F(DialogueTest, LinesThatDoNotMoveIt) {
    make(460800);
    lines({"ERROR\r\n"});
    EXPECT_EQ(port_.writes, (std::vector<std::string>{"AT\r", "AT\r"}));
    EXPECT_EQ(dialogue_->state(), AT_WAIT_OK);

    port_.writes.clear();
    make(460800, true);
    lines({"OK\r\n", "+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n"});
    EXPECT_EQ(port_.writes, std::vector<std::string>{"AT\r"});
    EXPECT_EQ(dialogue_->state(), AT_WAIT_OK);
    EXPECT_TRUE(link_.said.empty());
}

// The previous connection's last command answered after its port was closed: the late answer
// comes first on the new port, its "OK" is taken for the greeting's, and the greeting's own "OK"
// then arrives while the hardware version is awaited. It must not be read as that version.
TEST_F(DialogueTest, LateAnswerAheadOfTheGreetingLeavesTheVersionsIntact) {
    const std::vector<std::string_view> late_answers[] = {
        {"OK\r\n"},
        {"+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n"},
        {"KOVA_v1.0.0 Jan 10 2020 10:00:00\r\n", "OK\r\n"},
    };
    for (const auto& late : late_answers) {
        SCOPED_TRACE(late.front());
        port_.writes.clear();
        log_.clear();
        bsp_ = {};
        make(460800);
        for (auto text : late) dialogue_->on_line(text);
        lines({"OK\r\n", "+HWVER: SDAA0000000 V1.2.3\r\n", "OK\r\n"});

        EXPECT_EQ(port_.writes, (std::vector<std::string>{"AT\r", "at+hwver\r", "at+ggmr\r"}));
        EXPECT_EQ(dialogue_->state(), AT_WAIT_GGMR);
        EXPECT_FALSE(logged("AT+HWVER response ERROR"));
        EXPECT_TRUE(bsp_.valid);
        EXPECT_EQ(bsp_.model, 'D');
    }
}

}  // namespace
}  // namespace tarvex::test
