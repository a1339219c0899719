/*
 * Builds JSON text by appending to one string and placing the commas as it goes. Each begin, value
 * and null call goes through key(), which consults first_, a stack with one flag for each open
 * container. A begin pushes a flag and an end pops it, so the two must pair up. An object with a =
 * 1 and b = true comes out as {"a":1,"b":true}.
 */
#include "app/cli/json_writer.h"

#include <cstdio>

namespace tarvex::cli {

std::string JsonWriter::quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Keep a well-formed UTF-8 sequence; anything else becomes U+FFFD.
            int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would go past
            // U+10FFFF. The length test keeps the loop below from reading past the end.
            bool ok = len > 0 && i + len <= text.size() && c >= 0xC2 && c <= 0xF4;
            for (int k = 1; ok && k < len; ++k)
                ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(text.substr(i, len));
                i += len;
            } else {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so the next is judged afresh: C3 41 gives U+FFFD and
                // then A.
                ++i;
            }
        }
    }
    return out + "\"";
}

void JsonWriter::key(std::string_view k) {
    // The stack is empty at the outermost value, which takes no comma.
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    // Array elements and the outermost value pass an empty key and get no name.
    if (!k.empty()) out_ += quote(k) + ':';
}

JsonWriter& JsonWriter::begin_object(std::string_view k) {
    key(k);
    out_ += '{';
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::begin_array(std::string_view k) {
    key(k);
    out_ += '[';
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::value(std::string_view k, std::string_view text) {
    key(k);
    out_ += quote(text);
    return *this;
}
JsonWriter& JsonWriter::value(std::string_view k, std::int64_t number) {
    key(k);
    out_ += std::to_string(number);
    return *this;
}
JsonWriter& JsonWriter::value(std::string_view k, bool flag) {
    key(k);
    out_ += flag ? "true" : "false";
    return *this;
}
JsonWriter& JsonWriter::null(std::string_view k) {
    key(k);
    out_ += "null";
    return *this;
}

}  // namespace tarvex::cli
