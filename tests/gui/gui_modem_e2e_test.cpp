// A whole modem-port upgrade through the real window: tarvex-sim --modem on a pty in its own
// process, found through the registry file it writes, the real termios port, the window's modem
// thread in real time. The test presses Start and answers the boxes as a user would, then
// compares the simulator's flash with the image.
#include <QLabel>
#include <QProgressBar>
#include <regex>

#include "app/strings.h"
#include "platform/registry.h"
#include "sim/modem_sample_image.h"
#include "tests/e2e/cli_child.h"
#include "tests/gui/gui_fixture.h"

namespace tarvex::gui::testing {
namespace {

using namespace std::chrono_literals;
using cli_test::Scratch;

TEST(GuiModemE2E, StartThroughTheWindowUpgradesTheSimulatedHandsetThroughItsModemPort) {
    application();
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = sim::sample_modem_image(0x18000 + 0x400);
    cli_test::write_bytes(dir / "QZ_MMI.bin", image);
    platform::ChildProcess sim;
    std::string error;
    // The handset holds the erase back for 10.5 s: just over the path's ten-second rule.
    ASSERT_TRUE(
        sim.start(cli_test::sim_program(),
                  {"--modem", "--link", (dir / "ttyACM").string(), "--registry",
                   (dir / "modem.reg").string(), "--flash-out", (dir / "flash.bin").string(),
                   "--restart-delay", "3000", "--erase-ms", "10500", "--timeout", "170"},
                  cli_test::child_options(dir.path(), dir / "sim.out", dir / "sim.err"), &error))
        << error;
    ASSERT_TRUE(cli_test::wait_for_file(dir / "modem.reg", 10s))
        << cli_test::read_text(dir / "sim.err");
    const auto registry = LoadRegFile(dir / "modem.reg", &error);
    ASSERT_TRUE(registry) << error;
    platform::Settings settings(dir / "tarvex.ini");

    DialogOptions o;
    o.package = (dir / "QZ_MMI.bin").string();
    o.registry = registry.get();
    o.settings = &settings;
    o.worker.log_file = (dir / "app.log").string();
    CQORBIT_UPGRADERDlg dialog(std::move(o));
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    BoxAnswerer answerer;
    answerer.answer(Qt::Key_Return);  // the battery warning: OK
    dialog.start();
    auto* status = static_cast<QLabel*>(dialog.control(CQORBIT_UPGRADERDlg::IDC_STATUS));
    ASSERT_TRUE(wait_until([&] { return status->text() == "Ready to Start"; }, 10000));

    answerer.answer(Qt::Key_Return);  // "Do NOT disconnect the cable...": OK
    answerer.answer(Qt::Key_Escape);  // the completion dialog: Exit, which closes the window
    QTest::mouseClick(dialog.control(CQORBIT_UPGRADERDlg::IDC_START), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished; }, 150000))
        << "status: " << status->text().toStdString() << "\nlog:\n"
        << cli_test::read_text(dir / "app.log");

    ASSERT_EQ(answerer.seen().size(), 3u);
    EXPECT_EQ(answerer.seen()[1].text.toStdString(), load_string(IDS_CONFIRM_UPGRADE).value());
    EXPECT_EQ(answerer.seen()[2].title, "  ");  // the completion dialog, no failure before it
    EXPECT_EQ(status->text(), "Upgrade completed");
    const auto* bar = static_cast<QProgressBar*>(dialog.control(CQORBIT_UPGRADERDlg::IDC_PROGRESS));
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), QColor(0x32, 0x6A, 0xC5));
    EXPECT_FALSE(dialog.modem_busy());
    EXPECT_EQ(dialog.upgrade_proc(), nullptr);

    sim.terminate();
    EXPECT_EQ(sim.wait_exit(10s), 0);
    const std::string summary = cli_test::read_text(dir / "sim.out");
    std::smatch held;
    ASSERT_TRUE(std::regex_search(summary, held, std::regex("erase held ([0-9.]+) s"))) << summary;
    EXPECT_GE(std::stod(held[1]), 10.0) << summary;
    EXPECT_EQ(cli_test::read_bytes(dir / "flash.bin"), image) << summary;
}

}  // namespace
}  // namespace tarvex::gui::testing
