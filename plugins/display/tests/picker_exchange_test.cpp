// The "Picker" object of the real module, loaded by a kernel: the first load puts an owner-drawn
// picker button in the placeholder's place (same id, left, top and right, the height of a
// scroll bar and two edges), later loads and saves go through the button's value text, fonts
// carry their colour as the extra word, and a picker that is not quiet tells the dialog after
// a choice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/resources.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/font_dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

// A property dialog with placeholders: statics 1300-1302, a push button 1303.
class PropertyDialog : public CountingDialog {
public:
    PropertyDialog() : CountingDialog(Template()) {}

private:
    static const os::res::DialogTemplate& Template() {
        static const os::res::DialogTemplate t = [] {
            os::res::DialogTemplate d;
            d.width = 200, d.height = 120;
            for (int i = 0; i < 4; ++i) {
                os::res::DialogControl c;
                c.id = std::uint32_t(1300 + i);
                c.kind = i == 3 ? os::res::ControlKind::Button : os::res::ControlKind::Static;
                c.rect = {10, 10 + 20 * i, 100, 30};
                d.controls.push_back(c);
            }
            return d;
        }();
        return t;
    }
};

class PickerExchangeTest : public sim::PluginKernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_picker_exchange"); }
    PickerExchangeTest() : sim::PluginKernelTest("qor-picker", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorPickers"});
        UseUi(&plainUi_);
        IQorObject* found = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Picker", nullptr, &found, nullptr, nullptr));
        picker_ = static_cast<IQorPicker*>(found);
    }
    ~PickerExchangeTest() override {
        ui::PromptService::setResponder(nullptr);
        StopKernel();
    }
    HResult Exchange(PropertyDialog& d, bool save, int id, std::uint32_t flags, void* value, int quiet,
                     std::uint32_t* extra) {
        ui::DataExchange dx(d.window(), save);
        return picker_->Exchange(&dx, d.window(), id, flags, value, quiet, extra);
    }

    IKernelUi plainUi_;
    IQorPicker* picker_ = nullptr;
};

TEST_F(PickerExchangeTest, TheFirstLoadPutsAnOwnerDrawnButtonInThePlaceholdersPlace) {
    PropertyDialog d;
    ASSERT_TRUE(d.Create(false));
    const os::RECT before = ui::GetWindowRect(d.GetDlgItem(1300));
    QWidget* placeholder = d.GetDlgItem(1300);
    LOGPEN pen;
    pen.lopnStyle = 0, pen.lopnWidth.x = 2, pen.lopnColor = os::RGB(200, 0, 0);
    ASSERT_EQ(kOk, Exchange(d, false, 1300, 0, &pen, 1, nullptr));
    QWidget* button = d.GetDlgItem(1300);
    ASSERT_NE(nullptr, button);
    EXPECT_NE(placeholder, button);
    EXPECT_EQ("Button", ui::GetClassName(button));
    EXPECT_TRUE(button->isVisibleTo(d.window()));
    const os::RECT after = ui::GetWindowRect(button);
    EXPECT_EQ(before.left, after.left);
    EXPECT_EQ(before.top, after.top);
    EXPECT_EQ(before.right, after.right);
    EXPECT_EQ(ui::GetSystemMetrics(ui::SM_CYHSCROLL) + 2 * ui::GetSystemMetrics(ui::SM_CXEDGE),
              after.bottom - after.top);
    // the button draws the pen
    QImage img(button->size(), QImage::Format_RGB32);
    button->render(&img);
    EXPECT_EQ(qRgb(200, 0, 0), img.pixel(button->width() / 4, button->height() / 2));
    // a push-button placeholder becomes the picker button itself
    QWidget* push = d.GetDlgItem(1303);
    const os::COLORREF colour = os::RGB(0, 90, 0);
    ASSERT_EQ(kOk, Exchange(d, false, 1303, 3, const_cast<os::COLORREF*>(&colour), 1, nullptr));
    EXPECT_EQ(push, d.GetDlgItem(1303));
    EXPECT_EQ(FormatValueText(&colour, 4, nullptr), ui::GetWindowText(push));
    // the dialog with its picker buttons, to look at
    LOGFONT font;
    font.lfHeight = -10;
    std::strcpy(font.lfFaceName, "Liberation Sans");
    ASSERT_EQ(kOk, Exchange(d, false, 1301, 1, &font, 1, nullptr));
    if (const std::string out = sim::TestOutputPath("display_picker_buttons.png"); !out.empty())
        d.window()->grab().save(QString::fromStdString(out));
    // without a value and without an active area: the kernel's error, the placeholder stays
    QWidget* plain = d.GetDlgItem(1302);
    EXPECT_LT(Exchange(d, false, 1302, 0, nullptr, 1, nullptr), 0);
    EXPECT_EQ(plain, d.GetDlgItem(1302));
    // a save on a placeholder that is no picker button does nothing
    os::COLORREF untouched = 7;
    EXPECT_EQ(kOk, Exchange(d, true, 1302, 3, &untouched, 1, nullptr));
    EXPECT_EQ(7u, untouched);
    EXPECT_EQ("", ui::GetWindowText(d.GetDlgItem(1302)));
}

TEST_F(PickerExchangeTest, FontsTravelWithTheirColourAndOtherKindsWriteNoExtraWord) {
    PropertyDialog d;
    ASSERT_TRUE(d.Create(false));
    LOGFONT font;
    font.lfHeight = -10;
    std::strcpy(font.lfFaceName, "Liberation Sans");
    std::uint32_t colour = 0x00112233;
    ASSERT_EQ(kOk, Exchange(d, false, 1301, 1, &font, 1, &colour));
    // the dialog's next load writes the value again; a save reads font and colour back
    font.lfHeight = -14;
    colour = 0x00445566;
    ASSERT_EQ(kOk, Exchange(d, false, 1301, 1, &font, 1, &colour));
    LOGFONT back;
    std::uint32_t backColour = 0;
    ASSERT_EQ(kOk, Exchange(d, true, 1301, 1, &back, 1, &backColour));
    EXPECT_EQ(-14, back.lfHeight);
    EXPECT_STREQ("Liberation Sans", back.lfFaceName);
    EXPECT_EQ(0x00445566u, backColour);
    // a brush with an extra word: the word comes back 0
    LOGBRUSH brush{2, 0xFF, 3};
    std::uint32_t extra = 99;
    ASSERT_EQ(kOk, Exchange(d, false, 1300, 2, &brush, 1, &extra));
    ASSERT_EQ(kOk, Exchange(d, true, 1300, 2, &brush, 1, &extra));
    EXPECT_EQ(0u, extra);
    EXPECT_EQ(2u, brush.lbStyle);
    EXPECT_EQ(3u, brush.lbHatch);
}

TEST_F(PickerExchangeTest, AChoiceOnAButtonThatIsNotQuietTellsTheDialog) {
    PropertyDialog d;
    ASSERT_TRUE(d.Create(false));
    LOGPEN pen;
    pen.lopnWidth.x = 1;
    ASSERT_EQ(kOk, Exchange(d, false, 1300, 0, &pen, 0, nullptr));
    ASSERT_EQ(kOk, Exchange(d, false, 1301, 0, &pen, 1, nullptr));
    int press = IDC_PALETTE_SWATCH_FIRST + 26; // white
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        return p.kind == ui::Prompt::ModalDialog && p.dialogId == IDD_PICKER_PALETTE ? press : -1;
    });
    static_cast<QAbstractButton*>(d.GetDlgItem(1301))->click(); // quiet
    EXPECT_EQ(0, d.oks);
    static_cast<QAbstractButton*>(d.GetDlgItem(1300))->click();
    EXPECT_EQ(1, d.oks);
    press = int(os::res::IDCANCEL);
    static_cast<QAbstractButton*>(d.GetDlgItem(1300))->click(); // cancelled: no choice, no IDOK
    EXPECT_EQ(1, d.oks);
    LOGPEN back;
    ASSERT_EQ(kOk, Exchange(d, true, 1300, 0, &back, 0, nullptr));
    EXPECT_EQ(os::RGB(255, 255, 255), back.lopnColor);
}

} // namespace
