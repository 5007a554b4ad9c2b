// A move's history line (the run's log and the audit trail) is written once the move's outcome
// is known, and says it.
// Who may act, in the shipped program with the electronic-records module on: an administrator,
// an engineer and an operator log in one after another from User > Login, each after each of
// the others, and right after each log-in (no idle pass between: the next input) try every
// control that the user levels govern on the instrument's bottom bar (the slit, hole and
// spectrograph edits, the laser, grating and objective lists) and the level-governed commands
// as a toolbar button or key sends them. Only the engineer and the administrator move anything.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corvina_sim.h"
#include "program_e2e.h"
#include "qor/io/serial.h"
#include "qor/os/profile.h"
#include "qor/os/text.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records module's dialogs and controls.
constexpr int kLogin = 200, kAddUser = 201, kUser = 1001, kPassword = 1002, kConfirm = 1003, kLevel = 1005;
// The bottom bar's templates and controls.
constexpr int kMotorWidget = 9001, kGratingWidget = 9007, kTitle = 9010, kEdit = 9000, kEditList = 9012,
              kList = 9006, kGratingList = 9006, kObjectiveList = 9007;

struct Person {
    const char* name;
    const char* password;
    int levelIndex; // in the add-user dialog: 0 Operator, 1 Engineer, 2 Administrator
    bool mayMove;
};
const Person kAdmin{"Admin1", "pw1", 2, true};
const Person kEngineer{"Eng1", "pw2", 1, true};
const Person kOperator{"Op1", "pw3", 0, false};

class Access : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<test::e2e::ProgramFolder>("access-e2e");
        os::WritePrivateProfileString("Application", "QorCFR.so", "1",
                                      (folder_->folder + "/PlugIns/QorStatus.ini").c_str());
        ui::PromptService::setResponder([this](ui::Prompt& p) { return Answer(p); });
        // The first start adds the administrator and logs in with it.
        adds_.push_back(kAdmin);
        logins_.push_back(kAdmin);
        Prepare();
        run_ = std::make_unique<app::test::AppRun>(folder_->folder, Args());
        ASSERT_TRUE(run_->started);
        k_ = run_->app->kernel();
        Idle(5);
    }
    void TearDown() override {
        if (run_) run_->exit();
        ui::PromptService::setResponder(nullptr);
    }

    // What a case sets up in the program folder before the start, and the command line.
    virtual void Prepare() {}
    virtual std::vector<std::string> Args() const { return {"Multi"}; }
    std::string DbPath() const { return folder_->folder + "/PlugIns/qorveltrix.mdb"; }

    int Answer(ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) {
            boxes_.push_back(p.text);
            // The manual selectors' "Please select": the operator did it, unless told otherwise.
            if (!selectAnswers_.empty() && p.text.find("Please select") != std::string::npos) {
                const int answer = selectAnswers_.front();
                selectAnswers_.pop_front();
                return answer;
            }
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        const int id = static_cast<int>(p.dialog->templateId());
        dialogs_.push_back(id);
        QWidget* w = p.dialog->window();
        if (id == kAddUser && !adds_.empty()) {
            const Person who = adds_.front();
            adds_.pop_front();
            ui::SetDlgItemText(w, kUser, who.name);
            ui::SetDlgItemText(w, kPassword, who.password);
            ui::SetDlgItemText(w, kConfirm, who.password);
            ui::SetCurSel(ui::GetDlgItem(w, kLevel), who.levelIndex);
            return ui::IDOK;
        }
        if (id == kLogin && !logins_.empty()) {
            const Person who = logins_.front();
            logins_.pop_front();
            ui::SetDlgItemText(w, kUser, who.name);
            ui::SetDlgItemText(w, kPassword, who.password);
            return ui::IDOK;
        }
        return ui::IDCANCEL;
    }
    void Idle(int passes) {
        for (int i = 0; i < passes; ++i)
            app::test::TestApp().runIdleOnce();
    }
    void IdleUntilStill() {
        for (int i = 0; i < 5000; ++i) {
            std::int32_t busy = 0;
            k_->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
            if (!(busy & 2)) break;
            Idle(1);
        }
        Idle(3);
    }
    // A menu item of the main window by its text (without its key mark).
    QAction* MenuItem(const std::string& text) {
        for (QAction* a : run_->app->frame()->window()->menuBar()->findChildren<QAction*>()) {
            std::string t = a->text().toStdString();
            std::erase(t, '&');
            t = t.substr(0, t.find('\t'));
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            if (t == text) return a;
        }
        return nullptr;
    }
    // The administrator adds an engineer and an operator from User > Add user.
    void AddEngineerAndOperator() {
        for (const Person& who : {kEngineer, kOperator}) {
            adds_.push_back(who);
            QAction* add = MenuItem("Add user");
            ASSERT_NE(add, nullptr);
            add->trigger();
            ASSERT_TRUE(adds_.empty()) << who.name;
        }
    }
    void LogIn(const Person& who) {
        logins_.push_back(who);
        QAction* login = MenuItem("Login");
        ASSERT_NE(login, nullptr);
        login->trigger();
        const char* user = nullptr;
        k_->GetUserInfo(&user, nullptr, nullptr, 0);
        ASSERT_STREQ(user, who.name);
    }
    ui::Dialog* Widget(int templateId, const char* title) {
        for (QWidget* w : run_->app->frame()->window()->findChildren<QWidget*>()) {
            ui::Dialog* d = ui::Dialog::FromWindow(w);
            if (!d || static_cast<int>(d->templateId()) != templateId) continue;
            if (!title || ui::GetWindowText(d->GetDlgItem(kTitle)) == title) return d;
        }
        return nullptr;
    }
    double Position(const char* motor, std::uint32_t kind = MOVE_KIND_VALUE) {
        double v = NAN;
        k_->GetMotorPosition(motor, &v, nullptr, nullptr, kind, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr);
        return v;
    }

    std::unique_ptr<test::e2e::ProgramFolder> folder_;
    std::unique_ptr<app::test::AppRun> run_;
    HostKernel* k_ = nullptr;
    std::deque<Person> adds_, logins_;
    std::deque<int> selectAnswers_;
    std::vector<int> dialogs_;
    std::vector<std::string> boxes_;
};

TEST_F(Access, EachLevelAfterEachOtherMovesOnlyWhatItMay) {
    ASSERT_NO_FATAL_FAILURE(AddEngineerAndOperator());
    std::int32_t acquisitionBase = 0;
    ASSERT_TRUE(run_->app->CommandBase("Commander.Acquisition", &acquisitionBase));
    constexpr int kAcquisitionOptions = 9; // a level-governed command of the acquisition commander

    // Every ordered pair of the three levels: administrator -> operator -> engineer -> administrator
    // -> operator -> administrator -> engineer -> operator.
    const Person order[] = {kOperator, kEngineer, kAdmin, kOperator, kAdmin, kEngineer, kOperator};
    std::string before = kAdmin.name;
    for (const Person& who : order) {
        SCOPED_TRACE(before + " then " + who.name);
        ASSERT_NO_FATAL_FAILURE(LogIn(who));
        before = who.name;
        // The controls, tried at once: each to a position other than its motor's.
        struct Typed {
            const char* title;
            const char* motor;
            double step;
        };
        std::map<std::string, double> was;
        for (const Typed& t :
             {Typed{"Slit", "Slit", 10}, Typed{"Hole", "Hole", 10}, Typed{"Spectrometer", "Spectro", 5}}) {
            ui::Dialog* w = Widget(kMotorWidget, t.title);
            ASSERT_NE(w, nullptr) << t.title;
            was[t.motor] = Position(t.motor);
            ui::SetWindowText(w->GetDlgItem(kEdit), os::FormatG(was[t.motor] + t.step));
            // Return as a keyboard gives it: the press, then the release.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(w->GetDlgItem(kEdit), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(w->GetDlgItem(kEdit), &release);
        }
        auto pick = [&](QWidget* list, const char* motor) {
            auto* combo = qobject_cast<QComboBox*>(list);
            ASSERT_NE(combo, nullptr) << motor;
            ASSERT_GT(combo->count(), 1) << motor;
            was[motor] = Position(motor, MOVE_KIND_INDEX);
            combo->setCurrentIndex((static_cast<int>(was[motor]) + 1) % combo->count());
        };
        ui::Dialog* laser = Widget(kMotorWidget, "Laser");
        ASSERT_NE(laser, nullptr);
        QWidget* laserList = laser->GetDlgItem(kEditList);
        if (!ui::IsWindowVisible(laserList)) laserList = laser->GetDlgItem(kList);
        pick(laserList, "Laser");
        ui::Dialog* gratings = Widget(kGratingWidget, nullptr);
        ASSERT_NE(gratings, nullptr);
        pick(gratings->GetDlgItem(kGratingList), "Grating");
        pick(gratings->GetDlgItem(kObjectiveList), "Objective");
        // A toolbar button or key sends its command id.
        const std::size_t dialogsBefore = dialogs_.size();
        ui::SendCommand(acquisitionBase + kAcquisitionOptions);
        const bool optionsShown = dialogs_.size() > dialogsBefore;

        IdleUntilStill();
        for (const auto& [motor, value] : was) {
            const bool indexed = motor == "Laser" || motor == "Grating" || motor == "Objective";
            const double now = Position(motor.c_str(), indexed ? MOVE_KIND_INDEX : MOVE_KIND_VALUE);
            EXPECT_EQ(std::fabs(now - value) > 1e-6, who.mayMove) << motor << " " << value << " -> " << now;
        }
        EXPECT_EQ(optionsShown, who.mayMove);
        // And the bar shows the level once the idle pass came.
        for (const char* title : {"Slit", "Hole", "Spectrometer", "Laser"})
            EXPECT_EQ(ui::IsWindowEnabled(Widget(kMotorWidget, title)->window()), who.mayMove) << title;
        EXPECT_EQ(ui::IsWindowEnabled(gratings->GetDlgItem(kGratingList)), who.mayMove);
        EXPECT_EQ(ui::IsWindowEnabled(gratings->GetDlgItem(kObjectiveList)), who.mayMove);
    }
}

// Each manual selector of the bottom bar, its prompt answered Cancel and then OK: the cancel
// moves nothing, writes a line that says so (no line of a move) and shows no box of a refusal;
// the OK writes the move's line with the result OK.
TEST_F(Access, AMovesHistoryLineSaysItsOutcome) {
    struct Selector {
        const char* motor;
        int templateId;
        const char* title;
        int control;
    };
    const Selector selectors[] = {{"Laser", kMotorWidget, "Laser", kEditList},
                                  {"Grating", kGratingWidget, nullptr, kGratingList},
                                  {"Objective", kGratingWidget, nullptr, kObjectiveList}};
    const std::string log = folder_->folder + "/data/QorVeltrix.log";
    std::vector<std::string> expectedRows;
    for (const Selector& s : selectors) {
        for (const int answer : {ui::IDCANCEL, ui::IDOK}) {
            SCOPED_TRACE(std::string(s.motor) + (answer == ui::IDOK ? " OK" : " Cancel"));
            ui::Dialog* w = Widget(s.templateId, s.title);
            ASSERT_NE(w, nullptr);
            QWidget* list = w->GetDlgItem(s.control);
            if (!ui::IsWindowVisible(list)) list = w->GetDlgItem(kList);
            auto* combo = qobject_cast<QComboBox*>(list);
            ASSERT_NE(combo, nullptr);
            const double was = Position(s.motor, MOVE_KIND_INDEX);
            const std::size_t boxesBefore = boxes_.size();
            const std::size_t logBefore = ReadFile(log).size();
            selectAnswers_.push_back(answer);
            combo->setCurrentIndex((static_cast<int>(was) + 1) % combo->count());
            IdleUntilStill();
            ASSERT_TRUE(selectAnswers_.empty()); // the operator was asked
            const double now = Position(s.motor, MOVE_KIND_INDEX);
            EXPECT_EQ(now != was, answer == ui::IDOK) << was << " -> " << now;
            // Boxes after the prompt: none (a cancel is no refusal, an arrival no error).
            ASSERT_EQ(boxes_.size(), boxesBefore + 1);
            EXPECT_NE(boxes_.back().find("Please select"), std::string::npos) << boxes_.back();
            // The run's log: one line of this move, with its outcome.
            const std::string added = ReadFile(log).substr(logBefore);
            const std::string head = std::string("\tHistory\tMove:") + s.motor + " ";
            const std::size_t at = added.find(head);
            ASSERT_NE(at, std::string::npos) << added;
            EXPECT_EQ(added.find(head, at + 1), std::string::npos) << added;
            const std::string line =
                added.substr(at + head.size(), added.find('\t', at + head.size()) - (at + head.size()));
            const bool saysCancelled = line.find(", cancelled by the operator") != std::string::npos;
            EXPECT_EQ(saysCancelled, answer == ui::IDCANCEL) << line;
            expectedRows.push_back(std::string("Move:") + s.motor + "|" + line + "|" +
                                   (answer == ui::IDOK ? std::string("OK")
                                                       : "The move of " + std::string(s.motor) +
                                                             " was cancelled by the operator"));
        }
    }
    run_->exit();
    run_.reset();
    std::string rows;
    for (const std::string& r : expectedRows)
        rows += r + "\n";
    EXPECT_EQ(rows, sim::CommandOutput("sqlite3 -separator '|' '" + folder_->folder +
                                       "/PlugIns/qorveltrix.mdb' \"SELECT Operation, Param, Result FROM "
                                       "Event_log WHERE Operation LIKE 'Move:%' ORDER BY rowid\""));
}

// A position the kernel refuses before it queues the move (past the motor's limits) is recorded
// too: one line that says the move was refused, with the refusal's message as its result, and no
// line of a move.
TEST_F(Access, AMoveRefusedBeforeItIsQueuedIsRecordedAsRefused) {
    const std::string log = folder_->folder + "/data/QorVeltrix.log";
    ui::Dialog* slit = Widget(kMotorWidget, "Slit");
    ASSERT_NE(slit, nullptr);
    const double was = Position("Slit");
    const std::size_t logBefore = ReadFile(log).size();
    ui::SetWindowText(slit->GetDlgItem(kEdit), "50000");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(slit->GetDlgItem(kEdit), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(slit->GetDlgItem(kEdit), &release);
    IdleUntilStill();
    EXPECT_EQ(Position("Slit"), was);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_.back().find("out of limits"), std::string::npos) << boxes_.back();
    const std::string added = ReadFile(log).substr(logBefore);
    EXPECT_NE(added.find("\tHistory\tMove:Slit 50000, refused\t"), std::string::npos) << added;
    EXPECT_EQ(added.find("\tHistory\tMove:Slit 50000 "), std::string::npos) << added;
    run_->exit();
    run_.reset();
    const std::string rows = sim::CommandOutput("sqlite3 -separator '|' '" + DbPath() +
                                                "' \"SELECT Operation, Param, Result FROM Event_log WHERE "
                                                "Operation LIKE 'Move:%' ORDER BY rowid\"");
    EXPECT_EQ(rows.rfind("Move:Slit|50000, refused|The required position 50000 of Slit is out of limits", 0),
              0u)
        << rows;
}

// Setup > Instrument Init on the shipped emulated instrument: the microscope's motors are
// referenced, and the status line says which (the set-up has no filter wheel).
TEST_F(Access, InstrumentInitKnowsTheShippedInstrument) {
    QAction* init = MenuItem("Instrument Init");
    ASSERT_NE(init, nullptr);
    init->trigger();
    EXPECT_EQ(run_->app->frame()->messageText(), "Initialised Spectro, Slit, Hole; no Filter.");
    IdleUntilStill();
}

// A camera change (Video > Offsets selects the camera in use again) is recorded as every move
// is: the video source's line, and none of a patch motor this set-up has not got.
TEST_F(Access, ACameraChangeIsRecordedForTheMotorsTheSetUpHas) {
    const std::string log = folder_->folder + "/data/QorVeltrix.log";
    const std::size_t before = ReadFile(log).size();
    std::int32_t base = 0;
    ASSERT_TRUE(run_->app->CommandBase("Commander.Video", &base));
    ui::SendCommand(base + 8);
    IdleUntilStill();
    const std::string added = ReadFile(log).substr(before);
    EXPECT_NE(added.find("\tHistory\tMove:VSource 0"), std::string::npos) << added;
    EXPECT_EQ(added.find("Move:VPatch"), std::string::npos) << added;
}

// A step of Setup > XYZ Inc (the stage's incremental moves) is recorded as every move is.
TEST_F(Access, AnIncrementalStageStepIsRecorded) {
    constexpr int kIncTemplate = 14003, kIncEdit = 14005, kIncMore = 14008;
    const std::string log = folder_->folder + "/data/QorVeltrix.log";
    const std::size_t before = ReadFile(log).size();
    std::int32_t base = 0;
    ASSERT_TRUE(run_->app->CommandBase("Commander.MouseTable", &base));
    ui::SendCommand(base + 1);
    ui::Dialog* steps = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == kIncTemplate && w->isVisible())
            steps = d;
    ASSERT_NE(steps, nullptr);
    ui::SetWindowText(steps->GetDlgItem(kIncEdit), "10");
    steps->OnCommand(kIncMore, ui::BN_CLICKED); // X ">"
    IdleUntilStill();
    const std::string added = ReadFile(log).substr(before);
    const std::size_t at = added.find("\tHistory\tMove:X ");
    ASSERT_NE(at, std::string::npos) << added;
    EXPECT_EQ(added.substr(at, added.find('\n', at) - at).find("refused"), std::string::npos) << added;
}

// The menu commands that move the instrument or store its settings, the instruments' and the other
// plug-ins' (the detector slot, the stage's incremental moves, the video path's
// cameras and scale, the calibrations; the service menu's too, so the program runs in service
// mode): an operator finds each disabled once the menu shows, and the command sent anyway (a key,
// a stale button) does nothing: no box, no window, no message, no move, no detector switched. The
// engineer after the operator finds them enabled.
class ServiceAccess : public Access {
protected:
    std::vector<std::string> Args() const override { return {"Multi", "Service"}; }
};

TEST_F(ServiceAccess, InstrumentMenuCommandsFollowTheLevel) {
    ASSERT_NO_FATAL_FAILURE(AddEngineerAndOperator());
    struct Command {
        const char* commander;
        int id;
        const char* text; // the menu item
    };
    const Command commands[] = {
        {"Commander.Corvina", 1, "Set diode position"},
        {"Commander.Corvina", 2, "Go to diode position"},
        {"Commander.Corvina", 3, "Instrument Init"},
        {"Commander.PMTAcquisition", 1, "PMT On"},
        {"Commander.PMTAcquisition", 2, "PMT Off"},
        {"Commander.MouseTable", 1, "XYZ Inc"},
        {"Commander.Video", 8, "Offsets"},
        {"Commander.Video", 14, "Adjust scale"},
        {"Commander.InstrumentCalibration", 1, "Instrument Calibration"},
        {"Commander.Calibration", 1, "Calibration"},
    };
    QWidget* menuBar = run_->app->frame()->window()->menuBar();
    // What a command can have done: the boxes and dialogs shown, the windows visible, the
    // message line and the instrument's positions.
    auto shown = [&] {
        std::string s = std::to_string(boxes_.size()) + "/" + std::to_string(dialogs_.size()) + "/" +
                        run_->app->frame()->messageText() + "/";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) s += std::to_string(reinterpret_cast<std::uintptr_t>(w)) + ",";
        for (const char* motor : {"Spectro", "Slit", "Hole", "VPatch", "VSource"})
            s += "/" + os::FormatG(Position(motor));
        // The detector slot PMT On and Off switch.
        IQorObject* pmt = nullptr;
        void* active = nullptr;
        if (Succeeded(k_->FindObject("Commander.PMTAcquisition", nullptr, &pmt, nullptr, nullptr)) && pmt &&
            Succeeded(k_->GetParam(pmt, "PMTActive", &active, PARAM_UINT32, nullptr, nullptr, 0)) && active)
            s += "/pmt " + std::to_string(*static_cast<std::uint32_t*>(active));
        return s;
    };
    for (const Person& who : {kOperator, kEngineer}) {
        ASSERT_NO_FATAL_FAILURE(LogIn(who));
        Idle(2);
        ui::UpdateCommandUI(menuBar, true); // as the menus show
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(who.name) + " " + c.commander + " " + c.text);
            std::int32_t base = 0;
            ASSERT_TRUE(run_->app->CommandBase(c.commander, &base));
            // The commander's item; the maintenance menu numbers a commander's items anew.
            auto itemText = [](QAction* a) {
                std::string t = a->text().toStdString();
                std::erase(t, '&');
                return t.substr(0, t.find_last_not_of(' ') + 1);
            };
            QAction* item = ui::FindMenuItem(menuBar, base + c.id);
            for (QAction* a : menuBar->findChildren<QAction*>())
                if (!item && itemText(a) == c.text && (a->property("qorId").toInt() - base) % 64 == c.id)
                    item = a;
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(itemText(item), c.text);
            const int id = item->property("qorId").toInt();
            EXPECT_EQ(item->isEnabled(), who.mayMove);
            if (who.mayMove) continue;
            const std::string before = shown();
            ui::SendCommand(id);
            IdleUntilStill();
            EXPECT_EQ(shown(), before);
        }
    }
}

// The instrument's electronics on a serial port (the simulator behind a pseudo-terminal as COM3)
// that another program holds: a move of the bar's slit edit sends nothing, keeps the slit where it
// was and says that the link is busy, in its message and its history line (neither a refusal nor
// a cancel); once the port is let go the same move is made.
class BusyLink : public Access {
protected:
    void Prepare() override {
        electronics_ = std::make_shared<sim::CorvinaElectronics>();
        pty_ = std::make_unique<sim::PtyDevice>(electronics_);
        io::SetSerialDevicePath(3, pty_->Path());
        const std::string ini = test::e2e::ConfigIni(folder_->folder);
        os::WritePrivateProfileString("Controller.Corvina(0)", "CorvinaInterf", "3", ini.c_str());
        os::WritePrivateProfileString("Communication.CorvinaRS232(0)", "Param", "2400,n,8,1", ini.c_str());
        // The motors where the electronics last left them (the slit at step 400).
        const std::string status = folder_->folder + "/PlugIns/QorStatus.ini";
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"PosArraySize", "3"},
                                         {"Pos[0]", "400"},
                                         {"Pos[1]", "800"},
                                         {"Pos[2]", "277200"}})
            os::WritePrivateProfileString("Controller.Corvina(0)", key, value, status.c_str());
        electronics_->SetMotor(0xFF, 400);
        electronics_->SetMotor(0x0F, 800);
        electronics_->SetMotor(0x00, 277200);
        other_.Open(pty_->Path());
    }
    void TearDown() override {
        Access::TearDown();
        other_.Close();
        pty_.reset();
        io::SetSerialDevicePath(3, "");
    }
    std::shared_ptr<sim::CorvinaElectronics> electronics_;
    std::unique_ptr<sim::PtyDevice> pty_;
    io::SerialPort other_; // the other program's hold on the port
};

TEST_F(BusyLink, AMoveOverAPortHeldByAnotherSaysTheLinkIsBusy) {
    const std::string log = folder_->folder + "/data/QorVeltrix.log";
    ui::Dialog* slit = Widget(kMotorWidget, "Slit");
    ASSERT_NE(slit, nullptr);
    auto enter = [&](const char* text) {
        ui::SetWindowText(slit->GetDlgItem(kEdit), text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(slit->GetDlgItem(kEdit), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(slit->GetDlgItem(kEdit), &release);
        IdleUntilStill();
    };
    const std::string busy = "The move of Slit was not made: the link to its controller is busy";
    const double was = Position("Slit");
    ASSERT_EQ(ui::GetWindowText(slit->GetDlgItem(kEdit)).find("?"), std::string::npos);
    electronics_->ClearFrames();
    const std::size_t logBefore = ReadFile(log).size();
    enter("77");
    EXPECT_EQ(Position("Slit"), was);
    EXPECT_TRUE(electronics_->Frames().empty());
    // Still known where it is: the bar shows its position, not "???".
    Idle(5);
    EXPECT_EQ(ui::GetWindowText(slit->GetDlgItem(kEdit)).find("?"), std::string::npos)
        << ui::GetWindowText(slit->GetDlgItem(kEdit));
    // Told as a move's failure is (the message line; a box when the move's own caller waits).
    const std::string told = run_->app->frame()->messageText() + (boxes_.empty() ? "" : "|" + boxes_.back());
    EXPECT_NE(told.find(busy), std::string::npos) << told;
    const std::string added = ReadFile(log).substr(logBefore);
    const std::size_t line = added.find("\tHistory\tMove:Slit 77");
    ASSERT_NE(line, std::string::npos) << added;
    EXPECT_NE(added.find(", link busy\t", line), std::string::npos) << added;

    // The port let go: the move is made.
    other_.Close();
    enter("77");
    EXPECT_EQ(Position("Slit"), 77);
    EXPECT_FALSE(electronics_->Frames().empty());
    run_->exit();
    run_.reset();
    const std::string rows = sim::CommandOutput("sqlite3 -separator '|' '" + DbPath() +
                                                "' \"SELECT Param, Result FROM Event_log WHERE "
                                                "Operation = 'Move:Slit' ORDER BY rowid\"");
    EXPECT_NE(rows.find(", link busy|" + busy + "\n"), std::string::npos) << rows;
    EXPECT_NE(rows.find("|OK\n"), std::string::npos) << rows;
}

// An audit trail that can keep nothing (its database no database, every journal name a folder):
// the box at the program's end that counts the records lost is in the run's log, with its answer.
class LostAudit : public Access {
protected:
    void Prepare() override {
        std::ofstream(DbPath(), std::ios::binary) << "no database";
        fs::create_directory(DbPath() + ".journal");
        for (int n = 2; n <= 64; ++n)
            fs::create_directory(DbPath() + ".journal." + std::to_string(n));
    }
};

TEST_F(LostAudit, TheExitBoxCountingLostRecordsIsInTheRunsLog) {
    run_->exit();
    run_.reset();
    const auto lost = std::find_if(boxes_.begin(), boxes_.end(), [](const std::string& b) {
        return b.find("audit record(s) were lost") != std::string::npos;
    });
    ASSERT_NE(lost, boxes_.end());
    const std::string log = ReadFile(folder_->folder + "/data/QorVeltrix.log");
    EXPECT_NE(log.find("\tMessage box\tAudit trail: " + *lost + " -> OK\t"), std::string::npos) << log;
}

} // namespace
