// The compatibility decision as one table: each row changes a matching package/handset pair
// and states the outcome, the extent, what the dialog was told and one line of the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/strings.h"
#include "core/messages.h"
#include "engine/compatibility.h"

namespace tarvex {
namespace {

// Segments are 65536 bytes: 1310720 / 65536 = 20, and less the 0x40000 bytes in front of the stack
// area 1048576 / 65536 = 16.
constexpr std::size_t kImageSize = 1310720;  // 20 segments whole, 16 without the boot loader

// A valid boot-loader record in which just the boot letter and the major number vary. The ext
// array holds the character '0', not zero bytes, so a row that changes one position writes a
// character such as '1' there.
bsp_version_s bsp(char boot, std::uint32_t major) {
    bsp_version_s b;
    b.valid = 1;
    b.kind = 'S';
    b.model = 'D';
    b.boot = boot;
    b.variant = 'A';
    b.ext.fill('0');
    b.major = major;
    return b;
}

// Edition and flavour are the same in all records built here, so a mismatch of flavour arises only
// where a row sets it. The three numbers are unsigned: a major of 0x80000000 ranks above 3, where
// a signed reading would make it negative and so older.
sw_version_s sw(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    sw_version_s s;
    s.valid = 1;
    s.edition = 2;
    s.flavour = 1;
    s.major = major;
    s.minor = minor;
    s.build = build;
    return s;
}

// A package one MMI build ahead of the handset, everything else equal.
struct Pair {
    // Index 0 is the package and index 1 the handset. The builders need their namespace here
    // because inside the struct the plain names mean the members.
    std::array<bsp_version_s, 3> bsp{tarvex::bsp('A', 2), tarvex::bsp('A', 2), {}};
    // The stack versions come first, package then handset, both 1.2.3; the MMI versions follow in
    // the same order, 3.10.2 against 3.10.1. The package's MMI is therefore newer and no question
    // is asked unless a row changes that.
    std::array<sw_version_s, 4> sw{tarvex::sw(1, 2, 3), tarvex::sw(1, 2, 3), tarvex::sw(3, 10, 2),
                                   tarvex::sw(3, 10, 1)};
    std::size_t image_size = kImageSize;
    bool force_boot = false, force_stack = false, force_mmi = false, dev_mode = false;
    // The rows in which the user refuses rely on this default; a row that wants a yes must set it.
    int answer = IDNO;
};

// What a row expects. With proceed false the mode, offset and segment count are not compared, so
// their zeros mean nothing.
struct Outcome {
    bool proceed;
    int setup_mode;
    std::size_t offset;
    int segments;
    std::vector<std::pair<int, int>> posted;  // (wParam, string)
    bool asked;
    std::string logged;
};

// The change is applied to a fresh Pair, so rows are independent of each other and of their order.
struct Row {
    const char* name;
    std::function<void(Pair&)> change;
    Outcome expected;
};

// Holds the image next to the decision because the decision's extent points into these bytes: the
// buffer must stay alive and unmoved while the extent is examined.
struct Decided {
    CompatibilityDecision decision;
    std::vector<std::pair<int, int>> posted;
    std::vector<int> asked;
    RecordingLog log;
    std::vector<std::uint8_t> image;
};

// Runs one decision with recorders in place of the dialog. The results go into an object of the
// caller's, which keeps the image alive after the return.
void decide(const Pair& p, Decided& run) {
    // The buffer gets its final size before the input refers to it; resizing it later could leave
    // the extent dangling. The bytes are the same in each run, so outcomes differ only through the
    // records, the flags and the size.
    run.image.assign(p.image_size, 0x5A);
    // The values are matched by position, and the last four are all bool: two of them swapped
    // would still compile and test the wrong switch.
    const CompatibilityInput input{p.bsp,         p.sw,        run.image, p.force_boot,
                                   p.force_stack, p.force_mmi, p.dev_mode};
    // Both hooks capture by reference, which is enough because they are gone when this function
    // returns. The first only records; the second also hands back the row's answer, so the
    // decision gets it at once.
    const CompatibilityHooks hooks{[&run](int w, int s) { run.posted.emplace_back(w, s); },
                                   [&run, &p](int s) {
                                       run.asked.push_back(s);
                                       return p.answer;
                                   }};
    run.decision = decide_compatibility(input, run.log, hooks);
}

TEST(Compatibility, DecisionTable) {
    const Outcome stack_area{true, 0, 0x40000, 16, {}, false, "Stack 영역만 전송합니다 [16]\n"};
    // Builds the expectation for a refusal made without a question. A refusal that follows the
    // user's "no" has to spell out its Outcome, since asked is false here.
    const auto refused = [](std::vector<std::pair<int, int>> posted, std::string line) {
        return Outcome{false, 0, 0, 0, std::move(posted), false, std::move(line)};
    };
    const std::vector<Row> rows{
        {"equal boot loaders send the stack area", [](Pair&) {}, stack_area},
        {"newer boot loader sends the whole image",
         [](Pair& p) { p.bsp[0].major = 3; },
         {true, 1, 0, 20, {}, false, "Binary[BootVer]=3\tTarget[BootVer]=2\n"}},
        {"older boot loader is refused", [](Pair& p) { p.bsp[0].major = 1; },
         refused({{1, 160}},
                 "Quorvel_QZ Bootloader version is higher than BINARY version. "
                 "Downgrade is not allowed\n")},
        {"older boot loader is refused in development mode too",
         [](Pair& p) {
             // Version 1 against 2 is refused with string 160 in both modes; development mode
             // changes only the wParam, from 1 to 0.
             p.bsp[0].major = 1;
             p.dev_mode = true;
         },
         refused({{0, 160}}, "@@check_bsp_version false\n")},
        {"forced boot loader upgrade takes the whole image again",
         [](Pair& p) { p.force_boot = true; },
         {true, 1, 0, 20, {}, false, "Bootloader 영역까지 전부 전송합니다 [20]\n"}},
        {"kind differs", [](Pair& p) { p.bsp[1].kind = 'T'; },
         refused({{1, 156}}, "\nQuorvel_QZ Base Miss match, check BINARY\n")},
        {"model differs", [](Pair& p) { p.bsp[1].model = '1'; },
         refused({{1, 157}}, "Quorvel_QZ standard information Miss match, check BINARY\n")},
        // The boot-loader check compares boot letters before the type verdict is used, so a PTT
        // handset never reaches the type change message with a Normal package.
        {"PTT handset, Normal package", [](Pair& p) { p.bsp[1].boot = 'B'; },
         refused({{1, 158}}, "Quorvel_QZ type Miss match, check BINARY\n")},
        {"hardware ext[3] differs", [](Pair& p) { p.bsp[1].ext[3] = '1'; },
         refused({{1, 171}}, "Quorvel_QZ H/W[3] is miss-match. H/W upgrade is required \n")},
        {"variant is not compared", [](Pair& p) { p.bsp[1].variant = 'B'; }, stack_area},
        {"neither boot loader known",
         [](Pair& p) {
             // With both records invalid the answer is 162, not the 163 or 164 of a single unknown
             // side, so the double case must be told apart from those.
             p.bsp[0].valid = 0;
             p.bsp[1].valid = 0;
         },
         refused({{1, 162}},
                 "Quorvel_QZ Bootloader version and Binary Bootloader version is "
                 "unknown. Can't Upgrade\n")},
        {"package boot loader unknown", [](Pair& p) { p.bsp[0].valid = 0; },
         refused({{1, 163}},
                 "Binary Bootloader version is unknown. Can't Upgrade. Check Binary image\n")},
        {"handset boot loader unknown", [](Pair& p) { p.bsp[1].valid = 0; },
         refused({{1, 164}},
                 "Quorvel_Solvik Bootloader version is unknown. Can't Upgrade. "
                 "Reboot and reconnect Quorvel Solvik and try again\n")},
        {"GL on both sides is a type change: 209 shown, MMI not checked",
         [](Pair& p) {
             // The package's MMI becomes 1.10.2, older than the handset's 3.10.1. A check would
             // refuse it with 151; that 209 is the only message shows the check was skipped.
             p.bsp[0].boot = p.bsp[1].boot = 'C';
             p.sw[2].major = 1;
         },
         {true, 0, 0x40000, 16, {{0, 209}}, false, "type change not allowed\n"}},
        {"boot letter outside the type table is refused",
         [](Pair& p) { p.bsp[0].boot = p.bsp[1].boot = 'D'; },
         refused({{1, 208}}, "type not in the type table\n")},
        {"boot letter outside the type table goes on in development mode",
         [](Pair& p) {
             // Equal letters get past the comparison of the two sides, which leaves the type table
             // as the only thing that can object.
             p.bsp[0].boot = p.bsp[1].boot = 'N';
             p.dev_mode = true;
         },
         {true, 0, 0x40000, 16, {{0, 207}}, false, "type not in the type table\n"}},
        {"equal MMI, user says yes",
         [](Pair& p) {
             p.sw[3] = p.sw[2];
             p.answer = IDYES;
         },
         {true, 0, 0x40000, 16, {}, true, "동일 버전, 사용자가 업그레이드 계속 요구"}},
        {"equal MMI, user says no", [](Pair& p) { p.sw[3] = p.sw[2]; },
         Outcome{false, 0, 0, 0, {}, true, "동일 버전 사용자가 업그레이드 안하도록 요구"}},
        {"equal MMI, user says no, forced MMI upgrade",
         [](Pair& p) {
             // The answer stays IDNO: the question is still asked, and the force flag then
             // overrides the reply.
             p.sw[3] = p.sw[2];
             p.force_mmi = true;
         },
         {true, 0, 0x40000, 16, {}, true, "@@강제 업그레이드 합니다\n"}},
        {"older MMI is refused", [](Pair& p) { p.sw[2].minor = 9; },
         refused({{1, 151}},
                 "MMI version is lower than Binary version. Downgrade is not allowed\n")},
        {"older MMI in development mode",
         [](Pair& p) {
             // 3.9.2 is older than 3.10.1 only when the parts are compared as numbers; as text,
             // "9" would sort after "10".
             p.sw[2].minor = 9;
             p.dev_mode = true;
         },
         {true, 0, 0x40000, 16, {}, false, "Development mode enable. force down-grade"}},
        // Forced past the refusal, the upgrade runs on: its message must not enable the controls.
        {"older MMI with forced MMI upgrade",
         [](Pair& p) {
             p.sw[2].build = 0;
             p.force_mmi = true;
         },
         {true, 0, 0x40000, 16, {{0, 151}}, false, "@@강제 업그레이드 합니다\n"}},
        {"MMI versions compared as unsigned numbers", [](Pair& p) { p.sw[3].major = 0x80000000u; },
         refused({{1, 151}}, "@@check_mmi_version false\n")},
        {"MMI flavour differs", [](Pair& p) { p.sw[3].flavour = 2; },
         refused({{1, 152}}, "@@check_mmi_version false\n")},
        {"handset MMI unknown", [](Pair& p) { p.sw[3].valid = 0; },
         refused({{1, 152}}, "@@check_mmi_version false\n")},
        {"emergency handset skips the MMI check, not the boot-loader check",
         [](Pair& p) {
             // The emergency flag is read from the handset's stack record. Without it the invalid
             // MMI record would end in a refusal with 152.
             p.sw[1].emergency = 1;
             p.sw[3].valid = 0;
         },
         {true, 0, 0x40000, 16, {}, false, "Quorvel QZ EMERGENCY boot mode\n"}},
        {"older stack is only logged",
         [](Pair& p) { p.sw[0].minor = 1; },
         {true,
          0,
          0x40000,
          16,
          {},
          false,
          "S/W version is lower than Binary version. Downgrade is not allowed\n"}},
        {"unknown stack is only logged",
         [](Pair& p) { p.sw[0].valid = 0; },
         {true,
          0,
          0x40000,
          16,
          {},
          false,
          "Binary stack version is unknown. Can't Upgrade. Check Binary image\n"}},
        {"forced stack upgrade",
         [](Pair& p) { p.force_stack = true; },
         {true, 0, 0x40000, 16, {}, false, "Stack 강제 업그레이드\n"}},
        {"image without a stack area", [](Pair& p) { p.image_size = 0x40000; },
         refused({{1, 138}}, "@@check_bsp_version false\n")},
        {"stack area of 2^18 + 1 bytes is one segment",
         [](Pair& p) { p.image_size = 0x40001; },
         {true, 0, 0x40000, 1, {}, false, "Stack 영역만 전송합니다 [1]\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Pair p;
        row.change(p);
        Decided run;
        decide(p, run);
        const Outcome& e = row.expected;
        EXPECT_EQ(run.decision.proceed, e.proceed);
        EXPECT_EQ(run.posted, e.posted);
        // The decision must also report the posted strings itself, in the same order and without
        // their wParam; a row that posts nothing expects an empty list.
        std::vector<int> strings;
        for (const auto& [w, s] : e.posted) strings.push_back(s);
        EXPECT_EQ(run.decision.posted_strings, strings);
        // Where a question is expected it must be string 204, asked exactly once.
        EXPECT_EQ(run.asked, e.asked ? std::vector<int>{204} : std::vector<int>{});
        if (e.proceed) {
            EXPECT_EQ(run.decision.setup_mode, e.setup_mode);
            // Comparing addresses proves that the extent is a view into the image and not a copy,
            // and that it starts at the chosen offset.
            EXPECT_EQ(run.decision.extent.data(), run.image.data() + e.offset);
            EXPECT_EQ(run.decision.extent.size(), p.image_size - e.offset);
            // A partial segment counts as one: an image of 0x40001 bytes leaves an extent of 1
            // byte and still gives 1 segment.
            EXPECT_EQ(run.decision.segment_count, e.segments);
        }
        // The line may stand anywhere in the log but must match whole, newline included. Order and
        // colour are left to the next test.
        bool found = false;
        for (const auto& line : run.log.lines()) {
            found = found || line.text == e.logged;
        }
        EXPECT_TRUE(found) << e.logged;
    }
}

// The whole log of the common case, with colours: type lines, stack and MMI versions, extent.
TEST(Compatibility, LogOfAnOrdinaryUpgrade) {
    Pair p;
    // B on both sides is a pair without a type change line, so the log stays the ordinary one.
    p.bsp[0].boot = p.bsp[1].boot = 'B';
    Decided run;
    decide(p, run);
    ASSERT_TRUE(run.decision.proceed);
    const std::vector<std::pair<std::string, std::uint32_t>> expected{
        {"Type information\n", colour::kRed},
        {"PTT -> ", colour::kRed},
        {" -> PTT", colour::kRed},
        {"binary stack ver [1][2][3]\n", colour::kRed},
        {"target stack ver [1][2][3]\n", colour::kRed},
        {"Stack 영역만 전송합니다 [16]\n", colour::kRed},
        {"binary mmi ver [3][10][2]\n", colour::kRed},
        {"target mmi ver [3][10][1]\n", colour::kRed},
    };
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& l : run.log.lines()) {
        EXPECT_EQ(l.kind, LOG_KIND_INFO);
        got.emplace_back(l.text, l.colour);
    }
    // The lists are compared whole: an extra, missing or reordered line fails, which a change to
    // the log output has to take into account.
    EXPECT_EQ(got, expected);
}

TEST(Compatibility, TypeTableByBootLetters) {
    // The 3 x 3 table through its log lines: the handset's type, the package's, and the type
    // change line for every pair but A/A and B/B.
    const char letters[] = {'A', 'B', 'C'};
    // Both text tables follow the order of the letters, so one index picks the letter and its
    // text. The handset's text comes first in the log and carries the trailing arrow.
    const char* handset_text[] = {"Normal -> ", "PTT -> ", "GL -> "};
    const char* image_text[] = {" -> Normal", " -> PTT", " -> GL"};
    for (int i = 0; i < 3; ++i) {
        for (int h = 0; h < 3; ++h) {
            // The braces make a string of one character to append to; adding the char straight to
            // the literal would be pointer arithmetic. The trace reads package/handset.
            SCOPED_TRACE(std::string{letters[i]} + "/" + letters[h]);
            Pair p;
            p.bsp[0].boot = letters[i];
            p.bsp[1].boot = letters[h];
            Decided run;
            decide(p, run);
            const auto texts = run.log.texts();
            // Stops the test before the fixed indexes below could run past the end of the log. The
            // decision itself is not examined: pairs with unequal letters are refused, yet their
            // type lines are logged before that.
            ASSERT_GE(texts.size(), 3u);
            EXPECT_EQ(texts[1], handset_text[h]);
            EXPECT_EQ(texts[2], image_text[i]);
            // C/C counts as a change although the letters are equal, so seven of the nine pairs
            // expect the line.
            const bool same = i == h && i != 2;
            EXPECT_EQ(texts.size() > 3 && texts[3] == "type change not allowed\n", !same);
        }
    }
}

TEST(Compatibility, IncompatibilityTextsCarryTheVendorAddress) {
    for (int n : {156, 157, 158, 162, 163, 164, 207, 208, 209, 210}) {
        const auto text = load_string(n, "https://vendor.test");
        ASSERT_TRUE(text) << n;
        // A reverse search limited to position 0 succeeds only if the text begins with this
        // prefix. What follows "(error " is not compared.
        EXPECT_EQ(text->rfind("This firmware version is not compatible.\nPlease check the correct "
                              "version on https://vendor.test (error ",
                              0),
                  0u)
            << n;
    }
}

}  // namespace
}  // namespace tarvex
