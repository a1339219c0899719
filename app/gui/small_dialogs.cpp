#include "app/gui/small_dialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

#include "app/gui/skin.h"
#include "app/strings.h"
#include "platform/program_text.h"

namespace tarvex::gui {

namespace {
QString table_text(int number) {
    return QString::fromStdString(load_string(number).value_or(""));
}
}  // namespace

QString version_text() {
    const std::string_view version = platform::product_version();
    return QStringLiteral("(v%1)").arg(
        QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
}

void prepare_package_dialog(QFileDialog& dialog) {
    // Both kinds at once first: a technician should not have to know which one he was sent.
    dialog.setNameFilters({QStringLiteral("Tarvex upgrade packages (*.stf *.bin)"),
                           QStringLiteral("Quorvel Tarvex Software Binary (*.stf)"),
                           QStringLiteral("Quorvel Tarvex Software Binary (*.bin)")});
    dialog.setViewMode(QFileDialog::Detail);
    // The name takes what the size, type and date leave; those three are as wide as they need.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Room for a long package name beside them, within the screen.
    QSize size(820, 480);
    if (const QScreen* screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(size);
}

CViewDialog::CViewDialog(QWidget* parent) : QDialog(parent) {
    // Above the log window, which stays on top.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // It waits for the main window's answer only: the log window stays usable meanwhile, to
    // scroll back through the run that just ended.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("  "));
    auto* text = new QLabel(QStringLiteral("You can exit or upgrade another phone now."), this);
    // The box is as wide as its text needs in the desktop's font, at least its usual width.
    const int margin = dialog_units_x(7);
    const int width = std::max(dialog_units_x(158), text->sizeHint().width() + 2 * margin);
    setFixedSize(width, dialog_units_y(49));
    text->setGeometry(margin, dialog_units_y(7), width - 2 * margin, dialog_units_y(12));
    upgrade_ = new QPushButton(QStringLiteral("&Upgrade"), this);
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    const int button_width = dialog_units_x(50);
    const int gap = dialog_units_x(14);
    const int left = (width - 2 * button_width - gap) / 2;
    upgrade_->setGeometry(left, dialog_units_y(27), button_width, dialog_units_y(14));
    exit_->setGeometry(left + button_width + gap, dialog_units_y(27), button_width,
                       dialog_units_y(14));
    upgrade_->setDefault(true);
    upgrade_->setFocus();
    connect(upgrade_, &QPushButton::clicked, this, &QDialog::accept);
    connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setFixedSize(dialog_units_x(247), dialog_units_y(62));
    const QString name = table_text(IDS_APP_NAME);
    m_strVersion = name + QStringLiteral(" ") + QStringLiteral("Version %1").arg(version_text()) +
                   QStringLiteral(" ");
    m_strNotice = table_text(IDS_RIGHTS_NOTICE);
    setWindowTitle(QStringLiteral("About ") + name + QStringLiteral(" "));

    auto* icon = new QLabel(this);
    // Of the icon's sizes, the one for this screen's pixel ratio: sharp at double scale too.
    icon->setPixmap(program_icon().pixmap(QSize(32, 32), devicePixelRatioF()));
    icon->setGeometry(dialog_units_x(13), dialog_units_y(18), dialog_units_x(20),
                      dialog_units_y(20));
    version_ = new QLabel(m_strVersion, this);
    version_->setObjectName(QStringLiteral("1015"));
    version_->setGeometry(dialog_units_x(54), dialog_units_y(18), dialog_units_x(190),
                          dialog_units_y(11));
    notice_ = new QLabel(m_strNotice, this);
    notice_->setObjectName(QStringLiteral("1016"));
    notice_->setGeometry(dialog_units_x(54), dialog_units_y(36), dialog_units_x(190),
                         dialog_units_y(11));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(dialog_units_x(195), dialog_units_y(46), dialog_units_x(50),
                    dialog_units_y(14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace tarvex::gui
