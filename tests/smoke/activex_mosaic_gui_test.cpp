// The video mosaic in the embedding program on a real X server: QorActiveXHost, started with
// "--mosaic" over a copy of the program folder with the emulated camera ("Video.Emul") and the
// XYZ stage (Tango, the stage simulator on a pseudo-terminal as COM5), has the control run
// SetExtendedVideo(3, 2, 640, 480, 10, 10), Video 3 and Video 2; the control's data window shows
// the 571 x 380 mosaic of 3 x 2 tiles, and the program ends when its window is closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "stage_sim.h"

using qor::smoke::GuiDriver;
namespace fs = std::filesystem;

namespace {

constexpr int kPort = 5;
constexpr double kStartX = 1000, kStartY = 2000;

// The program folder: the embedding program, the control alone in "Custom", the emulated camera
// and the stage as devices of the spectrometer, the CCD's controller at `ccdPort`.
void Prepare(const std::string& folder, int ccdPort) {
    fs::copy_file(QOR_AUTOMATION_HOST, folder + "/QorActiveXHost", fs::copy_options::overwrite_existing);
    const fs::path custom = fs::path(folder) / "PlugIns" / "Custom";
    for (const auto& entry : fs::directory_iterator(custom))
        if (entry.path().filename() != "QorActiveX.ocx") fs::remove_all(entry.path());
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    auto put = [&](const char* section, const char* key, const std::string& value) {
        qor::os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    };
    put("Detector.Orvella(0)", "IPAddress", "127.0.0.1");
    put("Detector.Orvella(0)", "dwPort", std::to_string(ccdPort));
    put("Spectrometer(0)", "DevicesArraySize", "8");
    put("Spectrometer(0)", "Devices[4]", "Video");
    put("Spectrometer(0)", "Devices[5]", "Video.Emul");
    qor::sim::ConfigureTangoStage(ini, 6, kPort);
    // A stage of 10 mm/s in X and Y: the run is over in a few seconds of real time.
    put("Controller.XYZStage(0)", "Speed[0]", "10");
    put("Controller.XYZStage(0)", "Speed[1]", "10");
    put("Spectrometer(0)", "VideoLimitsArraySize", "4");
    put("Spectrometer(0)", "VideoLimits[0]", "0.00");
    put("Spectrometer(0)", "VideoLimits[1]", "0.00");
    put("Spectrometer(0)", "VideoLimits[2]", "768.00");
    put("Spectrometer(0)", "VideoLimits[3]", "576.00");
}

// The place of the picture in a window: the smallest rectangle around its coloured pixels (the
// window's face, texts and axes are grey).
QRect PictureIn(const QImage& window) {
    int left = window.width(), right = -1, top = window.height(), bottom = -1;
    for (int y = 0; y < window.height(); ++y)
        for (int x = 0; x < window.width(); ++x) {
            const QRgb c = window.pixel(x, y);
            if (std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) < 40)
                continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    return right < left ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The share of the rows of `p` (from row y0 to y1) in which the colour jumps between column x
// and column x + 1: a seam between two tiles crosses every row, a stripe of one tile only a few.
// The data window's cursor (lines of pure red through the middle) is left out.
double ColumnJumps(const QImage& p, int x, int y0, int y1) {
    const auto cursor = [](QRgb c) { return (c & 0xFFFFFF) == 0xFF0000; };
    int jumps = 0, pairs = 0;
    for (int y = y0; y < y1; ++y) {
        const QRgb a = p.pixel(x, y), b = p.pixel(x + 1, y);
        if (cursor(a) || cursor(b)) continue;
        ++pairs;
        const int step =
            std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        if (step > 60) ++jumps;
    }
    return double(jumps) / std::max(1, pairs);
}

// The highest share of jumps of the columns within 4 pixels of x.
double SeamNear(const QImage& p, int x, int y0, int y1) {
    double best = 0;
    for (int c = std::max(0, x - 4); c <= std::min(p.width() - 2, x + 4); ++c)
        best = std::max(best, ColumnJumps(p, c, y0, y1));
    return best;
}

} // namespace

TEST(SmokeActiveXMosaic, EmbeddedControlShowsTheVideoMosaic) {
    qor::sim::TcpDevice ccd{nullptr}; // the CCD's controller accepts and never answers
    qor::sim::StageRig rig(qor::sim::StageModel::kTango);
    rig.Place(kStartX, kStartY);
    ::setenv("QOR_SERIAL_PORTS", (std::to_string(kPort) + "=" + rig.device->Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram(
        {"--mosaic"}, [&](const std::string& folder) { Prepare(folder, ccd.Port()); }, "QorActiveXHost"))
        << gui.error();
    // The script names the window with the mosaic's id once Video 2 gave it.
    const std::string window = gui.WaitForWindow("^QorActiveX Host - mosaic [0-9]+$");
    ASSERT_FALSE(window.empty()) << gui.error() << gui.VisibleWindowNames();
    const QRect rect = gui.WindowRect(window);
    ASSERT_FALSE(rect.isNull()) << gui.error();
    // The data window draws the mosaic over its whole plot: a coloured picture of the window's
    // size, without the face showing through. A loaded machine draws it late: the window's
    // picture is taken again until it shows that, within a minute.
    QImage shown;
    QRect place;
    int faceShows = 0;
    for (int i = 0; i < 300; ++i) {
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        shown = screen.copy(rect);
        place = PictureIn(shown);
        const QRgb face = shown.pixel(0, 0) & 0xFFFFFF;
        faceShows = place.isNull() ? 0 : qor::smoke::CountPixels(shown, place, [&](QRgb c) {
            return (c & 0xFFFFFF) == face;
        });
        if (!place.isNull() && place.width() >= 400 && place.height() >= 250 &&
            faceShows < place.width() * place.height() / 100)
            break;
        usleep(200 * 1000);
    }
    const std::string png = qor::sim::TestOutputPath("gui_activex_mosaic.png");
    if (!png.empty()) shown.save(QString::fromStdString(png));
    ASSERT_FALSE(place.isNull()) << "no picture in the window";
    EXPECT_GE(place.width(), 400);
    EXPECT_GE(place.height(), 250);
    const QImage p = shown.copy(place);
    EXPECT_LT(faceShows, place.width() * place.height() / 100);
    // Its columns and rows map the mosaic's 571 x 380 pixels. The tiles of 192 x 192 start at
    // columns 0, 190, 380 and rows 0, 189; the first two columns (rows) of a tile's overlap
    // are its neighbour's, so tiles meet after columns 191 and 381 and about row 191.
    const auto sx = [&](double column) { return int(column * p.width() / 571); };
    const auto sy = [&](double row) { return int(row * p.height() / 380); };
    // Every tile was added: no cell of the grid is left black.
    const double columns[4] = {0, 192, 382, 571}, rows[3] = {0, 191, 380};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const QRect cell(QPoint(sx(columns[c]) + 4, sy(rows[r]) + 4),
                             QPoint(sx(columns[c + 1]) - 4, sy(rows[r + 1]) - 4));
            const int black = qor::smoke::CountPixels(p, cell, [](QRgb c) { return qGray(c) < 20; });
            EXPECT_LT(black, cell.width() * cell.height() / 10) << "tile " << c << ", " << r;
        }
    // The tiles are different frames: seams where they meet, none inside a tile.
    for (int r = 0; r < 2; ++r) {
        const int y0 = sy(rows[r]) + 4, y1 = sy(rows[r + 1]) - 4;
        EXPECT_GE(SeamNear(p, sx(192), y0, y1), 0.6) << "tile row " << r;
        EXPECT_GE(SeamNear(p, sx(382), y0, y1), 0.6) << "tile row " << r;
        for (const double inside : {96.0, 287.0, 476.0})
            EXPECT_LT(ColumnJumps(p, sx(inside), y0, y1), 0.3) << "column " << inside << ", tile row " << r;
    }
    const QImage turned = p.transformed(QTransform().rotate(90));
    // Rows of the picture are columns of the turned one (counted from its right edge).
    const auto turnedColumn = [&](int y) { return turned.width() - 2 - y; };
    for (int c = 0; c < 3; ++c) {
        const int x0 = sx(columns[c]) + 4, x1 = sx(columns[c + 1]) - 4;
        EXPECT_GE(SeamNear(turned, turnedColumn(sy(191)), x0, x1), 0.6) << "tile column " << c;
    }

    ASSERT_TRUE(gui.CloseWindow(window)) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error();
    EXPECT_EQ(0, code);
    // The stage went back to where it started.
    EXPECT_NEAR(kStartX, rig.stage->Position(0), 1e-6);
    EXPECT_NEAR(kStartY, rig.stage->Position(1), 1e-6);
}
