// The font dialog driven by control id, and the font picker button: its sample text, a click
// that opens the font dialog on the button's font in screen pixels and takes the choice back
// in points, and cancel that keeps everything; without the quiet flag a choice makes the dialog
// that holds the button save its controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <cstring>
#include <functional>

#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/font_dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/qt_app.h"

using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;
using os::res::IDCANCEL;
using os::res::IDOK;

namespace {

// The sign of the height is kept, and the tests pass negative values, which mean character height.
// strncpy pads a shorter name with zeros, which also terminates it; the array's last byte is never
// written, so face names should stay shorter than the array.
LOGFONT Font(int height, const char* face) {
    LOGFONT f;
    f.lfHeight = height;
    f.lfWeight = 400;
    std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return f;
}

// Adding 36, half of 72, rounds to the nearest pixel: 10 points at 96 dpi give (960 + 36) / 72 =
// 13.
int PixelsOf(int points) {
    return (points * ui::ScreenDpiY() + 36) / 72;
}

class FontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_picker_font"); }
    // The responder holds a pointer to a counter on the test's stack, so it is removed before
    // another test can raise a prompt.
    void TearDown() override { ui::PromptService::setResponder(nullptr); }
    // Answers the font dialog: `act` sees it (and may set its controls), then it gets `answer`.
    static void Answer(std::function<void(ui::Dialog&)> act, int answer, int* seen) {
        // act and answer are copied, but seen is only a pointer: the counter must live until the
        // responder is replaced or cleared.
        ui::PromptService::setResponder([act, answer, seen](ui::Prompt& p) -> int {
            // Other prompts are refused before the count, so seen counts font dialogs only.
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != ui::IDD_FONT_DIALOG) return -1;
            ++*seen;
            act(*p.dialog);
            return answer;
        });
    }
};

TEST_F(FontTest, TheDialogStartsFromTheRecordAndGivesTheChoice) {
    // The font dialog works on heights in screen pixels, so the ten points are converted first.
    const LOGFONT start = Font(-PixelsOf(10), "Liberation Serif");
    // tenths is the size in tenths of a point, so 105 stands for 10.5. In the rows that end in
    // IDCANCEL the remaining values are not compared.
    struct Case {
        const char* what;
        std::function<void(ui::Dialog&)> act;
        int answer;
        int result;
        int tenths;
        int weight;
        int italic, underline, strike;
        COLORREF colour;
    };
    auto set = [](ui::Dialog& d, int id, const char* text) { ui::SetWindowText(d.GetDlgItem(id), text); };
    const Case cases[] = {
        {"as it was", [](ui::Dialog&) {}, IDOK, IDOK, 100, 400, 0, 0, 0, 0x123456},
        {"12 bold italic, underlined, red",
         [&](ui::Dialog& d) {
             set(d, ui::IDC_FONT_SIZE, "12");
             // Entry 3 of the style list sets two fields at once, weight 700 and italic.
             ui::SetCurSel(d.GetDlgItem(ui::IDC_FONT_STYLE), 3);
             ui::SetCheck(d.GetDlgItem(ui::IDC_FONT_UNDERLINE), 1);
             ui::SetCurSel(d.GetDlgItem(ui::IDC_FONT_COLOR), 9);
         },
         IDOK, IDOK, 120, 700, 1, 1, 0, os::RGB(255, 0, 0)},
        {"a half point, struck out",
         [&](ui::Dialog& d) {
             set(d, ui::IDC_FONT_SIZE, "10.5");
             ui::SetCheck(d.GetDlgItem(ui::IDC_FONT_STRIKEOUT), 1);
         },
         IDOK, IDOK, 105, 400, 0, 0, 1, 0x123456},
        // a size that is no number keeps the dialog open: it counts as cancelled
        {"no number", [&](ui::Dialog& d) { set(d, ui::IDC_FONT_SIZE, "ten"); }, IDOK, IDCANCEL, 0, 0, 0, 0, 0,
         0},
        {"cancelled", [&](ui::Dialog& d) { set(d, ui::IDC_FONT_SIZE, "30"); }, IDCANCEL, IDCANCEL, 0, 0, 0, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        ui::FontDialog dialog(&start, ui::CF_SCREENFONTS | ui::CF_EFFECTS | ui::CF_INITTOLOGFONTSTRUCT);
        // A LOGFONT has no colour field, so the colour is handed over separately. Rows that choose
        // no colour expect this value back.
        dialog.SetColor(0x123456);
        int seen = 0;
        std::string shownSize, shownFace;
        Answer(
            [&](ui::Dialog& d) {
                // The size and face are read before the case acts, since most cases overwrite the
                // size box.
                shownSize = ui::GetWindowText(d.GetDlgItem(ui::IDC_FONT_SIZE));
                shownFace = ui::GetWindowText(d.GetDlgItem(ui::IDC_FONT_FACE));
                c.act(d);
            },
            c.answer, &seen);
        EXPECT_EQ(c.result, dialog.DoModal()) << c.what;
        EXPECT_EQ(1, seen);
        EXPECT_EQ("10", shownSize) << "the height in pixels shows as points";
        EXPECT_EQ("Liberation Serif", shownFace);
        if (c.result != IDOK) continue;
        EXPECT_EQ(c.tenths, dialog.GetSize()) << c.what;
        // The formula of PixelsOf in tenths of a point, with 720 for 72 and 360 as the rounding
        // half: 105 at 96 dpi gives 10440 / 720 = 14, stored as -14.
        EXPECT_EQ(-((c.tenths * ui::ScreenDpiY() + 360) / 720), dialog.GetLogFont().lfHeight) << c.what;
        EXPECT_EQ(c.weight, dialog.GetLogFont().lfWeight) << c.what;
        EXPECT_EQ(c.italic, dialog.GetLogFont().lfItalic) << c.what;
        EXPECT_EQ(c.underline, dialog.GetLogFont().lfUnderline) << c.what;
        EXPECT_EQ(c.strike, dialog.GetLogFont().lfStrikeOut) << c.what;
        EXPECT_EQ(c.colour, dialog.GetColor()) << c.what;
        EXPECT_EQ("Liberation Serif", dialog.GetFaceName());
    }
}

TEST_F(FontTest, TheFontButtonShowsThePointSizeAndTakesTheDialogsChoice) {
    QWidget parent;
    auto* button = new QPushButton(&parent);
    button->resize(160, ui::GetSystemMetrics(ui::SM_CYHSCROLL) + 2 * ui::GetSystemMetrics(ui::SM_CXEDGE));
    // Unlike the record given to the font dialog above, the button's record holds points, so -10
    // is ten points on any screen.
    const LOGFONT ten = Font(-10, "Liberation Sans");
    const std::uint32_t colour = 0x00203040;
    // The cast relies on kind 1 creating a CFontPickerButton.
    auto* picker = static_cast<CFontPickerButton*>(CPickerButton::Attach(button, 1, &ten, true, &colour));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ("10 Liberation Sans", picker->SampleText(96));
    picker->pixels = true; // while the font dialog runs the height is in pixels
    // With the flag set, the same -10 is read as pixels: 10 * 72 / 120 = 6 points.
    EXPECT_EQ("6 Liberation Sans", picker->SampleText(120));
    picker->pixels = false;

    // the sample is drawn as text in the sample rectangle, left of the arrow
    auto darkPixels = [&] {
        QImage img(button->size(), QImage::Format_RGB32);
        button->render(&img);
        int n = 0;
        // The margins leave out the button's edges, and on the right a strip as wide as the button
        // is high, where the arrow is. What is dark in the rest is counted as text.
        for (int y = 3; y < img.height() - 3; ++y)
            for (int x = 5; x < img.width() - img.height(); ++x)
                n += qGray(img.pixel(x, y)) < 128;
        return n;
    };
    EXPECT_GT(darkPixels(), 20);

    // cancel keeps the font, its height in points and the colour
    int seen = 0;
    std::string shownSize;
    Answer(
        [&](ui::Dialog& d) {
            shownSize = ui::GetWindowText(d.GetDlgItem(ui::IDC_FONT_SIZE));
            ui::SetWindowText(d.GetDlgItem(ui::IDC_FONT_SIZE), "12");
        },
        IDCANCEL, &seen);
    // OnClicked is called directly here because its return value, false for no choice, is part of
    // the check.
    EXPECT_FALSE(picker->OnClicked());
    EXPECT_EQ(1, seen);
    EXPECT_EQ("10", shownSize);
    // The height was turned into pixels for the dialog, so a cancel has to restore both the points
    // and the flag; otherwise the next sample would show a wrong size.
    EXPECT_EQ(-10, picker->font.lfHeight);
    EXPECT_FALSE(picker->pixels);
    EXPECT_EQ(colour, picker->color);
    // OK: 12 points come back as -12, the colour as chosen, and the window text follows
    Answer(
        [&](ui::Dialog& d) {
            ui::SetWindowText(d.GetDlgItem(ui::IDC_FONT_SIZE), "12");
            ui::SetCurSel(d.GetDlgItem(ui::IDC_FONT_COLOR), 12); // blue
        },
        IDOK, &seen);
    // This time the click goes through Qt, so the button's connection to the picker is tested too.
    // The counter carries on from the cancelled round, hence 2.
    button->click();
    EXPECT_EQ(2, seen);
    EXPECT_EQ(-12, picker->font.lfHeight);
    EXPECT_STREQ("Liberation Sans", picker->font.lfFaceName);
    EXPECT_EQ(os::RGB(0, 0, 255), picker->color);
    EXPECT_EQ("12 Liberation Sans", picker->SampleText(96));
    LOGFONT back;
    std::uint32_t backColour = 0;
    // Parsing the window text shows that the choice reached the text a dialog saves from, and not
    // just the picker's fields.
    ParseValueText(ui::GetWindowText(button).c_str(), &back, sizeof back, &backColour);
    EXPECT_EQ(-12, back.lfHeight);
    EXPECT_EQ(os::RGB(0, 0, 255), backColour);
}

// A dialog holding a font picker: its saves read the button's value text.
constexpr int kFontButton = 1500;

os::res::DialogTemplate OwnerTemplate() {
    os::res::DialogTemplate t;
    t.id = 4711;
    t.caption = "Text";
    t.width = 160;
    t.height = 60;
    os::res::DialogControl c;
    c.id = kFontButton;
    c.kind = os::res::ControlKind::Button;
    c.rect = {5, 5, 120, 12};
    t.controls.push_back(c);
    // The same control record is reused for the OK button; kind is not set again and stays Button.
    c.id = IDOK;
    c.caption = "OK";
    c.rect = {5, 40, 50, 14};
    t.controls.push_back(c);
    return t;
}

// Loads are ignored, so font and color keep their starting values until a save parses the button's
// text, and saves counts nothing else.
class FontOwnerDialog : public ui::Dialog {
public:
    using ui::Dialog::Dialog;
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!dx.saving()) return;
        std::string text;
        dx.Text(kFontButton, text);
        ParseValueText(text.c_str(), &font, sizeof font, &color);
        ++saves;
    }
    LOGFONT font = Font(-10, "Liberation Sans");
    std::uint32_t color = 0;
    int saves = 0;
};

TEST_F(FontTest, AFontChosenReachesTheDialogsDataUnlessQuiet) {
    const os::res::DialogTemplate tmpl = OwnerTemplate();
    struct Case {
        const char* what;
        bool quiet;
        bool page; // the dialog is a page built inside another window
        int answer;
        int saves;
    };
    const Case cases[] = {
        {"not quiet", false, false, IDOK, 1},
        {"not quiet, on a page", false, true, IDOK, 1},
        {"quiet", true, false, IDOK, 0},
        {"cancelled", false, false, IDCANCEL, 0},
    };
    for (const Case& c : cases) {
        // The host is declared before the dialog and so destroyed after it; a page is gone before
        // the window it was built in.
        QWidget host;
        FontOwnerDialog owner(&tmpl);
        ASSERT_TRUE(c.page ? owner.CreateChild(&host) : owner.Create(false)) << c.what;
        const LOGFONT ten = Font(-10, "Liberation Sans");
        const std::uint32_t black = 0;
        auto* picker = CPickerButton::Attach(owner.GetDlgItem(kFontButton), 1, &ten, c.quiet, &black);
        ASSERT_NE(picker, nullptr) << c.what;
        int seen = 0;
        Answer(
            [](ui::Dialog& d) {
                ui::SetWindowText(d.GetDlgItem(ui::IDC_FONT_SIZE), "14");
                ui::SetCurSel(d.GetDlgItem(ui::IDC_FONT_COLOR), 9); // red
            },
            c.answer, &seen);
        static_cast<QPushButton*>(picker->window())->click();
        EXPECT_EQ(1, seen) << c.what;
        // This is checked before the explicit UpdateData below, which adds a save of its own.
        EXPECT_EQ(c.saves, owner.saves) << c.what;
        // Without a save the dialog's data must still be its initial -10 and 0, even in the quiet
        // case, where the button already holds 14 points.
        const bool reached = c.saves > 0;
        EXPECT_EQ(reached ? -14 : -10, owner.font.lfHeight) << c.what;
        EXPECT_EQ(reached ? os::RGB(255, 0, 0) : 0u, owner.color) << c.what;
        // the dialog's own next save reads the choice in every case but cancel
        ASSERT_TRUE(owner.UpdateData(true)) << c.what;
        // The quiet row changes here from -10 to -14: quiet only holds back the notice to the
        // dialog, while the button's text already carries the choice.
        EXPECT_EQ(c.answer == IDOK ? -14 : -10, owner.font.lfHeight) << c.what;
    }
}

} // namespace
