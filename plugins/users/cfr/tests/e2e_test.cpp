// End to end through the kernel and the real modules: the acquisition module with the fixture
// instrument, the data-object module and QorCFR. The first start adds the administrator, the
// log-in opens the program, a "Spectro" move and an acquired spectrum follow, the administrator
// signs it and the signature painter marks it with "Sign3"; the audit rows read with sqlite3.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "acq_fixture.h"
#include "audit_store.h"
#include "qor/ui/dc.h"
#include "support/cfr_fixture.h"
#include "support/trail_tools.h"

namespace qor::cfrtest {
namespace {

class UsersEndToEnd : public acqtest::AcqTest {
protected:
    UsersEndToEnd() {
        App();
        ui::PromptService::setHeadless(true);
        Tree().AddModules(QOR_TEST_BIN_DIR, "Custom", {"QorCFR"});
        os::profile::Write(Path("PlugIns/QorStatus.ini"), "Application", "QorCFR.so", "1");
        ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            QWidget* w = p.dialog->window();
            dialogs.push_back(static_cast<int>(p.dialog->templateId()));
            if (p.dialog->templateId() == kAddUser) {
                for (auto [id, text] : {std::pair{kUser, "Admin1"}, std::pair{kPassword, "pw1"},
                                        std::pair{kConfirm, "pw1"}, std::pair{kFullName, "Ada Admin"}})
                    ui::SetDlgItemText(w, id, text);
                return ui::IDOK;
            }
            if (p.dialog->templateId() == kLogin) {
                ui::SetDlgItemText(w, kUser, "Admin1");
                ui::SetDlgItemText(w, kPassword, "pw1");
                return ui::IDOK;
            }
            return ui::IDCANCEL;
        });
    }
    ~UsersEndToEnd() override {
        StopKernel();
        ui::PromptService::setResponder(nullptr);
    }
    // One spectrum acquired (1 s, one accumulation), made the current object and signed.
    IQorObject* AcquireAndSign() {
        IQorCommander* commander = Commander();
        EXPECT_NE(nullptr, commander);
        if (!commander) return nullptr;
        Param<double>(commander, "AccExpo", PARAM_DOUBLE)[1] = 1.0;
        Param<std::uint32_t>(commander, "AccNumber", PARAM_UINT32)[1] = 1;
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(RunToEnd());
        IQorObject* data = Lookup("DataMatrix");
        EXPECT_NE(nullptr, data);
        if (!data) return nullptr;
        K().SetActiveObject(data, 0);
        IQorObject* cfr = Lookup("Commander.CFR");
        EXPECT_NE(nullptr, cfr);
        if (cfr) static_cast<IQorCommander*>(cfr)->OnCommand(3, nullptr);
        return data;
    }
    std::vector<int> dialogs;
};

TEST_F(UsersEndToEnd, LogInMoveAcquireSignAndAudit) {
    Start();
    EXPECT_EQ((std::vector<int>{kAddUser, kLogin}), dialogs);
    const char* user = nullptr;
    std::int32_t level = 0;
    K().GetUserInfo(&user, nullptr, &level, 0);
    EXPECT_STREQ("Admin1", user);
    EXPECT_EQ(10, level);

    ASSERT_EQ(kOk,
              K().MoveMotor("Spectro", 520, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_HISTORY, 0));
    ASSERT_TRUE(RunToEnd());
    IQorObject* data = AcquireAndSign();
    ASSERT_NE(nullptr, data);
    IQorObject* sign = nullptr;
    ASSERT_EQ(kOk, K().LookupObject("Table", "Sign", nullptr, &sign, data, nullptr));
    std::int32_t rows = 0;
    static_cast<IQorTable*>(sign)->GetSize(&rows, nullptr);
    EXPECT_EQ(3, rows);

    // What every area asks the signature painter to draw over the spectrum: the "Sign3" mark.
    IQorObject* painter = Find("Painter.Signature");
    ASSERT_NE(nullptr, painter);
    ui::Bitmap area(300, 200, 0x00FFFFFF);
    {
        auto dc = ui::DC::fromBitmap(area);
        Rect rect{0, 0, 300, 200};
        ASSERT_EQ(kOk, static_cast<IQorPainter*>(painter)->Draw(0, dc.get(), &rect, data, nullptr, nullptr,
                                                                nullptr));
    }
    const int inset = 4, width = 54; // "Sign3" is 54 x 24
    EXPECT_EQ(0x00A00000u, area.pixel(300 - inset - 1, inset));
    EXPECT_EQ(0x00A00000u, area.pixel(300 - inset - width, inset + 23));
    EXPECT_EQ(0x00FFFFFFu, area.pixel(300 - inset - width - 1, inset));
    const std::string shot = sim::TestOutputPath("users_e2e_signed.png");
    if (!shot.empty()) area.save(shot);

    StopKernel();
    const std::string command = "sqlite3 -separator '|' '" + Path("PlugIns/qorveltrix.mdb") +
                                "' 'SELECT User, Operation, Param FROM Event_log ORDER BY rowid'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    EXPECT_EQ(0u, out.find("Admin1|Login|Admin1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Admin1|Move:Spectro|520 nm\n")) << out;
    // Each event once; the signatures with their signer, meaning and time; the chain intact.
    const std::string db = Path("PlugIns/qorveltrix.mdb");
    EXPECT_EQ("0\n", trailtest::Sql(db, "SELECT count(*) - count(DISTINCT \\\"Event Id\\\") FROM Event_log"));
    EXPECT_EQ("Admin1|Prepared|Admin1|Ada Admin|Prepared\nAdmin1|Viewed|Admin1|Ada Admin|Viewed\n"
              "Admin1|Approved|Admin1|Ada Admin|Approved\n",
              trailtest::Sql(db, "SELECT User, Param, Signer, \\\"Signer Name\\\", Meaning FROM Event_log "
                                 "WHERE Operation='Sign' ORDER BY rowid"));
    EXPECT_EQ("1\n", trailtest::Sql(db, "SELECT count(DISTINCT Signed) FROM Event_log WHERE Operation='Sign' "
                                        "AND Signed LIKE '____-__-__ __:__:__Z'"));
    EXPECT_EQ(cfr::AuditVerdict::Intact, cfr::VerifyAuditTrail(db).kind) << cfr::VerifyAuditTrail(db).text;
}

// A move's history line names the unit of the value it carries: the caller's unit when given,
// else the motor's own; the run's log and the audit trail read the same.
TEST_F(UsersEndToEnd, AMovesHistoryLineCarriesItsValueInTheUnitItNames) {
    Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataManager"}); // the unit converter
    const std::string log = Path("run.log");
    K().SetRunLog(log);
    Start();
    ASSERT_NE(nullptr, Find("Controller.FixtureLaser")); // a Raman shift needs the laser's line
    struct Case {
        double value;
        const char* unit;
        std::uint32_t kind;
        const char* line; // the history parameter
    };
    const Case cases[] = {
        {520, "nm", MOVE_KIND_VALUE, "520 nm"},
        {530, nullptr, MOVE_KIND_VALUE, "530 nm"},
        {1500, "1/cm", MOVE_KIND_VALUE, "1500 1/cm"}, // converted to nm for the motor, recorded as typed
        {54000, nullptr, MOVE_KIND_STEP, nullptr},    // steps: the motor's value in its unit
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(kOk, K().MoveMotor("Spectro", c.value, c.unit, c.kind | MOVE_START_NOW | MOVE_HISTORY, 0))
            << trailtest::Bytes(log);
        ASSERT_TRUE(RunToEnd());
        if (c.line) {
            expected.push_back(c.line);
            continue;
        }
        // Where the steps took it, in the motor's unit.
        double here = 0;
        const char* unit = nullptr;
        ASSERT_EQ(kOk, K().GetMotorPosition("Spectro", &here, &unit, nullptr, MOVE_KIND_VALUE, nullptr,
                                            nullptr, nullptr, nullptr, 0, nullptr));
        ASSERT_STREQ("nm", unit);
        char text[64];
        std::snprintf(text, sizeof text, "%g nm", here);
        expected.push_back(text);
    }
    StopKernel();
    const std::string db = Path("PlugIns/qorveltrix.mdb");
    std::string rows;
    for (const std::string& e : expected)
        rows += e + "\n";
    EXPECT_EQ(rows, trailtest::Sql(
                        db, "SELECT Param FROM Event_log WHERE Operation='Move:Spectro' ORDER BY rowid"));
    const std::string logged = trailtest::Bytes(log);
    for (const std::string& e : expected)
        EXPECT_NE(std::string::npos, logged.find("History\tMove:Spectro " + e + "\t")) << e << "\n" << logged;
}

// The same with the audit database held locked by another process while the spectrum is
// acquired and signed: nothing is lost, the operator is told once, and the rows arrive in order
// once the lock goes.
TEST_F(UsersEndToEnd, RowsLockedOutWaitInTheJournalAndArriveInOrder) {
    Start();
    const std::string db = Path("PlugIns/qorveltrix.mdb");
    auto pumpUntil = [this](const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i) {
            QApplication::processEvents();
            Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return trailtest::Sql(db, "SELECT count(*) FROM Event_log") == "1\n"; }));
    auto lock = std::make_unique<trailtest::LockHolder>(db);
    ASSERT_TRUE(lock->Held());
    ASSERT_NE(nullptr, AcquireAndSign());
    ASSERT_TRUE(pumpUntil([&] { return !AuditBoxes().empty(); }));
    EXPECT_EQ("1\n", trailtest::Sql(db, "SELECT count(*) FROM Event_log")); // read while locked
    lock.reset();
    ASSERT_TRUE(pumpUntil([&] { return trailtest::Sql(db, "SELECT count(*) FROM Event_log") == "6\n"; }));
    StopKernel();
    ASSERT_EQ(1u, AuditBoxes().size());
    EXPECT_EQ(0u, AuditBoxes()[0].find("The audit trail is degraded:")) << AuditBoxes()[0];
    const std::string rows = trailtest::Sql(db, "SELECT Operation, Param FROM Event_log ORDER BY rowid");
    EXPECT_EQ("Login|Admin1\n", rows.substr(0, rows.find('\n') + 1)) << rows;
    EXPECT_NE(std::string::npos, rows.find("|Start\n")) << rows;
    EXPECT_NE(std::string::npos, rows.find("|Stop\nSign|Prepared\nSign|Viewed\nSign|Approved\n")) << rows;
    EXPECT_EQ("0\n", trailtest::Sql(db, "SELECT count(*) - count(DISTINCT \\\"Event Id\\\") FROM Event_log"));
    EXPECT_EQ(cfr::AuditVerdict::Intact, cfr::VerifyAuditTrail(db).kind) << cfr::VerifyAuditTrail(db).text;
}

} // namespace
} // namespace qor::cfrtest
