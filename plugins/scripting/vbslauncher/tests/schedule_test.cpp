// The schedule of the automatic calibration (due times, pictures, the scheduled start), the
// choice of the validation scripts, and the commander running the calibration script at the
// scheduled minute of the injected clock.
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "launcher.h"
#include "launcher_fixture.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/ui/app.h"
#include "qor/ui/window.h"
#include "schedule.h"

namespace qor::vbs::test {
namespace {

// Central European time with its summer time, without the time-zone database.
class LocalZone {
public:
    LocalZone() {
        const char* old = std::getenv("TZ");
        // Copied before setenv() below, which may change or free the string that getenv() points
        // to.
        if (old) old_ = old;
        had_ = old != nullptr;
        // In POSIX notation the offset is what is added to local time to get UTC, so CET-1 lies
        // one hour ahead of UTC. Summer time runs from the last Sunday of March to the last Sunday
        // of October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    ~LocalZone() {
        // An unset TZ and an empty one are different states, and old_ alone cannot tell them
        // apart.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

// Needs a living LocalZone, since mktime() reads the fields in the zone of the process. std::tm
// counts years from 1900 and months from 0: 5 March 2024 becomes tm_year 124, tm_mon 2, tm_mday 5.
std::time_t Local(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // A negative value leaves it to mktime() to find out whether summer time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::tm Tm(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

TEST(Schedule, TimeOfDayAndDueTimes) {
    LocalZone zone;
    const Schedule s = MakeSchedule(3, 31, "09:00");
    EXPECT_EQ(s.hour, 9);
    EXPECT_EQ(s.minute, 0);
    EXPECT_EQ(MakeSchedule(1, 0, "7:05").minute, 5);
    EXPECT_EQ(MakeSchedule(1, 0, "17:45").hour, 17);
    // Monthly: 31 January runs over to 3 March, 2 March in a leap year; December to January.
    EXPECT_EQ(NextDue(2023, 1, 31, s), Local(2023, 3, 3, 9, 0));
    // The month is added to the date of the last run, not to the schedule's day: 31 January
    // becomes 31 February, which in a February of 29 days is 2 March.
    EXPECT_EQ(NextDue(2024, 1, 31, s), Local(2024, 3, 2, 9, 0));
    EXPECT_EQ(NextDue(2024, 12, 15, s), Local(2025, 1, 15, 9, 0));
    // Daily and weekly are fixed spans of seconds after the scheduled time on the day of the run.
    // Neither span crosses the change to summer time here (31 March 2024), so both end at 09:00
    // local time.
    EXPECT_EQ(NextDue(2024, 3, 5, MakeSchedule(1, 0, "09:00")), Local(2024, 3, 5, 9, 0) + 86400);
    EXPECT_EQ(NextDue(2024, 3, 5, MakeSchedule(2, 0, "09:00")), Local(2024, 3, 5, 9, 0) + 604800);
}

TEST(Schedule, PicturesOfTheTables) {
    LocalZone zone;
    struct Case {
        const char* entry;
        unsigned scheduler;
        std::time_t now;
        int calibration;   // picture
        const char* after; // the entry after the check
    } cases[] = {
        {"", 1, Local(2024, 3, 1, 0, 0), 2, ""},
        {"ToBeChecked", 1, Local(2024, 3, 1, 0, 0), 1, "ToBeChecked"},
        {"tobechecked", 0, Local(2024, 3, 1, 0, 0), 1, "tobechecked"},
        // The hour and minute of the entry are not used: the run counts at the scheduled time.
        {"2024-1-31 23:59", 3, Local(2024, 3, 2, 8, 59), 0, "2024-1-31 23:59"},
        {"2024-1-31 23:59", 3, Local(2024, 3, 2, 9, 0), 1, "2024-1-31 23:59"},
        {"2023-1-31 10:00", 3, Local(2023, 3, 2, 23, 0), 0, "2023-1-31 10:00"},
        {"2024-3-5 10:00", 1, Local(2024, 3, 6, 9, 0), 1, "2024-3-5 10:00"},
        {"2024-3-5 10:00", 0, Local(2025, 3, 6, 9, 0), 0, "2024-3-5 10:00"},
        {"garbage", 1, Local(2024, 3, 1, 0, 0), 0, ""},
        {"2024-0-5 10:00", 1, Local(2024, 3, 1, 0, 0), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // CalibrationState() may empty the string it is given, as it does with "garbage" and with
        // month 0, so each row works on its own copy.
        std::string entry = c.entry;
        // The schedule's day is 1 in every row and does not move the due time: the monthly run of
        // 31 January 2024 is due on 2 March at 09:00, so 08:59 gives 0 and 09:00 gives 1. With
        // scheduler 0 a dated entry still gives 0 a year later.
        EXPECT_EQ(CalibrationState(&entry, MakeSchedule(c.scheduler, 1, "09:00"), c.now), c.calibration);
        EXPECT_EQ(entry, c.after);
    }
    EXPECT_EQ(CalibrationState(nullptr, MakeSchedule(1, 1, "09:00"), 0), 2); // no entry for k >= 100
    // Validation: 2 whenever the calibration is not up to date; "ToBeChecked" is no date.
    const Schedule s = MakeSchedule(1, 1, "09:00");
    std::string v = "2024-3-5 10:00";
    EXPECT_EQ(ValidationState(&v, 1, s, Local(2024, 3, 5, 12, 0)), 2);
    EXPECT_EQ(ValidationState(&v, 0, s, Local(2024, 3, 5, 12, 0)), 0);
    // The daily run of 5 March is due again on 6 March at 09:00. An overdue validation gives 2,
    // where an overdue calibration gives 1.
    EXPECT_EQ(ValidationState(&v, 0, s, Local(2024, 3, 6, 9, 0)), 2);
    v = "ToBeChecked";
    // This call returns 0 and empties the string on the way, so the same call repeated below finds
    // no entry and gives 2.
    EXPECT_EQ(ValidationState(&v, 0, s, Local(2024, 3, 5, 12, 0)), 0);
    EXPECT_EQ(v, "");
    EXPECT_EQ(ValidationState(&v, 0, s, Local(2024, 3, 5, 12, 0)), 2);
    EXPECT_EQ(ValidationState(nullptr, 0, s, 0), 2);
}

TEST(Schedule, StartMinuteAndDay) {
    LocalZone zone;
    struct Case {
        // The scheduler decides how the day is read: weekly (2) compares the weekday counted from
        // Sunday as 0, so 3 is Wednesday; monthly (3) compares the day of the month; daily (1)
        // ignores it.
        unsigned scheduler, day;
        // The whole minute counts: 09:00:00 and 09:00:59 both start, 08:59:59 and 09:01:00 do not.
        std::time_t now;
        bool start;
    } cases[] = {
        {1, 0, Local(2024, 3, 6, 9, 0, 0), true},   {1, 0, Local(2024, 3, 6, 9, 0, 59), true},
        {1, 0, Local(2024, 3, 6, 9, 1, 0), false},  {1, 0, Local(2024, 3, 6, 8, 59, 59), false},
        {2, 3, Local(2024, 3, 6, 9, 0, 30), true}, // a Wednesday
        {2, 3, Local(2024, 3, 7, 9, 0, 30), false}, {2, 4, Local(2024, 3, 6, 9, 0, 30), false},
        {3, 3, Local(2024, 3, 3, 9, 0, 30), true},  {3, 3, Local(2024, 4, 3, 9, 0, 30), true},
        {3, 3, Local(2024, 3, 4, 9, 0, 30), false}, {0, 0, Local(2024, 3, 6, 9, 0, 0), false},
        {4, 0, Local(2024, 3, 6, 9, 0, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduledStart(Tm(c.now), MakeSchedule(c.scheduler, c.day, "09:00")), c.start)
            << c.scheduler << " " << c.day << " " << c.now;
}

TEST(Schedule, InstrumentSuffix) {
    // The suffix completes the script names, as in AutoCalibrationHR.vbs. The second flag wins
    // when both are set.
    EXPECT_EQ(InstrumentSuffix(false, false), "HR");
    EXPECT_EQ(InstrumentSuffix(true, false), "Belcourt");
    EXPECT_EQ(InstrumentSuffix(false, true), "Quillon");
    EXPECT_EQ(InstrumentSuffix(true, true), "Quillon");
}

class SchedulerTest : public LauncherTest {
protected:
    SchedulerTest() {
        Tree().Copy(std::string(std::getenv("QOR_SCRIPTING_FIXTURES")) + "/QorAutoCalFixture.so",
                    "PlugIns/Basic/QorAutoCalFixture.so");
    }
    VBSLauncherCommander* C() { return static_cast<VBSLauncherCommander*>(Commander()); }
    AutoLinearityRecorder* R() {
        IQorObject* o = nullptr;
        // EXPECT and not ASSERT, because an ASSERT can only return from a function of type void.
        EXPECT_EQ(kOk, K().FindObject("Recoder.VBSAutoLinearity", nullptr, &o, nullptr, nullptr));
        return static_cast<AutoLinearityRecorder*>(o);
    }
    // The injected clock at a local time (later than now: the clock never goes back).
    void SetLocal(std::time_t t) {
        // The injected clock counts milliseconds from the anchor: with an anchor of 1000000 ms,
        // second 1600 gives 600000. The difference is taken signed, and a time before the anchor
        // would wrap to a huge value in the cast.
        clock.SetMilliseconds(static_cast<std::uint64_t>(static_cast<std::int64_t>(t) * 1000 -
                                                         os::WallClockAnchorMilliseconds()));
    }
    // A member, so that the zone holds for the whole test body, both for Local() and for the code
    // run by the passes.
    LocalZone zone;
};

TEST_F(SchedulerTest, ScriptFilesPlainBeforeCompiled) {
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbc", "x");
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    WriteFile("PlugIns/Validation/AutoValidationHR.vbc", "x");
    WriteFile("PlugIns/Validation/AutoCalibrationQuillon.vbs", "x");
    auto* c = C();
    // The plain script wins over the compiled one of the same name; the validation exists only
    // compiled, so that one is taken. The Quillon file does not count for an instrument with the
    // suffix HR.
    EXPECT_EQ(c->validationScriptList[0], Tree().Path("PlugIns/Validation/AutoCalibrationHR.vbs"));
    EXPECT_EQ(c->validationScriptList[1], Tree().Path("PlugIns/Validation/AutoValidationHR.vbc"));
    EXPECT_EQ(c->validationScriptList[2], "");
    // No G.O. script: the warning, nothing run.
    Prompts();
    c->OnCommand(0, nullptr);
    auto p = Prompts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].text,
              "Could not find G.O. Script\nPlease contact your OKV representative for more information");
    EXPECT_EQ(p[0].caption, "G.O. Warning");
    // Compares the icon bits alone, so the button bits of the type do not matter.
    EXPECT_EQ(p[0].type & 0xF0u, unsigned(ui::MB_ICONWARNING));
    EXPECT_EQ(Process(), nullptr);
}

TEST_F(SchedulerTest, CalibrationStartsAtTheScheduledMinute) {
    const std::string script = Tree().Path("PlugIns/Validation/AutoCalibrationHR.vbs");
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    SetLocal(Local(2031, 5, 6, 8, 58, 0));
    R()->scheduler = 1;
    R()->time = "09:00";
    Pass(2);
    EXPECT_EQ(Process(), nullptr);
    SetLocal(Local(2031, 5, 6, 9, 0, 5));
    Pass();
    EXPECT_NE(Process(), nullptr);
    // The trigger stays at 1 until the test clears it, which is how each later start is told from
    // the one before.
    EXPECT_EQ(R()->scheduledTrigger, 1u);
    ASSERT_TRUE(RunToEnd());
    // Again in the same minute once the run has ended and the check is due.
    R()->scheduledTrigger = 0;
    // Just over three seconds on from 09:00:05 is still within the scheduled minute.
    clock.Advance(3001);
    Pass();
    EXPECT_NE(Process(), nullptr);
    EXPECT_EQ(R()->scheduledTrigger, 1u);
    ASSERT_TRUE(RunToEnd());
    R()->scheduledTrigger = 0;
    SetLocal(Local(2031, 5, 6, 9, 1, 0));
    Pass();
    EXPECT_EQ(Process(), nullptr);
    EXPECT_EQ(R()->scheduledTrigger, 0u);
}

// The scheduled minute comes and goes while a box that nobody answers holds the idle passes back:
// the status line says the calibration waits, and it runs at the first pass after the box.
TEST_F(SchedulerTest, ACalibrationDueWhileABoxHoldsThePassesRunsWhenTheyComeBack) {
    struct StatusLine : IKernelUi {
        std::vector<std::string> texts;
        void SetMessageText(const char* text) override { texts.emplace_back(text ? text : ""); }
    } status;
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    K().SetUi(&status);
    // Declared after status and therefore destroyed before it: the kernel lets go of the pointer
    // while the object still exists, even when an ASSERT leaves the test early.
    struct Forget {
        HostKernel& k;
        ~Forget() { k.SetUi(nullptr); }
    } forget{K()};
    SetLocal(Local(2031, 5, 6, 8, 58, 0));
    R()->scheduler = 1;
    R()->time = "09:00";
    Pass(2);
    EXPECT_EQ(Process(), nullptr);
    auto said = [&] {
        for (const std::string& t : status.texts)
            if (t.find("Waiting: the scheduled calibration") == 0) return true;
        return false;
    };
    answer = [&](ui::Prompt& p) {
        if (p.text != "Nobody answers") return -1;
        SetLocal(Local(2031, 5, 6, 9, 0, 5));
        // Real time, because the injected clock stands still inside this loop; without the limit a
        // missing status text would hang the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!said() && std::chrono::steady_clock::now() < until)
            ui::UiApp::pumpUntil([&] { return said(); }, 20);
        // By 09:03 the clock no longer matches the scheduled minute, so the start after the box
        // can only come from the calibration having been kept waiting.
        SetLocal(Local(2031, 5, 6, 9, 3, 0)); // answered after the scheduled minute
        return ui::IDOK;
    };
    ui::PromptService::messageBox(nullptr, "Nobody answers", "Box", ui::MB_OK);
    EXPECT_TRUE(said());
    EXPECT_EQ(Process(), nullptr);
    Pass();
    EXPECT_NE(Process(), nullptr);
    EXPECT_EQ(R()->scheduledTrigger, 1u);
    ASSERT_TRUE(RunToEnd());
    Prompts();
}

TEST_F(SchedulerTest, PicturesFollowTheTableOfTheLaserAndGrating) {
    WriteFile("PlugIns/Validation/AutoCalibrationHR.vbs", "x = 1\n");
    WriteFile("PlugIns/Validation/AutoValidationHR.vbs", "x = 1\n");
    // With a daily schedule at 09:00, an entry of 6 May is due on 7 May and so still current at
    // this noon, while one of 5 May has been due for three hours.
    SetLocal(Local(2031, 5, 6, 12, 0, 0));
    QWidget bar;
    WindowHandle calib = nullptr, valid = nullptr, none = nullptr;
    ASSERT_EQ(kOk, C()->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &calib));
    ASSERT_EQ(kOk, C()->CreateWidget(1, "StatusBar", ui::toHandle(&bar), &valid));
    // Each of the two pictures can be created once, and index 2 names none.
    EXPECT_TRUE(Failed(C()->CreateWidget(0, "StatusBar", ui::toHandle(&bar), &none)));
    EXPECT_TRUE(Failed(C()->CreateWidget(2, "StatusBar", ui::toHandle(&bar), &none)));
    auto* r = R();
    r->scheduler = 1;
    r->time = "09:00";
    // Laser 532 nm is laser 0, the grating stands at index 1: entry 1.
    struct Case {
        const char* calibration;
        const char* validation;
        int c, v;
    } cases[] = {
        {"2031-5-6 08:00", "2031-5-6 08:00", 0, 0},
        {"2031-5-5 08:00", "2031-5-6 08:00", 1, 2},
        {"ToBeChecked", "2031-5-6 08:00", 1, 2},
        {"", "2031-5-6 08:00", 2, 2},
        {"2031-5-6 08:00", "", 0, 2},
        {"2031-5-6 08:00", "2031-5-5 08:00", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.calibration) + " / " + c.validation);
        r->calibrationTable[1] = c.calibration;
        r->validationTable[1] = c.validation;
        *Param<std::uint32_t>(C(), "ForceFlagRefresh", PARAM_UINT32) = 1;
        Pass();
        // The pass takes the flag back to 0, so every row has to set it again to get its pictures
        // redrawn.
        EXPECT_EQ(*Param<std::uint32_t>(C(), "ForceFlagRefresh", PARAM_UINT32), 0u);
        EXPECT_EQ(C()->calibrationWidget()->image(), c.c);
        EXPECT_EQ(C()->validationWidget()->image(), c.v);
    }
    // A grating index that gives no table entry (k >= 100): 2 on both.
    r->calibrationTable[1] = r->validationTable[1] = "2031-5-6 08:00";
    // Both tables keep a current entry at index 1, so a 2 on both pictures can only come from the
    // new grating position.
    ASSERT_EQ(kOk, K().MoveMotor("Grating", 100, nullptr, MOVE_KIND_STEP, 0));
    Pass(3);
    C()->forceFlagRefresh = 1;
    Pass();
    EXPECT_EQ(C()->calibrationWidget()->image(), 2);
    EXPECT_EQ(C()->validationWidget()->image(), 2);
}

} // namespace
} // namespace qor::vbs::test
