/*
 * Runs CUpgradeProc, with its upgrade thread and worker, against a fake dialog pumped on the test
 * thread. A test waits for the ready message, reaches the worker through call_on_worker or a
 * request, then asks it to close and pumps until the thread-end message. The dialog is declared
 * before the proc so that it outlives the thread that posts to it. The log and toggle tests at the
 * end need no second thread and take their time from fixed values or a virtual clock.
 */
#include "app/upgrade_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/log_model.h"

using namespace tarvex;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

// The upgrade thread starts with the CUpgradeProc object, so a test adds its other options to this
// result before constructing one.
CUpgradeProc::Options options_for(platform::HWND dialog) {
    CUpgradeProc::Options o;
    o.worker.dialog = dialog;
    return o;
}

// The dialog side on the test thread: a real-time loop pumped until a message arrives.
struct FakeDialog {
    platform::MessageLoop loop{platform::RealClock::instance()};
    std::vector<UINT> received;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> on_message;
    // The lambda holds this, so a FakeDialog must stay where it was built. The message is recorded
    // before the handler runs, and without a handler the answer is 0.
    platform::FunctionWindow window{loop, [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                        received.push_back(m);
                                        return on_message ? on_message(m, w, l) : 0;
                                    }};
    // Looks through everything received so far: a message that came earlier ends the wait at once,
    // so this cannot wait for a second one of the same kind.
    void pump_until(UINT msg) {
        while (std::find(received.begin(), received.end(), msg) == received.end()) {
            // Nobody sets this event; the wait is a short pause that lets the upgrade thread work
            // between two pumps.
            platform::Event tick;
            tick.wait(1);
            loop.run_until_idle();
        }
    }
};

TEST(UpgradeProc, StartsReadyAndShutsDownInOrder) {
    FakeDialog dialog;
    std::vector<std::string> order;
    auto proc = std::make_unique<CUpgradeProc>(options_for(dialog.window.hwnd()));
    dialog.pump_until(WM_USER_WORKER_READY);
    ASSERT_NE(proc->main_window(), 0u);

    // The first log line is the worker's own, in red.
    std::vector<LogLine> lines;
    // The lambda runs on the upgrade thread and the call returns after it, so the lines are copied
    // where the log is used and read here afterwards.
    ASSERT_TRUE(proc->call_on_worker([&](CUpgradeWorker& w) { lines = w.log().lines(); }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("] InitalizationInitalization"), std::string::npos);
    // The low byte of a colour is its red part, so 255 is full red.
    EXPECT_EQ(lines[0].colour, 255u);

    EXPECT_TRUE(request_worker_close(proc.get()));
    dialog.pump_until(WM_USER_THREAD_END);
    // By the time thread end is received the window is already gone, which is why the second close
    // request is refused.
    EXPECT_EQ(proc->main_window(), 0u);
    EXPECT_FALSE(request_worker_close(proc.get()));  // nothing to post to any more
    proc->join();
    EXPECT_EQ(dialog.received.front(), WM_USER_WORKER_READY);
    EXPECT_EQ(dialog.received.back(), WM_USER_THREAD_END);
}

TEST(UpgradeProc, ClosingBeforeTheWorkerExistsPostsNothing) {
    FakeDialog dialog;
    platform::Event hold;
    auto options = options_for(dialog.window.hwnd());
    // The thread stops ahead of making its worker until hold is set, so the calls below meet the
    // missing worker every time and not by luck of timing.
    options.hold_before_worker = &hold;
    CUpgradeProc proc(options);
    EXPECT_FALSE(request_worker_close(&proc));
    EXPECT_FALSE(request_worker_close(nullptr));
    // This has to return false rather than wait for the worker: hold is set only after it, so
    // waiting would never end.
    EXPECT_FALSE(proc.call_on_worker([](CUpgradeWorker&) {}));
    hold.set();
    dialog.pump_until(WM_USER_WORKER_READY);
    // The refused request was not kept for later; the worker came up as usual and needs a new one.
    EXPECT_TRUE(request_worker_close(&proc));
    dialog.pump_until(WM_USER_THREAD_END);
}

// The worker waits in a send to the dialog (the device count); the dialog's handler logs through
// the worker from the UI thread (the package check). The waiting upgrade thread appends it.
TEST(UpgradeProc, DialogLogsThroughTheWorkerWhileTheWorkerWaitsForIt) {
    FakeDialog dialog;
    constexpr UINT kAsk = WM_USER_DEVICE_COUNT;
    CUpgradeProc proc(options_for(dialog.window.hwnd()));
    dialog.pump_until(WM_USER_WORKER_READY);
    CUpgradeWorker* worker = nullptr;
    // The pointer is taken out for the dialog's handler and is good only until the worker closes.
    ASSERT_TRUE(proc.call_on_worker([&](CUpgradeWorker& w) { worker = &w; }));
    dialog.on_message = [&](UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == kAsk) worker->WriteLog("from the dialog", 0, LOG_KIND_INFO);
        return 1;
    };
    // -1 stands for no answer yet, as the handler returns 1. It is atomic because the upgrade
    // thread writes it while this thread polls it.
    std::atomic<LRESULT> answer = -1;
    // Ask the worker to send to the dialog and wait: run on the upgrade thread, not blocking us.
    std::thread asker([&] {
        // call_on_worker blocks its caller until the send is answered, and the answer comes from
        // this test's pumping, so calling it directly from the test thread would deadlock.
        proc.call_on_worker([&](CUpgradeWorker&) {
            answer = platform::send_message(dialog.window.hwnd(), kAsk, 1, 0);
        });
    });
    while (answer == -1) {
        platform::Event tick;
        tick.wait(1);
        dialog.loop.run_until_idle();
    }
    asker.join();
    EXPECT_EQ(answer, 1);
    std::string text;
    ASSERT_TRUE(proc.call_on_worker([&](CUpgradeWorker& w) { text = w.log().text(); }));
    // The text was logged without a line end; the log added the "\n".
    EXPECT_NE(text.find("] from the dialog\n"), std::string::npos);
    EXPECT_TRUE(request_worker_close(&proc));
    dialog.pump_until(WM_USER_THREAD_END);
}

// With a digest expected, a start goes no further than the check when the package is another one
// or cannot be read at all: the controls come back and the box says why.
TEST(UpgradeProc, ExpectedDigestStopsAStartItCannotConfirm) {
    namespace fs = std::filesystem;
    // The random number keeps runs at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("tarvex-proc-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(dir));
    std::ofstream(dir / "package.bin", std::ios::binary) << "another package";
    const std::string expected(64, 'a');
    struct Case {
        const char* what;
        fs::path package;
        std::string shown;
    };
    const Case cases[] = {
        {"another package", dir / "package.bin", "expected    " + expected},
        {"no such file", dir / "missing.bin", "could not be checked against the expected SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDialog dialog;
        // The hook can be called on the upgrade thread, so the boxes are shared under a lock.
        std::mutex mutex;
        std::vector<std::string> boxes;
        auto options = options_for(dialog.window.hwnd());
        options.expect_sha256 = expected;
        options.worker.hooks.message_box = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            boxes.push_back(text);
        };
        // Built after the mutex and the boxes its hook refers to, and so destroyed before them.
        CUpgradeProc proc(options);
        dialog.pump_until(WM_USER_WORKER_READY);
        UpgradeRequest request;
        request.package_path = c.package.string();
        // True means only that the start was taken; the refusal comes later, as a box and a
        // controls message.
        ASSERT_TRUE(proc.start_upgrade(request));
        dialog.pump_until(WM_USER_BTN_CTRL);
        {
            // The box must have been shown before the controls came back, since it is looked for
            // as soon as their message is in.
            std::lock_guard lock(mutex);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(c.shown), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].find(c.package.string()), std::string::npos) << boxes[0];
        }
        EXPECT_TRUE(request_worker_close(&proc));
        dialog.pump_until(WM_USER_THREAD_END);
    }
    fs::remove_all(dir);
}

// The package is the worker's to change: it hands out a const reference only, and a front end
// reads a copy taken on the upgrade thread, which is gone with the worker.
static_assert(
    std::is_const_v<std::remove_reference_t<decltype(std::declval<CUpgradeWorker&>().package())>>);

TEST(UpgradeProc, FrontEndReadsACopyOfThePackage) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tarvex-view-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(dir));
    const fs::path image = dir / "QZ_modem.bin";
    std::ofstream(image, std::ios::binary) << std::string(64, 'Z');
    FakeDialog dialog;
    CUpgradeProc proc(options_for(dialog.window.hwnd()));
    dialog.pump_until(WM_USER_WORKER_READY);

    std::optional<PackageView> view = proc.package_view();
    // There is a view as soon as there is a worker, with an empty path while no package is open.
    ASSERT_TRUE(view);
    EXPECT_EQ(view->file_path, "");
    EXPECT_FALSE(view->modem_image_ready);

    const std::optional<PackageOpened> opened = proc.open_package(image.string());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->usable);
    EXPECT_TRUE(opened->modem_image);
    EXPECT_EQ(opened->modem_image_path, image.string());
    // The earlier view is a copy and does not follow the worker, so a new one is needed to see the
    // opened package.
    view = proc.package_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->file_path, image.string());
    EXPECT_TRUE(view->modem_image_ready);
    EXPECT_EQ(view->modem_image_path, image.string());

    EXPECT_TRUE(request_worker_close(&proc));
    dialog.pump_until(WM_USER_THREAD_END);
    EXPECT_FALSE(proc.package_view());
    fs::remove_all(dir);
}

TEST(LogLine, FormatTable) {
    const platform::LocalTime t{2016, 3, 7, 14, 5, 9, 42};
    // Kind 1 puts "T:" before the text, 2 puts "R:", 3 nothing, and other kinds give an empty
    // line. A "\n" is added only when the text holds no line break anywhere: "hello" gets one,
    // while "AT\r" and even "a\nb" do not.
    struct Case {
        const char* text;
        int kind;
        const char* expected;
    } cases[] = {
        {"hello", 3, "[2016/03/07 14:05:09.042] hello\n"},
        {"AT\r", 1, "[2016/03/07 14:05:09.042]T: AT\r"},
        {"OK\r\n", 2, "[2016/03/07 14:05:09.042]R: OK\r\n"},
        {"a\nb", 3, "[2016/03/07 14:05:09.042] a\nb"},
        {"", 3, "[2016/03/07 14:05:09.042] \n"},
        {"dropped", 4, ""},
        {"dropped", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log_line(t, c.text, c.kind), c.expected) << c.text << " kind " << c.kind;
}

TEST(LogModel, KeepsColoursCleansAndWritesTheFile) {
    const std::string path = ::testing::TempDir() + "/tarvex-log-test.txt";
    // A file left by an earlier run must not add to what is read back.
    std::remove(path.c_str());
    LogModel log([] { return platform::LocalTime{2026, 12, 15, 1, 2, 3, 4}; });
    std::string error;
    ASSERT_TRUE(log.set_log_file(path, &error)) << error;
    log.add_line("first", 0x99CC, 3);
    log.add_line("second\r\n", 0xFF0000, 2);
    // A kind that formats to nothing reaches neither the lines nor the file.
    log.add_line("never", 0, 9);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].colour, 0xFF0000u);
    // Empties the lines in memory only; the file keeps "first" and "second", as the last
    // comparison shows.
    log.clean();
    EXPECT_TRUE(log.lines().empty());
    log.add_line("third", 0, 1);
    log.add_line("at+hwver\r", 0, 1);
    EXPECT_EQ(log.text(),
              "[2026/12/15 01:02:03.004]T: third\n[2026/12/15 01:02:03.004]T: at+hwver\r");
    ASSERT_TRUE(log.set_log_file("", &error));
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The file differs from text() in one place: the line ending in a bare "\r" has a "\n" after
    // it here.
    EXPECT_EQ(all,
              "[2026/12/15 01:02:03.004] first\n[2026/12/15 01:02:03.004]R: second\r\n"
              "[2026/12/15 01:02:03.004]T: third\n[2026/12/15 01:02:03.004]T: at+hwver\r\n");
}

// Log window toggling on the worker, in virtual time on the test thread.
TEST(Worker, LogToggleFollowsDevelopmentMode) {
    platform::VirtualClock clock;
    platform::MessageLoop loop(clock);
    std::vector<bool> shown;
    WorkerConfig cfg;
    cfg.hooks.show_log = [&](bool s) { shown.push_back(s); };
    // The worker sits directly on the test's loop, so posted messages are handled, in order,
    // inside run_until_idle and the results can be read without locking.
    CUpgradeWorker worker(loop, cfg);
    auto toggle = [&] {
        worker.post(WM_USER_LOG_CTRL, 0, LOG_WND_TOGGLE);
        loop.run_until_idle();
    };
    toggle();  // development mode off: nothing
    EXPECT_TRUE(shown.empty());
    // Only posted here; toggle() then runs the loop, which handles this message before the toggle
    // itself.
    worker.post(WM_USER_DEV_MODE, 0, DEV_MODE_ON);
    toggle();
    EXPECT_EQ(shown, std::vector<bool>{true});
    EXPECT_TRUE(worker.log_shown());
    worker.post(WM_USER_DEV_MODE, 0, DEV_MODE_OFF);
    toggle();  // shown: hides even with development mode off
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
    worker.post(WM_USER_LOG_CTRL, 0, DUMP_TOGGLE);
    loop.run_until_idle();
    EXPECT_FALSE(worker.dump_mode());  // dump mode needs development mode
    worker.post(WM_USER_DEV_MODE, 0, DEV_MODE_ON);
    worker.post(WM_USER_LOG_CTRL, 0, DUMP_TOGGLE);
    loop.run_until_idle();
    EXPECT_TRUE(worker.dump_mode());
}

}  // namespace
