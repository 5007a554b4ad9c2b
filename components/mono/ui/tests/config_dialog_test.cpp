// The monochromator configuration dialog (202) by control id: the layout of each link, the serial
// lists, what Apply and OK write and save, and the COM object's Configure with and without the
// installed dialog.
#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <cstring>

#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "support.h"
#include "zq/component_helpers.h"
#include "zqmono/mono_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include <QTreeWidget>
#include <QWidget>

namespace {

using namespace monotest;
using namespace qor::ui;

// Creates the application object on the first call and hands back the same one afterwards. It is
// not deleted, and argc, name and argv are static, so whatever it keeps of them stays valid for
// the whole process.
UiApp& App() {
    static int argc = 1;
    static char name[] = "mono_dialogs";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQMonoTest");
    return *app;
}

// Runs a dialog without an operator: a responder set on PromptService receives the live dialog,
// reads and changes its controls by id, and returns the button to press. The dialog edits `work`,
// so a test can check the result there or load it back through a second object with the same
// unique id.
class MonoConfigDialog : public ::testing::Test {
protected:
    // App() has to come before any dialog is built, because Qt widgets need an application object.
    // The id set here is the one the tests use again to load what was saved.
    void SetUp() override {
        UseSandbox();
        App();
        PromptService::clearLog();
        work.SetUniqueId(u"MONO_DLG");
        work.SetDeviceClass(zqDevClassMono);
        work.SetName(u"Spectro");
        Link(zqSerial, 3);
    }
    // Responders capture locals of the test by reference, so the last one is dropped before
    // another test can trigger it.
    void TearDown() override { PromptService::setResponder(nullptr); }
    // Sets the link of `work` in memory. The four numbers are baud, data bits, parity and stop
    // bits: 9600, 7, 1 and 2 appear in the dialog as "9600", "7", "Odd" and "2". They are passed
    // for the other link types too.
    void Link(long type, long port) {
        CComBSTR n(u"mono1");
        CComVariant name(n);
        // The cast selects the LONG constructor of the variant whatever the width of long on the
        // platform.
        auto v = [](long x) { return CComVariant(static_cast<LONG>(x)); };
        work.OpenCommunicationsEx(static_cast<zqCommType>(type), port, name, v(9600), v(7), v(1), v(2));
    }
    // Opens dialog 202 on `work` and returns the DoModal result. `act` is called for modal
    // dialogs; other prompts, message boxes included, get -1. The value `act` returns is the
    // button pressed for it, unless it has already ended the dialog.
    int Run(const std::function<int(Prompt&)>& act) {
        PromptService::setResponder([&](Prompt& p) { return p.kind == Prompt::ModalDialog ? act(p) : -1; });
        // The dialog gets its object through a function that yields the fixture's own `work`, so
        // what it writes is visible to the test as soon as DoModal returns.
        zqmono::CMonoConfig dlg([this]() -> zqmono::CMonoWork* { return &work; });
        return dlg.DoModal();
    }
    static QWidget* Item(Prompt& p, int id) { return p.dialog->GetDlgItem(id); }
    // isHidden() asks for the widget's own flag, so the answer does not depend on whether the
    // parent window is on the screen.
    static bool Shown(Prompt& p, int id) { return !Item(p, id)->isHidden(); }
    static std::string Chosen(Prompt& p, int id) { return GetItemText(Item(p, id), GetCurSel(Item(p, id))); }
    // OnCommand delivers the notification of a click but does not change the button, so the check
    // is set first for the handler to find.
    static void Click(Prompt& p, int id) {
        SetCheck(Item(p, id), 1);
        p.dialog->OnCommand(id, BN_CLICKED);
    }
    // Reads the link type, and the port if asked for, from `work` in memory. The five settings
    // that are not wanted are passed as null.
    LONG StoredType(LONG* port = nullptr) {
        LONG t = 0, n = 0;
        work.GetCommParams(&t, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (port) *port = n;
        return t;
    }
    // googletest builds a new fixture for each test, so changes do not cross tests. They do carry
    // over between the dialog runs and loop passes of one test.
    TestWork work;
};

TEST_F(MonoConfigDialog, SerialDeviceOpensOnItsPortAndSettings) {
    Run([&](Prompt& p) {
        // The title carries the device name given in SetUp.
        EXPECT_EQ(GetWindowText(p.dialog->window()), "Configure [Spectro]");
        EXPECT_EQ(GetCheck(Item(p, zqmono::kMonoSerial)), 1);
        EXPECT_EQ(GetCheck(Item(p, zqmono::kMonoGpib)), 0);
        EXPECT_EQ(Chosen(p, zqmono::kMonoComPort), "COM 3");
        EXPECT_TRUE(Shown(p, zqmono::kMonoComPort));
        // A serial link picks its port from the COM list, so the plain port edit used by the other
        // links is hidden.
        EXPECT_FALSE(Shown(p, zqmono::kMonoPort));
        EXPECT_EQ(Chosen(p, zqmono::kMonoBaud), "9600");
        EXPECT_EQ(Chosen(p, zqmono::kMonoDataBits), "7");
        EXPECT_EQ(Chosen(p, zqmono::kMonoParity), "Odd");
        EXPECT_EQ(Chosen(p, zqmono::kMonoStopBits), "2");
        // The mode line is empty here; an object initialized for emulation shows a text in it.
        EXPECT_EQ(GetWindowText(Item(p, zqmono::kMonoMode)), "");
        // Choosing the link lays the dialog out again. Repeating it must not append to the serial
        // lists, so after three clicks the counts below are still those of a single fill.
        for (int i = 0; i < 3; ++i)
            Click(p, zqmono::kMonoSerial);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoBaud)), 15);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoDataBits)), 5);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoParity)), 5);
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kMonoStopBits)), 3);
        return IDCANCEL;
    });
}

// Both port fields are filled in each case, with 12 in the edit and COM 5 in the list, so the
// stored port tells which one was read. Serial gives 5; GPIB and IP give 12. The link chosen when
// OK is pressed decides, not the stored one: serial switched to GPIB gives 12.
TEST_F(MonoConfigDialog, ApplyWritesThePortOfTheLinkAndSaves) {
    struct Case {
        long stored;
        int click; // 0: the link as it opened
        long type, port;
    } cases[] = {{zqSerial, 0, zqSerial, 5},
                 {zqGPIB, 0, zqGPIB, 12},
                 {zqSerial, zqmono::kMonoGpib, zqGPIB, 12},
                 {zqIP, 0, zqIP, 12},
                 {zqIP, zqmono::kMonoGpib, zqGPIB, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The previous case left its own link in `work`, so each case starts by setting type and
        // port again. Port 3 is neither of the two possible results.
        Link(c.stored, 3);
        const int r = Run([&](Prompt& p) {
            if (c.click) Click(p, c.click);
            SetWindowText(Item(p, zqmono::kMonoPort), "12");
            QWidget* com = Item(p, zqmono::kMonoComPort);
            // Selecting an entry from code sends no notification, so CBN_SELCHANGE is sent by hand
            // afterwards, as a choice by the operator would do.
            SetCurSel(com, FindStringExact(com, "COM 5"));
            p.dialog->OnCommand(zqmono::kMonoComPort, CBN_SELCHANGE);
            SetWindowText(Item(p, zqmono::kMonoName), "Renamed");
            return IDOK;
        });
        EXPECT_EQ(r, IDOK);
        LONG port = 0;
        EXPECT_EQ(StoredType(&port), c.type);
        EXPECT_EQ(port, c.port);
        // A second object with the same id and device class starts without these values, so
        // finding them after the load shows that OK saved them and did not merely change `work`.
        TestWork fresh;
        fresh.SetUniqueId(u"MONO_DLG");
        fresh.SetDeviceClass(zqDevClassMono);
        ASSERT_EQ(HrOf([&] { return fresh.LoadStaticConfiguration(); }), S_OK);
        LONG t = 0, n = 0;
        fresh.GetCommParams(&t, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(t, c.type);
        EXPECT_EQ(n, c.port);
        std::u16string name;
        fresh.GetName(&name);
        EXPECT_EQ(name, u"Renamed");
    }
}

// The link is GPIB so that the port comes from the edit. With "x" in it the stored port has to
// remain 4, and the responder is expected to be asked once.
TEST_F(MonoConfigDialog, NonNumericPortStopsOk) {
    Link(zqGPIB, 4);
    int presses = 0;
    Run([&](Prompt& p) {
        ++presses;
        SetWindowText(Item(p, zqmono::kMonoPort), "x");
        return IDOK;
    });
    EXPECT_EQ(presses, 1);
    LONG port = 0;
    StoredType(&port);
    EXPECT_EQ(port, 4);
}

TEST_F(MonoConfigDialog, ComObjectConfigureRunsTheInstalledDialog) {
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_COM")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    // An earlier test may have left the dialogs installed, so they are removed first. Configure
    // and Setup then report E_NOTIMPL until InstallDialogs has been called.
    zqmono::RemoveDialogs();
    EXPECT_EQ(mono->Configure(), E_NOTIMPL);
    EXPECT_EQ(mono->Setup(), E_NOTIMPL);
    zqmono::InstallDialogs();
    std::string mode;
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::ModalDialog) return -1;
        // The text is copied out while the dialog is open, since its controls belong to the
        // running dialog.
        mode = GetWindowText(Item(p, zqmono::kMonoMode));
        return IDCANCEL;
    });
    // Cancelling is not a failure: Configure gives S_OK although the responder answered IDCANCEL.
    EXPECT_EQ(mono->Configure(), S_OK);
    zqmono::RemoveDialogs();
    EXPECT_EQ(mode, "***Emulating Hardware***");
}

// ---- accessories (204) and advanced configuration (207) -------------------------------------------

class MonoAccessoryDialogs : public MonoConfigDialog {
protected:
    // Adds a model, gratings and slits to the device of the base fixture, whose SetUp has to run
    // first. These values are set in `work` alone; they reach the registry when a dialog saves
    // them.
    void SetUp() override {
        MonoConfigDialog::SetUp();
        zq::KeyCloser monos;
        ASSERT_EQ(qor::os::RegCreateKey(qor::os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos",
                                        &monos.key),
                  0);
        // The database folder is put in the registry before the calls below that set up the
        // database and choose the model by its id.
        const std::string folder = FixtureFolder();
        qor::os::RegSetValueEx(monos.key, "szDBFilePath", 0, qor::os::REG_SZ,
                               reinterpret_cast<const qor::os::BYTE*>(folder.data()),
                               static_cast<qor::os::DWORD>(folder.size()));
        work.SetDefaultDBInfo();
        work.SetDBId(1);
        zqmono::CGratings& g = work.Gratings();
        // The count is 1 although all three rows hold values. This lets a test tell a row that is
        // blank for being outside the count from one that has no data.
        g.m_totalGratings = 1;
        g.m_densities = {1200, 600, 300};
        g.m_blazes = {"500nm", "750nm", "1um"};
        g.m_descriptions = {"Visible", "Red", "IR"};
        g.m_swStepOffsets = {7, 8, 9};
        g.m_useSoftwareOffsets = 0;
        // The index is the slit location, which is not the order of the dialog's controls:
        // location 1 is the side entrance, and its type list is kAccSlitType3. Keep the two
        // numberings apart when adding checks.
        work.Slits().m_slitInst = {1, 1, 0, 0, 0, 0}; // front and side entrance
        // Type 12 appears in the list as "Slit_2mm_Auto" and type 15 as "Slit_2mm_Manual".
        work.Slits().m_slitTypes = {12, 15, 0, 0, 0, 0};
    }
    // Runs dialog 204 (and whatever it opens): `act` answers each modal dialog by its id; message
    // boxes are recorded and answered by `box` (OK when it gives -1).
    int RunAcc(const std::function<int(Prompt&)>& act, const std::function<int(Prompt&)>& box = {}) {
        // `boxes` is emptied for each run, so a count checked after a run covers that run alone.
        boxes.clear();
        PromptService::setResponder([&](Prompt& p) {
            if (p.kind == Prompt::ModalDialog) return act(p);
            if (p.kind != Prompt::MessageBox) return -1;
            boxes.push_back({p.text, p.caption, p.type});
            // `box` may be empty, and calling an empty std::function throws, hence the test. A
            // negative answer becomes IDOK so that no message box is left waiting.
            const int a = box ? box(p) : -1;
            return a < 0 ? int(IDOK) : a;
        });
        zqmono::CMonoConfigAcc dlg([this]() -> zqmono::CMonoWork* { return &work; });
        return dlg.DoModal();
    }
    static std::string Text(Prompt& p, int id) { return GetWindowText(Item(p, id)); }
    // Saves a picture of the dialog if TestOutputPath gives a path for the name; with an empty
    // path it does nothing.
    static void Shot(Prompt& p, const char* name) {
        if (const std::string out = qor::sim::TestOutputPath(name); !out.empty())
            p.dialog->window()->grab().save(QString::fromStdString(out));
    }
    static bool Enabled(Prompt& p, int id) { return IsWindowEnabled(Item(p, id)); }
    // Sends the click alone, which suits push buttons. A check box needs Check, which sets the new
    // state before the handler reads it.
    static void Press(Prompt& p, int id) { p.dialog->OnCommand(id, BN_CLICKED); }
    static void Check(Prompt& p, int id, int on) {
        SetCheck(Item(p, id), on);
        Press(p, id);
    }
    struct Box {
        std::string text, caption;
        unsigned type;
    };
    // The message boxes of the last RunAcc call, in the order they appeared.
    std::vector<Box> boxes;
    static constexpr const char* kReinit = "WARNING: Any changes to offsets require a Hardware "
                                           "Reinitialization( Force Init )\n(This includes value "
                                           "changes and enabling/disabling offsets)";
};

// With a count of 1, row 1 can be edited while rows 2 and 3 are blank and disabled, though `work`
// holds values for them. The test then edits inside and outside the count and checks both what is
// saved and what is left alone.
TEST_F(MonoAccessoryDialogs, OneGratingShowsAndWritesOnlyItsRow) {
    const int r = RunAcc([&](Prompt& p) {
        EXPECT_EQ(p.dialogId, zqmono::kMonoAccDialogId);
        EXPECT_EQ(GetWindowText(p.dialog->window()), "Monochromator Accessories Configuration");
        EXPECT_EQ(Text(p, zqmono::kAccModel), "ZQ-190 Compact");
        Shot(p, "mono_accessories.png");
        EXPECT_EQ(Text(p, zqmono::kAccTotal), "1");
        EXPECT_EQ(Text(p, zqmono::kAccDensity1), "1200");
        EXPECT_EQ(Text(p, zqmono::kAccBlaze1), "500nm");
        // `work` holds 600 for this row, but the count of 1 keeps it off the dialog.
        EXPECT_EQ(Text(p, zqmono::kAccDensity2), "");
        for (int id : {zqmono::kAccDensity2, zqmono::kAccBlaze2, zqmono::kAccDescription2,
                       zqmono::kAccDensity3, zqmono::kAccBlaze3, zqmono::kAccDescription3})
            EXPECT_FALSE(Enabled(p, id)) << id;
        EXPECT_TRUE(Enabled(p, zqmono::kAccDensity1));
        EXPECT_FALSE(Enabled(p, zqmono::kAccOffset1)); // software offsets off
        // front entrance (location 0) and side entrance (location 1) are installed
        EXPECT_EQ(GetCheck(Item(p, zqmono::kAccSlitFrontEntrance)), 1);
        EXPECT_EQ(GetCheck(Item(p, zqmono::kAccSlitFrontExit)), 0);
        EXPECT_EQ(GetCheck(Item(p, zqmono::kAccSlitSideEntrance)), 1);
        EXPECT_EQ(Chosen(p, zqmono::kAccSlitType1), "Slit_2mm_Auto");
        EXPECT_EQ(Chosen(p, zqmono::kAccSlitType3), "Slit_2mm_Manual");
        // The list follows its check box: the front exit is not installed, so its type cannot be
        // chosen.
        EXPECT_FALSE(Enabled(p, zqmono::kAccSlitType2));
        EXPECT_EQ(GetItemCount(Item(p, zqmono::kAccSlitType1)), 16);
        // A fraction shows that densities are kept as floating point, while offsets have to be
        // whole numbers.
        SetWindowText(Item(p, zqmono::kAccDensity1), "1799.5");
        SetWindowText(Item(p, zqmono::kAccDescription1), "Blue");
        Check(p, zqmono::kAccUseOffsets, 1);
        EXPECT_TRUE(Enabled(p, zqmono::kAccOffset1));
        SetWindowText(Item(p, zqmono::kAccOffset1), "-12");
        // Text can be set from code whatever the state of the edit. Row 2 lies outside the count,
        // so the 99 must be dropped and the offset of 8 kept.
        SetWindowText(Item(p, zqmono::kAccOffset2), "99");
        // unchecking a slit disables its list, and its (changed) type is still written
        QWidget* list = Item(p, zqmono::kAccSlitType3);
        SetCurSel(list, FindStringExact(list, "Slit_7mm"));
        Check(p, zqmono::kAccSlitSideEntrance, 0);
        EXPECT_FALSE(Enabled(p, zqmono::kAccSlitType3));
        // OK has an id of its own in this dialog. IDOK is what Enter sends, and here that means
        // Cancel.
        Press(p, zqmono::kAccOK);
        return IDCANCEL; // not pressed: OK ended the dialog
    });
    EXPECT_EQ(r, IDOK);
    // The warning belongs to OK: ticking the offsets box raises none by itself, as the offset case
    // of the refusals test shows by expecting a single, different box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kReinit);
    EXPECT_EQ(boxes[0].caption, "Hardware Reinit Required");
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONWARNING));
    TestWork fresh;
    fresh.SetUniqueId(u"MONO_DLG");
    fresh.SetDeviceClass(zqDevClassMono);
    // Load is used here rather than LoadStaticConfiguration, as the gratings and slits are to be
    // compared.
    ASSERT_EQ(HrOf([&] { return fresh.Load(); }), S_OK);
    const zqmono::CGratings& g = fresh.Gratings();
    EXPECT_EQ(g.m_totalGratings, 1);
    EXPECT_EQ(g.m_densities[0], 1799.5);
    EXPECT_EQ(g.m_descriptions[0], "Blue");
    EXPECT_EQ(g.m_swStepOffsets[0], -12);
    EXPECT_EQ(g.m_useSoftwareOffsets, 1);
    EXPECT_EQ(work.Gratings().m_swStepOffsets[1], 8); // outside the count: not written
    EXPECT_EQ(work.Gratings().m_descriptions[1], "Red");
    // Installation and type are stored separately: the slit is now absent, yet the type chosen
    // just before it was unchecked is kept.
    EXPECT_EQ(fresh.Slits().m_slitInst[1], 0);
    EXPECT_EQ(fresh.Slits().m_slitTypes[1], 11); // Slit_7mm
    EXPECT_EQ(fresh.Slits().m_slitInst[0], 1);
}

// Each case makes one input invalid and presses OK. The dialog has to show one message, stay open
// and leave `work` as it was, which also lets the next case start from the same values.
TEST_F(MonoAccessoryDialogs, RefusalsKeepTheDialogAndWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(Prompt&)> act;
        const char* box;
    } cases[] = {
        {"no slit",
         [](Prompt& p) {
             // These are the two slits the fixture installs, so unchecking both leaves none.
             Check(p, zqmono::kAccSlitFrontEntrance, 0);
             Check(p, zqmono::kAccSlitSideEntrance, 0);
         },
         "No slit.  Please verify."},
        {"a density that is no number",
         [](Prompt& p) { SetWindowText(Item(p, zqmono::kAccDensity1), "abc"); }, "Please enter a number."},
        {"an offset that is no number",
         [](Prompt& p) {
             Check(p, zqmono::kAccUseOffsets, 1);
             // 1.5 is a number but not a whole one, which is why the message differs from that for
             // a density.
             SetWindowText(Item(p, zqmono::kAccOffset1), "1.5");
         },
         "Please enter an integer."},
    };
    for (const Case& c : cases) {
        int okPresses = 0;
        const int r = RunAcc([&](Prompt& p) {
            // A valid edit goes in beside the invalid one. If OK wrote fields while still checking
            // others, "Changed" would reach `work` and the check for "Visible" below would fail.
            SetWindowText(Item(p, zqmono::kAccDescription1), "Changed");
            c.act(p);
            Press(p, zqmono::kAccOK);
            // Counts a press of OK that left the dialog open. The IDCANCEL that follows is what
            // closes it, so the run returns IDCANCEL and not IDOK.
            okPresses += p.dialog->ended() ? 0 : 1;
            return IDCANCEL;
        });
        EXPECT_EQ(r, IDCANCEL) << c.what;
        EXPECT_EQ(okPresses, 1) << c.what << ": the dialog stays open";
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].text, c.box) << c.what;
        EXPECT_EQ(work.Gratings().m_descriptions[0], "Visible") << c.what;
    }
}

TEST_F(MonoAccessoryDialogs, ClearAndEnter) {
    // With a count of 3 all the offset rows are written by OK. Software offsets are still off, so
    // the edits are disabled.
    work.Gratings().m_totalGratings = 3;
    // "Clear" writes 0 even into disabled offset edits, and OK writes those zeros
    RunAcc([&](Prompt& p) {
        EXPECT_FALSE(Enabled(p, zqmono::kAccOffset3));
        Press(p, zqmono::kAccClearOffsets);
        EXPECT_EQ(Text(p, zqmono::kAccOffset3), "0");
        Press(p, zqmono::kAccOK);
        return IDCANCEL;
    });
    EXPECT_EQ(work.Gratings().m_swStepOffsets, (std::array<long, 3>{0, 0, 0}));
    // Enter presses the default button, Cancel: nothing written, no box
    work.Gratings().m_swStepOffsets = {4, 5, 6};
    const int r = RunAcc([&](Prompt& p) {
        SetWindowText(Item(p, zqmono::kAccDensity1), "10");
        // IDOK is the command Windows dialogs get for Enter. It ends this one as Cancel, so the
        // IDOK returned below is not used and the run gives IDCANCEL.
        Press(p, IDOK);
        return IDOK;
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(work.Gratings().m_densities[0], 1200);
    EXPECT_EQ(work.Gratings().m_swStepOffsets, (std::array<long, 3>{4, 5, 6}));
}

// Goes through the advanced dialog twice. The first run adds, replaces and removes rows, declines
// to clear, and saves with OK; the second clears the list and cancels.
TEST_F(MonoAccessoryDialogs, AdvancedEditsTheOverloads) {
    auto text = [](const char* t) {
        CComBSTR b(qor::com::Utf8ToUtf16(t).c_str());
        return CComVariant(b);
    };
    // Starts from two known entries, one of each type: 4 is listed as "Unsigned Integer" and 1 as
    // "String/Float/Signed Integer".
    work.ClearOverloads();
    work.AddOverload("dwBaseUnits", 4, CComVariant(LONG(3)), 0);
    work.AddOverload("szFocalPlaneAngle", 1, text("2.5"), 0);
    std::vector<std::array<std::string, 3>> opened, afterAdds;
    // Captured by reference by the box handler, so changing it later changes the answer to "Are
    // You Sure?".
    int clearAnswer = IDNO;
    RunAcc(
        [&](Prompt& p) {
            // The same function serves both dialogs. Pressing Advanced opens 207 from within this
            // call, so the function is entered again before the press returns, and 204 is
            // cancelled after 207 has closed.
            if (p.dialogId == zqmono::kMonoAccDialogId) {
                Press(p, zqmono::kAccAdvanced);
                return IDCANCEL;
            }
            EXPECT_EQ(p.dialogId, zqmono::kMonoAdvDialogId);
            // The cast holds because the branch above has dealt with 204, the other dialog these
            // runs open.
            auto* adv = static_cast<zqmono::CMonoConfigAdv*>(p.dialog);
            for (int i = 0; i < adv->RowCount(); ++i)
                opened.push_back(adv->Row(i));
            // Fills the entry fields as an operator would. The name needs its CBN_SELCHANGE, since
            // setting the selection from code sends none, and the value is typed after that.
            auto add = [&](const char* name, const char* value) {
                QWidget* names = Item(p, zqmono::kAdvName);
                SetCurSel(names, FindStringExact(names, name));
                p.dialog->OnCommand(zqmono::kAdvName, CBN_SELCHANGE);
                SetWindowText(Item(p, zqmono::kAdvValue), value);
                Press(p, zqmono::kAdvAdd);
            };
            add("dwMaxLimit", "-10");
            // The type belongs to the chosen name and does not follow from its prefix: this "dw"
            // name takes signed values, so -10 is accepted, while -3 for dwBacklashAmount below is
            // refused.
            EXPECT_EQ(Chosen(p, zqmono::kAdvType), "String/Float/Signed Integer");
            add("dwAutoCal", "1");
            add("dwBaseUnits", "4");       // replaces the listed row
            add("szFocalPlaneAngle", "");  // removes it and is refused
            add("dwBacklashAmount", "-3"); // an unsigned entry below 0 is refused
            for (int i = 0; i < adv->RowCount(); ++i)
                afterAdds.push_back(adv->Row(i));
            Shot(p, "mono_advanced.png");
            Press(p, zqmono::kAdvClear); // answered No: all rows stay
            EXPECT_EQ(adv->RowCount(), 3);
            // In this dialog IDOK does mean OK, unlike in 204.
            Press(p, IDOK);
            return IDCANCEL;
        },
        [&](Prompt& p) { return p.text == "Are You Sure?" ? clearAnswer : -1; });
    using Row = std::array<std::string, 3>;
    // the list shows the driver's order reversed
    EXPECT_EQ(opened, (std::vector<Row>{{"szFocalPlaneAngle", "String/Float/Signed Integer", "2.5"},
                                        {"dwBaseUnits", "Unsigned Integer", "3"}}));
    // New and replaced rows go to the top. Adding dwMaxLimit, then dwAutoCal, then dwBaseUnits
    // again gives dwBaseUnits, dwAutoCal, dwMaxLimit, szFocalPlaneAngle, and the empty value then
    // takes the last one out.
    EXPECT_EQ(afterAdds, (std::vector<Row>{{"dwBaseUnits", "Unsigned Integer", "4"},
                                           {"dwAutoCal", "Unsigned Integer", "1"},
                                           {"dwMaxLimit", "String/Float/Signed Integer", "-10"}}));
    // Two refusals, for the empty szFocalPlaneAngle and the negative dwBacklashAmount, come before
    // the question asked by Clear, which is therefore at index 2.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Invalid Entry.  Please correct and try again");
    EXPECT_EQ(boxes[0].caption, "Invalid Entry");
    EXPECT_EQ(boxes[0].type, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_EQ(boxes[2].caption, "Clearing All Entries");
    EXPECT_EQ(boxes[2].type, unsigned(MB_YESNO | MB_ICONWARNING));
    // OK of 207 replaced the driver's overloads and saved; 204 was cancelled
    std::map<std::string, std::pair<long, std::string>> stored;
    std::string name;
    long type = 0;
    CComVariant value;
    // Walks the driver's entries with the first/next pair. They are collected in a map by name, so
    // the comparison does not depend on the driver's order.
    for (bool more = work.GetFirstOverload(&name, &type, &value); more;
         more = work.GetNextOverload(&name, &type, &value)) {
        CComVariant t;
        // Numbers and strings are both turned into text, so that entries of either type can be
        // compared in the same way.
        VariantChangeType(&t, &value, 0, VT_BSTR);
        stored[name] = {type, qor::com::BstrToUtf8(t.bstrVal)};
        // Releases the value of this entry before the next call fills the variant again.
        value.Clear();
    }
    EXPECT_EQ(stored, (std::map<std::string, std::pair<long, std::string>>{
                          {"dwAutoCal", {4, "1"}}, {"dwBaseUnits", {4, "4"}}, {"dwMaxLimit", {1, "-10"}}}));
    // "&Clear" answered Yes empties the list
    clearAnswer = IDYES;
    // -1 cannot be a row count, so the check for 0 also fails if the dialog did not open.
    int rows = -1;
    RunAcc(
        [&](Prompt& p) {
            if (p.dialogId == zqmono::kMonoAccDialogId) {
                Press(p, zqmono::kAccAdvanced);
                return IDCANCEL;
            }
            Press(p, zqmono::kAdvClear);
            rows = static_cast<zqmono::CMonoConfigAdv*>(p.dialog)->RowCount();
            return IDCANCEL;
        },
        [&](Prompt& p) { return p.text == "Are You Sure?" ? clearAnswer : -1; });
    EXPECT_EQ(rows, 0);
}

TEST_F(MonoAccessoryDialogs, RemoveSelectsTheRowThatFollows) {
    work.ClearOverloads();
    // The names are not added in alphabetical order, so the order shown comes from the sorted map
    // and not from these calls.
    for (const char* n : {"dwAutoCal", "dwBaseUnits", "dwTurretPositions", "dwBacklashAmount"})
        work.AddOverload(n, 4, CComVariant(LONG(1)), 0);
    std::vector<std::string> left;
    std::string selected;
    RunAcc([&](Prompt& p) {
        if (p.dialogId == zqmono::kMonoAccDialogId) {
            Press(p, zqmono::kAccAdvanced);
            return IDCANCEL;
        }
        auto* list = qobject_cast<QTreeWidget*>(Item(p, zqmono::kAdvList));
        // Rows 0 and 2 are selected with one kept row between them and one after. Indexes
        // therefore shift during the removal: once row 0 is gone, old row 2 is at index 1.
        list->topLevelItem(0)->setSelected(true);
        list->topLevelItem(2)->setSelected(true);
        Press(p, zqmono::kAdvRemove);
        auto* adv = static_cast<zqmono::CMonoConfigAdv*>(p.dialog);
        for (int i = 0; i < adv->RowCount(); ++i) {
            left.push_back(adv->Row(i)[0]);
            // Keeps the last selected row it meets, which identifies the selection when one row is
            // selected.
            if (list->topLevelItem(i)->isSelected()) selected = adv->Row(i)[0];
        }
        return IDCANCEL;
    });
    // shown: dwTurretPositions, dwBaseUnits, dwBacklashAmount, dwAutoCal (the map's order reversed)
    EXPECT_EQ(left, (std::vector<std::string>{"dwBaseUnits", "dwAutoCal"}));
    EXPECT_EQ(selected, "dwAutoCal"); // the row now at index 1, where the last one was deleted
}

// ---- setup panel (201) and the start-up calibration (206) ---------------------------------------

TEST_F(MonoConfigDialog, SetupDrivesTheEmulatedMonochromator) {
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_SETUP")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    // Needed before Setup, which gives E_NOTIMPL while no dialogs are installed.
    zqmono::InstallDialogs();
    std::string title, slits, firstFill, secondFill, afterChange, wavelength, calibrated, slitWidth;
    std::vector<std::string> boxes;
    int compressedWidth = 0, expandedWidth = 0;
    std::string compressText, expandText;
    // The panel does not pass through here as a modal dialog, so the responder only has to record
    // and confirm message boxes.
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::MessageBox) return -1;
        boxes.push_back(p.text);
        return int(IDOK);
    });
    // The panel is modeless: Setup shows it and returns at once.
    EXPECT_EQ(mono->Setup(), S_OK);
    QWidget* panel = zqmono::SetupPanelWindow();
    ASSERT_NE(panel, nullptr);
    // Filling in the dialog alone is enough, because Item and the helpers built on it read nothing
    // else from the prompt.
    Prompt p; // the panel as a prompt would carry it, for the helpers
    p.dialog = Dialog::FromWindow(panel);
    ASSERT_NE(p.dialog, nullptr);
    {
        auto press = [&](int id) { p.dialog->OnCommand(id, BN_CLICKED); };
        auto text = [&](int id) { return GetWindowText(Item(p, id)); };
        title = GetWindowText(p.dialog->window());
        QWidget* slitList = Item(p, zqmono::kSetupSlitList);
        for (int i = 0; i < GetItemCount(slitList); ++i)
            slits += GetItemText(slitList, i) + ";";
        // The width is taken before and after the press because one button toggles both ways, its
        // caption changing from ">>" to "<<".
        compressedWidth = p.dialog->window()->width();
        compressText = text(zqmono::kSetupCompress);
        press(zqmono::kSetupCompress);
        expandedWidth = p.dialog->window()->width();
        expandText = text(zqmono::kSetupCompress);
        // Moves first and then reads, so the text compared is what the device reports and not the
        // target that was typed.
        SetWindowText(Item(p, zqmono::kSetupWlTarget), "532.5");
        press(zqmono::kSetupMovetoWl);
        press(zqmono::kSetupReadWl);
        wavelength = text(zqmono::kSetupWlRead);
        SetWindowText(Item(p, zqmono::kSetupWlCalibration), "abc"); // refused, nothing sent
        press(zqmono::kSetupCalibrate);
        // The device stands at 532.5. Calibrating makes that same position read 540 with no move
        // in between.
        SetWindowText(Item(p, zqmono::kSetupWlCalibration), "540");
        press(zqmono::kSetupCalibrate);
        press(zqmono::kSetupReadWl);
        calibrated = text(zqmono::kSetupWlRead);
        // The slit is picked before the move and the read, which both apply to the entry selected
        // in the list.
        SetCurSel(slitList, FindStringExact(slitList, "Front_Exit"));
        SetWindowText(Item(p, zqmono::kSetupSwTarget), "0.75");
        press(zqmono::kSetupMovetoSw);
        press(zqmono::kSetupReadSw);
        slitWidth = text(zqmono::kSetupSwRead);
        press(zqmono::kSetupChangeto); // no grating chosen: nothing
        QWidget* gratings = Item(p, zqmono::kSetupGratingList);
        press(zqmono::kSetupGetGrating);
        for (int i = 0; i < GetItemCount(gratings); ++i)
            firstFill += GetItemText(gratings, i) + ";";
        // The second press must leave the list as the first one filled it; entries added twice
        // would make the two strings differ.
        press(zqmono::kSetupGetGrating);
        for (int i = 0; i < GetItemCount(gratings); ++i)
            secondFill += GetItemText(gratings, i) + ";";
        // How many gratings there are depends on the emulated model, so the change is tried only
        // if a second one exists.
        if (GetItemCount(gratings) > 1) {
            SetCurSel(gratings, 1);
            press(zqmono::kSetupChangeto);
            press(zqmono::kSetupGetGrating);
            afterChange = text(zqmono::kSetupGrating);
        }
        if (const std::string out = qor::sim::TestOutputPath("mono_setup.png"); !out.empty())
            p.dialog->window()->grab().save(QString::fromStdString(out));
    }
    // A second Setup brings the same panel forward.
    EXPECT_EQ(mono->Setup(), S_OK);
    // The same window pointer shows that no second panel was made.
    EXPECT_EQ(zqmono::SetupPanelWindow(), panel);
    // Removing the dialogs also closes the panel, so `panel` and its controls must not be used
    // after this. Everything compared below was copied out earlier.
    zqmono::RemoveDialogs();
    EXPECT_EQ(zqmono::SetupPanelWindow(), nullptr);
    // No name was given to this object, so the expected title is built from the name it reports.
    CComBSTR name;
    mono->get_Name(&name);
    EXPECT_EQ(title, "Setup -[" + qor::com::BstrToUtf8(name) + "]");
    EXPECT_EQ(slits, "Front_Entrance;Front_Exit;Side_Entrance;Side_Exit;");
    EXPECT_EQ(compressText, ">>");
    EXPECT_EQ(expandText, "<<");
    EXPECT_GT(expandedWidth, compressedWidth);
    EXPECT_EQ(wavelength, "532.5");
    EXPECT_EQ(calibrated, "540");
    EXPECT_EQ(slitWidth, "0.75");
    EXPECT_EQ(boxes, (std::vector<std::string>{"Please enter a number."}));
    ASSERT_FALSE(firstFill.empty());
    EXPECT_EQ(firstFill, secondFill); // filled once
    std::vector<std::string> densities;
    // Each entry ends in ';', the last one included, so the loop stops with nothing left over:
    // "1200;600;" gives "1200" and "600".
    for (size_t a = 0, b; (b = firstFill.find(';', a)) != std::string::npos; a = b + 1)
        densities.push_back(firstFill.substr(a, b - a));
    if (densities.size() > 1) {
        EXPECT_EQ(afterChange, densities[1]);
    }
}

// Each input of the setup panel with the button that reads it: a text that is not a whole number
// in the accepted form is refused with the field's message and nothing moves ("540,7" once
// calibrated at 540, "0,75" once set the slit to 0).
TEST_F(MonoConfigDialog, SetupRefusesTypedTextThatIsNoNumber) {
    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_TYPED")), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant(false), CComVariant(true)), S_OK);
    zqmono::InstallDialogs();
    std::vector<std::string> boxes;
    PromptService::setResponder([&](Prompt& p) {
        if (p.kind != Prompt::MessageBox) return -1;
        boxes.push_back(p.text);
        return int(IDOK);
    });
    EXPECT_EQ(mono->Setup(), S_OK);
    QWidget* panel = zqmono::SetupPanelWindow();
    ASSERT_NE(panel, nullptr);
    Prompt p;
    p.dialog = Dialog::FromWindow(panel);
    ASSERT_NE(p.dialog, nullptr);
    auto press = [&](int id) { p.dialog->OnCommand(id, BN_CLICKED); };
    QWidget* slitList = Item(p, zqmono::kSetupSlitList);
    SetCurSel(slitList, FindStringExact(slitList, "Front_Exit"));
    // Presses both Read buttons before taking the texts, so the result reflects where the device
    // stands now and not what an earlier read left on the panel.
    auto state = [&] {
        press(zqmono::kSetupReadWl);
        press(zqmono::kSetupReadSw);
        return GetWindowText(Item(p, zqmono::kSetupWlRead)) + " / " +
               GetWindowText(Item(p, zqmono::kSetupSwRead));
    };
    // Puts the device at a known position that none of the refused texts below would produce.
    SetWindowText(Item(p, zqmono::kSetupWlTarget), "532.5");
    press(zqmono::kSetupMovetoWl);
    SetWindowText(Item(p, zqmono::kSetupSwTarget), "0.5");
    press(zqmono::kSetupMovetoSw);
    const std::string before = state();
    EXPECT_EQ(before, "532.5 / 0.5");
    // Pairs each edit with the button that reads it, so that every refused text is tried on every
    // input.
    const struct {
        int edit, button;
    } inputs[] = {{zqmono::kSetupWlTarget, zqmono::kSetupMovetoWl},
                  {zqmono::kSetupWlCalibration, zqmono::kSetupCalibrate},
                  {zqmono::kSetupSwTarget, zqmono::kSetupMovetoSw}};
    for (const auto& in : inputs)
        for (const char* text : {"540,7", "0,75", "1e999", "12abc", ""}) {
            SCOPED_TRACE(std::to_string(in.edit) + " \"" + text + "\"");
            // Emptied for each text, so exactly one message is expected per press.
            boxes.clear();
            SetWindowText(Item(p, in.edit), text);
            press(in.button);
            EXPECT_EQ(boxes, (std::vector<std::string>{"Please enter a number."}));
            EXPECT_EQ(state(), before);
        }
    zqmono::RemoveDialogs();
    mono->Uninitialize();
}

// A converter that also answers the model's limits and names its units.
class LimitConverter : public RecordingConverter {
public:
    // Gives the model a range of 0 to 1500 and nanometers as base unit, and leaves other
    // properties unimplemented. The lower limit the operator meets is lower than this 0: the
    // calibration test expects the range [-10, 1500].
    HRESULT GetHardwareProperty(zqHardwareProperty p, VARIANT* out) override {
        // Initialized first, so that the caller gets a valid, empty variant even when E_NOTIMPL is
        // returned.
        VariantInit(out);
        if (p == zqpMonoMinLimit || p == zqpMonoMaxLimit) {
            out->vt = VT_R8;
            out->dblVal = p == zqpMonoMinLimit ? 0.0 : 1500.0;
            return S_OK;
        }
        if (p == zqpMonoBaseUnits) {
            out->vt = VT_I4;
            out->lVal = zquNanometers;
            return S_OK;
        }
        return E_NOTIMPL;
    }
    HRESULT GetStringFromUnits(zqUnits u, BSTR* out) override {
        *out = qor::com::AllocBstr(u == zquNanometers ? u"Nanometers" : u"?");
        return S_OK;
    }
};

// Each case stores a last value, loads a new device and lets it ask for its position. It then
// checks what the box showed, which messages the typed readings raised, and whether a calibrate
// command reached the controller.
TEST_F(MonoConfigDialog, TheStartUpCalibrationAsksTheOperator) {
    struct Case {
        const char* what;
        const char* stored;             // szLastValue, null: none
        std::vector<const char*> typed; // readings tried one after the other with OK
        bool cancel;                    // the operator closes the box instead
        const char* shown;
        std::vector<std::string> boxes;
        // Zero can serve as the mark for no calibration because no case calibrates to 0.
        double calibratedTo; // 0: no calibration
    };
    // In the first case the stored value is shown with 12 significant digits, "abc" and 5000 are
    // refused in turn, and " 512.5 " is accepted despite the blanks around it. In the last case
    // nothing is typed, so no command may be sent.
    const Case cases[] = {
        {"last value shown, refusals, then a reading in range",
         "510.123456789012",
         {"abc", "5000", " 512.5 "},
         false,
         "510.123456789",
         {"Please enter a number.", "Input 5000 is out of range [-10, 1500].  Try again."},
         512.5},
        {"no last value (-99999): an empty edit; -5 lies above the minimum of -10",
         "-99999",
         {"-5"},
         false,
         "",
         {},
         -5},
        {"closed", "600", {}, true, "600", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const std::string key = "SOFTWARE\\Vantrel\\Components\\Monos\\MONO_CAL";
            // Clears what an earlier case left for this device. The new last value has to be in
            // place before Load below.
            qor::os::RegDeleteTree(qor::os::HKEY_LOCAL_MACHINE, key.c_str());
            zq::KeyCloser device;
            ASSERT_EQ(qor::os::RegCreateKey(qor::os::HKEY_LOCAL_MACHINE, (key + "\\Config\\State").c_str(),
                                            &device.key),
                      0);
            qor::os::RegSetValueEx(device.key, "szLastValue", 0, qor::os::REG_SZ,
                                   reinterpret_cast<const qor::os::BYTE*>(c.stored),
                                   static_cast<qor::os::DWORD>(std::strlen(c.stored)));
        }
        // These three are declared before `cal`, so they are destroyed after it and the pointers
        // it is given stay valid for its whole life.
        RecordingController controller;
        RecordingLogger logger;
        LimitConverter converter;
        TestWork cal;
        cal.SetUniqueId(u"MONO_CAL");
        cal.SetName(u"Spectro");
        ASSERT_EQ(HrOf([&] { return cal.Load(); }), S_OK);
        cal.Attach(&controller, &logger);
        cal.UseConverter(&converter);
        std::string shown, message, units;
        std::vector<std::string> boxes;
        // Kept outside the responder, so a further call would go on with the next reading instead
        // of starting again.
        size_t next = 0;
        PromptService::setResponder([&](Prompt& p) {
            if (p.kind == Prompt::MessageBox) {
                boxes.push_back(p.text);
                return int(IDOK);
            }
            if (p.kind != Prompt::ModalDialog || p.dialogId != zqmono::kMonoCalibrationDialogId) return -1;
            // The texts are taken before anything is typed, as typing replaces the value the box
            // opened with.
            shown = GetWindowText(Item(p, zqmono::kCalReading));
            message = GetWindowText(Item(p, zqmono::kCalMessage));
            units = GetWindowText(Item(p, zqmono::kCalUnits));
            if (c.cancel) return int(IDCANCEL);
            // A refused reading leaves the box open and the loop tries the next one; an accepted
            // one ends it. The IDCANCEL after the loop then no longer counts.
            for (; next < c.typed.size() && !p.dialog->ended(); ++next) {
                SetWindowText(Item(p, zqmono::kCalReading), c.typed[next]);
                p.dialog->OnCommand(IDOK, BN_CLICKED);
            }
            return int(IDCANCEL);
        });
        zqmono::InstallDialogs();
        cal.PromptForPosition();
        zqmono::RemoveDialogs();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(message,
                  "Spectro needs manual calibration.\nTake position reading from mechanical counter and "
                  "enter below.");
        EXPECT_EQ(units, "Nanometers");
        EXPECT_EQ(boxes, c.boxes);
        auto calibrations = controller.CommandsOf(zq_std_mono_calibrate);
        // Expects one command for an accepted reading and none for a closed box. It is an ASSERT
        // because the lines below index the list.
        ASSERT_EQ(calibrations.size(), c.calibratedTo != 0 ? 1u : 0u);
        if (!calibrations.empty()) {
            EXPECT_EQ(calibrations[0].in[zq_pid_mono_abs_position].dblVal, c.calibratedTo);
            EXPECT_EQ(calibrations[0].in[zq_pid_parameter_value].lVal, 1);
        }
    }
}

} // namespace
