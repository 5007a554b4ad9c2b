// The triple spectrometer's commutations on a real X server: the program over a copy of the
// program folder with the acquisition fixture and the controller on the K7420 board (the
// simulator on a pseudo-terminal, COM3), the commutation template picture in the program folder.
// Setup > Instrument opens "Commutations"; "Lateral" switches the first stage's mirror (the DC
// motor frame on the line), greys the analysis choices, and "Optical Configuration" shows the
// picture of that light path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QRect>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "program_setups.h"
#include "q83500_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

using namespace qor::smoke;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithTripleSpectrometer(const std::string& folder) {
    WithTripleSpectrometerBoard(folder);
    // The commutation pictures are drawn from the template in the program folder.
    std::filesystem::create_directories(folder + "/Q83500");
    const std::string make =
        std::string("/usr/bin/python3 ") + QOR_Q83500_PICTURES + " template " + folder + "/Q83500/Q83500.bmp";
    ASSERT_EQ(std::system(make.c_str()), 0);
}

// The share of the picture's pixels that the screen shows unchanged with its top-left corner at
// `at`.
double SameShare(const QImage& screen, const QImage& picture, QPoint at) {
    long same = 0, all = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (!screen.rect().contains(p)) continue;
            ++all;
            if ((screen.pixel(p) & 0xFFFFFF) == (picture.pixel(x, y) & 0xFFFFFF)) ++same;
        }
    return all ? double(same) / double(all) : 0;
}

// Where the picture shows in the window (the control is at the window's client origin, the
// window may carry a frame): the best of the offsets near the window's corner.
QPoint PictureAt(const QImage& screen, const QImage& picture, const QRect& window) {
    QPoint best(-1, -1);
    int bestSame = -1;
    const QImage probe = picture.copy(0, 0, 24, 24);
    for (int dy = -4; dy <= 40; ++dy)
        for (int dx = -4; dx <= 12; ++dx) {
            const QPoint at = window.topLeft() + QPoint(dx, dy);
            int same = 0;
            for (int y = 0; y < probe.height(); ++y)
                for (int x = 0; x < probe.width(); ++x)
                    if (screen.rect().contains(at + QPoint(x, y)) &&
                        (screen.pixel(at + QPoint(x, y)) & 0xFFFFFF) == (probe.pixel(x, y) & 0xFFFFFF))
                        ++same;
            if (same > bestSame) bestSame = same, best = at;
        }
    return best;
}
} // namespace

TEST(SmokeQ83500Commutations, LateralSwitchesTheMirrorAndShowsItsLightPath) {
    auto board = qor::sim::TripleSpectrometerBoard();
    qor::sim::PtyDevice pty(board);
    ::setenv("QOR_SERIAL_PORTS", ("3=" + pty.Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithTripleSpectrometer)) << gui.error();
    ASSERT_FALSE(HasFatalFailure());
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();

    // Setup > Instrument (no underlined letter): the commutations window, the first stage on
    // "Axial" as the controller starts.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Setup", "Instrument"})) << gui.error();
    const std::string window = gui.WaitForWindow("^Commutations$");
    ASSERT_FALSE(window.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect micro = gui.WidgetPlace(window, "Micro"), single = gui.WidgetPlace(window, "Single");
    ASSERT_FALSE(micro.isNull() || single.isNull()) << gui.error();
    const QRect place = gui.WindowRect(window);
    ASSERT_FALSE(place.isNull()) << gui.error();
    const auto dark = [](QRgb c) { return qGray(c) < 64; };
    QImage before = gui.GrabPainted(place);
    ASSERT_FALSE(before.isNull()) << gui.error();
    EXPECT_GT(CountPixels(before, micro, dark), 10) << "\"Micro\" is not shown enabled";
    EXPECT_GT(CountPixels(before, single, dark), 10) << "\"Single\" is not shown enabled";

    // "Lateral": the mirror's DC motor (address 1) is driven to position 0 on the line.
    board->ClearFrames();
    ASSERT_TRUE(gui.ClickWidget(window, "Lateral")) << gui.error();
    bool switched = false;
    for (int i = 0; i < 300 && !switched; ++i) {
        for (const auto& f : board->Frames())
            if (f.size() >= 4 && f[1] == 0x84 && f[2] == 1 && f[3] == 0) switched = true;
        if (!switched) usleep(100 * 1000);
    }
    EXPECT_TRUE(switched) << "no frame 84 01 00 reached the board";
    // The choices from "Micro" to "Single" are greyed: no dark text left on them.
    ASSERT_TRUE(gui.MoveTo(place.left() + 2, place.bottom() - 2)) << gui.error();
    int microDark = -1, singleDark = -1;
    for (int i = 0; i < 50 && (microDark != 0 || singleDark != 0); ++i) {
        const QImage now = gui.Grab();
        ASSERT_FALSE(now.isNull()) << gui.error();
        microDark = CountPixels(now, micro, dark);
        singleDark = CountPixels(now, single, dark);
        if (microDark != 0 || singleDark != 0) usleep(100 * 1000);
    }
    EXPECT_EQ(microDark, 0) << "\"Micro\" is not greyed";
    EXPECT_EQ(singleDark, 0) << "\"Single\" is not greyed";

    // "Optical Configuration": the picture of the light path with every commutation on its first
    // position, drawn from the template into the data folder.
    ASSERT_TRUE(gui.ClickWidget(window, "Optical Configuration", "push button")) << gui.error();
    std::string picture;
    for (int i = 0; i < 300 && picture.empty(); ++i) {
        for (const std::string& id : gui.FindWindows("^Commutations$"))
            if (id != window) picture = id;
        if (picture.empty()) usleep(100 * 1000);
    }
    ASSERT_FALSE(picture.empty()) << "no picture window; windows: " << gui.VisibleWindowNames();
    const QImage state(QString::fromStdString(gui.Path("data/Q83500/Q83500-000000.bmp")));
    const QImage plate(QString::fromStdString(gui.Path("program/Q83500/Q83500.bmp")));
    ASSERT_FALSE(state.isNull()) << "no picture of the state in the data folder";
    ASSERT_FALSE(plate.isNull());
    // Below the commutations window, so that the saved picture shows both.
    ASSERT_TRUE(gui.MoveWindow(picture, 0, 620)) << gui.error();
    QRect shown;
    for (int i = 0; i < 50 && shown.top() != 620; ++i) {
        shown = gui.WindowRect(picture);
        if (shown.top() != 620) usleep(100 * 1000);
    }
    ASSERT_FALSE(shown.isNull()) << gui.error();
    double share = 0;
    QImage screen;
    for (int i = 0; i < 100 && share < 0.98; ++i) {
        screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        share = SameShare(screen, state, PictureAt(screen, state, shown));
        if (share < 0.98) usleep(100 * 1000);
    }
    EXPECT_GE(share, 0.98) << "the window does not show Q83500-000000.bmp";
    // The state picture is not the template: the lit paths are drawn.
    EXPECT_LT(SameShare(screen, plate, PictureAt(screen, plate, shown)), 0.98);
    const std::string out = qor::sim::TestOutputPath("gui_q83500_commutations.png");
    if (!out.empty()) {
        EXPECT_TRUE(screen.save(QString::fromStdString(out), "PNG"));
    }
    EXPECT_TRUE(gui.ProgramRunning());
    ::unsetenv("QOR_SERIAL_PORTS");
}
