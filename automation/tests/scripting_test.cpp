// Acquisition, motors, treatments and the small services as a script drives them: the decoding
// of Acq's mode, the acquisition id, motor requests of the launcher, formula and filter runs
// polled to their end, and the information of data objects.

#include <cmath>
#include <filesystem>

#include "control_fixture.h"

namespace qor::automation::test {
namespace {

class ScriptingTest : public ControlTest {
protected:
    ScriptingTest() {
        // The launcher fixture first, so that its "Commander.Filter" is the one created.
        std::filesystem::rename(tree.Path("PlugIns/Basic/QorLauncherFixture.so"),
                                (std::filesystem::create_directories(tree.Path("PlugIns/Acquisition")),
                                 tree.Path("PlugIns/Acquisition/QorLauncherFixture.so")));
        Host();
    }
    IQorRecorder* Recorder() { return static_cast<IQorRecorder*>(Find("Recorder.ActiveX")); }
    // The fixture's motor "Focus"; null (and a test failure) when the kernel cannot make it.
    IQorObject* CreateMotor() {
        IQorObject* motor = nullptr;
        EXPECT_EQ(kOk, K().CreateObject("Controller.Motor", nullptr, &motor, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
        return motor;
    }
    // The kernel's change count: each move it takes counts one.
    std::int32_t ChangeCount() {
        Word moves = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
        return static_cast<std::int32_t>(moves);
    }
};

TEST_F(ScriptingTest, AcqDecodesItsModeIntoTheRecorder) {
    struct Case {
        std::int32_t mode;
        double time, from, to;
        std::uint32_t scanning, spike, show, rtd, kind;
        std::uint32_t flagsIn, flagsOut;
    } cases[] = {
        // Auto scanning, spike filter 2, show, real-time display, spectrum, auto exposure.
        {1215, 0, 500, 500, 1, 2, 1, 1, 0, 0x2, 0x20 | 0x8 | 0x400 | 0x2000 | 0x800000},
        {0, 1.0, 500, 600, 0, 0, 0, 0, 0, 0x20 | 0x400 | 0x2000 | 0x2, 0x2},
        {301, 0.5, 500, 500, 0, 3, 0, 0, 1, 0, 0x20 | 0x800000 | 0x2},
        {1405, 2, 500, 500, 1, 4, 0, 1, 0, 0x800000, 0x20 | 0x8 | 0x2},
        {110, 1, 500, 500, 0, 1, 1, 0, 0, 0x800002, 0x20},
    };
    for (const Case& c : cases) {
        // Nothing acquires in this tree: kinds 0 and 1 start nothing and answer -1.
        EXPECT_EQ(-1, CallLong("Acq", {Long(c.mode), Dbl(c.time), Long(3), Dbl(c.from), Dbl(c.to)}))
            << c.mode;
        EXPECT_EQ("Acq", LastError());
        IQorObject* r = Recorder();
        EXPECT_EQ(c.scanning, *Param<std::uint32_t>(r, "AutoScanning", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(c.spike, *Param<std::uint32_t>(r, "SpikeFilter", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(c.show, *Param<std::uint32_t>(r, "Show", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(c.rtd, *Param<std::uint32_t>(r, "RTD", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(c.kind, *Param<std::uint32_t>(r, "Mode", PARAM_UINT32)) << c.mode;
        EXPECT_EQ(3u, *Param<std::uint32_t>(r, "AccumulationNumber", PARAM_UINT32));
        // What the engine learns from the recorder.
        std::uint32_t flags = c.flagsIn;
        std::int32_t sizes[2] = {0, 0};
        double exposure = -1;
        if (c.kind <= 1) {
            ASSERT_EQ(kOk, Recorder()->GetAcqParam(&flags, sizes, &exposure, nullptr));
            EXPECT_EQ(c.flagsOut, flags) << c.mode;
            EXPECT_EQ(c.time, exposure);
            EXPECT_EQ(3, sizes[0]);
        }
    }
}

TEST_F(ScriptingTest, AcqStopAndTheAcquisitionId) {
    // Nothing pending: -1, after a 100 ms pause.
    std::uint64_t before = clock.SleptMilliseconds();
    EXPECT_EQ(-1, CallLong("GetAcqID", {}));
    EXPECT_EQ(100u, clock.SleptMilliseconds() - before);
    // Kind 8 stops: -1, and the id answers -2.
    EXPECT_EQ(-1, CallLong("Acq", {Long(8), Dbl(0), Long(1), Dbl(0), Dbl(0)}));
    before = clock.SleptMilliseconds();
    EXPECT_EQ(-2, CallLong("GetAcqID", {}));
    EXPECT_EQ(100u, clock.SleptMilliseconds() - before);
    // Kind 4 without a spectrometer: -1000.
    EXPECT_EQ(-1000, CallLong("Acq", {Long(4), Dbl(0), Long(0), Dbl(0), Dbl(0)}));
    // The last data of a run gives its id once, then -1.
    const std::int32_t id = MakeData({16});
    IQorRecorder* r = Recorder();
    r->Start();
    EXPECT_EQ(0, CallLong("GetAcqID", {}));
    r->UpdateData(3, Data(id), nullptr, nullptr, 100, nullptr);
    EXPECT_EQ(id, CallLong("GetAcqID", {}));
    EXPECT_EQ(-1, CallLong("GetAcqID", {}));
}

// Each control keeps its own acquisition: a control created while another's acquisition is
// pending (a script's CreateObject beside the launcher's control) leaves it pending, and answers
// only for the runs it started itself.
TEST_F(ScriptingTest, EachControlKeepsItsOwnAcquisitionId) {
    EXPECT_EQ(-1000, CallLong("Acq", {Long(4), Dbl(0), Long(0), Dbl(0), Dbl(0)}));
    const std::int32_t id = MakeData({16});
    IQorRecorder* r = Recorder();
    r->Start();
    r->UpdateData(3, Data(id), nullptr, nullptr, 100, nullptr);
    CComPtr<IDispatch> other;
    ASSERT_EQ(S_OK, other.CoCreateInstance(u"QorActiveX.QorActiveXCtrl.1"));
    ASSERT_EQ(S_OK, com::InvokeByName(other, "SetMainRoot", DISPATCH_METHOD, {Unknown(&K())}, nullptr));
    Var answer;
    ASSERT_EQ(S_OK, com::InvokeByName(other, "GetAcqID", DISPATCH_METHOD, {}, &answer.v));
    EXPECT_EQ(-1, answer->lVal); // nothing of its own
    EXPECT_EQ(id, CallLong("GetAcqID", {}));
}

TEST_F(ScriptingTest, MotorsByNameAndTheLaunchersMotors) {
    EXPECT_EQ(-1, CallLong("MoveMotor", {Str("Nowhere"), Dbl(1), Str(""), Long(0)}));
    EXPECT_EQ("invalid Motor", LastError());
    Var position;
    ASSERT_EQ(S_OK, Call("GetMotorPosition", {Str("Nowhere"), Long(0)}, &position));
    EXPECT_EQ(VT_R8, position->vt);
    EXPECT_EQ("invalid Motor", LastError());

    IQorObject* motors = Find("Controller.VBSLauncher");
    *Param<std::string>(motors, "CurrentAction", PARAM_STRING) = "Move";
    *Param<double>(motors, "MotorGoToPosition", PARAM_DOUBLE) = 12.5;
    Var action, target;
    EXPECT_EQ(0, CallLong("GetMotorAction", {Ref(&action.v), Ref(&target.v)}));
    EXPECT_EQ("Move", ToText(action.v));
    EXPECT_EQ(VT_R8, target->vt);
    EXPECT_EQ(12.5, target->dblVal);
    Var again, target2;
    EXPECT_EQ(0, CallLong("GetMotorAction", {Ref(&again.v), Ref(&target2.v)}));
    EXPECT_EQ("", ToText(again.v)); // taken once

    auto* current = Param<std::uint32_t>(motors, "CurrentMotor", PARAM_UINT32);
    auto* positions = Param<double>(motors, "MotorPosition", PARAM_DOUBLE);
    auto* updated = Param<std::uint32_t>(motors, "DataUpdated", PARAM_UINT32);
    *current = 2;
    EXPECT_EQ(0, CallLong("SetMotorInfo", {Dbl(3.25), Long(1)}));
    EXPECT_EQ(3.25, positions[2]);
    EXPECT_EQ(1u, *updated);
    // Six motors: another number writes nothing.
    *updated = 0;
    *current = 6;
    EXPECT_EQ(-1, CallLong("SetMotorInfo", {Dbl(9), Long(1)}));
    EXPECT_EQ(0u, *updated);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(i == 2 ? 3.25 : 0.0, positions[i]);
}

TEST_F(ScriptingTest, MoveMotorAnswersTheMoveOrTheKernelsRefusal) {
    EXPECT_EQ(-1, CallLong("MoveMotor", {Str("Focus"), Dbl(2), Str(""), Long(0)})); // no such motor yet
    IQorObject* motor = CreateMotor();
    ASSERT_NE(motor, nullptr);
    // A value, a step and an index the kernel takes give the move's id, queued or started.
    for (LONG mode : {0, 1, 2, 10, 11, 12}) {
        const std::int32_t id = CallLong("MoveMotor", {Str("Focus"), Dbl(2), Str(""), Long(mode)});
        EXPECT_GT(id, 0) << mode;
        EXPECT_EQ(id, ChangeCount()) << mode;
    }
    K().ControlProcess(nullptr, 0);
    // What the kernel refuses (no number, out of limits) is no move.
    for (double value : {std::nan(""), HUGE_VAL, 100.0})
        for (LONG mode : {0, 1, 2, 10}) {
            EXPECT_EQ(-1, CallLong("MoveMotor", {Str("Focus"), Dbl(value), Str(""), Long(mode)}))
                << value << " " << mode;
            EXPECT_EQ("invalid Motor", LastError());
        }
    std::int32_t busy = 0;
    K().GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
    EXPECT_EQ(busy & 2, 0);
}

// The script gets the id of the move it asked for: a move another caller queues meanwhile (served
// while the controller reads) has its own, though it is the one the change count names.
TEST_F(ScriptingTest, MoveMotorAnswersItsOwnMoveWhateverIsQueuedMeanwhile) {
    IQorObject* motor = CreateMotor();
    ASSERT_NE(motor, nullptr);
    for (LONG mode : {0, 1, 2}) {
        *Param<std::uint32_t>(motor, "QueueOnRead", PARAM_UINT32) = 1;
        const std::int32_t before = ChangeCount();
        const std::int32_t id = CallLong("MoveMotor", {Str("Focus"), Dbl(2), Str(""), Long(mode)});
        ASSERT_EQ(ChangeCount(), before + 2) << mode; // the other move was queued during the call
        EXPECT_EQ(id, before + 1) << mode;
        ASSERT_EQ(kOk, K().ControlProcess(nullptr, 0));
    }
}

TEST_F(ScriptingTest, APositionTheControllerCannotReadIsNoAnswer) {
    IQorObject* motor = CreateMotor();
    ASSERT_NE(motor, nullptr);
    Var position;
    ASSERT_EQ(S_OK, Call("GetMotorPosition", {Str("Focus"), Long(0)}, &position));
    EXPECT_EQ(VT_R8, position->vt);
    EXPECT_EQ("", LastError());
    // A dead link: the modes that answer the position answer nothing, with the reason.
    *Param<std::uint32_t>(motor, "Unreadable", PARAM_UINT32) = 1;
    for (LONG mode : {0, 1, 2}) {
        Var p;
        ASSERT_EQ(S_OK, Call("GetMotorPosition", {Str("Focus"), Long(mode)}, &p));
        EXPECT_EQ(VT_EMPTY, p->vt) << mode;
        EXPECT_EQ("cannot read Motor position", LastError()) << mode;
    }
    // What needs no position still answers: the motor's upper end (mode 3).
    Var upper;
    ASSERT_EQ(S_OK, Call("GetMotorPosition", {Str("Focus"), Long(3)}, &upper));
    EXPECT_EQ(VT_R8, upper->vt);
    EXPECT_EQ(7.5, upper->dblVal);
    EXPECT_EQ("", LastError());
}

TEST_F(ScriptingTest, MathFormulaThroughTheSupporter) {
    const std::int32_t id = MakeData({32});
    Var formula, second, p3, p4, p5, p6;
    formula.v = Str("x*y"), second.v = Long(17);
    EXPECT_EQ(0, CallLong("Treat", {Long(id), Str("math"), Long(0), Ref(&formula.v), Ref(&second.v),
                                    Ref(&p3.v), Ref(&p4.v), Ref(&p5.v), Ref(&p6.v)}));
    IQorObject* supporter = Find("Supporter.ActiveXMath");
    EXPECT_EQ("x*y", *Param<std::string>(supporter, "MathFunc", PARAM_STRING));
    EXPECT_EQ(17u, *Param<std::uint32_t>(supporter, "SecondDataID", PARAM_UINT32));
    // The treatment read both from the supporter.
    IQorObject* math = Find("Commander.Math");
    EXPECT_EQ("x*y", *Param<std::string>(math, "SeenFunc", PARAM_STRING));
    EXPECT_EQ(17, *Param<std::int32_t>(math, "SeenSecond", PARAM_INT32));
    auto poll = [&] {
        Var a, b, c, d, e, f;
        return CallLong("Treat", {Long(id), Str("Math"), Long(1), Ref(&a.v), Ref(&b.v), Ref(&c.v), Ref(&d.v),
                                  Ref(&e.v), Ref(&f.v)});
    };
    EXPECT_EQ(-1, poll()); // the treater still exists
    int polls = 0;
    while (poll() == -1 && polls < 100) {
        IdlePasses(1);
        ++polls;
    }
    EXPECT_EQ(0, poll());
    // No data object: -1 and no text.
    LastError();
    Var a, b, c, d, e, f;
    EXPECT_EQ(-1, CallLong("Treat", {Long(9999), Str("Math"), Long(0), Ref(&a.v), Ref(&b.v), Ref(&c.v),
                                     Ref(&d.v), Ref(&e.v), Ref(&f.v)}));
    EXPECT_EQ("", LastError());
}

TEST_F(ScriptingTest, FilterSettingsChangedAndRestored) {
    const std::int32_t id = MakeData({64});
    IQorObject* filter = Find("Commander.Filter");
    auto* neib = Param<std::int32_t>(filter, "Neib", PARAM_INT32);
    auto* degree = Param<std::int32_t>(filter, "Degree", PARAM_INT32);
    ASSERT_TRUE(neib && degree);
    auto treat = [&](std::int32_t mode, std::int32_t w, std::int32_t p2, std::int32_t p3) {
        Var a, b, c, d, e, f;
        a.v = Long(w), b.v = Long(p2), c.v = Long(p3);
        return CallLong("Treat", {Long(id), Str("Filter"), Long(mode), Ref(&a.v), Ref(&b.v), Ref(&c.v),
                                  Ref(&d.v), Ref(&e.v), Ref(&f.v)});
    };
    EXPECT_EQ(0, treat(0, 3, 4, 7));
    EXPECT_EQ(1, *degree);
    EXPECT_EQ(2, *neib);
    int polls = 0;
    while (treat(1, 0, 0, 0) == -1 && polls < 100) {
        IdlePasses(1); // the program's idle cycle runs the filter
        ++polls;
    }
    EXPECT_EQ(0, treat(1, 0, 0, 0));
    EXPECT_EQ(3, *degree);
    EXPECT_EQ(5, *neib);
    // An unknown filter: -1 and its text; the settings come back at the next poll.
    EXPECT_EQ(-1, treat(0, 150, 8, 9));
    EXPECT_EQ("Unknown filter", LastError());
    EXPECT_EQ(3, *degree);
    EXPECT_EQ(3, *neib);
    EXPECT_EQ(0, treat(1, 0, 0, 0));
    EXPECT_EQ(3, *degree);
    EXPECT_EQ(5, *neib);
    EXPECT_EQ(-1, treat(0, -1, 4, 7)); // negative numbers count as unknown too
    EXPECT_EQ("Unknown filter", LastError());
}

TEST_F(ScriptingTest, DataInformationAndCustomFields) {
    const std::int32_t id = MakeData({8});
    // "Custom" is the "Param" table.
    EXPECT_EQ(0, CallLong("PutDataInfo", {Long(id), Str("custom"), Str("Sample"), Str("Quartz")}));
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Param", nullptr, &table, Data(id), nullptr));
    const char* value = nullptr;
    ASSERT_EQ(
        kOk, static_cast<IQorTable*>(table)->GetCell("Sample", nullptr, "Value", nullptr, &value, CELL_TEXT));
    EXPECT_STREQ("Quartz", value);
    // The title: set, the answer stays -1.
    EXPECT_EQ(-1, CallLong("PutDataInfo", {Long(id), Str("DataName"), Str(""), Str("Run 7")}));
    const char* title = nullptr;
    K().GetObjectInfo(Data(id), nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    EXPECT_STREQ("Run 7", title);
    // No data object: "invalid ID".
    EXPECT_EQ(-1, CallLong("PutDataInfo", {Long(0), Str("Custom"), Str("Sample"), Str("x")}));
    EXPECT_EQ("invalid ID", LastError());
    // ConvertUnit keeps the value when nothing converts; CreateArray makes zeros.
    Var converted;
    ASSERT_EQ(S_OK, Call("ConvertUnit", {Dbl(532), Long(1)}, &converted));
    EXPECT_EQ(VT_R8, converted->vt);
    Var array;
    ASSERT_EQ(S_OK, Call("CreateArray", {Long(VT_R8), Long(3)}, &array));
    ASSERT_EQ(VT_ARRAY | VT_R8, array->vt);
    LONG lo = 1, hi = 0;
    SafeArrayGetLBound(array->parray, 1, &lo), SafeArrayGetUBound(array->parray, 1, &hi);
    EXPECT_EQ(0, lo);
    EXPECT_EQ(2, hi);
    Var none;
    ASSERT_EQ(S_OK, Call("CreateArray", {Long(VT_R8), Long(-3)}, &none));
    EXPECT_EQ(VT_EMPTY, none->vt);
}

} // namespace
} // namespace qor::automation::test
