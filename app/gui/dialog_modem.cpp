// The main window's side of the second upgrade path, over the handset's USB modem port. The
// window counts the handset's modem ports itself (at re-detection, and at every other Start with a
// package that carries a modem-port image), then hands the checks and the run to its ModemSession's
// thread and shows what that thread reports. A package is checked against the handset before every
// run that did not check it already, so a package opened in between is never written unchecked.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "app/app_settings.h"
#include "app/gui/skin.h"
#include "app/gui/small_dialogs.h"
#include "app/gui/upgrader_dialog.h"
#include "app/modem_session.h"
#include "app/strings.h"

namespace tarvex::gui {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

// The run's answer when it did not get past the checks at Start.
constexpr int kNotStarted = -1;

QColor colour_of(std::uint32_t colorref) {
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

}  // namespace

ModemSession& CQORBIT_UPGRADERDlg::modem() {
    if (!modem_) {
        static const MemoryRegistry kNoPorts;
        modem_ = std::make_unique<ModemSession>(options_.registry ? *options_.registry : kNoPorts,
                                                options_.make_modem_device, loop_.clock(), hwnd());
    }
    // The log window is the worker's: the lines go wherever the worker is now.
    modem_->set_log_window(m_pUpgradeProc ? m_pUpgradeProc->main_window() : 0, modem_log_);
    return *modem_;
}

bool CQORBIT_UPGRADERDlg::modem_busy() const {
    return modem_ && modem_->running();
}

// Counts the handset's modem ports (about 1.5 s a port) on the modem thread, at re-detection and
// at every Start with a modem-port package; the window paints meanwhile, under the wait cursor,
// and AfterModemScan goes on with the count.
void CQORBIT_UPGRADERDlg::ScanModemPorts(ModemScan purpose) {
    ModemSession& s = modem();
    status(IDS_INIT_IN_PROGRESS_1_OF_2);
    m_progress->setRange(0, 100);
    m_progress->setValue(10);
    if (purpose == ModemScan::start) {
        // Nothing may start another run while the count is under way.
        m_start->setEnabled(false);
        m_open->setEnabled(false);
    }
    modem_scan_ = purpose;
    const bool started = s.run(ModemJob::scan, [&p = s.port(), &r = s.report()] {
        (void)p.ScanModemPorts([&r](int i) { r.progress(i); });
        return p.m_nModemCount;
    });
    if (started) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    // Another job runs (Start and Open are off meanwhile) or the window is closing: the last
    // count stands.
    if (!shutting_down()) AfterModemScan(purpose, m_nModemCount);
}

void CQORBIT_UPGRADERDlg::AfterModemScan(ModemScan purpose, int count) {
    m_nModemCount = count;
    m_progress->setValue(100);
    if (purpose == ModemScan::redetection) {
        if (m_nModemCount > 1) {
            window_->send(WM_USER_DEVICE_COUNT, 2, 0);
        } else if (m_pUpgradeProc) {
            platform::post_message(m_pUpgradeProc->main_window(), WM_USER_DEVICE_CHECK, 0, 0);
        }
        return;
    }
    // Start goes on as it would have without the count: the controls as Start found them.
    m_start->setEnabled(true);
    m_open->setEnabled(true);
    if (m_nModemCount == 0) {
        StartWorker();  // the worker looks on the FTDI ports
        return;
    }
    if (m_nModemCount == 1) {
        StartModemUpgrade();
        return;
    }
    ShowRunNotDone();
    box({QString::fromStdString(load_string(IDS_MULTIPLE_HANDSETS, vendor_address_).value_or("")),
         QString::fromStdString(load_string(IDS_APP_NAME).value_or("")), QMessageBox::Warning,
         BoxButtons::ok});
}

// The package is opened again for the modem path and its image checked against the handset on
// the modem thread; WM_USER_MODEM_DONE goes on from there.
bool CQORBIT_UPGRADERDlg::PrepareModemUpgrade() {
    ModemSession& s = modem();
    if (s.running()) return true;  // the checks are under way already
    if (!m_pUpgradeProc) return false;
    const std::string path = m_strPath.toStdString();
    bool usable = false;
    std::string image;
    m_pUpgradeProc->call_on_worker([&](CUpgradeWorker& w) { w.set_package_path(path); });
    // Through the upgrade thread's own Open: the digest logged, and --expect-sha256 checked
    // before the modem port is touched.
    usable = m_pUpgradeProc->open_package();
    m_pUpgradeProc->call_on_worker([&](CUpgradeWorker& w) {
        if (usable && w.package().m_old_binary_ready) image = w.package().m_old_binary_path;
    });
    modem_prepared_path_ = m_strPath;
    opened_path_ = usable ? m_strPath : QString();
    opened_modem_image_ = !image.empty();
    if (!usable) {
        // The package has told the user why (and given the controls back); no Start follows.
        if (modem_start_pending()) Become(Situation::ready);
        modem_prepared_path_.clear();
        return false;
    }
    const bool then_start = modem_start_pending();
    if (s.run(ModemJob::prepare,
              [&u = s.upgrade(), image] { return static_cast<int>(u.PrepareModemUpgrade(image)); }))
        Become(then_start ? Situation::checking_then_start : Situation::checking_modem_handset);
    return true;
}

// Start with m_nModemCount != 0.
void CQORBIT_UPGRADERDlg::StartModemUpgrade() {
    ModemSession& s = modem();
    if (s.running()) {
        // The checks are under way: Start follows them when they allow it.
        if (situation_ == Situation::checking_modem_handset) Become(Situation::checking_then_start);
        return;
    }
    if (m_strPath.isEmpty()) {
        box({QString::fromStdString(load_string(IDS_SELECT_FILE).value_or("")),
             QString::fromStdString(load_string(IDS_APP_NAME).value_or("")), QMessageBox::Warning,
             BoxButtons::ok});
        return;
    }
    if (modem_prepared_path_ != m_strPath) {
        Become(Situation::checking_then_start);
        EnableSixControls(false);
        PrepareModemUpgrade();
        return;
    }
    modem_message_shown_ = false;
    m_progress->setPalette(QPalette());
    m_progress->setRange(0, 100);
    const bool skip = m_bSkipConfirm != 0;
    m_bSkipConfirm = 0;
    EnableSixControls(false);
    const bool started = s.run(ModemJob::run, [&u = s.upgrade(), skip] {
        if (!u.Start(skip)) return kNotStarted;
        return u.RunModemUpgrade().completed() ? 0 : 1;
    });
    Become(started ? Situation::modem_run : Situation::ready);
}

LRESULT CQORBIT_UPGRADERDlg::OnModemCall(const ModemCall& call) {
    const bool ending = end_after_modem();
    auto shown_text = [&] {
        if (call.number == 0) return QString::fromStdString(call.text);
        return QString::fromStdString(
            load_string(call.number, vendor_address_).value_or(call.text));
    };
    const QString caption = QString::fromStdString(load_string(IDS_APP_NAME).value_or(""));
    switch (call.kind) {
        case ModemCall::Kind::status:
            SetStatus(QString::fromStdString(call.text));
            return 1;
        case ModemCall::Kind::progress:
            m_progress->setValue(call.number);
            return 1;
        case ModemCall::Kind::message:
            if (ending) return 1;  // the user asked to close: nothing more to read
            modem_message_shown_ = true;
            box({shown_text(), caption, QMessageBox::Warning, BoxButtons::ok});
            return 1;
        case ModemCall::Kind::confirm: {
            if (ending) return 0;
            const int answer =
                box({shown_text(), caption, QMessageBox::Warning, BoxButtons::ok_cancel});
            return answer == IDOK && !end_after_modem() ? 1 : 0;
        }
        case ModemCall::Kind::controls:
            // OPEN and START; the path field, Port Setup and the options stay as they are.
            if (!ending) {
                m_open->setEnabled(call.flag);
                m_start->setEnabled(call.flag);
            }
            return 1;
        case ModemCall::Kind::update_controls:
            // As WM_USER_UPDATE_CONTROLS, in its place among the job's calls.
            UpdateData(false);
            return 1;
        case ModemCall::Kind::start_enabled:
            // The checks before an automatic Start leave the button alone: Start follows them.
            if (!ending && !(call.flag && modem_start_pending())) m_start->setEnabled(call.flag);
            return 1;
        case ModemCall::Kind::finished:
            if (situation_ == Situation::modem_run || situation_ == Situation::completed)
                Become(call.flag ? Situation::completed : Situation::modem_run);
            if (call.flag) {
                // The last block's progress step may fall short of the end: a completed run
                // shows a full bar.
                m_progress->setValue(m_progress->maximum());
                QPalette p = m_progress->palette();
                p.setColor(QPalette::Highlight, colour_of(kModemDoneColour));
                m_progress->setPalette(p);
            }
            return 1;
    }
    return 0;
}

void CQORBIT_UPGRADERDlg::OnModemDone(ModemJob job, int result) {
    if (!modem_) return;
    modem_->finish_job();
    if (job == ModemJob::scan) QApplication::restoreOverrideCursor();
    if (end_after_modem()) {
        situation_ = Situation::ready;  // the job has ended: the close goes on from here
        EndWithoutQuestion();
        return;
    }
    if (job == ModemJob::scan) {
        AfterModemScan(modem_scan_, result);
        return;
    }
    if (job == ModemJob::prepare) {
        const auto prepared = static_cast<PrepareResult>(result);
        const bool allowed =
            prepared == PrepareResult::kReady || prepared == PrepareResult::kSameVersion;
        const bool then_start = modem_start_pending();
        Become(Situation::ready);
        if (!then_start) return;
        if (allowed) {
            StartModemUpgrade();
            return;
        }
        // Refused (a lower version, another edition, no image, no answer): the user may choose
        // another package; Start stays as the checks left it.
        ShowRunNotDone();
        m_open->setEnabled(true);
        m_path->setEnabled(true);
        modem_prepared_path_.clear();
        return;
    }
    const bool completed = situation_ == Situation::completed;
    if (!completed) Become(Situation::ready);
    if (result == 0 && completed) {
        // OPEN and START, enabled and shown; the path field, Port Setup and the options stay as
        // the run's start left them, as after a failed run.
        for (QWidget* w : {static_cast<QWidget*>(m_open), static_cast<QWidget*>(m_start)}) {
            w->setEnabled(true);
            w->show();
        }
        if (shutting_down()) return;
        CViewDialog view(this);
        if (view.exec() == QDialog::Accepted) {
            m_bUpgradeAnother = 1;
            ReadyForAnother();
        } else {
            window_->post(WM_CLOSE);
        }
        return;
    }
    // Failed, or not started: its message has been shown; OPEN and START come back. A run the
    // user cancelled at the question is still ready to start.
    m_open->setEnabled(true);
    m_start->setEnabled(true);
    if (result != kNotStarted || modem_message_shown_) ShowRunNotDone();
}

bool CQORBIT_UPGRADERDlg::LookForModemHandset() {
    if (m_strPath.isEmpty()) return false;  // the worker start asks for a file
    // A dropped package has not been examined yet: it is now, as Open would, to learn which path
    // it takes. A refused one has shown why.
    if (m_strPath != opened_path_ && !OpenPackage(false)) return true;
    // Only a package with a modem-port image can take this path, and the ports are counted now:
    // a handset may have been plugged or unplugged since the last Start.
    if (!opened_modem_image_) {
        // No modem port takes this package: the worker's count of its own handsets is the whole
        // count, not one added to what an earlier Start found.
        m_nModemCount = 0;
        return false;
    }
    ScanModemPorts(ModemScan::start);
    return true;
}

bool CQORBIT_UPGRADERDlg::StopModemRun() {
    if (end_after_modem()) return true;
    if (!modem_busy()) return false;
    situation_ = Situation::ending_modem_job;
    modem_->cancel();
    EnableSixControls(false);
    SetStatus(QStringLiteral("Ending the modem-port upgrade..."));
    // A box the job waits for is answered Cancel (EndWithoutQuestion closes every open box), so
    // the job can see that it is to end.
    return true;
}

LRESULT CQORBIT_UPGRADERDlg::on_other_message(UINT msg, WPARAM w, LPARAM l) {
    if (modem_) {
        const auto answer =
            modem_->deliver(msg, w, l, [this](const ModemCall& call) { return OnModemCall(call); });
        if (answer) return *answer;
    }
    if (const std::optional<ModemJobEnd> done = modem_job_end_of(msg, w, l))
        OnModemDone(done->job, done->result);
    return 0;
}

}  // namespace tarvex::gui
