// QorProfiler loaded by the kernel: the start-up log-in and its levels, profiles copied over the
// settings and back, escaped names, the bin, restart, and the motors that travel with a profile.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "qor/fixtures/stub_controller.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "qor/users/users_common.h"

namespace qor::proftest {
namespace {

namespace fs = std::filesystem;

// The plugin's dialog and control ids repeated as plain numbers; a change in profiler_ids.h has to
// be made here too.
enum : int {
    kLogin = 300,
    kSetup = 301,
    kUser = 1001,
    kPassword = 1002,
    kName = 1004,
    kBin = 1009,
    kToBin = 1010,
    kFromBin = 1011,
    kLoad = 1016,
    kLevel = 1007,
};

// Qt keeps references to argc and argv for the life of the application, so these are static. One
// instance serves the tests of the process and is not deleted.
QApplication& App() {
    static int argc = 1;
    static char name[] = "QorVeltrix";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// ---- a spectrometer and a motor controller of the test's own --------------------------------

struct Motor {
    // The raw position is step; indexed makes the controller report the motor as positioned by
    // index.
    const char* name;
    double step;
    bool indexed;
};
// The kernel creates the controller itself, so the tests reach its motors and the record of its
// moves through these functions instead of through the object.
std::vector<Motor>& Motors() {
    static std::vector<Motor> motors;
    return motors;
}
std::vector<std::pair<std::string, double>>& MovesMade() {
    static std::vector<std::pair<std::string, double>> moves;
    return moves;
}
bool& RefuseMoves() {
    static bool refuse = false;
    return refuse;
}

class Spectrometer final : public sdk::ObjectBase<IQorSpectrometer> {
public:
    // Failing from index 7 on ends the plugin's search for names. Of the seven, Spectro, Grating
    // and Laser are left after the plugin's skipping; the small "y" checks that case does not
    // matter there.
    HResult GetMotorName(std::int32_t index, const char** name, const char**) override {
        static const char* kNames[] = {"Spectro", "X", "Piezo", "Grating", "y", "Z", "Laser"};
        if (index < 0 || index >= 7) return kFail;
        *name = kNames[index];
        return kOk;
    }
    // From here on the methods return a fixed result and write no output, as the tracking needs
    // nothing but the motor names.
    HResult Calibrate(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                      std::int32_t, const char**, Word) override {
        return kOk;
    }
    HResult GetScannerAxis(float*, std::int32_t, std::uint32_t, std::uint32_t, Word, Word, Word, const char**,
                           std::int32_t*) override {
        return kOk;
    }
    HResult SetScannerCalibration(const double*, std::int32_t) override { return kOk; }
    HResult GetVideoCalibration(double*, double*, double*, double*, const std::int32_t*,
                                IQorObject**) override {
        return kOk;
    }
    HResult SetVideoCalibration(const double*, const double*, const double*, const double*,
                                const std::int32_t*) override {
        return kOk;
    }
    HResult GetGratingGrooves(std::int32_t, double*, double*) override { return kOk; }
    HResult GetDetector(IQorObject**, const std::uint32_t**, std::int32_t*, std::int32_t,
                        const char**) override {
        return kFail;
    }
    HResult SetDetector(const char*, const std::uint32_t*, std::int32_t, std::int32_t) override {
        return kOk;
    }
    HResult GetMotor(std::int32_t, const char**, double*, const char**, Word) override { return kFail; }
    HResult GetDevice(const char*, const char**, const char*) override { return kFail; }
    HResult SetDevice(const char*, const char*, const char*) override { return kOk; }
    HResult GetBandpass(double*) override { return kOk; }
    HResult GetValue(std::int32_t, double*, Word) override { return kOk; }
    HResult SetValue(std::int32_t, double, Word) override { return kOk; }
    HResult CalibrateEx(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                        const std::int32_t*, const std::int32_t*, const double*, const double*, const double*,
                        const double*, Word, const double*, Word) override {
        return kOk;
    }
};

// The motors of Motors(): a move arrives at once unless RefuseMoves(); indexed motors say so in
// the last output of GetInfo. An index is a step / 100.
class Controller final : public fixtures::StubController {
public:
    // Outputs are written just where a pointer was given, because the plugin passes null for the
    // others. The last one travels as a Word and is turned back into the address of a 32-bit flag.
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word byIndex) override {
        if (ch < 0 || ch >= static_cast<std::int32_t>(Motors().size())) return kFail;
        if (name) *name = Motors()[static_cast<std::size_t>(ch)].name;
        if (unit) *unit = "";
        if (lower) *lower = -1e9;
        if (upper) *upper = 1e9;
        if (auto* flag = reinterpret_cast<std::int32_t*>(byIndex))
            *flag = Motors()[static_cast<std::size_t>(ch)].indexed ? 1 : 0;
        return kOk;
    }
    // The list holds channel numbers, which index Motors(); status 0 goes with each step.
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double*, std::uint32_t*) override {
        for (std::int32_t i = 0; i < count; ++i) {
            if (steps) steps[i] = Motors()[static_cast<std::size_t>(list[i])].step;
            if (statuses) statuses[i] = 0;
        }
        return kOk;
    }
    // The motor stands at its target as soon as the call returns, so the next position read sees
    // it. A refused move is neither recorded nor made.
    HResult Go(const std::int32_t* list, const double* targets, std::int32_t count) override {
        if (RefuseMoves()) return kFail;
        for (std::int32_t i = 0; i < count; ++i) {
            Motor& m = Motors()[static_cast<std::size_t>(list[i])];
            MovesMade().emplace_back(m.name, targets[i]);
            m.step = targets[i];
        }
        return kOk;
    }
    HResult Calibrate(std::int32_t, Word, Word) override { return kOk; }
    // Value and step are the same number for these motors, so a test can compare them without
    // converting.
    HResult StepToValue(std::int32_t, double step, double* value) override {
        *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        *step = value;
        return kOk;
    }
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kOk; }
    HResult IndexToValue(std::int32_t, std::int32_t, double*) override { return kOk; }
    HResult StepToString(std::int32_t, double, const char** text) override {
        *text = "";
        return kOk;
    }
    HResult IndexToString(std::int32_t, std::int32_t, const char**) override { return kOk; }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kOk; }
    // The division is cut toward zero: step 300 is index 3, and so is 350. IndexToStep turns 3
    // back into 300.
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override {
        *position = static_cast<std::int32_t>(step / 100);
        return kOk;
    }
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        *step = position * 100.0;
        return kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kOk; }
};

// "Spectrometer" is the name the plugin looks up; the controller is created by the motor test
// under its own name.
const sdk::CreatorEntry kBuiltIn[] = {
    {"Spectrometer", &sdk::Make<Spectrometer>},
    {"Controller.ProfileTest", &sdk::Make<Controller>},
};
HResult BuiltIn(IQorObject** out, const char* name, IHostKernel* kernel) {
    return sdk::CreateFromTable(kBuiltIn, out, name, kernel);
}

// Agrees to a restart and counts it, but starts nothing; the test does the stop and start itself.
class RestartUi : public IKernelUi {
public:
    int restarts = 0;
    bool RequestRestart() override {
        ++restarts;
        return true;
    }
};

// Gives each test a plugin tree of its own, a clock set by hand and a queue of scripted dialogs. A
// test writes users, profiles and the mode to files, queues its steps, and then calls Start,
// during which the log-in opens.
class ProfilerTest : public ::testing::Test {
protected:
    // One expected dialog: its template id, what is done in it, and the button that closes it, OK
    // unless stated otherwise.
    struct Step {
        int templateId;
        std::function<void(ui::Dialog&)> act;
        int button = ui::IDOK;
    };

    ProfilerTest() : tree_("qor-profiler"), scoped_(clock) {
        App();
        ui::PromptService::setHeadless(true);
        tree_.AddModules(QOR_TEST_BIN_DIR, "Custom", {"QorProfiler"});
        Status("QorProfiler.so", "1", "Application");
        // The order is that of the spectrometer's names, and tests address motors by position: 0
        // is Spectro, 1 is X, 3 is Grating.
        Motors() = {{"Spectro", 500, false}, {"X", 3, false}, {"Piezo", 1, false},  {"Grating", 200, true},
                    {"y", 4, false},         {"Z", 5, false}, {"Laser", 632, false}};
        // The lists are static and outlive a test, so they are set afresh for the next one.
        MovesMade().clear();
        RefuseMoves() = false;
        // Stands in for the user whenever a prompt comes up. A dialog with no step left is
        // cancelled; one that differs from the next step fails the test and is cancelled, and that
        // step is used up.
        ui::PromptService::setResponder([this](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            seen.push_back(static_cast<int>(p.dialog->templateId()));
            if (steps.empty()) return ui::IDCANCEL;
            // The step leaves the queue before it acts, so a dialog opened from within it would
            // meet the following step.
            Step s = std::move(steps.front());
            steps.pop_front();
            if (static_cast<int>(p.dialog->templateId()) != s.templateId) {
                ADD_FAILURE() << "dialog " << p.dialog->templateId() << " where " << s.templateId
                              << " was expected";
                return ui::IDCANCEL;
            }
            if (s.act) s.act(*p.dialog);
            return s.button;
        });
    }
    ~ProfilerTest() override {
        // The kernel goes first, while prompts raised during its end still find the responder. The
        // responder holds this fixture's address and is removed before the members are destroyed.
        kernel_.reset();
        ui::PromptService::setResponder(nullptr);
    }

    // Writes the plugin's state in QorStatus.ini, such as its mode; users and their levels go to
    // QorSimple.ini through the next function.
    void Status(const std::string& key, const std::string& value,
                const std::string& section = "Profiler.Commander") {
        os::profile::Write(tree_.Path("PlugIns/QorStatus.ini"), section, key, value);
    }
    void Simple(const std::string& key, const std::string& value) {
        os::profile::Write(tree_.Path("data/windows/QorSimple.ini"), "Profiler.Commander", key, value);
    }
    // A null level writes no level key, which is how a user without one is made.
    void AddUser(const std::string& user, const std::string& password, const char* level) {
        Simple("Password[" + user + "]", users::HashPassword(password));
        if (level) Simple("Level[" + user + "]", level);
    }
    std::string Profile(const std::string& user, const std::string& file) const {
        return tree_.Path("PlugIns/Profiles/" + user + "/" + file);
    }
    void WriteFile(const std::string& path, const std::string& text) const {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Settings() const { return tree_.Path("PlugIns/QorVeltrix.ini"); }

    // Loads the plugin into a new kernel, with the scripted log-in running inside InitApplication.
    // Tests call Stop before another Start, since the assignment would build the new kernel before
    // releasing the old one.
    HostKernel& Start(const char* app = "QorVeltrix") {
        kernel_ = std::make_unique<HostKernel>();
        kernel_->SetUi(&ui_);
        kernel_->InitApplication(tree_.PlugIns().c_str(), app, &BuiltIn, nullptr, 2000);
        return *kernel_;
    }
    // Destroying the kernel ends the run; the tests count on the commander's state and profile
    // being written by then.
    void Stop() { kernel_.reset(); }
    HostKernel& K() { return *kernel_; }
    // Name and level number in one text, such as "oper/8". A level of -1 would show that the
    // kernel wrote none.
    std::string User() {
        const char* name = nullptr;
        std::int32_t level = -1;
        kernel_->GetUserInfo(&name, nullptr, &level, 0);
        return std::string(name ? name : "") + "/" + std::to_string(level);
    }
    std::string Marker() {
        std::string value = "<none>";
        kernel_->ReadIni(nullptr, "Marker", &value, PARAM_STRING, 1, nullptr, nullptr);
        return value;
    }
    void Login(const std::string& user, const std::string& password, const std::string& profile,
               int button = ui::IDOK) {
        // The lambda runs later, inside Start, so it captures the texts by value.
        steps.push_back({kLogin,
                         [=](ui::Dialog& d) {
                             ui::SetDlgItemText(d.window(), kUser, user);
                             ui::SetDlgItemText(d.window(), kPassword, password);
                             ui::SetWindowText(d.GetDlgItem(kName), profile);
                         },
                         button});
    }
    IQorCommander* Commander() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, kernel_->LookupObject("Commander.Profiler", nullptr, nullptr, &o, nullptr, nullptr));
        return static_cast<IQorCommander*>(o);
    }
    // One pass gives the plugin one chance to track. The clock does not move by itself here, so
    // time between passes comes from clock.Advance.
    void Idle(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            std::int32_t more = 0;
            kernel_->OnIdle(&more, nullptr, 0, nullptr);
        }
    }

    sim::PluginTree tree_;
    // Starts at 20000 ms and must be declared before scoped_, which is constructed from it. The
    // plugin's ten-second interval is measured on this clock.
    os::ManualClock clock{20000};
    os::ScopedClock scoped_;
    RestartUi ui_;
    std::deque<Step> steps;
    std::vector<int> seen;
    std::unique_ptr<HostKernel> kernel_;
};

TEST_F(ProfilerTest, RefusesOutsideTheMainProgram) {
    Status("Mode", "1");
    AddUser("ann", "pw1", "0");
    Login("ann", "pw1", "Lab");
    Start("QorSetup");
    // The queued log-in stays unused. "Guest/0" is the kernel's own user, as the plugin returned
    // before setting one.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ("Guest/0", User());
    Stop();
    // The plugin failed before writing its mode, so the 1 set above is still there.
    EXPECT_EQ("1",
              os::profile::ReadString(tree_.Path("PlugIns/QorStatus.ini"), "Profiler.Commander", "Mode", ""));
}

TEST_F(ProfilerTest, LevelsOfTheLogInAndSkip) {
    AddUser("admin", "pw1", "0");
    AddUser("oper", "pw2", "1");
    AddUser("guest", "pw3", "2");
    AddUser("nolevel", "pw4", nullptr);
    AddUser("odd", "pw5", "99");
    struct Case {
        std::string user, password;
        int button;
        std::string expected;
    };
    // "odd" has 99 as its level, which reads as guest. "stranger" has no password stored and gets
    // in with an empty one. A wrong password and a skipped log-in both end as "Guest/8".
    const Case cases[] = {
        {"admin", "pw1", ui::IDOK, "admin/10"},  {"oper", "pw2", ui::IDOK, "oper/8"},
        {"guest", "pw3", ui::IDOK, "guest/0"},   {"nolevel", "pw4", ui::IDOK, "nolevel/0"},
        {"odd", "pw5", ui::IDOK, "odd/0"},       {"stranger", "", ui::IDOK, "stranger/0"},
        {"admin", "wrong", ui::IDOK, "Guest/8"}, {"admin", "pw1", ui::IDCANCEL, "Guest/8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.password);
        // Written again for each case because a run stores its own mode at the end, with the
        // not-logged-in flag after a skip. Mode 1 asks for the log-in alone.
        Status("Mode", "1");
        Login(c.user, c.password, "Lab", c.button);
        Start();
        EXPECT_EQ(c.expected, User());
        Stop();
    }
}

TEST_F(ProfilerTest, PlainPasswordOfAnOlderFileIsAcceptedOnceAndHashed) {
    Simple("Password[old]", "plain1");
    Simple("Level[old]", "1");
    Status("Mode", "1");
    // Empties the log so that the search below covers the prompts of this log-in.
    ui::PromptService::clearLog();
    Login("old", "plain1", "Lab");
    Start();
    EXPECT_EQ("old/8", User());
    Stop();
    const std::string stored = os::profile::ReadString(tree_.Path("data/windows/QorSimple.ini"),
                                                       "Profiler.Commander", "Password[old]", "");
    // The entry now verifies as a hash, and the typed text is gone from the whole file, not just
    // from this key.
    EXPECT_TRUE(users::VerifyPassword("plain1", stored)) << stored;
    EXPECT_EQ(std::string::npos, Read(tree_.Path("data/windows/QorSimple.ini")).find("plain1"));
    for (const ui::Prompt& p : ui::PromptService::log())
        EXPECT_EQ(std::string::npos, (p.text + p.caption + p.path).find("plain1"));
    // The plain text is no password any more.
    Status("Mode", "1");
    // The entry is a hash by now, so this goes through the verification and not through the plain
    // comparison.
    Login("old", "wrong", "Lab");
    Start();
    EXPECT_EQ("Guest/8", User());
}

TEST_F(ProfilerTest, ProfileLiesOverTheSettingsAndGoesBackAtExit) {
    AddUser("ann", "pw1", "1");
    WriteFile(Settings(), "[Application]\nMarker=program\n");
    WriteFile(Profile("ann", "Lab A.ini"), "[Application]\nMarker=profile\n");
    Status("Mode", "5"); // log-in at start, save at exit
    Login("ann", "pw1", "Lab A");
    Start();
    // The profile's text has replaced the program's, which shows that the copy came before the
    // settings were read.
    EXPECT_EQ("profile", Marker());
    std::string changed = "changed";
    K().WriteIni(nullptr, "Marker", &changed, PARAM_STRING, 1, nullptr, nullptr);
    Stop();
    // Stop copied the settings back, so the change made during the run is found in the profile.
    EXPECT_NE(std::string::npos, Read(Profile("ann", "Lab A.ini")).find("Marker=changed"));
    EXPECT_EQ("Lab A",
              os::profile::ReadString(tree_.Path("PlugIns/QorStatus.ini"), "Profiler.Commander", "Name", ""));

    // Skipped: nothing is copied either way.
    Status("Mode", "5");
    Login("ann", "pw1", "Lab A", ui::IDCANCEL);
    Start();
    // This is what the first run left in the settings file; the skipped log-in put nothing over
    // it.
    EXPECT_EQ("changed", Marker());
    changed = "after skip";
    K().WriteIni(nullptr, "Marker", &changed, PARAM_STRING, 1, nullptr, nullptr);
    Stop();
    // The profile still has the first run's value and not "after skip", although saving at exit is
    // on.
    EXPECT_NE(std::string::npos, Read(Profile("ann", "Lab A.ini")).find("Marker=changed"));
}

TEST_F(ProfilerTest, NamesAreEscapedInFilesAndListedAsTyped) {
    AddUser("ann", "pw1", "1");
    // The file name holds "-" as "%045", its decimal character code, and must be listed as "a-b".
    // "x.y.ini" is cut to "x", and the ".inb" file belongs to the bin and must not show up in the
    // log-in.
    WriteFile(Profile("ann", "a%045b.ini"), "[Application]\nMarker=a-b\n");
    WriteFile(Profile("ann", "x.y.ini"), "[Application]\nMarker=x\n");
    WriteFile(Profile("ann", "old.inb"), "[Application]\nMarker=old\n");
    std::vector<std::string> listed;
    Status("Mode", "5");
    steps.push_back({kLogin, [&](ui::Dialog& d) {
                         // The user comes first because the profile list depends on it; the
                         // entries are collected before the name is typed.
                         ui::SetDlgItemText(d.window(), kUser, "ann");
                         QWidget* combo = d.GetDlgItem(kName);
                         for (int i = 0; i < ui::GetItemCount(combo); ++i)
                             listed.push_back(ui::GetItemText(combo, i));
                         ui::SetDlgItemText(d.window(), kPassword, "pw1");
                         ui::SetWindowText(combo, "a-b");
                         // A picture of the window is saved when the test run names an output
                         // path; otherwise nothing is written.
                         const std::string shot = sim::TestOutputPath("profiler_login.png");
                         if (!shot.empty()) d.window()->grab().save(QString::fromStdString(shot));
                     }});
    Start();
    EXPECT_EQ((std::vector<std::string>{"a-b", "x"}), listed);
    EXPECT_EQ("a-b", Marker());
    Stop();
    // A user or profile name that would leave the folder names no file.
    for (const char* user : {"..", "../ann", "a/b"}) {
        SCOPED_TRACE(user);
        Status("Mode", "5");
        // These users have no stored password, so the empty one lets them in, and mode 5 saves a
        // profile for them at Stop if their name gives a folder.
        Login(user, "", "p/q");
        Start();
        Stop();
    }
    // The slash became "%047", so "../ann" is one folder inside Profiles. The two checks after
    // these make sure nothing landed in ann's folder or directly in Profiles.
    EXPECT_TRUE(fs::exists(Profile("..%047ann", "p%047q.ini")));
    EXPECT_TRUE(fs::exists(Profile("a%047b", "p%047q.ini")));
    EXPECT_FALSE(fs::exists(tree_.Path("PlugIns/Profiles/ann/p")));
    EXPECT_FALSE(fs::exists(tree_.Path("PlugIns/Profiles/p%047q.ini")));
}

// The layout audit of the profile windows: the log-in at the start and the set-up from the menu,
// with profiles in the list and the bin.
TEST_F(ProfilerTest, WindowsFitTheirTexts) {
    AddUser("technician2", "pw1", "0");
    for (const char* name : {"Raman 785 nm, 100x LWD", "Photoluminescence maps", "Default"})
        WriteFile(Profile("technician2", std::string(name) + ".ini"), "[Application]\nMarker=x\n");
    WriteFile(Profile("technician2", "Old laser calibration.inb"), "[Application]\nMarker=y\n");
    Status("Mode", "5");
    ui::audit::LayoutAudit audit("profiler", {});
    audit.Window("300", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        // The step is queued inside the callback because the log-in exists just while Start runs;
        // check examines the window once its fields are filled.
        steps.push_back({kLogin,
                         [&](ui::Dialog& d) {
                             ui::SetDlgItemText(d.window(), kUser, "technician2");
                             ui::SetDlgItemText(d.window(), kPassword, "pw1");
                             ui::SetWindowText(d.GetDlgItem(kName), "Photoluminescence maps");
                             check(d.window());
                         },
                         ui::IDOK});
        Start(); // the log-in comes at the start
        Stop();
    });
    // The set-up dialog needs a running program, so this start stays up while the window is opened
    // through the commander. It is cancelled and changes nothing.
    Login("technician2", "pw1", "Default");
    Start();
    audit.Window("301", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        steps.push_back({kSetup,
                         [&](ui::Dialog& d) {
                             ui::SetDlgItemText(d.window(), kUser, "technician2");
                             ui::SetWindowText(d.GetDlgItem(kName), "Photoluminescence maps");
                             check(d.window());
                         },
                         ui::IDCANCEL});
        Commander()->OnCommand(1, nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    // Fails if an exception listed for the audit no longer applies; the list given above is empty.
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(ProfilerTest, BinMovesHappenOnlyOnOk) {
    AddUser("ann", "pw1", "0");
    WriteFile(Profile("ann", "one.ini"), "[Application]\nMarker=one\n");
    WriteFile(Profile("ann", "two.ini"), "[Application]\nMarker=two\n");
    Status("Mode", "5");
    Login("ann", "pw1", "one");
    Start();
    // Puts "two" into the bin and closes the dialog with the given button. Within the dialog the
    // bin already lists it at position 0, before a file has moved.
    auto toBin = [&](int button) {
        steps.push_back({kSetup,
                         [](ui::Dialog& d) {
                             ui::SetDlgItemText(d.window(), kUser, "ann");
                             ui::SetDlgItemText(d.window(), kPassword, "pw1");
                             ui::SetWindowText(d.GetDlgItem(kName), "two");
                             d.OnCommand(kToBin, ui::BN_CLICKED);
                             EXPECT_EQ(0, ui::FindStringExact(d.GetDlgItem(kBin), "two"));
                         },
                         button});
        Commander()->OnCommand(1, nullptr);
    };
    // Cancel drops the pending move and both files stay as they were; the same steps with OK then
    // move the file with its content unchanged.
    toBin(ui::IDCANCEL);
    EXPECT_TRUE(fs::exists(Profile("ann", "two.ini")));
    EXPECT_FALSE(fs::exists(Profile("ann", "two.inb")));
    toBin(ui::IDOK);
    EXPECT_FALSE(fs::exists(Profile("ann", "two.ini")));
    EXPECT_EQ("[Application]\nMarker=two\n", Read(Profile("ann", "two.inb")));
    // Without the user's password nothing is taken over.
    steps.push_back({kSetup, [](ui::Dialog& d) {
                         ui::SetDlgItemText(d.window(), kUser, "ann");
                         ui::SetDlgItemText(d.window(), kPassword, "bad");
                         // "two" is the single entry in the bin after the move above, so position
                         // 0 selects it. The wrong password must keep it there even though the
                         // dialog is closed with OK.
                         ui::SetCurSel(d.GetDlgItem(kBin), 0);
                         d.OnCommand(kFromBin, ui::BN_CLICKED);
                     }});
    Commander()->OnCommand(1, nullptr);
    EXPECT_TRUE(fs::exists(Profile("ann", "two.inb")));
}

TEST_F(ProfilerTest, LoadWithRestartAllowedLoadsAtTheNextStartWithoutAsking) {
    AddUser("ann", "pw1", "0");
    WriteFile(Profile("ann", "one.ini"), "[Application]\nMarker=one\n");
    WriteFile(Profile("ann", "two.ini"), "[Application]\nMarker=two\n");
    // 13 is 1 + 4 + 8.
    Status("Mode", "13"); // log-in, save at exit, restart allowed
    Login("ann", "pw1", "one");
    Start();
    EXPECT_EQ("one", Marker());
    steps.push_back({kSetup,
                     [](ui::Dialog& d) {
                         ui::SetDlgItemText(d.window(), kUser, "ann");
                         ui::SetDlgItemText(d.window(), kPassword, "pw1");
                         ui::SetWindowText(d.GetDlgItem(kName), "two");
                         const std::string shot = sim::TestOutputPath("profiler_setup.png");
                         if (!shot.empty()) d.window()->grab().save(QString::fromStdString(shot));
                     },
                     kLoad});
    // The dialog ends with the Load button instead of OK. With restarts allowed this asks the
    // kernel's ui for one, and the running settings remain those of "one".
    Commander()->OnCommand(1, nullptr);
    EXPECT_EQ(1, ui_.restarts);
    Stop(); // the settings go back into "one", the profile of this run's log-in
    seen.clear();
    Start();
    // The second start shows no dialog: the pending-restart flag loads "two" directly, although
    // the log-in flag is still set.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ("two", Marker());
}

TEST_F(ProfilerTest, MotorsTravelWithTheProfile) {
    AddUser("ann", "pw1", "0");
    WriteFile(Profile("ann", "lab.ini"), "[Application]\nMarker=lab\n");
    // 7 is 1 + 2 + 4; without the 2 the tracking would return at once.
    Status("Mode", "7"); // log-in, instrument setup, save at exit
    Login("ann", "pw1", "lab");
    Start();
    IQorObject* controller = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Controller.ProfileTest", nullptr, &controller, nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
    Idle();                 // the motor list is made
    // Three motors are moved after the list was made. Grating at step 300 is stored as index 3,
    // and X must not be stored at all.
    Motors()[0].step = 510; // Spectro moved by the user
    Motors()[1].step = 9;   // so did X
    Motors()[3].step = 300; // Grating index 3
    // The new change count makes the plugin look at the motors again. At 29000 ms the ten seconds
    // since the first check at 20000 are not over, so the first pass stores nothing; the one at
    // 30000 does.
    K().SetStatus(STATUS_CHANGE_COUNT, 1, 0, 0);
    clock.Advance(9000);
    Idle();
    clock.Advance(1000);
    Idle(); // ten seconds on: stored
    Stop();
    const std::string saved = Read(Profile("ann", "lab.ini"));
    // Names are searched as values of entries, so "=X" would show that a skipped motor had been
    // listed.
    for (const char* skipped : {"=X\n", "=Piezo\n", "=y\n", "=Z\n"})
        EXPECT_EQ(std::string::npos, saved.find(skipped)) << skipped;
    EXPECT_NE(std::string::npos, saved.find("=Spectro\n")) << saved;
    EXPECT_NE(std::string::npos, saved.find("=Grating\n"));

    // Next start: the motors that moved go back; those at their value stay.
    Motors()[0].step = 480;
    Motors()[1].step = 1;
    MovesMade().clear();
    Status("Mode", "7");
    Login("ann", "pw1", "lab");
    Start();
    ASSERT_EQ(kOk, K().CreateObject("Controller.ProfileTest", nullptr, &controller, nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
    // Several passes show that a restored motor is not sent again: after the first move Spectro
    // reads 510 and equals its stored value.
    Idle(5);
    EXPECT_EQ((std::vector<std::pair<std::string, double>>{{"Spectro", 510}}), MovesMade());
}

} // namespace
} // namespace qor::proftest
