// The operator-input step of the test reporter with the "Operator Input" dialog: bypassed,
// answered modally (each button, and a close without a choice), shown without being modal during
// continuous operation and hidden again, and skipped where no dialog can be shown.
#include <gtest/gtest.h>

#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include <qor/os/clock.h>
#include <qor/sim/plugin_tree.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "zqhw/controller_base.h"
#include "zqhw/operator_input_ui.h"
#include "zqhw/test_records.h"

// Qt's keywords only after the COM headers.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace qor::ui;

namespace {

// Builds a real VT_BOOL, in which true is VARIANT_TRUE (-1), not 1.
CComVariant Bool(bool b) {
    CComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// One application object serves the whole test program, made on first use and never deleted. The
// arguments are static because Qt keeps references to argc and argv for the application's
// lifetime.
qor::ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "hardware_operator_input";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQHardwareTest");
    return *app;
}

// Gives each test a dialog factory, an empty prompt log and a reporter with known texts. The
// responder and the factory are shared by the whole process, so TearDown removes both.
class OperatorInput : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        zqhw::InstallOperatorInputUi();
        PromptService::clearLog();
        reporter.SetOperatorTexts("Board 1", "LED Test", "Is the LED green?");
    }
    void TearDown() override {
        // The tests' responders capture local variables by reference and must not outlive the test
        // body.
        PromptService::setResponder(nullptr);
        zqhw::SetOperatorDialogFactory(nullptr);
    }
    void Set(long token, bool value) { controller.SetVariable(token, Bool(value)); }

    CZQControllerBase controller{nullptr};
    // Declared after the controller it points to, so it is destroyed first.
    CZQTestReporter reporter{&controller};
};

TEST_F(OperatorInput, BypassAnswersSkippedWithoutADialog) {
    Set(controller.GetBypassOperatorInputToken(), true);
    // A bypassed question still returns 1, the result of an answered one. Only the answer 2 tells
    // that it was skipped, and the empty log proves that no prompt was raised.
    EXPECT_EQ(reporter.AskOperator(), 1);
    EXPECT_EQ(reporter.OperatorAnswer(), 2);
    EXPECT_TRUE(PromptService::log().empty());
}

// Presses each button through a scripted responder and checks the result and the answer. "Failed",
// for example, sets the outcome to 0 and ends the dialog with 1, so AskOperator gives 1 and
// OperatorAnswer 0. An answer of -1 in the table means that it is not checked, as a redo carries
// no verdict.
TEST_F(OperatorInput, ModalRunGivesTheOperatorsChoice) {
    struct Case {
        int button; // 0: no answer (closed without a choice)
        long result;
        long answer;
    } cases[] = {{zqhw::kOperatorPassedId, 1, 1},
                 {zqhw::kOperatorFailedId, 1, 0},
                 {zqhw::kOperatorRedoId, 2, -1},
                 {0, 2, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::string shown, history;
        PromptService::setResponder([&](Prompt& p) {
            EXPECT_EQ(p.kind, Prompt::ModalDialog);
            EXPECT_EQ(p.dialogId, int(zqhw::kOperatorInputDialogId));
            EXPECT_EQ(p.caption, "Operator Input");
            // The texts are read while the dialog is open and compared after the run, when its
            // controls no longer exist.
            shown = GetWindowText(p.dialog->GetDlgItem(zqhw::kOperatorPromptId));
            QWidget* list = p.dialog->GetDlgItem(zqhw::kOperatorHistoryId);
            EXPECT_EQ(GetItemCount(list), 1);
            history = GetItemText(list, 0);
            // A case without a button is played as Cancel, which RunModal turns into 2, the same
            // result as "Redo Test".
            return c.button ? c.button : IDCANCEL;
        });
        EXPECT_EQ(reporter.AskOperator(), c.result);
        if (c.answer >= 0) {
            EXPECT_EQ(reporter.OperatorAnswer(), c.answer);
        }
        EXPECT_EQ(reporter.InputState(), 0);
        EXPECT_EQ(shown, "Board 1::LED Test");
        EXPECT_EQ(history, "Is the LED green?");
    }
}

// Pins the splitting rules: a break after text starts a new line and a break at the very start
// does not split. The spaces before "then LED 2" are dropped.
TEST_F(OperatorInput, InstructionLinesSplitAtLineBreaksAfterText) {
    struct Case {
        const char* instruction;
        std::vector<std::string> lines;
    } cases[] = {{"a\nb", {"a", "b"}},
                 {"\nab", {"\nab"}},
                 {"Look at LED 1\n   then LED 2\nthen press Passed",
                  {"Look at LED 1", "then LED 2", "then press Passed"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instruction);
        reporter.SetOperatorTexts("Board 1", "LED Test", c.instruction);
        std::vector<std::string> shown;
        PromptService::setResponder([&](Prompt& p) {
            QWidget* list = p.dialog->GetDlgItem(zqhw::kOperatorHistoryId);
            for (int i = 0; i < GetItemCount(list); ++i)
                shown.push_back(GetItemText(list, i));
            return int(zqhw::kOperatorPassedId);
        });
        EXPECT_EQ(reporter.AskOperator(), 1);
        EXPECT_EQ(shown, c.lines);
    }
}

TEST_F(OperatorInput, AskedFromAWorkerThreadTheDialogRunsOnTheGuiThread) {
    std::atomic<bool> onGui{false};
    PromptService::setResponder([&](Prompt& p) {
        onGui = UiApp::isGuiThread();
        EXPECT_EQ(GetWindowText(p.dialog->GetDlgItem(zqhw::kOperatorFailedId)), "Failed");
        EXPECT_EQ(GetWindowText(p.dialog->GetDlgItem(zqhw::kOperatorPassedId)), "Passed");
        EXPECT_EQ(GetWindowText(p.dialog->GetDlgItem(zqhw::kOperatorRedoId)), "Redo Test");
        if (const std::string out = qor::sim::TestOutputPath("operator_input_201.png"); !out.empty())
            p.dialog->window()->grab().save(QString::fromStdString(out));
        return int(zqhw::kOperatorPassedId);
    });
    // The worker blocks until the GUI thread has run its dialog, so this thread must pump events
    // before it joins. Joining first would leave both threads waiting for each other.
    std::atomic<bool> done{false};
    long result = 0;
    std::thread worker([&] {
        result = reporter.AskOperator();
        done = true;
    });
    EXPECT_TRUE(UiApp::pumpUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_TRUE(onGui);
    EXPECT_EQ(result, 1);
    // The plain result variable is read only after join, which orders the worker's write before
    // this read.
    EXPECT_EQ(reporter.OperatorAnswer(), 1);
}

// With the first variable on, AskOperator returns at once with the answer 2 and leaves input state
// 2, the window being shown. A second call keeps that state. Setting the other variable brings the
// state back to 0 although the first is still on.
TEST_F(OperatorInput, ContinuousOperationShowsTheDialogUntilSwitchedOff) {
    Set(0x10001, true);
    EXPECT_EQ(reporter.AskOperator(), 1);
    EXPECT_EQ(reporter.OperatorAnswer(), 2);
    EXPECT_EQ(reporter.InputState(), 2);
    EXPECT_TRUE(PromptService::log().empty()); // nobody is asked
    auto* dlg = reporter.Dialog();
    ASSERT_NE(dlg, nullptr);

    // Still on: the dialog stays; test cleanup or continuous operation off hides it.
    EXPECT_EQ(reporter.AskOperator(), 1);
    EXPECT_EQ(reporter.InputState(), 2);
    Set(0x10002, true);
    EXPECT_EQ(reporter.AskOperator(), 1);
    EXPECT_EQ(reporter.InputState(), 0);
    EXPECT_EQ(reporter.OperatorAnswer(), 2);
}

// Uses the dialog class directly, without the reporter. ShowDialog has to come before
// EnableButtons, because the buttons exist only once the window is created.
TEST_F(OperatorInput, ModelessWindowHasItsButtonsDisabled) {
    COperatorInputDlg dlg;
    dlg.SetTexts("B", "T", "P");
    dlg.ShowDialog(true);
    dlg.EnableButtons(false);
    ASSERT_NE(dlg.window(), nullptr);
    EXPECT_TRUE(IsWindowVisible(dlg.window()));
    for (int id : {zqhw::kOperatorFailedId, zqhw::kOperatorPassedId, zqhw::kOperatorRedoId})
        EXPECT_FALSE(IsWindowEnabled(dlg.GetDlgItem(id))) << id;
    EXPECT_EQ(GetWindowText(dlg.GetDlgItem(zqhw::kOperatorPromptId)), "B::T");
    dlg.ShowDialog(false);
    EXPECT_FALSE(IsWindowVisible(dlg.window()));
}

// The visible modeless "Operator Input" window, if any.
QWidget* OperatorWindow() {
    // The reporter's window is not reachable from the test, so it is found by visibility and
    // title.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Operator Input") return w;
    return nullptr;
}

QPushButton* Button(QWidget* window, const char* text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

bool HasLabel(QWidget* window, const char* text) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// A fixture test's question from its worker thread: the modeless window on the GUI thread shows
// "test::step" and the instruction, with "Redo Test" disabled; the operator's button ends the wait.
TEST_F(OperatorInput, PromptOperatorAsksOnTheModelessWindowUntilAnswered) {
    // Declared before the scope that installs it, so the clock is still alive when that scope
    // ends.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    struct Case {
        const char* button;
        HRESULT result;
    } cases[] = {{"Passed", S_OK}, {"Failed", E_FAIL}};
    zqhw::CZQTestRecordWriter writer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        std::atomic<bool> done{false};
        // S_FALSE is neither of the expected results, so a value the worker did not set cannot
        // pass the check.
        HRESULT hr = S_FALSE;
        std::thread worker([&] {
            hr = writer.PromptOperator("Velloran", "LED Test", "Is LED 1 green?");
            done = true;
        });
        QWidget* window = nullptr;
        // The worker sets the window up in separate calls to the GUI thread, so a visible window
        // may still be half prepared. The condition therefore waits for the label and for "Redo
        // Test" to be disabled before anything is checked or clicked.
        const bool shown = UiApp::pumpUntil(
            [&] {
                window = OperatorWindow();
                return window && HasLabel(window, "Velloran::LED Test") && Button(window, "Redo Test") &&
                       !Button(window, "Redo Test")->isEnabled();
            },
            2000);
        EXPECT_TRUE(shown);
        if (shown) {
            EXPECT_TRUE(Button(window, "Passed")->isEnabled());
            EXPECT_TRUE(Button(window, "Failed")->isEnabled());
            auto* list = window->findChild<QListWidget*>();
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->count(), 1);
            EXPECT_EQ(list->item(0)->text().toStdString(), "Is LED 1 green?");
            // The picture is saved in the "Passed" case only, and only when an output path is
            // given.
            if (const std::string out = qor::sim::TestOutputPath("operator_input_201_modeless.png");
                !out.empty() && c.result == S_OK)
                window->grab().save(QString::fromStdString(out));
            EXPECT_FALSE(done.load()); // still waiting for the operator
            // The click stores 1 or 0 over the -1 in the window's outcome. That ends the worker's
            // wait, and PromptOperator returns S_OK for "Passed" or E_FAIL for "Failed".
            Button(window, c.button)->click();
        } else if (window) {
            window->hide(); // let the worker end
        }
        EXPECT_TRUE(UiApp::pumpUntil([&] { return done.load(); }, 30000));
        worker.join();
        EXPECT_EQ(hr, c.result);
    }
}

// Stands outside the fixture, whose SetUp would install the dialog factory. With no factory the
// reporter gives the same result 1 and answer 2 as a bypass, so a test run without a window system
// does not block.
TEST(OperatorInputNoUi, SkippedWhenNoDialogCanBeShown) {
    zqhw::SetOperatorDialogFactory(nullptr);
    CZQControllerBase controller(nullptr);
    CZQTestReporter reporter(&controller);
    EXPECT_EQ(reporter.AskOperator(), 1);
    EXPECT_EQ(reporter.OperatorAnswer(), 2);
    EXPECT_EQ(reporter.InputState(), 0);
}

} // namespace
