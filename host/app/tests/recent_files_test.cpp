// The recent-file list: opened files go to the top of the File menu, four at most, kept in
// the user's registry for the next start; choosing one opens it; a file that is gone is
// reported and leaves the list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <filesystem>

#include "qor/os/registry.h"
#include "qor/ui/command.h"
#include "qor/ui/dc.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "recent_files.h"
#include "support/app_fixture.h"

using namespace qor;
using namespace qor::app;
namespace ui = qor::ui;

namespace {
// An empty document: version 0, no object trees.
std::string writeDocument(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    test::WriteFile(path, std::string(8, '\0'));
    return path;
}
std::vector<std::string> menuEntries(ui::MainFrame* f) {
    QMenu* file = ui::GetSubMenu(f->menuBar(), 0);
    std::vector<std::string> out;
    for (int i = 0; file && i < ui::GetMenuItemCount(file); ++i) {
        const int id = ui::GetMenuItemID(file, i);
        if (id >= kFirstRecentFile && id <= kLastRecentFile) out.push_back(ui::GetMenuString(file, i));
    }
    return out;
}
} // namespace

TEST(RecentFiles, MenuText) {
    EXPECT_EQ(RecentFileList::MenuText(0, "/data/run.qor"), "&1 /data/run.qor");
    EXPECT_EQ(RecentFileList::MenuText(1, "/data/a&b.qor"), "&2 /data/a&&b.qor");
    const std::string longPath = "/data/" + std::string(70, 'x') + "/run.qor";
    EXPECT_EQ(RecentFileList::MenuText(2, longPath), "&3 /data/.../run.qor");
}

TEST(RecentFiles, OpenedFilesAreListedKeptAndReopened) {
    const std::string folder = test::MakeProgramFolder("recent", false);
    const std::string a = writeDocument(folder, "a.qor"), b = writeDocument(folder, "b.qor"),
                      c = writeDocument(folder, "c.qor"), d = writeDocument(folder, "d.qor"),
                      e = writeDocument(folder, "e.qor");
    {
        test::AppRun run(folder, {});
        ASSERT_TRUE(run.started);
        ui::MainFrame* f = run.app->frame();
        // An empty list shows the disabled placeholder.
        EXPECT_EQ(menuEntries(f), std::vector<std::string>{"Recent File"});
        EXPECT_FALSE(ui::FindMenuItem(f->menuBar(), kFirstRecentFile)->isEnabled());
        for (const std::string& p : {a, b, c, d, e, b})
            ASSERT_TRUE(Succeeded(run.app->OpenDocumentFile(p)));
        // Newest first, four at most, a file opened again moves up.
        EXPECT_EQ(run.app->recentFiles()->files(), (std::vector<std::string>{b, e, d, c}));
        EXPECT_EQ(menuEntries(f),
                  (std::vector<std::string>{RecentFileList::MenuText(0, b), RecentFileList::MenuText(1, e),
                                            RecentFileList::MenuText(2, d), RecentFileList::MenuText(3, c)}));
        ui::UpdateCommandUI(ui::GetSubMenu(f->menuBar(), 0));
        EXPECT_TRUE(ui::FindMenuItem(f->menuBar(), kFirstRecentFile + 3)->isEnabled());
    }
    qor::os::reg::DropCache();
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    ui::MainFrame* f = run.app->frame();
    EXPECT_EQ(run.app->recentFiles()->files(), (std::vector<std::string>{b, e, d, c}));
    EXPECT_EQ(menuEntries(f).size(), 4u);

    // Choosing entry 3 opens it: it goes to the top.
    ui::PromptService::clearLog();
    EXPECT_TRUE(ui::SendCommand(kFirstRecentFile + 2));
    EXPECT_EQ(run.app->recentFiles()->files(), (std::vector<std::string>{d, b, e, c}));
    EXPECT_TRUE(ui::PromptService::log().empty());

    // A file that is gone: a clear message, and it leaves the list, on disk too.
    std::filesystem::remove(e);
    EXPECT_TRUE(ui::SendCommand(kFirstRecentFile + 2));
    const auto log = ui::PromptService::log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, ui::Prompt::MessageBox);
    EXPECT_NE(log[0].text.find("Cannot open " + e), std::string::npos);
    EXPECT_NE(log[0].text.find("removed from the list"), std::string::npos);
    EXPECT_EQ(run.app->recentFiles()->files(), (std::vector<std::string>{d, b, c}));
    EXPECT_EQ(menuEntries(f),
              (std::vector<std::string>{RecentFileList::MenuText(0, d), RecentFileList::MenuText(1, b),
                                        RecentFileList::MenuText(2, c)}));
    RecentFileList stored("Software\\QorVeltrix\\QorVeltrix\\Recent File List");
    stored.Read();
    EXPECT_EQ(stored.files(), run.app->recentFiles()->files());

    // Files dropped on the main window are opened; one that cannot be opened is reported.
    ui::PromptService::clearLog();
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(e))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f->window(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f->window(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(run.app->recentFiles()->files().front(), a);
    ASSERT_EQ(ui::PromptService::log().size(), 1u);
    EXPECT_EQ(ui::PromptService::log()[0].text, "Cannot open " + e + ".\nThe file does not exist.");
}

// A save cut short by a kill leaves a hidden temporary file beside the file it was to replace:
// the next start removes those whose writer is gone from the folders of the last files and from
// those the last pictures, metafiles and PDFs were saved to, and leaves a live writer's and every
// other file alone.
TEST(RecentFiles, TheNextStartRemovesTheTemporaryFilesOfSavesThatWereCutShort) {
    const std::string folder = test::MakeProgramFolder("recent_temps", false);
    const std::string saves = folder + "/saves", pictures = folder + "/pictures", pdfs = folder + "/pdfs",
                      metafiles = folder + "/metafiles";
    for (const std::string& f : {saves, pictures, pdfs, metafiles})
        std::filesystem::create_directories(f);
    const std::string a = writeDocument(saves, "a.qor");
    {
        test::AppRun run(folder, {});
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(Succeeded(run.app->OpenDocumentFile(a)));
        // Saved where the user chose, through the program's picture, PDF and metafile writers.
        ui::Bitmap picture(8, 8);
        ASSERT_TRUE(picture.save(pictures + "/a.png"));
        auto pdf = ui::DC::forPdf(pdfs + "/a.pdf", 50, 50);
        ASSERT_TRUE(pdf && pdf->end());
        auto wmf = ui::DC::forMetafile(metafiles + "/a.wmf", 10, 10);
        ASSERT_TRUE(wmf && wmf->end());
    }
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    struct Case {
        std::string folder, name;
        bool stays;
    };
    const std::string killed = "." + std::to_string(gone) + ".0123456789abcdef.tmp";
    const std::string live = "." + std::to_string(::getpid()) + ".00000000000000aa.tmp";
    const Case cases[] = {
        {saves, ".a.qor" + killed, false},               // its writer was killed
        {saves, ".a.qor.w.fedcba9876543210.tmp", false}, // an older writer's, old
        {saves, ".a.qor" + live, true},                  // a live writer's
        {saves, ".a.qor.notes", true},                   // not a temporary file
        {pictures, ".a.png" + killed, false},            // a picture's save, killed
        {pictures, ".b.png" + live, true},               // a live writer's
        {pdfs, ".a.pdf" + killed, false},                // a PDF's save, killed
        {metafiles, ".a.wmf" + killed, false},           // a metafile's save, killed
    };
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
    for (const Case& c : cases) {
        test::WriteFile(c.folder + "/" + c.name, "");
        if (!c.stays) std::filesystem::last_write_time(c.folder + "/" + c.name, old);
    }
    test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    for (const Case& c : cases)
        EXPECT_EQ(c.stays, std::filesystem::exists(c.folder + "/" + c.name)) << c.folder << "/" << c.name;
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(pictures + "/a.png"));
}
