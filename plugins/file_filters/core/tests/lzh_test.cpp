// The LZH codec: byte streams and the element front end of the packed block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "qor/filters/lzh.h"

namespace qor::filters {
namespace {

// Round-trips bytes and floats through the LZH codec and checks which input it refuses. The stream
// tests hand raw bytes to LzhEncode and LzhDecode, giving lookahead and fill byte to both. The
// block tests use LzhEncodeBlock and LzhDecodeBlock, which put a 4-byte length in front of the
// stream and read elements by index through a callback. The scale tests fix the power of two that
// turns floats into 16-bit codes, and the float tests derive their tolerances from it. Class,
// count, compression code and range are not guessed by the decoder: the caller passes them again.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// std::mt19937 gives the same numbers for a seed on each platform, so a failure can be repeated.
// span limits the alphabet: 3 yields the bytes 0, 1 and 2. It is a divisor and must not be 0.
std::vector<std::uint8_t> Random(std::size_t n, unsigned seed, int span = 256) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(g() % span);
    return v;
}

struct StreamCase {
    const char* name;
    std::vector<std::uint8_t> data;
};

TEST(LzhStream, RoundTripsEveryKindOfInputWithBothLookaheads) {
    std::vector<StreamCase> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"zeros (match the zero ring at once)", std::vector<std::uint8_t>(10000, 0)},
        {"spaces", std::vector<std::uint8_t>(5000, ' ')},
        {"text", Bytes("the quick brown fox jumps over the lazy dog; the quick brown fox again and again")},
        {"noise", Random(70000, 1)},
        {"few symbols (deep Huffman codes, tree rebuilds)", Random(300000, 2, 3)},
        {"runs longer than the lookahead",
         Bytes(std::string(200, 'a') + std::string(300, 'b') + std::string(61, 'a'))},
    };
    // wraps the ring several times with repeats far apart
    std::vector<std::uint8_t> wrap = Random(3000, 3);
    for (int i = 0; i < 5; ++i)
        wrap.insert(wrap.end(), wrap.begin(), wrap.begin() + 3000);
    cases.push_back({"ring wrap", wrap});
    for (int f : {60, 14}) {
        // Each fill byte has an input made of nothing else: 10000 zeros for 0, 5000 spaces for
        // 0x20. Encoder and decoder must start from the same fill, so one LzhParams serves both
        // calls.
        for (std::uint8_t fill : {std::uint8_t(0), std::uint8_t(0x20)}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " F=" + std::to_string(f) +
                             " fill=" + std::to_string(fill));
                LzhParams p{f, fill};
                const auto packed = LzhEncode(c.data.data(), c.data.size(), p);
                // The decoder learns the output length from the caller, so the buffer has exactly
                // the original size. For the empty input that size is 0 and the pointer may be
                // null, yet the call has to report success.
                std::vector<std::uint8_t> back(c.data.size());
                ASSERT_TRUE(LzhDecode(packed.data(), packed.size(), back.data(), back.size(), p));
                EXPECT_EQ(back, c.data);
            }
        }
    }
}

TEST(LzhStream, CompressesRepetitiveDataAndRefusesACutStream) {
    const std::vector<std::uint8_t> data(100000, 7);
    const auto packed = LzhEncode(data.data(), data.size());
    EXPECT_LT(packed.size(), data.size() / 20);
    std::vector<std::uint8_t> back(data.size());
    EXPECT_FALSE(LzhDecode(packed.data(), packed.size() / 2, back.data(), back.size()));
    const auto noise = Random(20000, 5);
    const auto p2 = LzhEncode(noise.data(), noise.size());
    std::vector<std::uint8_t> b2(noise.size());
    // The last cut drops a single byte. It is noticed only if the encoder ends its stream without
    // a surplus byte; with padding at the end the decode would still succeed and the test would
    // fail.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), p2.size() / 3, p2.size() - 1}) {
        EXPECT_FALSE(LzhDecode(p2.data(), cut, b2.data(), b2.size())) << cut;
    }
}

TEST(LzhStream, LookaheadsOfTheCompressionCodes) {
    EXPECT_EQ(LzhLookahead(4101), 60);
    EXPECT_EQ(LzhLookahead(4102), 14);
    EXPECT_EQ(LzhLookahead(5), 0);
    // a stream coded with one lookahead does not decode with the other
    const auto data = Random(5000, 9, 4);
    const auto packed = LzhEncode(data.data(), data.size(), {60, 0});
    std::vector<std::uint8_t> back(data.size());
    const bool ok = LzhDecode(packed.data(), packed.size(), back.data(), back.size(), {14, 0});
    // With the wrong lookahead the decoder may run out of input, or fill the buffer with other
    // bytes and return true. Both pass; only success together with identical data fails.
    EXPECT_FALSE(ok && back == data);
}

TEST(LzhScale, LargestPowerOfTwoNotAbove65534OverTheRange) {
    struct C {
        double min, max, scale;
    };
    // The scale is the largest power of two s with s * (max - min) <= 65534. For 0..100000 that is
    // 0.5, as 50000 fits and 100000 does not; for -1..1 it is 16384, as 32768 * 2 = 65536 is just
    // too large.
    const C cases[] = {
        {0, 1, 32768},        {0, 65534, 1},  {0, 65535, 0.5},
        {0, 100000, 0.5},     {-1, 1, 16384}, {5, 5, 32768} /* flat data: range counts as 1 */,
        {0, 0.001, 33554432},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LzhEncodeScale(c.min, c.max), c.scale) << c.min << " " << c.max;
    // For a range of 0 the two sides differ: the encoder takes 32768, the decoder 0.5. Flat data
    // therefore has to be stored with max = min + 1 to come back right.
    EXPECT_EQ(LzhDecodeScale(5, 5), 0.5);
    EXPECT_EQ(LzhDecodeScale(0, 1), 32768);
}

std::vector<float> RoundTripFloats(const std::vector<float>& v, double min, double max, int code = 4101) {
    const auto block =
        LzhEncodeBlock(3, v.size(), code, min, max, nullptr, [&](std::size_t i) { return v[i]; });
    std::vector<float> out;
    std::string err;
    // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void.
    EXPECT_TRUE(LzhDecodeBlock(3, v.size(), code, min, max, block.data(), block.size(), nullptr, &out, &err))
        << err;
    return out;
}

TEST(LzhBlock, QuantisedElementsComeBackWithinOneStep) {
    std::vector<float> spectrum(1024);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] =
            static_cast<float>(1000 + 800 * std::exp(-std::pow((i - 500.0) / 30, 2)) + std::sin(i * 0.1));
    const double mn = *std::min_element(spectrum.begin(), spectrum.end());
    const double mx = *std::max_element(spectrum.begin(), spectrum.end());
    const auto back = RoundTripFloats(spectrum, mn, mx);
    const double step = 1 / LzhEncodeScale(mn, mx);
    ASSERT_EQ(back.size(), spectrum.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_NEAR(back[i], spectrum[i], step) << i;
    // Pins the rounding: a value 10.5 steps above the minimum becomes trunc(10.99) = 10, one 10.6
    // steps above becomes 11. The sum is done in double and narrowed last, or the equality could
    // fail in the last bit.
    EXPECT_EQ(back[500], static_cast<float>(std::trunc((spectrum[500] - mn) * LzhEncodeScale(mn, mx) + 0.49) /
                                                LzhEncodeScale(mn, mx) +
                                            mn));
}

TEST(LzhBlock, EdgeCasesOfTheQuantisedClass) {
    // the maximum itself, the minimum, flat data stored with max = min + 1
    auto b = RoundTripFloats({0.f, 1.f, 0.5f}, 0, 1);
    EXPECT_EQ(b, (std::vector<float>{0.f, 1.f, 0.5f}));
    b = RoundTripFloats({7.25f, 7.25f, 7.25f}, 7.25, 8.25);
    EXPECT_EQ(b, (std::vector<float>{7.25f, 7.25f, 7.25f}));
    // values outside [min, max] are clamped, never wrapped; every non-finite value gives the
    // code 0 (the minimum), infinities of both signs as NaN does
    b = RoundTripFloats({-5.f, 20.f, 3e38f, NAN, INFINITY, -INFINITY}, 0, 10);
    EXPECT_EQ(b[0], 0.f);
    EXPECT_NEAR(b[1], 65535.0 / LzhEncodeScale(0, 10), 1e-3);
    EXPECT_NEAR(b[2], 65535.0 / LzhEncodeScale(0, 10), 1e-3);
    EXPECT_EQ(b[3], 0.f);
    EXPECT_EQ(b[4], 0.f);
    EXPECT_EQ(b[5], 0.f);
    // compression code 4102 (lookahead 14) round-trips too
    b = RoundTripFloats({1.f, 2.f, 3.f, 1.f, 2.f, 3.f}, 1, 3, 4102);
    EXPECT_EQ(b, (std::vector<float>{1.f, 2.f, 3.f, 1.f, 2.f, 3.f}));
    // decoding flat min == max uses the scale 0.5
    std::vector<std::uint8_t> raw = {3, 0}; // q = 3
    auto stream = LzhEncode(raw.data(), raw.size());
    // The block opens with the stream length, low byte first. Setting one of the four bytes is
    // enough while the stream stays below 256 bytes, as it does for two bytes of input.
    std::vector<std::uint8_t> block(4);
    block[0] = static_cast<std::uint8_t>(stream.size());
    block.insert(block.end(), stream.begin(), stream.end());
    std::vector<float> out;
    ASSERT_TRUE(LzhDecodeBlock(3, 1, 4101, 10, 10, block.data(), block.size(), nullptr, &out, nullptr));
    EXPECT_EQ(out[0], 16.f);
}

TEST(LzhBlock, ByteClassIsDifferenceCoded) {
    std::vector<std::uint8_t> img(5000);
    // Neighbours differ by 7 modulo 256, also at the wrap from 252 to 3, so the differences are
    // one byte repeated.
    for (std::size_t i = 0; i < img.size(); ++i)
        img[i] = static_cast<std::uint8_t>((i * 7) % 256);
    for (int cls : {1, 5}) {
        const auto block = LzhEncodeBlock(
            cls, img.size(), 4101, 0, 255, [&](std::size_t i) { return img[i]; }, nullptr);
        // a ramp of constant step differences packs to almost nothing
        EXPECT_LT(block.size(), 200u);
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(LzhDecodeBlock(cls, img.size(), 4101, 0, 255, block.data(), block.size(), &back, nullptr,
                                   nullptr));
        EXPECT_EQ(back, img);
    }
}

TEST(LzhBlock, BadBlocksGiveAClearErrorAndKeepWhatWasDecoded) {
    std::vector<float> v(4000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i % 97);
    const auto block = LzhEncodeBlock(3, v.size(), 4101, 0, 96, nullptr, [&](std::size_t i) { return v[i]; });
    std::vector<float> out;
    std::string err;
    // length past the end of the data
    EXPECT_FALSE(
        LzhDecodeBlock(3, v.size(), 4101, 0, 96, block.data(), block.size() - 1, nullptr, &out, &err));
    EXPECT_NE(err.find("past the end"), std::string::npos);
    // fewer than 4 bytes
    EXPECT_FALSE(LzhDecodeBlock(3, v.size(), 4101, 0, 96, block.data(), 3, nullptr, &out, &err));
    // an element count that the stream cannot hold is refused before anything is allocated
    EXPECT_FALSE(LzhDecodeBlock(3, std::size_t(1) << 31, 4101, 0, 96, block.data(), block.size(), nullptr,
                                &out, &err));
    EXPECT_NE(err.find("too short"), std::string::npos);
    // unknown compression code
    EXPECT_FALSE(LzhDecodeBlock(3, v.size(), 4103, 0, 96, block.data(), block.size(), nullptr, &out, &err));
    EXPECT_NE(err.find("compression"), std::string::npos);
    // a stream whose length says less than it needs: the front part survives
    std::vector<std::uint8_t> cut(block.begin(), block.begin() + 4 + (block.size() - 4) / 2);
    // The length is rewritten to match the shortened data. The check for a length past the end
    // then passes, and it is the decoder that runs out of input.
    const std::uint32_t l = static_cast<std::uint32_t>(cut.size() - 4);
    std::memcpy(cut.data(), &l, 4);
    EXPECT_FALSE(LzhDecodeBlock(3, v.size(), 4101, 0, 96, cut.data(), cut.size(), nullptr, &out, &err));
    EXPECT_NE(err.find("ends before"), std::string::npos);
    ASSERT_EQ(out.size(), v.size());
    EXPECT_EQ(out[10], v[10]);
}

TEST(LzhBlock, AnElementSourceThatThrowsEndsTheEncodeWithItsException) {
    // large enough for the parse and the coder to run on two threads, and small
    for (std::size_t count : {std::size_t(200000), std::size_t(1000)}) {
        const auto get = [&](std::size_t i) -> float {
            // The throw comes halfway, when encoding is under way. An exception that leaves a
            // thread's own function ends the process, so it has to be carried over to the calling
            // thread.
            if (i == count / 2) throw std::runtime_error("element unreadable");
            return static_cast<float>(i % 100);
        };
        EXPECT_THROW(LzhEncodeBlock(3, count, 4101, 0, 99, nullptr, get), std::runtime_error) << count;
    }
}

} // namespace
} // namespace qor::filters
