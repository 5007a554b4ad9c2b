// The multi-point run through the kernel: the real acquisition, data-object and file filter
// modules with the fixture's detector and stage (it records moves and Calibrate codes),
// the manual clock and the dialog offscreen.
#include <stdlib.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "acq_fixture.h"
#include "point_list.h"
#include "qor/os/archive.h"
#include "qor/os/clock.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

// Qt keeps referring to argc and argv while the application lives, so they have to be globals and
// not locals of SetUp.
int g_argc = 1;
char g_name[] = "qor-multipoint-run-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

// One application serves all tests of the program, because Qt allows a single instance at a time.
// The platform is set before it is created, and the final 0 leaves a value already in the
// environment alone.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorMultiPointRunTest");
    }
    void TearDown() override { g_app.reset(); }
};
// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Starts a kernel with the multi-point module and a file filter for each test, and plays the user
// through the prompt responder. Lists go in through the object's own archive, and results are read
// from the fixture stage, the recorded prompts and the kernel's objects.
class MultiPointRun : public AcqTest {
protected:
    void SetUp() override {
        const std::string bin = QOR_TEST_BIN_DIR;
        // The modules are added to the tree before Start, so that the kernel finds them when it
        // comes up.
        Tree().AddModules(bin, "Acquisition", {"QorMultiPoint"});
        Tree().AddModules(bin, "Basic", {"QorPrandelFile"});
        Start();
        ui::PromptService::clearLog();
        // Each prompt is recorded before it is answered, so a test can check texts and their
        // order. File prompts receive nextPath, modal dialogs go to the test's own handler, and
        // kinds without an answer get -1.
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            prompts.push_back(p);
            if (p.kind == ui::Prompt::ModalDialog && modal) return modal(p.dialog);
            if (p.kind == ui::Prompt::FileSave || p.kind == ui::Prompt::FileOpen) {
                p.path = nextPath;
                return ui::IDOK;
            }
            if (p.kind != ui::Prompt::MessageBox) return -1;
            // The low four bits of a message box type select its set of buttons; the rest are
            // icons and modality. Only a yes/no box follows yesNo.
            return (p.type & 0xF) == ui::MB_YESNO ? yesNo : ui::IDOK;
        });
    }
    void TearDown() override {
        // The responder captures this fixture, so it has to be gone before the fixture is.
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }

    // The list is stored to memory and loaded through the object's Serialize. The inner block ends
    // the storing archive before the bytes are taken.
    void SetList(const multipoint::PointList& list) {
        os::MemoryStream stream;
        {
            os::Archive ar(stream, os::Archive::store);
            list.Save(ar);
        }
        os::MemoryStream in(stream.Bytes());
        os::Archive ar(in, os::Archive::load);
        ASSERT_EQ(kOk, Find("Sample.MultiPointList")->Serialize(&ar));
    }
    // The fourth number of a point is its exclusion: anything but 0 marks it excluded.
    static multipoint::PointList Points(std::initializer_list<std::array<double, 4>> points) {
        multipoint::PointList l;
        for (const auto& p : points) {
            l.points.push_back({p[0], p[1], p[2], p[3] != 0 ? multipoint::kExcluded : 0u, {}});
        }
        return l;
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.MultiPoint")); }
    // Looks for the window by its title among Qt's top-level widgets. It also finds a hidden one,
    // so callers that need it on screen must ask for visibility as well.
    ui::Dialog* Window() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (ui::GetWindowText(w) == "MultiPoint") return ui::Dialog::FromWindow(w);
        return nullptr;
    }
    // The starting text shows whether the commander answered at all; a name it does not know
    // leaves "untouched" standing.
    std::string Item(const char* name, std::int32_t index = 0) {
        const char* text = "untouched";
        Commander()->GetItem(index, name, &text, nullptr, 0, nullptr);
        return text;
    }
    IQorObject* Stage() { return Find("Controller.FixtureStage"); }
    // The stage records a flat sequence of channel and value, two numbers for each axis moved.
    std::vector<double> Moves() {
        return *Param<std::vector<double>>(Stage(), "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    }
    std::vector<std::uint32_t> Calibrations() {
        return *Param<std::vector<std::uint32_t>>(Stage(), "Calibrations", PARAM_UINT32 | PARAM_ARRAY);
    }
    std::vector<std::string> Boxes(const char* caption) {
        std::vector<std::string> out;
        for (const ui::Prompt& p : prompts)
            if (p.kind == ui::Prompt::MessageBox && p.caption == caption) out.push_back(p.text);
        return out;
    }
    // Presses "Acquisition" and runs the acquisition to its end.
    void RunList() {
        // The command is sent only when the window is not on screen, so a test that has opened and
        // filled it keeps its entries.
        if (!Window() || !ui::IsWindowVisible(Window()->window())) {
            ASSERT_EQ(kOk, Commander()->OnCommand(0, nullptr));
        }
        ui::Dialog* w = Window();
        ASSERT_NE(w, nullptr);
        w->OnCommand(19010, 0);
        // An ASSERT that fails in here leaves this helper alone; the calling test goes on with its
        // own checks.
        ASSERT_TRUE(RunToEnd());
    }
    void SetClockTo(int year, int month, int day) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        // Noon in UTC falls on the same calendar day for local offsets from -12 to just under +12
        // hours, so the dated folder is the same on machines in those zones. The manual clock
        // counts from the anchor, hence the subtraction.
        const std::int64_t utc = static_cast<std::int64_t>(timegm(&t)) * 1000;
        clock.SetMilliseconds(static_cast<std::uint64_t>(utc - os::WallClockAnchorMilliseconds()));
    }

    std::vector<ui::Prompt> prompts;
    std::function<int(ui::Dialog*)> modal;
    int yesNo = ui::IDNO;
    std::string nextPath = "c:\\lists\\a.mpl";
};

// Advance passes indices 0 and 1 and ends at 2. No move was accepted, so start and last position
// are equal and Stop has no way back to make; the closing message and both codes still come.
TEST_F(MultiPointRun, AllExcludedPointsFinishAtOnceWithoutMoving) {
    SetList(Points({{1, 2, 3, 1}, {4, 5, 6, 1}}));
    RunList();
    EXPECT_EQ(
        std::vector<std::string>({"Please put the system\nin acquisition mode", "Acquisition is finished"}),
        Boxes("MultiPoint"));
    EXPECT_TRUE(Moves().empty());
    EXPECT_EQ(std::vector<std::uint32_t>({13, 12}), Calibrations());
}

TEST_F(MultiPointRun, VisitsUsedPointsOnceEachAndReturnsToTheStart) {
    // The second and third points stand at the same place: one move for both. Excluded points
    // are skipped. The stage goes back to the start before the message.
    SetList(Points({{100, 200, 0, 0}, {300, 400, 0, 0}, {300, 400, 0, 0}, {7, 7, 7, 1}}));
    IQorObject* recorder = Find("Recorder.MultiPoint");
    // Param gives access to the recorder's own registered string, so this assignment sets where
    // the run will count from.
    Param<std::string>(recorder, "Counter", PARAM_STRING)[0] = "8";
    // Three moves of three axes make the 18 numbers expected below: to (100, 200, 0), to (300,
    // 400, 0) and back to (0, 0, 0).
    RunList();
    // (channel, value) pairs: X 0, Y 1, Z 2.
    EXPECT_EQ(std::vector<double>({0, 100, 1, 200, 2, 0, 0, 300, 1, 400, 2, 0, 0, 0, 1, 0, 2, 0}), Moves());
    EXPECT_EQ(
        std::vector<std::string>({"Please put the system\nin acquisition mode", "Acquisition is finished"}),
        Boxes("MultiPoint"));
    EXPECT_EQ(std::vector<std::uint32_t>({13, 12}), Calibrations());
    // Three copies titled by the counter.
    for (const char* title : {"8", "9", "10"}) {
        bool found = false;
        // The kernel receives the index by address and fails once there are no more matrices,
        // which ends the search.
        for (std::int32_t i = 0; !found; ++i) {
            IQorObject* o = nullptr;
            if (Failed(K().LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &i)) || !o) break;
            const char* t = nullptr;
            K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            found = t && std::string(t) == title;
        }
        EXPECT_TRUE(found) << title;
    }
    // Three data sets take the counter from 8 to 11. "Count" is off, but with no file name and no
    // comment the counter is all the name there is, so it is used and raised.
    EXPECT_EQ("11", Param<std::string>(recorder, "Counter", PARAM_STRING)[0]);
}

TEST_F(MultiPointRun, SavedSpectraGoToDatedFoldersAndWrongFoldersAreReported) {
    // Set before the run, because the path takes its date from the clock at the moment each data
    // set is saved.
    SetClockTo(2024, 5, 17);
    SetList(Points({{1, 1, 0, 0}, {2, 2, 0, 0}}));
    IQorObject* recorder = Find("Recorder.MultiPoint");
    Param<std::string>(recorder, "Folder", PARAM_STRING)[0] = "C:\\Data\\";
    Param<std::uint32_t>(recorder, "Date", PARAM_UINT32)[0] = 1;
    Param<std::uint32_t>(recorder, "ListName", PARAM_UINT32)[0] = 1;
    Param<std::string>(recorder, "File", PARAM_STRING)[0] = "S";
    Param<std::uint32_t>(recorder, "Count", PARAM_UINT32)[0] = 1;
    Param<std::string>(recorder, "Counter", PARAM_STRING)[0] = "01";
    // A format that matches no filter falls back to the first registered one. That is why the
    // checks below compare names without their extension.
    Param<std::string>(recorder, "Format", PARAM_STRING)[0] = "No such format (*.zzz)";
    ASSERT_EQ(kOk, Commander()->OnCommand(0, nullptr));
    ui::SetDlgItemText(Window()->window(), 19000, "Wafer7");
    ui::CheckDlgButton(Window()->window(), 19001, 1);
    RunList();
    // Drive C: of the program's paths is the folder "c" under the test's data root.
    const std::string dir = DataRoot() + "/c/Data/24.05.17/Wafer7/";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files.push_back(e.path().filename().string());
    // The directory iterator promises no order, so the names are sorted before they are compared
    // by position.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("S01", files[0].substr(0, files[0].find('.')));
    EXPECT_EQ("S02", files[1].substr(0, files[1].find('.')));

    // A file that cannot be written is reported and does not count as saved; the next point is
    // written all the same.
    const std::string first = files[0];
    std::filesystem::remove(dir + first);
    std::filesystem::create_directory(dir + first); // the filter cannot write over a folder
    // Back to "01", so the second run forms the same two names and meets the folder standing where
    // its first file should go.
    Param<std::string>(recorder, "Counter", PARAM_STRING)[0] = "01";
    prompts.clear();
    RunList();
    EXPECT_EQ(std::vector<std::string>({"Please put the system\nin acquisition mode",
                                        "Could not write the file C:\\Data\\24.05.17\\Wafer7\\" + first,
                                        "Acquisition is finished"}),
              Boxes("MultiPoint"));
    bool unsaved = false;
    for (std::int32_t i = 0;; ++i) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &i)) || !o) break;
        const char* t = nullptr;
        K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
        InfoBlock* info = nullptr;
        o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        // The loop does not stop at a match, since the first run left a saved copy with the same
        // title. The last match found decides.
        if (t && first == t) unsaved = info->words[0] != 0;
    }
    EXPECT_TRUE(unsaved);

    // A folder that cannot be made: "Wrong folder name" and nothing written.
    { std::ofstream(DataRoot() + "/c/Blocked") << "a file"; }
    Param<std::string>(recorder, "Folder", PARAM_STRING)[0] = "C:\\Blocked\\";
    Param<std::uint32_t>(recorder, "Date", PARAM_UINT32)[0] = 0;
    prompts.clear();
    RunList();
    // The report comes twice, once for each point: a failed save does not end the run.
    EXPECT_EQ(std::vector<std::string>({"C:\\Blocked\\", "C:\\Blocked\\"}), Boxes("Wrong folder name"));
    EXPECT_FALSE(std::filesystem::is_directory(DataRoot() + "/c/Blocked"));
}

// Covers what other modules see of the commander: items asked for by name, and command 2, which
// opens a file by name or clears the list when the name is empty.
TEST_F(MultiPointRun, AnswersByNameAndOpensFiles) {
    SetList(Points({{1.5, -2, 0, 0}}));
    EXPECT_EQ("1.5", Item("X", 0));
    // Item names are matched without regard to case.
    EXPECT_EQ("-2", Item("y", 0));
    EXPECT_EQ("0", Item("X", 1)); // past the end
    EXPECT_EQ("1", Item("Size"));
    EXPECT_EQ("untouched", Item("Other"));
    // A file written by the dialog's "Save List" opens by name through command 2.
    ASSERT_EQ(kOk, Commander()->OnCommand(1, nullptr));
    // These two edits come back further down as "CenterX" and "UnloadPositionY", so the values
    // must have gone through the file.
    ui::SetDlgItemText(Window()->window(), 29060, "12.5");
    ui::SetDlgItemText(Window()->window(), 29063, "-40");
    // The folder is made first, so that the save under nextPath has a place to write to.
    std::filesystem::create_directories(DataRoot() + "/c/lists");
    Window()->OnCommand(19004, 0);
    const std::string saved = DataRoot() + "/c/lists/a.mpl";
    ASSERT_TRUE(std::filesystem::exists(saved));
    // Emptied so that the point counted after opening can only have come from the file.
    SetList(Points({}));
    EXPECT_EQ("0", Item("Size"));
    const char* name = "c:\\lists\\a.mpl";
    ASSERT_EQ(kOk, Commander()->OnCommand(2, &name));
    EXPECT_EQ("1", Item("Size"));
    EXPECT_EQ("12.5", Item("CenterX"));
    EXPECT_EQ("-40", Item("UnloadPositionY"));
    EXPECT_EQ(name, Item("FileName"));
    // A missing file: "Can not access file ..." and the list stays.
    const char* missing = "c:\\lists\\none.mpl";
    Commander()->OnCommand(2, &missing);
    EXPECT_EQ("Can not access file c:\\lists\\none.mpl", prompts.back().text);
    EXPECT_EQ("1", Item("Size"));
    // An empty name clears the list after asking.
    yesNo = ui::IDYES;
    // The question is a yes/no box, so yesNo has to be IDYES by now or the list would stay.
    const char* empty = "";
    Commander()->OnCommand(2, &empty);
    EXPECT_EQ("Remove all items. Are you sure?", prompts.back().text);
    EXPECT_EQ("0", Item("Size"));
    // "Close" without the PL module only asks whether to save.
    prompts.clear();
    yesNo = ui::IDNO;
    Window()->OnCommand(1, 0);
    ASSERT_EQ(1u, prompts.size());
    EXPECT_EQ("Do you want to save your changes ?", prompts[0].text);
    EXPECT_EQ("Multi Point List", prompts[0].caption);
    // The window is hidden and not destroyed, which is why Window() can still be used after
    // closing.
    EXPECT_FALSE(ui::IsWindowVisible(Window()->window()));
}

TEST_F(MultiPointRun, SaveOptionsEditTheRecorderByControlId) {
    ASSERT_EQ(kOk, Commander()->OnCommand(0, nullptr));
    // Proves that the handler ran. Without it a dialog that never opened would skip all the checks
    // inside and the test would still get past them.
    int seen = 0;
    modal = [&](ui::Dialog* d) {
        seen = 1;
        EXPECT_EQ("MultiPoint Save Options", ui::GetWindowText(d->window()));
        // The edits follow their checks: the date pattern, the counter, and the separator only
        // with both "Comment" and "Count".
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(19017)));
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(19029)));
        // Setting a check from code does not notify the dialog, so the matching command is sent by
        // hand to make it update the dependent edits.
        ui::CheckDlgButton(d->window(), 19027, 1);
        d->OnCommand(19027, 0);
        EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(19029)));
        // "Count" alone is not enough for the separator; it opens after "Comment" is checked as
        // well.
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(19024)));
        ui::CheckDlgButton(d->window(), 19023, 1);
        d->OnCommand(19023, 0);
        EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(19024)));
        EXPECT_EQ("YY.MM.DD\\", ui::GetDlgItemText(d->window(), 19017));
        ui::SetDlgItemText(d->window(), 19012, "C:\\Runs\\");
        ui::SetDlgItemText(d->window(), 19029, "007");
        // Pictures are saved only when the test environment names a place for them.
        if (const std::string png = sim::TestOutputPath("gui_multipoint_save_options.png"); !png.empty())
            d->window()->grab().save(png.c_str());
        // Command 1 accepts the dialog; the checks after it read the recorder's parameters to see
        // that the entries arrived.
        d->OnCommand(1, 0);
        return ui::IDOK;
    };
    Window()->OnCommand(19008, 0);
    EXPECT_EQ(1, seen);
    IQorObject* recorder = Find("Recorder.MultiPoint");
    EXPECT_EQ("C:\\Runs\\", Param<std::string>(recorder, "Folder", PARAM_STRING)[0]);
    EXPECT_EQ("007", Param<std::string>(recorder, "Counter", PARAM_STRING)[0]);
    EXPECT_EQ(1u, Param<std::uint32_t>(recorder, "Count", PARAM_UINT32)[0]);
    EXPECT_EQ(1u, Param<std::uint32_t>(recorder, "Comment", PARAM_UINT32)[0]);
    if (const std::string png = sim::TestOutputPath("gui_multipoint.png"); !png.empty())
        Window()->window()->grab().save(png.c_str());
}

// The layout audit of the module's windows, filled: the list window with points, a long list name
// and long positions, and its save options over a long folder. The commander keeps its window
// until it is unloaded, so each opening starts the kernel anew and the window is built again at
// the font in force.
TEST_F(MultiPointRun, EveryWindowFitsItsTexts) {
    // A folder longer than its field: the edit scrolls to where the caret is.
    ui::audit::LayoutAudit audit("multipoint", {});
    // Command 0 shows the list for a run, command 1 for the wafer's centre and unload positions.
    auto reopen = [&](std::int32_t layout = 0) {
        // The order matters: the new kernel starts with a fresh list, so the points are set after
        // Start, and the window is opened once they are there.
        StopKernel();
        Start();
        // Wide numbers and one excluded point, so both states of a row and long cells are laid
        // out.
        SetList(Points({{-12345.678, 23456.789, 1234.5, 0}, {0.25, -0.5, 0, 1}}));
        ASSERT_EQ(kOk, Commander()->OnCommand(layout, nullptr));
        ASSERT_NE(Window(), nullptr);
        QWidget* w = Window()->window();
        ui::SetDlgItemText(w, 19000, "Wafer 7, reference points of the second lot");
        ui::SetDlgItemText(w, 29060, "-12345.678");
        ui::SetDlgItemText(w, 29061, "23456.789");
        ui::SetDlgItemText(w, 29062, "-98765.432");
        ui::SetDlgItemText(w, 29063, "87654.321");
    };
    audit.Window("19002", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        // An ASSERT that fails in reopen returns from that lambda only, so the window is tested
        // again before it is used.
        reopen();
        if (Window()) check(Window()->window());
    });
    audit.Window("19002-positions", "MultiPoint (positions)",
                 [&](const ui::audit::LayoutAudit::Check& check) {
                     reopen(1);
                     if (Window()) check(Window()->window());
                 });
    audit.Window("19011", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        reopen();
        if (!Window()) return;
        // This handler refers to `check`, which lives only for this call, so it is removed again
        // after the dialog has closed.
        modal = [&](ui::Dialog* d) {
            ui::SetDlgItemText(d->window(), 19012,
                               "C:\\Runs\\Wafer inspection\\second lot\\reference points\\");
            check(d->window());
            return ui::IDCANCEL;
        };
        Window()->OnCommand(19008, 0);
        modal = nullptr;
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    // An exception that no longer applies fails the test too, so the list of exceptions cannot
    // outlive its reasons.
    for (const auto& e : audit.unusedExceptions())
        ADD_FAILURE() << "exception no longer needed: " << e.window << " " << e.control << " " << e.reason;
}

} // namespace
} // namespace qor::acqtest
