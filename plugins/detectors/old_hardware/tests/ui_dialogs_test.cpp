// The legacy devices' dialogs offscreen, driven by control id: the detector's options panel (19001)
// and set-up dialog (19005), the Z drive's hardware (19016) and autofocus (19023) dialogs, the
// table's hardware dialog (19011) and the scanner dialog (19034).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
// Opens the settings dialogs of the legacy hardware objects without a screen and checks that
// values travel both ways between the controls and the objects' kernel parameters. The fixture
// shares one UiApp across the suite and gives each test a plug-in tree with simulated driver
// libraries and a started kernel. A test makes an object by name, sets its parameters, calls Open
// to get the dialog inside a host widget, edits controls by id and stores them with
// UpdateData(true) or OK. The host widget has to go before the kernel stops, because its dialogs
// work on kernel objects.
int g_argc = 1;
// Qt refers to argc and argv for as long as the application object lives, so they are globals. The
// name is a writable array because argv takes non-const pointers.
char g_name[] = "qor-legacy-ui-test";
char* g_argv[] = {g_name, nullptr};

class LegacyDialogTest : public sim::PluginKernelTest {
public:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a platform already set in the environment, so the suite can
        // also run on a real display. Qt reads the variable while the application object is built,
        // so it must be set first.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorLegacyUiTest");
    }
    static void TearDownTestSuite() { app_.reset(); }

    LegacyDialogTest() : sim::PluginKernelTest("qor-legacy-ui", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorOldHardware"});
        drivers_ = Tree().PlugIns() + "/Hardware/Drivers";
        // One simulator library is copied under three sentix names. No plain sentix32.so is among
        // the targets, and OptionsPanelLoadsNoDriver relies on that when it checks that the file
        // is absent.
        for (const auto& [from, to] :
             std::vector<std::pair<std::string, std::string>>{{QOR_SIM_SENTIX, "sentixAN_USB.so"},
                                                              {QOR_SIM_SENTIX, "sentixZQ_16.so"},
                                                              {QOR_SIM_SENTIX, "sentix32dde.so"},
                                                              {QOR_SIM_XCHG, "xchg32.so"},
                                                              {QOR_SIM_RASTRO, "rastro32.so"}})
            Tree().Copy(from, "PlugIns/Hardware/Drivers/" + to);
        Start();
        // The log belongs to the class and not to a test, so messages of an earlier test would
        // otherwise still be in it.
        ui::PromptService::clearLog();
    }
    ~LegacyDialogTest() override {
        host_.reset();
        // Widgets given to deleteLater wait for an event loop, and none runs here. Sending the
        // deferred deletes by hand destroys them while the kernel objects still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StopKernel();
        os::profile::DropCache();
    }
    IQorObject* Make(const char* name) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
        return o;
    }
    // Returns the address of the object's own parameter storage, so writing through it changes the
    // object directly. T has to fit the type tag, since the cast from void* checks nothing.
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    // Puts the object's property page into a new host widget and searches the widgets below it for
    // the dialog with the given template id. Replacing host_ destroys the earlier host with its
    // contents, so a dialog pointer from a previous Open is dead afterwards. The result is null if
    // no such dialog was made, which callers must check before use.
    ui::Dialog* Open(IQorObject* o, int mode, int id) {
        host_ = std::make_unique<QWidget>();
        host_->resize(500, 400);
        void* w = nullptr;
        EXPECT_EQ(o->Properties(ui::toHandle(host_.get()), mode, &w), kOk);
        for (QWidget* child : host_->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(child);
                d && d->templateId() == static_cast<std::uint32_t>(id))
                return d;
        return nullptr;
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(d->GetDlgItem(id)); }
    static void SetText(ui::Dialog* d, int id, const std::string& t) {
        ui::SetWindowText(d->GetDlgItem(id), t);
    }
    // isHidden reports the control's own hide state. isVisible would also depend on the host
    // window being shown, which Open does not do itself.
    static bool Shown(ui::Dialog* d, int id) { return !d->GetDlgItem(id)->isHidden(); }
    static Strings Items(ui::Dialog* d, int id) {
        Strings out;
        for (int i = 0; i < ui::GetItemCount(d->GetDlgItem(id)); ++i)
            out.push_back(ui::GetItemText(d->GetDlgItem(id), i));
        return out;
    }
    static void Grab(ui::Dialog* d, const std::string& name) {
        const std::string path = sim::TestOutputPath(name);
        if (!path.empty()) d->window()->grab().save(QString::fromStdString(path));
    }

    static inline std::unique_ptr<ui::UiApp> app_;
    std::string drivers_;
    std::unique_ptr<QWidget> host_;
};

TEST_F(LegacyDialogTest, DetectorOptionsPanel) {
    IQorObject* d = Make("Detector.OldDetector");
    // The driver's speed list has 3 entries and its gain list 3: list mode for the rows whose bit is set.
    *Param<std::uint32_t>(d, "DetMode", PARAM_UINT32) = 0x40 | 0x2 | 0x10;
    // Element 0 is the index of the chosen list entry: 2 has to come back as the third entry of
    // control 19015. Element 2 is the value that control 19035 shows.
    Param<std::uint32_t>(d, "DwParam", PARAM_UINT32)[0] = 2;
    Param<std::uint32_t>(d, "DwParam", PARAM_UINT32)[2] = 40;
    // A driver an earlier read-out prepared answers the lists and the temperature.
    void* value = nullptr;
    std::int32_t type = 0;
    // The request makes the object load its driver before the panel opens.
    // OptionsPanelLoadsNoDriver leaves it out and gets control 19002 instead of the list.
    ASSERT_EQ(static_cast<IQorDetector*>(d)->GetSensorInfo("Temperature", &value, &type), kOk);
    ui::Dialog* p = Open(d, 1, 19001);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Shown(p, 19015));
    EXPECT_FALSE(Shown(p, 19002));
    EXPECT_EQ(Items(p, 19015), (Strings{"1x0 MHz", "2x0 MHz", "4x0 MHz"}));
    EXPECT_EQ(ui::GetCurSel(p->GetDlgItem(19015)), 2);
    EXPECT_FALSE(Shown(p, 19014)); // speed: check-box mode (bit 7 clear)
    EXPECT_TRUE(Shown(p, 19001));
    EXPECT_EQ(ui::GetCheck(p->GetDlgItem(19001)), 1);
    EXPECT_FALSE(Shown(p, 19036)); // no EM without bit 5, but still exchanged
    EXPECT_EQ(Text(p, 19035), "40");
    EXPECT_EQ(Text(p, 19010), "-20");
    // Storing: the gain choice, the speed bit, the EM gain sent to the driver.
    ui::SetCurSel(p->GetDlgItem(19015), 0);
    ui::SetCheck(p->GetDlgItem(19001), 0);
    SetText(p, 19035, "77");
    ASSERT_TRUE(p->UpdateData(true));
    EXPECT_EQ(Param<std::uint32_t>(d, "DwParam", PARAM_UINT32)[0], 0u);
    // The mode started as 0x40 + 0x10 + 0x02 = 0x52. Clearing check box 19001 takes away 0x02, and
    // the remaining 0x50 shows that storing left the other bits alone.
    EXPECT_EQ(*Param<std::uint32_t>(d, "DetMode", PARAM_UINT32), 0x40u | 0x10u);
    EXPECT_EQ(Param<std::uint32_t>(d, "DwParam", PARAM_UINT32)[2], 77u);
    // An EM gain past 255 is refused.
    SetText(p, 19035, "300");
    EXPECT_FALSE(p->UpdateData(true));
    Grab(p, "legacy_19001.png");
}

TEST_F(LegacyDialogTest, OptionsPanelLoadsNoDriver) {
    IQorObject* d = Make("Detector.OldDetector");
    *Param<std::uint32_t>(d, "DetMode", PARAM_UINT32) = 0x40;
    // The list bit 0x40 is set as in the previous test, but nothing has asked for the driver yet.
    // Opening the panel must cope with that and leave the temperature field empty.
    ui::Dialog* p = Open(d, 1, 19001);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(fs::exists(drivers_ + "/sentix32.so")); // nothing copied or loaded
    EXPECT_TRUE(Shown(p, 19002));                        // no list without the driver
    EXPECT_EQ(Text(p, 19010), "");
}

TEST_F(LegacyDialogTest, DetectorSetupForTheIntensifiedCamera) {
    IQorObject* d = Make("Detector.OSDDetector");
    *Param<std::string>(d, "DetType", PARAM_STRING) = "ZQ_16";
    ui::Dialog* p = Open(d, 2, 19005);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(Shown(p, 19007));
    EXPECT_TRUE(Shown(p, 19008));
    EXPECT_EQ(Text(p, 19008), "PCI");
    SetText(p, 19004, "2048");
    ui::SetCheck(p->GetDlgItem(19033), 1);
    ASSERT_TRUE(p->UpdateData(true));
    // The type stored by the dialog differs from the one it was opened with: ZQ_16 went in, and
    // AN_32 comes out once box 19033 is checked.
    EXPECT_EQ(*Param<std::string>(d, "DetType", PARAM_STRING), "AN_32");
    EXPECT_EQ(Param<std::uint32_t>(d, "DetSizes", PARAM_UINT32)[0], 2048u);
    EXPECT_EQ(*Param<std::uint32_t>(d, "DetMode", PARAM_UINT32) & 0x100, 0x100u);
    Grab(p, "legacy_19005.png");
}

TEST_F(LegacyDialogTest, HardwareAndScannerDialogs) {
    IQorObject* depth = Make("Controller.OldDepth");
    ui::Dialog* p = Open(depth, 2, 19016);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p, 19010), "COM2");
    EXPECT_EQ(Text(p, 19011), "1.2");
    EXPECT_EQ(Text(p, 19017), "500");
    SetText(p, 19028, "12.5");
    ui::SetCheck(p->GetDlgItem(19018), 1);
    ASSERT_TRUE(p->UpdateData(true));
    // 12.5 has an exact float representation, so a plain equality test is enough here; the same
    // holds for the whole numbers compared further down.
    EXPECT_EQ(Param<float>(depth, "ParamF", PARAM_FLOAT)[7], 12.5f);
    EXPECT_EQ(Param<std::uint32_t>(depth, "ParamD", PARAM_UINT32)[1] & 1, 1u);
    Grab(p, "legacy_19016.png");

    IQorObject* scanner = Make("Controller.OldScanner");
    p = Open(scanner, 2, 19034);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p, 19042), "100");
    SetText(p, 19044, "800");
    ASSERT_TRUE(p->UpdateData(true));
    EXPECT_EQ(Param<float>(scanner, "Ampl", PARAM_FLOAT)[1], 800.0f);
    // A field that is no whole number in its range keeps every value, the good ones too.
    for (const char* bad : {"800,5", "12abc", "1e999", "1e-400", "", "-5"}) {
        // The inputs stand for a decimal comma, trailing letters, a number too large for a double,
        // one too small for it, an empty field and a negative number.
        SCOPED_TRACE(bad);
        // The 7 is a good value for the neighbouring field. Ampl[0] must still not become 7, which
        // shows that one bad field stops the whole store and not just its own value.
        SetText(p, 19043, "7");
        SetText(p, 19042, bad);
        // The log keeps growing through the loop, so each round counts from its own start and
        // expects exactly one more message. That assertion also guarantees that back() below has
        // an entry.
        const std::size_t boxes = ui::PromptService::log().size();
        EXPECT_FALSE(p->UpdateData(true));
        ASSERT_EQ(ui::PromptService::log().size(), boxes + 1);
        EXPECT_EQ(Param<float>(scanner, "Ampl", PARAM_FLOAT)[2], 100.0f);
        EXPECT_NE(Param<float>(scanner, "Ampl", PARAM_FLOAT)[0], 7.0f);
        EXPECT_NE(ui::PromptService::log().back().text.find("Frequency"), std::string::npos);
    }
    // Puts a valid number back so that the picture shows the dialog in its normal state.
    SetText(p, 19042, "100");
    Grab(p, "legacy_19034.png");
    IQorObject* stage = Make("Controller.OldStage");
    p = Open(stage, 2, 19011);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p, 19010), "COM1");
    EXPECT_EQ(Text(p, 19016), "100");
    SetText(p, 19016, "80");
    ASSERT_TRUE(p->UpdateData(true));
    Grab(p, "legacy_19011.png");
    // The dialog goes first because stopping the kernel destroys the table object it edits.
    host_.reset();
    StopKernel(); // the settings go back to the data file when the table object goes
    // Without dropping the cache the read could be answered from memory, and would not prove that
    // 80 reached the file.
    os::profile::DropCache();
    EXPECT_EQ(os::profile::ReadString(drivers_ + "/Dat/hardware.dat", "Table", "MaxSpeed", "?"), "80");
}

// The layout audit of the legacy devices' dialogs, each in a host window of its own at each font.
TEST_F(LegacyDialogTest, DialogsFitTheirTexts) {
    fs::create_directories(drivers_ + "/Dat");
    // The mode is what Properties receives: 1 opens the options panel, 2 the set-up and hardware
    // dialogs, 0 the autofocus dialog.
    struct Case {
        const char* object;
        int mode, id;
        const char* title; // empty: the template's caption
    } cases[] = {{"Detector.OSDDetector", 1, 19001, "Detector options"},
                 {"Detector.OSDDetector", 2, 19005, ""},
                 {"Controller.OldDepth", 2, 19016, ""},
                 {"Controller.OldDepth", 0, 19023, ""},
                 {"Controller.OldStage", 2, 19011, ""},
                 {"Controller.OldScanner", 2, 19034, ""}};
    ui::audit::LayoutAudit audit("legacy");
    for (const Case& c : cases) {
        IQorObject* o = Make(c.object);
        // The check may run more than once for a case, so each run opens its own dialog and
        // destroys it again, deferred deletes included. Nothing of one run is then left for the
        // next.
        audit.Window(std::to_string(c.id), c.title, [&](const ui::audit::LayoutAudit::Check& check) {
            ui::Dialog* p = Open(o, c.mode, c.id);
            // Inside a lambda ASSERT_NE leaves just the lambda: a dialog that does not open fails
            // the test, while the loop still reaches the remaining cases.
            ASSERT_NE(p, nullptr);
            check(p->window());
            host_.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(LegacyDialogTest, AutofocusDialog) {
    IQorObject* depth = Make("Controller.OldDepth");
    fs::create_directories(drivers_ + "/Dat");
    // Write returns a value that tests true on failure, hence the negative assertion. The 2 has to
    // be in the file before the dialog opens, as the selection of 19026 is read from it.
    ASSERT_FALSE(os::profile::Write(drivers_ + "/Dat/focus.dat", "Param", "Mode", "2"));
    ui::Dialog* p = Open(depth, 0, 19023);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p, 19024), "-45");
    EXPECT_EQ(ui::GetCurSel(p->GetDlgItem(19026)), 2);
    // The F range and exposure are for the Raman source only.
    ui::SetCurSel(p->GetDlgItem(19028), 0);
    // Setting the selection from code sends no notification, so the test delivers the change
    // itself; the enabled states are updated in response to it.
    p->OnCommand(19028, ui::CBN_SELCHANGE);
    EXPECT_FALSE(ui::IsWindowEnabled(p->GetDlgItem(19027)));
    ui::SetCurSel(p->GetDlgItem(19028), 2);
    p->OnCommand(19028, ui::CBN_SELCHANGE);
    EXPECT_FALSE(ui::IsWindowEnabled(p->GetDlgItem(19013)));
    // Entry 1 is the Raman source, the one choice that enables the fields; entries 0 and 2 were
    // both seen to disable one.
    ui::SetCurSel(p->GetDlgItem(19028), 1);
    p->OnCommand(19028, ui::CBN_SELCHANGE);
    EXPECT_TRUE(ui::IsWindowEnabled(p->GetDlgItem(19013)));
    Grab(p, "legacy_19023.png");
    // OK writes the scan and the mode (engine, plus 4 for the video source).
    SetText(p, 19024, "-30");
    ui::SetCurSel(p->GetDlgItem(19028), 2);
    p->OnCommand(ui::IDOK, ui::BN_CLICKED);
    os::profile::DropCache();
    EXPECT_EQ(os::profile::ReadString(drivers_ + "/Dat/focus.dat", "Param", "From", "?"), "-30");
    // The engine is still 2 from the file and the video source adds 4, so the stored mode is 2 + 4
    // = 6.
    EXPECT_EQ(os::profile::ReadString(drivers_ + "/Dat/focus.dat", "Param", "Mode", "?"), "6");
}

} // namespace
} // namespace qor::test
