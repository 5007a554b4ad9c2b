// The PL run, the loading sequence, the multi-well report and the dialogs through the kernel:
// the real acquisition, data-object, file filter, multi-point and PL modules with the fixture's
// detector and stage (it records moves and Calibrate codes), the manual clock, offscreen.
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "acq_fixture.h"
#include "point_list.h"
#include "python.h"
#include "qor/mapping.h"
#include "qor/os/archive.h"
#include "qor/projector.h"
#include "qor/sdk/object_base.h"
#include "qor/ui/app.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/resources.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

// Qt keeps referring to argc and argv for as long as its application object lives, so the count,
// the name and the array stand at namespace scope and outlast g_app. The array ends with a null
// pointer, as the one given to main does.
int g_argc = 1;
char g_name[] = "qor-pl-run-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

// Googletest calls SetUp once before the first test and TearDown once after the last, so the tests
// share one application object. Widgets cannot exist without it, and resetting it here ends it
// before static objects are destroyed.
struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        // The last argument 0 keeps a platform already set in the environment, so a run can be
        // watched on a real display. It has to come before the UiApp is made, because Qt picks its
        // platform while the application is constructed.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorPLRunTest");
    }
    void TearDown() override { g_app.reset(); }
};
// Googletest takes ownership of the environment, so nothing here deletes it. The variable exists
// to make the registration run during static initialisation, before the tests start.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Reads the bytes as they are, so "\r\n" stays visible to the report test. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An area that only hands out its colour table.
class PaletteArea : public sdk::ObjectBase<IQorArea> {
public:
    HResult Paint(DcHandle, Rect*, std::uint32_t) override { return kOk; }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSize(WindowHandle) override { return kOk; }
    HResult GetAreaState(void*, void*, void*, void*, void*, void*, void*, void*, void*) override {
        return kOk;
    }
    HResult SetOwner(WindowHandle) override { return kOk; }
    HResult OnMouseMove(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseDown(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseUp(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kOk;
    }
    HResult AddData(IQorObject*, const char*) override { return kOk; }
    HResult RemoveData(IQorObject*, std::uint32_t) override { return kOk; }
    HResult AcceptData(IQorObject*, const char*) override { return kOk; }
    HResult GetActiveData(IQorObject**) override { return kFail; }
    HResult GetDataList(IQorObject***, std::int32_t*) override { return kFail; }
    HResult SetActiveData(IQorObject*, std::int32_t*) override { return kOk; }
    // Stores the address of the first colour byte through the second argument, so a painter writes
    // straight into this area's own table and a test can read the result from the member
    // afterwards. The other two arguments are left untouched.
    HResult GetPalette(void*, void* table, void*) override {
        if (table) *static_cast<std::uint8_t**>(table) = &colours[0][0];
        return kOk;
    }
    HResult GetFormat(void*) override { return kOk; }
    HResult SetViewDimension(Word, std::int32_t) override { return kOk; }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kOk;
    }
    HResult GetDataScale(IQorObject*, void*, void*, void**) override { return kFail; }
    HResult DetachWindow() override { return kOk; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kOk; }
    HResult GetDataStyles(void*, void*, Word, Word, Word, Word) override { return kOk; }
    // 256 entries of four bytes in the order blue, green, red and a zero byte: red is {0, 0, 255,
    // 0} and yellow {0, 255, 255, 0}. The table starts all zero.
    std::uint8_t colours[256][4] = {};
};

// An area of a view that shows one data object as its active one.
class ActiveDataArea : public PaletteArea {
public:
    // Fails without touching the output when nothing is active. Otherwise it hands out the bare
    // pointer and takes no reference for the caller.
    HResult GetActiveData(IQorObject** data) override {
        if (!active || !data) return kFail;
        *data = active;
        return kOk;
    }
    // Not owned. A test may point it at another object while the area is registered as a view, as
    // the export test does between two commands.
    IQorObject* active = nullptr;
};

class PLRun : public AcqTest {
protected:
    // The tree is given the multi-point, PL and file filter modules before Start, so they are
    // there when the kernel comes up. The responder is installed last and answers in place of a
    // user, since no one can press a button offscreen.
    void SetUp() override {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Acquisition", {"QorMultiPoint"});
        Tree().AddModules(bin, "Treatment", {"QorPL"});
        Tree().AddModules(bin, "Basic", {"QorPrandelFile"});
        Start();
        ui::PromptService::clearLog();
        // Each prompt is stored before it is answered, so a test finds the newest one in
        // prompts.back(). A modal dialog goes to the test's own handler if one is set. Any other
        // prompt that is no message box gets -1.
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            prompts.push_back(p);
            if (p.kind == ui::Prompt::ModalDialog && modal) return modal(p.dialog);
            if (p.kind != ui::Prompt::MessageBox) return -1;
            // The low four bits of the type hold the button set. A yes/no question is answered
            // with No, any other message box with OK, so a test never confirms an action by
            // accident.
            return (p.type & 0xF) == ui::MB_YESNO ? ui::IDNO : ui::IDOK;
        });
    }
    // The responder captures this fixture, so it is taken away before the fixture is destroyed,
    // and before StopKernel so that nothing said while stopping reaches it.
    void TearDown() override {
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }
    // Puts a point list into the running module without its dialog: a local list is written to
    // memory in the module's own archive format and read back through the object's Serialize. The
    // unload position is 0, 0 unless a test gives another.
    void SetList(std::initializer_list<std::array<double, 2>> points, std::array<double, 2> unload = {0, 0}) {
        multipoint::PointList l;
        for (const auto& p : points)
            l.points.push_back({p[0], p[1], 0, 0, {}});
        l.unload = unload;
        os::MemoryStream stream;
        {
            // The inner block destroys the storing archive before its bytes are copied into the
            // stream that is read, so the loading side sees a finished archive.
            os::Archive ar(stream, os::Archive::store);
            l.Save(ar);
        }
        os::MemoryStream in(stream.Bytes());
        os::Archive ar(in, os::Archive::load);
        ASSERT_EQ(kOk, Find("Sample.MultiPointList")->Serialize(&ar));
    }
    IQorObject* Recorder() { return Find("Recorder.PL"); }
    IQorObject* Stage() { return Find("Controller.FixtureStage"); }
    // The stage records each move as two numbers, motor and target: {0, 100, 1, 10} is X to 100,
    // then Y to 10. The returned vector is a copy, so it does not grow with later moves, and it
    // holds the moves since the kernel was started.
    std::vector<double> Moves() {
        return *Param<std::vector<double>>(Stage(), "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    }
    // The Calibrate codes in the order received: 0 starts the reference run, 9 takes the present
    // place of one axis as its origin, so X and Y together give {9, 9}. This is a copy too.
    std::vector<std::uint32_t> Calibrations() {
        return *Param<std::vector<std::uint32_t>>(Stage(), "Calibrations", PARAM_UINT32 | PARAM_ARRAY);
    }
    // Runs one whole measurement: a new control process is started with the PL recorder and driven
    // until it ends. A failed ASSERT leaves this helper but not the calling test, which goes on to
    // its own checks.
    void RunPL() {
        IQorObject* process = nullptr;
        ASSERT_EQ(kOk, K().CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
        ASSERT_EQ(kOk, static_cast<IQorProcess*>(process)->Start(0, 0, Recorder(), 0, 0, 0));
        ASSERT_TRUE(RunToEnd(20000));
    }
    // Collects the titles of the data matrices by asking for index 0, 1, 2 and so on until the
    // lookup fails or gives no object. The tests rely on this order being that of the measured
    // points.
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (std::int32_t i = 0;; ++i) {
            IQorObject* o = nullptr;
            if (Failed(K().LookupObject("DataMatrix", nullptr, nullptr, &o, nullptr, &i)) || !o) break;
            const char* t = nullptr;
            K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            // The spectra of the run (the engine keeps a scratch object of its own).
            if (t && std::string(t).find('_') != std::string::npos) out.push_back(t);
        }
        return out;
    }
    // Splits at "\n" and leaves a preceding "\r" in the line, which is why the report test
    // compares with "P1-A1\r". A final line without a line end still counts, and a final line end
    // adds no empty line.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l))
            out.push_back(l);
        return out;
    }
    // Finds a dialog by its exact title among the visible top-level windows. A dialog that is kept
    // but hidden does not count, so a null result after OK or Cancel shows that it was closed. A
    // window with that title that is no dialog is passed over.
    ui::Dialog* Visible(const char* title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && ui::GetWindowText(w) == title)
                if (ui::Dialog* d = ui::Dialog::FromWindow(w)) return d;
        return nullptr;
    }

    // Saves a picture of the window if the test environment names a place for it. With an empty
    // path nothing is written, and no test depends on the picture.
    void Shot(QWidget* w, const char* name) {
        if (const std::string png = sim::TestOutputPath(name); !png.empty()) w->grab().save(png.c_str());
    }

    std::vector<ui::Prompt> prompts;
    // Called while a modal dialog would be waiting for its user. It works the controls and its
    // return value becomes the dialog's answer. It has to be set before the call that opens the
    // dialog.
    std::function<int(ui::Dialog*)> modal;
};

// The toolbar's PL buttons have no texts: their pictures differ from each other and from the
// multi-well button's, or a user cannot tell them apart.
TEST_F(PLRun, EachToolbarButtonHasAPictureOfItsOwn) {
    // The bitmaps are resources of the PL module, so its instance is asked from an object that
    // this module supplies.
    ModuleInstance module = nullptr;
    ASSERT_EQ(Find("Commander.PL")->QueryInfo(nullptr, &module, nullptr, nullptr, nullptr), kOk);
    const ui::Bitmap setup =
        ui::LoadBitmap(static_cast<os::HMODULE>(module), "MAINTOOLBAR.TREAT.ICON0", false);
    const ui::Bitmap run = ui::LoadBitmap(static_cast<os::HMODULE>(module), "MAINTOOLBAR.TREAT.ICON1", false);
    // An image that fails to load is empty and has no size, so the size check below stops the test
    // there. Equal sizes also keep the pixel comparison inside both images.
    const QImage plate(QOR_MULTIWELL_PICTURE);
    ASSERT_EQ(plate.size(), QSize(16, 15));
    for (const ui::Bitmap* b : {&setup, &run})
        ASSERT_EQ(b->image().size(), QSize(16, 15));
    // The mask drops the alpha byte, so pictures that differ in nothing but their transparency
    // information count as the same. One differing pixel is enough to tell two pictures apart.
    const auto same = [](const QImage& a, const QImage& b) {
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
        return true;
    };
    EXPECT_FALSE(same(setup.image(), run.image()));
    EXPECT_FALSE(same(setup.image(), plate));
    EXPECT_FALSE(same(run.image(), plate));
}

TEST_F(PLRun, OneLinePerPointInListOrder) {
    SetList({{100, 10}, {200, 20}, {300, 30}});
    // A trace left full by earlier runs (1 MiB) is kept as ".1" and a new one started.
    const std::string traceFile = DataRoot() + "/logs/AutomatedPLDebug.txt";
    std::filesystem::create_directories(DataRoot() + "/logs");
    const std::string old(std::size_t{1} << 20, 'x');
    // The temporary stream is closed at the end of this statement, so the full 1048576 bytes are
    // on disk before the run looks at the file's size.
    std::ofstream(traceFile, std::ios::binary) << old;
    std::filesystem::create_directories(DataRoot() + "/c/pl");
    // The drive letter becomes a folder under the data root: "c:\pl\" is the "/c/pl" made above. A
    // test therefore never writes to a real drive.
    Param<std::string>(Find("Projector.PL"), "AutoSaveFolder", PARAM_STRING)[0] = "c:\\pl\\";
    Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0] = 0.01;
    RunPL();
    // The stage's origin is taken at the start (9 for X and Y); the points are visited in order.
    EXPECT_EQ(std::vector<std::uint32_t>({9, 9}), Calibrations());
    // Two moves per point, X before Y, and none after the third point, because ReturnToCenter is
    // not switched on in this test.
    EXPECT_EQ(std::vector<double>({0, 100, 1, 10, 0, 200, 1, 20, 0, 300, 1, 30}), Moves());
    // Copies titled "_1" ... "_3"; the acquired spectrum of the last point is gone.
    std::vector<std::string> titles = Titles();
    // Fatal on purpose: the lines below index into the list and take the file name from its first
    // title.
    ASSERT_EQ(3u, titles.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("_" + std::to_string(i + 1),
                  titles[static_cast<std::size_t>(i)].substr(titles[static_cast<std::size_t>(i)].size() - 2));
    // One CSV line per point, the header once, against Python's csv module.
    const std::string base = titles[0].substr(0, titles[0].find_last_of('_'));
    const std::string csv = DataRoot() + "/c/pl/" + base + ".csv";
    ASSERT_TRUE(std::filesystem::exists(csv)) << csv;
    // The script prints the number of rows and the cells in each, then the header, then cells 7
    // and 8 of the data rows. "4 9 9 9 9" is thus one header and three lines of nine cells, and
    // "100/10" is the X and Y of the first point.
    const std::string check =
        pl::test::RunPython("import csv\nrows=list(csv.reader(open('" + csv +
                            "')))\nprint(len(rows), ' '.join(str(len(r)) for r in rows))\n"
                            "print(','.join(rows[0]))\nprint(' '.join(r[7]+'/'+r[8] for r in rows[1:]))\n");
    EXPECT_EQ(
        "4 9 9 9 9\nDate_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y\n"
        "100/10 200/20 300/30\n",
        check);
    // The trace goes to the data root's "logs" folder, where no log folder is set.
    EXPECT_FALSE(std::filesystem::exists(DataRoot() + "/c/AutomatedPLDebug.txt"));
    // The old trace must survive byte for byte under its new name, while the new file is smaller
    // than 1 MiB, so it was started empty and not continued.
    EXPECT_EQ(old, ReadText(traceFile + ".1"));
    const std::string trace = ReadText(traceFile);
    EXPECT_LT(trace.size(), old.size());
    EXPECT_NE(std::string::npos, trace.find("GetStatus (0)\n"));
    EXPECT_NE(std::string::npos, trace.find("UpdateData 3\n"));
}

// A log folder that cannot be made (a file stands where it would be) is said once a run, and
// the run still ends with its table; the next run says it again.
TEST_F(PLRun, AnUnusableLogFolderIsSaidOnceARun) {
    SetList({{100, 10}, {200, 20}, {300, 30}});
    // A regular file takes the name "blocked", so no folder "blocked/trace" can be made beneath
    // it.
    std::ofstream(DataRoot() + "/blocked", std::ios::binary) << "a file, not a folder";
    Param<std::string>(Recorder(), "LogFolder", PARAM_STRING)[0] = "blocked\\trace";
    std::filesystem::create_directories(DataRoot() + "/c/pl");
    Param<std::string>(Find("Projector.PL"), "AutoSaveFolder", PARAM_STRING)[0] = "c:\\pl\\";
    Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0] = 0.01;
    // Counts over all prompts since SetUp, so the expected number is that of the runs so far: 1
    // after the first and 2 after the second. A message at each of the three points would give 3
    // after the first run.
    const auto said = [this] {
        return std::count_if(prompts.begin(), prompts.end(), [](const ui::Prompt& p) {
            return p.kind == ui::Prompt::MessageBox && p.text.find("log folder") != std::string::npos;
        });
    };
    for (int run = 1; run <= 2; ++run) {
        RunPL();
        EXPECT_EQ(run, said()) << "after run " << run;
    }
    // Three points in two runs: the second run adds its spectra and does not replace those of the
    // first.
    EXPECT_EQ(6u, Titles().size());
    EXPECT_FALSE(std::filesystem::exists(DataRoot() + "/blocked/trace/AutomatedPLDebug.txt"));
}

TEST_F(PLRun, ActivePeaksGiveOneLineEachInIndexOrder) {
    SetList({{1, 1}});
    std::filesystem::create_directories(DataRoot() + "/c/pl");
    Param<std::string>(Find("Projector.PL"), "AutoSaveFolder", PARAM_STRING)[0] = "c:\\pl\\";
    Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0] = 0.01;
    // The process keeps its own spectral range (about 474 to 526 nm).
    Param<double>(Recorder(), "WLFrom", PARAM_DOUBLE)[0] = 0;
    Param<double>(Recorder(), "WLTo", PARAM_DOUBLE)[0] = 0;
    double* wl = Param<double>(Recorder(), "PeakWL", PARAM_DOUBLE);
    double* tol = Param<double>(Recorder(), "PeakTolerance", PARAM_DOUBLE);
    std::uint32_t* active = Param<std::uint32_t>(Recorder(), "PeakActive", PARAM_UINT32);
    // Rows 0, 1 and 3 are in use, with gaps at 2 and 4. The gaps show that an unused row is
    // skipped and gives no empty line, so the file has the header and three lines.
    const double centres[5] = {490, 500, 0, 510, 0};
    for (int i = 0; i < 5; ++i) {
        wl[i] = centres[i];
        tol[i] = 5;
        active[i] = centres[i] != 0;
    }
    RunPL();
    const std::vector<std::string> titles = Titles();
    ASSERT_EQ(1u, titles.size());
    const std::string base = titles[0].substr(0, titles[0].find_last_of('_'));
    const auto lines = Lines(ReadText(DataRoot() + "/c/pl/" + base + ".csv"));
    ASSERT_EQ(4u, lines.size());
    // Each window's peak position lies inside its window (to the nearest pixel), in the order of the active
    // indexes.
    for (int k = 0; k < 3; ++k) {
        std::vector<std::string> cells;
        std::istringstream in(lines[static_cast<std::size_t>(k + 1)]);
        // Splitting at each comma is enough here because these cells hold no quoted commas. The
        // count of nine would show it otherwise.
        std::string c;
        while (std::getline(in, c, ','))
            cells.push_back(c);
        ASSERT_EQ(9u, cells.size());
        const double position = std::stod(cells[3]);
        const double centre = k == 0 ? 490 : k == 1 ? 500 : 510;
        // The tolerance of 5 nm is widened by 0.05 for the pixel grid: the first line may lie from
        // 484.95 to 495.05. The windows are 10 nm or more apart at their centres, so lines in the
        // wrong order would fail.
        EXPECT_NEAR(centre, position, 5.05) << lines[static_cast<std::size_t>(k + 1)];
    }
}

TEST_F(PLRun, ReturnToCenterMovesBackBeforeTheEnd) {
    SetList({{40, 50}});
    Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0] = 0.01;
    Param<std::uint32_t>(Recorder(), "ReturnToCenter", PARAM_UINT32)[0] = 1;
    RunPL();
    // X and Y go to the point and then both back to 0. The return appears in the list by the time
    // the run has ended.
    EXPECT_EQ(std::vector<double>({0, 40, 1, 50, 0, 0, 1, 0}), Moves());
    // Without "AutoSaveFolder" the peak table goes to the data root's drive folder.
    const std::vector<std::string> titles = Titles();
    ASSERT_EQ(1u, titles.size());
    EXPECT_TRUE(std::filesystem::exists(DataRoot() + "/c/" +
                                        titles[0].substr(0, titles[0].find_last_of('_')) + ".csv"));
}

// Asks the recorder for its region directly, without a run. The table covers equal limits (no
// region), several points, a single point, and detector 0, for which the step stays 0 whatever the
// number of points.
TEST_F(PLRun, RegionOfTheRun) {
    auto* recorder = static_cast<IQorRecorder*>(Recorder());
    // For the second case the step is (200 - 100) / (11 - 1) = 10, since 11 points enclose 10
    // intervals. With one point there is no interval to divide by, and the step is 0.
    struct Case {
        double from, to, points;
        std::uint32_t detector;
        bool region;
        double step;
    } cases[] = {{300, 300, 11, 1, false, 0},
                 {100, 200, 11, 1, true, 10},
                 {100, 200, 1, 1, true, 0},
                 {100, 200, 11, 0, true, 0}};
    for (const Case& c : cases) {
        Param<double>(Recorder(), "WLFrom", PARAM_DOUBLE)[0] = c.from;
        Param<double>(Recorder(), "WLTo", PARAM_DOUBLE)[0] = c.to;
        // "WLStep" takes the number of points here, not the distance between them. The distance is
        // what comes back as the fourth value of the region.
        Param<double>(Recorder(), "WLStep", PARAM_DOUBLE)[0] = c.points;
        Param<std::uint32_t>(Recorder(), "Detector", PARAM_UINT32)[0] = c.detector;
        std::int32_t flags = 0, count = 0;
        void* regions = nullptr;
        ASSERT_EQ(kOk, recorder->GetAcqRegion(&flags, &regions, &count, nullptr, nullptr, 0));
        EXPECT_EQ(c.region ? 1 : 0, count) << c.from << " " << c.points;
        // Without a region there is nothing to read: the pointer may still be null, so the checks
        // on its values are passed over.
        if (!c.region) continue;
        EXPECT_EQ(0x3001, flags);
        // A region is read as four doubles in a row, the lower limit first, then the upper limit,
        // with the step last.
        const auto* r = static_cast<const double*>(regions);
        EXPECT_EQ(c.from, r[0]);
        EXPECT_EQ(c.to, r[1]);
        EXPECT_EQ(100, r[2]);
        EXPECT_EQ(c.step, r[3]) << c.points << " " << c.detector;
    }
}

// Walks through the loading sequence step by step: the reference run, the waiting time, the taking
// of the origin, and the move to the unload position. Each step needs a poll, and the waiting time
// passes when the test advances the manual clock.
TEST_F(PLRun, UnloadReferencesTheStageAndMovesToTheUnloadPosition) {
    SetList({{1, 1}}, {700, 800});
    // Keeps the stage away from 0, 0, so that the sequence cannot take the reference run as
    // finished until the test moves X back.
    ASSERT_EQ(kOk, K().MoveMotor("X", 5, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_WAIT, 0));
    auto* commander = static_cast<IQorCommander*>(Find("Commander.PL"));
    ASSERT_EQ(kOk, commander->OnCommand(1, nullptr));
    ui::Dialog* dialog = Visible("Automated PL");
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("Stage is NOT initialized.\nPress \"Unload\" to calibrate the stage",
              ui::GetDlgItemText(dialog->window(), 29071));
    // The button sends the reference command at once, without waiting for a poll.
    dialog->OnCommand(29050, 0);
    EXPECT_EQ(std::vector<std::uint32_t>({0}), Calibrations());
    // Calls the commander's update as the program's regular menu and toolbar update would. The
    // sequence goes on from within this call, so advancing the clock alone changes nothing.
    auto poll = [&] { commander->OnUpdateCommand(-1, nullptr, nullptr); };
    poll();
    EXPECT_EQ(std::vector<std::uint32_t>({0}), Calibrations()); // not yet 15 s
    // One millisecond more than the 15 s, so the next poll is past the limit whether the
    // comparison includes the limit or not.
    clock.Advance(15001);
    poll();
    EXPECT_EQ(std::vector<std::uint32_t>({0, 9, 9}), Calibrations());
    // The reference run ends with the stage at 0, 0: it goes to the list's unload position.
    ASSERT_EQ(kOk, K().MoveMotor("X", 0, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW | MOVE_WAIT, 0));
    poll();
    EXPECT_EQ("Stage has been initialized", ui::GetDlgItemText(dialog->window(), 29071));
    EXPECT_EQ(1u, Param<std::uint32_t>(Recorder(), "StageInitialized", PARAM_UINT32)[0]);
    // Mode 3 belongs to the move to the unload position: the stage already counts as initialized,
    // but the sequence is still under way. It falls to 0 after the idle cycles, the extra second
    // and one more poll.
    EXPECT_EQ(3u, Param<std::uint32_t>(commander, "LoadingMode", PARAM_UINT32)[0]);
    Idle(5, 10);
    clock.Advance(1000);
    poll();
    EXPECT_EQ(0u, Param<std::uint32_t>(commander, "LoadingMode", PARAM_UINT32)[0]);
    const auto moves = Moves();
    ASSERT_GE(moves.size(), 4u);
    // The test's own moves of X may stand earlier in the record, so the last two moves are
    // compared. The size check above keeps end() - 4 inside the vector.
    EXPECT_EQ(std::vector<double>({0, 700, 1, 800}), std::vector<double>(moves.end() - 4, moves.end()));
}

// The rows in use form an unbroken block from the first one. Switching row 4 on brings rows 1 to 3
// with it, and switching row 2 off takes the rows after it too, so the flags go from 11110 to
// 10000.
TEST_F(PLRun, PeakRowsSwitchOnAboveAndOffBelow) {
    auto* commander = static_cast<IQorCommander*>(Find("Commander.PL"));
    ASSERT_EQ(kOk, commander->OnCommand(1, nullptr));
    ui::Dialog* dialog = Visible("Automated PL");
    ASSERT_NE(nullptr, dialog);
    dialog->OnCommand(29056, 0);
    ui::Dialog* peaks = Visible("PL Peak Positions");
    ASSERT_NE(nullptr, peaks);
    // Reads the five check boxes, whose ids follow each other from 29069, into a string with peak
    // 1 on the left.
    auto checks = [&] {
        std::string s;
        for (int i = 0; i < 5; ++i)
            s += ui::IsDlgButtonChecked(peaks->window(), 29069 + i) == 1 ? '1' : '0';
        return s;
    };
    // Setting the check changes the picture of the box and nothing else. The OnCommand after it
    // stands for the click that makes the dialog react, so the two belong together in this order.
    ui::CheckDlgButton(peaks->window(), 29072, 1); // Peak 4
    peaks->OnCommand(29072, 0);
    EXPECT_EQ("11110", checks());
    // The edit fields follow their check boxes: the field of peak 1 opens, that of peak 5 stays
    // closed because its row is off.
    EXPECT_TRUE(ui::IsWindowEnabled(peaks->GetDlgItem(29059)));
    EXPECT_FALSE(ui::IsWindowEnabled(peaks->GetDlgItem(29063)));
    ui::CheckDlgButton(peaks->window(), 29070, 0); // Peak 2 off
    peaks->OnCommand(29070, 0);
    EXPECT_EQ("10000", checks());
    // Command 1 is OK. The flags are compared in the recorder, after the dialog has handed them
    // over.
    peaks->OnCommand(1, 0);
    const std::uint32_t* active = Param<std::uint32_t>(Recorder(), "PeakActive", PARAM_UINT32);
    EXPECT_EQ(std::vector<std::uint32_t>({1, 0, 0, 0, 0}), std::vector<std::uint32_t>(active, active + 5));
}

TEST_F(PLRun, MultiWellReportPerWell) {
    // A map of 2 x 3 spectra of 64 points; one spectrum stays dark (no line).
    IQorObject* map = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("DataMatrix", "SpIm", &map, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* m = static_cast<IQorDataMatrix*>(map);
    // The order is rows, columns, channels: axis 0 is Y, axis 1 is X and axis 2 the wavelength.
    // Three columns from 10 to 30 lie at X 10, 20 and 30, and 64 channels from 500 to 563 are 1 nm
    // apart.
    const std::int32_t sizes[3] = {2, 3, 64};
    ASSERT_EQ(kOk, m->SetDimensions(3, sizes, ELEM_FLOAT, -1));
    const double x0 = 10, x1 = 30, y0 = 5, y1 = 6, s0 = 500, s1 = 563;
    m->SetAxisRange(1, &x0, &x1, 0, ELEM_DOUBLE);
    m->SetAxisRange(0, &y0, &y1, 0, ELEM_DOUBLE);
    m->SetAxisRange(2, &s0, &s1, 0, ELEM_DOUBLE);
    // Spectrum t belongs to row t / 3 and column t % 3. Its line is centred on channel 20 + t,
    // hence at 520 + t nm, so a peak position in the report tells which spectrum it came from.
    // Spectrum 4 stays zero throughout.
    for (int t = 0; t < 6; ++t) {
        std::vector<float> v(64, 0.0f);
        if (t != 4)
            for (int i = 0; i < 64; ++i)
                v[static_cast<std::size_t>(i)] =
                    2000.0f * std::exp(-((i - 20 - t) / 3.0f) * ((i - 20 - t) / 3.0f)) + 10;
        m->SetBlock(t, v.data(), 64, 0, ELEM_FLOAT);
    }
    auto* output = static_cast<IQorOutput*>(Find("MWOutput.PL"));
    Param<std::int32_t>(output, "Digits", PARAM_INT32)[0] = 2;
    Param<std::uint32_t>(output, "Mode", PARAM_UINT32)[0] = 0;
    // The map, plate name and well name travel as pointers packed into Word arguments. A1 comes
    // twice to show that a second report is appended to the well's file and does not replace it.
    for (const char* well : {"A1", "A2", "A1"})
        EXPECT_EQ(kOk, output->Export(2, reinterpret_cast<Word>(map), reinterpret_cast<Word>("P1"),
                                      reinterpret_cast<Word>(well), 0, 0, 0, 0, 0));
    // The same arguments with 1 in place of 2 as the first one are refused.
    EXPECT_EQ(kFail, output->Export(1, reinterpret_cast<Word>(map), reinterpret_cast<Word>("P1"),
                                    reinterpret_cast<Word>("A1"), 0, 0, 0, 0, 0));
    const std::string a1 = ReadText(DataRoot() + "/c/P1-A1.txt");
    const std::string a2 = ReadText(DataRoot() + "/c/P1-A2.txt");
    // A search from position 0 backwards can match nowhere but at the start, so a result of 0
    // means that the text begins with these lines.
    ASSERT_EQ(0u, a1.rfind("P1-A1\r\n\r\nX\tY\tPic WL\tIntensity\tFWHM\tDominant WL\tEx Purity\r\n", 0))
        << a1;
    EXPECT_EQ(0u, a2.rfind("P1-A2\r\n\r\n", 0));
    // Five lit spectra per block; the second write of A1 appends a second block.
    const auto lines = Lines(a1);
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "P1-A1\r"));
    // The search for the third tab starts at position 12, past the first two at 5 and 10, and
    // finds it at 17. This compares X, Y and the peak position and leaves the fitted values out.
    EXPECT_EQ("10.00\t5.00\t520.00\t", lines[3].substr(0, lines[3].find('\t', 12) + 1));
    EXPECT_EQ("30.00\t5.00\t522.00\t", lines[5].substr(0, lines[5].find('\t', 12) + 1));
    EXPECT_EQ(0u, lines[7].rfind("30.00\t6.00\t525.00", 0)); // spectrum 4 is dark
    // Settings of another output mode are refused with a message.
    EXPECT_EQ(kFail, Find("MWOutput.PL")->Properties(nullptr, 1 << 16, nullptr));
    EXPECT_EQ("Module works only for spectral objects", prompts.back().text);
    EXPECT_EQ("PL", prompts.back().caption);
}

TEST_F(PLRun, PropertyDialogEditsTheProjectorAndShowsTheTable) {
    IQorObject* projector = Find("Projector.PL");
    ASSERT_EQ(kOk, projector->Properties(nullptr, 0, nullptr));
    ui::Dialog* d = Visible("PL");
    ASSERT_NE(nullptr, d);
    // With the Auto checks on (the default), Step, From and To cannot be typed into.
    for (int id : {29001, 29002, 29003, 29031})
        EXPECT_TRUE(d->GetDlgItem(id)->property("readOnly").toBool()) << id;
    // The check is cleared and then reported by OnCommand, as a click would do. The field opens
    // and the projector's flag changes at once, before OK.
    ui::CheckDlgButton(d->window(), 29004, 0);
    d->OnCommand(29004, 0);
    EXPECT_FALSE(d->GetDlgItem(29001)->property("readOnly").toBool());
    EXPECT_EQ(0u, Param<std::uint32_t>(projector, "Hist[0]Auto", PARAM_UINT32)[0]);
    // Leaving the threshold edit takes it at once; so does a new noise reduction.
    ui::SetDlgItemText(d->window(), 29026, "250");
    // The notification is sent by hand, since setting the text from code does not move the focus.
    d->OnCommand(29026, ui::EN_KILLFOCUS);
    EXPECT_EQ(250.0f, Param<float>(projector, "Threshold", PARAM_FLOAT)[0]);
    ui::SetCurSel(d->GetDlgItem(29027), 3);
    d->OnCommand(29027, ui::CBN_SELCHANGE);
    EXPECT_EQ(3u, Param<std::uint32_t>(projector, "PreFilter", PARAM_UINT32)[0]);
    // "Show PL Spectra Values" opens the CSV named by "Data Name" (up to its last "_").
    std::filesystem::create_directories(DataRoot() + "/c/exp");
    {
        // The temporary stream closes within the block, so the file is complete before the dialog
        // reads it. Its last line has no line end, to test that the reader does not cut off a
        // character there.
        std::ofstream(DataRoot() + "/c/exp/Wafer.csv", std::ios::binary)
            << "Date_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y\r\n"
               "d1,1~2,s,500,10,3,4,1,2\r\nd2,1~2,s,501,11,3,4,5,6";
    }
    ui::SetDlgItemText(d->window(), 29041, "c:\\exp\\");
    // The "_2" is the number of a spectrum in its series. The table is looked up under the part
    // before it, as "Wafer.csv" in the folder set above.
    ui::SetDlgItemText(d->window(), 29048, "Wafer_2");
    d->OnCommand(29047, 0);
    ui::Dialog* values = Visible("PL Spectra Values");
    ASSERT_NE(nullptr, values);
    bool found = false;
    IQorObject* t = nullptr;
    // The kernel may hold other tables, so this one is recognised by its size of 2 rows and 9
    // columns and by its first column. The header line became the column names and is not counted
    // as a row.
    for (std::int32_t i = 0;
         !found && Succeeded(K().LookupObject("Table", nullptr, nullptr, &t, nullptr, &i)); ++i) {
        std::int32_t rows = 0, columns = 0;
        static_cast<IQorTable*>(t)->GetSize(&rows, &columns);
        const char* first = nullptr;
        if (rows != 2 || columns != 9 ||
            Failed(TableGetColumn(static_cast<IQorTable*>(t), 0, &first, nullptr)) ||
            std::string(first) != "Date_Time")
            continue;
        found = true;
        const char* y = nullptr;
        // Row numbers start at 0, so this is the second data line, the one that ends the file with
        // its Y of 6.
        std::int32_t row = 1;
        static_cast<IQorTable*>(t)->GetCell(nullptr, &row, "Y", nullptr, &y, CELL_TEXT);
        EXPECT_STREQ("6", y); // the last line keeps its last character
    }
    EXPECT_TRUE(found);
    Shot(d->window(), "gui_pl_property.png");
    Shot(values->window(), "gui_pl_values.png");
    d->OnCommand(1, 0);
    // OK hides the property dialog even if its object is kept, and Visible looks at shown windows
    // alone.
    EXPECT_EQ(nullptr, Visible("PL"));
}

TEST_F(PLRun, OutputSetupByControlId) {
    // Runs inside Properties below: it first checks the texts shown at opening, then fills the
    // controls and presses OK itself, so the settings are stored before it returns.
    modal = [](ui::Dialog* d) {
        EXPECT_EQ("c:\\", ui::GetDlgItemText(d->window(), 6043));
        EXPECT_EQ("Pic WL", ui::GetDlgItemText(d->window(), 1031));
        EXPECT_EQ(7, ui::GetCurSel(d->GetDlgItem(6049)));
        ui::SetCurSel(d->GetDlgItem(29034), 3);
        ui::SetCurSel(d->GetDlgItem(29035), 2);
        ui::SetDlgItemText(d->window(), 1029, ".dat");
        ui::CheckDlgButton(d->window(), 29031, 1);
        d->OnCommand(1, 0);
        return ui::IDOK;
    };
    IQorObject* output = Find("MWOutput.PL");
    EXPECT_EQ(kOk, output->Properties(nullptr, 2 << 16, nullptr));
    EXPECT_EQ(2, Param<std::int32_t>(output, "Digits", PARAM_INT32)[0]);
    EXPECT_EQ(2u, Param<std::uint32_t>(output, "Mode", PARAM_UINT32)[0]);
    // The file extension is kept as the eighth entry of the "Separator" strings, and the check box
    // 29031 is the fourth entry of "Use".
    EXPECT_EQ(".dat", Param<std::string>(output, "Separator", PARAM_STRING)[7]);
    EXPECT_EQ(1u, Param<std::uint32_t>(output, "Use", PARAM_UINT32)[3]);
}

// The fields show the range in the view unit, but the recorder holds it in nanometres. Opening and
// closing the dialog must bring back 540 and 560, without the rounding of the displayed text.
TEST_F(PLRun, AutomatedDialogKeepsTheRangeInNanometres) {
    K().SetViewUnit("1/cm", 0);
    Param<double>(Recorder(), "WLFrom", PARAM_DOUBLE)[0] = 540;
    Param<double>(Recorder(), "WLTo", PARAM_DOUBLE)[0] = 560;
    Param<double>(Recorder(), "WLStep", PARAM_DOUBLE)[0] = 1;
    auto* commander = static_cast<IQorCommander*>(Find("Commander.PL"));
    ASSERT_EQ(kOk, commander->OnCommand(1, nullptr));
    ui::Dialog* d = Visible("Automated PL");
    ASSERT_NE(nullptr, d);
    // Kept for the comparison at the end: after the values have been stored and read again, the
    // reopened dialog has to show the same text.
    const std::string shown = ui::GetDlgItemText(d->window(), 29052);
    EXPECT_EQ("0", ui::GetDlgItemText(d->window(), 29058)); // one point: no step
    Shot(d->window(), "gui_pl_automated.png");
    // Command 2 is what Cancel or the close button sends.
    d->OnCommand(2, 0); // closing stores the settings like OK
    EXPECT_EQ(nullptr, Visible("Automated PL"));
    // The conversion to the view unit and back may leave a tiny error in a double, so the limits
    // are compared within a millionth of a nanometre.
    EXPECT_NEAR(540, Param<double>(Recorder(), "WLFrom", PARAM_DOUBLE)[0], 1e-6);
    EXPECT_NEAR(560, Param<double>(Recorder(), "WLTo", PARAM_DOUBLE)[0], 1e-6);
    EXPECT_EQ(0, Param<double>(Recorder(), "WLStep", PARAM_DOUBLE)[0]);
    ASSERT_EQ(kOk, commander->OnCommand(1, nullptr));
    d = Visible("Automated PL");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(shown, ui::GetDlgItemText(d->window(), 29052));
}

// A typed field that is no number in the accepted form is refused with a message: OK keeps the
// dialog open and nothing of the dialog is taken, not even the fields that did read.
TEST_F(PLRun, TypedTextThatIsNoNumberTakesNothing) {
    // Counts all message boxes up to now. Comparing it with the count taken just before a command
    // shows that exactly one message came, not one per field.
    auto boxes = [&] {
        return std::count_if(prompts.begin(), prompts.end(),
                             [](const ui::Prompt& p) { return p.kind == ui::Prompt::MessageBox; });
    };
    // the property dialog: a threshold that reads, an area limit that does not
    IQorObject* projector = Find("Projector.PL");
    const float threshold = Param<float>(projector, "Threshold", PARAM_FLOAT)[0];
    ASSERT_EQ(kOk, projector->Properties(nullptr, 0, nullptr));
    ui::Dialog* d = Visible("PL");
    ASSERT_NE(nullptr, d);
    ui::SetDlgItemText(d->window(), 29026, "250");
    // A decimal comma is not accepted. The threshold before it reads well, so an unchanged
    // threshold shows that the fields are all checked before the first is stored.
    ui::SetDlgItemText(d->window(), 29028, "0,75");
    auto before = boxes();
    d->OnCommand(1, 0);
    EXPECT_EQ(before + 1, boxes());
    EXPECT_EQ(d, Visible("PL"));
    EXPECT_EQ(threshold, Param<float>(projector, "Threshold", PARAM_FLOAT)[0]);
    d->OnCommand(2, 0);

    // the automated run's settings: OK stays, Cancel leaves them as they were
    auto* commander = static_cast<IQorCommander*>(Find("Commander.PL"));
    // Known values that differ from the "5" typed below, so that a setting taken too early would
    // show.
    Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0] = 2;
    Param<std::uint32_t>(Recorder(), "Accum", PARAM_UINT32)[0] = 3;
    ASSERT_EQ(kOk, commander->OnCommand(1, nullptr));
    d = Visible("Automated PL");
    ASSERT_NE(nullptr, d);
    struct Case {
        int field;
        const char* text;
    };
    // A decimal comma, a number too large for a double, a negative number and a fraction in a
    // field for whole numbers, and digits followed by letters. The last shows that the whole text
    // has to be a number, not just its beginning.
    for (const Case& c : {Case{29054, "540,7"}, Case{29054, "1e999"}, Case{29059, "-1"}, Case{29059, "3.5"},
                          Case{29052, "12abc"}}) {
        // Has to be read before the next line writes "5", because two of the cases use that same
        // field and would otherwise put back the wrong text.
        const std::string was = ui::GetDlgItemText(d->window(), c.field);
        ui::SetDlgItemText(d->window(), 29054, "5"); // reads: still not taken
        ui::SetDlgItemText(d->window(), c.field, c.text);
        before = boxes();
        d->OnCommand(1, 0);
        EXPECT_EQ(before + 1, boxes()) << c.text;
        EXPECT_EQ(d, Visible("Automated PL")) << c.text;
        EXPECT_EQ(2.0, Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0]) << c.text;
        EXPECT_EQ(3u, Param<std::uint32_t>(Recorder(), "Accum", PARAM_UINT32)[0]) << c.text;
        // The good text goes back in, so the next case has one wrong field and its message comes
        // from that field alone.
        ui::SetDlgItemText(d->window(), c.field, was);
    }
    // the peak positions: a row in use is read whole; a row out of use keeps its value
    d->OnCommand(29056, 0);
    ui::Dialog* peaks = Visible("PL Peak Positions");
    ASSERT_NE(nullptr, peaks);
    ui::CheckDlgButton(peaks->window(), 29069, 1);
    peaks->OnCommand(29069, 0);
    ui::SetDlgItemText(peaks->window(), 29059, "532,5");
    before = boxes();
    peaks->OnCommand(1, 0);
    EXPECT_EQ(before + 1, boxes());
    EXPECT_EQ(peaks, Visible("PL Peak Positions"));
    // The refused OK left the recorder's value at 0. It becomes 532.5 after the second, accepted
    // OK.
    EXPECT_EQ(0.0, Param<double>(Recorder(), "PeakWL", PARAM_DOUBLE)[0]);
    ui::SetDlgItemText(peaks->window(), 29059, "532.5");
    // Unreadable text in a row that is switched off does not hold up OK. It is dropped, and the
    // stored position of peak 2 remains 0.
    ui::SetDlgItemText(peaks->window(), 29060, "abc"); // peak 2, out of use
    peaks->OnCommand(1, 0);
    EXPECT_EQ(nullptr, Visible("PL Peak Positions"));
    EXPECT_EQ(532.5, Param<double>(Recorder(), "PeakWL", PARAM_DOUBLE)[0]);
    EXPECT_EQ(0.0, Param<double>(Recorder(), "PeakWL", PARAM_DOUBLE)[1]);
    // Cancel leaves with the old value after the message
    ui::SetDlgItemText(d->window(), 29054, "7x");
    // Closing normally stores the settings too, but unreadable text must not trap the user: the
    // message appears, the dialog closes and the exposure stays at 2.
    d->OnCommand(2, 0);
    EXPECT_EQ(nullptr, Visible("Automated PL"));
    EXPECT_EQ(2.0, Param<double>(Recorder(), "Expo", PARAM_DOUBLE)[0]);
}

TEST_F(PLRun, ProjectorWritesOneCsvLinePerLitSpectrum) {
    // A 1 x 3 map of 16-point spectra; the middle one stays dark and gets no line.
    IQorObject* source = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("DataMatrix", "SpIm", &source, nullptr, nullptr, "Map1", nullptr, nullptr));
    // One row of three spectra with 16 channels each. X runs over 7, 8 and 9, and the channels
    // from 600 to 615 are 1 nm apart.
    const std::int32_t sizes[3] = {1, 3, 16};
    auto* m = static_cast<IQorDataMatrix*>(source);
    m->SetDimensions(3, sizes, ELEM_FLOAT, -1);
    const double x0 = 7, x1 = 9, s0 = 600, s1 = 615;
    m->SetAxisRange(1, &x0, &x1, 0, ELEM_DOUBLE);
    m->SetAxisRange(2, &s0, &s1, 0, ELEM_DOUBLE);
    IQorObject* projector = Find("Projector.PL");
    Param<std::uint32_t>(projector, "AutoSave", PARAM_UINT32)[0] = 1;
    Param<std::string>(projector, "AutoSaveFolder", PARAM_STRING)[0] = "c:\\auto\\";
    std::filesystem::create_directories(DataRoot() + "/c/auto");
    std::int32_t id = 0;
    // The projector is given the number of the source object along with the pointer, so it is
    // asked from the kernel first.
    K().GetObjectInfo(source, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int t = 0; t < 3; ++t) {
        std::vector<float> v(16, 0.0f);
        // A single bright channel, moved along by t: channel 5 in the first spectrum and channel 7
        // in the third. The reported positions must lie 2 nm apart in the same way.
        if (t != 1) v[static_cast<std::size_t>(5 + t)] = 8000;
        float results[6] = {};
        ASSERT_EQ(kOk, static_cast<IQorProjector*>(projector)->Project(v.data(), 16, t, source, results, id,
                                                                       0, nullptr));
        EXPECT_EQ(t == 1 ? 0.0f : 2000.0f, results[0]) << t; // the 5-point smoothing of a single spike
    }
    const std::string csv = DataRoot() + "/c/auto/Map1.csv";
    // Cells 2 and 5 are the peak position and X. X 7 and 9 show that the two lines belong to the
    // outer spectra. This table has seven columns, without the sample name and the width in meV
    // that the run's table has.
    const std::string check = pl::test::RunPython(
        "import csv\nrows=list(csv.reader(open('" + csv +
        "')))\nprint(len(rows), ' '.join(str(len(r)) for r in rows))\n"
        "print(','.join(rows[0]))\nprint(rows[1][2], rows[1][5], rows[2][2], rows[2][5])\n");
    EXPECT_EQ("3 7 7 7\nDate_Time,Spectral_Range,Peak_Position,Peak_Intensity,FWHM,X,Y\n604 7 606 9\n",
              check);
}

TEST_F(PLRun, PainterFillsTheAreasColourTable) {
    auto* painter = static_cast<IQorPainter*>(Find("Painter.PL"));
    std::uint32_t info = 0;
    painter->GetPaintInfo(&info, 1, nullptr, nullptr);
    EXPECT_EQ(1804u, info);
    painter->GetPaintInfo(&info, 0, nullptr, nullptr);
    EXPECT_EQ(1806u, info);
    PaletteArea area;
    // A histogram of five bars: magenta, red, yellow... by class.
    IQorObject* histogram = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("DataMatrix", "Histogram", &histogram, nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
    const std::int32_t bars = 6;
    static_cast<IQorDataMatrix*>(histogram)->SetDimensions(1, &bars, ELEM_FLOAT, -1);
    ASSERT_EQ(kOk, painter->Draw(0, nullptr, nullptr, histogram, nullptr, &area, nullptr));
    const std::uint8_t expected[6][4] = {{0, 0, 0, 0},   {0, 0, 255, 0},   {0, 255, 255, 0},
                                         {0, 255, 0, 0}, {255, 255, 0, 0}, {255, 0, 0, 0}};
    // The comparison covers the first six entries, one per bar, and says nothing of the rest of
    // the table.
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(expected[i][k], area.colours[i][k]) << i << " " << k;
    // A map: entry 0 is black, the rest step through the classes of the projector's settings.
    ASSERT_EQ(kOk, painter->Render(0, nullptr, nullptr, nullptr, nullptr, nullptr, &area, nullptr));
    // The bytes are unsigned, so their sum is 0 only if all three are 0.
    EXPECT_EQ(0, area.colours[0][0] + area.colours[0][1] + area.colours[0][2]);
    EXPECT_EQ(255, area.colours[255][0]); // the top of the scale is blue
}

TEST_F(PLRun, ExportActiveSpectrumGathersASeriesInOneFile) {
    // "Wafer_1" and "Wafer_2": 64-point spectra with their peaks at 520 and 530 nm.
    IQorObject* spectra[2] = {};
    for (int s = 0; s < 2; ++s) {
        const std::string title = "Wafer_" + std::to_string(s + 1);
        ASSERT_EQ(kOk, K().CreateObject("DataMatrix", "Spectrum", &spectra[s], nullptr, nullptr,
                                        title.c_str(), nullptr, nullptr));
        K().SetObjectInfo(spectra[s], "Spectrum", nullptr, nullptr, nullptr, nullptr, nullptr); // as shown
        auto* m = static_cast<IQorDataMatrix*>(spectra[s]);
        const std::int32_t n = 64;
        m->SetDimensions(1, &n, ELEM_FLOAT, -1);
        const double a0 = 500, a1 = 563;
        m->SetAxisRange(0, &a0, &a1, 0, ELEM_DOUBLE);
        std::vector<float> v(64, 10.0f);
        // The centre is channel 20 for the first and 30 for the second spectrum, hence 520 and 530
        // nm. The height of 1000 on a base of 10 gives the intensity of 1010 expected in the file.
        for (int i = 0; i < 64; ++i) {
            const float d = (i - 20 - 10 * s) / 2.0f;
            v[static_cast<std::size_t>(i)] += 1000.0f * std::exp(-d * d);
        }
        m->SetBlock(0, v.data(), n, 0, ELEM_FLOAT);
    }
    IQorObject* projector = Find("Projector.PL");
    ASSERT_EQ(kOk, projector->Properties(nullptr, 0, nullptr));
    ui::Dialog* d = Visible("PL");
    ASSERT_NE(nullptr, d);
    std::filesystem::create_directories(DataRoot() + "/c/exp");
    ui::SetDlgItemText(d->window(), 29041, "c:\\exp\\");
    // Without a spectrum shown nothing is written.
    d->OnCommand(29040, 0);
    // No view is registered yet, so there is no active spectrum to find. The file check shows that
    // a refused export does not leave an empty table behind.
    EXPECT_EQ("Could not export to ASCII file\nPlease select a spectrum or check your parameters.",
              prompts.back().text);
    EXPECT_FALSE(std::filesystem::exists(DataRoot() + "/c/exp/Wafer.csv"));
    ActiveDataArea area;
    // The area serves as its own window handle. It lives on the stack, so its views have to be
    // removed before the test ends.
    K().AddView(&area, &area);
    // This window reaches from 542 to 548 nm and holds neither of the two peaks. Positions of 520
    // and 530 in the file can therefore come from nothing but the whole range.
    Param<double>(Recorder(), "PeakWL", PARAM_DOUBLE)[0] = 545;
    Param<double>(Recorder(), "PeakTolerance", PARAM_DOUBLE)[0] = 3;
    Param<std::uint32_t>(Recorder(), "PeakActive", PARAM_UINT32)[0] = 1;
    for (IQorObject* spectrum : spectra) {
        area.active = spectrum;
        d->OnCommand(29040, 0);
        EXPECT_EQ("Spectrum Information successfully saved !", prompts.back().text);
        EXPECT_EQ("PL", prompts.back().caption);
    }
    K().RemoveViews(&area);
    // The data name has lost its "_1" or "_2", which is why both exports went to the same file.
    EXPECT_EQ("Wafer", ui::GetDlgItemText(d->window(), 29048));
    // One file for the series: the header once, one line per spectrum (its whole range, not the
    // run's peak window, which stays set).
    EXPECT_EQ(1u, Param<std::uint32_t>(Recorder(), "PeakActive", PARAM_UINT32)[0]);
    const std::string csv = DataRoot() + "/c/exp/Wafer.csv";
    // Cells 1, 3 and 4 are the spectral range, the peak position and the intensity. The row count
    // of 3 shows one header for both exports.
    const std::string check =
        pl::test::RunPython("import csv\nrows=list(csv.reader(open('" + csv +
                            "')))\nprint(len(rows), ','.join(rows[0]))\n"
                            "print(' '.join(r[1]+'/'+r[3]+'/'+r[4] for r in rows[1:]))\n");
    EXPECT_EQ("3 Date_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y\n"
              "500~563/520/1010 500~563/530/1010\n",
              check);
    d->OnCommand(1, 0);
}

TEST_F(PLRun, HistogramOfTheShownPLMap) {
    // A 2 x 3 "Wavelength" map; its histogram uses the wavelength settings (step 10), not those
    // of the intensity (step 1).
    IQorObject* map = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("DataMatrix", "PL", &map, nullptr, nullptr, "Wavelength", nullptr, nullptr));
    K().SetObjectInfo(map, "PL", nullptr, nullptr, nullptr, nullptr, nullptr); // a map of the PL projector
    auto* m = static_cast<IQorDataMatrix*>(map);
    const std::int32_t sizes[2] = {2, 3};
    m->SetDimensions(2, sizes, ELEM_FLOAT, -1);
    const float rows[2][3] = {{500, 500, 510}, {520, 520, 520}};
    m->SetBlock(0, rows[0], 3, 0, ELEM_FLOAT);
    m->SetBlock(1, rows[1], 3, 0, ELEM_FLOAT);
    IQorObject* projector = Find("Projector.PL");
    // The two steps tell the settings apart: from 500 to 520, step 10 gives 3 bins and 2 empty
    // ones, 5 in all, while step 1 would give 23.
    Param<float>(projector, "Hist[0]Step", PARAM_FLOAT)[0] = 1;
    Param<float>(projector, "Hist[1]Step", PARAM_FLOAT)[0] = 10;
    auto* p = static_cast<IQorProjector*>(projector);
    // Gives a null pointer when there is no histogram, so the same helper can check that it
    // appeared and that it went.
    auto histogram = [&] {
        IQorObject* h = nullptr;
        if (Failed(K().LookupObject("DataMatrix", "Histogram", nullptr, &h, nullptr, nullptr))) return h;
        return h;
    };
    // No view shows a PL map: no histogram.
    ASSERT_EQ(kOk, p->GetProjection(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, histogram());
    ActiveDataArea area;
    area.active = map;
    K().AddView(&area, &area);
    ASSERT_EQ(kOk, p->GetProjection(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    IQorObject* h = histogram();
    ASSERT_NE(nullptr, h);
    // 500 ... 520 by 10, one empty bin either side: 0, 2, 1, 3, 0 values of 6.
    EXPECT_EQ(std::vector<std::int32_t>({5}), Dims(h));
    const std::vector<float> percent = Block(h);
    // The bins hold percentages, not counts: 2, 1 and 3 of the 6 values are 33.3, 16.7 and 50. The
    // size check keeps the accesses below inside the vector.
    ASSERT_EQ(5u, percent.size());
    EXPECT_FLOAT_EQ(0, percent[0]);
    EXPECT_FLOAT_EQ(100.0f / 3, percent[1]);
    EXPECT_FLOAT_EQ(100.0f / 6, percent[2]);
    EXPECT_FLOAT_EQ(50, percent[3]);
    EXPECT_FLOAT_EQ(0, percent[4]);
    double lo = 0, hi = 0;
    static_cast<IQorDataMatrix*>(h)->GetAxisRange(0, &lo, &hi, 0, ELEM_DOUBLE);
    // The axis includes the two empty bins, so it reaches one step beyond the values on either
    // side, while the stored limits below stay at 500 and 520.
    EXPECT_EQ(490, lo);
    EXPECT_EQ(530, hi);
    // Points into the projector's own settings, so the checks after the next projection read the
    // new limits through it without asking again.
    const float* lims = Param<float>(projector, "Hist[1]Lims", PARAM_FLOAT);
    EXPECT_EQ(500, lims[0]);
    EXPECT_EQ(520, lims[1]);
    // New values of the map: the same histogram object is filled anew.
    const float same[3] = {510, 510, 510};
    m->SetBlock(0, same, 3, 0, ELEM_FLOAT);
    m->SetBlock(1, same, 3, 0, ELEM_FLOAT);
    // Tells the kernel that the map has new contents. The projection after it is what computes the
    // histogram again.
    K().UpdateObject(map, 0, nullptr);
    ASSERT_EQ(kOk, p->GetProjection(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(h, histogram());
    // With all values equal the upper limit is put one step higher, 510 to 520. That makes two
    // bins, plus one empty bin on either side, and the second of the four holds everything.
    EXPECT_EQ(std::vector<float>({0, 100, 0, 0}), Block(h));
    EXPECT_EQ(510, lims[0]);
    EXPECT_EQ(520, lims[1]);
    // The map no longer shown: the histogram goes.
    K().RemoveViews(&area);
    ASSERT_EQ(kOk, p->GetProjection(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    Idle(); // released objects leave the kernel's list in the idle cycle
    EXPECT_EQ(nullptr, histogram());
}

// The layout audit of the module's windows. Each opening starts the kernel anew, so that the
// dialogs the module keeps go with it and are built again at the font in force.
class PLAudit : public PLRun {
protected:
    // The responder and the files under the data root stay in place, since nothing but the kernel
    // is stopped and started. Pointers to kernel objects from before the call must not be used
    // afterwards.
    void Restart() {
        StopKernel();
        Start();
    }
    // A window opened by `open` and found by its title.
    void Shown(ui::audit::LayoutAudit& audit, const std::string& id, const char* title,
               const std::function<void()>& open) {
        // The callback starts afresh, opens the window and hands it to the audit's check. If no
        // visible dialog has the title, the check is not called.
        audit.Window(id, title, [&](const ui::audit::LayoutAudit::Check& check) {
            Restart();
            open();
            if (ui::Dialog* d = Visible(title)) check(d->window());
        });
    }
    void OpenAutomated() { static_cast<IQorCommander*>(Find("Commander.PL"))->OnCommand(1, nullptr); }
    void OpenProperties() {
        Find("Projector.PL")->Properties(nullptr, 0, nullptr);
        // The folder and data name are filled in so that the command for the values window has a
        // table to open.
        if (ui::Dialog* d = Visible("PL")) {
            ui::SetDlgItemText(d->window(), 29041, "c:\\exp\\");
            ui::SetDlgItemText(d->window(), 29048, "Wafer_2");
        }
    }
};

TEST_F(PLAudit, EveryWindowFitsItsTexts) {
    // The CSV's column titles and values too, at both fonts: the table's columns are as wide as
    // their titles and values.
    ui::audit::LayoutAudit audit("pl");
    Shown(audit, "29050", "Automated PL", [&] { OpenAutomated(); });
    Shown(audit, "29058", "PL Peak Positions", [&] {
        OpenAutomated();
        // The peak window is opened from the automated dialog, which therefore has to be visible
        // first.
        if (ui::Dialog* d = Visible("Automated PL")) d->OnCommand(29056, 0);
    });
    Shown(audit, "29000", "PL", [&] { OpenProperties(); });
    Shown(audit, "29048", "PL Spectra Values", [&] {
        std::filesystem::create_directories(DataRoot() + "/c/exp");
        // The line holds long values in most columns, such as a full date with time and a sample
        // name with a space, so a column sized by its title alone would cut them off.
        std::ofstream(DataRoot() + "/c/exp/Wafer.csv", std::ios::binary)
            << "Date_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y\r\n"
               "2026-12-16 00:58:07,450.25~780.75,Wafer "
               "north,612.347,10234.5,3.25,10.78,-12500.5,8750.25\r\n";
        OpenProperties();
        if (ui::Dialog* d = Visible("PL")) d->OnCommand(29047, 0);
    });
    // This dialog is modal, so it is examined while Properties is still running. The 2 in the high
    // word is the mode that opens it.
    audit.Modal("6011", 6011, [&] {
        Restart();
        Find("MWOutput.PL")->Properties(nullptr, 2 << 16, nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    // An exception that no longer matches anything fails the test as well, so the list of
    // permitted findings cannot outlive its reasons.
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

} // namespace
} // namespace qor::acqtest
