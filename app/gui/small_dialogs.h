#pragma once
// The main window's two small modal dialogs: the completion dialog (upgrade another phone or
// exit) and the about box.
#include <QDialog>
#include <QString>

class QFileDialog;
class QLabel;
class QPushButton;

namespace tarvex::gui {

// Sizes in dialog units of the shell dialog font become pixels at its base units (6 x 13 pixels
// per 4 x 8 units at 96 dots per inch).
constexpr int dialog_units_x(int du) {
    return du * 6 / 4;
}
constexpr int dialog_units_y(int du) {
    return du * 13 / 8;
}

// "(v0.5)": the product's version as the title and the about box show it.
QString version_text();

// The Open dialog's filters (both kinds of package first, then each) and a file list whose
// columns show whole names, sizes, types and dates.
void prepare_package_dialog(QFileDialog& dialog);

// "You can exit or upgrade another phone now.": "&Upgrade" (the default, Enter) accepts, "Exit"
// and Esc reject.
class CViewDialog : public QDialog {
  public:
    explicit CViewDialog(QWidget* parent);
    QPushButton* upgrade_button() const { return upgrade_; }
    QPushButton* exit_button() const { return exit_; }

  private:
    QPushButton* upgrade_;
    QPushButton* exit_;
};

// Name, version and the maker's rights notice.
class CAboutDlg : public QDialog {
  public:
    explicit CAboutDlg(QWidget* parent);
    QString m_strVersion;
    QString m_strNotice;

  private:
    QLabel* version_;
    QLabel* notice_;
};

}  // namespace tarvex::gui
