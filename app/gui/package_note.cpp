#include "app/package_note.h"

#include "app/gui/upgrader_dialog.h"

namespace tarvex::gui {

QString CQORBIT_UPGRADERDlg::PackageNote(int string_number) {
    // The first message a refused package brings carries the note.
    if (!package_note_due_) return {};
    package_note_due_ = false;
    if (!is_package_refusal(string_number)) return {};
    const std::string note = package_note(m_strPath.toStdString());
    return note.empty() ? QString() : QStringLiteral("\n\n") + QString::fromStdString(note);
}

}  // namespace tarvex::gui
