#pragma once
// The worker's hold on one segment transfer. It keeps the transfer's own headers out of the
// worker's, so the worker's code sees only what it drives: start on "+START", frames while the
// download-mode flag is set, the expiries of the three response timers, and one ending.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/core/log_sink.h"
#include "serial/com_port.h"

namespace tarvex {

struct TransferLinkConfig {
    std::span<const std::uint8_t> image;  // m_send_ptr, m_send_size
    int setup_mode = 0;
    int line_rate = 460800;
    std::string stack_text;           // m_stack_text
    bool handset_bsp_valid = false;   // m_bsp[1].valid
    std::function<bool()> dump_mode;  // m_bDumpMode, read at each write request
};

struct TransferLinkHooks {
    // Arms (re-arming replaces) and kills one of the worker's window timers, without log lines:
    // the transfer writes its own.
    std::function<void(int id, int period_ms)> set_timer;
    std::function<void(int id)> kill_timer;
    // Posts to the dialog.
    std::function<void(unsigned msg, std::uintptr_t w, std::intptr_t l)> notify;
    // The transfer's one ending: disconnect with this reason (0 or 146). May destroy the link.
    std::function<void(int disconnect_reason)> on_end;
};

class TransferLink {
  public:
    TransferLink(ComPort& port, LogSink& log, TransferLinkHooks hooks, TransferLinkConfig config);
    ~TransferLink();
    TransferLink(const TransferLink&) = delete;
    TransferLink& operator=(const TransferLink&) = delete;

    // Sends the setup request.
    void start();
    // One frame as ReadFrame hands it out.
    void on_frame(std::span<const std::uint8_t> frame);
    // IDT_SETUP_RESPONSE, IDT_WRITE_RESPONSE or IDT_FINISH_RESPONSE expired.
    void on_timer(int id);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex
