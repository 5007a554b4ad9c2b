// The coded bytes of the LZH codec and of a native file stay exactly what earlier versions
// wrote: files in the labs must keep reading the same, and a file written now must read the
// same with older readers. The digests below were taken from the coder as it stood when the
// fast paths were added; each stream also decodes back to its input.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "qor/filters/formats.h"
#include "qor/filters/lzh.h"

namespace qor::filters {
namespace {

// A 64-bit FNV-1a hash: each byte is mixed in before the multiplication, which wraps around at 64
// bits. Without input the result is the starting value, which is why the empty streams in the
// table share the digest 0xCBF29CE484222325.
std::uint64_t Fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Integer-only corpora, so the bytes do not depend on the maths library.
std::vector<std::uint8_t> SmoothSpectra(int spectra) {
    // The C++ standard fixes the sequence of this generator for a given seed, and taking
    // remainders avoids the library's distributions, whose results may differ between platforms.
    std::mt19937 g(1);
    std::vector<std::uint8_t> raw;
    for (int s = 0; s < spectra; ++s)
        for (int i = 0; i < 1024; ++i) {
            // Two peaks on a slope, the first moving by one channel per spectrum with a period of
            // seven. For channel 400 of the first spectrum the sum is 2000 + 80 + 3000 + 11 =
            // 5091, give or take 6; times 8 that still fits 16 bits.
            const long d1 = i - 400 - s % 7, d2 = i - 700;
            const long v = 2000 + i / 5 + 3000 * 144 / (144 + d1 * d1) + 1200 * 900 / (900 + d2 * d2) +
                           static_cast<long>(g() % 13) - 6;
            const auto q = static_cast<std::uint16_t>(v * 8);
            // The low byte goes first whatever the machine, so the corpus is the same everywhere.
            raw.push_back(static_cast<std::uint8_t>(q));
            raw.push_back(static_cast<std::uint8_t>(q >> 8));
        }
    return raw;
}

// The span sets how many different byte values occur: 256 uses the full range, 3 gives only 0, 1
// and 2.
std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed, unsigned span) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(g() % span);
    return v;
}

// a grey picture with tiles and a little noise, difference coded like the byte class
std::vector<std::uint8_t> ByteImage(int w, int h) {
    std::mt19937 g(3);
    std::vector<std::uint8_t> v;
    std::uint8_t prev = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The brightness rises and falls over 128 columns and over 96 rows, and the next line
            // adds 40 on every other tile. The largest sum is 60 + 63 + 47 + 40 + 4 = 214, so it
            // fits a byte.
            const int tri = (x % 128 < 64 ? x % 64 : 63 - x % 64) + (y % 96 < 48 ? y % 48 : 47 - y % 48);
            const auto b = static_cast<std::uint8_t>(60 + tri + 40 * ((x / 64 + y / 64) % 2) + g() % 5);
            // The difference wraps at 256: a step from 100 to 97 is stored as 253. The previous
            // pixel carries over from the end of one row to the start of the next.
            v.push_back(static_cast<std::uint8_t>(b - prev));
            prev = b;
        }
    return v;
}

// zeros that match the ring at once, runs longer than the lookahead, text repeated far apart
std::vector<std::uint8_t> RunsAndText() {
    std::vector<std::uint8_t> v(20000, 0);
    v.insert(v.end(), 300, 'a');
    v.insert(v.end(), 70, 0x20);
    const std::string text = "the quick brown fox jumps over the lazy dog; 0123456789 ";
    // Up to six characters are cut from the front of the text, so the copies differ in length and
    // matches begin at changing places.
    for (int i = 0; i < 400; ++i)
        v.insert(v.end(), text.begin() + i % 7, text.end());
    const auto tail = Noise(5000, 4, 256);
    // The copies of the noise are 5000 bytes apart, which is more than the 4 KiB window of the lh1
    // method.
    for (int i = 0; i < 3; ++i)
        v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// The name is also the key that ties a corpus to its rows in the table of expected streams.
struct Corpus {
    const char* name;
    std::vector<std::uint8_t> data;
};

const std::vector<Corpus>& Corpora() {
    // The corpora are built on the first call and then shared by all passes. Their order must stay
    // that of the table rows.
    static const std::vector<Corpus> c = {
        {"empty", {}},
        {"one byte", {0x5A}},
        {"smooth spectra", SmoothSpectra(64)},
        {"noise", Noise(70000, 2, 256)},
        {"byte image", ByteImage(256, 256)},
        {"three symbols (deep codes, many tree rebuilds)", Noise(200000, 5, 3)},
        {"runs and text", RunsAndText()},
        // the input ends a few bytes past a multiple of 32 KiB, inside the last match
        {"spaces", std::vector<std::uint8_t>((std::size_t(1) << 17) + 9, 0x20)},
    };
    return c;
}

// One known stream: the corpus and coder settings that produce it, and the length and hash of the
// packed bytes.
struct Expected {
    const char* corpus;
    int lookahead;
    std::uint8_t fill;
    std::size_t size;
    std::uint64_t digest;
};

// clang-format off
const Expected kStreams[] = {
{"empty", 60, 0x00, 0, 0xCBF29CE484222325ull},
{"one byte", 60, 0x00, 2, 0x0A8C0E07B6EA7F46ull},
{"smooth spectra", 60, 0x00, 81708, 0x91926F96D3126125ull},
{"noise", 60, 0x00, 70155, 0xC90DDBB69847F142ull},
{"byte image", 60, 0x00, 31893, 0x295B2FACC6A67FDCull},
{"three symbols (deep codes, many tree rebuilds)", 60, 0x00, 49268, 0x7D9F40A9B4591577ull},
{"runs and text", 60, 0x00, 16578, 0x0C5184387FB7582Eull},
{"spaces", 60, 0x00, 2773, 0x4079696C5E06CA33ull},
{"empty", 60, 0x20, 0, 0xCBF29CE484222325ull},
{"one byte", 60, 0x20, 2, 0x0A8C0E07B6EA7F46ull},
{"smooth spectra", 60, 0x20, 81708, 0x91926F96D3126125ull},
{"noise", 60, 0x20, 70155, 0xC90DDBB69847F142ull},
{"byte image", 60, 0x20, 31893, 0x6E60776452EDAD24ull},
{"three symbols (deep codes, many tree rebuilds)", 60, 0x20, 49274, 0x1DB41686E4EDC1BCull},
{"runs and text", 60, 0x20, 16579, 0x88D0C8D1F723B238ull},
{"spaces", 60, 0x20, 2772, 0xE1AD682363802376ull},
{"empty", 14, 0x00, 0, 0xCBF29CE484222325ull},
{"one byte", 14, 0x00, 1, 0xAF63FF4C86022805ull},
{"smooth spectra", 14, 0x00, 81510, 0x2A3661DB53C9B17Aull},
{"noise", 14, 0x00, 70112, 0x4690EE4D1F64A1B0ull},
{"byte image", 14, 0x00, 31837, 0x52205178C6DEB08Eull},
{"three symbols (deep codes, many tree rebuilds)", 14, 0x00, 49205, 0x42C9CA12D7FB0918ull},
{"runs and text", 14, 0x00, 20064, 0xD06DE2005AFCEF46ull},
{"spaces", 14, 0x00, 11739, 0xBA6132EC7164EA7Full},
{"empty", 14, 0x20, 0, 0xCBF29CE484222325ull},
{"one byte", 14, 0x20, 1, 0xAF63FF4C86022805ull},
{"smooth spectra", 14, 0x20, 81510, 0x2A3661DB53C9B17Aull},
{"noise", 14, 0x20, 70112, 0x4690EE4D1F64A1B0ull},
{"byte image", 14, 0x20, 31838, 0xF7E62102CE97B5C1ull},
{"three symbols (deep codes, many tree rebuilds)", 14, 0x20, 49208, 0x63FC1191CBB38084ull},
{"runs and text", 14, 0x20, 20066, 0x815C10B418D266B5ull},
{"spaces", 14, 0x20, 11738, 0xB3DB0C12137F6CE8ull},
};
// clang-format on

TEST(LzhStableBytes, EveryStreamKeepsItsBytesAndDecodesBack) {
    std::string table; // printed on a mismatch, ready to paste
    bool allSame = true;
    // Runs through the table in step with the loops: lookahead first, then fill, then corpus.
    // Noise with lookahead 14 and fill 0 is row 2 * 8 + 3 = 19. A corpus added or moved shifts the
    // rows after it.
    std::size_t k = 0;
    for (int f : {60, 14})
        for (std::uint8_t fill : {std::uint8_t(0), std::uint8_t(0x20)})
            for (const auto& c : Corpora()) {
                SCOPED_TRACE(std::string(c.name) + " F=" + std::to_string(f) +
                             " fill=" + std::to_string(fill));
                const LzhParams p{f, fill};
                const auto packed = LzhEncode(c.data.data(), c.data.size(), p);
                const std::uint64_t h = Fnv1a(packed.data(), packed.size());
                char line[200];
                std::snprintf(line, sizeof line, "{\"%s\", %d, 0x%02X, %zu, 0x%016" PRIX64 "ull},\n", c.name,
                              f, fill, packed.size(), h);
                table += line;
                bool same = false;
                // If there are more streams than rows, the extra ones count as changed and the
                // table is not read past its end.
                if (k < std::size(kStreams)) {
                    const Expected& e = kStreams[k];
                    // The settings are compared too, so a row out of place is reported even if its
                    // bytes happen to match.
                    same = std::string(e.corpus) == c.name && e.lookahead == f && e.fill == fill &&
                           e.size == packed.size() && e.digest == h;
                }
                ++k;
                // The test carries on after a mismatch, so that the table printed at the end is
                // complete.
                EXPECT_TRUE(same) << "now " << line;
                allSame = allSame && same;
                // The stream does not go to the decoder alone: the buffer must already have the
                // original length. For the empty corpus both lengths are 0.
                std::vector<std::uint8_t> back(c.data.size());
                ASSERT_TRUE(LzhDecode(packed.data(), packed.size(), back.data(), back.size(), p));
                EXPECT_EQ(back, c.data);
            }
    // Catches rows left over in the table, which the loop above would not notice.
    EXPECT_EQ(k, std::size(kStreams));
    if (!allSame) ADD_FAILURE() << "streams now:\n" << table;
}

// The element front end and the whole native file: a float spectral image and a byte image.
TEST(LzhStableBytes, PackedBlocksAndANativeFileKeepTheirBytes) {
    std::vector<float> v(40 * 1024);
    std::mt19937 g(7);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A peak near channel 300 that moves by one channel from row to row, with a period of
        // five.
        const long d = static_cast<long>(i % 1024) - 300 - static_cast<long>(i / 1024 % 5);
        // The sum is a whole number and a quarter of it is exact in a float, so rounding cannot
        // change the bytes.
        v[i] = static_cast<float>(100 + (i % 1024) / 8 + 5000 * 64 / (64 + d * d) + g() % 7) * 0.25f;
    }
    // The smallest value is 100 / 4 = 25 and the largest stays below 1400, so the values lie
    // between the two numbers passed here. The block is filled from one of two callbacks, for
    // bytes or for floats; the other is null.
    const auto fb =
        LzhEncodeBlock(3, v.size(), kLzhCode60, 25, 1400, nullptr, [&](std::size_t i) { return v[i]; });
    const auto img = ByteImage(200, 150);
    const auto bb = LzhEncodeBlock(
        1, img.size(), kLzhCode60, 0, 255, [&](std::size_t i) { return img[i]; }, nullptr);

    DataSet m;
    m.instance = "SpIm";
    m.title = "map";
    // 4 * 10 * 1024 gives the 40960 values made above. The fourth axis belongs to the values.
    m.sizes = {4, 10, 1024};
    m.axes.resize(4);
    m.axes[0] = {"", "Y", "\xC2\xB5m", true, 0, 3, {}};
    m.axes[1] = {"", "X", "\xC2\xB5m", true, 0, 9, {}};
    m.axes[2] = {"", "Spectr", "1/cm", true, 100, 3000, {}};
    m.axes[3] = {"", "Intens", "Cnt", false, 0, 0, {}};
    m.values = v;
    std::string file;
    ASSERT_EQ(AppendTaggedIfd(file, m, nullptr), 0);
    const auto* fp = reinterpret_cast<const std::uint8_t*>(file.data());

    const struct {
        const char* name;
        std::size_t size;
        std::uint64_t digest, expectedDigest;
        std::size_t expectedSize;
    } cases[] = {
        {"float block", fb.size(), Fnv1a(fb.data(), fb.size()), 0xedf5c2186a540f93ull, 40418},
        {"byte block", bb.size(), Fnv1a(bb.data(), bb.size()), 0x485f775bdeed44dbull, 16864},
        // (the file's directory entries in ascending tag order, as TIFF asks)
        {"native file", file.size(), Fnv1a(fp, file.size()), 0x313b07e7eb54689cull, 41309},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, c.expectedSize) << c.name;
        EXPECT_EQ(c.digest, c.expectedDigest) << c.name << std::hex << " 0x" << c.digest;
    }
    const auto back = ReadTagged(file);
    ASSERT_EQ(back.sets.size(), 1u);
    std::vector<float> vb;
    // Decoding has to repeat the element type, count, coding and both limits used for packing, as
    // they are passed in again here.
    ASSERT_TRUE(
        LzhDecodeBlock(3, v.size(), kLzhCode60, 25, 1400, fb.data(), fb.size(), nullptr, &vb, nullptr));
    // The values read from the file are compared with the decoded block and not with the input,
    // which ties the file's own packing to that of the separate block.
    EXPECT_EQ(back.sets[0].values, vb);
    std::vector<std::uint8_t> ib;
    ASSERT_TRUE(
        LzhDecodeBlock(5, img.size(), kLzhCode60, 0, 255, bb.data(), bb.size(), &ib, nullptr, nullptr));
    EXPECT_EQ(ib, img);
}

} // namespace
} // namespace qor::filters
