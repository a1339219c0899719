// Port Setup as the worker runs it: the request to the front end, the rules of m_bPortSelected,
// the answer to the dialog and the next Start connecting to the chosen port without a search.
#include <gtest/gtest.h>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

class PortSetup : public WorkerTest {
  protected:
    // Every request the front end was asked, answered from `answers` (nothing = Cancel). A
    // request posted from inside the hook arrives while the dialog is open.
    void make(const std::vector<std::string>& present, const std::vector<std::string>& ftdi = {}) {
        // The dialog's window: it keeps each choice reported and passes every message on to the
        // fake dialog.
        selected_ = std::make_unique<platform::FunctionWindow>(
            loop_, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                // The pointers are valid only during the send: copy, as the dialog does.
                if (msg == WM_USER_PORT_SELECTED)
                    selections.emplace_back(*reinterpret_cast<const std::string*>(w),
                                            *reinterpret_cast<const int*>(l));
                return platform::send_message(dialog_.hwnd(), msg, w, l);
            });
        configure = [this](WorkerConfig& cfg) {
            cfg.dialog = selected_->hwnd();
            cfg.hooks.port_setup = [this](const PortSetupRequest& r) {
                requests.push_back(r);
                if (while_open) while_open();
                std::optional<PortSetupAnswer> a;
                if (!answers.empty()) {
                    a = answers.front();
                    answers.pop_front();
                }
                return a;
            };
        };
        make_worker(present, ftdi);
    }
    void request() {
        worker_->post(WM_USER_PORT_SETUP);
        loop_.run_until_idle();
    }
    void dev_mode(int code) {
        worker_->post(WM_USER_DEV_MODE, 0, code);
        loop_.run_until_idle();
    }

    std::vector<PortSetupRequest> requests;
    std::deque<std::optional<PortSetupAnswer>> answers;
    std::function<void()> while_open;
    std::vector<std::pair<std::string, int>> selections;
    std::unique_ptr<platform::FunctionWindow> selected_;
};

const PortSetupAnswer kUsb9{"ttyUSB9", "115200"};

TEST_F(PortSetup, OffersSerialCommOrderedByTheEndingNumberAndReportsTheChoice) {
    make({"ttyUSB10", "ttyUSB3", "ttyUSB9"});
    answers = {kUsb9};
    request();

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ports, (std::vector<std::string>{"ttyUSB3", "ttyUSB9", "ttyUSB10"}));
    EXPECT_EQ(requests[0].port_text, "");
    EXPECT_EQ(worker_->link_target().m_strCurPort, "ttyUSB9");
    EXPECT_EQ(worker_->link_target().m_nCurBaud, 115200);
    EXPECT_EQ(worker_->link_target().m_bPortSelected, 1);
    const auto line = this->line("[ttyUSB9]port, [115200]baud rate selected\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->colour, colour::kBlack);
    EXPECT_EQ(line->kind, LOG_KIND_INFO);
    EXPECT_EQ(selections, (std::vector<std::pair<std::string, int>>{{"ttyUSB9", 115200}}));

    // Development mode off forgets the choice; the next request preselects the port in use.
    dev_mode(DEV_MODE_OFF);
    dev_mode(DEV_MODE_ON);
    request();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].port_text, "ttyUSB9");
}

// Which requests reach the front end, by what happened before them.
TEST_F(PortSetup, RequestsThatOpenTheDialogAgain) {
    make({"ttyUSB0"});
    const PortSetupAnswer usb0{"ttyUSB0", "115200"};

    answers = {usb0};
    request();
    request();  // after OK: ignored
    EXPECT_EQ(requests.size(), 1u);

    dev_mode(DEV_MODE_ON);  // on without off changes nothing
    request();
    EXPECT_EQ(requests.size(), 1u);

    dev_mode(DEV_MODE_OFF);
    answers = {std::nullopt};
    request();  // opens; Cancel
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(worker_->link_target().m_bPortSelected, 0);
    EXPECT_EQ(selections.size(), 1u);  // Cancel reports nothing

    answers = {usb0};
    request();  // after Cancel: opens again
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(selections.size(), 2u);
}

// Requests made while the dialog is open do nothing, whether it then closes with Cancel or OK; a
// request after Cancel opens it again.
TEST_F(PortSetup, RequestsWhileOpenAreIgnored) {
    make({"ttyUSB0"});
    while_open = [this] {
        worker_->post(WM_USER_PORT_SETUP);
        worker_->post(WM_USER_PORT_SETUP);
    };
    answers = {std::nullopt, PortSetupAnswer{"ttyUSB0", "115200"}};
    request();
    EXPECT_EQ(requests.size(), 1u);
    request();
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(worker_->link_target().m_strCurPort, "ttyUSB0");

    while_open = nullptr;
    dev_mode(DEV_MODE_OFF);
    request();
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(PortSetup, WithoutAFrontEndARequestIsACancel) {
    make_worker({"ttyUSB0"}, {});
    request();
    EXPECT_EQ(worker_->link_target().m_bPortSelected, 0);
    EXPECT_TRUE(dialog_.of(WM_USER_PORT_SELECTED).empty());
}

// The chosen port is not in the handset driver's list at all: Start goes to it directly at the
// chosen rate instead of probing candidates.
TEST_F(PortSetup, TheNextStartConnectsToTheChosenPort) {
    auto& handset = add_handset();
    attach("ttyUSB9", handset);
    make({"ttyUSB10", "ttyUSB3", "ttyUSB9"}, {"ttyUSB3"});
    answers = {kUsb9};
    request();
    use_package();
    start();
    advance(2'000);

    ASSERT_FALSE(com_->opens().empty());
    EXPECT_EQ(com_->opens()[0].name, "ttyUSB9");
    EXPECT_EQ(com_->opens()[0].baud, 115200);
    EXPECT_EQ(dialog_.lparams(WM_USER_PROG_SETUP), (std::vector<LPARAM>{UPGRADE_PART}));
}

}  // namespace
}  // namespace tarvex::test
