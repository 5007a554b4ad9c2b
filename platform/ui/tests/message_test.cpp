// One prompt service for message boxes: scripted answers first, the responder next, and the
// default button when nobody can answer (tests and headless runs never block).
#include <gtest/gtest.h>

#include "qor/ui/message.h"
#include "support/test_app.h"

using namespace qor::ui;

TEST(PromptService, HeadlessAnswersWithTheDefaultButton) {
    test::App();
    PromptService::clearLog();
    ASSERT_TRUE(PromptService::headless());
    struct Case {
        unsigned type;
        int answer;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL | MB_TASKMODAL, IDOK},
                 {MB_YESNO, IDYES},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_YESNO | MB_DEFBUTTON2, IDNO},
                 {MB_RETRYCANCEL, IDRETRY}};
    for (const auto& c : cases)
        EXPECT_EQ(PromptService::messageBox(nullptr, "text", "Error", c.type), c.answer);
    EXPECT_EQ(PromptService::log().size(), std::size(cases));
}

TEST(PromptService, QueuedAnswersComeBeforeTheResponder) {
    test::App();
    PromptService::clearLog();
    PromptService::setResponder([](Prompt& p) { return p.text == "ask" ? IDNO : -1; });
    PromptService::pushAnswer(IDCANCEL);
    EXPECT_EQ(PromptService::messageBox(nullptr, "ask", "Mapping", MB_YESNO), IDCANCEL);
    EXPECT_EQ(PromptService::messageBox(nullptr, "ask", "Mapping", MB_YESNO), IDNO);
    // A responder that declines leaves the default.
    EXPECT_EQ(PromptService::messageBox(nullptr, "other", "Mapping", MB_OKCANCEL), IDOK);
    PromptService::setResponder(nullptr);
    const auto log = PromptService::log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].caption, "Mapping");
    EXPECT_EQ(log[1].answer, IDNO);
}
