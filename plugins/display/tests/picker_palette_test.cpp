// The palette window's own drawing: swatches with a sunken edge for the current colour and a
// raised one for the others, and the line-style and fill lists that show samples, not texts.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionViewItem>
#include <cstdlib>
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

namespace {

os::COLORREF At(const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return os::RGB(os::BYTE(qRed(p)), os::BYTE(qGreen(p)), os::BYTE(qBlue(p)));
}

int Count(const QImage& img, os::COLORREF c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += At(img, x, y) == c;
    return n;
}

QImage Render(QWidget* w) {
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(qRgb(1, 2, 3));
    w->render(&img);
    return img;
}

class PaletteDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_picker_palette"); }
    void TearDown() override { ui::PromptService::setResponder(nullptr); }
    // Opens the palette and lets `look` see it before it is cancelled.
    static void Open(os::COLORREF colour, int kind, int style, int fill,
                     std::function<void(ui::Dialog&)> look) {
        ui::PromptService::setResponder([look](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != IDD_PICKER_PALETTE) return -1;
            look(*p.dialog);
            return int(os::res::IDCANCEL);
        });
        CGdiPickerDialog palette(colour, kind, style, fill, 1, 0, 0);
        EXPECT_EQ(int(os::res::IDCANCEL), palette.DoModal());
    }
};

TEST_F(PaletteDrawingTest, TheCurrentSwatchIsSunkenAndTheOthersRaised) {
    const os::COLORREF red = SwatchColor(IDC_PALETTE_SWATCH_FIRST + 2);
    Open(red, 3, 0, 15, [&](ui::Dialog& d) {
        if (const char* out = std::getenv("QOR_TEST_OUTPUT")) // the window, to look at
            d.window()->grab().save(QString(out) + "/display_picker_palette.png");
        for (int k = 0; k < 27; ++k) {
            const int id = IDC_PALETTE_SWATCH_FIRST + k;
            const os::COLORREF c = SwatchColor(id);
            QWidget* swatch = d.GetDlgItem(id);
            ASSERT_NE(swatch, nullptr);
            const QImage img = Render(swatch);
            const int w = img.width(), h = img.height();
            EXPECT_EQ(c, At(img, w / 2, h / 2)) << k;
            EXPECT_EQ(0, Count(img, os::RGB(1, 2, 3))) << k;
            if (c == red) {
                // sunken: the edge shows on the top and left, the colour inside it
                EXPECT_NE(c, At(img, 0, 0)) << k;
                EXPECT_EQ(c, At(img, 2, 2)) << k;
            } else {
                // raised: the colour grows back over the top and left of the edge; the
                // shadow stays on the right and bottom
                EXPECT_EQ(c, At(img, 0, 0)) << k;
                EXPECT_EQ(c, At(img, w - 2, h - 2)) << k;
                EXPECT_NE(At(img, w - 1, h - 1), c == 0 ? 0xFFFFFFu : c) << k;
            }
        }
    });
}

TEST_F(PaletteDrawingTest, TheListsShowLineAndFillSamples) {
    const os::COLORREF ink = os::RGB(15, 15, 15);
    struct Case {
        int style, fill;
        int minInk, maxInk; // pixels of the line sample in the closed style list
        bool filled;        // black in the closed fill list
    };
    const Case cases[] = {
        {0, 0, 40, 200, true},   // solid line, solid fill
        {2, 3, 10, 120, true},   // dotted line, hatched fill
        {1, 15, 20, 180, false}, // dashed line, no fill
    };
    for (const Case& c : cases) {
        int solidInk = 0;
        Open(0, 9, c.style, c.fill, [&](ui::Dialog& d) {
            const QImage style = Render(d.GetDlgItem(IDC_PALETTE_STYLE));
            const int n = Count(style, ink);
            EXPECT_GE(n, c.minInk) << c.style;
            EXPECT_LE(n, c.maxInk) << c.style;
            EXPECT_EQ(0, Count(style, os::RGB(1, 2, 3)));
            const QImage fill = Render(d.GetDlgItem(IDC_PALETTE_FILL));
            EXPECT_EQ(c.filled, Count(fill, 0) > 20) << c.fill;
            // the drop-down items: a sample per item, framed in the highlight colour when selected
            auto* list = qobject_cast<QComboBox*>(d.GetDlgItem(IDC_PALETTE_STYLE));
            ASSERT_NE(list, nullptr);
            for (bool selected : {false, true}) {
                QImage item(60, 14, QImage::Format_RGB32);
                item.fill(qRgb(1, 2, 3));
                QStyleOptionViewItem option;
                option.rect = QRect(0, 0, 60, 14);
                option.state =
                    QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
                {
                    QPainter p(&item);
                    list->itemDelegate()->paint(&p, option, list->model()->index(0, 0));
                }
                EXPECT_EQ(ui::GetSysColor(selected ? ui::COLOR_HIGHLIGHT : ui::COLOR_WINDOW), At(item, 0, 0));
                EXPECT_EQ(ink, At(item, 30, 7));
                solidInk = Count(item, ink);
            }
        });
        EXPECT_EQ(60 - 4, solidInk); // from left + 2 to right - 2
    }
}

} // namespace
