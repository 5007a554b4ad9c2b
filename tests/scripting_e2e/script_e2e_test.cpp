// The main program offscreen on the emulated CCD runs a script dropped as
// "Scripts/tmpVXAutoScript.vbs": it acquires through "Veltrix", polls the acquisition id with
// pauses, saves the spectrum as ".txt" and shows "Done". The file holds the acquired values, and
// afterwards no script runs (lock bit clear, no process) and the drop file is gone.

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/com/program_servers.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/os/text.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// A copy of the program folder with the control, data under it, and the detector on `peer`.
std::string PrepareFolder(sim::PluginTree& tree, sim::TcpDevice& peer) {
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    test::e2e::OrvellaAlone(test::e2e::ConfigIni(folder), peer);
    return folder;
}

// The file a script is dropped as, in a folder that only its owner can write.
std::string DropFile(const std::string& folder) {
    const fs::path scripts = fs::path(folder) / "PlugIns" / "Scripts";
    fs::create_directories(scripts);
    ::chmod(scripts.c_str(), 0755);
    return (scripts / "tmpVXAutoScript.vbs").string();
}

// The main loop (idle passes and the queued calls of the script thread, such as MsgBox) until
// `done`, then until the launcher has no process and the kernel is unlocked.
void RunScript(os::ManualClock& clock, HostKernel* k, const std::function<bool()>& done) {
    ui::UiApp& app = app::test::TestApp();
    for (int i = 0; i < 400000 && !done(); ++i) {
        clock.Advance(5);
        app.runIdleOnce();
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < 2000; ++i) {
        clock.Advance(5);
        app.runIdleOnce();
        QCoreApplication::processEvents();
        IQorObject* p = nullptr;
        std::int32_t state = 0;
        k->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
        if (Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &p, nullptr, nullptr)) &&
            !(state & STATE_LOCKED))
            break;
    }
}

TEST(ScriptEndToEnd, DroppedScriptAcquiresAndSaves) {
    sim::PluginTree tree("script-e2e");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    sim::TcpDevice peer{nullptr}; // the detector's controller never answers: the component emulates
    const std::string folder = PrepareFolder(tree, peer);
    std::vector<std::string> boxes;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("Done", 0) == 0) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const std::string drop = DropFile(folder);
    const std::string saved = folder + "/data/scripted.txt"; // scripts name files in the data root
    {
        std::ofstream out(drop);
        out << "r = Veltrix.Acq(0, 0.1, 3, 500, 500)\n"
               "id = 0 : n = 0\n"
               "Do\n"
               "    Veltrix.Pause 100\n"
               "    id = Veltrix.GetAcqID()\n"
               "    n = n + 1\n"
               "Loop While id = 0 And n < 20000\n"
               "s = Veltrix.Save(id, \""
            << saved
            << "\", \"\")\n"
               "Veltrix.Message \"Done \" & r & \" \" & id & \" \" & s & \" \" & Veltrix.GetLastErrorInfo(), "
               "0\n";
    }
    ::chmod(drop.c_str(), 0644);

    RunScript(clock, k, [&] { return !boxes.empty(); });
    ui::PromptService::setResponder(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    std::istringstream done(boxes[0]);
    std::string word;
    std::int32_t r = -1, id = -1, result = -1;
    done >> word >> r >> id >> result;
    EXPECT_EQ(word, "Done");
    EXPECT_EQ(r, 0);
    ASSERT_GT(id, 0);
    EXPECT_EQ(result, 0);

    // The file holds the spectrum of that id, value for value.
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("DataMatrix", nullptr, &id, &data, nullptr, nullptr));
    const void* block = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(kOk, static_cast<IQorDataMatrix*>(data)->GetBlock(0, &block, &n, ELEM_FLOAT));
    ASSERT_GT(n, 1);
    const auto* values = static_cast<const float*>(block);
    std::ifstream in(saved);
    ASSERT_TRUE(in.good());
    std::vector<double> column;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        double x = 0, y = 0;
        if (row >> x >> y) column.push_back(y);
    }
    ASSERT_EQ(column.size(), static_cast<std::size_t>(n));
    bool differ = false;
    for (std::int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(column[static_cast<std::size_t>(i)], values[i], 1e-3 * (1 + std::abs(values[i]))) << i;
        differ = differ || values[i] != values[0];
    }
    EXPECT_TRUE(differ); // a real spectrum, not a constant

    std::int32_t state = 0;
    k->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(state) & STATE_LOCKED, 0u);
    IQorObject* process = nullptr;
    EXPECT_TRUE(Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &process, nullptr, nullptr)));
    EXPECT_FALSE(fs::exists(drop));
    run.exit();
}

// The shown dialog built from a template, else null.
ui::Dialog* ShownDialog(int templateId) {
    ui::Dialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (ui::Dialog* d = ui::Dialog::FromWindow(w);
            d && static_cast<int>(d->templateId()) == templateId && w->isVisible())
            found = d;
    return found;
}

// The main window's help window (built from template 110) while it is switched on, else null.
QWidget* HelpWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (const ui::Dialog* d = ui::Dialog::FromWindow(w); d && d->templateId() == 110) return w;
    return nullptr;
}

// The operator rests the pointer on a box's picture button: the text of the page the help window
// shows beside it ("" when none shows within a generous bound). Each rest starts a pixel beside
// the last one, as the window looks for a movement before the rest.
std::string RestOnPicture(os::ManualClock& clock, ui::Dialog& box) {
    static int rests = 0;
    QWidget* window = box.window();
    QWidget* picture = box.GetDlgItem(9091);
    if (!window || !picture || picture->isHidden()) return "";
    window->show();
    window->raise();
    QCursor::setPos(picture->mapToGlobal(picture->rect().center()) + QPoint(rests++ % 3 - 1, 0));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        clock.Advance(50);
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QWidget* help = HelpWindow();
        if (help && help->isVisible())
            if (auto* page = qobject_cast<QTextBrowser*>(ui::GetDlgItem(help, 0xE900)))
                return page->toPlainText().trimmed().toStdString();
    }
    return "";
}

// Whether a box's picture button shows its picture (the sample-assistant disc, blue 30,90,200) on
// the screen: the button as painted once the box is shown, waited for with a bound.
bool PictureOnButton(ui::Dialog& box) {
    QWidget* window = box.window();
    QWidget* picture = box.GetDlgItem(9091);
    if (!window || !picture) return false;
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (picture->isVisible() && !picture->size().isEmpty()) {
            // The box as it shows, read where its button lies (a button covered or laid out
            // outside the box shows nothing).
            const QImage shot = window->grab().toImage();
            const QRect at =
                QRect(picture->mapTo(window, QPoint(0, 0)), picture->size()).intersected(shot.rect());
            for (int y = at.top(); y <= at.bottom(); ++y)
                for (int x = at.left(); x <= at.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (std::abs(c.red() - 30) < 12 && std::abs(c.green() - 90) < 12 &&
                        std::abs(c.blue() - 200) < 12)
                        return true;
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A guided script ("GO") asks its steps through the choice, input and range boxes and waits on a
// notice: the main window's help window opens over each box whose step has a sample-assistant
// page, the box's picture button shows the sample-assistant picture on the screen, the pointer
// resting on that button shows the page, and the help window is closed once the box is answered.
// A step without a page, and a step of an auto-calibration script, open no help window.
TEST(ScriptEndToEnd, GuidedStepsOpenTheHelpWindowOverTheirBoxes) {
    sim::PluginTree tree("script-guided");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    std::vector<std::string> seen;
    auto helpState = [] { return std::string(HelpWindow() ? "help" : "no help"); };
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) {
            if (p.text.rfind("got ", 0) == 0) seen.push_back(p.text.substr(4) + ": " + helpState());
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog) return ui::IDCANCEL;
        const std::string state = helpState();
        const bool shown = state == "help" && PictureOnButton(*p.dialog);
        seen.push_back(std::to_string(p.dialogId) + ": " + state + (shown ? " picture " : " ") +
                       RestOnPicture(clock, *p.dialog));
        return ui::IDOK;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const char* root = nullptr;
    k->GetStatus(STATUS_MODE, nullptr, nullptr, &root);
    ASSERT_NE(root, nullptr);
    const fs::path pages = fs::path(root) / "SampleAssistant";
    fs::create_directories(pages);
    for (const char* key :
         {"Is_the_sample_in_place__", "Exposure_time__", "Range_of_the_scan__", "Insert_the_sample"})
        std::ofstream(pages / ("button_" + std::string(key) + ".htm"))
            << "<html><body><p>page " << key << "</p></body></html>";
    const std::string drop = DropFile(folder);
    {
        std::ofstream out(drop);
        out << "t = \"GO\"\n"
               "r = Veltrix.PutValue(0, \"SpecialScriptType\", t)\n"
               "a = Veltrix.Message(\"Is the sample in place ?$Step#Yes#No\", 9)\n"
               "Veltrix.Message \"got choice \" & a, 0\n"
               "b = Veltrix.MessageEx(\"Exposure time ?#5#Input\", 0)\n"
               "Veltrix.Message \"got input \" & b, 0\n"
               "c = Veltrix.MessageEx(\"Range of the scan ?#1#9#Title\", 4)\n"
               "Veltrix.Message \"got range \" & c, 0\n"
               "Veltrix.Message \"Insert the sample#Step\", 7\n"
               "Veltrix.Message \"got notice\", 0\n"
               "d = Veltrix.Message(\"Without a page ?$Step#Yes\", 9)\n"
               "Veltrix.Message \"got choice \" & d, 0\n"
               "t = \"AutoCalibration\"\n"
               "r = Veltrix.PutValue(0, \"SpecialScriptType\", t)\n"
               "e = Veltrix.Message(\"Is the sample in place ?$Step#Yes#No\", 9)\n"
               "Veltrix.Message \"got choice \" & e, 0\n"
               "Veltrix.Message \"got end\", 0\n";
    }
    ::chmod(drop.c_str(), 0644);

    // The notice is modeless: the operator rests the pointer on it, then presses its OK.
    bool noticed = false;
    RunScript(clock, k, [&] {
        ui::Dialog* notice = ShownDialog(9060);
        if (notice && !noticed) {
            noticed = true;
            const std::string state = helpState();
            const bool shown = state == "help" && PictureOnButton(*notice);
            seen.push_back("9060: " + state + (shown ? " picture " : " ") + RestOnPicture(clock, *notice));
            notice->OnCommand(2, ui::BN_CLICKED);
        }
        return !seen.empty() && seen.back() == "end: no help";
    });
    ui::PromptService::setResponder(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "9066: help picture page Is_the_sample_in_place__", "choice 1: no help",
                        "9064: help picture page Exposure_time__", "input 5: no help",
                        "9089: help picture page Range_of_the_scan__", "range 1#9: no help",
                        "9060: help picture page Insert_the_sample", "notice: no help", "9066: no help ",
                        "choice 1: no help", "9066: no help ", "choice 1: no help", "end: no help"}));
    EXPECT_EQ(HelpWindow(), nullptr);
    run.exit();
}

// Where a box of a script lies: "pinned" at the top right corner of the main window's client
// area (its right edge on the area's right edge, its top on the area's top), else its position.
std::string Place(QWidget* box) {
    QWidget* area = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(w)) area = main->centralWidget();
    if (area) {
        const QPoint corner = area->mapToGlobal(QPoint(area->width(), 0));
        const QRect at = box->frameGeometry();
        if (at.x() + at.width() == corner.x() && at.y() == corner.y()) return "pinned";
    }
    return std::to_string(box->pos().x()) + "," + std::to_string(box->pos().y());
}

// The operator drags a shown box to `to`: where it lies once the move has been handled (waited
// for with a bound).
std::string MoveBox(QWidget* box, const QPoint& to) {
    box->show();
    box->move(to);
    QElapsedTimer waited;
    waited.start();
    std::string at = Place(box);
    while (at != "pinned" && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        at = Place(box);
    }
    return at;
}

// How a guided box looks: the launcher's icon on the window, the picture on its picture button,
// "Exit" shown or not.
std::string Look(ui::Dialog& box) {
    auto* picture = qobject_cast<QPushButton*>(box.GetDlgItem(9091));
    QWidget* exit = box.GetDlgItem(9089);
    return std::string(box.window()->windowIcon().isNull() ? "no icon" : "icon") +
           (picture && !picture->icon().isNull() ? " picture" : " no picture") +
           (exit && !exit->isHidden() ? " exit" : " no exit");
}

// The boxes a script asks for keep the place the operator leaves them at under the commander's
// placement names (the choice and the range box); a guided script's boxes sit at the top right
// corner of the main window's client area whatever place was kept, carry the launcher's icon and
// go back to their corner when moved. "Exit" is left out of a choice captioned "Exit GO".
TEST(ScriptEndToEnd, GuidedBoxesArePinnedAndOtherBoxesKeepTheirPlace) {
    sim::PluginTree tree("script-pinned");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    std::vector<std::string> seen;
    int opened = 0;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox) {
            if (p.text.rfind("got ", 0) == 0) seen.push_back(p.text.substr(4));
            return ui::IDOK;
        }
        if (p.kind != ui::Prompt::ModalDialog || !p.dialog || !p.dialog->window()) return ui::IDCANCEL;
        QWidget* box = p.dialog->window();
        box->show();
        QApplication::processEvents();
        const std::string id = std::to_string(p.dialogId) + ": ";
        switch (opened++) {
        case 0: // the operator moves the plain boxes away; they are kept where they are left
            seen.push_back(id + MoveBox(box, QPoint(37, 41)));
            break;
        case 2:
            seen.push_back(id + MoveBox(box, QPoint(53, 61)));
            break;
        case 1:
        case 3:
            seen.push_back(id + Place(box));
            break;
        default:
            seen.push_back(id + Place(box) + " " + Look(*p.dialog) +
                           ", moved: " + MoveBox(box, QPoint(5, 9)));
        }
        return p.dialogId == 9066 ? 9066 : ui::IDOK;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const std::string drop = DropFile(folder);
    {
        std::ofstream out(drop);
        out << "a = Veltrix.Message(\"Where ?$Plain#Yes#No\", 9)\n"
               "a = Veltrix.Message(\"Where ?$Plain#Yes#No\", 9)\n"
               "c = Veltrix.MessageEx(\"Range ?#1#9#Title\", 4)\n"
               "c = Veltrix.MessageEx(\"Range ?#1#9#Title\", 4)\n"
               "t = \"GO\"\n"
               "r = Veltrix.PutValue(0, \"SpecialScriptType\", t)\n"
               "a = Veltrix.Message(\"Where ?$Exit GO#Yes#No\", 9)\n"
               "c = Veltrix.MessageEx(\"Range ?#1#9#Title\", 4)\n"
               "b = Veltrix.MessageEx(\"Value ?#5#Input\", 0)\n"
               "Veltrix.Message \"Insert the sample#Step\", 7\n"
               "t = \"AutoCalibration\"\n"
               "r = Veltrix.PutValue(0, \"SpecialScriptType\", t)\n"
               "a = Veltrix.Message(\"Where ?$Exit GO#Yes#No\", 9)\n"
               "Veltrix.Message \"got end\", 0\n";
    }
    ::chmod(drop.c_str(), 0644);

    // The notice is modeless: the operator moves it, then presses its OK.
    bool noticed = false;
    RunScript(clock, k, [&] {
        ui::Dialog* notice = ShownDialog(9060);
        if (notice && !noticed) {
            noticed = true;
            seen.push_back("9060: " + Place(notice->window()) + " " +
                           (notice->window()->windowIcon().isNull() ? "no icon" : "icon") +
                           ", moved: " + MoveBox(notice->window(), QPoint(5, 9)));
            notice->OnCommand(1, ui::BN_CLICKED);
        }
        return !seen.empty() && seen.back() == "end";
    });
    ui::PromptService::setResponder(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"9066: 37,41", "9066: 37,41", "9089: 53,61", "9089: 53,61",
                                              "9066: pinned icon picture no exit, moved: pinned",
                                              "9089: pinned icon picture no exit, moved: pinned",
                                              "9064: pinned icon no picture no exit, moved: pinned",
                                              "9060: pinned icon, moved: pinned",
                                              "9066: pinned icon picture exit, moved: pinned", "end"}));
    run.exit();
}

// A lab script as users write it: a class for a sample, a Dictionary of positions, a text log
// named by FormatDateTime(Now) through the FileSystemObject, the system's components and the
// control by ProgID, an acquisition per position saved beside the log, and MsgBox at the end.
TEST(ScriptEndToEnd, LabScriptWithObjectsDatesAndClasses) {
    sim::PluginTree tree("script-lab");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    sim::TcpDevice peer{nullptr};
    const std::string folder = PrepareFolder(tree, peer);
    const std::string data = folder + "/data";
    std::vector<std::string> boxes, errors;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("Done", 0) == 0) boxes.push_back(p.text);
        if (p.kind == ui::Prompt::MessageBox && p.text.find("VBScript") != std::string::npos)
            errors.push_back(p.text);
        if (p.kind == ui::Prompt::ModalDialog && p.text == "Operator" && p.path == "anon") {
            p.path = "Ada"; // InputBox: the text typed
            return ui::IDOK;
        }
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const std::string drop = DropFile(folder);
    {
        std::ofstream out(drop);
        out << R"(Option Explicit
Class Sample
    Public Name, X, Y
    Private mId
    Public Property Get AcqId
        AcqId = mId
    End Property
    Public Property Let AcqId(v)
        If v <= 0 Then Err.Raise 5, "Sample", "no acquisition"
        mId = v
    End Property
    Public Function Line()
        Line = Name & vbTab & FormatNumber(X, 1) & vbTab & FormatNumber(Y, 1) & vbTab & mId
    End Function
End Class

Dim fso, positions, folder, stamp, logFile, key, s, r, id, k, saved, n, ccd, ccdErr, ghostErr, ctl, who
who = InputBox("Operator", "Lab", "anon")
Set fso = CreateObject("Scripting.FileSystemObject")
Set positions = CreateObject("Scripting.Dictionary")
positions.Add "A1", Array(0, 0)
positions.Add "B2", Array(10.5, -3)
On Error Resume Next
Set ccd = CreateObject("ZQCCD.ZQMCD")
ccdErr = Err.Number
Err.Clear
Set ccd = CreateObject("No.Such.Component")
ghostErr = Err.Number
On Error GoTo 0
folder = "c:\labdata"
If Not fso.FolderExists(folder) Then fso.CreateFolder folder
stamp = Replace(Replace(Replace(FormatDateTime(Now, vbGeneralDate), "/", "-"), ":", "-"), " ", "_")
Set logFile = fso.CreateTextFile(fso.BuildPath(folder, "run_" & stamp & ".log"), True)
n = 0
For Each key In positions
    Set s = New Sample
    With s
        .Name = key
        .X = positions(key)(0)
        .Y = positions(key)(1)
    End With
    r = Veltrix.Acq(0, 0.1, 1, 500, 500)
    id = 0 : k = 0
    Do
        Veltrix.Pause 100
        id = Veltrix.GetAcqID()
        k = k + 1
    Loop While id = 0 And k < 20000
    s.AcqId = id
    saved = Veltrix.Save(id, fso.BuildPath(folder, s.Name & ".txt"), "")
    logFile.WriteLine s.Line() & vbTab & saved
    n = n + 1
Next
logFile.Close
Set ctl = CreateObject("QORACTIVEX.QorActiveXCtrl")
MsgBox "Done " & n & " " & ccdErr & " " & ghostErr & " " & IsObject(ctl) & " " & stamp & " " & who
)";
    }
    ::chmod(drop.c_str(), 0644);

    RunScript(clock, k, [&] { return !boxes.empty() || !errors.empty(); });
    ui::PromptService::setResponder(nullptr);
    ASSERT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(boxes.size(), 1u);
    std::istringstream done(boxes[0]);
    std::string word, created, stamp, who;
    int n = -1, ccdErr = -1, ghostErr = -1;
    done >> word >> n >> ccdErr >> ghostErr >> created >> stamp >> who;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ccdErr, 0);     // the CCD component of the system by its ProgID
    EXPECT_EQ(ghostErr, 429); // an unknown ProgID
    EXPECT_EQ(created, "True");
    EXPECT_EQ(who, "Ada"); // InputBox through the prompt service
    // The log is named by the date and time, one line per sample, and each spectrum was saved.
    const fs::path labdata = fs::path(data) / "c" / "labdata";
    const fs::path log = labdata / ("run_" + stamp + ".log");
    ASSERT_TRUE(fs::exists(log)) << log;
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("A1\t0.0\t0.0\t", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("B2\t10.5\t-3.0\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "\t0\r");
    EXPECT_TRUE(fs::exists(labdata / "A1.txt"));
    EXPECT_TRUE(fs::exists(labdata / "B2.txt"));
    EXPECT_FALSE(fs::exists(drop));
    run.exit();
}

// The classes a script can create (those of the program's servers with a dispatch interface),
// with the members their type information lists.
struct ScriptClass {
    std::string progId;
    std::vector<const com::DispMember*> members;
};
std::vector<ScriptClass> ScriptClasses(const std::string& folder) {
    std::vector<ScriptClass> out;
    const std::string scratch = folder + "/scratch";
    fs::create_directories(scratch);
    ::setenv("QOR_DATA", scratch.c_str(), 1);
    os::reg::DropCache();
    std::vector<std::string> servers;
    EXPECT_EQ(S_OK, com::RegisterProgramServers(&servers));
    EXPECT_FALSE(servers.empty());
    for (const std::string& key : os::reg::SubKeys(os::reg::Hive::LocalMachine, "SOFTWARE\\Classes")) {
        if (key.empty() || key[0] == '{' ||
            !os::reg::KeyExists(os::reg::Hive::LocalMachine, "SOFTWARE\\Classes\\" + key + "\\CLSID"))
            continue;
        IUnknown* made = nullptr;
        if (FAILED(
                com::CreateInstanceByProgID(key, nullptr, IID_IUnknown, reinterpret_cast<void**>(&made))) ||
            !made)
            continue;
        IDispatch* d = nullptr;
        if (SUCCEEDED(made->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
            ScriptClass c{key, {}};
            ITypeInfo* info = nullptr;
            if (SUCCEEDED(d->GetTypeInfo(0, 0, &info)) && info) {
                // the tables are static: the members outlive the object
                for (const com::DispMember* m : info->GetDispInterface()->AllMembers())
                    c.members.push_back(m);
                info->Release();
            }
            out.push_back(std::move(c));
            d->Release();
        }
        made->Release();
    }
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    return out;
}

// The system's classes by ProgID, created by a dropped script in the program as it starts: the
// list is what the program folder's servers register (their registration tables, written into a
// registry of the test's own first); the program's own registry has them all at its start.
TEST(ScriptEndToEnd, EveryProgIdOfTheProgramsServersAnswersAScript) {
    sim::PluginTree tree("script-progids");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    sim::TcpDevice peer{nullptr};
    const std::string folder = PrepareFolder(tree, peer);
    std::vector<std::string> boxes;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind == ui::Prompt::MessageBox && p.text.rfind("Done", 0) == 0) boxes.push_back(p.text);
        return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
    });
    std::vector<std::string> progIds;
    for (const ScriptClass& c : ScriptClasses(folder))
        progIds.push_back(c.progId);
    for (const char* expected : {"QorActiveX.QorActiveXCtrl.1", "ZQMono.Monochromator", "ZQCCD.ZQMCD"}) {
        bool listed = false;
        for (const std::string& id : progIds)
            listed = listed || os::IEquals(id, expected);
        EXPECT_TRUE(listed) << expected;
    }
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const std::string drop = DropFile(folder);
    {
        std::ofstream out(drop);
        out << "Dim ids, i, o, s\nids = Array(";
        for (std::size_t i = 0; i < progIds.size(); ++i)
            out << (i ? ", " : "") << '"' << progIds[i] << '"';
        out << ")\nOn Error Resume Next\nFor i = 0 To UBound(ids)\n    Err.Clear\n"
               "    Set o = CreateObject(ids(i))\n    s = s & ids(i) & \"=\" & Err.Number & \" \"\n"
               "    Set o = Nothing\nNext\nMsgBox \"Done \" & s\n";
    }
    ::chmod(drop.c_str(), 0644);
    RunScript(clock, k, [&] { return !boxes.empty(); });
    ui::PromptService::setResponder(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    std::istringstream answers(boxes[0].substr(5));
    std::size_t seen = 0;
    for (std::string item; answers >> item; ++seen)
        EXPECT_EQ(item.substr(item.find('=') + 1), "0") << item;
    EXPECT_EQ(seen, progIds.size());
    run.exit();
}

// A copy of the program folder with the control, on the test clock, the detector's peer silent.
struct TestFolder {
    sim::PluginTree tree;
    os::ManualClock clock{1000};
    os::ScopedClock scoped{clock};
    sim::TcpDevice peer{nullptr};
    std::string path;
    explicit TestFolder(const char* name) : tree(name), path(PrepareFolder(tree, peer)) {}
};

// The boxes of a run answered OK (other prompts Cancel), those that start with "Done" kept.
struct DoneBoxes {
    std::vector<std::string> texts;
    DoneBoxes() {
        ui::PromptService::setResponder([this](ui::Prompt& p) {
            if (p.kind == ui::Prompt::MessageBox && p.text.rfind("Done", 0) == 0) texts.push_back(p.text);
            return p.kind == ui::Prompt::MessageBox ? ui::IDOK : ui::IDCANCEL;
        });
    }
    ~DoneBoxes() { ui::PromptService::setResponder(nullptr); }
};

// `text` dropped as the script to run once, in a file only its owner may write.
void Drop(const std::string& folder, const std::string& text) {
    const std::string drop = DropFile(folder);
    std::ofstream(drop) << text;
    ::chmod(drop.c_str(), 0644);
}

// A script whose Class_Terminate assigns, erases or ReDims the very variable, array or
// Dictionary item being let go runs to its end in the program, which goes on.
TEST(ScriptEndToEnd, ATerminateThatChangesWhatIsLetGoEndsTheScriptNormally) {
    TestFolder test("script-release");
    os::ManualClock& clock = test.clock;
    const std::string& folder = test.path;
    DoneBoxes boxes;
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    Drop(folder, "Dim onEnd, a, d, x\n"
                 "Class P\n    Private Sub Class_Terminate()\n        Dim s\n        s = onEnd\n"
                 "        onEnd = \"\"\n        If s <> \"\" Then ExecuteGlobal s\n    End Sub\nEnd Class\n"
                 "Set x = New P : onEnd = \"x = 7\" : x = 5\n"
                 "ReDim a(3) : Set a(1) = New P : onEnd = \"ReDim a(0)\" : a(1) = 5\n"
                 "ReDim a(3) : Set a(0) = New P : onEnd = \"ReDim a(7)\" : Erase a\n"
                 "ReDim a(3) : Set a(2) = New P : onEnd = \"Erase a : ReDim a(1)\" : ReDim a(5)\n"
                 "Set d = CreateObject(\"Scripting.Dictionary\")\n"
                 "Set d(\"k\") = New P : onEnd = \"d.RemoveAll\" : d(\"k\") = 5\n"
                 "MsgBox \"Done \" & x & \" \" & UBound(a) & \" \" & d.Count\n");
    RunScript(clock, run.app->kernel(), [&] { return !boxes.texts.empty(); });
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Done 7 1 0");
    run.exit();
}

// A script in the running program nests an array 100000 deep by `a = Array(a)`, copies it and
// walks it down, and changes copies of a small array: each copy keeps its own values, and the
// nesting ends (it takes time in step with its depth).
TEST(ScriptEndToEnd, CopiesOfArraysStayApartAndDeepNestingEnds) {
    TestFolder test("script-arrays");
    os::ManualClock& clock = test.clock;
    const std::string& folder = test.path;
    DoneBoxes boxes;
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    Drop(folder, "a = Empty\nFor i = 1 To 100000 : a = Array(a) : Next\n"
                 "b = a : n = 0 : x = b\nDo While IsArray(x) : x = x(0) : n = n + 1 : Loop\n"
                 "a = Empty : b = Empty\n"
                 "c = Array(1, 2, 3) : d = c : d(0) = 9 : ReDim Preserve c(4)\n"
                 "MsgBox \"Done \" & n & \" \" & Join(d) & \" \" & c(0) & UBound(c)\n");
    RunScript(clock, run.app->kernel(), [&] { return !boxes.texts.empty(); });
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Done 100000 9 2 3 14");
    run.exit();
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every member of every class a script can create that takes a text is called by a script in the
// running program with each name that leaves the data root, and with the program's own files
// (the registry store, the host map): whatever the member does with the text (found by calling
// it, not by its parameter's name), nothing appears outside the data root and the program's files
// stay as they are. Members whose calls fail for another reason are listed with it.
TEST(ScriptEndToEnd, EveryMemberOfEveryScriptObjectKeepsToThePathRule) {
    TestFolder test("script-path-rule");
    os::ManualClock& clock = test.clock;
    const std::string& folder = test.path;
    const std::vector<ScriptClass> classes = ScriptClasses(folder);
    const std::string outside = folder + "/outside";
    fs::create_directories(outside);
    DoneBoxes done;
    const std::vector<std::string>& boxes = done.texts;
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    const std::string data = folder + "/data";
    const std::string registry = data + "/registry/HKEY_LOCAL_MACHINE.reg";
    std::ofstream(data + "/hosts") << "orvella 127.0.0.1\n";
    const std::string hostsBefore = FileText(data + "/hosts");
    ASSERT_TRUE(os::FileExists(registry));
    const std::vector<std::string> names = {
        "C:\\..\\..\\outside\\x.xml",
        "..\\outside\\x.xml",
        outside + "/x.xml",
        "registry\\HKEY_LOCAL_MACHINE.reg",
        "hosts",
    };
    struct Tried {
        std::string member; // "<ProgID>.<member> (<parameter>)"
        std::string name;
    };
    std::vector<Tried> tried;
    std::ostringstream script;
    script << "Dim o, v, s\nOn Error Resume Next\n";
    // Members a call cannot judge: what they do with the text is not reached without an operator.
    const std::map<std::string, std::string> skipped = {
        {"SetScriptParamOptions", "opens the script's parameter window; its Cancel ends the script"},
        {"SetCustomScriptParamOptions", "opens the script's parameter window; its Cancel ends the script"},
    };
    for (const ScriptClass& c : classes) {
        for (const com::DispMember* m : c.members) {
            if (m->kind != com::MemberKind::Method && m->kind != com::MemberKind::PropPut) continue;
            if (const auto why = skipped.find(m->name); why != skipped.end()) {
                std::printf("not judged by a call: %s.%s (%s)\n", c.progId.c_str(), m->name,
                            why->second.c_str());
                continue;
            }
            for (std::size_t at = 0; at < m->paramCount; ++at) {
                const com::DispParam& p = m->params[at];
                if (!(p.flags & com::PF_IN) || (p.vt != VT_BSTR && p.vt != VT_VARIANT)) continue;
                for (const std::string& name : names) {
                    // The other arguments: a variable (Empty: 0, "" or nothing to the member).
                    std::string args;
                    std::size_t given = 0;
                    for (std::size_t i = 0; i < m->paramCount; ++i) {
                        if (m->params[i].flags & com::PF_RETVAL) continue;
                        args += std::string(given++ ? ", " : "") + (i == at ? "\"" + name + "\"" : "v");
                    }
                    script << "Err.Clear\nSet o = Nothing\nv = Empty\nSet o = CreateObject(\"" << c.progId
                           << "\")\n";
                    if (m->kind == com::MemberKind::PropPut)
                        script << "o." << m->name << " = \"" << name << "\"\n";
                    else
                        script << "o." << m->name << " " << args << "\n";
                    script << "s = s & Err.Number & \"|\"\n";
                    tried.push_back({c.progId + "." + m->name + " (" + p.name + ")", name});
                }
            }
        }
    }
    script << "Err.Clear\nSet o = Nothing\nSet o = CreateObject(\"ZQMono.Monochromator\")\n"
              "s = s & \"created=\" & Err.Number\nSet o = Nothing\nMsgBox \"Done|\" & s\n";
    ASSERT_FALSE(tried.empty());
    Drop(folder, script.str());
    RunScript(clock, k, [&] { return !boxes.empty(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(fs::is_empty(outside));
    // The program's files were not written over as files: the registry store is still one (the
    // configuration members may change its keys, and the address members the host map's lines,
    // as they are there to do) and the host map still starts with its line.
    const std::string registryAfter = FileText(registry);
    EXPECT_EQ(registryAfter.rfind("QORREG1\n", 0), 0u);
    EXPECT_NE(registryAfter.find("[SOFTWARE\\Classes\\ZQMono.Monochromator]"), std::string::npos);
    EXPECT_EQ(FileText(data + "/hosts").rfind(hostsBefore, 0), 0u);
    EXPECT_NE(boxes[0].find("|created=0"), std::string::npos); // the registry still serves CreateObject
    // What each call answered; the members that failed otherwise than by refusing the name could
    // not be judged by the call (their object wants a device or data first).
    std::istringstream answers(boxes[0].substr(5));
    std::size_t i = 0, judged = 0;
    std::map<std::string, std::set<std::string>> otherwise; // member: the errors its calls gave
    for (std::string code; std::getline(answers, code, '|') && i < tried.size(); ++i) {
        // the two members that once wrote outside refuse every one of these names
        for (const char* named : {"ZQConfigBrowerInterface.WriteToFile (", "ZQDataInterface.Save ("})
            if (tried[i].member.find(named) != std::string::npos)
                EXPECT_EQ(code, "-2147024891") << tried[i].member << " " << tried[i].name; // "Path refused"
        if (code == "0" || code == "70" || code == "75" || code == "-2147024891")
            ++judged;
        else
            otherwise[tried[i].member].insert(code);
    }
    for (const auto& [member, codes] : otherwise) {
        std::string list;
        for (const std::string& c : codes)
            list += (list.empty() ? "" : ", ") + c;
        std::printf("not judged by the call: %s (error %s)\n", member.c_str(), list.c_str());
    }
    EXPECT_EQ(i, tried.size());
    EXPECT_GT(judged, 0u);
    run.exit();
}

// The program's end asked for (File > Exit and a termination request both close the main
// window) while a script loops and acquired data is unsaved: the script has stopped before the
// program asks whether to save, so a loop that moves a stage does not go on while the question
// waits. Cancelling the end leaves the program running and the script stopped.
TEST(ScriptEndToEnd, TheProgramsEndStopsAScriptBeforeItAsksToSave) {
    TestFolder test("script-exit");
    os::ManualClock& clock = test.clock;
    const std::string& folder = test.path;
    int ticks = 0, ticksWhenAsked = -1;
    ui::PromptService::setResponder([&](ui::Prompt& p) {
        if (p.kind != ui::Prompt::MessageBox) return ui::IDCANCEL;
        if (p.text.rfind("Tick", 0) == 0) ++ticks;
        if (p.text.find("Save changes") != std::string::npos) {
            // the first question cancels the end; the one of the test's own exit answers No
            if (ticksWhenAsked < 0) {
                ticksWhenAsked = ticks;
                return ui::IDCANCEL;
            }
            return ui::IDNO;
        }
        return ui::IDOK;
    });
    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    Drop(folder,
         "n = 0\nDo\n    n = n + 1\n    Veltrix.Message \"Tick \" & n, 0\n    Veltrix.Pause 100\nLoop\n");
    ui::UiApp& app = app::test::TestApp();
    auto pump = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 400000 && !done(); ++i) {
            clock.Advance(5);
            app.runIdleOnce();
            QCoreApplication::processEvents();
        }
    };
    pump([&] { return ticks >= 2; });
    ASSERT_GE(ticks, 2);
    // a spectrum on show, changed and not saved
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk,
              k->CreateObject("DataMatrix", "Spectrum", &data, nullptr, nullptr, nullptr, nullptr, nullptr));
    const std::int32_t points = 16;
    ASSERT_EQ(kOk, static_cast<IQorDataMatrix*>(data)->SetDimensions(1, &points, ELEM_FLOAT, -1));
    k->SetObjectInfo(data, nullptr, nullptr, nullptr, "unsaved", nullptr, nullptr);
    k->ShowObject(data);
    InfoBlock* info = nullptr;
    ASSERT_TRUE(Succeeded(data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info);
    info->words[0] = 3;
    const int ticksShown = ticks;
    pump([&] { return ticks >= ticksShown + 2; }); // its window is made meanwhile
    run.app->CloseMainWindow();                    // as File > Exit and the termination request do
    ASSERT_GE(ticksWhenAsked, 2) << "no question about the unsaved data";
    // The end was cancelled: the program goes on, the script does not.
    auto scriptGone = [&] {
        IQorObject* process = nullptr;
        return Failed(k->LookupObject("Process.VBSLauncher", nullptr, nullptr, &process, nullptr, nullptr));
    };
    pump(scriptGone);
    EXPECT_TRUE(scriptGone());
    for (int i = 0; i < 2000; ++i) {
        clock.Advance(5);
        app.runIdleOnce();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ticks, ticksWhenAsked);
    run.exit();
    ui::PromptService::setResponder(nullptr);
}

} // namespace
