// Detector zone, automatic exposure, autofocus and trigger words through the control, on the
// acquisition plug-in with an array detector of 1024 x 256 pixels.

#include <cmath>
#include <cstdlib>

#include "control_fixture.h"

namespace qor::automation::test {
namespace {

class SettingsTest : public ControlTest {
protected:
    SettingsTest() {
        const std::string bin = std::getenv("QOR_BIN");
        tree.AddModules(bin, "Acquisition", {"QorAcquisition"});
        tree.AddModules(bin, "Basic", {"QorDataManager"});
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/../acq-test-plugins/QorAcqFixture.so",
                  "PlugIns/Hardware/QorAcqFixture.so");
        tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorActiveXFixture.so",
                  "PlugIns/Basic/QorActiveXFixture.so");
        Host();
        *Param<std::int32_t>(Find("Detector.Fixture"), "Rows", PARAM_INT32) = 256;
        *Param<std::int32_t>(Find("Detector.Fixture"), "Columns", PARAM_INT32) = 1024;
    }
    std::uint32_t* Zone() {
        IQorObject* rec = nullptr;
        EXPECT_EQ(kOk, K().LookupObject("Recorder.ActiveX", nullptr, nullptr, &rec, nullptr, nullptr));
        static const char* kNames[6] = {"FromX", "ToX", "BinningX", "FromY", "ToY", "BinningY"};
        for (int i = 0; i < 6; ++i)
            zone_[i] = *Param<std::uint32_t>(rec, kNames[i], PARAM_UINT32);
        return zone_;
    }
    std::uint32_t zone_[6] = {};
};

// Acq with equal bounds asks for no range: one detector window, whatever the view unit makes of
// the bounds (0 nm is no number in wavenumbers, which once started a range run); a range whose
// bounds are no numbers in the view unit starts nothing.
TEST_F(SettingsTest, AcqWithoutARangeIsOneWindowInAnyViewUnit) {
    ASSERT_EQ(kOk, K().SetViewUnit("1/cm abs", 0));
    struct Case {
        double from, to;
        std::int32_t result;
    };
    const Case cases[] = {{0, 0, 0}, {600, 600, 0}, {0, 600, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, CallLong("Acq", {Long(0), Dbl(0.1), Long(1), Dbl(c.from), Dbl(c.to)}))
            << c.from << " " << c.to;
        if (c.result == 0) {
            std::uint32_t flags = 0;
            std::int32_t sizes[2] = {0, 0};
            double exposure = 0;
            IQorObject* rec = Find("Recorder.ActiveX");
            ASSERT_NE(rec, nullptr);
            ASSERT_EQ(kOk, static_cast<IQorRecorder*>(rec)->GetAcqParam(&flags, sizes, &exposure, nullptr));
            EXPECT_EQ(0x20u, flags & 0x20u) << c.from << ": not one window";
        }
        EXPECT_EQ(-1, CallLong("Acq", {Long(8), Dbl(0), Long(1), Dbl(0), Dbl(0)})); // stops the run
    }
}

TEST_F(SettingsTest, ZoneWithinTheDetectorOnly) {
    struct Case {
        std::int32_t z[6];
        std::int32_t result;
    };
    const Case cases[] = {
        {{1, 1024, 1, 1, 256, 256}, 0}, {{0, 1024, 1, 1, 256, 1}, -1},  {{1, 1025, 1, 1, 256, 1}, -1},
        {{1, 1024, 1, 1, 257, 1}, -1},  {{1, 1024, -1, 1, 256, 1}, -1}, {{1, 1024, 1, 1, 256, 0}, -1},
        {{500, 100, 1, 1, 256, 1}, 0}, // From above To is accepted
    };
    std::uint32_t stored[6] = {};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, CallLong("SetDetectorZone", {Long(c.z[0]), Long(c.z[1]), Long(c.z[2]),
                                                         Long(c.z[3]), Long(c.z[4]), Long(c.z[5])}))
            << c.z[0] << " " << c.z[1];
        if (c.result == 0)
            for (int i = 0; i < 6; ++i)
                stored[i] = static_cast<std::uint32_t>(c.z[i]);
        const std::uint32_t* now = Zone();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(stored[i], now[i]) << i; // a refused zone changes nothing
    }
    // GetDetectorZone answers the whole chip and the acquisition's binning, not the zone set.
    EXPECT_EQ(0, CallLong("SetDetectorZone", {Long(100), Long(200), Long(2), Long(10), Long(20), Long(1)}));
    std::int32_t* binning = Param<std::int32_t>(Find("Commander.Acquisition"), "AccBinning", PARAM_INT32);
    binning[0] = 3, binning[1] = 1;
    Var v[6];
    EXPECT_EQ(0, CallLong("GetDetectorZone",
                          {Ref(&v[0]), Ref(&v[1]), Ref(&v[2]), Ref(&v[3]), Ref(&v[4]), Ref(&v[5])}));
    const std::int32_t want[6] = {1, 1024, 4, 1, 256, 2};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(VT_I4, v[i]->vt) << i;
        EXPECT_EQ(want[i], v[i]->lVal) << i;
    }
}

TEST_F(SettingsTest, AutoExposureOfTheScriptAndOfTheCommander) {
    EXPECT_EQ(0, CallLong("SetAutoExposure", {Dbl(0.5), Dbl(0.1), Dbl(20), Dbl(30000)}));
    IQorObject* rec = Find("Recorder.ActiveX");
    double* script = Param<double>(rec, "ScriptAutoExpo", PARAM_DOUBLE);
    std::uint32_t* changed = Param<std::uint32_t>(rec, "AutoExpoChanged", PARAM_UINT32);
    EXPECT_EQ((std::vector<double>{0.5, 0.1, 20, 30000}), std::vector<double>(script, script + 4));
    EXPECT_EQ(1u, *changed);
    // Mode 0: a text leaves its element; an integer and a float are converted.
    *changed = 0;
    VARIANT f;
    VariantInit(&f);
    f.vt = VT_R4, f.fltVal = 2.5f;
    EXPECT_EQ(0, CallLong("SetAutoExposureEx", {Long(0), Long(1), Str("fast"), f, Dbl(40000)}));
    EXPECT_EQ((std::vector<double>{1, 0.1, 2.5, 40000}), std::vector<double>(script, script + 4));
    EXPECT_EQ(1u, *changed);
    // Mode 1 writes the commander's own values and leaves the flag; mode 2 reads them back.
    *changed = 0;
    EXPECT_EQ(0, CallLong("SetAutoExposureEx", {Long(1), Dbl(0.25), Dbl(0.05), Dbl(5), Dbl(12345)}));
    double* own = Param<double>(Find("Commander.Acquisition"), "AutoExpo", PARAM_DOUBLE);
    EXPECT_EQ((std::vector<double>{0.25, 0.05, 5, 12345}), std::vector<double>(own, own + 4));
    EXPECT_EQ(0u, *changed);
    Var out[4];
    EXPECT_EQ(
        0, CallLong("SetAutoExposureEx", {Long(2), Ref(&out[0]), Ref(&out[1]), Ref(&out[2]), Ref(&out[3])}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(VT_R8, out[i]->vt);
        EXPECT_EQ(own[i], out[i]->dblVal);
    }
}

// The detector's shutter as a motor: a whole state reaches the detector; what is no state (no
// number, a fraction, past 32 bits) is refused with the reason and the shutter is left as it was.
TEST_F(SettingsTest, TheDetectorShutterTakesOnlyAWholeState) {
    auto* shutter = Param<std::int32_t>(Find("Detector.Fixture"), "Shutter", PARAM_INT32);
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(0, CallLong("MoveMotor", {Str("DetectorShutter"), Dbl(1), Str(""), Long(0)}));
    EXPECT_EQ(1, *shutter);
    EXPECT_EQ(0, CallLong("MoveMotor", {Str("DetectorShutter"), Dbl(0), Str(""), Long(0)}));
    EXPECT_EQ(0, *shutter);
    *shutter = 7;
    for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 2.5, -0.5, 2147483648.0, -2147483649.0}) {
        EXPECT_EQ(-1, CallLong("MoveMotor", {Str("DetectorShutter"), Dbl(value), Str(""), Long(0)})) << value;
        EXPECT_EQ("invalid shutter state", LastError()) << value;
        EXPECT_EQ(7, *shutter) << value;
    }
}

TEST_F(SettingsTest, AutoFocusModes) {
    *Param<double>(Find("Commander.Acquisition"), "AutoShift", PARAM_DOUBLE) = 0.2505;
    EXPECT_EQ(250, CallLong("AutoFocus", {Long(3)}));
    std::uint32_t* paramD = Param<std::uint32_t>(Find("Controller.OldDepth"), "ParamD", PARAM_UINT32);
    EXPECT_EQ(0, CallLong("AutoFocus", {Long(12)}));
    EXPECT_EQ(2u, paramD[5]);
    EXPECT_EQ(0u, paramD[4]);
    EXPECT_EQ(0, CallLong("AutoFocus", {Long(7)})); // nothing
    EXPECT_EQ(2u, paramD[5]);
    // Mode 4: bit 0x100 or 0x200 of the main detector's acquisition mode.
    std::uint32_t* mode = Param<std::uint32_t>(Find("Commander.Acquisition"), "AcqMode", PARAM_UINT32);
    const std::uint32_t saved = mode[1];
    mode[1] = saved & ~0x300u;
    mode[2] = 0x200;
    EXPECT_EQ(0, CallLong("AutoFocus", {Long(4)}));
    mode[1] |= 0x200;
    EXPECT_EQ(1, CallLong("AutoFocus", {Long(4)}));
}

TEST_F(SettingsTest, TriggerWords) {
    IQorObject* launcher = Find("Commander.VBSLauncher");
    std::uint32_t* triggerMode = Param<std::uint32_t>(launcher, "TriggerMode", PARAM_UINT32);
    std::uint32_t* func = Param<std::uint32_t>(launcher, "TriggerFunc", PARAM_UINT32);
    struct Case {
        std::uint32_t mode, func;
        const char* word;
        std::int32_t result;
    };
    const Case cases[] = {
        {0x4000, 3, "dark", 1}, {0x0, 3, "Dark", 0},       {0, 0, "BeforeAcq", 1},  {0, 1, "BeforeAcq", 0},
        {0, 5, "AFTERDARK", 1}, {0, 1, "AfterAcq", 1},     {0, 10, "BeforeAll", 1}, {0, 20, "AfterAll", 1},
        {0, 10, "AfterAll", 0}, {0x4000, 0, "Unknown", 0},
    };
    for (const Case& c : cases) {
        *triggerMode = c.mode, *func = c.func;
        EXPECT_EQ(c.result, CallLong("GetTriggerMode", {Str(c.word)})) << c.word << " " << c.func;
    }
    *Param<std::uint32_t>(Find("Recoder.VBSAutoLinearity"), "ScheduledTrigger", PARAM_UINT32) = 1;
    EXPECT_EQ(1, CallLong("GetTriggerMode", {Str("ScheduledCalibration")}));
    EXPECT_EQ(0, CallLong("GetTriggerMode", {Str("ScheduledCalibration")}));
}

} // namespace
} // namespace qor::automation::test
