#pragma once
// CAdmComSetup: Port Setup, the small modal dialog of development mode in which the user names the
// handset's port. It shows the ports the worker found (already in order), preselects the port text
// it was given, and answers with the texts of its two lists; the baud list is hidden, so the rate
// is always the first of the table, 115200.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "engine/upgrade_worker.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tarvex::gui {

class CAdmComSetup : public QDialog {
  public:
    enum ControlId : int { IDOK = 1, IDCANCEL = 2, IDC_PORT_LIST = 1001, IDC_BAUD_LIST = 1002 };
    static const QStringList& baud_table();

    explicit CAdmComSetup(const PortSetupRequest& request, QWidget* parent = nullptr);

    // The texts of the two lists when OK was chosen.
    PortSetupAnswer answer() const { return answer_; }

    QComboBox* port_list() const { return port_list_; }
    QComboBox* baud_list() const { return baud_list_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

    void accept() override;

  private:
    QComboBox* port_list_;
    QComboBox* baud_list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    PortSetupAnswer answer_;
};

}  // namespace tarvex::gui
