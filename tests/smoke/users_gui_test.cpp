// The electronic-records log-in as a user meets it on a real X server: the "Login" dialog comes
// before the main window; user name, Enter, password, Enter open the program; three wrong
// passwords end it with code 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "audit_store.h"
#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/users/users_common.h"
#include "support/trail_tools.h"
#include "users.h"

using qor::smoke::GuiDriver;

namespace {

const char kEmulatingBox[] = "^detector not Found$";

// The program with QorCFR enabled and one administrator, "Admin1" with the password "pw1";
// `more` prepares the program folder further.
bool StartWithUsers(GuiDriver& gui, const std::function<void(const std::string&)>& more = {}) {
    return gui.StartProgram({}, [&](const std::string& folder) {
        std::ofstream(folder + "/PlugIns/QorStatus.ini", std::ios::app) << "[Application]\nQorCFR.so=1\n";
        qor::cfr::User admin;
        admin.name = "Admin1";
        admin.password = qor::users::HashPassword("pw1");
        admin.level = qor::cfr::kAdministrator;
        const std::vector<std::string> stored = qor::cfr::EncodeUsers({admin});
        std::ofstream ini(gui.Path("data/windows/QorSimple.ini"), std::ios::trunc);
        ini << "[Commander.CFR(0)]\nUsersArraySize=" << stored.size() << "\n";
        for (std::size_t i = 0; i < stored.size(); ++i)
            ini << "Users[" << i << "]=" << stored[i] << "\n";
        if (more) more(folder);
    });
}

bool LogIn(GuiDriver& gui, const std::string& window, const std::string& password) {
    // Enter in the user field goes on to the password.
    return gui.Focus(window) && gui.Type("Admin1") && gui.Key("Return") && gui.Type(password) &&
           gui.Key("Return");
}

// The notice: a message box titled as the program, beside its `frame`; "" when there is none.
std::string Notice(GuiDriver& gui, const std::string& frame) {
    for (const std::string& w : gui.FindWindows("^((Qor)?Veltrix|Audit trail)$"))
        if (w != frame) return w;
    return std::string();
}

// The program with users, started while another process holds its audit database (`trail`)
// locked from the start (`lock`), logged in as "Admin1": its `frame` and the notice `box` the
// operator is told by (the emulation box answered while it comes).
struct LockedTrail {
    std::string trail, frame, box;
    std::unique_ptr<qor::trailtest::LockHolder> lock;
};

void StartWithTrailLocked(GuiDriver& gui, LockedTrail& t) {
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    std::filesystem::create_directories(gui.Path("data/windows"));
    t.trail = gui.Path("program/PlugIns/qorveltrix.mdb");
    ASSERT_TRUE(StartWithUsers(gui, [&](const std::string&) {
        qor::trailtest::Sql(t.trail, "PRAGMA journal_mode=wal; CREATE TABLE Event_log (QorEmpty DATETIME)");
        t.lock = std::make_unique<qor::trailtest::LockHolder>(t.trail);
    })) << gui.error();
    ASSERT_TRUE(t.lock && t.lock->Held());
    const std::string login = gui.WaitForWindow("^Login$");
    ASSERT_FALSE(login.empty()) << gui.error();
    ASSERT_TRUE(LogIn(gui, login, "pw1")) << gui.error();
    t.frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(t.frame.empty()) << gui.error();
    for (int i = 0; i < 300 && (t.box = Notice(gui, t.frame)).empty() && gui.ProgramRunning(); ++i) {
        gui.AnswerBoxes(kEmulatingBox);
        usleep(100 * 1000);
    }
    if (t.box.empty()) gui.Screenshot(qor::sim::TestOutputPath("gui_audit_no_notice.png"));
    ASSERT_FALSE(t.box.empty());
}

} // namespace

TEST(SmokeUsers, LogInComesBeforeTheMainWindowAndOpensIt) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    std::filesystem::create_directories(gui.Path("data/windows"));
    ASSERT_TRUE(StartWithUsers(gui)) << gui.error();
    const std::string login = gui.WaitForWindow("^Login$");
    ASSERT_FALSE(login.empty()) << gui.error();
    EXPECT_TRUE(gui.FindWindow("^Veltrix").empty()); // no main window before the log-in
    const std::string picture = qor::sim::TestOutputPath("gui_login.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    ASSERT_TRUE(LogIn(gui, login, "pw1")) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    // The main detector of the default configuration emulates and says so, once it is asked.
    for (int i = 0; i < 300 && gui.FindWindow(kEmulatingBox).empty() && gui.ProgramRunning(); ++i)
        usleep(100 * 1000);
    ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
    // The log-in is in the trail once, chained, in a file only its owner reads.
    const std::string trail = gui.Path("program/PlugIns/qorveltrix.mdb");
    const std::string rows = qor::trailtest::Sql(
        trail, "SELECT Operation, Param, Result, length(Hash) FROM Event_log ORDER BY rowid");
    EXPECT_EQ("Login|Admin1|OK|64\n", rows);
    EXPECT_TRUE((std::filesystem::status(trail).permissions() & std::filesystem::perms::all) ==
                std::filesystem::perms(0600));
    const qor::cfr::AuditVerdict verdict = qor::cfr::VerifyAuditTrail(trail);
    EXPECT_EQ(qor::cfr::AuditVerdict::Intact, verdict.kind) << verdict.text;
}

// With the audit database held locked by another process from the start, the log-in's row waits
// in the journal, the operator is told once in a message box, and the row is in the trail once
// the lock has gone.
TEST(SmokeUsers, ALockedTrailIsReportedOnceAndFilledWhenTheLockGoes) {
    GuiDriver gui;
    LockedTrail t;
    ASSERT_NO_FATAL_FAILURE(StartWithTrailLocked(gui, t));
    const std::string &trail = t.trail, &frame = t.frame, &box = t.box;
    const std::string picture = qor::sim::TestOutputPath("gui_audit_degraded.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    ASSERT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
    EXPECT_EQ("0\n", qor::trailtest::Sql(trail, "SELECT count(*) FROM Event_log"));
    t.lock.reset();
    // Rows that wait in the journal are tried again every few seconds.
    for (int i = 0; i < 300 && qor::trailtest::Sql(trail, "SELECT count(*) FROM Event_log") != "1\n"; ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(Notice(gui, frame).empty()); // told once
    for (int i = 0; i < 300 && gui.FindWindow(kEmulatingBox).empty() && gui.ProgramRunning(); ++i)
        usleep(100 * 1000);
    gui.AnswerBoxes(kEmulatingBox);
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0);
    EXPECT_EQ("Login|Admin1|OK\n",
              qor::trailtest::Sql(trail, "SELECT Operation, Param, Result FROM Event_log"));
    EXPECT_FALSE(std::filesystem::exists(trail + ".journal"));
    const qor::cfr::AuditVerdict verdict = qor::cfr::VerifyAuditTrail(trail);
    EXPECT_EQ(qor::cfr::AuditVerdict::Intact, verdict.kind) << verdict.text;
}

// File > Exit while another process still holds the audit database locked: the program ends at
// once with success (the exit watchdog does not fire), the log-in's row is in the journal, and
// the next start of the trail's writer puts it into the trail.
TEST(SmokeUsers, AnExitWithTheTrailLockedEndsInTimeAndKeepsTheRowsForTheNextStart) {
    GuiDriver gui;
    LockedTrail t;
    ASSERT_NO_FATAL_FAILURE(StartWithTrailLocked(gui, t));
    const std::string &trail = t.trail, &frame = t.frame, &box = t.box;
    // The degraded notice and the emulation box answered, as the operator would.
    ASSERT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
    gui.AnswerBoxes(kEmulatingBox);
    ASSERT_TRUE(t.lock->Held());
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 0); // not the watchdog's failure status
    EXPECT_EQ("0\n", qor::trailtest::Sql(trail, "SELECT count(*) FROM Event_log"));
    std::string rejected;
    const std::vector<qor::cfr::AuditEvent> waiting =
        qor::cfr::ParseAuditJournal(qor::trailtest::Bytes(trail + ".journal"), &rejected);
    EXPECT_EQ("", rejected);
    ASSERT_EQ(1u, waiting.size());
    t.lock.reset();
    {
        qor::cfr::AuditStore next(trail, {}, nullptr);
        ASSERT_TRUE(next.WaitIdle(60000));
        EXPECT_EQ(0, next.JournalEvents());
    }
    EXPECT_EQ("Login|Admin1|OK\n",
              qor::trailtest::Sql(trail, "SELECT Operation, Param, Result FROM Event_log"));
    EXPECT_FALSE(std::filesystem::exists(trail + ".journal"));
    const qor::cfr::AuditVerdict verdict = qor::cfr::VerifyAuditTrail(trail);
    EXPECT_EQ(qor::cfr::AuditVerdict::Intact, verdict.kind) << verdict.text;
}

TEST(SmokeUsers, ThreeWrongPasswordsEndTheProgram) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    std::filesystem::create_directories(gui.Path("data/windows"));
    ASSERT_TRUE(StartWithUsers(gui)) << gui.error();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string login = gui.WaitForWindow("^Login$");
        ASSERT_FALSE(login.empty()) << gui.error();
        ASSERT_TRUE(LogIn(gui, login, "wrong")) << gui.error();
        // "The user name or the password is wrong." in the program's message box.
        const std::string box = gui.WaitForWindow("^(Qor)?Veltrix$");
        ASSERT_FALSE(box.empty()) << gui.error();
        ASSERT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
        for (int i = 0; i < 50 && !gui.FindWindow("^(Qor)?Veltrix$").empty(); ++i)
            usleep(100 * 1000);
    }
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(code, 1);
}
