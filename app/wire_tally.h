#pragma once
// What went over the wire in a run, counted at the serial port: the bytes written, and the frames
// written again (a resend: the handset asked for the same frame once more, or its answer did not
// come in time). The worker's own port is wrapped by WireTallyPort; the front end reads the
// counts from its own thread at any time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/com_port.h"

namespace tarvex {

struct WireTally {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint32_t> resends{0};
    void reset() {
        bytes = 0;
        resends = 0;
    }
};

// A ComPort that counts into a WireTally and hands everything on to the real port.
class WireTallyPort final : public ComPort {
  public:
    WireTallyPort(std::unique_ptr<ComPort> port, WireTally& tally)
        : port_(std::move(port)), tally_(tally) {}

    void ResetPort() override { port_->ResetPort(); }
    void SetOwner(platform::HWND owner) override { port_->SetOwner(owner); }
    bool OpenPort(const std::string& name, int baud, int byte_size, const std::string& parity,
                  int stop_bits) override {
        last_data_ = nullptr;
        return port_->OpenPort(name, baud, byte_size, parity, stop_bits);
    }
    bool ClosePort() override { return port_->ClosePort(); }
    void WritePort(const std::uint8_t* data, int length) override {
        if (length > 0) tally_.bytes += static_cast<std::uint64_t>(length);
        // The transfer keeps each frame in its own buffer until the handset has taken it, and
        // sends the next segment from the other one: the same frame twice in a row is a resend.
        // Commands of the text dialogue are not frames and are not counted.
        if (port_->GetRxMode() == 1 && data == last_data_ && length == last_length_)
            ++tally_.resends;
        last_data_ = data;
        last_length_ = length;
        port_->WritePort(data, length);
    }
    void CancelWrite() override { port_->CancelWrite(); }
    [[nodiscard]] bool PortModifyBaudrate(int baud) override {
        return port_->PortModifyBaudrate(baud);
    }
    int ReadLine(std::uint8_t* dst) override { return port_->ReadLine(dst); }
    int ReadFrame(std::uint8_t* dst) override { return port_->ReadFrame(dst); }
    void SetRxMode(int mode) override { port_->SetRxMode(mode); }
    int GetRxMode() const override { return port_->GetRxMode(); }
    bool IsOpen() const override { return port_->IsOpen(); }
    const std::string& PortName() const override { return port_->PortName(); }
    int BaudRate() const override { return port_->BaudRate(); }

  private:
    std::unique_ptr<ComPort> port_;
    WireTally& tally_;
    const std::uint8_t* last_data_ = nullptr;
    int last_length_ = 0;
};

}  // namespace tarvex
