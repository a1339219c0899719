#include "app/gui/log_window.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace tarvex::gui {

QColor colour_of(std::uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

CATLog::CATLog(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("Dialog"));
    setModal(false);

    menu_ = new QMenu(QStringLiteral("Menu"), this);
    clean_ = menu_->addAction(QStringLiteral("&Clean"));
    exit_ = menu_->addAction(QStringLiteral("&Exit"));
    connect(clean_, &QAction::triggered, this, &CATLog::clean);
    connect(exit_, &QAction::triggered, this, &CATLog::OnExit);
    auto* bar = new QMenuBar(this);
    bar->addMenu(menu_);

    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setUndoRedoEnabled(false);
    // The handset's diagnostic lines are partly Korean: the Hangul fonts of the package's
    // dependency come right after the desktop's own, whatever fontconfig would pick itself.
    QFont font = view_->font();
    font.setFamilies(
        {font.family(), QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR")});
    view_->setFont(font);
    // The window's own menu replaces the editor's (right button anywhere in the window).
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->viewport()->installEventFilter(this);
    // The window's own keys, wherever its focus is (the text, or none in it).
    view_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(bar);
    layout->addWidget(view_);

    setGeometry(kX, kY, kWidth, kHeight);
}

QRect CATLog::fitted(const QRect& available, const QMargins& frame) {
    QRect outer = QRect(kX, kY, kWidth, kHeight).marginsAdded(frame);
    outer.setWidth(std::min(outer.width(), available.width()));
    outer.setHeight(std::min(outer.height(), available.height()));
    if (outer.right() > available.right()) outer.moveRight(available.right());
    if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
    if (outer.left() < available.left()) outer.moveLeft(available.left());
    if (outer.top() < available.top()) outer.moveTop(available.top());
    return outer.marginsRemoved(frame);
}

void CATLog::showEvent(QShowEvent* event) {
    // At double scale 700 pixels are 1400 on the screen: more than a laptop's height. Before the
    // window manager has framed the window its frame is not known; a title bar is reckoned.
    if (QScreen* on = screen()) {
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (frame.isNull()) frame.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight));
        const QRect available = on->availableGeometry();
        if (!available.contains(geometry().marginsAdded(frame)))
            setGeometry(fitted(available, frame));
    }
    QDialog::showEvent(event);
}

QAction* CATLog::action(CommandId id) const {
    return id == ID_MENU_CLEAN ? clean_ : exit_;
}

void CATLog::append_lines(std::span<const LogLine> lines) {
    if (lines.empty()) return;
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextCharFormat format;
    for (const LogLine& line : lines) {
        format.setForeground(colour_of(line.colour));
        QString text =
            QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size()));
        // The text goes in as it is, so a line that brings a break of its own in the middle and
        // none at the end runs on into the next, as it always has. CR LF and a lone CR are one
        // line break each.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        cursor.insertText(text, format);
    }
    cursor.endEditBlock();
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CATLog::clean() {
    view_->clear();
    if (clean_request_) clean_request_();
}

QString CATLog::text() const {
    return view_->toPlainText();
}

int CATLog::line_count() const {
    // The last paragraph is the empty one after the last line break.
    const QTextDocument* doc = view_->document();
    return doc->blockCount() - (doc->lastBlock().length() <= 1 ? 1 : 0);
}

std::uint32_t CATLog::line_colour(int index) const {
    const QTextBlock block = view_->document()->findBlockByNumber(index);
    if (!block.isValid()) return 0;
    const QColor c = block.begin().fragment().charFormat().foreground().color();
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
}

void CATLog::OnExit() {
    if (toggle_request_) toggle_request_();
}

bool CATLog::OnKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    // Ctrl+D is the main window's key for this window; a technician reading the log has the focus
    // here, and the same key hides it again.
    if (mods == Qt::ControlModifier && key.key() == Qt::Key_D) {
        OnExit();
        return true;
    }
    if (mods != Qt::NoModifier) return false;
    // A read-only text takes no cursor keys of its own unless it has the focus: the log scrolls
    // by these keys wherever the focus is in the window.
    QScrollBar* bar = view_->verticalScrollBar();
    switch (key.key()) {
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return true;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return true;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return true;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return true;
        default:
            return false;
    }
}

void CATLog::keyPressEvent(QKeyEvent* event) {
    if (OnKey(*event)) return;
    // Esc asks the worker, then is Cancel as in any dialog: the window hides at once.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) OnExit();
    QDialog::keyPressEvent(event);
}

bool CATLog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress &&
        OnKey(*static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        menu_->popup(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tarvex::gui
