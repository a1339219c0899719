/*
 * Builds a small fixed-size dialog from a request, preselecting the port and rate it names, and
 * keeps the chosen texts when OK is pressed. Positions are given in dialog units and converted to
 * pixels. After Cancel the answer stays default-constructed, so callers need the dialog's result
 * before using it.
 */
#include "app/gui/port_setup_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace tarvex::gui {

namespace {

// Dialog units of the shell dialog font (base units 6 x 13 pixels per 4 x 8 units at 96 dpi).
QRect units(int x, int y, int w, int h) {
    // Multiplying first keeps the fraction until the integer division drops it: 140 x 60 units
    // become 210 x 97 pixels, from 97.5.
    return QRect(x * 6 / 4, y * 13 / 8, w * 6 / 4, h * 13 / 8);
}

// Fills the list and selects the entry equal to `text` (exact, the last one wins), else the
// first.
void fill(QComboBox* list, const QStringList& entries, const QString& text) {
    int remembered = -1;
    for (const QString& entry : entries) {
        list->addItem(entry);
        if (entry == text) remembered = list->count() - 1;
    }
    // For COM3, COM5 and the text COM5 this selects index 1; an unknown text selects 0. An empty
    // list keeps no selection, and its text reads as empty.
    if (list->count() > 0) list->setCurrentIndex(remembered >= 0 ? remembered : 0);
}

}  // namespace

const QStringList& CAdmComSetup::baud_table() {
    static const QStringList table = {QStringLiteral("115200"), QStringLiteral("460800")};
    return table;
}

CAdmComSetup::CAdmComSetup(const PortSetupRequest& request, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QString());
    setFixedSize(units(0, 0, 140, 60).size());

    auto* port_label = new QLabel(QStringLiteral("Port"), this);
    port_label->setGeometry(units(11, 12, 16, 10));
    auto* baud_label = new QLabel(QStringLiteral("Baud"), this);
    baud_label->setGeometry(units(11, 33, 21, 10));
    baud_label->hide();

    port_list_ = new QComboBox(this);
    port_list_->setObjectName(QStringLiteral("1001"));
    port_list_->setGeometry(units(49, 11, 68, 12));
    baud_list_ = new QComboBox(this);
    baud_list_->setObjectName(QStringLiteral("1002"));
    baud_list_->setGeometry(units(49, 31, 68, 12));
    // The hidden list spans units 31 to 43 and the buttons start at 39, so showing it would need a
    // new layout.
    baud_list_->hide();

    ok_ = new QPushButton(QStringLiteral("확인"), this);
    ok_->setGeometry(units(20, 39, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("취소"), this);
    cancel_->setGeometry(units(73, 39, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &CAdmComSetup::accept);
    connect(cancel_, &QPushButton::clicked, this, &CAdmComSetup::reject);

    QStringList ports;
    for (const std::string& p : request.ports) ports << QString::fromStdString(p);
    // A port text in the device form "\\.\COM5" is compared without its prefix.
    QString port_text = QString::fromStdString(request.port_text);
    if (port_text.startsWith(QLatin1Char('\\'))) port_text.remove(0, 4);
    fill(port_list_, ports, port_text);
    // Hidden or not, this list supplies the answer's rate: a request with 460800 selects index 1
    // and gets 460800 back.
    fill(baud_list_, baud_table(), QString::fromStdString(request.baud_text));
}

void CAdmComSetup::accept() {
    // The texts are stored before the base class closes the dialog, so handlers of its finished
    // signal already see them.
    answer_.port_text = port_list_->currentText().toStdString();
    answer_.baud_text = baud_list_->currentText().toStdString();
    QDialog::accept();
}

}  // namespace tarvex::gui
