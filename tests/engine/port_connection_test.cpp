// The port search and the connection on their own: a scripted port, timers fired by hand, the
// opens' results and the AT dialogue's verdicts handed in as the worker hands them.
#include "engine/port_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/messages.h"
#include "core/string_ids.h"
#include "engine/timer_ids.h"
#include "tests/engine/phase_fakes.h"

namespace tarvex::test {
namespace {

using Open = ScriptedPort::Open;

class ConnectionTest : public ::testing::Test {
  protected:
    void make(std::vector<std::string> ports, bool upgrade) {
        candidates_.clear();
        port_.open = false;
        for (auto& name : ports) candidates_.push_back({0, std::move(name), 0});
        connection_ =
            std::make_unique<PortConnection>(port_, timers_, log_, dialog_, target_, candidates_,
                                             upgrade, [this](ConnectionEnd end) {
                                                 ends_.push_back(end);
                                                 // As the worker does after a
                                                 // disconnect: the phase goes.
                                                 if (!keep_after_end_) connection_.reset();
                                             });
    }
    void fire(int id) {
        ASSERT_TRUE(timers_.is_armed(id)) << id;
        connection_->on_timer(id);
    }
    // The open just made succeeded and the AT dialogue greeted; then the handset answers the
    // probe in full, or nothing comes within the window.
    void probe(bool answers) {
        port_.open = true;
        connection_->on_port_opened();
        if (answers) {
            connection_->handset_answered();
            connection_->probe_answered();
        } else {
            fire(IDT_PORT_SEARCH);
        }
    }
    std::vector<std::intptr_t> progress() const {
        std::vector<std::intptr_t> out;
        for (const auto& m : dialog_.told)
            if (m.msg == WM_USER_PROG_PROC) out.push_back(m.l);
        return out;
    }
    bool logged(const std::string& text) const { return log_.contains(text); }

    ScriptedPort port_;
    ManualTimers timers_;
    RecordingLog log_;
    RecordingDialog dialog_;
    LinkTarget target_;
    std::vector<port_info_s> candidates_;
    std::unique_ptr<PortConnection> connection_;
    std::vector<ConnectionEnd> ends_;
    bool keep_after_end_ = false;
};

// Two candidates, the handset on B answering only at 460800, A's first open failing: every
// attempt in its order and rate, one progress step per attempt, the handset's candidate marked,
// and the upgrade's search going straight on to connect to it.
TEST_F(ConnectionTest, SearchProbesEveryCandidateAtBothRatesThenConnects) {
    make({"COMA", "COMB"}, true);
    connection_->start();
    for (int n = 0; n < 2 * PortConnection::kProbeAttemptsPerPort; ++n) {
        ASSERT_EQ(port_.opens.size(), static_cast<std::size_t>(n + 1));
        const Open open = port_.opens.back();
        if (n == 0) {
            port_.open = false;
            connection_->on_port_open_failed();
        } else {
            probe(open.name == "COMB" && open.baud == 460800);
        }
        EXPECT_FALSE(port_.open) << n;
        EXPECT_EQ(timers_.armed, (std::map<int, int>{{IDT_WAIT_COM_RESTORE, 400}})) << n;
        fire(IDT_WAIT_COM_RESTORE);
    }

    std::vector<Open> expected;
    for (int round = 0; round < PortConnection::kProbeAttemptsPerPort; ++round) {
        const int baud = round % 2 == 0 ? 115200 : 460800;
        expected.push_back({"COMA", baud});
        expected.push_back({"COMB", baud});
    }
    expected.push_back({"COMB", 460800});  // the connection
    EXPECT_EQ(port_.opens, expected);
    EXPECT_TRUE(ends_.empty());
    EXPECT_TRUE(connection_->search_complete());
    EXPECT_EQ(candidates_[0], (port_info_s{0, "COMA", 0}));
    EXPECT_EQ(candidates_[1], (port_info_s{1, "COMB", 460800}));
    EXPECT_EQ(target_.m_strCurPort, "COMB");
    EXPECT_EQ(target_.m_nCurBaud, 460800);

    // Each attempt reports the count when it starts and again before it counts itself.
    std::vector<std::intptr_t> counts;
    for (int n = 0; n < 12; ++n) counts.insert(counts.end(), {n, n});
    counts.push_back(12);
    EXPECT_EQ(progress(), counts);
    EXPECT_TRUE(logged("WM_PORT_OPEN_CONTROL - WM_USER_PROG_PROC 1 occur[1]\n"));
    EXPECT_TRUE(logged("IDT_PORT_SEARCH - WM_USER_PROG_PROC occur[2]\n"));
    EXPECT_TRUE(logged("AT_PARSING__HWVER_OK - WM_USER_PROG_PROC 2 occur[4]\n"));
    EXPECT_TRUE(logged("460800 = m_nCurConnectRetry:[3] m_comport_count:[2] \n"));
    EXPECT_TRUE(logged("TRY COMB\n"));
    EXPECT_TRUE(logged("port search complete\n"));
    // The upgrade's search shows its status line with each step.
    ASSERT_GE(dialog_.told.size(), 2u);
    EXPECT_EQ(dialog_.told[0],
              (RecordingDialog::Message{WM_USER_STATIC_LOG_CTRL, 0, IDS_INIT_IN_PROGRESS_SEARCH}));
    EXPECT_EQ(dialog_.told[1], (RecordingDialog::Message{WM_USER_PROG_PROC, 0, 0}));

    // The open of the connection arms the connection's window, not the probe's.
    connection_->on_port_opened();
    EXPECT_EQ(timers_.armed, (std::map<int, int>{{IDT_CONNECT_RESPONSE, 1000}}));
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> candidates;
    bool upgrade;
    ConnectionEnd::Outcome outcome;
    int handsets;
    int reason;
};

class SearchOutcome : public ConnectionTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Every candidate answers as a handset at once. How the search ends: the count for the dialog
// with the disconnect's reason, or the one handset of a device check.
TEST_P(SearchOutcome, EndsWithTheCount) {
    const auto& c = GetParam();
    make(c.candidates, c.upgrade);
    connection_->start();
    for (std::size_t n = 0; n < PortConnection::kProbeAttemptsPerPort * c.candidates.size(); ++n) {
        probe(true);
        fire(IDT_WAIT_COM_RESTORE);
    }
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].outcome, c.outcome);
    EXPECT_EQ(ends_[0].handsets, c.handsets);
    EXPECT_EQ(ends_[0].message, c.reason);
    EXPECT_EQ(port_.opens.size(), PortConnection::kProbeAttemptsPerPort * c.candidates.size());
    EXPECT_FALSE(port_.open);
    EXPECT_TRUE(timers_.armed.empty());
    EXPECT_EQ(logged("qorbit_count = [" + std::to_string(c.handsets) + "]\n"),
              c.outcome == ConnectionEnd::Outcome::kCounted ||
                  c.outcome == ConnectionEnd::Outcome::kNoneChecked);
    if (c.outcome == ConnectionEnd::Outcome::kOneChecked) {
        EXPECT_EQ(target_.m_strCurPort, c.candidates[0]);
        EXPECT_EQ(target_.m_nCurBaud, 460800);  // the last rate it answered at
    }
}

INSTANTIATE_TEST_SUITE_P(
    Connection, SearchOutcome,
    ::testing::Values(
        // A device check that finds nothing leaves the dialog's buttons alone (-1).
        OutcomeCase{
            "NoCandidatesDeviceCheck", {}, false, ConnectionEnd::Outcome::kNoneChecked, 0, 0},
        OutcomeCase{"NoCandidatesUpgrade", {}, true, ConnectionEnd::Outcome::kCounted, 0, 0},
        // The same port listed twice answers twice: two handsets.
        OutcomeCase{
            "SamePortTwice", {"COM5", "COM5"}, true, ConnectionEnd::Outcome::kCounted, 2, 0},
        OutcomeCase{
            "OneByADeviceCheck", {"COM5"}, false, ConnectionEnd::Outcome::kOneChecked, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A port chosen by hand: the rate alternates from 115200, a failed open and a silent handset
// each cost one attempt, and after ten opens the next due attempt ends the run with 147.
TEST_F(ConnectionTest, ConnectionGivesUpAfterTenOpens) {
    make({}, true);
    target_.m_strCurPort = "/dev/ttyUSB0";
    target_.m_bPortSelected = 1;
    connection_->connect();
    for (int attempt = 0; attempt < PortConnection::kMaxConnectAttempts; ++attempt) {
        EXPECT_EQ(connection_->reconnect_count(), attempt);
        if (attempt == 3) {
            connection_->on_port_open_failed();
        } else {
            port_.open = true;
            connection_->on_port_opened();
        }
        EXPECT_EQ(timers_.armed, (std::map<int, int>{{IDT_CONNECT_RESPONSE, 1000}})) << attempt;
        fire(IDT_CONNECT_RESPONSE);
        EXPECT_FALSE(port_.open);
        fire(IDT_WAIT_COM_RESTORE);
    }
    ASSERT_EQ(port_.opens.size(), 10u);
    for (std::size_t i = 0; i < port_.opens.size(); ++i)
        EXPECT_EQ(port_.opens[i], (Open{"/dev/ttyUSB0", i % 2 == 0 ? 115200 : 460800})) << i;
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].outcome, ConnectionEnd::Outcome::kFailed);
    EXPECT_EQ(ends_[0].message, IDS_CONNECTION_FAILED);
    EXPECT_TRUE(logged("AT reTranmit Counter overflow\n"));
    // The connection's failures are not the search's progress.
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(timers_.armed.empty());
}

// The AT dialogue's verdicts reach the search only while it probes: once the search is over, a
// late hardware version marks nothing.
TEST_F(ConnectionTest, VerdictsAfterTheSearchMarkNothing) {
    keep_after_end_ = true;
    make({"COM5"}, false);
    connection_->start();
    for (int n = 0; n < PortConnection::kProbeAttemptsPerPort; ++n) {
        probe(false);
        fire(IDT_WAIT_COM_RESTORE);
    }
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].handsets, 0);
    target_.m_nCurBaud = 115200;
    connection_->handset_answered();
    EXPECT_EQ(candidates_[0].found, 0);
}

}  // namespace
}  // namespace tarvex::test
