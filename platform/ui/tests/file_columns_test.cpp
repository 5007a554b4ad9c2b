// The program's file dialog in its detail view over a folder of long names, large and small files,
// a program and old and recent dates: once the folder is read, every value fits its column, as
// the view draws it (in its own font, which need not be its header's).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qor/ui/message.h"
#include "qor/ui/testing/layout_audit.h"
#include "support/test_app.h"

using namespace qor::ui;
namespace fs = std::filesystem;

namespace {

TEST(FileDialogColumns, EveryValueFitsItsColumnOnceTheFolderIsRead) {
    const char* out = std::getenv("QOR_TEST_OUTPUT");
    ASSERT_NE(out, nullptr);
    // A folder of each screen's own: the runs on several screens go on side by side.
    const QSize screenSize = QGuiApplication::primaryScreen()->size();
    const fs::path folder = fs::path(out) / ("file-columns-sample-" + std::to_string(screenSize.width()) +
                                             "x" + std::to_string(screenSize.height()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::uintmax_t size;
        bool program;
        int year;
    } files[] = {
        {"Silicon reference 520.7 1-cm 600 gr-mm 10 s x 3 accumulations, second sample.tsf", 19 * 1024 + 512,
         false, 2026},
        {"map.txt", 12, false, 1999},
        {"large acquisition series.tsf", 1536ull * 1024 * 1024, false, 2024},
        {"run-acquisition", 4096, true, 2025},
    };
    for (const auto& f : files) {
        const fs::path p = folder / f.name;
        std::ofstream(p) << (f.program ? "#!/bin/sh\nexit 0\n" : "x");
        fs::resize_file(p, f.size); // sparse where large
        if (f.program) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
        // 28 December, 23:59:59 local time: long day and time fields.
        std::tm t{};
        t.tm_year = f.year - 1900, t.tm_mon = 11, t.tm_mday = 28, t.tm_hour = 23, t.tm_min = 59,
        t.tm_sec = 59;
        t.tm_isdst = -1;
        const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
        fs::last_write_time(p, fs::file_time_type::clock::now() + (when - std::chrono::system_clock::now()));
    }
    Prompt p;
    p.kind = Prompt::FileOpen;
    p.caption = "Open";
    p.text = "All files (*)|*||";
    p.path = folder.string() + "/";
    std::unique_ptr<QDialog> d(MakeFileDialog(nullptr, p));
    auto* fd = qobject_cast<QFileDialog*>(d.get());
    ASSERT_NE(fd, nullptr);
    fd->setViewMode(QFileDialog::Detail);
    fd->show();
    auto* tree = fd->findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    // The values are drawn in the view's font, which need not be its header's: here a quarter larger.
    QFont font = tree->font();
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 1.25 : 12);
    tree->setFont(font);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    // Real time: the folder is read on a thread of the file system model.
    QElapsedTimer timer;
    timer.start();
    auto ready = [&] {
        const QModelIndex root = tree->rootIndex();
        if (model->rowCount(root) < static_cast<int>(std::size(files))) return false;
        for (int r = 0; r < model->rowCount(root); ++r)
            if (model->data(model->index(r, 1, root)).toString().isEmpty() ||
                model->data(model->index(r, 3, root)).toString().isEmpty())
                return false;
        return true;
    };
    while (!ready() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(ready()) << "the folder was not read in time";
    // The columns widen once the values are in (queued after each batch): waited for, bounded.
    const auto found = audit::CheckItemsOnceSettled(tree, "file-open", 30000);
    EXPECT_TRUE(found.empty()) << audit::Describe(found);
    // The dialog lies on the screen it opens on, whatever that screen's size (the test runs on
    // several): the names' column may scroll, never the dialog's buttons.
    const QRect screen = fd->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(fd->frameGeometry()))
        << "dialog " << fd->frameGeometry().width() << "x" << fd->frameGeometry().height() << " at "
        << fd->frameGeometry().x() << "," << fd->frameGeometry().y() << " on a screen of " << screen.width()
        << "x" << screen.height();
    for (auto* button : fd->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
                << button->text().toStdString();
        }
    }
    fd->hide();
    fs::remove_all(folder);
}

} // namespace
