// The REGEDIT 5 text form, as far as the port searches need it: keys, strings and dwords.
// Anything else is refused with the line it is on, so a file never half-loads.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace tarvex {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";
// A registry file for this program names a few ports; far larger input is a wrong file.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// Strips blanks at both ends, and a carriage return at the back only, so a line split at '\n' from
// a CRLF file matches the same text as one from an LF file.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// A one-pass line reader: Parse cuts the text into lines and hands each to Section or Value.
// Section sets key_, and the Value lines after it store below that key until the next section.
// line_ and key_ carry over between calls, so use one Parser for one Parse. Keys and values go
// into *out as they are read, so a failure leaves the earlier ones there; ParseRegText passes a
// scratch tree for that reason.
class Parser {
  public:
    Parser(std::string_view source, MemoryRegistry* out, std::string* error)
        : source_(source), out_(out), error_(error) {}

    bool Parse(std::string_view text) {
        // Runs before the line loop, so line_ is set by hand. Little-endian text does not arrive
        // here in raw form, as ParseRegText has already turned it into UTF-8.
        if (text.size() >= 2 && text[0] == '\xfe' && text[1] == '\xff') {
            line_ = 1;
            return Fail("the file is UTF-16 big-endian; save it as UTF-8 or as REGEDIT does");
        }
        if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
        bool header_seen = false;
        std::size_t pos = 0;
        // With <=, a text ending in '\n' gives one last empty line, which is skipped. Without a
        // final newline, pos becomes size + 1 and the loop ends.
        while (pos <= text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view raw = text.substr(pos, end - pos);
            pos = end + 1;
            ++line_;
            // Tested before the header, so UTF-16 text without a byte-order mark is reported as
            // holding NUL bytes rather than as lacking a header.
            if (raw.find('\0') != std::string_view::npos) return Fail("NUL byte in the line");
            std::string_view line = Trim(raw);
            if (!header_seen) {
                // The header must be the very first line, in this exact case; even a blank line or
                // a ';' comment above it is refused.
                if (line != kHeader)
                    return Fail("expected the header \"" + std::string(kHeader) + "\"");
                header_seen = true;
                continue;
            }
            // A ';' starts a comment only at the beginning of a line. After a value it counts as
            // stray text and fails.
            if (line.empty() || line.front() == ';') continue;
            if (line.front() == '[') {
                if (!Section(line)) return false;
            } else if (!Value(line)) {
                return false;
            }
        }
        if (!header_seen) {
            line_ = 1;
            return Fail("expected the header \"" + std::string(kHeader) + "\"");
        }
        return true;
    }

  private:
    // Returns false in every case, so callers can write return Fail(...) and pass the failure
    // straight up.
    bool Fail(const std::string& what) {
        *error_ = std::string(source_) + " line " + std::to_string(line_) + ": " + what;
        return false;
    }

    bool Section(std::string_view line) {
        // Also refuses a lone "[", whose last character is '['. So the line has at least two
        // characters below and size() - 2 cannot wrap around.
        if (line.back() != ']') return Fail("a key line must end with ']'");
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-') return Fail("deleting keys is not supported");
        if (!StartsWithIgnoreCase(path, kHive))
            return Fail("only keys below HKEY_LOCAL_MACHINE are supported");
        // What follows the hive name must be nothing or a backslash, which keeps out names that
        // merely begin alike, such as HKEY_LOCAL_MACHINE2. "HKEY_LOCAL_MACHINE\A\B" leaves "A\B",
        // the form CreateKey takes.
        path.remove_prefix(kHive.size());
        if (!path.empty() && path.front() != '\\')
            return Fail("only keys below HKEY_LOCAL_MACHINE are supported");
        if (!path.empty()) path.remove_prefix(1);
        if (path.empty()) return Fail("values cannot be set on HKEY_LOCAL_MACHINE itself");
        RegResult r = out_->CreateKey(path);
        if (r != RegResult::kOk)
            return Fail(std::string("bad key name: ") +
                        (r == RegResult::kInvalidName
                             ? "empty part, a part longer than 255 characters, or too deep"
                             : RegResultText(r)));
        key_ = std::string(path);
        return true;
    }

    // Reads a quoted string at s[*pos] == '"', undoing the \\ and \" escapes.
    bool Quoted(std::string_view s, std::size_t* pos, std::string* out) {
        out->clear();
        // On success *pos is moved just past the closing quote, so the caller can look at what
        // follows; on failure it stays put. The text "a\"b" between its outer quotes gives a"b. A
        // backslash as the last character leaves the loop and is reported as a missing quote.
        for (std::size_t i = *pos + 1; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                *pos = i + 1;
                return true;
            }
            if (c == '\\') {
                if (i + 1 >= s.size()) break;
                char n = s[++i];
                if (n != '\\' && n != '"')
                    return Fail(std::string("unknown escape \\") + n +
                                " (only \\\\ and \\\" are allowed)");
                c = n;
            }
            *out += c;
        }
        return Fail("missing closing quote");
    }

    bool Value(std::string_view line) {
        if (key_.empty()) return Fail("a value before the first [key] line");
        std::string name;
        std::size_t pos = 0;
        // For @ the name stays empty, which is how the key's default value is stored.
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            if (!Quoted(line, &pos, &name)) return false;
        } else {
            return Fail("expected \"name\"=value, @=value or a [key] line");
        }
        std::string_view rest = Trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=') return Fail("expected '=' after the value name");
        rest = Trim(rest.substr(1));
        RegValue value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t p = 0;
            std::string text;
            if (!Quoted(rest, &p, &text)) return false;
            // Only blanks may follow the string, so a trailing comment is an error too.
            if (!Trim(rest.substr(p)).empty()) return Fail("text after the closing quote");
            value = RegValue::String(std::move(text));
        } else if (StartsWithIgnoreCase(rest, "dword:")) {
            std::string_view hex = rest.substr(6);
            // These checks keep std::stoul from throwing: there is at least one digit, and eight
            // digits reach at most ffffffff, which fits 32 bits. dword:0000000a gives 10, while
            // "dword: a" fails on the blank.
            if (hex.empty() || hex.size() > 8 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
                return Fail("a dword must be 1 to 8 hexadecimal digits, such as dword:0000000a");
            value = RegValue::Dword(
                static_cast<std::uint32_t>(std::stoul(std::string(hex), nullptr, 16)));
        } else if (rest == "-") {
            return Fail("deleting values is not supported");
        } else if (StartsWithIgnoreCase(rest, "hex")) {
            return Fail("value type \"" + std::string(rest.substr(0, rest.find(':'))) +
                        "\" is not supported (only strings and dwords)");
        } else {
            return Fail("expected a string in quotes or dword:XXXXXXXX");
        }
        // When a name comes twice under one key, the later line replaces the earlier value.
        RegResult r = out_->SetValue(key_, name, std::move(value));
        if (r != RegResult::kOk) return Fail(RegResultText(r));
        return true;
    }

    // A view, not a copy: the caller's source text must outlive the parser.
    std::string_view source_;
    MemoryRegistry* out_;
    std::string* error_;
    // Raised before a line is examined, so messages count from 1.
    std::size_t line_ = 0;
    // Path below the hive, without its name; empty until the first section has been accepted,
    // which is how Value detects a missing key line.
    std::string key_;
};

// REGEDIT's "Registration Files" are UTF-16LE with a byte-order mark: the text as UTF-8, or
// false with *error naming the line of a broken character.
bool Utf16LeToUtf8(std::string_view bytes, std::string_view source, std::string* out,
                   std::string* error) {
    std::size_t line = 1;
    const auto fail = [&](const char* what) {
        *error = std::string(source) + " line " + std::to_string(line) + ": " + what;
        return false;
    };
    // An even size is what lets unit(i) read bytes i and i + 1 without running past the end.
    if (bytes.size() % 2 != 0) {
        line = 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        return fail("UTF-16 text ends in half a character");
    }
    out->clear();
    out->reserve(bytes.size());
    // Low byte first: 41 00 gives 0x0041. The cast through unsigned char stops a byte such as 0xE9
    // from being sign-extended into the upper bits.
    const auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    for (std::size_t i = 2; i < bytes.size(); i += 2) {  // after the byte-order mark
        std::uint32_t c = unit(i);
        if (c >= 0xDC00 && c <= 0xDFFF) return fail("broken UTF-16: a lone low surrogate");
        if (c >= 0xD800 && c <= 0xDBFF) {
            // At the end of the text low becomes 0, which is outside the low-surrogate range, so a
            // cut-off pair fails below.
            const std::uint32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) return fail("broken UTF-16: a lone high surrogate");
            // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, written below as F0 9F 98 80. The extra step of i then passes over the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c == '\n') ++line;
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (c >> 18));
            *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

}  // namespace

bool ParseRegText(std::string_view text, std::string_view source, MemoryRegistry* out,
                  std::string* error) {
    // Declared outside the if because text becomes a view into it and the parser reads that view
    // further down.
    std::string decoded;
    if (text.size() >= 2 && text[0] == '\xff' && text[1] == '\xfe') {
        if (!Utf16LeToUtf8(text, source, &decoded, error)) return false;
        text = decoded;
    }
    // Parsing into a separate tree leaves *out untouched on failure; on success its former content
    // is replaced as a whole, not merged.
    MemoryRegistry parsed;
    if (!Parser(source, &parsed, error).Parse(text)) return false;
    *out = std::move(parsed);
    return true;
}

std::unique_ptr<MemoryRegistry> LoadRegFile(const std::filesystem::path& file, std::string* error) {
    const std::string name = file.string();
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        *error = "cannot read registry file " + name + ": " + platform::error_code_text(ec);
        return nullptr;
    }
    // Checked before any content is read, so an oversized file is not pulled into memory. Exactly
    // 16777216 bytes is still accepted.
    if (size > kMaxFileSize) {
        *error = "registry file " + name + " is too large (" + std::to_string(size) +
                 " bytes; at most 16 MiB)";
        return nullptr;
    }
    // Binary mode, since newline translation on Windows would disturb the byte pairs of UTF-16
    // text.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "cannot read registry file " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read registry file " + name + ": read error";
        return nullptr;
    }
    auto registry = std::make_unique<MemoryRegistry>();
    // The temporary from text.str() lives until this call returns, long enough for the views taken
    // of it. An empty file fails here for want of the header.
    if (!ParseRegText(text.str(), name, registry.get(), error)) return nullptr;
    return registry;
}

}  // namespace tarvex
