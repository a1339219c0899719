#pragma once
// Message boxes as a Windows user knows them: the first button is the default, so Enter answers
// it, and Esc gives the cancelling answer (Cancel, No, or OK when OK is the only button).
#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarvex::gui {

// Answers, numbered as the rest of the system numbers them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class BoxButtons { ok, ok_cancel, yes_no };

struct BoxRequest {
    QString text;
    QString title;  // empty: the standard box, whose title is the (empty) application name
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    BoxButtons buttons = BoxButtons::ok;
};

// Shows the box modally over `owner`, above the log window (which stays on top), and returns
// the answer.
int show_box(QWidget* owner, const BoxRequest& request);

}  // namespace tarvex::gui
