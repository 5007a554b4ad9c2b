// Prandel text spectra, plain text tables, SPC files and pictures: round trips and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qor/filters/formats.h"
#include "sample_data.h"

namespace qor::filters {
namespace {

// The sample spectrum goes out as text and comes back. The format keeps two decimals and its own
// unit spelling, so numbers are compared within a tolerance, while sizes, units and parameter
// texts must match exactly.
TEST(Prandel, RoundTripOfASpectrumWithParameters) {
    DataSet in = test::Spectrum(50, true);
    // The writer spells this unit cm-1 in the file and the reader turns it back into 1/cm, so both
    // spellings are checked below.
    in.axes[0].unit = "1/cm";
    // The row is stored with an empty unit, yet nm is expected after reading, so the unit does not
    // come from this row.
    in.acq[0] = {"Laser", "632.8", false, 0, ""};
    const std::string text = WritePrandel(in);
    // Sixteen characters are the quoted version text (14) plus CR and LF, so the line ending is
    // checked along with the version.
    EXPECT_EQ(text.substr(0, 16), "\"Version 3.00\"\r\n");
    EXPECT_NE(text.find("\"cm-1\"\r\n"), std::string::npos);
    DataSet out;
    // Starts as true so that the check below proves the reader clears the flag on success and does
    // not merely leave it alone.
    bool wrong = true;
    std::string err;
    ASSERT_TRUE(ReadPrandel(text, out, &wrong, &err)) << err;
    EXPECT_FALSE(wrong);
    ASSERT_EQ(out.sizes, in.sizes);
    EXPECT_EQ(out.axes[0].unit, "1/cm");
    EXPECT_EQ(out.axes[0].title, "Wavelength");
    for (std::size_t i = 0; i < 50; ++i) {
        // Two decimals are written, so rounding can move a number by up to half of 0.01.
        EXPECT_NEAR(out.values[i], in.values[i], 0.005);
        EXPECT_NEAR(out.axes[0].values[i], in.axes[0].values[i], 0.005);
    }
    ASSERT_TRUE(out.FindRow("Acq", "Filter"));
    EXPECT_EQ(out.FindRow("Acq", "Filter")->text, "D1");
    EXPECT_EQ(out.FindRow("Acq", "Laser")->text, "632.8");
    EXPECT_EQ(out.FindRow("Acq", "Laser")->unit, "nm");
    EXPECT_EQ(out.FindRow("Param", "Operator")->text, "J\xC3\xBCrgen");
}

TEST(Prandel, VersionLinesAndVersionTwo) {
    struct C {
        const char* first;
        bool ok;
    };
    // The first character may be something other than a quote, but it must be there: without it
    // the text sits one place too early and the line is refused. An unknown version number and an
    // empty line are refused too.
    const C cases[] = {{"\"Version 3.00\"", true},
                       {"xVersion 3.00", true},
                       {"Version 3.00", false},
                       {"\"Version 4.00\"", false},
                       {"", false}};
    for (const auto& c : cases) {
        DataSet out;
        bool wrong = false;
        // The header takes 16 lines with the point count on the fourth, so twelve empty lines
        // follow it. The last two lines are the position and the value of the single point.
        const std::string text =
            std::string(c.first) + "\n\"\"\n\"\"\n\"1\"\n" + std::string(12, '\n') + "1\n2\n";
        EXPECT_EQ(ReadPrandel(text, out, &wrong, nullptr), c.ok) << c.first;
        // The flag is set exactly when the version line is not accepted, which tells a caller that
        // the file belongs to some other format.
        EXPECT_EQ(wrong, !c.ok) << c.first;
    }
    std::string v2 = "\"Version "
                     "2."
                     "00\"\n\"\"\n\"\"\n\"5\"\n\"\"\n\"\"\n\"\"\n\"nm\"\n\"\"\n\"\"\n\"100\"\n\"200\"\n\"\"\n"
                     "\"\"\n\"\"\n\"\"\n1\n2\n3\n4\n5\n";
    DataSet out;
    ASSERT_TRUE(ReadPrandel(v2, out, nullptr, nullptr));
    // Positions are spread evenly from the two ends: (200 - 100) / 4 gives steps of 25 for five
    // points.
    EXPECT_EQ(out.axes[0].values, (std::vector<double>{100, 125, 150, 175, 200}));
    EXPECT_EQ(out.axes[0].unit, "nm");
    // a point count the file cannot hold is refused before anything is allocated
    std::string huge = v2;
    // The search includes the quotes, so it finds the point count in the header and not the bare 5
    // among the values.
    huge.replace(huge.find("\"5\""), 3, "\"2000000000\"");
    EXPECT_FALSE(ReadPrandel(huge, out, nullptr, nullptr));
}

// A file cut anywhere in its points is refused with the reason, as a Prandel file (not passed on
// to another filter); cut in its parameters, it reads with the parameters it has.
TEST(Prandel, AFileCutInItsPointsIsRefusedWithTheReason) {
    const std::string whole = WritePrandel(test::Spectrum(50, true));
    // The sample's first parameter text begins with this letter. The search relies on no quoted
    // header line before it starting the same way.
    const std::size_t pointsEnd = whole.find("\"J"); // the first parameter line
    ASSERT_NE(pointsEnd, std::string::npos);
    // The cuts fall in the middle of the file, just before the last points end, and early on, so
    // the check does not depend on how much is missing.
    for (const std::size_t cut : {whole.size() / 2, pointsEnd - 30, std::size_t{200}}) {
        SCOPED_TRACE(cut);
        DataSet out;
        bool wrong = true;
        std::string err;
        EXPECT_FALSE(ReadPrandel(whole.substr(0, cut), out, &wrong, &err));
        // The version line was still readable, so the flag must be cleared even though reading
        // failed.
        EXPECT_FALSE(wrong);
        // Finding the phrase at position 0 means the message starts with it; more detail may
        // follow.
        EXPECT_EQ(0u, err.find("the file is cut short")) << err;
    }
    DataSet out;
    std::string err;
    // This cut falls exactly between the last point and the first parameter, so the points are
    // complete and missing parameters are no error.
    EXPECT_TRUE(ReadPrandel(whole.substr(0, pointsEnd), out, nullptr, &err)) << err;
    EXPECT_EQ(out.sizes, std::vector<std::int32_t>{50});
}

TEST(Prandel, TwoDecimalsAndIndexAxis) {
    DataSet d = test::Spectrum(3, false);
    // Without a range there are no real positions to write, and the point index takes their place.
    d.axes[0].hasRange = false;
    d.values = {1234.5678f, 1.f, 2.f};
    const std::string text = WritePrandel(d);
    // Position and value stand on alternate lines, right-aligned to eight characters: index 0,
    // value 1234.5678 rounded to 1234.57, then index 1.
    EXPECT_NE(text.find("    0.00\r\n 1234.57\r\n    1.00\r\n"), std::string::npos);
}

// The reader has to work out from the numbers alone whether a table is x y pairs, one column, a
// plain grid or a grid with positions. Each case gives the text and the shape, positions and
// values expected from it; an empty position list means the axis must get none.
TEST(TextTable, LayoutsOfTheFirstLine) {
    struct C {
        const char* name;
        std::string text;
        std::vector<std::int32_t> sizes;
        std::vector<double> rows, cols;
        std::vector<float> values;
    };
    std::string column;
    for (int i = 0; i < 150; ++i)
        column += std::to_string(i) + "\n";
    std::vector<float> colValues;
    for (int i = 0; i < 150; ++i)
        colValues.push_back(static_cast<float>(i));
    // Two numbers per line are read as position and value. A leading tab marks a line of column
    // positions, after which the first number of a row is its position. Commas, semicolons and
    // colons separate numbers, so 1,5 is two values and not a decimal, and words are skipped. The
    // first row sets the width: in the last case 7 and 8 are dropped and do not shift the next
    // row.
    const C cases[] = {
        {"x y lines", "1 10\n2 20\n3 30\n", {3}, {1, 2, 3}, {}, {10, 20, 30}},
        {"one column of 150", column, {150}, {}, {}, colValues},
        {"header row and row positions",
         "\t1\t2\t3\n5\t1\t2\t3\n6\t4\t5\t6\n",
         {2, 3},
         {5, 6},
         {1, 2, 3},
         {1, 2, 3, 4, 5, 6}},
        {"grid without positions", "1 2 3\n4 5 6\n", {2, 3}, {}, {}, {1, 2, 3, 4, 5, 6}},
        {"separators and words", "x y\n1,5;2:7 a\n", {1, 4}, {}, {}, {1, 5, 2, 7}},
        {"long rows do not spill",
         "1 2 3\n4 5 6 7 8\n9 10 11\n",
         {3, 3},
         {},
         {},
         {1, 2, 3, 4, 5, 6, 9, 10, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataSet out;
        std::string err;
        ASSERT_TRUE(ReadTextTable(c.text, out, &err)) << err;
        EXPECT_EQ(out.sizes, c.sizes);
        EXPECT_EQ(out.values, c.values);
        EXPECT_EQ(out.axes[0].values, c.rows);
        // With one dimension the second axis describes the values and not columns, so there are no
        // column positions to compare.
        if (out.Dims() > 1) {
            EXPECT_EQ(out.axes[1].values, c.cols);
        }
    }
    DataSet out;
    // Text without a single number is a failure and not an empty table; the error pointer may be
    // null.
    EXPECT_FALSE(ReadTextTable("no numbers\nat all\n", out, nullptr));
}

TEST(TextTable, WrittenWithAxesReadsBack) {
    DataSet s = test::Spectrum(20, true);
    DataSet out;
    ASSERT_TRUE(ReadTextTable(WriteTextTable(s, true), out, nullptr));
    ASSERT_EQ(out.sizes, s.sizes);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_NEAR(out.axes[0].values[i], s.axes[0].values[i], 1e-4);
        EXPECT_NEAR(out.values[i], s.values[i], 1e-3);
    }
    // The middle dimension has size 1, so dropping it leaves the 15 values as they are. Its axis
    // has to go too, or the spectral positions would be written from the wrong axis.
    DataSet m = test::Map(3, 1, 5);
    m.sizes = {3, 5};
    m.axes.erase(m.axes.begin() + 1);
    // The same result object is used again, so what the spectrum left in it has to be replaced.
    ASSERT_TRUE(ReadTextTable(WriteTextTable(m, true), out, nullptr));
    ASSERT_EQ(out.sizes, m.sizes);
    EXPECT_EQ(out.axes[0].values, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(out.axes[1].values, (std::vector<double>{100, 101, 102, 103, 104}));
}

// A map of three or four dimensions saved with its axes reads back with its shape, its positions
// and its values; positions that do not tell one shape are refused, never read as a flat map.
TEST(TextTable, AMapOfMoreDimensionsReadsBackWithItsShape) {
    // Sizes of 1 are put at the front and in the middle, where a position column holds one
    // repeated number and the shape is hardest to tell.
    const std::vector<std::vector<std::int32_t>> shapes = {{2, 3, 4}, {1, 3, 4}, {3, 1, 2}, {2, 2, 3, 5}};
    for (const auto& sizes : shapes) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        DataSet m;
        m.instance = "Map";
        m.type = 8;
        m.sizes = sizes;
        // One axis for each dimension and a last one for the values.
        m.axes.resize(sizes.size() + 1);
        // Positions start at 0, 100, 200 and so on by dimension, in steps of 2.5, so swapped axes
        // would show up. The second axis of the first shape is 100, 102.5, 105.
        for (std::size_t a = 0; a < sizes.size(); ++a)
            for (std::int32_t i = 0; i < sizes[a]; ++i)
                m.axes[a].values.push_back(100.0 * static_cast<double>(a) + 2.5 * i);
        // The values are multiples of one half, which text and float both hold exactly, so they
        // can be compared without a tolerance. Count follows from the sizes, which must be set
        // before this.
        for (std::size_t i = 0; i < m.Count(); ++i)
            m.values.push_back(static_cast<float>(i) * 1.5f - 7.f);
        DataSet out;
        std::string err;
        ASSERT_TRUE(ReadTextTable(WriteTextTable(m, true), out, &err)) << err;
        EXPECT_EQ(out.sizes, m.sizes);
        for (std::size_t a = 0; a < sizes.size(); ++a)
            EXPECT_EQ(out.axes[a].values, m.axes[a].values) << a;
        EXPECT_EQ(out.values, m.values);
    }
    // Every row at the same position: no shape can be told.
    DataSet out;
    std::string err;
    // Two leading tabs announce two position columns. Both rows then stand at 0, 0, which would
    // put two rows in one place.
    EXPECT_FALSE(ReadTextTable("\t\t1\t2\r\n0\t0\t1\t2\r\n0\t0\t3\t4\r\n", out, &err));
    EXPECT_NE(std::string::npos, err.find("grid")) << err;
}

TEST(Spc, RoundTripsOfSpectraAndSpectralImages) {
    struct C {
        const char* name;
        DataSet d;
        std::uint32_t ft;
    };
    DataSet spec = test::Spectrum(1024, true);
    // The text is in lower case here but is expected in capitals after the round trip.
    spec.param.push_back({"Remark", "first light", false, 0, ""});
    DataSet cube = test::Map(10, 20, 64);
    const C cases[] = {{"spectrum with X array", spec, 0}, {"spectral image 10 x 20 x 64", cube, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file, err;
        ASSERT_TRUE(WriteSpc(c.d, {c.ft, "", 1700000000}, file, &err)) << err;
        DataSet out;
        ASSERT_TRUE(ReadSpc(file, out, &err)) << err;
        ASSERT_EQ(out.sizes, c.d.sizes);
        // A step of 37 keeps the check short and, sharing no factor with the 64 channels, still
        // reaches every channel of the cube over its 12800 values.
        for (std::size_t i = 0; i < c.d.Count(); i += 37)
            ASSERT_NEAR(out.values[i], c.d.values[i], 1e-3);
        // The spectral axis is the last dimension and the axis of the values comes right after it,
        // for one dimension as for three.
        const int n = c.d.Dims();
        EXPECT_EQ(out.axes[static_cast<std::size_t>(n - 1)].name, "Spectr");
        EXPECT_EQ(out.axes[static_cast<std::size_t>(n)].unit, "Cnt");
    }
    std::string file;
    ASSERT_TRUE(WriteSpc(spec, {}, file, nullptr));
    // The first byte holds flags. It is cast to unsigned because 0x80 is negative where char is
    // signed.
    EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 0x80); // X array follows
    DataSet out;
    ASSERT_TRUE(ReadSpc(file, out, nullptr));
    EXPECT_NEAR(out.axes[0].values[100], spec.axes[0].values[100], 1e-4);
    EXPECT_EQ(out.axes[0].unit, "nm");
    ASSERT_TRUE(out.FindRow("Acq", "Filter"));
    EXPECT_EQ(out.FindRow("Acq", "Filter")->text, "D1");
    EXPECT_EQ(out.FindRow("Param", "Remark")->text, "FIRST LIGHT");
    ASSERT_TRUE(WriteSpc(cube, {}, file, nullptr));
    std::uint32_t w;
    // The W plane count is at byte 316 and the subfile count at byte 24. The 10 x 20 image becomes
    // 10 planes with 10 * 20 = 200 subfiles, one per spectrum.
    std::memcpy(&w, file.data() + 316, 4);
    EXPECT_EQ(w, 10u);
    std::memcpy(&w, file.data() + 24, 4);
    EXPECT_EQ(w, 200u);
    // even spacing drops the X array
    ASSERT_TRUE(WriteSpc(spec, {0x2, "", 0}, file, nullptr));
    EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 0x00);
}

TEST(Spc, OldFormatAndRefusals) {
    // hand-made old header: exponent 20, first value 0x0001 0x0000 -> 16
    std::string f(256 + 8, '\0');
    // This version byte selects the old layout: a 256-byte header with the exponent at byte 2, the
    // point count as a float at byte 4 and the first and last position at bytes 8 and 12.
    f[1] = 0x4D;
    const std::int16_t e = 20;
    std::memcpy(&f[2], &e, 2);
    const float np = 2, x0 = 10, x1 = 20;
    std::memcpy(&f[4], &np, 4);
    std::memcpy(&f[8], &x0, 4);
    std::memcpy(&f[12], &x1, 4);
    // Old files store the high 16-bit word first, so bytes 1 0 0 0 mean 0x00010000 = 65536. Scaled
    // by 2 to the power 20 - 32, that is 65536 / 4096 = 16.
    f[256] = 1;
    DataSet out;
    std::string err;
    ASSERT_TRUE(ReadSpc(f, out, &err)) << err;
    EXPECT_EQ(out.values[0], 16.f);
    // our old-format writer reads back
    DataSet s = test::Spectrum(40, false);
    std::string file;
    ASSERT_TRUE(WriteSpc(s, {0x1, "", 0}, file, nullptr));
    EXPECT_EQ(file[1], 0x4D);
    ASSERT_TRUE(ReadSpc(file, out, &err));
    // The old format holds scaled integers and not floats, hence a wider tolerance than for the
    // new one.
    for (std::size_t i = 0; i < 40; ++i)
        EXPECT_NEAR(out.values[i], s.values[i], 0.01);
    // refused: four dimensions, one point per spectrum, a 0x4C version, cut files
    DataSet four = test::Map(2, 2, 4);
    // Only the sizes gain a dimension; the axes and values are still those of the
    // three-dimensional map.
    four.sizes.insert(four.sizes.begin(), 2);
    EXPECT_FALSE(WriteSpc(four, {}, file, &err));
    EXPECT_FALSE(WriteSpc(test::Spectrum(1, false), {}, file, &err));
    // Starts from the file that was read above, so the version byte is the only possible reason
    // for the refusal.
    std::string bad = f;
    bad[1] = 0x4C;
    EXPECT_FALSE(ReadSpc(bad, out, &err));
    ASSERT_TRUE(WriteSpc(test::Map(3, 3, 16), {}, file, nullptr));
    // The cuts cover an empty file, a header that ends before the W plane count at byte 316, and
    // files that lose part of their data.
    for (std::size_t cut : {std::size_t(0), std::size_t(300), std::size_t(600), file.size() / 2}) {
        EXPECT_FALSE(ReadSpc(file.substr(0, cut), out, &err)) << cut;
    }
    std::string lying = file;
    const std::uint32_t many = 0x7FFFFFFF;
    // Bytes 4 to 7 hold the point count in the new layout. It now claims over two thousand million
    // points, far more than the file has bytes for.
    std::memcpy(&lying[4], &many, 4);
    EXPECT_FALSE(ReadSpc(lying, out, &err));
}

// W planes need subfiles to spread over: one subfile with a W plane count is refused (its
// values would not fill the planes it declares).
TEST(Spc, WPlanesWithoutTheirSubfilesAreRefused) {
    std::string file;
    ASSERT_TRUE(WriteSpc(test::Spectrum(16, false), {}, file, nullptr));
    const std::uint32_t planes = 3;
    // A single spectrum is one subfile; only the plane count is changed, so nothing else in the
    // file can cause the refusal.
    std::memcpy(&file[316], &planes, 4);
    DataSet out;
    std::string err;
    EXPECT_FALSE(ReadSpc(file, out, &err));
    EXPECT_EQ(err, "SPC subfile count does not match the W planes");
}

TEST(Pictures, JpegRoundTripWithDensities) {
    DataSet rgb = test::ByteImage(3, 40, 64);
    rgb.axes[1].first = -100;
    rgb.axes[1].last = 100; // 200 um for 40 rows: 200 px/mm
    rgb.axes[2].first = 0;
    rgb.axes[2].last = 320; // 64 px over 320 um: 200 px/mm
    std::vector<std::uint8_t> pixels;
    int w, h, xd, yd;
    bool colour;
    ASSERT_TRUE(ImageToRgb(rgb, pixels, w, h, colour, xd, yd, nullptr));
    EXPECT_TRUE(colour);
    EXPECT_EQ(xd, 200);
    EXPECT_EQ(yd, 200);
    // Planes are stored blue, green, red, each of 40 * 64 = 2560 bytes, so the first red value is
    // at 5120. The picture buffer starts with red.
    EXPECT_EQ(pixels[0], rgb.bytes[2 * 40 * 64]); // red from plane 2
    std::string jpeg;
    ASSERT_TRUE(WriteJpeg(pixels, w, h, colour, 100, xd, yd, jpeg, nullptr));
    JpegInfo info;
    ASSERT_TRUE(ReadJpegInfo(jpeg, info));
    EXPECT_EQ(info.xDensity, 200);
    Picture pic;
    ASSERT_TRUE(DecodePicture(jpeg, pic, nullptr));
    const DataSet back = PictureToDataSet(pic, info);
    EXPECT_EQ(back.sizes, (std::vector<std::int32_t>{3, 40, 64}));
    // Only lengths are compared: a density gives the size of a pixel but not where the picture
    // starts. 64 * 1000 / 200 gives 320 again.
    EXPECT_NEAR(back.axes[2].last - back.axes[2].first, 320, 1e-9);
    EXPECT_NEAR(back.axes[1].last - back.axes[1].first, 200, 1e-9);
    // a float image 10..20 becomes grey 0..255
    DataSet f = test::FloatImage(4, 4);
    // Even elements are 10, the smallest value, and odd ones 20, the largest, so they must become
    // 0 and 255.
    for (std::size_t i = 0; i < 16; ++i)
        f.values[i] = 10 + (i % 2) * 10.f;
    ASSERT_TRUE(ImageToRgb(f, pixels, w, h, colour, xd, yd, nullptr));
    EXPECT_FALSE(colour);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 255);
    // not pictures
    EXPECT_FALSE(DecodePicture("hello", pic, nullptr));
    // a cut JPEG is refused, not read with the missing part grey
    std::string err;
    EXPECT_FALSE(DecodePicture(jpeg.substr(0, jpeg.size() / 3), pic, &err));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("JPEG: ", 0), 0u) << err;
    EXPECT_FALSE(ReadJpegInfo("BM....", info));
}

// A JPEG header alone cannot make the reader allocate beyond what the largest picture it reads
// needs: more pixels than that are refused before decoding, and a progressive file (whose
// coefficients are held whole) stops at the decoder's memory limit.
TEST(Pictures, JpegHeadersCannotDemandHugeBuffers) {
    std::vector<std::uint8_t> rgb(8 * 8 * 3, 100);
    std::string jpeg, err;
    ASSERT_TRUE(WriteJpeg(rgb, 8, 8, true, 90, 0, 0, jpeg, &err));
    // This marker opens the baseline frame header, whose fields are patched below. The compressed
    // data stays that of the 8 x 8 picture.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Returns a copy with a changed frame header. After the two marker bytes, the length and the
    // precision come height and width, high byte first, and then three bytes per component, with
    // the sampling factors in the second of them.
    auto frame = [&](char marker, std::uint16_t h, std::uint16_t w, char sampling) {
        std::string f = jpeg;
        f[sof + 1] = marker;
        f[sof + 5] = static_cast<char>(h >> 8);
        f[sof + 6] = static_cast<char>(h);
        f[sof + 7] = static_cast<char>(w >> 8);
        f[sof + 8] = static_cast<char>(w);
        for (int c = 0; c < 3; ++c)
            f[sof + 11 + 3 * c] = sampling;
        return f;
    };
    struct Case {
        const char* name;
        std::string file;
        const char* says;
    };
    // 0xF000 is 61440, so the first case asks for about 3.8 thousand million pixels. The second
    // has 65,536,000 pixels; with three full-size components of two-byte coefficients a decoder
    // would have to hold about 393 MB.
    const Case cases[] = {
        {"more pixels than read", frame('\xC0', 0xF000, 0xF000, 0x11),
         "JPEG picture of no or too many pixels"},
        {"progressive, 4:4:4, 8000 x 8192", frame('\xC2', 8000, 8192, 0x11),
         "JPEG picture too large to decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic;
        EXPECT_FALSE(DecodePicture(c.file, pic, &err));
        EXPECT_EQ(err, c.says);
    }
}

TEST(Pictures, BadBmpFiles) {
    // A 54-byte header and one row of two 24-bit pixels: 6 bytes, padded to 8 because BMP rows end
    // on a multiple of four.
    std::string bmp(54 + 8, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    // The fields set here are the offset of the pixels, the size of the second header, width,
    // height, planes and bits per pixel. Compression stays 0, which means none.
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 1);
    bmp[26] = 1;
    bmp[28] = 24;
    Picture pic;
    std::string err;
    // The file must be readable before it is damaged, so that each later refusal comes from the
    // field just changed.
    ASSERT_TRUE(DecodePicture(bmp, pic, &err)) << err;
    EXPECT_EQ(pic.width, 2);
    put32(18, 0);
    EXPECT_FALSE(DecodePicture(bmp, pic, &err)); // zero-sized
    // One row would now take 300000 bytes where the file has 8.
    put32(18, 100000);
    EXPECT_FALSE(DecodePicture(bmp, pic, &err)); // pixels past the end
    EXPECT_NE(err.find("past the end"), std::string::npos);
    // The width is put back first, so that the compression field alone is tested.
    put32(18, 2);
    put32(30, 1); // RLE
    EXPECT_FALSE(DecodePicture(bmp, pic, &err));
}

} // namespace
} // namespace qor::filters
