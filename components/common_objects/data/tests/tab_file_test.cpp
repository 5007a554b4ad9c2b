// The tab-delimited data files of CZQDataIO.
#include <gtest/gtest.h>

#include "files.h"
#include "fixture.h"
#include "qor/data/data_io.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
NdArray tabArray(VType t, std::vector<double> v) {
    return NdArray::fromDoubles(t, v);
}

// Writes one file through CZQDataIO and returns its raw bytes, so tests can compare separators and
// line ends exactly.
std::string write(const std::filesystem::path& p, VType xt, std::vector<double> x, VType dt,
                  std::vector<double> d, int nx, int ny, char sep = '.') {
    CZQDataIO io;
    io.SetDataFormat(1);
    io.SetFileType(1602);
    io.SetDataFileName(p.string());
    io.SetDecimalSeparator(sep);
    io.SetNumberXData(nx);
    io.SetNumberYData(ny);
    // An empty list means that SetXData is not called at all, which is how the case without an X
    // column is made.
    if (!x.empty()) io.SetXData(tabArray(xt, x));
    io.SetData(tabArray(dt, d));
    io.WriteToFile();
    return readBytes(p);
}

struct Read {
    std::vector<double> x, y;
    // ny counts all Y values in the file, not the columns: 3 lines with 2 Y columns each give 6.
    int nx, ny;
};
// Reads a file back with only its format and name set. GetData comes first, as it loads the file;
// X values and counts are fetched after it. Both arrays come back as R4, whatever type was
// written.
Read read(const std::filesystem::path& p) {
    CZQDataIO io;
    io.SetDataFormat(1);
    io.SetDataFileName(p.string());
    NdArray y = io.GetData();
    EXPECT_EQ(y.elemType, VType::R4);
    EXPECT_EQ(io.GetXData().elemType, VType::R4);
    return {arrayValues(io.GetXData()), arrayValues(y), io.GetNumberXData(), io.GetNumberYData()};
}

// Returns the operation and the message as one text, and checks on the way that each such error
// carries kFail. Other exception types pass through and fail the test.
std::string tabErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DataIOError& e) {
        EXPECT_EQ(e.hr(), kFail);
        return e.operation() + ": " + e.what();
    }
    return "no error";
}
} // namespace

TEST(TabFile, BytesOfSpectraAndImages) {
    auto dir = scratchDir("tab_bytes");
    // Each line holds one point: its X, then its value from every image row, each followed by a
    // tab. Integers have no decimals and floating types have four. A lone carriage return closes
    // the file.
    struct Case {
        VType xt;
        std::vector<double> x;
        VType dt;
        std::vector<double> d;
        // Value i of row r is element r * nx + i of the data: with nx = 3 the first line of the
        // image takes elements 0 and 3, giving 10, 1 and 4.
        int nx, ny;
        std::string bytes;
    } cases[] = {
        {VType::I4, {1, 2}, VType::I4, {5, 6}, 2, 1, "1\t5\t\r\n2\t6\t\r\n\r"},
        {VType::I4,
         {10, 20, 30},
         VType::I4,
         {1, 2, 3, 4, 5, 6},
         3,
         2,
         "10\t1\t4\t\r\n20\t2\t5\t\r\n30\t3\t6\t\r\n\r"},
        {VType::R8,
         {100, 101, 102},
         VType::R4,
         {5, 6, 7},
         3,
         1,
         "100.0000\t5.0000\t\r\n101.0000\t6.0000\t\r\n102.0000\t7.0000\t\r\n\r"},
        {VType::UI2, {1}, VType::UI2, {40000}, 1, 1, "1\t40000\t\r\n\r"}, // unsigned, not negative
        {VType::R8, {1}, VType::R8, {1, 2}, 2, 1, "1.0000\t1.0000\t\r\n1.0000\t2.0000\t\r\n\r"}, // X beyond
                                                                                                 // its array
        {VType::Empty, {}, VType::R8, {-0.5}, 1, 1, "-0.5000\t\r\n\r"}, // no X values
    };
    int i = 0;
    for (auto& c : cases) {
        // A separate file for each case keeps the bytes of a failed one for inspection.
        auto p = dir / ("case" + std::to_string(i++) + ".txt");
        EXPECT_EQ(write(p, c.xt, c.x, c.dt, c.d, c.nx, c.ny), c.bytes) << p;
    }
}

TEST(TabFile, ReadsBackWhatItWrites) {
    auto dir = scratchDir("tab_read");
    write(dir / "a.txt", VType::I4, {1, 2}, VType::I4, {5, 6}, 2, 1);
    Read r = read(dir / "a.txt");
    EXPECT_EQ(r.nx, 2);
    // One spectrum of 2 points was written with ny = 1, yet 2 is read back, so the count cannot be
    // passed straight to a new write.
    EXPECT_EQ(r.ny, 2);
    EXPECT_EQ(r.x, (std::vector<double>{1, 2}));
    EXPECT_EQ(r.y, (std::vector<double>{5, 6}));
    write(dir / "b.txt", VType::I4, {10, 20, 30}, VType::I4, {1, 2, 3, 4, 5, 6}, 3, 2);
    r = read(dir / "b.txt");
    EXPECT_EQ(r.nx, 3);
    EXPECT_EQ(r.ny, 6);
    // The reader collects Y line by line, so an image comes back point by point, 1, 4, 2, 5, 3, 6,
    // and not in the row order it was written from.
    EXPECT_EQ(r.y, (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(TabFile, CommaFilesAndFilesOfOtherPrograms) {
    auto dir = scratchDir("tab_other");
    EXPECT_EQ(write(dir / "comma.txt", VType::R8, {1}, VType::R8, {2.5}, 1, 1, ','),
              "1,0000\t2,5000\t\r\n\r");
    // The reader is not told which separator the file uses; it takes a comma as the decimal sign
    // by itself.
    EXPECT_EQ(read(dir / "comma.txt").y, (std::vector<double>{2.5})); // not cut to 2
    struct Case {
        // In the last case the text is split after \x1a because a hex escape takes in all hex
        // digits that follow, so the 9 would become part of it. That case also shows leading
        // blanks skipped, an exponent accepted, and a number ending at the first foreign
        // character.
        const char* bytes;
        std::vector<double> x, y;
    } cases[] = {
        {"1\t5\t\r\n2\t6\t\r\n", {1, 2}, {5, 6}},    // no closing carriage return
        {"1\t5\n2\t6\n", {1, 2}, {5, 6}},            // last column without a tab
        {"1\t5\t7\r2\t6\t8", {1, 2}, {5, 7, 6, 8}},  // carriage returns only, no final line end
        {"XTYPE=XRamans\r\n1\t5\t\r\n\r", {1}, {5}}, // header lines hold no values
        {"  1.5e2\t-3,25x\t\r\n\x1a"
         "9\t9\t\r\n",
         {150},
         {-3.25}}, // C conversion; Ctrl-Z ends the text
    };
    int i = 0;
    for (auto& c : cases) {
        auto p = dir / ("in" + std::to_string(i++) + ".txt");
        writeBytes(p, c.bytes);
        Read r = read(p);
        EXPECT_EQ(r.x, c.x) << c.bytes;
        EXPECT_EQ(r.y, c.y) << c.bytes;
    }
}

TEST(TabFile, NumpyReadsOurFilesAndWeReadNumpys) {
    auto dir = scratchDir("tab_numpy");
    write(dir / "ours.txt", VType::R8, {100.5, 101.5, 102.5}, VType::R4, {1, 2, 3, 4, 5, 6}, 3, 2);
    // Each of our lines ends with a tab, which loadtxt would see as an empty fourth column, so
    // usecols names the three real ones. In the other direction savetxt writes exponent notation,
    // no closing tab and plain line feeds.
    std::string script = "import sys, numpy as np\n"
                         "a = np.loadtxt(sys.argv[1], delimiter='\\t', usecols=(0, 1, 2))\n"
                         "print(' '.join('%g' % v for v in a.flatten()))\n"
                         "np.savetxt(sys.argv[2], np.array([[1.25, 7, 8], [2.5, 9, 10]]), delimiter='\\t')\n";
    std::ofstream(dir / "check.py") << script;
    int rc = 0;
    std::string out = run("/usr/bin/python3 " + (dir / "check.py").string() + " " +
                              (dir / "ours.txt").string() + " " + (dir / "theirs.txt").string() + " 2>&1",
                          rc);
    // Only a missing module skips the test. Any other failure of the script reaches the check of
    // rc and is shown with its output.
    if (rc != 0 && out.find("No module named") != std::string::npos)
        GTEST_SKIP() << "numpy is missing: " << out;
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "100.5 1 4 101.5 2 5 102.5 3 6\n");
    Read r = read(dir / "theirs.txt");
    EXPECT_EQ(r.x, (std::vector<double>{1.25, 2.5}));
    EXPECT_EQ(r.y, (std::vector<double>{7, 8, 9, 10}));
}

TEST(TabFile, HeaderItems) {
    auto dir = scratchDir("tab_header");
    auto p = dir / "h.txt";
    CZQDataIO io;
    io.SetDataFormat(1);
    io.SetFileType(1602);
    io.SetDataFileName(p.string());
    // The fixed clock gives the one date that the expected bytes contain.
    io.SetUtcClock([] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 14;
        t.tm_hour = 9;
        t.tm_min = 5;
        return t;
    });
    io.AddToHeader(kHdrXType, 1014);
    // The carriage return and the line feed each become a space, which is why two spaces stand in
    // the expected comment.
    io.AddToHeader(kHdrComment, std::string("line one\r\nXTYPE=XArb")); // cannot inject a header line
    io.AddToHeader(kHdrDate, std::string("ignored"));
    // Here the number form sets the date, from the clock and not from the number, and the text
    // form is refused. SPC files have it the other way round.
    io.AddToHeader(kHdrDate, 5);
    io.AddToHeader(kHdrYType, 1316); // no name
    io.AddToHeader(kHdrTechnique, std::string("x"));
    io.AddToHeader(9, 1);
    io.SetNumberXData(1);
    io.SetNumberYData(1);
    io.SetXData(tabArray(VType::I4, {1}));
    io.SetData(tabArray(VType::I4, {2}));
    io.WriteToFile();
    // The accepted items stand before the data in the order they were added, and the refused ones
    // leave no line.
    EXPECT_EQ(readBytes(p),
              "XTYPE=XRamans\r\nCOMMENT=line one  XTYPE=XArb\r\nDate=12/14/2026 9:5\r\n1\t2\t\r\n\r");
    // Four refused calls give four messages in call order, and none of them stops the write.
    EXPECT_EQ(io.Messages(),
              (std::vector<std::string>{
                  "Unable to add date to the header. Use another format of AddToHeader function.",
                  "Unhandled YTYPE.",
                  "Unable to add TechniqueType to the header. Try another format of AddToHeader function.",
                  "Unhandled headerID."}));
    CZQDataIO in;
    in.SetDataFormat(1);
    in.SetDataFileName(p.string());
    // In this format the text comes back with a line feed at its end, unlike the same call on an
    // SPC file.
    EXPECT_EQ(in.GetFromHeader(kHdrXType), "XRamans\n");
    EXPECT_EQ(in.GetFromHeader(kHdrComment), "line one  XTYPE=XArb\n");
    EXPECT_EQ(in.GetFromHeader(kHdrDate), "12/14/2026 9:5\n");
    // An item the file does not contain gives no value at all, which callers can tell from an
    // empty text.
    EXPECT_EQ(in.GetFromHeader(kHdrYType), std::nullopt);
    // The data reader passes over the three header lines, so only the value 2 is found.
    EXPECT_EQ(read(p).y, (std::vector<double>{2}));
}

TEST(TabFile, ClearErrors) {
    auto dir = scratchDir("tab_errors");
    auto p = dir / "e.txt";
    struct Case {
        // Every step runs on a new object, so it meets exactly the state it sets up itself. Codes
        // 1600 and 1649 are called unhandled even with no format set, so the range of the code is
        // checked before the format.
        std::function<void(CZQDataIO&)> step;
        std::string error;
    } cases[] = {
        {[](CZQDataIO& io) { io.WriteToFile(); },
         "CZQDataIO::WriteToFile: No data format was set or nuhandled data format."},
        {[](CZQDataIO& io) { io.SetFileType(1601); },
         "CZQDataIO::SetFileType: Please set data format first."},
        {[](CZQDataIO& io) { io.SetFileType(1600); }, "CZQDataIO::SetFileType: Unhandled file type."},
        {[](CZQDataIO& io) { io.SetFileType(1649); }, "CZQDataIO::SetFileType: Unhandled file type."},
        {[](CZQDataIO& io) { io.GetFileType(); },
         "CZQDataIO::GetFileType: No file type was set or unhandled file type."},
        {[](CZQDataIO& io) { io.GetDataFormat(); },
         "CZQDataIO::GetDataFormat: No data format was set or unhandled data format."},
        {[](CZQDataIO& io) { io.SetDataFileName(""); }, "CZQDataIO::SetDataFileName: Invalid file name."},
        {[](CZQDataIO& io) { io.GetDataFileName(); }, "CZQDataIO::GetDataFileName: No file name was set."},
        {[](CZQDataIO& io) { io.GetData(); }, "CZQDataIO::GetData: Unhandled data format."},
        {[](CZQDataIO& io) {
             io.SetDataFormat(1);
             io.WriteToFile();
         },
         "CZQDataIO::WriteToFile: No file name."},
        {[](CZQDataIO& io) {
             io.SetDataFormat(1);
             io.AddToHeader(0, std::string("x"));
         },
         "CZQDataIO::AddToHeader: Set file name first."},
    };
    for (auto& c : cases) {
        CZQDataIO io;
        EXPECT_EQ(tabErrorOf([&] { c.step(io); }), c.error);
    }
    // Prepares a write of 2 rows that is complete apart from what the caller varies, the number of
    // points and the data, so each error below has a single cause.
    auto prepared = [&](int nx, NdArray data) {
        auto io = std::make_unique<CZQDataIO>();
        io->SetDataFormat(1);
        io->SetDataFileName(p.string());
        io->SetNumberXData(nx);
        io->SetNumberYData(2);
        io->SetData(data);
        return io;
    };
    EXPECT_EQ(tabErrorOf([&] {
                  prepared(0, tabArray(VType::I4, {1, 2}))->WriteToFile();
              }),
              "CZQDataIO::WriteToFile: Please set number of XData.");
    EXPECT_EQ(tabErrorOf([&] { prepared(2, NdArray{})->WriteToFile(); }),
              "CZQDataIO::WriteToFile: Invalid data.");
    EXPECT_EQ(tabErrorOf([&] {
                  prepared(2, tabArray(VType::I4, {1, 2, 3}))->WriteToFile();
              }),
              "CZQDataIO::WriteToFile: Invalid data."); // fewer values than 2 rows of 2
    EXPECT_EQ(tabErrorOf([&] {
                  // One point in 2 rows needs 2 values and gets them, so the element type is the
                  // only thing left to refuse.
                  prepared(1, tabArray(VType::UI1, {1, 2}))->WriteToFile();
              }),
              "CZQDataIO::WriteToFile: Unhandled data type got from the component");
    EXPECT_FALSE(std::filesystem::exists(p)); // no failed write leaves a file
    CZQDataIO io;
    io.SetDataFormat(1);
    io.SetFileType(1602);
    // A code for another format adds a message instead of throwing, unlike 1600 or 1649, which are
    // outside the accepted range.
    io.SetFileType(1604); // noticed, and the layout stays
    EXPECT_EQ(io.GetFileType(), 1);
    EXPECT_EQ(io.Messages(), (std::vector<std::string>{"Unhandled file type."}));
    io.SetDataFileName((dir / "missing.txt").string());
    EXPECT_EQ(tabErrorOf([&] { io.GetData(); }), "CZQDataIO::GetData: Can't open data file.");
    // The writer does not create missing folders. Counts and data are valid here, so opening the
    // file is the step that fails.
    io.SetDataFileName((dir / "no" / "folder.txt").string());
    io.SetNumberXData(1);
    io.SetNumberYData(1);
    io.SetData(tabArray(VType::I4, {1}));
    EXPECT_EQ(tabErrorOf([&] { io.WriteToFile(); }), "CZQDataIO::WriteToFile: Can't open data file.");
}
