// README-windows.txt, which a technician reads beside tarvex.exe, names the modem ports the search
// takes: every one of the handset's driver descriptions, and no rule the code does not have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "modem/modem_port.h"

namespace {

// The readme's words with every run of spaces and line ends as one space.
std::string readme_words() {
    const char* data = std::getenv("TARVEX_TEST_DATA");
    std::ifstream in(std::string(data ? data : ".") +
                     "/../../resources/windows/README-windows.txt");
    std::ostringstream words;
    for (std::string word; in >> word;) words << word << ' ';
    return words.str();
}

TEST(ReadmeWindows, NamesEveryModemDescriptionTheSearchTakes) {
    const std::string text = readme_words();
    ASSERT_FALSE(text.empty()) << "README-windows.txt not found";
    for (const tarvex::ModemDescription& d : tarvex::kModemDescriptions)
        EXPECT_NE(text.find("\"" + std::string(d.text) + "\""), std::string::npos) << d.text;
    // The search matches the beginning of a description against these names alone.
    EXPECT_EQ(text.find("ends in \"USB Modem\""), std::string::npos);
}

}  // namespace
