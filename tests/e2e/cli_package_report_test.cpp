// `tarvex inspect PACKAGE --json`, the built program, against a table of packages made on the
// spot: plain images and ZIP packages, accepted and refused. The JSON is parsed (a small reader
// below, enough for what the writer produces) and checked field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/strings.h"
#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

// A parsed JSON value. Numbers are kept as their text's value in a double: every number the
// command prints (sizes below 2^32, counts) is exact there.
struct Json {
    // A value starts as null, and the reader relies on this: for the word null it returns without
    // setting the kind.
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // Tells an absent member from one that is null, which operator[] cannot do because it gives a
    // null value for both.
    bool has(const std::string& key) const { return members.count(key) != 0; }
    // An absent key gives one shared null value and inserts nothing, so chained lookups such as
    // j["bsp"]["valid"] work at any depth. An absent member therefore reads as false, 0 or empty
    // text; where that matters, the tests also check has() or the kind.
    const Json& operator[](const std::string& key) const {
        static const Json missing;
        auto it = members.find(key);
        return it == members.end() ? missing : it->second;
    }
    // Throws when the index is out of range, so callers first assert the number of items.
    const Json& operator[](std::size_t i) const { return items.at(i); }
};

// Recursive descent over the text with a single cursor, i_. The parsing methods return false at
// the first mismatch and do not put the cursor back to where the value began, so a failure
// anywhere ends the whole read.
class JsonReader {
  public:
    // Keeps only a view: the text must outlive the reader. The values it returns own their strings
    // and may outlive both.
    explicit JsonReader(std::string_view text) : s_(text) {}
    // The value, or nullopt when the text is not one JSON value.
    std::optional<Json> read() {
        Json v;
        if (!value(&v)) return std::nullopt;
        space();
        // Only white space may follow the value, so stray output after the JSON, or a second value
        // such as in "{} {}", makes the read fail.
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

  private:
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    // Skips white space first, even when the character then does not match. At the end of the text
    // it returns false, which is how an unclosed object, array or string is refused.
    bool take(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Skips no white space; value() has done so. Near the end of the text substr gives a shorter
    // piece, which cannot equal the word.
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    // Appends to *out, so the caller must pass an empty string.
    bool string(std::string* out) {
        if (!take('"')) return false;
        // An escaped quote never ends the loop, because the body consumes the backslash and the
        // character after it together.
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                if (i_ >= s_.size()) return false;
                const char e = s_[i_++];
                if (e == 'u') {
                    // The writer escapes control characters only: \u00XX.
                    if (i_ + 4 > s_.size()) return false;
                    c = static_cast<char>(
                        std::strtol(std::string(s_.substr(i_, 4)).c_str(), nullptr, 16));
                    i_ += 4;
                } else {
                    // Besides n, r and t, an escaped character stands for itself, which is what a
                    // quote, a backslash and a slash need.
                    c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                }
            }
            out->push_back(c);
        }
        return take('"');
    }
    // Chooses the kind by the first character that is not white space. *v must be a fresh Json:
    // arrays and strings append to it, and null leaves it as it is.
    bool value(Json* v) {
        space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v->kind = Json::Kind::kObject;
            // The empty object is taken here because the loop demands a key on each pass. For the
            // same reason a comma before the closing brace is refused.
            if (take('}')) return true;
            do {
                std::string key;
                Json member;
                if (!string(&key) || !take(':') || !value(&member)) return false;
                // When a key occurs twice, the later value replaces the earlier one.
                v->members[key] = std::move(member);
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++i_;
            v->kind = Json::Kind::kArray;
            if (take(']')) return true;
            do {
                // The element is added first and parsed in place. Its address stays good during
                // the recursion, which grows only the element's own items and not this vector.
                v->items.emplace_back();
                if (!value(&v->items.back())) return false;
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            v->kind = Json::Kind::kString;
            return string(&v->text);
        }
        if (word("true") || word("false")) {
            v->kind = Json::Kind::kBool;
            // The cursor is already past the word, so the four characters before it are "true" for
            // true and "alse" for false.
            v->boolean = s_.substr(i_ - 4, 4) == "true";
            return true;
        }
        if (word("null")) return true;
        // strtod needs a terminated string and the view has none, so up to 32 characters are
        // copied, enough for the numbers printed here. With "24,..." it stops at the comma, and
        // the cursor moves on by 2.
        const std::string rest(s_.substr(i_, 32));
        char* end = nullptr;
        v->number = std::strtod(rest.c_str(), &end);
        // Nothing converted means that the text here is no JSON value of any kind.
        if (end == rest.c_str()) return false;
        v->kind = Json::Kind::kNumber;
        i_ += static_cast<std::size_t>(end - rest.c_str());
        return true;
    }

    std::string_view s_;
    // Never passes s_.size(); word() and value() depend on this, since substr throws for a start
    // beyond the end.
    std::size_t i_ = 0;
};

// The modem image test expects this name directly under its scratch folder, so it must equal the
// name the program uses.
constexpr const char* kWorkFolderName = "15a82b0b-4b06-40ce-a9be-46547918955f";
// make_zip stamps every entry with this DOS time; the child runs in UTC.
constexpr const char* kEntryTime = "2016-03-15T14:25:30Z";

struct Inspected {
    RunResult run;
    Json json;
};

// Writes the package into a fresh folder and inspects it there.
std::optional<Inspected> inspect(const Scratch& dir, const std::string& file,
                                 const std::vector<std::uint8_t>& bytes) {
    write_bytes(dir / file, bytes);
    Inspected r;
    r.run = run_tarvex({"inspect", (dir / file).string(), "--json"}, dir.path(), 30s);
    // The exit status is left to the caller: a refused package ends with status 1 and must still
    // print complete JSON.
    auto json = JsonReader(r.run.out).read();
    if (!json) {
        // A fatal assertion cannot be used in a function that returns a value. The failure is
        // recorded here, and the caller's ASSERT_TRUE on the empty result stops the test.
        ADD_FAILURE() << "not one JSON value:\n" << r.run.out << "--- err\n" << r.run.err;
        return std::nullopt;
    }
    r.json = std::move(*json);
    return r;
}

// Gives the numbers in the order printed, so comparing with a list checks order and count too. No
// messages, or no such member, gives an empty list.
std::vector<int> message_numbers(const Json& j) {
    std::vector<int> numbers;
    for (const Json& m : j["messages"].items) {
        numbers.push_back(static_cast<int>(m["number"].number));
        // Each message comes with the system's own text.
        EXPECT_EQ(m["text"].text, load_string(numbers.back()).value_or("?")) << numbers.back();
    }
    return numbers;
}

// For entries whose information could be read; only the reading of the data may have failed. For a
// stored entry, compressed is the same as size.
void expect_entry(const Json& e, const std::string& name, std::size_t size, std::size_t compressed,
                  int attributes, const std::string& attribute_names,
                  const std::string& read_result) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e["name"].text, name);
    EXPECT_EQ(e["size"].number, static_cast<double>(size));
    EXPECT_EQ(e["compressed_size"].number, static_cast<double>(compressed));
    EXPECT_EQ(e["attributes"].number, attributes);
    EXPECT_EQ(e["attribute_names"].text, attribute_names);
    // Success even for a wrong CRC, which shows only in the read result.
    EXPECT_EQ(e["info_result"].text, "0x00000000");
    EXPECT_EQ(e["read_result"].text, read_result);
    EXPECT_EQ(e["read_ok"].boolean, read_result == "0x00000000");
    // All three times are the entry's DOS time when it has no extended timestamp.
    EXPECT_EQ(e["modified"].text, kEntryTime);
    EXPECT_EQ(e["accessed"].text, kEntryTime);
    EXPECT_EQ(e["created"].text, kEntryTime);
}

// 196609 bytes: the one byte past three full segments needs a fourth, so a count that rounded down
// would give 3 and fail.
constexpr std::size_t kImageSize = 3 * 65536 + 1;  // four segments

std::vector<std::uint8_t> good_bytes() {
    return test::good_image(kImageSize).bytes();
}

// An empty message list is what marks a case as accepted; the exit status, the flag and the choice
// of further checks all follow from it.
TEST(TarvexInspect, PlainImages) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<int> messages;  // none: accepted
    } cases[] = {
        {"accepted image", good_bytes(), {}},
        {"image too small for its BSP text",
         test::good_image(100).bytes(),
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY}},
        {"image without its BSP text",
         test::Image(kImageSize)
             .stack(512, test::kGoodStack)
             .mmi(1024, test::kGoodMmi)
             .nv(1536, test::kGoodNv)
             .bytes(),
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        const auto r = inspect(dir, "package.bin", c.bytes);
        ASSERT_TRUE(r);
        const Json& j = r->json;
        const bool accepted = c.messages.empty();
        EXPECT_EQ(r->run.status, accepted ? 0 : 1) << r->run.err;
        EXPECT_EQ(j["package"].text, (dir / "package.bin").string());
        EXPECT_FALSE(j["archive"].boolean);
        // The kind is checked as well because an absent member would also read as false, the value
        // the refused cases expect.
        EXPECT_EQ(j["accepted"].kind, Json::Kind::kBool);
        EXPECT_EQ(j["accepted"].boolean, accepted);
        EXPECT_EQ(message_numbers(j), c.messages);
        EXPECT_EQ(j["entries"].kind, Json::Kind::kArray);
        EXPECT_TRUE(j["entries"].items.empty());
        EXPECT_FALSE(j["modem_image"].boolean);
        // The member must be present and null. The kind alone would not show this, as a missing
        // member also looks null.
        EXPECT_TRUE(j.has("modem_image_path"));
        EXPECT_EQ(j["modem_image_path"].kind, Json::Kind::kNull);
        if (accepted) {
            EXPECT_EQ(j["image_size"].number, kImageSize);
            EXPECT_EQ(j["segment_count"].number, 4);
            EXPECT_EQ(j["texts"]["bsp"].text, test::kGoodBsp);
            EXPECT_EQ(j["texts"]["stack"].text, test::kGoodStack);
            EXPECT_EQ(j["texts"]["mmi"].text, test::kGoodMmi);
            EXPECT_EQ(j["texts"]["nv"].text, test::kGoodNv);
            EXPECT_TRUE(j["bsp"]["valid"].boolean);
            // The model letter is printed as its character code, 68 for 'D'.
            EXPECT_EQ(j["bsp"]["model"].number, 'D');
            EXPECT_EQ(j["bsp"]["major"].number, 1);
            EXPECT_EQ(j["bsp"]["minor"].number, 2);
            EXPECT_EQ(j["bsp"]["build"].number, 3);
            EXPECT_TRUE(j["mmi"]["valid"].boolean);
            EXPECT_EQ(j["mmi"]["major"].number, 3);
            EXPECT_EQ(j["mmi"]["minor"].number, 10);
            EXPECT_EQ(j["mmi"]["build"].number, 2);
            // Kept as text, since a number would lose the leading zeros.
            EXPECT_EQ(j["nv"].text, "0042");
        } else {
            EXPECT_FALSE(j["bsp"]["valid"].boolean);
            EXPECT_EQ(j["texts"]["bsp"].text, "");
        }
    }
}

// The digest sha256sum prints for a file, as a second opinion on the library's.
std::string sha256sum(const fs::path& file) {
    // The path goes to the shell in single quotes and so must not contain one. The tool prints the
    // digest, spaces and the name; the cut at the first space leaves the digest. If the command
    // cannot run, the result is empty.
    std::string out;
    if (FILE* p = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out.substr(0, out.find(' '));
}

// A package's texts are outside input: an escape sequence in one must reach the terminal as
// text, not as a command to it, in the text and the JSON output alike. And the segment count says
// what the whole image holds and what each kind of upgrade sends (the demo package: 24 and 20).
TEST(TarvexInspect, TextsAreEscapedAndTheSegmentsOfEachUpgradeShown) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const std::string mmi = std::string(test::kGoodMmi) + "\x1b]2;owned\x07\\\x9b";
    // Control bytes and 0x9B become \x and two capital hex digits, and a backslash is doubled so
    // that it cannot be mistaken for the start of such an escape. JSON escapes the backslashes
    // once more and the reader undoes that, so this one string serves for both outputs.
    const std::string shown = std::string(test::kGoodMmi) + "\\x1B]2;owned\\x07\\\\\\x9B";
    const auto bytes = test::good_image(24 * 65536).mmi(1024, mmi).bytes();
    const auto r = inspect(dir, "package.bin", bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->json["texts"]["mmi"].text, shown);
    EXPECT_EQ(r->json["segment_count"].number, 24);
    EXPECT_EQ(r->json["segments"]["image"].number, 24);
    // A normal upgrade starts at offset 0x40000, which is 4 * 65536, so 24 - 4 = 20 segments are
    // left. The digest below is taken over the same range.
    EXPECT_EQ(r->json["segments"]["normal"].number, 20);
    EXPECT_EQ(r->json["segments"]["forced_boot"].number, 24);
    // The fingerprints: the file's, and those of what each kind of upgrade sends.
    write_bytes(dir / "stack_area.bin",
                std::vector<std::uint8_t>(bytes.begin() + 0x40000, bytes.end()));
    const std::string file_digest = sha256sum(dir / "package.bin");
    // Guards against an empty result from sha256sum, so that the comparisons below are made with a
    // real digest of 64 hex digits.
    ASSERT_EQ(file_digest.size(), 64u);
    EXPECT_EQ(r->json["sha256"]["file"].text, file_digest);
    EXPECT_EQ(r->json["sha256"]["forced_boot"].text, file_digest);
    EXPECT_EQ(r->json["sha256"]["normal"].text, sha256sum(dir / "stack_area.bin"));

    const RunResult text = run_tarvex({"inspect", (dir / "package.bin").string()}, dir.path(), 30s);
    EXPECT_EQ(text.status, 0) << text.err;
    // Searches for any one of the three raw bytes, not for the sequence.
    EXPECT_EQ(text.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("MMI text:     " + shown + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("24 segments in the whole image"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("20 segments by a normal upgrade"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("24 by a forced boot upgrade"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("SHA-256:      " + file_digest + "\n"), std::string::npos) << text.out;
}

TEST(TarvexInspect, ZipPackageWithAGoodEntryAndAFolder) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = good_bytes();
    const auto r =
        inspect(dir, "package.zip",
                test::make_zip({{.name = "firmware", .data = {}, .deflate = true, .folder = true},
                                {.name = "firmware/fw.bin", .data = image}}));
    ASSERT_TRUE(r);
    const Json& j = r->json;
    EXPECT_EQ(r->run.status, 0) << r->run.err;
    EXPECT_TRUE(j["archive"].boolean);
    EXPECT_TRUE(j["accepted"].boolean);
    EXPECT_EQ(message_numbers(j), std::vector<int>{});
    EXPECT_EQ(j["image_size"].number, kImageSize);
    EXPECT_EQ(j["segment_count"].number, 4);
    EXPECT_EQ(j["texts"]["bsp"].text, test::kGoodBsp);
    EXPECT_FALSE(j["modem_image"].boolean);
    ASSERT_EQ(j["entries"].items.size(), 2u);
    EXPECT_EQ(j["entries"][0]["index"].number, 0);
    EXPECT_EQ(j["entries"][1]["index"].number, 1);
    // The folder's name comes back with a slash at the end. It has no data, keeps its place in the
    // index and does not stop the package from being accepted.
    expect_entry(j["entries"][0], "firmware/", 0, 0, 0x10, "folder", "0x00000000");
    expect_entry(j["entries"][1], "firmware/fw.bin", image.size(), test::raw_deflate(image).size(),
                 0x20, "archive", "0x00000000");
}

TEST(TarvexInspect, ZipEntryWithAWrongCrcIsNotAccepted) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = good_bytes();
    const auto r = inspect(
        dir, "package.zip",
        test::make_zip({{.name = "fw.bin", .data = image, .deflate = false, .bad_crc = true}}));
    ASSERT_TRUE(r);
    const Json& j = r->json;
    EXPECT_EQ(r->run.status, 1);
    EXPECT_TRUE(j["archive"].boolean);
    EXPECT_FALSE(j["accepted"].boolean);
    EXPECT_EQ(message_numbers(j), std::vector<int>{IDS_PACKAGE_ENTRY_FAIL});
    ASSERT_EQ(j["entries"].items.size(), 1u);
    // The entry is stored, so both sizes are the image's. Its information reads well and only the
    // data fails, which is enough to refuse the package.
    expect_entry(j["entries"][0], "fw.bin", image.size(), image.size(), 0x20, "archive",
                 "0x05000000");
}

TEST(TarvexInspect, ZipWithAModemPortImageExtractsItIntoTheWorkFolder) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = good_bytes();
    const std::vector<std::uint8_t> modem(3000, 0x5A);
    const auto r = inspect(dir, "package.zip",
                           test::make_zip({{.name = "QZ_modem.bin", .data = modem},
                                           {.name = "fw.bin", .data = image}}));
    ASSERT_TRUE(r);
    const Json& j = r->json;
    EXPECT_EQ(r->run.status, 0) << r->run.err;
    EXPECT_TRUE(j["accepted"].boolean);
    EXPECT_EQ(message_numbers(j), std::vector<int>{});
    EXPECT_EQ(j["image_size"].number, kImageSize);  // the last entry read is the image
    // Asserted before the path is used, since without an extracted image there is no file to look
    // for.
    ASSERT_TRUE(j["modem_image"].boolean);
    ASSERT_EQ(j["modem_image_path"].kind, Json::Kind::kString);
    const fs::path path = j["modem_image_path"].text;
    EXPECT_EQ(path.filename(), "QZ_modem.bin");
    // <temporary folder>/<work folder>/run-XXXXXX/<date>_<time>/QZ_modem.bin: a folder of this
    // process's own, so no other process clears it.
    EXPECT_EQ(path.parent_path().parent_path().parent_path(), dir / kWorkFolderName);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the name free.
    EXPECT_EQ(path.parent_path().parent_path().filename().string().rfind("run-", 0), 0u) << path;
    // The child has ended by now, so this also shows that the extracted file outlasts the process
    // that wrote it.
    EXPECT_EQ(read_bytes(path), modem);
    ASSERT_EQ(j["entries"].items.size(), 2u);
    expect_entry(j["entries"][0], "QZ_modem.bin", modem.size(), test::raw_deflate(modem).size(),
                 0x20, "archive", "0x00000000");
}

// Archives the reader refuses entry by entry: each entry shows its own result, the information's
// when the information could not be read, and never a success it did not have.
TEST(TarvexInspect, EntriesTheReaderRefusesShowTheirOwnResult) {
    const char* data = std::getenv("TARVEX_TEST_DATA");
    // Must stop the test here: a path cannot be built from a null pointer.
    ASSERT_NE(data, nullptr);
    const fs::path fixtures = fs::path(data) / ".." / "package" / "fixtures" / "zip";
    // Where the information fails, the read result repeats the same code and the name stays empty.
    struct Expected {
        const char* name;  // "" when the information could not be read
        const char* info;
        const char* read;
    };
    struct Case {
        const char* archive;
        std::vector<Expected> entries;
    } cases[] = {
        {"get_item_errors.zip",
         {{"QZ_good.bin", "0x00000000", "0x00000000"},
          {"", "0x00000700", "0x00000700"},    // local CRC differs from the central one
          {"", "0x00000700", "0x00000700"},    // a method the reader does not support
          {"", "0x00000800", "0x00000800"}}},  // the local extra field runs past the end
        {"encrypted.zip", {{"QZ_secret.txt", "0x00000000", "0x00001000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        const auto bytes = read_bytes(fixtures / c.archive);
        ASSERT_FALSE(bytes.empty());
        const auto r = inspect(dir, c.archive, bytes);
        ASSERT_TRUE(r);
        const Json& entries = r->json["entries"];
        // Fatal because the loop indexes both lists with the same i.
        ASSERT_EQ(entries.items.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]["name"].text, c.entries[i].name);
            EXPECT_EQ(entries[i]["info_result"].text, c.entries[i].info);
            EXPECT_EQ(entries[i]["read_result"].text, c.entries[i].read);
            EXPECT_EQ(entries[i]["read_ok"].boolean,
                      std::string(c.entries[i].read) == "0x00000000");
        }
        // The text report says the same: one success line for each entry that was read whole.
        const auto text = run_tarvex({"inspect", (dir / c.archive).string()}, dir.path(), 30s);
        // Each search starts one character after the last match, so each line counts once. The
        // expected number is 1 for get_item_errors.zip and 0 for encrypted.zip.
        std::size_t successes = 0;
        for (std::size_t at = 0; (at = text.out.find("read: success", at)) != std::string::npos;
             ++at)
            ++successes;
        std::size_t good = 0;
        // The comparison adds 1 for an entry that was read and 0 for one that was not.
        for (const Expected& e : c.entries) good += std::string(e.read) == "0x00000000";
        EXPECT_EQ(successes, good) << text.out;
        for (const Expected& e : c.entries)
            EXPECT_NE(text.out.find(std::string("(") + e.read + ")"), std::string::npos)
                << text.out;
    }
}

}  // namespace
}  // namespace tarvex::cli_test
