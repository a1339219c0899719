// Recorded runs: each scenario runs the worker (or the modem-port upgrade) against simulated
// handsets in virtual time and records the whole log, every message to the dialog with its
// parameters, every hook the front end is called through and every port open, write and close,
// in the order they happened. The record must equal the stored trace in tests/traces/ byte for
// byte, so a change of what a user, a log or the wire sees shows in review as a diff of a trace.
// scripts/update-traces.sh writes the traces anew after a deliberate change.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <set>

#include "modem/modem_packet.h"
#include "tests/engine/worker_harness.h"
#include "tests/modem/fake_modem.h"
#include "tests/traces/trace_format.h"

namespace tarvex::test {
namespace {

using trace::escape;
using trace::hex;

// Turns a dialog message number into the text used in the trace. A message that has no line in the
// list below still gets recorded, but as a bare number such as "message 1234", so a new dialog
// message needs its own NAME line to show up readably.
std::string message_name(UINT msg) {
    switch (msg) {
// The operand of # is not macro-expanded, so #m gives the name as it is spelled here even where
// that name is itself a macro, while "case m" uses its value. Two listed names with the same value
// would not compile, as the case labels would clash.
#define NAME(m) \
    case m:     \
        return #m;
        NAME(WM_USER_UPDATE_CONTROLS)
        NAME(WM_USER_WORKER_READY)
        NAME(WM_USER_START_UPGRADE)
        NAME(WM_USER_END)
        NAME(WM_USER_PROG_SETUP)
        NAME(WM_USER_PROG_PROC)
        NAME(WM_USER_BTN_CTRL)
        NAME(WM_USER_STATIC_LOG_CTRL)
        NAME(WM_USER_LOG_INFO)
        NAME(WM_USER_LOG_TX)
        NAME(WM_USER_LOG_RX)
        NAME(WM_USER_LOG_CTRL)
        NAME(WM_USER_DEV_MODE)
        NAME(WM_USER_THREAD_END)
        NAME(WM_USER_PORT_SETUP)
        NAME(WM_USER_PORT_SELECTED)
        NAME(WM_USER_DEVICE_CHECK)
        NAME(WM_USER_DEVICE_COUNT)
        NAME(WM_USER_ASK_YESNO)
#undef NAME
        default:
            return "message " + std::to_string(msg);
    }
}

// The port the worker gets: every call that reaches the device is recorded.
class TracePort : public PortAround {
  public:
    // Takes over the fake port and keeps only a reference to the recorder, so the recorder must
    // outlive the port.
    TracePort(std::unique_ptr<FakeCom> inner, trace::Recorder& r)
        : PortAround(std::move(inner)), r_(r) {}
    bool OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                  int stop_bits) override {
        // Recorded before the call goes on, and without its result: an open that fails leaves the
        // same line as one that succeeds. Byte size, parity and stop bits are run together, so 8,
        // "N" and 1 at 115200 on COM5 read "port open COM5 115200 8N1".
        r_.add("port open " + name + " " + std::to_string(baud) + " " + std::to_string(byte_size) +
               parity + std::to_string(stop_bits));
        return PortAround::OpenPort(name, baud, byte_size, parity, stop_bits);
    }
    bool ClosePort() override {
        // The port is closed first because the line carries the result. Anything recorded during
        // the close therefore stands before the "port close" line.
        const bool ok = PortAround::ClosePort();
        r_.add(std::string("port close") + (ok ? "" : " failed"));
        return ok;
    }
    void WritePort(const std::uint8_t* data, int length) override {
        // Written down before the bytes are passed on, so that whatever the write sets off comes
        // after it in the trace.
        r_.add("port write " +
               trace::describe_write(std::string_view(reinterpret_cast<const char*>(data),
                                                      static_cast<std::size_t>(length))));
        PortAround::WritePort(data, length);
    }
    void CancelWrite() override {
        r_.add("port cancel write");
        PortAround::CancelWrite();
    }
    bool PortModifyBaudrate(int baud) override {
        // As with the close, the rate is changed first so that a refusal can be marked " failed"
        // on the same line.
        const bool ok = PortAround::PortModifyBaudrate(baud);
        r_.add("port rate " + std::to_string(baud) + (ok ? "" : " failed"));
        return ok;
    }
    void SetRxMode(int mode) override {
        r_.add("port rx mode " + std::to_string(mode));
        PortAround::SetRxMode(mode);
    }

  private:
    trace::Recorder& r_;
};

// Joins the worker harness to one recorder. The dialog window, the front-end hooks, the log tap
// and the wrapped port all write to rec, so their lines come out in a single order. Scenarios get
// the fixture by reference and drive it through one_handset, package, upgrade, check and settle.
class WorkerTrace : public WorkerTest {
  public:
    // What the scenarios below set up and drive.
    using WorkerTest::add_handset;
    using WorkerTest::advance;
    using WorkerTest::attach;
    using WorkerTest::make_worker;
    using WorkerTest::request_;
    using WorkerTest::start;
    using WorkerTest::worker_;

    // Only stores the two callbacks, which must be in place before a scenario calls make_worker.
    // They capture this and use rec, trace_log_ and trace_dialog_; those members are already built
    // when the constructor's body runs.
    WorkerTrace() {
        configure = [this](WorkerConfig& cfg) {
            // Points the worker at trace_dialog_, so that its dialog messages are recorded and
            // answered by on_dialog.
            cfg.dialog = trace_dialog_.hwnd();
            cfg.log_tap = &trace_log_;
            cfg.hooks.cable_lost_warning = [this] { rec.add("front end: cable lost warning"); };
            cfg.hooks.message_box = [this](const std::string& text) {
                rec.add("front end: message box " + escape(text));
            };
            cfg.hooks.show_log = [this](bool show) {
                rec.add(std::string("front end: show log ") + (show ? "on" : "off"));
            };
            cfg.hooks.version_box = [this](const std::string& text) {
                rec.add("front end: version box " + escape(text));
            };
            cfg.hooks.versions_read = [this](const VersionsRead& v) {
                // Only the port of the versions read goes into the trace here; the other contents
                // of v are not recorded by this hook.
                rec.add("front end: versions read on " + v.port);
            };
        };
        // The wrapper takes ownership of the fake port and is handed on in its place, so calls
        // made through the ComPort interface pass the recorder before they reach the fake.
        wrap_port = [this](std::unique_ptr<FakeCom> fake) -> std::unique_ptr<ComPort> {
            return std::make_unique<TracePort>(std::move(fake), rec);
        };
    }

    // One handset on port (listed in SERIALCOMM and by the handset's driver).
    sim::Handset& one_handset(sim::HandsetConfig config = handset_config(),
                              const std::vector<std::string>& faults = {},
                              const std::string& port = "COM5") {
        // The faults are parsed and added before config is moved into add_handset; added later
        // they would miss the handset. A text that does not parse fails the test but is skipped,
        // and the run goes on. EXPECT is used because ASSERT cannot return from a function that
        // gives back a value.
        for (const auto& f : faults) {
            std::string error;
            const auto fault = sim::parse_fault(f, &error);
            EXPECT_TRUE(fault) << f << ": " << error;
            if (fault) config.faults.push_back(*fault);
        }
        auto& handset = add_handset(std::move(config));
        attach(port, handset);
        // The first list holds the ports that exist, the second those that belong to the handset's
        // driver. Here the one port is in both, which makes it a candidate for the search.
        make_worker({port}, {port});
        return handset;
    }

    // The file's path differs between machines and runs, so it is renamed to "<package>" in the
    // record; otherwise the stored trace could not match byte for byte.
    void package(const std::vector<std::uint8_t>& image = accepted_image()) {
        use_package(image);
        rec.rename(request_.package_path, "<package>");
    }
    void upgrade(int option_bits = 0) {
        // Makes a package only when the request has no path yet. That lets a scenario call
        // package() itself, set a path to a file that does not exist, or run a second upgrade with
        // the package of the first.
        if (request_.package_path.empty()) package();
        // The line names a port only when one was chosen beforehand, so request_.port has to be
        // set before upgrade() is called.
        rec.add("front end: start upgrade, options " + std::to_string(option_bits) +
                (request_.port.empty() ? "" : ", port " + request_.port));
        start(option_bits);
        settle();
    }
    void check() {
        rec.add("front end: device check");
        device_check();
        settle();
    }
    // Moves virtual time on until the dialog has its controls back or a run completed, and then
    // on for as long again as any timer of the run might still be armed.
    void settle(std::int64_t limit_ms = 600'000) {
        // Remembers the count of ends so far and waits for it to change, so only an end that
        // arrives after this line stops the loop. With the default limit that is at most 6,000
        // steps of 100 ms. Reaching the limit is not an error here: the record simply holds what
        // happened until then.
        const std::size_t ends = ends_;
        for (std::int64_t t = 0; t < limit_ms && ends_ == ends; t += 100) advance(100);
        // A further 30 s of virtual time lets late timers and messages of the run show up in the
        // trace, instead of being cut off or leaking into a following run.
        advance(30'000);
    }

    // The worker logs while it goes (its port closing): it must go before the recorder.
    ~WorkerTrace() override { worker_.reset(); }

    // Public so that scenarios can add lines of their own. It must stay declared before trace_log_
    // and trace_dialog_, which use it: members are built in order of declaration and destroyed in
    // reverse.
    trace::Recorder rec{clock_};
    // Answers for the yes/no questions of the run, taken from the front. Once the queue is empty,
    // each further question is answered with IDYES, so a scenario only needs to queue answers up
    // to its last No.
    std::deque<LRESULT> yes_no;

  private:
    // Plays the dialog: works out the answer to a message, records message and answer on one line,
    // and counts the messages that settle() takes as the end of a run. A message without a case of
    // its own is answered with 0.
    LRESULT on_dialog(UINT msg, WPARAM w, LPARAM l) {
        std::string line = "dialog " + message_name(msg);
        LRESULT result = 0;
        switch (msg) {
            case WM_USER_PORT_SELECTED:
                // For this message w and l are pointers, to a string and to an int. Their targets
                // are written out because the addresses would differ from run to run.
                line += " port " + *reinterpret_cast<const std::string*>(w) + " baud " +
                        std::to_string(*reinterpret_cast<const int*>(l));
                break;
            case WM_USER_DEVICE_COUNT: {
                // The answer comes from decide_device_count rather than a fixed value, so the
                // trace also shows the decision on the number of handsets found, including the
                // number of a message box if there is one.
                const auto d = decide_device_count(0, static_cast<int>(w), false);
                result = d.result;
                line += " w=" + std::to_string(w) + " l=" + std::to_string(l) + " -> " +
                        std::to_string(result);
                if (d.message) line += " (box " + std::to_string(d.message) + ")";
                // A device count is an end too, as a plain device check may be over with it. In an
                // upgrade it can therefore stop the waiting loop of settle() before the upgrade
                // has gone through; the time added after the loop then carries the run on.
                ++ends_;
                break;
            }
            case WM_USER_ASK_YESNO:
                if (!yes_no.empty()) {
                    result = yes_no.front();
                    yes_no.pop_front();
                } else {
                    result = IDYES;
                }
                line += " w=" + std::to_string(w) + " l=" + std::to_string(l) + " -> " +
                        std::to_string(result);
                break;
            default:
                line += " w=" + std::to_string(w) + " l=" + std::to_string(l);
                // Of the remaining messages, only enabling the buttons and WM_USER_END count as an
                // end. Other values of WM_USER_BTN_CTRL are recorded but leave settle() waiting.
                if ((msg == WM_USER_BTN_CTRL && w == BTN_ENABLE) || msg == WM_USER_END) ++ends_;
        }
        // Added after the switch, so the line can include the answer chosen there.
        rec.add(line);
        return result;
    }

    trace::TraceLog trace_log_{rec};
    std::size_t ends_ = 0;
    // Declared last so that it is destroyed first, while rec, yes_no and ends_, which its handler
    // uses, still exist. The worker is already gone by then, since the destructor's body resets it
    // before the members are destroyed.
    platform::FunctionWindow trace_dialog_{
        loop_, [this](UINT m, WPARAM w, LPARAM l) { return on_dialog(m, w, l); }};
};

// One row of the table below. name becomes both the test's name and the stem of its trace file, so
// it may hold only letters, digits and underscores. about is written into the first line of the
// trace, so changing its wording changes the stored trace as well.
struct WorkerScenario {
    const char* name;
    const char* about;
    std::function<void(WorkerTrace&)> run;
};

// Starts from the harness's default handset and applies one change, so that a scenario states only
// what sets its handset apart.
sim::HandsetConfig with(const std::function<void(sim::HandsetConfig&)>& change) {
    auto c = handset_config();
    change(c);
    return c;
}

// A whole upgrade with one handset whose faults are given.
std::function<void(WorkerTrace&)> upgrade_with(std::vector<std::string> faults) {
    // The faults are captured by value: the returned function is kept in the table and runs long
    // after the parameter is gone.
    return [faults](WorkerTrace& t) {
        t.one_handset(handset_config(), faults);
        t.upgrade();
    };
}

// A fault text names what happens, then @ and the step, then optionally * and how often. For
// example, "delay=1500@cext*3" holds back three greeting answers by 1500 ms each, "*all" applies
// every time, and "error@cext" without a count strikes once. A new row needs a stored trace of the
// same name, or its test fails.
const WorkerScenario kWorkerScenarios[] = {
    // --- the search --------------------------------------------------------------------------
    {"search_device_check_found", "a device check finds the one handset, which answers at 460800",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.accepted_rates = {460800}; }));
         t.check();
     }},
    {"search_no_candidates", "a device check with no port of the handset's driver",
     [](WorkerTrace& t) {
         // COM3 exists but is missing from the second list, so there is no candidate to probe.
         t.make_worker({"COM3"}, {});
         t.check();
     }},
    {"search_port_does_not_open", "the one candidate never opens",
     [](WorkerTrace& t) {
         // COM5 is a candidate with no handset attached to it, which is why opening it fails.
         t.make_worker({"COM5"}, {"COM5"});
         t.check();
     }},
    {"search_two_handsets", "an upgrade's search finds two handsets: 143",
     [](WorkerTrace& t) {
         auto& a = t.add_handset();
         auto& b = t.add_handset();
         t.attach("COM5", a);
         t.attach("COM6", b);
         t.make_worker({"COM5", "COM6"}, {"COM5", "COM6"});
         t.upgrade();
     }},
    {"search_other_model", "the handset answers as another model",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.hwver = "S1AA0000000 V1.2.3"; }));
         t.upgrade();
     }},
    {"search_late_hardware_reply", "the hardware version comes 600 ms late, after the probe ended",
     [](WorkerTrace& t) {
         t.one_handset(handset_config(), {"delay=600@hwver*all"});
         t.check();
     }},
    // --- whole upgrades ----------------------------------------------------------------------
    {"upgrade_complete", "a whole upgrade through the search, the restart and the transfer",
     upgrade_with({})},
    {"upgrade_chosen_port", "a port chosen by hand, the handset answering at 460800 only",
     [](WorkerTrace& t) {
         auto& h = t.add_handset(with([](auto& c) { c.accepted_rates = {460800}; }));
         t.attach("COM7", h);
         // The second list is empty, so COM7 is reached only because the request names it. The
         // request asks for 115200 while the handset answers at 460800 alone, so the run has to
         // get from one rate to the other.
         t.make_worker({"COM7"}, {});
         t.request_.port = "COM7";
         t.request_.baud = 115200;
         t.upgrade();
     }},
    {"upgrade_nv_differs", "the handset's NV version differs and is set",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.nv = "1.00"; }));
         t.upgrade();
     }},
    {"upgrade_emergency_handset", "a handset in emergency mode skips the NV and system steps",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.emergency = true; }));
         t.upgrade();
     }},
    {"upgrade_force_boot", "the forced boot-loader option sends the whole image",
     [](WorkerTrace& t) {
         t.one_handset();
         t.upgrade(START_FORCE_BOOT);
     }},
    {"decision_same_version_no", "the same version installed: the user answers No",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.sysver = "KOVA_v3.10.2_ML_QV"; }));
         // Must be queued before upgrade(), which runs the whole upgrade before it returns;
         // without it the question would be answered with IDYES.
         t.yes_no.push_back(IDNO);
         t.upgrade();
     }},
    {"decision_boot_loader_downgrade", "the handset's boot loader is newer than the package's",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.hwver = "SDAA0000000 V2.0.0"; }));
         t.upgrade();
     }},
    {"package_missing", "Start with a package file that is not there",
     [](WorkerTrace& t) {
         t.one_handset();
         // Setting the path keeps upgrade() from making a package. The path is the same on every
         // machine, so it needs no rename in the record.
         t.request_.package_path = "/nonexistent/tarvex-trace-package.bin";
         t.upgrade();
     }},
    {"two_runs_in_a_row", "a completed upgrade, then the same handset upgraded again",
     [](WorkerTrace& t) {
         // Lets the handset restart after the first upgrade so that it can be found again for the
         // second, which reuses the first one's package because the path in the request is still
         // set.
         t.one_handset(with([](auto& c) { c.reboot_after_finish = true; }));
         t.upgrade();
         t.advance(5'000);
         t.upgrade();
     }},
    // --- a quiet handset at each AT step -----------------------------------------------------
    {"quiet_greeting", "no answer to AT+CEXT=1 ever", upgrade_with({"no-answer@cext*all"})},
    {"quiet_software_version", "no answer to at+ggmr ever: ten connections, 147",
     upgrade_with({"no-answer@ggmr*all"})},
    {"quiet_nv_check", "no answer to the NV check", upgrade_with({"no-answer@nv-check*all"})},
    {"quiet_new_nv", "no answer to NEW_NVM_VERSION",
     [](WorkerTrace& t) {
         // The differing NV version is needed for this fault to take effect: the new version is
         // sent only when the handset's own does not match.
         t.one_handset(with([](auto& c) { c.nv = "1.00"; }), {"no-answer@new-nv*all"});
         t.upgrade();
     }},
    {"quiet_system_version", "no answer to AT+SYSVer", upgrade_with({"no-answer@sysver*all"})},
    {"quiet_download", "no answer to the download command",
     upgrade_with({"no-answer@download*all"})},
    {"quiet_upapp", "no answer to AT+UPAPP in the upgrader", upgrade_with({"no-answer@upapp*all"})},
    {"quiet_upgrade", "no answer to AT+UPGRADE", upgrade_with({"no-answer@upgrade*all"})},
    // --- "ERROR" at each AT step -------------------------------------------------------------
    {"error_greeting_once", "ERROR to the first AT+CEXT=1", upgrade_with({"error@cext"})},
    {"error_hardware_version", "ERROR to every at+hwver", upgrade_with({"error@hwver*all"})},
    {"error_software_version", "ERROR to every at+ggmr", upgrade_with({"error@ggmr*all"})},
    {"error_nv_check", "ERROR to the NV check", upgrade_with({"error@nv-check*all"})},
    {"error_system_version", "ERROR to every AT+SYSVer", upgrade_with({"error@sysver*all"})},
    {"error_download", "ERROR to the download command", upgrade_with({"error@download*all"})},
    {"error_upapp", "ERROR to every AT+UPAPP", upgrade_with({"error@upapp*all"})},
    {"error_upgrade", "ERROR to every AT+UPGRADE", upgrade_with({"error@upgrade*all"})},
    // --- late answers ------------------------------------------------------------------------
    {"late_greeting", "the greeting answered 1500 ms late three times, on a chosen port",
     [](WorkerTrace& t) {
         t.one_handset(handset_config(), {"delay=1500@cext*3"});
         t.request_.port = "COM5";
         t.upgrade();
     }},
    {"late_software_version", "at+ggmr answered 1500 ms late three times, on a chosen port",
     [](WorkerTrace& t) {
         t.one_handset(handset_config(), {"delay=1500@ggmr*3"});
         t.request_.port = "COM5";
         t.upgrade();
     }},
    // --- the restart, hang-ups and the cable -------------------------------------------------
    {"never_comes_back", "the handset does not come back after the download command",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.never_return = true; }));
         t.upgrade();
     }},
    {"slow_restart", "the handset takes 7 s to come back in its upgrader",
     [](WorkerTrace& t) {
         t.one_handset(with([](auto& c) { c.restart_delay_ms = 7000; }));
         t.upgrade();
     }},
    {"hang_up_mid_transfer", "the handset vanishes at segment 1 and never returns",
     upgrade_with({"hangup=never@seg1"})},
    {"hang_up_at_upapp", "the port vanishes at AT+UPAPP and is back 1 s later",
     upgrade_with({"hangup=1000@upapp"})},
    {"cable_pulled_in_nv_check", "DSR drops while the NV check waits for its answer",
     [](WorkerTrace& t) {
         t.one_handset(handset_config(), {"no-answer@nv-check"});
         // Does by hand what upgrade() would do, because upgrade() only returns once the run has
         // settled and this scenario has to step in halfway.
         t.package();
         t.rec.add("front end: start upgrade, options 0");
         t.start();
         // Moves on in steps of 10 ms, for at most 120 s of virtual time, until the worker waits
         // for the NV answer. The fault withholds that answer, which keeps the worker in this
         // state long enough for the cable to be pulled there.
         for (int i = 0; i < 12'000 && t.worker_->at_state() != AT_WAIT_NV_VER; ++i) t.advance(10);
         t.rec.add("test: DSR off");
         t.worker_->post(WM_COMM_NOTIFY, WM_COMM_DSR, 0);
         t.settle();
     }},
    // --- faults in the transfer --------------------------------------------------------------
    {"transfer_segment_lost", "segment 1 is lost once", upgrade_with({"no-answer@seg1"})},
    {"transfer_bad_crc_six_times", "six bad answers to segment 1",
     upgrade_with({"bad-crc@seg1*6"})},
    {"transfer_segment_jump", "the handset asks for segment 0 again at segment 2",
     upgrade_with({"seg-error=0@seg2"})},
    {"transfer_erase_error", "flash erase error to every segment 1",
     upgrade_with({"code=0xC9@seg1*all"})},
    {"transfer_setup_never_answered", "the setup is never answered",
     upgrade_with({"no-answer@setup*all"})},
};

// The fixture is both the test and the object a scenario drives, so every scenario gets a fresh
// worker, clock and recorder.
class WorkerTraces : public WorkerTrace, public ::testing::WithParamInterface<WorkerScenario> {};

// Compares the run's record with the stored trace, or stores it when traces are being updated.
void compare_or_store(const std::string& name, const std::string& about,
                      const std::string& recorded) {
    const std::string text = "# " + name + ": " + about + "\n" + recorded;
    const auto path = trace::trace_folder() / (name + ".trace");
    // When updating, the file is overwritten without a look at its old contents, and the test does
    // not compare anything.
    if (trace::updating()) {
        // Binary mode here and in the read below prevents line ends from being translated, which
        // would break the byte-for-byte comparison on some platforms.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // ASSERT leaves only this function, and works only because it returns void. The caller would
    // carry on, so this check has to remain the last step of a test.
    ASSERT_TRUE(in) << path << " is missing: run scripts/update-traces.sh";
    std::stringstream stored;
    stored << in.rdbuf();
    if (stored.str() == text) return;
    // The first line that differs, then the whole record for a diff by hand.
    std::istringstream a(stored.str()), b(text);
    std::string la, lb;
    // Counts lines from 1 and moves on for each equal pair: if the first two lines match and the
    // third does not, n ends at 3.
    int n = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
    ADD_FAILURE() << path << " differs from line " << n << ":\n  stored:   " << la
                  << "\n  recorded: " << lb
                  << "\nA deliberate change: run scripts/update-traces.sh and review the diff.";
}

TEST_P(WorkerTraces, MatchesTheStoredTrace) {
    const auto& s = GetParam();
    s.run(*this);
    // The record is read while the worker is still alive. What it logs when the fixture is
    // destroyed comes later and is not part of the trace.
    compare_or_store(s.name, s.about, rec.text());
}

// Names each test after its scenario instead of its index, so one can be picked by name with a
// test filter, and inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Traces, WorkerTraces, ::testing::ValuesIn(kWorkerScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the modem-port path ---------------------------------------------------------------------

using modem_test::Bytes;
using modem_test::FakeHandset;

// The handset's modem port, recorded where the upgrade calls it.
class TraceDevice final : public platform::ModemDevice {
  public:
    // Owns the real device of the simulated handset and refers to the fixture's recorder, which
    // has to outlive it.
    TraceDevice(std::unique_ptr<platform::ModemDevice> inner, trace::Recorder& r)
        : inner_(std::move(inner)), r_(r) {}
    int open(const std::string& name) override {
        const int e = inner_->open(name);
        // Recorded after the call so that an error number can be added; 0 means success and leaves
        // the line bare.
        r_.add("modem open " + name + (e ? " error " + std::to_string(e) : ""));
        return e;
    }
    // This and the other plain forwards, such as timeouts, purging, polling and reading, leave no
    // line in the trace. What is received shows only through what the upgrade does with it.
    bool is_open() const override { return inner_->is_open(); }
    int set_timeouts(const platform::ModemTimeouts& t) override { return inner_->set_timeouts(t); }
    int get_settings(platform::SerialLineSettings& out) override {
        return inner_->get_settings(out);
    }
    int apply_settings(const platform::SerialLineSettings& s, bool dtr, bool rts) override {
        const int e = inner_->apply_settings(s, dtr, rts);
        // Of the line settings only the baud rate is recorded; DTR, RTS and the remaining settings
        // are passed on without a trace.
        r_.add("modem line " + std::to_string(s.baud) + (e ? " error " + std::to_string(e) : ""));
        return e;
    }
    int set_dtr(bool on) override { return inner_->set_dtr(on); }
    int purge_input() override { return inner_->purge_input(); }
    int bytes_waiting(int* count) override { return inner_->bytes_waiting(count); }
    platform::SerialIoResult read(std::uint8_t* buffer, int max) override {
        return inner_->read(buffer, max);
    }
    platform::SerialIoResult write(const std::uint8_t* data, int length) override {
        const std::string_view bytes(reinterpret_cast<const char*>(data),
                                     static_cast<std::size_t>(length));
        std::string what;
        // A buffer that decodes as a modem packet is shown by its command, parameter and argument.
        // Everything else is described as plain bytes, in the same way as the worker's port
        // writes.
        if (const auto p = DecodeModemPacket(std::span(data, static_cast<std::size_t>(length))))
            what = "packet " + hex(p->command, 4) + " " + hex(p->parameter, 4) + " " +
                   hex(p->argument, 8);
        else
            what = trace::describe_write(bytes);
        // The write goes first because its outcome belongs on the line. The number of bytes taken
        // appears only along with an error.
        const auto result = inner_->write(data, length);
        r_.add("modem write " + what +
               (result.error ? " took " + std::to_string(result.bytes) + " error " +
                                   std::to_string(result.error)
                             : ""));
        return result;
    }
    int drain() override { return inner_->drain(); }
    int close() override {
        // Checked and recorded before the close, since the device no longer counts as open
        // afterwards. Closing a device that is not open is passed on but leaves no line.
        if (inner_->is_open()) r_.add("modem close");
        return inner_->close();
    }

  private:
    std::unique_ptr<platform::ModemDevice> inner_;
    trace::Recorder& r_;
};

// Stands in for the dialog of the modem upgrade: it records every call and decides nothing except
// the answer to confirm().
class TraceReport : public ModemReport {
  public:
    explicit TraceReport(trace::Recorder& r) : r_(r) {}
    void status(const std::string& text) override { r_.add("report status " + escape(text)); }
    void progress(int position) override { r_.add("report progress " + std::to_string(position)); }
    void message(const ModemMessage& m) override {
        r_.add("report message " + std::to_string(m.string_number) + " " + escape(m.text));
    }
    bool confirm(int string_number) override {
        r_.add("report confirm " + std::to_string(string_number) + " -> " +
               (answer ? "OK" : "Cancel"));
        return answer;
    }
    void controls(bool enabled) override {
        r_.add(std::string("report controls ") + (enabled ? "on" : "off"));
    }
    void start_enabled(bool enabled) override {
        r_.add(std::string("report start ") + (enabled ? "on" : "off"));
    }
    void update_controls() override { r_.add("report update controls"); }
    void finished(bool completed) override {
        r_.add(std::string("report finished ") + (completed ? "completed" : "failed"));
    }
    // The reply to every confirm() of the run. It has to be set before run(), which goes through
    // all the questions before it returns.
    bool answer = true;

  private:
    trace::Recorder& r_;
};

// Holds everything one modem upgrade needs, on a virtual clock. The members are built in order of
// declaration, and each uses those above it: port needs registry, pause and log, and upgrade needs
// port, report and log. Moving one up would hand out references to objects that are not built yet.
class ModemTrace : public ::testing::Test {
  public:
    ModemTrace() : registry(modem_test::one_port_registry()) {}

    // Scans, prepares the image, and when START is offered presses it and runs the upgrade.
    void run(const Bytes& image) {
        // The process number keeps test processes running side by side from sharing a file. The
        // rename below takes it out of the record again.
        image_path = ::testing::TempDir() + "trace_modem_" + std::to_string(::getpid()) + ".bin";
        rec.rename(image_path, "<image>");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before PrepareModemUpgrade reads it.
        std::ofstream(image_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        rec.add("front end: scan");
        const bool found = port.ScanModemPorts();
        rec.add(std::string("scan ") + (found ? "found " : "did not find ") +
                std::to_string(port.m_nModemCount));
        if (!found) return;
        rec.add("front end: prepare");
        const auto prepared = upgrade.PrepareModemUpgrade(image_path);
        // The result is recorded as its number, so reordering the values of PrepareResult would
        // change the stored traces.
        rec.add("prepared " + std::to_string(static_cast<int>(prepared)));
        // START is offered only after these.
        if (prepared != PrepareResult::kReady && prepared != PrepareResult::kSameVersion) return;
        // Runs after the image has been prepared and before Start(), so a scenario can let the
        // scan succeed and then make the handset or port fail.
        if (before_start) before_start();
        rec.add("front end: start");
        // RunModemUpgrade is called only after Start() has accepted; a refusal ends the record
        // here.
        if (!upgrade.Start()) {
            rec.add("start refused");
            return;
        }
        const ModemRunEnd end = upgrade.RunModemUpgrade();
        // 0 stands for a completed run and 1 for any other end.
        rec.add(std::string("run ended ") + (end.completed() ? "0" : "1"));
    }
    ~ModemTrace() override {
        // The path is empty unless run() was called, in which case there is no file to remove.
        if (!image_path.empty()) std::filesystem::remove(image_path);
    }

    platform::VirtualClock clock;
    trace::Recorder rec{clock};
    platform::Pause pause{clock};
    trace::TraceLog log{rec};
    FakeHandset handset{clock};
    std::unique_ptr<MemoryRegistry> registry;
    // The port is given a maker of devices instead of a single device. Each call wraps a new
    // device in a new recorder, but all of them belong to the same handset, whose state thus
    // carries over from the scan to the upgrade.
    ModemPort port{*registry,
                   [this] { return std::make_unique<TraceDevice>(handset.make_device(), rec); },
                   pause, log};
    TraceReport report{rec};
    ModemUpgrade upgrade{port, report, log};
    std::string image_path;
    // What changes between the scan and START.
    std::function<void()> before_start;
};

// Serves the same purpose as WorkerScenario, and its names share the same trace folder, so they
// must not repeat one from the worker's table.
struct ModemScenario {
    const char* name;
    const char* about;
    std::function<void(ModemTrace&)> run;
};

const ModemScenario kModemScenarios[] = {
    {"modem_complete_from_normal_mode",
     "an older handset in its normal software: switched, erased, written, reset",
     [](ModemTrace& t) {
         t.handset.versions.text = "QZ_2.14.0_MQV";
         t.handset.versions.nv = "N0.99_0001";
         t.handset.erase_ms = 5000;
         t.run(modem_test::make_image(0x30000));
     }},
    {"modem_complete_in_download_mode", "a handset already in download mode",
     [](ModemTrace& t) {
         t.handset.download_mode = true;
         t.handset.erase_ms = 6000;
         // The extra 100 bytes keep the image from ending at a round size: 131,172 bytes instead
         // of 131,072.
         t.run(modem_test::make_image(0x20000 + 100));
     }},
    {"modem_lower_version", "the image is older than the handset's software",
     [](ModemTrace& t) {
         t.handset.versions.text = "QZ_3.15.0_MQV";
         t.run(modem_test::make_image(0x20000));
     }},
    {"modem_other_edition", "the handset runs another company's edition",
     [](ModemTrace& t) {
         t.handset.versions.text = "QZ_2.14.0_MAT";
         t.run(modem_test::make_image(0x20000));
     }},
    {"modem_cancelled", "the user cancels the question",
     [](ModemTrace& t) {
         t.report.answer = false;
         t.run(modem_test::make_image(0x20000));
     }},
    {"modem_wrong_model", "the image is for another model",
     [](ModemTrace& t) {
         auto image = modem_test::make_image(0x10000);
         // Changes a single byte of a valid image, so that the model is the one thing that does
         // not fit.
         image[kModemModelOffset] = 'X';
         t.run(image);
     }},
    {"modem_scan_no_answer", "the port opens but the handset answers nothing at the scan",
     [](ModemTrace& t) {
         // Set before run(), so the scan already finds nothing and the record stops there. In
         // modem_mute_at_start the same switch is thrown only after the scan.
         t.handset.answers = false;
         t.run(modem_test::make_image(0x20000));
     }},
    {"modem_mute_at_start", "the handset stops answering between the scan and START",
     [](ModemTrace& t) {
         t.before_start = [&t] { t.handset.answers = false; };
         t.run(modem_test::make_image(0x20000));
     }},
    {"modem_erase_too_short", "the handset does not hold the erase back",
     [](ModemTrace& t) {
         t.handset.download_mode = true;
         // Far shorter than the 5,000 to 6,000 ms of the runs that complete, while the image is
         // larger at 262,144 bytes.
         t.handset.erase_ms = 100;
         t.run(modem_test::make_image(0x40000));
     }},
    {"modem_write_cut_short", "the fifth block is taken only in part",
     [](ModemTrace& t) {
         t.handset.download_mode = true;
         t.handset.erase_ms = 5000;
         int blocks = 0;
         // The counter is captured by copy in a mutable lambda, so it lives on inside handset.take
         // after this scenario's local variable is gone. The size is tested first, so shorter
         // writes such as packets do not advance the count. Blocks one to four are taken whole,
         // the fifth yields 100, and later ones would be whole again.
         t.handset.take = [blocks](const Bytes& b) mutable {
             if (b.size() == kModemBlockSize && ++blocks == 5) return 100;
             return static_cast<int>(b.size());
         };
         t.run(modem_test::make_image(0x30000));
     }},
    {"modem_settings_refused", "the port refuses its line settings at START",
     [](ModemTrace& t) {
         // Set only after the scan, which needs the line settings to be accepted to find the
         // handset at all.
         t.before_start = [&t] { t.handset.apply_error = EIO; };
         t.run(modem_test::make_image(0x20000));
     }},
};

class ModemTraces : public ModemTrace, public ::testing::WithParamInterface<ModemScenario> {};

TEST_P(ModemTraces, MatchesTheStoredTrace) {
    const auto& s = GetParam();
    s.run(*this);
    compare_or_store(s.name, s.about, rec.text());
}

INSTANTIATE_TEST_SUITE_P(Traces, ModemTraces, ::testing::ValuesIn(kModemScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// A trace whose scenario was renamed or removed would otherwise lie in the folder unchecked.
TEST(TraceFolder, HoldsOneTracePerScenario) {
    // Both tables go into one set because their traces share a folder: a name used twice would
    // make two scenarios write and compare the same file.
    std::set<std::string> names;
    for (const auto& s : kWorkerScenarios) EXPECT_TRUE(names.insert(s.name).second) << s.name;
    for (const auto& s : kModemScenarios) EXPECT_TRUE(names.insert(s.name).second) << s.name;
    // During an update, files without a scenario are not reported; the next ordinary run does
    // that.
    if (trace::updating()) return;
    for (const auto& entry : std::filesystem::directory_iterator(trace::trace_folder())) {
        if (entry.path().extension() != ".trace") continue;
        // Compares the file name without its extension, so "upgrade_complete.trace" needs a
        // scenario named upgrade_complete. The opposite case, a scenario without a file, is caught
        // in compare_or_store.
        EXPECT_TRUE(names.count(entry.path().stem().string()))
            << entry.path() << " belongs to no scenario: remove it";
    }
}

}  // namespace
}  // namespace tarvex::test
