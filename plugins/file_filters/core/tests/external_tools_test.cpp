// Our files checked by tools we did not write (libtiff's tiffinfo and tiffdump, libjpeg's
// djpeg, Python's PIL and tifffile, lhasa), and files made by PIL read by our readers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/filters/formats.h"
#include "qor/filters/lzh.h"
#include "sample_data.h"

namespace fs = std::filesystem;

namespace qor::filters {
namespace {

// An absolute path works both in the check for the tool and in the command line that runs it.
const char* kPython = "/usr/bin/python3";

// GoogleTest builds a new fixture for each test, so every test gets its own empty directory and
// may use simple file names without meeting the files of another.
class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qor-filters-XXXXXX").string();
        // mkdtemp replaces the six X in the string it is given, so it needs a writable buffer, and
        // the resulting path is copied into the member before that buffer goes away.
        dir_ = mkdtemp(pattern.data());
    }
    // The whole tree goes, including scripts and pictures that the tools themselves wrote there.
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before a tool opens the file. Binary mode keeps them unchanged.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string, so a missing picture shows up as a
    // failure of the reader that is handed the result.
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool Have(const std::string& tool) {
        // The shell looks the tool up, on the search path or as a full path, and its exit status
        // is 0 only if it was found.
        return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
    }
    // runs a command; its standard output and error
    static std::string Run(const std::string& cmd, int* rc = nullptr, bool withErrors = true) {
        // If the command cannot be started the result is empty and rc keeps its old value. Error
        // output is normally mixed in so that it appears in failure messages; a caller that
        // compares the output byte for byte turns that off.
        std::string out;
        FILE* p = popen((cmd + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
        if (!p) return out;
        std::array<char, 4096> buf;
        std::size_t n;
        // The data is appended by count and not as a C string, so zero bytes in a tool's output
        // are kept.
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        // pclose waits for the command and returns a wait status, from which the exit code still
        // has to be extracted.
        const int status = pclose(p);
        if (rc) *rc = WEXITSTATUS(status);
        return out;
    }
    std::string Python(const std::string& script, int* rc = nullptr) {
        // Running the script from a file spares its quotes and line breaks from the shell. A
        // second call in the same test overwrites it.
        Write("script.py", script);
        return Run(std::string(kPython) + " " + Path("script.py"), rc);
    }
    std::string dir_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// before the tool is used. Inside a helper it would leave only the helper.
#define REQUIRE_TOOL(t)                                                                                      \
    if (!Have(t)) GTEST_SKIP() << t << " is not installed (scripts/setup.sh installs it)"

TEST_F(Tools, RgbTiffReadByTiffinfoAndPil) {
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL(kPython);
    // The odd width is deliberate: the written picture has an even number of columns, so 101
    // becomes 102 and the added column is black.
    DataSet grey = test::ByteImage(0, 100, 101);
    std::string file, err;
    ASSERT_EQ(AppendRgbTiff(file, {grey}, &err), 0) << err;
    Write("grey.tif", file);
    int rc = 0;
    const std::string info = Run("tiffinfo " + Path("grey.tif"), &rc);
    EXPECT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("Image Width: 102 Image Length: 100"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    // Leaving out the first letter finds the word with a capital or a small e.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    // PIL: mode, size and pixels
    const std::string out = Python("from PIL import Image\n"
                                   "im = Image.open('" +
                                       Path("grey.tif") +
                                       "')\n"
                                       "print(im.mode, im.size)\n"
                                       "for x, y in [(0, 0), (33, 50), (100, 99), (101, 10)]:\n"
                                       "    print(x, y, *im.getpixel((x, y)))\n",
                                   &rc);
    ASSERT_EQ(rc, 0) << out;
    std::ostringstream want;
    want << "RGB (102, 100)\n";
    for (auto [x, y] : {std::pair{0, 0}, {33, 50}, {100, 99}}) {
        // The index uses the width of the source, 101, and not the 102 of the file. A grey value
        // appears three times, as red, green and blue.
        const int v = grey.bytes[static_cast<std::size_t>(y) * 101 + x];
        want << x << " " << y << " " << v << " " << v << " " << v << "\n";
    }
    // Column 101 is the one added by the writer, so it has no source pixel.
    want << "101 10 0 0 0\n";
    EXPECT_EQ(out, want.str());
    // three float planes as red, green and blue, read by tifffile too
    std::vector<DataSet> three;
    // The planes hold 0, 10 and 20, and one pixel of 30 in each gives them the same top. On the
    // common scale 0 to 30 these become 0, 10 * 255 / 30 = 85 and 20 * 255 / 30 = 170. Scaled by
    // its own range of 10 to 30, the second plane would give 0 instead.
    for (int c = 0; c < 3; ++c) {
        DataSet d = test::FloatImage(6, 8);
        for (auto& v : d.values)
            v = static_cast<float>(c * 10);
        d.values[0] = 30;
        three.push_back(d);
    }
    // The writer appends to what the string already holds, so the grey picture must be removed
    // first.
    file.clear();
    ASSERT_EQ(AppendRgbTiff(file, three, &err), 0);
    Write("rgb.tif", file);
    // The pixel at row 3, column 4 is read because the first pixel of each plane holds the 30.
    const std::string px = Python("import tifffile\n"
                                  "a = tifffile.imread('" +
                                      Path("rgb.tif") +
                                      "')\n"
                                      "print(a.shape, *a[3, 4])\n",
                                  &rc);
    ASSERT_EQ(rc, 0) << px;
    EXPECT_EQ(px, "(6, 8, 3) 0 85 170\n");
}

TEST_F(Tools, NativeFileStructureReadByTiffdump) {
    REQUIRE_TOOL("tiffdump");
    std::string file, err;
    // The second call gets the string with the first directory in it and has to link its own
    // directory to that one.
    ASSERT_EQ(AppendTaggedIfd(file, test::Spectrum(1024, true), &err), 0);
    ASSERT_EQ(AppendTaggedIfd(file, test::Map(5, 7, 256), &err), 0);
    Write("two.tvf", file);
    int rc = 0;
    const std::string dump = Run("tiffdump " + Path("two.tvf"), &rc);
    EXPECT_EQ(rc, 0) << dump;
    EXPECT_NE(dump.find("Magic: 0x4949 <little-endian>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Directory 0:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Directory 1:"), std::string::npos) << dump;
    // the chain ends after the second directory
    const auto d1 = dump.find("Directory 1:");
    // Searching from the second directory onwards keeps a match in the first from satisfying the
    // check.
    EXPECT_NE(dump.find("next 0 (0)", d1), std::string::npos) << dump;
    // baseline tags of the spectrum and of the map
    for (const char* tag :
         {"ImageWidth (256) SHORT (3) 1<1024>", "ImageLength (257) SHORT (3) 1<1>",
          "BitsPerSample (258) SHORT (3) 1<32>", "Compression (259) SHORT (3) 1<4101>",
          "Photometric (262) SHORT (3) 1<1>", "DocumentName (269) ASCII (2) 16<Raman spectrum\\0\\0>",
          "SamplesPerPixel (277) SHORT (3) 1<1>", "PlanarConfig (284) SHORT (3) 1<1>"}) {
        // The document name shows how texts are stored: 14 characters and two zero bytes make a
        // count of 16.
        EXPECT_NE(dump.find(tag), std::string::npos) << tag << "\n" << dump;
    }
    EXPECT_NE(dump.find("ImageWidth (256) SHORT (3) 1<256>", d1), std::string::npos) << dump;
    // The map is stored as a picture with one row per spectrum: 5 * 7 = 35 rows of 256 channels.
    // At four bytes a value that is 35 * 256 * 4 = 35840 bytes, the strip size checked next.
    EXPECT_NE(dump.find("ImageLength (257) SHORT (3) 1<35>", d1), std::string::npos) << dump;
    EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 1<35840>", d1), std::string::npos) << dump;
    EXPECT_NE(dump.find("50000 (0xc350) SHORT (3) 1<3>", d1), std::string::npos) << dump;
}

// The native files (a spectrum, a map, and both chained) keep the entries of every directory in
// ascending tag order, as TIFF asks: libtiff's tiffinfo reads them without a warning and
// tifffile finds each page's tags in ascending order as they stand in the file.
TEST_F(Tools, NativeFileTagsAreSortedForTiffinfoAndTifffile) {
    REQUIRE_TOOL("tiffinfo");
    REQUIRE_TOOL(kPython);
    // The third case has two directories in one file, so the order is also checked in a directory
    // that was appended to an existing one.
    const std::pair<const char*, std::vector<DataSet>> cases[] = {
        {"spectrum.tsf", {test::Spectrum(1024, true)}},
        {"map.tsf", {test::Map(5, 7, 256)}},
        {"both.tsf", {test::Spectrum(300, false), test::Map(3, 4, 64)}},
    };
    for (const auto& [name, sets] : cases) {
        SCOPED_TRACE(name);
        std::string file, err;
        for (const DataSet& d : sets)
            ASSERT_EQ(AppendTaggedIfd(file, d, &err), 0) << err;
        Write(name, file);
        int rc = 0;
        const std::string info = Run("tiffinfo " + Path(name), &rc);
        // (Its warnings about the private tags 50000 and up are no fault.)
        EXPECT_EQ(info.find("not sorted"), std::string::npos) << info;
        EXPECT_EQ(info.find("ascending"), std::string::npos) << info;
        // The script prints one line per page. An empty or very short tag list would count as
        // sorted, so more than five tags are required as well.
        const std::string order =
            Python("import tifffile\n"
                   "with tifffile.TiffFile('" +
                       Path(name) +
                       "') as t:\n"
                       "    for p in t.pages:\n"
                       "        codes = [g.code for g in p.tags.values()]\n"
                       "        print('ORDER', len(codes) > 5 and codes == sorted(codes))\n",
                   &rc);
        ASSERT_EQ(rc, 0) << order;
        // (tifffile also says that it does not know the private tags' data types.)
        std::string seen, want;
        // Python's error output is mixed into the text, so only the lines with the script's own
        // prefix are kept.
        std::istringstream lines(order);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("ORDER ", 0) == 0) seen += line + "\n";
        for (std::size_t i = 0; i < sets.size(); ++i)
            want += "ORDER True\n";
        // One line is expected for each set, so a missing or an extra page fails as well as a
        // wrong order.
        EXPECT_EQ(seen, want) << order;
    }
}

TEST_F(Tools, JpegDensityReadByDjpeg) {
    REQUIRE_TOOL("djpeg");
    DataSet rgb = test::ByteImage(3, 40, 64);
    // Both axes give a density of 200: 40 rows over 200 and 64 columns over 320 micrometres.
    rgb.axes[1].first = -100;
    rgb.axes[1].last = 100;
    rgb.axes[2].first = 0;
    rgb.axes[2].last = 320;
    std::vector<std::uint8_t> pixels;
    int w, h, xd, yd;
    bool colour;
    ASSERT_TRUE(ImageToRgb(rgb, pixels, w, h, colour, xd, yd, nullptr));
    std::string jpeg;
    ASSERT_TRUE(WriteJpeg(pixels, w, h, colour, 100, xd, yd, jpeg, nullptr));
    Write("img.jpg", jpeg);
    int rc = 0;
    // Giving the option twice makes djpeg list the markers it meets. It does so on the error
    // output, which Run collects; the decoded picture itself is thrown away.
    const std::string v = Run("djpeg -verbose -verbose -outfile /dev/null " + Path("img.jpg"), &rc);
    EXPECT_EQ(rc, 0) << v;
    EXPECT_NE(v.find("JFIF APP0 marker: version 1.01, density 200x200  2"), std::string::npos) << v;
    EXPECT_NE(v.find("Start Of Frame 0xc0: width=64, height=40, components=3"), std::string::npos) << v;
    // grey for two dimensions
    ASSERT_TRUE(ImageToRgb(test::FloatImage(8, 8), pixels, w, h, colour, xd, yd, nullptr));
    ASSERT_TRUE(WriteJpeg(pixels, w, h, colour, 100, xd, yd, jpeg, nullptr));
    Write("grey.jpg", jpeg);
    // A picture of two dimensions must be written with a single component and not as three equal
    // ones.
    EXPECT_NE(Run("djpeg -verbose -verbose -outfile /dev/null " + Path("grey.jpg")).find("components=1"),
              std::string::npos);
}

TEST_F(Tools, PilPicturesReadByOurReaders) {
    REQUIRE_TOOL(kPython);
    int rc = 0;
    // The script makes every input of this test in one go. The pixels it sets by hand are off the
    // diagonal or in the last corner, so swapped or flipped axes cannot go unnoticed.
    const std::string out = Python(
        "from PIL import Image\n"
        "import tifffile, numpy\n"
        "d = '" +
            dir_ +
            "/'\n"
            "g = Image.new('L', (7, 5))\n"
            "g.putdata([i * 5 for i in range(35)])\n"
            "g.save(d + 'grey.tif')\n"
            "c = Image.new('RGB', (4, 3), (200, 100, 50))\n"
            "c.putpixel((1, 2), (1, 2, 3))\n"
            "c.save(d + 'rgb.tif')\n"
            "c.save(d + 'lzw.tif', compression='tiff_lzw')\n"
            "tifffile.imwrite(d + 'mm.tif', numpy.arange(12, dtype=numpy.uint8).reshape(3, 4), "
            "byteorder='>')\n"
            "b = Image.new('RGB', (50, 40), (10, 20, 30))\n"
            "b.putpixel((49, 39), (255, 0, 128))\n"
            "b.save(d + 'small.bmp')\n"
            "Image.new('RGB', (640, 480), (0, 128, 255)).save(d + 'video.jpg', dpi=(96, 96), quality=95)\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    // grey TIFF
    auto res = ReadTagged(Read("grey.tif"));
    ASSERT_EQ(res.errorCode, 0) << res.error;
    ASSERT_EQ(res.sets.size(), 1u);
    EXPECT_EQ(res.sets[0].instance, "Image");
    // PIL gives width before height, the data set rows before columns, so (7, 5) becomes 5, 7. The
    // last of the 35 pixels is 34 * 5 = 170.
    EXPECT_EQ(res.sets[0].sizes, (std::vector<std::int32_t>{5, 7}));
    EXPECT_EQ(res.sets[0].bytes[34], 170);
    // RGB TIFF: planes blue, green, red
    res = ReadTagged(Read("rgb.tif"));
    ASSERT_EQ(res.sets.size(), 1u) << res.error;
    const DataSet& c = res.sets[0];
    EXPECT_EQ(c.sizes, (std::vector<std::int32_t>{3, 3, 4}));
    // A plane has 3 * 4 = 12 bytes, so the first blue, green and red values are at 0, 12 and 24.
    EXPECT_EQ(c.bytes[0], 50);
    EXPECT_EQ(c.bytes[12], 100);
    EXPECT_EQ(c.bytes[24], 200);
    // Column 1 of row 2 is at 2 * 4 + 1 = 9 within its plane.
    EXPECT_EQ(c.bytes[2 * 4 + 1], 3);      // blue of (1, 2)
    EXPECT_EQ(c.bytes[24 + 2 * 4 + 1], 1); // red of (1, 2)
    // LZW: error 6, no data
    res = ReadTagged(Read("lzw.tif"));
    EXPECT_EQ(res.errorCode, kTagCompression);
    // A compression that is not supported must leave no half-read set behind.
    EXPECT_TRUE(res.sets.empty());
    // big-endian file of tifffile
    res = ReadTagged(Read("mm.tif"));
    ASSERT_EQ(res.sets.size(), 1u) << res.error;
    EXPECT_EQ(res.sets[0].bytes[11], 11);
    // BMP 50 x 40: an "Image" without scale
    Picture pic;
    std::string err;
    ASSERT_TRUE(DecodePicture(Read("small.bmp"), pic, &err)) << err;
    JpegInfo info;
    // A BMP has no JPEG header, so this fails and leaves no density for the conversion below,
    // which then gives the axes no range.
    EXPECT_FALSE(ReadJpegInfo(Read("small.bmp"), info));
    DataSet bmp = PictureToDataSet(pic, info);
    EXPECT_EQ(bmp.instance, "Image");
    EXPECT_EQ(bmp.sizes, (std::vector<std::int32_t>{3, 40, 50}));
    EXPECT_FALSE(bmp.axes[1].hasRange);
    EXPECT_EQ(bmp.bytes[0], 30);                        // blue plane
    // A plane has 50 * 40 = 2000 bytes, so this is the very last byte of the set. BMP files keep
    // their bottom row first, so finding the pixel here shows that the rows were put in order.
    EXPECT_EQ(bmp.bytes[2 * 2000 + 39 * 50 + 49], 255); // red of the last pixel
    // JPEG 640 x 480 at 96 dpi: a "Video" with 37 pixels per millimetre
    ASSERT_TRUE(ReadJpegInfo(Read("video.jpg"), info));
    // 96 / 2.54 is 37.8, and the fraction is dropped, not rounded.
    EXPECT_EQ(info.xDensity, 37);
    ASSERT_TRUE(DecodePicture(Read("video.jpg"), pic, &err)) << err;
    DataSet video = PictureToDataSet(pic, info);
    EXPECT_EQ(video.instance, "Video");
    EXPECT_EQ(video.sizes, (std::vector<std::int32_t>{3, 480, 640}));
    // The end of the axis is half of the picture's width, 640 * 1000 / 37 / 2 = 8648.6, as on an
    // axis centred on zero.
    EXPECT_NEAR(video.axes[2].last, 640 * 1000.0 / 37 / 2, 1e-9);
    // JPEG loses a little even in an even area, so the 255 may be off by up to 3.
    EXPECT_NEAR(video.bytes[0], 255, 3); // blue plane
}

// This is the CRC that LHA archives store, computed bit by bit from the lowest bit up and starting
// at 0. A single byte of 0x01 gives 0xC0C1. The loop takes unsigned characters because a negative
// one would also change the high byte.
std::uint16_t Crc16(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

TEST_F(Tools, LzhBitstreamDecodedByLhasa) {
    REQUIRE_TOOL("lhasa");
    // the same coder with a space-filled ring is the "-lh1-" method of LHA archives
    std::string data;
    // This part repeats every nine characters and shifts its letters every 1000 bytes, which gives
    // long matches. The bytes added after it are far less regular, so single symbols are coded as
    // well.
    for (int i = 0; i < 30000; ++i)
        data += static_cast<char>("spectrum "[i % 9] + (i / 1000) % 3);
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>((i * 7919) >> 5);
    // The ring has to start filled with spaces, as the archive method expects, or matches that
    // reach back before the first byte would decode to something else.
    const auto packed =
        LzhEncode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), {60, 0x20});
    const std::string name = "data.bin";
    std::string h;
    // Numbers in the archive header are stored low byte first.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<char>(v >> (8 * i)));
    };
    // A level 0 header is built in its fixed order: method, packed and original size, time,
    // attribute, level, name length, name and CRC. Here it comes to 30 bytes.
    h += "-lh1-";
    u32(static_cast<std::uint32_t>(packed.size()));
    u32(static_cast<std::uint32_t>(data.size()));
    u32(0x5A2E6000); // a DOS time stamp
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<char>(name.size()));
    h += name;
    // The CRC covers the data before packing, so it tests what lhasa decodes and not just what it
    // reads.
    const std::uint16_t crc = Crc16(data);
    h.push_back(static_cast<char>(crc));
    h.push_back(static_cast<char>(crc >> 8));
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::string archive;
    // The size and the checksum stand before the header and are counted in neither, which is why
    // the header is built separately first.
    archive.push_back(static_cast<char>(h.size()));
    archive.push_back(static_cast<char>(sum & 0xFF));
    archive += h;
    archive.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    // A header size of zero marks the end of the archive.
    archive.push_back(0);
    Write("test.lzh", archive);
    int rc = 0;
    const std::string test = Run("lhasa t " + Path("test.lzh"), &rc);
    EXPECT_EQ(rc, 0) << test;
    // The unpacked bytes come through standard output, so error text is kept out of them.
    const std::string printed = Run("lhasa pq " + Path("test.lzh"), &rc, false);
    EXPECT_EQ(rc, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 50000 bytes.
    EXPECT_TRUE(printed == data) << "lhasa printed " << printed.size() << " bytes";
}

} // namespace
} // namespace qor::filters
