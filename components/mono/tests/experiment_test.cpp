// The experiment commands on the recording controller: what each command sends, the skips, the
// light path and the bounded wait for the drive.
#include "support.h"

namespace {
using namespace monotest;
using qor::sim::ExpParams;

// Binds a TestWork to a recording controller and logger, so that a test can compare the commands
// sent and no device is needed.
class Experiment : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        work = std::make_unique<TestWork>();
        work->Attach(&controller, &logger);
        work->DropConverter();
    }
    // Parameters of a move: target, sub-device type and index.
    static void Move(ExpParams& p, double target, long type, long index = 0) {
        // One params object serves several moves in a test. Without the clear, the values of an
        // earlier move would stay beside the new ones.
        p.Clear();
        p.AddParameter(zqEOPPosition, CComVariant(target));
        // The casts make type and index 32-bit integers whatever the width of long, while the
        // target stays a double.
        p.AddParameter(zqEOPSubDeviceType, CComVariant(static_cast<int32_t>(type)));
        p.AddParameter(zqEOPSubDeviceIndex, CComVariant(static_cast<int32_t>(index)));
    }
    // Returns the command ids in the order sent, without the two busy checks, because the number
    // of polls depends on the wait and not on the command under test.
    std::vector<long> Sent() {
        std::vector<long> r;
        for (const auto& c : controller.Commands())
            if (c.cmd != zq_std_acc_busy_check && c.cmd != zq_std_mono_busy_check) r.push_back(c.cmd);
        return r;
    }
    RecordingController controller;
    RecordingLogger logger;
    // Declared after the controller and logger, so it is destroyed before the objects it was
    // attached to.
    std::unique_ptr<TestWork> work;
    ExpParams params;
};

TEST_F(Experiment, ShutterCommands) {
    struct Step {
        const char* name;
        zqExpCommand cmd;
        double value;
        std::vector<long> sent;
    };
    // The steps run on one work object and each builds on the shutter state left before it: 2
    // opens, so 1 finds it open and sends nothing, and 0 closes it so that the move to 1 has
    // something to open. Reordering the rows changes the expected commands.
    const std::vector<Step> steps = {
        {"move target 2 sends nothing", zqExpCmdMove, 2, {}},
        {"shutter 2 opens", zqExpCmdShutter, 2, {zq_std_acc_shutter_open}},
        {"shutter 1 while open: nothing", zqExpCmdShutter, 1, {}},
        {"shutter 0 closes", zqExpCmdShutter, 0, {zq_std_acc_shutter_close}},
        {"move target 1 opens", zqExpCmdMove, 1, {zq_std_acc_shutter_open}},
        {"shutter -1 closes", zqExpCmdShutter, -1, {zq_std_acc_shutter_close}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Only the log is emptied. The shutter state in the work carries over to the next step.
        controller.ClearLog();
        Move(params, s.value, zqSubDevTypeShutter);
        ASSERT_EQ(work->ActionSet(s.cmd, &params), S_OK);
        EXPECT_EQ(Sent(), s.sent);
    }
}

TEST_F(Experiment, MovesOfEachSubDeviceAndTheirSkips) {
    Move(params, 2.7, zqSubDevTypeMirror, 1);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    auto mirror = controller.CommandsOf(zq_std_acc_mirror_move);
    ASSERT_EQ(mirror.size(), 1u);
    // The target 2.7 reaches the mirror as 2: the fraction is cut off, not rounded.
    EXPECT_EQ(mirror[0].in[zq_pid_index_device_position].lVal, 2);
    EXPECT_EQ(mirror[0].in[zq_pid_index_device_number].lVal, 1);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK); // recorded: not sent again
    EXPECT_EQ(controller.CommandsOf(zq_std_acc_mirror_move).size(), 1u);

    Move(params, 0.3, zqSubDevTypeSlit, 2);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    EXPECT_EQ(controller.CommandsOf(zq_std_slit_move_abs_position).size(), 1u);
    // Slit index 6 and mirror index 2 are refused as invalid arguments, whereas slit 2 and mirror
    // 1 were accepted above.
    Move(params, 0.3, zqSubDevTypeSlit, 6);
    EXPECT_EQ(HrOf([&] { return work->ActionSet(zqExpCmdMove, &params); }), E_INVALIDARG);
    Move(params, 1, zqSubDevTypeMirror, 2);
    EXPECT_EQ(HrOf([&] { return work->ActionSet(zqExpCmdMove, &params); }), E_INVALIDARG);

    // An undefined sub-device type addresses the drive itself. The repeated target 500 is skipped
    // as for the mirror and the slit.
    Move(params, 500.0, zqSubDevTypeUndefined);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    EXPECT_EQ(controller.CommandsOf(zq_std_mono_move_abs_position).size(), 1u);

    // A refused mirror move is not recorded: the next attempt is sent.
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList*) {
        return cmd == zq_std_acc_mirror_move ? E_FAIL : S_OK;
    };
    Move(params, 3, zqSubDevTypeMirror, 0);
    EXPECT_EQ(HrOf([&] { return work->ActionSet(zqExpCmdMove, &params); }), E_FAIL);
    controller.answer = nullptr;
    ASSERT_EQ(work->ActionSet(zqExpCmdMove, &params), S_OK);
    // Three sends are logged: mirror 1 at the start, the refused move of mirror 0 and its retry.
    // The controller logs a refused command too.
    EXPECT_EQ(controller.CommandsOf(zq_std_acc_mirror_move).size(), 3u);
}

// Validation alone must change the light path that CheckLightPath judges, with no command sent.
// With the exit mirror validated to 3, only the pair 3 and 1 passes in this table.
TEST_F(Experiment, LightPathFollowsTheValidatedMirrorMoves) {
    Move(params, 3, zqSubDevTypeMirror, 1); // exit mirror to Side
    ASSERT_EQ(work->ValidateSet(zqExpCmdMove, &params), S_OK);
    EXPECT_TRUE(controller.Commands().empty());
    struct Case {
        long in, out;
        VARIANT_BOOL ok;
    };
    for (const Case c : {Case{3, 1, VARIANT_TRUE}, Case{2, 1, VARIANT_FALSE}, Case{3, 0, VARIANT_FALSE},
                         Case{3, 2, VARIANT_FALSE}, Case{3, -1, VARIANT_FALSE}}) {
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so an output left unwritten fails the
        // comparison.
        VARIANT_BOOL ok = 7;
        ASSERT_EQ(work->CheckLightPath(c.in, c.out, &ok), S_OK);
        EXPECT_EQ(ok, c.ok) << c.in << " " << c.out;
    }
}

TEST_F(Experiment, ReadsAddTheirValue) {
    controller.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_mono_read_position) out->AddParameter(CComVariant(612.5), zq_pid_mono_abs_position);
        if (cmd == zq_std_slit_read_position) out->AddParameter(CComVariant(0.25), zq_pid_slit_position);
        return S_OK;
    };
    struct Case {
        long type;
        size_t added;
        double value;
    };
    for (const Case c : {Case{zqSubDevTypeUndefined, 1, 612.5}, Case{zqSubDevTypeSlit, 1, 0.25},
                         Case{zqSubDevTypeTurret, 0, 0}}) {
        Move(params, 0, c.type, 1);
        // Counted after Move, whose own parameters are already in the list. The drive and the slit
        // then add one value at the end, while the turret read succeeds and adds none.
        const size_t before = params.items.size();
        ASSERT_EQ(work->ActionGet(zqExpCmdRead, &params), S_OK);
        ASSERT_EQ(params.items.size() - before, c.added);
        if (c.added) {
            EXPECT_EQ(params.items.back().second.dblVal, c.value);
        }
    }
}

TEST_F(Experiment, AStuckDriveEndsTheWaitWithAFailure) {
    int polls = 0;
    controller.answer = StuckDrive(polls);
    // The drive never finishes, so the bound has to end the wait. The move then reports E_FAIL,
    // and at least one poll must have taken place.
    work->SetMoveWaitBound(50);
    Move(params, 500.0, zqSubDevTypeUndefined);
    EXPECT_EQ(HrOf([&] { return work->ActionSet(zqExpCmdMove, &params); }), E_FAIL);
    EXPECT_GE(polls, 1);
    EXPECT_LT(polls, 100); // the wait sleeps between polls instead of spinning
}

} // namespace
