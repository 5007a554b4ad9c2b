// "Painter.Peak" in a spectrum area of the real display modules: label formats, row colours,
// the hit test, peaks added, moved and removed with the mouse, and the drawing of the bands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "peak_painter.h"
#include "qor/sim/plugin_kernel.h"
#include "support/display_support.h"

namespace qor::test {
namespace {

// Checks the peak painter in two ways: its row colours and label formats as plain functions, and
// its mouse handling on a spectrum area in a running kernel. The fixture paints the area once,
// fetches the drawing context from it and looks up the painter there. The tests then hand the
// painter the same data, drawing and area, and read the outcome from the "Peak" and "Hist" tables
// of the spectrum. Mouse positions start from pixel columns and go through that context, so
// distances to a peak are set in whole pixels.
TEST(PeakPainterRules, RowColoursAndLabelFormats) {
    // Row 8 has the colour of row 0 again, so the eight colours start over there; rows 6 and 7
    // both give 0.
    const std::uint32_t want[] = {0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0, 0, 0x0000FF};
    for (std::int32_t row = 0; row < 9; ++row)
        EXPECT_EQ(peak::RowColour(row), want[row]) << row;
    struct Case {
        std::uint32_t f, d;
        const char* format;
    };
    // The expected texts fit d - 1 decimals in a width of f + 2 + d: {6, 6} gives 8 + 6 = 14 with
    // 5 decimals, and {1, 2} gives 3 + 2 = 5 with 1.
    for (const Case& c : {Case{0, 0, " %g"}, Case{1, 2, " %5.1f"}, Case{0, 3, " %.2f"}, Case{6, 6, " %14.5f"},
                          Case{3, 0, " %5g"}}) // a width with "Auto" decimals keeps the default precision
        EXPECT_EQ(peak::LabelFormat(c.f, c.d), c.format) << c.f << " " << c.d;
}

class PeakPainterTest : public sim::PluginKernelTest {
protected:
    static void SetUpTestSuite() { displaytest::EnsureApplication("treatment_peak_painter"); }
    PeakPainterTest() : sim::PluginKernelTest("qor-peak-painter", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic",
                          {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Treatment", {"QorPeakBand"});
        UseUi(&ui_);
        Start();
        K().AddRegistration("Area.Spectrum", "Painter.Peak", 0, 0, nullptr);
        sdk::SetKernel(&K()); // the painter's own functions called from the test reach the kernel
        std::vector<float> v(200);
        // Two bands on a level of 10: height 100 at point 60 and height 60 at point 140.
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double x = static_cast<double>(i);
            v[i] = static_cast<float>(10 + 100 * std::exp(-std::pow((x - 60) / 6, 2)) +
                                      60 * std::exp(-std::pow((x - 140) / 8, 2)));
        }
        data = displaytest::NewSpectrum(K(), v);
        area = displaytest::NewSpectrumArea(K(), data);
        IQorObject* o = nullptr;
        K().AddView(nullptr, area); // the area's data is the active data
        K().SetActiveArea(area);
        EXPECT_EQ(kOk, K().FindObject("Table", "Peak", &o, data, nullptr));
        table = static_cast<IQorTable*>(o);
        Paint();
        double tl[5] = {}, br[5] = {}; // the area writes five values to each corner
        // XAt and Column call through this context without a check, so it must be fetched before
        // either is used.
        area->GetDataScale(data, tl, br, &drawing);
        EXPECT_EQ(kOk, K().LookupObject("Painter.Peak", nullptr, nullptr, &o, area, nullptr));
        // The cast goes down to the concrete class because the tests use HitTestPeak and funcMode,
        // which they reach through PeakPainter and not through the interface.
        painter = static_cast<peak::PeakPainter*>(static_cast<IQorPainter*>(o));
    }
    ~PeakPainterTest() override {
        // Takes back the constructor's SetActiveArea before the kernel stops.
        K().SetActiveArea(nullptr);
        StopKernel();
    }

    ui::Bitmap Paint() { return displaytest::FreshAreaPicture(area); }
    // Gives the axis position of a pixel column; the pixel row is 0 because the y that comes back
    // is dropped.
    double XAt(int column) {
        double x = 0, y = 0;
        static_cast<display::CAreaDrawContext*>(drawing)->DeviceToData(&x, &y, column, 0);
        return x;
    }
    int Column(double x) {
        int px = 0, py = 0;
        static_cast<display::CAreaDrawContext*>(drawing)->DataToDevice(x, 0, &px, &py);
        return px;
    }
    // The row count is also the index one past the last row, so the first cell written there makes
    // the new row. SetCell gets the index by pointer, so it is set back to the kept value before
    // each number. A null formula leaves that cell unwritten.
    void AddRow(const char* formula, float p, float w, float a) {
        std::int32_t row = 0;
        table->GetSize(&row, nullptr);
        const std::int32_t at = row;
        if (formula) table->SetCell(nullptr, &row, "Formule", nullptr, &formula, CELL_FORMULA);
        for (auto [name, v] : {std::pair<const char*, float>{"p", p}, {"w", w}, {"a", a}}) {
            row = at;
            table->SetCell(nullptr, &row, name, nullptr, &v, CELL_FLOAT);
        }
    }
    std::int32_t Rows() {
        std::int32_t rows = 0;
        table->GetSize(&rows, nullptr);
        return rows;
    }
    // NaN stays if the read writes nothing, and it fails the comparisons made with it.
    float Cell(std::int32_t row, const char* column) {
        float v = NAN;
        table->GetCell(nullptr, &row, column, nullptr, &v, CELL_FLOAT);
        return v;
    }
    // The newest operation is in the last history row; a null text comes back as an empty string.
    std::string LastOperation() {
        IQorObject* hist = nullptr;
        K().FindObject("Table", "Hist", &hist, data, nullptr);
        std::int32_t rows = 0;
        static_cast<IQorTable*>(hist)->GetSize(&rows, nullptr);
        std::int32_t row = rows - 1;
        const char* op = nullptr;
        static_cast<IQorTable*>(hist)->GetCell(nullptr, &row, "Operation", nullptr, &op, CELL_TEXT);
        return op ? op : "";
    }
    // The pixel row stays 100 whatever y is. The painter takes a peak's height from dataY, as the
    // value 80 in the mouse test shows.
    MouseRecord Mouse(int column, double y) {
        MouseRecord m;
        m.x = column;
        m.y = 100;
        m.dataX = XAt(column);
        m.dataY = y;
        return m;
    }

    displaytest::PaneUi ui_;
    IQorDataMatrix* data = nullptr;
    IQorArea* area = nullptr;
    IQorTable* table = nullptr;
    peak::PeakPainter* painter = nullptr;
    void* drawing = nullptr;
};

TEST_F(PeakPainterTest, HitTestTakesTheNearestPeakAndTiesTheEarlierRow) {
    ASSERT_NE(painter, nullptr);
    const int c = Column(100);
    AddRow(nullptr, static_cast<float>(XAt(c + 3)), 1, 1);
    AddRow(nullptr, static_cast<float>(XAt(c - 2)), 1, 1);
    // The position went through a float cell, so these two checks make sure it still falls on the
    // intended column before pixel distances are judged.
    ASSERT_EQ(Column(Cell(0, "p")), c + 3);
    ASSERT_EQ(Column(Cell(1, "p")), c - 2);
    EXPECT_EQ(painter->HitTestPeak(c, data, drawing, false), 1); // 2 pixels before 3
    // This row lies 2 pixels to the right, as far from c as row 1 is to the left.
    AddRow(nullptr, static_cast<float>(XAt(c + 2)), 1, 1);
    EXPECT_EQ(painter->HitTestPeak(c, data, drawing, false), 1);      // equal distance: the earlier row
    // The nearest row is at c + 3, which is 17 pixels away. The answer for no hit is the number of
    // rows, here 3, so a caller must compare it with the row count before using it as an index.
    EXPECT_EQ(painter->HitTestPeak(c + 20, data, drawing, false), 3); // none within 3 pixels
}

TEST_F(PeakPainterTest, PeaksAreAddedMovedAndRemovedWithTheMouse) {
    ASSERT_NE(painter, nullptr);
    std::string* formula = nullptr;
    IQorObject* commander = nullptr;
    ASSERT_EQ(kOk, K().FindObject("Commander.Peak", nullptr, &commander, nullptr, nullptr));
    // The kernel hands out a pointer to the commander's own string, so writing through it sets the
    // formula in the commander.
    K().GetParam(commander, "Formule", &formula, PARAM_STRING, nullptr, nullptr, 0);
    *formula = "Gauss()";
    // add mode, a click in an empty place: a new peak there
    const int c = Column(60);
    ASSERT_EQ(kOk, painter->OnMouseClick(1, Mouse(c, 100), data, drawing, area, nullptr));
    ASSERT_EQ(Rows(), 1);
    // The cell is a float and XAt gives a double, hence the tolerance.
    EXPECT_NEAR(Cell(0, "p"), XAt(c), 1e-3);
    EXPECT_EQ(LastOperation(), "Peak:Add");
    painter->OnMouseUp(0, Mouse(c, 100), data, drawing, area, nullptr);
    // a click on the peak takes it along: moved to the click, its height that of the click
    ASSERT_EQ(kOk, painter->OnMouseClick(1, Mouse(c + 1, 80), data, drawing, area, nullptr));
    EXPECT_EQ(Rows(), 1);
    // One pixel beside the peak is within the 3 pixels of the hit test, so the row is moved and no
    // second one is added.
    EXPECT_NEAR(Cell(0, "p"), XAt(c + 1), 1e-3);
    EXPECT_FLOAT_EQ(Cell(0, "a"), 80);
    ASSERT_EQ(kOk, painter->OnMouseMove(1, Mouse(c + 30, 70), data, drawing, area, nullptr));
    EXPECT_NEAR(Cell(0, "p"), XAt(c + 30), 1e-3);
    painter->OnMouseUp(0, Mouse(c + 30, 70), data, drawing, area, nullptr);
    const ui::Bitmap bmp = Paint();
    displaytest::SavePicture(bmp, "treatment_peak_painter.png");
    int shape = 0;
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x)
            shape += bmp.pixel(x, y) == peak::RowColour(0);
    EXPECT_GT(shape, 50); // the band in the colour of row 0
    // remove mode
    painter->funcMode = 2;
    // The column is worked out from the table again because the drag left the peak at c + 30.
    ASSERT_EQ(kOk, painter->OnMouseClick(1, Mouse(Column(Cell(0, "p")), 50), data, drawing, area, nullptr));
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(LastOperation(), "Peak:Remove");
}

} // namespace
} // namespace qor::test
