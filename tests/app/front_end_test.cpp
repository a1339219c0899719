// The typed boundary: each numbered notification becomes its one call with its parameters, and
// the desktop program's recorder makes one record of each run from those calls.
#include "app/front_end.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/run_recorder.h"
#include "core/messages.h"
#include "core/string_ids.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// Writes each call as text, and answers the sent messages as a test says.
class Calls final : public FrontEnd {
  public:
    std::vector<std::string> seen;
    platform::LRESULT count_answer = 1;
    bool yes = true;

    void worker_ready() override { seen.push_back("worker_ready"); }
    void status(int n) override { seen.push_back("status " + std::to_string(n)); }
    void progress_setup(int count, int part) override {
        seen.push_back("progress_setup " + std::to_string(count) + " " + std::to_string(part));
    }
    void progress_step(std::int64_t p) override {
        seen.push_back("progress_step " + std::to_string(p));
    }
    void controls(bool enable, int n) override {
        seen.push_back(std::string("controls ") + (enable ? "on " : "off ") + std::to_string(n));
    }
    void end(int n) override { seen.push_back("end " + std::to_string(n)); }
    platform::LRESULT device_count(int count) override {
        seen.push_back("device_count " + std::to_string(count));
        return count_answer;
    }
    bool ask_yes_no(int n) override {
        seen.push_back("ask_yes_no " + std::to_string(n));
        return yes;
    }
    void port_selected(const std::string& port, int baud) override {
        seen.push_back("port_selected " + port + " " + std::to_string(baud));
    }
    void update_controls() override { seen.push_back("update_controls"); }
    void thread_end() override { seen.push_back("thread_end"); }
    void cable_lost() override { seen.push_back("cable_lost"); }
    void message_box(const std::string& text) override { seen.push_back("message_box " + text); }
    void show_log(bool shown) override { seen.push_back(shown ? "show_log on" : "show_log off"); }
    void versions_read(const VersionsRead& v) override {
        seen.push_back("versions_read " + v.port + " " + std::to_string(v.handset_system.build));
    }
};

TEST(FrontEnd, EachNotificationIsItsCall) {
    const std::string port = "/dev/ttyUSB3";
    const int baud = 460800;
    struct Case {
        platform::UINT msg;
        platform::WPARAM w;
        platform::LPARAM l;
        std::string call;
        platform::LRESULT result;
    };
    VersionsRead versions;
    versions.port = "COM5";
    versions.handset_system.build = 7;
    const std::vector<Case> cases = {
        {WM_USER_WORKER_READY, 0, 0, "worker_ready", 0},
        {WM_USER_STATIC_LOG_CTRL, 0, IDS_UPGRADE_IN_PROGRESS, "status 140", 0},
        {WM_USER_PROG_SETUP, 20, UPGRADE_PART, "progress_setup 20 102", 0},
        {WM_USER_PROG_PROC, 0, 7, "progress_step 7", 0},
        {WM_USER_BTN_CTRL, BTN_ENABLE, IDS_UPGRADE_FAILED, "controls on 146", 0},
        {WM_USER_BTN_CTRL, BTN_DISABLE, 0, "controls off 0", 0},
        {WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2, "end 149", 0},
        {WM_USER_DEVICE_COUNT, 2, 0, "device_count 2", 1},
        {WM_USER_ASK_YESNO, 0, 148, "ask_yes_no 148", IDYES},
        {WM_USER_PORT_SELECTED, reinterpret_cast<platform::WPARAM>(&port),
         reinterpret_cast<platform::LPARAM>(&baud), "port_selected /dev/ttyUSB3 460800", 0},
        {WM_USER_UPDATE_CONTROLS, 0, 0, "update_controls", 0},
        {WM_USER_THREAD_END, 0, 0, "thread_end", 0},
        // The windows the worker asks for, and the versions read: what is posted with them was
        // queued for the front end, which frees it.
        {WM_GUI_CABLE_LOST, 0, 0, "cable_lost", 0},
        {WM_GUI_SHOW_LOG, 1, 0, "show_log on", 0},
        {WM_GUI_MESSAGE_BOX,
         reinterpret_cast<platform::WPARAM>(new std::string("SendMessage fail")), 0,
         "message_box SendMessage fail", 0},
        {WM_GUI_VERSIONS_READ, reinterpret_cast<platform::WPARAM>(new VersionsRead(versions)), 0,
         "versions_read COM5 7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Calls calls;
        const auto result = decode_notification(calls, c.msg, c.w, c.l);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, c.result);
        EXPECT_EQ(calls.seen, std::vector<std::string>{c.call});
    }
    // The answers go back as the worker reads them.
    Calls calls;
    calls.yes = false;
    calls.count_answer = 0;
    EXPECT_EQ(decode_notification(calls, WM_USER_ASK_YESNO, 0, 148), IDNO);
    EXPECT_EQ(decode_notification(calls, WM_USER_DEVICE_COUNT, 1, 0), 0);
    // Not the worker's: left to the front end, and nothing called.
    EXPECT_FALSE(decode_notification(calls, WM_TIMER, 1, 0));
    EXPECT_FALSE(decode_notification(calls, WM_CLOSE, 0, 0));
    // Without its port and rate nothing can be said, as the dialog always took it.
    EXPECT_EQ(decode_notification(calls, WM_USER_PORT_SELECTED, 0, 0), 0);
    EXPECT_EQ(calls.seen.size(), 2u);
}

// --record's watcher sees each notification before the window that owns it: what a posted one
// carries is freed once, by its owner, after both have read it (the sanitizers' build sees a
// second free or a read after it).
TEST(FrontEnd, AWatcherReadsWhatThePostedNotificationCarriesWithoutFreeingIt) {
    VersionsRead versions;
    versions.port = "COM5";
    versions.handset_system.build = 7;
    for (const auto& [msg, w, call] :
         {std::tuple{WM_GUI_MESSAGE_BOX,
                     reinterpret_cast<platform::WPARAM>(new std::string("SendMessage fail")),
                     std::string("message_box SendMessage fail")},
          std::tuple{WM_GUI_VERSIONS_READ,
                     reinterpret_cast<platform::WPARAM>(new VersionsRead(versions)),
                     std::string("versions_read COM5 7")}}) {
        SCOPED_TRACE(call);
        Calls watcher, owner;
        EXPECT_TRUE(decode_notification(watcher, msg, w, 0, /*owner=*/false));
        EXPECT_TRUE(decode_notification(owner, msg, w, 0));
        EXPECT_EQ(watcher.seen, std::vector<std::string>{call});
        EXPECT_EQ(owner.seen, std::vector<std::string>{call});
    }
}

// The desktop program's record: one line a run, its result from the notifications.
TEST(RunRecorder, OneLineForEachRunWithItsResult) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarvex-recorder-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(dir));
    const fs::path file = dir / "runs.jsonl";
    RunRecorder recorder(file.string(), "tarvex_upgrader", "", {});
    UpgradeRequest request;
    request.package_path = "/srv/fw.stf";

    recorder.run_started(request, std::string(64, 'a'));
    recorder.progress_setup(4, UPGRADE_PART);
    recorder.progress_step(4);
    recorder.end(IDS_UPGRADE_COMPLETE_2);
    recorder.controls(true, 0);  // after the completion: no second record

    recorder.run_started(request, "");
    recorder.controls(true, IDS_UPGRADE_FAILED);

    recorder.run_started(request, "");
    recorder.controls(true, 0);  // "no" to the same-version question

    recorder.run_started(request, "");
    recorder.thread_end();

    recorder.controls(true, IDS_UPGRADE_FAILED);  // no run: nothing

    // Ended with no message of the system's once the handset was half-written.
    recorder.run_started(request, "");
    recorder.progress_setup(4, UPGRADE_PART);
    recorder.progress_step(2);
    recorder.controls(true, 0);  // the transfer broke off

    recorder.run_started(request, "");
    recorder.cable_lost();
    recorder.controls(true, 0);  // the cable was pulled

    std::ifstream in(file);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0]["result"], "completed");
    EXPECT_EQ(records[0]["program"], "tarvex_upgrader");
    EXPECT_EQ(records[0]["package"], "/srv/fw.stf");
    EXPECT_EQ(records[0]["sha256"], std::string(64, 'a'));
    EXPECT_EQ(records[0]["segments"], 4);
    EXPECT_EQ(records[1]["result"], "failed");
    EXPECT_EQ(records[1]["string"], IDS_UPGRADE_FAILED);
    EXPECT_EQ(records[2]["result"], "not upgraded");
    EXPECT_TRUE(records[2]["string"].is_null());
    EXPECT_EQ(records[3]["result"], "interrupted");
    EXPECT_EQ(records[4]["result"], "failed");
    EXPECT_EQ(records[4]["segments"], 2);
    EXPECT_EQ(records[5]["result"], "failed");
    EXPECT_EQ(records[5]["message"], "Cable connection lost!");
    in.close();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvex
