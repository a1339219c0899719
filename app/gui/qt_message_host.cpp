#include "app/gui/qt_message_host.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace tarvex::gui {

namespace {
const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// Shared with the waker, which other threads may be running while the host goes away.
struct QtMessageHost::Link {
    std::mutex mutex;
    QObject* target = nullptr;
    // One pump event in Qt's queue is enough however often the loop is woken.
    std::atomic<bool> queued{false};
};

QtMessageHost::QtMessageHost(platform::MessageLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), link_(std::make_shared<Link>()) {
    link_->target = this;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &QtMessageHost::pump);
    loop_.set_waker([link = link_] {
        std::lock_guard lock(link->mutex);
        if (link->target && !link->queued.exchange(true))
            QCoreApplication::postEvent(link->target, new QEvent(kPumpEvent));
    });
    // Whatever was queued before the host existed.
    link_->queued = true;
    QCoreApplication::postEvent(this, new QEvent(kPumpEvent));
}

QtMessageHost::~QtMessageHost() {
    loop_.set_waker(nullptr);
    std::lock_guard lock(link_->mutex);
    link_->target = nullptr;
}

bool QtMessageHost::event(QEvent* e) {
    if (e->type() == kPumpEvent) {
        pump();
        return true;
    }
    return QObject::event(e);
}

void QtMessageHost::pump() {
    link_->queued = false;
    loop_.process_pending();
    // A test's virtual clock moves only when the test moves it; nothing to wait for in real time.
    if (loop_.clock().is_virtual()) return;
    if (const auto due = loop_.next_timer_due()) {
        const auto wait = std::max<std::int64_t>(0, *due - loop_.clock().now_ms());
        timer_.start(static_cast<int>(std::min<std::int64_t>(wait, 24 * 3600 * 1000)));
    } else {
        timer_.stop();
    }
}

}  // namespace tarvex::gui
