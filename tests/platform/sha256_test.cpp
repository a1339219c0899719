// Package fingerprints: the library's SHA-256 against digests computed by sha256sum, and a digest
// read as a user types it.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string& name) {
    const char* root = std::getenv("TARVEX_TEST_DATA");
    return std::string(root ? root : ".") + "/../package/fixtures/zip/" + name;
}

TEST(Sha256, DigestsAreThoseOfSha256sum) {
    // sha256sum tests/package/fixtures/zip/basic.zip
    EXPECT_EQ(platform::sha256_file_hex(fixture("basic.zip"), nullptr),
              "fdb363699a1ba9dde27c4c2d6294e09c3ae5a75dcd96d16c98a12a6bb0e4b6bf");
    // printf abc | sha256sum
    const std::string abc = "abc";
    EXPECT_EQ(platform::sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(platform::sha256_hex({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string error;
    EXPECT_FALSE(platform::sha256_file_hex(fixture("missing.zip"), &error));
    // The system's own reason follows, in its own words.
    EXPECT_EQ(error.rfind("cannot open " + fixture("missing.zip") + ": ", 0), 0u) << error;
}

TEST(Sha256, DigestsAsTyped) {
    const std::string hex = "fdb363699a1ba9dde27c4c2d6294e09c3ae5a75dcd96d16c98a12a6bb0e4b6bf";
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {hex, true},
        {upper, true},
        {"  " + hex + "\n", true},
        {hex + "  basic.zip", true},  // a line of sha256sum's output
        {hex.substr(1), false},
        {hex + "0", false},
        {hex.substr(1) + "g", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto digest = platform::normalize_sha256(c.text);
        EXPECT_EQ(digest.has_value(), c.valid);
        if (digest) {
            EXPECT_EQ(*digest, hex);
        }
    }
}

}  // namespace
