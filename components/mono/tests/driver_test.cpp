// The driver on the recording controller: the command of each operation with its parameters and
// log line, the skipped moves, the turret and grating reads, the faulty controller.
#include <cmath>
#include <functional>
#include <limits>

#include "support.h"

namespace {
using namespace monotest;
using zqmono::kUnknown;

// Fixture for the driver tests: a TestWork wired to a recording controller and logger, so a test
// judges the driver by the commands it sent and the lines it logged. A test that needs particular
// replies sets controller.answer; with a null answer the recorder's own default applies, under
// which the operations succeed and reads log 0.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        Reset();
    }
    // A fresh driver on the emptied recorder (for each case of a table).
    void Reset() {
        controller.ClearLog();
        controller.answer = nullptr;
        // The driver object is replaced, not just its log emptied: it remembers turret,
        // wavelength, slit, mirror and shutter targets and skips moves to them, so a kept object
        // would change the command counts of the next case.
        work = std::make_unique<TestWork>();
        work->Attach(&controller, &logger);
        work->DropConverter();
        auto& g = work->Gratings();
        // The count and the table differ on purpose: m_densities has three slots but
        // m_totalGratings is 2, so index 0 is 1200, index 1 is 600 and the third slot is beyond
        // the turret. Tests below rely on index 2 and density 0 being refused.
        g.m_totalGratings = 2;
        g.m_densities = {1200, 600, 0};
    }
    RecordingController controller;
    RecordingLogger logger;
    // Declared last, so it is destroyed first, while the controller and logger it holds pointers
    // to still exist.
    std::unique_ptr<TestWork> work;
};

// The cast fixes the variant at a 32-bit integer whatever the width of long on the platform.
CComVariant I4(long v) {
    return CComVariant(static_cast<int32_t>(v));
}

// Turns a sent parameter into text so that one table can list integers and doubles alike, e.g. the
// double 499.5 becomes "499.5". A value that cannot be converted gives "<?>", which no row
// expects, so it shows up as a mismatch.
std::string Text(const CComVariant& v) {
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    return qor::com::BstrToUtf8(t.bstrVal);
}

// One operation: what it sends (command, inputs by id as text) and its log line.
struct Row {
    // Must be spelled exactly like the method: it labels the trace and is also compared with the
    // function name in the log line, as "CMonoWork::" plus this name.
    const char* name;
    std::function<HRESULT(zqmono::CMonoWork&)> op;
    long command;
    // Compared as a whole map, so a surplus parameter fails the row just as a missing or different
    // one does.
    std::map<long, std::string> inputs;
    // Only the part after "A Mono"; the test puts that prefix in front before comparing.
    std::string format;
    std::vector<std::string> values;
};

// All rows run on the same driver, so what one row moves is remembered in the next. A new row must
// ask for a target that no earlier row has already reached, or the driver skips the move and the
// count of one command fails.
TEST_F(Driver, EachOperationSendsItsCommandWithItsParametersAndLogsOneLine) {
    double d = 0, e = 0, f = 0;
    long l = 0;
    VARIANT_BOOL b = 0;
    const std::vector<Row> rows = {
        {"ShutterOpen",
         [](auto& w) { return w.ShutterOpen(); },
         zq_std_acc_shutter_open,
         {{15, "1"}},
         ": %s",
         {}},
        {"ShutterClose",
         [](auto& w) { return w.ShutterClose(); },
         zq_std_acc_shutter_close,
         {{15, "1"}},
         ": %s",
         {}},
        {"ReadShutterPosition",
         [&](auto& w) { return w.ReadShutterPosition(&l); },
         zq_std_acc_get_shutter_position,
         {{15, "1"}},
         ": %s %i",
         {"0"}},
        {"MonoSetSpeed",
         [](auto& w) { return w.MonoSetSpeed(100, 2000, 50); },
         zq_std_mono_set_speed,
         {{15, "1"}, {64, "100"}, {65, "2000"}, {66, "50"}},
         ": %s Min %G steps/s, Max %G steps/s, Ramp Time %G ms",
         {"100", "2000", "50"}},
        {"MonoReadSpeed",
         [&](auto& w) { return w.MonoReadSpeed(&d, &e, &f); },
         zq_std_mono_read_speed,
         {{15, "1"}},
         ": %s Min %G steps/s, Max %G steps/s, Ramp time %G s",
         {"0", "0", "0"}},
        {"MonoReadPosition",
         [&](auto& w) { return w.MonoReadPosition(&d); },
         zq_std_mono_read_position,
         {{15, "1"}, {96, "3"}},
         ": %s %G nm",
         {"0"}},
        {"MonoMoveAbsPosition",
         [](auto& w) { return w.MonoMoveAbsPosition(500); },
         zq_std_mono_move_abs_position,
         {{15, "1"}, {68, "500"}, {96, "3"}},
         ": %s %G nm",
         {"500"}},
        {"MonoCalibrate",
         [](auto& w) { return w.MonoCalibrate(499.5, 0); },
         zq_std_mono_calibrate,
         {{15, "1"}, {68, "499.5"}, {109, "0"}, {96, "3"}},
         ": %s %G nm",
         {"499.5"}},
        {"MovetoTurretPosition",
         [](auto& w) { return w.MovetoTurretPosition(1); },
         zq_std_acc_move_turret_position,
         {{15, "1"}, {72, "2"}, {73, "0"}, {74, "1"}},
         ": %s %i",
         {"1"}},
        {"ReadTurretPosition",
         [&](auto&) {
             // An earlier row moved the turret to 1, and a known index is answered without asking
             // the controller. Forgetting it here forces the read command that this row expects.
             work->m_turret = zqmono::kUnknownIndex;
             return work->ReadTurretPosition(&l);
         },
         zq_std_acc_get_turret_position,
         {{15, "1"}, {72, "2"}, {73, "0"}},
         ": %s %i",
         {"0"}},
        {"IsStepperBusy",
         [&](auto& w) { return w.IsStepperBusy(&b); },
         zq_std_mono_busy_check,
         {},
         ": %s %s",
         {"0"}},
        {"IsReady",
         [&](auto& w) { return w.IsReady(&b); },
         zq_std_moves_all_done_check,
         {},
         ": %s %s",
         {"0"}},
        {"IsACCBusy", [&](auto& w) { return w.IsACCBusy(&b); }, zq_std_acc_busy_check, {}, ": %s %s", {"0"}},
        {"Stop", [](auto& w) { return w.Stop(); }, zq_std_mono_stop, {{15, "1"}}, ": %s", {}},
        {"SlitReadPosition",
         [&](auto& w) { return w.SlitReadPosition(2, &d); },
         zq_std_slit_read_position,
         {{15, "1"}, {77, "2"}, {96, "1"}},
         ": %s Slit_%i %G",
         {"2", "0"}},
        {"SlitMovetoPosition",
         [](auto& w) { return w.SlitMovetoPosition(1, 0.25); },
         zq_std_slit_move_abs_position,
         {{15, "1"}, {77, "1"}, {79, "0.25"}, {96, "1"}},
         ": %s Slit_%i %G",
         {"1", "0.25"}},
        {"SlitReadSpeed",
         [&](auto& w) { return w.SlitReadSpeed(3, &d); },
         zq_std_slit_read_speed,
         {{15, "1"}, {77, "3"}},
         ": %s Slit_%i %G steps/s",
         {"3", "0"}},
        {"SlitSetSpeed",
         [](auto& w) { return w.SlitSetSpeed(0, 40); },
         zq_std_slit_set_speed,
         {{15, "1"}, {77, "0"}, {78, "40"}},
         ": %s Slit_%i %G steps/s",
         {"0", "40"}},
        {"SlitCalibrateToZero",
         [](auto& w) { return w.SlitCalibrateToZero(4); },
         zq_std_slit_calibrate,
         {{15, "1"}, {77, "4"}},
         ": %s Slit%i",
         {"4"}},
        {"MovetoMirrorPosition",
         [](auto& w) { return w.MovetoMirrorPosition(1, 3); },
         zq_std_acc_mirror_move,
         {{15, "1"}, {73, "1"}, {74, "3"}},
         ": %s Mirror_%i %i",
         {"1", "3"}},
        {"ReadMirrorPosition",
         [&](auto& w) { return w.ReadMirrorPosition(0, &l); },
         zq_std_acc_get_mirror_position,
         {{15, "1"}, {73, "0"}},
         ": %s Mirror_%i %i",
         {"0", "0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both logs are emptied for each row, so the command count and the last log line belong to
        // this operation alone.
        controller.ClearLog();
        logger.lines.clear();
        ASSERT_EQ(HrOf([&] { return row.op(*work); }), S_OK);
        // Counts only the row's own command. Another command sent along the way, such as a
        // position query before a move, does not fail the row.
        auto sent = controller.CommandsOf(row.command);
        ASSERT_EQ(sent.size(), 1u);
        std::map<long, std::string> inputs;
        for (const auto& [id, v] : sent[0].in)
            inputs[id] = Text(v);
        EXPECT_EQ(inputs, row.inputs);
        // Must stop the test here when nothing was logged, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(logger.lines.empty());
        const LogLine& line = logger.lines.back();
        EXPECT_EQ(line.format, "A Mono" + row.format);
        EXPECT_EQ(line.function, std::string("CMonoWork::") + row.name);
        EXPECT_EQ(line.values, row.values);
    }
}

// A monochromator that was never initialised refuses every move and read that would reach its
// controller and sends nothing; once initialised, the same calls go through.
TEST_F(Driver, CallsBeforeInitializeAnswerNotInitialisedAndSendNothing) {
    double d = 0, e = 0, f = 0;
    long l = 0;
    const std::vector<std::pair<const char*, std::function<HRESULT(TestWork&)>>> cases = {
        {"MonoSetSpeed", [](TestWork& w) { return w.MonoSetSpeed(100, 2000, 50); }},
        {"MonoReadSpeed", [&](TestWork& w) { return w.MonoReadSpeed(&d, &e, &f); }},
        {"MonoReadPosition", [&](TestWork& w) { return w.MonoReadPosition(&d); }},
        {"MonoMoveAbsPosition", [](TestWork& w) { return w.MonoMoveAbsPosition(532.0); }},
        {"MonoCalibrate", [](TestWork& w) { return w.MonoCalibrate(532.0, 0); }},
        {"MovetoTurretPosition", [](TestWork& w) { return w.MovetoTurretPosition(1); }},
        {"MovetoGratingDensity", [](TestWork& w) { return w.MovetoGratingDensity(600); }},
        {"ShutterOpen", [](TestWork& w) { return w.ShutterOpen(); }},
        {"ShutterClose", [](TestWork& w) { return w.ShutterClose(); }},
        {"ReadShutterPosition", [&](TestWork& w) { return w.ReadShutterPosition(&l); }},
        {"SlitReadPosition", [&](TestWork& w) { return w.SlitReadPosition(0, &d); }},
        {"SlitMovetoPosition", [](TestWork& w) { return w.SlitMovetoPosition(0, 100.0); }},
        {"SlitReadSpeed", [&](TestWork& w) { return w.SlitReadSpeed(0, &d); }},
        {"SlitSetSpeed", [](TestWork& w) { return w.SlitSetSpeed(0, 100.0); }},
        {"SlitCalibrateToZero", [](TestWork& w) { return w.SlitCalibrateToZero(0); }},
        {"MovetoMirrorPosition", [](TestWork& w) { return w.MovetoMirrorPosition(0, Side); }},
        {"ReadMirrorPosition", [&](TestWork& w) { return w.ReadMirrorPosition(0, &l); }},
    };
    for (const auto& [name, op] : cases) {
        SCOPED_TRACE(name);
        controller.ClearLog();
        // A new object per case, because the second half of the loop initialises it and the next
        // case must start uninitialised again.
        TestWork fresh;
        fresh.AttachUninitialised(&controller, &logger);
        fresh.DropConverter();
        // The grating table is filled before the first call, so the turret and density cases have
        // valid arguments and the missing initialisation is the only reason left for E_FAIL.
        fresh.Gratings().m_totalGratings = 2;
        fresh.Gratings().m_densities = {1200, 600, 0};
        // The init-capture gives the lambda an ordinary reference, since a structured binding such
        // as op cannot be captured directly before C++20.
        EXPECT_EQ(HrOf([&, &op = op] { return op(fresh); }), E_FAIL);
        EXPECT_NE(ErrorDescription().find("The device is not initialized."), std::string::npos);
        EXPECT_TRUE(controller.Commands().empty());

        // The same object and the same arguments now succeed, which shows that the refusal came
        // from the state and not from the call.
        fresh.Attach(&controller, &logger);
        EXPECT_EQ(HrOf([&, &op = op] { return op(fresh); }), S_OK);
        // MovetoGratingDensity is exempt because it can succeed without sending a command; the
        // grating test below expects exactly that for a density in the table.
        if (std::string(name) != "MovetoGratingDensity") EXPECT_FALSE(controller.Commands().empty());
    }
}

// Each case moves to 500, does something in between and moves to 500 again, then counts the move
// commands. One means the second move was skipped; two means the step in between made the driver
// forget that it was already there.
TEST_F(Driver, MovesSkipOnlyWhatIsAlreadyThere) {
    struct Case {
        const char* name;
        // Returns void because the ASSERT macros inside need it. A failed assertion leaves only
        // this lambda, not the test, so the second move still runs.
        std::function<void(TestWork&)> between;
        size_t moves;
    };
    const std::vector<Case> cases = {
        {"twice the same target", [](TestWork&) {}, 1},
        {"a turret move between",
         [](TestWork& w) { ASSERT_EQ(HrOf([&] { return w.MovetoTurretPosition(1); }), S_OK); }, 2},
        {"a calibration between",
         [](TestWork& w) { ASSERT_EQ(HrOf([&] { return w.MonoCalibrate(499.5, 0); }), S_OK); }, 2},
        {"a stop between", [](TestWork& w) { ASSERT_EQ(HrOf([&] { return w.Stop(); }), S_OK); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a driver that has not moved yet: a remembered 500 from the case before
        // would swallow the first move and lower the count by one.
        Reset();
        ASSERT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(500.0); }), S_OK);
        c.between(*work);
        ASSERT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(500.0); }), S_OK);
        EXPECT_EQ(controller.CommandsOf(zq_std_mono_move_abs_position).size(), c.moves);
    }
}

TEST_F(Driver, RepeatedAccessoryMovesAreSentOnce) {
    struct Case {
        const char* name;
        std::function<HRESULT()> op;
        long command;
        size_t sent;
    };
    const std::vector<Case> cases = {
        {"shutter open twice", [&] { return work->ShutterOpen(); }, zq_std_acc_shutter_open, 1},
        {"shutter close twice", [&] { return work->ShutterClose(); }, zq_std_acc_shutter_close, 1},
        {"slit to the same width twice", [&] { return work->SlitMovetoPosition(1, 0.2); },
         zq_std_slit_move_abs_position, 1},
        {"mirror to the same position twice", [&] { return work->MovetoMirrorPosition(0, Side); },
         zq_std_acc_mirror_move, 1},
    };
    // There is no reset between the cases; the counts stay separate because each case has its own
    // command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(HrOf(c.op), S_OK);
        ASSERT_EQ(HrOf(c.op), S_OK);
        EXPECT_EQ(controller.CommandsOf(c.command).size(), c.sent);
    }
    // A mirror already standing where it is asked to go is not moved.
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_acc_get_mirror_position)
            out->AddParameter(CComVariant(int32_t{Front}), zq_pid_index_device_position);
        return S_OK;
    };
    ASSERT_EQ(HrOf([&] { return work->MovetoMirrorPosition(1, Front); }), S_OK);
    // The log still holds the one move of mirror 0 from the table above, so a count of 1 means
    // that mirror 1 added none.
    EXPECT_EQ(controller.CommandsOf(zq_std_acc_mirror_move).size(), 1u);
}

// A valid index from the controller is kept and answers later reads; an index outside the table is
// neither returned nor kept. The first part covers the cached read, the second the refusal after a
// reset.
TEST_F(Driver, TurretReadAsksOnceAndRefusesPositionsOutsideTheTable) {
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_acc_get_turret_position) out->AddParameter(I4(1), zq_pid_index_device_position);
        return S_OK;
    };
    long index = -1;
    ASSERT_EQ(HrOf([&] { return work->ReadTurretPosition(&index); }), S_OK);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(HrOf([&] { return work->ReadTurretPosition(&index); }), S_OK);
    // Two successful reads but one command: the second was answered from the remembered index.
    EXPECT_EQ(controller.CommandsOf(zq_std_acc_get_turret_position).size(), 1u);

    // A controller that names a fourth grating: refused, the position stays undetermined.
    Reset();
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_acc_get_turret_position) out->AddParameter(I4(3), zq_pid_index_device_position);
        return S_OK;
    };
    // Set back to -1 so that the check after the refused read proves the output was left
    // untouched, not filled with the 3 from the controller.
    index = -1;
    EXPECT_EQ(HrOf([&] { return work->ReadTurretPosition(&index); }), E_FAIL);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(work->m_turret, zqmono::kUnknownIndex);
    // A turret move to a grating the table does not hold sends nothing.
    EXPECT_EQ(HrOf([&] { return work->MovetoTurretPosition(2); }), E_INVALIDARG);
    EXPECT_EQ(HrOf([&] { return work->MovetoTurretPosition(-1); }), E_INVALIDARG);
    EXPECT_TRUE(controller.CommandsOf(zq_std_acc_move_turret_position).empty());
}

TEST_F(Driver, GratingDensitiesComeFromTheTable) {
    // A known turret index lets the density be looked up without a controller read: index 1
    // selects 600. The empty command log further down depends on this line.
    work->m_turret = 1;
    double density = 0;
    CComVariant all, blazes, descriptions;
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how COM marks an omitted optional argument. The driver
    // must leave such an argument as it is, while the two empty variants beside it are filled with
    // arrays.
    blazes.vt = VT_ERROR;
    blazes.scode = DISP_E_PARAMNOTFOUND;
    work->Gratings().m_descriptions = {"fine", "coarse", "unused"};
    ASSERT_EQ(HrOf([&] { return work->ReadGratingDensity(&density, &all, &blazes, &descriptions); }), S_OK);
    EXPECT_EQ(density, 600);
    ASSERT_EQ(all.vt, VT_ARRAY | VT_R8);
    LONG lo = -1, hi = -1;
    SafeArrayGetLBound(all.parray, 1, &lo);
    SafeArrayGetUBound(all.parray, 1, &hi);
    EXPECT_EQ(lo, 0);
    // Bounds are inclusive, so 0 to 1 means two elements: the array follows the grating count and
    // leaves out the third slot of the table.
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(blazes.vt, VT_ERROR);
    ASSERT_EQ(descriptions.vt, VT_ARRAY | VT_BSTR);
    LONG i = 1;
    BSTR second = nullptr;
    // SafeArrayGetElement hands out a copy of the string, which the caller owns and has to free.
    SafeArrayGetElement(descriptions.parray, &i, &second);
    EXPECT_EQ(qor::com::BstrToUtf8(second), "coarse");
    SysFreeString(second);
    EXPECT_TRUE(controller.Commands().empty());
    EXPECT_EQ(HrOf([&] { return work->MovetoGratingDensity(1200); }), S_OK);
    EXPECT_TRUE(controller.Commands().empty());
    // A density no grating of the turret has (nor one that is no number) is refused.
    const double inf = std::numeric_limits<double>::infinity();
    // The values aim at loose lookups. 0.0 and -0.0 both equal the unused third slot, so a search
    // past the count would find them; 900 lies midway between 600 and 1200 and would satisfy a
    // nearest match; NaN equals nothing, itself included.
    for (double wild : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 0.0, -0.0,
                        std::numeric_limits<double>::denorm_min(), -600.0, 900.0, 1e300}) {
        EXPECT_EQ(HrOf([&] { return work->MovetoGratingDensity(wild); }), E_INVALIDARG) << wild;
        EXPECT_NE(ErrorDescription().find("grating"), std::string::npos) << wild << ErrorDescription();
    }
    EXPECT_TRUE(controller.Commands().empty());
}

// Runs the truth table of the accessory and drive tests: either one being busy makes the result
// busy. When the drive test fails, its error is returned and busy is still set to true, so a
// caller that looks only at the flag keeps waiting.
TEST_F(Driver, BusyCombinesBothTestsAndCountsAFailedTestAsBusy) {
    struct Case {
        bool accBusy, driveBusy;
        HRESULT refuse; // the drive test's answer
        HRESULT result;
        VARIANT_BOOL busy;
    };
    for (const Case c :
         {Case{false, false, S_OK, S_OK, VARIANT_FALSE}, Case{false, true, S_OK, S_OK, VARIANT_TRUE},
          Case{true, false, S_OK, S_OK, VARIANT_TRUE}, Case{false, false, E_FAIL, E_FAIL, VARIANT_TRUE}}) {
        Reset();
        // The case is captured by value because the lambda is stored in the fixture's controller
        // and, for the last case, outlives the loop.
        controller.answer = [c](long cmd, IZQParameterList*, IZQParameterList* out) {
            CComVariant t(true), f(false);
            if (cmd == zq_std_acc_busy_check) out->AddParameter(c.accBusy ? t : f, zq_pid_status);
            if (cmd == zq_std_mono_busy_check) {
                if (FAILED(c.refuse)) return c.refuse;
                out->AddParameter(c.driveBusy ? t : f, zq_pid_mono_busy_status);
            }
            return S_OK;
        };
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output that was never
        // written fails the comparison.
        VARIANT_BOOL busy = 7;
        EXPECT_EQ(work->IsBusy(&busy), c.result);
        EXPECT_EQ(busy, c.busy);
    }
}

// A failed command must leave no trace: the target and the shutter state stay unknown, so a repeat
// is not skipped as done, and the caller's output variable keeps its value (123 here).
TEST_F(Driver, ARefusingControllerFailsTheOperationWithItsErrorAndKeepsTheCache) {
    controller.answer = [](long, IZQParameterList*, IZQParameterList*) { return E_ACCESSDENIED; };
    EXPECT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(500.0); }), E_ACCESSDENIED);
    EXPECT_EQ(work->m_lastCommanded, kUnknown);
    EXPECT_EQ(HrOf([&] { return work->ShutterOpen(); }), E_ACCESSDENIED);
    EXPECT_EQ(work->ShutterState(), zqmono::kUnknownIndex);
    double position = 123;
    EXPECT_EQ(HrOf([&] { return work->MonoReadPosition(&position); }), E_ACCESSDENIED);
    EXPECT_EQ(position, 123);
}

// A spectrograph refuses a target past its range (a move or a calibration) with a
// success-severity code and moves nothing: the call fails with the range in its text and is not
// remembered, so the same target asked again is sent again.
TEST_F(Driver, ARangeRefusalOfTheSpectrographFailsTheMoveAndIsNotRemembered) {
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList*) -> HRESULT {
        // The top bit of these codes is clear, so FAILED() is false for them. The driver has to
        // recognise them separately or it would take the refused move as done.
        if (cmd == zq_std_mono_move_abs_position) return 0x40604;
        if (cmd == zq_std_slit_move_abs_position) return 0x40605;
        return S_OK;
    };
    EXPECT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(900.0); }), E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("out of range"), std::string::npos) << ErrorDescription();
    EXPECT_EQ(work->m_lastCommanded, kUnknown);
    EXPECT_EQ(HrOf([&] { return work->SlitMovetoPosition(1, 0.25); }), E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("out of range"), std::string::npos) << ErrorDescription();
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList*) -> HRESULT {
        return cmd == zq_std_mono_calibrate ? 0x40604 : S_OK;
    };
    double nm = 0;
    // Gives m_current a value from a successful read, so that the check after the refused
    // calibration compares it with a known wavelength.
    ASSERT_EQ(HrOf([&] { return work->MonoReadPosition(&nm); }), S_OK);
    // 1e300 is far out of range but finite, so it is not the kind of input that is refused for
    // being no number.
    EXPECT_EQ(HrOf([&] { return work->MonoCalibrate(1e300, 0); }), E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("out of range"), std::string::npos) << ErrorDescription();
    EXPECT_EQ(work->m_current, nm);
    // Back to the recorder's default reply, with an empty log. The two targets refused above are
    // asked for again, and one command each shows that neither was remembered.
    controller.answer = nullptr;
    controller.ClearLog();
    EXPECT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(900.0); }), S_OK);
    EXPECT_EQ(HrOf([&] { return work->SlitMovetoPosition(1, 0.25); }), S_OK);
    EXPECT_EQ(controller.CommandsOf(zq_std_mono_move_abs_position).size(), 1u);
    EXPECT_EQ(controller.CommandsOf(zq_std_slit_move_abs_position).size(), 1u);
}

// A slit the monochromator does not have is not moved: the move fails with its reason and the
// controller is asked nothing (it answered success with nothing done).
TEST_F(Driver, AMoveOfASlitThatIsNotInstalledFails) {
    work->Slits().m_slitInst[1] = 0;
    controller.ClearLog();
    EXPECT_EQ(HrOf([&] { return work->SlitMovetoPosition(1, 0.25); }), E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("not installed"), std::string::npos) << ErrorDescription();
    EXPECT_TRUE(controller.CommandsOf(zq_std_slit_move_abs_position).empty());
    // Only the installed flag changes; the same slit and width are then sent. So the flag was the
    // cause of the refusal, and the refused width had not been remembered.
    work->Slits().m_slitInst[1] = 1;
    EXPECT_EQ(HrOf([&] { return work->SlitMovetoPosition(1, 0.25); }), S_OK);
    EXPECT_EQ(controller.CommandsOf(zq_std_slit_move_abs_position).size(), 1u);
}

// Attaching a null controller must give E_POINTER instead of a crash, for a move as well as for a
// read, and the read leaves its output at 5.
TEST_F(Driver, NoControllerIsAPointerFailure) {
    work->Attach(nullptr, &logger);
    EXPECT_EQ(HrOf([&] { return work->MonoMoveAbsPosition(500.0); }), E_POINTER);
    long index = 5;
    EXPECT_EQ(work->ReadTurretPosition(&index), E_POINTER);
    EXPECT_EQ(index, 5);
}

} // namespace

namespace {
using namespace monotest;

// Bad indexes and non-finite values are rejected before anything is sent. Slits are tried at -1, 6
// and 7, mirrors at -1 and 2; NaN and the infinities are tried as slit width, wavelength and
// calibration value.
TEST(DriverIndexes, SlitsAndMirrorsOutsideTheirRangeSendNothing) {
    UseSandbox();
    RecordingController controller;
    RecordingLogger logger;
    TestWork work;
    work.Attach(&controller, &logger);
    double d = 0;
    long l = 0;
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> ops = {
        {"slit 6 move", [&] { return work.SlitMovetoPosition(6, 1.0); }},
        {"slit -1 read", [&] { return work.SlitReadPosition(-1, &d); }},
        {"slit 6 speed", [&] { return work.SlitSetSpeed(6, 1.0); }},
        {"slit 7 speed read", [&] { return work.SlitReadSpeed(7, &d); }},
        {"slit 6 zero", [&] { return work.SlitCalibrateToZero(6); }},
        {"mirror 2 move", [&] { return work.MovetoMirrorPosition(2, 3); }},
        {"mirror -1 read", [&] { return work.ReadMirrorPosition(-1, &l); }},
        {"slit width NaN", [&] { return work.SlitMovetoPosition(1, std::nan("")); }},
        {"slit width inf", [&] { return work.SlitMovetoPosition(1, HUGE_VAL); }},
        {"wavelength NaN", [&] { return work.MonoMoveAbsPosition(std::nan("")); }},
        {"wavelength -inf", [&] { return work.MonoMoveAbsPosition(-HUGE_VAL); }},
        {"calibration NaN", [&] { return work.MonoCalibrate(std::nan(""), 0); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        EXPECT_EQ(HrOf(op), E_INVALIDARG);
    }
    // One check is enough for the whole table, since the log is not cleared between the
    // operations.
    EXPECT_TRUE(controller.Commands().empty());
}

} // namespace

namespace {
using namespace monotest;

// Slit widths against the limits the converter gives for the slit, and manual slits.
TEST(DriverSlits, WidthsOutsideTheLimitsGoToTheNearerLimit) {
    UseSandbox();
    struct Case {
        const char* name;
        // False leaves the converter without any limit for the slit, and the width then goes out
        // as asked: 3.5 stays 3.5.
        bool limits;
        double width, sent;
    };
    // With limits of 0.05 and 2.0, a width of 3.5 is sent as 2.0 and 0.01 as 0.05, while 1.25
    // passes unchanged. The move still succeeds, so a caller is not told by the result that its
    // width was adjusted.
    for (const Case& c :
         {Case{"over the maximum", true, 3.5, 2.0}, Case{"under the minimum", true, 0.01, 0.05},
          Case{"inside", true, 1.25, 1.25}, Case{"no limits told: as asked", false, 3.5, 3.5}}) {
        SCOPED_TRACE(c.name);
        // Everything is built anew for each case, so neither a remembered width nor the
        // converter's limits carry over. The driver comes last and is therefore destroyed before
        // the objects it points to.
        RecordingController controller;
        RecordingLogger logger;
        RecordingConverter converter;
        TestWork work;
        work.Attach(&controller, &logger);
        work.UseConverter(&converter);
        if (c.limits) {
            converter.SetHardwarePropertySlits(zqpSlitMaxLimit, Front_Exit, CComVariant(2.0));
            converter.SetHardwarePropertySlits(zqpSlitMinLimit, Front_Exit, CComVariant(0.05));
            converter.SetHardwarePropertySlits(zqpSlitBaseUnits, Front_Exit, CComVariant(1.0));
        }
        ASSERT_EQ(HrOf([&] { return work.SlitMovetoPosition(Front_Exit, c.width); }), S_OK);
        auto sent = controller.CommandsOf(zq_std_slit_move_abs_position);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].in[zq_pid_slit_position].dblVal, c.sent);
        // The width sent is the one remembered: asking for it again sends nothing.
        ASSERT_EQ(HrOf([&] { return work.SlitMovetoPosition(Front_Exit, c.sent); }), S_OK);
        EXPECT_EQ(controller.CommandsOf(zq_std_slit_move_abs_position).size(), 1u);
    }
}

// For a manual slit the driver itself keeps width and speed: a move or a speed setting stores the
// value, a read gives it back, and calibrating to zero sets the width to 0.
TEST(DriverSlits, AManualSlitIsServedWithoutTheController) {
    UseSandbox();
    RecordingController controller;
    RecordingLogger logger;
    TestWork work;
    work.Attach(&controller, &logger);
    work.DropConverter();
    // The slit type alone decides this path; no other setting of the slit is changed here.
    work.Slits().m_slitTypes[Side_Exit] = 15; // Slit_2mm_Manual
    ASSERT_EQ(HrOf([&] { return work.SlitMovetoPosition(Side_Exit, 0.75); }), S_OK);
    double width = 0, speed = 0;
    ASSERT_EQ(HrOf([&] { return work.SlitReadPosition(Side_Exit, &width); }), S_OK);
    EXPECT_EQ(width, 0.75);
    ASSERT_EQ(HrOf([&] { return work.SlitSetSpeed(Side_Exit, 250); }), S_OK);
    ASSERT_EQ(HrOf([&] { return work.SlitReadSpeed(Side_Exit, &speed); }), S_OK);
    EXPECT_EQ(speed, 250);
    ASSERT_EQ(HrOf([&] { return work.SlitCalibrateToZero(Side_Exit); }), S_OK);
    ASSERT_EQ(HrOf([&] { return work.SlitReadPosition(Side_Exit, &width); }), S_OK);
    EXPECT_EQ(width, 0.0);
    // Covers the whole sequence above: moves, speed, calibration and reads all finished without a
    // single command.
    EXPECT_TRUE(controller.Commands().empty());
}

} // namespace

namespace {
using namespace monotest;

// A refusing controller, and a silent one (the link's time-out): every reading fails with the
// controller's result and error information; a failed busy test counts as busy.
TEST(DriverFaults, RefusingAndSilentControllersFailWithTheirError) {
    UseSandbox();
    struct Fault {
        const char* name;
        HRESULT answer;
    };
    struct Op {
        const char* name;
        std::function<HRESULT(zqmono::CMonoWork&)> run;
    };
    const std::vector<Op> ops = {
        {"read position",
         [](zqmono::CMonoWork& w) {
             double v = 0;
             return w.MonoReadPosition(&v);
         }},
        {"slit width",
         [](zqmono::CMonoWork& w) {
             double v = 0;
             return w.SlitReadPosition(1, &v);
         }},
        {"mirror",
         [](zqmono::CMonoWork& w) {
             long v = 0;
             return w.ReadMirrorPosition(0, &v);
         }},
        {"shutter",
         [](zqmono::CMonoWork& w) {
             long v = 0;
             return w.ReadShutterPosition(&v);
         }},
        {"speed",
         [](zqmono::CMonoWork& w) {
             double a = 0, b = 0, c = 0;
             return w.MonoReadSpeed(&a, &b, &c);
         }},
    };
    // 0x800705B4 is the HRESULT form of the Win32 time-out error. The cast is needed because the
    // literal is unsigned while HRESULT is signed.
    for (const Fault& f :
         {Fault{"refusing", E_ACCESSDENIED}, Fault{"silent", static_cast<HRESULT>(0x800705B4)}}) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(f.name) + ": " + op.name);
            RecordingController controller;
            RecordingLogger logger;
            TestWork work;
            work.Attach(&controller, &logger);
            work.DropConverter();
            controller.answer = [&](long, IZQParameterList*, IZQParameterList*) { return f.answer; };
            // Clears the thread's COM error object, so the description found after the call was
            // set by this operation and is not left over from an earlier one.
            SetErrorInfo(0, nullptr);
            const HRESULT hr = HrOf([&] { return op.run(work); });
            EXPECT_EQ(hr, f.answer);
            EXPECT_FALSE(ErrorDescription().empty());
        }
        RecordingController controller;
        TestWork work;
        // Attached without a logger, so the busy test also shows that a failing call copes with a
        // null one.
        work.Attach(&controller, nullptr);
        controller.answer = [&](long, IZQParameterList*, IZQParameterList*) { return f.answer; };
        // Starts as not busy, so VARIANT_TRUE afterwards must have been written by the failed
        // call.
        VARIANT_BOOL busy = VARIANT_FALSE;
        EXPECT_TRUE(FAILED(work.IsBusy(&busy)));
        EXPECT_EQ(busy, VARIANT_TRUE);
    }
}

} // namespace

namespace {
using namespace monotest;

// The controller's result is passed on unchanged and it is called exactly once either way, but the
// log line is written only on success. Without a controller the call gives E_POINTER.
TEST(DriverHardware, ConfigHWNovRamAsksTheController) {
    UseSandbox();
    for (HRESULT answer : {S_OK, E_ACCESSDENIED}) {
        SCOPED_TRACE(answer);
        RecordingController controller;
        RecordingLogger logger;
        TestWork work;
        work.Attach(&controller, &logger);
        controller.configHardwareResult = answer;
        EXPECT_EQ(HrOf([&] { return work.ConfigHWNovRam(); }), answer);
        EXPECT_EQ(controller.configHardwareCalls, 1);
        EXPECT_EQ(logger.With(": %s").size(), answer == S_OK ? 1u : 0u);
    }
    TestWork alone;
    alone.Attach(nullptr, nullptr);
    EXPECT_EQ(HrOf([&] { return alone.ConfigHWNovRam(); }), E_POINTER);
}

} // namespace
