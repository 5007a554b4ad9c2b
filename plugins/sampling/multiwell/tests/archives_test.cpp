// The archive records byte for byte against Python's struct module, and their readers on
// truncated or corrupt bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "export.h"
#include "map_list.h"
#include "mappers.h"
#include "plate.h"
#include "qor/os/archive.h"
#include "qor/os/paths.h"

namespace qor::multiwell {
namespace {

// Runs a Python program (the struct fixture) that prints the expected bytes as hex.
std::vector<std::uint8_t> Python(const std::string& body) {
    // QOR_TEST_PYTHON names the interpreter. The body must leave its result in a variable called
    // out, which the last line of the program prints.
    const char* py = std::getenv("QOR_TEST_PYTHON");
    // s packs a string behind its length: one byte up to 254, then a marker of 255 with 16 bits,
    // then a further marker 0xFFFF with 32 bits. A 300-character text starts with FF 2C 01. n
    // packs an element count the same way, with 16 bits up to 0xFFFE.
    const std::string program =
        std::string("import struct,sys\n") +
        "def s(t):\n"
        "    b=t.encode('latin-1')\n"
        "    if len(b)<255: return struct.pack('<B',len(b))+b\n"
        "    if len(b)<0xFFFE: return struct.pack('<BH',255,len(b))+b\n"
        "    return struct.pack('<BHI',255,0xFFFF,len(b))+b\n"
        "def n(c):\n"
        "    return struct.pack('<H',c) if c<0xFFFF else struct.pack('<HI',0xFFFF,c)\n" +
        body + "\nsys.stdout.write(out.hex())\n";
    // The stream that writes the script is a temporary and closes with its own statement, so the
    // text is on disk before the interpreter starts.
    const std::string script = os::TempFolder() + "/struct_fixture.py";
    { std::ofstream(script) << program; }
    const std::string cmd = std::string(py ? py : "/usr/bin/python3") + " " + script;
    FILE* f = popen(cmd.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string hex;
    char buf[4096];
    // EXPECT_NE does not stop the function, so a null f is handled here too; the result is then
    // empty and the comparison in the calling test fails.
    while (f && std::fgets(buf, sizeof buf, f))
        hex += buf;
    if (f) pclose(f);
    std::remove(script.c_str());
    std::vector<std::uint8_t> out;
    // Two hex digits make one byte, so "00ff" gives 0 and 255. The bound i + 1 leaves out a single
    // digit at the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

template <class F> std::vector<std::uint8_t> Store(F&& f) {
    os::MemoryStream stream;
    os::Archive ar(stream, os::Archive::store);
    f(ar);
    // The bytes are taken while the archive still exists, so the tests rely on its writes reaching
    // the stream before its destructor runs.
    return stream.Bytes();
}

template <class F> HResult LoadFrom(std::vector<std::uint8_t> bytes, F&& f) {
    os::MemoryStream stream(std::move(bytes));
    os::Archive ar(stream, os::Archive::load);
    // Turns the exception for running out of bytes into the same kFail a reader returns when it
    // refuses a record, so callers compare one value.
    try {
        return f(ar);
    } catch (const os::ArchiveError&) {
        return kFail;
    }
}

// Every shorter prefix of a record is refused.
template <class F> void EveryPrefixFails(const std::vector<std::uint8_t>& bytes, F&& load) {
    // Checks each length up to 200 and then every 97th (297, 394 and so on), which keeps long
    // records quick. The full length is left out because it must load.
    for (std::size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 97)) {
        SCOPED_TRACE(n);
        EXPECT_EQ(LoadFrom({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)}, load), kFail);
    }
}

TEST(Archives, Plate) {
    Plate p;
    p.SetSize(3, 2);
    p.nref = 2;
    p.step[0] = 4500;
    p.ref[0] = 100;
    p.target2 = {9000, 0, 5};
    p.org[1] = -7;
    // Column 1 of row 1 on a plate 3 wide is well 1 * 3 + 1 = 4, the one flag set in the expected
    // bytes.
    p.ChangeWell(1, 1, 1);
    std::int32_t c = 2, r = 0;
    // Column 2 of row 0 is well 2, so its three coordinates are doubles 6 to 8 of the 18 expected.
    p.StoreWellPosition({1, 2, 3}, &c, &r, true);
    // 300 characters are past the 254 that fit a one-byte length, so the longer prefix is covered
    // too.
    const std::string label(300, 'q');
    p.SetWellLabel(0, 0, label.c_str());
    const auto bytes = Store([&](os::Archive& ar) { p.Save(ar); });
    // The values not set above, such as the second step of 9000 and the sizes of 8000, are the
    // plate's defaults. The label of well (0, 0) is entry 5, since the table is 4 wide and its
    // first row and column come before the wells.
    const auto expected = Python("out=struct.pack('<7I',0x60301,3,2,2,0,0,0)+struct.pack('<2d',4500,9000)\n"
                                 "out+=struct.pack('<9d',100,0,0,9000,0,5,0,0,0)+struct.pack('<3d',0,-7,0)+"
                                 "struct.pack('<3d',8000,8000,0)\n"
                                 "out+=n(6)+struct.pack('<6I',0,0,0,0,1,0)\n"
                                 "pos=[0.0]*18\npos[6:9]=[1,2,3]\nout+=n(18)+struct.pack('<18d',*pos)\n"
                                 "names=['']*12\nnames[5]='q'*300\nout+=n(12)+b''.join(s(x) for x in names)");
    EXPECT_EQ(bytes, expected);
    // Read back into a plate of another size.
    Plate q;
    ASSERT_EQ(LoadFrom(bytes, [&](os::Archive& ar) { return q.Load(ar); }), kOk);
    EXPECT_EQ(q.Columns(), 3);
    EXPECT_EQ(q.GetWellName(0, 0), label);
    EXPECT_EQ(q.GetWellFlags(1, 1), kWellDisabled);
    Xyz pos;
    EXPECT_EQ(q.GetWellPosition(pos, 2, 0), kOk);
    EXPECT_EQ(pos[2], 3);
    // Saving the copy again covers the fields that are not checked one by one.
    EXPECT_EQ(Store([&](os::Archive& ar) { q.Save(ar); }), bytes);
    // Version 0x60300 and every truncation are refused; the plate stays as it was.
    auto old = bytes;
    // The version is stored with its low byte first, so this turns 0x60301 into 0x60300.
    old[0] = 0x00;
    EXPECT_EQ(LoadFrom(old, [&](os::Archive& ar) { return q.Load(ar); }), kFail);
    EveryPrefixFails(bytes, [&](os::Archive& ar) { return q.Load(ar); });
    // Holds only if Load changes the plate after the whole record has been read and accepted.
    EXPECT_EQ(q.GetWellName(0, 0), label);
    // A count that claims more than the bytes left is refused before anything is sized.
    auto huge = bytes;
    // The flag count sits at 164, after 7 integers (28 bytes) and 17 doubles (136 bytes). The
    // marker 0xFFFF moves the count into the next four bytes, which claim 2147483647 entries.
    huge[164] = 0xFF;
    huge[165] = 0xFF;
    huge.insert(huge.begin() + 166, {0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_EQ(LoadFrom(huge, [&](os::Archive& ar) { return q.Load(ar); }), kFail);
}

TEST(Archives, MapList) {
    MapList list;
    const double a[3] = {1.5, -2, 3}, b[3] = {4, 5, 6};
    std::vector<std::uint8_t> memoBytes = {'M', 'W', 0, 9, 8, 7};
    const StateMemo memo(memoBytes);
    const AcqSetup setup{{'i', 'n', 'i'}};
    // This point brings both a memo and a set-up and refers to each by index 0; the next has
    // neither and stores -1 for both.
    list.AddPoint(2, 3, a, &memo, &setup);
    list.AddPoint(-1, 4, b, nullptr, nullptr); // column -1 sets bit 15
    list.current = 1;
    const auto bytes = Store([&](os::Archive& ar) { list.Save(ar); });
    // Column and row share one word, with the row in the upper half: (2, 3) gives 0x00030002.
    // Column -1 fills the lower half with 0xFFFF.
    const auto expected =
        Python("out=struct.pack('<I',0x60310)+n(2)\n"
               "out+=struct.pack('<3dIhh',1.5,-2,3,(3<<16)|2,0,0)\n"
               "out+=struct.pack('<3dIhh',4,5,6,(4<<16)|0xFFFF,-1,-1)\n"
               "out+=struct.pack('<i',1)+struct.pack('<i',1)+struct.pack('<i',6)+bytes([77,87,0,9,8,7])\n"
               "out+=struct.pack('<i',1)+n(3)+b'ini'");
    EXPECT_EQ(bytes, expected);
    MapList back;
    ASSERT_EQ(LoadFrom(bytes, [&](os::Archive& ar) { return back.Load(ar); }), kOk);
    EXPECT_EQ(back.current, 1);
    EXPECT_EQ(back.SetUse(1, -1), 0);
    EXPECT_EQ(Store([&](os::Archive& ar) { back.Save(ar); }), bytes);
    EveryPrefixFails(bytes, [&](os::Archive& ar) { return back.Load(ar); });
    // Unlike the plate, the list does not keep its former content: the points loaded above are
    // gone after a refused load.
    EXPECT_EQ(back.Size(), 0);
    // A memo longer than the bytes left.
    auto bad = bytes;
    // The sum is the version, the count, two points of 32 bytes, the current index and the memo
    // count. It lands on the low byte of the memo's length, which goes from 6 to 127 with only 15
    // bytes left.
    bad[4 + 2 + 64 + 4 + 4] = 0x7F;
    EXPECT_EQ(LoadFrom(bad, [&](os::Archive& ar) { return back.Load(ar); }), kFail);
}

TEST(Archives, Mappers) {
    XYImageSettings xy;
    xy.mode = 1;
    xy.sizes[0] = 3;
    xy.lims[3] = 7.5;
    ZProfileSettings z;
    z.size = 4;
    const auto bytes = Store([&](os::Archive& ar) {
        // The three records follow one another without a separator, so the load below must read
        // them in the same order. The point record is nothing but its 4-byte version.
        SerializePoint(ar);
        SerializeXYImage(ar, xy);
        SerializeZProfile(ar, z);
    });
    EXPECT_EQ(bytes,
              Python("out=struct.pack('<I',0x60300)+struct.pack('<5I4d',0x60300,1,0,3,5,-10,10,-10,7.5)"
                     "+struct.pack('<2I2d',0x60300,4,-10,10)"));
    XYImageSettings xy2;
    ZProfileSettings z2;
    ASSERT_EQ(LoadFrom(bytes,
                       [&](os::Archive& ar) {
                           // Only the last result is returned. A wrong length in either earlier
                           // record would shift the stream and show up in the last one.
                           SerializePoint(ar);
                           SerializeXYImage(ar, xy2);
                           return SerializeZProfile(ar, z2);
                       }),
              kOk);
    EXPECT_EQ(xy2.lims[3], 7.5);
    EXPECT_EQ(z2.size, 4u);
    auto old = bytes;
    old[4] = 0x01; // the XY record of another version
    // A marker value: it must still be there after the refused load, which shows that the settings
    // are not touched before the version is checked.
    xy2.lims[3] = 1;
    EXPECT_EQ(
        LoadFrom({old.begin() + 4, old.end()}, [&](os::Archive& ar) { return SerializeXYImage(ar, xy2); }),
        kFail);
    EXPECT_EQ(xy2.lims[3], 1);
}

TEST(Archives, ExportOutput) {
    ExportSettings s;
    s.folder[1] = "d:\\maps\\";
    s.format[1] = "Text (*.txt)";
    const auto bytes = Store([&](os::Archive& ar) { s.Save(ar); });
    EXPECT_EQ(
        bytes,
        Python("out=struct.pack('<I',0x60300)\n"
               "for k,(f,ff) in enumerate([('c:\\\\',''),('d:\\\\maps\\\\','Text (*.txt)'),('c:\\\\','')]):\n"
               "    out+=s(f)+s(ff)\n"
               "    for i in range(10):\n"
               "        out+=s('-' if i==1 else '')+struct.pack('<i',7 if i==0 else (8 if i==1 else 0))"));
    ExportSettings back;
    // Differs from the default, so the check below proves that Load replaces what was there.
    back.folder[0] = "x";
    ASSERT_EQ(LoadFrom(bytes, [&](os::Archive& ar) { return back.Load(ar); }), kOk);
    EXPECT_EQ(back.folder[1], "d:\\maps\\");
    EXPECT_EQ(back.folder[0], "c:\\");
    // Set again so that a refused load which wrote anything into the settings would be noticed.
    back.folder[0] = "x";
    EveryPrefixFails(bytes, [&](os::Archive& ar) { return back.Load(ar); });
    EXPECT_EQ(back.folder[0], "x");
}

TEST(Archives, ParameterFile) {
    // Two blocks and one that writes nothing: the directory is rewritten at offset 0.
    os::MemoryStream stream;
    const std::vector<ParamBlockWriter> blocks = {
        {1,
         [](os::Archive& ar) {
             ar << std::int32_t{11};
             return true;
         }},
        {4, [](os::Archive&) { return false; }},
        {16,
         [](os::Archive& ar) {
             ar << std::int32_t{22} << std::int32_t{33};
             return true;
         }},
    };
    ASSERT_EQ(WriteParamFile(stream, blocks), kOk);
    // The directory has room for all three writers: 4 + 4 + 3 * 8 = 32 bytes, where the first
    // block starts, and 36 follows after its one integer. The count is 2 because one writer
    // returned false. The third slot (16, 0) lies beyond the count and keeps its value from the
    // first pass.
    EXPECT_EQ(stream.Bytes(), Python("out=b'MWP1'+struct.pack('<5i',2,1,32,16,36)+struct.pack('<2i',16,0)"
                                     "+struct.pack('<3i',11,22,33)"));
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    std::uint32_t available = 0;
    // Reads one integer even from the block that holds two, so 33 is left unread and must do no
    // harm.
    auto reader = [&](std::int32_t flag, os::Archive& ar) {
        std::int32_t v = 0;
        ar >> v;
        seen.emplace_back(flag, v);
    };
    os::MemoryStream in(stream.Bytes());
    // 31 is 1 + 2 + 4 + 8 + 16 and asks for five kinds of block; available reports the ones found,
    // 1 + 16 = 17.
    ASSERT_EQ(ReadParamFile(in, 31, &available, reader), kOk);
    EXPECT_EQ(available, 17u);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 11}, {16, 22}}));
    // Bad magic, counts 0 and 9, and a directory cut short.
    struct Case {
        std::size_t at;
        std::uint8_t byte;
    };
    // Byte 0 belongs to the magic and byte 4 is the low byte of the count.
    for (const Case& c : {Case{0, 'X'}, Case{4, 0}, Case{4, 9}}) {
        auto bad = stream.Bytes();
        bad[c.at] = c.byte;
        os::MemoryStream s(bad);
        EXPECT_EQ(ReadParamFile(s, 31, nullptr, reader), kFail);
    }
    // 20 bytes hold the magic, the count, the first entry and only the flag of the second, whose
    // offset is missing.
    os::MemoryStream cut(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().begin() + 20));
    EXPECT_EQ(ReadParamFile(cut, 31, nullptr, reader), kFail);
    // Output blocks: more than 10 outputs are refused.
    const auto outputs = Store([](os::Archive& ar) { ar << std::int32_t{0x60302} << std::int32_t{11}; });
    OutputBlock o;
    EXPECT_EQ(LoadFrom(outputs, [&](os::Archive& ar) { return ReadOutputBlockHead(ar, o); }), kFail);
}

} // namespace
} // namespace qor::multiwell
