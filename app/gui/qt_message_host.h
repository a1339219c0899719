#pragma once
// Runs the calling thread's message loop inside Qt's event loop: the loop's waker posts one Qt
// event to the main thread, whose handler handles everything pending, and the loop's next timer
// is a single-shot QTimer. Because the handling happens in Qt's event dispatch, it goes on while
// the main thread sits in a modal box or a file dialog (their nested event loops dispatch too),
// so the worker's sent messages are answered whatever the window is showing.
#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/message_loop.h"

namespace tarvex::gui {

class QtMessageHost : public QObject {
  public:
    // The loop must belong to the calling thread (Qt's main thread) and outlive the host.
    explicit QtMessageHost(platform::MessageLoop& loop, QObject* parent = nullptr);
    ~QtMessageHost() override;

    // Handles everything pending now and re-arms the timer for the next expiry.
    void pump();

  protected:
    bool event(QEvent* e) override;

  private:
    struct Link;
    platform::MessageLoop& loop_;
    QTimer timer_;
    std::shared_ptr<Link> link_;
};

}  // namespace tarvex::gui
