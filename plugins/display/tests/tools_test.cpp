// The tool painters of the real module in areas made by a kernel: the data tools change the
// values along the mouse path as one undoable step, the view tools move the area's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/display/display.h"
#include "qor/kernel/host_kernel.h"
#include "support/display_support.h"

using namespace qor;
using namespace qor::display;
using namespace qor::displaytest;

namespace {

class ToolsTest : public KernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("display_tools"); }
    ToolsTest() : KernelTest("qor-tools", {"QorDataObject", "QorVisualization", "QorPainter"}) {}

    // One point per unit over 0..1000, values from f.
    template <class F> IQorDataMatrix* Curve(F f) {
        IQorDataMatrix* d = MakeData({1001});
        std::vector<float> v(1001);
        for (int i = 0; i < 1001; ++i)
            v[std::size_t(i)] = float(f(i));
        d->SetBlock(0, v.data(), 1001, 0, 8);
        const double lo = 0, hi = 1000;
        d->SetAxisRange(0, &lo, &hi, 0, 9);
        return d;
    }
    static std::vector<float> Values(IQorDataMatrix* d) {
        std::vector<float> v(1001);
        const void* p = nullptr;
        std::int32_t n = 0;
        d->GetBlock(0, &p, &n, 8);
        const auto* f = static_cast<const float*>(p);
        return std::vector<float>(f, f + n);
    }
    // The area of the data, painted, with the tool `name` made its active painter.
    IQorPainter* Tool(IQorArea* area, const char* name) {
        auto& c = *Param<std::vector<IQorObject*>>(area, "Children", PARAM_OBJECT_LIST | PARAM_ARRAY);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const char* n = nullptr;
            K().GetObjectInfo(c[i], nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (n && std::string(n) == name) {
                *Param<std::uint32_t>(area, "Active", PARAM_UINT32) = std::uint32_t(i);
                return static_cast<IQorPainter*>(c[i]);
            }
        }
        ADD_FAILURE() << name;
        return nullptr;
    }
    CAreaDrawContext* Context(IQorArea* area, IQorObject* data) {
        void* drawing = nullptr;
        area->GetDataScale(data, nullptr, nullptr, &drawing);
        return static_cast<CAreaDrawContext*>(drawing);
    }
    // A mouse record at data (x, y) with its device point.
    static MouseRecord At(CAreaDrawContext* cx, double x, double y) {
        MouseRecord m;
        cx->DataToDevice(x, y, &m.x, &m.y);
        m.dataX = x, m.dataY = y;
        return m;
    }
    // A drag through the painter's slots: click at the first record, moves to the others.
    static void Drag(IQorPainter* tool, IQorObject* data, CAreaDrawContext* cx, IQorArea* area,
                     const std::vector<MouseRecord>& path) {
        std::int32_t r = 0;
        ASSERT_EQ(kOk, tool->OnMouseClick(1, path[0], data, cx, area, &r));
        for (std::size_t i = 1; i < path.size(); ++i)
            ASSERT_EQ(kOk, tool->OnMouseMove(1, path[i], data, cx, area, &r));
        tool->OnMouseUp(0, path.back(), data, cx, area, &r);
    }
    bool CanUndo() {
        std::uint32_t flags = 0;
        K().GetUndoState(&flags, nullptr);
        return flags & 1;
    }
};

TEST_F(ToolsTest, CorrectorRewritesThePointsOnTheLineAsOneUndoableStep) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Curve([](int i) { return 300 + (i % 7); });
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    const std::vector<float> before = Values(data);
    IQorPainter* tool = Tool(area, "Painter.Corrector");
    ASSERT_NE(nullptr, tool);
    std::uint32_t info = 0;
    tool->GetPaintInfo(&info, 1, data, area);
    EXPECT_EQ(0x2000C4u, info);
    tool->GetPaintInfo(&info, 2, data, area);
    EXPECT_EQ(0u, info);
    CAreaDrawContext* cx = Context(area, data);
    // 100 -> 110 in one move: the 11 points on the line from (100, 500) to (110, 600)
    Drag(tool, data, cx, area, {At(cx, 100, 500), At(cx, 110, 600)});
    EXPECT_TRUE(*Param<std::uint32_t>(area, "FuncMode", PARAM_UINT32) & FUNCMODE_TOOL_ACTIVE);
    std::vector<float> after = Values(data);
    for (int i = 0; i < 1001; ++i) {
        const float want = (i >= 100 && i <= 110) ? float(500 + 10 * (i - 100)) : before[std::size_t(i)];
        ASSERT_FLOAT_EQ(want, after[std::size_t(i)]) << i;
    }
    // a drag of several moves is still one step: one undo restores every value exactly
    Drag(tool, data, cx, area, {At(cx, 300, 100), At(cx, 320, 200), At(cx, 340, 100), At(cx, 330, 900)});
    EXPECT_NE(after, Values(data));
    IQorObject* undone = nullptr;
    ASSERT_EQ(kOk, K().Undo(&undone));
    EXPECT_EQ(after, Values(data));
    ASSERT_EQ(kOk, K().Undo(&undone));
    EXPECT_EQ(before, Values(data));
}

TEST_F(ToolsTest, ConstantToolsAddAndMultiplyByTheDraggedConstant) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Curve([](int i) { return i < 500 ? 0.0 : 200.0 + i % 5; });
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    // a fixed y range whose bottom is exactly 0 at the plot's bottom row
    auto* mode = Param<std::uint32_t>(area, "ScaleMode", PARAM_UINT32);
    mode[1] = SCALE_FREEZE;
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    lo[1] = 1000, hi[1] = 0;
    Paint(area);
    const std::vector<float> before = Values(data);
    CAreaDrawContext* cx = Context(area, data);
    // Mul clicked where the value is 0: the factor is 1 and nothing changes
    IQorPainter* mul = Tool(area, "Painter.Mul");
    ASSERT_NE(nullptr, mul);
    MouseRecord click = At(cx, 100, 0);
    double bx = 0, b = -1;
    cx->DeviceToData(&bx, &b, click.x, click.y);
    ASSERT_EQ(0.0, b);
    Drag(mul, data, cx, area, {click, At(cx, 100, 400)});
    EXPECT_EQ(before, Values(data));
    EXPECT_EQ("1", ui_.panes[2]); // the multiply pane
    // Plus: every value moves by the height dragged
    IQorPainter* plus = Tool(area, "Painter.Plus");
    ASSERT_NE(nullptr, plus);
    click = At(cx, 700, 300);
    double b0 = 0;
    cx->DeviceToData(&bx, &b0, click.x, click.y);
    Drag(plus, data, cx, area, {click, At(cx, 700, 350), At(cx, 700, 420)});
    const float c = float(420 - b0);
    std::vector<float> after = Values(data);
    for (int i = 0; i < 1001; i += 50)
        EXPECT_FLOAT_EQ(before[std::size_t(i)] + c, after[std::size_t(i)]) << i;
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(c));
    EXPECT_EQ(text, ui_.panes[1]); // the add pane
    // one undo takes the whole drag back
    IQorObject* undone = nullptr;
    ASSERT_EQ(kOk, K().Undo(&undone));
    EXPECT_EQ(before, Values(data));
}

TEST_F(ToolsTest, SpikerFlattensOnlyValuesAboveTheMouse) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Curve([](int i) { return i == 500 ? 900.0 : 100.0 + (i % 2) * 10; });
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    const std::vector<float> before = Values(data);
    CAreaDrawContext* cx = Context(area, data);
    IQorPainter* spiker = Tool(area, "Painter.Spiker");
    ASSERT_NE(nullptr, spiker);
    // every value above the mouse: nothing changes, nothing recorded
    EXPECT_FALSE(CanUndo());
    Drag(spiker, data, cx, area, {At(cx, 500, 50), At(cx, 510, 50)});
    EXPECT_EQ(before, Values(data));
    EXPECT_FALSE(CanUndo());
    // over the spike at a height between the base and the spike: the spike becomes the mean
    // of the band's values below the mouse; values at the base stay
    Drag(spiker, data, cx, area, {At(cx, 500, 300)});
    const std::vector<float> after = Values(data);
    EXPECT_GT(after[500], 100.f);
    EXPECT_LT(after[500], 110.f);
    for (int i : {0, 499, 501, 1000})
        EXPECT_EQ(before[std::size_t(i)], after[std::size_t(i)]) << i;
    EXPECT_TRUE(CanUndo());
}

TEST_F(ToolsTest, ViewToolsMoveTheLimits) {
    IQorArea* area = MakeArea("Spectrum");
    IQorDataMatrix* data = Curve([](int i) { return 100.0 + i; });
    ASSERT_EQ(kOk, area->AddData(data, "DataMatrix"));
    Paint(area);
    double* lo = Param<double>(area, "ScaleMinz", PARAM_DOUBLE);
    double* hi = Param<double>(area, "ScaleMaxz", PARAM_DOUBLE);
    CAreaDrawContext* cx = Context(area, data);
    // zoom with a reversed x axis: the new x limits stay reversed, drawn either way
    for (bool backwards : {false, true}) {
        lo[0] = 1000, hi[0] = 0;
        IQorPainter* zoom = Tool(area, "Painter.Zoom");
        ASSERT_NE(nullptr, zoom);
        MouseRecord a = At(cx, 200, 300), b = At(cx, 400, 600);
        if (backwards) std::swap(a, b);
        std::int32_t r = 0;
        zoom->OnMouseClick(1, a, data, cx, area, &r);
        zoom->OnMouseUp(0, b, data, cx, area, &r);
        EXPECT_EQ(400, lo[0]) << backwards;
        EXPECT_EQ(200, hi[0]) << backwards;
    }
    // pan: the limits follow the mouse
    lo[0] = 0, hi[0] = 1000, lo[1] = 1200, hi[1] = 0;
    IQorPainter* shift = Tool(area, "Painter.ScaleShift");
    ASSERT_NE(nullptr, shift);
    Drag(shift, data, cx, area, {At(cx, 500, 500), At(cx, 600, 550)});
    EXPECT_EQ(-100, lo[0]);
    EXPECT_EQ(900, hi[0]);
    EXPECT_EQ(1150, lo[1]);
    EXPECT_EQ(-50, hi[1]);
    IQorObject* undone = nullptr;
    ASSERT_EQ(kOk, K().Undo(&undone));
    EXPECT_EQ(0, lo[0]);

    // intensity in an image: the upper z limit moves, y stays
    IQorArea* image = MakeArea("Image");
    IQorDataMatrix* img = MakeData({8, 8});
    std::vector<float> row(8);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            row[std::size_t(c)] = float(r * 8 + c);
        img->SetBlock(r, row.data(), 8, 0, 8);
    }
    ASSERT_EQ(kOk, image->AddData(img, "DataMatrix"));
    Paint(image);
    lo = Param<double>(image, "ScaleMinz", PARAM_DOUBLE);
    hi = Param<double>(image, "ScaleMaxz", PARAM_DOUBLE);
    lo[1] = 0, hi[1] = 8, lo[2] = 0, hi[2] = 64;
    CAreaDrawContext* icx = Context(image, img);
    IQorPainter* intens = Tool(image, "Painter.ScaleIntens");
    ASSERT_NE(nullptr, intens);
    Drag(intens, img, icx, image, {At(icx, 4, 2), At(icx, 4, 4)});
    EXPECT_EQ(0, lo[1]);
    EXPECT_EQ(8, hi[1]);
    EXPECT_EQ(0, lo[2]);
    EXPECT_EQ(64 + 64 * 2 / 8.0, hi[2]); // l = 64 x 2 / 8, negated in an image
}

} // namespace
