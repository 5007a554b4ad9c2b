// The instrument table: its archive layout against fixtures written by Python's struct module,
// bounds on every count, Store and Apply on a program folder, and the SZDD reader against
// Debian's mscompress/msexpand.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "instrument_table.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

namespace fs = std::filesystem;
using namespace qor::config;

namespace {

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return b;
}

void Put(const std::string& path, const Bytes& b) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes Get(const std::string& path) {
    return ReadWholeFile(path).value_or(Bytes{});
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// A table of one serial number of `serialLength` 'S' and files of `fileLength`, 0, 1 and 2 bytes,
// written by Python's struct module with the archive's encoding rules.
Bytes PythonTable(const std::string& dir, std::size_t serialLength, std::size_t fileLength) {
    const std::string script = dir + "/fixture.py";
    {
        std::ofstream f(script);
        f << "import struct, sys\n"
             "def count(n):\n"
             "    return struct.pack('<H', n) if n < 0xFFFF else struct.pack('<HI', 0xFFFF, n)\n"
             "def string(s):\n"
             "    n = len(s)\n"
             "    if n < 255: h = struct.pack('<B', n)\n"
             "    elif n < 0xFFFE: h = struct.pack('<BH', 0xFF, n)\n"
             "    else: h = struct.pack('<BHI', 0xFF, 0xFFFF, n)\n"
             "    return h + s\n"
             "sl, fl = int(sys.argv[1]), int(sys.argv[2])\n"
             "files = [bytes((i * 7 + 1) % 251 for i in range(fl)), b'', b'x', b'yz']\n"
             "out = struct.pack('<I', 4) + count(1) + string(b'S' * sl)\n"
             "out += b''.join(count(len(f)) + f for f in files)\n"
             "open(sys.argv[3], 'wb').write(out)\n";
    }
    const std::string out = dir + "/fixture.bin";
    EXPECT_EQ(Shell("/usr/bin/python3 '" + script + "' " + std::to_string(serialLength) + " " +
                    std::to_string(fileLength) + " '" + out + "'"),
              0);
    return Get(out);
}

class TableFolder : public ::testing::Test {
protected:
    std::string File(std::size_t i) const { return tree_.Path(InstrumentTable::SetFiles()[i]); }
    void PutSet(const std::string& tag) {
        Put(File(0), B("[Application]\nTag=" + tag + "\n"));
        for (std::size_t i = 1; i < 4; ++i)
            Put(File(i), B(tag + " file " + std::to_string(i)));
    }
    qor::sim::PluginTree tree_{"qorinstr"};
    bool answer_ = true;
};

} // namespace

TEST(InstrumentTableFormat, RoundTripAndPythonFixtures) {
    qor::sim::PluginTree dir("qorinstrfmt");
    TableContent t;
    t.serials = {"A-1", "b-22"};
    t.sets = {{B("one"), Pattern(300, 1), {}, B("x")}, {B("two"), {}, Pattern(70000, 2), B("yz")}};
    TableContent back;
    ASSERT_TRUE(ReadTable(WriteTable(t), back, nullptr));
    EXPECT_EQ(back.serials, t.serials);
    EXPECT_EQ(back.sets, t.sets);

    struct Case {
        std::size_t serial, file;
    } cases[] = {{254, 0xFFFE}, {255, 0xFFFF}, {0xFFFE, 10}, {3, 70000}};
    for (const Case& c : cases) {
        TableContent one;
        one.serials = {std::string(c.serial, 'S')};
        one.sets = {{Pattern(c.file, 1), {}, B("x"), B("yz")}};
        const Bytes fixture = PythonTable(dir.Root(), c.serial, c.file);
        EXPECT_EQ(WriteTable(one), fixture) << c.serial << " " << c.file;
        TableContent read;
        ASSERT_TRUE(ReadTable(fixture, read, nullptr)) << c.serial << " " << c.file;
        EXPECT_EQ(read.serials, one.serials);
        EXPECT_EQ(read.sets, one.sets);
    }
}

TEST(InstrumentTableFormat, CountsBeyondTheDataAreRefused) {
    // N = 4, then the count 0xFFFF with 4000000000 serial numbers in 20 bytes.
    Bytes data = {4, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x28, 0x6B, 0xEE};
    data.resize(20);
    TableContent t;
    std::string error;
    EXPECT_FALSE(ReadTable(data, t, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(t.serials.empty());
    // A file of 4000000000 bytes after one complete set: the complete set stays.
    TableContent good;
    good.serials = {"X1", "X2"};
    good.sets = {{B("a"), B("b"), B("c"), B("d")}, {}};
    Bytes bytes = WriteTable(good);
    const std::size_t cut = bytes.size() - 8; // the second set: four empty counts
    bytes.resize(cut);
    for (std::uint8_t b : {0xFF, 0xFF, 0x00, 0x28, 0x6B, 0xEE})
        bytes.push_back(b);
    EXPECT_FALSE(ReadTable(bytes, t, &error));
    ASSERT_EQ(t.serials.size(), 1u);
    EXPECT_EQ(t.sets[0][3], B("d"));
    // Only the low five bits of N count; a set of six files keeps four.
    Bytes six = {0x26, 0, 0, 0, 1, 0, 1, 'Z'};
    for (int f = 0; f < 6; ++f) {
        six.push_back(1);
        six.push_back(0);
        six.push_back(static_cast<std::uint8_t>('0' + f));
    }
    ASSERT_TRUE(ReadTable(six, t, &error)) << error;
    EXPECT_EQ(t.sets[0], (std::vector<Bytes>{B("0"), B("1"), B("2"), B("3")}));
}

TEST_F(TableFolder, StoreReplacesKnownSerialsAndAppendsNewOnes) {
    InstrumentTable table(tree_.Root());
    EXPECT_EQ(table.Load(), InstrumentTable::State::Empty);
    PutSet("first");
    ASSERT_TRUE(table.Store("SN-1").done);
    PutSet("second");
    ASSERT_TRUE(table.Store("SN-2").done);
    PutSet("third");
    ASSERT_TRUE(table.Store("sn-1").done);

    InstrumentTable again(tree_.Root());
    ASSERT_EQ(again.Load(), InstrumentTable::State::Loaded);
    EXPECT_EQ(again.Content().serials, (std::vector<std::string>{"sn-1", "SN-2"}));
    EXPECT_EQ(again.Content().sets[0][1], B("third file 1"));
    EXPECT_EQ(again.Content().sets[1][3], B("second file 3"));
    EXPECT_EQ(again.IndexOf("Sn-2"), 1u);
    EXPECT_EQ(again.IndexOf("none"), 2u);
    EXPECT_EQ(qor::os::profile::ReadString(File(0), "Application", "SerNumb"), "sn-1");
}

TEST_F(TableFolder, ApplyAsksBeforeReplacingAndWritesThroughTemporaryFiles) {
    PutSet("kept");
    {
        InstrumentTable t(tree_.Root());
        ASSERT_TRUE(t.Store("SN-7").done);
    }
    // Without the configuration file: written at once, no question.
    for (std::size_t i = 0; i < 4; ++i)
        fs::remove(File(i));
    std::vector<std::pair<std::string, bool>> asked;
    auto ask = [&](const std::string& text, bool cancelDefault) {
        asked.emplace_back(text, cancelDefault);
        return answer_;
    };
    {
        InstrumentTable t(tree_.Root());
        const auto r = t.Apply("sn-7", ask);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(Get(File(2)), B("kept file 2"));
    }
    // With it: asked, Cancel by default; Cancel writes nothing.
    PutSet("current");
    answer_ = false;
    {
        InstrumentTable t(tree_.Root());
        EXPECT_FALSE(t.Apply("SN-7", ask).done);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], std::make_pair(std::string("Current configuration will be replaced"), true));
        EXPECT_EQ(Get(File(2)), B("current file 2"));
    }
    // A file that cannot be written is named; the others are written.
    answer_ = true;
    fs::remove(File(2));
    fs::create_directories(File(2) + "/blocked");
    {
        InstrumentTable t(tree_.Root());
        const auto r = t.Apply("SN-7", ask);
        EXPECT_EQ(r.failed, std::vector<std::string>{File(2)});
        EXPECT_EQ(Get(File(3)), B("kept file 3"));
    }
    // An unknown serial number.
    asked.clear();
    {
        InstrumentTable t(tree_.Root());
        const auto r = t.Apply("other", ask);
        EXPECT_FALSE(r.done);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, "Can not find configuration file");
    }
    // No temporary file is left beside the targets.
    for (const auto& e : fs::recursive_directory_iterator(tree_.Root()))
        EXPECT_EQ(e.path().filename().string().find(".ini."), std::string::npos) << e.path();
}

TEST_F(TableFolder, DamagedTableIsNeverOverwritten) {
    const Bytes damaged = {4, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x28, 0x6B, 0xEE, 1, 2, 3};
    Put(tree_.Path("qorinstr.bin"), damaged);
    PutSet("any");
    InstrumentTable t(tree_.Root());
    EXPECT_EQ(t.Load(), InstrumentTable::State::Damaged);
    EXPECT_NE(t.Error().find("qorinstr.bin"), std::string::npos);
    const auto r = t.Store("SN-9");
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(Get(tree_.Path("qorinstr.bin")), damaged);
}

// The compressed copy is checked whole before the table file is made from it: a sound SZDD
// file around a damaged table leaves no "qorinstr.bin" (nor a temporary file); a sound one is
// expanded to the table file.
TEST_F(TableFolder, CompressedCopyIsCheckedBeforeTheTableIsWritten) {
    // SZDD with every byte a literal: a control byte 0xFF before each eight bytes.
    auto szdd = [](const Bytes& data) {
        Bytes out = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 'n'};
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(data.size() >> (8 * i)));
        for (std::size_t at = 0; at < data.size(); at += 8) {
            out.push_back(0xFF);
            out.insert(out.end(), data.begin() + at, data.begin() + std::min(at + 8, data.size()));
        }
        return out;
    };
    TableContent content;
    content.serials = {"SZ-1", "SZ-2"};
    content.sets = {{B("one"), Pattern(300, 1), {}, B("x")}, {B("two"), {}, Pattern(700, 2), B("yz")}};
    const Bytes table = WriteTable(content);
    Bytes damaged = table;
    damaged.resize(table.size() - 5); // the second set cut short
    struct Case {
        const char* what;
        Bytes packed;
        InstrumentTable::State state;
    } cases[] = {{"damaged", szdd(damaged), InstrumentTable::State::Damaged},
                 {"sound", szdd(table), InstrumentTable::State::Loaded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tree_.Path("qorinstr.bin"));
        Put(tree_.Path("qorinstr.bi_"), c.packed);
        InstrumentTable t(tree_.Root());
        EXPECT_EQ(t.Load(), c.state);
        if (c.state == InstrumentTable::State::Damaged) {
            EXPECT_FALSE(fs::exists(tree_.Path("qorinstr.bin")));
            EXPECT_NE(t.Error().find("qorinstr.bi_"), std::string::npos) << t.Error();
        } else {
            EXPECT_EQ(Get(tree_.Path("qorinstr.bin")), table);
            EXPECT_EQ(t.Content().sets, content.sets);
        }
        for (const auto& e : fs::directory_iterator(tree_.Root()))
            EXPECT_EQ(e.path().filename().string().find("qorinstr.bin."), std::string::npos) << e.path();
    }
}

TEST_F(TableFolder, CompressedTableMatchesMsexpand) {
    if (Shell("command -v mscompress >/dev/null && command -v msexpand >/dev/null") != 0)
        GTEST_SKIP() << "mscompress is not installed";
    // A table with repeats and odd bytes, compressed by mscompress.
    TableContent content;
    content.serials = {"SZ-1", "SZ-2"};
    content.sets = {{B(std::string(3000, 'a') + "[Application]\nx=1\n"), Pattern(9000, 3), {}, B("d")},
                    {B("second"), Pattern(5000, 9), B(std::string(70, ' ')), B("e")}};
    const std::string work = tree_.Path("work");
    fs::create_directories(work);
    Put(work + "/qorinstr.bin", WriteTable(content));
    ASSERT_EQ(Shell("cd '" + work + "' && mscompress qorinstr.bin >/dev/null 2>&1"), 0);
    fs::rename(work + "/qorinstr.bin_", tree_.Path("qorinstr.bi_"));
    fs::remove(work + "/qorinstr.bin");
    // msexpand's result and ours are equal.
    fs::copy_file(tree_.Path("qorinstr.bi_"), work + "/copy.bin_");
    ASSERT_EQ(Shell("cd '" + work + "' && msexpand copy.bin_ >/dev/null 2>&1"), 0);
    Bytes ours;
    ASSERT_TRUE(ExpandSzdd(Get(tree_.Path("qorinstr.bi_")), ours, nullptr));
    EXPECT_EQ(ours, Get(work + "/copy.bin"));

    InstrumentTable t(tree_.Root());
    ASSERT_EQ(t.Load(), InstrumentTable::State::Loaded);
    EXPECT_EQ(t.Content().sets, content.sets);
    EXPECT_TRUE(fs::exists(tree_.Path("qorinstr.bin")));

    // A truncated compressed copy: reported, and no table file is made from it.
    fs::remove(tree_.Path("qorinstr.bin"));
    Bytes packed = Get(tree_.Path("qorinstr.bi_"));
    packed.resize(packed.size() / 2);
    Put(tree_.Path("qorinstr.bi_"), packed);
    InstrumentTable cut(tree_.Root());
    EXPECT_EQ(cut.Load(), InstrumentTable::State::Damaged);
    EXPECT_FALSE(fs::exists(tree_.Path("qorinstr.bin")));
    // The header's length sizes nothing: a huge announced length with little data is refused.
    Bytes huge = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    Bytes out;
    EXPECT_FALSE(ExpandSzdd(huge, out, nullptr));
    EXPECT_TRUE(out.empty());
}
