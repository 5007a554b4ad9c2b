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
#include "white_boxes.h"

using qor::smoke::DifferentTextColumns;
using qor::smoke::GuiDriver;
using qor::smoke::WhiteBoxes;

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
} // namespace

TEST(SmokeCorvina, TypeAPositionInTheBottomBarAndExit) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithSpectrograph)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix$", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    // The emulating detector's box may come after the bottom bar is shown: out of the way before the
    // click, else it takes the typed keys.
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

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

    // A position typed over the shown value; its picture while the edit holds exactly that text.
    // 499.993 cm-1 is where a step of the drive lies with the selector's first laser line
    // (632.81 nm), so the bar shows the typed text again once the drive has arrived.
    const QImage old = gui.Grab();
    ASSERT_FALSE(old.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(middle.x(), middle.y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("499.993")) << gui.error();
    // A loaded program may take the keys one by one: the edit's picture once it differs from the
    // old text and stands still (at most the blinking text cursor differs) for a few looks.
    QImage typed = gui.Grab();
    for (int i = 0, still = 0; i < 300 && still < 3; ++i) {
        usleep(100 * 1000);
        const QImage next = gui.Grab();
        ASSERT_FALSE(next.isNull()) << gui.error();
        const bool changed = DifferentTextColumns(old, next, edit) > 2;
        still = changed && !typed.isNull() && DifferentTextColumns(typed, next, edit) <= 2 ? still + 1 : 0;
        typed = next;
    }
    ASSERT_FALSE(typed.isNull()) << gui.error();
    ASSERT_GT(DifferentTextColumns(old, typed, edit), 2) << "the edit does not show the typed text";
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
    // The edit shows the drive's position, the typed text; at most the text cursor differs.
    EXPECT_LE(differ, 2);

    // File > Exit ends the program, cleanly.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
}
