/*
 * Hands log lines from one thread to another through a queue under a mutex. The listener appends a
 * line and posts a deliver() event when the queue was empty; deliver() empties it into the window.
 */
#include "app/gui/log_feed.h"

#include <QMetaObject>

#include "app/gui/log_window.h"

namespace tarvex::gui {

// Shared with the model's listener, which may outlive the feed (the worker goes last).
struct LogFeed::Queue {
    std::mutex mutex;
    LogFeed* target = nullptr;
    std::vector<LogLine> lines;
};

LogFeed::LogFeed(CATLog& window, QObject* parent)
    : QObject(parent), window_(window), queue_(std::make_shared<Queue>()) {
    queue_->target = this;
}

LogFeed::~LogFeed() {
    // Waits for a listener that is just posting to target; later ones find null and drop their
    // lines.
    std::lock_guard lock(queue_->mutex);
    queue_->target = nullptr;
}

void LogFeed::attach(LogModel& model) {
    {
        std::vector<LogLine> earlier = model.lines();
        std::lock_guard lock(queue_->mutex);
        if (!earlier.empty() && queue_->target) {
            if (queue_->lines.empty())
                QMetaObject::invokeMethod(queue_->target, &LogFeed::deliver, Qt::QueuedConnection);
            queue_->lines.insert(queue_->lines.end(), std::make_move_iterator(earlier.begin()),
                                 std::make_move_iterator(earlier.end()));
        }
    }
    // Captures the shared queue, not this, so the listener can still run after the feed is gone.
    model.set_listener([queue = queue_](const LogLine& line) {
        std::lock_guard lock(queue->mutex);
        if (!queue->target) return;
        // One event per batch: the event inserts everything queued by the time it runs.
        if (queue->lines.empty())
            QMetaObject::invokeMethod(queue->target, &LogFeed::deliver, Qt::QueuedConnection);
        queue->lines.push_back(line);
    });
}

void LogFeed::deliver() {
    std::vector<LogLine> batch;
    {
        std::lock_guard lock(queue_->mutex);
        // Swapping keeps the lock short: the slow insertion runs after it is released.
        batch.swap(queue_->lines);
    }
    window_.append_lines(batch);
}

}  // namespace tarvex::gui
