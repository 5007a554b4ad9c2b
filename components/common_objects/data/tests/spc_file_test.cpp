// SPC files of CZQDataIO: our own reader, and a reader we did not write.
#include <gtest/gtest.h>

#include <cstring>

#include "address_limit.h"
#include "files.h"
#include "fixture.h"
#include "qor/data/data_io.h"
#include "qor/data/spc.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
NdArray arr(VType t, std::vector<double> v) {
    return NdArray::fromDoubles(t, v);
}

// Gives a CZQDataIO set up for an SPC file, with both steps at 1. Callers still set the point
// counts, the data and, where needed, X values or header items before WriteToFile.
std::unique_ptr<CZQDataIO> writer(const std::filesystem::path& p, int code = 1602) {
    auto io = std::make_unique<CZQDataIO>();
    // The format goes first: SetFileType refuses a layout code while no data format is set.
    io->SetDataFormat(2);
    io->SetFileType(code);
    io->SetDataFileName(p.string());
    io->SetStepX(1);
    io->SetStepY(1);
    return io;
}

SpcFile decodeFile(const std::filesystem::path& p) {
    // The span passed to decode points into this string, so the bytes need a named owner that
    // lives until decode returns.
    std::string b = readBytes(p);
    return SpcFile::decode(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// Widens the floats of an SpcFile so they compare with double literals. The tests use values a
// float holds exactly, such as 4.25, so plain equality works.
std::vector<double> doubles(const std::vector<float>& v) {
    return {v.begin(), v.end()};
}

// Turns the expected exceptions into their text. An exception of another type passes through and
// fails the test, and a call that throws nothing gives "no error", which matches no expected
// message.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DataIOError& e) {
        return e.what();
    } catch (const SpcError& e) {
        return e.what();
    }
    return "no error";
}
} // namespace

// Writes an image of 3 rows of 4 points and decodes the raw file, so the writer is checked without
// the reading side of CZQDataIO.
TEST(SpcFile, ImageRowsBecomeSubfilesWithZ) {
    auto dir = scratchDir("spc_image");
    auto io = writer(dir / "img.spc");
    io->SetNumberXData(4);
    io->SetNumberYData(3);
    // The rows get their Z from FirstY and StepY: 5 + row * 1 gives 5, 6 and 7 for the three
    // subfiles.
    io->SetFirstY(5);
    io->SetXData(arr(VType::R8, {1, 2, 3, 4}));
    // One flat array, row after row: row r starts at element 4 * r, so the third subfile begins
    // with element 8, the value 100. The integers come back from the file as floats.
    io->SetData(arr(VType::I4, {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 400}));
    io->WriteToFile();
    SpcFile f = decodeFile(dir / "img.spc");
    EXPECT_EQ(f.layout, 1);
    EXPECT_EQ(doubles(f.x), (std::vector<double>{1, 2, 3, 4}));
    ASSERT_EQ(f.subfiles.size(), 3u);
    EXPECT_EQ(f.subfiles[0].zStart, 5);
    EXPECT_EQ(f.subfiles[1].zStart, 6);
    EXPECT_EQ(f.subfiles[2].zEnd, 7);
    EXPECT_EQ(doubles(f.subfiles[2].y), (std::vector<double>{100, 200, 300, 400}));
}

// No X array is set here, so the writer has to work out the X values from FirstX and StepX.
TEST(SpcFile, GeneratedXValues) {
    auto dir = scratchDir("spc_x");
    struct Case {
        int firstX, stepX;
        // A FirstX of 10 is taken as it is, but a FirstX of 0 makes the values start at 1: with a
        // step of 3 they are 1, 4, 7 and 10, not 0, 3, 6 and 9.
        std::vector<double> x;
    } cases[] = {{10, 1, {10, 11, 12, 13}}, {0, 3, {1, 4, 7, 10}}};
    for (auto& c : cases) {
        auto io = writer(dir / "x.spc");
        io->SetNumberXData(4);
        io->SetNumberYData(1);
        io->SetFirstX(c.firstX);
        io->SetStepX(c.stepX);
        io->SetFirstY(2);
        // 40000 does not fit a signed 16-bit number. Treated as signed it would come back as
        // -25536, which the check on the last Y value would catch.
        io->SetData(arr(VType::UI2, {1, 2, 3, 40000}));
        io->WriteToFile();
        SpcFile f = decodeFile(dir / "x.spc");
        EXPECT_EQ(doubles(f.x), c.x);
        ASSERT_EQ(f.subfiles.size(), 1u);
        EXPECT_EQ(f.subfiles[0].zStart, 2);
        EXPECT_EQ(f.subfiles[0].y.back(), 40000);
    }
}

// Builds the files with SpcFile::encode and reads them through CZQDataIO, the reverse direction of
// the tests above.
TEST(SpcFile, ReadingLayoutsAndTheBlob) {
    auto dir = scratchDir("spc_read");
    SpcFile f;
    // Layout 1 carries an explicit X array that all subfiles share; layout 0, used further down,
    // carries only a first and a last X.
    f.layout = 1;
    f.x = {100, 200, 300};
    f.subfiles = {{{1, 2, 3}, 0, 0}, {{4, 5, 6}, 1, 1}};
    auto bytes = f.encode();
    writeBytes(dir / "l1.spc", std::string(bytes.begin(), bytes.end()));
    CZQDataIO io;
    io.SetDataFormat(2);
    io.SetDataFileName((dir / "l1.spc").string());
    // No counts were set on this object: the 3 and the 2 checked below come from the file that
    // GetData reads.
    NdArray d = io.GetData();
    EXPECT_EQ(io.GetNumberXData(), 3);
    EXPECT_EQ(io.GetNumberYData(), 2);
    EXPECT_EQ(arrayValues(d), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(arrayValues(io.GetXData()), (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(io.GetFileType(), 1);

    // The same two subfiles are encoded again. Only the layout and the X range change, so
    // differences in the results come from the layout.
    f.layout = 0;
    f.firstX = 5;
    f.lastX = 7;
    bytes = f.encode();
    writeBytes(dir / "l0.spc", std::string(bytes.begin(), bytes.end()));
    CZQDataIO io0;
    io0.SetDataFormat(2);
    io0.SetDataFileName((dir / "l0.spc").string());
    d = io0.GetData();
    // Both subfiles are still counted although GetData returns the values of one, so for this
    // layout the array is shorter than the X count times the Y count.
    EXPECT_EQ(io0.GetNumberXData(), 3);
    EXPECT_EQ(io0.GetNumberYData(), 2);
    EXPECT_EQ(arrayValues(d), (std::vector<double>{1, 2, 3})); // subfile 0 only
    EXPECT_EQ(arrayValues(io0.GetXData()),
              (std::vector<double>{5, 6, 7})); // evenly spaced from first to last X

    CZQDataIO blob;
    // Format 3 hands back the file as plain bytes without interpreting them, so the element type
    // is UI1 and the X count stays 0.
    blob.SetDataFormat(3);
    blob.SetDataFileName((dir / "l1.spc").string());
    d = blob.GetData();
    EXPECT_EQ(d.elemType, VType::UI1);
    EXPECT_EQ(d.bytes.size(), readBytes(dir / "l1.spc").size());
    EXPECT_EQ(blob.GetNumberXData(), 0);

    std::string xyxy = readBytes(dir / "l1.spc");
    // Bit 0x40 of the first header byte marks a file as XYXY. The rest of the file stays valid, so
    // this flag alone must cause the refusal, and it appears at GetData, not when the name is set.
    xyxy[0] = char(xyxy[0] | 0x40);
    writeBytes(dir / "xyxy.spc", xyxy);
    CZQDataIO io2;
    io2.SetDataFormat(2);
    io2.SetDataFileName((dir / "xyxy.spc").string());
    EXPECT_EQ(errorOf([&] { io2.GetData(); }), "Unhandled spc file format (XYXY).");
}

TEST(SpcFile, IntegerYWithExponent) {
    // A file of another writer: 32-bit integer Y scaled by 2^(exp - 32), and 16-bit with TSPREC.
    SpcFile f;
    // Two zero Y values make encode write headers for two points. The values themselves are
    // replaced below.
    f.subfiles = {{{0, 0}, 0, 0}};
    auto b = f.encode();
    // Keeps the 512-byte main header and the 32-byte subfile header and drops the float values, so
    // the integers can start at offset 544.
    std::vector<std::uint8_t> bytes(b.begin(), b.begin() + 512 + 32);
    bytes[3] = 16; // exponent: value = int * 2^-16
    // The subfile header has its own exponent in its second byte. Both places get 16, so the
    // result does not depend on which one the reader uses.
    bytes[512 + 1] = 16;
    // With the factor 2^(16 - 32) the integers 196608 and -32768 become 3 and -0.5. The negative
    // one shows that the values are read as signed.
    std::int32_t ys[] = {65536 * 3, -65536 / 2};
    bytes.resize(bytes.size() + 8);
    std::memcpy(bytes.data() + 544, ys, 8);
    SpcFile r = SpcFile::decode(bytes);
    EXPECT_EQ(doubles(r.subfiles[0].y), (std::vector<double>{3, -0.5}));
    bytes[0] |= 0x01; // 16-bit values: int * 2^(exp - 16)
    // Two 16-bit values need 4 bytes instead of 8. With the exponent still 16 the factor is 2^0,
    // so 7 and -2 come back unchanged.
    bytes.resize(544 + 4);
    std::int16_t y16[] = {7, -2};
    std::memcpy(bytes.data() + 544, y16, 4);
    r = SpcFile::decode(bytes);
    EXPECT_EQ(doubles(r.subfiles[0].y), (std::vector<double>{7, -2}));
}

TEST(SpcFile, HeaderItems) {
    auto dir = scratchDir("spc_header");
    auto io = writer(dir / "h.spc");
    // A fixed clock makes the date in the header predictable. tm_mon counts from 0, so 11 is
    // December, and the date text has no leading zeros: 9:05 reads "9:5".
    io->SetUtcClock([] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 14;
        t.tm_hour = 9;
        t.tm_min = 5;
        return t;
    });
    io->AddToHeader(kHdrXType, 1014);
    io->AddToHeader(kHdrYType, 1430);
    io->AddToHeader(kHdrTechnique, 1512);
    io->AddToHeader(kHdrComment, std::string("sample 7"));
    // In an SPC file the text form of AddToHeader sets the date, and it is taken from the clock
    // even when the text is empty. The number form on the next line is refused, the opposite of
    // the tab-delimited format.
    io->AddToHeader(kHdrDate, std::string());
    io->AddToHeader(kHdrDate, 1);
    io->AddToHeader(kHdrComment, 1);
    io->SetNumberXData(2);
    io->SetNumberYData(1);
    io->SetData(arr(VType::R4, {1, 2}));
    io->WriteToFile();
    // The two refused calls leave messages in call order and throw nothing. The file is still
    // written, and the comment added earlier stays.
    EXPECT_EQ(io->Messages(),
              (std::vector<std::string>{
                  "Unhandled headerID.",
                  "Unable to add comment to the header. Try another format of AddToHeader function."}));
    CZQDataIO in;
    in.SetDataFormat(2);
    in.SetDataFileName((dir / "h.spc").string());
    EXPECT_EQ(in.GetFromHeader(kHdrXType), "XRamans");
    EXPECT_EQ(in.GetFromHeader(kHdrYType), "YReflec");
    EXPECT_EQ(in.GetFromHeader(kHdrTechnique), "TechRmn");
    EXPECT_EQ(in.GetFromHeader(kHdrComment), "sample 7");
    EXPECT_EQ(in.GetFromHeader(kHdrDate), "12/14/2026 9:5");
    // Codes outside the published tables are reported and give an empty text.
    std::string b = readBytes(dir / "h.spc");
    // Byte 28 of the header holds the X unit code.
    b[28] = char(40);
    writeBytes(dir / "bad.spc", b);
    CZQDataIO bad;
    bad.SetDataFormat(2);
    bad.SetDataFileName((dir / "bad.spc").string());
    EXPECT_EQ(bad.GetFromHeader(kHdrXType), "");
    EXPECT_EQ(bad.Messages(), (std::vector<std::string>{"Wrong XTYPE."}));
}

TEST(SpcFile, BadFilesGiveClearErrors) {
    auto dir = scratchDir("spc_bad");
    SpcFile f;
    f.layout = 1;
    f.x = {1, 2, 3};
    f.subfiles = {{{1, 2, 3}, 0, 0}, {{4, 5, 6}, 1, 1}};
    auto good = f.encode();
    std::string g(good.begin(), good.end());
    // Copies the good file and overwrites four bytes. Offset 4 holds the number of points and
    // offset 24 the number of subfiles, so each case damages one field. A count out of range is
    // called invalid, while 1000 subfiles is in range and fails only because the bytes run out.
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string b = g;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        // std::string keeps the zero bytes that the headers contain. The version is the second
        // byte, so the two version cases rebuild the first two bytes and keep the rest. The 600
        // letters are long enough to pass the length check and reach the version check.
        std::string bytes;
        std::string error;
    } cases[] = {
        {"", "Not an SPC file: shorter than its 512-byte header."},
        {g.substr(0, 400), "Not an SPC file: shorter than its 512-byte header."},
        {g.substr(0, g.size() - 1), "SPC file is truncated."},
        {patched(4, 0x40000000u), "SPC file: invalid number of points."},
        {patched(4, 0), "SPC file: invalid number of points."},
        {patched(24, 0xFFFFFFFFu), "SPC file: invalid number of subfiles."},
        {patched(24, 1000), "SPC file is truncated."},
        {std::string(1, '\0') + std::string(1, '\x4D') + g.substr(2),
         "Old-format SPC files (version 0x4D) are not supported."},
        {std::string(1, '\0') + std::string(1, '\x4C') + g.substr(2),
         "Big-endian SPC files (version 0x4C) are not supported."},
        {std::string(600, 'x'), "Not an SPC file: unknown version byte."},
    };
    int i = 0;
    for (auto& c : cases) {
        auto p = dir / ("bad" + std::to_string(i++) + ".spc");
        writeBytes(p, c.bytes);
        CZQDataIO io;
        io.SetDataFormat(2);
        io.SetDataFileName(p.string());
        EXPECT_EQ(errorOf([&] { io.GetData(); }), c.error) << i;
    }
    CZQDataIO io;
    io.SetDataFormat(2);
    io.SetDataFileName((dir / "absent.spc").string());
    EXPECT_EQ(errorOf([&] { io.GetData(); }), "Can't open data file.");
    // Code 1603 selects the XYXY layout. SetFileType accepts it inside writer(), and the refusal
    // comes only from WriteToFile.
    auto w = writer(dir / "xyxy.spc", 1603);
    w->SetNumberXData(1);
    w->SetData(arr(VType::R4, {1}));
    EXPECT_EQ(errorOf([&] { w->WriteToFile(); }), "Unhandled spc file format (XYXY).");
}

// A count is checked against the bytes that remain before anything is set aside for it: the
// largest subfile count allowed in a file of 529 bytes is refused as truncated, within 64 MB.
TEST(SpcFile, ACountPastTheBytesLeftReservesNothing) {
    if (!kAddressLimitUsable) GTEST_SKIP() << "the sanitizers reserve more address space";
    SpcFile f;
    f.subfiles = {{{1, 2, 3}, 0, 0}, {{4, 5, 6}, 1, 1}}; // two: the multi-file flag is set
    auto b = f.encode();
    // Even 32 bytes for each of 16777216 subfiles come to 512 MB, eight times the limit, so a
    // reader that reserved by the count would run out of memory here.
    const std::uint32_t subfiles = 1u << 24;
    std::memcpy(b.data() + 24, &subfiles, 4);
    // Leaves 17 bytes after the main header, fewer than one 32-byte subfile header.
    b.resize(529);
    std::string error;
    {
        // The inner block ends the life of the limit before the result is compared and reported.
        AddressSpaceLimit limit(std::size_t(64) << 20);
        try {
            SpcFile::decode(b);
        } catch (const std::bad_alloc&) {
            // bad_alloc is also a std::exception, so its handler has to come first. The fixed text
            // tells a failed allocation apart from the reader's own refusal.
            error = "out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "SPC file is truncated.");
}

// A reader we did not write: the npm package spc-parser, installed into the build tree.
TEST(SpcFile, ReadByTheSpcParserPackage) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!out) GTEST_SKIP() << "QOR_TEST_OUTPUT is not set";
    // The package lives beside the test output folder, so a later run finds it there and needs no
    // network.
    auto npmDir = std::filesystem::path(out).parent_path() / "npm-spc";
    int rc = 0;
    if (!std::filesystem::exists(npmDir / "node_modules" / "spc-parser")) {
        std::filesystem::create_directories(npmDir);
        run("timeout 90 npm install --silent --no-audit --no-fund --fetch-retries=0 --fetch-timeout=20000 "
            "--prefix " +
                npmDir.string() + " spc-parser 2>&1",
            rc);
        // Both the exit code and the installed folder are checked. A failed install skips the
        // test, because it says nothing about our files.
        if (rc != 0 || !std::filesystem::exists(npmDir / "node_modules" / "spc-parser"))
            GTEST_SKIP()
                << "npm could not install spc-parser (no registry access?); the outside SPC check is skipped";
    }
    auto dir = scratchDir("spc_parser");
    auto io = writer(dir / "ours.spc");
    io->SetNumberXData(4);
    io->SetNumberYData(2);
    io->SetFirstY(5);
    // These values and 4.25 are exact as floats, so the text printed by JavaScript shows no
    // rounding digits.
    io->SetXData(arr(VType::R8, {100.5, 101.5, 102.5, 103.5}));
    io->SetData(arr(VType::R4, {1, 2, 3, 4.25, 10, 20, 30, 40}));
    io->AddToHeader(kHdrXType, 1014);
    io->AddToHeader(kHdrComment, std::string("raman map row"));
    io->WriteToFile();
    // The script takes the package folder and the SPC file as arguments. It prints one line of
    // header fields, then one line per spectrum with its X values, Y values and starting Z,
    // separated by semicolons.
    std::string js =
        "const {parse} = require(process.argv[2]);\n"
        "const r = parse(require('fs').readFileSync(process.argv[3]));\n"
        "const s = r.spectra.map(p => [Array.from(p.variables.x.data).join(','), "
        "Array.from(p.variables.y.data).join(','),"
        " p.meta.startingZ].join(';'));\n"
        "console.log([r.meta.numberPoints, r.meta.spectra, r.meta.memo, r.meta.xUnitsType].join('|'));\n"
        "console.log(s.join('\\n'));\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before node starts.
    std::ofstream(dir / "read.js") << js;
    std::string text =
        run("node " + (dir / "read.js").string() + " " + (npmDir / "node_modules" / "spc-parser").string() +
                " " + (dir / "ours.spc").string() + " 2>&1",
            rc);
    ASSERT_EQ(rc, 0) << text;
    // Z runs 5, 6 from FirstY and the step of 1, and the package names unit code 1014 as Raman
    // shift.
    EXPECT_EQ(text, "4|2|raman map row|Raman Shift (cm-1)\n"
                    "100.5,101.5,102.5,103.5;1,2,3,4.25;5\n"
                    "100.5,101.5,102.5,103.5;10,20,30,40;6\n");
}
