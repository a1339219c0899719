/*
 * Adapts a segment transfer to plain callbacks. Start, frames and timer expiries are forwarded to
 * the transfer as they come, while its timer requests and its ending travel back through the hooks
 * held in Impl.
 */
#include "engine/worker_transfer.h"

#include "engine/segment_transfer.h"

namespace tarvex {

struct TransferLink::Impl final : TransferTimers {
    explicit Impl(TransferLinkHooks h) : hooks(std::move(h)) {}
    void SetTimer(int id, int period_ms) override { hooks.set_timer(id, period_ms); }
    void KillTimer(int id) override { hooks.kill_timer(id); }

    // Declared before transfer, so destroyed after it: the hooks still exist while the transfer is
    // torn down.
    TransferLinkHooks hooks;
    std::unique_ptr<SegmentTransfer> transfer;
};

TransferLink::TransferLink(ComPort& port, LogSink& log, TransferLinkHooks hooks,
                           TransferLinkConfig config)
    : impl_(std::make_unique<Impl>(std::move(hooks))) {
    TransferConfig c;
    // Only a view is handed on, so the image bytes must outlive the transfer's use of them.
    c.image = config.image;
    c.setup_mode = config.setup_mode;
    c.line_rate = config.line_rate;
    c.stack_text = std::move(config.stack_text);
    c.handset_bsp_valid = config.handset_bsp_valid;
    c.dump_mode = std::move(config.dump_mode);
    Impl* impl = impl_.get();
    // The ending may destroy this link, and the transfer with it: nothing of either is touched
    // after the hook returns.
    impl->transfer = std::make_unique<SegmentTransfer>(port, *impl, log, impl->hooks.notify,
                                                       std::move(c), [impl](TransferEnd end) {
                                                           // Called through a local copy, because the hook may
                                                           // destroy Impl and with it the stored function while
                                                           // it runs.
                                                           auto on_end = impl->hooks.on_end;
                                                           on_end(end.disconnect_reason);
                                                       });
}

// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
TransferLink::~TransferLink() = default;

void TransferLink::start() {
    impl_->transfer->start();
}

void TransferLink::on_frame(std::span<const std::uint8_t> frame) {
    impl_->transfer->on_frame(frame);
}

void TransferLink::on_timer(int id) {
    impl_->transfer->on_timer(id);
}

}  // namespace tarvex
