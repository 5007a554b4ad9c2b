// The windows and pages of QorHalcyon offscreen: the real controller on the K7420 board
// simulator (commutation steppers included), a host window for the pages, the user level and
// button, text and check helpers.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include "halcyon.h"
#include "halcyon_fixture.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/testing/choose.h"
#include "qor/ui/window.h"

namespace qor::test {

using namespace qor::halcyon;

class HalcyonUiTest : public HalcyonTest {
public:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "qor-halcyon-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = new ui::UiApp(argc, argv, "QorHalcyonUiTest");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    HalcyonUiTest() {
        AddBoard();
        // Commutation steppers: the switch of position 0 at 0, the far end 200 steps up.
        for (int address : {4, 5, 6, 7, 9, 10, 11, 14})
            board_->AddStepper(address, 100, 0, 200);
        ChooseElectronic(1);
        *Param<std::int32_t>(Controller(), "InitOnStartup", PARAM_INT32) = 0;
        host_ = std::make_unique<QWidget>();
        host_->resize(900, 600);
    }
    ~HalcyonUiTest() override {
        StopKernel();
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void SetLevel(std::int32_t level) { K().SetUserInfo(nullptr, nullptr, &level, 0); }
    // Configuration page n of the controller in the host window.
    ui::Dialog* OpenPage(int n) {
        void* out = nullptr;
        EXPECT_EQ(Controller()->Properties(host_.get(), n * 256 + 2, &out), kOk);
        return ui::Dialog::FromWindow(ui::toWidget(out));
    }
    static QWidget* Item(ui::Dialog* d, int id) { return d ? d->GetDlgItem(id) : nullptr; }
    static void Click(ui::Dialog* d, int id) {
        auto* b = qobject_cast<QAbstractButton*>(Item(d, id));
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }
    static std::string Text(ui::Dialog* d, int id) { return ui::GetWindowText(Item(d, id)); }
    static void Type(ui::Dialog* d, int id, const std::string& text) { ui::SetWindowText(Item(d, id), text); }
    static bool Enabled(ui::Dialog* d, int id) { return ui::IsWindowEnabled(Item(d, id)); }
    static bool Visible(ui::Dialog* d, int id) { return !Item(d, id)->isHidden(); }
    static int Checked(ui::Dialog* d, int id) { return ui::GetCheck(Item(d, id)); }
    // Chooses an entry of a list (the dialog hears the selection change).
    static void Select(ui::Dialog* d, int id, int index) { ui::testing::ChooseItem(Item(d, id), index); }
    // Runs the moves the kernel queued.
    void RunQueue() {
        for (int i = 0; i < 100; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            if (!more) break;
        }
    }
    // The message boxes shown, as "caption: text".
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) out.push_back(p.caption + ": " + p.text);
        return out;
    }
    static void Shot(QWidget* w, const char* name) {
        const std::string out = sim::TestOutputPath(name);
        if (!out.empty() && w) w->grab().save(QString::fromStdString(out));
    }
    template <class T> T& At(const char* name, std::uint32_t type, int index = 0) {
        return Param<T>(Controller(), name, type)[index];
    }
    std::int32_t& Int(const char* name, int index = 0) { return At<std::int32_t>(name, PARAM_INT32, index); }
    double& Dbl(const char* name, int index = 0) { return At<double>(name, PARAM_DOUBLE, index); }
    std::string& Str(const char* name, int index = 0) { return At<std::string>(name, PARAM_STRING, index); }

    static inline ui::UiApp* app_ = nullptr;
    std::unique_ptr<QWidget> host_;
};

} // namespace qor::test
