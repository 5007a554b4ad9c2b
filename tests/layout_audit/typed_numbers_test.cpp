// Typed numbers in the shipped program. Every window a layout audit opens in its owner (the
// windows of every module's template and those built in code, as the template audit requires) is
// given hostile texts in each number field by the layout audit itself (ui::audit::TryTypedNumbers,
// findings of kind "typed-number"); this program's audits open the program's windows over its
// emulated instrument, whose kernel counts every move and change. Here: the bars of the main
// window, which no window audit opens, and Acquisition > Detector's opening.
#include "layout_audit_support.h"

#include <QAction>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"

namespace qor::layouttest {
namespace {

std::vector<std::string> BoxesSince(size_t from) {
    std::vector<std::string> out;
    const auto log = ui::PromptService::log();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].kind == ui::Prompt::MessageBox) out.push_back(log[i].text);
    return out;
}

// Acquisition > Detector as the operator opens it: the panel of the main detector inside it picks
// its ADC as it opens, which is no choice of the operator's and asks nothing (the panel's Shift
// field opens empty of a number until then); OK with a Shift that is no number is refused with one
// message, and the dialog stays.
TEST_F(ProgramAudit, DetectorOpensWithoutAMessageAndRefusesWithOne) {
    QAction* item = MenuItem({"Acquisition", "Detector"});
    ASSERT_NE(item, nullptr);
    constexpr int kShift = 19004; // the Orvella panel's Shift
    const size_t start = ui::PromptService::log().size();
    bool seen = false, shift = false, stays = false;
    std::vector<std::string> atOpening, onOk;
    ui::Responder previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind == ui::Prompt::MessageBox) return ui::IDOK;
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog || seen) return -1;
        seen = true;
        atOpening = BoxesSince(start);
        for (QLineEdit* edit : p.dialog->window()->findChildren<QLineEdit*>())
            if (ui::GetDlgCtrlID(edit) == kShift && edit->isVisibleTo(p.dialog->window())) {
                shift = true;
                ui::SetWindowText(edit, "12abc");
                const size_t before = ui::PromptService::log().size();
                p.dialog->OnCommand(ui::IDOK, ui::BN_CLICKED);
                onOk = BoxesSince(before);
                stays = !p.dialog->ended();
                break;
            }
        return ui::IDCANCEL;
    });
    item->trigger();
    Idle(2);
    ui::PromptService::setResponder(previous);
    ASSERT_TRUE(seen) << "no dialog opened";
    EXPECT_TRUE(atOpening.empty()) << atOpening.front();
    ASSERT_TRUE(shift) << "no Shift field in the dialog";
    EXPECT_EQ(onOk.size(), 1u);
    if (!onOk.empty()) EXPECT_NE(onOk.front().find("Shift"), std::string::npos) << onOk.front();
    EXPECT_TRUE(stays);
}

// The bars of the main window (the instrument's motors, the acquisition's times): each bar's
// widget is tried as a window of its own (Enter, leaving the field; the bars have no OK).
TEST_F(ProgramAudit, MainWindowBarsRefuseTypedTextThatIsNoNumber) {
    std::vector<ui::audit::Finding> found;
    int bars = 0;
    for (QWidget* w : Frame()->findChildren<QWidget*>()) {
        if (!ui::Dialog::FromWindow(w) || w->isWindow() || !w->isVisibleTo(Frame())) continue;
        bool inner = false; // a bar inside a bar is tried with the outer one
        for (QWidget* p = w->parentWidget(); p && p != Frame(); p = p->parentWidget())
            inner = inner || ui::Dialog::FromWindow(p) != nullptr;
        if (inner) continue;
        ++bars;
        for (auto& f : ui::audit::TryTypedNumbers(w, "bar " + ui::GetWindowText(w)))
            found.push_back(f);
    }
    EXPECT_GT(bars, 0) << "no bar found in the main window";
    EXPECT_TRUE(found.empty()) << ui::audit::Describe(found);
}

} // namespace
} // namespace qor::layouttest
