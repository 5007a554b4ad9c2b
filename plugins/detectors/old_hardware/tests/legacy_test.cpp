// QorOldHardware on the legacy driver stand-ins: the drivers folder and data files, the detector
// (driver type files, gain and speed arguments, read-out, settings, one driver per process), the
// Z drive and the scanner commands, and the XY table through Stagetab32 on the stage simulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fakes.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "stage_sim.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using sim::RecordingUi;

// Lays out a drivers folder of real helper libraries and simulated drivers, on which the base
// class runs a kernel. Tests create objects by name, set their parameters in place and read the
// calls that reached each driver from the log inside the loaded library.
class LegacyTest : public sim::PluginKernelTest {
public:
    LegacyTest() : sim::PluginKernelTest("qor-legacy", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorOldHardware"});
        drivers_ = Tree().PlugIns() + "/Hardware/Drivers";
        const std::string built = std::string(QOR_TEST_BIN_DIR) + "/PlugIns/Hardware/Drivers/";
        for (const char* lib : {"Tunedex32.so", "Stagetab32.so", "Serlink32.so"})
            Put(built + lib, drivers_ + "/" + lib);
        // One simulator under three file names: the drivers of two detector types and the DDE
        // driver. Separate files are loaded as separate libraries, so each has its own log.
        Put(QOR_SIM_SENTIX, drivers_ + "/sentixAN_USB.so");
        Put(QOR_SIM_SENTIX, drivers_ + "/sentixZQ_16.so");
        Put(QOR_SIM_SENTIX, drivers_ + "/sentix32dde.so");
        Put(QOR_SIM_XCHG, drivers_ + "/xchg32.so");
        Put(QOR_SIM_ZEDMOT, drivers_ + "/zedmot32.so");
        Put(QOR_SIM_RASTRO, drivers_ + "/rastro32.so");
        os::profile::DropCache();
    }
    ~LegacyTest() override {
        // Objects write their settings back when they are destroyed, so the kernel has to stop
        // before the cache is dropped. The other way round those writes would fill the cache again
        // for the next test.
        StopKernel();
        os::profile::DropCache();
    }
    // The old file is removed first because copy_file fails on an existing target. Removal also
    // leaves a library that is still loaded from that path intact, where writing over it would
    // change code in use.
    static void Put(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        fs::remove(to);
        fs::copy_file(from, to);
    }
    // A key of an ini-format file, its folder made.
    static void Ini(const std::string& file, const char* section, const char* key, const std::string& value) {
        fs::create_directories(fs::path(file).parent_path());
        ASSERT_FALSE(os::profile::Write(file, section, key, value));
    }
    // The value is meant for the next kernel start, so a test that changes it stops the kernel
    // first. Prepare then flushes the cached writes.
    void Config(const std::string& section, const std::string& key, const std::string& value) {
        os::profile::Write(Tree().PlugIns() + "/QorConfig.ini", section, key, value);
    }
    void Prepare(HostKernel&) override { os::profile::Flush(); }
    // The cast is not checked: the caller must ask for the interface that the named object has.
    // When creation fails the test is marked as failed and the result is null.
    template <class T> T* Make(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk)
            << name;
        return static_cast<T*>(o);
    }
    // Returns the object's own storage, so an assignment sets the parameter at once. The type code
    // has to fit T. For a parameter with several values, such as "DwParam" or "Ampl", the
    // reference is to the first one and its address serves as the array.
    template <class T> T& Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return *static_cast<T*>(p);
    }
    // The calls a loaded driver copy got (the module's instance of the file).
    static Strings Calls(const std::string& file) {
        Strings out;
        void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) return out;
        auto count = reinterpret_cast<int (*)()>(dlsym(h, "qor_simlegacy_log_count"));
        auto line = reinterpret_cast<const char* (*)(int)>(dlsym(h, "qor_simlegacy_log_line"));
        for (int i = 0; count && line && i < count(); ++i)
            out.push_back(line(i));
        dlclose(h);
        return out;
    }
    // Does nothing while the driver is not loaded yet, so a test may call it ahead of the first
    // Start.
    static void Clear(const std::string& file) {
        if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            if (auto f = reinterpret_cast<void (*)()>(dlsym(h, "qor_simlegacy_clear_log"))) f();
            dlclose(h);
        }
    }
    static void Set(const std::string& file, const char* name, long value) {
        if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            if (auto f = reinterpret_cast<void (*)(const char*, long)>(dlsym(h, "qor_simlegacy_set")))
                f(name, value);
            dlclose(h);
        }
    }
    // Keeps the order of the calls. An opening parenthesis in the prefix matters where names share
    // a beginning: "set_scanner(" leaves out "set_scanner_off(0)".
    static Strings Only(const Strings& calls, const std::string& prefix) {
        Strings out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    std::string drivers_;
};

// The layout that Start and GetData read through an untyped pointer: first and last column, column
// binning, then the same for rows. Order and 32-bit width must stay as they are.
struct Area {
    std::int32_t c1, c2, cb, r1, r2, rb;
};

// The setting decides both where drivers are loaded from and where data files are read. The
// scanner's log shows the first, and a start value planted in focus.dat, read back through the
// depth controller, shows the second.
TEST_F(LegacyTest, VeltrixDirFolderRules) {
    struct Case {
        const char* what;
        const char* veltrixDir;
        std::string folder; // where the scanner driver and the data files are looked for
    };
    const std::string data = Tree().Path("data");
    const Case cases[] = {
        {"not configured: Drivers beside the module", "", drivers_},
        {"configured with a trailing separator", "D:\\Drv\\", data + "/d/Drv"},
        {"configured without one: still a folder, for code as for data", "D:\\Drv", data + "/d/Drv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel is stopped before the setting changes, so that the objects made below belong
        // to a start that has the new folder.
        StopKernel();
        Config("Application", "VeltrixDir", c.veltrixDir);
        if (c.folder != drivers_) {
            Put(QOR_SIM_RASTRO, c.folder + "/rastro32.so");
            Put(std::string(QOR_TEST_BIN_DIR) + "/PlugIns/Hardware/Drivers/Tunedex32.so",
                c.folder + "/Tunedex32.so");
        }
        Ini(c.folder + "/Dat/focus.dat", "Param", "From", "-12.5");
        auto* scanner = Make<IQorController>("Controller.OldScanner");
        const std::int32_t channel = 0;
        const double value = 0.5;
        ASSERT_EQ(scanner->Go(&channel, &value, 1), kOk);
        // Half of an amplitude of 1000 gives the 500. If the driver had come from another folder,
        // the log looked up under this path would be empty.
        EXPECT_EQ(Only(Calls(c.folder + "/rastro32.so"), "set_scanner("),
                  Strings{"set_scanner(1000,500,100,1,1)"});
        auto* depth = Make<IQorController>("Controller.OldDepth");
        double* kf = nullptr;
        std::int32_t count = 0;
        // GetKf takes the addresses of its outputs as plain words and gives back a pointer to its
        // values. The count is checked before the first one is read.
        ASSERT_EQ(depth->GetKf(0, reinterpret_cast<Word>(&kf), reinterpret_cast<Word>(&count), 0), kOk);
        ASSERT_EQ(count, 4);
        EXPECT_EQ(kf[0], -12.5);
        K().DestroyObject(scanner);
        K().DestroyObject(depth);
    }
}

// Follows hardware.dat through a full round: text is planted, the stage reads it, and destroying
// the stage writes back what it understood. The file then shows how each odd value was taken.
TEST_F(LegacyTest, DataFileKeys) {
    const std::string hardware = drivers_ + "/Dat/hardware.dat";
    const std::string longText(100, 'p');
    Ini(hardware, "Table", "PortTable", longText);
    Ini(hardware, "Table", "StepTable", "abc");
    Ini(hardware, "Table", "AccelTable", "12.7");
    // A factory copy never overwrites the working copy; a missing one is copied.
    Ini(drivers_ + "/OrDat/hardware.dat", "Table", "SpeedTable", "77");
    Ini(drivers_ + "/OrDat/focus.dat", "Param", "From", "-3");
    os::profile::Flush();
    auto* stage = Make<IQorController>("Controller.OldStage");
    ASSERT_EQ(stage->Properties(nullptr, 2, nullptr), kOk); // reads the settings
    K().DestroyObject(stage);                               // writes them back
    StopKernel();
    // Without this the reads below could be answered from memory and would not prove what reached
    // the disk.
    os::profile::DropCache();
    struct Key {
        const char* key;
        const char* text;
    };
    // PortTable has no text here because its 100 characters come back cut to 79. "abc" becomes 0
    // and "12.7" becomes 12, as these are read as whole numbers. SpeedTable was absent from the
    // working file and gets the default 50; the 77 in the factory file is ignored, since a working
    // file exists.
    const Key keys[] = {
        {"PortTable", nullptr}, {"StepTable", "0"},      {"TimeoutTable", "10"}, {"AccelTable", "12"},
        {"SpeedTable", "50"},   {"SpeedJoystick", "50"}, {"MaxSpeed", "100"},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(os::profile::ReadString(hardware, "Table", k.key, "?"),
                  k.text ? k.text : std::string(79, 'p'));
    }
    EXPECT_EQ(os::profile::ReadString(drivers_ + "/Dat/focus.dat", "Param", "From", "?"), "-3");
}

TEST_F(LegacyTest, GainAndSpeedArguments) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t dw[3];
        const char* init;
    };
    // In the rows with 0x40 the gain argument is negative, -(DwParam[0] + 1): a 2 gives -3. The
    // rows with 0x30 also carry DwParam[2] times 256, so 10 gives 2560 + 1 = 2561, or -(2560 + 3)
    // = -2563. In the row with 0x80 the speed is -(DwParam[1] + 1), here -2. Mode 0x3 leaves the
    // three fives unused.
    const Case cases[] = {
        {0x1, {0, 0, 0}, "init_detector(1,1024,1,1024,1,256,256,256,1,0,0.5)"},
        {0x3, {5, 5, 5}, "init_detector(1,1024,1,1024,1,256,256,256,1,1,0.5)"},
        {0xC0, {2, 1, 0}, "init_detector(1,1024,1,1024,1,256,256,256,-3,-2,0.5)"},
        {0x71, {2, 0, 10}, "init_detector(1,1024,1,1024,1,256,256,256,-2563,0,0.5)"},
        {0x31, {0, 0, 10}, "init_detector(1,1024,1,1024,1,256,256,256,2561,0,0.5)"},
    };
    // One detector serves all cases, which also shows that Start reads the parameters afresh each
    // time.
    auto* d = Make<IQorDetector>("Detector.OldDetector");
    const Area area{1, 1024, 1, 1, 256, 256};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Param<std::uint32_t>(d, "DetMode", PARAM_UINT32) = c.mode;
        auto* dw = &Param<std::uint32_t>(d, "DwParam", PARAM_UINT32);
        dw[0] = c.dw[0], dw[1] = c.dw[1], dw[2] = c.dw[2];
        Clear(drivers_ + "/sentix32.so");
        ASSERT_EQ(d->Start(&area, 1, 0, 0.5), kOk);
        EXPECT_EQ(Only(Calls(drivers_ + "/sentix32.so"), "init_detector"), Strings{c.init});
    }
}

TEST_F(LegacyTest, DetectorDriverFilesAndReadOut) {
    auto* d = Make<IQorDetector>("Detector.OldDetector");
    Param<std::string>(d, "DetType", PARAM_STRING) = "ZQ_16";
    // Binning two columns turns 1024 into 512, and binning all 256 rows leaves one. The read-out
    // below asks for 1024 bytes: 512 values of 2 bytes each.
    const Area area{1, 1024, 2, 1, 256, 256};
    ASSERT_EQ(d->Start(&area, 1, 0, 1.0), kOk);
    // The DDE driver under the driver's name, the type's driver as "detector", the DDE library beside.
    EXPECT_TRUE(fs::exists(drivers_ + "/sentix32.so"));
    EXPECT_TRUE(fs::exists(drivers_ + "/detector.so"));
    EXPECT_EQ(Param<std::string>(d, "DetOldType", PARAM_STRING), "ZQ_16");
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = -1, length = 0;
    void* data = nullptr;
    std::uint32_t flag = 0;
    Clear(drivers_ + "/sentix32.so");
    ASSERT_EQ(d->GetData(&area, 0, sizes, &type, &data, &origin, &length, 0, nullptr, &flag), kOk);
    EXPECT_EQ(sizes[0], 512);
    EXPECT_EQ(sizes[1], 1);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(Only(Calls(drivers_ + "/sentix32.so"), "read_detector"), Strings{"read_detector(0,1024)"});
    const auto* v = static_cast<const std::int16_t*>(data);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[511], 511);

    // Lists come by address from the driver; the temperature in kelvin.
    std::uint32_t* size = nullptr;
    std::int32_t t = 0;
    // The answer is an address inside the object or driver, hence the pointer to a pointer, and t
    // receives the type code of what lies there. Type 6 goes with the doubles of the gain list.
    ASSERT_EQ(d->GetSensorInfo("SizeGain", &size, &t), kOk);
    EXPECT_EQ(*size, 3u);
    double* gains = nullptr;
    ASSERT_EQ(d->GetSensorInfo("ValueGain", &gains, &t), kOk);
    EXPECT_EQ(t, 6);
    EXPECT_EQ(gains[2], 4.0);
    std::int32_t* celsius = nullptr;
    ASSERT_EQ(d->GetSensorInfo("Temperature", &celsius, &t), kOk);
    EXPECT_EQ(*celsius, -20);
    // Settings: the selection code, then the value with its offset; "IStar" passes the value.
    struct Setting {
        const char* name;
        std::int32_t value, type;
        Strings calls;
    };
    // Temperature adds 273, so -60 is sent as 213; Accum adds 100, so 4 is sent as 104. The same
    // sums explain refusals: -174 would become 99 and Accum -94 would become 6, below the range
    // kept for values. INT32_MAX - 99 plus 100 is one past the largest 32-bit number.
    const Setting settings[] = {
        {"Temperature", -60, 4, {"get_detector(7)", "get_detector(213)"}},
        {"Accum", 4, 3, {"get_detector(10)", "get_detector(104)"}},
        {"IStar", 7, 4, {"get_detector(9)", "get_detector(7)"}},
        {"Gain", 3, 3, {}}, // only with "DetMode" bit 4
        // Values that would reach the driver as one of its questions, or past 32 bits: nothing sent.
        {"Temperature", -174, 4, {}},
        {"Temperature", 101, 4, {}},
        {"Temperature", INT32_MAX, 4, {}},
        {"Accum", -94, 3, {}},
        {"Accum", INT32_MAX, 3, {}},
        {"Blast", INT32_MAX - 99, 3, {}},
        {"ShutterMode", 3, 3, {}},
        {"ShutterMode", -1, 3, {}},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        Clear(drivers_ + "/sentix32.so");
        std::int32_t v = s.value;
        const HResult r = d->Configure(s.name, &v, s.type);
        // An empty list of calls stands for a refusal, so the result and the log are checked
        // against each other: a failure must also have sent nothing.
        EXPECT_EQ(r, s.calls.empty() ? kFail : kOk);
        EXPECT_EQ(Only(Calls(drivers_ + "/sentix32.so"), "get_detector"), s.calls);
    }
    K().DestroyObject(d);
    StopKernel();
}

// A setting the driver does not take (name, type or value) and a state no shutter has are
// refused before the driver is prepared, and once it is prepared they reach it no more.
TEST_F(LegacyTest, SettingsAndShutterStatesTheDriverDoesNotTakeAreRefusedFirst) {
    auto* d = Make<IQorDetector>("Detector.OldDetector");
    Param<std::string>(d, "DetType", PARAM_STRING) = "AN_USB";
    struct Setting {
        const char* name;
        std::int32_t value, type;
    };
    // Some rows are wrong in just one respect. Accum 4 is accepted as type 3 in the test above and
    // is refused here as type 4; Gain needs its bit in "DetMode"; "Exposure" is no setting of this
    // driver.
    const Setting refused[] = {
        {"Temperature", INT32_MIN, 3},
        {"Temperature", -174, 4},
        {"IStar", -1, 4},
        {"IStar", INT32_MIN, 4},
        {"IStar", INT32_MAX, 4},
        {"Accum", 4, 4},
        {"Gain", 3, 3},
        {"Blast", INT32_MIN, 3},
        {"Exposure", 1, 3},
    };
    // The same questions are put twice, before the driver is prepared and after, since a refusal
    // that depended on the driver could differ between the two.
    auto ask = [&] {
        for (const Setting& s : refused) {
            std::int32_t v = s.value;
            EXPECT_EQ(d->Configure(s.name, &v, s.type), kFail) << s.name << " " << s.value;
        }
        for (std::int32_t state : {-1, 3, INT32_MIN, INT32_MAX})
            EXPECT_EQ(d->SetShutter(state), kFail) << state;
    };
    ask();
    // Preparing the driver creates this file, so its absence shows that the refusals came earlier.
    EXPECT_FALSE(fs::exists(drivers_ + "/sentix32.so")); // nothing prepared
    const Area area{1, 16, 1, 1, 4, 1};
    ASSERT_EQ(d->Start(&area, 1, 0, 1.0), kOk);
    Clear(drivers_ + "/sentix32.so");
    ask();
    // The whole log is compared, not just the settings calls, so a selection code sent ahead of a
    // refused value would show as well.
    EXPECT_EQ(Calls(drivers_ + "/sentix32.so"), Strings{});
}

TEST_F(LegacyTest, UnknownTypeAndSecondDetector) {
    auto* bad = Make<IQorDetector>("Detector.OldDetector");
    // The type becomes part of a file name. One with path separators must fail before a file is
    // copied.
    Param<std::string>(bad, "DetType", PARAM_STRING) = "..\\..\\x";
    const Area area{1, 16, 1, 1, 4, 1};
    EXPECT_EQ(bad->Start(&area, 1, 0, 1.0), kFail);
    EXPECT_FALSE(fs::exists(drivers_ + "/sentix32.so")); // nothing named by it was copied
    K().DestroyObject(bad);
    StopKernel();

    auto* first = Make<IQorDetector>("Detector.OldDetector");
    auto* second = Make<IQorDetector>("Detector.OSDDetector");
    Param<std::string>(first, "DetType", PARAM_STRING) = "AN_USB"; // the bad type was saved
    // The first detector to start takes the driver, and the second is then refused for as long as
    // the first lives.
    ASSERT_EQ(first->Start(&area, 1, 0, 1.0), kOk);
    ui.boxes.clear();
    // The driver slots fail at once; a read-out prepares the driver and tells why, once.
    EXPECT_EQ(second->Start(&area, 1, 0, 1.0), kFail);
    void* value = nullptr;
    std::int32_t type = 0;
    EXPECT_EQ(second->GetSensorInfo("Temperature", &value, &type), kFail);
    EXPECT_EQ(second->GetSensorInfo("Temperature", &value, &type), kFail);
    // Two questions, one message: the failure is remembered. The text is string 100 of the
    // module's table.
    EXPECT_EQ(ui.boxes, Strings{"Please reload Veltrix to use this detector"});
    const char* sensor = nullptr;
    std::int32_t t = 0;
    // The sensor name is answered even though this object has no driver, and it is the name listed
    // for Detector.OSDDetector in the module's strings.
    ASSERT_EQ(second->GetSensorInfo("Sensor", &sensor, &t), kOk);
    EXPECT_STREQ(sensor, "OKV_ICCD");
}

// The module stays loaded when the detector that prepared the driver goes, in the same start or
// when the program ends and starts again in the same process: the next detector prepares the
// driver and works, and nothing touches the object that went.
TEST_F(LegacyTest, TheDriverPassesToTheNextDetectorOnceItsOwnerIsDestroyed) {
    const Area area{1, 16, 1, 1, 4, 1};
    auto* first = Make<IQorDetector>("Detector.OldDetector");
    ASSERT_EQ(first->Start(&area, 1, 0, 1.0), kOk);
    K().DestroyObject(first);
    std::int32_t more = 0;
    // DestroyObject alone does not yet release the object; the idle pass does. Without it the
    // first detector would still own the driver when the next one starts.
    K().OnIdle(&more, nullptr, 0, nullptr); // the pass that releases it
    struct Case {
        const char* what;
        bool newStart;
    };
    // The order of the two cases counts: the second begins with the kernel and module state that
    // the first leaves, and its StopKernel releases the detector destroyed at the end of the
    // first.
    for (const Case c : {Case{"the same start", false}, Case{"a new start in the same process", true}}) {
        SCOPED_TRACE(c.what);
        if (c.newStart) StopKernel(); // releases every object; the module stays loaded
        ui.boxes.clear();
        auto* next = Make<IQorDetector>("Detector.OSDDetector");
        EXPECT_EQ(next->Start(&area, 1, 0, 1.0), kOk);
        std::int32_t* celsius = nullptr;
        std::int32_t t = 0;
        ASSERT_EQ(next->GetSensorInfo("Temperature", &celsius, &t), kOk);
        EXPECT_EQ(*celsius, -20);
        EXPECT_EQ(ui.boxes, Strings{});
        // While it lives, it keeps the driver: a second object is refused.
        auto* other = Make<IQorDetector>("Detector.OldDetector");
        EXPECT_EQ(other->Start(&area, 1, 0, 1.0), kFail);
        K().DestroyObject(other);
        if (!c.newStart) K().DestroyObject(next);
    }
}

TEST_F(LegacyTest, NoDataWithoutAnAcquisition) {
    auto* d = Make<IQorDetector>("Detector.OldDetector");
    const Area area{1, 1024, 1, 1, 256, 256};
    std::int32_t sizes[2] = {0, 0};
    void* data = nullptr;
    // The type, origin, length and flag outputs are passed as null, so this also covers a caller
    // that wants just the sizes and the data.
    auto read = [&] {
        return d->GetData(&area, 0, sizes, nullptr, &data, nullptr, nullptr, 0, nullptr, nullptr);
    };
    // Counts read-outs in the driver's log. Before the first Start no driver is loaded, the log is
    // empty and the count is 0.
    auto reads = [&] {
        const Strings calls = Calls(drivers_ + "/sentix32.so");
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.rfind("read_detector", 0) == 0; });
    };
    EXPECT_EQ(read(), kFail); // before any start: the driver is not asked
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(reads(), 0);
    ASSERT_EQ(d->Start(&area, 1, 0, 1.0), kOk);
    EXPECT_EQ(read(), kOk);
    EXPECT_EQ(reads(), 1);
    ASSERT_EQ(d->Stop(), kOk);
    // Reset so that a pointer left from the successful read cannot pass for an answer of the
    // failed one.
    data = nullptr;
    EXPECT_EQ(read(), kFail); // stopped: nothing of the caller's is left
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(reads(), 1);
}

TEST_F(LegacyTest, MissingReadFunctionFails) {
    // This replaces the driver of the type a new detector has by default, and has to happen before
    // Start copies it. The start still succeeds, as the absent function is needed only by the
    // read-out.
    Put(QOR_SIM_SENTIX_NOREAD, drivers_ + "/sentixAN_USB.so");
    auto* d = Make<IQorDetector>("Detector.OldDetector");
    const Area area{1, 16, 1, 1, 4, 1};
    ASSERT_EQ(d->Start(&area, 1, 0, 1.0), kOk);
    std::int32_t sizes[2] = {0, 0};
    void* data = nullptr;
    EXPECT_EQ(d->GetData(&area, 0, sizes, nullptr, &data, nullptr, nullptr, 0, nullptr, nullptr), kFail);
}

TEST_F(LegacyTest, DepthAndScannerCommands) {
    auto* depth = Make<IQorController>("Controller.OldDepth");
    const std::string zed = drivers_ + "/zedmot32.so";
    struct Step {
        const char* what;
        std::function<void()> run;
        Strings calls;
    };
    auto go = [&](std::int32_t channel, double value) { return depth->Go(&channel, &value, 1); };
    const std::int32_t channel1 = 1;
    // The steps share one controller and build on each other, so their order is part of the test.
    // After the reference, position 0 lies at -10000 for the driver, and a move to 3 is sent as
    // -9997. In the last step the list {1, 5} is refused as a whole, although channel 1 exists: no
    // stop is sent for it.
    const std::vector<Step> steps = {
        {"autofocus 10000 retracts", [&] { go(0, 10000); }, {"depth_backup(0)", "depth_return(0)"}},
        {"the next autofocus backs up first", [&] { go(0, 5); }, {"depth_backup(0)", "set_depth(0,0,5)"}},
        {"a z move", [&] { go(1, 12.5); }, {"set_depth(1,12.5,12.5)"}},
        {"a pending speed sends command 5 once",
         [&] {
             double speed = 0.5;
             depth->SetSpeed(1, &speed, 0, 0);
             go(1, 20);
             go(1, 21);
         },
         {"set_depth(5,20,5)", "set_depth(1,21,21)"}},
        {"reference: z driven to -10000, that becomes zero",
         [&] { EXPECT_EQ(kOk, depth->Calibrate(1, 1, 1)); },
         {"set_depth(1,-10000,0)"}},
        {"a z move after the reference is relative to it", [&] { go(1, 3); }, {"set_depth(1,-9997,3)"}},
        {"the piezo", [&] { go(4, 1.5); }, {"set_depth(7,1.5,1.5)"}},
        {"a stop of channels the controller lacks is refused",
         [&] {
             for (std::int32_t channel : {5, -1, INT32_MAX}) {
                 const std::int32_t list[2] = {1, channel};
                 EXPECT_EQ(depth->Stop(list, 2), kFail) << channel;
             }
             EXPECT_EQ(depth->Stop(&channel1, 1), kOk);
         },
         {"set_depth(6,0,0)"}}, // the stop of z alone
    };
    // Loads the driver. Until then Clear and Calls would find no library, and the first step would
    // lose its starting state.
    go(1, 0);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Clear(zed);
        s.run();
        Strings calls = Calls(zed);
        // Initialisation calls are left out of the comparison, because the steps are about the
        // commands that follow them.
        std::erase_if(calls, [](const std::string& c) { return c.rfind("depth_init", 0) == 0; });
        EXPECT_EQ(calls, s.calls);
    }
    double z = 0;
    std::uint32_t status = 0;
    const std::int32_t channel = 1;
    ASSERT_EQ(depth->GetStep(&channel, &z, &status, 1, nullptr, nullptr), kOk);
    // The position is counted from the reference, -9997 + 10000 = 3, and the piezo's move to 1.5
    // has not changed it.
    EXPECT_DOUBLE_EQ(z, 3.0);

    auto* scanner = Make<IQorController>("Controller.OldScanner");
    float* ampl = &Param<float>(scanner, "Ampl", PARAM_FLOAT);
    ampl[0] = 1000, ampl[1] = 800, ampl[2] = 100;
    const std::int32_t zero = 0;
    // The value scales the second amplitude, 0.5 times 800 = 400, while the first and third pass
    // unchanged. Zero is a case of its own: the scanner is switched off with a separate call
    // instead of getting an amplitude of 0.
    for (const auto& [value, call] : std::vector<std::pair<double, std::string>>{
             {0.5, "set_scanner(1000,400,100,1,1)"}, {0.0, "set_scanner_off(0)"}}) {
        ASSERT_EQ(scanner->Go(&zero, &value, 1), kOk);
        EXPECT_EQ(Calls(drivers_ + "/rastro32.so").back(), call);
    }
}

} // namespace
} // namespace qor::test
