// A spectral-image map over an ellipse in the main program: started from a copy of the built
// program folder whose configuration names the emulated video and "Controller.XYZStage" (Tango,
// the stage simulator on a pseudo-terminal as COM5), the operator draws an ellipse with the video
// pointer on the video image; the map ("Modificator.XY") moves the stage through the kernel to
// exactly the grid points inside the ellipse, one spectrum each, and the bottom bar's
// "XYZ Coords" shows where the stage stands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_e2e.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/display/display.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/dc.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "stage_sim.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

constexpr int kPort = 5;
constexpr int kNx = 10, kNy = 5;
constexpr double kStartX = 1000, kStartY = 2000; // where the stage stands before the map
constexpr double kLaserX = 384, kLaserY = 288;   // the laser spot on the video image (µm)

ui::Dialog* Panel() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* d = ui::Dialog::FromWindow(w); d && d->templateId() == 2000) return d;
    return nullptr;
}

std::string Fixed2(double v) {
    char t[64];
    std::snprintf(t, sizeof t, "%.2f", v);
    return t;
}

MouseRecord At(const display::CAreaDrawContext& ctx, double x, double y) {
    MouseRecord m;
    int px = 0, py = 0;
    ctx.DataToDevice(x, y, &px, &py);
    m.x = px, m.y = py, m.dataX = x, m.dataY = y;
    return m;
}

// The places the stage was sent to, from where it stood: the Tango relative moves ("mor dx dy
// dz"), and "m", which repeats the last one.
std::vector<std::pair<double, double>> Targets(const std::vector<std::string>& commands, double x, double y) {
    std::vector<std::pair<double, double>> out;
    double dx = 0, dy = 0;
    for (const std::string& c : commands) {
        std::istringstream in(c);
        std::string word;
        in >> word;
        if (word == "mor") {
            if (!(in >> dx >> dy)) continue;
        } else if (word != "m") {
            continue;
        }
        x += dx, y += dy;
        out.emplace_back(x, y);
    }
    return out;
}

TEST(MotionEndToEnd, AMapOverAnEllipseVisitsOnlyThePointsInsideIt) {
    sim::PluginTree tree("motion-map-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree);
    sim::TcpDevice peer{nullptr}; // the CCD's controller accepts and never answers: it emulates

    sim::StageRig rig(sim::StageModel::kTango);
    rig.Place(kStartX, kStartY);
    io::SetSerialDevicePath(kPort, rig.device->Path());

    const std::string ini = test::e2e::ConfigIni(folder);
    auto put = [&](const char* section, const char* key, const std::string& value) {
        os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    };
    test::e2e::OrvellaOn(ini, peer);
    sim::ConfigureVideoOverTangoStage(ini, kPort);
    const double limits[4] = {0, 0, 768, 576}; // the video image, as configured
    put("Spectrometer(0)", "VideoLaserArraySize", "2");
    put("Spectrometer(0)", "VideoLaser[0]", Fixed2(kLaserX));
    put("Spectrometer(0)", "VideoLaser[1]", Fixed2(kLaserY));

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    ui::UiApp& app = app::test::TestApp();
    auto idle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(20);
            app.runIdleOnce();
        }
    };
    idle(5);

    // The stage answers through the kernel.
    double x = 0;
    ASSERT_EQ(k->GetMotorPosition("x", &x, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr),
              kOk);
    EXPECT_NEAR(x, kStartX, 1e-6);

    // The live video of the emulated camera.
    IQorObject* video = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Video", nullptr, &video, nullptr, nullptr), kOk);
    ASSERT_EQ(static_cast<IQorCommander*>(video)->OnCommand(0, nullptr), kOk);
    idle(20);

    // The operator draws an ellipse on the video image with the pointer: the pointer offers the
    // middle third of the image, and the lower right corner is dragged to (640, 480).
    IQorObject* pointer = nullptr;
    ASSERT_EQ(k->FindObject("Painter.VideoPointer", nullptr, &pointer, nullptr, nullptr), kOk);
    void* p = nullptr;
    ASSERT_EQ(k->GetParam(pointer, "FuncMode", &p, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    *static_cast<std::uint32_t*>(p) = 4;
    display::CAreaDrawContext ctx;
    ctx.plot = ctx.plotUnscaled = os::RECT{0, 0, 768, 576};
    for (auto& m : ctx.margins)
        m = 0;
    ctx.viewLo[0] = limits[0], ctx.viewLo[1] = limits[1];
    ctx.viewHi[0] = limits[2], ctx.viewHi[1] = limits[3];
    auto draw = [&] {
        ui::Bitmap bmp(768, 576, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, 768, 576};
        static_cast<IQorPainter*>(pointer)->Draw(0x80, dc.get(), &r, nullptr, &ctx, nullptr, nullptr);
        dc->end();
    };
    draw();
    ASSERT_EQ(k->GetParam(nullptr, "VideoRect", &p, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    const double* rect = static_cast<double*>(p);
    ASSERT_NEAR(rect[2], 512, 1e-9);
    ASSERT_NEAR(rect[3], 384, 1e-9);
    std::int32_t result = 0;
    auto* painter = static_cast<IQorPainter*>(pointer);
    painter->OnMouseClick(0, At(ctx, rect[2], rect[3]), nullptr, &ctx, nullptr, &result);
    painter->OnMouseMove(0, At(ctx, 600, 440), nullptr, &ctx, nullptr, &result);
    painter->OnMouseMove(0, At(ctx, 640, 480), nullptr, &ctx, nullptr, &result);
    painter->OnMouseUp(0, At(ctx, 640, 480), nullptr, &ctx, nullptr, &result);
    draw();
    ASSERT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{256, 192, 640, 480}));
    ASSERT_EQ(k->GetParam(nullptr, "VideoSizes", &p, PARAM_UINT32, nullptr, nullptr, 0), kOk);
    auto* sizes = static_cast<std::uint32_t*>(p);
    sizes[0] = kNx, sizes[1] = kNy;
    const std::string drawn = sim::TestOutputPath("motion_map_ellipse.png");
    if (!drawn.empty()) {
        ui::Bitmap bmp(768, 576, 0xFFFFFF);
        auto dc = ui::DC::fromBitmap(bmp);
        Rect r{0, 0, 768, 576};
        painter->Draw(0x80, dc.get(), &r, nullptr, &ctx, nullptr, nullptr);
        dc->end();
        bmp.save(drawn);
    }
    ASSERT_EQ(static_cast<IQorCommander*>(video)->OnCommand(0, nullptr), kOk); // stops the live video
    idle(20);

    // The grid points inside the ellipse (the pointer's circle rule: up to 1.1 of the radius
    // squared) and the stage places they stand for: the start, less the laser spot, plus the point.
    const double cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
    const double rx = (rect[2] - rect[0]) / 2, ry = (rect[3] - rect[1]) / 2;
    auto Point = [&](int ix, int iy) {
        return std::pair<double, double>{kStartX - kLaserX + rect[0] + (rect[2] - rect[0]) * ix / (kNx - 1),
                                         kStartY - kLaserY + rect[1] + (rect[3] - rect[1]) * iy / (kNy - 1)};
    };
    std::vector<std::pair<double, double>> inside;
    for (int iy = 0; iy < kNy; ++iy)
        for (int ix = 0; ix < kNx; ++ix) {
            const auto [px, py] = Point(ix, iy);
            const double u = (px - kStartX + kLaserX - cx) / rx, v = (py - kStartY + kLaserY - cy) / ry;
            if (u * u + v * v <= 1.1) inside.push_back(Point(ix, iy));
        }
    ASSERT_EQ(inside.size(), 30u);

    // The map over "X" and "Y".
    IQorObject* acquisition = nullptr;
    ASSERT_EQ(k->FindObject("Commander.Acquisition", nullptr, &acquisition, nullptr, nullptr), kOk);
    auto param = [&](const char* name, std::uint32_t type) {
        void* v = nullptr;
        EXPECT_EQ(k->GetParam(acquisition, name, &v, type, nullptr, nullptr, 0), kOk) << name;
        return v;
    };
    static_cast<double*>(param("AccExpo", PARAM_DOUBLE))[1] = 0.1;
    static_cast<std::string*>(param("DataName", PARAM_STRING))[1] = "Ellipse";
    using Texts = std::vector<std::string>;
    *static_cast<Texts*>(param("Axis", PARAM_STRING | PARAM_ARRAY)) = {"X", "Y"};
    *static_cast<Texts*>(param("AxisName", PARAM_STRING | PARAM_ARRAY)) = {"X", "Y"};
    *static_cast<Texts*>(param("Formule", PARAM_STRING | PARAM_ARRAY)) = {"x", "x"};
    *static_cast<Texts*>(param("Unit", PARAM_STRING | PARAM_ARRAY)) = {"um", "um"};
    *static_cast<std::vector<double>*>(param("From", PARAM_DOUBLE | PARAM_ARRAY)) = {0, 0};
    *static_cast<std::vector<double>*>(param("To", PARAM_DOUBLE | PARAM_ARRAY)) = {90, 40};
    *static_cast<std::vector<double>*>(param("Step", PARAM_DOUBLE | PARAM_ARRAY)) = {10, 10};
    *static_cast<std::vector<std::uint32_t>*>(param("Size", PARAM_UINT32 | PARAM_ARRAY)) = {kNx, kNy};
    *static_cast<std::vector<std::uint32_t>*>(param("Use", PARAM_UINT32 | PARAM_ARRAY | 0x100)) = {1, 1};
    *static_cast<std::vector<std::uint32_t>*>(param("Index", PARAM_UINT32 | PARAM_ARRAY)) = {0, 1};

    ui::Dialog* panel = Panel();
    ASSERT_NE(panel, nullptr);
    rig.stage->ClearCommands();
    ASSERT_EQ(static_cast<IQorCommander*>(acquisition)->OnCommand(3, nullptr), kOk);
    // The panel reads the stage through the controller over the pty; on a loaded machine a read
    // can time out (the test clock runs time-outs fast) and the panel keeps the last value until
    // a later refresh: wait (bounded, real time) for it to show the place.
    auto panelShows = [&](double x, double y) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < giveUp &&
               (ui::GetWindowText(panel->GetDlgItem(9000)) != Fixed2(x) ||
                ui::GetWindowText(panel->GetDlgItem(9001)) != Fixed2(y))) {
            idle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    auto acquiring = [&] {
        std::int32_t busy = 0;
        k->GetStatus(STATUS_BUSY, &busy, nullptr, nullptr);
        return (busy & 0x8) != 0;
    };
    // Half way the operator pauses the map: the panel shows where the stage stands.
    bool checkedPanel = false;
    for (int i = 0; i < 200000 && acquiring(); ++i) {
        clock.Advance(20);
        app.runIdleOnce();
        const auto sent = Targets(rig.stage->Commands(), kStartX, kStartY);
        if (!checkedPanel && sent.size() == inside.size() / 2 &&
            std::abs(rig.stage->Position(0) - sent.back().first) < 1e-6 &&
            std::abs(rig.stage->Position(1) - sent.back().second) < 1e-6) {
            k->ControlProcess(nullptr, 1);
            idle(60); // more than one refresh of the panel
            panelShows(rig.stage->Position(0), rig.stage->Position(1));
            EXPECT_EQ(ui::GetWindowText(panel->GetDlgItem(9000)), Fixed2(rig.stage->Position(0)));
            EXPECT_EQ(ui::GetWindowText(panel->GetDlgItem(9001)), Fixed2(rig.stage->Position(1)));
            EXPECT_NE(Fixed2(rig.stage->Position(0)), Fixed2(kStartX));
            const std::string paused = sim::TestOutputPath("motion_map_e2e.png");
            if (!paused.empty()) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible() && w->width() >= 400) {
                        EXPECT_TRUE(w->grab().save(QString::fromStdString(paused)));
                        break;
                    }
            }
            k->ControlProcess(nullptr, 1);
            checkedPanel = true;
        }
    }
    ASSERT_FALSE(acquiring());
    EXPECT_TRUE(checkedPanel);

    // Exactly the points inside, in the map's order (y fastest); then back to the start.
    std::vector<std::pair<double, double>> order;
    for (int ix = 0; ix < kNx; ++ix)
        for (int iy = 0; iy < kNy; ++iy)
            if (std::find(inside.begin(), inside.end(), Point(ix, iy)) != inside.end())
                order.push_back(Point(ix, iy));
    std::vector<std::pair<double, double>> targets = Targets(rig.stage->Commands(), kStartX, kStartY);
    ASSERT_EQ(targets.size(), order.size() + 1);
    EXPECT_NEAR(targets.back().first, kStartX, 1e-6);
    EXPECT_NEAR(targets.back().second, kStartY, 1e-6);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_NEAR(targets[i].first, order[i].first, 0.1) << i;
        EXPECT_NEAR(targets[i].second, order[i].second, 0.1) << i;
    }
    idle(60);
    panelShows(kStartX, kStartY);
    EXPECT_EQ(ui::GetWindowText(panel->GetDlgItem(9000)), Fixed2(kStartX));
    EXPECT_EQ(ui::GetWindowText(panel->GetDlgItem(9001)), Fixed2(kStartY));

    // One spectrum per point: a 10 x 5 map of spectra.
    // The map is a spectral image (instance "SpIm") titled by its data name.
    IQorObject* data = nullptr;
    for (std::size_t row = 0; row < k->ObjectCount() && !data; ++row) {
        const char *name = nullptr, *instance = nullptr, *title = nullptr;
        k->GetObjectInfo(k->ObjectAt(row), nullptr, &name, &instance, nullptr, &title, nullptr, nullptr);
        if (name && instance && title && std::string(name) == "DataMatrix" &&
            std::string(instance) == "SpIm" && std::string(title) == "Ellipse_1")
            data = k->ObjectAt(row);
    }
    ASSERT_NE(data, nullptr);
    std::int32_t dims = 0;
    const std::int32_t* extent = nullptr;
    ASSERT_EQ(static_cast<IQorDataMatrix*>(data)->GetDimensions(&dims, &extent, nullptr, 0, nullptr), kOk);
    ASSERT_EQ(dims, 3);
    EXPECT_EQ(extent[0], kNx);
    EXPECT_EQ(extent[1], kNy);
    run.exit();
    io::SetSerialDevicePath(kPort, "");
}

} // namespace
