#pragma once
// A small JSON writer for the terminal front end's --json output: objects, arrays, strings
// (escaped as RFC 8259 asks; bytes that are not valid UTF-8 become U+FFFD), numbers, booleans.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::cli {

class JsonWriter {
  public:
    JsonWriter& begin_object(std::string_view key = {});
    JsonWriter& end_object();
    JsonWriter& begin_array(std::string_view key = {});
    JsonWriter& end_array();
    JsonWriter& value(std::string_view key, std::string_view text);
    JsonWriter& value(std::string_view key, const char* text) {
        return value(key, std::string_view(text));
    }
    JsonWriter& value(std::string_view key, std::int64_t number);
    JsonWriter& value(std::string_view key, int number) {
        return value(key, static_cast<std::int64_t>(number));
    }
    JsonWriter& value(std::string_view key, std::uint32_t number) {
        return value(key, static_cast<std::int64_t>(number));
    }
    JsonWriter& value(std::string_view key, std::uint64_t number) {
        return value(key, static_cast<std::int64_t>(number));
    }
    JsonWriter& value(std::string_view key, bool flag);
    JsonWriter& null(std::string_view key);
    const std::string& str() const { return out_; }

    static std::string quote(std::string_view text);

  private:
    void key(std::string_view k);
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
};

}  // namespace tarvex::cli
