// Document windows and the frame around them: the child frame's splitter (2 x 2 panes at
// most, 10 x 10 minimum, the first pane keeps the view), print and print preview of the
// active view into PDF files, save, the toolbars taking the focus, the "Process" list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QToolBar>
#include <filesystem>
#include <fstream>

#include "documents.h"
#include "qor/os/paths.h"
#include "qor/ui/command.h"
#include "qor/ui/dialog.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/splitter.h"
#include "qor/ui/window.h"
#include "recent_files.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

namespace {
std::string outputFile(const std::string& name) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    std::filesystem::create_directories(out ? out : "/tmp");
    return std::string(out ? out : "/tmp") + "/" + name;
}
int pdfPages(const std::string& path) {
    const std::string pdf = test::ReadFile(path);
    if (pdf.rfind("%PDF-", 0) != 0) return -1;
    int pages = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
    return pages;
}
} // namespace

TEST(ChildFrame, SplitterPanesAndPrinting) {
    const std::string folder = test::MakeProgramFolder("child", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    Documents* docs = run.app->documents();
    ASSERT_NE(docs, nullptr);
    // Without a document there is nothing to print.
    EXPECT_EQ(run.app->PrintActiveView(false), 0);
    ASSERT_TRUE(Succeeded(docs->OpenNew()));
    ui::UiApp::pumpUntil([] { return false; }, 3);
    Document* doc = docs->activeDocument();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->splitter, nullptr);
    EXPECT_EQ(doc->frame->widget(), doc->splitter->widget());
    EXPECT_EQ(ui::GetDlgCtrlID(doc->view), ui::AFX_IDW_PANE_FIRST);
    doc->frame->resize(400, 300);

    // Window > Split: four panes; again: the first one alone.
    EXPECT_TRUE(ui::SendCommand(57653));
    EXPECT_EQ(doc->splitter->rows(), 2);
    EXPECT_EQ(doc->splitter->cols(), 2);
    EXPECT_EQ(doc->splitter->pane(0, 0), doc->view);
    EXPECT_EQ(ui::GetDlgCtrlID(doc->splitter->pane(1, 1)), ui::AFX_IDW_PANE_FIRST + 16 + 1);
    EXPECT_EQ(doc->splitter->pane(1, 0)->minimumSize(), QSize(10, 10));
    EXPECT_TRUE(ui::SendCommand(57653));
    EXPECT_EQ(doc->splitter->rows(), 1);
    EXPECT_EQ(doc->splitter->cols(), 1);
    EXPECT_EQ(doc->splitter->pane(0, 0), doc->view);

    // Print and preview: the scripted answers name the PDF files.
    const std::string printed = outputFile("view_print.pdf"), previewed = outputFile("view_preview.pdf");
    std::filesystem::remove(printed);
    std::filesystem::remove(previewed);
    ui::PromptService::pushAnswer(ui::IDOK, printed);
    EXPECT_TRUE(ui::SendCommand(57607));
    EXPECT_EQ(pdfPages(printed), 1);
    ui::PromptService::pushAnswer(ui::IDOK, previewed);
    EXPECT_TRUE(ui::SendCommand(57609));
    EXPECT_EQ(pdfPages(previewed), 1);
    // Cancelled: nothing printed (headless without an answer cancels).
    const auto stamp = std::filesystem::last_write_time(printed);
    EXPECT_EQ(run.app->PrintActiveView(false), ui::IDCANCEL);
    EXPECT_EQ(std::filesystem::last_write_time(printed), stamp);
    // Each print is a line of the run's log, with how it ended.
    {
        std::ifstream in(qor::os::DataRoot() + "/QorVeltrix.log");
        std::string line, prints;
        while (std::getline(in, line))
            if (line.find("\tPrint") != std::string::npos)
                prints += line.substr(line.find("\tPrint") + 1,
                                      line.find("\t", line.find("\tPrint") + 1) - line.find("\tPrint") - 1) +
                          (line.find(": printed\t") != std::string::npos     ? " printed,"
                           : line.find(": cancelled\t") != std::string::npos ? " cancelled,"
                                                                             : " ?,");
        EXPECT_EQ("Print printed,Print preview printed,Print cancelled,", prints);
    }

    // Save As names the file, Save then writes it again without asking; both join the list.
    // (The frame's Save goes to a "MainWindow" commander first: the test plug-in takes it.)
    const std::string saved = outputFile("app/child/saved.qor");
    ui::PromptService::pushAnswer(ui::IDOK, saved);
    EXPECT_TRUE(ui::SendCommand(57604));
    EXPECT_EQ(test::ReadFile(saved), std::string(8, '\0')); // version 0, no object trees
    EXPECT_EQ(doc->path, saved);
    std::filesystem::remove(saved);
    ui::PromptService::clearLog();
    EXPECT_TRUE(Succeeded(run.app->SaveActiveDocument(false)));
    EXPECT_TRUE(ui::PromptService::log().empty());
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(run.app->recentFiles()->files().front(), saved);

    // A click on the caption makes the view inactive, so that its next activation counts.
    doc->active = true;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 5), doc->frame->mapToGlobal(QPointF(20, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(doc->frame, &press);
    EXPECT_FALSE(doc->active);

    // Closed by the user: its placement is kept for the next view.
    doc->frame->setGeometry(30, 20, 320, 240);
    const qor::os::WINDOWPLACEMENT before = ui::GetWindowPlacement(doc->frame);
    EXPECT_TRUE(doc->frame->close());
    qor::os::WINDOWPLACEMENT stored{};
    ASSERT_TRUE(Succeeded(run.app->kernel()->ReadIni(nullptr, "MDIView", &stored, PARAM_BINARY, sizeof stored,
                                                     nullptr, nullptr)));
    EXPECT_EQ(stored.rcNormalPosition.left, before.rcNormalPosition.left);
    EXPECT_EQ(stored.rcNormalPosition.right, before.rcNormalPosition.right);
}

TEST(ChildFrame, AClickOnAToolbarTakesTheFocusFromAnEdit) {
    // (Clicks of the window system give the focus by the policy; sent events do not.)
    const std::string folder = test::MakeProgramFolder("focus", false);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    auto check = [&] {
        for (QToolBar* bar : run.app->frame()->bands())
            for (QAction* a : bar->actions()) {
                QWidget* button = bar->widgetForAction(a);
                if (button && !a->isSeparator()) {
                    EXPECT_EQ(button->focusPolicy(), Qt::ClickFocus);
                }
            }
    };
    check();
    EXPECT_TRUE(ui::SendCommand(32822)); // the rebuilt bars too
    check();
}

TEST(ChildFrame, ProcessListShowsTheRunningProcesses) {
    const std::string folder = test::MakeProgramFolder("processes", false, true);
    test::AppRun run(folder, {"Multi"});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    IQorObject* scan = nullptr;
    ASSERT_TRUE(
        Succeeded(k->CreateObject("Process.Scan", "B", &scan, nullptr, nullptr, nullptr, nullptr, nullptr)));
    ASSERT_TRUE(
        Succeeded(k->CreateObject("Process.Scan", "A", &scan, nullptr, nullptr, nullptr, nullptr, nullptr)));
    run.app->ShowProcessList();
    ASSERT_NE(run.app->processDialog(), nullptr);
    QWidget* list = run.app->processDialog()->GetDlgItem(1011);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(ui::GetItemCount(list), 2);
    EXPECT_EQ(ui::GetItemText(list, 0), "Process.Scan:A"); // the list box sorts
    EXPECT_EQ(ui::GetItemText(list, 1), "Process.Scan:B");
}
