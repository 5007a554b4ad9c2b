// The microscope's bottom bar as a user meets it on a real X server: the spectrograph's edit
// takes a typed 500 and Enter, the drive moves there and the bar shows it; File > Exit ends the
// program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <vector>

#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// The spectrograph on the emulated link, at a known position, and the manual laser selector: the
// bar shows wavenumbers (the view unit 1/cm), which need the laser line.
void WithSpectrograph(const std::string& folder) {
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    const std::string status = folder + "/PlugIns/QorStatus.ini";
    qor::os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "8", ini.c_str());
    qor::os::WritePrivateProfileString("Spectrometer(0)", "Devices[4]", "Spectrograph", ini.c_str());
    qor::os::WritePrivateProfileString("Spectrometer(0)", "Devices[5]", "Controller.Corvina", ini.c_str());
    qor::os::WritePrivateProfileString("Spectrometer(0)", "Devices[6]", "Laser", ini.c_str());
    qor::os::WritePrivateProfileString("Spectrometer(0)", "Devices[7]", "Controller.LaserManual",
                                       ini.c_str());
    qor::os::WritePrivateProfileString("Controller.Corvina(0)", "CorvinaInterf", "5", ini.c_str());
    qor::os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[0]", "200", status.c_str());
    qor::os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[1]", "200", status.c_str());
    qor::os::WritePrivateProfileString("Controller.Corvina(0)", "Pos[2]", "8000", status.c_str());
}

// The white boxes (edit fields) of the lower half of the screen: runs of white pixels at least
// 30 wide whose row above is not white, extended down while the same run stays white.
std::vector<QRect> WhiteBoxes(const QImage& screen) {
    std::vector<QRect> boxes;
    const auto white = [&](int x, int y) { return (screen.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; };
    for (int y = screen.height() / 3; y + 1 < screen.height(); ++y)
        for (int x = 0; x < screen.width();) {
            if (!white(x, y) || (y > 0 && white(x, y - 1))) {
                ++x;
                continue;
            }
            int end = x;
            while (end < screen.width() && white(end, y))
                ++end;
            int bottom = y;
            while (bottom + 1 < screen.height() && white(x, bottom + 1) && white(end - 1, bottom + 1))
                ++bottom;
            if (end - x >= 30 && bottom - y >= 8) boxes.emplace_back(QPoint(x, y), QPoint(end - 1, bottom));
            x = end;
        }
    return boxes;
}

// The number of pixel columns of `typed` that hold text (dark pixels) inside the place and look
// different in `shown`: 0 when `shown` holds the same characters from the left (and maybe more).
int DifferentTextColumns(const QImage& typed, const QImage& shown, const QRect& place) {
    int n = 0;
    for (int x = place.left(); x <= place.right(); ++x) {
        bool text = false, differs = false;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            text = text || qGray(typed.pixel(x, y)) < 128;
            differs = differs || typed.pixel(x, y) != shown.pixel(x, y);
        }
        if (text && differs) ++n;
    }
    return n;
}
} // namespace

TEST(SmokeCorvina, TypeAPositionInTheBottomBarAndExit) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithSpectrograph)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();

    // The bar's motor widgets: laser (a list), hole, slit and spectrograph; the last three have an
    // edit of one size in one row, the spectrograph's is the third.
    QRect edit;
    for (int i = 0; i < 100 && edit.isNull(); ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        std::vector<QRect> boxes = WhiteBoxes(screen);
        std::sort(boxes.begin(), boxes.end(),
                  [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        // The three motor edits: the only three boxes of one size in one row.
        for (const QRect& first : boxes) {
            std::vector<QRect> row;
            for (const QRect& b : boxes)
                if (b.top() == first.top() && b.size() == first.size()) row.push_back(b);
            if (row.size() == 3) {
                edit = row[2];
                break;
            }
        }
        if (edit.isNull()) usleep(100 * 1000);
    }
    ASSERT_FALSE(edit.isNull()) << "no row of three motor edits in the bottom bar; windows: "
                                << gui.VisibleWindowNames();
    const QPoint middle = edit.center();

    // 500 typed over the shown value; its picture while the edit holds exactly "500".
    ASSERT_TRUE(gui.ClickAt(middle.x(), middle.y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("500")) << gui.error();
    const QImage typed = gui.Grab();
    ASSERT_FALSE(typed.isNull()) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    // The drive moves frame by frame; the bar shows its position when it has arrived.
    QImage shown;
    int differ = 1000;
    for (int i = 0; i < 300 && differ > 2; ++i) {
        ASSERT_TRUE(gui.ProgramRunning()) << "the program ended while moving";
        ASSERT_TRUE(gui.FindWindow("^QorVeltrix$").empty())
            << "a message of the program came up: " << gui.VisibleWindowNames();
        shown = gui.Grab();
        ASSERT_FALSE(shown.isNull()) << gui.error();
        differ = DifferentTextColumns(typed, shown, edit);
        if (differ > 2) usleep(100 * 1000);
    }
    const std::string picture = qor::sim::TestOutputPath("gui_corvina.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    // The edit shows the drive's position, which begins with the typed "500" (one step is a
    // small fraction of a wavenumber: "500.017"); at most the text cursor differs.
    EXPECT_LE(differ, 2);

    // File > Exit ends the program, cleanly.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
}
