// The picker's palette window driven through the prompt service: every choice closes it with
// OK, "x" cancels, and the window opens where it is asked, inside the desktop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <functional>

#include "qor/display/picker_palette.h"
#include "qor/os/resources.h"
#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/qt_app.h"

using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;
using qor::os::res::IDCANCEL;
using qor::os::res::IDOK;

namespace {

// The responder belongs to the prompt service and not to a test, so the fixture clears it after
// each one. Some tests install lambdas that capture their locals by reference, and these must not
// be called once the test has returned.
class PaletteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_palette"); }
    void TearDown() override { ui::PromptService::setResponder(nullptr); }

    // Runs the window with a responder that may act on it; returns DoModal's result.
    static int Run(CGdiPickerDialog& dlg, std::function<int(ui::Dialog&)> act) {
        // The callback is copied into the responder, because the responder stays installed after
        // Run returns. A prompt that is not a modal dialog, or has no dialog object, gets -1 and
        // never reaches act.
        ui::PromptService::setResponder([act](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            return act(*p.dialog);
        });
        return dlg.DoModal();
    }
};

TEST_F(PaletteTest, SwatchColoursFollowTheCubeAndTheMiddleIsTheButtonFace) {
    // The cube colours fit offset = r + 3g + 9b with the levels 0, 127 and 255: offset 3 is one
    // step of green, offset 18 is two steps of blue.
    EXPECT_EQ(os::RGB(0, 0, 0), SwatchColor(IDC_PALETTE_SWATCH_FIRST));
    EXPECT_EQ(os::RGB(127, 0, 0), SwatchColor(IDC_PALETTE_SWATCH_FIRST + 1));
    EXPECT_EQ(os::RGB(0, 127, 0), SwatchColor(IDC_PALETTE_SWATCH_FIRST + 3));
    EXPECT_EQ(os::RGB(0, 0, 255), SwatchColor(IDC_PALETTE_SWATCH_FIRST + 18));
    EXPECT_EQ(os::RGB(255, 255, 255), SwatchColor(IDC_PALETTE_SWATCH_LAST));
    EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNFACE), SwatchColor(24014));
    // These two ids lie equally far below and above the middle swatch 24014, and get a plain grey
    // instead of a cube colour.
    EXPECT_EQ(os::RGB(175, 175, 175), SwatchColor(24000));
    EXPECT_EQ(os::RGB(175, 175, 175), SwatchColor(24028));
}

TEST_F(PaletteTest, EveryChoiceClosesWithOk) {
    // The first numbers go into the constructor, act plays the user, and the out fields are what
    // the dialog must report after IDOK.
    struct Case {
        const char* what;
        int kind, style, fill, width;
        std::function<int(ui::Dialog&)> act;
        int result;
        os::COLORREF color;
        int outStyle, outFill, outWidth;
    };
    // Every case starts from red, so a row that expects red shows that its choice left the colour
    // alone. The first row picks that same red, so what it proves is the fill going from 15 to 0.
    const os::COLORREF red = os::RGB(255, 0, 0);
    const Case cases[] = {
        {"a colour while the fill is none gives a solid fill", 2, 0, 15, 1,
         [](ui::Dialog&) { return IDC_PALETTE_SWATCH_FIRST + 2; }, int(IDOK), os::RGB(255, 0, 0), 0, 0, 1},
        {"the middle swatch gives the button face", 3, 0, 0, 1, [](ui::Dialog&) { return 24014; }, int(IDOK),
         ui::GetSysColor(ui::COLOR_BTNFACE), 0, 0, 1},
        {"None gives a null pen and a hollow fill", 0, 0, 0, 2, [](ui::Dialog&) { return IDC_PALETTE_NONE; },
         int(IDOK), red, 5, 15, 2},
        {"selecting width 3 closes with width 3", 0, 2, 0, 1,
         [](ui::Dialog& d) {
             // The list index is zero-based, so 2 selects width 3. The act then returns 0, which
             // is not IDOK, so the OK result has to come from the handling of CBN_SELCHANGE.
             ui::SetCurSel(d.GetDlgItem(IDC_PALETTE_WIDTH), 2);
             d.OnCommand(IDC_PALETTE_WIDTH, ui::CBN_SELCHANGE);
             return 0;
         },
         int(IDOK), red, 2, 0, 3},
        {"a line style", 0, 0, 0, 1,
         [](ui::Dialog& d) {
             // Here the index is the pen style itself: entry 3 comes back as style 3.
             ui::SetCurSel(d.GetDlgItem(IDC_PALETTE_STYLE), 3);
             d.OnCommand(IDC_PALETTE_STYLE, ui::CBN_SELCHANGE);
             return 0;
         },
         int(IDOK), red, 3, 0, 1},
        {"a hatched fill over a hollow one", 2, 0, 15, 1,
         [](ui::Dialog& d) {
             ui::SetCurSel(d.GetDlgItem(IDC_PALETTE_FILL), 4);
             d.OnCommand(IDC_PALETTE_FILL, ui::CBN_SELCHANGE);
             return 0;
         },
         int(IDOK), red, 0, 4, 1},
        {"x cancels", 0, 1, 0, 1, [](ui::Dialog&) { return int(IDCANCEL); }, int(IDCANCEL), red, 1, 0, 1},
        {"a width that is no number keeps the window open (cancelled by script)", 0, 0, 0, 1,
         [](ui::Dialog& d) {
             // The style notification closes the window with OK in an earlier row. With "wide" in
             // the width box it must not, and DoModal ends as cancelled.
             ui::SetWindowText(d.GetDlgItem(IDC_PALETTE_WIDTH), "wide");
             d.OnCommand(IDC_PALETTE_STYLE, ui::CBN_SELCHANGE);
             return 0;
         },
         int(IDCANCEL), red, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::PromptService::clearLog();
        CGdiPickerDialog dlg(red, c.kind, c.style, c.fill, c.width, 10, 10);
        ASSERT_EQ(c.result, Run(dlg, c.act));
        // After a cancel only the result counts, so the out values in those rows are not compared.
        if (c.result != int(IDOK)) continue;
        EXPECT_EQ(c.color, dlg.color());
        EXPECT_EQ(c.outStyle, dlg.penStyle());
        EXPECT_EQ(c.outFill, dlg.fill());
        EXPECT_EQ(c.outWidth, dlg.width());
    }
}

TEST_F(PaletteTest, MoreColoursTakesTheColourWindowsChoice) {
    // Three different components show which ones the colour window changes: red and blue are
    // retyped, green is not, so (1, 2, 3) becomes (200, 2, 40).
    CGdiPickerDialog dlg(os::RGB(1, 2, 3), 3, 0, 0, 1, 0, 0);
    int colourPrompts = 0;
    // One responder serves both windows. The palette asks first and is answered with
    // IDC_PALETTE_MORE, which opens the colour window and calls the responder again before the
    // palette's DoModal has returned.
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.dialogId == IDD_PALETTE_COLOR) {
            ++colourPrompts;
            EXPECT_EQ("1", ui::GetWindowText(p.dialog->GetDlgItem(IDC_COLOR_RED)));
            ui::SetWindowText(p.dialog->GetDlgItem(IDC_COLOR_RED), "200");
            ui::SetWindowText(p.dialog->GetDlgItem(IDC_COLOR_BLUE), "40");
            return int(IDOK);
        }
        return IDC_PALETTE_MORE;
    });
    // The OK given to the colour window also ends the palette, without a second answer for it.
    ASSERT_EQ(int(IDOK), dlg.DoModal());
    EXPECT_EQ(1, colourPrompts);
    EXPECT_EQ(os::RGB(200, 2, 40), dlg.color());
}

TEST_F(PaletteTest, KindDisablesControlsAndWideLinesDisableTheStyle) {
    // The four flags are the expected enabled states. The two rows of kind 0 differ only in width:
    // at 3 the style list goes off while the width list stays on.
    struct Case {
        int kind, width;
        bool none, fill, style, widthList;
    } cases[] = {
        {0, 1, true, false, true, true},  {0, 3, true, false, false, true},
        {2, 1, true, true, false, false}, {3, 1, false, false, false, false},
        {7, 1, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width);
        CGdiPickerDialog dlg(0, c.kind, 0, 0, c.width, 0, 0);
        // The controls are examined inside the responder, while the window is open; IDCANCEL then
        // closes it without a choice.
        Run(dlg, [&](ui::Dialog& d) {
            EXPECT_EQ(c.none, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_NONE)));
            EXPECT_EQ(c.fill, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_FILL)));
            EXPECT_EQ(c.fill, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_FILL_LABEL)));
            EXPECT_EQ(c.style, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_STYLE)));
            EXPECT_EQ(c.style, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_LINE_LABEL)));
            EXPECT_EQ(c.widthList, ui::IsWindowEnabled(d.GetDlgItem(IDC_PALETTE_WIDTH)));
            return int(IDCANCEL);
        });
    }
}

TEST_F(PaletteTest, OpensWhereAskedAndStaysOnTheDesktop) {
    // QRect::right() is left + width - 1, so the second case starts three pixels before the
    // desktop's far edges, and a larger window has to be moved back.
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        int x, y;
        bool clamped;
    } cases[] = {{20, 30, false}, {desk.right() - 2, desk.bottom() - 2, true}};
    for (const Case& c : cases) {
        CGdiPickerDialog dlg(0, 0, 0, 0, 1, c.x, c.y);
        Run(dlg, [&](ui::Dialog& d) {
            const os::RECT r = ui::GetWindowRect(d.window());
            // An empty rectangle could meet the bounds below without showing anything about the
            // placement.
            EXPECT_GT(r.right - r.left, 0);
            if (!c.clamped) {
                EXPECT_EQ(c.x, r.left);
                EXPECT_EQ(c.y, r.top);
            } else {
                // A RECT's right and bottom lie one past the last pixel, so the limit is left +
                // width and not right(): 1920 and not 1919 on a desktop 1920 wide that starts at
                // 0.
                EXPECT_LE(r.right, desk.left() + desk.width());
                EXPECT_LE(r.bottom, desk.top() + desk.height());
                EXPECT_GE(r.left, desk.left());
            }
            return int(IDCANCEL);
        });
    }
}

} // namespace
