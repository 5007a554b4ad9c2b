// "Detector.Andor": initialisation, camera choice, gains, speeds, cooling, Fleetmap values,
// driver switching, the messages of a missing or failing driver and faulty cameras.
#include <fstream>
#include <functional>
#include <sstream>

#include "andor_fixture.h"

namespace qor::test {
namespace {

using Strings = std::vector<std::string>;

// Initialisation reads "Name" as the wish and writes back the name of the camera it took, head
// plus " sn-" plus serial, so "DU401" with serial 11 becomes "DU401 sn-11". The width confirms
// that the chosen camera is really the current one and not just the one named.
TEST_F(AndorTest, CameraChoiceByName) {
    struct Case {
        const char* what;
        int cameras;
        const char* name;
        const char* expectedName;
        std::int32_t expectedWidth;
    };
    const Case cases[] = {
        {"the named camera of two", 2, "DV420 sn-22", "DV420 sn-22", 2048},
        {"a name that matches none leaves the last camera", 2, "nobody", "DV420 sn-22", 2048},
        {"the first of two by name", 2, "DU401 sn-11", "DU401 sn-11", 1024},
        {"one camera, no name", 1, "", "DU401 sn-11", 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        SimAndor& sim = Driver();
        sim.AddCamera("DU401", 11, 1024, 128);
        if (c.cameras > 1) sim.AddCamera("DV420", 22, 2048, 256);
        IQorDetector* d = NewDetector();
        // The name has to be set between creation and Ready(), since Ready() initialises the
        // camera and makes the choice.
        Param<std::string>(d, "Name", PARAM_STRING) = c.name;
        ASSERT_EQ(Ready(d), kOk);
        EXPECT_EQ(Param<std::string>(d, "Name", PARAM_STRING), c.expectedName);
        std::int32_t w = 0, h = 0;
        d->GetDetectorInfo(&w, &h, nullptr, nullptr);
        EXPECT_EQ(w, c.expectedWidth);
        void* list = nullptr;
        std::int32_t type = 0;
        ASSERT_EQ(d->GetSensorInfo("DetectorList", &list, &type), kOk);
        EXPECT_EQ(type, 0x10001);
        // The list holds every camera in the order it was added, whichever one was chosen.
        Strings expected = {"DU401 sn-11"};
        if (c.cameras > 1) expected.push_back("DV420 sn-22");
        EXPECT_EQ(*static_cast<Strings*>(list), expected);
        // A name that matches nothing falls back without a message to the user.
        EXPECT_TRUE(Prompts().empty());
    }
}

// A gain code counts through channels, then speeds, then gains, with the gain running fastest and
// channel 1 ahead of channel 0. With two of each, code 3 is 0*4 + 1*2 + 1: channel 1, speed 1,
// gain 1. Code 4 is 1*4 + 0*2 + 0: channel 0, speed 0, gain 0. The older library has no channel
// step, so code 2 is speed 1, gain 0.
TEST_F(AndorTest, GainListAndCodes) {
    struct Case {
        const char* what;
        const char* library;
        // Left empty where the list was already checked by an earlier row for the same library;
        // the loop then skips the comparison.
        Strings texts;
        std::int32_t index; // chosen with Configure "GainIndex"
        Strings sent;
    };
    // The order of the rows matters. The second expects no calls only because the first left code
    // 3 selected on the same detector, and the third must differ from it to send anything.
    const Case cases[] = {
        {"two channels, two speeds, two gains: channel 1 first",
         QOR_SIM_ANDOR_LIBRARY,
         {"x1, 3MHz", "x4, 3MHz", "x1, 50kHz", "x4, 50kHz", "x1, 3MHz", "x4, 3MHz", "x1, 50kHz", "x4, 50kHz"},
         3,
         {"SetADChannel(1)", "SetHSSpeed(0,1)", "SetPreAmpGain(1)"}},
        {"the same code again sends nothing", QOR_SIM_ANDOR_LIBRARY, {}, 3, {}},
        {"channel 0, fast speed, low gain",
         QOR_SIM_ANDOR_LIBRARY,
         {},
         4,
         {"SetADChannel(0)", "SetHSSpeed(0,0)", "SetPreAmpGain(0)"}},
        {"the older speed functions: one pass, no channel sent",
         QOR_SIM_ANDOR_OLD_LIBRARY,
         {"x1, 2MHz", "x4, 2MHz", "x1, 500kHz", "x4, 500kHz"},
         2,
         {"SetHorizontalSpeed(1)", "SetPreAmpGain(0)"}},
    };
    IQorDetector* d = nullptr;
    const char* loaded = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (loaded != c.library) {
            StopKernel();
            SimAndor& sim = Driver(c.library);
            const bool old = c.library == std::string(QOR_SIM_ANDOR_OLD_LIBRARY);
            // Speeds are given in MHz and shown in kHz below 1 MHz: 0.05 is listed as "50kHz" and
            // 0.5 as "500kHz". The older library gets two channels as well, yet its list has four
            // entries, not eight.
            sim.AddCamera("DU401", 11, 1024, 128, 2,
                          old ? std::vector<float>{2.0f, 0.5f} : std::vector<float>{3.0f, 0.05f},
                          {1.0f, 4.0f});
            d = NewDetector();
            ASSERT_EQ(Ready(d), kOk);
            loaded = c.library;
        }
        if (!c.texts.empty()) {
            void* list = nullptr;
            std::int32_t type = 0;
            ASSERT_EQ(d->GetSensorInfo("GainList", &list, &type), kOk);
            EXPECT_EQ(*static_cast<Strings*>(list), c.texts);
        }
        sims_.begin()->second->ClearLog();
        std::int32_t index = c.index;
        ASSERT_EQ(d->Configure("GainIndex", &index, 4), kOk);
        EXPECT_EQ(Only(sims_.begin()->second->Log(), {"SetAD", "SetHS", "SetHorizontal", "SetPreAmp"}),
                  c.sent);
    }
}

// AddCamera's defaults give one channel, one speed and one gain, so there is nothing to choose
// from. The request answers kFail but still sets the pointer to a list with the single text "1",
// which a caller may read despite the failure.
TEST_F(AndorTest, SingleGainListFails) {
    Driver().AddCamera("DU401", 11, 1024, 128);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    void* list = nullptr;
    std::int32_t type = 0;
    EXPECT_EQ(d->GetSensorInfo("GainList", &list, &type), kFail);
    EXPECT_EQ(*static_cast<Strings*>(list), Strings{"1"});
}

// The speed is sent during initialisation, so "VSpeed" and "Mode" are set before Ready(). The
// recommended index 2 is the slowest of the three at 8 µs, while the fastest measured is index 1
// at 2 µs; that way the two rules can never give the same call by accident.
TEST_F(AndorTest, VerticalSpeedChoice) {
    struct Case {
        std::int32_t vSpeed;
        std::int32_t mode;
        const char* sent;
    };
    // Speeds 4, 2 and 8 µs; the library recommends index 2.
    const Case cases[] = {
        {-1, 2704, "SetVSSpeed(2)"},         // fastest recommended
        {-1, 2704 | 0x400, "SetVSSpeed(1)"}, // Fleetmap: the fastest measured
        {-2, 2704 | 0x400, "SetVSSpeed(2)"}, // always the recommended one
        {0, 2704, "SetVSSpeed(0)"},          // an index in range
        {7, 2704, "SetVSSpeed(1)"},          // out of range: the fastest measured
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vSpeed);
        StopKernel();
        SimAndor& sim = Driver();
        sim.AddCamera("DU401", 11, 1024, 128, 1, {1.0f}, {1.0f}, {4.0f, 2.0f, 8.0f}, 2);
        IQorDetector* d = NewDetector();
        Param<std::int32_t>(d, "VSpeed", PARAM_INT32) = c.vSpeed;
        Param<std::int32_t>(d, "Mode", PARAM_INT32) = c.mode;
        ASSERT_EQ(Ready(d), kOk);
        // The log is not cleared after Ready(), so a single expected entry also means that the
        // speed is sent exactly once during initialisation.
        EXPECT_EQ(Only(sim.Log(), {"SetVSSpeed"}), Strings{c.sent});
    }
}

// All rows run in order on one camera and build on each other. The cooler switches between 19 and
// 20 degrees. A GainEM of -101 sets the EM gain to 0 and then selects amplifier 1; going back to
// 150 selects amplifier 0 first and then sets the gain. Repeating 150 sends nothing.
TEST_F(AndorTest, CoolerAndEmGain) {
    struct Case {
        const char* setting;
        std::int32_t value;
        Strings sent;
    };
    const Case cases[] = {
        {"Temperature", 20, {"SetTemperature(20)", "CoolerOFF()"}},
        {"Temperature", 19, {"SetTemperature(19)", "CoolerON()"}},
        {"GainEM", 300, {}},
        {"GainEM", -101, {"SetEMCCDGain(0)", "SetOutputAmplifier(1)"}},
        {"GainEM", 150, {"SetOutputAmplifier(0)", "SetEMCCDGain(150)"}},
        {"GainEM", 150, {}},
    };
    SimAndor& sim = Driver();
    sim.AddCamera("DU970", 5, 1600, 200);
    IQorDetector* d = NewDetector();
    Param<std::int32_t>(d, "Type", PARAM_INT32) = 1;
    ASSERT_EQ(Ready(d), kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value));
        sim.ClearLog();
        std::int32_t v = c.value;
        ASSERT_EQ(d->Configure(c.setting, &v, 4), kOk);
        EXPECT_EQ(Only(sim.Log(), {"SetTemperature", "Cooler", "SetEMCCD", "SetOutputAmp"}), c.sent);
        // The parameter follows the setting even in the rows where nothing was sent to the driver.
        EXPECT_EQ(Param<std::int32_t>(d, c.setting, PARAM_INT32), c.value);
    }
    // A value of the wrong type is refused.
    std::int32_t v = 5;
    // The value 5 is well inside the accepted range, so only the type code 3, where the rows above
    // pass 4, can cause the refusal.
    EXPECT_EQ(d->Configure("Temperature", &v, 3), kFail);
}

// Values no camera takes are refused before anything reaches the driver: a set point below
// absolute zero or far above the room, a shutter state or mode other than closed, open, automatic,
// a count below none or past what a camera holds, a gain index or EM gain past any list or range.
// A refused count or gain is not kept: the next start sends what was there before.
TEST_F(AndorTest, OutOfRangeSettingsReachNoDriver) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU970", 5, 1600, 200);
    IQorDetector* d = NewDetector();
    Param<std::int32_t>(d, "Type", PARAM_INT32) = 1;
    ASSERT_EQ(Ready(d), kOk);
    // Kept for comparison after the refusals. The setting is called "ShutterMode" in Configure,
    // but its stored value is the parameter "ShutMode".
    const std::int32_t shutMode = Param<std::int32_t>(d, "ShutMode", PARAM_INT32);
    // Several rows sit one step outside a bound: -274 and 101 around -273 to 100, 65536 above the
    // Accum limit of 65535, -2 below the lowest gain index of -1, and -65537 and 65536 around the
    // EM gain range. The 32-bit extremes would expose a check that does arithmetic on the value
    // before comparing it.
    struct Case {
        const char* setting;
        std::int32_t value, type;
    } cases[] = {
        {"Temperature", -274, 4},      {"Temperature", 101, 4},
        {"Temperature", INT32_MIN, 4}, {"Temperature", INT32_MAX, 4},
        {"ShutterMode", 3, 3},         {"ShutterMode", -1, 3},
        {"ShutterMode", INT32_MIN, 3}, {"Accum", -1, 3},
        {"Accum", INT32_MIN, 3},       {"Accum", 65536, 3},
        {"Accum", INT32_MAX, 3},       {"Blast", -1, 3},
        {"Blast", INT32_MIN, 3},       {"Blast", INT32_MAX, 3},
        {"GainIndex", -2, 4},          {"GainIndex", INT32_MIN, 3},
        {"GainIndex", INT32_MAX, 4},   {"GainEM", -65537, 4},
        {"GainEM", 65536, 4},          {"GainEM", INT32_MIN, 3},
        {"GainEM", INT32_MAX, 4},
    };
    const std::int32_t gainIndex = Param<std::int32_t>(d, "GainIndex", PARAM_INT32);
    const std::int32_t gainEm = Param<std::int32_t>(d, "GainEM", PARAM_INT32);
    for (const Case& c : cases) {
        sim.ClearLog();
        std::int32_t v = c.value;
        EXPECT_EQ(d->Configure(c.setting, &v, c.type), kFail) << c.setting << " " << c.value;
        // The whole log is compared, not just the setters, so a refused value may not even cause a
        // query to the driver.
        EXPECT_EQ(sim.Log(), Strings{}) << c.setting << " " << c.value;
    }
    EXPECT_EQ(Param<std::int32_t>(d, "ShutMode", PARAM_INT32), shutMode);
    EXPECT_EQ(Param<std::int32_t>(d, "GainIndex", PARAM_INT32), gainIndex);
    EXPECT_EQ(Param<std::int32_t>(d, "GainEM", PARAM_INT32), gainEm);
    sim.ClearLog();
    const Area area{1, 1600, 1, 1, 200, 200};
    ASSERT_EQ(d->Start(&area, 1, 0, 0.1), kOk);
    ASSERT_EQ(WaitIdle(d), kOk);
    // A refused count that had been stored would show up here: a Blast of 5, for instance, makes a
    // start send SetNumberKinetics(6).
    EXPECT_EQ(Only(sim.Log(), {"SetNumberAccumulations", "SetNumberKinetics", "SetEMCCDGain"}), Strings{});
    // The direct method must refuse the same states as the "ShutterMode" setting, again without a
    // driver call.
    for (std::int32_t state : {3, -1, 16, INT32_MIN, INT32_MAX}) {
        sim.ClearLog();
        EXPECT_EQ(d->SetShutter(state), kFail) << state;
        EXPECT_EQ(sim.Log(), Strings{}) << state;
    }
    // The bounds themselves are taken.
    for (std::int32_t t : {-273, 100}) {
        std::int32_t v = t;
        EXPECT_EQ(d->Configure("Temperature", &v, 4), kOk) << t;
    }
    // Accepted values are kept, so this block has to stay behind the parameter comparisons and the
    // start above; a GainEM of 65535 set earlier would break both the comparison and the expected
    // empty log.
    const Case edges[] = {{"Accum", 0, 3},      {"Accum", 65535, 3},   {"Blast", 0, 3},
                          {"GainIndex", -1, 4}, {"GainEM", -65536, 4}, {"GainEM", 65535, 4}};
    for (const Case& c : edges) {
        std::int32_t v = c.value;
        EXPECT_EQ(d->Configure(c.setting, &v, c.type), kOk) << c.setting << " " << c.value;
    }
    sim.ClearLog();
    EXPECT_EQ(d->SetShutter(1), kOk);
    // The arguments are type 1, the requested mode 1, and closing and opening times of 0 ms.
    EXPECT_EQ(Only(sim.Log(), {"SetShutter"}), Strings{"SetShutter(1,1,0,0)"});
}

// The timing values depend on the camera type, the chip size and the Fleetmap gain, and a
// combination without an entry fails: an EMCCD of height 200 or 400 has values, one of height 300
// has none.
TEST_F(AndorTest, FleetmapTimingValues) {
    struct Case {
        const char* what;
        std::int32_t type, width, height, fleetmapGain, optFleetmap;
        HResult result;
        // Compared only when the row expects success, so failing rows leave it at zero.
        double values[3];
    };
    const Case cases[] = {
        {"iDus 1024", 0, 1024, 128, 0, 0, kOk, {48, 150, 48}},
        {"iDus 2048 gain 2", 0, 2048, 128, 2, 0, kOk, {38, 75, 38}},
        {"iDus 2048 gain 3", 0, 2048, 128, 3, 0, kFail, {}},
        {"EMCCD height 200 gain 7", 1, 1600, 200, 7, 0, kOk, {110, 160, 160}},
        {"EMCCD height 400 gain 0", 1, 1600, 400, 0, 0, kOk, {4.5, 5, 5}},
        {"EMCCD height 300", 1, 1600, 300, 0, 0, kFail, {}},
        {"iVac gain 11", 4, 1024, 128, 11, 0, kOk, {50, 80, 50}},
        {"iVac from the arrays the table filled", 4, 1024, 128, 4, 1, kOk, {7, 3, 7}},
        {"CCD", 2, 1024, 128, 0, 0, kFail, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        SimAndor& sim = Driver();
        sim.AddCamera("X", 1, c.width, c.height);
        Config("Detector.Andor(0)", "Type", std::to_string(c.type));
        Config("Detector.Andor(0)", "OptFleetmap", std::to_string(c.optFleetmap));
        Config("Detector.Andor(0)", "Path", "C:\\Andor");
        // No folder is passed, so "Path" keeps the value read from the configuration instead of
        // being overwritten.
        IQorDetector* d = NewDetector("Detector.Andor", nullptr);
        // Creating the detector has started the kernel, which wrote these lines to the file.
        // Config() appends, so without the clear the next row would add a second "Type" to the
        // same section.
        config_.clear();
        Param<std::int32_t>(d, "FleetmapGain", PARAM_INT32) = c.fleetmapGain;
        double* values = nullptr;
        std::int32_t type = 0;
        // The request works without Ready() before it, although the answer depends on the chip
        // size.
        const HResult r = d->GetSensorInfo("Fleetmap", &values, &type);
        EXPECT_EQ(r, c.result);
        if (Succeeded(r)) {
            EXPECT_EQ(type, 0x80006);
            for (int i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(values[i], c.values[i]) << i;
        }
    }
}

// Only one of the two drivers is initialised at a time: using the second detector shuts down the
// first one's library, and returning to the first reverses this. The logs are never cleared, so
// each expectation is the full history of that library.
TEST_F(AndorTest, DriverSwitchingBetweenTheTwoNames) {
    // Two folders mean two copied files, and therefore two loaded libraries with separate cameras
    // and logs. One shared file would mix the calls of both detectors.
    SimAndor& a = Driver(QOR_SIM_ANDOR_LIBRARY, "C:\\AndorA");
    SimAndor& b = Driver(QOR_SIM_ANDOR_LIBRARY, "C:\\AndorB");
    a.AddCamera("DU401", 1, 1024, 128);
    b.AddCamera("DV420", 2, 2048, 256);
    Config("Detector.Andor(0)", "Path", "C:\\AndorA");
    Config("Detector.Andor2(0)", "Path", "C:\\AndorB");
    IQorDetector* first = NewDetector("Detector.Andor", nullptr);
    IQorDetector* second = NewDetector("Detector.Andor2", nullptr);
    const Strings both = {"Initialize", "ShutDown"};
    ASSERT_EQ(Ready(first), kOk);
    EXPECT_EQ(Only(a.Log(), both), Strings{"Initialize()"});
    ASSERT_EQ(Ready(second), kOk);
    EXPECT_EQ(Only(a.Log(), both), (Strings{"Initialize()", "ShutDown()"}));
    EXPECT_EQ(Only(b.Log(), both), Strings{"Initialize()"});
    EXPECT_EQ(Param<std::string>(second, "Name", PARAM_STRING), "DV420 sn-2");
    ASSERT_EQ(Ready(first), kOk);
    EXPECT_EQ(Only(a.Log(), both), (Strings{"Initialize()", "ShutDown()", "Initialize()"}));
    EXPECT_EQ(Only(b.Log(), both), (Strings{"Initialize()", "ShutDown()"}));
}

TEST_F(AndorTest, MissingOrFailingDriverMessages) {
    struct Case {
        const char* what;
        const char* library; // null: none in the folder
        unsigned initResult;
        int width, height;
        const char* prompt;
    };
    const Case cases[] = {
        {"no library", nullptr, 20002, 1024, 128, "Andor: Can not find driver"},
        {"no Initialize", QOR_SIM_ANDOR_NOINIT_LIBRARY, 20002, 1024, 128, "Andor: Can not load driver"},
        {"Initialize fails", QOR_SIM_ANDOR_LIBRARY, 20992, 1024, 128, "Andor: Can not initialize"},
        {"a chip of 0 x 0", QOR_SIM_ANDOR_LIBRARY, 20002, 0, 0, "Andor: Can not initialize"},
        {"a chip 100000 wide", QOR_SIM_ANDOR_LIBRARY, 20002, 100000, 128, "Andor: Can not initialize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        sims_.clear();
        // The prompt log outlives the kernel, so it is emptied for each row; the check at the end
        // compares its complete contents.
        ui::PromptService::clearLog();
        if (c.library) {
            SimAndor& sim = Driver(c.library);
            sim.AddCamera("DU401", 1, c.width, c.height);
            sim.Set("qor_simandor_set_init_result", c.initResult);
        }
        IQorDetector* d = NewDetector();
        EXPECT_EQ(Ready(d), kFail);
        const Area area{1, 10, 1, 1, 10, 1};
        EXPECT_EQ(d->Start(&area, 1, 0, 0.1), kFail);
        std::uint32_t busy = 0;
        EXPECT_EQ(d->GetStatus(&busy), kFail);
        EXPECT_EQ(Prompts(), Strings{c.prompt}); // once, then E_FAIL without another attempt
    }
}

TEST_F(AndorTest, GarbageCameraCountKeepsTheRealCameras) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 1024, 128);
    sim.AddCamera("DV420", 2, 2048, 256);
    sim.SetInt("qor_simandor_set_reported_cameras", 1000);
    IQorDetector* d = NewDetector();
    void* list = nullptr;
    std::int32_t type = 0;
    ASSERT_EQ(d->GetSensorInfo("DetectorList", &list, &type), kOk);
    EXPECT_EQ(*static_cast<Strings*>(list), (Strings{"DU401 sn-1", "DV420 sn-2"}));
    // Pressing "Detect" again lists each camera once.
    ASSERT_EQ(d->GetSensorInfo("DetectorList", &list, &type), kOk);
    EXPECT_EQ(static_cast<Strings*>(list)->size(), 2u);
}

TEST_F(AndorTest, TraceFileBytes) {
    SimAndor& sim = Driver();
    sim.AddCamera("DU401", 1, 1024, 255);
    IQorDetector* d = NewDetector();
    ASSERT_EQ(Ready(d), kOk);
    const std::string file = os::NativePath("c:\\andor.txt");
    std::filesystem::remove(file);
    // Tracing is switched on after Ready(), so the expected text starts with the temperature
    // setting and holds nothing from initialisation.
    Param<std::int32_t>(d, "Debug", PARAM_INT32) = 1;
    std::int32_t t = 19;
    d->Configure("Temperature", &t, 4);
    // Makes SetImage answer 20066, which the trace shows as ERR66, the code less 20000.
    sim.Set("qor_simandor_set_image_result", 20066);
    const Area area{1, 1024, 3, 1, 255, 1};
    EXPECT_EQ(d->Start(&area, 1, 0, 0.5), kFail);
    // The file is read while the detector still exists, so every line must have reached the disk
    // by the time Start returns. Binary mode keeps line ends as written.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The set point, the cooler, the read mode, the two exposures of the first start, the
    // shutter, then the rejected area with the library's error.
    EXPECT_EQ(text.str(), "SetTemperature 19\n"
                          "CoolerON\n"
                          "shutter 0\n"
                          "SetReadMode 4\n"
                          "SetAcquisitionMode 1\n"
                          "SetExposureTime 500\n"
                          "SetImage ERR66 3 1 1\n"
                          " 1023 1 255\n");
    EXPECT_EQ(Prompts(), Strings{"Andor: Detector zone:\n[1,1024]/3\n[1,255]/1"});
}

TEST_F(AndorTest, FaultyCamerasFailWithinABound) {
    struct Case {
        const char* what;
        const char* fault;
        unsigned value;
        bool failsInStatus;
    };
    const Case cases[] = {
        {"a camera that stays busy", "qor_simandor_set_busy_polls", 0xFFFFFFFFu, true},
        {"GetStatus answers an error", "qor_simandor_set_status_result", 20075, true},
        {"short data", "qor_simandor_set_short_data", 20067, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        SimAndor& sim = Driver();
        sim.AddCamera("DU401", 1, 16, 4);
        IQorDetector* d = NewDetector();
        const Area area{1, 16, 1, 1, 4, 4};
        ASSERT_EQ(Ready(d), kOk);
        // This fault takes a signed count, so -1 is passed and the value in the row is not used.
        if (std::string(c.fault) == "qor_simandor_set_busy_polls")
            sim.SetInt(c.fault, -1);
        else
            sim.Set(c.fault, c.value);
        ASSERT_EQ(d->Start(&area, 1, 0, 1.0), kOk);
        // Taken after Start, so that the two-second wait of a first start does not count towards
        // the bound.
        const std::uint64_t t0 = clock.Milliseconds();
        const HResult status = WaitIdle(d);
        if (c.failsInStatus) {
            EXPECT_EQ(status, kFail);
            // The limit is the 1000 ms exposure, 5000 ms more, and 200 ms of slack for the polling
            // steps. WaitIdle would poll for about 10 s and then answer kOk, so the kFail expected
            // above can only come from GetStatus itself.
            EXPECT_LE(clock.Milliseconds() - t0, 1000u + 5000u + 200u);
        } else {
            // Missing data does not show in the status; the failure appears only when the frame is
            // fetched.
            EXPECT_EQ(status, kOk);
            EXPECT_EQ(Data(d, &area).result, kFail);
        }
    }
}

} // namespace
} // namespace qor::test
