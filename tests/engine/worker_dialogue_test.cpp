// The AT dialogue, the download command, the handset's restart into its upgrader and the
// upgrade command, against simulated handsets in virtual time; and a whole upgrade through the
// segment transfer.
#include <gtest/gtest.h>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Request;

constexpr const char* kDownload = "AT+MMI=\"USB_DOWNLOAD\"\r";

class Dialogue : public WorkerTest {
  protected:
    // One handset on COM5 (the only candidate); the upgrade is started.
    sim::Handset& start_upgrade(const sim::HandsetConfig& config, int option_bits = 0) {
        auto& handset = add_handset(config);
        attach("COM5", handset);
        make_worker({"COM5"}, {"COM5"});
        use_package();
        start(option_bits);
        return handset;
    }
    // Moves virtual time on in small steps until `done` holds; false when it never does.
    bool advance_until(const std::function<bool()>& done, std::int64_t limit_ms = 120'000) {
        for (std::int64_t t = 0; t < limit_ms; t += 10) {
            if (done()) return true;
            advance(10);
        }
        return done();
    }
    bool at_state(AtState state) const { return worker_->at_state() == state; }
    bool download_sent() const { return count_writes(kDownload) > 0; }
    // The writes after the search, from the connection's first open on.
    std::vector<std::string> connection_writes() const {
        std::vector<std::string> out;
        const auto& opens = com_->opens();
        const std::int64_t from = opens.size() > 6 ? opens[6].at : INT64_MAX;
        for (const auto& w : com_->writes())
            if (w.at >= from) out.push_back(w.bytes);
        return out;
    }
    int count_writes(const std::string& bytes) const {
        const auto w = com_->written_texts();
        return static_cast<int>(std::count(w.begin(), w.end(), bytes));
    }
};

// From the connection's "AT" to the download command: every command with its exact bytes, and
// its echo in the log.
TEST_F(Dialogue, ReadsTheVersionsAndSendsTheDownloadCommand) {
    auto config = handset_config();
    config.never_return = true;  // stop at the restart
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return download_sent(); }));

    EXPECT_EQ(connection_writes(),
              (std::vector<std::string>{"AT\r", "at+hwver\r", "at+ggmr\r",
                                        "AT+MMI=\"NV_VER_CHECK\"\r", "AT+SYSVer\r", kDownload}));
    for (const char* echo : {"AT\n", "at+hwver\r", "at+ggmr\r\n", "AT+MMI=\"NV_VER_CHECK\"\r",
                             "AT+SYSVer\r\n", "AT+MMI=\"USB_DOWNLOAD\"\n"}) {
        const auto l = line(echo);
        ASSERT_TRUE(l) << echo;
        EXPECT_EQ(l->kind, LOG_KIND_TX) << echo;
        EXPECT_EQ(l->colour, colour::kTx) << echo;
    }
    // The handset's versions as read.
    EXPECT_EQ(worker_->package().m_bsp[1].model, 'D');
    EXPECT_EQ(worker_->package().m_bsp[1].valid, 1);
    EXPECT_EQ(worker_->package().m_sw[kSwHandsetSystem].major, 1u);
    EXPECT_EQ(std::string(worker_->package().m_target_nv.data()), "1.05");
    // The decision sent the stack area only: the 256 KiB boot loader stays.
    EXPECT_EQ(worker_->package().m_send_ptr, worker_->package().m_image_base + 0x40000);
    EXPECT_EQ(worker_->package().m_segment_count, 4);
    EXPECT_TRUE(logged("Baud rate Searching complete, Baud[460800]\n"));
    EXPECT_TRUE(logged("IDT_BOOT_LOADER_TIMER_TEMP timer set\n"));
    // The connection window ran from the open to the "OK" after the software version.
    EXPECT_EQ(count_logged("IDT_CONNECT_RESPONSE timer set\n"), 1);
    EXPECT_GE(count_logged("IDT_CONNECT_RESPONSE timer kill\n"), 2);
}

// "EMERGENCY" as the software version: no NV or system version is asked for.
TEST_F(Dialogue, EmergencyHandsetSkipsTheNvAndSystemSteps) {
    auto config = handset_config();
    config.emergency = true;
    config.never_return = true;
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return download_sent(); }));

    EXPECT_EQ(connection_writes(),
              (std::vector<std::string>{"AT\r", "at+hwver\r", "at+ggmr\r", kDownload}));
    EXPECT_EQ(worker_->package().m_sw[kSwHandset].emergency, 1);
    // The connection window is killed twice, as the emergency branch always did.
    const auto t = texts();
    const auto ok = std::find(t.begin(), t.end(), "EMERGENCY\r\n");
    ASSERT_NE(ok, t.end());
    const auto kill = std::find(ok, t.end(), "IDT_CONNECT_RESPONSE timer kill\n");
    ASSERT_NE(kill, t.end());
    ASSERT_NE(kill + 1, t.end());
    EXPECT_EQ(*(kill + 1), "IDT_CONNECT_RESPONSE timer kill\n");
}

struct NvCase {
    const char* name;
    const char* handset_nv;
    std::vector<std::string> writes_after_check;  // from the NV check on
    const char* verdict;                          // the Korean log line
};

class NvComparison : public Dialogue, public ::testing::WithParamInterface<NvCase> {};

TEST_P(NvComparison, SetsTheHandsetNvWhenItDiffers) {
    const auto& c = GetParam();
    auto config = handset_config();
    config.nv = c.handset_nv;
    config.never_return = true;
    auto& handset = start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return download_sent(); }));

    auto w = connection_writes();
    const auto check = std::find(w.begin(), w.end(), "AT+MMI=\"NV_VER_CHECK\"\r");
    ASSERT_NE(check, w.end());
    EXPECT_EQ(std::vector<std::string>(check + 1, w.end()), c.writes_after_check);
    const auto verdict = line(c.verdict);
    ASSERT_TRUE(verdict) << c.verdict;
    EXPECT_EQ(verdict->colour, colour::kRed);
    EXPECT_TRUE(logged("binary NV ver 1.05\n"));
    EXPECT_TRUE(logged(std::string("target NV ver ") + c.handset_nv + "\n"));
    EXPECT_EQ(handset.nv_version(), "1.05");  // the handset took the package's NV version
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, NvComparison,
    ::testing::Values(NvCase{"Equal", "1.05", {"AT+SYSVer\r", kDownload}, "NV version 같음."},
                      NvCase{"Different",
                             "1.00",
                             {"AT+MMI=\"NEW_NVM_VERSION\",1.05\r", "AT+SYSVer\r", kDownload},
                             "NV version 이 서로 다름 !!!!!!!!!!!!!!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecisionCase {
    const char* name;
    const char* hwver;
    const char* sysver;
    std::vector<LRESULT> answers;  // to WM_USER_ASK_YESNO
    bool download;
    std::vector<LPARAM> enables;
};

class Decision : public Dialogue, public ::testing::WithParamInterface<DecisionCase> {};

// The worker's side of the compatibility decision: the question goes to the dialog, and a
// refusal ends the run with the buttons enabled and no second message.
TEST_P(Decision, ProceedsOrEndsTheRun) {
    const auto& c = GetParam();
    auto config = handset_config();
    config.hwver = c.hwver;
    config.sysver = c.sysver;
    config.never_return = true;
    for (LRESULT a : c.answers) dialog_.yes_no_answers.push_back(a);
    start_upgrade(config);
    advance(5'000);

    EXPECT_EQ(download_sent(), c.download);
    EXPECT_EQ(dialog_.lparams(WM_USER_ASK_YESNO).size(), c.answers.size());
    for (LPARAM l : dialog_.lparams(WM_USER_ASK_YESNO)) EXPECT_EQ(l, 204);
    EXPECT_EQ(dialog_.enables(), c.enables);
    if (!c.download) {
        EXPECT_FALSE(worker_->com().IsOpen());
        EXPECT_EQ(worker_->at_state(), AT_WAIT_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Decision,
    ::testing::Values(
        DecisionCase{"NewerPackage", "SDAA0000000 V1.2.3", "KOVA_v1.0.0_ML_QV", {}, true, {}},
        DecisionCase{
            "SameVersionYes", "SDAA0000000 V1.2.3", "KOVA_v3.10.2_ML_QV", {IDYES}, true, {}},
        DecisionCase{
            "SameVersionNo", "SDAA0000000 V1.2.3", "KOVA_v3.10.2_ML_QV", {IDNO}, false, {0}},
        // The handset's boot loader is newer than the package's.
        DecisionCase{
            "BootLoaderDowngrade", "SDAA0000000 V2.0.0", "KOVA_v1.0.0_ML_QV", {}, false, {160, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole upgrade: the handset restarts into its upgrader (the port vanishes and comes back),
// is prompted, starts the transfer, and the image's stack area ends up in its flash.
TEST_F(Dialogue, UpgradesThroughTheRestart) {
    auto& handset = start_upgrade(handset_config());
    ASSERT_TRUE(advance_until([&] { return !dialog_.of(WM_USER_END).empty(); }));
    advance(100);

    EXPECT_EQ(dialog_.lparams(WM_USER_END), std::vector<LPARAM>{149});
    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{0});
    // The drop is the handset restarting, not a cable pulled.
    EXPECT_EQ(cable_warnings_, 0);
    EXPECT_TRUE(logged("mpu_reset detect, retry [COM5] port open [460800]\n"));
    EXPECT_TRUE(logged("Change Baud rate 460800 -> 460800\r"));
    EXPECT_EQ(line("@@BINARY mode change\n")->colour, colour::kBlack);
    EXPECT_EQ(line("WM_USER_STATIC_LOG_CTRL IDS_UPGRADE_IN_PROGRESS occur\n")->colour,
              colour::kRed);
    EXPECT_NE(std::find(dialog_.lparams(WM_USER_STATIC_LOG_CTRL).begin(),
                        dialog_.lparams(WM_USER_STATIC_LOG_CTRL).end(), 140),
              dialog_.lparams(WM_USER_STATIC_LOG_CTRL).end());
    EXPECT_EQ(count_writes("AT+UPGRADE\r"), 1);

    const auto image = accepted_image();
    ASSERT_GE(handset.flash().size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin() + 0x40000, image.end(), handset.flash().begin() + 0x40000));
    EXPECT_EQ(handset.transfer().mode, 0);
    // Ready for the next run.
    EXPECT_FALSE(worker_->com().IsOpen());
    EXPECT_EQ(worker_->at_state(), AT_WAIT_OK);
    EXPECT_FALSE(worker_->download_mode());
    EXPECT_EQ(worker_->package().m_image_base, nullptr);
}

// The upgrader is not ready for "AT+UPGRADE" at once: the command goes again 1000 ms after its
// "ERROR".
TEST_F(Dialogue, ErrorToTheUpgradeCommandRepeatsItAfter1000Ms) {
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kAtError, Request::kUpgrade, -1, 1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return count_writes("AT+UPGRADE\r") == 2; }));
    advance(10);

    EXPECT_TRUE(logged("@@BINARY mode change\n"));
    std::vector<std::int64_t> at;
    for (const auto& w : com_->writes())
        if (w.bytes == "AT+UPGRADE\r") at.push_back(w.at);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[1] - at[0], 1000);
    EXPECT_TRUE(logged("ERROR\r\n"));
}

// "+START" follows the "ERROR" before the pause is over: the transfer has begun, and the
// repeat that was waiting must not put "AT+UPGRADE\r" among its frames.
TEST_F(Dialogue, StartDuringThePauseCancelsTheRepeatedUpgradeCommand) {
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kAtError, Request::kUpgrade, -1, 1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return at_state(AT_WAIT_START) && logged("ERROR\r\n"); }));
    com_->inject("+START\r\n");
    loop_.run_until_idle();
    ASSERT_EQ(worker_->at_state(), AT_BINARY);
    const auto kills = count_logged("IDT_CONNECT_RESPONSE timer kill\n");

    advance(1500);
    EXPECT_EQ(count_writes("AT+UPGRADE\r"), 1);
    EXPECT_EQ(count_logged("IDT_CONNECT_RESPONSE timer kill\n"), kills);
}

// More items than one notification takes (20) arrive together: the rest are handled without
// waiting for more bytes, which may never come.
TEST_F(Dialogue, ItemsBeyondTwentyAreNotLeftWaiting) {
    auto config = handset_config();
    config.never_return = true;
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kSysver, -1, -1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return at_state(AT_WAIT_SYSVER); }));
    advance(10);
    ASSERT_EQ(worker_->at_state(), AT_WAIT_SYSVER);

    std::string burst(24, '\r');
    burst += "OK+SYSVer:KOVA_v1.0.0_ML_QV\r\n";
    com_->inject(burst);
    loop_.run_until_idle();
    EXPECT_TRUE(download_sent());
}

class Restart : public Dialogue {};

// The handset drops off before its "OK" to the download command was read (state 10): the port
// is opened again and the upgrader prompted. Without "+UPAPP" the prompt is repeated on four
// expiries of 15000 ms, at 460800; the fifth expiry ends the upgrade with 146.
TEST_F(Restart, DropInState10PromptsAndGivesUpAfterFourResends) {
    auto config = handset_config();
    config.accepted_rates = {115200};
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kDownload, -1, 1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return download_sent(); }));
    EXPECT_EQ(worker_->link_target().m_nCurBaud, 115200);
    advance(1000);
    com_->hang_up_now();
    loop_.run_until_idle();

    EXPECT_TRUE(logged("mpu_reset detect, retry [COM5] port open [115200]\n"));
    EXPECT_EQ(worker_->reset_retry_count(), 1);
    EXPECT_EQ(cable_warnings_, 0);  // the DSR drop in state 10 is ignored
    EXPECT_EQ(worker_->at_state(), AT_WAIT_DOWNLOAD_OK);
    EXPECT_EQ(count_writes("AT+UPAPP\r"), 1);
    const std::int64_t prompted = now();

    advance(15'000);
    EXPECT_EQ(count_writes("AT+UPAPP\r"), 2);
    EXPECT_EQ(com_->baud_changes(), std::vector<int>{460800});
    EXPECT_TRUE(logged("Change Baud rate 115200 -> 460800\r"));
    EXPECT_EQ(worker_->link_target().m_nCurBaud, 460800);

    advance(3 * 15'000);
    EXPECT_EQ(count_writes("AT+UPAPP\r"), 5);
    EXPECT_TRUE(dialog_.enables().empty());
    advance(15'000);
    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{146});
    EXPECT_EQ(count_writes("AT+UPAPP\r"), 5);
    EXPECT_EQ(now() - prompted, 5 * 15'000);
    EXPECT_FALSE(worker_->com().IsOpen());
}

// Each detected restart opens the port again; the eleventh ends the upgrade with 146 once its
// open has been started, and the open's late result finds the worker idle.
TEST_F(Restart, EleventhReopenGives146) {
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kUpapp, -1, -1, 0}};
    start_upgrade(config);
    // The handset's own restart: it vanishes after its "OK" and comes back, after one reopen or
    // a few (the reopens while it is away count against the same budget).
    ASSERT_TRUE(advance_until([&] { return worker_->reset_retry_count() == 1; }));
    ASSERT_TRUE(advance_until([&] { return worker_->com().IsOpen(); }));
    EXPECT_EQ(worker_->at_state(), AT_WAIT_DOWNLOAD_OK);
    const int back_after = worker_->reset_retry_count();
    ASSERT_LE(back_after, 10);
    for (int i = back_after + 1; i <= 11; ++i) {
        com_->hang_up_now();
        loop_.run_until_idle();
        if (i <= 10) {
            EXPECT_EQ(worker_->reset_retry_count(), i);
            EXPECT_TRUE(dialog_.enables().empty()) << i;
        }
    }
    EXPECT_EQ(count_logged("mpu_reset detect, retry [COM5] port open [460800]\n"), 11);
    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{146});
    // The last open succeeded after the run had ended: the port was closed again at once.
    EXPECT_FALSE(worker_->com().IsOpen());
    const auto t = texts();
    EXPECT_EQ(t.back(), "COM5 Port Closed\n");
}

// An open whose device opens but whose line settings then fail, as CCom reports it: the failure
// arrives after the open was asked for, and the device stays open for its owner to close.
class SettingsFailPort final : public PortAround {
  public:
    SettingsFailPort(std::unique_ptr<FakeCom> inner, platform::MessageLoop& loop)
        : PortAround(std::move(inner)), reader_(loop, [this](UINT, WPARAM, LPARAM) {
              held_ = true;
              platform::post_message(owner_, WM_COMM_NOTIFY, WM_PORT_OPEN_CONTROL, kHangUpError);
              return LRESULT{0};
          }) {}

    bool fail_opens = false;

    void SetOwner(platform::HWND owner) override {
        owner_ = owner;
        PortAround::SetOwner(owner);
    }
    bool OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                  int stop_bits) override {
        if (!fail_opens) return PortAround::OpenPort(name, baud, byte_size, parity, stop_bits);
        reader_.post(platform::WM_USER);
        return true;
    }
    bool ClosePort() override {
        held_ = false;
        return PortAround::ClosePort();
    }
    void ResetPort() override {
        held_ = false;
        PortAround::ResetPort();
    }
    bool IsOpen() const override { return held_ || PortAround::IsOpen(); }

  private:
    platform::HWND owner_ = 0;
    bool held_ = false;
    platform::FunctionWindow reader_;
};

// The eleventh reopen ends the upgrade before its open has finished; when that open then fails
// with the device held, the device is closed rather than kept from every other program.
TEST_F(Restart, LateFailedOpenAfterTheRunEndedClosesThePort) {
    SettingsFailPort* port = nullptr;
    wrap_port = [&](std::unique_ptr<FakeCom> fake) -> std::unique_ptr<ComPort> {
        auto p = std::make_unique<SettingsFailPort>(std::move(fake), loop_);
        port = p.get();
        return p;
    };
    auto config = handset_config();
    config.faults = {Fault{FaultKind::kNoAnswer, Request::kUpapp, -1, -1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return worker_->reset_retry_count() == 1; }));
    ASSERT_TRUE(advance_until([&] { return worker_->com().IsOpen(); }));
    for (int i = worker_->reset_retry_count() + 1; i <= 11; ++i) {
        if (i == 11) port->fail_opens = true;
        com_->hang_up_now();
        loop_.run_until_idle();
    }
    ASSERT_EQ(dialog_.enables(), std::vector<LPARAM>{146});
    EXPECT_TRUE(logged("COM5 , baud[460800] Port Open fail err-code[5]\n"));
    EXPECT_FALSE(worker_->com().IsOpen());
}

struct DsrCase {
    const char* name;
    Fault stop;       // makes the handset stop answering in the state below
    AtState state;    // reached before DSR drops
    bool cable_lost;  // outside states 10 and 11
};

class DsrDrop : public Dialogue, public ::testing::WithParamInterface<DsrCase> {};

TEST_P(DsrDrop, IsACablePulledOutsideTheRestart) {
    const auto& c = GetParam();
    auto config = handset_config();
    config.faults = {c.stop};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return at_state(c.state); }));
    worker_->post(WM_COMM_NOTIFY, WM_COMM_DSR, 0);
    loop_.run_until_idle();

    EXPECT_EQ(cable_warnings_, c.cable_lost ? 1 : 0);
    if (c.cable_lost) {
        EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{0});
        const auto deleted = line("Connection Cable is deleted\r\n");
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->colour, colour::kRed);
        EXPECT_FALSE(worker_->com().IsOpen());
        EXPECT_EQ(worker_->at_state(), AT_WAIT_OK);
        // Nothing runs on: no resend, no reopen.
        const auto writes = com_->writes().size();
        advance(60'000);
        EXPECT_EQ(com_->writes().size(), writes);
    } else {
        EXPECT_TRUE(dialog_.enables().empty());
        EXPECT_TRUE(worker_->com().IsOpen());
        EXPECT_EQ(worker_->at_state(), c.state);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, DsrDrop,
    ::testing::Values(DsrCase{"DuringTheNvCheck",
                              Fault{FaultKind::kNoAnswer, Request::kNvCheck, -1, 1, 0},
                              AT_WAIT_NV_VER, true},
                      DsrCase{"DuringTheTransfer",
                              Fault{FaultKind::kNoAnswer, Request::kWrite, 1, -1, 0}, AT_BINARY,
                              true},
                      DsrCase{"AfterTheDownloadCommand",
                              Fault{FaultKind::kNoAnswer, Request::kDownload, -1, 1, 0},
                              AT_WAIT_DOWNLOAD_OK, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex::test
