#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "qor/dataobject/data_matrix.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {
namespace {

using Moves = std::vector<double>;

// The focus search in a kernel of the test's own: the acquisition fixture's focus drive "Z"
// (1000 µm/s on the manual clock), its reflection signal peaking at z = 7 and its detector.
class Autofocus : public sim::PluginKernelTest {
public:
    Autofocus() : sim::PluginKernelTest("qor-af", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorAutofocus"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject"});
        Tree().Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so",
                    "PlugIns/Hardware/QorAcqFixture.so");
        ui::PromptService::clearLog();
    }
    ~Autofocus() override {
        StopKernel();
        ui::PromptService::clearLog();
    }
    // Each kernel starts from the defaults.
    void Prepare(HostKernel& k) override { k.SetHostOptions(HOST_NO_WRITE); }
    IQorObject* Create(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk)
            << name;
        return o;
    }
    template <class T> T& P(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    Moves& V(IQorObject* o, const char* name) { return P<Moves>(o, name, PARAM_DOUBLE | PARAM_ARRAY); }
    double& D(IQorObject* o, const char* name) { return P<double>(o, name, PARAM_DOUBLE); }
    std::int32_t& I(IQorObject* o, const char* name) { return P<std::int32_t>(o, name, PARAM_INT32); }

    IQorController* Af() {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("Controller.Autofocus", nullptr, nullptr, &o, nullptr, nullptr)) || !o)
            o = Create("Controller.Autofocus");
        return static_cast<IQorController*>(o);
    }
    // The drive (chosen by its name: the fixture's stage also has a "Z") and the reflection;
    // the autofocus in step mode without smoothing.
    void Rig() {
        drive_ = Create("Controller.FixtureFocus");
        refl_ = Create("Controller.FixtureReflection");
        D(refl_, "FocusZ") = 7;
        I(Af(), "Mode") = 0;
        P<std::string>(Af(), "Engine", PARAM_STRING) = "fixturefocus";
    }
    HResult Go(double v) {
        const std::int32_t ch = 0;
        return Af()->Go(&ch, &v, 1);
    }
    double Z() {
        double z = 0;
        const std::int32_t ch = 0;
        EXPECT_EQ(kOk, static_cast<IQorController*>(drive_)->GetStep(&ch, &z, nullptr, 1, nullptr, nullptr));
        return z;
    }
    // Targets of the drive's moves, in order.
    Moves Targets() {
        Moves t;
        const Moves& m = V(drive_, "Moves");
        for (std::size_t i = 1; i < m.size(); i += 2)
            t.push_back(m[i]);
        return t;
    }
    static Moves Scan(double from, double step, int n) {
        Moves m;
        for (int k = 0; k < n; ++k)
            m.push_back(from + step * k);
        return m;
    }
    std::int32_t State() {
        std::int32_t s = 0;
        K().GetStatus(STATUS_STATE, &s, nullptr, nullptr);
        return s;
    }
    IQorObject* drive_ = nullptr;
    IQorObject* refl_ = nullptr;
};

TEST_F(Autofocus, StepSearchScansAroundTheFirstHeightAndStopsAtThePeak) {
    Rig();
    ASSERT_EQ(Go(0), kOk);
    Moves want = Scan(-45, 5, 19);
    want.push_back(7.1); // 5 + 5 (w - b) / 2w on the reflection's curve, in tenths
    ASSERT_EQ(Targets().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(Targets()[i], want[i], 1e-9) << i;
    EXPECT_NEAR(Z(), 7.1, 1e-9);
    EXPECT_EQ(V(drive_, "Functions"), Moves{13}); // joystick locked for the search
    EXPECT_EQ(State() & 0x80, 0);
    // The next search scans around the same first height, not around 7.1; the offset is added.
    V(drive_, "Moves").clear();
    ASSERT_EQ(Go(2), kOk);
    EXPECT_NEAR(Targets().front(), -45, 1e-9);
    EXPECT_NEAR(Z(), 9.1, 1e-9);
    // 10000 returns the drive to the first height and releases the joystick.
    ASSERT_EQ(Go(10000), kOk);
    EXPECT_NEAR(Z(), 0, 1e-9);
    EXPECT_EQ(V(drive_, "Functions"), (Moves{13, 13, 12}));
    // Without a recorded first height it moves nothing.
    V(drive_, "Moves").clear();
    ASSERT_EQ(Go(10000), kOk);
    EXPECT_TRUE(Targets().empty());
}

TEST_F(Autofocus, TheApproachComesFromTheScanDirection) {
    struct Case {
        double start, end;
        Moves tail;
    };
    const Case cases[] = {{-45, 45, {4.1, 7.1}}, {45, -45, {10.1, 7.1}}};
    for (const Case& c : cases) {
        StopKernel();
        Rig();
        D(drive_, "Approach") = 3;
        double* param = &D(Af(), "Param");
        param[0] = c.start, param[1] = c.end;
        ASSERT_EQ(Go(0), kOk);
        const Moves t = Targets();
        ASSERT_GE(t.size(), 2u);
        EXPECT_NEAR(t[t.size() - 2], c.tail[0], 1e-9) << c.start;
        EXPECT_NEAR(t.back(), c.tail[1], 1e-9) << c.start;
        EXPECT_NEAR(t.front(), c.start, 1e-9);
    }
}

TEST_F(Autofocus, ContinuousSearchPicksItsSpeedFromTheReadingTime) {
    Rig();
    I(Af(), "Mode") = 1;
    ASSERT_EQ(Go(0), kOk);
    // Ten reading rounds of 2 ms: v = 5 x 5000 / 20 = 1250 µm/s; the first pass at 4 v.
    EXPECT_EQ(V(drive_, "Speeds"), (Moves{0, 100, 1, 100, 0, 5000, 1, 100, 0, 1250}));
    EXPECT_NEAR(Z(), 7, 1.0);
    const Moves& told = V(refl_, "Told");
    ASSERT_EQ(told.size(), 2u); // 0 before the first pass, then the first pass's maximum
    EXPECT_EQ(told[0], 0);
    EXPECT_GT(told[1], 900);
    // A drive that refuses speeds makes the step mode the setting.
    StopKernel();
    Rig();
    I(Af(), "Mode") = 1;
    P<std::uint32_t>(drive_, "RefuseSpeed", PARAM_UINT32) = 1;
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(I(Af(), "Mode"), 0);
    EXPECT_EQ(Targets().size(), 20u);
    EXPECT_NEAR(Z(), 7.1, 1e-9);
}

TEST_F(Autofocus, ARaisedSensitivityScansTheBoundsAgain) {
    Rig();
    D(refl_, "Answer") = 1;
    ASSERT_EQ(Go(0), kOk);
    const Moves t = Targets();
    // Half level (about 490) first missed at -5 and at 20: bounds one step further out, -10 and
    // 25; the lower one widened by 0.5: 35.5 / 5 + 1.49 -> 8 points centred on 7.25.
    ASSERT_EQ(t.size(), 19u + 8u + 1u);
    EXPECT_NEAR(t[19], -10.25, 1e-9);
    EXPECT_NEAR(t[26], 24.75, 1e-9);
    EXPECT_NEAR(Z(), 7.0, 0.15);
}

TEST_F(Autofocus, TheProfilesAreShownAsDataObjects) {
    Rig();
    I(Af(), "Profile") = 1;
    D(refl_, "Answer") = 1;
    ASSERT_EQ(Go(0), kOk);
    struct Want {
        const char* title;
        std::int32_t points;
        float first, last;
    };
    const Want want[] = {{"Profile", 19, -45, 45}, {"Profile2", 8, -10.25, 24.75}};
    for (std::int32_t k = 0; k < 2; ++k) {
        IQorObject* o = nullptr;
        ASSERT_EQ(K().LookupObject("DataMatrix", "Autofocus", nullptr, &o, nullptr, &k), kOk);
        ASSERT_NE(o, nullptr);
        const char* title = nullptr;
        K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
        EXPECT_STREQ(title, want[k].title);
        auto* m = static_cast<IQorDataMatrix*>(o);
        std::int32_t dims = 0;
        const std::int32_t* sizes = nullptr;
        ASSERT_EQ(m->GetDimensions(&dims, &sizes, nullptr, 0, nullptr), kOk);
        ASSERT_EQ(dims, 1);
        EXPECT_EQ(sizes[0], want[k].points);
        const void* axis = nullptr;
        const char *atitle = nullptr, *unit = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(m->GetAxis(-1, &axis, &count, &atitle, nullptr, &unit, 0, ELEM_FLOAT), kOk);
        ASSERT_EQ(count, want[k].points);
        EXPECT_FLOAT_EQ(static_cast<const float*>(axis)[0], want[k].first);
        EXPECT_FLOAT_EQ(static_cast<const float*>(axis)[count - 1], want[k].last);
        EXPECT_STREQ(atitle, "Depth");
        EXPECT_STREQ(unit, "µm");
        // The signal at the first point: the reflection's curve there.
        float v = 0;
        ASSERT_EQ(m->GetValue(0, &v, ELEM_FLOAT), kOk);
        const double d = (want[k].first - 7) / 10.0;
        EXPECT_NEAR(v, 10 + 1000 * std::exp(-d * d), 1e-3);
    }
}

TEST_F(Autofocus, RefusedRequestsMoveNothing) {
    struct Case {
        const char* what;
        double step, end;
        std::int32_t sensor;
        bool reflection;
        std::int32_t count;
        double start = -45;
    };
    // Settings that are no numbers, as an ini file's "nan" or "inf" gives them.
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"step 0", 0, 45, 0, true, 1},          {"start = end", 5, -45, 0, true, 1},
        {"unknown sensor", 5, 45, 7, true, 1},  {"no reflection", 5, 45, 0, false, 1},
        {"two values", 5, 45, 0, true, 2},      {"a step that is no number", nan, 45, 0, true, 1},
        {"an endless end", 5, inf, 0, true, 1}, {"a start that is no number", 5, 45, 0, true, 1, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        drive_ = Create("Controller.FixtureFocus");
        if (c.reflection) Create("Controller.FixtureReflection");
        IQorController* af = Af();
        P<std::string>(af, "Engine", PARAM_STRING) = "FixtureFocus";
        I(af, "Mode") = 0;
        I(af, "Sensor") = c.sensor;
        double* param = &D(af, "Param");
        param[2] = c.step;
        param[1] = c.end;
        param[0] = c.start;
        const std::int32_t ch[2] = {0, 0};
        const double v[2] = {0, 0};
        EXPECT_LT(af->Go(ch, v, c.count), 0);
        EXPECT_TRUE(Targets().empty());
        EXPECT_EQ(State() & 0x80, 0);
    }
}

TEST_F(Autofocus, WithoutADriveTheOperatorSetsTheFocus) {
    IQorController* af = Af();
    IQorObject* stage = nullptr; // the fixture's stage carries a "Z"
    ASSERT_EQ(K().LookupObject("Controller.FixtureStage", nullptr, nullptr, &stage, nullptr, nullptr), kOk);
    ASSERT_EQ(K().DestroyObject(stage), kOk);
    ui::PromptService::pushAnswer(ui::IDOK);
    EXPECT_EQ(Go(0), kOk);
    ui::PromptService::pushAnswer(ui::IDCANCEL);
    EXPECT_EQ(Go(3), kFail);
    EXPECT_EQ(Go(10000), kFail);
    // The origin request of Calibrate asks nothing.
    EXPECT_EQ(af->Calibrate(0, 0, 0), kOk);
    const auto log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "Set focus");
    EXPECT_EQ(log[0].type & 0xF, ui::MB_OKCANCEL);
}

TEST_F(Autofocus, ADriveThatNeverComesToRestFailsTheSearch) {
    Rig();
    P<std::uint32_t>(drive_, "Stuck", PARAM_UINT32) = 1;
    EXPECT_EQ(Go(0), kFail);
    EXPECT_EQ(Targets().size(), 1u);
    EXPECT_EQ(State() & 0x80, 0);
}

// The search keeps to the drive's limits as the kernel's moves do, and a move the drive refuses
// fails the search with the drive's answer: neither counts as arrived, and the drive is told
// nothing past its limits.
TEST_F(Autofocus, TheSearchKeepsToTheDrivesLimitsAndFailsOnARefusedMove) {
    struct Case {
        const char* what;
        std::int32_t mode; // 0 step, 1 continuous
        double lower, upper;
        std::uint32_t refuse;
        std::size_t moves; // told to the drive
    };
    const Case cases[] = {
        {"step scan past the upper limit", 0, -100, 30, 0, 16}, // -45 to 30 in steps of 5
        {"step scan past the lower limit", 0, -40, 100, 0, 0},
        {"step scan refused by the drive", 0, -100, 100, 1, 0},
        {"sweep past the lower limit", 1, -40, 100, 0, 0},
        {"sweep past the upper limit", 1, -100, 40, 0, 1}, // to -45, then the sweep to 45
        {"sweep refused by the drive", 1, -100, 100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StopKernel();
        Rig();
        I(Af(), "Mode") = c.mode;
        double* limits = &D(drive_, "Limits");
        limits[0] = c.lower;
        limits[1] = c.upper;
        P<std::uint32_t>(drive_, "RefuseMoves", PARAM_UINT32) = c.refuse;
        EXPECT_LT(Go(0), 0);
        EXPECT_EQ(Targets().size(), c.moves);
        for (const double t : Targets()) {
            EXPECT_GE(t, c.lower);
            EXPECT_LE(t, c.upper);
        }
        EXPECT_EQ(State() & 0x80, 0);
    }
}

TEST_F(Autofocus, RamanSearchSumsTheDetectorAndStopsOnTheOperatorsWord) {
    drive_ = Create("Controller.FixtureFocus");
    IQorObject* det = nullptr;
    ASSERT_EQ(K().FindObject("Detector.Fixture", nullptr, &det, nullptr, nullptr), kOk);
    D(det, "FocusZ") = 7;
    D(det, "FocusWidth") = 10;
    IQorController* af = Af();
    P<std::string>(af, "Engine", PARAM_STRING) = "FixtureFocus";
    I(af, "Mode") = 0;
    I(af, "Sensor") = 1;
    (&D(af, "Param"))[5] = 0.1;
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
    EXPECT_NEAR(Z(), 7.1, 1e-9);
    // The operator clears the stop bit while the third frame is taken: no final move.
    V(drive_, "Moves").clear();
    P<std::uint32_t>(det, "StopAtFrame", PARAM_UINT32) = P<std::uint32_t>(det, "Frames", PARAM_UINT32) + 3;
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets(), (Moves{-45, -40, -35}));
    EXPECT_EQ(State() & 0x80, 0);
    // A detector that reports more values than the zone holds gives no signal: a flat profile,
    // whose focus is the middle of the scan.
    V(drive_, "Moves").clear();
    P<std::int32_t>(det, "CountExcess", PARAM_INT32) = 100000;
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
    EXPECT_NEAR(Z(), 0, 1e-9);
}

// A wide detector full of saturated pixels: the zone's sum passes 2^32, so a 32-bit sum would
// wrap; the profile shows the whole sum at every height.
TEST_F(Autofocus, TheRamanSumHoldsMoreThanThirtyTwoBits) {
    drive_ = Create("Controller.FixtureFocus");
    IQorObject* det = nullptr;
    ASSERT_EQ(K().FindObject("Detector.Fixture", nullptr, &det, nullptr, nullptr), kOk);
    constexpr std::int32_t kColumns = 131072;
    I(det, "Columns") = kColumns;
    D(det, "Dark") = 70000; // clipped to 65535 in every pixel
    IQorController* af = Af();
    P<std::string>(af, "Engine", PARAM_STRING) = "FixtureFocus";
    I(af, "Mode") = 0;
    I(af, "Sensor") = 1;
    I(af, "Profile") = 1;
    (&D(af, "Param"))[5] = 0.1;
    ASSERT_EQ(Go(0), kOk);
    IQorObject* o = nullptr;
    const std::int32_t first = 0;
    ASSERT_EQ(K().LookupObject("DataMatrix", "Autofocus", nullptr, &o, nullptr, &first), kOk);
    ASSERT_NE(o, nullptr);
    auto* m = static_cast<IQorDataMatrix*>(o);
    const float want = 65535.0f * kColumns; // 8589803520, exact in a float
    for (std::int32_t i : {0, 9, 18}) {
        float v = 0;
        ASSERT_EQ(m->GetValue(i, &v, ELEM_FLOAT), kOk);
        EXPECT_EQ(v, want) << "point " << i;
    }
}

TEST_F(Autofocus, MovingTheMotorThroughTheKernelSearches) {
    Rig();
    ASSERT_EQ(K().MoveMotor("Autofocus", 0, nullptr, MOVE_KIND_VALUE | MOVE_WAIT, 0), kOk);
    EXPECT_NEAR(Z(), 7.1, 1e-9);
}

// ---- focus memory -------------------------------------------------------------------------------

class FocusMemory : public Autofocus {
public:
    void RigStage() {
        Rig();
        ASSERT_EQ(K().FindObject("Controller.FixtureStage", nullptr, &stage_, nullptr, nullptr), kOk);
    }
    void StageTo(double x, double y) {
        const std::int32_t ch[2] = {0, 1};
        const double v[2] = {x * 10, y * 10}; // 10 steps per µm
        EXPECT_EQ(kOk, static_cast<IQorController*>(stage_)->Go(ch, v, 2));
        V(stage_, "Moves").clear();
    }
    Moves StageMoves() { return V(stage_, "Moves"); }
    IQorObject* stage_ = nullptr;
};

TEST_F(FocusMemory, AFocusFoundNearbyIsReusedAndTheStageStepsAsideOtherwise) {
    RigStage();
    D(Af(), "Spacing") = 20;
    StageTo(0, 0);
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
    // At (15, 5): within 20 µm, the drive goes to the stored focus without a search.
    V(drive_, "Moves").clear();
    EXPECT_EQ(kOk, static_cast<IQorController*>(drive_)->Go(std::array<std::int32_t, 1>{0}.data(),
                                                            std::array<double, 1>{0}.data(), 1));
    clock.Advance(100);
    V(drive_, "Moves").clear();
    StageTo(15, 5);
    ASSERT_EQ(Go(0), kOk);
    ASSERT_EQ(Targets().size(), 1u);
    EXPECT_NEAR(Targets()[0], 7.1, 1e-9);
    // At (30, 0): the stage goes to 49.9 (beyond the first record), searches, and comes back.
    V(drive_, "Moves").clear();
    StageTo(30, 0);
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
    const Moves m = StageMoves();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], 0);
    EXPECT_NEAR(m[1], 49.9, 1e-9);
    EXPECT_EQ(m[2], 0);
    EXPECT_NEAR(m[3], 30, 1e-9);
    // At (40, 0) the new record (49.9, 0) is within reach: nothing searched, nothing moved.
    V(drive_, "Moves").clear();
    StageTo(40, 0);
    ASSERT_EQ(Go(0), kOk);
    EXPECT_TRUE(Targets().empty());
    EXPECT_TRUE(StageMoves().empty());
}

TEST_F(FocusMemory, TheTimeCriterionSkipsSearchesWithinItsWindow) {
    RigStage();
    D(Af(), "Timing") = 60;
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
    V(drive_, "Moves").clear();
    clock.Advance(30000);
    ASSERT_EQ(Go(0), kOk);
    EXPECT_TRUE(Targets().empty());
    clock.Advance(31000);
    ASSERT_EQ(Go(0), kOk);
    EXPECT_EQ(Targets().size(), 20u);
}

TEST_F(FocusMemory, TheSmallestZoneStillStepsAside) {
    RigStage();
    D(Af(), "Spacing") = 0.1;
    StageTo(0, 0);
    ASSERT_EQ(Go(0), kOk);
    StageTo(1, -1);
    ASSERT_EQ(Go(0), kOk);
    const Moves m = StageMoves();
    ASSERT_GE(m.size(), 4u);
    EXPECT_NEAR(m[1], 1.1, 1e-9);
    EXPECT_NEAR(m[3], -1.1, 1e-9);
}

TEST_F(FocusMemory, TracesGoToTheDataRoot) {
    RigStage();
    I(Af(), "Debug") = 2;
    D(Af(), "Spacing") = 20;
    StageTo(0, 0);
    ASSERT_EQ(Go(0), kOk);
    std::ifstream in(os::NativePath("c:\\af.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\norg 0\nxy: 0 0\n-45 45 step 5\nfocus 7.1\nafz: 7.1\n");
}

} // namespace
} // namespace qor::test
