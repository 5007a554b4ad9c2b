// The triple spectrometer as a user meets it on a real X server: the program over a copy of the
// program folder with the acquisition fixture (its spectrometer, detector and 532 nm laser),
// the controller on the K7420 board (the simulator on a pseudo-terminal, named COM3 by the port
// setting). The left bar's multi-well button and its "Acquisition" button open the acquisition
// set-up with the devices page; a "Spectro" position typed there that would put the laser line
// on the detector asks "Spectro Security Warning"; No keeps the spectrograph and the row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devices_page.h"
#include "gui_driver.h"
#include "program_setups.h"
#include "q83500_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

namespace fs = std::filesystem;
using namespace qor::smoke;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithTripleSpectrometer(const std::string& folder) {
    WithTripleSpectrometerBoard(folder);
    const std::string config = folder + "/PlugIns/QorConfig.ini";
    for (const char* key : {"SubstractiveCentralPixel[0]", "SubstractiveCentralPixel[1]"})
        qor::os::WritePrivateProfileString("Controller.Q83500(0)", key, "1024", config.c_str());
}

// The program on the triple set-up over its board on a pseudo-terminal (COM3), the acquisition
// set-up's devices page open (`page`) and its "Spectro" row (the third, after "Laser" and
// "Grating", `field`) showing the spectrograph's position in the view unit (1/cm) once the page
// has read it.
class SmokeQ83500 : public ::testing::Test {
protected:
    SmokeQ83500() { ::setenv("QOR_SERIAL_PORTS", ("3=" + pty.Path()).c_str(), 1); }
    ~SmokeQ83500() override { ::unsetenv("QOR_SERIAL_PORTS"); }
    void SetUp() override {
        ASSERT_TRUE(gui.StartServer()) << gui.error();
        ASSERT_TRUE(gui.StartProgram({}, WithTripleSpectrometer)) << gui.error();
        frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
        ASSERT_FALSE(frame.empty()) << gui.error();
        std::string why;
        page = qor::smoke::OpenDevicesPagePlace(gui, &why);
        ASSERT_FALSE(page.isNull()) << why;
        field = qor::smoke::DevicesRowField(page, 2);
        for (int i = 0; i < 50; ++i) {
            const QImage shown = gui.Grab();
            ASSERT_FALSE(shown.isNull()) << gui.error();
            if (CountPixels(shown, field, [](QRgb c) { return qGray(c) < 96; }) > 10) break;
            usleep(100 * 1000);
        }
    }
    std::shared_ptr<qor::sim::K7420Board> board = qor::sim::TripleSpectrometerBoard();
    qor::sim::PtyDevice pty{board};
    GuiDriver gui;
    std::string frame;
    QRect page, field;
};
} // namespace

TEST_F(SmokeQ83500, SpectroMoveOntoTheLaserAsksAndNoKeepsTheRow) {
    const QRect& s = page;
    EXPECT_GE(LightShare(gui.GrabPainted(s), s), 0.5) << "the set-up window is not painted";
    std::string why;
    QImage before;
    board->ClearFrames();
    ASSERT_TRUE(gui.MoveTo(s.left() + 4, s.bottom() - 4)) << gui.error();
    before = gui.Grab();
    ASSERT_TRUE(gui.ClickAt(field.center().x(), field.center().y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("0")) << gui.error(); // 0 1/cm: the laser line (532 nm)
    ASSERT_TRUE(gui.Key("Tab")) << gui.error();

    // The box painted: its light face, dark text and the warning sign's yellow.
    std::string box;
    QRect b;
    const QImage shown = gui.WaitForPaintedWindow("^Spectro Security Warning$", &box, &b);
    ASSERT_FALSE(shown.isNull()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_TRUE(PaintedWithText(shown, b, 50));
    EXPECT_GT(CountPixels(shown, b, [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 140 && qBlue(c) < 90; }),
              20)
        << "no warning sign in the box";
    EXPECT_TRUE(SaveTestPicture(shown, "gui_q83500.png"));

    // No: the box goes, the spectrograph stays (no move frame reaches the board) and the row
    // shows its position again.
    EXPECT_TRUE(qor::smoke::AnsweredAndRowKept(gui, box, "^Spectro Security Warning$", "alt+n", s, before,
                                               field, &why))
        << "the Spectro row: " << why;
    for (const auto& f : board->Frames())
        EXPECT_FALSE(f.size() > 7 && f[1] == 0x90 && f[3] == 1 && (f[4] | f[5] | f[6] | f[7]))
            << "the spectrograph was moved";
    EXPECT_EQ(board->Counter(1), 100000u);
    EXPECT_TRUE(gui.ProgramRunning());
}

// Escape in the main window while a spectrograph move runs on a slow board (every reply 150 ms
// late): the board's motor comes to rest long before the end of its move (about 49 s at the
// board's speed), and no box says it could not be stopped. How long it ran on after the key, in
// milliseconds and in the board's steps, is printed as the measurement.
TEST_F(SmokeQ83500, EscapeStopsASpectrographMoveOnASlowBoard) {
    // A far position (3000 1/cm) typed into the "Spectro" row starts the move.
    board->ClearFrames();
    pty.SetFault(qor::sim::Fault::kLate, 150);
    ASSERT_TRUE(gui.ClickAt(field.center().x(), field.center().y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("3000")) << gui.error();
    ASSERT_TRUE(gui.Key("Tab")) << gui.error();
    const long long start = 100000;
    bool underWay = false;
    for (int i = 0; i < 400 && !underWay; ++i) {
        underWay = board->Moving(1) && std::llabs(static_cast<long long>(board->Counter(1)) - start) > 2000;
        if (!underWay) usleep(25 * 1000);
    }
    ASSERT_TRUE(underWay) << "the spectrograph is not under way; windows: " << gui.VisibleWindowNames();
    long long distance = 0; // of the move frame (0x90) of the spectrograph (motor 1)
    for (const auto& f : board->Frames())
        if (f.size() > 7 && f[1] == 0x90 && f[2] == 1) distance = f[4] | f[5] << 8 | f[6] << 16;
    ASSERT_GT(distance, 20000);

    ASSERT_TRUE(gui.Focus(frame)) << gui.error();
    const std::uint32_t atKey = board->Counter(1);
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(gui.Key("Escape")) << gui.error();
    bool rest = false;
    for (int i = 0; i < 1000 && !rest; ++i) {
        rest = !board->Moving(1);
        if (!rest) usleep(10 * 1000);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed)
            .count();
    const std::uint32_t atRest = board->Counter(1);
    std::printf("[ MEASURED ] Escape: the spectrograph at rest %lld ms after the key, %lld steps on\n",
                static_cast<long long>(ms), std::llabs(static_cast<long long>(atRest) - atKey));
    EXPECT_TRUE(rest) << "the spectrograph still moves after Escape";
    EXPECT_LT(std::llabs(static_cast<long long>(atRest) - start), distance)
        << "it ran to the end of its move";
    pty.SetFault(qor::sim::Fault::kNone);
    EXPECT_TRUE(gui.FindWindow("could not be stopped").empty()) << gui.VisibleWindowNames();
    EXPECT_TRUE(gui.ProgramRunning());
}
