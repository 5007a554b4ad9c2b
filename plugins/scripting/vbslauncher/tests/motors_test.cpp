// "Controller.VBSLauncher": script motors as the host sees them (GetInfo, Go, Stop, GetStep), the
// hand-shake with a motor script through the automation control, and the dialog 9027.
#include <QApplication>
#include <QWidget>
#include <cmath>

#include "launcher_fixture.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::vbs::test {
namespace {

// The value CurrentMotor holds when no motor is current; tests compare against it after a rest
// report or a finished stop.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class MotorsTest : public LauncherTest {
protected:
    IQorController* Ctl() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Controller.VBSLauncher", nullptr, &o, nullptr, nullptr));
        return static_cast<IQorController*>(o);
    }
    template <class T> T* P(const char* name, std::uint32_t type) { return Param<T>(Ctl(), name, type); }
    // These accessors return references into the controller's own parameter storage, so a test can
    // both read the hand-shake state and force it by assignment.
    std::uint32_t& Updated() { return *P<std::uint32_t>("DataUpdated", PARAM_UINT32); }
    std::uint32_t& Current() { return *P<std::uint32_t>("CurrentMotor", PARAM_UINT32); }
    std::string& Action() { return *P<std::string>("CurrentAction", PARAM_STRING); }
    std::uint32_t& StartRequest() {
        return *Param<std::uint32_t>(Commander(), "StartMotorScript", PARAM_UINT32);
    }
    struct Step {
        std::uint32_t status;
        double position;
        std::uint32_t mode;
        HResult answer;
    };
    // Status 99 and position -1 are values the tests never expect from a motor, so finding them
    // afterwards shows that GetStep wrote nothing.
    Step Poll(std::int32_t m) {
        Step s{99, -1, 0, kOk};
        s.answer = Ctl()->GetStep(&m, &s.position, &s.status, 1, nullptr, &s.mode);
        return s;
    }
};

TEST_F(MotorsTest, MotorsExistUpToTheFirstWithoutScript) {
    std::string* scripts = P<std::string>("MotorScript", PARAM_STRING);
    std::string* names = P<std::string>("MotorName", PARAM_STRING);
    // Slot 1 is left without a script on purpose, between the two filled slots 0 and 2.
    scripts[0] = "/s/focus.vbs";
    names[0] = "Focus";
    P<std::string>("MotorUnit", PARAM_STRING)[0] = "um";
    P<double>("MotorMin", PARAM_DOUBLE)[0] = -5;
    P<double>("MotorMax", PARAM_DOUBLE)[0] = 7.5;
    scripts[2] = "/s/turret.vbs";
    names[2] = "Turret";
    const char *name = nullptr, *unit = nullptr;
    double lo = 0, hi = 0;
    ASSERT_EQ(kOk, Ctl()->GetInfo(0, &name, &unit, &lo, &hi, 0, 0));
    EXPECT_STREQ(name, "Focus");
    EXPECT_STREQ(unit, "um");
    EXPECT_EQ(lo, -5);
    EXPECT_EQ(hi, 7.5);
    EXPECT_TRUE(Failed(Ctl()->GetInfo(1, &name, nullptr, nullptr, nullptr, 0, 0)));
    // Slot 2 is still reachable although slot 1 is empty: a gap refuses its own index only. Null
    // output pointers are accepted, so a caller can just ask whether a motor exists.
    EXPECT_EQ(kOk, Ctl()->GetInfo(2, nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_TRUE(Failed(Ctl()->GetInfo(5, nullptr, nullptr, nullptr, nullptr, 0, 0)));
    EXPECT_TRUE(Failed(Ctl()->GetInfo(-1, nullptr, nullptr, nullptr, nullptr, 0, 0)));
    // Every mode word carries 0x20000000.
    EXPECT_EQ(Poll(0).mode, 0x20000000u);
}

TEST_F(MotorsTest, HandshakeStates) {
    Commander();
    std::int32_t* state = P<std::int32_t>("MotorState", PARAM_INT32);
    std::uint32_t* changed = P<std::uint32_t>("MotorChanged", PARAM_UINT32);
    double* position = P<double>("MotorPosition", PARAM_DOUBLE);
    // Moves of motors without a script, or only of motors the controller does not have, are
    // refused and ask no script; so is a target that is no number.
    std::string* scripts = P<std::string>("MotorScript", PARAM_STRING);
    // At this point motor 1 has no script yet, and 7 and -1 lie outside the controller's range, so
    // the call has nothing to move and must fail as a whole.
    const std::int32_t none[] = {1, 7, -1};
    const double zero[] = {0, 0, 0};
    EXPECT_EQ(kFail, Ctl()->Go(none, zero, 3));
    scripts[1] = "/s/one.vbs";
    scripts[3] = "/s/three.vbs";
    const std::int32_t one = 1;
    // Motor 1 now has a script, so only the target can be the reason for the refusal. The two
    // checks after it show that a refused move leaves neither a script request nor a changed flag
    // behind.
    const double nan = std::nan("");
    EXPECT_EQ(kFail, Ctl()->Go(&one, &nan, 1));
    EXPECT_EQ(StartRequest(), 0u);
    EXPECT_EQ(changed[1], 0u);
    // A move asked for motors 1 and 3 in one call: 3 is the current one; 7 is skipped.
    const std::int32_t go[] = {1, 3, 7};
    // Targets pair with motors by position. Both 1 and 3 get their changed flag, but there is one
    // current motor and one target, so the later valid entry wins: motor 3 with 30. The 70 for
    // motor 7 is dropped without failing the call.
    const double targets[] = {10, 30, 70};
    ASSERT_EQ(kOk, Ctl()->Go(go, targets, 3));
    EXPECT_EQ(Current(), 3u);
    EXPECT_EQ(Updated(), 3u);
    EXPECT_EQ(Action(), "MoveMotor");
    EXPECT_EQ(*P<double>("MotorGoToPosition", PARAM_DOUBLE), 30.0);
    EXPECT_EQ(StartRequest(), 1u);
    EXPECT_EQ(changed[1], 1u);
    EXPECT_EQ(changed[3], 1u);
    // While motor 3 is busy every other script motor reports busy too; a motor without a script
    // does not exist and reads nothing.
    EXPECT_EQ(Poll(1).status, 1u);
    EXPECT_EQ(Poll(0).status, 99u);
    // Stop of a motor that is not the current one does nothing.
    const std::int32_t other = 1;
    EXPECT_EQ(kOk, Ctl()->Stop(&other, 1));
    EXPECT_EQ(Updated(), 3u);
    // Each row forces a hand-shake state, polls motor 3 once and checks what that poll leaves
    // behind. In the updated column 3 stands for a move asked, 4 for a stop, 0 for information
    // asked, 1 for a script's report and 2 for idle.
    struct Case {
        const char* name;
        std::uint32_t updated;
        const char* action;
        std::int32_t reported; // the state the script reported (1) or -1
        std::uint32_t status;
        std::uint32_t updatedAfter;
        std::uint32_t currentAfter;
        const char* actionAfter;
    } cases[] = {
        {"move asked, the script still has it", 3, "MoveMotor", -1, 1, 3, 3, "MoveMotor"},
        {"move taken, the script ended silently", 3, "", -1, 1, 2, 3, ""},
        {"idle: the script is asked again", 2, "", -1, 1, 0, 3, "GetMotorInfo"},
        {"information asked", 0, "GetMotorInfo", -1, 1, 0, 3, "GetMotorInfo"},
        {"reported moving", 1, "", 2, 2, 2, 3, ""},
        {"stop taken, the script ended", 4, "", -1, 1, 2, kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Current() = 3;
        Updated() = c.updated;
        Action() = c.action;
        // Only the reporting row writes the state. Its 2 is still stored when the stop row runs,
        // which nevertheless expects status 1, so an old report must not leak into that answer.
        if (c.reported >= 0) state[3] = c.reported;
        StartRequest() = 0;
        position[3] = 12.5;
        const Step s = Poll(3);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.position, 12.5);
        EXPECT_EQ(Updated(), c.updatedAfter);
        EXPECT_EQ(Current(), c.currentAfter);
        EXPECT_EQ(Action(), c.actionAfter);
        // A poll requests the script only when it moves from idle to asking. The third row goes
        // from 2 to 0 and sets the request to 1; the fourth already has GetMotorInfo pending, so
        // polling it again must leave the request at 0.
        EXPECT_EQ(StartRequest(), std::string(c.actionAfter) == "GetMotorInfo" && c.updated == 2 ? 1u : 0u);
    }
    // A report of rest frees the motor and clears its flag.
    Current() = 3;
    // DataUpdated 1 with state 0 is a script reporting that the motor has stopped. The poll that
    // reads it also does the release, and only after that does motor 1 stop reporting busy.
    Updated() = 1;
    state[3] = 0;
    EXPECT_EQ(Poll(3).status, 0u);
    EXPECT_EQ(Current(), kNone);
    EXPECT_EQ(changed[3], 0u);
    EXPECT_EQ(Poll(1).status, 0u);
    // A current motor outside 0-4 indexes nothing; the others report busy.
    Current() = 7;
    EXPECT_EQ(Poll(1).status, 1u);
    std::int32_t far = 7;
    Step s{99, -1, 0, kOk};
    s.answer = Ctl()->GetStep(&far, &s.position, &s.status, 1, nullptr, &s.mode);
    EXPECT_EQ(s.status, 99u); // no output for an index the controller does not have
}

TEST_F(MotorsTest, MoveRunsTheMotorScript) {
    // The script reports its target plus one with state 0. A final position of 42 for a target of
    // 41 therefore proves the value came from the script and is not the requested target echoed
    // back.
    const std::string script =
        WriteScript("stage.vbs", "Dim a, p\n"
                                 "r = Veltrix.GetMotorAction(a, p)\n"
                                 "If a = \"MoveMotor\" Then r = Veltrix.SetMotorInfo(p + 1, 0)\n");
    P<std::string>("MotorScript", PARAM_STRING)[2] = script;
    const std::int32_t m = 2;
    const double target = 41;
    EXPECT_EQ(kOk, Ctl()->Go(&m, &target, 1));
    // First wait for the report, then for the script's end, and only then poll: this poll consumes
    // the report and frees the motor, which the checks on Current and Action rely on.
    ASSERT_TRUE(PassUntil([&] { return Updated() == 1; }));
    ASSERT_TRUE(RunToEnd());
    const Step s = Poll(2);
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.position, 42.0);
    EXPECT_EQ(Current(), kNone);
    EXPECT_EQ(Action(), "");
}

TEST_F(MotorsTest, ConversionsRefuseWhatIsNoPosition) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // The last two values are the nearest whole numbers outside the 32-bit range on either side.
    // The index starts at 7 to show that a refused conversion leaves the output untouched.
    for (double step : {nan, inf, -inf, 1e300, 2147483648.0, -2147483649.0}) {
        std::int32_t index = 7;
        EXPECT_TRUE(Failed(Ctl()->StepToIndex(0, step, &index))) << step;
        EXPECT_EQ(index, 7) << step;
    }
    for (double value : {nan, inf, -inf}) {
        double step = 7;
        EXPECT_TRUE(Failed(Ctl()->ValueToStep(0, &step, value))) << value;
        EXPECT_EQ(step, 7) << value;
    }
    // Truncation of what fits.
    std::int32_t index = 0;
    EXPECT_EQ(kOk, Ctl()->StepToIndex(0, 41.7, &index));
    EXPECT_EQ(index, 41);
    // The range applies to the truncated value: -2147483648.5 is below INT32_MIN, but cutting the
    // fraction gives exactly INT32_MIN, which fits.
    EXPECT_EQ(kOk, Ctl()->StepToIndex(0, -2147483648.5, &index));
    EXPECT_EQ(index, INT32_MIN);
}

// The layout audit of the motors' window (from the script management) over two motors with
// scripts.
TEST_F(MotorsTest, MotorsWindowFitsItsTexts) {
    std::string* scripts = P<std::string>("MotorScript", PARAM_STRING);
    std::string* names = P<std::string>("MotorName", PARAM_STRING);
    scripts[0] = WriteScript("turret.vbs", "x = 1\n");
    names[0] = "Turret";
    scripts[1] = "/srv/qor/var/scripts/objective revolver.vbs";
    names[1] = "Objectives";
    ui::audit::LayoutAudit audit("scripting", {});
    audit.Window("9027", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        // Dialog 9027 is modal, so its layout can be checked only from inside the responder while
        // it is open; cancelling afterwards lets the OnCommand call that opened it return.
        answer = [&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9027) return -1;
            check(p.dialog->window());
            return ui::IDCANCEL;
        };
        // Command 1 brings up the management window, which is found by its title among the
        // top-level widgets; its command 9058 then opens the motors dialog.
        Commander()->OnCommand(1, nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "VBS Script Management")
                if (ui::Dialog* d = ui::Dialog::FromWindow(w)) {
                    d->OnCommand(9058, 0);
                    d->DestroyWindow();
                }
        // Objects passed to deleteLater normally wait for an event loop. Delivering their deletion
        // here keeps a closed management window from being found by title in a later run of this
        // callback.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The callback holds a reference to check, which is valid only during this call, so it
        // must be cleared before returning.
        answer = nullptr;
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(MotorsTest, DialogAddCancelKeepsTheScript) {
    const std::string script = WriteScript("turret.vbs", "x = 1\n");
    std::string* scripts = P<std::string>("MotorScript", PARAM_STRING);
    std::string* names = P<std::string>("MotorName", PARAM_STRING);
    double* mins = P<double>("MotorMin", PARAM_DOUBLE);
    double* maxs = P<double>("MotorMax", PARAM_DOUBLE);
    scripts[1] = "/s/old.vbs";
    names[1] = "Old";
    maxs[1] = 3;
    std::vector<std::string> seen;
    int round = 0;
    // Serves two nested prompts: the motors dialog itself, and the file prompt that its Add button
    // raises while the dialog is still being answered.
    answer = [&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::FileOpen) {
            p.path = script;
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 9027) return -1;
        auto text = [&](int id) { return ui::GetWindowText(p.dialog->GetDlgItem(id)); };
        auto enabled = [&](int id) { return p.dialog->GetDlgItem(id)->isEnabled(); };
        // The snapshot is taken before this round's edits: the three script captions, the text of
        // field 9033, and whether 9032 and 9034 are enabled. It thus shows what the dialog loaded
        // from the parameters.
        seen.push_back(text(9042) + "," + text(9043) + "," + text(9044) + "|" + text(9033) + "|" +
                       (enabled(9032) ? "on" : "off") + (enabled(9034) ? "on" : "off"));
        ++round;
        if (round == 1) {
            p.dialog->OnCommand(9051, 0); // Add for motor 3
            p.dialog->OnCommand(9050, 0); // Remove motor 2
            ui::SetWindowText(p.dialog->GetDlgItem(9028), "Turret");
            return ui::IDCANCEL;
        }
        // The second round types the same name again and adds limits, but returns OK. Motor 3 is
        // index 2 in the parameter arrays, where the values are expected afterwards.
        ui::SetWindowText(p.dialog->GetDlgItem(9028), "Turret");
        ui::SetWindowText(p.dialog->GetDlgItem(9034), "-1.5");
        ui::SetWindowText(p.dialog->GetDlgItem(9035), "2.5");
        return ui::IDOK;
    };
    Commander()->OnCommand(1, nullptr);
    QWidget* management = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "VBS Script Management") management = w;
    ASSERT_NE(management, nullptr);
    ui::Dialog* d = ui::Dialog::FromWindow(management);
    ASSERT_NE(d, nullptr);
    // The call returns once the responder has answered the modal dialog, so the parameters can be
    // checked right after it.
    d->OnCommand(9058, 0);
    // Add and Remove stay after Cancel; the name typed does not.
    EXPECT_EQ(scripts[2], script);
    EXPECT_EQ(scripts[1], "");
    EXPECT_EQ(names[2], "");
    d->OnCommand(9058, 0);
    EXPECT_EQ(names[2], "Turret");
    EXPECT_EQ(mins[2], -1.5);
    EXPECT_EQ(maxs[2], 2.5);
    // In round one motor 2 has a script: its file name shows as "old", its maximum 3 fills 9033
    // and 9032 is enabled, while 9034 of the empty motor 3 is not. After the cancelled Add and
    // Remove the two motors have swapped roles, so 9033 is empty and the enabled states are
    // reversed.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Not Set,old,Not Set|3|onoff", "Not Set,Not Set,turret||offon"}));
}

} // namespace
} // namespace qor::vbs::test
