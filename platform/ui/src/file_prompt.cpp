// File and folder prompts: the prompt service's scripted answers first, else the system's file dialog.
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <QStringList>
#include <algorithm>
#include <climits>
#include <memory>

#include "qor/os/paths.h"
#include "qor/ui/file_prompt.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"

namespace qor::ui {

QDialog* MakeFileDialog(QWidget* owner, const Prompt& p) {
    auto* dialog = new QFileDialog(owner, QString::fromStdString(p.caption),
                                   QString::fromStdString(os::NativePath(p.path)));
    if (p.kind == Prompt::Folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        // "A (*.a)|*.a|B (*.b)|*.b||": the descriptions carry the patterns Qt needs; a list
        // without bars is Qt's own form, "A (*.a);;B (*.b)".
        QStringList filters;
        const QString text = QString::fromStdString(p.text);
        if (text.contains('|')) {
            const QStringList parts = text.split('|');
            for (int i = 0; i + 1 < parts.size(); i += 2)
                if (!parts[i].isEmpty()) filters << parts[i];
        } else if (!text.isEmpty()) {
            filters = text.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
        }
        const bool save = p.kind == Prompt::FileSave;
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog->setNameFilters(filters);
    }
    // The places list as wide as its names ("Computer", the home folder's name).
    if (auto* side = dialog->findChild<QListView*>(QStringLiteral("sidebar")); side && side->model()) {
        int need = 0;
        for (int r = 0; r < side->model()->rowCount(); ++r)
            need = std::max(need, side->sizeHintForIndex(side->model()->index(r, 0)).width());
        if (need > 0) side->setMinimumWidth(need + 2 * side->frameWidth() + 2);
    }
    // The detail view's columns as wide as their titles, the names' column wide enough for long
    // names, and the dialog wide enough for them all.
    if (auto* tree = dialog->findChild<QTreeView*>()) {
        QHeaderView* h = tree->header();
        const QFontMetrics fm = h->fontMetrics();
        const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        int total = 0;
        for (int i = 0; i < h->count(); ++i) {
            const QString title = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            int width = fm.horizontalAdvance(title) + 2 * margin + fm.height(); // room for the sort mark
            // What the columns show: long names, sizes, kinds of file, dates and times.
            const QString sample[] = {
                QString(40, QLatin1Char('x')), QStringLiteral("999.9 KiB"),
                QStringLiteral("plain text document"),
                QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat)};
            if (i < 4) width = std::max(width, fm.horizontalAdvance(sample[i]) + 2 * margin + fm.height());
            h->resizeSection(i, std::max(h->sectionSize(i), width));
            total += h->sectionSize(i);
        }
        const int side = fm.horizontalAdvance(QLatin1Char('x')) * 24; // the places list and margins
        // Never wider or taller than the screen it opens on: the columns scroll instead.
        const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QSize room = screen ? screen->availableGeometry().size() : QSize(INT_MAX, INT_MAX);
        dialog->resize(std::min(std::max(dialog->width(), total + side), room.width()),
                       std::min(dialog->height(), room.height()));
        // Once a folder is read, each column grows to its widest value as the view draws it (the
        // view's font, icons and padding): sizes, kinds and dates are never elided; a view wider
        // than the dialog scrolls.
        if (auto* model = dialog->findChild<QFileSystemModel*>()) {
            auto fit = [tree] {
                QHeaderView* header = tree->header();
                tree->doItemsLayout();
                for (int i = 0; i < header->count(); ++i)
                    if (!header->isSectionHidden(i))
                        header->resizeSection(
                            i, std::max(header->sectionSize(i),
                                        static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(i)));
            };
            // The sizes, kinds and dates come in after the names: each batch widens what it needs.
            QObject::connect(model, &QFileSystemModel::directoryLoaded, tree, fit, Qt::QueuedConnection);
            QObject::connect(model, &QAbstractItemModel::dataChanged, tree, fit, Qt::QueuedConnection);
        }
    }
    KeepOnScreen(dialog);
    return dialog;
}

int FileDialogPrompt(QWidget* owner, Prompt& p, const std::string& folder, const std::string& suffix) {
    return PromptService::run(p, [&]() -> int {
        std::unique_ptr<QDialog> made(MakeFileDialog(owner, p));
        auto* dialog = static_cast<QFileDialog*>(made.get());
        if (!folder.empty()) {
            dialog->setDirectory(QString::fromStdString(os::NativePath(folder)));
            if (!p.path.empty()) dialog->selectFile(QString::fromStdString(p.path));
        }
        if (!suffix.empty()) dialog->setDefaultSuffix(QString::fromStdString(suffix));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return IDCANCEL;
        p.path = dialog->selectedFiles().front().toStdString();
        if (p.kind == Prompt::FileSave) p.text = dialog->selectedNameFilter().toStdString();
        return IDOK;
    });
}

int PathPrompt(QWidget* owner, Prompt& p) {
    const std::string filter = p.text;
    const int answer = FileDialogPrompt(owner, p);
    p.text = filter;
    return answer;
}

int FilePrompt(QWidget* owner, bool save, const std::string& filter, const std::string& ext,
               std::string& path) {
    Prompt p;
    p.kind = save ? Prompt::FileSave : Prompt::FileOpen;
    p.text = filter;
    p.path = path;
    const int answer = PathPrompt(owner, p);
    if (answer != IDOK || p.path.empty()) return IDCANCEL;
    path = p.path;
    // The default extension for a name without one (a dot in a folder name does not count).
    const std::size_t slash = path.find_last_of("\\/"), dot = path.find_last_of('.');
    if (!ext.empty() && (dot == std::string::npos || (slash != std::string::npos && dot < slash)))
        path += "." + ext;
    return IDOK;
}

int FolderPrompt(QWidget* owner, std::string& path) {
    Prompt p;
    p.kind = Prompt::Folder;
    p.caption = "Folder";
    p.path = path;
    const int answer = PathPrompt(owner, p);
    if (answer != IDOK || p.path.empty()) return IDCANCEL;
    path = p.path;
    return IDOK;
}

} // namespace qor::ui
