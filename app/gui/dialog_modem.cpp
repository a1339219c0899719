// The main window's side of the second upgrade path, over the handset's USB modem port. Until
// that path exists this program finds no modem ports, so re-detection always counts the worker's
// handsets and Start always takes the worker path.
#include "app/gui/upgrader_dialog.h"

namespace tarvex::gui {

// Re-detection: the number of handset modem ports present (m_nModemCount).
int CQORBIT_UPGRADERDlg::ScanModemPorts() {
    return 0;
}

// Upgrade another over the modem port: re-read the package for that path before Start.
void CQORBIT_UPGRADERDlg::PrepareModemUpgrade() {}

// Start with m_nModemCount != 0. Unreachable while ScanModemPorts finds none; should it be
// reached, the controls come back rather than stay disabled.
void CQORBIT_UPGRADERDlg::StartModemUpgrade() {
    EnableSixControls(true);
}

}  // namespace tarvex::gui
