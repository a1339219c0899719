#pragma once
// A handset behind the modem port in virtual time: every write is one unit (a command line, a
// packet, a head or a block), recorded with the virtual time it was taken at, and answered at
// once. A write the handset holds back (an erase) moves the virtual clock by its hold time, as a
// USB device that does not take the next packet while it erases.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_sink.h"
#include "modem/modem_packet.h"
#include "modem/modem_port.h"
#include "modem/modem_upgrade.h"
#include "platform/clock.h"
#include "platform/modem_device.h"
#include "platform/pause.h"
#include "platform/registry.h"

namespace tarvex::modem_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
inline std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

struct Versions {
    std::string text = "QZ_2.15.0_MQV";   // 13 bytes: edition code at 11 and 12
    std::string field_a = "Jan 10 2020";  // 11
    std::string field_b = "10:00:00";     // 8
    std::string nv = "N1.00_0001";        // 10
    std::string boot = "BOOT_V1.00";      // 10
};

// An image with the model text, a version record at 0x100 and the boot signature at 0x8000.
inline Bytes make_image(std::size_t size, const Versions& v = {}) {
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    auto put = [&](std::size_t at, std::string_view s) {
        for (std::size_t i = 0; i < s.size() && at + i < size; ++i) image[at + i] = s[i];
    };
    put(kModemModelOffset, kModemModelText);
    const std::size_t r = 0x100;
    put(r - 1, " ");
    put(r, v.text + "  " + v.field_a + " " + v.field_b + " NV:" + v.nv);
    put(kBootSignatureOffset, v.boot);
    if (kBootSignatureOffset + 10 < size) image[kBootSignatureOffset + 10] = 0;
    return image;
}

// The answer to "AT+SYSVer": the record from position 2, the boot signature at 45.
inline Bytes sysver_reply(const Versions& v) {
    std::string r = "\r\n" + v.text + " " + v.field_a + " " + v.field_b;
    r.resize(45, ' ');
    r += v.boot + "\r\nOK\r\n";
    return bytes_of(r);
}

struct Write {
    std::int64_t at_ms;
    Bytes bytes;
};

class FakeHandset {
  public:
    explicit FakeHandset(platform::VirtualClock& clock) : clock_(clock) {}

    Versions versions;
    bool download_mode = false;  // else the normal software
    bool answers = true;         // false: a mute handset
    std::int64_t erase_ms = 40;  // each erase packet is held back this long
    int apply_error = 0;         // the port refuses its settings
    // Bytes a write of the given unit takes (default all), for a write that does not complete.
    std::function<int(const Bytes&)> take = [](const Bytes& b) {
        return static_cast<int>(b.size());
    };

    std::vector<Write> writes;
    Bytes flash = Bytes(0x40000, 0xFF);
    int opens = 0;
    bool open = false;

    std::vector<ModemPacket> packets() const {
        std::vector<ModemPacket> out;
        for (const auto& w : writes)
            if (auto p = DecodeModemPacket(w.bytes)) out.push_back(*p);
        return out;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& w : writes)
            if (w.bytes.size() > 2 && w.bytes[0] == 'A' && w.bytes[1] == 'T')
                out.push_back(text_of(w.bytes));
        return out;
    }
    bool wrote(std::string_view command) const {
        const auto c = commands();
        return std::find(c.begin(), c.end(), std::string(command)) != c.end();
    }

    std::unique_ptr<platform::ModemDevice> make_device();

    // A device's interrupt(), from the thread that ends the run.
    void interrupt() {
        std::lock_guard lock(hold_->mutex);
        hold_->interrupted = true;
        hold_->wake.notify_all();
    }
    bool interrupted() const {
        std::lock_guard lock(hold_->mutex);
        return hold_->interrupted;
    }
    // For a take hook on the writing thread: the handset stops taking bytes until its device is
    // interrupted (true), or for at most limit of real time (false), which only keeps a failing
    // test from hanging.
    bool hold_until_interrupted(std::chrono::milliseconds limit) {
        std::unique_lock lock(hold_->mutex);
        hold_->holding = true;
        hold_->wake.notify_all();
        const bool woken = hold_->wake.wait_for(lock, limit, [&] { return hold_->interrupted; });
        hold_->holding = false;
        return woken;
    }
    // Waits (real time, at most limit) until a writer is held.
    bool wait_until_holding(std::chrono::milliseconds limit) {
        std::unique_lock lock(hold_->mutex);
        return hold_->wake.wait_for(lock, limit, [&] { return hold_->holding; });
    }

    // One unit written; returns the bytes taken.
    int receive(const Bytes& unit) {
        const int taken = std::min<int>(take(unit), static_cast<int>(unit.size()));
        const Bytes got(unit.begin(), unit.begin() + taken);
        const auto packet = DecodeModemPacket(got);
        if (packet && packet->command == kModemErase && download_mode) clock_.advance(erase_ms);
        writes.push_back({clock_.now_ms(), got});
        if (answers) handle(got, packet);
        return taken;
    }

    Bytes input;

  private:
    void reply(std::string_view s) { input.insert(input.end(), s.begin(), s.end()); }
    void handle(const Bytes& unit, const std::optional<ModemPacket>& packet) {
        const std::string text = text_of(unit);
        if (pending_write_ > 0) {
            std::copy(unit.begin(), unit.end(), flash.begin() + pending_address_);
            pending_write_ = 0;
            return;
        }
        if (text.starts_with("AT+CEXT=1") || text.starts_with("AT+GGMM")) return reply("OK\r\n");
        if (!download_mode) {
            if (text == "AT+SYSVer\r") {
                const Bytes r = sysver_reply(versions);
                input.insert(input.end(), r.begin(), r.end());
            } else if (text == "AT+MMI=\"AT\"\r") {
                reply("\r\nEK\r\n");
            } else if (text == "AT+MMI=\"NV_VER_CHECK\"\r") {
                reply("\r\n" + versions.nv + "\r\n");
            } else if (text == "AT+MMI=\"USB_DOWNLOAD\"\r") {
                download_mode = true;
            }
            return;
        }
        if (packet && packet->command == kModemQuery) {
            if (packet->argument == kModemQueryVersion)
                reply(versions.boot + " DW_VER 1.0\r\n");
            else
                reply("DW_INFO\r\n");
        } else if (packet && packet->command == kModemWrite) {
            pending_write_ = packet->parameter;
            pending_address_ = packet->argument - kModemLoadAddress;
        } else if (text == "AT+MMI=\"USB_DIR_ERASE\"\r") {
            reply("\r\nEK\r\n");
        } else if (text == "AT+SYSReset\r\n") {
            download_mode = false;
        }
    }

    platform::VirtualClock& clock_;
    int pending_write_ = 0;
    std::uint32_t pending_address_ = 0;
    struct Hold {
        std::mutex mutex;
        std::condition_variable wake;
        bool interrupted = false;
        bool holding = false;
    };
    std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
};

class FakeDevice final : public platform::ModemDevice {
  public:
    explicit FakeDevice(FakeHandset& h) : h_(h) {}
    ~FakeDevice() override { close(); }
    int open(const std::string&) override {
        if (h_.open) return EBUSY;
        h_.open = open_ = true;
        ++h_.opens;
        return 0;
    }
    bool is_open() const override { return open_; }
    int set_timeouts(const platform::ModemTimeouts&) override { return open_ ? 0 : EBADF; }
    int get_settings(platform::SerialLineSettings& out) override {
        out = settings;
        return 0;
    }
    int apply_settings(const platform::SerialLineSettings& s, bool, bool) override {
        if (h_.apply_error) return h_.apply_error;
        settings = s;
        return 0;
    }
    int set_dtr(bool) override { return 0; }
    int purge_input() override {
        h_.input.clear();
        return 0;
    }
    int bytes_waiting(int* count) override {
        *count = open_ ? static_cast<int>(h_.input.size()) : 0;
        return open_ ? 0 : EBADF;
    }
    platform::SerialIoResult read(std::uint8_t* buffer, int max) override {
        const int n = std::min<int>(max, static_cast<int>(h_.input.size()));
        std::copy_n(h_.input.begin(), n, buffer);
        h_.input.erase(h_.input.begin(), h_.input.begin() + n);
        return {n, 0};
    }
    platform::SerialIoResult write(const std::uint8_t* data, int length) override {
        if (!open_) return {0, EBADF};
        if (h_.interrupted()) return {0, ECANCELED};
        const int taken = h_.receive(Bytes(data, data + length));
        if (taken < length && h_.interrupted()) return {taken, ECANCELED};
        return {taken, taken == length ? 0 : ETIMEDOUT};
    }
    int drain() override { return 0; }
    void interrupt() override { h_.interrupt(); }
    int close() override {
        if (open_) h_.open = open_ = false;
        return 0;
    }
    platform::SerialLineSettings settings;

  private:
    FakeHandset& h_;
    bool open_ = false;
};

inline std::unique_ptr<platform::ModemDevice> FakeHandset::make_device() {
    return std::make_unique<FakeDevice>(*this);
}

// Records what the modem path shows.
class RecordingReport : public ModemReport {
  public:
    void status(const std::string& text) override { statuses.push_back(text); }
    void progress(int position) override { positions.push_back(position); }
    void message(const ModemMessage& m) override { messages.push_back(m); }
    bool confirm(int string_number) override {
        confirmations.push_back(string_number);
        return confirm_answer;
    }
    void controls(bool enabled) override { controls_enabled = enabled; }
    void start_enabled(bool enabled) override { start = enabled; }
    void update_controls() override { ++updates; }
    void finished(bool completed) override { ends.push_back(completed); }

    std::vector<std::string> statuses;
    std::vector<int> positions;
    std::vector<ModemMessage> messages;
    std::vector<int> confirmations;
    bool confirm_answer = true;
    bool controls_enabled = true;
    bool start = false;
    int updates = 0;
    std::vector<bool> ends;
};

// One handset modem port in the registry, instance 0003.
inline std::unique_ptr<MemoryRegistry> one_port_registry(
    std::string_view desc = "Quorvel QZ USB Modem") {
    auto reg = std::make_unique<MemoryRegistry>();
    const std::string key = std::string(regkey::kModemClass) + "\\0003";
    (void)reg->SetString(key, "DriverDesc", desc);
    (void)reg->SetString(key, "AttachedTo", "ttyACM0");
    return reg;
}

}  // namespace tarvex::modem_test
