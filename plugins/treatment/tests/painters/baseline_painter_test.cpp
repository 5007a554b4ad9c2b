// "Painter.Baseline" in a spectrum area of the real display modules: points added, dragged (kept
// sorted) and removed with the mouse, one history row for the edits, the curve drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qor/sim/plugin_kernel.h"
#include "qor/treatment/kinds.h"
#include "support/display_support.h"

namespace qor::test {
namespace {

class BaselinePainterTest : public sim::PluginKernelTest {
protected:
    static void SetUpTestSuite() { displaytest::EnsureApplication("treatment_baseline_painter"); }
    BaselinePainterTest() : sim::PluginKernelTest("qor-baseline-painter", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic",
                          {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Treatment", {"QorBaseline"});
        UseUi(&ui_);
        Start();
        std::vector<float> v(200);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(100 + 0.2 * static_cast<double>(i) +
                                      80 * std::exp(-std::pow((i - 90.0) / 8, 2)));
        data = displaytest::NewSpectrum(K(), v);
        area = displaytest::NewSpectrumArea(K(), data);
        IQorObject* o = nullptr;
        Paint();
        double tl[5] = {}, br[5] = {}; // the area writes five values to each corner
        area->GetDataScale(data, tl, br, &drawing);
        EXPECT_NE(drawing, nullptr);
        EXPECT_EQ(kOk, K().LookupObject("Painter.Baseline", nullptr, nullptr, &o, area, nullptr));
        painter = static_cast<IQorPainter*>(o);
    }
    ~BaselinePainterTest() override { StopKernel(); }

    ui::Bitmap Paint() { return displaytest::FreshAreaPicture(area); }
    MouseRecord At(double x, double y, int dx = 0) {
        MouseRecord m;
        static_cast<display::CAreaDrawContext*>(drawing)->DataToDevice(x, y, &m.x, &m.y);
        m.x += dx;
        static_cast<display::CAreaDrawContext*>(drawing)->DeviceToData(&m.dataX, &m.dataY, m.x, m.y);
        return m;
    }
    // Beside stored point i by dx pixels.
    MouseRecord Beside(std::int32_t i, int dx) {
        IQorObject* o = nullptr;
        K().LookupObject("Baseline", nullptr, nullptr, &o, data, nullptr);
        double x = 0, y = 0;
        static_cast<IQorBaseline*>(o)->GetPoint(i, &x, &y, data);
        return At(x, y, dx);
    }
    void Click(const MouseRecord& m) {
        ASSERT_EQ(kOk, painter->OnMouseClick(1, m, data, drawing, area, nullptr));
    }
    std::vector<float> Xs() {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject("Baseline", nullptr, nullptr, &o, data, nullptr))) return {};
        float* p = nullptr;
        std::int32_t n = 0;
        static_cast<IQorBaseline*>(o)->GetPoints(&p, &n);
        std::vector<float> xs;
        for (std::int32_t i = 0; i < n; ++i)
            xs.push_back(std::round(p[2 * i]));
        return xs;
    }
    std::uint32_t* FuncMode() {
        std::uint32_t* m = nullptr;
        K().GetParam(painter, "FuncMode", &m, PARAM_UINT32, nullptr, nullptr, 0);
        return m;
    }

    displaytest::PaneUi ui_;
    IQorDataMatrix* data = nullptr;
    IQorArea* area = nullptr;
    IQorPainter* painter = nullptr;
    void* drawing = nullptr;
};

TEST_F(BaselinePainterTest, PointsAreAddedDraggedSortedAndRemoved) {
    ASSERT_NE(painter, nullptr);
    Click(At(150, 130));
    Click(At(40, 110));
    EXPECT_EQ(Xs(), (std::vector<float>{40, 150}));
    // the new point follows the mouse and the array stays sorted
    ASSERT_EQ(kOk, painter->OnMouseMove(1, At(180, 140), data, drawing, area, nullptr));
    EXPECT_EQ(Xs(), (std::vector<float>{150, 180}));
    // a click 3 pixels beside a point picks it; 4 pixels beside it adds one
    Click(Beside(0, 3));
    EXPECT_EQ(Xs().size(), 2u);
    Click(Beside(0, 4));
    EXPECT_EQ(Xs().size(), 3u);
    // remove mode: moves are ignored, a click on a point removes it
    *FuncMode() = 1;
    const std::vector<float> before = Xs();
    ASSERT_EQ(kOk, painter->OnMouseMove(1, At(10, 100), data, drawing, area, nullptr));
    EXPECT_EQ(Xs(), before);
    Click(Beside(2, 0));
    EXPECT_EQ(Xs().size(), 2u);
    // every edit went into one history row
    IQorObject* hist = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Table", "Hist", &hist, data, nullptr));
    std::int32_t rows = 0;
    static_cast<IQorTable*>(hist)->GetSize(&rows, nullptr);
    ASSERT_EQ(rows, 1);
    std::int32_t row = 0;
    const char* op = nullptr;
    static_cast<IQorTable*>(hist)->GetCell(nullptr, &row, "Operation", nullptr, &op, CELL_TEXT);
    EXPECT_STREQ(op, "Baseline:Edit");
    const ui::Bitmap bmp = Paint();
    displaytest::SavePicture(bmp, "treatment_baseline_painter.png");
    int pen = 0;
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            pen += bmp.pixel(x, y) == 0x3F0000;
    EXPECT_GT(pen, 100); // the curve in the commander's pen
}

} // namespace
} // namespace qor::test
