// The board diagnostics' dialogs as an operator meets them, on a real X server: a production test
// client (zqhw_diag_client --gui) installs the UI layer's dialogs and loads the built
// ZQHardware.so. The line-scan fixture shows "Select Head Board Type" (204): Enter picks the
// Toshiba board, the clock test asks in "Operator Input" (201), "Passed" is clicked each time and
// the transcript says "OPERATOR PASSED" and "Passed". The power-supply fixture shows its board
// selection (205): the TE board's button and OK, Enter confirms the known-good board, the LED
// question is passed, and "I2C Tests" pass. Pictures of 204 and 205 go to the test output folder.
// One suite of each other fixture (TE, compact CCD, Velloran pre-amp board) runs the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_driver.h"

using qor::smoke::GuiDriver;

namespace {

// Where a control of a dialog template sits on the screen: the window spans the template's width
// and height in dialog units, so a point in dialog units scales with the window.
QPoint DialogPoint(const QRect& window, int dluWidth, int dluHeight, int x, int y) {
    return {window.x() + window.width() * x / dluWidth, window.y() + window.height() * y / dluHeight};
}

void Picture(GuiDriver& gui, const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    if (!out) return;
    std::filesystem::create_directories(out);
    EXPECT_TRUE(gui.Screenshot(std::string(out) + "/hardware_smoke_" + name + ".png")) << gui.error();
}

// Answers "Passed" in every "Operator Input" window until the client ends, and Enter (OK) in
// every box whose title matches `boxes` (none when empty); its exit code.
int PassEveryOperatorQuestion(GuiDriver& gui, int* asked, const std::string& boxes = {},
                              int* boxesAnswered = nullptr) {
    for (int i = 0; i < 600 && gui.ProgramRunning(); ++i) {
        if (!boxes.empty()) {
            const std::string box = gui.FindWindow(boxes);
            if (!box.empty() && gui.AnswerBox(box, "Return")) {
                if (boxesAnswered) ++*boxesAnswered;
                // This box goes once the client takes the key (the next may have the same title).
                for (int j = 0; j < 50; ++j) {
                    const auto shown = gui.FindWindows(boxes);
                    if (std::find(shown.begin(), shown.end(), box) == shown.end()) break;
                    usleep(50 * 1000);
                }
            }
        }
        const std::string w = gui.FindWindow("^Operator Input$");
        if (!w.empty()) {
            // "Passed": 159,52 (42 x 19) of the 360 x 166 template.
            const QPoint p = DialogPoint(gui.WindowRect(w), 360, 166, 180, 61);
            if (gui.ClickAt(p.x(), p.y())) ++*asked;
            // The next question's window opens at the same place: the pointer leaves first (a
            // synchronous move to where the pointer already is waits for a motion that never comes).
            gui.MoveTo(p.x(), p.y() + 200);
            // The window goes once the client takes the click.
            for (int j = 0; j < 50 && gui.FindWindow("^Operator Input$") == w; ++j)
                usleep(50 * 1000);
        }
        usleep(100 * 1000);
    }
    int code = -1;
    EXPECT_TRUE(gui.WaitForExit(&code)) << gui.error();
    return code;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& exact) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), exact));
}

bool StartClient(GuiDriver& gui, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--gui", "--out", gui.Path("transcript.txt")};
    all.insert(all.end(), args.begin(), args.end());
    // The client runs from the test programs' folder (an absolute name) and loads the servers of
    // QOR_BIN into a registry sandbox of its own, so the driver's copy of the program folder is
    // not needed: an empty one stands in, with the folders the driver's environment names.
    std::error_code ec;
    for (const char* folder : {"program", "data", "home/.config", "run"})
        std::filesystem::create_directories(gui.Path(folder), ec);
    std::filesystem::permissions(gui.Path("run"), std::filesystem::perms::owner_all, ec);
    return gui.StartServer() && gui.Start(ZQHW_DIAG_CLIENT, all);
}

TEST(DiagDialogs, HeadBoardChoiceAndOperatorPassedOnTheLineScanFixture) {
    GuiDriver gui;
    ASSERT_TRUE(StartClient(gui, {"--fixture", "lscan", "--start", "1,17"})) << gui.error();
    const std::string choose = gui.WaitForWindow("^Select Head Board Type$");
    ASSERT_FALSE(choose.empty()) << gui.error() << " " << gui.VisibleWindowNames();
    Picture(gui, "204_head_board");
    // Enter: the default button, the Toshiba board.
    ASSERT_TRUE(gui.AnswerBox(choose, "Return")) << gui.error();
    int asked = 0;
    EXPECT_EQ(PassEveryOperatorQuestion(gui, &asked), 0);
    const auto lines = Lines(gui.Path("transcript.txt"));
    EXPECT_EQ(Count(lines, "BOARD\t1\tMain Processor Board"), 1u);
    EXPECT_EQ(Count(lines, "STATUS\t0\t[Main Processor Board:Clock Test]\\n"), 1u);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(Count(lines, "STATUS\t0\t\tOPERATOR INPUT={VAL:OPERATOR PASSED}"), static_cast<size_t>(asked));
    EXPECT_EQ(Count(lines, "STATUS\t0\t\tOPERATOR INPUT={VAL:OPERATOR FAILED}"), 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("COMPLETE\t1\t17\t1\tPassed \t DURATION={TIME(Sec):", 0), 0u)
        << lines.back();
}

TEST(DiagDialogs, TEBoardChosenInTheBoardSelectionPassesTheI2CTests) {
    GuiDriver gui;
    ASSERT_TRUE(StartClient(gui, {"--fixture", "psfix", "--start", "5,46"})) << gui.error();
    const std::string select = gui.WaitForWindow("^Velloran TE/Power Supply Test Fixture Board Selection$");
    ASSERT_FALSE(select.empty()) << gui.error() << " " << gui.VisibleWindowNames();
    Picture(gui, "205_board_selection");
    const QRect r = gui.WindowRect(select);
    // The TE board's button (15,33 of the 258 x 94 template), then OK (105,73; 50 x 14).
    const QPoint te = DialogPoint(r, 258, 94, 19, 38);
    const QPoint ok = DialogPoint(r, 258, 94, 130, 80);
    ASSERT_TRUE(gui.ClickAt(te.x(), te.y())) << gui.error();
    ASSERT_TRUE(gui.ClickAt(ok.x(), ok.y())) << gui.error();
    // "Has a Known Good Power Supply Board ... ?": Enter answers Yes. The box has no caption of
    // its own.
    ASSERT_TRUE(gui.WaitAndAnswerBox("^Error$")) << gui.error() << " " << gui.VisibleWindowNames();
    int asked = 0;
    EXPECT_EQ(PassEveryOperatorQuestion(gui, &asked), 0);
    const auto lines = Lines(gui.Path("transcript.txt"));
    EXPECT_EQ(Count(lines, "BOARD\t5\tTE Board Diagnostics"), 1u);
    EXPECT_EQ(Count(lines, "STATUS\t0\t[TE Board Diagnostics:I2C Tests]\\n"), 1u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("DACTemperature Lock Bit Detection Count: 10") != std::string::npos;
    }));
    EXPECT_GE(asked, 1); // the LED question of the TE board
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("COMPLETE\t5\t46\t1\tPassed \t DURATION={TIME(Sec):", 0), 0u)
        << lines.back();
}

// One suite of each of the other fixtures through its dialogs: the TE fixture's LM75 test (no
// question), the compact CCD board's clock tests (fourteen waveform questions, each passed), the
// compact fixture's translator square wave and supply synchronisation (one question each) and the
// Velloran pre-amp board's gain test (the low-noise jumper's two boxes answered with OK, which put
// the jumper in and take it out again, and the square wave passed). Each ends "Passed".
TEST(DiagDialogs, OneSuiteOfEachFixturePassesWithItsDialogsAnswered) {
    const struct {
        std::vector<std::string> args;
        const char* boxes; // boxes answered with Enter
        int questions, boxCount;
        const char* board; // the BOARD line
        const char* shown; // the lines of the operator's passes (ending "Passed") contain this
        size_t shownCount;
        const char* passed; // how the COMPLETE line begins
    } suites[] = {
        {{"--fixture", "te", "--start", "5,6"},
         "",
         0,
         0,
         "BOARD\t5\tTE Cooler/Shutter Control Board (ZQ ASSY# 861301)",
         "",
         0,
         "COMPLETE\t5\t6\t1\tPassed"},
        {{"--fixture", "compact", "--start", "8,14"},
         "",
         14,
         0,
         "BOARD\t8\tCOMPACT CCD Board",
         "Verify Waveform \tVerify the ",
         14,
         "COMPLETE\t8\t14\t1\tPassed"},
        // The compact fixture's own boards: the translator's square wave, the supply board's
        // synchronisation (a modal question).
        {{"--fixture", "compact", "--board", "translator", "--start", "5,23"},
         "",
         1,
         0,
         "BOARD\t5\tTRANSLATOR Board",
         "Tranlator Board Square Wave Generator Test \tPassed",
         1,
         "COMPLETE\t5\t23\t1\tPassed"},
        {{"--fixture", "compact", "--board", "ps", "--start", "7,21"},
         "",
         1,
         0,
         "BOARD\t7\tCOMPACT CCD PS Board",
         "Synchronization Test \tRefer to the Test Procedure",
         1,
         "COMPLETE\t7\t21\t1\tPassed"},
        // With the jumper left out the low-noise rows fail: the pass shows the boxes were followed.
        {{"--fixture", "velloran", "--board", "preamp", "--start", "1,41"},
         "^Low Noise Test$",
         1,
         2,
         "BOARD\t1\tVelloran Pre Amp Board",
         "Square Wave Verification \tPassed",
         1,
         "COMPLETE\t1\t41\t1\tPassed"},
    };
    for (const auto& suite : suites) {
        SCOPED_TRACE(suite.args[1]);
        GuiDriver gui;
        ASSERT_TRUE(StartClient(gui, suite.args)) << gui.error();
        int asked = 0, boxes = 0;
        EXPECT_EQ(PassEveryOperatorQuestion(gui, &asked, suite.boxes, &boxes), 0);
        EXPECT_EQ(asked, suite.questions);
        EXPECT_EQ(boxes, suite.boxCount);
        const auto lines = Lines(gui.Path("transcript.txt"));
        EXPECT_EQ(Count(lines, suite.board), 1u);
        const auto passes = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return *suite.shown && l.find(suite.shown) != std::string::npos && l.size() >= 6 &&
                   l.compare(l.size() - 6, 6, "Passed") == 0;
        });
        EXPECT_EQ(static_cast<size_t>(passes), suite.shownCount);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(suite.passed, 0), 0u) << lines.back();
    }
}

} // namespace
