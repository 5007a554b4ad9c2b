// The automated PL run as a user meets it on a real X server: the program over a copy of the
// program folder with a stage (the acquisition fixture's, which arrives at once). The toolbar's
// "Automated PL" button opens its window; the user types the point list file (a 3 x 3 grid) and a
// short exposure, "Start Acquisition": one spectrum per point ("_1" ... "_9") and one line per
// point in the peak table; File > Exit ends the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "point_list.h"
#include "program_setups.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "white_boxes.h"

namespace fs = std::filesystem;
using qor::smoke::DialogPoint;
using qor::smoke::FindIcon;
using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// The lines of the peak tables (".csv") the run wrote under the data root.
std::vector<std::string> PeakTableLines(const std::string& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".csv") {
            std::ifstream f(it->path());
            for (std::string line; std::getline(f, line);)
                if (!line.empty() && line != "\r") lines.push_back(line);
        }
    return lines;
}
} // namespace

TEST(SmokePL, AutomatedPLOverATypedPointList) {
    GuiDriver gui;
    // The 3 x 3 grid (µm), as the multi-point window saves it.
    qor::multipoint::PointList grid;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            qor::multipoint::MultiPointRecord r;
            r.x = 100.0 * x;
            r.y = 100.0 * y;
            grid.points.push_back(r);
        }
    grid.centre = {100, 100};
    const std::string list = gui.Path("grid.mpl");
    ASSERT_EQ(qor::multipoint::WriteMplFile(list, "Grid", grid), qor::kOk);

    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, qor::smoke::WithFixtureStage)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    // With the fixture's modules the emulating detector's box does not come (no wait for it).
    ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
    ASSERT_TRUE(gui.Focus(frame)) << gui.error();

    // The toolbar's "Automated PL" button.
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_PL_AUTOMATED_ICON, "Automated PL")) << gui.error();
    const std::string window = gui.WaitForWindow("^Automated PL$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect w = gui.WindowRect(window);
    ASSERT_FALSE(w.isNull()) << gui.error();

    // The point list file typed, a short exposure, "Start Acquisition".
    const auto typeInto = [&](double x, double y, const std::string& text) {
        const QPoint at = DialogPoint(w, x, y, 250, 200);
        return gui.ClickAt(at.x(), at.y()) && gui.Key("ctrl+a") && gui.Type(text);
    };
    ASSERT_TRUE(typeInto(125, 122, list)) << gui.error();
    ASSERT_TRUE(typeInto(76, 74, "0.1")) << gui.error();
    const QPoint start = DialogPoint(w, 48, 167, 250, 200);
    ASSERT_TRUE(gui.ClickAt(start.x(), start.y())) << gui.error();

    // Nine points: nine lines of the peak table (and its header).
    std::vector<std::string> lines;
    for (int i = 0; i < 600 && lines.size() < 10; ++i) {
        ASSERT_TRUE(gui.ProgramRunning());
        usleep(200 * 1000);
        lines = PeakTableLines(gui.Path("data"));
    }
    const std::string saved = qor::sim::TestOutputPath("gui_pl.png");
    if (!saved.empty()) {
        EXPECT_TRUE(gui.Screenshot(saved)) << gui.error();
    }
    ASSERT_EQ(lines.size(), 10u) << "windows: " << gui.VisibleWindowNames();
    // Its lines in list order: the stage's X and Y of each point are the last two fields (the
    // fixture's peak follows the stage, so the peaks differ too).
    std::vector<std::string> peaks;
    for (int i = 1; i <= 9; ++i) {
        std::vector<std::string> fields;
        std::stringstream in(lines[std::size_t(i)]);
        for (std::string f; std::getline(in, f, ',');)
            fields.push_back(f);
        ASSERT_GE(fields.size(), 6u) << lines[std::size_t(i)];
        EXPECT_EQ(fields[fields.size() - 2], std::to_string(100 * ((i - 1) % 3))) << lines[std::size_t(i)];
        EXPECT_EQ(fields.back(), std::to_string(100 * ((i - 1) / 3))) << lines[std::size_t(i)];
        peaks.push_back(fields[4]);
    }
    EXPECT_NE(peaks.front(), peaks.back());

    // File > Exit; the spectra are not saved (No to each question).
    int code = -1;
    ASSERT_TRUE(gui.ExitAnsweringNo(frame, &code))
        << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
}
