// The data-object module through a real kernel: data objects and tables, the native file
// filter, the parser and optimizer objects, converters, and a treatment with undo and redo.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data_fixture.h"
#include "qor/data/native_format.h"

namespace qor::test {
namespace {

class DataModuleTest : public DataKernelTest {};

// Copies one block out as floats, so the result stays comparable after later calls change the
// object. A read that fails and leaves p and n alone gives an empty vector besides the failed
// expectation.
std::vector<float> Block(IQorDataMatrix* d, std::int64_t b) {
    const void* p = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(d->GetBlock(b, &p, &n, ELEM_FLOAT), kOk);
    return std::vector<float>(static_cast<const float*>(p), static_cast<const float*>(p) + n);
}

TEST_F(DataModuleTest, DataObjectSlotsThroughTheKernel) {
    Start();
    // The last axis is the run inside a block, so these sizes give 2 * 3 = 6 blocks of 4 values,
    // numbered 0 to 5.
    IQorDataMatrix* d = NewData({2, 3, 4});
    std::int32_t n = 0, type = 0, colour = 0;
    const std::int32_t* sizes = nullptr;
    ASSERT_EQ(d->GetDimensions(&n, &sizes, &type, 0, &colour), kOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(sizes[2], 4);
    EXPECT_EQ(type, ELEM_FLOAT);
    EXPECT_EQ(colour, -1);
    const double spectrum[] = {1, 2, 3, 4};
    // Block 5 is 1 * 3 + 2, the elements (1, 2, 0) to (1, 2, 3). The values go in as doubles and
    // are read back as floats.
    ASSERT_EQ(d->SetBlock(5, spectrum, 4, 0, ELEM_DOUBLE), kOk);
    EXPECT_EQ(Block(d, 5), std::vector<float>({1, 2, 3, 4}));
    // One past the last block must fail, even with no output asked for.
    EXPECT_NE(d->GetBlock(6, nullptr, nullptr, ELEM_FLOAT), kOk);
    // own storage: two reads of one block give the same pointer
    const void* p1 = nullptr;
    const void* p2 = nullptr;
    d->GetBlock(1, &p1, nullptr, ELEM_FLOAT);
    d->GetBlock(1, &p2, nullptr, ELEM_FLOAT);
    EXPECT_EQ(p1, p2);
    // a run along the first axis
    const void* run = nullptr;
    std::int32_t count = 0;
    // Along axis 0 the other two axes number the runs, 3 * 4 = 12 in all. Run 11 is 2 * 4 + 3, the
    // last one, and holds the elements (0, 2, 3) and (1, 2, 3), converted to integers.
    ASSERT_EQ(d->GetBlock(11, &run, &count, ELEM_INT32 + kAlongAxis(0)), kOk);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(static_cast<const std::int32_t*>(run)[1], 4); // element (1, 2, 3) is the 4 stored above
    // axes with two descriptions
    const float nm[] = {500, 501, 502, 503};
    // Axis -1 stands for the last axis, here axis 2, which is how it is read back below.
    ASSERT_EQ(d->SetAxis(-1, nm, 4, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT), kOk);
    const double r0 = 100, r1 = 130;
    // The second description has no table of values, so its positions come from the range set
    // next.
    ASSERT_EQ(d->SetAxis(-1, nullptr, 0, nullptr, "Spectr", "1/cm", 1, ELEM_FLOAT), kOk);
    ASSERT_EQ(d->SetAxisRange(-1, &r0, &r1, 1, ELEM_DOUBLE), kOk);
    double v = 0;
    // Four points from 100 to 130 are 10 apart, so index 2 lies at 120.
    ASSERT_EQ(d->GetAxisValue(2, 2, &v, 1, ELEM_DOUBLE), kOk);
    EXPECT_EQ(v, 120);
    const char* unit = nullptr;
    const void* table = nullptr;
    // The table was given as floats and is asked for as doubles; description 0 must still have its
    // own unit after description 1 was added.
    ASSERT_EQ(d->GetAxis(2, &table, &count, nullptr, nullptr, &unit, 0, ELEM_DOUBLE), kOk);
    EXPECT_STREQ(unit, "nm");
    EXPECT_EQ(static_cast<const double*>(table)[3], 503);
    // Descriptions 0 and 1 exist, so number 2 must be refused.
    EXPECT_NE(d->GetAxis(2, nullptr, nullptr, nullptr, nullptr, nullptr, 2, ELEM_FLOAT), kOk);
    std::int32_t idx = -1;
    const float pos = 501.4f;
    float at = 0, val = 0;
    // 501.4 lies between the points 501 and 502; the nearer one has index 1, and its exact
    // position comes back in at.
    ASSERT_EQ(d->FindAxisIndex(-1, &idx, &pos, &at, &val, 0, ELEM_FLOAT), kOk);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(at, 501.f);
    // value axis range: minimum and maximum
    float lo = 0, hi = 0;
    // An axis number equal to the dimension count means the value axis. Blocks other than 5 were
    // not written and hold zeros, so the range runs from 0 to the stored 4.
    ASSERT_EQ(d->GetAxisRange(3, &lo, &hi, 0, ELEM_FLOAT), kOk);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 4.f);
    // revision moves with every change
    InfoBlock* info = nullptr;
    // The info pointer is fetched once and read again after the change, so it must point at the
    // object's live block and not at a snapshot.
    d->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    const auto before = info->words[0];
    d->SetValue(0, &v, ELEM_DOUBLE);
    EXPECT_GT(info->words[0], before);
}

TEST_F(DataModuleTest, RunningAcquisitionGrowsAndTrims) {
    Start();
    // A first size of 0 starts the object without rows; each row that follows has 16 values.
    IQorDataMatrix* d = NewData({0, 16});
    for (int row = 0; row < 10; ++row) {
        const std::int32_t* sizes = nullptr;
        d->GetDimensions(nullptr, &sizes, nullptr, 0, nullptr);
        // The sizes are read again for each row because Grow changes them. Rows 0, 4 and 8 find no
        // room and add four rows each, which makes 12 in the end.
        if (row >= sizes[0]) {
            ASSERT_EQ(d->Grow(4), kOk);
        }
        std::vector<float> s(16, static_cast<float>(row));
        ASSERT_EQ(d->SetBlock(row, s.data(), 16, 0, ELEM_FLOAT), kOk);
    }
    // Ending the run cuts the spare rows off: 12 were allocated, 10 were written, and 10 must
    // remain.
    ASSERT_EQ(d->Control(DATA_END_RUN, nullptr, nullptr), kOk);
    const std::int32_t* sizes = nullptr;
    d->GetDimensions(nullptr, &sizes, nullptr, 0, nullptr);
    EXPECT_EQ(sizes[0], 10);
    // A negative count takes rows away, here the last of the ten.
    ASSERT_EQ(d->Grow(-1), kOk);
    d->GetDimensions(nullptr, &sizes, nullptr, 0, nullptr);
    EXPECT_EQ(sizes[0], 9);
}

TEST_F(DataModuleTest, TablesKeepTypedCells) {
    Start();
    IQorDataMatrix* d = NewData({8});
    IQorTable* acq = Table(d, "Acq");
    ASSERT_NE(acq, nullptr);
    double laser = 532.1;
    // Row and column are made on demand: the new table gets the row "Laser" and the column "Value"
    // from this one call.
    ASSERT_EQ(acq->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE), kOk);
    const char* text = "Jane";
    // A text cell takes the address of the string pointer, not the string itself. No column is
    // named, and the column count of 1 below shows that the text went into the existing one.
    ASSERT_EQ(acq->SetCell("Operator", nullptr, nullptr, nullptr, &text, CELL_TEXT | CELL_VALUE_FLAG), kOk);
    std::int32_t rows = 0, cols = 0;
    acq->GetSize(&rows, &cols);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 1);
    const char* got = nullptr;
    // Row and column names match without regard to case, and the double is turned into text on the
    // way out.
    ASSERT_EQ(acq->GetCell("laser", nullptr, "VALUE", nullptr, &got, CELL_TEXT), kOk);
    EXPECT_STREQ(got, "532.1");
    const char* colName = nullptr;
    std::int32_t colType = -1;
    ASSERT_EQ(TableGetColumn(acq, 0, &colName, &colType), kOk);
    EXPECT_STREQ(colName, "Value");
    // The column keeps the type of its first cell, though a text was stored in it afterwards.
    EXPECT_EQ(colType, CELL_DOUBLE);
    std::int32_t first = 0;
    // A row index deletes that single row; a null index, further down, empties the table, columns
    // included.
    ASSERT_EQ(TableDeleteRows(acq, &first), kOk);
    acq->GetSize(&rows, nullptr);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(TableDeleteRows(acq, nullptr), kOk);
    acq->GetSize(&rows, &cols);
    EXPECT_EQ(rows + cols, 0);
}

class NativeFileTest : public DataKernelTest {
protected:
    // Fetches the filter the way a caller without knowledge of its class would, through the
    // "FileManager" registration, which gives both the registered value and the object.
    IQorFileFilter* Filter() {
        IQorObject* f = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(K().GetRegistration("FileManager", &value, 0, nullptr, &f, nullptr, nullptr, nullptr), kOk);
        EXPECT_STREQ(value, "FileFilter.Native");
        return static_cast<IQorFileFilter*>(f);
    }
};

TEST_F(NativeFileTest, RoundTripThroughTheFilterKeepsAxesUnitsAndTables) {
    Start();
    IQorDataMatrix* d = NewData({3, 2, 5});
    // Sizes 3 and 2 give six blocks. Each has different values, a negative one and a very large
    // one, so swapped blocks or lost range would show.
    for (int b = 0; b < 6; ++b) {
        float s[5] = {b * 1.f, b * 2.f, b * 3.f, -1.f, 1e30f};
        d->SetBlock(b, s, 5, 0, ELEM_FLOAT);
    }
    const float x[] = {1, 2, 3, 4, 5};
    d->SetAxis(-1, x, 5, "Shift", "Spectr", "1/cm", 0, ELEM_FLOAT);
    // The second description of the same axis has a title, a unit and a range but no table, so the
    // file must keep both kinds.
    d->SetAxis(-1, nullptr, 0, "Wavelength", "Spectr", "nm", 1, ELEM_FLOAT);
    const double a = 532.5, b = 533.0;
    d->SetAxisRange(-1, &a, &b, 1, ELEM_DOUBLE);
    // The unit holds a character outside ASCII, which must come back byte for byte.
    d->SetAxis(0, nullptr, 0, nullptr, "Y", "µm", 0, ELEM_FLOAT);
    // Axis 3 is the value axis of this three-dimensional object.
    d->SetAxis(3, nullptr, 0, "Intensity", "Intens", "Cnt", 0, ELEM_FLOAT);
    double laser = 532.0;
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    std::int32_t when = 1700000000;
    std::int32_t row = 0;
    // This row has no name and is addressed by its index 0, unlike the "Laser" row above.
    Table(d, "Hist")->SetCell(nullptr, &row, "Date", nullptr, &when, CELL_TIME);
    const std::string path = Root() + "/data/map.qor";
    IQorObject* list[] = {d};
    ASSERT_EQ(Filter()->WriteFile(path.c_str(), list, 1), kOk);

    std::int32_t wrong = -1, count = 0;
    IQorObject** read = nullptr;
    ASSERT_EQ(Filter()->ReadFile(path.c_str(), &wrong, &read, &count), kOk);
    ASSERT_EQ(count, 1);
    auto* back = static_cast<IQorDataMatrix*>(read[0]);
    // Block 4 is {4, 8, 12, -1, 1e30}; the comparison is exact because floats are stored and read
    // as floats.
    EXPECT_EQ(Block(back, 4), Block(d, 4));
    const char *title = nullptr, *name = nullptr, *unit = nullptr;
    ASSERT_EQ(back->GetAxis(-1, nullptr, nullptr, &title, &name, &unit, 1, ELEM_FLOAT), kOk);
    EXPECT_STREQ(title, "Wavelength");
    EXPECT_STREQ(unit, "nm");
    double r0 = 0, r1 = 0;
    back->GetAxisRange(-1, &r0, &r1, 1, ELEM_DOUBLE);
    EXPECT_EQ(r1, 533.0);
    back->GetAxis(0, nullptr, nullptr, nullptr, nullptr, &unit, 0, ELEM_FLOAT);
    EXPECT_STREQ(unit, "µm");
    back->GetAxis(3, nullptr, nullptr, &title, nullptr, &unit, 0, ELEM_FLOAT);
    EXPECT_STREQ(unit, "Cnt");
    IQorObject* t = nullptr;
    // The lookup passes the object read back as the parent, so a table of the original d cannot
    // satisfy it.
    ASSERT_EQ(K().LookupObject("Table", "Acq", nullptr, &t, back, nullptr), kOk);
    double l = 0;
    ASSERT_EQ(static_cast<IQorTable*>(t)->GetCell("Laser", nullptr, "Value", nullptr, &l, CELL_DOUBLE), kOk);
    EXPECT_EQ(l, 532.0);
    ASSERT_EQ(K().LookupObject("Table", "Hist", nullptr, &t, back, nullptr), kOk);
    std::int32_t w = 0;
    row = 0;
    ASSERT_EQ(static_cast<IQorTable*>(t)->GetCell(nullptr, &row, "Date", nullptr, &w, CELL_TIME), kOk);
    EXPECT_EQ(w, when);
}

TEST_F(NativeFileTest, BrokenFilesFailCleanlyAndForeignFilesAreLeftToOthers) {
    Start();
    IQorDataMatrix* d = NewData({64});
    const std::string path = Root() + "/data/s.qor";
    IQorObject* list[] = {d};
    ASSERT_EQ(Filter()->WriteFile(path.c_str(), list, 1), kOk);
    std::string bytes;
    {
        // The inner scope closes the stream as soon as the bytes are in memory.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* what;
        std::string content;
        std::int32_t wrongFormat;
    };
    std::string flipped = bytes;
    // Flips one bit in the middle and keeps the length, so the damage cannot be noticed by size
    // alone.
    flipped[bytes.size() / 2] ^= 0x40;
    // The last column tells a broken file of this format (0) from one that belongs to another
    // filter (1). The first 12 bytes are already enough to claim the file, while an empty file is
    // not claimed.
    const Case cases[] = {
        {"truncated", bytes.substr(0, bytes.size() - 10), 0},
        {"header only", bytes.substr(0, 12), 0},
        {"corrupted", flipped, 0},
        {"text file", "1.0\t2.0\n3.0\t4.0\n", 1},
        {"empty", "", 1},
    };
    for (const auto& c : cases) {
        const std::string p = Root() + "/data/bad.qor";
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the filter reads it.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << c.content;
        // Both start at -1 to show that a failed read still sets the count to 0 and gives its
        // verdict on the format.
        std::int32_t wrong = -1, count = -1;
        IQorObject** read = nullptr;
        EXPECT_EQ(Filter()->ReadFile(p.c_str(), &wrong, &read, &count), kFail) << c.what;
        EXPECT_EQ(count, 0) << c.what;
        EXPECT_EQ(wrong, c.wrongFormat) << c.what;
    }
    // nothing was created by the failed reads
    IQorObject* o = nullptr;
    // The object d still exists, so one match is skipped; a second data object left by a failed
    // read would be found.
    std::int32_t skip = 1;
    EXPECT_NE(K().LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &skip), kOk);
    // a write into a folder that does not exist fails and leaves nothing behind
    const std::string missing = Root() + "/no/such/folder/x.qor";
    EXPECT_EQ(Filter()->WriteFile(missing.c_str(), list, 1), kFail);
}

TEST_F(NativeFileTest, ALoneTableIsWrittenAndReadBack) {
    Start();
    struct Case {
        const char* instance;
        const char* title;
        bool withCell;
    };
    // Covers a table with a name and title, one with neither, and one without cells, which must
    // still make a valid file.
    const Case cases[] = {
        {"Custom", "notes", true}, {nullptr, nullptr, true}, {"Empty", "nothing yet", false}};
    int n = 0;
    for (const auto& c : cases) {
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Table", c.instance, &o, nullptr, nullptr, c.title, nullptr, nullptr),
                  kOk);
        // Each pass stores another value, 17.25 and then 18.25, so a result from an earlier file
        // would not pass.
        double value = 17.25 + n;
        if (c.withCell) {
            ASSERT_EQ(
                static_cast<IQorTable*>(o)->SetCell("Gain", nullptr, "Value", nullptr, &value, CELL_DOUBLE),
                kOk);
        }
        const std::string path = Root() + "/data/table" + std::to_string(n++) + ".qor";
        IQorObject* list[] = {o};
        ASSERT_EQ(Filter()->WriteFile(path.c_str(), list, 1), kOk);
        ASSERT_TRUE(std::filesystem::exists(path));
        std::int32_t wrong = -1, count = 0;
        IQorObject** read = nullptr;
        ASSERT_EQ(Filter()->ReadFile(path.c_str(), &wrong, &read, &count), kOk) << path;
        ASSERT_EQ(count, 1);
        const char *name = nullptr, *instance = nullptr, *title = nullptr;
        ASSERT_EQ(K().GetObjectInfo(read[0], nullptr, &name, &instance, nullptr, &title, nullptr, nullptr),
                  kOk);
        EXPECT_STREQ(name, "Table");
        // A table made without an instance name reads back with an empty string, not with a null
        // pointer.
        EXPECT_STREQ(instance, c.instance ? c.instance : "");
        // For the case without a title nothing is expected of the text that comes back.
        if (c.title) {
            EXPECT_STREQ(title, c.title);
        }
        std::int32_t rows = -1, columns = -1;
        static_cast<IQorTable*>(read[0])->GetSize(&rows, &columns);
        EXPECT_EQ(rows, c.withCell ? 1 : 0);
        if (!c.withCell) continue;
        double back = 0;
        ASSERT_EQ(
            static_cast<IQorTable*>(read[0])->GetCell("Gain", nullptr, "Value", nullptr, &back, CELL_DOUBLE),
            kOk);
        EXPECT_EQ(back, value);
    }
}

TEST_F(NativeFileTest, WhatWasReadIsUnchangedAndAMissingFileIsReported) {
    // This must come before Start, which hands the report callback to the kernel only when the
    // flag is set.
    RecordReports();
    Start();
    IQorDataMatrix* d = NewData({4});
    double laser = 785.0;
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    const std::string path = Root() + "/data/unchanged.qor";
    IQorObject* list[] = {d};
    ASSERT_EQ(Filter()->WriteFile(path.c_str(), list, 1), kOk);
    std::int32_t wrong = -1, count = 0;
    IQorObject** read = nullptr;
    ASSERT_EQ(Filter()->ReadFile(path.c_str(), &wrong, &read, &count), kOk);
    ASSERT_EQ(count, 1);
    // Reads the change counter of an object; -1 stands for a missing info block and so cannot pass
    // for an unchanged object.
    auto revision = [](IQorObject* o) {
        InfoBlock* info = nullptr;
        EXPECT_EQ(o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr), kOk);
        return info ? info->words[0] : -1;
    };
    // Filling the object during the read must not count as a change, for the data and for its
    // table alike.
    EXPECT_EQ(revision(read[0]), 0);
    IQorObject* acq = nullptr;
    ASSERT_EQ(K().LookupObject("Table", "Acq", nullptr, &acq, read[0], nullptr), kOk);
    EXPECT_EQ(revision(acq), 0);
    // a change after the read counts
    double other = 532.0;
    static_cast<IQorTable*>(acq)->SetCell("Laser", nullptr, "Value", nullptr, &other, CELL_DOUBLE);
    EXPECT_NE(revision(acq), 0);

    // Drops earlier messages so that the count of one below belongs to the missing file alone.
    Reported().clear();
    const std::string missing = Root() + "/data/no-such-file.qor";
    EXPECT_EQ(Filter()->ReadFile(missing.c_str(), &wrong, &read, &count), kFail);
    // A file that cannot be opened is a plain failure and not a foreign format; the count goes
    // back from 1 to 0.
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(Reported().size(), 1u);
    // Searching backwards from position 0 makes this a test of the prefix. The reason after the
    // colon is left open.
    EXPECT_EQ(Reported()[0].rfind("cannot read " + missing + ": ", 0), 0u) << Reported()[0];
}

TEST_F(DataModuleTest, ParserObjectListsEvaluatesAndDifferentiates) {
    Start();
    IQorObject* o = nullptr;
    ASSERT_EQ(K().FindObject("Parser", nullptr, &o, nullptr, nullptr), kOk);
    auto* p = static_cast<IQorParser*>(o);
    const char* const* names = nullptr;
    std::int32_t count = 0, usesX = 0, usesY = 0, pos = 0;
    // Gauss() brings in its own three parameters. The variable x is not among the names but is
    // reported through usesX, and position -1 means no error.
    ASSERT_EQ(p->Parse("Gauss()", &names, &count, &usesX, &usesY, 0, &pos), kOk);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "p");
    EXPECT_STREQ(names[2], "a");
    EXPECT_EQ(usesX, 1);
    EXPECT_EQ(pos, -1);
    ASSERT_EQ(p->Parse("x*y + b", &names, &count, &usesX, &usesY, 0, &pos), kOk);
    EXPECT_EQ(count, 2); // y, b
    EXPECT_EQ(usesY, 1);
    EXPECT_EQ(p->Parse("x*(y + b", &names, &count, nullptr, nullptr, 0, &pos), kFail);
    // The closing bracket is missed at the end of the text, which is 8 characters long.
    EXPECT_EQ(pos, 8);

    // The names are upper case here while Parse listed them in lower case, so the match ignores
    // case.
    const char* band[] = {"P", "W", "A"};
    const double values[] = {10, 2, 5};
    const double x = 11;
    double r = 0;
    ASSERT_EQ(p->Evaluate("Gauss()", &r, band, values, 3, 0, 0, &x, nullptr, nullptr), kOk);
    // With p = 10 and w = 2, x = 11 lies half a width from the centre, where the curve has half
    // its height: 5 / 2 = 2.5.
    EXPECT_NEAR(r, 2.5, 1e-12);
    // A null formula means the one used last. Index 2 picks the third name, "A", and the value of
    // the shape at x = 11 is 0.5.
    ASSERT_EQ(p->Derivative(nullptr, 2, &r, band, values, 3, 0, 0, &x, nullptr, nullptr), kOk);
    EXPECT_NEAR(r, 0.5, 1e-12); // d/da = shape
    // a missing variable is an error, not a silent zero
    EXPECT_EQ(p->Evaluate("a*x + q", &r, band, values, 3, 0, 0, &x, nullptr, nullptr), kFail);
    // Polyl normalises with the data's spectral axis
    IQorDataMatrix* d = NewData({11});
    const double first = 100, last = 200;
    // The range gives the polynomial its scale: 150 is halfway from 100 to 200, so the normalised
    // position is 0.5 and the result 1 + 4 * 0.5 = 3.
    d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
    const char* coeff[] = {"c0", "c1"};
    const double c[] = {1, 4};
    const double at = 150;
    ASSERT_EQ(p->Evaluate("Polyl1()", &r, coeff, c, 2, 0, 0, &at, nullptr, d), kOk);
    EXPECT_NEAR(r, 3.0, 1e-12);
}

// chi-square of a straight line through (0, 1), (1, 3), (2, 5): the optimizer finds a=2, b=1
class LineFit : public IQorFitFunction {
public:
    double grad[2] = {}, curv[4] = {};
    // Sums the squared residuals and, when bit 0 of flags is set, also fills grad and curv, which
    // Gradient and Curvature hand out afterwards. At v = (0, 0) the residuals are 1, 3 and 5, so
    // chi is 35, grad is {13, 9} and curv is {5, 3, 3, 3}.
    HResult Value(double* out, const float* v, std::uint32_t flags) override {
        double chi = 0;
        // Cleared on every call, since the loop adds to them; a call without bit 0 leaves zeros.
        std::fill(std::begin(grad), std::end(grad), 0.0);
        std::fill(std::begin(curv), std::end(curv), 0.0);
        for (int i = 0; i < 3; ++i) {
            const double r = (1 + 2 * i) - (static_cast<double>(v[0]) * i + static_cast<double>(v[1]));
            chi += r * r;
            const double df[2] = {static_cast<double>(i), 1.0};
            if (flags & 1)
                for (int k = 0; k < 2; ++k) {
                    // Residual times model derivative: this points downhill and leaves out the
                    // factor 2 of the true derivative of chi.
                    grad[k] += r * df[k];
                    for (int l = 0; l < 2; ++l)
                        curv[k * 2 + l] += df[k] * df[l];
                }
        }
        *out = chi;
        return kOk;
    }
    // Returns what the last Value call stored, so Value with bit 0 set has to come first.
    HResult Gradient(double* out, Word, std::int32_t a) override {
        *out = grad[a];
        return kOk;
    }
    // The 2 by 2 matrix is stored row by row and is symmetric, so the order of a and b does not
    // change the result.
    HResult Curvature(double* out, Word, std::int32_t a, std::int32_t b) override {
        *out = curv[a * 2 + b];
        return kOk;
    }
};

TEST_F(DataModuleTest, OptimizerObjectIteratesWithinLimits) {
    Start();
    IQorObject* o = nullptr;
    ASSERT_EQ(K().FindObject("Optimizer", nullptr, &o, nullptr, nullptr), kOk);
    auto* opt = static_cast<IQorOptimizer*>(o);
    float v[] = {0, 0};
    // The upper limit of the slope lies below its free optimum of 2, so the fit has to end on the
    // limit.
    const float lower[] = {-10, -10}, upper[] = {1.5f, 10};
    ASSERT_EQ(opt->Init(2, v, nullptr, lower, upper), kOk);
    LineFit f;
    double chi = 0;
    // Runs until Iterate returns something other than 0, with 100 rounds as a stop in case it does
    // not converge.
    for (int i = 0; i < 100 && opt->Iterate(&f, v, &chi, 0) == 0; ++i) {
    }
    EXPECT_EQ(v[0], 1.5f);        // held at its limit
    // With the slope held at 1.5 the remainders are 1, 1.5 and 2, and their mean is the best
    // offset.
    EXPECT_NEAR(v[1], 1.5, 1e-5); // the best offset for that slope
    opt->Finish();
}

TEST_F(DataModuleTest, ConvertersAreFoundThroughTheirRegistrations) {
    Start();
    IQorDataMatrix* d = NewData({4});
    double laser = 532.0;
    // The Raman shift in the first case is relative to this laser line, which the converter takes
    // from the data object's table.
    Table(d, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    struct Case {
        const char* key;
        const char* from;
        const char* to;
        float in;
        float out;
    };
    // Each key names the axis, the unit it comes from and the unit it goes to. Worked out, 1e7 /
    // 532 - 1e7 / 563.8 is about 1060.2, 1e7 / 20000 is 500, and 2 eV is about 619.92 nm.
    const Case cases[] = {
        {"Converter.Spectr.nm.1/cm", "nm", "1/cm", 563.8f, static_cast<float>(1e7 / 532.0 - 1e7 / 563.8)},
        {"Converter.SpectrS.1/cm abs.nm", "1/cm abs", "nm", 20000.f, 500.f},
        {"Converter.Spectr.eV.nm", "eV", "nm", 2.f, 619.920992f},
    };
    for (const auto& c : cases) {
        IQorObject* conv = nullptr;
        ASSERT_EQ(K().GetRegistration(c.key, nullptr, 0, nullptr, &conv, nullptr, nullptr, nullptr), kOk)
            << c.key;
        float v = c.in;
        ASSERT_EQ(
            static_cast<IQorConverter*>(conv)->Convert("Spectr", 0, c.from, c.to, &v, 1, d, nullptr, 0, 5),
            kOk);
        EXPECT_NEAR(v, c.out, 1e-3) << c.key;
    }
    IQorObject* conv = nullptr;
    ASSERT_EQ(K().GetRegistration("Converter.Intens.Cnt.Cnt/sec", nullptr, 0, nullptr, &conv, nullptr,
                                  nullptr, nullptr),
              kOk);
    double counts[] = {10, 20};
    double exposure = 0.5;
    // Here the exposure time comes in through the parameter pointer and no data object is needed.
    // The array is converted in place: 20 counts in 0.5 seconds are 40 per second.
    ASSERT_EQ(static_cast<IQorConverter*>(conv)->Convert("Intens", 0, "Cnt", "Cnt/sec", counts, 2, nullptr,
                                                         &exposure, 0, 9),
              kOk);
    EXPECT_EQ(counts[1], 40);
    // without a laser wavelength a Raman shift cannot be computed
    IQorDataMatrix* bare = NewData({4});
    float v = 600;
    ASSERT_EQ(K().GetRegistration("Converter.Spectr.nm.1/cm", nullptr, 0, nullptr, &conv, nullptr, nullptr,
                                  nullptr),
              kOk);
    EXPECT_EQ(
        static_cast<IQorConverter*>(conv)->Convert("Spectr", 0, "nm", "1/cm", &v, 1, bare, nullptr, 0, 5),
        kFail);
    // A conversion that fails must leave the caller's value as it was.
    EXPECT_EQ(v, 600.f);
}

// ---- a treatment with undo and redo ---------------------------------------------------

class DoublingCommander : public sdk::CommanderBase {
public:
    // Static because the kernel makes the object through the factory, so the test has no pointer
    // to it and reads the counts from the class.
    static inline int notified = 0, ended = 0;
    // Turns the part of the name after "Test." into a number, which comes back as the function
    // argument of ApplyTreatment. Other names are refused.
    HResult GetTreatment(const char* name, std::int32_t* function, IQorObject*) override {
        if (std::strcmp(name, "Double") != 0) return kFail;
        *function = 3;
        return kOk;
    }
    HResult Notify(IQorObject*, std::int32_t, Word) override {
        ++notified;
        return kOk;
    }
    // Works on one block in place: each value is doubled and a third of the block index is added,
    // so block 0 is only doubled. A block handed over with the wrong index would therefore give
    // wrong numbers.
    HResult ApplyTreatment(void* values, std::int32_t count, Word index, Word, Word, IQorObject*,
                           std::int32_t function) override {
        EXPECT_EQ(function, 3);
        auto* v = static_cast<float*>(values);
        // The index argument carries the address of the block index, not the index itself.
        const auto i = *reinterpret_cast<std::int32_t*>(index);
        for (std::int32_t k = 0; k < count; ++k)
            v[k] = v[k] * 2.f + static_cast<float>(i) / 3.f;
        return kOk;
    }
    // The operation text ends up in the "Operation" column of the data object's "Hist" table,
    // where the undo test looks for it.
    HResult GetTreatmentText(Word, Word, Word, Word, Word, const char** op, const char** param) override {
        *op = "Test:Double";
        *param = "factor=2";
        return kOk;
    }
    HResult EndTreatment(Word) override {
        ++ended;
        return kOk;
    }
};

TEST_F(DataModuleTest, UndoAndRedoOfATreatmentRestoreTheDataExactly) {
    // Registered before Start, so that the kernel can get the commander through the fixture's
    // Builtin callback.
    TestFactories()["Commander.Test"] = [] { return new DoublingCommander(); };
    Start();
    IQorDataMatrix* d = NewData({20, 30, 64});
    for (int b = 0; b < 600; ++b) {
        // The values have full float mantissas, so a restore that went through text or through
        // reversed arithmetic would hardly give the same bits.
        std::vector<float> s(64);
        for (int k = 0; k < 64; ++k)
            s[static_cast<std::size_t>(k)] = std::sin(b * 0.37f + k * 0.11f) * 1000.f / 7.f;
        d->SetBlock(b, s.data(), 64, 0, ELEM_FLOAT);
    }
    const float* raw = nullptr;
    d->GetBlock(0, reinterpret_cast<const void**>(&raw), nullptr, ELEM_FLOAT);
    // Reads all 600 blocks from the pointer to block 0, which relies on the object keeping its
    // blocks one after the other.
    const std::vector<float> original(raw, raw + 20 * 30 * 64);

    std::int32_t treater = 0;
    ASSERT_EQ(K().ExecTreatment("Test.Double", d, nullptr, 0, &treater, 0, 0), kOk);
    EXPECT_NE(treater, 0);
    // The call above sets up a treater; the idle passes let it finish before the results are
    // checked.
    RunIdle();
    // Notification and end come once for the whole run, not once for each of the 600 blocks.
    EXPECT_EQ(DoublingCommander::notified, 1);
    EXPECT_EQ(DoublingCommander::ended, 1);
    d->GetBlock(0, reinterpret_cast<const void**>(&raw), nullptr, ELEM_FLOAT);
    std::vector<float> treated(raw, raw + original.size());
    // Block 7, element 5: the block index adds 7 / 3 to the doubled value.
    EXPECT_EQ(treated[64 * 7 + 5], original[64 * 7 + 5] * 2.f + 7.f / 3.f);
    IQorObject* hist = nullptr;
    ASSERT_EQ(K().LookupObject("Table", "Hist", nullptr, &hist, d, nullptr), kOk);
    const char* op = nullptr;
    std::int32_t row = 0;
    ASSERT_EQ(static_cast<IQorTable*>(hist)->GetCell(nullptr, &row, "Operation", nullptr, &op, CELL_TEXT),
              kOk);
    EXPECT_STREQ(op, "Test:Double");

    std::uint32_t state = 0;
    K().GetUndoState(&state, nullptr);
    // Bit 0 of the state says that there is something to undo.
    EXPECT_EQ(state & 1, 1u);
    ASSERT_EQ(K().Undo(nullptr), kOk);
    // The pointer is fetched again after each undo and redo, because the data may have moved to
    // other storage.
    d->GetBlock(0, reinterpret_cast<const void**>(&raw), nullptr, ELEM_FLOAT);
    // Compares bytes, which is stricter than comparing floats: even 0 and -0 would differ.
    EXPECT_EQ(0, std::memcmp(raw, original.data(), original.size() * sizeof(float)));
    ASSERT_EQ(K().Redo(nullptr), kOk);
    d->GetBlock(0, reinterpret_cast<const void**>(&raw), nullptr, ELEM_FLOAT);
    EXPECT_EQ(0, std::memcmp(raw, treated.data(), treated.size() * sizeof(float)));
    // A second undo shows that the redo put the step back on the undo side.
    ASSERT_EQ(K().Undo(nullptr), kOk);
    d->GetBlock(0, reinterpret_cast<const void**>(&raw), nullptr, ELEM_FLOAT);
    EXPECT_EQ(0, std::memcmp(raw, original.data(), original.size() * sizeof(float)));
}

TEST_F(DataModuleTest, ExtractDataMakesOneSliceObjectAndReusesIt) {
    Start();
    IQorDataMatrix* map = NewData({3, 4, 8});
    const float nm[] = {1, 2, 3, 4, 5, 6, 7, 8};
    map->SetAxis(-1, nm, 8, "Wavelength", "Spectr", "nm", 0, ELEM_FLOAT);
    map->SetAxis(3, nullptr, 0, nullptr, "Intens", "Cnt", 0, ELEM_FLOAT);
    double laser = 532;
    Table(map, "Acq")->SetCell("Laser", nullptr, "Value", nullptr, &laser, CELL_DOUBLE);
    std::int32_t mapId = 0;
    K().GetObjectInfo(map, &mapId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Lists the axes to keep. Keeping axis 2 of {3, 4, 8} leaves one dimension of 8 points.
    const std::int32_t kept[] = {2};
    IQorObject* result = nullptr;
    // A result id of 0 means there is no earlier slice; the call writes the new object's id there
    // for the calls that follow.
    std::int32_t last = 0, resultId = 0, created = -1;
    ASSERT_EQ(K().ExtractData(map, &result, mapId, kept, 1, &last, &resultId, "Spectrum", "slice", 2, nullptr,
                              &created),
              kOk);
    EXPECT_EQ(created, 1);
    ASSERT_NE(result, nullptr);
    auto* r = static_cast<IQorDataMatrix*>(result);
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    ASSERT_EQ(r->GetDimensions(&n, &sizes, nullptr, 0, nullptr), kOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(sizes[0], 8);
    const char* unit = nullptr;
    const void* table = nullptr;
    std::int32_t count = 0;
    // The map's axis 2 is axis 0 of the slice, and its unit and table have to move along with it.
    ASSERT_EQ(r->GetAxis(0, &table, &count, nullptr, nullptr, &unit, 0, ELEM_FLOAT), kOk);
    EXPECT_STREQ(unit, "nm");
    EXPECT_EQ(count, 8);
    std::int32_t parent = 0;
    r->GetParentLink(&parent, nullptr, nullptr);
    // The slice remembers its source by object id, not by pointer.
    EXPECT_EQ(parent, mapId);
    IQorObject* acq = nullptr;
    EXPECT_EQ(K().LookupObject("Table", "Acq", nullptr, &acq, result, nullptr), kOk); // tables copied
    // the same call again reuses the object
    created = -1;
    // resultId still holds the id from the first call, which is how the kernel finds the slice to
    // reuse; created then comes back as 0.
    IQorObject* again = nullptr;
    ASSERT_EQ(K().ExtractData(map, &again, mapId, kept, 1, &last, &resultId, "Spectrum", "slice", 2, nullptr,
                              &created),
              kOk);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again, result);
    // a kept index equal to the dimension count fails
    const std::int32_t bad[] = {3};
    // Uses an id of its own so that the failing call cannot disturb the slice held in resultId.
    // The map has axes 0 to 2.
    std::int32_t otherId = 0;
    EXPECT_EQ(K().ExtractData(map, &again, mapId, bad, 1, &last, &otherId, "X", "x", 0, nullptr, &created),
              kFail);
    // release
    ASSERT_EQ(K().ExtractData(map, &again, mapId, kept, 1, &last, &resultId, nullptr, nullptr, 1, nullptr,
                              &created),
              kOk);
    // After the release both the id and the pointer are cleared, so the caller keeps no reference
    // to the slice.
    EXPECT_EQ(resultId, 0);
    EXPECT_EQ(again, nullptr);
}

TEST_F(DataModuleTest, ExecTreatmentWithoutAPointFailsAndCreatesNothing) {
    Start();
    // The point separates the commander from the treatment, as in "Test.Double"; without it the
    // name cannot be resolved.
    EXPECT_EQ(K().ExecTreatment("NoPoint", nullptr, nullptr, 0, nullptr, 0, 0), kFail);
    IQorObject* o = nullptr;
    // The failure must come before a treater process is made, or one would be left over here.
    EXPECT_NE(K().LookupObject("Process.Treater", nullptr, nullptr, &o, nullptr, nullptr), kOk);
}

} // namespace
} // namespace qor::test

namespace qor::test {
namespace {

TEST_F(DataModuleTest, TreatmentModeBitZeroTreatsEveryDataObjectOfTheArea) {
    TestFactories()["Commander.Test"] = [] { return new DoublingCommander(); };
    Start();
    std::vector<IQorDataMatrix*> all;
    for (int i = 0; i < 3; ++i) {
        all.push_back(NewData({2, 4}));
        const float ones[] = {1, 1, 1, 1};
        for (int b = 0; b < 2; ++b)
            all.back()->SetBlock(b, ones, 4, 0, ELEM_FLOAT);
    }
    // This object is known to the kernel but not listed in the area, so it shows whether a run
    // reaches too far.
    IQorDataMatrix* outside = NewData({4});
    static ListArea area; // the kernel's view list keeps it to the end
    area.data.assign(all.begin(), all.end());
    area.active = 1;
    K().AddView(nullptr, &area);
    ASSERT_EQ(K().SetActiveArea(&area), kOk);
    struct Case {
        std::uint32_t mode;
        std::vector<float> first; // block 1, element 0 of each object after the run
    };
    // block 1 doubles and adds 1/3 per run
    const float once = 2.f + 1.f / 3.f, twice = once * 2.f + 1.f / 3.f;
    // The cases build on each other: the second run starts from the results of the first, so the
    // active object, number 1, has been treated twice by then.
    const Case cases[] = {
        {0, {1.f, once, 1.f}},    // only the active object
        {1, {once, twice, once}}, // every object of the area, in list order
    };
    IQorObject* treatment = nullptr;
    ASSERT_EQ(K().FindObject("Commander.Treatment", nullptr, &treatment, nullptr, nullptr), kOk);
    std::uint32_t* mode = nullptr;
    // The kernel returns the address of the parameter's own storage, so writing through mode in
    // the loop changes the setting for the next run.
    ASSERT_EQ(K().GetParam(treatment, "Mode", &mode, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    ASSERT_NE(mode, nullptr);
    for (const Case& c : cases) {
        *mode = c.mode;
        std::int32_t treater = 0;
        // No data object is given, so the targets come from the active area, as the mode directs.
        ASSERT_EQ(K().ExecTreatment("Test.Double", nullptr, nullptr, 0, &treater, 0, 0), kOk);
        RunIdle();
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_FLOAT_EQ(Block(all[i], 1)[0], c.first[i]) << "mode " << c.mode << " object " << i;
    }
    // New data holds zeros, and doubling keeps zero in block 0, where the added term is 0 as well.
    EXPECT_EQ(Block(outside, 0)[0], 0.f); // not in the area: never treated
    // Takes the static area out of use before the fixture destroys the kernel.
    K().SetActiveArea(nullptr);
}

} // namespace
} // namespace qor::test
