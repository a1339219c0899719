// A whole upgrade through the real window: tarvex-sim on a pty in its own process, the real
// serial port, the worker on its thread; the test presses Start and answers the boxes as a user
// would, then compares the simulator's flash with the package.
#include <QLabel>

#include "app/demo_handset.h"
#include "app/strings.h"
#include "platform/registry.h"
#include "serial/ccom.h"
#include "tests/gui/gui_fixture.h"

namespace tarvex::gui::testing {
namespace {

TEST(GuiUpgradeE2E, StartThroughTheWindowUpgradesTheSimulatedHandset) {
    application();
    DemoHandset handset;
    DemoHandset::Options demo;
    demo.timeout_seconds = 90;
    // Restarts into its normal software after each finish, as the demonstration's handset does.
    std::string error;
    ASSERT_TRUE(handset.start(demo, &error)) << error;
    const auto registry = LoadRegFile(handset.registry(), &error);
    ASSERT_TRUE(registry) << error;
    platform::Settings settings(handset.folder() / "tarvex.ini");

    DialogOptions o;
    o.package = handset.package().string();
    o.registry = registry.get();
    o.settings = &settings;
    o.worker.log_file = handset.log().string();
    o.worker.make_com_port = [](platform::MessageLoop&, LogSink& log) {
        return std::make_unique<CCom>(log);
    };
    CQORBIT_UPGRADERDlg dialog(std::move(o));
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    BoxAnswerer answerer;
    answerer.answer(Qt::Key_Return);  // the battery warning: OK
    dialog.start();
    auto* status = static_cast<QLabel*>(dialog.control(CQORBIT_UPGRADERDlg::IDC_STATUS));
    ASSERT_TRUE(wait_until([&] { return status->text() == "Ready to Start"; }, 10000));

    answerer.answer(Qt::Key_Return);  // the completion dialog: "&Upgrade"
    QTest::mouseClick(dialog.control(CQORBIT_UPGRADERDlg::IDC_START), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return dialog.upgrade_another(); }, 60000))
        << "log: " << handset.log();
    EXPECT_EQ(status->text(), "Ready to Start");

    // "Upgrade another": the same handset, back in its normal software, is found and upgraded.
    answerer.answer(Qt::Key_Escape);  // the completion dialog: Exit
    answerer.answer(Qt::Key_Return);  // "Do you want to exit the program?": Yes
    QTest::qWait(3000);               // the handset restarts (the simulator's delays)
    QTest::mouseClick(dialog.control(CQORBIT_UPGRADERDlg::IDC_START), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 60000)) << "log: " << handset.log();

    ASSERT_EQ(answerer.seen().size(), 4u);
    EXPECT_EQ(answerer.seen()[1].title, "  ");  // the completion dialog, no error box before it
    EXPECT_EQ(answerer.seen()[2].title, "  ");  // and again
    EXPECT_EQ(status->text().toStdString(), load_string(IDS_UPGRADE_COMPLETE).value());
    EXPECT_EQ(dialog.upgrade_proc(), nullptr);  // the upgrade thread ended and was waited for
    handset.terminate();
    EXPECT_EQ(handset.wait_simulator(30), 0);
    EXPECT_TRUE(handset.flash_matches_package());
}

}  // namespace
}  // namespace tarvex::gui::testing
