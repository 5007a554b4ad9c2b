// The multi-well plate run as a user meets it on a real X server: the program over a copy of the
// program folder with a stage (the acquisition fixture's, which arrives at once). The multi-well
// button opens "MultiWell"; "Mapping" takes the point mapper; "Start" asks the plate's name ("P1",
// OK); the run goes through the plate and the plate view colours the wells that have spectra;
// "Stop" ends the run and File > Exit the program (its data not saved).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <filesystem>
#include <string>

#include "devices_page.h"
#include "gui_driver.h"
#include "program_setups.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::CountPixels;
using qor::smoke::DialogPoint;
using qor::smoke::FindIcon;
using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";
// The red pixels of a well's coloured label, about (its text takes the rest).
constexpr int kWellRed = 200;
} // namespace

TEST(SmokeMultiWell, StartAPlateRunAndSeeTheWellsColoured) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, qor::smoke::WithFixtureStage)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    // With the fixture's modules the emulating detector's box does not come (no wait for it).
    ASSERT_TRUE(gui.AnswerBoxes(kEmulatingBox)) << gui.error();

    // The toolbar's multi-well button.
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_MULTIWELL_ICON, "multi-well")) << gui.error();
    const std::string main = gui.WaitForWindow("^MultiWell$");
    ASSERT_FALSE(main.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect m = gui.WindowRect(main);
    ASSERT_FALSE(m.isNull()) << gui.error();

    // "Mapping": the point mapper ("Type" list: "Point"), Close.
    const QPoint mapping = DialogPoint(m, 192, 10, 520, 330);
    ASSERT_TRUE(gui.ClickAt(mapping.x(), mapping.y())) << gui.error();
    const std::string setup = gui.WaitForWindow("^Mapping Setup$");
    ASSERT_FALSE(setup.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    const QRect s = gui.WindowRect(setup);
    ASSERT_FALSE(s.isNull()) << gui.error();
    const QPoint type = DialogPoint(s, 90, 32, 230, 130);
    ASSERT_TRUE(gui.ClickAt(type.x(), type.y())) << gui.error();
    ASSERT_TRUE(gui.Type("P")) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    const QPoint close = DialogPoint(s, 202, 115, 230, 130);
    ASSERT_TRUE(gui.ClickAt(close.x(), close.y())) << gui.error();
    for (int i = 0; i < 50 && !gui.FindWindow("^Mapping Setup$").empty(); ++i)
        usleep(100 * 1000);
    ASSERT_TRUE(gui.FindWindow("^Mapping Setup$").empty()) << "Close leaves the mapping set-up open";

    // "Start": the plate's name, "P1", OK.
    const QPoint start = DialogPoint(m, 416, 10, 520, 330);
    ASSERT_TRUE(gui.ClickAt(start.x(), start.y())) << gui.error();
    const std::string id = gui.WaitForWindow("^Plate ID$");
    ASSERT_FALSE(id.empty()) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    ASSERT_TRUE(gui.Focus(id)) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("P1")) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();

    // The plate view's cells (left of its colour scale, whose top is red too).
    // The run: the stage goes to its unload position first (OK), the selection of the wells runs,
    // "Start Raman acquisition" (Yes), "Please put the system in acquisition mode" (OK); then well
    // after well gets its spectrum and its colour (the emulated detector saturates: red). Three
    // wells are enough to see.
    const QRect cells(m.left() + m.width() * 12 / 100, m.top() + m.height() * 53 / 100, m.width() * 50 / 100,
                      m.height() * 42 / 100);
    const auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    const QImage before = gui.Grab();
    ASSERT_FALSE(before.isNull()) << gui.error();
    EXPECT_EQ(CountPixels(before, cells, red), 0) << "wells coloured before the run";
    QImage coloured;
    int redPixels = 0;
    for (int i = 0; i < 600 && redPixels < 3 * kWellRed; ++i) {
        ASSERT_TRUE(gui.ProgramRunning());
        for (const char* pattern : {"^MultiWell$", "^Stage calibration$"})
            for (const std::string& w : gui.FindWindows(pattern))
                if (w != main) {
                    ASSERT_TRUE(gui.AnswerBox(w, "Return")) << gui.error();
                }
        usleep(200 * 1000);
        coloured = gui.Grab();
        ASSERT_FALSE(coloured.isNull()) << gui.error();
        redPixels = CountPixels(coloured, cells, red);
    }
    const std::string saved = qor::sim::TestOutputPath("gui_multiwell.png");
    if (!saved.empty()) {
        EXPECT_TRUE(coloured.save(QString::fromStdString(saved), "PNG"));
    }
    EXPECT_GE(redPixels, 3 * kWellRed) << "no wells coloured; windows: " << gui.VisibleWindowNames();

    // "Stop" ("Stop the process?" Yes), then File > Exit.
    const QPoint stop = DialogPoint(m, 458, 10, 520, 330);
    ASSERT_TRUE(gui.ClickAt(stop.x(), stop.y())) << gui.error();
    // The question's window has no caption of its own ("Error").
    ASSERT_TRUE(gui.WaitAndAnswerBox("^Error$")) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    // The plate's data are not saved: No to each "Save changes" question.
    int code = -1;
    ASSERT_TRUE(gui.ExitAnsweringNo(frame, &code))
        << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
}
