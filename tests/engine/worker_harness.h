#pragma once
// The worker on a loop pumped by hand in virtual time, with simulated handsets behind the fake
// port, a registry that lists their ports, a package file on disk and a fake dialog that records
// every message and answers the sent ones from a script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_logic.h"
#include "core/log_sink.h"
#include "core/messages.h"
#include "engine/upgrade_worker.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "sim/handset.h"
#include "tests/engine/fake_com.h"
#include "tests/package/image_builder.h"

namespace tarvex::test {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

struct DialogMessage {
    UINT msg;
    WPARAM w;
    LPARAM l;
    std::int64_t at;
};

// The dialog side: records everything, answers WM_USER_DEVICE_COUNT and WM_USER_ASK_YESNO from
// queues; when they run dry, the device count as the dialog decides it (no modem ports) and yes.
class FakeDialog {
  public:
    explicit FakeDialog(platform::MessageLoop& loop)
        : loop_(loop), window_(loop, [this](UINT m, WPARAM w, LPARAM l) { return on(m, w, l); }) {}

    platform::HWND hwnd() const { return window_.hwnd(); }
    std::deque<LRESULT> device_count_answers;
    std::deque<LRESULT> yes_no_answers;

    const std::vector<DialogMessage>& messages() const { return messages_; }
    std::vector<DialogMessage> of(UINT msg) const {
        std::vector<DialogMessage> out;
        for (const auto& m : messages_)
            if (m.msg == msg) out.push_back(m);
        return out;
    }
    // The lParams of every message of one kind, in order.
    std::vector<LPARAM> lparams(UINT msg) const {
        std::vector<LPARAM> out;
        for (const auto& m : of(msg)) out.push_back(m.l);
        return out;
    }
    // The string numbers shown with enabled buttons (WM_USER_BTN_CTRL with BTN_ENABLE).
    std::vector<LPARAM> enables() const {
        std::vector<LPARAM> out;
        for (const auto& m : of(WM_USER_BTN_CTRL))
            if (m.w == BTN_ENABLE) out.push_back(m.l);
        return out;
    }
    // Strings the dialog showed for a device count (143, 57358).
    const std::vector<int>& device_count_boxes() const { return device_count_boxes_; }
    void clear() { messages_.clear(); }

  private:
    LRESULT on(UINT msg, WPARAM w, LPARAM l) {
        messages_.push_back({msg, w, l, loop_.clock().now_ms()});
        auto pop = [](std::deque<LRESULT>& q, LRESULT fallback) {
            if (q.empty()) return fallback;
            const LRESULT r = q.front();
            q.pop_front();
            return r;
        };
        if (msg == WM_USER_DEVICE_COUNT) {
            if (!device_count_answers.empty()) return pop(device_count_answers, 1);
            const auto d = decide_device_count(0, static_cast<int>(w), false);
            if (d.message) device_count_boxes_.push_back(d.message);
            return d.result;
        }
        if (msg == WM_USER_ASK_YESNO) return pop(yes_no_answers, IDYES);
        return 0;
    }

    platform::MessageLoop& loop_;
    std::vector<DialogMessage> messages_;
    std::vector<int> device_count_boxes_;
    platform::FunctionWindow window_;
};

// SERIALCOMM lists `present` in order; the handset's FTDI driver service names `ftdi`.
inline std::unique_ptr<MemoryRegistry> make_registry(const std::vector<std::string>& present,
                                                     const std::vector<std::string>& ftdi) {
    auto reg = std::make_unique<MemoryRegistry>();
    const std::string serial_comm(regkey::kSerialComm);
    EXPECT_EQ(reg->CreateKey(serial_comm), RegResult::kOk);
    for (std::size_t i = 0; i < present.size(); ++i)
        EXPECT_EQ(reg->SetString(serial_comm, "\\Device\\VCP" + std::to_string(i), present[i]),
                  RegResult::kOk);
    const std::string service = std::string(regkey::kFtdiService) + "\\Enum";
    EXPECT_EQ(reg->SetDword(service, "Count", static_cast<std::uint32_t>(ftdi.size())),
              RegResult::kOk);
    for (std::size_t i = 0; i < ftdi.size(); ++i) {
        const std::string instance = "FTDIBUS\\VID_0403+PID_6001+T" + std::to_string(i) + "\\0000";
        EXPECT_EQ(reg->SetString(service, std::to_string(i), instance), RegResult::kOk);
        EXPECT_EQ(
            reg->SetString(std::string(regkey::kEnumPrefix) + instance + "\\Device Parameters",
                           "PortName", ftdi[i]),
            RegResult::kOk);
    }
    return reg;
}

// The handset's and the package's BSP text: same kind, model, boot letter A (Normal), hardware
// and boot-loader version, so the decision sends the stack area only.
inline constexpr std::string_view kHandsetBsp = "SDAA0000000 V1.2.3";

// A package the loader accepts and the decision lets through against a default handset: its
// MMI version (3.10.2) is above the handset's (1.0.0).
inline std::vector<std::uint8_t> accepted_image(std::size_t size = 0x40000 + 3 * 65536 + 100) {
    Image image(size);
    image.bsp(kHandsetBsp).stack(512, kGoodStack).mmi(1024, kGoodMmi).nv(1536, "NV_VER1.05");
    return image.bytes();
}

inline sim::HandsetConfig handset_config() {
    sim::HandsetConfig c;
    c.hwver = std::string(kHandsetBsp);
    c.nv = "1.05";
    c.sysver = "KOVA_v1.0.0_ML_QV";
    return c;
}

class WorkerTest : public ::testing::Test {
  protected:
    // Builds the worker over the ports `present` (SERIALCOMM) of which `ftdi` are the handset
    // driver's. Handsets are attached to port names with attach().
    void make_worker(const std::vector<std::string>& present,
                     const std::vector<std::string>& ftdi) {
        registry_ = make_registry(present, ftdi);
        WorkerConfig cfg;
        cfg.dialog = dialog_.hwnd();
        cfg.registry = registry_.get();
        cfg.log_tap = &log_;
        settings_path_ = std::filesystem::path(::testing::TempDir()) /
                         ("worker_settings_" + std::to_string(::getpid()) + ".ini");
        std::filesystem::remove(settings_path_);
        settings_ = std::make_unique<platform::Settings>(settings_path_);
        cfg.settings = settings_.get();
        cfg.hooks.cable_lost_warning = [this] { ++cable_warnings_; };
        cfg.make_com_port = [this](platform::MessageLoop& loop,
                                   LogSink&) -> std::unique_ptr<ComPort> {
            auto com = std::make_unique<FakeCom>(loop);
            com_ = com.get();
            if (wrap_port) return wrap_port(std::move(com));
            return com;
        };
        if (configure) configure(cfg);
        worker_ = std::make_unique<CUpgradeWorker>(loop_, cfg);
        for (auto& [name, handset] : pending_attach_) com_->attach(name, *handset);
        log_.clear();
    }

    sim::Handset& add_handset(sim::HandsetConfig config = handset_config()) {
        handsets_.push_back(std::make_unique<sim::Handset>(std::move(config)));
        return *handsets_.back();
    }
    void attach(const std::string& port, sim::Handset& handset) {
        if (com_)
            com_->attach(port, handset);
        else
            pending_attach_.emplace_back(port, &handset);
    }

    // Writes the package and points the run's request at it.
    void use_package(const std::vector<std::uint8_t>& image = accepted_image()) {
        const auto path = std::filesystem::path(::testing::TempDir()) /
                          ("worker_pkg_" + std::to_string(::getpid()) + ".bin");
        write_file(path, image);
        request_.package_path = path.string();
        package_path_ = path;
    }

    void start(int option_bits = 0) {
        request_.option_bits = option_bits;
        worker_->request_upgrade(request_);
        loop_.run_until_idle();
    }
    void device_check() {
        worker_->post(WM_USER_DEVICE_CHECK, 0, 0);
        loop_.run_until_idle();
    }
    void advance(std::int64_t ms) { loop_.advance(ms); }
    std::int64_t now() const { return clock_.now_ms(); }

    // Log helpers.
    std::vector<std::string> texts() const { return log_.texts(); }
    bool logged(const std::string& text) const { return log_.contains(text); }
    int count_logged(const std::string& text) const { return log_.count(text); }
    // The first recorded line equal to text, with its colour and kind.
    std::optional<RecordedLine> line(const std::string& text) const {
        for (const auto& l : log_.lines())
            if (l.text == text) return l;
        return std::nullopt;
    }

    ~WorkerTest() override {
        worker_.reset();
        if (!package_path_.empty()) std::filesystem::remove(package_path_);
        if (!settings_path_.empty()) std::filesystem::remove(settings_path_);
    }

    platform::VirtualClock clock_{1'000'000};
    platform::MessageLoop loop_{clock_};
    FakeDialog dialog_{loop_};
    RecordingLog log_;
    std::unique_ptr<MemoryRegistry> registry_;
    std::vector<std::unique_ptr<sim::Handset>> handsets_;
    std::vector<std::pair<std::string, sim::Handset*>> pending_attach_;
    FakeCom* com_ = nullptr;
    std::unique_ptr<CUpgradeWorker> worker_;
    UpgradeRequest request_;  // what start() hands the worker
    std::filesystem::path package_path_;
    std::filesystem::path settings_path_;
    std::unique_ptr<platform::Settings> settings_;
    int cable_warnings_ = 0;
    // Set before make_worker: changes the worker's configuration (front-end hooks) last.
    std::function<void(WorkerConfig&)> configure;
    // Set before make_worker: the port the worker gets, built around the fake.
    std::function<std::unique_ptr<ComPort>(std::unique_ptr<FakeCom>)> wrap_port;
};

}  // namespace tarvex::test
