// The shipped program's main window and its File > Open as a user sees them, on the screens
// operators have (the test runs once per screen): the window, its bars and panes lie within the
// work area; the file dialog over a folder of long names, large and small files and old and recent
// dates shows every title and value of its columns whole, and lies on the screen. Every other
// file choice of the program goes through the same prompt.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "layout_audit_support.h"
#include "qor/ui/message.h"

namespace qor::layouttest {
namespace {

namespace fs = std::filesystem;

constexpr int kBoundMs = 30000; // real-time bound of each wait on the window system

// A folder of files whose names, sizes, kinds and dates are long to show.
fs::path SampleFolder() {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const fs::path folder =
        fs::path(out ? out : "/tmp") / ("file-open-sample-" + std::to_string(screen.width()) + "x" +
                                        std::to_string(screen.height()) + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::uintmax_t size;
        int year;
    } files[] = {
        {"Silicon reference 520.7 1-cm 600 gr-mm 10 s x 3 accumulations, second sample.tsf", 19 * 1024 + 512,
         2026},
        {"map.txt", 12, 1999},
        {"large acquisition series.tsf", 1536ull * 1024 * 1024, 2024},
    };
    for (const auto& f : files) {
        const fs::path p = folder / f.name;
        std::ofstream(p) << "x";
        fs::resize_file(p, f.size); // sparse where large
        std::tm t{};
        t.tm_year = f.year - 1900, t.tm_mon = 11, t.tm_mday = 28, t.tm_hour = 23, t.tm_min = 59;
        t.tm_sec = 59;
        t.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
        fs::last_write_time(p, fs::file_time_type::clock::now() + (when - std::chrono::system_clock::now()));
    }
    return folder;
}

TEST_F(ProgramAudit, FileOpenShowsEveryColumnWholeOnTheScreen) {
    const fs::path folder = SampleFolder();
    QAction* open = MenuItem({"File", "Open..."});
    ASSERT_NE(open, nullptr);
    const bool wasHeadless = ui::PromptService::headless();
    ui::PromptService::setHeadless(false); // the dialog itself, as a person sees it

    bool seen = false, read = false;
    std::vector<ui::audit::Finding> found;
    std::vector<std::string> cut, off;
    QTimer::singleShot(0, [&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd) return;
        seen = true;
        fd->setViewMode(QFileDialog::Detail);
        auto* tree = fd->findChild<QTreeView*>("treeView");
        if (tree) {
            // The values are drawn in the view's font, which need not be its header's (as on a
            // desktop whose fonts differ): here a quarter larger.
            QFont font = tree->font();
            font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 1.25 : 12);
            tree->setFont(font);
        }
        fd->setDirectory(QString::fromStdString(folder.string()));
        auto* model = tree ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
        if (model) {
            // Real time: the folder is read on a thread of the file system model.
            auto ready = [&] {
                const QModelIndex root = tree->rootIndex();
                if (model->rowCount(root) < 3) return false;
                for (int r = 0; r < model->rowCount(root); ++r)
                    for (int c = 1; c <= 3; ++c)
                        if (model->data(model->index(r, c, root)).toString().isEmpty()) return false;
                return true;
            };
            QElapsedTimer timer;
            timer.start();
            while (!ready() && timer.elapsed() < kBoundMs)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            read = ready();
            // The widening that follows the read comes through queued calls: waited for, bounded.
            found = ui::audit::CheckItemsOnceSettled(tree, "file-open", kBoundMs);
            QHeaderView* h = tree->header();
            for (int i = 0; i < h->count(); ++i)
                if (!h->isSectionHidden(i) && h->sectionSize(i) < h->sectionSizeHint(i))
                    cut.push_back(model->headerData(i, Qt::Horizontal).toString().toStdString());
        }
        const QRect screen = fd->screen()->availableGeometry();
        if (!screen.contains(fd->frameGeometry())) off.push_back("the dialog");
        for (auto* button : fd->findChildren<QPushButton*>())
            if (button->isVisible() &&
                !screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
                off.push_back(button->text().toStdString());
        fd->reject();
    });
    open->trigger();
    Idle(2);
    ui::PromptService::setHeadless(wasHeadless);
    fs::remove_all(folder);

    ASSERT_TRUE(seen) << "File > Open showed no file dialog";
    ASSERT_TRUE(read) << "the folder was not read in time";
    EXPECT_TRUE(found.empty()) << ui::audit::Describe(found);
    EXPECT_TRUE(cut.empty()) << "column titles cut: " << testing::PrintToString(cut);
    EXPECT_TRUE(off.empty()) << "off the screen: " << testing::PrintToString(off);
}

// The main window opens within the screen's work area, and so do its bars and panes: the menu
// bar, the tool bars, the status bar and each docked pane are within reach.
TEST_F(ProgramAudit, TheMainWindowAndItsBarsLieWithinTheScreen) {
    auto* main = qobject_cast<QMainWindow*>(Frame());
    ASSERT_NE(main, nullptr);
    const QRect screen = main->screen()->availableGeometry();
    // The frame fits itself once it is shown and its frame is known: waited for, with a bound.
    QElapsedTimer timer;
    timer.start();
    while (!screen.contains(main->frameGeometry()) && timer.elapsed() < kBoundMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::vector<std::string> off;
    auto check = [&](QWidget* w, const std::string& name) {
        if (!w || !w->isVisible()) return;
        const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
        if (!screen.contains(r))
            off.push_back(name + " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                          std::to_string(r.width()) + "x" + std::to_string(r.height()));
    };
    check(main, "the main window");
    if (!screen.contains(main->frameGeometry())) off.push_back("the main window's frame");
    check(main->menuBar(), "the menu bar");
    check(main->statusBar(), "the status bar");
    for (QToolBar* bar : main->findChildren<QToolBar*>())
        if (bar->parentWidget() == main) check(bar, "tool bar " + bar->windowTitle().toStdString());
    for (QDockWidget* pane : main->findChildren<QDockWidget*>())
        if (!pane->isFloating()) check(pane, "pane " + pane->windowTitle().toStdString());
    EXPECT_TRUE(off.empty()) << "on a screen of " << screen.width() << "x" << screen.height()
                             << ", beyond it: " << testing::PrintToString(off);
}

// The program's sources hold one file dialog, the UI library's: a module that builds its own
// (without the column fit and the screen's bounds) fails here with its file's name.
TEST(FilePrompts, EveryFileChoiceGoesThroughTheUiLibrarysPrompt) {
    const char* source = std::getenv("QOR_SOURCE");
    ASSERT_NE(source, nullptr);
    const fs::path root(source);
    const fs::path shared = fs::path("platform") / "ui" / "src" / "file_prompt.cpp";
    std::vector<std::string> own;
    for (const char* top : {"host", "plugins", "components", "platform", "automation", "apps", "tools"}) {
        if (!fs::is_directory(root / top)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), root);
            const std::string ext = rel.extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            if (rel == shared || rel.string().find("/tests/") != std::string::npos) continue;
            std::ifstream in(e.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("QFileDialog") != std::string::npos) own.push_back(rel.string());
        }
    }
    EXPECT_TRUE(own.empty()) << "file dialogs of their own: " << testing::PrintToString(own);
}

} // namespace
} // namespace qor::layouttest
