// Detra32 as an application uses it: loaded by name from the program folder's drivers folder,
// driving the simulated Z-command CCD at GPIB "dev5", with its files under a private data root.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "detra32.h"
#include "qor/com/msgbox.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sim/sim.h"
#include "zccd_sim.h"

namespace fs = std::filesystem;
namespace sim = qor::sim;

namespace {

constexpr int32_t E_HANDLE_ = static_cast<int32_t>(0x80070006u);
constexpr int32_t E_INVALIDARG_ = static_cast<int32_t>(0x80070057u);
constexpr int32_t E_ABORT_ = static_cast<int32_t>(0x80004004u);
constexpr int32_t E_ACCESSDENIED_ = static_cast<int32_t>(0x80070005u);

// Loads the driver at run time and binds its exports by name. A missing library or export throws
// while the fixture is being built, so no test body runs with a null function pointer.
struct Api {
    static void* Open() {
        // The folder comes from QOR_BIN, or is bin below the working directory when that is not
        // set.
        const char* bin = std::getenv("QOR_BIN");
        void* h =
            ::dlopen((std::string(bin ? bin : "bin") + "/drivers/Detra32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) throw std::runtime_error(::dlerror());
        return h;
    }
    void* h = Open(); // first member: the exports below are bound from it
    ~Api() { ::dlclose(h); }
    template <class F> F* fn(const char* name) {
        void* p = ::dlsym(h, name);
        if (!p) throw std::runtime_error(name);
        return reinterpret_cast<F*>(p);
    }
// decltype takes the signature from the header without using the function, so the test needs no
// link to the driver. Each use declares a pointer member that is filled through h.
#define DETRA_FN(name) decltype(::name)* name = fn<decltype(::name)>(#name);
    DETRA_FN(CcdCreateDevice)
    DETRA_FN(CcdCreateEmulator)
    DETRA_FN(CcdCreateEmulatorFromSpec)
    DETRA_FN(CcdSaveAsEmulator)
    DETRA_FN(CcdGo)
    DETRA_FN(CcdBusy)
    DETRA_FN(CcdStop)
    DETRA_FN(CcdRelease)
    DETRA_FN(CcdPropGet)
    DETRA_FN(CcdPropSet)
    DETRA_FN(CcdRegionSet)
    DETRA_FN(CcdRegionReset)
#undef DETRA_FN
};

// Builds the text of a table file with CR LF line ends. Callers put the count of the data lines
// first and then one hexadecimal value per line.
std::string Table(const std::vector<std::string>& lines) {
    std::string t;
    for (auto& l : lines)
        t += l + "\r\n";
    return t;
}

// Seventeen numbers, each equal to its own position, so a value read back from the driver shows
// which position it came from.
const char* kLoad = "; controller set-up\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";

// Gives each test its own data folder, a manual clock, a recorder in place of message boxes and a
// simulated controller on request. A test normally calls Attach, then Create, and then drives the
// exports through api.
class Detra32Test : public ::testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/detra32-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("QOR_DATA", root.c_str(), 1);
        // Must follow the change of QOR_DATA, so that settings cached from an earlier folder are
        // not used for this one.
        qor::os::profile::DropCache();
        fs::create_directories(root / "windows");
        fs::create_directories(root / "c" / "ccd");
        // The settings name c:\ccd, which the driver finds as c/ccd below the data root. The load
        // file and the tables are therefore written there.
        const std::string ini = (root / "windows" / "brenic.ini").string();
        qor::os::WritePrivateProfileString("CCD", "Dir", "c:\\ccd", ini.c_str());
        qor::os::WritePrivateProfileString("General", "Ini", "c:\\ccd\\", ini.c_str());
        Write("c/ccd/ccdload.ini", kLoad);
        for (const char* t :
             {"stidle", "serwconv", "serclear", "serbin", "partrans", "bconvert", "econvert", "nidle"})
            Write(std::string("c/ccd/") + t + ".tab", Table({"2", "0000ABCD", "12345678"}));
        // Records each box as caption, text and style joined by bars, and answers OK at once, so a
        // warning can be checked and does not stop the run.
        previousBox = qor::com::SetComponentMessageBoxHandler(
            [this](const std::string& text, const std::string& caption, UINT style) {
                boxes.push_back(caption + "|" + text + "|" + std::to_string(style));
                return qor::com::IDOK;
            });
        sim::GpibDevice::SetUp();
        sim::GpibDevice::SetClockWaits(true);
    }
    void TearDown() override {
        dev.reset();
        sim::GpibDevice::SetClockWaits(false);
        // The recording handler captures this fixture, so it must be gone before the fixture is
        // destroyed.
        qor::com::SetComponentMessageBoxHandler(previousBox);
        qor::os::profile::DropCache();
        fs::remove_all(root);
        ::unsetenv("QOR_DATA");
    }
    void Write(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    std::string Read(const std::string& rel) {
        std::ifstream f(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // A controller at "dev5" with the given firmware, in its boot program.
    void Attach(const std::string& firmware = "1.69", char state = 'B') {
        dev.reset(); // its destructor detaches address 5
        ccd = std::make_shared<sim::ZCommandCcd>(sim::ZCommandCcd::Model::kQ52, firmware, state);
        ccd->runAfterZ329 = true;
        // The new device is built before the assignment would destroy an old one. Without the
        // reset above, the old destructor would then detach the address that the new device had
        // just taken.
        dev = std::make_unique<sim::GpibDevice>(ccd, 5);
    }
    // Creates a real device and forgets the traffic of its creation, so that tests see only the
    // commands they cause themselves. Call Attach first, since creation fails without a
    // controller.
    CcdDevice* Create() {
        CcdDevice* d = nullptr;
        EXPECT_EQ(0, api.CcdCreateDevice(&d));
        EXPECT_NE(nullptr, d);
        if (ccd) ccd->ClearLines();
        if (dev) dev->ClearReceived();
        return d;
    }
    std::vector<std::string> Lines() { return ccd->Lines(); }
    int32_t Get(CcdDevice* d, int32_t id, CcdProperty& p) {
        // The 0xEE filling makes bytes that the driver leaves alone stand out, where a cleared
        // record would pass them off as zeros.
        std::memset(&p, 0xEE, sizeof p);
        p.id = id;
        return api.CcdPropGet(d, &p);
    }
    int32_t Set(CcdDevice* d, int32_t id, int32_t v) {
        CcdProperty p{};
        p.id = id;
        std::memcpy(p.value, &v, 4);
        return api.CcdPropSet(d, &p);
    }
    // The position counts from the start of the record, as in the header, so 4 is the first value
    // byte and 8 is value + 4. The copy avoids an unaligned or mistyped read.
    static int32_t I(const CcdProperty& p, int at) {
        int32_t v;
        std::memcpy(&v, p.value + at - 4, 4);
        return v;
    }
    // Reads a 16-bit word by the same count from the start of the record: 4, 6 and 8 are the first
    // three words.
    static uint16_t Wd(const CcdProperty& p, int at) {
        uint16_t v;
        std::memcpy(&v, p.value + at - 4, 2);
        return v;
    }
    // Polls until the state is 0 (bounded); the last result.
    int32_t RunToEnd(CcdDevice* d, std::vector<int32_t>* states = nullptr) {
        // Starting at 1 makes sure of at least one poll. The state is stored before the error
        // check, so the last entry belongs to the failing call. Running out of polls still returns
        // 0, and tests that care must look at the states.
        int32_t r = 0, s = 1;
        for (int i = 0; i < 20 && s != 0; ++i) {
            r = api.CcdBusy(d, &s);
            if (states) states->push_back(s);
            if (r != 0) break;
        }
        return r;
    }

    fs::path root;
    // The order of these members matters. The scoped clock refers to the manual clock and is in
    // place before the library loads. Destruction runs backwards, so the simulated device goes
    // first, then the library is closed, and the clock goes after both.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Api api;
    std::shared_ptr<sim::ZCommandCcd> ccd;
    std::unique_ptr<sim::GpibDevice> dev;
    std::vector<std::string> boxes;
    qor::com::MessageBoxHandler previousBox;
};

// Words of a raw little-endian block.
std::vector<uint16_t> Words(const std::string& raw, size_t from, size_t count) {
    // Joins bytes low byte first: CD AB gives 0xABCD. The casts through uint8_t keep a char above
    // 0x7F from being sign-extended into the high byte, and at() throws when the block is too
    // short.
    std::vector<uint16_t> w;
    for (size_t i = 0; i < count; ++i)
        w.push_back(static_cast<uint16_t>(static_cast<uint8_t>(raw.at(from + 2 * i)) |
                                          (static_cast<uint8_t>(raw.at(from + 2 * i + 1)) << 8)));
    return w;
}
// Applies the correction expected for ADC 0, modulo 2^16: 0x0000 becomes 0x8000 and 0xFFFF becomes
// 0x7FFF.
std::vector<uint16_t> Offset(std::vector<uint16_t> w) {
    for (auto& x : w)
        x = static_cast<uint16_t>(x + 0x8000);
    return w;
}

} // namespace

// Checks the parsing of the load file through the emulator, which needs no controller. Seventeen
// numbers are required, and a number counts only when some character follows it: a final tab is
// enough, while the same text without a line end fails. A carriage return does not separate, so 1,
// CR, 6 reads as 16.
TEST_F(Detra32Test, LoadFileRulesDecideCreation) {
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
        std::array<int32_t, 3> info;
    } cases[] = {
        {"numbers 0 to 16", kLoad, 0, {2 | (3 << 16), 8, 15 | (16 << 16)}},
        {"no final line feed", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", CCD_E_INVALIDINITFILE, {}},
        {"minus signs skipped, comments dropped",
         "0 -1 2;99 98\n 3 4 5 6 7 -8 9 10 11 12 13 14 15 16\t",
         0,
         {2 | (3 << 16), 8, 15 | (16 << 16)}},
        {"sixteen numbers", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", CCD_E_INVALIDINITFILE, {}},
        {"carriage returns skipped",
         "0\r\n1\r\n2\r\n3 4 5 6 7 8 9 10 11 12 13 14 15 1\r6\n",
         0,
         {2 | (3 << 16), 8, 15 | (16 << 16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("c/ccd/ccdload.ini", c.text);
        // A bad non-null pointer shows that a failed creation really writes null to the output.
        CcdDevice* d = reinterpret_cast<CcdDevice*>(1);
        EXPECT_EQ(c.result, api.CcdCreateEmulator(&d));
        if (c.result != 0) {
            EXPECT_EQ(nullptr, d);
            continue;
        }
        CcdProperty p;
        ASSERT_EQ(0, Get(d, 9, p));
        // Property 9 packs positions 2 and 3 into its first number, gives position 8 alone, and
        // packs positions 15 and 16 into the third, the later position in the high half.
        EXPECT_EQ(c.info, (std::array<int32_t, 3>{I(p, 4), I(p, 8), I(p, 12)}));
        api.CcdRelease(d);
    }
    fs::remove(root / "c/ccd/ccdload.ini");
    CcdDevice* d = nullptr;
    EXPECT_EQ(E_ACCESSDENIED_, api.CcdCreateEmulator(&d));
    EXPECT_EQ(E_ACCESSDENIED_, api.CcdCreateDevice(&d));
    // The load file is still missing here, yet the result is an invalid argument, so the output
    // pointer is checked before the file is read.
    EXPECT_EQ(E_INVALIDARG_, api.CcdCreateDevice(nullptr));
}

TEST_F(Detra32Test, CreationHandshakesDownloadsTablesAndConfigures) {
    // Position 8 holds 9 in place of 8, and position 11 holds 70000, which does not fit in 16
    // bits. Both show in the Z328 line below.
    Write("c/ccd/ccdload.ini", "0 1 2 3 4 5 6 7 9 9 10 70000 12 13 14 15 16\n");
    Attach("1.69", 'B');
    const uint64_t start = clock.Milliseconds();
    CcdDevice* d = nullptr;
    ASSERT_EQ(0, api.CcdCreateDevice(&d));
    // Handshake: the escape byte, the state query, the main program started.
    const std::string rx = dev->Received();
    // Asks whether the received bytes begin with this text. The zero byte is added as a string of
    // its own because a literal would end before it.
    EXPECT_EQ(0, rx.rfind(std::string("\xDE") + " O2000" + std::string(1, '\0'), 0));
    auto lines = Lines();
    // One Z300, 32 plane downloads, one Z328 and one Z330 make 35 lines.
    ASSERT_GE(lines.size(), 35u);
    EXPECT_EQ("Z300,0", lines[0]);
    // Eight tables, four planes each, at 53248 + 1024 k.
    auto planes = ccd->Planes();
    ASSERT_EQ(32u, planes.size());
    // Plane p holds byte p of every table value, lowest byte first. The values 0000ABCD and
    // 12345678 put CD 78 in plane 0, AB 56 in plane 1 and 00 12 in plane 3.
    EXPECT_EQ("\xCD\x78", planes.at({0, 53248}));
    EXPECT_EQ("\xAB\x56", planes.at({1, 54272}));
    EXPECT_EQ(std::string("\x00\x12", 2), planes.at({3, 60416}));
    EXPECT_EQ("Z340,0,0,53248,2", lines[1]);
    // L8 = 9 exchanges the axes of the totals; L11 goes out as a 32-bit number.
    EXPECT_EQ("Z328,0,1,2,3,4,5,6,7,9,9,10,70000,12,13,14,15,16,16,11", lines[33]);
    EXPECT_EQ("Z330,0,0", lines[34]);
    // 600 ms after every plane and 1 s after the tables, on the test clock.
    EXPECT_GE(clock.Milliseconds() - start, 32u * 600 + 1000);
    CcdProperty p;
    ASSERT_EQ(0, Get(d, 23, p));
    double fw;
    std::memcpy(&fw, p.value, 8);
    EXPECT_DOUBLE_EQ(1.69, fw);
    api.CcdRelease(d);
    EXPECT_EQ(2, sim::GpibDevice::OfflineCalls()); // the board and the device go off line
}

// Each fault has to stop creation with an abort and a null device. The counts in the table files
// are hexadecimal: 401 is 1025, one more than allowed, and 10000 has only zeros in its low 16
// bits. Link type 3 fails because GpibLink::Open accepts type 2 alone.
TEST_F(Detra32Test, FaultyTablesOrLinkFileFailCreation) {
    struct Case {
        const char* what;
        std::string file, text;
    } cases[] = {
        {"more than 1024 values", "c/ccd/serbin.tab", Table({"401", "00000001"})},
        {"a line of nine digits", "c/ccd/nidle.tab", Table({"1", "123456789"})},
        {"missing lines", "c/ccd/stidle.tab", Table({"3", "00000001"})},
        {"a count of 0", "c/ccd/partrans.tab", Table({"10000", "1"})},
        {"no file", "c/ccd/econvert.tab", ""},
        {"link type 3", "c/ccd/CCD_LOC.INI", "[COMMUNICATION]\nTYPE=3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh data folder, so the file damaged by one case cannot make
        // the next one fail.
        SetUp();
        if (c.text.empty())
            fs::remove(root / c.file);
        else
            Write(c.file, c.text);
        Attach();
        CcdDevice* d = reinterpret_cast<CcdDevice*>(1);
        EXPECT_EQ(E_ABORT_, api.CcdCreateDevice(&d));
        EXPECT_EQ(nullptr, d);
        TearDown();
    }
    SetUp();
    // Short lines: each line is its own value (0xAB and 0x12, not 0xAB12).
    Write("c/ccd/stidle.tab", Table({"2", "AB", "12"}));
    Attach();
    CcdDevice* d = nullptr;
    ASSERT_EQ(0, api.CcdCreateDevice(&d));
    EXPECT_EQ("\xAB\x12", ccd->Planes().at({0, 53248}));
    EXPECT_EQ(std::string("\x00\x00", 2), ccd->Planes().at({1, 53248}));
    api.CcdRelease(d);
}

// Creation fails in three ways here: the controller does not answer, it answers with a state other
// than B or F, or there is no device at the address.
TEST_F(Detra32Test, NoControllerOrAnotherStateFailsCreation) {
    for (bool silent : {true, false}) {
        Attach("1.69", 'X');
        if (silent) dev->SetFault(sim::Fault::kSilent);
        CcdDevice* d = reinterpret_cast<CcdDevice*>(1);
        EXPECT_EQ(E_ABORT_, api.CcdCreateDevice(&d));
        EXPECT_EQ(nullptr, d);
    }
    dev.reset();
    CcdDevice* d = nullptr;
    EXPECT_EQ(E_ABORT_, api.CcdCreateDevice(&d));
}

// Even when the record is null too, a null handle is reported as the handle error, so the handle
// is checked first. With a good handle, the null record gives an invalid argument.
TEST_F(Detra32Test, NullHandlesAndRecords) {
    EXPECT_EQ(E_HANDLE_, api.CcdGo(nullptr, 0));
    int32_t s;
    EXPECT_EQ(E_HANDLE_, api.CcdBusy(nullptr, &s));
    EXPECT_EQ(E_HANDLE_, api.CcdStop(nullptr));
    EXPECT_EQ(E_HANDLE_, api.CcdRelease(nullptr));
    EXPECT_EQ(E_HANDLE_, api.CcdPropGet(nullptr, nullptr));
    EXPECT_EQ(E_HANDLE_, api.CcdPropSet(nullptr, nullptr));
    EXPECT_EQ(E_HANDLE_, api.CcdRegionSet(nullptr, nullptr, 0));
    EXPECT_EQ(E_HANDLE_, api.CcdRegionReset(nullptr));
    EXPECT_EQ(0, api.CcdCreateEmulatorFromSpec());
    EXPECT_EQ(0, api.CcdSaveAsEmulator());
    CcdDevice* d = nullptr;
    ASSERT_EQ(0, api.CcdCreateEmulator(&d));
    EXPECT_EQ(E_INVALIDARG_, api.CcdPropGet(d, nullptr));
    EXPECT_EQ(E_INVALIDARG_, api.CcdPropSet(d, nullptr));
    EXPECT_EQ(0, api.CcdRegionReset(d));
    api.CcdRelease(d);
}

TEST_F(Detra32Test, GoModesAndRegionCache) {
    Attach();
    CcdDevice* d = Create();
    // Mode 0 is sent as 1 and mode 3 as 3, while 5 and 1 both go out as 0. Comparing the whole
    // list also proves that Go sends nothing else.
    for (auto [mode, line] : {std::pair{0, "Z311,0,1"}, {3, "Z311,0,3"}, {5, "Z311,0,0"}, {1, "Z311,0,0"}}) {
        ccd->ClearLines();
        EXPECT_EQ(0, api.CcdGo(d, mode));
        EXPECT_EQ(std::vector<std::string>{line}, Lines());
        api.CcdStop(d);
    }
    // The first six fields are the caller's. Binning divides and drops the remainder: 100 / 3
    // gives 33 and 20 / 2 gives 10 words per row, and 4 / 2 gives 2 rows.
    CcdRegion r[2] = {{0, 0, 100, 1, 3, 1, 0, 0, nullptr}, {0, 10, 20, 4, 2, 2, 0, 0, nullptr}};
    ccd->ClearLines();
    ASSERT_EQ(0, api.CcdRegionSet(d, r, 2));
    EXPECT_EQ((std::vector<std::string>{"Z325,0,0,2", "Z326,0,0,0,0,100,1,3,1", "Z326,0,1,0,10,20,4,2,2",
                                        "Z327,0"}),
              Lines());
    EXPECT_EQ(33, r[0].binnedWidth);
    EXPECT_EQ(1, r[0].binnedHeight);
    EXPECT_EQ(10, r[1].binnedWidth);
    EXPECT_EQ(2, r[1].binnedHeight);
    // The second region's data follow the first region's.
    EXPECT_EQ(r[0].data + 33, r[1].data);
    ccd->ClearLines();
    ASSERT_EQ(0, api.CcdRegionSet(d, r, 2));
    // The same set again is answered without any traffic. One region fewer is already a different
    // set and is sent anew.
    EXPECT_TRUE(Lines().empty());
    ASSERT_EQ(0, api.CcdRegionSet(d, r, 1));
    EXPECT_EQ("Z325,0,0,1", Lines().at(0));
    // Accumulations change the set (and the readout format on firmware above 1.68).
    ccd->ClearLines();
    ASSERT_EQ(0, Set(d, 13, 2));
    ASSERT_EQ(0, api.CcdRegionSet(d, r, 1));
    EXPECT_EQ("Z325,0,2,1", Lines().at(0));
    // Accumulations raised after the region set: the buffer is too small, the run is refused.
    ASSERT_EQ(0, Set(d, 13, 3));
    ccd->ClearLines();
    EXPECT_EQ(E_INVALIDARG_, api.CcdGo(d, 0));
    EXPECT_TRUE(Lines().empty());
    // A refused region (e) fails the set.
    ccd->SetConfirm("Z326", 'e');
    // The changed origin keeps the cached set from answering, so Z326 really goes out and meets
    // the refusal.
    r[0].x = 1;
    EXPECT_EQ(E_INVALIDARG_, api.CcdRegionSet(d, r, 1));
    CcdRegion zeroBin{0, 0, 10, 1, 0, 1, 0, 0, nullptr};
    EXPECT_EQ(E_INVALIDARG_, api.CcdRegionSet(d, &zeroBin, 1));
    api.CcdRelease(d);
}

// The two versions lie on either side of the limit. With 2 accumulations, 1.68 still gets format 0
// and 1.69 gets format 2.
TEST_F(Detra32Test, FirmwareDecidesTheMultiAccumulationFormat) {
    for (auto [fw, format] : {std::pair{"1.68", 0}, {"1.69", 2}}) {
        Attach(fw);
        CcdDevice* d = Create();
        ASSERT_EQ(0, Set(d, 13, 2));
        CcdRegion r{0, 0, 16, 1, 1, 1, 0, 0, nullptr};
        ASSERT_EQ(0, api.CcdRegionSet(d, &r, 1));
        EXPECT_EQ("Z325,0," + std::to_string(format) + ",1", Lines().at(0));
        api.CcdRelease(d);
    }
}

TEST_F(Detra32Test, SingleAcquisitionDeliversTheFrameWithTheAdcOffset) {
    Attach("1.69");
    // The first two words are the ends of the 16-bit range, to show that the offset wraps. The
    // others depend on the frame number, so data left over from an earlier frame would be noticed.
    ccd->pixel = [](long frame, size_t k) -> uint32_t {
        if (k == 0) return 0x0000;
        if (k == 1) return 0xFFFF;
        return static_cast<uint32_t>(k * 31 + frame * 7);
    };
    CcdDevice* d = Create();
    CcdRegion r{0, 0, 64, 4, 2, 2, 0, 0, nullptr}; // 32 x 2
    ASSERT_EQ(0, api.CcdRegionSet(d, &r, 1));
    ASSERT_EQ(0, api.CcdGo(d, 0));
    // Queued replies fix what the controller answers to Z312, so the list of states below is the
    // same in every run.
    ccd->QueueReplies("Z312", {"1", "0"});
    std::vector<int32_t> states;
    ASSERT_EQ(0, RunToEnd(d, &states));
    EXPECT_EQ((std::vector<int32_t>{2, 3, 3, 0}), states);
    ASSERT_EQ(1u, ccd->Frames().size());
    const auto expected = Offset(Words(ccd->Frames()[0], 0, 64));
    EXPECT_EQ(0x8000, r.data[0]);
    EXPECT_EQ(0x7FFF, r.data[1]);
    EXPECT_EQ(expected, std::vector<uint16_t>(r.data, r.data + 64));
    // ADC 1: the words stay as they came (firmware below 1.8: no extra pixels asked).
    ASSERT_EQ(0, Set(d, 22, 1));
    ASSERT_EQ(0, api.CcdGo(d, 0));
    ASSERT_EQ(0, RunToEnd(d));
    EXPECT_EQ(Words(ccd->Frames()[1], 0, 64), std::vector<uint16_t>(r.data, r.data + 64));
    api.CcdRelease(d);
}

// Runs the whole path from region set to corrected data for two stream layouts. Firmware 1.8 puts
// 2 extra words in front of each region row, and the older versions send one status byte per
// accumulation instead.
TEST_F(Detra32Test, TwoRegionsTwoAccumulationsEndToEnd) {
    struct Case {
        const char* fw;
        bool perAccumulation;
        long extra;
    } cases[] = {{"1.8", false, 2}, {"1.69", true, 0}, {"1.6", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        Attach(c.fw);
        ccd->statusPerAccumulation = c.perAccumulation;
        // This status value raises no box, unlike 0xA3 in the next test.
        ccd->statusByte = 0xA6;
        ccd->extraWords = c.extra;
        CcdDevice* d = Create();
        ASSERT_EQ(0, Set(d, 22, 0));
        ASSERT_EQ(0, Set(d, 13, 2));
        CcdRegion r[2] = {{0, 0, 40, 8, 1, 8, 0, 0, nullptr},
                          {40, 0, 20, 8, 2, 8, 0, 0, nullptr}}; // 40 and 10 wide
        ASSERT_EQ(0, api.CcdRegionSet(d, r, 2));
        ASSERT_EQ(0, api.CcdGo(d, 0));
        EXPECT_EQ("Z329,0,2,1", Lines().back());
        std::vector<int32_t> states;
        ASSERT_EQ(0, RunToEnd(d, &states));
        EXPECT_EQ((std::vector<int32_t>{1, 0}), states);
        ASSERT_EQ(1u, ccd->Frames().size());
        const std::string raw = ccd->Frames()[0];
        // Length of one accumulation in bytes. Firmware 1.8 gives 2 * (2 + 40 + 2 + 10) = 108, and
        // the older layout gives 2 * 50 + 1 = 101.
        const size_t e = static_cast<size_t>(c.extra),
                     acq = 2 * (e + 40 + e + 10) + (c.perAccumulation ? 1 : 0);
        // Accumulation a, region 0 and 1, from the simulator's own bytes.
        auto part = [&](size_t a, int region) {
            // Region 0 lies behind one group of extra words and region 1 behind two. For
            // accumulation 1 on firmware 1.8 they start at bytes 108 + 4 = 112 and 108 + 88 = 196.
            const size_t at = a * acq + (region == 0 ? 2 * e : 2 * (e + 40 + e));
            return Offset(Words(raw, at, region == 0 ? 40 : 10));
        };
        // The accumulations must differ, or delivering the first one twice would pass the checks
        // below.
        EXPECT_NE(part(0, 0), part(1, 0));
        EXPECT_EQ(part(0, 0), std::vector<uint16_t>(r[0].data, r[0].data + 40));
        EXPECT_EQ(part(0, 1), std::vector<uint16_t>(r[1].data, r[1].data + 10));
        // The second accumulation follows, extra pixels removed.
        const uint16_t* next = r[1].data + 10;
        // One accumulation takes 40 + 10 words, so the second starts 50 words after the data of
        // region 0, with no gap.
        EXPECT_EQ(part(1, 0), std::vector<uint16_t>(next, next + 40));
        EXPECT_EQ(part(1, 1), std::vector<uint16_t>(next + 40, next + 50));
        EXPECT_TRUE(boxes.empty());
        api.CcdRelease(d);
    }
}

// A wrong status byte warns but does not fail the run. The value 0xA3 is 163 in decimal, each of
// the 2 accumulations shows its own box, and 64 is the information icon style.
TEST_F(Detra32Test, UnexpectedStatusByteIsShownAsRendered) {
    Attach("1.6");
    ccd->statusPerAccumulation = true;
    ccd->statusByte = 0xA3;
    CcdDevice* d = Create();
    ASSERT_EQ(0, Set(d, 13, 2));
    CcdRegion r{0, 0, 8, 1, 1, 1, 0, 0, nullptr};
    ASSERT_EQ(0, api.CcdRegionSet(d, &r, 1));
    ASSERT_EQ(0, api.CcdGo(d, 0));
    ASSERT_EQ(0, RunToEnd(d));
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Warning|Controller State Error!\n Status Byte:[163d]\n|64", boxes[0]);
    api.CcdRelease(d);
}

// Whatever the controller does wrong, polling must end with an error and state 0, so that an
// application neither waits for ever nor takes the buffer for a good frame. The late answer of
// 400000 ms exceeds even the 300 s time-out.
TEST_F(Detra32Test, FaultyControllerEndsInAnErrorNotInData) {
    struct Case {
        const char* what;
        std::function<void(Detra32Test&)> fault;
        bool multi;
    } cases[] = {
        {"silent", [](Detra32Test& t) { t.dev->SetFault(sim::Fault::kSilent); }, false},
        {"late beyond the time-out", [](Detra32Test& t) { t.dev->SetFault(sim::Fault::kLate, 400000); },
         false},
        {"dropped", [](Detra32Test& t) { t.dev->SetFault(sim::Fault::kDrop); }, false},
        {"short frame", [](Detra32Test& t) { t.ccd->shortFrameBytes = 3; }, false},
        {"short run", [](Detra32Test& t) { t.ccd->shortFrameBytes = 3; }, true},
        {"silent run", [](Detra32Test& t) { t.dev->SetFault(sim::Fault::kSilent); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Attach("1.8");
        CcdDevice* d = Create();
        if (c.multi) {
            ASSERT_EQ(0, Set(d, 13, 2));
        }
        CcdRegion r{0, 0, 16, 1, 1, 1, 0, 0, nullptr};
        ASSERT_EQ(0, api.CcdRegionSet(d, &r, 1));
        std::fill(r.data, r.data + 16, 0x1234);
        // A single acquisition starts cleanly and meets its fault afterwards. A run with
        // accumulations has the fault in place before Go, which must still return 0, so the error
        // has to come out while polling.
        if (!c.multi) {
            ASSERT_EQ(0, api.CcdGo(d, 0));
        }
        c.fault(*this);
        if (c.multi) {
            ASSERT_EQ(0, api.CcdGo(d, 0));
        }
        std::vector<int32_t> states;
        const int32_t res = RunToEnd(d, &states);
        EXPECT_NE(0, res);
        EXPECT_EQ(0, states.back());
        EXPECT_EQ(0, std::count(states.begin(), states.end(), 1)); // never "data received"
        api.CcdRelease(d);
        // A block shorter than requested makes BinaryRead show its size warning, so boxes may have
        // been collected here.
        boxes.clear();
    }
    // A late answer within the time-outs is taken.
    Attach("1.69");
    CcdDevice* d = Create();
    CcdRegion r{0, 0, 16, 1, 1, 1, 0, 0, nullptr};
    ASSERT_EQ(0, api.CcdRegionSet(d, &r, 1));
    dev->SetFault(sim::Fault::kLate, 500);
    ASSERT_EQ(0, api.CcdGo(d, 0));
    ASSERT_EQ(0, RunToEnd(d));
    EXPECT_EQ(Offset(Words(ccd->Frames().back(), 0, 16)), std::vector<uint16_t>(r.data, r.data + 16));
    api.CcdRelease(d);
}

// The region has 16 * 2 = 32 words, so a reported count of 31 is just too small. Sizes from the
// controller must be checked before the buffer relies on them.
TEST_F(Detra32Test, PeerCountsAreCheckedBeforeUse) {
    Attach("1.8");
    CcdDevice* d = Create();
    CcdRegion r{0, 0, 16, 2, 1, 1, 0, 0, nullptr};
    // A pixel count below the regions' own size, or absurdly large, is refused.
    for (const char* reply : {"8192,31", "8192,-5", "8192,999999999", "x"}) {
        SCOPED_TRACE(reply);
        ccd->SetReply("Z327", reply);
        // Moving the region each time makes it a new set, so the driver has to ask the controller
        // again instead of using its cache.
        r.x++;
        EXPECT_NE(0, api.CcdRegionSet(d, &r, 1));
        // A failed set leaves a null pointer and a width of 0, so the caller holds no pointer into
        // an old buffer.
        EXPECT_EQ(nullptr, r.data);
        EXPECT_EQ(0, r.binnedWidth);
    }
    // An extra-pixel count out of range is refused.
    ccd->SetReply("Z352", "70000");
    EXPECT_NE(0, Set(d, 22, 0));
    api.CcdRelease(d);
}

// Checks the command that each property sends, then what can be read back. Settings with an empty
// list are stored without traffic. Only the low 16 bits go out for properties 3 and 11: -1 becomes
// 65535 and 0x12345 becomes 0x2345, which is 9029.
TEST_F(Detra32Test, PropertiesSendTheirCommands) {
    Attach("1.69");
    CcdDevice* d = Create();
    struct SetCase {
        int32_t id, value;
        std::vector<std::string> lines;
    } sets[] = {
        {0, 7, {"Z305,0,7"}},
        {1, 1500, {"Z301,0,1500"}},
        {3, -1, {"Z307,0,65535"}},
        {10, 1, {"Z320,0,1"}},
        {10, 2, {"Z320,0,0"}},
        {11, 0x12345, {"Z330,0,9029"}},
        {12, 5, {"Z331,0,5"}},
        {13, 4, {}},
        {14, 0, {"T,"}},
        {15, 0, {}},
        {18, 11, {}},
        {21, 44, {}},
        {22, 1, {"Z352,0,1"}},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.id);
        ccd->ClearLines();
        EXPECT_EQ(0, Set(d, c.id, c.value));
        EXPECT_EQ(c.lines, Lines());
    }
    // Property 2 can be read, as shown below, but not set. Property 1 is the reverse: it was set
    // above and cannot be read.
    EXPECT_EQ(CCD_E_BADPROPERTY, Set(d, 2, 0));
    EXPECT_EQ(CCD_E_BADPROPERTY, Set(d, 24, 0));
    CcdProperty p;
    struct GetCase {
        int32_t id, value;
    } gets[] = {{0, 7}, {10, 0}, {12, 5}, {13, 4}, {15, 0}, {18, 11}, {21, 44}, {22, 1}};
    // These values come from the settings above, so the order there matters: property 10 reads 0
    // because its last setting was 2, which went out as 0.
    for (const GetCase& c : gets) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(0, Get(d, c.id, p));
        EXPECT_EQ(c.value, I(p, 4));
    }
    // Property 2 returns positions 11 and 12 of the load file, and property 4 returns positions 9
    // and 10 as 16-bit words.
    ASSERT_EQ(0, Get(d, 2, p));
    EXPECT_EQ(11, I(p, 4));
    EXPECT_EQ(12, I(p, 8));
    ASSERT_EQ(0, Get(d, 4, p));
    EXPECT_EQ(9, Wd(p, 4));
    EXPECT_EQ(10, Wd(p, 6));
    ccd->SetReply("Z349", "77");
    ASSERT_EQ(0, Get(d, 16, p));
    EXPECT_EQ(77, I(p, 4));
    ccd->SetReply("Z350", "-3");
    ASSERT_EQ(0, Get(d, 17, p));
    EXPECT_EQ(-3, I(p, 4));
    EXPECT_EQ(CCD_E_BADPROPERTY, Get(d, 1, p));
    // Temperatures: 16 channels, the converted CCD, sink and thermistor values.
    std::vector<std::string> raw(16, "0");
    raw[0] = "0";    // AGND
    raw[1] = "1000"; // ADC_REF: s = 25 x 1000 x 10 -> divisor 83
    raw[9] = "100";
    raw[10] = "-100";
    raw[11] = "200";
    // The replies are used in the order of the requests, so raw[9], raw[10] and raw[11] end up in
    // the words at 8, 4 and 6.
    ccd->QueueReplies("Z345", raw);
    ccd->ClearLines();
    ASSERT_EQ(0, Get(d, 8, p));
    ASSERT_EQ(16u, ccd->LinesOf("Z345").size());
    EXPECT_EQ("Z345,0,207", Lines()[0]);
    EXPECT_EQ("Z345,0,206", Lines()[15]);
    // Repeats the conversion in integers, each division truncating toward zero. For factor 25000
    // and -100, -25000000 / 83 gives -301204 and then -3012, stored as the word 62524. For factor
    // 25 and 100 the result is 3.
    auto conv = [](int64_t factor, int64_t v) {
        const int64_t s = factor * v * 10 / 83;
        return static_cast<uint16_t>(static_cast<int32_t>(s / 100));
    };
    EXPECT_EQ(conv(25000, -100), Wd(p, 4));
    EXPECT_EQ(conv(25000, 200), Wd(p, 6));
    EXPECT_EQ(conv(25, 100), Wd(p, 8));
    // A failed last read: zeros and its status.
    dev->SetFault(sim::Fault::kSilent);
    EXPECT_NE(0, Get(d, 8, p));
    EXPECT_EQ(0, Wd(p, 4));
    EXPECT_EQ(0, Wd(p, 8));
    dev->SetFault(sim::Fault::kNone);
    api.CcdRelease(d);

    // Firmware 1.6: no reference command, the value stays.
    Attach("1.6");
    d = Create();
    std::memset(&p, 0x5A, sizeof p);
    p.id = 17;
    // Calls the export directly because Get would overwrite the 0x5A filling that proves the value
    // was left alone.
    EXPECT_EQ(0, api.CcdPropGet(d, &p));
    EXPECT_EQ(0x5A5A5A5A, I(p, 4));
    EXPECT_TRUE(Lines().empty());
    api.CcdRelease(d);
}

// The set folder ([ccd] dir) is the CCD folder's own key, read without regard to case.
TEST_F(Detra32Test, TableSetSwitchCopiesTheSetAndReloads) {
    // Property 6 copies a numbered table set over the eight working files and downloads them. The
    // file name is a four-letter stem, then 16 for ADC 0 or 14 for ADC 1, then the set in two
    // digits: ADC 1 and set 5 give 1405.
    Attach("1.69");
    CcdDevice* d = Create();
    struct Case {
        int32_t adc, set;
        const char* name;
    } cases[] = {{0, 5, "1605"}, {1, 5, "1405"}, {0, 12, "1612"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* stems[] = {"stid", "serw", "serc", "serb", "part", "bcon", "econ", "nidl"};
        const char* files[] = {"stidle",   "serwconv", "serclear", "serbin",
                               "partrans", "bconvert", "econvert", "nidle"};
        for (int k = 0; k < 8; ++k)
            Write(std::string("c/ccd/") + stems[k] + c.name + ".tab",
                  Table({"1", "000000" + std::to_string(10 + k)}));
        // The ADC has to be chosen first because it decides which files the set number stands for.
        ASSERT_EQ(0, Set(d, 22, c.adc));
        ccd->ClearLines();
        EXPECT_EQ(0, Set(d, 6, c.set));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(Table({"1", "000000" + std::to_string(10 + k)}),
                      Read(std::string("c/ccd/") + files[k] + ".tab"));
        // Eight tables of four planes make 32 downloads. The last table holds 00000017, so its
        // plane 0 is the single byte 0x17.
        EXPECT_EQ(32u, ccd->LinesOf("Z340").size());
        EXPECT_EQ(std::string(1, '\x17'), ccd->Planes().at({0, 60416}));
    }
    // A set whose tables cannot be loaded reports the failure.
    fs::remove(root / "c/ccd/stidle.tab");
    // There are no files for set 77, so nothing puts the removed stidle.tab back and the reload
    // fails.
    EXPECT_EQ(E_ABORT_, Set(d, 6, 77));
    api.CcdRelease(d);
}

// The emulator runs without a controller. It refuses to set properties 22 and 9 but keeps property
// 12, and its data are ready at the first poll.
TEST_F(Detra32Test, Emulator) {
    CcdDevice* d = nullptr;
    ASSERT_EQ(0, api.CcdCreateEmulator(&d));
    CcdProperty p;
    ASSERT_EQ(0, Get(d, 3, p));
    EXPECT_EQ(1400, Wd(p, 4));
    EXPECT_EQ(CCD_E_BADPROPERTY, Set(d, 22, 1));
    EXPECT_EQ(CCD_E_BADPROPERTY, Set(d, 9, 1));
    ASSERT_EQ(0, Set(d, 12, 9));
    ASSERT_EQ(0, Get(d, 12, p));
    EXPECT_EQ(9, I(p, 4));
    CcdRegion r[2] = {{0, 0, 10, 1, 1, 1, 0, 0, nullptr}, {0, 0, 100, 1, 1, 1, 0, 0, nullptr}};
    ASSERT_EQ(0, api.CcdRegionSet(d, r, 2));
    EXPECT_EQ(r[0].data + 10, r[1].data); // after the first region's 10 words
    // Cleared words make sure that the values checked below were written by the run.
    std::fill(r[1].data, r[1].data + 100, 0);
    ASSERT_EQ(0, api.CcdGo(d, 0));
    int32_t s = 5;
    ASSERT_EQ(0, api.CcdBusy(d, &s));
    EXPECT_EQ(0, s);
    // sin(k div 10) x 10000 + 10000 plus up to 5000 of noise.
    for (int k = 0; k < 100; ++k) {
        // The integer division is intended: ten neighbouring words share one base value. For k =
        // 15 it is sin(1) * 10000 + 10000, about 18414. The bounds leave 1 on either side for
        // rounding.
        const double base = std::sin(static_cast<double>(k / 10)) * 10000 + 10000;
        EXPECT_GE(r[1].data[k], static_cast<uint16_t>(base) - 1) << k;
        EXPECT_LE(r[1].data[k], base + 5001) << k;
    }
    std::vector<uint16_t> first(r[1].data, r[1].data + 100);
    ASSERT_EQ(0, api.CcdBusy(d, &s));
    // Polling again after the end must not draw new noise, so the data stay as they were first
    // delivered.
    EXPECT_EQ(first, std::vector<uint16_t>(r[1].data, r[1].data + 100));
    api.CcdRelease(d);
}
