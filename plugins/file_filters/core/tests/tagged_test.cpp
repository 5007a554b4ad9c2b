// The native tagged format: round trips of spectra, images and spectral images with their
// axes, units and parameters; appending; the RGB TIFF export; bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "qor/filters/formats.h"
#include "sample_data.h"

namespace qor::filters {
namespace {

// Writes DataSets into an in-memory file with AppendTaggedIfd or AppendRgbTiff, reads them back
// with ReadTagged and compares. The files are plain strings, so a test can patch single bytes at
// known TIFF offsets and see which error code and text come back. The round-trip table runs one
// shared element check and then a check of its own for each shape. Further tests cover the axis
// and rational helpers, chained directories and a big-endian file built by hand. Reading reports
// through errorCode, error and wrongFormat, appending through its return value, where 0 means
// success.
const TableRow* Row(const DataSet& d, const char* table, const char* name) {
    return d.FindRow(table, name);
}

// make builds the input when its turn comes, and check tests what is special to the case after the
// elements have been compared.
struct RoundTrip {
    const char* name;
    std::function<DataSet()> make;
    std::function<void(const DataSet& in, const DataSet& out)> check;
};

// A failed ASSERT leaves only this helper, not the calling test, so the case's own check still
// runs afterwards.
void ExpectElementsNear(const DataSet& in, const DataSet& out) {
    ASSERT_EQ(out.sizes, in.sizes);
    ASSERT_EQ(out.type, in.type);
    double lo, hi;
    in.ValueRange(lo, hi);
    // An upper bound for the quantisation step. The codec's scale is the largest power of two not
    // above 65534 / range, so it is more than half of that quotient. A range of 5000 gives 13.1 /
    // 2 = 6.55 and a bound of 0.153; the real scale is 8 and the real step 0.125. The 1e-30 avoids
    // a division by zero for flat data. Bytes are stored without loss, hence 0.
    const double step = in.type == 1 ? 0 : 1.0 / std::max(1.0, 65534.0 / std::max(hi - lo, 1e-30) / 2);
    for (std::size_t i = 0; i < in.Count(); ++i) {
        if (in.type == 1) {
            ASSERT_EQ(out.bytes[i], in.bytes[i]) << i;
        } else {
            ASSERT_NEAR(out.values[i], in.values[i], step * 1.01 + 1e-6) << i;
        }
    }
}

TEST(TaggedFormat, RoundTripsOfEveryShape) {
    const RoundTrip cases[] = {
        {"spectrum, irregular nm axis (compact bytes), parameters", [] { return test::Spectrum(1024, true); },
         [](const DataSet& in, const DataSet& out) {
             EXPECT_EQ(out.instance, "Spectrum");
             EXPECT_EQ(out.title, "Raman spectrum");
             EXPECT_EQ(out.axes[0].name, "Spectr");
             EXPECT_EQ(out.axes[0].unit, "nm");
             EXPECT_EQ(out.axes[0].title, "Wavelength");
             ASSERT_EQ(out.axes[0].values.size(), 1024u);
             for (std::size_t i = 0; i < 1024; i += 50)
                 EXPECT_NEAR(out.axes[0].values[i], in.axes[0].values[i], 0.01);
             EXPECT_EQ(out.axes[1].name, "Intens");
             EXPECT_EQ(out.axes[1].unit, "Cnt");
             ASSERT_TRUE(Row(out, "Acq", "Laser"));
             // The row went in with the text 632.8 and the unit nm as separate fields; they come
             // back joined in text.
             EXPECT_EQ(Row(out, "Acq", "Laser")->text, "632.8 nm");
             ASSERT_TRUE(Row(out, "Acq", "Filter"));
             EXPECT_EQ(Row(out, "Acq", "Filter")->text, "D1");
             ASSERT_TRUE(Row(out, "Param", "Operator"));
             EXPECT_EQ(Row(out, "Param", "Operator")->text, "J\xC3\xBCrgen");
         }},
        {"spectrum, linear axis: no explicit values", [] { return test::Spectrum(1024, false); },
         [](const DataSet&, const DataSet& out) {
             EXPECT_TRUE(out.axes[0].values.empty());
             EXPECT_NEAR(out.axes[0].first, 100, 1e-4);
             // 100 + 3 * 1023 = 3169. With no values stored, the axis lives on in its two ends
             // alone.
             EXPECT_NEAR(out.axes[0].last, 3169, 1e-2);
         }},
        {"spectrum of 7 points: explicit floats",
         [] {
             DataSet d = test::Spectrum(7, false);
             d.axes[0].values = {1, 2, 4, 8, 16, 32, 64};
             return d;
         },
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.axes[0].values, (std::vector<double>{1, 2, 4, 8, 16, 32, 64}));
         }},
        {"axis above 2000 nm reads as 1/cm abs, Cnt/sec as Cnt",
         [] {
             DataSet d = test::Spectrum(16, true);
             // Only the values move, to about 3500; first and last stay near 500. The change of
             // unit tested here therefore hangs on the values.
             for (auto& v : d.axes[0].values)
                 v += 3000;
             d.axes[1].unit = "Cnt/sec";
             return d;
         },
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.axes[0].unit, "1/cm abs");
             EXPECT_EQ(out.axes[1].unit, "Cnt");
         }},
        {"flat data keeps its value exactly",
         [] {
             DataSet d = test::Spectrum(64, false);
             std::fill(d.values.begin(), d.values.end(), 123.456f);
             return d;
         },
         [](const DataSet&, const DataSet& out) {
             for (float v : out.values)
                 ASSERT_EQ(v, 123.456f);
         }},
        {"long title cut to 31 characters",
         [] {
             DataSet d = test::Spectrum(8, false);
             d.title = std::string(40, 'T');
             return d;
         },
         [](const DataSet&, const DataSet& out) { EXPECT_EQ(out.title, std::string(31, 'T')); }},
        {"float image with micrometre axes", [] { return test::FloatImage(40, 60); },
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "SpIm");
             EXPECT_EQ(out.axes[0].name, "Y");
             EXPECT_EQ(out.axes[1].name, "X");
             EXPECT_EQ(out.axes[1].unit, "\xC2\xB5m");
             EXPECT_NEAR(out.axes[1].first, -30, 1e-4);
             EXPECT_NEAR(out.axes[1].last, 29, 1e-4);
         }},
        {"byte RGB image", [] { return test::ByteImage(3, 30, 50); },
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "Image");
             EXPECT_EQ(out.axes[0].name, "Color");
             EXPECT_EQ(out.axes[1].name, "Y");
             EXPECT_EQ(out.axes[2].name, "X");
         }},
        {"spectral image (y, x, spectrum) with units", [] { return test::Map(5, 7, 256); },
         [](const DataSet&, const DataSet& out) {
             EXPECT_EQ(out.instance, "SpIm");
             EXPECT_EQ(out.axes[0].name, "Y");
             EXPECT_EQ(out.axes[1].name, "X");
             EXPECT_EQ(out.axes[2].name, "Spectr");
             EXPECT_EQ(out.axes[2].unit, "1/cm");
             EXPECT_EQ(out.axes[2].title, "Raman shift");
             EXPECT_NEAR(out.axes[0].last, 40, 1e-4);
             ASSERT_TRUE(Row(out, "Acq", "Exposition"));
             EXPECT_EQ(Row(out, "Acq", "Exposition")->text, "10 sec");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataSet in = c.make();
        // Each case starts from an empty string, so AppendTaggedIfd also has to create the file
        // header. A fatal failure in this loop ends the test and skips the cases after it.
        std::string file, err;
        ASSERT_EQ(AppendTaggedIfd(file, in, &err), 0) << err;
        const auto res = ReadTagged(file);
        ASSERT_EQ(res.errorCode, 0) << res.error;
        ASSERT_EQ(res.sets.size(), 1u);
        ExpectElementsNear(in, res.sets[0]);
        c.check(in, res.sets[0]);
    }
}

TEST(TaggedFormat, ExplicitAxisForms) {
    std::vector<double> lin(1024), wobble(1024), steep(100);
    for (std::size_t i = 0; i < lin.size(); ++i) {
        lin[i] = 500 + 0.1 * i;
        wobble[i] = lin[i] + 0.002 * std::sin(i * 0.3);
    }
    EXPECT_TRUE(PackAxisValues(lin, lin.front(), lin.back()).empty()); // linear: count 0
    const auto words = PackAxisValues(wobble, wobble.front(), wobble.back());
    ASSERT_FALSE(words.empty());
    // One header word, then four deltas to a 32-bit word, rounded up: 1 + 256 = 257 words for 1024
    // values.
    EXPECT_EQ(words.size(), 1 + (1024 + 3) / 4u); // byte deltas
    std::vector<double> back;
    ASSERT_TRUE(UnpackAxisValues(words, 1024, wobble.front(), wobble.back(), true, back));
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], wobble[i], 0.001) << i;
    for (std::size_t i = 0; i < steep.size(); ++i)
        steep[i] = i * i; // deltas beyond a byte
    const auto w2 = PackAxisValues(steep, 0, 99 * 99);
    // Two deltas to a word here, so 1 + 50 = 51 words. The wider delta is chosen by the data, not
    // by the caller, and the reader must find out from the words which form it has.
    EXPECT_EQ(w2.size(), 1 + (100 + 1) / 2u);
    ASSERT_TRUE(UnpackAxisValues(w2, 100, 0, 99 * 99, true, back));
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], steep[i], 0.2) << i;
    // a compact header in an uncompressed IFD is not expanded; a short compact array is refused
    EXPECT_FALSE(UnpackAxisValues(w2, 100, 0, 99 * 99, false, back));
    // Ten words cannot hold the 100 values asked for, so the count has to be checked against the
    // array before it is expanded.
    EXPECT_FALSE(
        UnpackAxisValues(std::vector<std::uint32_t>(w2.begin(), w2.begin() + 10), 100, 0, 1, true, back));
}

TEST(TaggedFormat, Rationals) {
    struct C {
        double x;
        std::int32_t num, den;
    };
    // For a magnitude of 1 or more these cases hold the numerator at 2^30 and put the size and the
    // sign into the denominator: -4 is 2^30 / -2^28. Below 1 the denominator is 2^30 instead: 0.5
    // is 2^29 / 2^30. 3e9 does not fit a signed 32-bit number and saturates at 2147483647 / 1.
    const C cases[] = {{2, 1 << 30, 1 << 29},
                       {-4, 1 << 30, -(1 << 28)},
                       {0.5, 1 << 29, 1 << 30},
                       {0, 0, 1 << 30},
                       {3e9, 2147483647, 1}};
    for (const auto& c : cases) {
        std::int32_t n, d;
        ToRational(c.x, n, d);
        EXPECT_EQ(n, c.num) << c.x;
        EXPECT_EQ(d, c.den) << c.x;
    }
    // A zero denominator gives the numerator back instead of dividing.
    EXPECT_EQ(FromRational(7, 0), 7);
    EXPECT_NEAR(FromRational(1 << 30, 1 << 29), 2, 1e-12);
}

TEST(TaggedFormat, ChainedDirectoriesAndModels) {
    std::string file, err;
    DataSet map = test::Map(3, 4, 32);
    ASSERT_EQ(AppendTaggedIfd(file, test::Spectrum(100, true), &err), 0);
    ASSERT_EQ(AppendTaggedIfd(file, map, &err), 0);
    const auto res = ReadTagged(file);
    ASSERT_EQ(res.errorCode, 0) << res.error;
    ASSERT_EQ(res.sets.size(), 2u);
    EXPECT_EQ(res.sets[0].instance, "Spectrum");
    EXPECT_EQ(res.sets[1].instance, "SpIm");
    // appending is refused to a file that does not end with its last IFD, or is big-endian
    std::string notLast = file + std::string("\x01\0\0\0", 4);
    EXPECT_EQ(AppendTaggedIfd(notLast, map, &err), kTagNotLast);
    std::string mm = file;
    // Only the byte-order mark changes. The append has to stop at it before it touches the string,
    // which the comparison with the copy proves.
    mm[0] = mm[1] = 'M';
    const std::string before = mm;
    EXPECT_EQ(AppendTaggedIfd(mm, map, &err), kTagNotLittleEndian);
    EXPECT_EQ(mm, before);
    // element type 0 is written as bytes: without its bytes it is refused, the file unchanged
    DataSet noBytes = test::Spectrum(16, false);
    // Spectrum fills values and leaves bytes empty, so type 0 has nothing to write from.
    noBytes.type = 0;
    std::string kept = file;
    EXPECT_EQ(AppendTaggedIfd(kept, noBytes, &err), kTagMalformed);
    EXPECT_EQ(kept, file);
}

TEST(TaggedFormat, DataKindTwelveIsSkipped) {
    std::string file, err;
    ASSERT_EQ(AppendTaggedIfd(file, test::Spectrum(10, false), &err), 0);
    // patch tag 50003 (data kind) to 12
    const std::uint32_t ifd = static_cast<std::uint8_t>(file[4]) | (static_cast<std::uint8_t>(file[5]) << 8) |
                              (static_cast<std::uint8_t>(file[6]) << 16) |
                              (static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[7])) << 24);
    // Entries are 12 bytes each behind a 2-byte count, and this is the one with index 19. That
    // position shifts if the writer gains or loses a lower tag, which the assertion on the tag
    // number catches before anything is patched.
    const std::size_t entry = ifd + 2 + 12 * 19;
    ASSERT_EQ(static_cast<std::uint8_t>(file[entry]) | (static_cast<std::uint8_t>(file[entry + 1]) << 8),
              50003);
    file[entry + 8] = 12;
    const auto res = ReadTagged(file);
    // Skipping is not an error: the code is 0 and the list simply stays empty.
    EXPECT_EQ(res.errorCode, 0);
    EXPECT_TRUE(res.sets.empty());
}

// ---- bad input --------------------------------------------------------------------------

std::uint32_t U32(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
void SetU32(std::string& s, std::size_t at, std::uint32_t v) {
    std::memcpy(&s[at], &v, 4);
}
void SetU16(std::string& s, std::size_t at, std::uint16_t v) {
    std::memcpy(&s[at], &v, 2);
}
// Makes the entry at `entry` one FLOAT of the given bits.
constexpr std::uint32_t kNaN = 0x7FC00000;
// Within an entry the tag is at 0, the type at 2, the count at 4 and the value at 8. One 4-byte
// value fits into the entry itself, so no offset has to be followed.
void SetFloat(std::string& s, std::size_t entry, std::uint32_t bits) {
    SetU16(s, entry + 2, 6);
    SetU32(s, entry + 4, 1);
    SetU32(s, entry + 8, bits);
}
// Searches the first IFD only. It returns 0 for a tag that is not there, and the callers add their
// field offset without looking, so a tag named in the table has to be one that the writer puts
// into the file.
std::size_t EntryOf(const std::string& f, std::uint16_t tag) {
    const std::size_t ifd = U32(f, 4);
    std::uint16_t n;
    std::memcpy(&n, f.data() + ifd, 2);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t t;
        std::memcpy(&t, f.data() + ifd + 2 + 12 * i, 2);
        if (t == tag) return ifd + 2 + 12 * i;
    }
    return 0;
}

TEST(TaggedFormat, BadInputGivesAClearErrorAndNoData) {
    std::string good, err;
    ASSERT_EQ(AppendTaggedIfd(good, test::Map(4, 5, 64), &err), 0);
    // spoil damages one place in a copy of a good file; code and says are the error code and a
    // part of the message expected for it. kept is the number of data sets that survive the error.
    struct Bad {
        const char* name;
        std::function<void(std::string&)> spoil;
        int code;
        const char* says;
        std::size_t kept = 0;
    };
    // In the entries, +8 reaches the value and +4 the count. Where the value is itself an offset,
    // U32 follows it first: behind tag 273 lies the packed block with its length in front, behind
    // tag 50004 the array of 4-byte sizes. The NaN cases matter because turning a NaN into an
    // integer is undefined in C++, so the reader has to test the float first. 0xC2C80000 is -100
    // as a float.
    const Bad cases[] = {
        {"IFD offset past the end", [](std::string& f) { SetU32(f, 4, 0x7FFFFFF0); }, kTagMalformed,
         "past the end"},
        {"looping IFD chain",
         [](std::string& f) {
             const auto ifd = U32(f, 4);
             std::uint16_t n;
             std::memcpy(&n, f.data() + ifd, 2);
             // The link to the next IFD follows the last entry. Pointed at its own IFD, it makes
             // the reader come back to a directory it has already read; that first reading
             // succeeded, so one set is kept.
             SetU32(f, ifd + 2 + 12 * n, ifd);
         },
         kTagMalformed, "loops", 1},
        {"entry count past the end", [](std::string& f) { SetU16(f, U32(f, 4), 0xFFFF); }, kTagMalformed,
         "past the end"},
        {"sizes offset past the end", [](std::string& f) { SetU32(f, EntryOf(f, 50004) + 8, 0xFFFFFF00); },
         kTagMalformed, "past the end"},
        {"sizes count above 16", [](std::string& f) { SetU32(f, EntryOf(f, 50004) + 4, 1000000); },
         kTagMalformed, "count"},
        {"title table offset past the end",
         [](std::string& f) { SetU32(f, EntryOf(f, 50010) + 8, 0xFFFFFFF0); }, kTagMalformed, "past the end"},
        {"packed block offset past the end",
         [](std::string& f) { SetU32(f, EntryOf(f, 273) + 8, static_cast<std::uint32_t>(f.size() + 10)); },
         kTagMalformed, "past the end"},
        {"packed block length past the end",
         [](std::string& f) { SetU32(f, U32(f, EntryOf(f, 273) + 8), 0x40000000); }, kTagMalformed,
         "past the end"},
        {"unknown compression", [](std::string& f) { SetU16(f, EntryOf(f, 259) + 8, 5); }, kTagCompression,
         "compression 5"},
        {"zero-sized image", [](std::string& f) { SetU32(f, U32(f, EntryOf(f, 50004) + 8) + 4, 0); },
         kTagMalformed, "zero-sized"},
        {"oversized image", [](std::string& f) { SetU32(f, U32(f, EntryOf(f, 50004) + 8), 0x7FFFFFFF); },
         kTagMalformed, "too many"},
        {"more than 15 dimensions", [](std::string& f) { SetU16(f, EntryOf(f, 50000) + 8, 40); },
         kTagMalformed, "dimensions"},
        {"samples per pixel 9", [](std::string& f) { SetU16(f, EntryOf(f, 277) + 8, 9); }, kTagSamples,
         "samples"},
        {"planar configuration 2", [](std::string& f) { SetU16(f, EntryOf(f, 284) + 8, 2); }, kTagPlanar,
         "planar"},
        {"sample format 2", [](std::string& f) { SetU16(f, EntryOf(f, 50001) + 8, 2); }, kTagSampleFormat,
         "sample format"},
        {"bits per sample 12", [](std::string& f) { SetU16(f, EntryOf(f, 258) + 8, 12); }, kTagBits, "bits"},
        // fields stored as FLOAT may hold values no whole number has
        {"dimensions as a NaN float", [](std::string& f) { SetFloat(f, EntryOf(f, 50000), kNaN); },
         kTagMalformed, "nan dimensions"},
        {"samples per pixel as a NaN float", [](std::string& f) { SetFloat(f, EntryOf(f, 277), kNaN); },
         kTagSamples, "samples"},
        {"bits per sample as a NaN float", [](std::string& f) { SetFloat(f, EntryOf(f, 258), kNaN); },
         kTagBits, "bits"},
        {"strip offset as a negative float", [](std::string& f) { SetFloat(f, EntryOf(f, 273), 0xC2C80000); },
         kTagMalformed, "past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = good;
        c.spoil(f);
        const auto res = ReadTagged(f);
        EXPECT_EQ(res.errorCode, c.code) << res.error;
        EXPECT_NE(res.error.find(c.says), std::string::npos) << res.error;
        EXPECT_EQ(res.sets.size(), c.kept);
    }
    // wrong byte-order mark
    auto res = ReadTagged("XX*\0");
    EXPECT_TRUE(res.wrongFormat);
    // every cut of the file: no crash, and either an error or nothing read
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        res = ReadTagged(good.substr(0, cut));
        EXPECT_TRUE(res.wrongFormat || res.errorCode != 0 || res.sets.empty()) << cut;
        EXPECT_TRUE(res.sets.empty()) << cut;
    }
}

TEST(TaggedFormat, BigEndianPlainTiffReads) {
    // a 3 x 2 grey "MM" TIFF, written by hand
    std::string f = "MM";
    // High byte first, and be32 sends its high half first, so the file has the same bytes on any
    // host.
    auto be16 = [&](std::uint16_t v) {
        f.push_back(static_cast<char>(v >> 8));
        f.push_back(static_cast<char>(v));
    };
    auto be32 = [&](std::uint32_t v) {
        be16(static_cast<std::uint16_t>(v >> 16));
        be16(static_cast<std::uint16_t>(v));
    };
    be16(42);
    // The IFD starts at 14, behind the 8-byte header and the 6 pixels. The pixels begin at 8, the
    // value that tag 273 holds below.
    be32(8 + 6);
    f += std::string("\x01\x02\x03\x04\x05\x06", 6);
    // Tag, field type (3 is a 16-bit SHORT, 4 a 32-bit LONG) and value. TIFF wants the tags in
    // ascending order, and the entry count written next has to match this list.
    const std::uint16_t tags[][3] = {{256, 3, 3}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1},
                                     {262, 3, 1}, {273, 4, 8}, {277, 3, 1}};
    be16(7);
    for (auto& t : tags) {
        be16(t[0]);
        be16(t[1]);
        be32(1);
        // A SHORT sits in the first two bytes of the 4-byte value field. In big-endian order,
        // writing it as 32 bits would put it into the last two, and the reader would see 0.
        if (t[1] == 3) {
            be16(t[2]);
            be16(0);
        } else {
            be32(t[2]);
        }
    }
    be32(0);
    const auto res = ReadTagged(f);
    ASSERT_EQ(res.errorCode, 0) << res.error;
    ASSERT_EQ(res.sets.size(), 1u);
    EXPECT_EQ(res.sets[0].instance, "Image");
    // Sizes are in row order, height before width, though the width tag comes first in the file.
    EXPECT_EQ(res.sets[0].sizes, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(res.sets[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    // appending to it is refused
    std::string err;
    EXPECT_EQ(AppendTaggedIfd(f, test::Spectrum(4, false), &err), kTagNotLittleEndian);
    EXPECT_NE(err.find("little-endian"), std::string::npos);
}

// ---- RGB TIFF export ----------------------------------------------------------------------

DataSet ReadBack(const std::string& file) {
    const auto res = ReadTagged(file);
    EXPECT_EQ(res.errorCode, 0) << res.error;
    EXPECT_EQ(res.sets.size(), 1u);
    return res.sets.empty() ? DataSet{} : res.sets[0];
}

TEST(RgbTiff, GreyByteImageOddWidth) {
    DataSet img = test::ByteImage(0, 100, 101); // 2-D, axes counting pixels
    std::string file, err;
    ASSERT_EQ(AppendRgbTiff(file, {img}, &err), 0) << err;
    const DataSet back = ReadBack(file);
    ASSERT_EQ(back.sizes, (std::vector<std::int32_t>{3, 100, 102}));
    // The width of 101 is padded to 102, so output rows are 102 apart while source rows stay 101
    // apart. A grey value is repeated unchanged in the three planes.
    const std::size_t plane = 100 * 102;
    for (std::size_t y : {0u, 50u, 99u}) {
        for (std::size_t x : {0u, 33u, 100u}) {
            const std::uint8_t v = img.bytes[y * 101 + x];
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(back.bytes[k * plane + y * 102 + x], v);
        }
        EXPECT_EQ(back.bytes[y * 102 + 101], 0); // the padding column stays black
    }
}

TEST(RgbTiff, ThreeFloatImagesBecomeRedGreenBlue) {
    std::vector<DataSet> three;
    for (int c = 0; c < 3; ++c) {
        DataSet d = test::FloatImage(10, 12);
        for (auto& v : d.values)
            v = static_cast<float>(c * 10);
        // One element of 30 in each image makes the shared maximum. Scaled by its own range of
        // 10..30, image 1 would turn its 10 into 0; by the shared range it becomes 10 / 30 * 255 =
        // 85.
        d.values[0] = 30; // common value range 0..30
        three.push_back(d);
    }
    std::string file, err;
    ASSERT_EQ(AppendRgbTiff(file, three, &err), 0) << err;
    const DataSet back = ReadBack(file);
    ASSERT_EQ(back.sizes, (std::vector<std::int32_t>{3, 10, 12}));
    // A pixel inside the picture, away from element 0 with its 30. The planes read back in the
    // order blue, green, red, so image 0 is found in plane 2.
    const std::size_t plane = 120, at = 5 * 12 + 5;
    EXPECT_EQ(back.bytes[2 * plane + at], 0); // red: image 0, value 0
    EXPECT_EQ(back.bytes[plane + at], 85);    // green: image 1, value 10 of 30
    EXPECT_EQ(back.bytes[at], 170);           // blue: image 2, value 20 of 30
}

TEST(RgbTiff, RgbImageKeepsItsColoursAndDescendingYIsFlipped) {
    DataSet rgb = test::ByteImage(3, 4, 6);
    std::string file, err;
    ASSERT_EQ(AppendRgbTiff(file, {rgb}, &err), 0);
    const DataSet back = ReadBack(file);
    ASSERT_EQ(back.sizes, rgb.sizes);
    EXPECT_EQ(back.bytes, rgb.bytes);
    DataSet down = rgb;
    // Swapping the ends makes Y descend while the bytes stay as they are, so the flip can come
    // from the axis alone.
    std::swap(down.axes[1].first, down.axes[1].last);
    // Without clearing, the picture would be appended as a second IFD, and ReadBack expects
    // exactly one set.
    file.clear();
    ASSERT_EQ(AppendRgbTiff(file, {down}, &err), 0);
    const DataSet flipped = ReadBack(file);
    EXPECT_EQ(flipped.bytes[0], rgb.bytes[3 * 6]); // first row of the picture = last row of the data
    // zero pixel steps and four dimensions are refused
    DataSet flat = test::FloatImage(1, 1);
    EXPECT_NE(AppendRgbTiff(file, {flat}, &err), 0);
    DataSet four = test::Map(2, 2, 2);
    // A leading size of 1 raises the number of dimensions to four without changing the number of
    // elements.
    four.sizes.insert(four.sizes.begin(), 1);
    EXPECT_NE(AppendRgbTiff(file, {four}, &err), 0);
}

} // namespace
} // namespace qor::filters
