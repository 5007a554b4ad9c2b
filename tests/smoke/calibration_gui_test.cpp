// Calibration as a user meets it on a real X server (the program in service mode over a copy of
// the program folder): Maintenance > "Calibration" with a recording instrument behind "Spectro" and
// "Grating", a Koeff typed and "Apply"; and the calibration widget of the status bar, whose
// picture opens the "Calibration Log" window with the log's lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

namespace fs = std::filesystem;
using namespace qor::smoke;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The recording instrument (gratings 600/1200/1800, a coefficient pair per grating) as the
// spectrometer's "Spectro" controller.
void WithCalibrationInstrument(const std::string& folder) {
    fs::create_directories(folder + "/PlugIns/CalFixture");
    fs::copy_file(QOR_CAL_FIXTURE, folder + "/PlugIns/CalFixture/QorCalFixture.so");
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    const auto put = [&](const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Spectro");
    put("Spectrometer(0)", "Devices[5]", "Controller.CalInstrument");
}
} // namespace

TEST(SmokeCalibration, KoeffTypedAndAppliedGoesToTheInstrumentAndTheLog) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({"Service"}, WithCalibrationInstrument)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    const std::string log = gui.Path("program/PlugIns/CalibrationLog.csv");
    const std::string before = ReadFile(log);

    // Maintenance (the service menu) > "Calibration": the calibration window on "Spectro".
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Maintenance", "Calibration"})) << gui.error();
    const std::string window = gui.WaitForWindow("^Calibration Property$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    // The step buttons carry their pictures ("<<" and ">>").
    {
        const QRect shownAt = gui.WindowRect(window);
        ASSERT_FALSE(shownAt.isNull()) << gui.error();
        const QImage screen = gui.GrabPainted(shownAt);
        ASSERT_FALSE(screen.isNull()) << gui.error();
        for (const char* name : {"step_down.bmp", "step_up.bmp"}) {
            const QImage icon(QString::fromStdString(std::string(QOR_CAL_RES) + "/" + name));
            ASSERT_FALSE(icon.isNull()) << name;
            EXPECT_TRUE(shownAt.contains(qor::smoke::FindIcon(screen, icon)))
                << name << " is not on a button";
        }
    }
    // The Koeff field: right of its label (the label at 13 of the window's dialog units, 30 wide;
    // the field from 62, 80 wide).
    const QRect label = gui.WidgetPlace(window, "Koeff :");
    ASSERT_FALSE(label.isNull()) << gui.error();
    const double unit = label.width() / 30.0;
    // The live position field (from 62, 56 wide, on the "Position" label's row): the spectrograph's
    // value, which the instrument computes from its coefficients.
    const QRect positionLabel = gui.WidgetPlace(window, "Position");
    ASSERT_FALSE(positionLabel.isNull()) << gui.error();
    const QRect position(positionLabel.left() + int(49 * unit), positionLabel.center().y() - int(4 * unit),
                         int(56 * unit), int(8 * unit));
    const QRect place = gui.WindowRect(window);
    ASSERT_FALSE(place.isNull()) << gui.error();
    ASSERT_TRUE(gui.MoveTo(place.left() + 2, place.bottom() - 2)) << gui.error();
    const QImage unapplied = gui.GrabPainted(place);
    ASSERT_FALSE(unapplied.isNull()) << gui.error();
    EXPECT_GT(CountPixels(unapplied, position, [](QRgb c) { return qGray(c) < 64; }), 10)
        << "no position shown";
    ASSERT_TRUE(gui.ClickAt(label.left() + int(89 * unit), label.center().y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("1.00042")) << gui.error();
    ASSERT_TRUE(gui.ClickWidget(window, "Apply", "push button")) << gui.error();

    // The log gains one line: the spectrograph's new Koeff.
    std::string after = before;
    for (int i = 0; i < 100 && after == before; ++i) {
        after = ReadFile(log);
        if (after == before) usleep(100 * 1000);
    }
    ASSERT_NE(after, before) << "no line in the calibration log";
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the log was rewritten:\n" << after;
    std::string added = after.substr(before.size());
    if (before.empty()) {
        EXPECT_EQ(added.rfind("Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\r\n", 0), 0u)
            << added;
        added = added.substr(added.find('\n') + 1);
    }
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_NE(added.find(",AutoCalibration,"), std::string::npos) << added;
    EXPECT_NE(added.find(",AutoCalibration,1800,0,1.00042,"), std::string::npos) << added;

    // The instrument took the pair: the spectrograph's position reads differently. (The window
    // reads the position on the program's idle passes, which events start: the pointer moves
    // within the window's margin meanwhile, as a hand does.)
    QImage shown;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(gui.MoveTo(place.left() + 2 + i % 2, place.bottom() - 2)) << gui.error();
        shown = gui.Grab();
        ASSERT_FALSE(shown.isNull()) << gui.error();
        if (!qor::smoke::SamePixels(unapplied, shown, position)) break;
        usleep(100 * 1000);
    }
    EXPECT_FALSE(qor::smoke::SamePixels(unapplied, shown, position)) << "the position field did not change";
    EXPECT_GE(LightShare(shown, place), 0.5);
    const std::string picture = qor::sim::TestOutputPath("gui_calibration.png");
    if (!picture.empty()) {
        EXPECT_TRUE(shown.save(QString::fromStdString(picture), "PNG"));
    }

    // RedAzirodivo > "Manage templates": the arrow buttons carry their pictures.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"RedAzirodivo", "Manage templates"})) << gui.error();
    const std::string manage = gui.WaitForWindow("^Manage templates$");
    ASSERT_FALSE(manage.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect managed = gui.WindowRect(manage);
    ASSERT_FALSE(managed.isNull()) << gui.error();
    const QImage arrows = gui.GrabPainted(managed);
    ASSERT_FALSE(arrows.isNull()) << gui.error();
    for (const char* name : {"move_down.bmp", "to_menu.bmp", "move_up.bmp", "remove.bmp"}) {
        const QImage icon(QString::fromStdString(std::string(QOR_IPUI_RES) + "/" + name));
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_TRUE(managed.contains(qor::smoke::FindIcon(arrows, icon))) << name << " is not on a button";
    }
    const std::string pictures = qor::sim::TestOutputPath("gui_calibration_templates.png");
    if (!pictures.empty()) {
        EXPECT_TRUE(arrows.save(QString::fromStdString(pictures), "PNG"));
    }
    EXPECT_TRUE(gui.ProgramRunning());
}

// The calibration widget of the status bar (shown while an auto-calibration script exists for
// the instrument): a click on its picture opens "Calibration Log" with the log's lines.
TEST(SmokeCalibration, TheWidgetsPictureOpensTheLogWithItsLines) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    const auto withLog = [](const std::string& folder) {
        fs::create_directories(folder + "/PlugIns/Validation");
        std::ofstream(folder + "/PlugIns/Validation/AutoCalibrationHR.vbs")
            << "Veltrix.Message \"Calibrating\", 0\n";
        std::ofstream(folder + "/PlugIns/CalibrationLog.csv", std::ios::binary)
            << "Date_Time,Operator,Method,Grating,Offset,Koeff,Laser,Status\r\n"
               "[2026/12/1  09:00:00],Guest,AutoCalibration,1800,0.5,1.00012,0,\r\n"
               "[2026/12/8  09:00:00],Guest,AutoCalibration,600,-1.25,0.99987,0,\r\n";
    };
    ASSERT_TRUE(gui.StartProgram({}, withLog)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // The widget's picture (one of the module's three calibration states), found on the screen.
    QPoint at(-1, -1);
    QImage icon;
    for (int i = 0; i < 100 && at.x() < 0; ++i) {
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        for (const char* name : {"calibok.bmp", "caliblate.bmp", "calibfail.bmp"}) {
            icon = QImage(QString::fromStdString(std::string(QOR_LAUNCHER_RES) + "/" + name));
            ASSERT_FALSE(icon.isNull()) << name;
            at = qor::smoke::FindIcon(screen, icon);
            if (at.x() >= 0) break;
        }
        if (at.x() < 0) usleep(100 * 1000);
    }
    ASSERT_GE(at.x(), 0) << "no calibration widget on the screen";
    ASSERT_TRUE(gui.ClickAt(at.x() + icon.width() / 2, at.y() + icon.height() / 2)) << gui.error();
    const std::string window = gui.WaitForWindow("^Calibration Log$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    // The window's table holds both lines, cell by cell.
    std::vector<std::string> cells;
    for (int i = 0; i < 100 && std::find(cells.begin(), cells.end(), "0.99987") == cells.end(); ++i) {
        cells = gui.WidgetTexts(window);
        if (std::find(cells.begin(), cells.end(), "0.99987") == cells.end()) usleep(100 * 1000);
    }
    std::string all;
    for (const std::string& c : cells)
        all += "|" + c;
    for (const char* cell : {"Koeff", "[2026/12/1  09:00:00]", "1800", "0.5", "1.00012",
                             "[2026/12/8  09:00:00]", "600", "-1.25", "0.99987"})
        EXPECT_NE(std::find(cells.begin(), cells.end(), cell), cells.end()) << cell << " not in " << all;
    const QRect place = gui.WindowRect(window);
    ASSERT_FALSE(place.isNull()) << gui.error();
    const QImage shown = gui.GrabPainted(place);
    ASSERT_FALSE(shown.isNull()) << gui.error();
    EXPECT_GE(LightShare(shown, place), 0.5);
    EXPECT_GT(CountPixels(shown, place, [](QRgb c) { return qGray(c) < 64; }), 200) << "no lines shown";
    const std::string picture = qor::sim::TestOutputPath("gui_calibration_log.png");
    if (!picture.empty()) {
        EXPECT_TRUE(shown.save(QString::fromStdString(picture), "PNG"));
    }
    EXPECT_TRUE(gui.ProgramRunning());
}
