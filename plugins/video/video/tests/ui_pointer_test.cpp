// "Painter.VideoPointer" drawn into a picture: the grid of at most 32 x 32 crosses, the circle's
// 1.1 limit (1.04 drawn, 1.06 not), and the geometry it publishes ("VideoMode", "VideoRect",
// "VideoSizes", "VideoPoints") when the operator drags a corner or adds points.
#include <QApplication>
#include <QWidget>

#include "qor/display/display.h"
#include "qor/display/picker_palette.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "qor/ui/window.h"
#include "video_fixture.h"

namespace qor::videotest {
namespace {

QApplication& PointerApp() {
    static int argc = 1;
    static char name[] = "video_ui_pointer";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

constexpr int kSide = 800;
constexpr std::uint32_t kPointPen = 0xFF3F3F; // measurement points

class PointerTest : public VideoTest {
public:
    void SetUp() override {
        PointerApp();
        Configure("Video.Test");
        Start();
        painter = static_cast<IQorPainter*>(Find("Painter.VideoPointer"));
        ASSERT_NE(painter, nullptr);
        // Data coordinates are device pixels.
        ctx.plot = ctx.plotUnscaled = os::RECT{0, 0, kSide, kSide};
        for (auto& m : ctx.margins)
            m = 0;
        ctx.viewLo[0] = ctx.viewLo[1] = 0;
        ctx.viewHi[0] = ctx.viewHi[1] = kSide;
    }
    ui::Bitmap Draw(bool active = true) {
        ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, kSide, kSide};
        EXPECT_EQ(painter->Draw(active ? 0x80 : 0, dc.get(), &r, nullptr, &ctx, nullptr, nullptr), kOk);
        dc->end();
        return bmp;
    }
    template <class T> T* P(const char* name, std::uint32_t type) { return Param<T>(painter, name, type); }
    MouseRecord At(int x, int y) {
        MouseRecord m;
        m.x = x, m.y = y, m.dataX = x, m.dataY = y;
        return m;
    }
    IQorPainter* painter = nullptr;
    display::CAreaDrawContext ctx;
};

TEST_F(PointerTest, AtMost32By32CrossesAreDrawnForALargerGrid) {
    *P<std::uint32_t>("FuncMode", PARAM_UINT32) = 2;
    *P<std::uint32_t>("Style", PARAM_UINT32) = 0x01; // frames hidden, crosses drawn plainly
    Draw();                                          // the first draw places the geometry
    double* rect = P<double>("VideoRect", PARAM_DOUBLE);
    std::uint32_t* sizes = P<std::uint32_t>("VideoSizes", PARAM_UINT32);
    rect[0] = 4, rect[1] = 4, rect[2] = 796, rect[3] = 796, rect[4] = rect[5] = 0;
    sizes[0] = sizes[1] = 100, sizes[2] = 0;
    const ui::Bitmap bmp = Draw();
    if (const std::string out = sim::TestOutputPath("video_pointer_grid.png"); !out.empty()) bmp.save(out);
    EXPECT_EQ(sizes[0], 100u); // the whole grid is published
    EXPECT_EQ(sizes[1], 100u);
    // A cross is seen at its grid point (one pixel either way: positions are truncated to pixels);
    // the four corner crosses lie under the drag points.
    auto crossAt = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (bmp.pixel(x + dx, y + dy) == kPointPen) return true;
        return false;
    };
    int drawn = 0;
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i)
            if (crossAt(4 + i * 8, 4 + j * 8)) ++drawn;
    EXPECT_EQ(drawn, 32 * 32 - 4);
    EXPECT_EQ(bmp.pixel(4 + 3 * 8, 4 + 3 * 8), kPointPen); // grid point 3 is one of the 32
    EXPECT_EQ(bmp.pixel(4 + 1 * 8, 4 + 1 * 8), 0xFFFFFFu);
}

TEST_F(PointerTest, CircleGridKeepsPointsUpTo1Point1OfTheSquaredRadius) {
    *P<std::uint32_t>("FuncMode", PARAM_UINT32) = 4;
    *P<std::uint32_t>("Style", PARAM_UINT32) = 0x01;
    Draw();
    double* rect = P<double>("VideoRect", PARAM_DOUBLE);
    std::uint32_t* sizes = P<std::uint32_t>("VideoSizes", PARAM_UINT32);
    rect[0] = 100, rect[1] = 100, rect[2] = 660, rect[3] = 660, rect[4] = rect[5] = 0;
    sizes[0] = sizes[1] = 29, sizes[2] = 0;
    const ui::Bitmap bmp = Draw();
    struct Case {
        int i, j;
        bool drawn; // normalised radius
    };
    for (const Case& c : {Case{0, 10, true} /* 1.040 */, Case{0, 9, false} /* 1.062 */, Case{14, 14, true},
                          Case{0, 0, false}}) {
        EXPECT_EQ(bmp.pixel(100 + 20 * c.i, 100 + 20 * c.j) == kPointPen, c.drawn) << c.i << ", " << c.j;
    }
}

TEST_F(PointerTest, DraggingACornerAndAddingPointsPublishTheGeometry) {
    *P<std::uint32_t>("FuncMode", PARAM_UINT32) = 2;
    Draw();
    double* shared = nullptr;
    ASSERT_EQ(K().GetParam(nullptr, "VideoRect", &shared, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    // The middle third of the view.
    EXPECT_NEAR(shared[0], kSide / 3.0, 1e-9);
    EXPECT_NEAR(shared[2], 2 * kSide / 3.0, 1e-9);
    const int x2 = static_cast<int>(shared[2]), y2 = static_cast<int>(shared[3]);
    std::int32_t result = 0;
    painter->OnMouseClick(0, At(x2, y2), nullptr, &ctx, nullptr, &result);
    painter->OnMouseMove(0, At(700, 650), nullptr, &ctx, nullptr, &result);
    painter->OnMouseUp(0, At(700, 650), nullptr, &ctx, nullptr, &result);
    Draw();
    EXPECT_EQ(shared[2], 700);
    EXPECT_EQ(shared[3], 650);
    std::uint32_t* mode = nullptr;
    ASSERT_EQ(K().GetParam(nullptr, "VideoMode", &mode, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(*mode, 2u);
    // Points mode: a click away from every point adds one; a click on one drags it.
    *P<std::uint32_t>("FuncMode", PARAM_UINT32) = 0;
    Draw();
    auto* points = P<std::vector<double>>("VideoPoints", PARAM_DOUBLE | PARAM_ARRAY);
    ASSERT_EQ(points->size(), 2u); // one point at the centre of the view
    painter->OnMouseClick(0, At(100, 120), nullptr, &ctx, nullptr, &result);
    EXPECT_EQ(*points, (std::vector<double>{400, 400, 100, 120}));
    painter->OnMouseClick(0, At(402, 398), nullptr, &ctx, nullptr, &result);
    painter->OnMouseMove(0, At(500, 510), nullptr, &ctx, nullptr, &result);
    EXPECT_EQ(*points, (std::vector<double>{500, 510, 100, 120}));
    Draw();
    EXPECT_EQ(shared[0], 100); // the bounding box of the points
    EXPECT_EQ(shared[3], 510);
}

} // namespace
} // namespace qor::videotest

namespace qor::videotest {
namespace {

// "Painter.Laser": the spot is "VideoLaser" plus the "VideoShift" of the current objective and
// video source ("VSource" position 1 takes entry 8).
TEST_F(PointerTest, TheLaserSpotTakesTheShiftOfTheCurrentSource) {
    auto* laser = static_cast<IQorPainter*>(Find("Painter.Laser"));
    ASSERT_NE(laser, nullptr);
    double* shift = Param<double>(laser, "VideoShift", PARAM_DOUBLE);
    shift[0] = 15, shift[1] = -25;   // objective 0, source 0
    shift[16] = -30, shift[17] = 40; // objective 0, source 1
    *Param<std::vector<std::string>>(Motors(), "Positions", PARAM_STRING | PARAM_ARRAY) = {"Macro", "Micro"};
    struct Case {
        double source;
        int x, y;
    };
    for (const Case& c : {Case{0, 215, 275}, Case{1, 170, 340}}) {
        SCOPED_TRACE(c.source);
        ASSERT_EQ(K().MoveMotor("VSource", c.source, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0), kOk);
        ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, kSide, kSide};
        ASSERT_EQ(laser->Draw(0, dc.get(), &r, nullptr, &ctx, nullptr, nullptr), kOk);
        dc->end();
        EXPECT_EQ(bmp.pixel(c.x, c.y), 0x3FFF3Fu);                         // the spot's fill
        EXPECT_EQ(bmp.pixel(215 + 170 - c.x, 275 + 340 - c.y), 0xFFFFFFu); // not at the other place
    }
}

} // namespace
} // namespace qor::videotest

namespace qor::videotest {
namespace {

// The "Pointers" dialog: two rows share the style word; each check box changes its own bit only.
TEST_F(PointerTest, PointersDialogChangesOnlyTheBitsOfItsCheckBoxes) {
    struct Case {
        std::uint32_t before;
        int control, state;
        std::uint32_t after;
    };
    const Case cases[] = {
        {0x60, 10022, 0, 0x62},                         // "Measurement points" hidden: 0x02 set, 0x20 kept
        {0x62, 10022, 1, 0x60}, {0x60, 10025, 0, 0x40}, // not transparent any more
        {0x00, 10030, 0, 0x80},                         // drag points hidden
        {0x01, 10021, 1, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        *P<std::uint32_t>("Style", PARAM_UINT32) = c.before;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 10018 || !p.dialog) return -1;
            ui::SetCheck(p.dialog->GetDlgItem(c.control), c.state);
            return 1; // OK
        });
        ASSERT_EQ(painter->Properties(nullptr, 0, nullptr), kOk);
        ui::PromptService::setResponder(nullptr);
        EXPECT_EQ(*P<std::uint32_t>("Style", PARAM_UINT32), c.after);
    }
}

// With the display's pickers loaded, the "Pointers" dialog shows each row's pen or colour on its
// picker and stores the operator's choice in "Pen"[0], [1], [3] and "Color"[0], [1]; Cancel keeps
// them. "Pen"[2] (the laser line) has no row and stays.
class PointerPickerTest : public PointerTest {
public:
    void SetUp() override {
        AddBuiltModules("Basic", {"QorPickers"});
        PointerTest::SetUp();
    }
};

TEST_F(PointerPickerTest, PointersDialogExchangesPensAndColoursThroughThePickers) {
    Record16* pens = P<Record16>("Pen", PARAM_RECORD16);
    std::uint32_t* colours = P<std::uint32_t>("Color", PARAM_UINT32);
    ASSERT_NE(pens, nullptr);
    ASSERT_NE(colours, nullptr);
    const Record16 before[4] = {
        {{0, 1, 1, 0x000011}}, {{1, 2, 2, 0x002200}}, {{2, 3, 3, 0x330000}}, {{0, 4, 4, 0x444444}}};
    const Record16 chosen[4] = {
        {{2, 5, 5, 0x0000AA}}, {{0, 6, 6, 0x00BB00}}, {{2, 3, 3, 0x330000}}, {{1, 7, 7, 0xCC0000}}};
    struct Control {
        int id, kind;
        const void* shown;  // value the picker shows on opening
        const void* choice; // value the operator picks
    };
    const std::uint32_t colourBefore[2] = {0x123456, 0x654321}, colourChosen[2] = {0x0A0B0C, 0x0C0B0A};
    const Control controls[] = {
        {10018, 0, &before[0], &chosen[0]},
        {10019, 0, &before[1], &chosen[1]},
        {10020, 0, &before[3], &chosen[3]},
        {10027, 3, &colourBefore[0], &colourChosen[0]},
        {10029, 3, &colourBefore[1], &colourChosen[1]},
    };
    for (const int answer : {2, 1}) { // Cancel, then OK
        SCOPED_TRACE(answer);
        std::copy(std::begin(before), std::end(before), pens);
        std::copy(std::begin(colourBefore), std::end(colourBefore), colours);
        int seen = 0;
        ui::PromptService::setResponder([&](ui::Prompt& p) {
            if (p.kind != ui::Prompt::ModalDialog || p.dialogId != 10018 || !p.dialog) return -1;
            for (const Control& c : controls) {
                SCOPED_TRACE(c.id);
                const std::size_t size = c.kind == 0 ? 16 : 4;
                auto* button = display::CPickerButton::From(p.dialog->GetDlgItem(c.id));
                if (!button) continue;
                ++seen;
                EXPECT_EQ(button->GetText(), display::FormatValueText(c.shown, size, nullptr));
                button->SetText(display::FormatValueText(c.choice, size, nullptr));
            }
            return answer;
        });
        ASSERT_EQ(painter->Properties(nullptr, 0, nullptr), kOk);
        ui::PromptService::setResponder(nullptr);
        EXPECT_EQ(seen, 5);
        const Record16* want = answer == 1 ? chosen : before;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(pens[i].v[k], want[i].v[k]) << "Pen[" << i << "][" << k << "]";
        EXPECT_EQ(colours[0], answer == 1 ? colourChosen[0] : colourBefore[0]);
        EXPECT_EQ(colours[1], answer == 1 ? colourChosen[1] : colourBefore[1]);
    }
}

// The laser position dialog opens at the first active draw with the spot; OK stores the edited
// spot in the calibration without its shift.
// The layout audit of the video painters' windows: "Pointers" with its pickers, and the laser
// painter's "Laser Position" and "Image scale", each opened by the painter as it draws active.
TEST_F(PointerPickerTest, WindowsFitTheirTexts) {
    ui::audit::LayoutAudit audit("video", {});
    audit.Modal("10018", 10018, [&] { painter->Properties(nullptr, 0, nullptr); });
    auto* laser = static_cast<IQorPainter*>(Find("Painter.Laser"));
    ASSERT_NE(laser, nullptr);
    for (const auto& [mode, id] : {std::pair{0u, 10002u}, std::pair{1u, 10010u}}) {
        const std::uint32_t funcMode = mode, dialog = id;
        audit.Window(std::to_string(dialog), {}, [&](const ui::audit::LayoutAudit::Check& check) {
            *Param<std::uint32_t>(laser, "FuncMode", PARAM_UINT32) = funcMode;
            double* shift = Param<double>(laser, "VideoShift", PARAM_DOUBLE);
            shift[0] = -1234.5, shift[1] = 2345.25;
            for (std::uint32_t flags : {0u, 0x80u}) { // inactive (drops a dialog), then active (opens it)
                ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
                auto dc = ui::DC::fromBitmap(bmp);
                Rect r{0, 0, kSide, kSide};
                laser->Draw(flags, dc.get(), &r, nullptr, &ctx, nullptr, nullptr);
                dc->end();
            }
            for (QWidget* top : QApplication::topLevelWidgets())
                if (ui::Dialog* x = ui::Dialog::FromWindow(top);
                    x && x->templateId() == dialog && top->isVisible()) {
                    check(top);
                    x->OnCommand(os::res::IDCANCEL, ui::BN_CLICKED);
                    break;
                }
        });
    }
    EXPECT_TRUE(audit.findings().empty()) << ui::audit::Describe(audit.findings());
    EXPECT_TRUE(audit.unusedExceptions().empty());
}

TEST_F(PointerTest, LaserPositionDialogShowsTheSpotAndOkStoresIt) {
    auto* laser = static_cast<IQorPainter*>(Find("Painter.Laser"));
    ASSERT_NE(laser, nullptr);
    double* shift = Param<double>(laser, "VideoShift", PARAM_DOUBLE);
    shift[0] = 15, shift[1] = -25;
    ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
    auto dc = ui::DC::fromBitmap(bmp);
    Rect r{0, 0, kSide, kSide};
    ASSERT_EQ(laser->Draw(0x80, dc.get(), &r, nullptr, &ctx, nullptr, nullptr), kOk);
    dc->end();
    ui::Dialog* d = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (ui::Dialog* x = ui::Dialog::FromWindow(top); x && x->templateId() == 10002 && top->isVisible())
            d = x;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(10008)), "215");
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(10009)), "275");
    ui::SetWindowText(d->GetDlgItem(10008), "300");
    d->OnCommand(10008, ui::EN_CHANGE);
    d->OnCommand(1, ui::BN_CLICKED); // OK
    double spot[2] = {};
    static_cast<IQorSpectrometer*>(Find("Spectrometer"))
        ->GetVideoCalibration(nullptr, spot, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(spot[0], 285);
    EXPECT_EQ(spot[1], 300);
    EXPECT_FALSE(d->window() && d->window()->isVisible());
}

// The painter's dialogs restore their placement when they open and save it when they close, each
// under its own name.
TEST_F(PointerTest, LaserDialogsRestoreAndSaveTheirPlacementsByName) {
    auto* laser = static_cast<IQorPainter*>(Find("Painter.Laser"));
    ASSERT_NE(laser, nullptr);
    struct Case {
        std::uint32_t mode, dialog;
        const char* name;
    };
    for (const Case& c : {Case{0, 10002, "LaserPos"}, Case{1, 10010, "LaserScale"}}) {
        SCOPED_TRACE(c.name);
        *Param<std::uint32_t>(laser, "FuncMode", PARAM_UINT32) = c.mode;
        ui.places.clear();
        for (std::uint32_t flags : {0u, 0x80u}) { // inactive (drops a dialog), then active (opens it)
            ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
            auto dc = ui::DC::fromBitmap(bmp);
            Rect r{0, 0, kSide, kSide};
            laser->Draw(flags, dc.get(), &r, nullptr, &ctx, nullptr, nullptr);
            dc->end();
        }
        ui::Dialog* d = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (ui::Dialog* x = ui::Dialog::FromWindow(top);
                x && x->templateId() == c.dialog && top->isVisible())
                d = x;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ui.places, (std::vector<std::string>{std::string("restore ") + c.name}));
        d->OnCommand(os::res::IDCANCEL, ui::BN_CLICKED);
        EXPECT_EQ(ui.places, (std::vector<std::string>{std::string("restore ") + c.name,
                                                       std::string("save ") + c.name}));
    }
}

// The image scale dialog opens in the second mode with the scale rectangle's size; "Scale XY"
// rescales the calibration so that the rectangle spans the entered size (Y left out here).
TEST_F(PointerTest, ImageScaleRescalesTheCalibrationByTheEnteredSize) {
    auto* laser = static_cast<IQorPainter*>(Find("Painter.Laser"));
    ASSERT_NE(laser, nullptr);
    *Param<std::uint32_t>(laser, "FuncMode", PARAM_UINT32) = 1;
    auto draw = [&] {
        ui::Bitmap bmp(kSide, kSide, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, kSide, kSide};
        laser->Draw(0x80, dc.get(), &r, nullptr, &ctx, nullptr, nullptr);
        dc->end();
    };
    draw();
    ui::Dialog* d = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (ui::Dialog* x = ui::Dialog::FromWindow(top); x && x->templateId() == 10010 && top->isVisible())
            d = x;
    ASSERT_NE(d, nullptr);
    const double* rect = Param<double>(laser, "ScaleRect", PARAM_DOUBLE);
    EXPECT_NEAR(rect[0], kSide / 3.0, 1e-9); // the middle third of the view
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(10009)), "266.667");
    ui::SetCheck(d->GetDlgItem(10012), 0);
    d->OnCommand(10012, ui::BN_CLICKED); // scale Y off
    draw();                              // a redraw keeps what the operator typed
    ui::SetWindowText(d->GetDlgItem(10009), "533.333333333333");
    draw();
    EXPECT_EQ(ui::GetWindowText(d->GetDlgItem(10009)), "533.333333333333");
    d->OnCommand(1, ui::BN_CLICKED); // Scale XY
    double limits[4] = {};
    static_cast<IQorSpectrometer*>(Find("Spectrometer"))
        ->GetVideoCalibration(limits, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(limits[0], 200, 1e-6);
    EXPECT_NEAR(limits[2], 1732, 1e-6);
    EXPECT_EQ(limits[1], 200);
    EXPECT_EQ(limits[3], 776);
}

} // namespace
} // namespace qor::videotest
