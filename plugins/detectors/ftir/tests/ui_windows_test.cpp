// The FTIR control window (dialog 13000) and options panel (dialog 13002) offscreen, by control id.
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QWidget>

#include "ftir_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::test {
namespace {

int g_argc = 1;
char g_name[] = "qor-ftir-ui-test";
char* g_argv[] = {g_name, nullptr};

class FtirWindowTest : public FtirTest {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = std::make_unique<ui::UiApp>(g_argc, g_argv, "QorFtirUiTest");
    }
    static void TearDownTestSuite() { app_.reset(); }
    ~FtirWindowTest() override {
        StopKernel();
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ui::Dialog* Find(int id) {
        for (QWidget* w : host_->findChildren<QWidget*>())
            if (ui::Dialog* d = ui::Dialog::FromWindow(w);
                d && d->templateId() == static_cast<std::uint32_t>(id))
                return d;
        return nullptr;
    }
    static void Grab(ui::Dialog* d, const char* name) {
        const std::string path = sim::TestOutputPath(name);
        if (!path.empty()) d->window()->grab().save(QString::fromStdString(path));
    }

    static inline std::unique_ptr<ui::UiApp> app_;
    std::unique_ptr<QWidget> host_ = std::make_unique<QWidget>();
};

TEST_F(FtirWindowTest, ControlWindowMovesTheAperture) {
    Detector(); // the instrument's detector exists before the bottom bar asks for its widget
    IQorObject* commander = nullptr;
    ASSERT_EQ(K().FindObject("Commander.MyInstrument", nullptr, &commander, nullptr, nullptr), kOk);
    Aperture();
    WindowHandle window = nullptr;
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->CreateWidget(0, "BottomControlBar",
                                                                   ui::toHandle(host_.get()), &window),
              kOk);
    ASSERT_NE(window, nullptr);
    ui::Dialog* w = Find(13000);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->GetDlgItem(9000)->isHidden()); // the control has the aperture motor
    // Enter released in the aperture edit moves the aperture there (homed first: never homed).
    block_->ClearCalls();
    QWidget* edit = w->GetDlgItem(9000);
    ui::SetWindowText(edit, "150");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
    const Strings calls = block_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "I2_HOMEMOTOR(0,1)");
    // 150 µm is 0.0326 x 22500 + 5.9205 x 150 + 640.42 = 2261.9 steps: 2261 from 0.
    EXPECT_EQ(calls.back(), "I2_RUNMOTOR(1,0,2261,1)");
    // The buttons: set-up calls by name.
    block_->ClearCalls();
    w->OnCommand(3, ui::BN_CLICKED);
    w->OnCommand(5, ui::BN_CLICKED);
    EXPECT_EQ(block_->Calls(), (Strings{"Setup()", "BSetup()"}));
    Grab(w, "ftir_13000.png");
}

TEST_F(FtirWindowTest, OptionsPanel) {
    IQorDetector* d = Detector();
    Aperture();
    ASSERT_EQ(d->Properties(ui::toHandle(host_.get()), 2, nullptr), kOk);
    ui::Dialog* p = Find(13002);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ui::GetDlgItemText(p->window(), 13005), "MYSENSIRFTIR1.MySensIRFTIR1Ctrl.1");
    EXPECT_EQ(ui::GetDlgItemText(p->window(), 13006), "0.0326");
    EXPECT_EQ(ui::GetDlgItemText(p->window(), 13008), "640.42");
    ui::SetDlgItemText(p->window(), 13007, "6.5");
    ASSERT_TRUE(p->UpdateData(true));
    double step = 0;
    Aperture()->ValueToStep(0, &step, 100.0);
    EXPECT_NEAR(step, 326 + 650 + 640.42, 1e-9);
    Grab(p, "ftir_13002.png");
}

// A number that is not whole in the aperture edit or the options panel moves nothing and keeps
// nothing; one message names the field.
TEST_F(FtirWindowTest, ATextThatIsNoNumberMovesAndKeepsNothing) {
    IQorDetector* d = Detector();
    IQorObject* commander = nullptr;
    ASSERT_EQ(K().FindObject("Commander.MyInstrument", nullptr, &commander, nullptr, nullptr), kOk);
    Aperture();
    WindowHandle window = nullptr;
    ASSERT_EQ(static_cast<IQorCommander*>(commander)->CreateWidget(0, "BottomControlBar",
                                                                   ui::toHandle(host_.get()), &window),
              kOk);
    ui::Dialog* w = Find(13000);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(d->Properties(ui::toHandle(host_.get()), 2, nullptr), kOk);
    ui::Dialog* p = Find(13002);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> boxes;
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& pr) {
        if (pr.kind == ui::Prompt::MessageBox) boxes.push_back(pr.text);
        return pr.kind == ui::Prompt::MessageBox ? ui::IDOK : -1;
    });
    for (const char* bad : {"150,5", "150abc", "1e999", "1e-400", ""}) {
        SCOPED_TRACE(bad);
        boxes.clear();
        block_->ClearCalls();
        QWidget* edit = w->GetDlgItem(9000);
        ui::SetWindowText(edit, bad);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
        EXPECT_EQ(block_->Calls(), Strings{});
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("Aperture"), std::string::npos) << boxes[0];

        boxes.clear();
        ui::SetDlgItemText(p->window(), 13006, "0.05"); // a good change beside it, not taken either
        ui::SetDlgItemText(p->window(), 13007, bad);
        EXPECT_FALSE(p->UpdateData(true));
        double step = 0;
        Aperture()->ValueToStep(0, &step, 100.0);
        EXPECT_NEAR(step, 326 + 592.05 + 640.42, 1e-9); // the factors as they were
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("Aperture B"), std::string::npos) << boxes[0];
    }
    // The release of the Return that answered a box (the box took its press) moves nothing.
    block_->ClearCalls();
    ui::SetWindowText(w->GetDlgItem(9000), "300");
    QKeyEvent lone(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w->GetDlgItem(9000), &lone);
    EXPECT_EQ(block_->Calls(), Strings{});
    ui::PromptService::setResponder(previous);
    ui::SetDlgItemText(p->window(), 13006, "0.0326");
    ui::SetDlgItemText(p->window(), 13007, "5.9205");
}

// The layout audit of the options panel (13002), in a host window of its own at each font.
TEST_F(FtirWindowTest, OptionsPanelFitsItsTexts) {
    IQorDetector* d = Detector();
    Aperture();
    ui::audit::LayoutAudit audit("ftir");
    audit.Window("13002", "FTIR options", [&](const ui::audit::LayoutAudit::Check& check) {
        host_ = std::make_unique<QWidget>();
        ASSERT_EQ(d->Properties(ui::toHandle(host_.get()), 2, nullptr), kOk);
        ui::Dialog* p = Find(13002);
        ASSERT_NE(p, nullptr);
        check(p->window());
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    host_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

// The layout audit of the control window (13000) of the bottom bar, with the aperture at a long
// position, made in a bar of its own at each font (the bar takes it along when it goes).
TEST_F(FtirWindowTest, ControlWindowFitsItsTexts) {
    Detector();
    IQorObject* commander = nullptr;
    ASSERT_EQ(K().FindObject("Commander.MyInstrument", nullptr, &commander, nullptr, nullptr), kOk);
    Aperture();
    ui::audit::LayoutAudit audit("ftir");
    audit.Window("13000", "FTIR control window", [&](const ui::audit::LayoutAudit::Check& check) {
        host_ = std::make_unique<QWidget>();
        host_->resize(800, 100);
        host_->show();
        WindowHandle window = nullptr;
        ASSERT_EQ(static_cast<IQorCommander*>(commander)->CreateWidget(0, "BottomControlBar",
                                                                       ui::toHandle(host_.get()), &window),
                  kOk);
        ui::Dialog* w = Find(13000);
        ASSERT_NE(w, nullptr);
        ui::SetWindowText(w->GetDlgItem(9000), "12345.6");
        check(w->window());
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    host_ = std::make_unique<QWidget>();
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
}

} // namespace
} // namespace qor::test
