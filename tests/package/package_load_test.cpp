// Loading a package at an upgrade start: plain files and archive entries into memory, the image
// scan and checks, the two-message rejections and what is released after them.
#include <cstring>
#include <functional>

#include "core/string_ids.h"
#include "tests/package/package_fixture.h"

namespace tarvex::test {
namespace {

using Strings = std::vector<std::intptr_t>;

// The largest image accepted, in bytes: 864 segments of 65536.
constexpr std::uint64_t kMax = 56'623'104;

// The segment count is the size divided by 65536, rounded up: 65536 bytes give 1, one byte more
// gives 2. The limit itself is still accepted, and a single byte above it is refused.
TEST_F(PackageTest, PlainFileSizesAndSegments) {
    struct Case {
        std::uint64_t size;
        bool ok;
        std::int32_t segments;
        Strings strings;
    };
    const std::vector<Case> cases = {
        {4096, true, 1, {}},
        {65536, true, 1, {}},
        {65537, true, 2, {}},
        {kMax, true, 864, {}},
        {kMax + 1, false, 0, {IDS_FILE_SIZE_BIG, IDS_INCOMPATIBLE_BINARY}},
    };
    const std::vector<std::uint8_t> head = good_image(4096).bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        forget();
        const fs::path path = dir / "fw.bin";
        // The real texts are at the front and the rest reads as zeros, so the 54 MiB cases need
        // hardly any disk. The same file name is used again, as the write cuts it back first.
        write_sparse(path, head, c.size);
        package->m_file_path = path.string();
        EXPECT_EQ(package->load_package({}), c.ok);
        EXPECT_EQ(strings(), c.strings);
        if (c.ok) {
            EXPECT_EQ(package->m_segment_count, c.segments);
            EXPECT_EQ(package->m_image_size, c.size);
            EXPECT_EQ(package->m_send_size, c.size);
            // Sending starts at the beginning of the image. The plain file's buffer belongs to the
            // package, and the file stays open after a successful load.
            EXPECT_EQ(package->m_send_ptr, package->m_image_base);
            EXPECT_TRUE(package->m_image_owned);
            EXPECT_TRUE(package->m_file_open);
            EXPECT_FALSE(package->m_zip_loaded);
            EXPECT_EQ(std::memcmp(package->m_image_base, head.data(), head.size()), 0);
        } else {
            // Two lines go with the two messages: one naming the cause, then the closing one.
            EXPECT_TRUE(logged("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_SIZE_BIG occur\n"));
            EXPECT_TRUE(logged("WM_USER_BTN_CTRLoccur\n"));
            expect_released();
        }
    }
}

// Compares the complete log of a good load, in order, so an added, missing or moved line fails the
// test.
TEST_F(PackageTest, AcceptedImageLogsAndRecords) {
    package->m_file_path = write("fw.bin", good_image().bytes()).string();
    ASSERT_TRUE(package->load_package({}));
    EXPECT_TRUE(reported.empty());

    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"Open Btn press\n", colour::kRed},
        {"@@Binary BSP ver : SDNA0000000 V1.2.3\n", colour::kRed},
        {"@@Binary MMI ver : QZ_SOC_TYPE_QVL_NORMAL_V1.02.003\n", colour::kRed},
        {"@@Binary ver : KOVA_v3.10.2_ML_QV\n", colour::kRed},
        {"@@Binary NV ver : NV_VER0042\n", colour::kRed},
        {"bianry MMI version check parse bsp ver : pass\n", colour::kBlack},
        {"bianry MMI NV version check parse bsp ver : pass\n", colour::kBlack},
        {"@@ZBinary boot = KEL\n", colour::kRed},
        {"bianry check parse bsp ver : pass\n", colour::kBlack},
        {"Quorvel_QZ Stack S/W Image loaded\n", colour::kBlack},
    };
    const auto lines = log.lines();
    // Fatal, because the loop indexes expected by the log's length.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].first);
        EXPECT_EQ(lines[i].colour, expected[i].second) << lines[i].text;
        EXPECT_EQ(lines[i].kind, LOG_KIND_INFO);
    }

    const bsp_version_s& bsp = package->m_bsp[0];
    EXPECT_EQ(bsp.valid, 1);
    EXPECT_EQ(bsp.boot, 'N');
    EXPECT_EQ(bsp.major, 1u);
    const sw_version_s& stack = package->m_sw[kSwImageStack];
    EXPECT_EQ(stack.valid, 1);
    EXPECT_EQ(stack.edition, 2);
    // Leading zeros are dropped in the parsed numbers: V1.02.003 gives build 3.
    EXPECT_EQ(stack.build, 3u);
    const sw_version_s& mmi = package->m_sw[kSwImageMmi];
    EXPECT_EQ(mmi.valid, 1);
    EXPECT_EQ(mmi.minor, 10u);
    EXPECT_EQ(mmi.flavour, 1);
    // The NV version, in contrast, stays text and keeps its zeros; the NV_VER in front is removed.
    EXPECT_STREQ(package->m_bin_nv.data(), "0042");
}

// Each refusal reports its own cause first and then the general message, logs the cause in red and
// lets go of the image. Only the wrong-binary message also empties the file path; after the others
// the path stays.
TEST_F(PackageTest, RejectionsShowTheirMessageThen57361) {
    struct Case {
        const char* what;
        // A function rather than an image, so each image is built when its case runs.
        std::function<Image()> image;
        bool dev_mode;
        Strings strings;
        std::string line;
        bool path_emptied;
    };
    // Built from an empty image, because good_image() already contains a stack marker.
    auto without_stack = [] {
        Image im(4096);
        im.bsp(kGoodBsp).mmi(1024, kGoodMmi);
        return im;
    };
    // The BSP text ends at 85 + 18 = 103 and so fits into 122 bytes; that case is refused for the
    // length of the image. At 123 bytes the BSP passes and the missing stack text is the next
    // obstacle. The Delimiter values are the first three bytes of the stack text in hex: XYZ gives
    // 58, 59, 5a, no text gives zeros. Development mode skips this product check, so the same
    // image fails later, at the parsing, with another message.
    const std::vector<Case> cases = {
        {"BSP of kind T",
         [] { return good_image().bsp("TDNA0000000 V1.2.3"); },
         false,
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY},
         "WM_USER_BTN_CTRL BTN_ENABLE IDS_WRONG_BSP_VER occur\n",
         false},
        {"122 bytes: no BSP text",
         [] { return Image(122).bsp(kGoodBsp); },
         false,
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY},
         "WM_USER_BTN_CTRL BTN_ENABLE IDS_WRONG_BSP_VER occur\n",
         false},
        {"123 bytes: BSP text, no stack",
         [] { return Image(123).bsp(kGoodBsp); },
         false,
         {IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY},
         "Wrong Image loaded, Delimiter[0]=[00],Delimiter[1]=[00],Delimiter[2]=[00],",
         true},
        {"no stack marker",
         without_stack,
         false,
         {IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY},
         "Wrong Image loaded, Delimiter[0]=[00],Delimiter[1]=[00],Delimiter[2]=[00],",
         true},
        {"stack text of another product",
         [] { return good_image().stack(512, "XYZ_SOC_TYPE"); },
         false,
         {IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY},
         "Wrong Image loaded, Delimiter[0]=[58],Delimiter[1]=[59],Delimiter[2]=[5a],",
         true},
        {"no stack marker, development mode",
         without_stack,
         true,
         {IDS_BINARY_VERSION_UNKNOWN, IDS_INCOMPATIBLE_BINARY},
         "failed to binary parsing - 1\n",
         false},
        {"stack flavour FACTORY",
         [] { return good_image().stack(512, "QZ_SOC_TYPE_QVL_FACTORY_V1.0.0"); },
         false,
         {IDS_BINARY_VERSION_UNKNOWN, IDS_INCOMPATIBLE_BINARY},
         "failed to binary parsing - 1\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        const std::string path = write("fw.bin", c.image().bytes()).string();
        package->m_file_path = path;
        LoadOptions options;
        options.dev_mode = c.dev_mode;
        EXPECT_FALSE(package->load_package(options));
        EXPECT_EQ(strings(), c.strings);
        // Also proves that the line was logged, since colour_of fails the test when it finds none.
        EXPECT_EQ(colour_of(c.line), colour::kRed);
        // The closing line has to be the last one, after everything logged about the cause.
        EXPECT_EQ(log.texts().back(), "WM_USER_BTN_CTRLoccur\n");
        EXPECT_EQ(package->m_file_path, c.path_emptied ? "" : path);
        expect_released();
    }
}

// The box replaces the line for the loaded image, it does not come on top of it. The second load
// uses the same package without the option, which shows that development mode belongs to one load
// and is not remembered.
TEST_F(PackageTest, DevelopmentModeShowsTheVersionBoxInsteadOfTheLoadedLine) {
    std::vector<std::string> boxes;
    PackageHooks hooks = default_hooks();
    // Collects the texts in place of a real box, so the test can run unattended.
    hooks.version_box = [&](const std::string& text) { boxes.push_back(text); };
    package = make_package(std::move(hooks));
    package->m_file_path = write("fw.bin", good_image().bytes()).string();

    LoadOptions dev;
    dev.dev_mode = true;
    ASSERT_TRUE(package->load_package(dev));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              " <<< Binary Version Information >>>\n\n MMI Ver: KOVA_v3.10.2_ML_QV\n\n Stack Ver : "
              "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003\n\n Boot Ver : SDNA0000000 V1.2.3");
    EXPECT_FALSE(logged("Quorvel_QZ Stack S/W Image loaded\n"));

    forget();
    ASSERT_TRUE(package->load_package({}));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(logged("Quorvel_QZ Stack S/W Image loaded\n"));
}

// The scan goes through the image and a later marker replaces an earlier one. Missing MMI or NV
// texts do not refuse the image; they leave an empty text and a fail line in the log.
TEST_F(PackageTest, WhereTheScanFindsTexts) {
    constexpr std::size_t kSize = 4096;
    struct Case {
        const char* what;
        std::function<void(Image&)> change;
        std::string stack_text, mmi_text, nv;
    };
    // 58 characters long, so it cannot fit into the 38 bytes before the end.
    const std::string long_mmi = "KOVA_v4.5.6_GL_QV_" + std::string(40, 'x');
    // A marker at 4096 - 38 = 4058 is examined, one at 4059 is not. The case with 37 bytes
    // therefore first overwrites the marker at 1024, or that one would be found instead. The case
    // with 38 bytes keeps it and shows that the later one wins. NV_VER12 is written with a zero
    // after it, which cuts off the last digit left over from 0042.
    const std::vector<Case> cases = {
        {"as built", [](Image&) {}, std::string(kGoodStack), std::string(kGoodMmi), "0042"},
        {"the last stack marker wins",
         [](Image& im) { im.stack(2048, "QZ_SOC_TYPE_KEL_NORMAL_V2.0.1"); },
         "QZ_SOC_TYPE_KEL_NORMAL_V2.0.1", std::string(kGoodMmi), "0042"},
        // A marker 38 bytes before the end is examined, its text cut at the end of the image.
        {"KOVA_v 38 bytes before the end", [&](Image& im) { im.mmi(kSize - 38, long_mmi); },
         std::string(kGoodStack), long_mmi.substr(0, 38), "0042"},
        {"KOVA_v 37 bytes before the end",
         [&](Image& im) { im.put(1024, "x").mmi(kSize - 37, long_mmi); }, std::string(kGoodStack),
         "", "0042"},
        {"NV_VER 38 bytes before the end", [](Image& im) { im.nv(kSize - 38, "NV_VER0077"); },
         std::string(kGoodStack), std::string(kGoodMmi), "0077"},
        {"NV_VER with two digits", [](Image& im) { im.nv(1536, "NV_VER12"); },
         std::string(kGoodStack), std::string(kGoodMmi), "12"},
        {"no NV_VER", [](Image& im) { im.put(1536, "xx"); }, std::string(kGoodStack),
         std::string(kGoodMmi), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        Image image = good_image(kSize);
        c.change(image);
        package->m_file_path = write("fw.bin", image.bytes()).string();
        // Each of these images must load, as BSP and stack text are intact in all of them.
        ASSERT_TRUE(package->load_package({}));
        EXPECT_EQ(package->m_stack_text, c.stack_text);
        EXPECT_EQ(package->m_mmi_text, c.mmi_text);
        EXPECT_STREQ(package->m_bin_nv.data(), c.nv.c_str());
        EXPECT_TRUE(logged(std::string("bianry MMI NV version check parse bsp ver : ") +
                           (c.nv.empty() ? "fail" : "pass") + "\n"));
        EXPECT_TRUE(logged(std::string("bianry MMI version check parse bsp ver : ") +
                           (c.mmi_text.empty() ? "fail" : "pass") + "\n"));
    }
}

// The marker takes 36 bytes. At 37 before the end one byte of text would follow, but the scan no
// longer looks there, so the delimiters are zero.
TEST_F(PackageTest, StackMarkerInTheLast37BytesIsNotFound) {
    constexpr std::size_t kSize = 4096;
    Image image(kSize);
    image.bsp(kGoodBsp).stack(kSize - 37, "QZ");
    package->m_file_path = write("fw.bin", image.bytes()).string();
    EXPECT_FALSE(package->load_package({}));
    EXPECT_TRUE(
        logged("Wrong Image loaded, Delimiter[0]=[00],Delimiter[1]=[00],Delimiter[2]=[00],"));

    // One byte earlier it is found and its text runs to the end of the image.
    forget();
    Image earlier(kSize);
    earlier.bsp(kGoodBsp).stack(kSize - 38, "QZ");
    package->m_file_path = write("fw.bin", earlier.bytes()).string();
    // Still refused, as two characters are no stack text. What differs is the log: 51 and 5a are
    // the Q and Z behind the marker, so this time it was found.
    EXPECT_FALSE(package->load_package({}));
    EXPECT_TRUE(
        logged("Wrong Image loaded, Delimiter[0]=[51],Delimiter[1]=[5a],Delimiter[2]=[00],"));
}

// The good image goes first, so its stack text is in the package when the second load begins. If
// the load did not clear it, an image without a stack could pass on the strength of the old text.
TEST_F(PackageTest, TextsOfAnEarlierImageDoNotCarryOver) {
    package->m_file_path = write("good.bin", good_image().bytes()).string();
    ASSERT_TRUE(package->load_package({}));
    Image no_stack(4096);
    no_stack.bsp(kGoodBsp);
    package->m_file_path = write("bad.bin", no_stack.bytes()).string();
    forget();
    EXPECT_FALSE(package->load_package({}));
    EXPECT_EQ(strings(), (Strings{IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY}));
    EXPECT_TRUE(package->m_stack_text.empty());
    EXPECT_TRUE(package->m_mmi_text.empty());
}

TEST_F(PackageTest, PlainFileFailures) {
    struct Case {
        const char* what;
        // Evaluated inside the loop, so the image for the memory case is written just before it is
        // needed.
        std::function<std::string()> path;
        bool fail_allocation;
        Strings strings;
        std::string line;
    };
    // A folder is handled like a missing file, with the same message and log line.
    const std::vector<Case> cases = {
        {"missing file",
         [&] { return (dir / "missing.bin").string(); },
         false,
         {IDS_FILE_OPEN_FAIL, IDS_INCOMPATIBLE_BINARY},
         "WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n"},
        {"a folder",
         [&] { return dir.string(); },
         false,
         {IDS_FILE_OPEN_FAIL, IDS_INCOMPATIBLE_BINARY},
         "WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n"},
        {"no memory",
         [&] { return write("fw.bin", good_image().bytes()).string(); },
         true,
         {IDS_MEM_ALLOC_FAIL, IDS_INCOMPATIBLE_BINARY},
         "WM_USER_BTN_CTRL BTN_ENABLE IDS_MEM_ALLOC_FAIL occur\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        // A new package for each case, so the failing allocator of one case cannot reach another.
        PackageHooks hooks = default_hooks();
        if (c.fail_allocation)
            hooks.allocate = [](std::uint64_t) { return std::unique_ptr<std::uint8_t[]>(); };
        package = make_package(std::move(hooks));
        package->m_file_path = c.path();
        EXPECT_FALSE(package->load_package({}));
        EXPECT_EQ(strings(), c.strings);
        EXPECT_EQ(colour_of(c.line), colour::kRed);
        expect_released();
    }
}

// The file shrinks between its measuring and its reading: a partly read image must not be used.
TEST_F(PackageTest, ShortReadOfThePlainFileIsReportedAs133) {
    // The allocation hook runs after the size was taken and before the reading, which makes it the
    // place to shrink the file from 8192 to 5000 bytes.
    const fs::path path = write("fw.bin", good_image(8192).bytes());
    PackageHooks hooks = default_hooks();
    hooks.allocate = [&](std::uint64_t size) {
        fs::resize_file(path, 5000);
        // The buffer starts out as zeros and the version texts all lie within the first 5000
        // bytes, so a scan of the partly filled buffer would find a valid image. The byte count is
        // what has to stop the load.
        return std::make_unique<std::uint8_t[]>(size);
    };
    package = make_package(std::move(hooks));
    package->m_file_path = path.string();
    EXPECT_FALSE(package->load_package({}));
    EXPECT_EQ(strings(), (Strings{IDS_FILE_OPEN_FAIL, IDS_INCOMPATIBLE_BINARY}));
    EXPECT_TRUE(logged("package file read short: 5000 of 8192 bytes\n"));
    EXPECT_TRUE(logged("WM_USER_BTN_CTRL BTN_ENABLE IDS_FILE_OPEN_FAIL occur\n"));
    // The absence of the BSP line shows that the load ended before the scan.
    EXPECT_FALSE(logged("@@Binary BSP ver : SDNA0000000 V1.2.3\n")) << "the image was scanned";
    expect_released();
}

// One byte above the limit, made once at first use. Being all zeros, it deflates to a small
// archive.
const std::vector<std::uint8_t>& oversized_data() {
    static const std::vector<std::uint8_t> data(kMax + 1, 0);
    return data;
}

// Entries are read in order and each replaces the one before, so the last one read is checked as
// the image. Folders and empty files are passed over, and an archive with nothing else is
// incompatible.
TEST_F(PackageTest, ArchivePackages) {
    const std::vector<std::uint8_t> good = good_image().bytes();
    // Both short images contain the full BSP text, which ends at byte 103, so the length alone
    // separates them: 148 fails the check of the entry, 149 passes it and fails later for its
    // missing stack.
    Image short_entry(148);
    short_entry.bsp(kGoodBsp);
    Image entry_149(149);
    entry_149.bsp(kGoodBsp);
    Image no_stack(4096);
    no_stack.bsp(kGoodBsp);
    const std::vector<std::uint8_t> bad_bsp = good_image().bsp("TDNA0000000 V1.2.3").bytes();

    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        bool ok;
        Strings strings;
    };
    // An item lists name, data, deflate, folder and bad_crc: the values true, false, true after
    // the data mean a deflated file with a wrong checksum. Unlike a plain file, an archive with a
    // bad BSP gives the general message alone, and an oversized entry gives the size message
    // alone.
    const std::vector<Case> cases = {
        {"one deflated image", {{"fw.bin", good}}, true, {}},
        {"one stored image", {{"fw.bin", good, false}}, true, {}},
        {"folder and empty file skipped",
         {{"dir", {}, false, true}, {"empty.bin", {}, false}, {"fw.bin", good}},
         true,
         {}},
        {"only a folder and an empty file",
         {{"dir", {}, false, true}, {"empty.bin", {}, false}},
         false,
         {IDS_INCOMPATIBLE_BINARY}},
        {"entry of 148 bytes", {{"fw.bin", short_entry.bytes()}}, false, {IDS_INCOMPATIBLE_BINARY}},
        {"entry of 149 bytes passes the entry check",
         {{"fw.bin", entry_149.bytes()}},
         false,
         {IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY}},
        {"the last entry read is the image",
         {{"a.bin", good}, {"b.bin", bad_bsp}},
         false,
         {IDS_INCOMPATIBLE_BINARY}},
        {"a good last entry", {{"a.bin", bad_bsp}, {"b.bin", good}}, true, {}},
        {"no stack marker",
         {{"fw.bin", no_stack.bytes()}},
         false,
         {IDS_WRONG_BINARY, IDS_INCOMPATIBLE_BINARY}},
        {"oversized entry",
         {{"fw.bin", good}, {"big.bin", oversized_data()}},
         false,
         {IDS_FILE_SIZE_BIG}},
        // An entry that cannot be read ends the start: 200 alone, no later entry is tried.
        {"unreadable entry",
         {{"fw.bin", good, true, false, true}},
         false,
         {IDS_PACKAGE_ENTRY_FAIL}},
        {"unreadable entry before a good one",
         {{"a.bin", good, true, false, true}, {"b.bin", good}},
         false,
         {IDS_PACKAGE_ENTRY_FAIL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        package->m_file_path = write_zip("fw.zip", c.items).string();
        EXPECT_EQ(package->load_package({}), c.ok);
        EXPECT_EQ(strings(), c.strings);
        if (c.ok) {
            EXPECT_TRUE(package->m_zip_loaded);
            // The image is the archive buffer itself and not a copy. m_image_owned stays false for
            // that reason, or the same memory would be released twice.
            EXPECT_EQ(package->m_image_base, package->m_zip_buf);
            EXPECT_EQ(package->m_send_ptr, package->m_zip_buf);
            EXPECT_EQ(package->m_image_size, good.size());
            EXPECT_EQ(package->m_zip_size, static_cast<std::int64_t>(good.size()));
            EXPECT_EQ(package->m_segment_count, 1);
            EXPECT_FALSE(package->m_image_owned);
            EXPECT_EQ(std::memcmp(package->m_image_base, good.data(), good.size()), 0);
            EXPECT_EQ(colour_of("zipped bianry check parse bsp ver : pass\n"), colour::kBlack);
        } else {
            expect_released();
        }
    }
}

TEST_F(PackageTest, UnreadableEntryRunsTheWorkersDisconnectPath) {
    std::vector<int> reasons;
    PackageHooks hooks = default_hooks();
    // Takes the place of the normal report and releases the buffers while load_package is still
    // running. The load must not touch the entry's buffer after this call returns. The hook looks
    // up the package member when it is called, so it works on the package made below.
    hooks.disconnect = [&](int reason) {
        reasons.push_back(reason);
        package->release_buffers();
    };
    package = make_package(std::move(hooks));
    package->m_file_path =
        write_zip("fw.zip", {{"fw.bin", good_image().bytes(), true, false, true}}).string();
    EXPECT_FALSE(package->load_package({}));
    EXPECT_EQ(reasons, std::vector<int>{IDS_PACKAGE_ENTRY_FAIL});
    // The failure must be told once; with a disconnect hook set, the package leaves the reporting
    // to it.
    EXPECT_TRUE(reported.empty()) << "the disconnect path reports the failure, not the package";
    EXPECT_FALSE(logged("zipped bianry check parse bsp ver : fail\n"))
        << "a released buffer was read";
    expect_released();
}

// The first entry is read, the second finds no memory: the first one's buffer was released to
// make room, so the check has no entry left to look at, rather than a freed one.
TEST_F(PackageTest, AnEntryWithoutMemoryIsSkippedAndLeavesNoStaleBuffer) {
    int calls = 0;
    PackageHooks hooks = default_hooks();
    hooks.allocate = [&](std::uint64_t size) {
        // Counts the allocations and refuses the second, which is the one for b.bin.
        return ++calls == 2 ? nullptr : std::make_unique<std::uint8_t[]>(size);
    };
    package = make_package(std::move(hooks));
    package->m_file_path =
        write_zip("fw.zip", {{"a.bin", good_image().bytes()}, {"b.bin", good_image().bytes()}})
            .string();
    EXPECT_FALSE(package->load_package({}));
    EXPECT_EQ(calls, 2);
    // Running out of memory for an entry gives no message of its own, in contrast to the plain
    // file. What is reported is that no usable image was left.
    EXPECT_EQ(strings(), Strings{IDS_INCOMPATIBLE_BINARY});
    EXPECT_TRUE(logged("zipped bianry check parse bsp ver : fail\n"));
    expect_released();
}

// Releasing the archive buffer has to clear the send pointer even when it stands in the middle of
// the image, here 0x100 bytes in, as after part of a transfer.
TEST_F(PackageTest, ReleasingABufferClearsWhatPointsIntoIt) {
    package->m_file_path = write_zip("fw.zip", {{"fw.bin", good_image().bytes()}}).string();
    ASSERT_TRUE(package->load_package({}));
    package->m_send_ptr = package->m_image_base + 0x100;
    package->release_zip_buffer();
    expect_released();
    // expect_released() does not look at the segment count, so it is checked separately.
    EXPECT_EQ(package->m_segment_count, 0);

    package->m_file_path = write("fw.bin", good_image().bytes()).string();
    ASSERT_TRUE(package->load_package({}));
    package->release_buffers();
    // The same must hold for a plain file, where the package's own buffer and the open file are
    // given back.
    expect_released();
}

// A plain load after an archive load (and the reverse) holds one image, never two.
TEST_F(PackageTest, ALoadReleasesTheImageOfTheLoadBefore) {
    package->m_file_path = write("fw.bin", good_image().bytes()).string();
    // Leaves an owned buffer and an open file behind, which the archive load that follows has to
    // give up.
    ASSERT_TRUE(package->load_package({}));
    package->m_file_path = write_zip("fw.zip", {{"fw.bin", good_image().bytes()}}).string();
    ASSERT_TRUE(package->load_package({}));
    EXPECT_FALSE(package->m_image_owned);
    EXPECT_FALSE(package->m_file_open);
    package->m_file_path = (dir / "fw.bin").string();
    ASSERT_TRUE(package->load_package({}));
    // In the other direction the plain load must drop the archive buffer, pointer and ownership
    // mark together, so that a later release does not free it again.
    EXPECT_FALSE(package->m_zip_owned);
    EXPECT_EQ(package->m_zip_buf, nullptr);
}

}  // namespace
}  // namespace tarvex::test
