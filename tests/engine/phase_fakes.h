#pragma once
// Test doubles for the worker's phase objects, the one set every phase's tests use: a port that
// records every call (each write as text and as bytes) and holds an open flag, timers that
// record every arm and kill and are fired by the test, the connection's window, and a dialog
// link that records what it was told and answers questions from a queue.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/phase_links.h"
#include "serial/com_port.h"

namespace tarvex::test {

class ScriptedPort : public ComPort {
  public:
    struct Open {
        std::string name;
        int baud;
        bool operator==(const Open&) const = default;
    };
    std::vector<std::string> writes;
    std::vector<std::vector<std::uint8_t>> frames;  // the same writes as bytes
    std::vector<Open> opens;
    std::vector<int> baud_changes;
    int closes = 0;
    bool open = true;
    int rx_mode = 0;

    void ResetPort() override {}
    void SetOwner(platform::HWND) override {}
    bool OpenPort(const std::string& name, int baud, int, const std::string&, int) override {
        opens.push_back({name, baud});
        open = true;
        return true;
    }
    bool ClosePort() override {
        ++closes;
        open = false;
        return true;
    }
    void WritePort(const std::uint8_t* data, int length) override {
        writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        frames.emplace_back(data, data + length);
    }
    void CancelWrite() override {}
    bool PortModifyBaudrate(int baud) override {
        baud_changes.push_back(baud);
        return true;
    }
    int ReadLine(std::uint8_t*) override { return 0; }
    int ReadFrame(std::uint8_t*) override { return 0; }
    void SetRxMode(int mode) override { rx_mode = mode; }
    int GetRxMode() const override { return rx_mode; }
    bool IsOpen() const override { return open; }
    const std::string& PortName() const override { return name_; }
    int BaudRate() const override { return 0; }

  private:
    std::string name_;
};

class ManualTimers final : public PhaseTimers {
  public:
    std::map<int, int> armed;      // id -> period
    std::vector<std::string> ops;  // "set 9 3000", "kill 1"
    std::size_t most_armed_at_once = 0;

    void SetTimer(int id, int period_ms) override {
        armed[id] = period_ms;
        ops.push_back("set " + std::to_string(id) + " " + std::to_string(period_ms));
        most_armed_at_once = std::max(most_armed_at_once, armed.size());
    }
    void KillTimer(int id) override {
        armed.erase(id);
        ops.push_back("kill " + std::to_string(id));
    }
    bool is_armed(int id) const { return armed.count(id) != 0; }
};

// The connection's window as the later phases hand its end over: counts the closes.
class CountingWindow final : public ConnectionWindow {
  public:
    int closes = 0;
    void close_connection_window() override { ++closes; }
};

class RecordingDialog final : public DialogLink {
  public:
    struct Message {
        unsigned msg;
        std::uintptr_t w;
        std::intptr_t l;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> told;
    std::vector<Message> asked;
    std::deque<std::intptr_t> answers;

    void notify(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
        told.push_back({msg, w, l});
    }
    std::intptr_t ask(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
        asked.push_back({msg, w, l});
        if (answers.empty()) return 0;
        const std::intptr_t a = answers.front();
        answers.pop_front();
        return a;
    }
};

}  // namespace tarvex::test
