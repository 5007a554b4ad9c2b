// Save and load of the data object.
#include <gtest/gtest.h>

#include "files.h"
#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

// Exercises writing a data object to a text or SPC file and reading it back, including the file
// name that save derives and the errors that save and load report. The description becomes part of
// the saved name, so a test that loads must build the path with it. Files go to a scratch folder
// that is emptied at the start of the test using it. A load that fails must leave the object as it
// was, which is checked by comparing format, shape or values afterwards.
TEST(DataFiles, SaveFileNames) {
    struct Case {
        const char* name;
        const char* description;
        const char* result;
    } cases[] = {
        {"spec.txt", "No Description Available", "spec_No Description Available.txt"},
        {"spec.spc", "dark: 10 s", "spec_dark_ 10 s.spc"},
        {"my.data/spec.txt", "d", "my.data/spec_d.txt"}, // the folder's dot is not the extension's
        {"spec", "d", "spec_d"},
        {"spec.txt", "", "spec.txt"},
        {"out/spec.txt", "../../etc/x",
         "out/spec_______etc_x.txt"}, // the description cannot leave the folder
        {"out/spec.txt", "a\\b|c*?\"<>\n", "out/spec_a_b_c______.txt"},
    };
    for (auto& c : cases)
        EXPECT_EQ(DataObject::buildSaveFileName(c.name, c.description), c.result) << c.name;
}

TEST(DataFiles, SpectraAndImagesRoundTripInBothFormats) {
    auto dir = scratchDir("save_load");
    for (const char* ext : {".txt", ".spc"}) {
        auto d = make(DataFormat::UInt16, {1, 2, 40000, 4});
        d->setDescription("cal");
        // The offset reaches the file through the axis: 100 for the first element makes the X
        // values 100 to 103, which load must restore.
        d->setOffset(1, 100);
        ASSERT_EQ(d->save((dir / (std::string("spec") + ext)).string()), kOk);
        auto path = dir / (std::string("spec_cal") + ext);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        // The extension picks the file type, which save records in the object: 1 for .txt and 2
        // for .spc.
        EXPECT_EQ(d->fileType(), std::string(ext) == ".txt" ? 1 : 2);
        DataObject back;
        // For the .txt round this preset disagrees with the file, and the load must succeed all
        // the same.
        back.setFileType(2);
        ASSERT_EQ(back.load(path.string()), kOk) << ext;
        // The source format is not kept: the UInt16 data returns as Float, which holds 40000
        // exactly.
        EXPECT_EQ(back.format(), DataFormat::Float);
        EXPECT_EQ(back.dims(), (std::vector<std::int32_t>{4}));
        EXPECT_EQ(values(back), (std::vector<double>{1, 2, 40000, 4}));
        EXPECT_EQ(back.getAxis(1)->values(), (std::vector<double>{100, 101, 102, 103}));

        auto img = make(DataFormat::Double, {1.5, 2, 3, 4, 5, 6}, {3, 2});
        // An empty description adds nothing to the name, so the same path serves for save and
        // load.
        img->setDescription("");
        ASSERT_EQ(img->save((dir / (std::string("img") + ext)).string()), kOk);
        DataObject im;
        ASSERT_EQ(im.load((dir / (std::string("img") + ext)).string()), kOk) << ext;
        EXPECT_EQ(im.dims(), (std::vector<std::int32_t>{3, 2}));
        EXPECT_EQ(values(im), (std::vector<double>{1.5, 2, 3, 4, 5, 6}));
    }
}

TEST(DataFiles, FailuresAreReportedAndLoadKeepsTheObject) {
    auto dir = scratchDir("save_load_errors");
    auto d = make(DataFormat::Int32, {7, 8});
    std::string error;
    EXPECT_EQ(d->load((dir / "absent.spc").string(), &error), kFail);
    EXPECT_EQ(error, "Can't open data file.");
    EXPECT_EQ(d->format(), DataFormat::Int32);
    EXPECT_EQ(values(*d), (std::vector<double>{7, 8}));
    writeBytes(dir / "junk.spc", std::string(700, 'j'));
    EXPECT_EQ(d->load((dir / "junk.spc").string(), &error), kFail);
    EXPECT_EQ(error, "Not an SPC file: unknown version byte.");
    EXPECT_EQ(values(*d), (std::vector<double>{7, 8}));
    // Save does not create the missing folder "none"; it reports the file as one it can't open.
    EXPECT_EQ(d->save((dir / "none" / "x.spc").string(), &error), kFail);
    EXPECT_EQ(error, "Can't open data file.");
    // The single element shows that the number of dimensions is what gets refused, not the size.
    // An object with no shape yet fails with a different code below.
    auto cube = make(DataFormat::Int32, {1}, {1, 1, 1});
    EXPECT_EQ(cube->save((dir / "c.spc").string()), kInvalidArg);
    DataObject empty;
    EXPECT_EQ(empty.save((dir / "e.spc").string()), kFail);
    // Formats without an array type are saved as their values.
    auto wide = make(DataFormat::LongDouble, {0.25, 8});
    ASSERT_EQ(wide->save((dir / "w.txt").string()), kOk);
    // A line holds the X value and then the data, with four decimals and a tab after every number.
    // X starts at 0 because no offset was set, and a lone carriage return closes the file.
    EXPECT_EQ(readBytes(dir / "w_No Description Available.txt"),
              "0.0000\t0.2500\t\r\n1.0000\t8.0000\t\r\n\r");
}

// A tab file holds one line per X value with the same number of values on every line; a file
// whose lines hold differing numbers cannot be shaped and is refused, even when its total happens
// to divide by the number of lines (the values would land in the wrong rows).
TEST(DataFiles, TabFilesWithRaggedLinesAreRefused) {
    auto dir = scratchDir("save_load_ragged");
    struct Case {
        const char* name;
        const char* bytes;
        HResult hr;
        std::vector<std::int32_t> dims;
        std::vector<double> values;
    };
    // The first number of a line is its X value. In the regular case X 1 has 5 and 6, X 2 has 7
    // and 8, and with X fastest they are stored as {5, 7, 6, 8}. The second case has six values on
    // three lines, so a check of the total alone would accept it as two per line.
    const Case cases[] = {
        {"regular", "1\t5\t6\t\r\n2\t7\t8\t\r\n\r", kOk, {2, 2}, {5, 7, 6, 8}},
        {"two, one, three", "1\t5\t7\t\r\n2\t6\t\r\n3\t8\t9\t10\t\r\n\r", kFail, {2}, {7, 8}},
        {"two, one, none", "1\t5\t6\t\r\n2\t7\t\r\n3\t\r\n\r", kFail, {2}, {7, 8}},
        {"one, none", "1\t5\t\r\n2\t\r\n\r", kFail, {2}, {7, 8}},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / ("r" + std::to_string(i++) + ".txt");
        writeBytes(path, c.bytes);
        // Refused cases expect this shape and these values back, so the object is made anew for
        // every case.
        auto d = make(DataFormat::Int32, {7, 8});
        std::string error;
        EXPECT_EQ(d->load(path.string(), &error), c.hr);
        EXPECT_EQ(error, c.hr == kOk ? "" : "The file holds no data of a regular shape.");
        EXPECT_EQ(d->dims(), c.dims);
        EXPECT_EQ(values(*d), c.values);
    }
}
