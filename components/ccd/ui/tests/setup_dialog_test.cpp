// The CCD setup dialog (104) on the emulated CCD: what it sends at opening and on each "Acquire",
// how it shows a result (curve, elevation grid, statistics), and every stop on a core that refuses
// a step.
#include <qor/os/text.h>
#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "support.h"
#include "zqccd/ccd_ui.h"
#include "zqdev/event_window.h"

// Qt last: its keywords would clash with the COM headers.
#include "zqccd/ccd_charts.h"

namespace {

using namespace ccdtest;
using namespace qor::ui;
namespace fs = std::filesystem;

// The app is created on the first call and never deleted, so one instance serves all tests of the
// process. argc and argv are static because a Qt-style application object may refer to them for as
// long as it lives.
UiApp& SetupApp() {
    static int argc = 1;
    static char name[] = "ccd_setup_dialog";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQCCDTest");
    return *app;
}

// Numbers with a decimal point whatever the locale (the suite also runs under a comma locale).
std::string Fmt(const char* f, double v) {
    return qor::os::Format(f, v);
}

// The emulated CCD with its steps recorded; a step named in `refuse` fails (a readiness check
// answers not ready: "Ready1" the first of an acquisition, "Ready2" the second).
class RecordingEmulator : public CZQCCDEmulator {
public:
    using CZQCCDEmulator::CZQCCDEmulator;
    std::vector<std::string> calls;
    std::set<std::string> refuse;
    // Readiness checks since the last reset. A test that refuses "Ready1" or "Ready2" has to set
    // this back to 0 first, since checks made by earlier presses count too.
    int readyAsked = 0;
    HRESULT DefineAcqFormat(long format, long n) override {
        return Step("DefineAcqFormat(" + std::to_string(format) + ", " + std::to_string(n) + ")",
                    "DefineAcqFormat", [&] { return CZQCCDEmulator::DefineAcqFormat(format, n); });
    }
    HRESULT DefineArea(long a, long xo, long yo, long xs, long ys, long xb, long yb) override {
        std::string text = "DefineArea(";
        for (long v : {a, xo, yo, xs, ys, xb, yb})
            text += std::to_string(v) + ", ";
        // Each value was added with a trailing ", ", so the last two characters become the closing
        // bracket: "..., 1, 256, " turns into "..., 1, 256)".
        text.replace(text.size() - 2, 2, ")");
        return Step(text, "DefineArea",
                    [&] { return CZQCCDEmulator::DefineArea(a, xo, yo, xs, ys, xb, yb); });
    }
    HRESULT SetIntegrationTime(double t) override {
        return Step("SetIntegrationTime(" + Fmt("%g", t) + ")", "SetIntegrationTime",
                    [&] { return CZQCCDEmulator::SetIntegrationTime(t); });
    }
    HRESULT GetDataSize(long* size) override {
        return Step("GetDataSize", "GetDataSize", [&] { return CZQCCDEmulator::GetDataSize(size); });
    }
    HRESULT DoAcquisition(VARIANT_BOOL open) override {
        return Step("DoAcquisition", "DoAcquisition", [&] { return CZQCCDEmulator::DoAcquisition(open); });
    }
    HRESULT GetReadyForAcquisition(VARIANT_BOOL* ready) override {
        // Recorded without its number, so expected call lists show plain "Ready" for both checks;
        // the number only serves the lookup in `refuse`.
        calls.push_back("Ready");
        *ready = refuse.count("Ready" + std::to_string(++readyAsked)) ? VARIANT_FALSE : VARIANT_TRUE;
        // A refused check still succeeds as a call: the refusal travels in *ready. The base
        // emulator is not asked, so its own state has no say here.
        return S_OK;
    }

private:
    // Records `text`, the call with its arguments, and looks up `name`, the bare method. Recording
    // comes first, so a refused step is in `calls` as well. On refusal `f` is not run and the
    // emulator keeps its previous format, area or time.
    template <class F> HRESULT Step(const std::string& text, const std::string& name, F f) {
        calls.push_back(text);
        return refuse.count(name) ? E_FAIL : f();
    }
};

// Runs the real dialog against the recording core. The event window is made first because the core
// needs its handle, and it is declared first so that the core is destroyed before it. Results
// travel from the core through the window's callback to the dialog in `active`.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        SetupApp();
        // The prompt log is shared by the whole process, so boxes of an earlier test would
        // otherwise turn up in Boxes().
        PromptService::clearLog();
        window = std::make_unique<CZQDeviceEventWindow>("CCD Event Monitor",
                                                        [this](DISPID id, LONG, IZQEventInfo* info) {
                                                            // `active` is null outside the responder in Run, so
                                                            // an event that comes before the dialog opens or
                                                            // after it closes is dropped instead of reaching a
                                                            // dead dialog.
                                                            if (id == 3 && active)
                                                                active->DisplayResult(info);
                                                        });
        core = std::make_unique<RecordingEmulator>(window->Handle());
        window->SetDevice(core.get());
        core->SetName(u"Bench CCD");
    }
    void TearDown() override {
        // The responder refers to this fixture, so it must go before the fixture does; the event
        // window likewise lets go of the core before the members are destroyed.
        PromptService::setResponder(nullptr);
        window->SetDevice(nullptr);
    }
    // Runs the dialog; `act` works it by control id and answers.
    void Run(const std::function<void(zqccd::CCCDSetupDialog&)>& act) {
        PromptService::setResponder([&](Prompt& p) {
            // Message boxes get -1 and are not worked by `act`; the log keeps them, and Boxes()
            // reads them there.
            if (p.kind != Prompt::ModalDialog) return -1;
            active = static_cast<zqccd::CCCDSetupDialog*>(p.dialog);
            // Runs inside DoModal, while the controls exist. Checks on the dialog therefore belong
            // in `act`; after Run only the core's calls and the logged boxes are left to look at.
            act(*active);
            active = nullptr;
            return IDCANCEL;
        });
        zqccd::CCCDSetupDialog dlg([this]() -> CZQCCDBase* { return core.get(); }, nullptr);
        dlg.DoModal();
    }
    static std::string Text(zqccd::CCCDSetupDialog& d, int id) { return GetWindowText(d.GetDlgItem(id)); }
    // Hands the dialog its EN_CHANGE directly after setting the text, as typing would, so that it
    // learns of the edit.
    static void Set(zqccd::CCCDSetupDialog& d, int id, const std::string& text) {
        SetWindowText(d.GetDlgItem(id), text);
        d.OnCommand(id, EN_CHANGE);
    }
    // Stands in for a click: a radio button or check box is checked before the dialog hears
    // BN_CLICKED. The check is set to 1 each time, so Press can switch an option on but not off.
    // Acquire has no check state to set and is left out.
    static void Press(zqccd::CCCDSetupDialog& d, int id) {
        if (d.GetDlgItem(id) && GetClassName(d.GetDlgItem(id)) == "Button" && id != zqccd::kAcquire)
            SetCheck(d.GetDlgItem(id), 1);
        d.OnCommand(id, BN_CLICKED);
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> r;
        for (const Prompt& p : PromptService::log())
            if (p.kind == Prompt::MessageBox) r.push_back(p.text);
        return r;
    }
    // Gives the core an area before the dialog opens, so that opening sends nothing. The steps go
    // through the recorder, hence the clear at the end, and `refuse` must be empty here or the
    // core would not take the area.
    void DefineOneArea() {
        core->DefineAcqFormat(ZQMCD_ACQ_FORMAT_SCAN, 1);
        core->DefineArea(1, 1, 1, 1024, 256, 1, 256);
        core->SetIntegrationTime(250.0);
        core->calls.clear();
    }

    std::unique_ptr<CZQDeviceEventWindow> window;
    std::unique_ptr<RecordingEmulator> core;
    zqccd::CCCDSetupDialog* active = nullptr;
};

TEST_F(SetupDialogTest, WithoutAnAreaTheWholeChipIsSentAtOpening) {
    Run([&](zqccd::CCCDSetupDialog& d) {
        EXPECT_EQ(GetWindowText(d.window()), "Setup - [Bench CCD]");
        EXPECT_EQ(GetCheck(d.GetDlgItem(zqccd::kScan)), 1);
        const std::pair<int, const char*> shown[] = {
            {zqccd::kIntegrationTime, "20"}, {zqccd::kXStart, "1"},  {zqccd::kYStart, "1"},
            {zqccd::kXSize, "1024"},         {zqccd::kYSize, "256"}, {zqccd::kXBin, "1"},
            {zqccd::kYBin, "256"},           {zqccd::kMaxX, "1024"}, {zqccd::kMaxY, "256"},
            {zqccd::kStatus, "Idle"}};
        for (auto [id, text] : shown)
            EXPECT_EQ(Text(d, id), text) << id;
    });
    // Opening sends format, area, then time. An Acquire uses another order, with the time ahead of
    // the format.
    EXPECT_EQ(core->calls,
              (std::vector<std::string>{"DefineAcqFormat(1, 1)", "DefineArea(1, 1, 1, 1024, 256, 1, 256)",
                                        "SetIntegrationTime(20)"}));
}

TEST_F(SetupDialogTest, OpensWithTheCoresAreaTimeAndFormat) {
    core->DefineAcqFormat(ZQMCD_ACQ_FORMAT_IMAGE, 1);
    core->DefineArea(1, 11, 21, 500, 100, 2, 4);
    // The fraction tells cutting from rounding: 20.7 must show as "20", where rounding would give
    // "21".
    core->SetIntegrationTime(20.7);
    core->calls.clear();
    Run([&](zqccd::CCCDSetupDialog& d) {
        EXPECT_EQ(Text(d, zqccd::kIntegrationTime), "20");
        EXPECT_EQ(GetCheck(d.GetDlgItem(zqccd::kImage)), 1);
        EXPECT_EQ(Text(d, zqccd::kXStart), "11");
        EXPECT_EQ(Text(d, zqccd::kYStart), "21");
        EXPECT_EQ(Text(d, zqccd::kXSize), "500");
        EXPECT_EQ(Text(d, zqccd::kXBin), "2");
        EXPECT_EQ(Text(d, zqccd::kYBin), "1"); // image mode, whatever the area's y binning
    });
    // With an area already defined the dialog only reads the core; sending anything here would
    // overwrite a setup made elsewhere.
    EXPECT_TRUE(core->calls.empty());
}

TEST_F(SetupDialogTest, EachAcquireSendsOnlyWhatChanged) {
    DefineOneArea();
    Run([&](zqccd::CCCDSetupDialog& d) {
        core->calls.clear();
        Press(d, zqccd::kAcquire);
        // The first press sends everything, although the core already holds these same values. The
        // second "Ready" comes only after a new format and area, once the data size has been read.
        EXPECT_EQ(core->calls,
                  (std::vector<std::string>{"Ready", "SetIntegrationTime(250)", "DefineAcqFormat(1, 1)",
                                            "DefineArea(1, 1, 1, 1024, 256, 1, 256)", "GetDataSize", "Ready",
                                            "DoAcquisition"}));
        EXPECT_EQ(Text(d, zqccd::kStatus), "Idle");
        EXPECT_TRUE(IsWindowEnabled(d.GetDlgItem(zqccd::kAcquire)));
        ASSERT_EQ(d.Curve()->PointCount(), 1024);
        EXPECT_EQ(d.Curve()->XMinimum(), 1.0);
        // The axis ends one past the last pixel: start 1 plus 1024 pixels gives 1025.
        EXPECT_EQ(d.Curve()->XMaximum(), 1025.0);

        core->calls.clear();
        Press(d, zqccd::kAcquire);
        EXPECT_EQ(core->calls, (std::vector<std::string>{"Ready", "DoAcquisition"}));

        core->calls.clear();
        Set(d, zqccd::kIntegrationTime, "35");
        Press(d, zqccd::kAcquire);
        // A new time alone needs no new area, so GetDataSize and the second readiness check are
        // left out.
        EXPECT_EQ(core->calls,
                  (std::vector<std::string>{"Ready", "SetIntegrationTime(35)", "DoAcquisition"}));

        core->calls.clear();
        Set(d, zqccd::kXSize, "512");
        Press(d, zqccd::kAcquire);
        // A changed size sends the format again together with the area, but not the time, which is
        // unchanged since the last press.
        EXPECT_EQ(core->calls, (std::vector<std::string>{"Ready", "DefineAcqFormat(1, 1)",
                                                         "DefineArea(1, 1, 1, 512, 256, 1, 256)",
                                                         "GetDataSize", "Ready", "DoAcquisition"}));
        EXPECT_EQ(d.Curve()->PointCount(), 512);

        // Scan to image and back: y bin 1, then the y size; format and area are sent again.
        Press(d, zqccd::kImage);
        EXPECT_EQ(Text(d, zqccd::kYBin), "1");
        EXPECT_EQ(GetCheck(d.GetDlgItem(zqccd::kScan)), 0);
        Press(d, zqccd::kScan);
        EXPECT_EQ(Text(d, zqccd::kYBin), "256");
        core->calls.clear();
        Press(d, zqccd::kAcquire);
        // Seven is the length of the first press's full list; the x size change above took six.
        // The fields read as they did before the two clicks, so comparing their texts alone would
        // not explain a resend.
        EXPECT_EQ(core->calls.size(), 7u);
    });
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SetupDialogTest, StatisticsAreThoseOfTheFirstDataObject) {
    DefineOneArea();
    Run([&](zqccd::CCCDSetupDialog& d) {
        Press(d, zqccd::kAcquire);
        const std::vector<double>& v = d.Curve()->Values();
        ASSERT_EQ(v.size(), 1024u);
        double sum = 0, lo = v[0], hi = v[0];
        for (double x : v) {
            sum += x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        const double mean = sum / v.size();
        double ss = 0;
        for (double x : v)
            ss += (x - mean) * (x - mean);
        // On a flat frame minimum, maximum and average would coincide, and the checks below could
        // not tell a mixed-up field.
        ASSERT_GT(hi, lo); // the emulated frame is not flat
        EXPECT_EQ(Text(d, zqccd::kMin), Fmt("%.3f", lo));
        EXPECT_EQ(Text(d, zqccd::kMax), Fmt("%.3f", hi));
        EXPECT_EQ(Text(d, zqccd::kAvg), Fmt("%.3f", mean));
        EXPECT_EQ(Text(d, zqccd::kStdDev), Fmt("%.3f", std::sqrt(ss / (v.size() - 1))));

        // A result of its own: 12 and -13 give 12.000, -13.000, -0.500 and 17.678.
        CComPtr<IZQDataProvider> data;
        ASSERT_EQ(data.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface"), S_OK);
        LONG dims[1] = {2};
        data->Initialize(zqDFDouble, 1, dims, CComVariant::Missing(), CComVariant::Missing());
        // Element indexes count from 1, so the two values go to 1 and 2.
        LONG i = 1;
        data->SetElement(1, &i, CComVariant(12.0));
        i = 2;
        data->SetElement(1, &i, CComVariant(-13.0));
        CComPtr<IZQResultsProvider> results;
        ASSERT_EQ(results.CoCreateInstance(u"ZQCommonObjects.ZQResultsInterface"), S_OK);
        results->AppendDataObject(data, CComVariant::Missing());
        CComPtr<IZQEventInfo> info;
        ASSERT_EQ(info.CoCreateInstance(u"ZQCommonObjects.ZQEventInfo"), S_OK);
        CComPtr<IZQResultsObject> r;
        // The event info takes the results interface, not the provider used for filling.
        // QueryInterface adds a reference, which `r` releases at the end of the scope.
        results->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&r));
        info->AttachResults(r);
        // Called directly, without the core or the event window, so the numbers depend on these
        // two values alone.
        d.DisplayResult(info);
        EXPECT_EQ(Text(d, zqccd::kMax), "12.000");
        EXPECT_EQ(Text(d, zqccd::kMin), "-13.000");
        EXPECT_EQ(Text(d, zqccd::kAvg), "-0.500");
        // The mean is -0.5 and both deviations are 12.5 in size, so the squares sum to 312.5.
        // Divided by n - 1 = 1, the root is 17.678; dividing by n = 2 would give 12.500.
        EXPECT_EQ(Text(d, zqccd::kStdDev), "17.678");
    });
}

TEST_F(SetupDialogTest, ImagesAreShownAsAnElevationGrid) {
    DefineOneArea();
    // The process id keeps test runs side by side from writing the same file.
    const fs::path file = fs::temp_directory_path() / ("ccd_areas_" + std::to_string(::getpid()) + ".zqa");
    {
        std::ofstream out(file);
        out << "Areas:3\n";
        // The areas start at rows 1, 81 and 161 with 64 rows each, so the last ends at row 224,
        // inside the chip's 256, and none overlap.
        for (int a = 0; a < 3; ++a)
            out << "x:1\ny:" << (1 + 80 * a) << "\nxs:1024\nys:64\nxb:1\nyb:1\n";
    }
    Run([&](zqccd::CCCDSetupDialog& d) {
        Press(d, zqccd::kImage);
        // isVisibleTo asks whether the curve would show if the dialog did, so the check also holds
        // when the window itself is not on screen.
        EXPECT_FALSE(d.Curve()->parentWidget()->isVisibleTo(d.window()));
        Press(d, zqccd::kAcquire);
        zqccd::GridChart* g = d.Grid();
        EXPECT_EQ(g->Columns(), 1024);
        EXPECT_EQ(g->Rows(), 256);
        // Both expected pairs fit a shorter side of 100 and a whole-number ratio: 1024 / 256 = 4
        // gives 400 by 100, and below 256 / 100, cut to 2, gives 100 by 200.
        EXPECT_EQ(g->XScale(), 400.0);
        EXPECT_EQ(g->YScale(), 100.0);
        EXPECT_EQ(g->CellColumns(), 256);
        EXPECT_EQ(g->CellRows(), 256);

        Set(d, zqccd::kXSize, "100");
        Press(d, zqccd::kAcquire);
        EXPECT_EQ(g->Columns(), 100);
        EXPECT_EQ(g->XScale(), 100.0);
        EXPECT_EQ(g->YScale(), 200.0);

        // Several areas from a list file: one chip-sized grid at the dialog's start.
        Set(d, zqccd::kXStart, "5");
        Press(d, zqccd::kUseFile);
        SetWindowText(d.GetDlgItem(zqccd::kAreaFile), file.string());
        Press(d, zqccd::kAcquire);
        EXPECT_EQ(g->Columns(), 1024);
        EXPECT_EQ(g->Rows(), 256);
        // The start comes from the dialog's field, not from the file, whose areas all have x 1;
        // the size of 100 typed earlier has no effect on the grid.
        EXPECT_EQ(g->XStart(), 5.0);
        EXPECT_EQ(Text(d, zqccd::kStatus), "Idle");
    });
    fs::remove(file);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SetupDialogTest, EveryStopShowsItsBoxAndGivesAcquireBack) {
    // One row for each refused step, in the order an Acquire reaches them. `status` is the text
    // left standing after the stop: a refusal at the first check comes before the status changes,
    // later ones leave "Acquiring..." in place.
    struct Case {
        const char* refuse;
        const char* box;
        const char* status;
    } cases[] = {{"Ready1", "Controller Not Ready!!", "Idle"},
                 {"DefineAcqFormat", "Failed to Define Acquisition Format", "Acquiring..."},
                 {"DefineArea", "Failed to Define Area", "Acquiring..."},
                 {"GetDataSize", "Failed to Get Data Size", "Acquiring..."},
                 {"Ready2", "Ready For Acquisition Failed", "Acquiring..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse);
        // Runs while `refuse` is still empty, cleared inside the previous case; set earlier, a
        // refused DefineArea would hit this setup instead of the press.
        DefineOneArea();
        PromptService::clearLog();
        core->refuse = {c.refuse};
        // Opening with a defined area asks for no readiness, so the first check of the press is
        // number 1.
        core->readyAsked = 0;
        Run([&](zqccd::CCCDSetupDialog& d) {
            Press(d, zqccd::kAcquire);
            EXPECT_EQ(Text(d, zqccd::kStatus), c.status);
            EXPECT_TRUE(IsWindowEnabled(d.GetDlgItem(zqccd::kAcquire)));
            EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "DoAcquisition"), 0);
            // Once the core answers again the same press goes through.
            core->refuse.clear();
            core->readyAsked = 0;
            core->calls.clear();
            Press(d, zqccd::kAcquire);
            EXPECT_EQ(core->calls.back(), "DoAcquisition");
            EXPECT_EQ(Text(d, zqccd::kStatus), "Idle");
        });
        // Exactly one box for both presses: the refused one shows it, the repeated one shows none.
        EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
}

TEST_F(SetupDialogTest, AnUpdateWithoutResultsAndZeroSizesAreRefused) {
    DefineOneArea();
    Run([&](zqccd::CCCDSetupDialog& d) {
        CComPtr<IZQEventInfo> empty;
        ASSERT_EQ(empty.CoCreateInstance(u"ZQCommonObjects.ZQEventInfo"), S_OK);
        d.DisplayResult(empty);
        // The status stays at the step that failed, yet Acquire is enabled again.
        EXPECT_EQ(Text(d, zqccd::kStatus), "Reading Data");
        EXPECT_TRUE(IsWindowEnabled(d.GetDlgItem(zqccd::kAcquire)));

        core->calls.clear();
        Set(d, zqccd::kYSize, "0");
        Press(d, zqccd::kAcquire);
        // The zero is caught after the first readiness check and before any setting is sent, so
        // the core keeps its time, format and area.
        EXPECT_EQ(core->calls, std::vector<std::string>{"Ready"});
        EXPECT_TRUE(IsWindowEnabled(d.GetDlgItem(zqccd::kAcquire)));
    });
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Failed to Get Data",
                                                 "The area sizes and binnings must be 1 or more."}));
}

} // namespace
