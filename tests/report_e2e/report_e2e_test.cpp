// The display periphery in the main program with the plug-ins it ships: a spectrum opened from
// a file is shown, the tool pane and data strip follow it, a corrector drag changes the curve
// and Undo takes it back exactly; page setup opens the page designer, where a text item is
// placed from the palette by a rubber band and the template is saved; the report page prints
// to PDF, which pdftoppm turns into report.png. Screenshots of the panes and of the dialogs
// (21001, 21034, 23001, 23000, 1045) go beside it in test-output/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/fixtures/spectrum_files.h"
#include "qor/kinds.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

// Gathers what the command writes to standard output. The exit status is dropped, and a pipe that
// can't be opened gives an empty string, so callers judge by the text or by the files left behind.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// sendEvent delivers synchronously, so the widget's handler has finished on return. Qt separates
// the button that caused an event from those held: a move has no cause but left held, a release
// has left as cause and nothing held.
void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, mods);
    QApplication::sendEvent(w, &e);
}
// The stop at the midpoint gives the widget a real movement before the end point: (120,120) to
// (420,200) passes through (270,160).
void Drag(QWidget* w, QPoint from, QPoint to) {
    Mouse(w, QEvent::MouseButtonPress, from);
    Mouse(w, QEvent::MouseMove, (from + to) / 2);
    Mouse(w, QEvent::MouseMove, to);
    Mouse(w, QEvent::MouseButtonRelease, to);
}
void Click(QWidget* w) {
    const QPoint c(w->width() / 2, w->height() / 2);
    Mouse(w, QEvent::MouseButtonPress, c);
    Mouse(w, QEvent::MouseButtonRelease, c);
}

// Copies the block out, so the result is a snapshot that later edits of the data can't change. A
// null block gives an empty vector.
std::vector<float> Values(IQorObject* data) {
    const void* p = nullptr;
    std::int32_t n = 0;
    static_cast<IQorDataMatrix*>(data)->GetBlock(0, &p, &n, 8);
    const auto* f = static_cast<const float*>(p);
    return f ? std::vector<float>(f, f + n) : std::vector<float>();
}

TEST(ReportEndToEnd, SpectrumPanesToolsDesignerAndPrintedPage) {
    const std::string folder = app::test::MakeProgramFolder("report_e2e", true, false, false);
    const std::string out = fs::path(folder).parent_path().parent_path().string(); // test-output
    const std::string spc = folder + "/peak.spc", pdf = folder + "/report.pdf";
    std::string error;
    ASSERT_TRUE(fixtures::WriteSpectrumSpc(spc, "Peak at 600 nm", &error)) << error;
    auto shot = [&](QWidget* w, const std::string& name) {
        if (w) {
            EXPECT_TRUE(w->grab().save(QString::fromStdString(out + "/" + name)));
        }
    };

    std::string templatePath;
    std::vector<int> dialogs;
    bool placed = false;
    // Plays the user for the whole run: the return value is the button pressed, and file names go
    // back through p.path. It writes to the locals above, which the checks further down read.
    auto previous = ui::PromptService::setResponder([&](ui::Prompt& p) -> int {
        switch (p.kind) {
        case ui::Prompt::FileOpen:
            p.path = spc;
            return ui::IDOK;
        case ui::Prompt::FileSave:
            p.path = folder + "/var/Templates/e2e.ini";
            templatePath = p.path;
            return ui::IDOK;
        case ui::Prompt::Print:
            p.path = pdf;
            return ui::IDOK;
        case ui::Prompt::ModalDialog:
            break;
        default:
            return ui::IDCANCEL;
        }
        // Recorded before anything else, because the double-clicks below open further dialogs that
        // come back through this same responder. Those have other ids, so they are photographed
        // and cancelled.
        dialogs.push_back(p.dialogId);
        QWidget* w = p.dialog->window();
        shot(w, "dialog_" + std::to_string(p.dialogId) + ".png");
        if (p.dialogId != 23001) return ui::IDCANCEL;
        // the designer: "Text" from the palette, placed by a rubber band, then the template saved
        QPushButton* text = nullptr;
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == "Text") text = b;
        auto* scroll = w->findChild<QScrollArea*>();
        QWidget* view = scroll ? scroll->widget() : nullptr;
        // Leaving here keeps "placed" false, so a designer without the button or the page shows up
        // as a failed check after the command.
        if (!text || !view) return ui::IDCANCEL;
        Click(text);
        // The band covers x 120 to 420 and y 120 to 200, so the double-click at (200,150) lands
        // inside the new item.
        Drag(view, QPoint(120, 120), QPoint(420, 200));
        placed = true;
        // the new item's dialog (23000), and the parameter table's (1045)
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(200, 150), view->mapToGlobal(QPointF(200, 150)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &dbl);
        // (100,650) is left of and below the band, so this click and the double-click after it
        // miss the new item.
        Mouse(view, QEvent::MouseButtonPress, QPoint(100, 650));
        Mouse(view, QEvent::MouseButtonRelease, QPoint(100, 650));
        QMouseEvent dbl2(QEvent::MouseButtonDblClick, QPointF(100, 650), view->mapToGlobal(QPointF(100, 650)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &dbl2);
        // Sent while the designer is still open; the file prompt it raises is answered by the
        // FileSave case, which sets templatePath.
        p.dialog->OnCommand(4, ui::BN_CLICKED); // Save
        // Same name as the picture taken on entry, so the one kept shows the page after the edits.
        shot(w, "dialog_23001.png");
        return ui::IDOK;
    });

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    // The file prompt is answered with peak.spc. The idle passes are driven by hand so that
    // deferred work is done before the documents are counted.
    ASSERT_TRUE(ui::SendCommand(57601));
    for (int i = 0; i < 5; ++i)
        run.app->OnIdle(0);
    const auto docs = run.app->documents()->documents();
    ASSERT_EQ(1u, docs.size());
    auto* area = static_cast<IQorArea*>(docs[0]->area);
    ASSERT_NE(nullptr, area);
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk, area->GetActiveData(&data));
    ASSERT_NE(nullptr, data);

    // the panes follow the area: its tools, one data button
    IQorObject* c = nullptr;
    ASSERT_EQ(kOk, k->FindObject("Commander.Area", nullptr, &c, nullptr, nullptr));
    auto* commander = static_cast<IQorCommander*>(c);
    WindowHandle toolHandle = nullptr, stripHandle = nullptr;
    // The handles are filled through their addresses, passed as plain words.
    commander->Exec("GetBars", 0, Word(&toolHandle), Word(&stripHandle));
    QWidget* tools = ui::toWidget(toolHandle);
    QWidget* strip = ui::toWidget(stripHandle);
    ASSERT_TRUE(tools && strip);
    std::vector<QPushButton*> toolButtons, dataButtons;
    // isVisibleTo leaves out buttons hidden within the pane, yet doesn't require the pane itself
    // to be on screen.
    for (auto* b : tools->findChildren<QPushButton*>())
        if (b->isVisibleTo(tools)) toolButtons.push_back(b);
    for (auto* b : strip->findChildren<QPushButton*>())
        if (b->isVisibleTo(strip)) dataButtons.push_back(b);
    EXPECT_GE(toolButtons.size(), 8u);
    EXPECT_EQ(1u, dataButtons.size());
    shot(tools, "e2e_tool_pane.png");
    shot(strip, "e2e_data_strip.png");
    shot(static_cast<QWidget*>(run.app->frame()->window()), "e2e_frame.png");

    // a corrector drag over the curve, undone exactly
    QPushButton* corrector = nullptr;
    for (auto* b : toolButtons)
        if (b->toolTip() == "Correct shape") corrector = b;
    ASSERT_NE(nullptr, corrector);
    Click(corrector);
    // Taken after the tool is chosen, so the comparisons cover the drag alone.
    const std::vector<float> before = Values(data);
    QWidget* win = docs[0]->areaWindow;
    ASSERT_NE(nullptr, win);
    // Points scale with the window: at 600 x 300 the drag runs from (200,150) to (300,100).
    Drag(win, QPoint(win->width() / 3, win->height() / 2), QPoint(win->width() / 2, win->height() / 3));
    EXPECT_NE(before, Values(data));
    IQorObject* undone = nullptr;
    ASSERT_EQ(kOk, k->Undo(&undone));
    // Compared without tolerance: an undo that came back only to within rounding would fail.
    EXPECT_EQ(before, Values(data));

    // the format and colours dialogs of the area
    commander->OnCommand(32771, nullptr);
    commander->OnCommand(32805, nullptr);

    // page setup: the designer
    ASSERT_TRUE(ui::SendCommand(57605));
    for (int i = 0; i < 5; ++i)
        run.app->OnIdle(0);
    EXPECT_TRUE(placed);
    // Order and repeats don't matter, only that each id was seen at least once.
    for (int id : {21001, 21034, 23001, 23000, 1045})
        EXPECT_NE(dialogs.end(), std::find(dialogs.begin(), dialogs.end(), id)) << id;
    ASSERT_FALSE(templatePath.empty());
    // A file that can't be opened reads as empty text, so the search below fails.
    std::ifstream in(templatePath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("Draw.Text")) << text;

    // the report page printed
    ASSERT_TRUE(ui::SendCommand(57607));
    for (int i = 0; i < 3; ++i)
        run.app->OnIdle(0);
    ASSERT_TRUE(fs::is_regular_file(pdf));
    // "command -v" prints nothing when the tool isn't installed; the picture is then skipped and
    // the PDF check alone decides.
    if (!Shell("command -v pdftoppm").empty()) {
        // -singlefile keeps a page number out of the name, so the result is exactly report.png.
        Shell("pdftoppm -png -r 50 -singlefile '" + pdf + "' '" + out + "/report'");
        EXPECT_TRUE(fs::is_regular_file(out + "/report.png"));
    }
    ui::PromptService::setResponder(previous);
}

} // namespace
