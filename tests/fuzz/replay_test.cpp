// Replays the kept inputs of one fuzz target (its seed corpus and the inputs that once made
// it fail) through the target's own entry point, in the ordinary build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputOfTheTarget) {
    const char* source = std::getenv("QOR_SOURCE");
    ASSERT_NE(source, nullptr);
    int replayed = 0;
    for (const char* kind : {"corpus", "crashes"}) {
        const fs::path dir = fs::path(source) / "tests" / "fuzz" / kind / QOR_FUZZ_READER;
        if (!fs::is_directory(dir)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            SCOPED_TRACE(f.string());
            std::ifstream in(f, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no kept inputs for " << QOR_FUZZ_READER;
}

} // namespace
