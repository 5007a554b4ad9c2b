// Area windows shown off-screen and driven by mouse, key and scroll events; the projection,
// trace, stack, relative-scale, kept-ratio and 3-D layouts rendered into pictures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/display/painter_base.h"
#include "qor/kernel/host_kernel.h"
#include "qor/ui/command.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

// A painter of the test that records what the area hands it; the test owns it.
class RecordingPainter : public PainterBase {
public:
    std::uint32_t flags = PAINT_1D | PAINT_2D | 0x100 | PAINT_KEYS;
    std::vector<std::pair<int, int>> keys; // (kind, key)
    int properties = 0, draws = 0;

    HResult Release() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override {
        ++properties;
        return kOk;
    }
    HResult QueryInfo(InfoBlock**, ModuleInstance*, std::int32_t*, std::int32_t*, std::int32_t*) override {
        return kFail;
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = flags;
        return kOk;
    }
    HResult Draw(std::uint32_t, DcHandle, Rect*, IQorObject*, void*, IQorObject*, std::int32_t*) override {
        ++draws;
        return kOk;
    }
    HResult OnKeyDown(std::int32_t kind, std::int32_t key, Word, IQorObject*, void*, IQorObject*,
                      std::int32_t* redraw) override {
        keys.push_back({kind, key});
        if (redraw) *redraw = 1;
        return kOk;
    }
    HResult EditObject(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject*, std::int32_t*,
                       std::int32_t) override {
        return kFail;
    }
};

class AreaWindowTest : public KernelTest {
protected:
    // The application lives to the end of the process: the pointing devices that the sent
    // mouse events create must not outlive it at exit.
    static void SetUpTestSuite() { EnsureApplication("display_area_window"); }

    AreaWindowTest() : KernelTest("qor-areawin", {"QorDataObject", "QorVisualization", "QorPainter"}) {}
    ~AreaWindowTest() override {
        ui::PromptService::setResponder(nullptr);
        parent_.reset();
    }

    // A band at `centre` over 100..1100 on a flat base, `scale` times as high as the unit one.
    IQorDataMatrix* Spectrum(double centre = 520, double scale = 1, int n = 501) {
        IQorDataMatrix* d = MakeData({n});
        std::vector<float> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double x = 100 + 1000.0 * i / (n - 1);
            v[std::size_t(i)] = float(scale * (100 + 1000 * std::exp(-std::pow((x - centre) / 30, 2))));
        }
        d->SetBlock(0, v.data(), n, 0, 8);
        const double lo = 100, hi = 1100;
        d->SetAxisRange(0, &lo, &hi, 0, 9);
        return d;
    }
    // 4 x 5 spectra of 300 points: spectrum b has its band at 50 + 10 b.
    IQorDataMatrix* SpectralImage() {
        IQorDataMatrix* data = MakeData({4, 5, 300});
        std::vector<float> v(300);
        for (int b = 0; b < 20; ++b) {
            for (int i = 0; i < 300; ++i)
                v[std::size_t(i)] = float(100 + 400 * std::exp(-std::pow((i - 50 - 10 * b) / 8.0, 2)));
            data->SetBlock(b, v.data(), 300, 0, 8);
        }
        return data;
    }
    // The area window inside a shown parent.
    QWidget* Embed(IQorArea* area, int w, int h) {
        parent_ = std::make_unique<QWidget>();
        parent_->resize(w, h);
        parent_->show();
        void* child = nullptr;
        EXPECT_EQ(kOk, area->Properties(ui::toHandle(parent_.get()), 256, &child));
        QWidget* win = ui::toWidget(child);
        EXPECT_NE(nullptr, win);
        if (!win) return nullptr;
        win->setGeometry(0, 0, w, h);
        K().SetActiveArea(area);
        return win;
    }
    static QImage Grab(QWidget* w) { return w->grab().toImage(); }
    static COLORREF Pixel(const QImage& img, int x, int y) {
        const QRgb c = img.pixel(x, y);
        return COLORREF(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
    }
    static int Count(const QImage& img, COLORREF c, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
        if (x1 < 0) x1 = img.width();
        if (y1 < 0) y1 = img.height();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += Pixel(img, x, y) == c;
        return n;
    }
    // The row that holds most pixels of a colour (a flat base line).
    static int BaseRow(const QImage& img, COLORREF c) {
        int best = -1, most = 0;
        for (int y = 0; y < img.height(); ++y) {
            int n = 0;
            for (int x = 0; x < img.width(); ++x)
                n += Pixel(img, x, y) == c;
            if (n > most) most = n, best = y;
        }
        return best;
    }
    // Topmost and lowest row of a colour left of x1 (the legend sits at the top right).
    static std::pair<int, int> RowsOf(const QImage& img, COLORREF c, int x1 = 520) {
        int top = img.height(), bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < x1; ++x)
                if (Pixel(img, x, y) == c) top = std::min(top, y), bottom = std::max(bottom, y);
        return {top, bottom};
    }
    std::vector<IQorObject*>& Children(IQorObject* area) {
        return *Param<std::vector<IQorObject*>>(area, "Children", PARAM_OBJECT_LIST | PARAM_ARRAY);
    }
    int PainterIndex(IQorObject* area, const char* name) {
        auto& c = Children(area);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const char* n = nullptr;
            K().GetObjectInfo(c[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (n && std::string(n) == name) return int(i);
        }
        return -1;
    }
    CAreaDrawContext* Context(IQorArea* area, IQorObject* data) {
        void* drawing = nullptr;
        area->GetDataScale(data, nullptr, nullptr, &drawing);
        return static_cast<CAreaDrawContext*>(drawing);
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Drag(QWidget* w, QPoint from, QPoint to) {
        Mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    static void Key(QWidget* w, int key, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &e);
    }

    std::unique_ptr<QWidget> parent_;
};

TEST_F(AreaWindowTest, WindowShowsTheAreaZoomsByMouseAndScrolls) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix.Spectrum"));
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    QImage img = Grab(win);
    Save(img, "display_area_window.png");
    EXPECT_GT(Count(img, 0xFF0000), 200); // the first pen: blue
    // the zoom tool dragged from (800, 300) to (400, 1000) in data units
    *Param<std::int32_t>(area, "ActivePainter", PARAM_INT32 | PARAM_NO_INI) =
        PainterIndex(area, "Painter.Zoom");
    CAreaDrawContext* cx = Context(area, data);
    int x1, y1, x2, y2;
    cx->DataToDevice(800, 300, &x1, &y1);
    cx->DataToDevice(400, 1000, &x2, &y2);
    Drag(win, QPoint(x1, y1), QPoint(x2, y2));
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    EXPECT_NEAR(400, lo[0], 3);
    EXPECT_NEAR(800, hi[0], 3);
    // the zoomed view needs the horizontal bar: page and position in client pixels
    auto* bar = win->findChildren<QScrollBar*>().value(0);
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(Qt::Horizontal, bar->orientation());
    EXPECT_TRUE(bar->isVisible());
    const int L = bar->maximum() + bar->pageStep(); // the client width
    const double extent = 1000;                     // 100..1100
    EXPECT_NEAR(L * (hi[0] - lo[0]) / extent, bar->pageStep(), 1.5);
    EXPECT_NEAR(L * (lo[0] - 100) / extent, bar->value(), 1.5);
    // a page to the right is 10 positions
    const double before = lo[0];
    const int pos = bar->value();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(pos + 10, bar->value());
    EXPECT_NEAR(100 + extent * (pos + 10) / L, lo[0], 1e-6);
    EXPECT_NEAR(hi[0] - lo[0], 800 - before, 3);
    // to the far left: the view keeps its width
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_NEAR(100, lo[0], 1e-6);
}

// A manual tool that changes the data (Add constant) shows the changed data while the mouse
// still moves, not at the next unrelated repaint.
TEST_F(AreaWindowTest, AManualToolShowsTheChangedDataAtOnce) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix.Spectrum"));
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    const int plus = PainterIndex(area, "Painter.Plus");
    ASSERT_GE(plus, 0);
    *Param<std::int32_t>(area, "ActivePainter", PARAM_INT32 | PARAM_NO_INI) = plus;
    const int before = BaseRow(Grab(win), 0xFF0000);
    ASSERT_GT(before, 60);
    CAreaDrawContext* cx = Context(area, data);
    int x = 0, y = 0;
    cx->DataToDevice(300, 100, &x, &y);
    Mouse(win, QEvent::MouseButtonPress, QPoint(x, y), Qt::LeftButton, Qt::LeftButton);
    Mouse(win, QEvent::MouseMove, QPoint(x, y - 40), Qt::NoButton, Qt::LeftButton);
    const int during = BaseRow(Grab(win), 0xFF0000);
    Mouse(win, QEvent::MouseButtonRelease, QPoint(x, y - 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_LT(during, before - 20) << before; // the flat base went up with the pointer
    const void* values = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(kOk, data->GetBlock(0, &values, &n, 8));
    ASSERT_GT(n, 0);
    EXPECT_GT(static_cast<const float*>(values)[0], 110.f);
}

TEST_F(AreaWindowTest, KeysCornerButtonAndDoubleClickReachTheActivePainter) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    QWidget* win = Embed(area, 400, 300);
    ASSERT_NE(nullptr, win);
    RecordingPainter painter;
    auto& children = Children(area);
    children.push_back(&painter);
    *Param<std::int32_t>(area, "ActivePainter", PARAM_INT32 | PARAM_NO_INI) = int(children.size()) - 1;
    Key(win, Qt::Key_Right);
    Key(win, Qt::Key_PageUp);
    Key(win, Qt::Key_A, "a");
    Key(win, Qt::Key_F5); // not one of the area's keys
    ASSERT_EQ(3u, painter.keys.size());
    EXPECT_EQ(std::make_pair(0, 0x27), painter.keys[0]);
    EXPECT_EQ(std::make_pair(0, 0x21), painter.keys[1]);
    EXPECT_EQ(std::make_pair(0, int('a')), painter.keys[2]);
    // a painter without the key flag gets none
    painter.flags &= ~PAINT_KEYS;
    Key(win, Qt::Key_Left);
    EXPECT_EQ(3u, painter.keys.size());
    // asking for the corner button: an 18-pixel square "Z" in the bottom right corner
    painter.flags |= PAINT_CORNER_BUTTON;
    Grab(win);
    QPushButton* corner = nullptr;
    for (QPushButton* b : win->findChildren<QPushButton*>())
        if (ui::GetDlgCtrlID(b) == 100) corner = b;
    ASSERT_NE(nullptr, corner);
    EXPECT_EQ(QRect(400 - 18, 300 - 18, 18, 18), corner->geometry());
    EXPECT_FALSE(corner->icon().isNull()); // the module's picture 21028
    corner->click();
    ASSERT_EQ(4u, painter.keys.size());
    EXPECT_EQ(int(PAINT_CORNER_BUTTON), painter.keys[3].first);
    // a double click opens the active painter's properties
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(50, 50), win->mapToGlobal(QPointF(50, 50)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &dbl);
    EXPECT_EQ(1, painter.properties);
    children.pop_back();
}

TEST_F(AreaWindowTest, ArrowKeysStepThePointerByOneDataPoint) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(); // 501 points, 2 apart
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    Grab(win);
    IQorObject* pointer = nullptr;
    std::int32_t skip = 0;
    ASSERT_EQ(kOk, K().LookupObject("Painter.Pointer", nullptr, nullptr, &pointer, area, &skip));
    double* pos = Param<double>(pointer, "Values", PARAM_DOUBLE | PARAM_SHARED);
    const double start = pos[0];
    Key(win, Qt::Key_Right);
    Key(win, Qt::Key_Right);
    EXPECT_NEAR(start + 4, pos[0], 1e-6);
    Key(win, Qt::Key_Left);
    EXPECT_NEAR(start + 2, pos[0], 1e-6);
}

TEST_F(AreaWindowTest, FastSettingsMakeTheAxisLabelsClickable) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) |= FUNCMODE_FAST;
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    QImage img = Grab(win);
    CAreaDrawContext* cx = Context(area, data);
    ASSERT_FALSE(cx->labels.empty());
    const LabelItem label = cx->labels.front();
    const int axesIndex = PainterIndex(area, "Painter.Axes");
    EXPECT_EQ(axesIndex, label.painter);
    // every label is underlined in the normal colour (vertical ones along their right edge)
    const bool vertical = label.flags & 0x4;
    const QPoint mark = vertical ? QPoint(label.right, (label.top + label.bottom) / 2)
                                 : QPoint((label.left + label.right) / 2, label.bottom);
    EXPECT_EQ(0xFF7F7Fu, Pixel(img, mark.x(), mark.y()));
    // over the label: the hand, and the mark highlighted
    const QPoint over((label.left + label.right) / 2, (label.top + label.bottom) / 2);
    Mouse(win, QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Qt::PointingHandCursor, win->cursor().shape());
    img = Grab(win);
    EXPECT_EQ(0x0F0FFFu, Pixel(img, mark.x(), mark.y()));
    // a press on it goes to the painter that drew it, which offers its menu
    int menus = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind == ui::Prompt::PopupMenu) ++menus;
        return 0;
    });
    Mouse(win, QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton);
    Mouse(win, QEvent::MouseButtonPress, over, Qt::LeftButton, Qt::LeftButton);
    Mouse(win, QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(1, menus);
    // away from it: the default cursor again
    Mouse(win, QEvent::MouseMove, QPoint(300, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_NE(Qt::PointingHandCursor, win->cursor().shape());
}

TEST_F(AreaWindowTest, ContextMenuListsThePaintersAndCancelSwallowsTheNextClick) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    Grab(win);
    RecordingPainter painter; // counts the clicks that reach the active painter
    std::vector<std::string> items;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::PopupMenu) return -1;
        auto* menu = static_cast<QWidget*>(p.menu);
        for (int i = 0; i < ui::GetMenuItemCount(menu); ++i)
            items.push_back(ui::GetMenuString(menu, i));
        return 0; // closed without a choice
    });
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(100, 100), win->mapToGlobal(QPoint(100, 100)));
    QApplication::sendEvent(win, &e);
    ASSERT_GE(items.size(), 8u);
    EXPECT_EQ("Format and scale", items[0]);
    EXPECT_EQ("Centre cursor", items[6]);
    // after the separator: the first item of each painter's own menu ("Painter.Axes.Menu", ...)
    EXPECT_NE(items.end(), std::find(items.begin() + 8, items.end(), "Axes"));
    EXPECT_NE(items.end(), std::find(items.begin() + 8, items.end(), "Cursor"));
    // the pointer: a drag moves it; the first one after the cancelled menu is swallowed
    IQorObject* pointer = nullptr;
    std::int32_t skip = 0;
    ASSERT_EQ(kOk, K().LookupObject("Painter.Pointer", nullptr, nullptr, &pointer, area, &skip));
    *Param<std::int32_t>(area, "ActivePainter", PARAM_INT32 | PARAM_NO_INI) =
        PainterIndex(area, "Painter.Pointer");
    CAreaDrawContext* cx = Context(area, data);
    int x = 0, y = 0;
    cx->DataToDevice(300, 500, &x, &y);
    const std::string pane = ui_.panes[1];
    Drag(win, QPoint(x, y), QPoint(x, y));
    Grab(win); // the pointer writes its panes when it draws
    EXPECT_EQ(pane, ui_.panes[1]);
    Drag(win, QPoint(x, y), QPoint(x, y));
    Grab(win);
    EXPECT_NE(pane, ui_.panes[1]);
    EXPECT_EQ(0, painter.draws);
}

TEST_F(AreaWindowTest, ProjectionShowsSixteenPlanesAndScrollsByPage) {
    IQorArea* area = MakeArea("SpIm");
    IQorDataMatrix* data = SpectralImage();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_PROJECTION | FUNCMODE_SCROLLBARS;
    QWidget* win = Embed(area, 600, 600);
    ASSERT_NE(nullptr, win);
    win->setGeometry(0, 0, 600 + 40, 600); // room for the vertical bar
    QImage img = Grab(win);
    Save(img, "display_projection.png");
    // 20 planes in a square window: 4 x 4 tiles, each with one spectrum in the data pen
    QScrollBar* vbar = nullptr;
    for (QScrollBar* b : win->findChildren<QScrollBar*>())
        if (b->orientation() == Qt::Vertical) vbar = b;
    ASSERT_NE(nullptr, vbar);
    EXPECT_TRUE(vbar->isVisible());
    EXPECT_EQ(5, vbar->maximum() + vbar->pageStep()); // 20 - 16 + 1 positions
    const int cw = 600 + 40 - vbar->width();
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    const COLORREF c = COLORREF(pen->v[3]);
    for (int t = 0; t < 16; ++t) {
        const int x0 = cw * (t % 4) / 4, y0 = 600 * (t / 4) / 4;
        EXPECT_GT(Count(img, c, x0, y0, cw * (t % 4 + 1) / 4, 600 * (t / 4 + 1) / 4), 40) << t;
    }
    // the band of the first tile's plane lies further left than the last one's
    auto bandX = [&](int t) {
        const int x0 = cw * (t % 4) / 4, y0 = 600 * (t / 4) / 4;
        int best = 1 << 30, bx = 0;
        for (int y = y0; y < y0 + 150; ++y)
            for (int x = x0; x < x0 + cw / 4; ++x)
                if (Pixel(img, x, y) == c && y < best) best = y, bx = x - x0;
        return bx;
    };
    EXPECT_LT(bandX(0), bandX(15));
    // one page down: the grid starts one plane later
    vbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(1, vbar->value());
    const QImage next = Grab(win);
    const int second = bandX(1);
    img = next;
    EXPECT_NEAR(second, bandX(0), 4);
}

TEST_F(AreaWindowTest, TenPlanesFitOnePageAndTheVerticalBarServesY) {
    IQorArea* area = MakeArea("SpIm");
    IQorDataMatrix* data = MakeData({2, 5, 300});
    std::vector<float> v(300);
    for (int b = 0; b < 10; ++b) {
        for (int i = 0; i < 300; ++i)
            v[std::size_t(i)] = float(100 + 400 * std::exp(-std::pow((i - 20 - 25 * b) / 8.0, 2)));
        data->SetBlock(b, v.data(), 300, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) =
        DISPLAY_PROJECTION | FUNCMODE_SCROLLBARS | FUNCMODE_ALWAYS_SCROLLBARS;
    QWidget* win = Embed(area, 600, 400);
    ASSERT_NE(nullptr, win);
    Grab(win);
    QScrollBar* vbar = nullptr;
    for (QScrollBar* b : win->findChildren<QScrollBar*>())
        if (b->orientation() == Qt::Vertical) vbar = b;
    ASSERT_NE(nullptr, vbar);
    // the whole y range is shown: the bar stands, disabled, over the client height
    EXPECT_TRUE(vbar->isVisible());
    EXPECT_FALSE(vbar->isEnabled());
    EXPECT_EQ(400 - win->findChildren<QScrollBar*>().value(0)->height(), vbar->maximum() + vbar->pageStep());
}

TEST_F(AreaWindowTest, TraceShowsTheCurrentPlaneOnly) {
    IQorArea* area = MakeArea("SpIm");
    IQorDataMatrix* data = SpectralImage();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_TRACE | FUNCMODE_SCROLLBARS;
    QWidget* win = Embed(area, 640, 400);
    ASSERT_NE(nullptr, win);
    QScrollBar* vbar = nullptr;
    for (QScrollBar* b : win->findChildren<QScrollBar*>())
        if (b->orientation() == Qt::Vertical) vbar = b;
    ASSERT_NE(nullptr, vbar);
    Grab(win);
    EXPECT_TRUE(vbar->isVisible());
    EXPECT_EQ(20, vbar->maximum() + vbar->pageStep());       // one position per plane
    vbar->triggerAction(QAbstractSlider::SliderPageStepAdd); // plane 10
    const QImage img = Grab(win);
    Save(img, "display_trace.png");
    // a single spectrum, no envelope of all planes
    EXPECT_EQ(0, Count(img, 0xB0FFFF));
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    EXPECT_GT(Count(img, COLORREF(pen->v[3])), 200);
    CAreaDrawContext* cx = Context(area, data);
    EXPECT_EQ(10, cx->currentFrame);
}

TEST_F(AreaWindowTest, StackMovesEachLaterSpectrumUp) {
    IQorArea* area = MakeArea("Spectrum");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(kOk, area->AddData(Spectrum(300 + 250 * i), "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_STACK;
    const ui::Bitmap bmp = Paint(area, 640, 480);
    Save(bmp, "display_stack.png");
    const QImage& img = bmp.image();
    // blue, green, red: the flat base of each later one lies higher
    const int blue = BaseRow(img, 0xFF0000), green = BaseRow(img, 0x00FF00), red = BaseRow(img, 0x0000FF);
    EXPECT_GT(blue, green + 40);
    EXPECT_GT(green, red + 40);
    // equal steps of a quarter of the plot height for three spectra
    EXPECT_NEAR(blue - green, green - red, 2);
    // the y range makes room for the stack: the last curve's peak reaches the top of the plot
    CAreaDrawContext* cx = Context(area, nullptr);
    EXPECT_GE(RowsOf(img, 0x0000FF, 640).first, cx->plot.top);
}

TEST_F(AreaWindowTest, RelativeScaleGivesEachSpectrumTheFullHeight) {
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(400, 1), "DataMatrix"));
    ASSERT_EQ(kOk, area->AddData(Spectrum(800, 0.01), "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_OVERLAY;
    const QImage shared = Paint(area, 640, 400).image();
    Param<std::uint32_t>(area, "ScaleMode", PARAM_UINT32)[1] |= SCALE_REL;
    const ui::Bitmap bmp = Paint(area, 640, 400);
    Save(bmp, "display_relative_scale.png");
    const QImage& img = bmp.image();
    // on one scale the weak band is flat; on relative scales both peaks reach the same height
    const auto weakShared = RowsOf(shared, 0x00FF00), strongShared = RowsOf(shared, 0xFF0000);
    EXPECT_GT(weakShared.first, strongShared.first + 100);
    const auto weak = RowsOf(img, 0x00FF00), strong = RowsOf(img, 0xFF0000);
    EXPECT_NEAR(strong.first, weak.first, 2);
    EXPECT_NEAR(strong.second, weak.second, 2);
}

TEST_F(AreaWindowTest, KeptRatioGivesEqualUnitsPerPixel) {
    IQorArea* area = MakeArea("Image");
    IQorDataMatrix* data = MakeData({64, 256});
    std::vector<float> row(256);
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 256; ++c)
            row[std::size_t(c)] = float((r / 8 + c / 8) % 2 * 100);
        data->SetBlock(r, row.data(), 256, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_SINGLE | FUNCMODE_KEEP_RATIO;
    Paint(area, 640, 480);
    const ui::Bitmap bmp = Paint(area, 640, 480);
    Save(bmp, "display_keep_ratio.png");
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    CAreaDrawContext* cx = Context(area, data);
    const double w = cx->plotUnscaled.right - cx->plotUnscaled.left;
    const double h = cx->plotUnscaled.bottom - cx->plotUnscaled.top;
    EXPECT_NEAR(std::fabs(hi[0] - lo[0]) / w, std::fabs(hi[1] - lo[1]) / h, 1e-9);
    const std::uint32_t* sizes = Param<std::uint32_t>(area, "OldSizes", PARAM_UINT32);
    EXPECT_EQ(std::uint32_t(w), sizes[0]);
    EXPECT_EQ(std::uint32_t(h), sizes[1]);
}

TEST_F(AreaWindowTest, ThreeDViewKeepsThePictureInsideTheBoxOnly) {
    IQorArea* area = MakeArea("Image");
    IQorDataMatrix* data = MakeData({10, 10});
    std::vector<float> row(10);
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c)
            row[std::size_t(c)] = float(r + c);
        data->SetBlock(r, row.data(), 10, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ASSERT_EQ(kOk, area->SetViewDimension(0, 2));
    const ui::Bitmap bmp = Paint(area, 640, 400);
    Save(bmp, "display_3d_box.png");
    CAreaDrawContext* cx = Context(area, data);
    // the plot corners lie outside the box: window brush; the box centre keeps the picture
    const COLORREF face = ui::GetSysColor(ui::COLOR_BTNFACE);
    const RECT r = cx->plot;
    EXPECT_EQ(face, bmp.pixel(r.left + 2, r.top + 2));
    EXPECT_EQ(face, bmp.pixel(r.left + 2, r.bottom - 3));
    EXPECT_EQ(face, bmp.pixel(r.right - 3, r.bottom - 3));
    POINT outline[6];
    BoxSilhouette(*cx, outline);
    int cx0 = 0, cy0 = 0;
    for (const POINT& p : outline)
        cx0 += p.x, cy0 += p.y;
    EXPECT_NE(face, bmp.pixel(cx0 / 6, cy0 / 6 + 30));
}

TEST_F(AreaWindowTest, PrintingRendersAtScreenResolutionAndStretches) {
    IQorArea* area = MakeArea("Image");
    IQorDataMatrix* data = MakeData({32, 32});
    std::vector<float> row(32);
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c)
            row[std::size_t(c)] = float(r * c);
        data->SetBlock(r, row.data(), 32, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    const std::string path = Tree().Path("print.pdf");
    auto pdf = ui::DC::forPdf(path, 160, 100, 600, "area");
    ASSERT_TRUE(pdf);
    const int dpi = pdf->GetDeviceCaps(ui::LOGPIXELSX);
    ASSERT_EQ(600, dpi);
    Rect page{0, 0, 160 * 600 * 10 / 254, 100 * 600 * 10 / 254};
    ASSERT_EQ(kOk, area->Paint(pdf.get(), &page, AREA_PAINT_PRINT));
    ASSERT_TRUE(pdf->end());
    EXPECT_GT(fs::file_size(path), 1000u);
    // the picture has the plot's size at screen resolution (96 of 600 dots per inch)
    CAreaDrawContext* cx = Context(area, data);
    PaintBitmap* picture = nullptr;
    cx->GetScaleInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &picture);
    ASSERT_NE(nullptr, picture);
    const double s = 600.0 / ui::ScreenDpiX();
    const int plotWidth = cx->plot.right - cx->plot.left;
    EXPECT_EQ(int(plotWidth / s) / 4 * 4, picture->width);
    EXPECT_EQ(int((cx->plot.bottom - cx->plot.top) / s), picture->height);
    // margins of thousandths of an inch follow the printer: 650 / 1000 inch on the left
    EXPECT_EQ(600 * 650 / 1000, cx->plot.left);
}

TEST_F(AreaWindowTest, ClickOnAnotherTileMakesItsDataCurrent) {
    IQorArea* area = MakeArea("Spectrum");
    std::vector<IQorDataMatrix*> data;
    for (int i = 0; i < 4; ++i) {
        data.push_back(Spectrum(300 + 100 * i));
        ASSERT_EQ(kOk, area->AddData(data.back(), "DataMatrix"));
    }
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_TILE;
    QWidget* win = Embed(area, 800, 400); // 2 x 2 tiles
    ASSERT_NE(nullptr, win);
    Grab(win);
    IQorObject* current = nullptr;
    ASSERT_EQ(kOk, area->GetActiveData(&current));
    EXPECT_EQ(data[3], current);
    Drag(win, QPoint(600, 100), QPoint(600, 100)); // top right: tile 1
    ASSERT_EQ(kOk, area->GetActiveData(&current));
    EXPECT_EQ(data[1], current);
    // a data object destroyed by the kernel leaves the area's lists
    K().DestroyObject(data[0]);
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    area->GetDataList(&list, &count);
    ASSERT_EQ(3, count);
    EXPECT_EQ(data[1], list[0]);
    Record16* pens = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pens, 0, 0, 0, 0));
    EXPECT_EQ(0x00FF00, pens[0].v[3]); // the second pen moved up with its data
    Grab(win);
}

} // namespace

namespace {

// A painter that reports a change of its area while it draws (as a painter whose shared
// values changed does, through the kernel's update of the area), then goes on drawing
// through the area's drawing context.
class UpdatingPainter : public RecordingPainter {
public:
    IQorArea* area = nullptr;
    int depth = 0, deepest = 0, updates = 0;

    HResult Render(std::uint32_t, DcHandle, void*, Rect* plot, IQorObject*, void* drawing, IQorObject*,
                   std::int32_t*) override {
        return Body(plot, drawing);
    }
    HResult Draw(std::uint32_t, DcHandle, Rect* plot, IQorObject*, void* drawing, IQorObject*,
                 std::int32_t*) override {
        return Body(plot, drawing);
    }

private:
    HResult Body(Rect* plot, void* drawing) {
        ++draws;
        deepest = std::max(deepest, ++depth);
        if (area && updates < 3) {
            ++updates;
            area->Update(nullptr, nullptr, nullptr);
        }
        auto* cx = static_cast<CAreaDrawContext*>(drawing);
        if (cx && plot) cx->DrawLine(plot->left, plot->top, plot->right, plot->bottom, nullptr);
        --depth;
        return kOk;
    }
};

} // namespace

TEST_F(AreaWindowTest, AnUpdateWhilePaintingRepaintsAfterThePaintNotInsideIt) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix.Spectrum"));
    QWidget* win = Embed(area, 400, 300);
    ASSERT_NE(nullptr, win);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    UpdatingPainter painter;
    Children(area).push_back(&painter);
    painter.area = area;
    // The window painted as the loop paints it: the painter's update comes inside that paint.
    area->Update(nullptr, nullptr, nullptr); // the new painter drawn: the cached picture is old
    for (int i = 0; i < 20 && painter.updates < 3; ++i)
        QApplication::processEvents();
    EXPECT_EQ(painter.deepest, 1); // no paint began inside another
    EXPECT_EQ(painter.updates, 3); // each update asked for a later paint, which came
    // The window still shows the spectrum in the first pen.
    EXPECT_GT(Count(Grab(win), 0xFF0000), 200);
    painter.area = nullptr;
    Children(area).pop_back();
}
