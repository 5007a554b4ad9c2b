// File and folder prompts: the prompt service's scripted answers first, else the system's file dialog.
#include <QFileDialog>
#include <QStringList>

#include "qor/os/paths.h"
#include "qor/ui/message.h"

namespace qor::ui {

int PathPrompt(QWidget* owner, Prompt& p) {
    return PromptService::run(p, [&]() -> int {
        QFileDialog dialog(owner, QString::fromStdString(p.caption),
                           QString::fromStdString(os::NativePath(p.path)));
        if (p.kind == Prompt::Folder) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
        } else {
            // "A (*.a)|*.a|B (*.b)|*.b||": the descriptions carry the patterns Qt needs.
            QStringList filters;
            const QStringList parts = QString::fromStdString(p.text).split('|');
            for (int i = 0; i + 1 < parts.size(); i += 2)
                if (!parts[i].isEmpty()) filters << parts[i];
            const bool save = p.kind == Prompt::FileSave;
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            dialog.setNameFilters(filters);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
        p.path = dialog.selectedFiles().front().toStdString();
        return IDOK;
    });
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

} // namespace qor::ui
