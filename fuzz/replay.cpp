// Runs a fuzz target on its seed corpus, and on truncated and bit-flipped copies of each seed, so
// the normal and sanitizer builds keep every seed's paths safe without a fuzzer. The corpus is
// fuzz/corpus/<FUZZ_CORPUS>.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
    const char* root = std::getenv("TARVEX_TEST_DATA");
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& f : std::filesystem::directory_iterator(std::string(root ? root : ".") +
                                                             "/corpus/" FUZZ_CORPUS)) {
        std::ifstream in(f.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(FuzzReplay, SeedCorpus) {
    const auto corpus = seeds();
    ASSERT_GE(corpus.size(), 3u);
    for (const auto& seed : corpus) EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
}

TEST(FuzzReplay, TruncatedAndFlippedSeeds) {
    std::mt19937 random(20240501);  // fixed: the same inputs on every run
    for (auto seed : seeds()) {
        for (std::size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 64)
            (void)LLVMFuzzerTestOneInput(seed.data(), cut);
        for (int flip = 0; flip < 100 && !seed.empty(); ++flip) {
            auto copy = seed;
            for (int k = 0; k < 4; ++k) copy[random() % copy.size()] ^= 1u << (random() % 8);
            (void)LLVMFuzzerTestOneInput(copy.data(), copy.size());
        }
    }
}

}  // namespace
