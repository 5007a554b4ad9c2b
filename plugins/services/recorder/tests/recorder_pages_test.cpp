// The property pages of "Recorder.Dispather" driven by control id: the acquisition page and
// the short page as modeless children of a window, their bindings, refusals and the laser's
// autofocus shift.

#include <stdlib.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <utility>

#include "acq_fixture.h"
#include "page_ids.h"
#include "pages.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::acqtest {
namespace {

int g_argc = 1;
char g_name[] = "qor-recorder-pages-test";
char* g_argv[] = {g_name, nullptr};
std::unique_ptr<ui::UiApp> g_app;

struct AppEnvironment : ::testing::Environment {
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!g_app) g_app = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorRecorderPagesTest");
    }
    void TearDown() override { g_app.reset(); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

using namespace recorder::page_ids;

class RecorderPagesTest : public AcqTest {
protected:
    void SetUp() override {
        Start();
        ui::PromptService::clearLog();
        parent = std::make_unique<QWidget>();
    }
    void TearDown() override { parent.reset(); }
    IQorRecorder* Dispatcher(const char* instance) {
        return static_cast<IQorRecorder*>(Find("Recorder.Dispather", instance));
    }
    // A dispatcher and the stored values its pages edit.
    struct Stored {
        IQorRecorder* d;
        std::uint32_t* param; // "Param"
        double* dparam;       // "DParam"
        double* region;       // "Region"
    };
    Stored Values(const char* instance) {
        IQorRecorder* d = Dispatcher(instance);
        return {d, Param<std::uint32_t>(d, "Param", PARAM_UINT32), Param<double>(d, "DParam", PARAM_DOUBLE),
                Param<double>(d, "Region", PARAM_DOUBLE)};
    }
    QWidget* Page(IQorRecorder* d, std::int32_t kind) {
        void* page = nullptr;
        EXPECT_EQ(kOk, d->Properties(ui::toHandle(parent.get()), kind, &page));
        return ui::toWidget(page);
    }
    // Types into an edit and leaves it.
    static void Type(QWidget* page, int id, const std::string& text) {
        ui::SetDlgItemText(page, id, text);
        Q_EMIT qobject_cast<QLineEdit*>(ui::GetDlgItem(page, id))->editingFinished();
    }
    static void Click(QWidget* page, int id) {
        qobject_cast<QAbstractButton*>(ui::GetDlgItem(page, id))->click();
    }
    static int Boxes() {
        int n = 0;
        for (const ui::Prompt& p : ui::PromptService::log())
            n += p.kind == ui::Prompt::MessageBox;
        return n;
    }
    static std::string LastMessage() {
        std::string text;
        for (const ui::Prompt& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) text = p.text;
        return text;
    }
    std::unique_ptr<QWidget> parent;
};

TEST_F(RecorderPagesTest, PagesAreChildrenMadeOnceAndNeedAWindow) {
    IQorRecorder* d = Dispatcher("ActiveX");
    void* page = nullptr;
    EXPECT_TRUE(Failed(d->Properties(nullptr, 0, &page)));
    QWidget* acq = Page(d, 0);
    ASSERT_NE(nullptr, acq);
    EXPECT_EQ(parent.get(), acq->parentWidget());
    EXPECT_EQ(acq, Page(d, 255));
    QWidget* shortPage = Page(d, 600);
    ASSERT_NE(nullptr, shortPage);
    EXPECT_NE(acq, shortPage);
    EXPECT_EQ(nullptr, ui::GetDlgItem(shortPage, kAccumulation));
    // "Custom" autofocus belongs to the instrument's own set-up.
    EXPECT_EQ(2, ui::GetItemCount(ui::GetDlgItem(acq, kAutofocus)));
    EXPECT_EQ(3, ui::GetItemCount(ui::GetDlgItem(Page(Dispatcher("VX210"), 0), kAutofocus)));
}

TEST_F(RecorderPagesTest, AcquisitionPageStoresEveryChoice) {
    auto [d, param, dparam, region] = Values("ActiveX");
    QWidget* p = Page(d, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("1", ui::GetDlgItemText(p, kExposure));
    EXPECT_EQ("600", ui::GetDlgItemText(p, kFrom));
    EXPECT_EQ(0, ui::GetCurSel(ui::GetDlgItem(p, kSpike)));

    // The range is off by default (bit 5).
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(p, kFrom)));
    Click(p, kRange);
    EXPECT_TRUE(ui::IsWindowEnabled(ui::GetDlgItem(p, kFrom)));
    Type(p, kExposure, "2.5");
    Type(p, kAccumulation, "4");
    ui::testing::ChooseItem(ui::GetDlgItem(p, kBinning), 3);
    ui::testing::ChooseItem(ui::GetDlgItem(p, kAccMode), 1);
    ui::testing::ChooseItem(ui::GetDlgItem(p, kSpike), 2);
    Type(p, kFrom, "500");
    Type(p, kTo, "900");
    Click(p, kLowSignal);
    Type(p, kThreshold, "250");
    Type(p, kRepeat, "3");
    Click(p, kSpot);
    Type(p, kSpotX, "20");
    Type(p, kSpotY, "30");
    EXPECT_DOUBLE_EQ(2.5, dparam[0]);
    EXPECT_EQ(4u, param[0]);
    EXPECT_EQ(3u, param[1]);
    EXPECT_EQ(0x1u | 0x800000u, param[2]); // "Add", "Single", range on, autofocus off
    EXPECT_DOUBLE_EQ(500, region[0]);
    EXPECT_DOUBLE_EQ(900, region[1]);
    EXPECT_EQ(1u, param[7]);
    EXPECT_DOUBLE_EQ(250, dparam[2]);
    EXPECT_EQ(3u, param[6]);
    EXPECT_EQ(1u, param[9]);
    EXPECT_DOUBLE_EQ(20, dparam[4]);
    EXPECT_DOUBLE_EQ(30, dparam[5]);

    // The range switch off: bit 5, the limits greyed and kept.
    Click(p, kRange);
    EXPECT_EQ(0x20u, param[2] & 0x20u);
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(p, kFrom)));
    EXPECT_DOUBLE_EQ(500, region[0]);
    EXPECT_EQ("", LastMessage());
}

class RecorderPagesUnitsTest : public RecorderPagesTest {
protected:
    // The data manager keeps the view units ("Converter.Dispather").
    RecorderPagesUnitsTest() { Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataManager"}); }
};

TEST_F(RecorderPagesUnitsTest, WithoutAUnitOfItsOwnThePageShowsTheSpectralViewUnit) {
    // Spectral view unit "nm", intensity unit "Cnt": the page must show the spectral one.
    ASSERT_EQ(kOk, K().SetViewUnit("nm", 0));
    ASSERT_EQ(kOk, K().SetViewUnit("Cnt", 1));
    auto [d, param, dparam, region] = Values("ActiveX");
    *Param<std::string>(d, "Unit", PARAM_STRING) = "";
    QWidget* p = Page(d, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, ui::GetCurSel(ui::GetDlgItem(p, kUnit))); // "1/cm", "nm"
}

TEST_F(RecorderPagesTest, BadValuesAreRefusedAndKeepTheStoredOnes) {
    auto [d, param, dparam, region] = Values("ActiveX");
    QWidget* p = Page(d, 0);
    ASSERT_NE(nullptr, p);
    Click(p, kRange);
    struct Case {
        int id;
        const char* text;
        const char* message;
    } cases[] = {{kAccumulation, "0", ""},
                 {kExposure, "-1", ""},
                 {kExposure, "abc", ""},
                 {kTo, "600", "two different"},
                 {kRepeat, "0", ""}};
    for (const Case& c : cases) {
        ui::PromptService::clearLog();
        Type(p, c.id, c.text);
        const std::string shown = LastMessage();
        EXPECT_FALSE(shown.empty()) << c.text;
        EXPECT_NE(std::string::npos, shown.find(c.message)) << shown;
        EXPECT_EQ(1u, param[0]);
        EXPECT_DOUBLE_EQ(1, dparam[0]);
        EXPECT_DOUBLE_EQ(800, region[1]);
        EXPECT_EQ(1u, param[6]);
        ui::SetDlgItemText(p, c.id, c.id == kTo ? "800" : "1");
    }
}

TEST_F(RecorderPagesTest, AutofocusShiftFollowsTheLaser) {
    auto [d, param, dparam, region] = Values("VX210");
    ASSERT_NE(nullptr, Find("Controller.FixtureLaser")); // "Laser" at 532
    auto& shifts = *Param<std::vector<double>>(Commander(), "LaserAutoShift", PARAM_DOUBLE | PARAM_ARRAY);
    shifts = {633, 1.5, 532, 2.5};
    QWidget* p = Page(d, 0);
    ASSERT_NE(nullptr, p);
    ui::testing::ChooseItem(ui::GetDlgItem(p, kAutofocus), 1);
    EXPECT_EQ(0x100u, param[2] & 0x100u);
    EXPECT_EQ("2.5", ui::GetDlgItemText(p, kShift)); // the laser stands at 532
    Type(p, kShift, "4");
    EXPECT_DOUBLE_EQ(4, dparam[1]);
    EXPECT_EQ((std::vector<double>{633, 1.5, 532, 4}), shifts);
    // "Custom" keeps a shift of its own.
    ui::testing::ChooseItem(ui::GetDlgItem(p, kAutofocus), 2);
    EXPECT_EQ(2u, param[7] & 2u);
    Type(p, kShift, "-3");
    EXPECT_DOUBLE_EQ(-3, dparam[3]);
    EXPECT_DOUBLE_EQ(4, dparam[1]);
    // The short page shows the same values.
    QWidget* s = Page(d, 1000);
    ASSERT_NE(nullptr, s);
    Type(s, kExposure, "7");
    EXPECT_DOUBLE_EQ(7, dparam[0]);
    ui::testing::ChooseItem(ui::GetDlgItem(s, kAutofocus), 0);
    EXPECT_EQ(0u, param[2] & 0x100u);
}

// The holder's private message reloads the acquisition page only once the laser has moved: the
// shift shown is the new laser's.
TEST_F(RecorderPagesTest, PageMessageReloadsWhenTheLaserMoved) {
    auto [d, param, dparam, region] = Values("VX210");
    auto* laser = static_cast<IQorController*>(Find("Controller.FixtureLaser")); // "Laser" at 532
    ASSERT_NE(nullptr, laser);
    *Param<std::vector<double>>(Commander(), "LaserAutoShift", PARAM_DOUBLE | PARAM_ARRAY) = {633, 1.5, 532,
                                                                                              2.5};
    param[2] |= 0x100; // autofocus on
    auto message = [](QWidget* page) {
        QEvent e(static_cast<QEvent::Type>(QEvent::User + recorder::kPageMessage));
        QCoreApplication::sendEvent(page, &e);
    };
    QWidget* p = Page(d, 0);
    QWidget* s = Page(d, 1000);
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("2.5", ui::GetDlgItemText(p, kShift));
    EXPECT_EQ("1", ui::GetDlgItemText(p, kAccumulation));

    param[0] = 9; // stored behind the page's back
    message(p);
    EXPECT_EQ("1", ui::GetDlgItemText(p, kAccumulation)); // the laser stands: no reload

    const std::int32_t channel = 0;
    const double steps = 633 * 100.0; // 100 steps per nm
    ASSERT_EQ(kOk, laser->Go(&channel, &steps, 1));
    message(p);
    EXPECT_EQ("1.5", ui::GetDlgItemText(p, kShift));
    EXPECT_EQ("9", ui::GetDlgItemText(p, kAccumulation));
    EXPECT_DOUBLE_EQ(1.5, dparam[1]);
    message(s); // the short page shows the same shift
    EXPECT_EQ("1.5", ui::GetDlgItemText(s, kShift));

    param[0] = 4;
    message(p); // the laser has not moved since
    EXPECT_EQ("9", ui::GetDlgItemText(p, kAccumulation));
    EXPECT_EQ("", LastMessage());
}

TEST_F(RecorderPagesTest, LockBitsGreyTheSwitchesAndUpdateReloads) {
    IQorRecorder* d = Dispatcher("ActiveX");
    auto* param = Param<std::uint32_t>(d, "Param", PARAM_UINT32);
    param[8] = 0x21;
    QWidget* p = Page(d, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(p, kRange)));
    EXPECT_FALSE(ui::IsWindowEnabled(ui::GetDlgItem(p, kLowSignal)));
    Param<double>(d, "DParam", PARAM_DOUBLE)[0] = 12;
    d->Update(nullptr, nullptr, nullptr);
    EXPECT_EQ("12", ui::GetDlgItemText(p, kExposure));
}

// The layout audit of the three pages in a host window: the acquisition page, the short one and
// the devices page with the fixture's motors. Each page is destroyed after its check, so that the
// next opening builds it at the font in force.
TEST_F(RecorderPagesTest, PagesFitTheirTexts) {
    IQorRecorder* d = Dispatcher("MultiWell");
    ui::audit::LayoutAudit audit("recorder");
    const struct {
        const char* id;
        const char* title;
        std::int32_t kind;
    } pages[] = {{"4000", "Acquisition page", 0},
                 {"4003", "Short acquisition page", 600},
                 {"4001", "Devices page", 256}};
    for (const auto& page : pages) {
        audit.Window(page.id, page.title, [&](const ui::audit::LayoutAudit::Check& check) {
            parent = std::make_unique<QWidget>();
            parent->resize(1000, 700);
            parent->show();
            QWidget* p = Page(d, page.kind);
            ASSERT_NE(nullptr, p);
            check(p);
            if (ui::Dialog* dialog = ui::Dialog::FromWindow(p)) dialog->DestroyWindow();
            parent.reset();
        });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(RecorderPagesTest, DevicesPageShowsAndMovesTheReadableMotors) {
    ASSERT_NE(nullptr, Find("Controller.FixtureLaser"));
    IQorRecorder* d = Dispatcher("MultiWell");
    *Param<std::uint32_t>(nullptr, "DispatherMemory", PARAM_UINT32) = 1; // moves are only recorded
    QWidget* p = Page(d, 256);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(p, Page(d, 511));
    // One row per readable motor of the spectrometer, in its order: "Laser", then "Spectro".
    EXPECT_EQ("Laser", ui::GetDlgItemText(p, 3100));
    EXPECT_EQ("532", ui::GetDlgItemText(p, 3101));
    EXPECT_EQ("nm", ui::GetDlgItemText(p, 3102));
    EXPECT_EQ("Spectro", ui::GetDlgItemText(p, 3104));
    EXPECT_EQ("500", ui::GetDlgItemText(p, 3105));
    EXPECT_EQ(nullptr, ui::GetDlgItem(p, 3108));      // nothing else can be read
    EXPECT_TRUE(ui::GetDlgItem(p, 3099)->isHidden()); // "Go"

    Type(p, 3105, "510.5");
    double spectro = 0;
    ASSERT_EQ(kOk, K().GetMotorPosition("Spectro", &spectro, nullptr, nullptr, 1, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr));
    EXPECT_DOUBLE_EQ(500, spectro); // the real motor stays
    d->Update(nullptr, nullptr, nullptr);
    EXPECT_EQ("510.5", ui::GetDlgItemText(p, 3105)); // the memory holds the target

    // A text that is no whole number within a position's reach moves nothing (the memory keeps
    // 532), gives one message naming the motor, and the row shows the position in force again.
    for (const char* text : {"fast", "0x10", "1e300", "540,7", "nan"}) {
        SCOPED_TRACE(text);
        ui::PromptService::clearLog();
        Type(p, 3101, text);
        EXPECT_NE(std::string::npos, LastMessage().find("Enter a number for Laser")) << LastMessage();
        EXPECT_EQ("532", ui::GetDlgItemText(p, 3101));
        d->Update(nullptr, nullptr, nullptr);
        EXPECT_EQ("532", ui::GetDlgItemText(p, 3101));
    }
    // A position past the motor's travel (0 ... 5000 nm) is refused by the page with one message
    // naming the motor and its limits, recorded or moved: nothing is asked of the kernel.
    // The kernel's count of moves and of changes.
    auto counts = [&] {
        std::int32_t changes = 0;
        Word moves = 0;
        K().GetStatus(STATUS_CHANGE_COUNT, &changes, &moves, nullptr);
        return std::make_pair(changes, moves);
    };
    const auto before = counts();
    for (const std::uint32_t memory : {1u, 0u}) {
        *Param<std::uint32_t>(nullptr, "DispatherMemory", PARAM_UINT32) = memory;
        for (const char* text : {"-5", "5000.5", "1e6"}) {
            SCOPED_TRACE(std::string(text) + (memory ? " recorded" : " moved"));
            ui::PromptService::clearLog();
            Type(p, 3101, text);
            ASSERT_EQ(1, Boxes()) << LastMessage();
            EXPECT_EQ("The position of Laser must lie between 0 and 5000 nm.", LastMessage());
            EXPECT_EQ("532", ui::GetDlgItemText(p, 3101));
            d->Update(nullptr, nullptr, nullptr);
            EXPECT_EQ("532", ui::GetDlgItemText(p, 3101));
            double laser = 0;
            ASSERT_EQ(kOk, K().GetMotorPosition("Laser", &laser, nullptr, nullptr, 1, nullptr, nullptr,
                                                nullptr, nullptr, 0, nullptr));
            EXPECT_DOUBLE_EQ(532, laser);
            EXPECT_EQ(before, counts());
        }
    }
    *Param<std::uint32_t>(nullptr, "DispatherMemory", PARAM_UINT32) = 0;
}

// A controller that shows its positions in the view unit: the row takes the spectral view unit
// (the converter's first one, not the intensity unit after it), and a value entered in it is
// taken as that unit (recorded while the set-up is being edited).
TEST_F(RecorderPagesUnitsTest, DevicesPageRowInTheSpectralViewUnit) {
    ASSERT_NE(nullptr, Find("Controller.FixtureLaser")); // 532 nm
    IQorObject* spectro = Find("Controller.FixtureSpectro");
    ASSERT_NE(nullptr, spectro);
    *Param<std::uint32_t>(spectro, "ControllerFlags", PARAM_UINT32) = 0x10;
    const char* unit = nullptr;
    ASSERT_EQ(kOk, K().GetViewUnit(&unit, nullptr));
    ASSERT_STREQ("1/cm", unit);
    IQorRecorder* d = Dispatcher("MultiWell");
    *Param<std::uint32_t>(nullptr, "DispatherMemory", PARAM_UINT32) = 1;
    QWidget* p = Page(d, 256);
    ASSERT_NE(nullptr, p);
    int row = 3100; // the rows' name, value and unit ids go by four
    while (row < 3140 && ui::GetDlgItemText(p, row) != "Spectro")
        row += 4;
    ASSERT_EQ("Spectro", ui::GetDlgItemText(p, row));
    EXPECT_EQ("1/cm", ui::GetDlgItemText(p, row + 2));
    // 500 nm under the 532 nm laser.
    EXPECT_NEAR(1e7 / 532 - 1e7 / 500, std::stod(ui::GetDlgItemText(p, row + 1)), 0.01);
    ui::PromptService::clearLog();
    Type(p, row + 1, "0"); // the laser line
    EXPECT_EQ("", LastMessage());
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
    d->Update(nullptr, nullptr, nullptr);
    EXPECT_NEAR(0, std::stod(ui::GetDlgItemText(p, row + 1)), 1e-6);
    *Param<std::uint32_t>(nullptr, "DispatherMemory", PARAM_UINT32) = 0;
}

} // namespace
} // namespace qor::acqtest
