// A lab's day on a real X server with the program as README's run command starts it: the
// configuration it ships (the emulated instrument) comes up with its one box, a real-time display
// starts with Ctrl+R and stops with Esc, File > Exit ends the program with 0, and the trace of the
// Debug run holds the box the user saw. Then the whole day on it, step by step (see the second
// test).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/filters/dataset.h"
#include "qor/filters/formats.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"

using qor::smoke::GuiDriver;
using qor::smoke::SamePixels;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// The number of pixels that differ between two pictures of the same screen.
int Changed(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The first text of the frame's widgets that starts with `prefix`, waited for up to a minute; ""
// when none shows.
std::string TextStartingWith(GuiDriver& gui, const std::string& frame, const std::string& prefix) {
    for (int i = 0; i < 300; ++i) {
        for (const std::string& t : gui.WidgetTexts(frame))
            if (t.rfind(prefix, 0) == 0) return t;
        usleep(200 * 1000);
    }
    return {};
}

// The text of a table's cell once it shows `expected` (the program takes typed keys in its own
// time), waited for up to half a minute; what it last showed otherwise.
std::string CellShowing(GuiDriver& gui, const std::string& window, const std::string& row, int column,
                        const std::string& expected) {
    std::string shown;
    for (int i = 0; i < 150; ++i) {
        shown = gui.TableCellText(window, row, column);
        if (shown == expected) break;
        usleep(200 * 1000);
    }
    return shown;
}
} // namespace

TEST(SmokeLabDay, TheShippedInstrumentRunsAndStopsFromTheKeyboard) {
    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({"Debug"})) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    // No other box: the spectrograph, the stage and the video come up without complaint.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(gui.ProgramRunning()) << "the program ended at start";
        usleep(100 * 1000);
    }
    ASSERT_TRUE(gui.FindWindow("^QorVeltrix$").empty()) << gui.VisibleWindowNames();

    // Ctrl+R: the real-time display runs (the screen keeps changing); Esc stops it (it stands).
    ASSERT_TRUE(gui.Focus(frame) && gui.Key("ctrl+r")) << gui.error();
    QImage before = gui.Grab(), after;
    int moving = 0;
    for (int i = 0; i < 100 && moving < 3; ++i) {
        usleep(200 * 1000);
        after = gui.Grab();
        ASSERT_FALSE(after.isNull()) << gui.error();
        if (Changed(before, after) > 50) ++moving;
        before = after;
    }
    EXPECT_GE(moving, 3) << "the real-time display did not run";
    const std::string picture = qor::sim::TestOutputPath("gui_lab_day.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    ASSERT_TRUE(gui.Focus(frame) && gui.Key("Escape")) << gui.error();
    int still = 0;
    for (int i = 0; i < 100 && still < 5; ++i) {
        usleep(200 * 1000);
        after = gui.Grab();
        ASSERT_FALSE(after.isNull()) << gui.error();
        still = Changed(before, after) < 50 ? still + 1 : 0;
        before = after;
    }
    EXPECT_GE(still, 5) << "the real-time display went on after Esc";

    // File > Exit: the real-time data is never offered for saving; the program ends with 0.
    ASSERT_TRUE(gui.ClickMenu(frame, 0)) << gui.error();
    ASSERT_TRUE(gui.ChooseMenuItem('x')) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);

    // The trace of the run holds the box the user saw, with its caption and answer.
    std::ifstream trace(gui.Path("data/c/debug.txt"));
    std::stringstream text;
    text << trace.rdbuf();
    EXPECT_NE(text.str().find("\tMessage box\tdetector not Found: Detector not found, emulating"),
              std::string::npos)
        << text.str().substr(0, 2000);
}

namespace {

// The file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first data set of a file the program saved in its tagged format.
qor::filters::DataSet ReadSaved(const std::string& path) {
    qor::filters::TaggedReadResult read = qor::filters::ReadTagged(FileBytes(path));
    return read.sets.empty() ? qor::filters::DataSet{} : read.sets.front();
}

// The middle of the spectral (last) axis.
double AxisMiddle(const qor::filters::DataSet& d) {
    if (d.sizes.empty()) return 0;
    double first = 0, last = 0;
    d.AxisRange(d.Dims() - 1, first, last);
    return (first + last) / 2;
}

// The day's steps on one running program: a picture of each step, the menus by their texts, the
// file prompts answered by typing.
class Day {
public:
    explicit Day(GuiDriver& gui) : gui_(gui) {}
    std::string frame;

    // A picture of the screen for the step, in the test's output folder when there is one.
    void Picture(const std::string& step) {
        ++pictures_;
        const std::string path =
            qor::sim::TestOutputPath("gui_lab_day_" + std::string(pictures_ < 10 ? "0" : "") +
                                     std::to_string(pictures_) + "_" + step + ".png");
        if (!path.empty()) {
            EXPECT_TRUE(gui_.Screenshot(path)) << gui_.error();
        }
    }
    // Waits (up to a minute) until the screen stands still for a second (a blinking text cursor
    // aside): what the program was doing is drawn. The last picture.
    QImage Settle() {
        QImage before = gui_.Grab();
        int still = 0;
        for (int i = 0; i < 200 && still < 3 && !before.isNull(); ++i) {
            usleep(300 * 1000);
            const QImage after = gui_.Grab();
            still = Changed(before, after) < 40 ? still + 1 : 0;
            before = after;
        }
        return before;
    }
    // The document the frame's title names ("Veltrix - <title>").
    std::string Document() {
        const std::string name = gui_.WindowName(frame);
        const std::string prefix = "Veltrix - ";
        return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : std::string();
    }
    // File > Save As of the active document into `path`, typed into the file dialog; true once
    // the dialog has gone and the file is there.
    bool SaveAs(const std::string& path) {
        if (!gui_.ChooseMenu(frame, {"File", "Save As..."}) || !TypeFileName(path)) return false;
        // The file is whole on disk before the frame renames its window and drops the unsaved
        // mark: a title read in between names a window that is about to change its name.
        for (int i = 0; i < 300 && Document().ends_with("*"); ++i)
            usleep(100 * 1000);
        return true;
    }
    // Types `path` into the Save As dialog that shows or comes.
    bool TypeFileName(const std::string& path) {
        const std::string dialog = gui_.WaitForWindow("^Save As$");
        if (dialog.empty() || !gui_.Focus(dialog)) return false;
        if (!gui_.Key("ctrl+a") || !gui_.Type(path) || !gui_.Key("Return")) return false;
        for (int i = 0; i < 300; ++i) {
            if (gui_.FindWindow("^Save As$").empty() && std::filesystem::is_regular_file(path)) return true;
            usleep(100 * 1000);
        }
        ADD_FAILURE() << "Save As wrote no " << path << "; windows: " << gui_.VisibleWindowNames();
        return false;
    }
    // A spectrum from the tool bar's acquisition button; true once the frame names the new
    // document and the screen stands still.
    bool Acquire() {
        const std::string before = gui_.WindowName(frame);
        if (!gui_.ClickToolbarPicture(QOR_ACQ_SPECTRUM_ICON, "spectrum acquisition")) return false;
        for (int i = 0; i < 600; ++i) {
            if (gui_.WindowName(frame) != before) {
                Settle();
                return true;
            }
            usleep(100 * 1000);
        }
        ADD_FAILURE() << "no new document after the acquisition: \"" << gui_.WindowName(frame)
                      << "\"; windows " << gui_.VisibleWindowNames();
        return false;
    }
    // Edit > Undo, then the screen settles.
    bool Undo() {
        if (!gui_.ChooseMenu(frame, {"Edit", "Undo"})) return false;
        Settle();
        return true;
    }

private:
    GuiDriver& gui_;
    int pictures_ = 0;
};

} // namespace

// The whole day as a user has it, by pointer and keyboard on the program as README's run
// command starts it (its trace on): a spectrum; the spectrograph's centre set to 700 in the
// template and the next spectrum's axis around it; baseline and peaks from the treatment tool
// bar, taken back by Edit > Undo bit for bit; a 3 x 3 map over the stage set up in Mapping
// Properties and its image; the map printed into a PDF file; its window closed with Yes (saved
// through Save As); File > Exit with 0; the trace holds every box the user answered. Each step's
// file is read back and each step's picture kept (gui_lab_day_NN_<step>.png).
TEST(SmokeLabDay, AWholeDayFromTheFirstSpectrumToTheReport) {
    GuiDriver gui;
    Day day(gui);
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({"Debug"})) << gui.error();
    day.frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    const std::string& frame = day.frame;
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    day.Settle();
    day.Picture("start");
    const std::string folder = gui.Path("day");
    std::filesystem::create_directories(folder);

    // A spectrum where the spectrograph stands.
    ASSERT_TRUE(day.Acquire()) << gui.error();
    day.Picture("spectrum");
    ASSERT_TRUE(day.SaveAs(folder + "/first.tsf")) << gui.error();
    const qor::filters::DataSet first = ReadSaved(folder + "/first.tsf");
    ASSERT_EQ(first.Dims(), 1);
    ASSERT_FALSE(first.values.empty());

    // Options > Template: Central Position 700 (in the template's unit, 1/cm), Apply; the next
    // spectrum is centred there.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"Options", "Template"})) << gui.error();
    const std::string templ = gui.WaitForWindow("^Template");
    ASSERT_FALSE(templ.empty()) << gui.error();
    const QRect label = gui.WidgetPlace(templ, "Central Position", "label");
    ASSERT_FALSE(label.isNull()) << gui.error();
    // The row's edit stands right of its label.
    ASSERT_TRUE(gui.ClickAt(label.right() + 40, label.center().y()) && gui.Key("ctrl+a") && gui.Type("700"))
        << gui.error();
    day.Picture("template");
    ASSERT_TRUE(gui.ClickWidget(templ, "Apply", "push button")) << gui.error();
    // The laser is changed by hand on this instrument: when the template's line is not the one
    // selected, the program asks for it, the user does it and says OK.
    for (int i = 0;
         i < 100 && !(gui.FindWindow("^Template").empty() && gui.FindWindow("^Manual operation$").empty());
         ++i) {
        ASSERT_TRUE(gui.AnswerBoxes("^Manual operation$")) << gui.error();
        usleep(100 * 1000);
    }
    ASSERT_TRUE(gui.FindWindow("^Template").empty()) << gui.VisibleWindowNames();
    ASSERT_TRUE(day.Acquire()) << gui.error();
    day.Picture("centre_700");
    const std::string spectrum = day.Document();
    ASSERT_TRUE(day.SaveAs(folder + "/centre-700.tsf")) << gui.error();
    const qor::filters::DataSet acquired = ReadSaved(folder + "/centre-700.tsf");
    ASSERT_EQ(acquired.Dims(), 1);
    ASSERT_FALSE(acquired.axes.empty());
    EXPECT_EQ(acquired.axes[0].unit, "1/cm");
    EXPECT_NEAR(AxisMiddle(acquired), 700, 5);
    EXPECT_GT(std::abs(AxisMiddle(first) - 700), 50) << "the first spectrum was already there";

    // Baseline: the treatment tool bar's button; a polynomial of degree 2 (the degree's list
    // right of its label, the item typed), Auto.
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_BASELINE_ICON, "baseline")) << gui.error();
    const std::string baseline = gui.WaitForWindow("^Baseline$");
    ASSERT_FALSE(baseline.empty()) << gui.error();
    const QRect degree = gui.WidgetPlace(baseline, "Degree", "label");
    ASSERT_FALSE(degree.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(degree.right() + 30, degree.center().y())) << gui.error();
    day.Settle(); // the list is open
    ASSERT_TRUE(gui.Type("2") && gui.Key("Return")) << gui.error();
    ASSERT_TRUE(gui.ClickWidget(baseline, "Auto", "push button")) << gui.error();
    day.Settle();
    day.Picture("baseline");
    ASSERT_TRUE(gui.ClickWidget(baseline, "Close", "push button")) << gui.error();
    ASSERT_TRUE(day.SaveAs(folder + "/baseline.tsf")) << gui.error();
    const qor::filters::DataSet baselined = ReadSaved(folder + "/baseline.tsf");
    ASSERT_EQ(baselined.values.size(), acquired.values.size());
    EXPECT_NE(baselined.values, acquired.values) << "Auto left the spectrum as it was";

    // Peaks: the tool bar's peak button opens the panel; Search marks the bands on the plot,
    // Fit redraws them.
    const QRect plot = gui.WidgetPlace(frame, day.Document());
    ASSERT_FALSE(plot.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_PEAK_ICON, "peak")) << gui.error();
    const std::string peaks = gui.WaitForWindow("^Peaks$");
    ASSERT_FALSE(peaks.empty()) << gui.error();
    // The plot of the spectrum's window (below its title bar) where the panel leaves it free: the
    // panel opens over the middle of the program's window, so it is moved down to the screen's
    // bottom edge first, as a user moves it off the spectrum.
    QRect panel = gui.WindowRect(peaks);
    ASSERT_FALSE(panel.isNull()) << gui.error();
    const int screenHeight = gui.Grab().height();
    ASSERT_GT(screenHeight, 0) << gui.error();
    ASSERT_TRUE(gui.MoveWindow(peaks, panel.left(), screenHeight - panel.height())) << gui.error();
    day.Settle();
    panel = gui.WindowRect(peaks);
    ASSERT_FALSE(panel.isNull()) << gui.error();
    const int top = plot.top() + 25;
    const QRect above(plot.left(), top, plot.width(), std::min(plot.bottom(), panel.top() - 1) - top);
    ASSERT_GT(above.height(), 100);
    // The band's function: its list right of its label, the item typed.
    const QRect function = gui.WidgetPlace(peaks, "Function", "label");
    ASSERT_FALSE(function.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(function.right() + 40, function.center().y())) << gui.error();
    day.Settle(); // the list is open
    ASSERT_TRUE(gui.Type("Gauss") && gui.Key("Return")) << gui.error();
    const QImage opened = day.Settle();
    ASSERT_TRUE(gui.ClickWidget(peaks, "Search", "push button")) << gui.error();
    const QImage searched = day.Settle();
    day.Picture("peak_search");
    EXPECT_FALSE(SamePixels(opened, searched, above)) << "Search marked nothing";
    ASSERT_TRUE(gui.ClickWidget(peaks, "Fit", "push button")) << gui.error();
    const QImage fitted = day.Settle();
    day.Picture("peak_fit");
    EXPECT_FALSE(SamePixels(searched, fitted, above)) << "Fit changed nothing";
    // The fitted values in the peak table ("Peaks..."), a window of the same title.
    ASSERT_TRUE(gui.ClickWidget(peaks, "Peaks...", "push button")) << gui.error();
    std::string table;
    for (int i = 0; i < 50 && table.empty(); ++i) {
        for (const std::string& w : gui.FindWindows("^Peaks$"))
            if (w != peaks) table = w;
        usleep(100 * 1000);
    }
    ASSERT_FALSE(table.empty()) << gui.VisibleWindowNames();
    day.Settle();
    day.Picture("peak_table");
    // Closed as a window manager closes it (its buttons' names are the panel's too).
    ASSERT_TRUE(gui.CloseWindow(table)) << gui.error();
    for (int i = 0; i < 50 && gui.FindWindows("^Peaks$").size() > 1; ++i)
        usleep(100 * 1000);
    ASSERT_EQ(gui.FindWindows("^Peaks$").size(), 1u) << gui.VisibleWindowNames();
    ASSERT_TRUE(gui.ClickWidget(peaks, "Close", "push button")) << gui.error();

    // Edit > Undo twice takes back the fit and the search (the plot shows no bands): the values
    // are those after the baseline, bit for bit.
    ASSERT_TRUE(day.Undo() && day.Undo()) << gui.error();
    day.Picture("undo_twice");
    ASSERT_TRUE(day.SaveAs(folder + "/undone.tsf")) << gui.error();
    EXPECT_EQ(ReadSaved(folder + "/undone.tsf").values, baselined.values);
    // Two more: the peak function chosen in the panel (a setting kept for Undo too), then the
    // baseline; the spectrum is the one acquired, bit for bit.
    ASSERT_TRUE(day.Undo() && day.Undo()) << gui.error();
    day.Picture("undo_baseline");
    ASSERT_TRUE(day.SaveAs(folder + "/as-acquired.tsf")) << gui.error();
    const qor::filters::DataSet back = ReadSaved(folder + "/as-acquired.tsf");
    EXPECT_EQ(back.values, acquired.values);
    EXPECT_EQ(AxisMiddle(back), AxisMiddle(acquired));

    // Mapping Properties (the left bar's button): X and Y from 0 to 20 by 10 in the axes' table,
    // each cell found by its row's title and its column. "Always show XY" is on in the shipped
    // set-up; it is ticked here only where a stored choice turned it off.
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_MAPPING_PROPERTIES_ICON, "mapping properties")) << gui.error();
    const std::string mapping = gui.WaitForWindow("^Mapping Properties$");
    ASSERT_FALSE(mapping.empty()) << gui.error();
    if (gui.TableCellPlace(mapping, "X", 0).isNull()) {
        ASSERT_TRUE(gui.ClickWidget(mapping, "Always show XY", "check box")) << gui.error();
    }
    for (const char* axis : {"X", "Y"}) {
        // "Array Size" used and the range by its increment: check boxes, toggled with Space (the
        // cell clicked away from its box).
        for (int column : {0, 5}) {
            const QRect cell = gui.TableCellPlace(mapping, axis, column);
            ASSERT_FALSE(cell.isNull()) << gui.error();
            ASSERT_TRUE(gui.ClickAt(cell.right() - 3, cell.center().y()) && gui.Key("space")) << gui.error();
        }
        // From, To, Increment: F2 edits the cell, Return ends the edit.
        for (const auto& [column, text] : {std::pair{2, "0"}, std::pair{3, "20"}, std::pair{4, "10"}}) {
            const QRect cell = gui.TableCellPlace(mapping, axis, column);
            ASSERT_FALSE(cell.isNull()) << gui.error();
            ASSERT_TRUE(gui.ClickAt(cell.center().x(), cell.center().y()) && gui.Key("F2") &&
                        gui.Key("ctrl+a") && gui.Type(text) && gui.Key("Return"))
                << gui.error();
            EXPECT_EQ(CellShowing(gui, mapping, axis, column, text), text) << axis << " " << column;
        }
        // Three points along the axis.
        EXPECT_EQ(CellShowing(gui, mapping, axis, 1, "3"), "3") << axis;
    }
    // No value was refused (a refusal's box is captioned as the dialog).
    EXPECT_EQ(gui.FindWindows("^Mapping Properties$").size(), 1u) << gui.VisibleWindowNames();
    day.Settle();
    day.Picture("mapping_properties");
    ASSERT_TRUE(gui.ClickWidget(mapping, "OK", "push button")) << gui.error();

    // The map: the left bar's mapping button; its window shows the map's spectra.
    const std::string beforeMap = gui.WindowName(frame);
    ASSERT_TRUE(gui.ClickToolbarPicture(QOR_MAPPING_ICON, "mapping")) << gui.error();
    for (int i = 0; i < 1200 && gui.WindowName(frame) == beforeMap; ++i)
        usleep(100 * 1000);
    // The map is a spectral image: the map analysis takes it at once and shows its image (and
    // the sample spectrum) in windows of their own; the map's own window ("SpIm : <name>") is
    // brought to the front.
    day.Settle();
    std::string mapTitle = TextStartingWith(gui, frame, "SpIm : ");
    const std::string imageTitle = TextStartingWith(gui, frame, "Map : ");
    ASSERT_FALSE(mapTitle.empty()) << gui.error();
    EXPECT_FALSE(imageTitle.empty()) << "no window shows the map's image";
    // A click into the lower left corner of the map's window, which the others leave free.
    const QRect mapPlace = gui.WidgetPlace(frame, mapTitle);
    ASSERT_FALSE(mapPlace.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(mapPlace.left() + 4, mapPlace.bottom() - 4)) << gui.error();
    if (mapTitle.size() > 2 && mapTitle.compare(mapTitle.size() - 2, 2, " *") == 0)
        mapTitle.resize(mapTitle.size() - 2); // not saved yet
    for (int k = 0; k < 50 && day.Document().find(mapTitle) == std::string::npos; ++k)
        usleep(100 * 1000);
    const std::string map = day.Document();
    ASSERT_NE(map.find(mapTitle), std::string::npos) << map;
    ASSERT_NE(map, spectrum);
    day.Settle();
    day.Picture("map");
    EXPECT_TRUE(gui.FindWindow("^(Veltrix|Mapping|Acquisition|Manual operation)$").empty())
        << "a box came: " << gui.VisibleWindowNames();

    // The report: File > Print into a PDF file (the print dialog's output file).
    const std::string pdf = folder + "/report.pdf";
    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Print..."})) << gui.error();
    const std::string print = gui.WaitForWindow("^Print");
    ASSERT_FALSE(print.empty()) << gui.error();
    const QRect output = gui.WidgetPlace(print, "Output file:", "text");
    ASSERT_FALSE(output.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(output.center().x(), output.center().y()) && gui.Key("ctrl+a") && gui.Type(pdf))
        << gui.error();
    day.Picture("print");
    ASSERT_TRUE(gui.ClickWidget(print, "Print", "push button")) << gui.error();
    for (int i = 0; i < 300 && !(gui.FindWindow("^Print").empty() && std::filesystem::is_regular_file(pdf));
         ++i)
        usleep(100 * 1000);
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf)) << gui.VisibleWindowNames();
    std::string report;
    for (int i = 0; i < 50 && report.find("%%EOF") == std::string::npos; ++i) {
        usleep(100 * 1000);
        report = FileBytes(pdf);
    }
    EXPECT_EQ(report.rfind("%PDF-", 0), 0u);
    EXPECT_NE(report.find("%%EOF"), std::string::npos);
    if (!qor::sim::CommandOutput("command -v pdfinfo").empty()) {
        // One page, titled with the map's window.
        const std::string info = qor::sim::CommandOutput("pdfinfo '" + pdf + "' 2>&1");
        const std::size_t pages = info.find("Pages:");
        ASSERT_NE(pages, std::string::npos) << info;
        EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 1) << info;
        EXPECT_NE(info.find(mapTitle.substr(7)), std::string::npos) << info;
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    }
    if (!qor::sim::CommandOutput("command -v pdftotext").empty()) {
        // The page is the map's plot: its axes' titles are there as text.
        const std::string text = qor::sim::CommandOutput("pdftotext '" + pdf + "' - 2>&1");
        EXPECT_NE(text.find("Intens"), std::string::npos) << text;
        EXPECT_NE(text.find("Spectr"), std::string::npos) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    }

    // The map's window closed by its title bar's close button (the last at its right end): the
    // box asks by the data's name; Yes, then Save As writes the map, which reads back as the
    // 3 x 3 grid over 0, 10 and 20 um.
    const std::string dataName = mapTitle.substr(7); // after "SpIm : "
    const QRect mapWindow = gui.WidgetPlace(frame, map);
    ASSERT_FALSE(mapWindow.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(mapWindow.right() - 16, mapWindow.top() + 11)) << gui.error();
    const std::string ask = gui.WaitForWindow("^Veltrix$");
    ASSERT_FALSE(ask.empty()) << gui.error();
    const std::vector<std::string> texts = gui.WidgetTexts(ask);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Save changes to " + dataName + "?"), texts.end());
    day.Picture("close");
    ASSERT_TRUE(gui.AnswerBox(ask, "alt+y")) << gui.error();
    const std::string mapFile = folder + "/map.tvf";
    ASSERT_TRUE(day.TypeFileName(mapFile)) << gui.error();
    const qor::filters::DataSet saved = ReadSaved(mapFile);
    ASSERT_EQ(saved.sizes.size(), 3u);
    EXPECT_EQ(saved.sizes[0], 3);
    EXPECT_EQ(saved.sizes[1], 3);
    EXPECT_EQ(saved.sizes[2], static_cast<std::int32_t>(acquired.values.size()));
    for (int axis = 0; axis < 2; ++axis)
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(saved.AxisValue(axis, i), 10.0 * static_cast<double>(i), 1e-6) << axis << " " << i;
    for (int i = 0; i < 50 && gui.WindowName(frame).find(dataName) != std::string::npos; ++i)
        usleep(100 * 1000);
    EXPECT_EQ(gui.WindowName(frame).find(dataName), std::string::npos) << "the map's window stays";
    day.Settle();
    day.Picture("closed");

    // File > Exit: nothing is left to save (every spectrum went to a file); the program ends with 0.
    ASSERT_TRUE(gui.ChooseMenu(frame, {"File", "Exit"})) << gui.error();
    int code = -1;
    ASSERT_TRUE(gui.WaitForExit(&code)) << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);

    // The trace holds each box of the day with the answer given.
    const std::string trace = FileBytes(gui.Path("data/c/debug.txt"));
    for (const std::string& line :
         {std::string("\tMessage box\tdetector not Found: Detector not found, emulating"),
          "\tMessage box\tVeltrix: Save changes to " + dataName + "? -> Yes\t6\t"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // The run's log in the data root, the one a user sends, holds them too, with what was
    // acquired and treated and the files saved.
    const std::string log = FileBytes(gui.Path("data/QorVeltrix.log"));
    for (const std::string& line :
         {std::string("\tMessage box\tdetector not Found: Detector not found, emulating"),
          "\tMessage box\tVeltrix: Save changes to " + dataName + "? -> Yes\t6\t", std::string("\tHistory\t"),
          std::string("Acquired"), "\tSaved\t" + folder + "/centre-700.tsf\t",
          "\tSaved\t" + folder + "/map.tvf\t"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 3000);
}

#if defined(QOR_FOURIER_ICON) && defined(QOR_PL_ICON)
namespace {
// The times the run's log says a box asked for a number.
int NumberBoxes(GuiDriver& gui) {
    std::ifstream log(gui.Path("data/QorVeltrix.log"));
    int n = 0;
    for (std::string line; std::getline(log, line);)
        n += line.find("\tMessage box\t") != std::string::npos &&
             line.find("Please enter a number.") != std::string::npos;
    return n;
}
} // namespace

// The Fourier window (over a spectrum) and the PL window open from the treatment tool bar as a
// user opens them, on the program as README's run command starts it: neither asks for a number
// on its way up. Boxes that come all the same are answered (and counted from the run's log), so
// that the test goes on; Fourier's Cancel leaves the spectrum unchanged.
TEST(SmokeLabDay, TheFourierAndPLWindowsOpenWithoutABox) {
    GuiDriver gui;
    Day day(gui);
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({})) << gui.error();
    day.frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(day.frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    day.Settle();
    ASSERT_TRUE(day.Acquire()) << gui.error();
    const std::string spectrum = day.Document();
    ASSERT_FALSE(spectrum.empty());
    ASSERT_EQ(NumberBoxes(gui), 0);
    // The title of the spectrum's own window.
    const auto SpectrumTitle = [&] {
        std::string title;
        for (int i = 0; i < 300 && title.empty(); ++i) {
            for (const std::string& t : gui.WidgetTexts(day.frame))
                if (t.rfind(spectrum, 0) == 0) title = t;
            if (title.empty()) usleep(200 * 1000);
        }
        return title;
    };
    const std::string acquiredTitle = SpectrumTitle();
    ASSERT_FALSE(acquiredTitle.empty()) << gui.error();

    // Opens the window of a tool bar button, answers every box that comes with it (captioned
    // "Error" when the dialog gives none), and counts the number boxes the log then holds.
    const auto open = [&](const char* icon, const char* name, const std::string& title) {
        const int before = NumberBoxes(gui);
        EXPECT_TRUE(gui.ClickToolbarPicture(icon, name)) << gui.error();
        // A box may come before the window shows: boxes are answered until the window stands
        // alone for a second.
        std::string window;
        int quiet = 0, answered = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (quiet < 10 && answered < 50 && std::chrono::steady_clock::now() < end) {
            const std::string box = gui.FindWindow("^Error$");
            if (!box.empty()) {
                EXPECT_TRUE(gui.AnswerBox(box, "Return")) << gui.error();
                ++answered;
            }
            if (window.empty()) window = gui.FindWindow(title);
            quiet = !box.empty() || window.empty() ? 0 : quiet + 1;
            usleep(100 * 1000);
        }
        EXPECT_FALSE(window.empty()) << name << ": " << gui.VisibleWindowNames();
        EXPECT_EQ(answered, 0) << name << ": boxes answered while it opened";
        day.Settle();
        day.Picture(name);
        EXPECT_EQ(NumberBoxes(gui) - before, 0) << name << " asked for a number while it opened";
        return window;
    };
    const std::string fourier = open(QOR_FOURIER_ICON, "fourier", "^Fourier$");
    ASSERT_FALSE(fourier.empty());
    ASSERT_TRUE(gui.ClickWidget(fourier, "Cancel", "push button")) << gui.error();
    for (int i = 0; i < 50 && !gui.FindWindow("^Fourier$").empty(); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(gui.FindWindow("^Fourier$").empty()) << gui.VisibleWindowNames();
    // Cancel left the spectrum as it was: its window's title (with its mark of a change or
    // without) is the one it had before.
    day.Settle();
    EXPECT_EQ(SpectrumTitle(), acquiredTitle) << "the spectrum's window after Fourier > Cancel";

    const std::string pl = open(QOR_PL_ICON, "pl", "^PL$");
    ASSERT_FALSE(pl.empty());
    EXPECT_TRUE(gui.CloseWindow(pl)) << gui.error();

    // File > Exit; the spectrum is not saved.
    int code = -1;
    ASSERT_TRUE(gui.ExitAnsweringNo(day.frame, &code))
        << gui.error() << "; windows: " << gui.VisibleWindowNames();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(NumberBoxes(gui), 0);
}
#endif

// Setup > Instrument Init says on the status line what it initialised, and a grating chosen in the
// bottom bar that moves the spectrograph's centre says so too, on the program as README's run
// command starts it.
TEST(SmokeLabDay, InstrumentInitAndAGratingChangeSayWhatHappened) {
    GuiDriver gui;
    Day day(gui);
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.EnableAccessibility()) << gui.error();
    // The shipped configuration names no instrument; the user sets it up as this microscope's.
    const auto corvina = [](const std::string& folder) {
        const std::string ini = folder + "/PlugIns/QorConfig.ini";
        auto put = [&](const char* key, const char* value) {
            qor::os::WritePrivateProfileString("Spectrometer(0)", key, value, ini.c_str());
        };
        put("DevicesArraySize", "18");
        put("Devices[16]", "Instrument");
        put("Devices[17]", "Corvina");
    };
    ASSERT_TRUE(gui.StartProgram({}, corvina)) << gui.error();
    day.frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(day.frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();
    day.Settle();

    // The item as the module names it, with its trailing blank.
    ASSERT_TRUE(gui.ChooseMenu(day.frame, {"Setup", "Instrument Init "})) << gui.error();
    const std::string init = TextStartingWith(gui, day.frame, "Initialised ");
    EXPECT_EQ(init, "Initialised Spectro, Slit, Hole; no Filter.") << gui.VisibleWindowNames();
    day.Settle();
    day.Picture("instrument_init");

    // The grating list of the bottom bar (right of its "G"): the other grating, confirmed.
    const QRect g = gui.WidgetPlace(day.frame, "G", "label");
    ASSERT_FALSE(g.isNull()) << gui.error();
    ASSERT_TRUE(gui.ClickAt(g.right() + 40, g.center().y())) << gui.error();
    day.Settle(); // the list is open
    ASSERT_TRUE(gui.Key("Down") && gui.Key("Return")) << gui.error();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(gui.AnswerBoxes("^Manual operation$")) << gui.error();
        usleep(100 * 1000);
    }
    const std::string moved = TextStartingWith(gui, day.frame, "Grating changed");
    EXPECT_TRUE(std::regex_match(moved, std::regex("Grating changed: centre [0-9.]+ nm -> [0-9.]+ nm")))
        << moved << "; " << gui.VisibleWindowNames();
    day.Settle();
    day.Picture("grating_change");
}
