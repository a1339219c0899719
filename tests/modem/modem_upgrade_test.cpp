// The modem-port upgrade against a fake handset, in virtual time.
#include "modem/modem_upgrade.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/string_ids.h"
#include "modem/modem_cancel.h"
#include "modem/modem_packet.h"
#include "tests/modem/fake_modem.h"

namespace tarvex::modem_test {
namespace {

// A packet is 16 bytes: eight of magic, then the command and the parameter in two bytes each and
// the address in four, low byte first. The parameter 904 is 0x0388 and so travels as 88 03; the
// address 0x00801000 travels as 00 10 80 00.
TEST(ModemPacket, EncodesLittleEndianAfterTheMagic) {
    const auto erase = EncodeModemPacket({kModemErase, 3, 0});
    EXPECT_EQ(Bytes(erase.begin(), erase.end()),
              (Bytes{0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x00, 0xE1, 0x03, 0x00, 0x00,
                     0x00, 0x00, 0x00}));
    const auto write = EncodeModemPacket({kModemWrite, 904, 0x00801000});
    EXPECT_EQ(Bytes(write.begin() + 8, write.end()),
              (Bytes{0x00, 0xD1, 0x88, 0x03, 0x00, 0x10, 0x80, 0x00}));
    EXPECT_EQ(DecodeModemPacket(write), (ModemPacket{kModemWrite, 904, 0x00801000}));

    // Decoding must refuse both a wrong magic and a short buffer: one changed byte is enough, and
    // so is a length of 15, one below the packet size.
    auto bad = write;
    bad[0] = 'D';
    EXPECT_FALSE(DecodeModemPacket(bad));
    EXPECT_FALSE(DecodeModemPacket(std::span(write).first(15)));
}

// Sectors 0 to 3 hold 0x8000 bytes each, those from 4 on 0x20000. Sector 258 therefore starts at
// 0x20000 + 254 * 0x20000 = 0x1FE0000. An offset past the map, such as 0x4000000, is clamped to
// 258 and not refused.
TEST(ModemPacket, SectorIndexFollowsTheFlashMap) {
    const std::pair<std::uint64_t, int> cases[] = {
        {0, 0},           {0x7FFF, 0},      {0x8000, 1},      {0x18000, 3},
        {0x1FFFF, 3},     {0x20000, 4},     {0x3FFFF, 4},     {0x40000, 5},
        {0x1FE0000, 258}, {0x1FFFFFF, 258}, {0x4000000, 258},
    };
    for (const auto& [n, sector] : cases) EXPECT_EQ(SectorIndex(n), sector) << std::hex << n;
    EXPECT_EQ(SectorOffset(3), 0x18000u);
    EXPECT_EQ(SectorOffset(5), 0x40000u);
    EXPECT_EQ(SectorOffset(258), 0x1FE0000u);
}

// Member order matters here: port is built from registry, handset, pause and log, and upgrade from
// port, report and log, so each must be declared after what it uses. Destruction then runs in
// reverse, and upgrade goes before the port it works on.
class ModemRun : public ::testing::Test {
  protected:
    ModemRun() : registry(one_port_registry()) {}

    void use_image(const Bytes& image) {
        image_path = ::testing::TempDir() + "QZ_modem_test.bin";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an upgrade opens it. Truncating keeps the tail of a longer earlier
        // image out of a shorter one.
        std::ofstream(image_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    // PrepareModemUpgrade after a scan that found the one port.
    PrepareResult prepare(const Bytes& image) {
        use_image(image);
        // The scan has to find the handset in normal mode, which is why the tests set
        // download_mode after prepare() and one that prepares again sets it back first.
        EXPECT_TRUE(port.ScanModemPorts());
        return upgrade.PrepareModemUpgrade(image_path);
    }
    // Sector numbers come back in the order sent. They are taken from the handset's recorded
    // writes, so clearing handset.writes also starts this list afresh.
    std::vector<std::uint16_t> erased() const {
        std::vector<std::uint16_t> out;
        for (const auto& p : handset.packets())
            if (p.command == kModemErase) out.push_back(p.parameter);
        return out;
    }

    platform::VirtualClock clock;
    platform::Pause pause{clock};
    RecordingLog log;
    FakeHandset handset{clock};
    std::unique_ptr<MemoryRegistry> registry;
    ModemPort port{*registry, [this] { return handset.make_device(); }, pause, log};
    RecordingReport report;
    ModemUpgrade upgrade{port, report, log};
    std::string image_path;
};

TEST_F(ModemRun, ImageOfThreeSmallSectorsErasesSectorThreeOnlyAndTheBootAreaWhenAsked) {
    ASSERT_EQ(prepare(make_image(0x18000)), PrepareResult::kSameVersion);
    handset.download_mode = true;
    // One sector is erased in the first part, and an erase that takes less than ten seconds in all
    // counts as failed, so this single sector has to use up the ten seconds alone.
    handset.erase_ms = 10000;
    EXPECT_EQ(upgrade.sector_count(), 3);
    EXPECT_TRUE(upgrade.EraseSectors());
    // Erasing runs from sector 3 to the sector index of the image size: 0x18000 gives 3, hence one
    // sector. Sectors 0 to 2 are the boot area and stay untouched unless the boot erase is on.
    EXPECT_EQ(erased(), (std::vector<std::uint16_t>{3}));

    // A handset whose boot signature differs has its boot area erased too.
    handset.download_mode = false;
    handset.versions.boot = "BOOT_V0.90";
    ASSERT_EQ(prepare(make_image(0x18000)), PrepareResult::kSameVersion);
    ASSERT_TRUE(upgrade.boot_erase());
    handset.download_mode = true;
    // Without this the sector 3 of the first erase would still head the list compared below.
    handset.writes.clear();
    EXPECT_TRUE(upgrade.EraseSectors());
    // The boot sectors come after the image's own sectors, not before them.
    EXPECT_EQ(erased(), (std::vector<std::uint16_t>{3, 0, 1, 2}));
    EXPECT_FALSE(handset.open);
}

// 5000 bytes make two whole blocks of 2048 and a rest of 904, at load addresses 0x800 apart. Each
// block is a command packet followed by its data, which with the head gives 1 + 3 * 2 = 7 writes.
TEST_F(ModemRun, ImageGoesAsHeadThenWholeBlocksThenTheRest) {
    const Bytes image = make_image(5000);
    ASSERT_EQ(prepare(image), PrepareResult::kSameVersion);
    handset.download_mode = true;
    handset.writes.clear();
    ASSERT_TRUE(upgrade.WriteImage());

    std::vector<Write> sent;
    // AT commands go over the same port and are left out, so that the indexes below count image
    // traffic alone.
    for (const auto& w : handset.writes)
        if (!text_of(w.bytes).starts_with("AT")) sent.push_back(w);
    ASSERT_EQ(sent.size(), 7u);
    // The head is a bare copy of the first 64 bytes with no packet before it. The first block
    // starts at offset 0 again, so these bytes are sent twice.
    EXPECT_EQ(sent[0].bytes, Bytes(image.begin(), image.begin() + 64));
    const std::pair<std::uint32_t, int> blocks[] = {
        {0x00800000, 2048}, {0x00800800, 2048}, {0x00801000, 904}};
    for (int i = 0; i < 3; ++i) {
        // Packets sit at the odd indexes 1, 3 and 5, their data at 2, 4 and 6. The packet's
        // parameter is the length of the data that follows, so the last one must say 904 and not
        // 2048.
        EXPECT_EQ(DecodeModemPacket(sent[1 + 2 * i].bytes),
                  (ModemPacket{kModemWrite, static_cast<std::uint16_t>(blocks[i].second),
                               blocks[i].first}));
        // Flash addresses are the load address plus the image offset: 0x00801000 gives 4096, and
        // 4096 + 904 reaches the end of the 5000 bytes.
        const auto offset = blocks[i].first - kModemLoadAddress;
        EXPECT_EQ(sent[2 + 2 * i].bytes,
                  Bytes(image.begin() + offset, image.begin() + offset + blocks[i].second));
    }
    EXPECT_TRUE(std::equal(image.begin(), image.end(), handset.flash.begin()));
    EXPECT_EQ(report.statuses.back(), "Upgrade Success  ");
}

// The limit is on the whole erase, not on one sector: three sectors at 3000 ms take 9000 ms and
// fail, at 3334 ms they take 10002 ms and pass. The port is closed either way, so the second case
// also shows that EraseSectors opens it again by itself.
TEST_F(ModemRun, EraseQuickerThanTenSecondsFailsAndClosesThePort) {
    ASSERT_EQ(prepare(make_image(0x40000)), PrepareResult::kSameVersion);  // sectors 3 to 5
    handset.download_mode = true;
    const std::pair<std::int64_t, bool> cases[] = {{3000, false}, {3334, true}};  // 9 s and 10 s
    for (const auto& [per_sector, done] : cases) {
        // Messages pile up in the report, and the failure of the first case would otherwise be
        // seen in the second.
        report.messages.clear();
        handset.erase_ms = per_sector;
        EXPECT_EQ(upgrade.EraseSectors(), done) << per_sector;
        EXPECT_FALSE(handset.open);
        // A message is a string number and a text; number 0 goes with a message that carries its
        // own text.
        if (!done)
            EXPECT_EQ(report.messages,
                      (std::vector<ModemMessage>{{0, std::string(kEraseTooShortText)}}));
        else
            EXPECT_TRUE(report.messages.empty());
    }
}

// The full path from normal mode: preparing, the question, the switch to download mode, erase,
// write, directory erase and reset. An image of 0x30000 bytes reaches sector 4, so sectors 3 and 4
// are erased.
TEST_F(ModemRun, HandsetInNormalModeIsSwitchedUpgradedAndItsNvDirectoryErased) {
    Versions older;
    older.text = "QZ_2.14.0_MQV";
    older.nv = "N0.99_0001";
    handset.versions = older;
    const Bytes image = make_image(0x30000);
    ASSERT_EQ(prepare(image), PrepareResult::kReady);
    ASSERT_TRUE(upgrade.Start());
    EXPECT_EQ(report.confirmations, (std::vector<int>{IDS_CONFIRM_UPGRADE}));
    // Two sectors at 5000 ms come to exactly the ten seconds that the erase must last.
    handset.erase_ms = 5000;

    // Taken after Start, so that the time check at the end covers the run alone. The clock is
    // virtual, so the waits cost no real time.
    const std::int64_t start = clock.now_ms();
    EXPECT_EQ(upgrade.RunModemUpgrade().outcome, ModemRunEnd::Outcome::kCompleted);
    EXPECT_EQ(report.ends, (std::vector<bool>{true}));
    EXPECT_EQ(report.statuses.back(), "Upgrade completed");
    EXPECT_TRUE(report.controls_enabled);
    EXPECT_FALSE(handset.open);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), handset.flash.begin()));
    EXPECT_EQ(erased(), (std::vector<std::uint16_t>{3, 4}));
    EXPECT_TRUE(port.m_bMmiInProgress);  // the handset restarts after the reset

    // The switch, then the erase, then the directory erase and the reset, in that order.
    const auto c = handset.commands();
    // Gives the position of the first command equal to s, which turns the required order into
    // plain comparisons of positions.
    auto at = [&](std::string_view s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
    EXPECT_LT(at("AT+MMI=\"NV_VER_CHECK\"\r"), at("AT+MMI=\"USB_DOWNLOAD\"\r"));
    EXPECT_LT(at("AT+MMI=\"USB_DOWNLOAD\"\r"), at("AT+MMI=\"USB_DIR_ERASE\"\r"));
    EXPECT_EQ(c.back(), "AT+SYSReset\r\n");
    // The waits add up to at least 35 seconds, of which 10000 ms are the two sector erases.
    // Shortening a wait in the run shows up here.
    EXPECT_GE(clock.now_ms() - start, 3000 + 3000 + 4000 + 12000 + 10000 + 3000);
}

// Being in download mode already changes both ends of the run: there is nothing to switch at the
// start, and neither directory erase nor reset at the end. Erase and write stay the same; 0x20000
// bytes reach sector 4, so two sectors at 6000 ms pass the ten-second limit.
TEST_F(ModemRun, HandsetAlreadyInDownloadModeSkipsNvCheckSwitchAndDirectoryErase) {
    const Bytes image = make_image(0x20000);
    ASSERT_EQ(prepare(image), PrepareResult::kSameVersion);
    handset.download_mode = true;
    handset.erase_ms = 6000;
    // Commands sent while preparing in normal mode must not count against the run.
    handset.writes.clear();
    ASSERT_TRUE(upgrade.Start());
    EXPECT_EQ(upgrade.RunModemUpgrade().outcome, ModemRunEnd::Outcome::kCompleted);
    for (auto command : {"AT+MMI=\"NV_VER_CHECK\"\r", "AT+MMI=\"USB_DOWNLOAD\"\r",
                         "AT+MMI=\"USB_DIR_ERASE\"\r", "AT+SYSReset\r\n"})
        EXPECT_FALSE(handset.wrote(command)) << command;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), handset.flash.begin()));
    EXPECT_EQ(report.ends, (std::vector<bool>{true}));
}

// Same version needs both the whole text and field_a to agree. Lower is decided by the leading
// number first, then the two digits after it: a handset at 1.99 takes the 2.15 image although 99
// is above 15, one at 2.16 refuses it. Text 2.15.1 differs only in byte 8, so it is neither same
// nor lower and the upgrade is ready.
TEST_F(ModemRun, VersionComparisonDecidesWhetherStartStaysOffered) {
    struct Case {
        std::string handset_text, field_a;
        PrepareResult result;
        // Zero stands for no message at all, and the loop then requires an empty list.
        int message;
        bool start;
    };
    const Case cases[] = {
        {"QZ_2.15.0_MQV", "Jan 10 2020", PrepareResult::kSameVersion, IDS_SW_ALREADY_INSTALLED,
         true},
        {"QZ_2.15.0_MQV", "Feb 01 2020", PrepareResult::kReady, 0, true},  // same text, other build
        {"QZ_3.15.0_MQV", "Jan 10 2020", PrepareResult::kLowerVersion, IDS_MODEM_SW_LOWER_VERSION,
         false},
        {"QZ_2.16.0_MQV", "Jan 10 2020", PrepareResult::kLowerVersion, IDS_MODEM_SW_LOWER_VERSION,
         false},
        {"QZ_2.15.1_MQV", "Jan 10 2020", PrepareResult::kReady, 0, true},  // byte 8 is not compared
        {"QZ_2.14.0_MQV", "Jan 10 2020", PrepareResult::kReady, 0, true},
        {"QZ_1.99.0_MQV", "Jan 10 2020", PrepareResult::kReady, 0, true},
        {"QZ_2.14.0_MAT", "Jan 10 2020", PrepareResult::kOtherEdition, IDS_OTHER_COMPANY_SW, false},
        {"QZ_2.14.0_MZZ", "Jan 10 2020", PrepareResult::kReady, 0, true},
    };
    // One upgrade object goes through all cases, so a refusal that withdrew START must not linger:
    // the 2.15.1 case follows two refusals and has to offer it again.
    for (const auto& c : cases) {
        handset.versions.text = c.handset_text;
        handset.versions.field_a = c.field_a;
        report.messages.clear();
        EXPECT_EQ(prepare(make_image(0x20000)), c.result) << c.handset_text;
        EXPECT_EQ(report.start, c.start) << c.handset_text;
        if (c.message)
            EXPECT_EQ(report.messages, (std::vector<ModemMessage>{{c.message, {}}}))
                << c.handset_text;
        else
            EXPECT_TRUE(report.messages.empty()) << c.handset_text;
        EXPECT_FALSE(handset.open);
    }
}

// The mark set while preparing must outlast a later change: the signature is replaced before
// CheckBootArea, and the boot erase is still switched on.
TEST_F(ModemRun, BootSignatureThatDiffersForcesTheBootErase) {
    handset.versions.boot = "BOOT_V0.90";
    ASSERT_EQ(prepare(make_image(0x18000)), PrepareResult::kSameVersion);
    EXPECT_TRUE(upgrade.forced_boot_erase());
    handset.download_mode = true;
    handset.versions.boot = "BOOT_V1.00";
    EXPECT_TRUE(upgrade.CheckBootArea());
    EXPECT_TRUE(upgrade.boot_erase());
    EXPECT_EQ(report.statuses.back(), "Boot erase enable");
    EXPECT_EQ(report.updates, 1);
}

// Three ways to be refused early: a wrong model byte, a missing file, and Start with no image
// prepared. The first two share the result kNoImage and are told apart by their messages.
TEST_F(ModemRun, ImageRefusedBeforeAnythingIsAsked) {
    Bytes wrong_model = make_image(0x10000);
    wrong_model[kModemModelOffset] = 'X';
    EXPECT_EQ(prepare(wrong_model), PrepareResult::kNoImage);
    EXPECT_EQ(report.messages.back(), (ModemMessage{0, std::string(kBinaryOpenFailText)}));
    EXPECT_EQ(upgrade.PrepareModemUpgrade(::testing::TempDir() + "no-such-image.bin"),
              PrepareResult::kNoImage);
    EXPECT_EQ(report.messages.back(), (ModemMessage{IDS_FILE_NOT_EXIST, {}}));
    EXPECT_FALSE(upgrade.Start());
    EXPECT_EQ(report.messages.back(), (ModemMessage{IDS_SELECT_FILE, {}}));

    // No version record: START offered, then refused with 57361 after the question.
    Bytes no_record = make_image(0x10000);
    no_record[0xFF] = 'x';
    // A missing version record does not stop the preparing. The image is marked incompatible, and
    // Start turns it down.
    EXPECT_EQ(prepare(no_record), PrepareResult::kReady);
    EXPECT_TRUE(upgrade.incompatible());
    EXPECT_FALSE(upgrade.Start());
    EXPECT_EQ(report.messages.back(), (ModemMessage{IDS_INCOMPATIBLE_BINARY, {}}));
    EXPECT_TRUE(report.controls_enabled);
}

// The controls are locked for the question, so a refusal has to hand them back and leave the port
// closed.
TEST_F(ModemRun, CancelledQuestionGivesTheControlsBack) {
    ASSERT_EQ(prepare(make_image(0x20000)), PrepareResult::kSameVersion);
    report.confirm_answer = false;
    EXPECT_FALSE(upgrade.Start());
    EXPECT_TRUE(report.controls_enabled);
    EXPECT_FALSE(handset.open);
}

// Preparing and Start succeed with an answering handset, and it falls silent just before the run.
// The run has to end fully: failure reported, controls returned, port closed, and no restart
// expected since no reset was sent.
TEST_F(ModemRun, HandsetInNeitherModeEndsWithTheDataPortMessage) {
    ASSERT_EQ(prepare(make_image(0x20000)), PrepareResult::kSameVersion);
    ASSERT_TRUE(upgrade.Start());
    handset.answers = false;  // the port still opens: the probe fails, the path stays known
    EXPECT_EQ(upgrade.RunModemUpgrade().outcome, ModemRunEnd::Outcome::kFailed);
    EXPECT_EQ(report.messages.back(), (ModemMessage{IDS_CHECK_DATA_PORT, {}}));
    EXPECT_EQ(report.ends, (std::vector<bool>{false}));
    EXPECT_TRUE(report.controls_enabled);
    EXPECT_FALSE(port.m_bMmiInProgress);
    EXPECT_FALSE(handset.open);
}

// The error is set after preparing, so it is Start that meets it. It must become a message and a
// false result, with the port closed again.
TEST_F(ModemRun, PortThatRefusesItsSettingsEndsTheStepNotTheProgram) {
    ASSERT_EQ(prepare(make_image(0x20000)), PrepareResult::kSameVersion);
    handset.apply_error = EIO;
    EXPECT_FALSE(upgrade.Start());
    EXPECT_EQ(report.messages.back(), (ModemMessage{0, std::string(kCheckConnectionText)}));
    EXPECT_TRUE(report.controls_enabled);
    EXPECT_FALSE(handset.open);
}

TEST_F(ModemRun, BlockWriteThatDoesNotCompleteFailsTheRun) {
    ASSERT_EQ(prepare(make_image(0x30000)), PrepareResult::kSameVersion);
    handset.download_mode = true;
    handset.erase_ms = 5000;
    ASSERT_TRUE(upgrade.Start());
    // The fifth block's data is cut short.
    int blocks = 0;
    // The callback returns how many bytes the handset accepts. The counter moves on data of full
    // block size alone, because && stops before it for packets and the head. The fifth block thus
    // gets 100 of 2048 bytes, and later ones would pass.
    handset.take = [&](const Bytes& b) {
        if (b.size() == kModemBlockSize && ++blocks == 5) return 100;
        return static_cast<int>(b.size());
    };
    EXPECT_EQ(upgrade.RunModemUpgrade().outcome, ModemRunEnd::Outcome::kFailed);
    EXPECT_EQ(report.messages.back(), (ModemMessage{0, std::string(kWriteFailText)}));
    EXPECT_EQ(report.ends, (std::vector<bool>{false}));
    // Neither the text that ends a good write nor the one that ends a good run may appear at any
    // point, not just at the end.
    for (const auto& s : report.statuses) {
        EXPECT_NE(s, "Upgrade completed");
        EXPECT_NE(s, "Upgrade Success  ");
    }
    EXPECT_FALSE(handset.open);
}

// The percentage is cut, not rounded: 90 blocks are 184320 of 196708 bytes, or 93.7 %, shown as
// 93. The extra 100 bytes leave a rest after the 96 whole blocks.
TEST_F(ModemRun, ProgressShowsPhaseAndPercent) {
    ASSERT_EQ(prepare(make_image(0x30000 + 100)), PrepareResult::kSameVersion);
    handset.download_mode = true;
    ASSERT_TRUE(upgrade.WriteImage());
    EXPECT_NE(std::find(report.statuses.begin(), report.statuses.end(), "Upgrade Success  "),
              report.statuses.end());
    // 0x30064 bytes: block 90 of 96 is the last shown, at 93 %.
    EXPECT_EQ(report.positions.back(), 93);
    EXPECT_NE(std::find(report.statuses.begin(), report.statuses.end(),
                        "Upgrading MMI...    (2/2) ( 93%)"),
              report.statuses.end());
}

// A cancelled job (the window closing, Ctrl-C on a terminal) ends its run at the next step with
// its own outcome: the handset gets nothing more and the port is closed.
TEST_F(ModemRun, CancelledRunEndsAtItsNextStepWithoutTouchingTheHandset) {
    // The cancel object wraps the device factory given to the port, so it must exist before the
    // port and outlive it. The fixture's own port and upgrade are not used here; registry, pause,
    // handset and report are shared.
    ModemCancel cancel(pause);
    ModemPort cancellable(*registry, cancel.devices([this] { return handset.make_device(); }),
                          pause, log);
    ModemUpgrade run(cancellable, report, log);
    use_image(make_image(0x20000));
    ASSERT_TRUE(cancellable.ScanModemPorts());
    ASSERT_EQ(run.PrepareModemUpgrade(image_path), PrepareResult::kSameVersion);
    ASSERT_TRUE(run.Start());
    // Cleared after Start, so that anything found below was sent by the cancelled run.
    handset.writes.clear();
    cancel.cancel();
    EXPECT_EQ(run.RunModemUpgrade().outcome, ModemRunEnd::Outcome::kCancelled);
    EXPECT_TRUE(handset.writes.empty());
    // The report knows success or no success; that the run was cancelled shows in the outcome
    // alone.
    EXPECT_EQ(report.ends, (std::vector<bool>{false}));
    EXPECT_TRUE(report.controls_enabled);
    EXPECT_FALSE(handset.open);
}

// Two accepted modems are an error of their own: the scan returns false with a count of 2 and
// writes to neither. A single accepted one is probed, and with none accepted the scan reports no
// connection.
TEST(ModemScan, CountsAcceptedDescriptionsAndProbesOnlyTheProbedOnes) {
    struct Case {
        std::vector<std::string> descriptions;
        bool result;
        int count;
        int message;
        bool probed;
    };
    const Case cases[] = {
        {{"VESPERAN USB Modem", "VESPERAN USB Modem"}, false, 2, IDS_MULTIPLE_HANDSETS, false},
        {{"Quorvel QZ USB Modem #2"}, true, 1, 0, true},
        {{"Quorvel QZ Modem", "Generic USB Modem"}, false, 0, IDS_NOT_CONNECTED, false},
    };
    for (const auto& c : cases) {
        // Clock, handset and registry are new for each case, so no writes or registry entries
        // carry over.
        platform::VirtualClock clock;
        platform::Pause pause(clock);
        RecordingLog log;
        FakeHandset handset(clock);
        MemoryRegistry reg;
        for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
            // The two entries get the keys 0000 and 0002. The gap at 0001 makes sure that the scan
            // does not stop at the first key that is absent.
            const std::string key = std::string(regkey::kModemClass) + "\\00" +
                                    (i < 10 ? "0" : "") + std::to_string(i * 2);
            (void)reg.SetString(key, "DriverDesc", c.descriptions[i]);
            (void)reg.SetString(key, "AttachedTo", "ttyACM" + std::to_string(i));
        }
        ModemPort port(
            reg, [&] { return handset.make_device(); }, pause, log);
        std::vector<int> progress;
        EXPECT_EQ(port.ScanModemPorts([&](int i) { progress.push_back(i); }), c.result);
        EXPECT_EQ(port.m_nModemCount, c.count);
        EXPECT_EQ(port.m_strMessage.string_number, c.message);
        EXPECT_EQ(!handset.writes.empty(), c.probed);
        // Progress is reported over the whole range from 0 to 99, whatever the scan finds.
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 99);
        EXPECT_FALSE(handset.open);
    }
}

TEST(ModemScan, FindLeavesThePortOpenAt115200EightNoneOne) {
    platform::VirtualClock clock;
    platform::Pause pause(clock);
    RecordingLog log;
    FakeHandset handset(clock);
    auto reg = one_port_registry();
    // Each call of the factory makes a new device that the port then owns. This pointer follows
    // the latest one so that its settings can be read.
    FakeDevice* last = nullptr;
    ModemPort port(
        *reg,
        [&]() -> std::unique_ptr<platform::ModemDevice> {
            auto d = std::make_unique<FakeDevice>(handset);
            last = d.get();
            return d;
        },
        pause, log);
    ASSERT_TRUE(port.ScanModemPorts());
    ASSERT_TRUE(port.FindModemPort());
    EXPECT_TRUE(handset.open);
    EXPECT_EQ(port.m_strModemPort, "ttyACM0");
    // Fatal on purpose: if the port held another device, last could point to one already
    // destroyed, and the lines below read through it. They also have to come before the port is
    // closed.
    ASSERT_EQ(port.m_hModemPort.get(), last);
    EXPECT_EQ(last->settings.baud, 115200);
    EXPECT_EQ(last->settings.data_bits, 8);
    EXPECT_EQ(last->settings.parity, platform::SerialParity::kNone);
    EXPECT_EQ(last->settings.stop_bits, 1);
    port.CloseModemPort();
    EXPECT_FALSE(handset.open);
}

}  // namespace
}  // namespace tarvex::modem_test
