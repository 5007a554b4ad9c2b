// The live video as a user meets it on a real X server: the toolbar's video button shows the
// emulated camera's picture in a video window; with the pointer tools' rectangle the user drags a
// corner of the mapping rectangle to a new place; the program keeps it ("VideoRect").
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// The place of the emulated picture (red left half, blue right half) on the screen: pixels of
// either colour with the same colour 20 pixels right and down (no small picture of a button).
QRect PictureOnScreen(const QImage& screen) {
    const auto near = [](QRgb c, int r, int g, int b) {
        return std::abs(qRed(c) - r) < 60 && std::abs(qGreen(c) - g) < 60 && std::abs(qBlue(c) - b) < 60;
    };
    const auto red = [&](int x, int y) {
        return x < screen.width() && y < screen.height() && near(screen.pixel(x, y), 235, 10, 10);
    };
    const auto blue = [&](int x, int y) {
        return x < screen.width() && y < screen.height() && near(screen.pixel(x, y), 10, 10, 235);
    };
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const bool r = red(x, y) && red(x, y + 20) && (red(x + 20, y) || blue(x + 20, y));
            const bool b = blue(x, y) && blue(x, y + 20) && (blue(x + 20, y) || blue(x - 20, y));
            if (!r && !b) continue;
            if (r && (left < 0 || x < left)) left = x;
            if (b && x > right) right = x;
            if (top < 0) top = y;
            bottom = y + 20;
        }
    if (left < 0 || right <= left || bottom <= top) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// "VideoRect[0]" to "VideoRect[3]" of the pointer painter in the program's settings file.
std::vector<double> StoredRect(const std::string& ini) {
    std::ifstream f(ini);
    std::vector<double> v(4, std::nan(""));
    int found = 0;
    for (std::string line; std::getline(f, line);)
        for (int i = 0; i < 4; ++i) {
            const std::string key = "VideoRect[" + std::to_string(i) + "]=";
            if (line.rfind(key, 0) == 0) {
                v[std::size_t(i)] = std::atof(line.c_str() + key.size());
                ++found;
            }
        }
    return found == 4 ? v : std::vector<double>{};
}

} // namespace

TEST(SmokeVideo, LiveVideoAndARectangleDrawnByMouse) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-pil is needed";
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, [&](const std::string& folder) {
        std::ofstream(folder + "/PlugIns/QorConfig.ini")
            << "[Spectrometer(0)]\nDetector=Main\nDevicesArraySize=4\nDevices[0]=Detector\n"
               "Devices[1]=Detector.Orvella\nDevices[2]=Video\nDevices[3]=Video.Emul\n"
               "VideoLimitsArraySize=4\nVideoLimits[0]=0\nVideoLimits[1]=0\nVideoLimits[2]=768\n"
               "VideoLimits[3]=576\n";
        std::filesystem::create_directories(gui.Path("data/c/RamanImages"));
        std::ofstream(gui.Path("make.py"))
            << "from PIL import Image\nim = Image.new('RGB', (400, 300), (220, 20, 20))\n"
               "im.paste((20, 20, 220), (200, 0, 400, 300))\nim.save('"
            << gui.Path("data/c/RamanImages/1.jpg") << "', quality=95)\n";
        std::system(("/usr/bin/python3 " + gui.Path("make.py")).c_str());
    })) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    const QImage icon(QString::fromUtf8(QOR_VIDEO_ICON));
    ASSERT_FALSE(icon.isNull());
    QPoint at{-1, -1};
    for (int i = 0; i < 100 && at.x() < 0; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        at = qor::smoke::FindIcon(screen, icon);
        if (at.x() < 0) usleep(100 * 1000);
    }
    ASSERT_GE(at.x(), 0) << "no video button on the screen";
    ASSERT_TRUE(gui.ClickAt(at.x() + icon.width() / 2, at.y() + icon.height() / 2)) << gui.error();
    // The picture: red on the left half, blue on the right, filling the image area. The window
    // may still be laid out or painted when the picture first shows (a busy machine showed part of
    // it, and the drag then missed the corner): its place counts once three grabs in a row agree.
    QRect picture;
    for (int i = 0, same = 0; i < 100 && same < 3; ++i) {
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        const QRect now = PictureOnScreen(screen);
        same = !now.isNull() && now == picture ? same + 1 : now.isNull() ? 0 : 1;
        picture = now;
        if (same < 3) usleep(100 * 1000);
    }
    ASSERT_FALSE(picture.isNull()) << "no video picture on the screen; windows: " << gui.VisibleWindowNames();
    // The rectangle mode of the pointer tools.
    const QImage tool(QString::fromUtf8(QOR_VIDEO_RECT_ICON));
    ASSERT_FALSE(tool.isNull());
    const QImage screen = gui.Grab();
    const QPoint t = qor::smoke::FindIcon(screen, tool);
    ASSERT_GE(t.x(), 0) << "no rectangle tool";
    ASSERT_TRUE(gui.ClickAt(t.x() + tool.width() / 2, t.y() + tool.height() / 2)) << gui.error();
    usleep(500 * 1000);
    const auto place = [&](double x, double y) {
        return QPoint(picture.left() + int(x * picture.width() / 768),
                      picture.top() + int(y * picture.height() / 576));
    };
    const QPoint from = place(256, 192), to = place(100, 100);
    ASSERT_TRUE(gui.Drag(from.x(), from.y(), to.x(), to.y())) << gui.error();
    usleep(500 * 1000);
    const std::string shot = qor::sim::TestOutputPath("gui_video.png");
    if (!shot.empty()) {
        EXPECT_TRUE(gui.Screenshot(shot)) << gui.error();
    }
    // File > Exit by the menu's texts: the item is clicked once its popup shows (a letter typed a
    // moment after the click on the bar went to the frame when the popup was late).
    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Exit"})) << gui.error();
    // The video data are new: the program asks whether to save them first; No. The question is
    // answered for as long as the end is awaited: on a busy machine it may come late.
    // A box found may close before the key reaches it (the previous key was taken late): that is
    // no failure, the end of the program with code 0 below tells whether it was answered.
    for (int i = 0; i < 600 && gui.ProgramRunning(); ++i) {
        for (const std::string& box : gui.FindWindows("^Veltrix$"))
            if (box != frame && gui.Focus(box)) gui.Key("alt+n");
        usleep(100 * 1000);
    }
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
    // The rectangle the program kept: the dragged corner where the pointer was let go (a pixel of
    // the screen is about 1.4 units of the picture), the other corner where it was.
    const std::vector<double> rect = StoredRect(gui.Path("program/PlugIns/QorVeltrix.ini"));
    ASSERT_EQ(rect.size(), 4u);
    EXPECT_NEAR(rect[0], 100, 5);
    EXPECT_NEAR(rect[1], 100, 5);
    EXPECT_NEAR(rect[2], 512, 3);
    EXPECT_NEAR(rect[3], 384, 3);
}
