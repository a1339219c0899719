/*
 * Runs the version parsers over tables of texts and compares the result, the filled record and the
 * log lines with expected ones. bsp_version_s is filled by one parser for image texts and another
 * for handset replies, sw_version_s by the parsers for stack and MMI versions. Several tests put
 * stale values into the record before the call, so their rows also show what a parser resets when
 * it fails. A false result does not mean an empty record: what was read before the mismatch can
 * remain, and the tables state it. check_build_date judges a date already in a record, and
 * display_text works on plain strings.
 */
#include "package/version_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvex {
namespace {

bool logged(const RecordingLog& log, const std::string& text) {
    return log.contains(text);
}

// One text and what the record holds after parsing it. The parser reads from left to right and
// stops at the first character it refuses, so a failing row shows how far it came by the fields
// that are still 0.
struct BspCase {
    std::string text;
    bool downgrade;
    bool ok;
    // Character codes, or 0 where the parser did not get that far or knew no class for the
    // character. The model differs: one that is not recognised is stored as the character '0', as
    // in the row for "S", where the text ends before the model.
    int kind, model, boot, variant;
    std::uint32_t major, minor, build;
    const char* boot_line;  // nullptr: no boot line expected
};

// Image BSP texts: kind, model (with the downgrade option), boot class, variant, ext, version.
TEST(ParseBspVer, ImageTexts) {
    // Places count from 0: kind at 0, model at 1, boot at 2, variant at 3, seven ext characters
    // from 4 to 10, then a space and the 'V'. The boot line is logged before the variant is
    // judged, so "SDNC0000000 V1.2.3" fails at its 'C' and still logs KEL. The downgrade option
    // lets '9' be stored as the model, but the parse fails with it as well.
    const std::vector<BspCase> cases = {
        {"SDNA0000000 V1.2.3", false, true, 'S', 'D', 'N', 'A', 1, 2, 3, "@@ZBinary boot = KEL\n"},
        {"SD5B0000000 V1.2.3", false, true, 'S', 'D', '5', 'B', 1, 2, 3, "@@ZBinary boot = FC\n"},
        {"SDZA0000000 V1.2.3", false, true, 'S', 'D', 'Z', 'A', 1, 2, 3, "@@ZBinary boot = KEL\n"},
        {"SDAA0000000 V1.2.3", false, true, 'S', 'D', 'A', 'A', 1, 2, 3, "@@ZBinary boot = QVL\n"},
        {"SDMA0000000 V1.2.3", false, true, 'S', 'D', 'M', 'A', 1, 2, 3, "@@ZBinary boot = QVL\n"},
        {"SDaA0000000 V1.2.3", false, true, 'S', 'D', 'a', 'A', 1, 2, 3, "@@ZBinary boot = FA\n"},
        {"SDmA0000000 V1.2.3", false, true, 'S', 'D', 'm', 'A', 1, 2, 3, "@@ZBinary boot = FA\n"},
        {"SDnA0000000 V1.2.3", false, true, 'S', 'D', 'n', 'A', 1, 2, 3, "@@ZBinary boot = FB\n"},
        {"SDzA0000000 V1.2.3", false, true, 'S', 'D', 'z', 'A', 1, 2, 3, "@@ZBinary boot = FB\n"},
        // A boot character in no class still parses, with boot 0.
        {"SD#A0000000 V1.2.3", false, true, 'S', 'D', 0, 'A', 1, 2, 3, "@@ZBinary boot = FAIL\n"},
        {"TDNA0000000 V1.2.3", false, false, 'T', 0, 0, 0, 0, 0, 0, nullptr},
        {"XDNA0000000 V1.2.3", false, false, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {"S9NA0000000 V1.2.3", false, false, 'S', '0', 0, 0, 0, 0, 0, nullptr},
        {"S9NA0000000 V1.2.3", true, false, 'S', '9', 0, 0, 0, 0, 0, nullptr},
        {"S3NA0000000 V1.2.3", false, false, 'S', '3', 0, 0, 0, 0, 0, nullptr},
        {"SANA0000000 V1.2.3", false, false, 'S', 'A', 0, 0, 0, 0, 0, nullptr},
        {"SZNA0000000 V1.2.3", false, false, 'S', '0', 0, 0, 0, 0, 0, nullptr},
        {"SDNC0000000 V1.2.3", false, false, 'S', 'D', 'N', 0, 0, 0, 0, "@@ZBinary boot = KEL\n"},
        // ext: 'B' to 'Y' fail; digits, 'A', 'Z' and lower case pass.
        {"SDNA00C0000 V1.2.3", false, false, 'S', 'D', 'N', 'A', 0, 0, 0, nullptr},
        {"SDNA000000Y V1.2.3", false, false, 'S', 'D', 'N', 'A', 0, 0, 0, nullptr},
        {"SDNAAZaz09x V1.2.3", false, true, 'S', 'D', 'N', 'A', 1, 2, 3, nullptr},
        {"SDNA0000000 V1.2.3.4", false, false, 'S', 'D', 'N', 'A', 1, 2, 3, nullptr},
        {"SDNA0000000 X1.2.3", false, false, 'S', 'D', 'N', 'A', 0, 0, 0, nullptr},
        {"SDNA0000000 V12.034.5678", false, true, 'S', 'D', 'N', 'A', 12, 34, 5678, nullptr},
        // A missing component reads as 0.
        {"SDNA0000000 V7.2", false, true, 'S', 'D', 'N', 'A', 7, 2, 0, nullptr},
        {"SDNA0000000 V7..", false, true, 'S', 'D', 'N', 'A', 7, 0, 0, nullptr},
        // Texts that end before a fixed offset do not match.
        {"", false, false, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {"S", false, false, 'S', '0', 0, 0, 0, 0, 0, nullptr},
        {"SDN", false, false, 'S', 'D', 'N', 0, 0, 0, 0, "@@ZBinary boot = KEL\n"},
        {"SDNA000", false, false, 'S', 'D', 'N', 'A', 0, 0, 0, nullptr},
    };
    for (const BspCase& c : cases) {
        SCOPED_TRACE(c.text + (c.downgrade ? " (downgrade)" : ""));
        RecordingLog log;
        // Filled with other values first: nothing of them may survive.
        bsp_version_s record;
        record.major = record.minor = record.build = 99;
        record.model = 'D';
        record.valid = 1;
        const std::string text = c.text;  // exactly sized, so a read past it is caught
        EXPECT_EQ(parse_bsp_ver(text, record, c.downgrade, log), c.ok);
        // The flag in the record has to agree with the return value, so later code can rely on the
        // record alone.
        EXPECT_EQ(record.valid, c.ok ? 1 : 0);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.model, c.model);
        EXPECT_EQ(record.boot, c.boot);
        EXPECT_EQ(record.variant, c.variant);
        if (c.ok || c.major) {
            EXPECT_EQ(record.major, c.major);
            EXPECT_EQ(record.minor, c.minor);
            EXPECT_EQ(record.build, c.build);
        }
        if (c.boot_line) {
            EXPECT_TRUE(logged(log, c.boot_line));
            // front() pins the order as well as the colour: the boot line is the first thing the
            // parser logs.
            EXPECT_EQ(log.lines().front().colour, colour::kRed);
        }
        // The text is stored for failing rows too, so a refused version can still be shown.
        EXPECT_EQ(record_text(record), c.text.substr(0, 64));
    }
}

// The ext characters are stored as codes in text order. After "SDNA" the text goes on with
// "AZ09axq", which fills the seven places from 'A' to 'q'.
TEST(ParseBspVer, ExtAndTextFields) {
    RecordingLog log;
    bsp_version_s record;
    ASSERT_TRUE(parse_bsp_ver("SDNAAZ09axq V1.2.3", record, false, log));
    const std::array<std::int32_t, 7> ext = {'A', 'Z', '0', '9', 'a', 'x', 'q'};
    EXPECT_EQ(record.ext, ext);

    // The text field keeps the first 64 bytes; the version is read from the whole text.
    const std::string longer = "SDNA0000000" + std::string(60, 'x') + " V4.5.6";
    ASSERT_TRUE(parse_bsp_ver(longer, record, false, log));
    EXPECT_EQ(std::string(record.text.begin(), record.text.end()), longer.substr(0, 64));
    EXPECT_EQ(record.major, 4u);

    // A zero byte ends the text.
    EXPECT_FALSE(parse_bsp_ver(std::string_view("SDNA0000000\0 V1.2.3", 19), record, false, log));
}

TEST(ParseBspVer, OtherVersionCharactersAreLoggedAndSkipped) {
    RecordingLog log;
    bsp_version_s record;
    ASSERT_TRUE(parse_bsp_ver("SDNA0000000 V1.x2.3", record, false, log));
    // In "1.x2.3" the 'x' is passed over and the digit after it still counts, so the second number
    // is 2. A stray character costs a log line, not the parse.
    EXPECT_EQ(record.minor, 2u);
    EXPECT_TRUE(logged(log, "in parse_bsp_ver, fail parse SDNA0000000 V1.x2.3\n"));
}

// This parser takes no downgrade option, and its log lines have their own wording, "@@Target" for
// the boot class and "parse_bsp_ver 2" for a stray character.
TEST(ParseTargetBspVer, DiffersFromTheImageParser) {
    struct Case {
        std::string text;
        bool ok;
        int model;
        // Compared for successful rows only.
        std::uint32_t build;
        // One line that has to be in the log; with nullptr the log is not searched for one.
        const char* line;
    };
    const std::vector<Case> cases = {
        // The reply line ends at CR or LF, so nothing after it is logged or read.
        {"SDNA0000000 V1.2.3\r\nOK", true, 'D', 3, "@@Target boot = KEL\n"},
        {"SD#A0000000 V1.2.3\n", true, 'D', 3, "@@Target boot = FAIL\n"},
        // '9' is a recognised other model whatever the downgrade option says.
        {"S9NA0000000 V1.2.3", false, '9', 0, nullptr},
        // Model 'D' is kept when a later character fails: the port search marks the port on it.
        {"SDNC0000000 V1.2.3", false, 'D', 0, "@@Target boot = KEL\n"},
        {"SDNA0000000 V1.y2.3", true, 'D', 3,
         "in parse_bsp_ver 2, fail parse SDNA0000000 V1.y2.3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingLog log;
        bsp_version_s record;
        EXPECT_EQ(parse_target_bsp_ver(c.text, record, log), c.ok);
        EXPECT_EQ(record.model, c.model);
        if (c.ok) {
            EXPECT_EQ(record.build, c.build);
        }
        if (c.line) {
            EXPECT_TRUE(logged(log, c.line));
        }
        // The image parser's message has a comma straight after the name, this parser's has " 2"
        // first. Finding the first form here would mean that the reply went through the image
        // parser.
        for (const std::string& t : log.texts())
            EXPECT_EQ(t.find("in parse_bsp_ver, "), std::string::npos);
    }
    // The same reply through the image parser reads on past the line end.
    RecordingLog log;
    bsp_version_s record;
    // CR, LF, 'O' and 'K' are stray characters to the image parser: it passes over them after the
    // 3 and succeeds, but logs the whole text with its line end.
    EXPECT_TRUE(parse_bsp_ver("SDNA0000000 V1.2.3\r\nOK", record, false, log));
    EXPECT_TRUE(logged(log, "in parse_bsp_ver, fail parse SDNA0000000 V1.2.3\r\nOK\n"));
}

// The parts are matched in order: marker, type, flavour, 'V', numbers. The number in a failure
// line tells which part was missing: 1 the marker, 2 the type, 4 the flavour, 5 the 'V'. A fourth
// number fails without a line of its own in this table.
TEST(ParseBinaryStackVersion, Texts) {
    struct Case {
        std::string text;
        bool ok;
        // The type gives the edition, 1 for KEL and 2 for QVL, and NORMAL gives flavour 1. With
        // FACTORY the edition is already stored when the flavour fails, so that row expects 2 and
        // 0.
        int edition, flavour;
        std::uint32_t major, minor, build;
        const char* line;
        // The text the record keeps, from the marker to the end. It is stored as soon as the
        // marker is found, so later failures keep it and a text without the marker leaves it
        // empty.
        std::string kept;
    };
    // The numbers are decimal and may have leading zeros: "1.02.003" reads as 1, 2, 3.
    const std::vector<Case> cases = {
        {"QZ_SOC_TYPE_QVL_NORMAL_V1.02.003", true, 2, 1, 1, 2, 3, nullptr,
         "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003"},
        {"QZ_SOC_TYPE_KEL_NORMAL_V2.0.1", true, 1, 1, 2, 0, 1, nullptr,
         "QZ_SOC_TYPE_KEL_NORMAL_V2.0.1"},
        // Text before the marker is dropped; a space ends the version.
        {"xxQZ_SOC_TYPE_QVL_NORMAL_V1.2.3 rest", true, 2, 1, 1, 2, 3, nullptr,
         "QZ_SOC_TYPE_QVL_NORMAL_V1.2.3 rest"},
        {"QZ_SOC_TYPE_QVL_NORMAL_V1.2", true, 2, 1, 1, 2, 0, nullptr,
         "QZ_SOC_TYPE_QVL_NORMAL_V1.2"},
        {"QZ_SOC_TYPE_QVL_NORMAL_V1.a2.3", true, 2, 1, 1, 2, 3,
         "in parse binary stack version parse, fail parse QZ_SOC_TYPE_QVL_NORMAL_V1.a2.3\n",
         "QZ_SOC_TYPE_QVL_NORMAL_V1.a2.3"},
        {"no marker here", false, 0, 0, 0, 0, 0, "parse_binary_stack_version fail 1\n", ""},
        {"QZ_SOC_TYPE_ABC_NORMAL_V1", false, 0, 0, 0, 0, 0, "parse_binary_stack_version fail 2\n",
         "QZ_SOC_TYPE_ABC_NORMAL_V1"},
        {"QZ_SOC_TYPE_QVL_FACTORY_V2.0.1", false, 2, 0, 0, 0, 0,
         "parse_binary_stack_version fail 4\n", "QZ_SOC_TYPE_QVL_FACTORY_V2.0.1"},
        {"QZ_SOC_TYPE_QVL_NORMAL_X1.2.3", false, 2, 1, 0, 0, 0,
         "parse_binary_stack_version fail 5\n", "QZ_SOC_TYPE_QVL_NORMAL_X1.2.3"},
        {"QZ_SOC_TYPE_QVL_NORMAL_V1.2.3.4", false, 2, 1, 1, 2, 3, nullptr,
         "QZ_SOC_TYPE_QVL_NORMAL_V1.2.3.4"},
        // Ends before the type or the flavour: no match, nothing read past the end.
        {"QZ_SOC_TYPE_QV", false, 0, 0, 0, 0, 0, "parse_binary_stack_version fail 2\n",
         "QZ_SOC_TYPE_QV"},
        {"QZ_SOC_TYPE_QVL_NORM", false, 2, 0, 0, 0, 0, "parse_binary_stack_version fail 4\n",
         "QZ_SOC_TYPE_QVL_NORM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingLog log;
        sw_version_s record;
        // The value 77 appears in no row, so a number the parser failed to reset shows up at once.
        record.major = record.minor = record.build = 77;
        EXPECT_EQ(parse_binary_stack_version(c.text, record, log), c.ok);
        EXPECT_EQ(record.valid, c.ok ? 1 : 0);
        EXPECT_EQ(record.edition, c.edition);
        EXPECT_EQ(record.flavour, c.flavour);
        // The numbers are compared for failing rows too. Unlike the image BSP test, this one
        // requires them to be 0 when the parse stops before the version.
        EXPECT_EQ(record.major, c.major);
        EXPECT_EQ(record.minor, c.minor);
        EXPECT_EQ(record.build, c.build);
        if (c.line) {
            EXPECT_TRUE(logged(log, c.line));
        }
        EXPECT_EQ(record_text(record), c.kept);
    }
}

// The form chooses both the expected start of the text and the record that is written. A reply has
// to begin with "OK+SYSVer:", so the bare "KOVA_v3.1_ML" fails in the reply form.
TEST(ParseMmiVersion, ImageAndReplyForms) {
    struct Case {
        int form;
        std::string text;
        bool ok;
        // Separate from ok. Reading the numbers is enough for a true result, but the record
        // becomes valid only if a flavour or an edition was found as well: "KOVA_v3.10.2" returns
        // true and leaves valid at 0.
        bool valid;
        std::uint32_t major, minor, build;
        // ML gives flavour 1 and GL flavour 2; QV gives edition 2. Either may be missing, and a
        // cut-off "_M" or "_Q" counts as missing.
        int flavour, edition;
    };
    // At least one dot is needed, so "v310" fails, and a third dot fails as well. Letters between
    // the digits are passed over: "3a.1b" reads as 3 and 1.
    const std::vector<Case> cases = {
        {kMmiImageForm, "KOVA_v3.10.2_ML_QV", true, true, 3, 10, 2, 1, 2},
        {kMmiReplyForm, "OK+SYSVer:KOVA_v3.10_ML\r\n", true, true, 3, 10, 0, 1, 0},
        {kMmiReplyForm, "OK+SYSVer:GIRDA_2.5_GL", true, true, 2, 5, 0, 2, 0},
        {kMmiImageForm, "KOVA_v3.10.2_GL_QV", true, true, 3, 10, 2, 2, 2},
        // Neither ML nor GL: the next '_' leads to the edition.
        {kMmiImageForm, "KOVA_v3.10.2_XX_QV", true, true, 3, 10, 2, 0, 2},
        {kMmiImageForm, "KOVA_v3.10.2_XX", true, false, 3, 10, 2, 0, 0},
        {kMmiImageForm, "KOVA_v3.10.2", true, false, 3, 10, 2, 0, 0},
        // The version is counted from the start of the text, not from the marker.
        {kMmiImageForm, " GIRDA_3.1_ML", true, true, 3, 1, 0, 1, 0},
        {kMmiImageForm, "KOVA_v3a.1b_ML", true, true, 3, 1, 0, 1, 0},
        {kMmiImageForm, "KOVA_v310_ML", false, false, 0, 0, 0, 0, 0},
        {kMmiImageForm, "KOVA_v1.2.3.4_ML", false, false, 0, 0, 0, 0, 0},
        {kMmiImageForm, "", false, false, 0, 0, 0, 0, 0},
        {kMmiReplyForm, "KOVA_v3.1_ML", false, false, 0, 0, 0, 0, 0},
        {kMmiReplyForm, "OK+SYSVer:KOVA_v", false, false, 0, 0, 0, 0, 0},
        {kMmiImageForm, "KOVA_v3.1_M", true, false, 3, 1, 0, 0, 0},
        {kMmiImageForm, "KOVA_v3.1_ML_Q", true, true, 3, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<sw_version_s, 4> sw{};
        // The parser is given the whole array and picks the slot by the form. The reference points
        // at the slot it should pick, so a result written to another slot would leave the stale
        // values below in place.
        sw_version_s& record = sw[c.form == kMmiImageForm ? kSwImageMmi : kSwHandsetSystem];
        record.build = 9;
        record.valid = 1;
        record.edition = 2;
        EXPECT_EQ(parse_mmi_version(c.text, c.form, sw), c.ok);
        EXPECT_EQ(record.valid, c.valid ? 1 : 0);
        // After a failure the numbers are left open. Flavour and edition are compared in all rows,
        // so the stale edition 2 has to be reset even for an empty text.
        if (c.ok) {
            EXPECT_EQ(record.major, c.major);
            EXPECT_EQ(record.minor, c.minor);
            EXPECT_EQ(record.build, c.build);
        }
        EXPECT_EQ(record.flavour, c.flavour);
        EXPECT_EQ(record.edition, c.edition);
    }
}

TEST(ParseMmiVersion, UnknownFormTouchesNothing) {
    std::array<sw_version_s, 4> sw{};
    // With the flag set in all four slots, a parser that reset a slot before judging the form
    // would be noticed.
    for (auto& r : sw) r.valid = 1;
    EXPECT_FALSE(parse_mmi_version("KOVA_v3.10.2_ML_QV", 2, sw));
    EXPECT_FALSE(parse_mmi_version("KOVA_v3.10.2_ML_QV", -1, sw));
    for (const auto& r : sw) EXPECT_EQ(r.valid, 1);
}

// Result, validity and date are three separate outcomes. An unusable date does not spoil the
// version, and a bad version does not undo valid.
TEST(ParseTargetMmiVersion, RepliesAndBuildDates) {
    struct Case {
        std::string text;
        bool ok;
        bool valid;
        std::uint32_t major, minor, build;
        bool date_valid;
        int month, day, year, hour, minute, second;  // checked when date_valid
    };
    // The day may have one or two digits, but the time needs two digits for each part, so
    // "14:25:3" gives no date. The placeholder KKK gives month 0, and that date counts as valid.
    const std::vector<Case> cases = {
        {"KOVA_v1.2.3 Mar 15 2016 14:25:30", true, true, 1, 2, 3, true, 3, 15, 2016, 14, 25, 30},
        {"QZ KOVA_v1.2.3 Mar 5 2016 09:05:01\r\n", true, true, 1, 2, 3, true, 3, 5, 2016, 9, 5, 1},
        // A one-digit day written with a leading space is no valid date.
        {"KOVA_v1.2.3 Mar  5 2016 14:25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        // The table's order wins over the position: the placeholder first, then Jan before Dec.
        {"KOVA_v1.2.3 Dec 31 2016 23:59:59 Jan 02 2017 00:00:01", true, true, 1, 2, 3, true, 1, 2,
         2017, 0, 0, 1},
        {"KOVA_v1.2.3 Jan 02 2017 00:00:01 KKK 7 2018 01:02:03", true, true, 1, 2, 3, true, 0, 7,
         2018, 1, 2, 3},
        {"KOVA_v1.2.3 Mar 15 2016 24:25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar 15 2016 14:60:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar 32 2016 14:25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar 15 0999 14:25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar 15 2016-14:25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar 15 2016 14.25:30", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        // Ends before the seconds: no date, nothing read past the end.
        {"KOVA_v1.2.3 Mar 15 2016 14:25:3", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3 Mar", true, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2", true, true, 1, 2, 0, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_v1.2.3.4 Mar 15 2016 14:25:30", false, true, 1, 2, 3, false, 0, 0, 0, 0, 0, 0},
        {"KOVA_QVL", false, true, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"no model", false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
        {"EMERGEN", false, false, 0, 0, 0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sw_version_s record;
        record.major = record.minor = record.build = 5;
        // Both flags start at 1, so a row that expects 0 shows that the parser cleared the flag
        // and did not merely leave it alone.
        record.emergency = 1;
        record.date_valid = 1;
        EXPECT_EQ(parse_target_mmi_version(c.text, record), c.ok);
        EXPECT_EQ(record.valid, c.valid ? 1 : 0);
        // No row here is an emergency text. "EMERGEN" is cut short and must not count as one.
        EXPECT_EQ(record.emergency, 0);
        EXPECT_EQ(record.major, c.major);
        EXPECT_EQ(record.minor, c.minor);
        EXPECT_EQ(record.build, c.build);
        EXPECT_EQ(record.date_valid, c.date_valid ? 1 : 0);
        // When the date is refused, its fields may hold what was read before the mismatch, so they
        // are compared for valid dates only.
        if (c.date_valid) {
            EXPECT_EQ(record.month, c.month);
            EXPECT_EQ(record.day, c.day);
            EXPECT_EQ(record.year, c.year);
            EXPECT_EQ(record.hour, c.hour);
            EXPECT_EQ(record.minute, c.minute);
            EXPECT_EQ(record.second, c.second);
        }
        // For a text without the name this is npos, and substr(npos) would throw; the check on
        // c.valid keeps such rows away from it. What is kept runs from the name to the end, with a
        // CR and LF if there are any.
        const auto kova = c.text.find("KOVA");
        if (c.valid) {
            EXPECT_EQ(record_text(record), c.text.substr(kova));
        }
    }
}

TEST(ParseTargetMmiVersion, EmergencyModeForgetsTheOldVersion) {
    sw_version_s record;
    ASSERT_TRUE(parse_target_mmi_version("KOVA_v4.5.6", record));
    // The same record is used again on purpose, so that 4.5.6 is there to be forgotten.
    ASSERT_TRUE(parse_target_mmi_version("EMERGENCY BOOT", record));
    EXPECT_EQ(record.valid, 1);
    // valid and emergency are both 1 here. A reader of the record has to look at emergency first,
    // since valid alone does not mean that the version numbers are known.
    EXPECT_EQ(record.emergency, 1);
    EXPECT_EQ(record_text(record), "Emergency mode, S/W version unknown");
    EXPECT_EQ(record.major, 0u);
    EXPECT_EQ(record.build, 0u);
}

TEST(CheckBuildDate, Limits) {
    struct Case {
        int year, month, day, hour, minute, second;
        bool keeps;
    };
    // Most failing rows are one step past a limit: year 1000, month 13, day 32, hour 24, minute
    // 60, second 60. Zero passes for month and day, which the month 0 of the placeholder KKK
    // depends on.
    const std::vector<Case> cases = {
        {1001, 12, 31, 23, 59, 59, true},
        {1000, 1, 1, 0, 0, 0, false},
        {2016, 13, 1, 0, 0, 0, false},
        {2016, 0, 0, 0, 0, 0, true},
        {2016, 1, 32, 0, 0, 0, false},
        {2016, 1, 1, 24, 0, 0, false},
        {2016, 1, 1, 0, 60, 0, false},
        {2016, 1, 1, 0, 0, 60, false},
        // The year is judged as an unsigned number: a "negative" one passes.
        {-5, 1, 1, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        sw_version_s r;
        // The flag is set by hand because the check starts from a date that has been read and
        // withdraws the flag if a field is out of range.
        r.date_valid = 1;
        r.year = c.year;
        r.month = static_cast<std::uint8_t>(c.month);
        r.day = static_cast<std::uint8_t>(c.day);
        r.hour = static_cast<std::uint8_t>(c.hour);
        r.minute = static_cast<std::uint8_t>(c.minute);
        r.second = static_cast<std::uint8_t>(c.second);
        EXPECT_EQ(check_build_date(r), c.keeps);
        EXPECT_EQ(r.date_valid, c.keeps ? 1 : 0);
    }
    sw_version_s never;
    EXPECT_FALSE(check_build_date(never)) << "a date that was never read stays invalid";
}

TEST(DisplayText, KeepsUtf8AndWidensOtherBytes) {
    EXPECT_EQ(display_text("KOVA_v1"), "KOVA_v1");
    EXPECT_EQ(display_text("\xEB\x8F\x99"), "\xEB\x8F\x99");  // Korean, valid UTF-8
    // A lone E9 is not valid UTF-8, so the text is taken as one character per byte and encoded
    // anew. E9 becomes two bytes: C0 plus its top two bits, 3, gives C3, and 80 plus its low six
    // bits, 29 hex, gives A9.
    EXPECT_EQ(display_text("a\xE9"), "a\xC3\xA9");            // Latin-1 e-acute
    // C0 80 would spell the value 0 in two bytes where one is enough, which UTF-8 forbids. So both
    // bytes are widened separately, C0 to C3 80 and 80 to C2 80.
    EXPECT_EQ(display_text("\xC0\x80"), "\xC3\x80\xC2\x80");  // overlong form is not UTF-8
}

}  // namespace
}  // namespace tarvex
