// A board test of the second-generation controller that asks the operator: the "Operator Input"
// dialog runs (offscreen) on the GUI thread while the controller's worker waits, and its answer
// becomes the test's result; "Redo Test" sends the test again.
#include <qor/ui/app.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

#include "../q57_support.h"
#include "zqhw/operator_input_ui.h"

using namespace ccdctl;
using namespace zqhw;
using namespace qor::ui;

namespace {

// Builds the application object on first use and leaves it alive until the process ends, so its
// destructor does not run at static teardown. The arguments are static too and last as long.
qor::ui::UiApp& App() {
    static int argc = 1;
    static char name[] = "hardware_ccd_operator";
    static char* argv[] = {name, nullptr};
    static auto* app = new UiApp(argc, argv, "ZQHardwareCcdTest");
    return *app;
}

TEST(Q57Operator, TheOperatorsAnswerIsTheTestResult) {
    App();
    zqhw::InstallOperatorInputUi();
    // `buttons` holds the answers in the order given, and `sent` is how often Z804 must reach the
    // controller: one redo before the pass makes 2.
    struct Case {
        std::vector<int> buttons;
        LONG status;
        std::string text;
        size_t sent;
    } cases[] = {
        {{kOperatorPassedId}, 1, "OPERATOR PASSED\tOPERATOR INPUTIs the LED green?", 1},
        {{kOperatorFailedId}, 0, "OPERATOR FAILED\tOPERATOR INPUTIs the LED green?", 1},
        {{kOperatorRedoId, kOperatorPassedId}, 1, "OPERATOR PASSED\tOPERATOR INPUTIs the LED green?", 2},
    };
    int port = 50;
    for (const Case& c : cases) {
        Q57Rig rig("2.9", port++);
        rig.folder.WriteQ57Sets({1, 2, 3, 4, 5});
        // The replies describe one board, 1, with one test, 4, and a leading -1 ends each list.
        // StartTest(1, 4) below relies on these numbers. Z804 gets one reply per button press,
        // since a redo asks the controller again.
        rig.sim->QueueReplies("Z800", {"1,Main Board"});
        rig.sim->QueueReplies("Z801", {"-1,End Of List"});
        rig.sim->QueueReplies("Z802", {"4,LED"});
        rig.sim->QueueReplies("Z803", {"-1,End Of List"});
        rig.sim->QueueReplies("Z804",
                              std::vector<std::string>(c.buttons.size(), "10,Check LED\tIs the LED green?"));
        CComPtr<IZQSimpleDiagnosticProtocol> diag;
        rig.link->itf->QueryInterface(IZQSimpleDiagnosticProtocol::uuid, reinterpret_cast<void**>(&diag));
        DiagSink sink;
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(rig.link->itf, &sink, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie), S_OK);
        VARIANT_BOOL ok = 0;
        ASSERT_EQ(diag->InitializeDiagnostics(&ok), S_OK);
        CComVariant selector;
        BSTR d = nullptr;
        LONG type = 0;
        // GetVariable supplies the selector that SetVariable needs to point the controller at this
        // rig's folder.
        diag->GetVariable(rig.ctrl->ConfigPathToken(), &d, &selector, &type);
        SysFreeString(d);
        diag->SetVariable(selector.lVal, CComVariant(rig.folder.WindowsPath().c_str()));

        size_t asked = 0;
        std::string prompt, history;
        PromptService::setResponder([&](Prompt& p) {
            EXPECT_TRUE(UiApp::isGuiThread());
            prompt = GetWindowText(p.dialog->GetDlgItem(kOperatorPromptId));
            history = GetItemText(p.dialog->GetDlgItem(kOperatorHistoryId), 0);
            // An unexpected further prompt repeats the last answer instead of running off the
            // list, and the count then gives it away: with one button, a second prompt uses index
            // min(1, 0) = 0 and leaves `asked` at 2.
            return c.buttons.at(std::min(asked++, c.buttons.size() - 1));
        });
        ASSERT_EQ(diag->StartTest(1, 4), S_OK);
        // The dialog runs on this thread, so the wait has to pump messages; a plain wait would
        // block the worker that needs the answer.
        EXPECT_TRUE(UiApp::pumpUntil([&] { return !sink.Completed().empty(); }, 10000));
        // The responder captures locals of this pass by reference, so it has to be gone before
        // they are.
        PromptService::setResponder(nullptr);
        auto done = sink.Completed();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, c.status);
        EXPECT_EQ(done[0].text, c.text);
        EXPECT_EQ(done[0].board, 1);
        EXPECT_EQ(done[0].test, 4);
        EXPECT_EQ(asked, c.buttons.size());
        EXPECT_EQ(prompt, "Main Board::LED");
        EXPECT_EQ(history, "Is the LED green?");
        EXPECT_EQ(rig.sim->LinesOf("Z804").size(), c.sent);
        AtlUnadvise(rig.link->itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
    }
    zqhw::SetOperatorDialogFactory(nullptr);
}

} // namespace
