// Areas of the real display modules, loaded by the kernel with the data-object module, drawn
// off-screen into pictures by the real painters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/display_support.h"

namespace fs = std::filesystem;
using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

class AreaTest : public KernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_area"); }

    AreaTest()
        : KernelTest("qor-display", {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"}) {}

    // A spectrum of two Gaussian bands over 100..1100 cm-1.
    IQorDataMatrix* Spectrum(int n = 512) {
        IQorDataMatrix* d = MakeData({n});
        std::vector<float> v(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double x = 100 + 1000.0 * i / (n - 1);
            v[std::size_t(i)] = float(200 + 1500 * std::exp(-std::pow((x - 520) / 15, 2)) +
                                      600 * std::exp(-std::pow((x - 900) / 40, 2)));
        }
        d->SetBlock(0, v.data(), n, 0, 8);
        const double lo = 100, hi = 1100;
        d->SetAxisRange(0, &lo, &hi, 0, 9);
        d->SetAxis(0, nullptr, 0, nullptr, "Raman shift", "1/cm", 0, 9);
        d->SetAxis(1, nullptr, 0, nullptr, "Intensity", "cnt", 0, 9);
        return d;
    }
    IQorDataMatrix* Image(int rows, int cols) {
        IQorDataMatrix* d = MakeData({rows, cols});
        std::vector<float> v(static_cast<std::size_t>(cols));
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c)
                v[std::size_t(c)] = float(c * 255.0 / (cols - 1));
            d->SetBlock(r, v.data(), cols, 0, 8);
        }
        const double x0 = 0, x1 = cols - 1, y0 = 0, y1 = rows - 1;
        d->SetAxisRange(1, &x0, &x1, 0, 9);
        d->SetAxisRange(0, &y0, &y1, 0, 9);
        d->SetAxis(1, nullptr, 0, nullptr, "X", "\xC2\xB5m", 0, 9);
        d->SetAxis(0, nullptr, 0, nullptr, "Y", "\xC2\xB5m", 0, 9);
        return d;
    }
    static int CountColour(const ui::Bitmap& b, COLORREF c, int x0 = 0, int y0 = 0, int x1 = -1,
                           int y1 = -1) {
        if (x1 < 0) x1 = b.width();
        if (y1 < 0) y1 = b.height();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += b.pixel(x, y) == c;
        return n;
    }

    // Position of a painter in the area's list ("Children"), -1 when absent.
    int PainterIndex(IQorObject* area, const char* name) {
        std::vector<IQorObject*>* children = nullptr;
        if (Failed(K().GetParam(area, "Children", &children, PARAM_OBJECT_LIST | PARAM_ARRAY, nullptr,
                                nullptr, 0)) ||
            !children)
            return -1;
        for (std::size_t i = 0; i < children->size(); ++i) {
            const char* n = nullptr;
            K().GetObjectInfo((*children)[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (n && std::string(n) == name) return int(i);
        }
        return -1;
    }
};

TEST_F(AreaTest, SpectrumAreaDrawsCurveAxesAndPointer) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_spectrum_area.png");
    // the curve (first pen: blue), the pointer (red, vertical line in the middle), the frame (black)
    EXPECT_GT(CountColour(bmp, 0xFF0000), 300);
    EXPECT_GT(CountColour(bmp, 0x0000FF), 100);
    EXPECT_GT(CountColour(bmp, 0x000000), 100);
    // 1-D view: the y axis starts descending (top = larger value)
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    EXPECT_GT(lo[1], hi[1]);
    EXPECT_DOUBLE_EQ(100, lo[0]);
    EXPECT_DOUBLE_EQ(1100, hi[0]);
    // the pointer starts in the middle of the view; status panes: letters from the axis names
    EXPECT_EQ("R: 600.98", ui_.panes[1]);
}

TEST_F(AreaTest, ScreenPaintsReuseThePictureUnderTheLivePainterUntilAnUpdate) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    const ui::Bitmap first = PaintKept(area);
    // the values change behind the area's back: a screen paint with the live pointer active
    // copies the kept picture and draws the pointer over it, so the old curve stays
    std::vector<float> flat(512, 300.0f);
    data->SetBlock(0, flat.data(), 512, 0, 8);
    const ui::Bitmap kept = PaintKept(area);
    EXPECT_EQ(first.image(), kept.image());
    // an update drops the live painter: the next paint draws everything anew
    area->Update(nullptr, nullptr, nullptr);
    const ui::Bitmap fresh = PaintKept(area);
    EXPECT_NE(first.image(), fresh.image());
}

TEST_F(AreaTest, PointerFollowsMouseAndShowsValues) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(1001); // one point per cm-1
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    // find the device x of 520 cm-1 through the area's context
    void* drawing = nullptr;
    double tl[5], br[5];
    area->GetDataScale(data, tl, br, &drawing);
    ASSERT_NE(nullptr, drawing);
    auto* cx = static_cast<CAreaDrawContext*>(drawing);
    int px = 0, py = 0;
    cx->DataToDevice(520, 500, &px, &py);
    area->OnMouseDown(nullptr, 1, px, py);
    area->OnMouseMove(nullptr, 1, px, py);
    area->OnMouseUp(nullptr, 0, px, py);
    Paint(area);
    // pane texts: the data point nearest to the mouse (two decimals: spacing 1 per point) and its value
    double x = 0;
    cx->DeviceToData(&x, nullptr, px, py);
    char expected[32];
    std::snprintf(expected, sizeof expected, "R: %.2f", std::round(x));
    EXPECT_EQ(expected, ui_.panes[1]);
    float value = 0;
    data->GetValue(std::int64_t(std::round(x)) - 100, &value, 8);
    std::snprintf(expected, sizeof expected, "I: %g", double(value));
    EXPECT_EQ(expected, ui_.panes[2]);
    EXPECT_NEAR(520, x, 2.5);
}

TEST_F(AreaTest, DoublePointerDragsTheNearerLineOrBothWithFixedWidth) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = MakeData({301});
    std::vector<float> v(301, 10.f);
    data->SetBlock(0, v.data(), 301, 0, 8);
    const double lo = 0, hi = 300;
    data->SetAxisRange(0, &lo, &hi, 0, 9);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    IQorObject* pointer = nullptr;
    std::int32_t skip = 0;
    ASSERT_EQ(kOk, K().LookupObject("Painter.Pointer", nullptr, nullptr, &pointer, area, &skip));
    double* pos = Param<double>(pointer, "Values", PARAM_DOUBLE | PARAM_SHARED);
    pos[4] = 3; // "Double"
    *Param<std::uint32_t>(pointer, "PointerReset", PARAM_UINT32) = 1;
    Paint(area);
    // one and two thirds of the view (the plot's corners lie a margin beyond the data)
    EXPECT_NEAR(100, pos[0], 1);
    EXPECT_NEAR(200, pos[2], 1);
    const double first = pos[0];
    void* drawing = nullptr;
    area->GetDataScale(data, nullptr, nullptr, &drawing);
    auto* cx = static_cast<CAreaDrawContext*>(drawing);
    auto drag = [&](double from, double to) {
        int x0, y0, x1, y1;
        cx->DataToDevice(from, 5, &x0, &y0);
        cx->DataToDevice(to, 5, &x1, &y1);
        area->OnMouseDown(nullptr, 1, x0, y0);
        area->OnMouseMove(nullptr, 1, x1, y1);
        area->OnMouseUp(nullptr, 0, x1, y1);
    };
    drag(190, 250); // nearer to the second line: only that one moves
    EXPECT_EQ(first, pos[0]);
    EXPECT_NEAR(250, pos[2], 1.5);
    *Param<std::uint32_t>(pointer, "Style", PARAM_UINT32) = 0x2; // fixed width
    pos[2] = pos[0] + 100;
    drag(150, 180);
    EXPECT_NEAR(first + 30, pos[0], 1.5);
    EXPECT_NEAR(100, pos[2] - pos[0], 1e-9);
}

TEST_F(AreaTest, TileModeDrawsOneTilePerDataObject) {
    IQorArea* area = MakeArea("Spectrum");
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_TILE;
    ui::Bitmap bmp = Paint(area, 900, 450);
    Save(bmp, "display_tiles.png");
    // 3 columns and 2 rows: every tile carries a curve in its data object's pen
    // blue, green, red, cyan, magenta, then blue again made unique by raising its red channel
    const COLORREF pens[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0xFF007F};
    for (int t = 0; t < 6; ++t) {
        const int x0 = 300 * (t % 3), y0 = 225 * (t / 3);
        EXPECT_GT(CountColour(bmp, pens[t], x0, y0, x0 + 300, y0 + 225), 50) << t;
    }
}

TEST_F(AreaTest, ZoomToolSetsTheViewFromMouseRecords) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum();
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    // the zoom tool is registered with priority 86: after the axes and the data painters
    std::int32_t* active = Param<std::int32_t>(area, "ActivePainter", PARAM_INT32 | PARAM_NO_INI);
    void* drawing = nullptr;
    area->GetDataScale(data, nullptr, nullptr, &drawing);
    auto* cx = static_cast<CAreaDrawContext*>(drawing);
    *active = PainterIndex(area, "Painter.Zoom");
    ASSERT_GE(*active, 0);
    int x1, y1, x2, y2;
    cx->DataToDevice(800, 300, &x1, &y1);
    cx->DataToDevice(400, 1000, &x2, &y2); // dragged from bottom right to top left
    area->OnMouseDown(nullptr, 1, x1, y1);
    area->OnMouseMove(nullptr, 1, x2, y2);
    area->OnMouseUp(nullptr, 0, x2, y2);
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    EXPECT_NEAR(400, lo[0], 3);
    EXPECT_NEAR(800, hi[0], 3);
    EXPECT_NEAR(1000, lo[1], 10); // the y axis keeps its descending order
    EXPECT_NEAR(300, hi[1], 10);
    // an automatic axis keeps the zoom while the data do not change
    Paint(area);
    EXPECT_NEAR(400, lo[0], 3);
}

TEST_F(AreaTest, ImageAreaRendersThePaletteIntoThePicture) {
    IQorArea* area = MakeArea("Image");
    IQorDataMatrix* data = Image(64, 256);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    // white pen: the image keeps the palette colours
    Record16* pen = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pen, 0, 0, 0, 0));
    pen->v[3] = 0xFFFFFF;
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_image_area.png");
    void* drawing = nullptr;
    area->GetDataScale(data, nullptr, nullptr, &drawing);
    auto* cx = static_cast<CAreaDrawContext*>(drawing);
    const RECT r = cx->plot;
    // grey ramp from left (dark) to right (light) in the middle row
    const int y = (r.top + r.bottom) / 2 + 20; // off the pointer's horizontal line
    const COLORREF left = bmp.pixel(r.left + 12, y), right = bmp.pixel(r.right - 12, y);
    EXPECT_LT(left & 0xFF, 40u);
    EXPECT_GT(right & 0xFF, 215u);
    EXPECT_EQ((left & 0xFF), (left >> 8) & 0xFF); // grey
    // a red-only palette turns the ramp red
    std::uint32_t* fc = Param<std::uint32_t>(area, "FlagColor", PARAM_UINT32);
    fc[0] = 0x1;
    bmp = Paint(area);
    const COLORREF c = bmp.pixel(r.right - 12, y);
    EXPECT_GT(c & 0xFF, 215u);
    EXPECT_EQ(0u, c & 0xFFFF00);
}

TEST_F(AreaTest, PlanesOfAnImageFillBlueGreenRed) {
    IQorArea* area = MakeArea("Image");
    IQorDataMatrix* data = MakeData({3, 8, 12});
    // plane 0 bright on the left third, plane 1 in the middle, plane 2 on the right
    std::vector<float> row(12);
    for (int plane = 0; plane < 3; ++plane)
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 12; ++c)
                row[std::size_t(c)] = c / 4 == plane ? 100.f : 0.f;
            data->SetBlock(plane * 8 + r, row.data(), 12, 0, 8);
        }
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ui::Bitmap bmp = Paint(area);
    void* drawing = nullptr;
    area->GetDataScale(data, nullptr, nullptr, &drawing);
    auto* cx = static_cast<CAreaDrawContext*>(drawing);
    int y = 0, x[3];
    for (int k = 0; k < 3; ++k)
        cx->DataToDevice(2.5 + 4 * k, 6.5, &x[k], &y); // off the pointer's cross
    EXPECT_EQ(0xFF0000u, bmp.pixel(x[0], y));          // COLORREF blue
    EXPECT_EQ(0x00FF00u, bmp.pixel(x[1], y));
    EXPECT_EQ(0x0000FFu, bmp.pixel(x[2], y));
    // a data object of another dimension count is refused
    EXPECT_EQ(kFail, area->AddData(Spectrum(), "DataMatrix"));
}

TEST_F(AreaTest, SpectralImageAreaDrawsTheEnvelope) {
    IQorArea* area = MakeArea("SpIm");
    IQorDataMatrix* data = MakeData({4, 5, 300});
    std::vector<float> v(300);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < 300; ++i)
            v[std::size_t(i)] = float(100 + (b + 1) * 40 * std::exp(-std::pow((i - 150) / 20.0, 2)) + b * 5);
        data->SetBlock(b, v.data(), 300, 0, 8);
    }
    const double lo = 200, hi = 800;
    data->SetAxisRange(2, &lo, &hi, 0, 9);
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    ui::Bitmap bmp = Paint(area);
    Save(bmp, "display_spectral_image_area.png");
    // the band between the lowest and the highest spectrum is filled with the brush colour
    EXPECT_GT(CountColour(bmp, 0xB0FFFF), 2000);
    // the three spectral-image cursors stand at one and two thirds of the view; red (priority 103)
    // is drawn last, over green and blue
    EXPECT_GT(CountColour(bmp, 0x0000FF), 2 * 300);
}

TEST_F(AreaTest, OfferedDataJoinByTypeAndDimensionCount) {
    IQorArea* area = MakeArea("Spectrum");
    EXPECT_EQ(kOk, area->AcceptData(MakeData({4, 4}), "DataMatrix.Image")); // an empty area takes any
    ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix.Spectrum"));
    struct Case {
        const char* type;
        std::vector<std::int32_t> sizes;
        HResult expected;
    } cases[] = {
        {"Spectrum", {64}, kOk},           {"dataMatrix.spectrum", {64}, kOk},
        {"DataMatrix", {64}, kOk},                                       // no type of its own
        {"DataMatrix.Image", {64}, kFail}, {"Spectrum", {8, 64}, kFail}, // another dimension count
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, area->AcceptData(MakeData(c.sizes), c.type)) << c.type;
    std::uint32_t* mode = Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32);
    *mode |= FUNCMODE_ONE_DATA;
    EXPECT_EQ(kFail, area->AcceptData(MakeData({64}), "Spectrum"));
    EXPECT_EQ(kFail, area->AddData(MakeData({64}), "Spectrum"));
}

TEST_F(AreaTest, PensCycleThroughTheTableAndStayDistinct) {
    IQorArea* area = MakeArea("Spectrum");
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(kOk, area->AddData(Spectrum(64), "DataMatrix"));
    IQorDataMatrix* own = MakeData({64});
    own->SetDimensions(1, std::vector<std::int32_t>{64}.data(), 8, 0x123456);
    ASSERT_EQ(kOk, area->AddData(own, "DataMatrix"));
    IQorDataMatrix* white = MakeData({64});
    white->SetDimensions(1, std::vector<std::int32_t>{64}.data(), 8, 0xFFFFFF);
    ASSERT_EQ(kOk, area->AddData(white, "DataMatrix"));
    Record16* pens = nullptr;
    ASSERT_EQ(kOk, area->GetDataStyles(nullptr, &pens, 0, 0, 0, 0));
    const struct {
        int index;
        COLORREF colour;
    } expected[] = {
        {0, 0xFF0000},  {1, 0x00FF00}, {2, 0x0000FF},
        {3, 0xFFFF00},  {5, 0xFF007F}, // blue again: its red channel raised
        {10, 0x7F0000},                // the second round at half strength
        {11, 0x123456},                // the object's own colour
        {12, 0x808080},                // the plot brush colour is never a pen
    };
    for (const auto& e : expected)
        EXPECT_EQ(e.colour, COLORREF(pens[e.index].v[3])) << e.index;
    EXPECT_EQ(1, pens[0].v[1]);
    // a 1-D data object keeps a 1-D view; a shared painter survives the rebuild
    IQorObject* zoom = nullptr;
    std::int32_t skip = 0;
    ASSERT_EQ(kOk, K().LookupObject("Painter.Zoom", nullptr, nullptr, &zoom, nullptr, &skip));
    const int before = PainterIndex(area, "Painter.Zoom");
    ASSERT_GE(before, 0);
    ASSERT_EQ(kOk, area->SetViewDimension(0, 1));
    EXPECT_EQ(0, *Param<std::int32_t>(area, "ViewD", PARAM_INT32 | PARAM_NO_INI));
    auto* children = Param<std::vector<IQorObject*>>(area, "Children", PARAM_OBJECT_LIST | PARAM_ARRAY);
    const int after = PainterIndex(area, "Painter.Zoom");
    ASSERT_GE(after, 0);
    EXPECT_EQ(zoom, (*children)[std::size_t(after)]);
}

TEST_F(AreaTest, AutomaticAxesRefitOnlyTheEndWhoseDataMovedAndFrozenOnesWait) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Spectrum(); // x 100..1100
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    *Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) = DISPLAY_OVERLAY;
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    std::uint32_t* scale = Param<std::uint32_t>(area, "ScaleMode", PARAM_UINT32);
    Paint(area);
    lo[0] = 400, hi[0] = 800; // a zoom
    Paint(area);
    EXPECT_DOUBLE_EQ(400, lo[0]);
    EXPECT_DOUBLE_EQ(800, hi[0]);
    // the data's upper bound moves: only that end follows
    const double a = 100, b = 1500;
    data->SetAxisRange(0, &a, &b, 0, 9);
    Paint(area);
    EXPECT_DOUBLE_EQ(400, lo[0]);
    EXPECT_DOUBLE_EQ(1500, hi[0]);
    // a frozen axis ignores new data and keeps a rescale request pending
    scale[0] = SCALE_FREEZE | SCALE_AUTO | SCALE_RESCALE;
    IQorDataMatrix* wide = Spectrum();
    const double c = 0, d = 2000;
    wide->SetAxisRange(0, &c, &d, 0, 9);
    ASSERT_EQ(kOk, area->AddData(wide, "DataMatrix"));
    Paint(area);
    EXPECT_DOUBLE_EQ(400, lo[0]);
    EXPECT_EQ(SCALE_RESCALE, scale[0] & SCALE_RESCALE);
    scale[0] &= ~SCALE_FREEZE;
    Paint(area);
    EXPECT_DOUBLE_EQ(0, lo[0]);
    EXPECT_DOUBLE_EQ(2000, hi[0]);
    EXPECT_EQ(0u, scale[0] & SCALE_RESCALE);
    // the extents are the union of the shown data
    double *extLo = nullptr, *extHi = nullptr;
    area->GetAreaState(nullptr, nullptr, nullptr, nullptr, &extLo, &extHi, nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(0, extLo[0]);
    EXPECT_DOUBLE_EQ(2000, extHi[0]);
}

TEST_F(AreaTest, PickerExchangesValueTextsWithDialogControls) {
    IQorObject* found = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Picker", nullptr, &found, nullptr, nullptr));
    auto* picker = static_cast<IQorPicker*>(found);
    os::res::DialogTemplate t;
    t.width = 200, t.height = 100;
    for (std::uint32_t id : {1053u, 1062u, 1070u}) {
        os::res::DialogControl c;
        c.id = id;
        c.rect = {10, 10 + int(id % 100), 80, 12};
        t.controls.push_back(c);
    }
    ui::Dialog dialog(&t);
    ASSERT_TRUE(dialog.Create(false));
    QWidget* w = dialog.window();
    // first load marks the control and writes the value text; a save reads it back
    LOGPEN pen;
    pen.lopnStyle = 2, pen.lopnWidth.x = 0, pen.lopnColor = 0xA5;
    ui::DataExchange load(w, false), save(w, true);
    ASSERT_EQ(kOk, picker->Exchange(&load, w, 1053, 0, &pen, 1, nullptr));
    EXPECT_EQ("20000000"
              "00000000"
              "00000000"
              "5A000000",
              ui::GetWindowText(ui::GetDlgItem(w, 1053)));
    ui::SetWindowText(ui::GetDlgItem(w, 1053), "00000000300000000000000000FF0000");
    std::uint32_t extra = 77;
    ASSERT_EQ(kOk, picker->Exchange(&save, w, 1053, 0, &pen, 1, &extra));
    EXPECT_EQ(0u, pen.lopnStyle);
    EXPECT_EQ(3, pen.lopnWidth.x);
    EXPECT_EQ(3, pen.lopnWidth.y); // both width words
    EXPECT_EQ(0xFF00u, pen.lopnColor);
    EXPECT_EQ(0u, extra); // a pen text carries no extra word
    // a kind above 3 removes the placeholder and still succeeds; a missing control fails
    int dummy = 0;
    EXPECT_EQ(kOk, picker->Exchange(&load, w, 1070, 5, &dummy, 1, nullptr));
    EXPECT_EQ(kFail, picker->Exchange(&load, w, 999, 0, &pen, 1, nullptr));
    // without a value: the pen of the active area's active data; kind 3 edits its colour
    IQorArea* area = MakeArea("Spectrum");
    ASSERT_EQ(kOk, area->AddData(Spectrum(), "DataMatrix"));
    ASSERT_EQ(kOk, K().SetActiveArea(area));
    ASSERT_EQ(kOk, picker->Exchange(&load, w, 1062, 3, nullptr, 1, nullptr));
    EXPECT_EQ("0000FF00", ui::GetWindowText(ui::GetDlgItem(w, 1062))); // 0xFF0000 (blue)
    ui::SetWindowText(ui::GetDlgItem(w, 1062), "00FF0000");
    ASSERT_EQ(kOk, picker->Exchange(&save, w, 1062, 3, nullptr, 1, nullptr));
    Record16* areaPen = nullptr;
    area->GetDataStyles(nullptr, &areaPen, 0, 0, 0, 0);
    EXPECT_EQ(0xFF00, areaPen->v[3]);
    EXPECT_EQ(kFail, picker->Exchange(&load, w, 1062, 1, nullptr, 1, nullptr));
}

TEST_F(AreaTest, WindowLessPickerEditsAPenInThePaletteWindow) {
    IQorObject* found = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Picker", nullptr, &found, nullptr, nullptr));
    auto* picker = static_cast<IQorPicker*>(found);
    struct Restore {
        ~Restore() { ui::PromptService::setResponder(nullptr); }
    } restore;
    int seen = 0;
    int press = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 24000) return -1;
        ++seen;
        EXPECT_EQ("2", ui::GetWindowText(p.dialog->GetDlgItem(1030))); // the pen's width
        return press;
    });
    // a swatch: the colour comes back with the style and both width words
    LOGPEN pen;
    pen.lopnStyle = 0, pen.lopnWidth.x = 2, pen.lopnWidth.y = 0, pen.lopnColor = 0x123456;
    press = 24001 + 18; // blue
    ASSERT_EQ(kOk, picker->Exchange(nullptr, nullptr, 0, 0x200, &pen, 0, nullptr));
    EXPECT_EQ(0xFF0000u, pen.lopnColor);
    EXPECT_EQ(2, pen.lopnWidth.x);
    EXPECT_EQ(2, pen.lopnWidth.y);
    // "None": a null pen
    press = 24000;
    ASSERT_EQ(kOk, picker->Exchange(nullptr, nullptr, 0, 0x200, &pen, 0, nullptr));
    EXPECT_EQ(5u, pen.lopnStyle);
    // "x": cancelled, the pen stays as it was
    const LOGPEN before = pen;
    press = int(os::res::IDCANCEL);
    EXPECT_EQ(kFail, picker->Exchange(nullptr, nullptr, 0, 0x200, &pen, 0, nullptr));
    EXPECT_EQ(before.lopnStyle, pen.lopnStyle);
    EXPECT_EQ(before.lopnColor, pen.lopnColor);
    EXPECT_EQ(3, seen);
    // without the window-less flag, no dialog is an error and nothing opens
    EXPECT_EQ(kFail, picker->Exchange(nullptr, nullptr, 0, 0, &pen, 0, nullptr));
    EXPECT_EQ(3, seen);
}

TEST_F(AreaTest, ClickOnAPickerControlOpensThePaletteUnderIt) {
    IQorObject* found = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Picker", nullptr, &found, nullptr, nullptr));
    auto* picker = static_cast<IQorPicker*>(found);
    const os::res::DialogTemplate t = OneButtonTemplate(200, 100, 1080, 10, 10, 80, 12);
    ui::Dialog dialog(&t);
    ASSERT_TRUE(dialog.Create(false));
    QWidget* w = dialog.window();
    QWidget* control = ui::GetDlgItem(w, 1080);
    LOGBRUSH brush{1, 0x00FF00, 0}; // hollow
    ui::DataExchange load(w, false), save(w, true);
    ASSERT_EQ(kOk, picker->Exchange(&load, w, 1080, 2, &brush, 1, nullptr));
    struct Restore {
        ~Restore() { ui::PromptService::setResponder(nullptr); }
    } restore;
    int seen = 0, press = 24001 + 2; // red
    ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 24000) return -1;
        ++seen;
        EXPECT_FALSE(ui::IsWindowEnabled(p.dialog->GetDlgItem(1032))); // a brush has no line style
        EXPECT_EQ(ui::GetWindowRect(control).bottom, ui::GetWindowRect(p.dialog->window()).top);
        return press;
    });
    static_cast<QAbstractButton*>(control)->click();
    ASSERT_EQ(1, seen);
    ASSERT_EQ(kOk, picker->Exchange(&save, w, 1080, 2, &brush, 1, nullptr));
    EXPECT_EQ(0u, brush.lbStyle); // a colour makes the hollow fill solid
    EXPECT_EQ(0xFFu, brush.lbColor);
    // cancel keeps the value
    press = int(os::res::IDCANCEL);
    static_cast<QAbstractButton*>(control)->click();
    ASSERT_EQ(kOk, picker->Exchange(&save, w, 1080, 2, &brush, 1, nullptr));
    EXPECT_EQ(0xFFu, brush.lbColor);
    EXPECT_EQ(2, seen);
}

} // namespace
