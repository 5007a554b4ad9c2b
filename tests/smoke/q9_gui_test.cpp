// The Q9 instrument as a user meets it on a real X server: the program over a copy of the program
// folder with the spectrograph's controller on the Q9 board (the simulator on a pseudo-terminal,
// named COM3 by the port setting), the laser at 785 nm. On the devices page of the acquisition
// set-up (multi-well button, "Acquisition", "Apply") "2400" chosen in the grating row is refused
// with "Quillon over limits"; the row keeps its grating. The bottom bar's "Shutter" opens the
// laser shutter; its "Setup" window's "Trino Off" switches the trinocular port and closes the
// shutter for the switch, which opens again by itself once the switch is done.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "devices_page.h"
#include "gui_driver.h"
#include "q9_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

using namespace qor::smoke;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithQ9(const std::string& folder) {
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    auto put = [&](const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Spectro");
    put("Spectrometer(0)", "Devices[5]", "Controller.Q9");
    // No accessory initialisation run at start (reference runs of every motor).
    put("Commander.Q9(0)", "InitOnStartup", "0");
}

std::shared_ptr<qor::sim::q9::Q9Board> Board() {
    auto board = std::make_shared<qor::sim::q9::Q9Board>(0);
    for (int stepper : {5, 3, 2, 4, 6})
        board->Motors().AddStepper(stepper, 0);
    for (int dc : {6, 1, 10, 11, 12, 7})
        board->Motors().AddDcMotor(dc, 0);
    board->AddSpectro(1, 200000, 0);
    return board;
}
// The shutter button's picture draws the laser beam as a red line: short (3 pixels) while
// the shutter is closed, long (9) while it is open. The longest red run of the screen below its
// top half, and where it starts.
struct Beam {
    int length = 0;
    QPoint at{-1, -1};
};
Beam FindBeam(const QImage& screen) {
    Beam beam;
    for (int y = screen.height() / 2; y < screen.height(); ++y)
        for (int x = 0, run = 0; x < screen.width(); ++x) {
            const QRgb c = screen.pixel(x, y);
            run = qRed(c) > 240 && qGreen(c) < 30 && qBlue(c) < 30 ? run + 1 : 0;
            if (run > beam.length) beam = {run, QPoint(x - run + 1, y)};
        }
    return beam;
}
// Waits up to 5 s for the beam of the given length; the last one seen.
Beam WaitForBeam(GuiDriver& gui, int length) {
    Beam beam;
    for (int i = 0; i < 50; ++i) {
        beam = FindBeam(gui.Grab());
        if (beam.length == length) break;
        usleep(100 * 1000);
    }
    return beam;
}
constexpr int kClosedBeam = 3, kOpenBeam = 9;
} // namespace

TEST(SmokeQ9, GratingLimitOnTheDevicesPageThenTheShutterBar) {
    auto board = Board();
    qor::sim::PtyDevice pty(board);
    ::setenv("QOR_SERIAL_PORTS", ("3=" + pty.Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithQ9)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    std::string why;
    const QRect s = qor::smoke::OpenDevicesPagePlace(gui, &why);
    ASSERT_FALSE(s.isNull()) << why;
    EXPECT_GE(LightShare(gui.GrabPainted(s), s), 0.5) << "the set-up window is not painted";

    // The rows: "Laser", "Grating", "Spectro"... The laser to 785 nm, typed in its row.
    const QRect laser = qor::smoke::DevicesRowField(s, 0);
    ASSERT_TRUE(gui.ClickAt(laser.center().x(), laser.center().y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("785")) << gui.error();
    ASSERT_TRUE(gui.Key("Tab")) << gui.error();
    // The laser turret (stepper 4) at 785 nm, then the spectrograph that follows it at rest.
    bool arrived = false;
    for (int i = 0; i < 300 && !arrived; ++i) {
        ASSERT_TRUE(gui.ProgramRunning());
        arrived = board->Motors().Counter(4) == 277 && !board->SpectroMoving(1);
        if (!arrived) usleep(100 * 1000);
    }
    ASSERT_TRUE(arrived) << "the laser is at " << board->Motors().Counter(4);
    usleep(1500 * 1000); // the rows read the positions once a second

    // The grating row's list: its last entry, "2400".
    const QRect grating = qor::smoke::DevicesRowField(s, 1);
    ASSERT_TRUE(gui.MoveTo(s.left() + 4, s.bottom() - 4)) << gui.error();
    const QImage before = gui.Grab();
    ASSERT_FALSE(before.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(grating.center().x(), grating.center().y())) << gui.error();
    ASSERT_TRUE(gui.Key("End")) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    // The box painted: its light face, dark text and the error sign's red.
    std::string box;
    QRect b;
    const QImage shown = gui.WaitForPaintedWindow("^Quillon over limits$", &box, &b);
    ASSERT_FALSE(shown.isNull()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_TRUE(PaintedWithText(shown, b, 50));
    EXPECT_GT(CountPixels(shown, b, [](QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }),
              20)
        << "no error sign in the box";
    EXPECT_TRUE(SaveTestPicture(shown, "gui_q9.png"));

    // OK: the box goes and the row shows its grating again ("600").
    EXPECT_TRUE(
        qor::smoke::AnsweredAndRowKept(gui, box, "^Quillon over limits$", "Return", s, before, grating, &why))
        << "the grating row: " << why;

    // The set-up and multi-well windows closed (Escape): the bottom bar shows in full.
    for (const char* name : {"^Raman Acquisition Setup$", "^MultiWell$"}) {
        const std::string id = gui.FindWindow(name);
        ASSERT_FALSE(id.empty()) << name;
        ASSERT_TRUE(gui.AnswerBox(id, "Escape")) << gui.error();
        for (int i = 0; i < 50 && !gui.FindWindow(name).empty(); ++i)
            usleep(100 * 1000);
        ASSERT_TRUE(gui.FindWindow(name).empty()) << name << " stays";
    }

    // The bottom bar's "Shutter" button shows the closed shutter; a click opens it: the open
    // shutter's picture, and the laser's bit of the board's port set.
    const Beam closed = WaitForBeam(gui, kClosedBeam);
    ASSERT_EQ(closed.length, kClosedBeam) << "no closed shutter on the bar";
    // The button's middle: the picture's beam is at its middle height, 9 pixels into it.
    const QPoint button(closed.at.x() + 10, closed.at.y());
    const std::uint8_t portBefore = board->port;
    ASSERT_TRUE(gui.ClickAt(button.x(), button.y())) << gui.error();
    ASSERT_TRUE(gui.MoveTo(s.left() + 4, s.bottom() - 4)) << gui.error();
    const Beam open = WaitForBeam(gui, kOpenBeam);
    EXPECT_EQ(open.length, kOpenBeam) << "the bar does not show the open shutter";
    EXPECT_EQ(open.at, closed.at);
    EXPECT_NE(board->port & ~portBefore, 0) << "no port bit set for the laser";

    // "Setup" (below "Shutter"): the commutations window; "Trino Off" sends its frame
    // (84 06 00) and the shutter closes for the switch.
    board->ClearFrames();
    ASSERT_TRUE(gui.ClickAt(button.x(), button.y() + 40)) << gui.error();
    const std::string window = gui.WaitForWindow("^Quillon Commutations$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    // Below the bottom bar, which stays in view.
    ASSERT_TRUE(gui.MoveWindow(window, 0, closed.at.y() + 80)) << gui.error();
    const QRect w = gui.WindowRect(window);
    ASSERT_FALSE(w.isNull()) << gui.error();
    const QPoint trinoOff = qor::smoke::DialogPoint(w, 70, 22, 260, 210);
    ASSERT_TRUE(gui.ClickAt(trinoOff.x(), trinoOff.y())) << gui.error();
    ASSERT_TRUE(gui.MoveTo(s.left() + 4, s.bottom() - 4)) << gui.error();
    bool sent = false;
    for (int i = 0; i < 100 && !sent; ++i) {
        for (const auto& f : board->Frames(0x84))
            sent = sent || (f.size() >= 4 && f[1] == 0x84 && f[2] == 0x06 && f[3] == 0x00);
        if (!sent) usleep(100 * 1000);
    }
    EXPECT_TRUE(sent) << "no frame 84 06 00";
    EXPECT_EQ(WaitForBeam(gui, kClosedBeam).length, kClosedBeam)
        << "the bar does not show the shutter closed for the switch";
    const std::string picture2 = qor::sim::TestOutputPath("gui_q9_bar.png");
    if (!picture2.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture2)) << gui.error();
    }
    const std::uint8_t portClosed = board->port;
    EXPECT_EQ(portClosed & ~portBefore, 0) << "the laser's port bit stays set with the shutter closed";

    // Once the switch is done the shutter opens again by itself, without the user: the open
    // picture, and the laser's port bit set again.
    Beam reopened;
    for (int i = 0; i < 4 && reopened.length != kOpenBeam; ++i)
        reopened = WaitForBeam(gui, kOpenBeam);
    EXPECT_EQ(reopened.length, kOpenBeam) << "the shutter stays closed after the switch";
    EXPECT_NE(board->port & ~portClosed, 0) << "no port bit set for the laser after the switch";
    EXPECT_TRUE(gui.ProgramRunning());
    ::unsetenv("QOR_SERIAL_PORTS");
}
