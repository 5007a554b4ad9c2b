// The ".mpl" file byte for byte against Python's struct module, the old version, truncated
// files and comments that fill their field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "point_list.h"
#include "qor/os/archive.h"
#include "qor/os/paths.h"

namespace qor::multipoint {
namespace {

// Runs the snippet under Python and returns the bytes it leaves in `out`, so the expected file
// comes from an independent packer. A record from rec takes 24 bytes of coordinates, 4 of flags
// and 100 of comment, 128 in all; cutting the text at 99 leaves at least one NUL.
std::vector<std::uint8_t> Python(const std::string& body) {
    const char* py = std::getenv("QOR_TEST_PYTHON");
    const std::string program = std::string("import struct,sys\n") +
                                "def rec(x,y,z,f,c):\n"
                                "    b=c.encode('latin-1')[:99]\n"
                                "    return struct.pack('<dddI',x,y,z,f)+b+bytes(100-len(b))\n" +
                                body + "\nsys.stdout.write(out.hex())\n";
    const std::string script = os::TempFolder() + "/mpl_fixture.py";
    { std::ofstream(script) << program; }
    // The script's stream was closed by its own block, so the file is complete before the
    // interpreter opens it.
    FILE* f = popen((std::string(py ? py : "/usr/bin/python3") + " " + script).c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string hex;
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f))
        hex += buf;
    if (f) pclose(f);
    std::remove(script.c_str());
    std::vector<std::uint8_t> out;
    // Two hex digits make one byte, so "4d50" becomes 0x4D, 0x50. A script that prints nothing
    // gives an empty vector, which then fails the comparison in the test.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk when the
    // function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The tests share one path in the temporary folder, and TearDown removes the file so that none of
// them meets another's leftovers.
class MplFile : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }
    std::string path = os::TempFolder() + "/list.mpl";
};

TEST_F(MplFile, WrittenBytesEqualTheStructFixture) {
    struct Case {
        const char* name;
        int points;
        const char* python;
    } cases[] = {
        {"two points", 2,
         "out=b'MPL1'+struct.pack('<B',6)+b'Wafer7'+struct.pack('<IH',0x00070401,2)"
         "+rec(1.5,-2.25,3,0,'first')+rec(10,20,30,0x8000,'')"
         "+struct.pack('<Hdd',2,7.5,-8.5)+struct.pack('<Hdd',2,100,200)"},
        {"no points", 0,
         "out=b'MPL1'+struct.pack('<B',6)+b'Wafer7'+struct.pack('<IH',0x00070401,0)"
         "+struct.pack('<Hdd',2,7.5,-8.5)+struct.pack('<Hdd',2,100,200)"},
    };
    // The second case writes a shorter file over the first: 309 bytes with two points, 53 without.
    // Equality therefore also shows that the old content was dropped.
    for (const Case& c : cases) {
        PointList list;
        if (c.points) {
            list.Insert(0);
            list.points[0].x = 1.5;
            list.points[0].y = -2.25;
            list.points[0].z = 3;
            list.SetComment(0, "first");
            // A row past the end appends, so this point becomes index 1.
            list.Insert(5);
            list.points[1] = {10, 20, 30, kExcluded, {}};
        }
        list.centre = {7.5, -8.5};
        list.unload = {100, 200};
        ASSERT_EQ(kOk, WriteMplFile(path, "Wafer7", list)) << c.name;
        EXPECT_EQ(Python(c.python), ReadBytes(path)) << c.name;

        // The same file is read back into a fresh list, which checks the reader separately from
        // the byte comparison.
        std::string description;
        PointList back;
        ASSERT_EQ(MplResult::Ok, ReadMplFile(path, description, back)) << c.name;
        EXPECT_EQ("Wafer7", description);
        ASSERT_EQ(c.points, back.Count());
        EXPECT_EQ(7.5, back.centre[0]);
        EXPECT_EQ(200, back.unload[1]);
    }
}

// This version ends after its records. The list starts with nines in both positions, so the zeros
// must have been written by the reader and not merely left from construction.
TEST_F(MplFile, TheOldVersionLoadsItsPointsWithCentreAndUnloadAtZero) {
    WriteBytes(path, Python("out=b'MPL1'+struct.pack('<B',3)+b'old'+struct.pack('<IH',0x00070400,1)"
                            "+rec(4,5,6,0,'a')"));
    std::string description;
    PointList list;
    list.centre = {9, 9};
    list.unload = {9, 9};
    ASSERT_EQ(MplResult::Ok, ReadMplFile(path, description, list));
    EXPECT_EQ("old", description);
    ASSERT_EQ(1, list.Count());
    EXPECT_EQ(5, list.points[0].y);
    EXPECT_STREQ("a", list.points[0].comment);
    EXPECT_EQ((std::array<double, 2>{0, 0}), list.centre);
    EXPECT_EQ((std::array<double, 2>{0, 0}), list.unload);
}

// Reading is all or nothing for these files: neither the description nor the list may change
// unless the whole file parses. The cases cut the data at different depths, from the magic to the
// centre. The first count claims three records, 384 bytes, where only 128 follow. The 32-bit count
// of 0x7FFFFFFF would stand for some 275 GB of records.
TEST_F(MplFile, BrokenFilesLeaveTheListAsItWas) {
    struct Case {
        const char* name;
        const char* python;
        MplResult expected;
    } cases[] = {
        {"short", "out=b'MP'", MplResult::NotMpl},
        {"other magic", "out=b'MPL2'+struct.pack('<B',0)", MplResult::NotMpl},
        {"count past the bytes left",
         "out=b'MPL1'+struct.pack('<B',0)+struct.pack('<IH',0x00070401,3)+rec(1,2,3,0,'')",
         MplResult::Corrupt},
        {"32-bit count past the end",
         "out=b'MPL1'+struct.pack('<B',0)+struct.pack('<IHI',0x00070401,0xFFFF,0x7FFFFFFF)",
         MplResult::Corrupt},
        {"centre cut off",
         "out=b'MPL1'+struct.pack('<B',0)+struct.pack('<IH',0x00070401,0)+struct.pack('<Hd',2,1)",
         MplResult::Corrupt},
        {"description past the end", "out=b'MPL1'+struct.pack('<B',200)+b'abc'", MplResult::Corrupt},
    };
    for (const Case& c : cases) {
        WriteBytes(path, Python(c.python));
        // Values that differ from fresh defaults, so a list that was reset on failure would be
        // noticed as well as one partly filled.
        std::string description = "kept";
        PointList list;
        list.Insert(0);
        list.points[0].x = 42;
        list.centre = {1, 2};
        EXPECT_EQ(c.expected, ReadMplFile(path, description, list)) << c.name;
        EXPECT_EQ("kept", description) << c.name;
        ASSERT_EQ(1, list.Count()) << c.name;
        EXPECT_EQ(42, list.points[0].x) << c.name;
        EXPECT_EQ(2, list.centre[1]) << c.name;
    }
    std::string description;
    PointList list;
    // A file that cannot be opened has its own result, apart from one that opens but lacks the
    // magic.
    EXPECT_EQ(MplResult::CannotOpen, ReadMplFile(path + ".missing", description, list));
}

// Unlike a broken file, an unknown version does change the outputs: the list is emptied, and the
// description, which stands before the version number, is kept as read.
TEST_F(MplFile, AnotherVersionEmptiesTheList) {
    WriteBytes(
        path, Python("out=b'MPL1'+struct.pack('<B',1)+b'd'+struct.pack('<IH',0x00070402,1)+rec(1,2,3,0,'')"));
    std::string description;
    PointList list;
    list.Insert(0);
    EXPECT_EQ(MplResult::WrongVersion, ReadMplFile(path, description, list));
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ("d", description);
}

// The field has 100 bytes, and one is held back for the terminating NUL. Both ways in have to
// respect that, typing as well as reading.
TEST_F(MplFile, CommentsKeepNinetyNineCharacters) {
    // Typed: 150 characters become 99.
    PointList list;
    list.Insert(0);
    list.SetComment(0, std::string(150, 'c'));
    EXPECT_EQ(std::string(99, 'c'), list.points[0].comment);
    // Read: a comment field without NUL is cut at 99.
    std::vector<std::uint8_t> b = Python("out=b'MPL1'+struct.pack('<B',0)+struct.pack('<IH',0x00070401,1)"
                                         "+struct.pack('<dddI',1,2,3,0)+b'x'*100"
                                         "+struct.pack('<Hdd',2,0,0)+struct.pack('<Hdd',2,0,0)");
    WriteBytes(path, b);
    std::string description;
    PointList back;
    ASSERT_EQ(MplResult::Ok, ReadMplFile(path, description, back));
    EXPECT_EQ(std::string(99, 'x'), back.points[0].comment);
}

// Covers the argument of SetPointUse: -1 asks, 0 excludes and another value such as 7 includes,
// with the resulting state as the answer. A row past the end answers 0.
TEST(PointListTest, UseFlagsAndPoints) {
    PointList list;
    list.Insert(0);
    list.Insert(0);
    list.points[1].x = 5;
    EXPECT_EQ(1, list.SetPointUse(1, -1));
    EXPECT_EQ(0, list.SetPointUse(1, 0));
    EXPECT_EQ(0, list.SetPointUse(1, -1));
    double xyz[3] = {};
    const char* comment = nullptr;
    // The failure code says the point is not to be visited, yet coordinates and comment are
    // delivered; the recorder relies on this when it names a copy.
    EXPECT_EQ(kFail, list.GetPoint(1, xyz, &comment)); // excluded, outputs filled
    EXPECT_EQ(5, xyz[0]);
    EXPECT_NE(nullptr, comment);
    EXPECT_EQ(1, list.SetPointUse(1, 7));
    EXPECT_EQ(kOk, list.GetPoint(1, xyz, nullptr));
    EXPECT_EQ(kFail, list.GetPoint(2, xyz, nullptr));
    EXPECT_EQ(0, list.SetPointUse(2, 1));
    list.Remove(1);
    EXPECT_EQ(1, list.Count());
}

} // namespace
} // namespace qor::multipoint
