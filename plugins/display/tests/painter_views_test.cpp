// The painters of the real painters module, created by areas of a kernel and drawn off-screen:
// registrations, the 3-D view, the imposition of another area's grid, the overlays and the
// property dialogs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/resources.h"
#include "qor/table.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/picture.h"
#include "qor/ui/resources.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

class PainterTest : public KernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_painters"); }

    PainterTest()
        : KernelTest("qor-painters", {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"}) {}

    IQorDataMatrix* Spectrum(double centre, const char* title = nullptr) {
        const int n = 256;
        IQorDataMatrix* d = MakeData({n}, title);
        std::vector<float> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            v[std::size_t(i)] = float(100 + 1000 * std::exp(-std::pow((i - centre) / 10, 2)));
        d->SetBlock(0, v.data(), n, 0, 8);
        d->SetAxis(0, nullptr, 0, nullptr, "Raman shift", "1/cm", 0, 9);
        return d;
    }
    // rows x cols values f(row, col), x and y axes named "X" and "Y" over the given ranges.
    template <class F>
    IQorDataMatrix* Grid(int rows, int cols, double x0, double x1, double y0, double y1, F f,
                         const char* unit = "\xC2\xB5m") {
        IQorDataMatrix* d = MakeData({rows, cols});
        std::vector<float> v(static_cast<std::size_t>(cols));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                v[std::size_t(c)] = float(f(r, c));
            d->SetBlock(r, v.data(), cols, 0, 8);
        }
        d->SetAxisRange(1, &x0, &x1, 0, 9);
        d->SetAxisRange(0, &y0, &y1, 0, 9);
        d->SetAxis(1, nullptr, 0, nullptr, "X", unit, 0, 9);
        d->SetAxis(0, nullptr, 0, nullptr, "Y", unit, 0, 9);
        d->SetAxis(2, nullptr, 0, nullptr, "Intens", "cnt", 0, 9);
        return d;
    }
    // The painter of that name that the area uses (the newest, after the area rebuilt its list).
    IQorObject* PainterOf(IQorObject* area, const char* name) {
        IQorObject* found = nullptr;
        for (std::int32_t skip = 0;; ++skip) {
            IQorObject* p = nullptr;
            if (Failed(K().LookupObject(name, nullptr, nullptr, &p, area, &skip)) || !p) break;
            found = p;
        }
        return found;
    }
    // Paints the area with clickable labels and compares the width of the x axis's value label
    // (the last one drawn) with that of `text`; the difference in pixels.
    int LastXLabelWidth(IQorArea* area, const char* text) {
        *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) |= FUNCMODE_FAST; // labels become items
        ui::Bitmap bmp(640, 400);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, 640, 400};
        EXPECT_EQ(kOk, area->Paint(dc.get(), &r, AREA_PAINT_SCREEN));
        const LabelItem* x = nullptr;
        for (const LabelItem& l : Context(area)->labels)
            if (l.item == 2) x = &l;
        if (!x) return -1000;
        LOGFONT f;
        f.lfHeight = -12;
        std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "Times");
        dc->SelectFont(f);
        return int(x->right - x->left) - int(dc->GetTextExtent(text).cx);
    }
    CAreaDrawContext* Context(IQorArea* area) {
        void* drawing = nullptr;
        double tl[5], br[5];
        area->GetDataScale(nullptr, tl, br, &drawing);
        return static_cast<CAreaDrawContext*>(drawing);
    }
    static int CountColour(const ui::Bitmap& b, COLORREF c, int x0 = 0, int y0 = 0, int x1 = -1,
                           int y1 = -1) {
        if (x1 < 0) x1 = b.width();
        if (y1 < 0) y1 = b.height();
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, b.height()); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, b.width()); ++x)
                n += b.pixel(x, y) == c;
        return n;
    }
    // Pixels where green stands out of red and blue: text drawn in green, smoothed over the
    // image by whatever font the system has.
    static int CountGreenish(const ui::Bitmap& b, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, b.height()); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, b.width()); ++x) {
                const COLORREF c = b.pixel(x, y);
                const int r = c & 0xFF, g = (c >> 8) & 0xFF, bl = (c >> 16) & 0xFF;
                n += g >= 64 && g > r + 32 && g > bl + 32;
            }
        return n;
    }
    static int CountNonWhite(const ui::Bitmap& b, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, b.height()); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, b.width()); ++x)
                n += b.pixel(x, y) != 0xFFFFFF;
        return n;
    }
};

// ---- registrations -----------------------------------------------------------------------------

TEST_F(PainterTest, RegistrationsOrderThePaintersOfEveryArea) {
    std::vector<std::string> all;
    for (int i = 0;; ++i) {
        const char* value = nullptr;
        if (Failed(K().GetRegistration("Area.All", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr)))
            break;
        // other modules register painters of their own for every area
        static const std::string mine[] = {
            "Painter.Axes",     "Painter.ScaleIntens",  "Painter.Zoom",    "Painter.ScaleShift",
            "Painter.Peak",     "Painter.Trace",        "Painter.Legenda", "Painter.Axes3D",
            "Painter.Image3D",  "Painter.Pointer",      "Painter.Image",   "Painter.ScaleBar",
            "Painter.Spectrum", "Painter.Corrector",    "Painter.Spiker",  "Painter.Plus",
            "Painter.Mul",      "Painter.SpectralImage"};
        if (std::find(std::begin(mine), std::end(mine), value) != std::end(mine)) all.push_back(value);
    }
    ASSERT_EQ(18u, all.size());
    EXPECT_EQ("Painter.Axes", all[0]);
    EXPECT_EQ("Painter.Axes3D", all[1]);
    EXPECT_EQ("Painter.Pointer", all.back());
    // equal priorities (0) keep the table's order
    const std::vector<std::string> zero = {"Painter.Trace",        "Painter.Legenda",  "Painter.Image3D",
                                           "Painter.Image",        "Painter.ScaleBar", "Painter.Spectrum",
                                           "Painter.SpectralImage"};
    EXPECT_EQ(zero, std::vector<std::string>(all.begin() + 2, all.begin() + 9));
    struct Case {
        const char* key;
        std::vector<std::string> values;
    } cases[] = {
        {"Area.Image", {"Painter.Imposition", "Painter.Pointer(Mode=1,ParamName=SpLimits)"}},
        {"Area.Video", {"Painter.Imposition"}},
        {"Area.Point",
         {"Painter.SpImBlue.Blue(Color=16711680,Mode=3,ParamName=BlueLimits)",
          "Painter.SpImGreen.Green(Color=65280,Mode=3,ParamName=GreenLimits)",
          "Painter.SpImRed.Red(Color=255,Mode=3,ParamName=RedLimits)"}},
        {"AreaType.Map", {"2D"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (int i = 0;; ++i) {
            const char* value = nullptr;
            if (Failed(K().GetRegistration(c.key, &value, i, nullptr, nullptr, nullptr, nullptr, nullptr)))
                break;
            got.push_back(value);
        }
        EXPECT_EQ(c.values, got) << c.key;
    }
}

TEST_F(PainterTest, CreatorKnowsTheBareNamesAndThePaintInfoOfEach) {
    IQorObject* o = nullptr;
    EXPECT_EQ(kOk,
              K().CreateObject("painter.zoom", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, o);
    // the zoom tool's text id in the second of the three info words; its cursor from the module
    ModuleInstance zoomModule = nullptr;
    std::int32_t w4 = -1, w5 = -1, w6 = -1;
    o->QueryInfo(nullptr, &zoomModule, &w4, &w5, &w6);
    EXPECT_EQ(500, w5);
    EXPECT_EQ("Zoom Ctrl+M", os::FindString(static_cast<os::HMODULE>(zoomModule), 500).value_or(""));
    CursorHandle zoomCursor = nullptr;
    static_cast<IQorPainter*>(o)->OnSetCursor(0, 0, 0, 0, &zoomCursor, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<void*>(ui::LoadCursor(static_cast<os::HMODULE>(zoomModule), "ZOOM")), zoomCursor);
    IQorObject* bad = nullptr;
    EXPECT_TRUE(Failed(
        K().CreateObject("Painter.Zoomy", nullptr, &bad, nullptr, nullptr, nullptr, nullptr, nullptr)));
    IQorDataMatrix* one = Spectrum(100);
    IQorDataMatrix* two = Grid(3, 4, 0, 3, 0, 2, [](int, int) { return 1.0; });
    DataPicture frame;
    std::vector<std::uint8_t> rgb(8 * 6 * 3, 0x80);
    frame.width = 8, frame.height = 6, frame.rgb = rgb.data();
    IQorDataMatrix* video = Grid(6, 8, 0, 7, 0, 5, [](int, int) { return 0.0; });
    ASSERT_EQ(kOk, video->Control(DATA_SET_PICTURE, &frame, nullptr));
    struct Case {
        const char* name;
        std::uint32_t one, two, video;
    } cases[] = {
        {"Painter.Spectrum", 0x2744, 0, 0},
        {"Painter.SpectralImage", 0, 0x2744, 0x2744},
        {"Painter.Image", 0, 0x274A, 0x2748},
        {"Painter.Image3D", 0, 0x2712, 0x2712},
        {"Painter.Imposition", 0x474A, 0x474A, 0x4748},
        {"Painter.Axes", 0x80070D, 0x80070D, 0x80070D},
        {"Painter.Axes3D", 0x800711, 0x800711, 0x800711},
        {"Painter.ScaleBar", 0x4748, 0x4748, 0x4748},
        {"Painter.Legenda", 0x4704, 0x4704, 0x4704},
        {"Painter.Trace", 0x475C, 0x475C, 0x475C},
        {"Painter.SpImRed", 0x208090C, 0x208090C, 0x208090C},
    };
    for (const auto& c : cases) {
        IQorObject* p = nullptr;
        ASSERT_EQ(kOk, K().CreateObject(c.name, nullptr, &p, nullptr, nullptr, nullptr, nullptr, nullptr))
            << c.name;
        std::uint32_t f1 = 1, f2 = 1, f3 = 1;
        auto* painter = static_cast<IQorPainter*>(p);
        painter->GetPaintInfo(&f1, 1, one, nullptr);
        painter->GetPaintInfo(&f2, 2, two, nullptr);
        painter->GetPaintInfo(&f3, 2, video, nullptr);
        EXPECT_EQ(c.one, f1) << c.name;
        EXPECT_EQ(c.two, f2) << c.name;
        EXPECT_EQ(c.video, f3) << c.name;
    }
    // the module's resources: one context-menu item per painter, the dialog templates
    IQorObject* any = nullptr;
    K().CreateObject("Painter.Axes", nullptr, &any, nullptr, nullptr, nullptr, nullptr, nullptr);
    ModuleInstance module = nullptr;
    any->QueryInfo(nullptr, &module, nullptr, nullptr, nullptr);
    const auto* menu = os::LoadMenu(static_cast<os::HMODULE>(module), "Painter.Imposition.Menu");
    ASSERT_NE(nullptr, menu);
    EXPECT_NE(nullptr, menu->FindCommand(32783));
    for (std::uint32_t id : {1007u, 1040u, 1034u, 1045u, 1041u, 1042u, 1047u, 1035u, 1049u, 1050u})
        EXPECT_NE(nullptr, os::FindDialogTemplate(static_cast<os::HMODULE>(module), id)) << id;
    // tool-pane pictures and cursors, by case-insensitive name
    for (const char* name :
         {"ToolPane.Painter.Zoom.Icon0", "TOOLPANE.PAINTER.AXES3D.ICON0", "toolpane.painter.spimred.icon0"}) {
        const ui::Bitmap b = ui::LoadBitmap(static_cast<os::HMODULE>(module), name, true);
        EXPECT_EQ(16, b.width()) << name;
    }
    for (const char* name : {"ADD", "HIDE", "MUL", "PEN", "RECT", "TAKE", "ZOOM"})
        EXPECT_NE(nullptr, ui::LoadCursor(static_cast<os::HMODULE>(module), name)) << name;
}

// ---- 3-D view ----------------------------------------------------------------------------------

TEST_F(PainterTest, ThreeDViewDrawsTheSurfaceInsideTheBox) {
    IQorArea* area = MakeArea("Image");
    // a ridge along the rows that grows from the first row to the last
    IQorDataMatrix* data = Grid(20, 30, 0, 29, 0, 19, [](int r, int c) {
        return 50 + 200 * std::exp(-std::pow(c - 15, 2) / 20.0) * (r + 1) / 20.0;
    });
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ASSERT_EQ(kOk, area->SetViewDimension(0, 2));
    IQorObject* image3d = PainterOf(area, "Painter.Image3D");
    ASSERT_NE(nullptr, image3d);
    *Param<std::uint32_t>(image3d, "Mode", PARAM_UINT32) = 0x1 | 0x8; // filled, graded by value
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_3d_view.png");
    CAreaDrawContext* cx = Context(area);
    ASSERT_NE(nullptr, cx);
    ASSERT_NE(nullptr, cx->picture);
    const PaintBitmap& pic = *cx->picture;
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    const COLORREF outline = COLORREF(pen->v[3]);
    // picture pixels as COLORREF (the picture holds blue, green, red, bottom row first)
    auto at = [&](int x, int y) -> COLORREF {
        x -= cx->plot.left, y -= cx->plot.top;
        if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return 0xFFFFFFFF;
        const std::uint8_t* p = pic.pixels.data() + (std::size_t(pic.height - 1 - y) * pic.width + x) * 3;
        return COLORREF(p[2]) | COLORREF(p[1]) << 8 | COLORREF(p[0]) << 16;
    };
    // the top edge of the last (front) row passes through the projected top of its highest value
    int px = 0, py = 0;
    cx->ProjectPoint(15, 19, 250, &px, &py, nullptr);
    int hits = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            hits += at(px + dx, py + dy) == outline;
    EXPECT_GT(hits, 0) << px << "," << py;
    // above the ridge the picture keeps its background; between the ridge and its base the
    // surface is filled with grades of the palette (greys here), darker towards the base
    const COLORREF background = at(px, py - 30);
    for (int y = py - 40; y < py - 3; ++y)
        EXPECT_EQ(background, at(px, y)) << y;
    int base = 0;
    cx->ProjectPoint(15, 19, 50.0001297, nullptr, &base, nullptr);
    ASSERT_GT(base, py + 20);
    const COLORREF high = at(px, py + 3);
    EXPECT_EQ(high, at(px, base - 3));          // graded by the value: one colour per column
    EXPECT_EQ(high & 0xFF, (high >> 8) & 0xFF); // grey
    int lx = 0, ly = 0;
    cx->ProjectPoint(11, 19, 50 + 200 * std::exp(-16 / 20.0), &lx, &ly, nullptr);
    const COLORREF lower = at(lx, ly + 4);
    EXPECT_GT(high & 0xFF, lower & 0xFF);
    EXPECT_NE(background, lower);
    // the painted window: the box and the labels of the axes on the front edges
    EXPECT_GT(CountColour(bmp, 0x000000), 600);
    // lines only: the outline stays, the strip under it is not filled
    *Param<std::uint32_t>(image3d, "Mode", PARAM_UINT32) = 0x8;
    Paint(area);
    hits = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            hits += at(px + dx, py + dy) == outline;
    EXPECT_GT(hits, 0);
    EXPECT_EQ(background, at(px, py + 8));
}

TEST_F(PainterTest, Axes3DDialogEditsOneSideAndSwapsTheBoxEdges) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Grid(5, 5, 0, 4, 0, 4, [](int r, int c) { return r + c; }), "DataMatrix"));
    ASSERT_EQ(kOk, area->SetViewDimension(0, 2));
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    Paint(area);
    IQorObject* axes = PainterOf(area, "Painter.Axes3D");
    ASSERT_NE(nullptr, axes);
    double* box = Param<double>(area, "Scale3D", PARAM_DOUBLE);
    const std::vector<double> x(box + 3, box + 6), y(box + 6, box + 9);
    std::uint32_t* show = Param<std::uint32_t>(axes, "Show", PARAM_UINT32);
    std::string* labels = Param<std::string>(axes, "Label", PARAM_STRING);
    std::function<int(ui::Dialog&)> fill;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        return fill(*p.dialog);
    });
    // the default box (origin right of the y end): the radio of side 2 edits side 3
    fill = [&](ui::Dialog& d) {
        ui::SetCheck(d.GetDlgItem(1031), 0);
        ui::SetCheck(d.GetDlgItem(1043), 1);
        d.OnCommand(1043, ui::BN_CLICKED);
        ui::SetWindowText(d.GetDlgItem(1001), "Depth");
        ui::SetCheck(d.GetDlgItem(1005), 1);
        ui::SetCheck(d.GetDlgItem(1080), 0); // no box lines behind the data
        d.OnCommand(1059, ui::BN_CLICKED);   // swap x and y
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    EXPECT_EQ("Depth", labels[3]);
    EXPECT_TRUE(show[3] & 0x1);
    EXPECT_TRUE(show[7] & 0x10);
    EXPECT_EQ(y, std::vector<double>(box + 3, box + 6));
    EXPECT_EQ(x, std::vector<double>(box + 6, box + 9));
    // "Re-center image" asks for the default box at the next draw
    fill = [&](ui::Dialog& d) {
        d.OnCommand(1060, ui::BN_CLICKED);
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(1u, *Param<std::uint32_t>(axes, "PointerReset", PARAM_UINT32));
    Paint(area);
    EXPECT_EQ(x, std::vector<double>(box + 3, box + 6));
}

TEST_F(PainterTest, AxesDialogTakesAGridStepOnlyFromAWholeNumber) {
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(100), "DataMatrix"));
    Paint(area);
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    double* grids = Param<double>(axes, "Grids", PARAM_DOUBLE);
    std::string typed;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind == ui::Prompt::MessageBox) return int(os::res::IDOK);
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        ui::SetWindowText(p.dialog->GetDlgItem(1082), typed);
        return int(os::res::IDOK);
    });
    struct Case {
        const char* text;
        double stored; // 100: refused, the step in force kept
    };
    const Case cases[] = {{"12abc", 100}, {"0x10", 100}, {"inf", 100},
                          {"1e999", 100}, {"", 100},     {" 2.5 ", 2.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        grids[0] = 100;
        typed = c.text;
        ui::PromptService::clearLog();
        axes->Properties(nullptr, 0, nullptr);
        EXPECT_EQ(c.stored, grids[0]);
        const auto log = ui::PromptService::log();
        const auto boxes = std::count_if(
            log.begin(), log.end(), [](const ui::Prompt& p) { return p.kind == ui::Prompt::MessageBox; });
        EXPECT_EQ(c.stored == 100 ? 1 : 0, boxes);
    }
}

TEST_F(PainterTest, Axes3DMovesTheBoxByItsOriginAndResetsIt) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Grid(5, 5, 0, 4, 0, 4, [](int r, int c) { return r + c; }), "DataMatrix"));
    ASSERT_EQ(kOk, area->SetViewDimension(0, 2));
    Paint(area);
    CAreaDrawContext* cx = Context(area);
    IQorObject* axes = PainterOf(area, "Painter.Axes3D");
    ASSERT_NE(nullptr, axes);
    auto* painter = static_cast<IQorPainter*>(axes);
    const double W = cx->plot.right - cx->plot.left, H = cx->plot.bottom - cx->plot.top;
    const double before[2] = {cx->box[0], cx->box[1]};
    const int ox = int(cx->plot.left + W * cx->box[0]), oy = int(cx->plot.top + H * cx->box[1]);
    MouseRecord m;
    m.x = ox + 1, m.y = oy - 1;
    std::int32_t result = 0;
    ASSERT_EQ(kOk, painter->OnMouseClick(1, m, nullptr, cx, area, &result));
    m.x += 40, m.y += 20;
    ASSERT_EQ(kOk, painter->OnMouseMove(1, m, nullptr, cx, area, &result));
    painter->OnMouseUp(0, m, nullptr, cx, area, &result);
    EXPECT_NEAR(before[0] + 40 / W, cx->box[0], 2 / W);
    EXPECT_NEAR(before[1] + 20 / H, cx->box[1], 2 / H);
    // a drag elsewhere turns the box: the x edge changes, the origin stays
    const double xEnd = cx->box[3], origin = cx->box[0];
    m.x = int(cx->plot.left + W * cx->box[3]) - 30, m.y = int(cx->plot.top + H * cx->box[4]) + 30;
    painter->OnMouseClick(1, m, nullptr, cx, area, &result);
    m.y += 25;
    painter->OnMouseMove(1, m, nullptr, cx, area, &result);
    painter->OnMouseUp(0, m, nullptr, cx, area, &result);
    EXPECT_NE(xEnd, cx->box[3]);
    EXPECT_DOUBLE_EQ(origin, cx->box[0]);
    // "PointerReset": the next draw puts the default box back
    *Param<std::uint32_t>(axes, "PointerReset", PARAM_UINT32) = 1;
    Paint(area);
    EXPECT_DOUBLE_EQ(0.5, cx->box[0]);
    EXPECT_DOUBLE_EQ(0.95, cx->box[3]);
    EXPECT_DOUBLE_EQ(0.1, cx->box[6]);
    EXPECT_EQ(0u, *Param<std::uint32_t>(axes, "PointerReset", PARAM_UINT32));
}

// ---- axes -------------------------------------------------------------------------------------

TEST_F(PainterTest, AxesFrameDragMovesTheMarginsInThousandthsOfAnInch) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(100);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ui::Bitmap bmp = Paint(area);
    CAreaDrawContext* cx = Context(area);
    auto* axes = static_cast<IQorPainter*>(PainterOf(area, "Painter.Axes"));
    ASSERT_NE(nullptr, axes);
    // drawn as the current painter of the current data on the screen: the frame tracker
    Rect plot = cx->plot;
    auto dc = ui::DC::fromBitmap(bmp);
    cx->output = cx->attribute = dc.get();
    std::int32_t redraw = 0;
    ASSERT_EQ(kOk, axes->Draw(AREA_PAINT_SCREEN | 0xC0 | 0x4, dc.get(), &plot, data, cx, area, &redraw));
    cx->RestoreTools();
    std::int32_t* offset = Param<std::int32_t>(area, "Offset", PARAM_INT32);
    const std::int32_t before[4] = {offset[0], offset[1], offset[2], offset[3]};
    const int dpi = ui::ScreenDpiX();
    MouseRecord m;
    m.x = plot.left, m.y = (plot.top + plot.bottom) / 2;
    std::int32_t result = 0;
    axes->OnMouseClick(1, m, data, cx, area, &result);
    m.x += dpi; // one inch to the right
    axes->OnMouseUp(0, m, data, cx, area, &result);
    EXPECT_EQ(before[0] + 1000, offset[0]);
    EXPECT_EQ(before[1], offset[1]);
    // the bottom edge dragged down by half an inch: the bottom margin shrinks, never below 0
    m.x = (plot.left + plot.right) / 2, m.y = plot.bottom;
    axes->OnMouseClick(1, m, data, cx, area, &result);
    m.y += 10 * ui::ScreenDpiY();
    axes->OnMouseUp(0, m, data, cx, area, &result);
    EXPECT_EQ(0, offset[3]);
    EXPECT_EQ(before[2], offset[2]);
    // a press inside the plot grabs nothing
    m.x = (plot.left + plot.right) / 2, m.y = (plot.top + plot.bottom) / 2;
    axes->OnMouseClick(1, m, data, cx, area, &result);
    m.x += 50;
    axes->OnMouseUp(0, m, data, cx, area, &result);
    EXPECT_EQ(before[0] + 1000, offset[0]);
}

TEST_F(PainterTest, AxesLabelMenusChangeScaleModesAndListUnits) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(100);
    data->SetAxis(0, nullptr, 0, nullptr, "Spectr", "nm", 0, 9);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    CAreaDrawContext* cx = Context(area);
    auto* axes = static_cast<IQorPainter*>(PainterOf(area, "Painter.Axes"));
    ASSERT_NE(nullptr, axes);
    std::uint32_t* scale = Param<std::uint32_t>(area, "ScaleMode", PARAM_UINT32);
    std::vector<std::string> items;
    std::vector<bool> checked;
    int answer = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::PopupMenu) return -1;
        auto* menu = static_cast<QWidget*>(p.menu);
        items.clear(), checked.clear();
        for (int i = 0; i < ui::GetMenuItemCount(menu); ++i) {
            items.push_back(ui::GetMenuString(menu, i));
            QAction* a = ui::FindMenuItem(menu, ui::GetMenuItemID(menu, i));
            checked.push_back(a && a->isChecked());
        }
        return answer;
    });
    MouseRecord m;
    std::int32_t result = 0;
    // scale menu of the y axis (item 3): "Fixed", "Auto", "Relative" without "Log"; a choice toggles
    const std::uint32_t y = scale[1];
    answer = 32786;
    ASSERT_EQ(kOk, axes->EditObject(0, m, data, cx, area, &result, 3));
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Auto", "Relative"}), items);
    EXPECT_EQ(bool(y & SCALE_AUTO), checked[1]);
    EXPECT_EQ(y ^ SCALE_FREEZE, scale[1]);
    EXPECT_EQ(kFail, axes->EditObject(0, m, data, cx, area, &result, 5));
    // unit menu of the x axis: the registered units of "SpectrUnit", the current one checked
    K().AddRegistration("SpectrUnit", "1/cm", 0, 0, nullptr);
    K().AddRegistration("SpectrUnit", "NM", 0, 1, nullptr);
    answer = 0;
    ASSERT_EQ(kOk, axes->EditObject(0, m, data, cx, area, &result, 0));
    EXPECT_EQ((std::vector<std::string>{"1/cm", "NM"}), items);
    EXPECT_EQ((std::vector<bool>{false, true}), checked);
    // an axis without a unit has no unit menu
    data->SetAxis(1, nullptr, 0, nullptr, "Intens", "", 0, 9);
    items.clear();
    EXPECT_EQ(kFail, axes->EditObject(0, m, data, cx, area, &result, 1));
    EXPECT_TRUE(items.empty());
}

TEST_F(PainterTest, AxesTakeValueLabelsFromTheAxisTable) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({5});
    const float v[5] = {1, 3, 2, 5, 4};
    data->SetBlock(0, v, 5, 0, 8);
    const double first = 1, last = 5;
    data->SetAxisRange(0, &first, &last, 0, 9);
    // the labels of the x axis (axis 0): its column of the "Axis" table, row v - 1
    IQorObject* t = nullptr;
    ASSERT_EQ(kOk, K().CreateObject("Table", "Axis", &t, data, nullptr, nullptr, nullptr, nullptr));
    auto* table = static_cast<IQorTable*>(t);
    const char* names[5] = {"one", "two", "three", "four", "five^2"};
    for (int i = 0; i < 5; ++i) {
        const std::string row = "r" + std::to_string(i);
        const char* text = names[i];
        ASSERT_EQ(kOk, table->SetCell(row.c_str(), nullptr, "Name", nullptr, &text, CELL_TEXT));
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    EXPECT_EQ(LastXLabelWidth(area, "five"), 0); // "^2" is drawn raised after it, in a smaller font
}

TEST_F(PainterTest, AxesShowHoursAsTimesOfDay) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({121});
    std::vector<float> v(121, 1.0f);
    v[0] = 0;
    data->SetBlock(0, v.data(), 121, 0, 8);
    const double first = 8, last = 10; // 8:00 to 10:00
    data->SetAxisRange(0, &first, &last, 0, 9);
    data->SetAxis(0, nullptr, 0, nullptr, "Time", "AbsHour", 0, 9);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    // ticks every half hour: the last label reads "10:00"
    EXPECT_EQ(LastXLabelWidth(area, "10:00"), 0);
}

TEST_F(PainterTest, AxesDrawTheExponentLabelsInsideTheAxisExtent) {
    // x 0..95000 and values up to 8.6e6 both carry an "x10^3" label at the far end of their axis,
    // where no value label stands (the last ones are 80 and 8 000); in a 640 x 480 window both
    // must be drawn where the user sees them, not past the right edge or above the top
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({96});
    std::vector<float> v(96);
    for (int i = 0; i < 96; ++i)
        v[std::size_t(i)] = float(8.6e6 * i / 95);
    data->SetBlock(0, v.data(), 96, 0, 8);
    const double first = 0, last = 95000;
    data->SetAxisRange(0, &first, &last, 0, 9);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    const ui::Bitmap bmp = Paint(area, 640, 480);
    Save(bmp, "display_axes_exponents.png");
    int left = 0, top = 0, right = 0, bottom = 0;
    Context(area)->DataToDevice(0, 8.6e6, &left, &top);
    Context(area)->DataToDevice(95000, 0, &right, &bottom);
    ASSERT_GT(right, left);
    ASSERT_GT(bottom, top);
    auto dark = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, bmp.height()); ++y)
            for (int x = std::max(0, x0); x < std::min(x1, bmp.width()); ++x) {
                const COLORREF c = bmp.pixel(x, y);
                n += (c & 0xFF) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && ((c >> 16) & 0xFF) < 0x80;
            }
        return n;
    };
    EXPECT_GT(dark(right - 25, bottom + 3, right, bottom + 35), 10) << "x axis exponent";
    EXPECT_GT(dark(left - 60, top, left - 10, top + 10), 10) << "y axis exponent";
}

TEST_F(PainterTest, AxesVerticalTitleClearsWideValueLabels) {
    // labels up to "10 000" are wider than six tick lengths; with room in the left margin the
    // title stands left of them instead of over them
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({101});
    std::vector<float> v(101);
    for (int i = 0; i < 101; ++i)
        v[std::size_t(i)] = float(100 * i);
    data->SetBlock(0, v.data(), 101, 0, 8);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Param<std::int32_t>(area, "Offset", PARAM_INT32)[0] = 1500; // a left margin of 1.5 inch
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    std::uint32_t* show = Param<std::uint32_t>(axes, "Show", PARAM_UINT32);
    const ui::Bitmap with = Paint(area, 640, 480);
    Save(with, "display_axes_vertical_title.png");
    show[1] &= ~0x8u;
    const ui::Bitmap without = Paint(area, 640, 480);
    // the title's pixels are the difference; the labels' leftmost ink is in the picture without it
    int titleRight = -1, labelsLeft = 640;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 200; ++x) {
            if (with.pixel(x, y) != without.pixel(x, y)) titleRight = std::max(titleRight, x);
            if ((without.pixel(x, y) & 0xFF) < 0x80) labelsLeft = std::min(labelsLeft, x);
        }
    ASSERT_GE(titleRight, 0);
    EXPECT_LT(titleRight, labelsLeft);
}

TEST_F(PainterTest, AxesHorizontalTitleLiesWhollyInsideTheView) {
    // The x-axis title under the value labels, in the default bottom margin: drawn whole (as
    // tall as with a margin that leaves plenty of room) and inside the window, with the title
    // font of a high-resolution screen as well as the default one.
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(100), "DataMatrix"));
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    std::uint32_t* show = Param<std::uint32_t>(axes, "Show", PARAM_UINT32);
    LOGFONT* fonts = Param<LOGFONT>(axes, "Font", PARAM_LOGFONT);
    std::int32_t* offset = Param<std::int32_t>(area, "Offset", PARAM_INT32);
    const std::int32_t margin = offset[3];
    struct Ink {
        int top = 1 << 20, bottom = -1;
    };
    // The rows where the bottom axis's title changes the picture: painted with and without it.
    auto titleInk = [&](int w, int h) {
        const ui::Bitmap with = Paint(area, w, h);
        show[2] &= ~0x8u;
        const ui::Bitmap without = Paint(area, w, h);
        show[2] |= 0x8u;
        Ink ink;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) ink.top = std::min(ink.top, y), ink.bottom = y;
        return ink;
    };
    const struct {
        int w, h, font;
    } views[] = {{640, 400, -12}, {640, 400, -24}, {420, 260, -24}, {900, 700, -20}};
    for (const auto& v : views) {
        fonts[1].lfHeight = v.font;
        offset[3] = 1500; // a bottom margin of 1.5 inch: the title has all the room it needs
        const Ink roomy = titleInk(v.w, v.h);
        offset[3] = margin;
        const Ink shown = titleInk(v.w, v.h);
        const std::string at =
            std::to_string(v.w) + "x" + std::to_string(v.h) + " font " + std::to_string(v.font);
        ASSERT_GE(roomy.bottom, 0) << at;
        ASSERT_GE(shown.bottom, 0) << at;
        // Cut by the window's edge, the title would be shorter than where it has room.
        EXPECT_EQ(roomy.bottom - roomy.top, shown.bottom - shown.top) << at << ": the title is cut";
        if (v.font == -24 && v.w == 640) Save(Paint(area, v.w, v.h), "display_axes_x_title.png");
    }
}

TEST_F(PainterTest, AxesColourBarShowsThePaletteBesideThePlot) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Grid(20, 20, 0, 19, 0, 19, [](int r, int c) { return r * 20 + c; }),
                                 "DataMatrix"));
    Paint(area);
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    std::int32_t* offset = Param<std::int32_t>(area, "Offset", PARAM_INT32);
    offset[1] = 1200; // room on the right
    std::uint32_t* show = Param<std::uint32_t>(axes, "Show", PARAM_UINT32);
    auto column = [&](const ui::Bitmap& b, int x, int y0, int y1) {
        std::vector<COLORREF> c;
        for (int y = y0; y < y1; ++y)
            c.push_back(b.pixel(x, y));
        return c;
    };
    show[4] = 0;
    ui::Bitmap without = Paint(area);
    show[4] = 0x5; // ticks and values of the intensity axis
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_colour_bar.png");
    CAreaDrawContext* cx = Context(area);
    const RECT R = cx->plot;
    const int inch5 = ui::ScreenDpiX() / 5, B = inch5 / 3 * 3 + 3;
    const int x = R.right + inch5 + B / 2;
    const auto bar = column(bmp, x, R.top + 2, R.bottom - 2);
    // entry 255 at the top down to entry 1: a grey ramp from light to dark
    std::vector<COLORREF> distinct;
    for (COLORREF c : bar)
        if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
    EXPECT_GT(distinct.size(), 100u);
    EXPECT_GT(bar.front() & 0xFF, bar.back() & 0xFF);
    EXPECT_NE(column(without, x, R.top + 2, R.bottom - 2), bar);
}

// ---- image ------------------------------------------------------------------------------------

TEST_F(PainterTest, ImageModesInterpolateBetweenRowsAndColumns) {
    IQorArea* area = MakeArea("Image");
    static const double kValues[2][2] = {{0, 100}, {200, 255}};
    ASSERT_EQ(
        kOk, area->AddData(Grid(2, 2, 0, 1, 0, 1, [](int r, int c) { return kValues[r][c]; }), "DataMatrix"));
    Paint(area);
    IQorObject* image = PainterOf(area, "Painter.Image");
    ASSERT_NE(nullptr, image);
    std::int32_t* mode = Param<std::int32_t>(image, "Mode", PARAM_INT32);
    // distinct picture colours along the middle row and the middle column of the picture
    auto distinct = [&](bool alongRow) {
        const PaintBitmap& pic = *Context(area)->picture;
        std::vector<std::uint32_t> seen;
        const int n = alongRow ? pic.width : pic.height;
        for (int i = 0; i < n; ++i) {
            const int x = alongRow ? i : pic.width / 2 + pic.width / 4, y = alongRow ? pic.height / 4 : i;
            const std::uint8_t* p = pic.pixels.data() + (std::size_t(pic.height - 1 - y) * pic.width + x) * 3;
            const std::uint32_t v =
                std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
            if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
        }
        return seen.size();
    };
    struct Case {
        int mode;
        bool smoothRows, smoothColumns;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& c : cases) {
        *mode = c.mode;
        Paint(area);
        // flat blocks: two colours along each line; a gradient: many
        if (c.smoothColumns)
            EXPECT_GT(distinct(true), 20u) << c.mode;
        else
            EXPECT_LE(distinct(true), 2u) << c.mode;
        if (c.smoothRows)
            EXPECT_GT(distinct(false), 20u) << c.mode;
        else
            EXPECT_LE(distinct(false), 2u) << c.mode;
    }
}

TEST_F(PainterTest, SpectrumStylesPointsAndPaletteBars) {
    IQorArea* area = MakeArea("Spectrum");
    // 300 points of equal height: bars fill with palette entries 1..255, 0, 1, ...
    IQorDataMatrix* data = MakeData({300});
    std::vector<float> v(300, 10.0f);
    v[0] = 0; // the value range starts at 0: bars reach down to the baseline
    data->SetBlock(0, v.data(), 300, 0, 8);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    IQorObject* spectrum = PainterOf(area, "Painter.Spectrum");
    ASSERT_NE(nullptr, spectrum);
    std::uint32_t* option = Param<std::uint32_t>(spectrum, "Option", PARAM_UINT32);
    std::uint32_t* size = Param<std::uint32_t>(spectrum, "Size", PARAM_UINT32);
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    pen->v[3] = 0xFF00FF; // magenta (the pointer is red)
    *option = 0x1000 | 2; // bars for every curve
    ui::Bitmap bars = Paint(area, 1240, 400);
    CAreaDrawContext* cx = Context(area);
    // the fill half-way up each bar: a grey of the palette (entries are B, G, R)
    std::uint8_t* table = nullptr;
    ASSERT_EQ(kOk, area->GetPalette(nullptr, &table, nullptr));
    int px = 0, top = 0, base = 0;
    cx->DataToDevice(0, 10, nullptr, &top);
    cx->DataToDevice(0, 0, nullptr, &base);
    const int y = (top + base) / 2;
    auto entry = [&](int k) {
        const std::uint8_t* e = table + 4 * k;
        return COLORREF(e[2]) | COLORREF(e[1]) << 8 | COLORREF(e[0]) << 16;
    };
    for (int i : {10, 100, 254, 255, 256, 298}) {
        cx->DataToDevice(i, 0, &px, nullptr);
        EXPECT_EQ(entry((i + 1) % 256), bars.pixel(px, y)) << i;
    }
    cx->DataToDevice(299, 0, &px, nullptr);
    EXPECT_EQ(entry(299 % 256), bars.pixel(px, y)); // the last bar as the one before it
    // points: "Size" 0 draws one-pixel dots, a radius is capped at 100 pixels
    *option = 0x1000 | 1;
    *size = 200;
    ui::Bitmap big = Paint(area, 640, 400);
    // filled circles of radius 100 (not 200) round the points: a band 100 pixels each side
    int mid = 0, top2 = 0;
    cx->DataToDevice(100, 10, &mid, &top2); // away from the pointer in the middle
    EXPECT_EQ(0xFF00FFu, big.pixel(mid, top2 + 90));
    EXPECT_NE(0xFF00FFu, big.pixel(mid, top2 + 110));
    *size = 0;
    ui::Bitmap dots = Paint(area, 640, 400);
    EXPECT_LE(CountColour(dots, 0xFF00FF), 300);
    EXPECT_GT(CountColour(dots, 0xFF00FF), 250);
}

TEST_F(PainterTest, VideoFrameIsStretchedOntoThePlot) {
    IQorArea* area = MakeArea("Video");
    IQorDataMatrix* video = Grid(6, 8, 0, 7, 0, 5, [](int, int) { return 0.0; });
    // an 8 x 6 frame: the left half pure green, the right half pure blue (R, G, B bytes, top row first)
    std::vector<std::uint8_t> rgb(8 * 6 * 3, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            rgb[std::size_t((y * 8 + x) * 3 + (x < 4 ? 1 : 2))] = 0xFF;
    DataPicture frame;
    frame.width = 8, frame.height = 6, frame.rgb = rgb.data();
    ASSERT_EQ(kOk, video->Control(DATA_SET_PICTURE, &frame, nullptr));
    ASSERT_EQ(kOk, area->AddData(video, "DataMatrix"));
    ui::Bitmap bmp = Paint(area);
    CAreaDrawContext* cx = Context(area);
    const RECT R = cx->plot;
    const int w = R.right - R.left, h = R.bottom - R.top;
    EXPECT_EQ(0x00FF00u, bmp.pixel(R.left + w / 4, R.top + h / 3));
    EXPECT_EQ(0xFF0000u, bmp.pixel(R.left + 3 * w / 4, R.top + 2 * h / 3));
}

TEST_F(PainterTest, SpectralImageBandAndAllSpectra) {
    IQorArea* area = MakeArea("Spectrum");
    // 30 spectra, each a peak at its own place: the band covers all of them
    IQorDataMatrix* data = MakeData({30, 200});
    for (int r = 0; r < 30; ++r) {
        std::vector<float> v(200);
        for (int i = 0; i < 200; ++i)
            v[std::size_t(i)] = float(100 * std::exp(-std::pow((i - 20 - 5 * r) / 3.0, 2)));
        data->SetBlock(r, v.data(), 200, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    IQorObject* painter = PainterOf(area, "Painter.SpectralImage");
    ASSERT_NE(nullptr, painter);
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    const COLORREF curve = COLORREF(pen->v[3]);
    std::int32_t* mode = Param<std::int32_t>(painter, "Mode", PARAM_INT32);
    *mode = 0;
    ui::Bitmap band = Paint(area);
    *mode = 2;
    ui::Bitmap all = Paint(area);
    Save(all, "display_spectra_all.png");
    // the band's fill (0xB0FFFF) under the curves; every spectrum drawn over it adds pen pixels
    EXPECT_GT(CountColour(band, 0xB0FFFF), 1000);
    EXPECT_GT(CountColour(all, curve), CountColour(band, curve) + 500);
    // the dialog's "Show" list edits the mode
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        EXPECT_EQ(2, ui::GetCurSel(p.dialog->GetDlgItem(1076)));
        ui::SetCurSel(p.dialog->GetDlgItem(1076), 1);
        return int(os::res::IDOK);
    });
    painter->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(1, *mode);
}

// ---- imposition ---------------------------------------------------------------------------------

TEST_F(PainterTest, ImpositionDrawsTheGridOfTheOtherAreaOverTheImage) {
    // the map: 4 rows x 5 columns, x 10..50 um, y 20..50 um; the image: 0..99 um both ways
    IQorArea* mapArea = MakeArea("Map");
    IQorDataMatrix* map = Grid(4, 5, 10, 50, 20, 50, [](int r, int c) { return r * 5 + c; });
    ASSERT_EQ(kOk, mapArea->AddData(map, "DataMatrix"));
    Record16* mapPen = nullptr;
    ASSERT_EQ(kOk, mapArea->GetDataStyles(nullptr, &mapPen, 0, 0, 0, 0));
    const COLORREF green = 0x00C000;
    mapPen->v[3] = std::int32_t(green);
    IQorArea* imageArea = MakeArea("Image");
    ASSERT_EQ(kOk, imageArea->AddData(Grid(100, 100, 0, 99, 0, 99, [](int r, int c) { return (r + c) % 64; }),
                                      "DataMatrix"));
    IQorObject* imposition = PainterOf(imageArea, "Painter.Imposition");
    ASSERT_NE(nullptr, imposition);
    std::uint32_t* mode = Param<std::uint32_t>(imposition, "Mode", PARAM_UINT32);
    // "Mode" 0 draws nothing
    ASSERT_EQ(kOk, K().SetActiveArea(mapArea));
    EXPECT_EQ(0, CountColour(Paint(imageArea), green));
    *mode = 0x1 | 0x2 | 0x8;
    ui::Bitmap bmp = Paint(imageArea);
    Save(bmp, "display_imposition.png");
    CAreaDrawContext* cx = Context(imageArea);
    auto device = [&](double x, double y) {
        int px = 0, py = 0;
        cx->DataToDevice(x, y, &px, &py);
        return POINT{px, py};
    };
    // a cross on every grid point (its arms reach 2 pixels left and up, 3 right and down)
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            // (the image area's own pointer, a cross in the middle, may cover one arm)
            const POINT p = device(10 + 10 * c, 20 + 10 * r);
            const int arms = (bmp.pixel(p.x - 2, p.y) == green) + (bmp.pixel(p.x + 2, p.y) == green) +
                             (bmp.pixel(p.x, p.y + 2) == green) + (bmp.pixel(p.x, p.y - 2) == green);
            EXPECT_GE(arms, 3) << r << ":" << c;
        }
    // the limits: the rectangle of the two ranges, through the middle of its top and left edges
    const POINT a = device(10, 20), b = device(50, 50);
    EXPECT_EQ(green, bmp.pixel((a.x + b.x) / 2 + 5, a.y));
    EXPECT_EQ(green, bmp.pixel(a.x, (a.y + b.y) / 2 + 5));
    // the index numbers "row:column" right of and above each point
    EXPECT_GT(CountGreenish(bmp, b.x + 1, b.y - 30, b.x + 40, b.y), 5);
    // with the image area itself active the painter keeps the map's area
    ASSERT_EQ(kOk, K().SetActiveArea(imageArea));
    EXPECT_EQ(CountColour(bmp, green), CountColour(Paint(imageArea), green));
}

// ---- overlays ------------------------------------------------------------------------------------

// A drawing context of our own over a bitmap: 100 pixels per inch on device and screen, no
// margins, so that the painters' lengths are known.
struct OwnContext {
    ui::Bitmap bmp{300, 150};
    std::unique_ptr<ui::DC> dc = ui::DC::fromBitmap(bmp);
    CAreaDrawContext cx;
    Rect plot{0, 0, 200, 100};
    OwnContext(double x0, double x1) {
        cx.output = cx.attribute = dc.get();
        cx.deviceX = cx.deviceY = cx.screenX = cx.screenY = 100;
        std::fill(std::begin(cx.margins), std::end(cx.margins), 0);
        cx.plot = cx.plotUnscaled = plot;
        cx.viewLo[0] = x0, cx.viewHi[0] = x1, cx.viewLo[1] = 0, cx.viewHi[1] = 1;
    }
};

// The same text drawn by hand, for comparing rendered texts pixel by pixel.
ui::Bitmap TextReference(int w, int h, const std::string& text, int height, COLORREF colour, unsigned align,
                         int x, int y) {
    ui::Bitmap bmp(w, h);
    auto dc = ui::DC::fromBitmap(bmp);
    LOGFONT f;
    f.lfHeight = height;
    std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "Times");
    dc->SelectFont(f);
    dc->SetTextColor(colour);
    dc->SetBkMode(ui::TRANSPARENT);
    dc->SetTextAlign(align);
    dc->TextOut(x, y, text);
    dc.reset();
    return bmp;
}

bool SamePixels(const ui::Bitmap& a, const ui::Bitmap& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

TEST_F(PainterTest, SpectralImageBandKeepsItsEdgesAtADeepZoom) {
    // two spectra 100 apart: between points 128 and 129 the band runs from about 128 to 228
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({2, 256});
    for (int r = 0; r < 2; ++r) {
        std::vector<float> v(256);
        for (int i = 0; i < 256; ++i)
            v[std::size_t(i)] = float(i + 100 * r);
        data->SetBlock(r, v.data(), 256, 0, 8);
    }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    IQorObject* painter = PainterOf(area, "Painter.SpectralImage");
    ASSERT_NE(nullptr, painter);
    *Param<std::int32_t>(painter, "Mode", PARAM_INT32) = 0;
    Paint(area);
    for (double width : {1e-3, 1e-6}) {
        OwnContext own(128, 128 + width);
        own.cx.viewLo[1] = 300, own.cx.viewHi[1] = 0; // 1 unit = 1/3 pixel, top first
        std::int32_t redraw = 0;
        ASSERT_EQ(kOk, static_cast<IQorPainter*>(painter)->Draw(0, own.dc.get(), &own.plot, data, &own.cx,
                                                                area, &redraw));
        own.cx.RestoreTools();
        // the band fills the plot from y = (300 - 228) / 3 = 24 to (300 - 128) / 3 = 57 at every
        // column, and nothing above or below it
        for (int x : {2, 100, 197}) {
            EXPECT_EQ(0, CountColour(own.bmp, 0xB0FFFF, x, 0, x + 1, 22)) << width << " x " << x;
            EXPECT_EQ(29, CountColour(own.bmp, 0xB0FFFF, x, 27, x + 1, 56)) << width << " x " << x;
            EXPECT_EQ(0, CountColour(own.bmp, 0xB0FFFF, x, 60, x + 1, 100)) << width << " x " << x;
        }
        if (width == 1e-6) Save(own.bmp, "display_band_deep_zoom.png");
    }
}

TEST_F(PainterTest, ScaleBarTakesTheRoundLengthNearestToAFifthOfAnInch) {
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("Painter.ScaleBar", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* bar = static_cast<IQorPainter*>(o);
    IQorDataMatrix* data = Grid(4, 4, 0, 3, 0, 3, [](int, int) { return 0.0; });
    struct Case {
        double range; // x range over the 200-pixel plot
        int length;   // bar length in pixels (target 20 pixels)
        const char* text;
    } cases[] = {
        {100, 20, "10 \xC2\xB5m"}, // 0.5 units per pixel: 10 units are exactly 20 pixels
        {0.5, 20, "50 nm"},        // 0.05 um is shown in nm
        {300, 27, "40 \xC2\xB5m"}, // 1.5 per pixel: 20 (13 px) or 40 (26.7 -> 26 px) ... the nearest wins
    };
    for (const auto& c : cases) {
        OwnContext own(0, c.range);
        std::int32_t redraw = 0;
        ASSERT_EQ(kOk, bar->Draw(0x8, own.dc.get(), &own.plot, data, &own.cx, nullptr, &redraw)) << c.range;
        own.cx.RestoreTools();
        LOGFONT font;
        font.lfHeight = -14;
        std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "Times");
        own.dc->SelectFont(font);
        const int h = int(own.dc->GetTextExtent(c.text).cy);
        // the bar: 20 / 3 = 6 pixels high, its right end h left of the plot's right edge
        const int right = 200 - h, bottom = 100 - h;
        int filled = 0;
        for (int x = right - 40; x < right + 5; ++x)
            filled += own.bmp.pixel(x, bottom - 3) == 0x80FF80;
        if (c.range == 300) {
            // 1.5 units per pixel: 10 units are 6 px, 20 are 13, 40 are 26, 50 are 33: 26 is nearest
            EXPECT_EQ(26, filled) << c.range;
        } else {
            EXPECT_EQ(c.length, filled) << c.range;
        }
        EXPECT_EQ(0x80FF80u, own.bmp.pixel(right - 1, bottom - 6));
        EXPECT_EQ(0xFFFFFFu, own.bmp.pixel(right, bottom - 3));
        // the text centred over the bar
        const int len = filled;
        const ui::Bitmap ref = TextReference(300, 150, c.text, -14, 0x80FF80, ui::TA_CENTER | ui::TA_TOP,
                                             (right - len + right) / 2, bottom - 6 - h * 5 / 4);
        EXPECT_TRUE(SamePixels(own.bmp, ref, 0, 0, 300, bottom - 7)) << c.text;
        if (c.range == 100) Save(own.bmp, "display_scale_bar.png");
    }
    // no x range: nothing to measure
    OwnContext flat(5, 5);
    std::int32_t redraw = 0;
    EXPECT_EQ(kFail, bar->Draw(0x8, flat.dc.get(), &flat.plot, data, &flat.cx, nullptr, &redraw));
}

TEST_F(PainterTest, TraceWritesThePositionsOfTheHiddenAxesOutermostFirst) {
    IQorObject* o = nullptr;
    ASSERT_EQ(kOk,
              K().CreateObject("Painter.Trace", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
    auto* trace = static_cast<IQorPainter*>(o);
    // four dimensions: 4 x 5 planes of 3 x 3; axis 0 in s from 0.5, axis 1 in K from 300
    IQorDataMatrix* data = MakeData({4, 5, 3, 3});
    const double t0 = 0.5, t1 = 2, k0 = 300, k1 = 340;
    data->SetAxisRange(0, &t0, &t1, 0, 9);
    data->SetAxisRange(1, &k0, &k1, 0, 9);
    data->SetAxis(0, nullptr, 0, nullptr, "Time", "s", 0, 9);
    data->SetAxis(1, nullptr, 0, nullptr, "Temperature", "K", 0, 9);
    OwnContext own(0, 1);
    std::int32_t redraw = 0;
    // no plane named: nothing
    ASSERT_EQ(kOk, trace->Draw(0x8, own.dc.get(), &own.plot, data, &own.cx, nullptr, &redraw));
    EXPECT_EQ(0, CountNonWhite(own.bmp, 0, 0, 300, 150));
    // plane 7: axis 1 at 7 mod 5 = 2 (320 K), axis 0 at 7 / 5 = 1 (1.0 s); 2-D colour
    own.cx.currentFrame = 7;
    ASSERT_EQ(kOk, trace->Draw(0x8, own.dc.get(), &own.plot, data, &own.cx, nullptr, &redraw));
    own.cx.RestoreTools();
    const ui::Bitmap ref =
        TextReference(300, 150, "1.0 s 320.0 K ", -14, 0x80FF80, ui::TA_RIGHT | ui::TA_TOP, 200, 0);
    EXPECT_GT(CountColour(own.bmp, 0x80FF80), 20);
    EXPECT_TRUE(SamePixels(own.bmp, ref, 0, 0, 300, 150));
    Save(own.bmp, "display_trace_painter.png");
}

TEST_F(PainterTest, LegendListsTheCurvesOfAnOverlayInTheirColours) {
    IQorArea* area = MakeArea("Spectrum");
    const char* titles[3] = {"First", "Second spectrum", "Third"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(kOk, area->AddData(Spectrum(60 + 60 * i, titles[i]), "DataMatrix"));
    std::vector<COLORREF> colours;
    for (int i = 0; i < 3; ++i) {
        Record16* pen = nullptr;
        ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, i, 0, 0, 0));
        colours.push_back(COLORREF(pen->v[3]));
    }
    std::uint32_t* funcMode = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    // the top right corner of the plot holds one swatch per curve (an e x e square, e = 6 here)
    auto swatches = [&](const ui::Bitmap& b) {
        CAreaDrawContext* cx = Context(area);
        int n = 0;
        for (COLORREF c : colours) {
            // a swatch is a filled square: a pixel whose right and lower neighbours share its colour
            bool found = false;
            for (int y = cx->plot.top; y < cx->plot.top + 80 && !found; ++y)
                for (int x = cx->plot.right - 200; x < cx->plot.right && !found; ++x)
                    found = b.pixel(x, y) == c && b.pixel(x + 3, y) == c && b.pixel(x, y + 3) == c &&
                            b.pixel(x + 3, y + 3) == c;
            n += found;
        }
        return n;
    };
    *funcMode = (*funcMode & ~DISPLAY_MODE_MASK) | DISPLAY_OVERLAY;
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_legend.png");
    EXPECT_EQ(3, swatches(bmp));
    // one data object at a time: the default "Mode" (2, "Multi") shows nothing
    *funcMode = (*funcMode & ~DISPLAY_MODE_MASK) | DISPLAY_SINGLE;
    EXPECT_EQ(0, swatches(Paint(area)));
    // a click on an entry edits that curve's pen in the picker's window-less editor
    IQorObject* legend = PainterOf(area, "Painter.Legenda");
    ASSERT_NE(nullptr, legend);
    int seen = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 24000) return -1;
        ++seen;
        return 24001 + 2; // the third swatch
    });
    MouseRecord m;
    std::int32_t result = 0;
    EXPECT_EQ(kOk, static_cast<IQorPainter*>(legend)->EditObject(0, m, nullptr, nullptr, area, &result, 1));
    EXPECT_EQ(1, seen);
    Record16* pen = nullptr;
    area->GetDataStyles(nullptr, &pen, 1, 0, 0, 0);
    EXPECT_NE(colours[1], COLORREF(pen->v[3]));
    EXPECT_TRUE(
        Failed(static_cast<IQorPainter*>(legend)->EditObject(0, m, nullptr, nullptr, area, &result, 3)));
    EXPECT_EQ(1, seen);
}

TEST_F(PainterTest, LegendNamesDataWithoutATitleByItsFile) {
    // A spectrum read from a file has no title, only its file: its legend entry shows the file's
    // name, drawn as it would be had the title been that name (never a blank entry).
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* sample = Spectrum(60, "Sample");
    IQorDataMatrix* read = Spectrum(160);
    ASSERT_EQ(kOk, K().SetObjectInfo(read, nullptr, nullptr, nullptr, "", "/data/day 3/reference_quartz.spc",
                                     nullptr));
    ASSERT_EQ(kOk, area->AddData(sample, "DataMatrix.Point"));
    ASSERT_EQ(kOk, area->AddData(read, "DataMatrix"));
    std::uint32_t* funcMode = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    *funcMode = (*funcMode & ~DISPLAY_MODE_MASK) | DISPLAY_OVERLAY;
    const ui::Bitmap byFile = Paint(area);
    Save(byFile, "display_legend_file_name.png");
    ASSERT_EQ(kOk,
              K().SetObjectInfo(read, nullptr, nullptr, nullptr, "reference_quartz.spc", nullptr, nullptr));
    const ui::Bitmap byTitle = Paint(area);
    ASSERT_EQ(kOk, K().SetObjectInfo(read, nullptr, nullptr, nullptr, "", nullptr, nullptr));
    ASSERT_EQ(kOk, K().SetObjectInfo(read, nullptr, nullptr, nullptr, nullptr, "", nullptr));
    const ui::Bitmap blank = Paint(area);
    int differ = 0, blankDiffers = 0;
    for (int y = 0; y < byFile.height(); ++y)
        for (int x = 0; x < byFile.width(); ++x) {
            differ += byFile.pixel(x, y) != byTitle.pixel(x, y);
            blankDiffers += blank.pixel(x, y) != byTitle.pixel(x, y);
        }
    EXPECT_EQ(0, differ);
    EXPECT_GT(blankDiffers, 20); // the name's text is seen: the comparison is not blind
}

// ---- property dialogs ---------------------------------------------------------------------------

TEST_F(PainterTest, PropertyDialogsExchangeThePainterSettingsByControlId) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk, area->AddData(Grid(4, 4, 0, 3, 0, 3, [](int r, int c) { return r + c; }), "DataMatrix"));
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    std::function<int(ui::Dialog&)> fill;
    int seen = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        ++seen;
        return fill(*p.dialog);
    });
    auto check = [](ui::Dialog& d, int id, bool on) { ui::SetCheck(d.GetDlgItem(id), on ? 1 : 0); };
    // imposition: limits and index numbers
    IQorObject* imposition = PainterOf(area, "Painter.Imposition");
    ASSERT_NE(nullptr, imposition);
    fill = [&](ui::Dialog& d) {
        EXPECT_EQ(1047u, d.templateId());
        check(d, 1063, true);
        check(d, 1066, true);
        return int(os::res::IDOK);
    };
    InfoBlock* info = nullptr;
    imposition->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, info);
    const std::int32_t changes = info->words[0];
    imposition->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0x9u, *Param<std::uint32_t>(imposition, "Mode", PARAM_UINT32));
    EXPECT_GT(info->words[0], changes); // marked changed: stored at exit
    // axes: a fixed x grid; a step that is no number keeps the dialog open and changes nothing
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    fill = [&](ui::Dialog& d) {
        check(d, 1083, true);
        ui::SetWindowText(d.GetDlgItem(1082), "250");
        ui::SetWindowText(d.GetDlgItem(1001), "Top title");
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    std::uint32_t* show = Param<std::uint32_t>(axes, "Show", PARAM_UINT32);
    double* grids = Param<double>(axes, "Grids", PARAM_DOUBLE);
    std::string* labels = Param<std::string>(axes, "Label", PARAM_STRING);
    EXPECT_TRUE(show[0] & 0x20);
    EXPECT_DOUBLE_EQ(250, grids[0]);
    EXPECT_EQ("Top title", labels[0]);
    fill = [&](ui::Dialog& d) {
        EXPECT_TRUE(ui::IsWindowEnabled(d.GetDlgItem(1082))); // enabled with its check
        ui::SetWindowText(d.GetDlgItem(1082), "wide");
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    EXPECT_DOUBLE_EQ(250, grids[0]);
    // image 3-D: surface, graded by x and y
    IQorObject* image3d = PainterOf(area, "Painter.Image3D");
    ASSERT_NE(nullptr, image3d);
    fill = [&](ui::Dialog& d) {
        check(d, 1074, false);
        check(d, 1075, true);
        check(d, 1071, true);
        check(d, 1072, true);
        check(d, 1073, false);
        return int(os::res::IDOK);
    };
    image3d->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0x7u, *Param<std::uint32_t>(image3d, "Mode", PARAM_UINT32));
    // cancel keeps everything
    fill = [&](ui::Dialog& d) {
        check(d, 1075, false);
        check(d, 1074, true);
        return int(os::res::IDCANCEL);
    };
    image3d->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0x7u, *Param<std::uint32_t>(image3d, "Mode", PARAM_UINT32));
    // pointer of an image area: the styles allowed for 2-D data
    IQorObject* pointer = nullptr; // the image area's own pointer, which publishes "SpLimits"
    for (std::int32_t skip = 0; !pointer; ++skip) {
        IQorObject* p = nullptr;
        if (Failed(K().LookupObject("Painter.Pointer", nullptr, nullptr, &p, area, &skip)) || !p) break;
        double* limits = nullptr;
        if (Succeeded(K().GetParam(p, "SpLimits", &limits, PARAM_DOUBLE | PARAM_SHARED, nullptr, nullptr, 0)))
            pointer = p;
    }
    ASSERT_NE(nullptr, pointer);
    fill = [&](ui::Dialog& d) {
        QWidget* combo = d.GetDlgItem(1032);
        EXPECT_EQ(4, ui::GetItemCount(combo));
        EXPECT_EQ("Rect", ui::GetItemText(combo, 3));
        ui::SetCurSel(combo, 3);
        check(d, 1005, true);
        return int(os::res::IDOK);
    };
    pointer->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(4u, *Param<std::uint32_t>(pointer, "Mode", PARAM_UINT32));
    EXPECT_DOUBLE_EQ(4, Param<double>(pointer, "SpLimits", PARAM_DOUBLE | PARAM_SHARED)[4]);
    EXPECT_EQ(1u, *Param<std::uint32_t>(pointer, "Style", PARAM_UINT32) & 1);
    EXPECT_EQ(6, seen);
}

TEST_F(PainterTest, StyleDialogsShowAPictureBesideEachStyleButton) {
    struct Case {
        const char* areaType;
        const char* painter;
        std::uint32_t dialogId;
        std::vector<int> pictures;
    };
    const Case cases[] = {
        {"Spectrum", "Painter.Spectrum", 1034, {1007, 1006, 1048}},
        {"Image", "Painter.Image", 1041, {1044, 1043, 1046, 1045}},
        {"Image", "Painter.Image3D", 1042, {1055, 1053}},
        {"Image", "Painter.Axes3D", 1040, {1029}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.painter);
        IQorArea* area = MakeArea(k.areaType);
        ASSERT_EQ(kOk,
                  area->AddData(Grid(3, 3, 0, 2, 0, 2, [](int r, int c) { return r * c; }), "DataMatrix"));
        ASSERT_EQ(kOk, K().SetActiveArea(area));
        IQorObject* painter = PainterOf(area, k.painter);
        ASSERT_NE(nullptr, painter);
        int opened = 0;
        std::vector<ui::Bitmap> shown;
        ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            ++opened;
            EXPECT_EQ(k.dialogId, p.dialog->templateId());
            for (int id : k.pictures)
                shown.push_back(ui::GetPicture(p.dialog->GetDlgItem(id)));
            return int(os::res::IDCANCEL);
        });
        painter->Properties(nullptr, 0, nullptr);
        ASSERT_EQ(1, opened);
        ASSERT_EQ(k.pictures.size(), shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(k.pictures[i]);
            ASSERT_FALSE(shown[i].isNull());
            // a drawing, not a blank square: more than one colour
            const COLORREF corner = shown[i].pixel(0, 0);
            bool drawn = false;
            for (int y = 0; y < shown[i].height() && !drawn; ++y)
                for (int x = 0; x < shown[i].width() && !drawn; ++x)
                    drawn = shown[i].pixel(x, y) != corner;
            EXPECT_TRUE(drawn);
        }
        // each button has its own picture
        for (std::size_t i = 1; i < shown.size(); ++i)
            EXPECT_NE(shown[i - 1].image(), shown[i].image()) << k.pictures[i];
    }
}

TEST_F(PainterTest, SpectrumAndAxesDialogsEditTheActiveCurveAndTheMargins) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(100);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    ASSERT_EQ(kOk, K().SetActiveObject(data, 0));
    Paint(area);
    std::function<int(ui::Dialog&)> fill;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
        return fill(*p.dialog);
    });
    IQorObject* spectrum = PainterOf(area, "Painter.Spectrum");
    ASSERT_NE(nullptr, spectrum);
    std::uint32_t* own = Param<std::uint32_t>(spectrum, "Option", PARAM_UINT32);
    std::uint32_t* curve = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(&curve, nullptr, 0, 0, 0, 0));
    *curve = 0x10000; // the bits above the style stay
    // without "same style for all": the radio buttons edit the active curve's style
    fill = [&](ui::Dialog& d) {
        ui::SetCheck(d.GetDlgItem(1043), 0);
        ui::SetCheck(d.GetDlgItem(1035), 1); // bars
        ui::SetWindowText(d.GetDlgItem(1064), "3");
        return int(os::res::IDOK);
    };
    spectrum->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0x10002u, *curve);
    EXPECT_EQ(3u, *Param<std::uint32_t>(spectrum, "Size", PARAM_UINT32));
    // clicking "same style" switches the radio buttons over to the painter's own style
    fill = [&](ui::Dialog& d) {
        d.OnCommand(1077, ui::BN_CLICKED);
        EXPECT_EQ(1, ui::GetCheck(d.GetDlgItem(1077)));
        EXPECT_EQ(1, ui::GetCheck(d.GetDlgItem(1043))); // the painter's own style: line
        ui::SetCheck(d.GetDlgItem(1043), 0);
        ui::SetCheck(d.GetDlgItem(1044), 1); // points
        return int(os::res::IDOK);
    };
    spectrum->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0x1001u, *own);
    EXPECT_EQ(0x10002u, *curve);
    // axes: showing the intensity axis makes room for the colour bar on the right
    IQorObject* axes = PainterOf(area, "Painter.Axes");
    ASSERT_NE(nullptr, axes);
    std::int32_t* offset = Param<std::int32_t>(area, "Offset", PARAM_INT32);
    fill = [&](ui::Dialog& d) {
        ui::SetCheck(d.GetDlgItem(1018), 1);
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    const int dpi = ui::ScreenDpiX(), bar = 200 * dpi / 1000; // 0.2 inch in pixels at the last draw
    EXPECT_EQ(2 * bar * 1000 / dpi + offset[0], offset[1]);
    fill = [&](ui::Dialog& d) {
        ui::SetCheck(d.GetDlgItem(1018), 0);
        return int(os::res::IDOK);
    };
    axes->Properties(nullptr, 0, nullptr);
    EXPECT_EQ(0, offset[1]);
}

// ---- layout audit --------------------------------------------------------------------------------

// Every painter's Properties in its area, with data in it (a spectrum, a map, spectra of an
// image), and the palette a legend entry opens with its "More colours" window. Each opening makes
// its area anew, so that the dialog is built at the font in force.
TEST_F(PainterTest, PropertyDialogsFitTheirTexts) {
    ui::audit::LayoutAudit audit("painters", {});
    const struct {
        std::uint32_t id;
        const char* areaType;
        const char* painter;
        bool spectra; // spectra of a map in a spectrum area (the spectral image)
    } cases[] = {
        {1007, "Spectrum", "Painter.Axes", false},     {1040, "Image", "Painter.Axes3D", false},
        {1034, "Spectrum", "Painter.Spectrum", false}, {1045, "Spectrum", "Painter.SpectralImage", true},
        {1041, "Image", "Painter.Image", false},       {1042, "Image", "Painter.Image3D", false},
        {1047, "Image", "Painter.Imposition", false},  {1035, "Spectrum", "Painter.Pointer", false},
        {1049, "Image", "Painter.ScaleBar", false},    {1050, "Spectrum", "Painter.Legenda", false},
    };
    for (const auto& c : cases) {
        audit.Modal(std::to_string(c.id), int(c.id), [&] {
            IQorArea* area = MakeArea(c.areaType);
            if (c.spectra)
                area->AddData(Grid(30, 200, 100, 3200, 0, 29, [](int r, int i) { return 100.0 * r + i; }),
                              "DataMatrix");
            else if (std::string(c.areaType) == "Image")
                area->AddData(
                    Grid(40, 40, -1250.5, 1250.5, -980.25, 980.25, [](int r, int i) { return r * i; }),
                    "DataMatrix");
            else
                area->AddData(Spectrum(100, "Silicon reference, 600 gr/mm, 10 s x 3"), "DataMatrix");
            K().SetActiveArea(area);
            Paint(area);
            IQorObject* painter = PainterOf(area, c.painter);
            ASSERT_NE(nullptr, painter) << c.painter;
            painter->Properties(nullptr, 0, nullptr);
        });
    }
    // A legend entry's pen: the palette, and from it the colour window.
    auto legendClick = [&] {
        IQorArea* area = MakeArea("Spectrum");
        for (const char* title : {"First", "Second spectrum, a long title"})
            area->AddData(Spectrum(80, title), "DataMatrix");
        std::uint32_t* funcMode = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
        *funcMode = (*funcMode & ~DISPLAY_MODE_MASK) | DISPLAY_OVERLAY;
        Paint(area);
        IQorObject* legend = PainterOf(area, "Painter.Legenda");
        ASSERT_NE(nullptr, legend);
        MouseRecord m;
        std::int32_t result = 0;
        static_cast<IQorPainter*>(legend)->EditObject(0, m, nullptr, nullptr, area, &result, 1);
    };
    audit.Window("24000", "Palette", [&](const ui::audit::LayoutAudit::Check& check) {
        ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != IDD_PICKER_PALETTE) return -1;
            check(p.dialog->window());
            return int(os::res::IDCANCEL);
        });
        legendClick();
        ui::PromptService::setResponder(nullptr);
    });
    audit.Window("24040", {}, [&](const ui::audit::LayoutAudit::Check& check) {
        ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
            if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return -1;
            if (p.dialogId == IDD_PICKER_PALETTE) {
                p.dialog->OnCommand(IDC_PALETTE_MORE, ui::BN_CLICKED);
                return int(os::res::IDCANCEL);
            }
            if (p.dialogId == IDD_PALETTE_COLOR) check(p.dialog->window());
            return int(os::res::IDCANCEL);
        });
        legendClick();
        ui::PromptService::setResponder(nullptr);
    });
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

// ---- pointer ------------------------------------------------------------------------------------

class PointerTest : public PainterTest {
protected:
    // A spectrum area with one curve: a Gaussian at index 100 (axis from `first` to `last`).
    void SetUpArea(double first, double last, int count = 1) {
        area_ = MakeArea("Spectrum");
        for (int k = 0; k < count; ++k) {
            IQorDataMatrix* d = MakeData({256});
            std::vector<float> v(256);
            for (int i = 0; i < 256; ++i)
                v[std::size_t(i)] = float(1000 * std::exp(-std::pow((i - 100 - 40 * k) / 10.0, 2)));
            d->SetBlock(0, v.data(), 256, 0, 8);
            d->SetAxisRange(0, &first, &last, 0, 9);
            d->SetAxis(0, nullptr, 0, nullptr, "Raman shift", "1/cm", 0, 9);
            data_.push_back(d);
            ASSERT_EQ(kOk, area_->AddData(d, "DataMatrix"));
        }
        ASSERT_EQ(kOk, area_->SetActiveData(data_[0], nullptr));
        ASSERT_EQ(kOk, K().SetActiveArea(area_));
        Paint(area_);
        pointer_ = PainterOf(area_, "Painter.Pointer");
        ASSERT_NE(nullptr, pointer_);
        pos_ = Param<double>(pointer_, "Values", PARAM_DOUBLE | PARAM_SHARED);
        cx_ = Context(area_);
    }
    IQorPainter* P() { return static_cast<IQorPainter*>(pointer_); }
    MouseRecord At(double x, double y) {
        MouseRecord m;
        cx_->DataToDevice(x, y, &m.x, &m.y);
        m.dataX = x, m.dataY = y;
        return m;
    }
    IQorArea* area_ = nullptr;
    std::vector<IQorDataMatrix*> data_;
    IQorObject* pointer_ = nullptr;
    double* pos_ = nullptr;
    CAreaDrawContext* cx_ = nullptr;
};

TEST_F(PointerTest, PeakModeFindsTheHalfHeightEdges) {
    SetUpArea(0, 255);
    pos_[4] = 5, pos_[0] = 95; // near the top, on the rising side
    Paint(area_);
    // the first points below half the height: 91 and 109 (the half-height points are 8.3 away)
    EXPECT_DOUBLE_EQ(91, pos_[0]);
    EXPECT_DOUBLE_EQ(109, pos_[2]);
    EXPECT_DOUBLE_EQ(18, pos_[3]);
    EXPECT_EQ("W: 18", ui_.panes[3]);
    EXPECT_NE(std::string::npos, ui_.panes[2].find(": 1000")); // the peak's height
    // the right arrow goes on to the top of the next peak; there is none, so nothing moves
    std::int32_t redraw = 0;
    P()->OnKeyDown(0, 0x27, 0, data_[0], cx_, area_, &redraw);
    EXPECT_EQ(0, redraw);
    EXPECT_DOUBLE_EQ(91, pos_[0]);
}

TEST_F(PointerTest, LevelFollowsTheCurveAndCrossShowsItsOwnHeight) {
    SetUpArea(0, 255);
    pos_[4] = 2, pos_[0] = 110, pos_[1] = 0; // "Level"
    Paint(area_);
    EXPECT_FLOAT_EQ(float(1000 * std::exp(-1.0)), float(pos_[1]));
    pos_[4] = 1, pos_[1] = 123.5; // "Cross" on 1-D data: the value shown is y1
    Paint(area_);
    EXPECT_EQ("Y: 123.5", ui_.panes[2]);
}

TEST_F(PointerTest, PositionGoesIntoTheParameterTableOfTheData) {
    SetUpArea(0, 255);
    *Param<std::uint32_t>(pointer_, "Style", PARAM_UINT32) = 0x8;
    pos_[4] = 3, pos_[0] = 100, pos_[2] = 120; // "Double"
    Paint(area_);
    IQorObject* table = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Table", "Param", &table, data_[0], nullptr));
    auto cell = [&](const char* row) {
        const char* text = nullptr;
        static_cast<IQorTable*>(table)->GetCell(row, nullptr, "Value", nullptr, &text, CELL_TEXT);
        return std::string(text ? text : "");
    };
    EXPECT_EQ("100", cell("Peak"));
    EXPECT_EQ("1000", cell("Intens")); // the value at x1
    EXPECT_EQ("20", cell("Width"));
}

TEST_F(PointerTest, ArrowKeysStepThroughThePointsAsTheScreenShowsThem) {
    struct Case {
        double first, last; // the axis from index 0 to 255
        int key;
        double start, expected;
    } cases[] = {
        {0, 255, 0x27, 100, 101}, // right: the next point to the right
        {0, 255, 0x25, 100, 99},  // left
        {255, 0, 0x27, 100, 101}, // an axis that falls from index to index: still one step right on screen
        {255, 0, 0x26, 100, 101}, // up acts as right outside "Cross"
        {0, 255, 0x28, 100, 99},  // down as left
    };
    SetUpArea(0, 255);
    for (const auto& c : cases) {
        const double first = c.first, last = c.last;
        data_[0]->SetAxisRange(0, &first, &last, 0, 9);
        pos_[4] = 0, pos_[0] = c.start;
        std::int32_t redraw = 0;
        ASSERT_EQ(kOk, P()->OnKeyDown(0, c.key, 0, data_[0], cx_, area_, &redraw));
        EXPECT_DOUBLE_EQ(c.expected, pos_[0]) << c.first << " key " << c.key;
        EXPECT_EQ(1, redraw);
    }
    // "Cross": up and down move y by one device pixel
    pos_[4] = 1, pos_[0] = 100, pos_[1] = 500;
    int py = 0;
    cx_->DataToDevice(100, 500, nullptr, &py);
    std::int32_t redraw = 0;
    P()->OnKeyDown(0, 0x26, 0, data_[0], cx_, area_, &redraw);
    int qy = 0;
    cx_->DataToDevice(100, pos_[1], nullptr, &qy);
    EXPECT_EQ(py - 1, qy);
    EXPECT_DOUBLE_EQ(100, pos_[0]);
    // another kind of key call changes nothing
    redraw = 0;
    P()->OnKeyDown(1, 0x27, 0, data_[0], cx_, area_, &redraw);
    EXPECT_EQ(0, redraw);
}

TEST_F(PointerTest, ShiftClicksAddAndRemoveSelectedPoints) {
    SetUpArea(0, 255);
    *Param<std::uint32_t>(pointer_, "Style", PARAM_UINT32) = 0x4;
    std::vector<double>* published =
        Param<std::vector<double>>(pointer_, "ValuesPoints", PARAM_DOUBLE | PARAM_ARRAY | PARAM_SHARED);
    std::int32_t result = 0;
    ASSERT_EQ(kOk, P()->OnMouseClick(4, At(50, 300), data_[0], cx_, area_, &result));
    ASSERT_EQ(kOk, P()->OnMouseClick(4, At(150, 600), data_[0], cx_, area_, &result));
    ASSERT_EQ(4u, published->size());
    EXPECT_DOUBLE_EQ(150, (*published)[2]);
    // in a 1-D area a point is hit by x alone, within 4 pixels
    MouseRecord m = At(50, 900);
    m.x += 3;
    P()->OnMouseClick(8, m, data_[0], cx_, area_, &result);
    ASSERT_EQ(2u, published->size());
    EXPECT_DOUBLE_EQ(150, (*published)[0]);
    // the position itself did not move
    const double x = pos_[0];
    P()->OnMouseClick(4, At(200, 300), data_[0], cx_, area_, &result);
    EXPECT_DOUBLE_EQ(x, pos_[0]);
}

TEST_F(PointerTest, CtrlClickOnAnotherCurveHidesIt) {
    SetUpArea(0, 255, 2);
    *Param<std::uint32_t>(area_, "FuncMode", PARAM_UINT32) |= DISPLAY_OVERLAY;
    Paint(area_);
    // over the second curve's top (index 140) with Ctrl held, a click hides that curve
    MouseRecord m = At(140, 1000);
    CursorHandle cursor = nullptr;
    std::uint32_t keys = 8;
    ASSERT_EQ(kOk, P()->OnSetCursor(m.x, m.y, m.dataX, m.dataY, &cursor, data_[0], cx_, area_, &keys));
    ModuleInstance module = nullptr;
    pointer_->QueryInfo(nullptr, &module, nullptr, nullptr, nullptr);
    EXPECT_EQ(static_cast<void*>(ui::LoadCursor(static_cast<os::HMODULE>(module), "HIDE")), cursor);
    std::int32_t result = 0;
    ASSERT_EQ(kOk, P()->OnMouseClick(8, m, data_[0], cx_, area_, &result));
    std::uint32_t* option = nullptr;
    ASSERT_EQ(kOk, area_->GetDataStyles(&option, nullptr, 1, 0, 0, 0));
    EXPECT_TRUE(*option & 0x80000000u);
    // far from every curve nothing is hovered and a Ctrl click changes nothing
    std::uint32_t* first = nullptr;
    area_->GetDataStyles(&first, nullptr, 0, 0, 0, 0);
    m = At(30, 600);
    P()->OnSetCursor(m.x, m.y, m.dataX, m.dataY, &cursor, data_[0], cx_, area_, &keys);
    EXPECT_EQ(static_cast<void*>(ui::LoadCursor(static_cast<os::HMODULE>(module), "TAKE")), cursor);
    P()->OnMouseClick(8, m, data_[0], cx_, area_, &result);
    EXPECT_FALSE(*first & 0x80000000u);
}

TEST_F(PainterTest, RectanglePointerFollowsItsHandlesAndMovesWhole) {
    IQorArea* area = MakeArea("Image");
    ASSERT_EQ(kOk,
              area->AddData(Grid(50, 50, 0, 49, 0, 49, [](int r, int c) { return r + c; }), "DataMatrix"));
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    Paint(area);
    IQorObject* pointer = nullptr; // the image area's own pointer ("SpLimits")
    double* pos = nullptr;
    for (std::int32_t skip = 0; !pointer; ++skip) {
        IQorObject* p = nullptr;
        if (Failed(K().LookupObject("Painter.Pointer", nullptr, nullptr, &p, area, &skip)) || !p) break;
        if (Succeeded(K().GetParam(p, "SpLimits", &pos, PARAM_DOUBLE | PARAM_SHARED, nullptr, nullptr, 0)))
            pointer = p;
    }
    ASSERT_NE(nullptr, pointer);
    auto* painter = static_cast<IQorPainter*>(pointer);
    pos[0] = 10, pos[1] = 10, pos[2] = 30, pos[3] = 20, pos[4] = 4;
    Paint(area);
    CAreaDrawContext* cx = Context(area);
    auto at = [&](double x, double y) {
        MouseRecord m;
        cx->DataToDevice(x, y, &m.x, &m.y);
        cx->DeviceToData(&m.dataX, &m.dataY, m.x, m.y);
        return m;
    };
    // over a corner handle the pointer sets the cursor itself
    MouseRecord m = at(30, 20);
    CursorHandle cursor = nullptr;
    std::uint32_t keys = 0;
    painter->OnSetCursor(m.x, m.y, m.dataX, m.dataY, &cursor, nullptr, cx, area, &keys);
    EXPECT_EQ(reinterpret_cast<CursorHandle>(-1), cursor);
    // dragging that corner moves only it
    std::int32_t result = 0;
    // a press at `m`, a move to (x, y) and the release there
    const auto drag = [&](double x, double y) {
        painter->OnMouseClick(1, m, nullptr, cx, area, &result);
        const MouseRecord to = at(x, y);
        m.x = to.x, m.y = to.y;
        painter->OnMouseMove(1, m, nullptr, cx, area, &result);
        painter->OnMouseUp(0, m, nullptr, cx, area, &result);
    };
    drag(40, 25);
    EXPECT_NEAR(10, pos[0], 0.5);
    EXPECT_NEAR(10, pos[1], 0.5);
    EXPECT_NEAR(40, pos[2], 0.5);
    EXPECT_NEAR(25, pos[3], 0.5);
    // a drag from inside moves the whole rectangle
    m = at(20, 15);
    drag(25, 20);
    EXPECT_NEAR(15, pos[0], 0.5);
    EXPECT_NEAR(15, pos[1], 0.5);
    EXPECT_NEAR(45, pos[2], 0.5);
    EXPECT_NEAR(30, pos[3], 0.5);
    // a press outside grabs nothing
    m = at(2, 45);
    painter->OnMouseClick(1, m, nullptr, cx, area, &result);
    m.x += 30;
    painter->OnMouseMove(1, m, nullptr, cx, area, &result);
    EXPECT_NEAR(15, pos[0], 0.5);
}

} // namespace
