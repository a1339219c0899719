#pragma once
// Message boxes as a Windows user knows them: the first button is the default, so Enter answers
// it, and Esc gives the cancelling answer (Cancel, No, or OK when OK is the only button).
#include <QMessageBox>

#include "app/window_view.h"

class QWidget;

namespace tarvex::gui {

// The box over `owner`, above the log window (which stays on top), not shown yet. It is deleted
// once closed.
QMessageBox* make_box(QWidget* owner, const BoxText& box);
// What the user answered a box made by make_box, once it has closed.
BoxAnswer answer_of(const QMessageBox& box, BoxButtons buttons);

}  // namespace tarvex::gui
