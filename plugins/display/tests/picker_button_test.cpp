// The owner-drawn picker buttons: samples drawn into pictures (pen line, brush fill, colour
// swatch, font size and face, sunken edge and drop arrow), the value text they hold, and a
// click that opens the palette window and tells the dialog unless the picker is quiet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <cstring>
#include <functional>

#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/os/resources.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/qt_app.h"

using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// A dialog with one push button (id 1200) that counts the IDOKs it receives.
class OwnerDialog : public CountingDialog {
public:
    OwnerDialog() : CountingDialog(Template()) {}

private:
    static const os::res::DialogTemplate& Template() {
        static const os::res::DialogTemplate t = OneButtonTemplate(160, 60, 1200, 10, 10, 90, 12);
        return t;
    }
};

class PickerButtonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_picker_button"); }
    void SetUp() override {
        ASSERT_TRUE(dialog_.Create(false));
        button_ = qobject_cast<QPushButton*>(dialog_.GetDlgItem(1200));
        ASSERT_NE(button_, nullptr);
        button_->resize(120,
                        ui::GetSystemMetrics(ui::SM_CYHSCROLL) + 2 * ui::GetSystemMetrics(ui::SM_CXEDGE));
    }
    void TearDown() override { ui::PromptService::setResponder(nullptr); }
    // A fresh push button in place of the last one, for a picker of another kind.
    void NewButton() {
        const QRect place = button_->geometry();
        delete button_;
        button_ = new QPushButton(dialog_.window());
        button_->setGeometry(place);
    }

    // The button as the window system paints it.
    QImage Render() {
        QImage img(button_->size(), QImage::Format_RGB32);
        img.fill(Qt::magenta);
        button_->render(&img);
        return img;
    }
    static COLORREF At(const QImage& img, int x, int y) {
        const QRgb p = img.pixel(x, y);
        return os::RGB(os::BYTE(qRed(p)), os::BYTE(qGreen(p)), os::BYTE(qBlue(p)));
    }
    static int Count(const QImage& img, COLORREF c, int x0, int x1) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = x0; x < x1; ++x)
                n += At(img, x, y) == c;
        return n;
    }
    int W() const { return button_->width(); }
    int H() const { return button_->height(); }

    OwnerDialog dialog_;
    QPushButton* button_ = nullptr;
    const std::uint32_t zero_[16] = {};
};

TEST_F(PickerButtonTest, PenBrushAndColourSamplesAreDrawnInTheButton) {
    const COLORREF red = os::RGB(255, 0, 0), blue = os::RGB(0, 0, 255), green = os::RGB(0, 160, 0);
    LOGPEN pen;
    pen.lopnStyle = 0, pen.lopnWidth.x = 3, pen.lopnColor = red;
    ASSERT_NE(CPickerButton::Attach(button_, 0, &pen, true, nullptr), nullptr);
    QImage img = Render();
    const int mid = H() / 2, sampleRight = W() - H() + 2;
    // a 3-pixel line through the middle of the sample, white above and below it and before the arrow
    for (int dy : {-1, 0, 1})
        EXPECT_EQ(red, At(img, W() / 4, mid + dy));
    EXPECT_EQ(kWhite, At(img, W() / 4, mid - 3));
    EXPECT_EQ(kWhite, At(img, W() / 4, mid + 3));
    EXPECT_EQ(red, At(img, sampleRight - 6, mid));
    EXPECT_EQ(kWhite, At(img, sampleRight - 1, mid));
    const int length = W() - H() - 6; // from left + width / 2 + 2 to right - width / 2 - 2
    EXPECT_GE(Count(img, red, 0, W()), 3 * (length - 2));
    EXPECT_LE(Count(img, red, 0, W()), 3 * (length + 3));
    // the sunken edge on the left and top, the drop arrow in the button face on the right
    EXPECT_NE(kWhite, At(img, 0, mid));
    EXPECT_NE(kWhite, At(img, W() / 2, 0));
    EXPECT_GT(Count(img, ui::GetSysColor(ui::COLOR_BTNFACE), sampleRight, W()), 0);
    EXPECT_EQ(0, Count(img, os::RGB(255, 0, 255), 0, W())); // every pixel is painted
    // disabled: the sample is the button face and nothing else
    button_->setEnabled(false);
    img = Render();
    EXPECT_EQ(0, Count(img, red, 0, W()));
    EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNFACE), At(img, W() / 4, mid));
    button_->setEnabled(true);

    // brushes: solid, then hatched and none through the button's value text
    NewButton();
    LOGBRUSH brush{0, blue, 0};
    ASSERT_NE(CPickerButton::Attach(button_, 2, &brush, true, nullptr), nullptr);
    img = Render();
    const int solid = Count(img, blue, 0, W());
    EXPECT_EQ(blue, At(img, W() / 4, mid));
    EXPECT_EQ(kWhite, At(img, W() / 4, 3)); // the rectangle is inset by 4 at the top
    EXPECT_EQ(kWhite, At(img, 3, mid));     // and by 2 on the left
    EXPECT_GT(solid, (sampleRight - 10) * (H() - 12));
    brush = LOGBRUSH{2, blue, 5}; // HS_DIAGCROSS
    ui::SetWindowText(button_, FormatValueText(&brush, sizeof brush, nullptr));
    img = Render();
    const int hatched = Count(img, blue, 0, W());
    EXPECT_GT(hatched, solid / 10);
    EXPECT_LT(hatched, solid / 2);
    brush = LOGBRUSH{1, blue, 0}; // hollow: no rectangle at all
    ui::SetWindowText(button_, FormatValueText(&brush, sizeof brush, nullptr));
    img = Render();
    EXPECT_EQ(0, Count(img, blue, 0, W()));
    EXPECT_EQ(kWhite, At(img, W() / 4, 4));

    // a colour: white, then a black frame, then the colour
    NewButton();
    ASSERT_NE(CPickerButton::Attach(button_, 3, &green, true, nullptr), nullptr);
    img = Render();
    EXPECT_EQ(kWhite, At(img, 3, mid));
    EXPECT_EQ(0u, At(img, 4, mid));
    EXPECT_EQ(green, At(img, 5, mid));
    EXPECT_EQ(0u, At(img, W() / 4, 4));
    EXPECT_EQ(green, At(img, W() / 4, 5));
    EXPECT_EQ(kWhite, At(img, W() / 4, 3));
}

TEST_F(PickerButtonTest, TheWindowTextIsTheValueTextOfWhatTheButtonShows) {
    struct Case {
        int kind;
        std::function<std::string()> in; // the text set on the window
        std::function<std::string()> out;
    };
    auto pen = [](unsigned style, int w0, int w1, COLORREF c) {
        LOGPEN p;
        p.lopnStyle = style, p.lopnWidth.x = w0, p.lopnWidth.y = w1, p.lopnColor = c;
        return FormatValueText(&p, sizeof p, nullptr);
    };
    auto brush = [](unsigned style, COLORREF c, unsigned hatch) {
        LOGBRUSH b{style, c, hatch};
        return FormatValueText(&b, sizeof b, nullptr);
    };
    const Case cases[] = {
        // a width below 1 becomes 1, and both width words carry it
        {0, [&] { return pen(2, 0, 0, 0xA5); }, [&] { return pen(2, 1, 1, 0xA5); }},
        {0, [&] { return pen(0, 4, 9, 0x10); }, [&] { return pen(0, 4, 4, 0x10); }},
        // a short text leaves the rest zero: a solid black pen of width 1
        {0, [] { return std::string("10"); }, [&] { return pen(1, 1, 1, 0); }},
        // brushes pass through the fill index: a hatch of a solid brush is dropped
        {2, [&] { return brush(0, 0x123456, 3); }, [&] { return brush(0, 0x123456, 0); }},
        {2, [&] { return brush(2, 0xFF, 4); }, [&] { return brush(2, 0xFF, 4); }},
        {2, [&] { return brush(1, 0xFF, 4); }, [&] { return brush(1, 0xFF, 0); }},
        {3, [] { return std::string("5A0000"); }, [] { return std::string("5A000000"); }},
    };
    for (const Case& c : cases) {
        NewButton();
        ASSERT_NE(CPickerButton::Attach(button_, c.kind, zero_, true, nullptr), nullptr);
        ui::SetWindowText(button_, c.in());
        CPickerButton* picker = CPickerButton::From(button_);
        picker->Sync(); // as on the next paint or exchange
        EXPECT_EQ(c.out(), picker->GetText()) << c.in();
        EXPECT_EQ(c.out(), ui::GetWindowText(button_)) << c.in();
    }
    // a font text: the record and its colour (60 + 4 bytes)
    NewButton();
    LOGFONT font;
    font.lfHeight = -10;
    std::strcpy(font.lfFaceName, "Liberation Sans");
    const std::uint32_t colour = 0x00A5B6C7;
    auto* f = static_cast<CFontPickerButton*>(CPickerButton::Attach(button_, 1, &font, true, &colour));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FormatValueText(&font, sizeof font, &colour), ui::GetWindowText(button_));
    EXPECT_EQ(128u, ui::GetWindowText(button_).size());
    // no other kinds, no widget that is no button
    EXPECT_EQ(nullptr, CPickerButton::Attach(button_, 1, &font, true, nullptr)); // already a picker
    QWidget plain;
    EXPECT_EQ(nullptr, CPickerButton::Attach(&plain, 0, zero_, true, nullptr));
    QPushButton other;
    EXPECT_EQ(nullptr, CPickerButton::Attach(&other, 4, zero_, true, nullptr));
}

TEST_F(PickerButtonTest, AClickChoosesInThePaletteAndTellsTheDialogUnlessQuiet) {
    LOGPEN pen;
    pen.lopnStyle = 0, pen.lopnWidth.x = 0, pen.lopnColor = 0;
    int press = 0, seen = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != IDD_PICKER_PALETTE) return -1;
        ++seen;
        // opened under the button with its width (0 passes as 1) and the fill list disabled
        EXPECT_EQ(ui::GetWindowRect(button_).bottom, ui::GetWindowRect(p.dialog->window()).top);
        EXPECT_EQ("1", ui::GetWindowText(p.dialog->GetDlgItem(IDC_PALETTE_WIDTH)));
        EXPECT_FALSE(ui::IsWindowEnabled(p.dialog->GetDlgItem(IDC_PALETTE_FILL)));
        return press;
    });
    struct Case {
        bool quiet;
        int press;
        COLORREF colour; // of the pen after the click
        int oks;         // IDOKs the dialog has received
    };
    const Case cases[] = {
        {true, IDC_PALETTE_SWATCH_FIRST + 2, os::RGB(255, 0, 0), 0},
        {false, IDC_PALETTE_SWATCH_FIRST + 18, os::RGB(0, 0, 255), 1},
        {false, int(os::res::IDCANCEL), os::RGB(0, 0, 255), 1}, // cancel: nothing changes, no IDOK
    };
    for (const Case& c : cases) {
        if (const auto* last = static_cast<CGdiPickerButton*>(CPickerButton::From(button_))) {
            pen.lopnColor = last->color;
            NewButton();
        }
        ASSERT_NE(CPickerButton::Attach(button_, 0, &pen, c.quiet, nullptr), nullptr);
        press = c.press;
        button_->click();
        const auto* picker = static_cast<CGdiPickerButton*>(CPickerButton::From(button_));
        EXPECT_EQ(c.colour, picker->color) << c.press;
        EXPECT_EQ(c.oks, dialog_.oks) << c.press;
        const QImage img = Render();
        EXPECT_EQ(c.colour, At(img, W() / 4, H() / 2)) << "the button shows the choice at once";
    }
    EXPECT_EQ(3, seen);
}

} // namespace
