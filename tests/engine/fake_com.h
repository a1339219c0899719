#pragma once
// A test double of the serial port that links the worker to in-process simulated handsets in
// virtual time. It behaves as CCom does towards its owner: OpenPort reports WM_PORT_OPEN_CONTROL,
// received bytes go into the ring and WM_COMM_RXCHAR is posted, a handset that drops off the bus
// gives the failed wait (WM_COMM_ERROR 5) and DSR off. Every call is recorded, and a few faults
// can be scripted by call number.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/messages.h"
#include "serial/com_port.h"
#include "serial/ring_buffer.h"
#include "sim/handset.h"

namespace tarvex::test {

class FakeCom final : public ComPort {
  public:
    struct Open {
        std::string name;
        int baud;
        std::int64_t at;
        bool succeeded;
    };
    struct Write {
        std::string bytes;
        std::int64_t at;
        std::string port;
    };

    explicit FakeCom(platform::MessageLoop& loop)
        : loop_(loop), pump_(loop, [this](platform::UINT m, platform::WPARAM, platform::LPARAM) {
              if (m == platform::WM_TIMER) {
                  pump_.kill_timer(kPumpTimer);
                  poll();
              }
              return platform::LRESULT{0};
          }) {}

    // The device behind a port name; several names may lead to the same handset.
    void attach(const std::string& name, sim::Handset& handset) { devices_[name] = &handset; }

    // Scripted faults: the n-th call (counted from 1) of ClosePort returns false.
    void fail_close(int call_number) { failing_closes_.insert(call_number); }
    // Bytes that arrive at once, as one notification, besides what the handset sends.
    void inject(const std::string& bytes) {
        ring_.Append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
        platform::post_message(owner_, WM_COMM_NOTIFY, WM_COMM_RXCHAR, 0);
    }
    // Makes the open port's handset vanish now, as a hang-up would.
    void hang_up_now() { report_hang_up(); }

    // Recorded calls.
    const std::vector<Open>& opens() const { return opens_; }
    const std::vector<Write>& writes() const { return writes_; }
    const std::vector<int>& baud_changes() const { return baud_changes_; }
    int close_calls() const { return close_calls_; }
    int cancel_calls() const { return cancel_calls_; }
    std::vector<std::string> written_texts() const {
        std::vector<std::string> out;
        for (const auto& w : writes_) out.push_back(w.bytes);
        return out;
    }

    // --- ComPort -------------------------------------------------------------------------------
    void ResetPort() override {
        open_ = false;
        device_ = nullptr;
        ring_.Reset();
        mode_ = 0;
    }
    void SetOwner(platform::HWND owner) override { owner_ = owner; }
    bool OpenPort(const std::string& name, int baud, int, const std::string&, int) override {
        name_ = name;
        baud_ = baud;
        const std::int64_t now = loop_.clock().now_ms();
        auto it = devices_.find(name);
        sim::Handset* handset = it == devices_.end() ? nullptr : it->second;
        const bool present = handset && handset->port_present(now);
        opens_.push_back({name, baud, now, present});
        if (!present) {
            constexpr platform::LPARAM kFileNotFound = 2;
            platform::post_message(owner_, WM_COMM_NOTIFY, WM_PORT_OPEN_CONTROL, kFileNotFound);
            return true;
        }
        open_ = true;
        hung_up_ = false;
        device_ = handset;
        generation_ = handset->port_generation(now);
        ring_.Reset();
        // What the handset sent while nobody had the port open is gone.
        (void)handset->take_output(now);
        handset->set_line_rate(baud);
        platform::post_message(owner_, WM_COMM_NOTIFY, WM_PORT_OPEN_CONTROL, 0);
        schedule();
        return true;
    }
    bool ClosePort() override {
        ++close_calls_;
        if (failing_closes_.count(close_calls_)) return false;
        open_ = false;
        device_ = nullptr;
        ring_.Reset();
        mode_ = 0;
        return true;
    }
    void WritePort(const std::uint8_t* data, int length) override {
        const std::int64_t now = loop_.clock().now_ms();
        writes_.push_back(
            {std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)),
             now, name_});
        if (!open_ || hung_up_ || !device_) return;
        device_->receive(data, static_cast<std::size_t>(length), now);
        poll();
    }
    void CancelWrite() override { ++cancel_calls_; }
    bool PortModifyBaudrate(int baud) override {
        baud_changes_.push_back(baud);
        baud_ = baud;
        if (open_ && device_ && !hung_up_) device_->set_line_rate(baud);
        return open_;
    }
    int ReadLine(std::uint8_t* dst) override { return ring_.ReadLine(dst, kLineTerminator); }
    int ReadFrame(std::uint8_t* dst) override { return ring_.ReadFrame(dst); }
    void SetRxMode(int mode) override { mode_ = mode; }
    int GetRxMode() const override { return mode_; }
    bool IsOpen() const override { return open_; }
    const std::string& PortName() const override { return name_; }
    int BaudRate() const override { return baud_; }

  private:
    static constexpr platform::UINT kPumpTimer = 1;
    static constexpr std::uint8_t kLineTerminator = 10;

    // Moves what the handset has put on the wire by now into the ring and tells the owner, notices
    // a hang-up, and sleeps until the handset's next event.
    void poll() {
        if (!open_ || hung_up_ || !device_) return;
        const std::int64_t now = loop_.clock().now_ms();
        const std::vector<std::uint8_t> bytes = device_->take_output(now);
        if (!bytes.empty()) {
            ring_.Append(bytes.data(), static_cast<int>(bytes.size()));
            platform::post_message(owner_, WM_COMM_NOTIFY, WM_COMM_RXCHAR, 0);
        }
        if (!device_->port_present(now) || device_->port_generation(now) != generation_) {
            report_hang_up();
            return;
        }
        schedule();
    }

    void schedule() {
        if (!open_ || hung_up_ || !device_) return;
        const std::optional<std::int64_t> next = device_->next_event_ms();
        if (!next) return;
        const std::int64_t now = loop_.clock().now_ms();
        pump_.set_timer(kPumpTimer, *next > now ? *next - now : 0);
    }

    // A vanished device: the reader's wait fails with code 5 and DSR reads off. Nothing more
    // arrives from it; the port stays "open" until the owner closes it.
    void report_hang_up() {
        if (!open_ || hung_up_) return;
        hung_up_ = true;
        platform::post_message(owner_, WM_COMM_NOTIFY, WM_COMM_ERROR, kHangUpError);
        platform::post_message(owner_, WM_COMM_NOTIFY, WM_COMM_DSR, 0);
    }

    platform::MessageLoop& loop_;
    platform::FunctionWindow pump_;
    std::map<std::string, sim::Handset*> devices_;
    sim::Handset* device_ = nullptr;
    std::uint32_t generation_ = 0;
    RxRing ring_;
    platform::HWND owner_ = 0;
    std::string name_;
    int baud_ = 0;
    int mode_ = 0;
    bool open_ = false;
    bool hung_up_ = false;
    int close_calls_ = 0;
    int cancel_calls_ = 0;
    std::set<int> failing_closes_;
    std::vector<Open> opens_;
    std::vector<Write> writes_;
    std::vector<int> baud_changes_;
};

// A port built around a FakeCom that passes every call on; a test overrides the calls whose
// behaviour it changes.
class PortAround : public ComPort {
  public:
    explicit PortAround(std::unique_ptr<FakeCom> inner) : inner_(std::move(inner)) {}

    void ResetPort() override { inner_->ResetPort(); }
    void SetOwner(platform::HWND owner) override { inner_->SetOwner(owner); }
    bool OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                  int stop_bits) override {
        return inner_->OpenPort(name, baud, byte_size, parity, stop_bits);
    }
    bool ClosePort() override { return inner_->ClosePort(); }
    void WritePort(const std::uint8_t* data, int length) override {
        inner_->WritePort(data, length);
    }
    void CancelWrite() override { inner_->CancelWrite(); }
    bool PortModifyBaudrate(int baud) override { return inner_->PortModifyBaudrate(baud); }
    int ReadLine(std::uint8_t* dst) override { return inner_->ReadLine(dst); }
    int ReadFrame(std::uint8_t* dst) override { return inner_->ReadFrame(dst); }
    void SetRxMode(int mode) override { inner_->SetRxMode(mode); }
    int GetRxMode() const override { return inner_->GetRxMode(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    const std::string& PortName() const override { return inner_->PortName(); }
    int BaudRate() const override { return inner_->BaudRate(); }

  protected:
    FakeCom& inner() { return *inner_; }

  private:
    std::unique_ptr<FakeCom> inner_;
};

}  // namespace tarvex::test
