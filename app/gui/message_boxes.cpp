/*
 * Turns a description of a question or notice into a Qt message box, and the button that closed it
 * back into an answer. The two halves share one convention: make_box gives the affirmative button
 * the default role, and answer_of recognises it by that role alone. Both must therefore be given
 * the same button set.
 */
#include "app/gui/message_boxes.h"

#include <QAbstractButton>
#include <QPushButton>

namespace tarvex::gui {

namespace {

QMessageBox::Icon qt_icon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::information:
            return QMessageBox::Information;
        case BoxIcon::question:
            return QMessageBox::Question;
        case BoxIcon::warning:
            return QMessageBox::Warning;
        case BoxIcon::error:
            return QMessageBox::Critical;
        case BoxIcon::none:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox* make_box(QWidget* owner, const BoxText& text) {
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(qt_icon(text.icon));
    box->setText(QString::fromStdString(text.text));
    box->setWindowTitle(QString::fromStdString(text.caption));
    // The log window stays on top of the desktop: a box that waits for an answer must not hide
    // under it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    switch (text.buttons) {
        case BoxButtons::ok:
            first = box->addButton(QMessageBox::Ok);
            break;
        case BoxButtons::ok_cancel:
            first = box->addButton(QMessageBox::Ok);
            second = box->addButton(QMessageBox::Cancel);
            break;
        case BoxButtons::yes_no:
            first = box->addButton(QMessageBox::Yes);
            second = box->addButton(QMessageBox::No);
            break;
    }
    box->setDefaultButton(first);
    // With two buttons Esc picks the second; with OK alone it picks OK, so the box can still be
    // dismissed from the keyboard.
    box->setEscapeButton(second ? second : first);
    return box;
}

// Call this while the box still exists, as it deletes itself on closing. Anything but the default
// button, including no clicked button, counts as Cancel or No.
BoxAnswer answer_of(const QMessageBox& box, BoxButtons buttons) {
    const bool yes_side = box.clickedButton() == box.defaultButton();
    switch (buttons) {
        case BoxButtons::ok:
            return BoxAnswer::ok;
        case BoxButtons::ok_cancel:
            return yes_side ? BoxAnswer::ok : BoxAnswer::cancel;
        case BoxButtons::yes_no:
            break;
    }
    return yes_side ? BoxAnswer::yes : BoxAnswer::no;
}

}  // namespace tarvex::gui
