// The port search, the device count and the connection to the one handset found, against
// simulated handsets in virtual time.
#include <gtest/gtest.h>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Request;

std::vector<int> bauds_of(const std::vector<FakeCom::Open>& opens) {
    std::vector<int> out;
    for (const auto& o : opens) out.push_back(o.baud);
    return out;
}

class PortSearch : public WorkerTest {};

// A handset that answers only at 460800 is found on attempt 1; the attempts at 115200 (0, 2, 4)
// run out their 500 ms. After the evaluation the worker holds the port and the rate it answered.
TEST_F(PortSearch, FindsAHandsetAnsweringOnlyAt460800) {
    auto config = handset_config();
    config.accepted_rates = {460800};
    auto& handset = add_handset(config);
    attach("COM5", handset);
    make_worker({"COM1", "COM5"}, {"COM5"});

    device_check();
    advance(10'000);

    EXPECT_EQ(bauds_of(com_->opens()),
              (std::vector<int>{115200, 460800, 115200, 460800, 115200, 460800}));
    for (const auto& o : com_->opens()) EXPECT_EQ(o.name, "COM5");
    // Greeted by rate: "AT+CEXT=1" at 115200, "AT" otherwise.
    ASSERT_GE(com_->writes().size(), 3u);
    EXPECT_EQ(com_->writes()[0].bytes, "AT+CEXT=1\r");
    EXPECT_EQ(com_->writes()[1].bytes, "AT\r");
    EXPECT_EQ(com_->writes()[2].bytes, "at+hwver\r");

    ASSERT_EQ(worker_->port_list().size(), 1u);
    EXPECT_EQ(worker_->port_list()[0].found, 1);
    EXPECT_EQ(worker_->port_list()[0].baud_rate, 460800);
    EXPECT_EQ(worker_->link_target().m_nCurBaud, 460800);
    EXPECT_EQ(worker_->link_target().m_strCurPort, "COM5");
    EXPECT_TRUE(worker_->handset_found());
    EXPECT_TRUE(worker_->search_complete());
    EXPECT_FALSE(worker_->com().IsOpen());
    EXPECT_EQ(dialog_.lparams(WM_USER_DEVICE_COUNT), std::vector<LPARAM>{0});
    ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT).size(), 1u);
    EXPECT_EQ(dialog_.of(WM_USER_DEVICE_COUNT)[0].w, 1u);
    EXPECT_TRUE(dialog_.device_count_boxes().empty());
    // The device check asks for nothing else: no connection follows.
    EXPECT_EQ(com_->opens().size(), 6u);

    // Each attempt reports the count before and after it.
    EXPECT_EQ(dialog_.lparams(WM_USER_PROG_PROC),
              (std::vector<LPARAM>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6}));
    EXPECT_EQ(dialog_.lparams(WM_USER_PROG_SETUP), std::vector<LPARAM>{CHECK_COM_PORT_PART});
    EXPECT_TRUE(logged("115200 = m_nCurConnectRetry:[0] m_comport_count:[1] \n"));
    EXPECT_TRUE(logged("460800 = m_nCurConnectRetry:[1] m_comport_count:[1] \n"));
    EXPECT_TRUE(logged("TRY COM5\n"));
    EXPECT_TRUE(logged("IDT_PORT_SEARCH timer expire\n"));
    EXPECT_TRUE(logged("IDT_PORT_SEARCH - WM_USER_PROG_PROC occur[1]\n"));
    EXPECT_TRUE(logged("AT_PARSING__HWVER_OK - WM_USER_PROG_PROC 2 occur[2]\n"));
    EXPECT_TRUE(logged("COM5 , baud[460800] Port Open Success\n"));
    EXPECT_TRUE(logged("COM5 Port Closed\n"));
    EXPECT_TRUE(logged("port search complete\n"));
    EXPECT_EQ(line("IDT_PORT_SEARCH timer set\n")->colour, colour::kTimer);
    EXPECT_EQ(line("Start Device Check\n")->colour, colour::kRed);
    EXPECT_EQ(line("AT\n")->kind, LOG_KIND_TX);
    EXPECT_EQ(line("OK\r\n")->kind, LOG_KIND_RX);
    EXPECT_EQ(line("OK\r\n")->colour, colour::kRx);
    // The port and rate that answered are remembered for the next start.
    settings_->reload();
    EXPECT_EQ(settings_->get_string("COMPORT", "PORT", ""), "COM5");
    EXPECT_EQ(settings_->get_int("COMPORT", "BAUDRATE", 0), 460800);
}

// "ERROR" to the greeting is answered with "AT"; "ERROR" to the hardware query is logged and
// the probe waits for an "OK" that does not come. The next attempt finds the handset.
TEST_F(PortSearch, ErrorRepliesDuringAProbe) {
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kAtError, Request::kCext, -1, 1, 0},
                     Fault{FaultKind::kAtError, Request::kHwver, -1, 1, 0}};
    attach("COM5", add_handset(config));
    make_worker({"COM5"}, {"COM5"});

    device_check();
    advance(10'000);

    const auto w = com_->written_texts();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 3),
              (std::vector<std::string>{"AT+CEXT=1\r", "AT\r", "at+hwver\r"}));
    const auto error = line("AT+HWVER response ERROR");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->colour, colour::kRed);
    EXPECT_TRUE(logged("IDT_PORT_SEARCH - WM_USER_PROG_PROC occur[1]\n"));
    EXPECT_EQ(worker_->port_list().at(0).found, 1);
    ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT).size(), 1u);
    EXPECT_EQ(dialog_.of(WM_USER_DEVICE_COUNT)[0].w, 1u);
}

struct NoHandsetCase {
    const char* name;
    std::vector<std::string> present, ftdi;
    std::function<void(sim::HandsetConfig&)> configure;  // null: no handset at all
    bool upgrade;  // the upgrade's search, else a device check
    int found;     // k
    int opens;
    int box;  // what the dialog shows for the count
};

class SearchOutcome : public WorkerTest, public ::testing::WithParamInterface<NoHandsetCase> {};

// Searches that do not end with exactly one handset: the count goes to the dialog, which shows
// its message; the worker is back to idle.
TEST_P(SearchOutcome, ReportsTheCountAndEnds) {
    const auto& c = GetParam();
    if (c.configure) {
        auto config = handset_config();
        c.configure(config);
        auto& handset = add_handset(config);
        for (const auto& port : c.ftdi) attach(port, handset);
    }
    make_worker(c.present, c.ftdi);
    if (c.upgrade) {
        use_package();
        start();
    } else {
        device_check();
    }
    advance(30'000);

    EXPECT_EQ(static_cast<int>(com_->opens().size()), c.opens);
    ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT).size(), 1u);
    EXPECT_EQ(dialog_.of(WM_USER_DEVICE_COUNT)[0].w, static_cast<WPARAM>(c.found));
    EXPECT_EQ(dialog_.device_count_boxes(), std::vector<int>{c.box});
    EXPECT_TRUE(logged("qorbit_count = [" + std::to_string(c.found) + "]\n"));
    // The device check that found nothing leaves the dialog's buttons alone (reason -1).
    const int reason = !c.upgrade && c.found == 0 ? -1 : 0;
    EXPECT_TRUE(logged("Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur[" +
                       std::to_string(reason) + "]\n"));
    EXPECT_EQ(dialog_.enables(), reason == -1 ? std::vector<LPARAM>{} : std::vector<LPARAM>{0});
    EXPECT_FALSE(worker_->com().IsOpen());
    EXPECT_FALSE(worker_->search_complete());
    EXPECT_TRUE(worker_->port_list().empty());
}

INSTANTIATE_TEST_SUITE_P(
    PortSearch, SearchOutcome,
    ::testing::Values(
        NoHandsetCase{"NoCandidatesDeviceCheck", {"COM3"}, {}, nullptr, false, 0, 0, 57358},
        NoHandsetCase{"NoCandidatesUpgrade", {"COM3"}, {"COM9"}, nullptr, true, 0, 0, 57358},
        // Every open fails, and still counts as an attempt.
        NoHandsetCase{"CandidateThatDoesNotOpen", {"COM5"}, {"COM5"}, nullptr, false, 0, 6, 57358},
        // "OK" at once, the hardware version 600 ms later: IDT_PORT_SEARCH has closed the port.
        NoHandsetCase{"LateHardwareReply",
                      {"COM5"},
                      {"COM5"},
                      [](sim::HandsetConfig& c) {
                          c.faults = {Fault{FaultKind::kDelay, Request::kHwver, -1, -1, 600}};
                      },
                      false,
                      0,
                      6,
                      57358},
        // Answers everything, but as another model.
        NoHandsetCase{"ModelOtherThanD",
                      {"COM5"},
                      {"COM5"},
                      [](sim::HandsetConfig& c) { c.hwver = "S1AA0000000 V1.2.3"; },
                      true,
                      0,
                      6,
                      57358},
        // SERIALCOMM lists the port twice: two candidates, both answer.
        NoHandsetCase{"SamePortListedTwice",
                      {"COM5", "COM5"},
                      {"COM5"},
                      [](sim::HandsetConfig&) {},
                      true,
                      2,
                      12,
                      143}),
    [](const auto& info) { return std::string(info.param.name); });

// What one run leaves behind must not steer the next search.
class NextSearch : public WorkerTest {
  protected:
    void SetUp() override {
        attach("COM5", add_handset());
        make_worker({"COM5"}, {"COM5"});
    }
    // A device check that counts the one handset and connects to nothing.
    void expect_count_only() {
        const auto opens = com_->opens().size();
        dialog_.clear();
        device_check();
        advance(10'000);
        ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT).size(), 1u);
        EXPECT_EQ(dialog_.of(WM_USER_DEVICE_COUNT)[0].w, 1u);
        EXPECT_EQ(com_->opens().size(), opens + 6);
        EXPECT_FALSE(worker_->com().IsOpen());
    }
};

TEST_F(NextSearch, AfterAStartWhosePackageFailedToLoad) {
    request_.package_path = ::testing::TempDir() + "/no_such_package.bin";
    start();
    EXPECT_EQ(dialog_.enables(), (std::vector<LPARAM>{133, 57361}));
    expect_count_only();
}

TEST_F(NextSearch, AfterADeviceCheckThatFoundTheHandset) {
    expect_count_only();
    expect_count_only();
}

// The run ended while the handset was away restarting (download mode, port closed).
TEST_F(NextSearch, AfterARunThatEndedInDownloadMode) {
    auto config = handset_config();
    config.never_return = true;
    auto& gone = add_handset(config);
    com_->attach("COM5", gone);
    use_package();
    start();
    advance(60'000);
    // A handset that does not come back after the download command: the upgrade failed.
    ASSERT_EQ(dialog_.enables(), std::vector<LPARAM>{146});
    EXPECT_FALSE(worker_->download_mode());
    com_->attach("COM5", add_handset());  // a handset is plugged in again
    expect_count_only();
}

// A handset on the FTDI cable cannot take a modem-port image, so a plain "QZ_" file is refused
// while the last device check found one there. What a check found belongs to its run: after a
// disconnection (a check that found nothing, a run that ended) the next handset on the bench may
// be one that takes the image.
struct HandsetFoundCase {
    const char* name;
    // "found": a device check finds the handset; "none": a device check finds nothing;
    // "run": a whole upgrade of the handset found.
    std::vector<std::string> steps;
    std::vector<bool> accepted;  // after each step: the modem-port image is taken
};

class HandsetFound : public WorkerTest, public ::testing::WithParamInterface<HandsetFoundCase> {};

TEST_P(HandsetFound, ModemImageIsRefusedOnlyWhileTheLastCheckFoundAHandset) {
    auto& present = add_handset();
    auto silent_config = handset_config();
    silent_config.accepted_rates = {};  // answers at no rate: found by no check
    auto& silent = add_handset(silent_config);
    attach("COM5", present);
    make_worker({"COM5"}, {"COM5"});
    const auto modem_image = std::filesystem::path(::testing::TempDir()) /
                             ("QZ_MMI_" + std::to_string(::getpid()) + ".bin");
    write_file(modem_image, std::vector<std::uint8_t>(64, 0x5A));

    const auto& c = GetParam();
    ASSERT_EQ(c.steps.size(), c.accepted.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const std::string& step = c.steps[i];
        if (step == "run") {
            use_package();
            start();
            advance(120'000);
            ASSERT_EQ(dialog_.of(WM_USER_END).size(), 1u) << "the run did not complete";
        } else {
            com_->attach("COM5", step == "found" ? present : silent);
            dialog_.clear();
            device_check();
            advance(10'000);
            ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT).size(), 1u);
            ASSERT_EQ(dialog_.of(WM_USER_DEVICE_COUNT)[0].w, step == "found" ? 1u : 0u);
        }
        dialog_.clear();
        worker_->set_package_path(modem_image.string());
        const bool taken = worker_->open_package();
        loop_.run_until_idle();
        EXPECT_EQ(taken, c.accepted[i]) << "after step " << i << ": " << step;
        EXPECT_EQ(dialog_.enables(),
                  c.accepted[i] ? std::vector<LPARAM>{} : std::vector<LPARAM>{57361})
            << "after step " << i << ": " << step;
    }
    std::filesystem::remove(modem_image);
}

INSTANTIATE_TEST_SUITE_P(
    PortSearch, HandsetFound,
    ::testing::Values(HandsetFoundCase{"FoundThenNone", {"found", "none"}, {false, true}},
                      HandsetFoundCase{"NoneThenFound", {"none", "found"}, {true, false}},
                      // "Upgrade another": the check finds the handset, which is upgraded; the
                      // next handset is on its modem port only.
                      HandsetFoundCase{
                          "FoundRunThenNone", {"found", "run", "none"}, {false, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

class Connection : public WorkerTest {};

// A port chosen by hand has no known rate: the attempts alternate 115200 and 460800.
TEST_F(Connection, PortChosenByHandAlternatesRates) {
    auto config = handset_config();
    config.accepted_rates = {460800};
    auto& handset = add_handset(config);
    attach("COM7", handset);
    make_worker({"COM7"}, {});
    use_package();
    request_.port = "COM7";
    request_.baud = 115200;

    start();
    // No search: the transfer's progress range is announced at once.
    ASSERT_EQ(dialog_.of(WM_USER_PROG_SETUP).size(), 1u);
    EXPECT_EQ(dialog_.of(WM_USER_PROG_SETUP)[0].l, UPGRADE_PART);
    EXPECT_EQ(dialog_.of(WM_USER_PROG_SETUP)[0].w,
              static_cast<WPARAM>(worker_->package().m_segment_count));
    advance(1'500);

    EXPECT_EQ(bauds_of(com_->opens()), (std::vector<int>{115200, 460800}));
    EXPECT_EQ(worker_->reconnect_count(), 1);
    EXPECT_TRUE(worker_->search_complete());
    // The second attempt got through to the software version.
    const auto w = com_->written_texts();
    EXPECT_NE(std::find(w.begin(), w.end(), "at+ggmr\r"), w.end());
    EXPECT_TRUE(logged("IDT_CONNECT_RESPONSE timer set\n"));
}

// The handset is found, then stops answering the software version query: ten connection
// attempts of 1000 ms each, then string 147, and everything is stopped.
TEST_F(Connection, TenFailedAttemptsGive147) {
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kGgmr, -1, -1, 0}};
    auto& handset = add_handset(config);
    attach("COM5", handset);
    make_worker({"COM5"}, {"COM5"});
    use_package();

    start();
    advance(60'000);

    const auto& opens = com_->opens();
    ASSERT_EQ(opens.size(), 6u + 10u);
    for (std::size_t i = 6; i < opens.size(); ++i)
        EXPECT_EQ(opens[i].baud, 460800) << i;  // the rate of the last answer
    // Attempts 1000 ms (connection window) + 400 ms (pause) apart.
    EXPECT_EQ(opens[7].at - opens[6].at, 1400);
    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{147});

    const auto t = texts();
    const std::vector<std::string> tail = {
        "IDT_CONNECT_RESPONSE timer kill\n",
        "AT reTranmit Counter overflow\n",
        "Upgrade procedure fail..\n",
        "IDT_BOOT_LOADER_TIMER_TEMP timer kill\n",
        "IDT_CONNECT_RESPONSE timer kill\n",
        "IDT_WAIT_COM_RESTORE timer kill\n",
        "IDT_SETUP_RESPONSE timer kill\n",
        "IDT_WRITE_RESPONSE timer kill\n",
        "IDT_PORT_SEARCH timer kill\n",
        "IDT_FINISH_RESPONSE timer kill\n",
        "Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur[147]\n",
    };
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<long>(tail.size()), t.end()), tail);
    EXPECT_FALSE(worker_->com().IsOpen());
    EXPECT_EQ(worker_->reconnect_count(), 0);
    EXPECT_EQ(worker_->package().m_image_base, nullptr);  // the package is released
    const auto opens_before = com_->opens().size();
    advance(10'000);  // nothing is left running
    EXPECT_EQ(com_->opens().size(), opens_before);
}

}  // namespace
}  // namespace tarvex::test
