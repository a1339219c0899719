#pragma once
// Carries the log model's new lines from the upgrade thread to the log window on the Qt main
// thread. The upgrade thread only queues a line and, for the first line of a batch, posts one Qt
// event: it never waits for the window to insert or draw. The main thread takes the whole batch
// at once, so a burst of lines costs one insertion and one repaint.
#include <QObject>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/log_model.h"

namespace tarvex::gui {

class CATLog;

class LogFeed : public QObject {
  public:
    // Lives on the Qt main thread, beside the window it feeds.
    explicit LogFeed(CATLog& window, QObject* parent = nullptr);
    ~LogFeed() override;

    // Run on the thread that adds the model's lines (the upgrade thread), so that no line falls
    // between the copy of what the model holds and the first line passed on: the window gets
    // every line once, in order.
    void attach(LogModel& model);
    // Inserts what has been queued (the queued event does the same).
    void deliver();

  private:
    struct Queue;
    CATLog& window_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace tarvex::gui
