// The motorised stage as a user meets it on a real X server: the program over a copy of the
// program folder with "Controller.XYZStage" (Tango) on COM5, the stage simulator a process of its
// own (qor_stage_sim) on the pseudo-terminal the port names. 100 typed into X of the bottom bar's
// "XYZ Coords" and Enter: the stage gets the move and the panel shows 100.00.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "white_boxes.h"

extern char** environ;

using qor::smoke::DifferentTextColumns;
using qor::smoke::GuiDriver;
using qor::smoke::WhiteBoxes;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

// qor_stage_sim as a process: its first line names the pseudo-terminal; once its input closes it
// prints the commands it received, one a line.
class StageProcess {
public:
    explicit StageProcess(const char* model) {
        // Ends that close on exec: the program started later must not hold the simulator's input
        // open (its end is the simulator's signal to report).
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]), close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {QOR_STAGE_SIM, model, nullptr};
        if (posix_spawn(&pid_, QOR_STAGE_SIM, &actions, nullptr, const_cast<char* const*>(argv), environ) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]), close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
        char line[512];
        if (pid_ > 0 && output_ && std::fgets(line, sizeof line, output_)) {
            path_ = line;
            while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r'))
                path_.pop_back();
        }
    }
    ~StageProcess() {
        Stop();
        if (output_) std::fclose(output_);
    }
    const std::string& path() const { return path_; }
    // Ends the simulator; the commands it received.
    std::vector<std::string> Stop() {
        std::vector<std::string> lines;
        if (input_ >= 0) close(input_);
        input_ = -1;
        if (pid_ <= 0) return lines;
        char line[512];
        while (output_ && std::fgets(line, sizeof line, output_)) {
            std::string l = line;
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
                l.pop_back();
            lines.push_back(l);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return lines;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    std::string path_;
};

constexpr int kPort = 5;

void WithStage(const std::string& folder) {
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    auto put = [&](const char* section, const char* key, const std::string& value) {
        qor::os::WritePrivateProfileString(section, key, value.c_str(), ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Stage");
    put("Spectrometer(0)", "Devices[5]", "Controller.XYZStage");
    put("Controller.XYZStage(0)", "Type", "2"); // Tango
    put("Controller.XYZStage(0)", "ComPort", std::to_string(kPort));
    put("Controller.XYZStage(0)", "Simulation", "0"); // the simulator is the stage, not the emulation
}

// True when a small white square (a check box, 8 to 20 pixels wide) starts within 25 pixels right
// of the box, at its middle height.
bool CheckBoxRightOf(const QImage& screen, const QRect& box) {
    const int y = box.center().y();
    for (int x = box.right() + 2; x < box.right() + 25 && x < screen.width(); ++x) {
        int end = x;
        while (end < screen.width() && (screen.pixel(end, y) & 0xFFFFFF) == 0xFFFFFF)
            ++end;
        if (end - x >= 8 && end - x <= 20) return true;
        if (end > x) x = end;
    }
    return false;
}

// The screen once the program has taken the keys typed into an edit: the place shows no selection
// (the selected text is light on a dark face) and looks the same in two pictures in a row.
QImage Settled(GuiDriver& gui, const QRect& place) {
    QImage last = gui.Grab();
    for (int i = 0; i < 50 && !last.isNull(); ++i) {
        usleep(100 * 1000);
        const QImage now = gui.Grab();
        if (now.isNull()) return now;
        const int dark = qor::smoke::CountPixels(now, place, [](QRgb c) { return qGray(c) < 128; });
        if (qor::smoke::SamePixels(last, now, place) && dark * 2 < place.width() * place.height()) return now;
        last = now;
    }
    return last;
}

// The x distance of a Tango relative move ("mor x 100.0" or "mor 100.0 0.0 0.0"); false for
// other commands.
bool MoveInX(const std::string& command, double* dx) {
    std::istringstream in(command);
    std::string word, first;
    if (!(in >> word) || word != "mor" || !(in >> first)) return false;
    if (first == "x") return static_cast<bool>(in >> *dx);
    char* end = nullptr;
    *dx = std::strtod(first.c_str(), &end);
    return end && *end == 0;
}
} // namespace

TEST(SmokeXyz, TypeAPositionIntoXOfTheStagePanel) {
    StageProcess stage("tango");
    ASSERT_FALSE(stage.path().empty()) << "qor_stage_sim did not start";
    ::setenv("QOR_SERIAL_PORTS", (std::to_string(kPort) + "=" + stage.path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithStage)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    ASSERT_TRUE(gui.WaitAndAnswerBox(kEmulatingBox)) << gui.error();

    // The panel's three edits (X, Y, Z): boxes of one size, one above the other at one left edge,
    // each with its small check box just right of it (other panels of the bar have columns of
    // edits too).
    QRect x;
    for (int i = 0; i < 100 && x.isNull(); ++i) {
        const QImage screen = gui.Grab();
        ASSERT_FALSE(screen.isNull()) << gui.error();
        const std::vector<QRect> boxes = WhiteBoxes(screen);
        for (const QRect& first : boxes) {
            std::vector<QRect> column;
            for (const QRect& b : boxes)
                if (b.left() == first.left() && b.size() == first.size() && CheckBoxRightOf(screen, b))
                    column.push_back(b);
            if (column.size() == 3) {
                x = *std::min_element(column.begin(), column.end(),
                                      [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
                break;
            }
        }
        if (x.isNull()) usleep(100 * 1000);
    }
    ASSERT_FALSE(x.isNull()) << "no column of three edits (XYZ Coords) on the screen; windows: "
                             << gui.VisibleWindowNames();

    // 100 typed over the shown position, Enter. The keyboard goes to the main window (the
    // emulating detector's box had it; there is no window manager to hand it back).
    ASSERT_TRUE(gui.Focus(frame)) << gui.error();
    const QPoint middle = x.center();
    ASSERT_TRUE(gui.ClickAt(middle.x(), middle.y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("100")) << gui.error();
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    ASSERT_TRUE(gui.MoveTo(0, 0)) << gui.error();
    // The panel refreshes from the stage twice a second: its picture once the move has run (the
    // edit unchanged over several refreshes: on a loaded machine one refresh may come late).
    QImage shown = gui.Grab();
    for (int i = 0, same = 0; i < 40 && !shown.isNull() && same < 3; ++i) {
        usleep(700 * 1000);
        const QImage next = gui.Grab();
        same = !next.isNull() && qor::smoke::SamePixels(shown, next, x) ? same + 1 : 0;
        shown = next;
    }
    ASSERT_TRUE(gui.ProgramRunning());
    ASSERT_FALSE(shown.isNull()) << gui.error();
    const std::string picture = qor::sim::TestOutputPath("gui_xyz.png");
    if (!picture.empty()) {
        EXPECT_TRUE(shown.save(QString::fromStdString(picture), "PNG"));
    }

    // The text it shows is the one a user types as "100.00" (with the text cursor after it); the
    // same value again moves nothing.
    ASSERT_TRUE(gui.ClickAt(middle.x(), middle.y())) << gui.error();
    ASSERT_TRUE(gui.Key("ctrl+a")) << gui.error();
    ASSERT_TRUE(gui.Type("100.00")) << gui.error();
    ASSERT_TRUE(gui.MoveTo(0, 0)) << gui.error();
    const QRect inside = x.adjusted(3, 3, -3, -3); // the text, without the frame (blue with the focus)
    // The keys may reach a loaded program one by one: the picture once it shows the whole text.
    QImage typed = Settled(gui, inside);
    for (int i = 0; i < 20 && !typed.isNull() && DifferentTextColumns(typed, shown, inside) > 2; ++i) {
        usleep(250 * 1000);
        typed = Settled(gui, inside);
    }
    ASSERT_FALSE(typed.isNull()) << gui.error();
    EXPECT_LE(DifferentTextColumns(typed, shown, inside), 2) << "the panel does not show 100.00";
    EXPECT_GT(qor::smoke::CountPixels(typed, inside, [](QRgb c) { return qGray(c) < 128; }), 20)
        << "no text in the X edit";
    ASSERT_TRUE(gui.Key("Return")) << gui.error();
    usleep(1000 * 1000);
    EXPECT_TRUE(gui.ProgramRunning());

    // The stage got one move: 100 in x.
    const std::vector<std::string> commands = stage.Stop();
    std::vector<double> moves;
    for (const std::string& c : commands)
        if (double dx = 0; MoveInX(c, &dx)) moves.push_back(dx);
    ASSERT_EQ(moves.size(), 1u) << "the stage's commands: " << ::testing::PrintToString(commands);
    EXPECT_DOUBLE_EQ(moves[0], 100.0);
    ::unsetenv("QOR_SERIAL_PORTS");
}
