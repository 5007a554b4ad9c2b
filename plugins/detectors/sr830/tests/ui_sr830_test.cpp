// The lock-in's options page (dialog 11000) offscreen, driven by control id, with the detector
// from the build's module on the simulated lock-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "qor/detectors/sr830.h"
#include "qor/detectors/sr830_page.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/sr830.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

// Namespace scope keeps these alive as long as app_, because a Qt application object refers to its
// argc and argv instead of copying them.
int g_argc = 1;
char g_name[] = "qor-sr830-ui-test";
char* g_argv[] = {g_name, nullptr};

using namespace detectors::sr830page;

// Each test gets its own kernel, simulated instrument, detector and host window, so parameters
// changed in one test do not reach the next. Only the application object is shared by the suite.
class Sr830PageTest : public sim::PluginKernelTest {
public:
    static void SetUpTestSuite() {
        // Must run before the application object exists, since Qt chooses its platform plugin at
        // construction. The final 0 leaves a value already set in the environment in force, so the
        // tests can be run on a real display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorSr830UiTest");
    }
    static void TearDownTestSuite() { app_.reset(); }

    Sr830PageTest() : sim::PluginKernelTest("qor-sr830-ui", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorStanford830"});
        sim::GpibDevice::SetUp();
        lockIn_ = std::make_shared<sim::Sr830>();
        // Address 8 is also the DeviceNum that an untouched detector reports, as the tests below
        // expect. lockIn_ stays shared with the device so that a test can change the instrument's
        // state directly.
        device_ = std::make_unique<sim::GpibDevice>(lockIn_, 8);
        Start();
        IQorObject* o = nullptr;
        K().FindObject("Detector.SR-830", nullptr, &o, nullptr, nullptr);
        // Goes down the hierarchy in two steps, through IQorDetector. static_cast checks nothing
        // at run time, so the name looked up must belong to an object that implements IQorSr830.
        detector_ = static_cast<detectors::IQorSr830*>(static_cast<IQorDetector*>(o));
        ui::PromptService::clearLog();
    }
    ~Sr830PageTest() override {
        // The order matters: the page is a child of host_, so it goes first, then the deletions Qt
        // has deferred are carried out, and only then does the kernel behind the detector stop.
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        StopKernel();
        ui::PromptService::clearLog();
    }
    ui::Dialog* Page() {
        // Searches all descendants of the host, at any depth. Null means that no page is open,
        // which the tests use to check that OK or Cancel closed it.
        for (QWidget* w : host_->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 11000) return d;
        return nullptr;
    }
    // The reference points at the detector's own storage: assigning through it sets the parameter,
    // and reading it sees what the page wrote. T must match the type code, since the cast from
    // void* is unchecked.
    template <class T> T& Param(const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(detector_, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return *static_cast<T*>(p);
    }
    std::shared_ptr<sim::Sr830> lockIn_;
    std::unique_ptr<sim::GpibDevice> device_;
    detectors::IQorSr830* detector_ = nullptr;
    std::unique_ptr<QWidget> host_ = std::make_unique<QWidget>();
    static std::unique_ptr<ui::UiApp> app_;
};
std::unique_ptr<ui::UiApp> Sr830PageTest::app_;

TEST_F(Sr830PageTest, OnlyModeTwoShowsThePage) {
    for (std::int32_t mode : {0, 1, 256}) {
        EXPECT_EQ(detector_->Properties(ui::toHandle(host_.get()), mode, nullptr), kOk);
        EXPECT_EQ(Page(), nullptr) << mode;
    }
}

// The layout audit of the options page, in a host window of its own at each font.
TEST_F(Sr830PageTest, OptionsPageFitsItsTexts) {
    ui::audit::LayoutAudit audit("sr830");
    audit.Window("11000", "SR-830 options", [&](const ui::audit::LayoutAudit::Check& check) {
        host_ = std::make_unique<QWidget>();
        // A failed ASSERT leaves only this lambda, so the audit itself goes on.
        ASSERT_EQ(detector_->Properties(ui::toHandle(host_.get()), 2, nullptr), kOk);
        ui::Dialog* d = Page();
        ASSERT_NE(d, nullptr);
        ui::SetWindowText(d->GetDlgItem(kDeviceNum), "12");
        check(d->window());
        // Removes this page completely before the next call builds another one.
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    host_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

TEST_F(Sr830PageTest, OptionsRoundTrip) {
    // Set before the page opens, because the controls are filled from the parameters at that
    // point.
    Param<std::uint32_t>("AutoRange", PARAM_UINT32) = 1;
    Param<std::uint32_t>("AutoRangeLowestSensitivity", PARAM_UINT32) = 25;
    Param<double>("AutoRangeLowLimit", PARAM_DOUBLE) = 12.5;
    void* window = nullptr;
    ASSERT_EQ(detector_->Properties(ui::toHandle(host_.get()), 2, &window), kOk);
    ui::Dialog* d = Page();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(window, ui::toHandle(d->window()));
    auto text = [&](int id) { return ui::GetWindowText(d->GetDlgItem(id)); };
    EXPECT_EQ(text(kDeviceNum), "8");
    EXPECT_EQ(text(kBoardNum), "0");
    EXPECT_EQ(text(kLow), "12.5");
    EXPECT_EQ(text(kHigh), "80");
    EXPECT_EQ(text(kLowest), "500 mV");
    EXPECT_EQ(ui::IsDlgButtonChecked(d->window(), kMethodStepwise), 1);
    EXPECT_TRUE(ui::IsWindowEnabled(d->GetDlgItem(kLow)));
    // "-" stops at the least sensitive index, "+" at the most sensitive one.
    for (int i = 0; i < 3; ++i)
        d->OnCommand(kLessSensitive, ui::BN_CLICKED);
    // Index 25 is 500 mV; the first click reaches 26, 1 V, and the other two change nothing.
    EXPECT_EQ(text(kLowest), "1 V");
    for (int i = 0; i < 30; ++i)
        d->OnCommand(kMoreSensitive, ui::BN_CLICKED);
    // 26 clicks lead from index 26 down to 0, and the remaining four have no effect.
    EXPECT_EQ(text(kLowest), "2 nV");
    d->OnCommand(kLessSensitive, ui::BN_CLICKED);
    EXPECT_EQ(text(kLowest), "5 nV");
    // Auto-range off disables its controls.
    ui::SetCheck(d->GetDlgItem(kAutoRange), 0);
    d->OnCommand(kAutoRange, ui::BN_CLICKED);
    for (int id : {kLow, kHigh, kMethodAutoGain, kMethodStepwise})
        EXPECT_FALSE(ui::IsWindowEnabled(d->GetDlgItem(id))) << id;
    // The field is disabled by now, yet its text is still saved: the high limit reads 90 after OK.
    ui::SetWindowText(d->GetDlgItem(kHigh), "90");
    ui::CheckRadioButton(d->window(), kMethodAutoGain, kMethodStepwise, kMethodAutoGain);
    ui::SetCheck(d->GetDlgItem(kLoadOnStartup), 1);
    ui::SetWindowText(d->GetDlgItem(kDeviceNum), "12");
    const std::string shot = sim::TestOutputPath("sr830_options.png");
    // The picture has to be taken before OK closes the page.
    if (!shot.empty()) d->window()->grab().save(QString::fromStdString(shot));
    d->OnCommand(ui::IDOK, ui::BN_CLICKED);
    EXPECT_EQ(Page(), nullptr);
    EXPECT_EQ(Param<std::uint32_t>("AutoRange", PARAM_UINT32), 0u);
    EXPECT_EQ(Param<std::uint32_t>("AutoRangeLowestSensitivity", PARAM_UINT32), 1u);
    EXPECT_EQ(Param<double>("AutoRangeHighLimit", PARAM_DOUBLE), 90.0);
    EXPECT_EQ(Param<std::uint32_t>("AutoRangeMethod", PARAM_UINT32), 0u);
    EXPECT_EQ(Param<std::uint32_t>("LoadConfigOnStartup", PARAM_UINT32), 1u);
    EXPECT_EQ(Param<std::uint32_t>("DeviceNum", PARAM_UINT32), 12u);
}

// OK with a field that is no whole number in its range keeps the page and writes nothing, not
// the good fields either; one message names the field.
TEST_F(Sr830PageTest, AFieldThatIsNoNumberKeepsThePage) {
    ASSERT_EQ(detector_->Properties(ui::toHandle(host_.get()), 2, nullptr), kOk);
    ui::Dialog* d = Page();
    ASSERT_NE(d, nullptr);
    // The texts cover trailing characters, a number out of range, an empty field, and doubles that
    // overflow (1e999) or underflow (1e-400).
    struct Case {
        int field;
        const char* text;
        const char* named;
    } cases[] = {
        {kDeviceNum, "8,5", "GPIB device"}, {kDeviceNum, "12abc", "GPIB device"},
        {kDeviceNum, "31", "GPIB device"},  {kBoardNum, "", "GPIB board"},
        {kLow, "1e999", "low limit"},       {kHigh, "1e-400", "high limit"},
        {kHigh, "80,5", "high limit"},
    };
    std::vector<std::string> boxes;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.named);
        // Put back at the end of the round, so that each case has exactly one bad field and the
        // message can only be about that one.
        const std::string before = ui::GetWindowText(d->GetDlgItem(c.field));
        ui::SetWindowText(d->GetDlgItem(c.field), c.text);
        ui::SetCheck(d->GetDlgItem(kLoadOnStartup), 1); // a good change beside it
        boxes.clear();
        d->OnCommand(ui::IDOK, ui::BN_CLICKED);
        // Compares with d itself: the same page must stay open, as the following rounds go on
        // using the pointer.
        ASSERT_EQ(Page(), d);
        EXPECT_EQ(Param<std::uint32_t>("DeviceNum", PARAM_UINT32), 8u);
        EXPECT_EQ(Param<std::uint32_t>("BoardNum", PARAM_UINT32), 0u);
        EXPECT_EQ(Param<double>("AutoRangeLowLimit", PARAM_DOUBLE), 20.0);
        EXPECT_EQ(Param<double>("AutoRangeHighLimit", PARAM_DOUBLE), 80.0);
        EXPECT_EQ(Param<std::uint32_t>("LoadConfigOnStartup", PARAM_UINT32), 0u);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.named), std::string::npos) << boxes[0];
        ui::SetWindowText(d->GetDlgItem(c.field), before);
    }
    // The responder holds a reference to the local boxes and must not outlive it.
    ui::PromptService::setResponder(previous);
}

TEST_F(Sr830PageTest, CancelWritesNothingAndSaveAsksTheLockIn) {
    detector_->Properties(ui::toHandle(host_.get()), 2, nullptr);
    ui::Dialog* d = Page();
    ASSERT_NE(d, nullptr);
    lockIn_->SetValue("DDEF1", "0,0");
    lockIn_->SetValue("DDEF2", "0,0");
    for (const char* ch : {"OEXP1", "OEXP2", "OEXP3"})
        lockIn_->SetValue(ch, "0,0");
    // Changed on the instrument only, so SENS can become 21 only if saving queries it.
    lockIn_->SetSensitivity(21);
    d->OnCommand(kSave, ui::BN_CLICKED);
    EXPECT_EQ(Param<std::uint32_t>("SENS", PARAM_UINT32), 21u);
    // Calling back() on an empty log would be undefined, hence ASSERT here.
    ASSERT_FALSE(ui::PromptService::log().empty());
    EXPECT_EQ(ui::PromptService::log().back().text, "Config successfully saved");
    // Saving leaves the page open, so this edit is still pending when Cancel discards it and the
    // limit stays at 80.
    ui::SetWindowText(d->GetDlgItem(kHigh), "55");
    d->OnCommand(ui::IDCANCEL, ui::BN_CLICKED);
    EXPECT_EQ(Page(), nullptr);
    EXPECT_EQ(Param<double>("AutoRangeHighLimit", PARAM_DOUBLE), 80.0);
}

} // namespace
} // namespace qor::test
