#pragma once
// CATLog: the log window of development mode. A separate top-level window ("Dialog", 400 x 700 at
// 0, 200, always on top, hidden at start) with time-stamped lines, each in its colour, as the log
// model formats them. Its menu bar and its context menu are one "Menu" with "&Clean" and "&Exit".
//
// The worker decides when it is shown (its flag m_bLogShown): Exit, Esc and Ctrl+D ask the worker
// to toggle it. The close box and Esc hide it at once without telling the worker, so the worker's
// flag may say "shown" for a hidden window; the next toggle then only clears the flag.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/log_model.h"

class QKeyEvent;
class QMenu;
class QAction;
class QPlainTextEdit;

namespace tarvex::gui {

class CATLog : public QDialog {
  public:
    enum CommandId : int { ID_MENU_CLEAN = 32771, ID_MENU_EXIT = 32779 };
    static constexpr int kX = 0, kY = 200, kWidth = 400, kHeight = 700;

    explicit CATLog(QWidget* parent = nullptr);

    // The window's place (its client area) on a screen whose free area is `available`, with this
    // frame around it: 400 x 700 at 0, 200 where that fits; otherwise moved, and cut only as far
    // as needed, so that the whole window with its frame is on the screen.
    static QRect fitted(const QRect& available, const QMargins& frame);

    // Posts LOG_WND_TOGGLE to the worker (Exit, Esc, Ctrl+D).
    void set_toggle_request(std::function<void()> request) { toggle_request_ = std::move(request); }
    // Clean also empties the log's model, which keeps every line until then.
    void set_clean_request(std::function<void()> request) { clean_request_ = std::move(request); }

    // AddLine for lines the model has formatted: appended at the end, each in its colour, and the
    // end kept in view.
    void append_lines(std::span<const LogLine> lines);
    // Clean: the whole text replaced by nothing.
    void clean();

    QString text() const;
    int line_count() const;
    // The colour of the first character of line `index` (0x00BBGGRR).
    std::uint32_t line_colour(int index) const;
    QMenu* menu() const { return menu_; }
    QAction* action(CommandId id) const;
    QPlainTextEdit* view() const { return view_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnExit();
    // Ctrl+D and the keys that scroll the log; true when the key was one of them.
    bool OnKey(const QKeyEvent& key);

    QPlainTextEdit* view_;
    QMenu* menu_;
    QAction* clean_;
    QAction* exit_;
    std::function<void()> toggle_request_;
    std::function<void()> clean_request_;
};

// 0x00BBGGRR as Qt's colour.
QColor colour_of(std::uint32_t bgr);

}  // namespace tarvex::gui
