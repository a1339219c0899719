#include "app/gui/message_boxes.h"

#include <QAbstractButton>
#include <QPushButton>

namespace tarvex::gui {

int show_box(QWidget* owner, const BoxRequest& request) {
    QMessageBox box(owner);
    box.setIcon(request.icon);
    box.setText(request.text);
    box.setWindowTitle(request.title);
    // The log window stays on top of the desktop: a box that waits for an answer must not hide
    // under it.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    switch (request.buttons) {
        case BoxButtons::ok:
            first = box.addButton(QMessageBox::Ok);
            break;
        case BoxButtons::ok_cancel:
            first = box.addButton(QMessageBox::Ok);
            second = box.addButton(QMessageBox::Cancel);
            break;
        case BoxButtons::yes_no:
            first = box.addButton(QMessageBox::Yes);
            second = box.addButton(QMessageBox::No);
            break;
    }
    box.setDefaultButton(first);
    box.setEscapeButton(second ? second : first);
    box.exec();
    const bool yes_side = box.clickedButton() == first;
    switch (request.buttons) {
        case BoxButtons::ok:
            return IDOK;
        case BoxButtons::ok_cancel:
            return yes_side ? IDOK : IDCANCEL;
        case BoxButtons::yes_no:
            return yes_side ? IDYES : IDNO;
    }
    return IDCANCEL;
}

}  // namespace tarvex::gui
