// "Painter.ActiveXpainter" drawing its boxes into a picture: box geometry from the plot
// rectangle, the text's place and font, the leader lines, the data filter and the box count.
#include <QImage>

#include "launcher_fixture.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/dc.h"

namespace qor::vbs::test {
namespace {

using os::COLORREF;

// Draws boxes into an off-screen picture and compares single pixels with positions worked out by
// hand. The fixture makes one painter on first use; Box fills one slot of its parameter arrays and
// Draw renders whatever the slots hold at that moment, so settings carry over from one Draw to the
// next within a test. The stepped spectrum gives each leader line a known end point, and the grey
// background tells a drawn white box from untouched picture.
constexpr COLORREF kGrey = 0x808080, kWhite = 0xFFFFFF, kBlack = 0;

class PainterTest : public LauncherTest {
protected:
    // Creates the painter on the first call and returns the same object afterwards, so that
    // parameters set through P are the ones Draw uses. Each test has its own fixture and so starts
    // with an unset pointer.
    IQorPainter* Painter() {
        if (!painter_) {
            IQorObject* o = nullptr;
            EXPECT_EQ(kOk, K().CreateObject("Painter.ActiveXpainter", nullptr, &o, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
            painter_ = static_cast<IQorPainter*>(o);
        }
        return painter_;
    }
    // Points at the first element of a painter parameter; for the per-box parameters the index is
    // the box slot.
    template <class T> T* P(const char* name, std::uint32_t type) { return Param<T>(Painter(), name, type); }
    // A spectrum over x = 0..599 at height 300 up to x 175, then 20 (device y = data y).
    IQorObject* Data() {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk,
                  K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        std::int32_t n = 600;
        d->SetDimensions(1, &n, ELEM_FLOAT, -1);
        std::vector<float> v(600);
        for (int i = 0; i < 600; ++i)
            v[static_cast<std::size_t>(i)] = i < 175 ? 300.0f : 20.0f;
        d->SetBlock(0, v.data(), n, 0, ELEM_FLOAT);
        // With 600 points from 0 to 599 the step is exactly 1, so point i lies at x = i and a box
        // value can be read directly as an index into the data.
        double first = 0, last = 599;
        d->SetAxis(-1, nullptr, 0, "X", "Spectr", "nm", 0, ELEM_FLOAT);
        d->SetAxisRange(-1, &first, &last, 0, ELEM_DOUBLE);
        return o;
    }
    // Position and size are percentages of the plot rectangle: x 10 and width 30 in the 600 pixel
    // wide plot give 60 to 240, y 20 and height 10 in 400 give 80 to 120.
    void Box(int i, double x, double y, double sx, double sy, float value, const char* text) {
        P<double>("BoxX", PARAM_DOUBLE)[i] = x;
        P<double>("BoxY", PARAM_DOUBLE)[i] = y;
        P<double>("BoxSizeX", PARAM_DOUBLE)[i] = sx;
        P<double>("BoxSizeY", PARAM_DOUBLE)[i] = sy;
        P<float>("Value", PARAM_FLOAT)[i] = value;
        P<std::string>("Text", PARAM_STRING)[i] = text;
        P<std::uint32_t>("Active", PARAM_UINT32)[i] = 1;
    }
    // Draws into a grey 600 x 400 picture with the plot rectangle filling it.
    ui::Bitmap Draw(IQorObject* data) {
        ui::Bitmap bmp(600, 400, kGrey);
        auto dc = ui::DC::fromBitmap(bmp);
        display::CAreaDrawContext cx;
        cx.plot = {0, 0, 600, 400};
        for (std::int32_t& m : cx.margins)
            m = 0;
        // The view spans as many units as the plot has pixels, so one data unit is one pixel on
        // both axes.
        cx.viewLo[0] = 0, cx.viewHi[0] = 600, cx.viewLo[1] = 0, cx.viewHi[1] = 400;
        Rect plot{0, 0, 600, 400};
        EXPECT_EQ(kOk, Painter()->Draw(0, dc.get(), &plot, data, &cx, nullptr, nullptr));
        // Lets go of the drawing context before the bitmap it draws on is returned.
        dc.reset();
        return bmp;
    }
    // Repacks Qt's pixel into the COLORREF order, red in the lowest byte, so it compares with the
    // constants above.
    static COLORREF At(const ui::Bitmap& b, int x, int y) {
        const QRgb c = b.image().pixel(x, y);
        return COLORREF(qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16));
    }
    IQorPainter* painter_ = nullptr;
};

TEST_F(PainterTest, BoxTextAndLeaders) {
    std::uint32_t info = 0;
    Painter()->GetPaintInfo(&info, 1, nullptr, nullptr);
    EXPECT_EQ(info, 0x275Cu);
    IQorObject* d = Data();
    struct Case {
        const char* name;
        float value;
        std::vector<std::pair<int, int>> black; // points on the leader
    } cases[] = {
        {"right", 450, {{245, 100}, {250, 100}, {350, 60}}},
        {"left", 20, {{55, 100}, {50, 100}, {35, 200}}},
        {"below, within 10 px", 150, {{150, 125}, {150, 130}, {150, 250}}},
        {"above, within 10 px", 200, {{150, 75}, {150, 70}, {175, 45}}},
    };
    // Each leader leaves the middle of a box side, runs 10 pixels straight out and then goes to
    // the data point. For value 450 that is (240,100), (250,100), then (450,20), whose second part
    // has its midpoint at (350,60).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box(0, 10, 20, 30, 10, c.value, "Si 520");
        const ui::Bitmap b = Draw(d);
        // White box (60,80)-(240,120) with its outline.
        EXPECT_EQ(At(b, 62, 118), kWhite);
        EXPECT_EQ(At(b, 238, 82), kWhite);
        EXPECT_EQ(At(b, 60, 90), kBlack);
        EXPECT_EQ(At(b, 240, 110), kBlack);
        EXPECT_EQ(At(b, 100, 80), kBlack);
        EXPECT_EQ(At(b, 100, 120), kBlack);
        EXPECT_EQ(At(b, 59, 90), kGrey);
        EXPECT_EQ(At(b, 100, 121), kGrey);
        for (auto [x, y] : c.black)
            EXPECT_EQ(At(b, x, y), kBlack) << x << "," << y;
        // The text starts at (66, 83): nothing of it left of x 66 or above y 83.
        int firstX = 1000, firstY = 1000;
        // Scans strictly inside the outline, so a pixel that isn't white belongs to the text. If
        // no text is drawn, both minima stay at 1000 and the upper limits below fail.
        for (int y = 81; y < 119; ++y)
            for (int x = 61; x < 239; ++x)
                if (At(b, x, y) != kWhite) firstX = std::min(firstX, x), firstY = std::min(firstY, y);
        EXPECT_GE(firstX, 66);
        EXPECT_LE(firstX, 70);
        EXPECT_GE(firstY, 83);
        EXPECT_LE(firstY, 96);
        if (std::string(c.name) == "right") {
            const std::string out = sim::TestOutputPath("gui_script_painter.png");
            if (!out.empty()) b.image().save(QString::fromStdString(out));
        }
    }
}

TEST_F(PainterTest, DataFilterAndTenBoxesAtMost) {
    IQorObject* d = Data();
    IQorObject* other = Data();
    std::int32_t id = 0;
    K().GetObjectInfo(other, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Box 0 belongs to the other spectrum; box 1 to every spectrum (SpectrumID 0).
    Box(0, 5, 5, 10, 10, 100, "a");
    P<std::uint32_t>("SpectrumID", PARAM_UINT32)[0] = static_cast<std::uint32_t>(id);
    Box(1, 50, 5, 10, 10, 100, "b");
    ui::Bitmap b = Draw(d);
    // Box 0 covers (30,20)-(90,60) and box 1 (300,20)-(360,60); the points tested lie two pixels
    // inside their top left corners.
    EXPECT_EQ(At(b, 32, 22), kGrey);
    EXPECT_EQ(At(b, 302, 22), kWhite);
    b = Draw(other);
    EXPECT_EQ(At(b, 32, 22), kWhite);
    // "MaxBox" above ten: the ten boxes, nothing beyond.
    for (int i = 0; i < 10; ++i) {
        // Box i starts at pixel 12 + 57 * i and is 30 wide, which leaves gaps between neighbours;
        // the last one spans 525 to 555. The text is empty so that the point tested near the
        // corner stays white.
        Box(i, 2 + 9.5 * i, 60, 5, 5, 100, "");
        // Removes the filter set on slot 0 above, which would keep that box out of the picture of
        // this spectrum.
        P<std::uint32_t>("SpectrumID", PARAM_UINT32)[i] = 0;
    }
    *P<std::uint32_t>("MaxBox", PARAM_UINT32) = 20;
    b = Draw(d);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(At(b, static_cast<int>(600 * (2 + 9.5 * i) / 100) + 3, 243), kWhite) << i;
    // An untouched slot made active shows "0".
    EXPECT_EQ(P<std::string>("Text", PARAM_STRING)[9], "");
    // The limit of ten acts on the drawing alone; the parameter keeps the value written to it.
    EXPECT_EQ(P<std::uint32_t>("MaxBox", PARAM_UINT32)[0], 20u);
}

TEST_F(PainterTest, UntouchedTextIsZero) {
    EXPECT_EQ(P<std::string>("Text", PARAM_STRING)[3], "0");
    EXPECT_EQ(*P<std::uint32_t>("MaxBox", PARAM_UINT32), 10u);
    // Registered for every area.
    const char* value = nullptr;
    // Walks the registered values by index until the call fails. The comparison is case-sensitive,
    // and the registered name has a capital P where the name used to create the painter has a
    // small one.
    bool found = false;
    for (std::int32_t i = 0;
         Succeeded(K().GetRegistration("Area.All", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i)
        if (value && std::string(value) == "Painter.ActiveXPainter") found = true;
    EXPECT_TRUE(found);
}

} // namespace
} // namespace qor::vbs::test
