// What the worker asks of this front end. The hooks run on the upgrade thread and must return at
// once, so each hands its work to the Qt main thread, the only one that may touch widgets.
#include <QMessageBox>
#include <QMetaObject>

#include "app/gui/upgrader_dialog.h"

namespace tarvex::gui {

namespace {
// A box that does not wait: the worker goes on while it is open, and several may be open.
void show_modeless(QWidget* owner, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
}  // namespace

void CQORBIT_UPGRADERDlg::configure_worker_hooks(FrontEndHooks& hooks) {
    // The dialog outlives the upgrade thread (its destruction joins it), so `this` stays valid.
    hooks.cable_lost_warning = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                show_modeless(this, QStringLiteral("Warning"),
                              QStringLiteral("Cable connection lost!\n Turn off and on modem and "
                                             "Retry again"));
            },
            Qt::QueuedConnection);
    };
    hooks.message_box = [this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, t = QString::fromStdString(text)] { show_modeless(this, QString(), t); },
            Qt::QueuedConnection);
    };
}

}  // namespace tarvex::gui
