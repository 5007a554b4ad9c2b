// The "Extended range" dialog of "Source.Multi" driven by control id: the windows, the mode
// bits, the time unit switch, refusals and cancel.

#include <QAbstractButton>
#include <QWidget>

#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "ui_harness.h"
#include "ui_ids.h"

namespace qor::acquitest {
namespace {
// The dialog's control ids stay in this file (a folder's test sources may be compiled as one unit).
namespace ui_extended_range_test {

using namespace acq::ids::extended_range;

class ExtendedRangeTest : public AcqUiTest {
protected:
    IQorObject* Multi() { return Find("Source.Multi", "Main"); }
    // Four values belong to each window, beginning with From, To and time. Window 0 starts at
    // index 0 and window 1 at 4, so Params()[6] is the time of window 1.
    double* Params() { return Param<double>(Multi(), "MultiParams", PARAM_DOUBLE); }
    // A low bit marks each window in use, bit 0 for window 0, and 0x1000 stands for several
    // windows.
    std::uint32_t* Mode() { return Param<std::uint32_t>(Multi(), "MultiMode", PARAM_UINT32); }
    std::uint32_t* Sizes() { return Param<std::uint32_t>(Multi(), "MultiSizes", PARAM_UINT32); }
    std::string Unit() { return *Param<std::string>(Multi(), "MultiUnit", PARAM_STRING); }
    // The id must belong to a button, as the cast result is used unchecked. Qt ignores a click on
    // a disabled button, so a control has to be enabled before it is clicked.
    static void Click(QWidget* d, int id) { qobject_cast<QAbstractButton*>(ui::GetDlgItem(d, id))->click(); }
    void Open() { ASSERT_EQ(kOk, Commander()->OnCommand(5, nullptr)); }
    // The message boxes shown since the test began.
    static std::vector<std::string> Messages() {
        // The log holds other kinds of prompts too, so they are filtered out. After clearLog only
        // the boxes shown since then are returned.
        std::vector<std::string> texts;
        for (const ui::Prompt& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) texts.push_back(p.text);
        return texts;
    }
};

TEST_F(ExtendedRangeTest, WindowsAndOptionsBecomeTheSourcesParameters) {
    std::string from, to, time;
    // Each flag starts with the opposite of the expected result, so the checks fail if the
    // callback does not run.
    bool editsBefore = true, editsAfter = false, overlapBefore = true;
    Answer([&](QWidget* d) {
        from = Text(d, kFrom), to = Text(d, kTo), time = Text(d, kTime + 4);
        editsBefore = Enabled(d, kFrom), overlapBefore = Enabled(d, kOverlap);
        // The mode goes first because the window edits are disabled for a single window. Each
        // window's controls have consecutive ids, so kFrom + 1 is the From of the second window.
        Select(d, kMultiMode, 1);
        Click(d, kUse);
        Click(d, kUse + 1);
        // Window 1 was switched on and window 2 was not, which shows that the edits follow their
        // own window's switch and not just the mode.
        editsAfter = Enabled(d, kFrom + 1) && !Enabled(d, kFrom + 2);
        SetText(d, kFrom + 1, "410");
        SetText(d, kTo + 1, "470.5");
        SetText(d, kTime + 1, "50");
        SetText(d, kOverlap, "40");
        Select(d, kSubPixel, 2);
        Click(d, kCombine); // off
        Click(d, kAdjust);  // on
    });
    Open();
    ASSERT_EQ(1, answered());
    EXPECT_EQ("300", from);
    EXPECT_EQ("380", to);
    EXPECT_EQ("100", time);
    EXPECT_FALSE(editsBefore); // single window: nothing to edit
    EXPECT_FALSE(overlapBefore);
    EXPECT_TRUE(editsAfter);
    // The 0x3 comes from the two windows in use, bits 0 and 1. The whole value is compared, so an
    // unexpected extra bit fails too.
    EXPECT_EQ(0x30000u | 0x1000u | 0x8000u | 0x3u, *Mode());
    EXPECT_DOUBLE_EQ(410, Params()[4]);
    EXPECT_DOUBLE_EQ(470.5, Params()[5]);
    EXPECT_DOUBLE_EQ(50, Params()[6]);
    // Window 0 was switched on but not edited, so its From must keep its value.
    EXPECT_DOUBLE_EQ(300, Params()[0]);
    EXPECT_EQ(40u, Sizes()[0]);
    EXPECT_EQ(2u, Sizes()[1]);
    EXPECT_EQ("nm", Unit());

    // Auto scanning sets both bits; opening again shows the stored choices.
    int mode = -1, sub = -1;
    Answer([&](QWidget* d) {
        mode = Selection(d, kMultiMode), sub = Selection(d, kSubPixel);
        Select(d, kMultiMode, 2);
    });
    Open();
    EXPECT_EQ(1, mode);
    EXPECT_EQ(2, sub);
    // Only the two mode bits, 0x1000 and 0x4000, are compared here; the options stored by the
    // first dialog are masked out.
    EXPECT_EQ(0x5000u, *Mode() & 0x5000u);
}

TEST_F(ExtendedRangeTest, TimeUnitSwitchConvertsWithTheExposure) {
    // With an exposure of 2.0 s, the time 100 turns into 100 / 100 * 2.0 = 2 seconds and back into
    // 100. The last switch leaves seconds selected, so OK stores 2.0 together with the bit
    // 0x40000.
    Param<double>(Commander(), "AccExpo", PARAM_DOUBLE)[1] = 2.0;
    *Mode() = 0x1000 | 0x1;
    std::string seconds, back;
    Answer([&](QWidget* d) {
        Select(d, kTimeUnit, 1);
        seconds = Text(d, kTime);
        Select(d, kTimeUnit, 0);
        back = Text(d, kTime);
        Select(d, kTimeUnit, 1);
    });
    Open();
    EXPECT_EQ("2", seconds);
    EXPECT_EQ("100", back);
    EXPECT_EQ(0x40000u, *Mode() & 0x40000u);
    EXPECT_DOUBLE_EQ(2.0, Params()[2]);

    // Stored in seconds, shown in seconds.
    std::string shown;
    // Answer 2 closes the dialog with Cancel, so this second look cannot change what was stored.
    Answer([&](QWidget* d) { shown = Text(d, kTime); }, 2);
    Open();
    EXPECT_EQ("2", shown);
}

TEST_F(ExtendedRangeTest, BadInputIsRefusedAndCancelChangesNothing) {
    *Mode() = 0x1000 | 0x1;
    struct Case {
        int id;
        const char* text;
        const char* message; // part of the refusal
    } cases[] = {
        {kTo, "300", "From and To differ"}, {kTime, "-5", ""}, {kFrom, "abc", ""}, {kOverlap, "-1", ""}};
    for (const Case& c : cases) {
        // Cleared for each case, so that the last message belongs to this case and not to the one
        // before.
        ui::PromptService::clearLog();
        Answer([&](QWidget* d) {
            SetText(d, c.id, c.text);
            Click(d, kReturn);
        });
        Open();
        EXPECT_EQ(0x1001u, *Mode()) << c.text;
        // Checks To in particular because the first case sets it to 300, the same as From; the
        // refused value must not reach the parameters.
        EXPECT_DOUBLE_EQ(380, Params()[1]) << c.text;
        const auto texts = Messages();
        ASSERT_FALSE(texts.empty()) << c.text;
        EXPECT_NE(std::string::npos, texts.back().find(c.message)) << texts.back();
    }
    // No window chosen for several windows.
    ui::PromptService::clearLog();
    // Window 0 is the only one in use, so this click switches it off and leaves several-window
    // mode without a window.
    Answer([&](QWidget* d) { Click(d, kUse); });
    Open();
    EXPECT_EQ(0x1001u, *Mode());
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(std::string::npos, Messages().back().find("at least one window"));
    // Cancel.
    Answer(
        [&](QWidget* d) {
            // One edit and one mode change are made, so the two checks below show that Cancel
            // drops both kinds of input.
            SetText(d, kFrom, "500");
            Select(d, kMultiMode, 0);
        },
        2);
    Open();
    EXPECT_EQ(0x1001u, *Mode());
    EXPECT_DOUBLE_EQ(300, Params()[0]);
}

} // namespace ui_extended_range_test
} // namespace
} // namespace qor::acquitest
