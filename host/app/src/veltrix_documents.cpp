// Documents as the program handles them: open (prompt, commander, recent files), save and save
// as with their formats, print; the file prompts and the "cannot open" message.
#include "veltrix_app.h"

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "documents.h"
#include "localizer.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"
#include "qor/ui/file_prompt.h"
#include "qor/ui/frame.h"
#include "qor/ui/message.h"
#include "qor/ui/print.h"
#include "recent_files.h"
#include "save_formats.h"
#include "veltrix_app_parts.h"

namespace qor::app {

namespace ui = qor::ui;

std::string CannotOpenText(UiLocalizer& loc, const std::string& path, bool fromRecentList,
                           const std::string& reason) {
    const auto s = qor::os::FindString(nullptr, 12350);
    std::string text = loc.TranslateApplication(s ? *s : std::string("Cannot open %1."));
    std::string rest;
    const size_t lf = text.find('\n');
    if (lf != std::string::npos) {
        if (fromRecentList) rest = text.substr(lf);
        text.resize(lf);
    }
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, path);
    std::string why = reason;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
        why.pop_back();
    if (!why.empty()) text += "\n" + why;
    return text + rest;
}

int RunFilePrompt(ui::Prompt& p, QWidget* owner) {
    // The UI library's prompt: its columns fit what they show, and it keeps to its screen.
    return ui::FileDialogPrompt(owner, p);
}

void VeltrixApp::FlushRecentFile() {
    if (!commands_) return;
    const std::string file = commands_->takeRecentFile();
    if (!file.empty()) AddToRecentFileList(file);
}

HResult VeltrixApp::OpenNewDocument(IQorObject*) {
    return docs_ ? docs_->OpenNew() : kFail;
}
HResult VeltrixApp::ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                                   IQorObject** area) {
    return docs_ ? docs_->Manage(document, mode, archive, area) : kFail;
}
HResult VeltrixApp::SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) {
    if (!docs_ || !objects || count <= 0) return kFail;
    std::string target = path ? path : "";
    if (target.empty()) {
        ui::Prompt p;
        p.kind = ui::Prompt::FileSave;
        p.caption = "Save As";
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) != ui::IDOK || p.path.empty()) return kFail;
        target = p.path;
    }
    const std::string native = qor::os::NativePath(target);
    const HResult r = docs_->SaveDocumentOf(native, objects, count);
    if (Succeeded(r)) AddToRecentFileList(native);
    return r;
}

HResult VeltrixApp::OpenDocumentFile(const std::string& path) {
    // What a reader says on the message bar while it refuses the file is the box's reason.
    openReason_.clear();
    opening_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{opening_};
    // A commander may take the file first (command 57631 with the name).
    const char* text = path.c_str();
    if (Succeeded(kernel_->OnCommand(57631, &text))) return kOk;
    if (!docs_) return kFail;
    const std::string native = qor::os::NativePath(path);
    const HResult r = docs_->OpenFile(native);
    if (Succeeded(r)) {
        AddToRecentFileList(native);
        return r;
    }
    if (openReason_.empty()) {
        // No reader said why: what can be told of the file itself.
        std::error_code ec;
        const auto status = std::filesystem::status(native, ec);
        if (ec || !std::filesystem::exists(status))
            openReason_ = "The file does not exist.";
        else if (!std::filesystem::is_regular_file(status))
            openReason_ = "It is no file.";
        else if (std::FILE* f = std::fopen(native.c_str(), "rb")) {
            std::fclose(f);
            openReason_ = "No reader of the program knows its format, or the file is damaged.";
        } else
            openReason_ = std::string("The file cannot be read: ") + std::strerror(errno) + ".";
    }
    return r;
}

std::string VeltrixApp::OpenRefusal(const std::string& path, bool fromRecentList) {
    return CannotOpenText(*loc_, path, fromRecentList, openReason_);
}

std::string VeltrixApp::OpenFilters() {
    // Every file first; then the read descriptions of the file filters ("Grams (*.spc)").
    std::string filters = "All files (*)";
    const char* value = nullptr;
    for (std::int32_t i = 0; kernel_; ++i) {
        IQorObject* object = nullptr;
        if (Failed(kernel_->GetRegistration("FileManager", &value, i, nullptr, &object, nullptr, nullptr,
                                            nullptr)))
            break;
        const char* open = nullptr;
        if (!object ||
            Failed(static_cast<IQorFileFilter*>(object)->GetFilterInfo(&open, nullptr, nullptr, nullptr, 0, 0,
                                                                       0)) ||
            !open)
            continue;
        const std::string_view text(open);
        filters += ";;" + std::string(text.substr(0, text.find('|')));
    }
    return filters;
}

void VeltrixApp::AddToRecentFileList(const std::string& path) {
    if (!recent_ || path.empty()) return;
    recent_->Add(path);
    recent_->Write();
    if (frame_) recent_->UpdateMenu(frame_->menuBar());
}

HResult VeltrixApp::OpenRecentFile(int index) {
    if (!recent_ || index < 0 || index >= int(recent_->files().size())) return kFail;
    const std::string path = recent_->files()[size_t(index)];
    const HResult r = OpenDocumentFile(path);
    if (Succeeded(r)) return r;
    // The file is gone or unreadable: say so, and it leaves the list.
    ui::PromptService::messageBox(frame_ ? frame_->window() : nullptr, OpenRefusal(path, true), "Veltrix",
                                  ui::MB_OK | ui::MB_ICONEXCLAMATION);
    const auto& files = recent_->files();
    const auto it = std::find(files.begin(), files.end(), path);
    if (it != files.end()) recent_->Remove(int(it - files.begin()));
    recent_->Write();
    if (frame_) recent_->UpdateMenu(frame_->menuBar());
    return r;
}

HResult VeltrixApp::SaveActiveDocument(bool askName) {
    Document* doc = docs_ ? docs_->saveTarget() : nullptr;
    if (!doc) return kFail;
    IQorObject** list = nullptr;
    std::int32_t count = 0;
    if (doc->area) static_cast<IQorArea*>(doc->area)->GetDataList(&list, &count);
    const std::vector<SaveFormat> formats = SaveFormats(*kernel_, list, count);
    // Save writes the document's file in the format it was written in (a file of an unknown
    // extension that the program wrote itself is a document); otherwise, and for Save As, the
    // dialog asks.
    std::string path = doc->path;
    const SaveFormat* format = nullptr;
    if (!path.empty()) {
        if (!doc->format.empty()) {
            for (const SaveFormat& f : formats)
                if (f.filterName == doc->format) format = &f;
        } else {
            format = FormatByExtension(formats, path);
            if (!format) format = &formats.front();
        }
        if (format && !format->offered) format = nullptr;
    }
    IQorObject* active = nullptr;
    if (doc->area) static_cast<IQorArea*>(doc->area)->GetActiveData(&active);
    const char* file = nullptr;
    const char* title = nullptr;
    if (active) kernel_->GetObjectInfo(active, nullptr, nullptr, nullptr, nullptr, &title, &file, nullptr);
    // The proposal: the document's file, else the file its data came from, else a name made of
    // the data's title.
    if (path.empty() && file && *file) path = qor::os::NativePath(file);
    if (askName || !format) {
        ui::Prompt p;
        p.kind = ui::Prompt::FileSave;
        p.caption = "Save As";
        // A name of its own starts in the folder used last (the latest file opened or saved),
        // else in the data folder; never in the program's.
        if (path.empty()) {
            std::string folder;
            std::error_code ec;
            if (recent_ && !recent_->files().empty())
                folder = std::filesystem::path(recent_->files().front()).parent_path().string();
            if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = qor::os::DataRoot();
            path =
                (std::filesystem::path(folder) / (FileNameFromTitle(title ? title : "") + kDocumentExtension))
                    .string();
        }
        p.path = path;
        // The format of the proposal comes first: the dialog starts on it.
        const SaveFormat* proposed = FormatByExtension(formats, p.path);
        p.text = DialogFilters(formats, proposed && proposed->offered ? proposed : &formats.front());
        if (RunFilePrompt(p, frame_ ? frame_->window() : nullptr) != ui::IDOK || p.path.empty()) return kFail;
        path = qor::os::NativePath(p.path);
        format = ChooseFormat(formats, path, p.text.substr(0, p.text.find(";;")));
    }
    const HResult r = format ? docs_->SaveDocumentAs(doc, path, format->filter, format->filterName) : kFail;
    if (Succeeded(r)) {
        AddToRecentFileList(path);
        docs_->UpdateCaptions();
        kernel_->TraceLog("Saved", path.c_str(), 0, 0);
    } else {
        const auto s = qor::os::FindString(nullptr, 12352);
        std::string text = loc_->TranslateApplication(s ? *s : std::string("Cannot save %1."));
        const size_t at = text.find("%1");
        if (at != std::string::npos) text.replace(at, 2, path);
        // The box says why, when the format or the folder explains it.
        const std::string why = SaveFailureReason(format, path);
        if (!why.empty()) text += "\n" + loc_->TranslateApplication(why);
        kernel_->TraceLog("Cannot save", (path + (why.empty() ? "" : " " + why)).c_str(), 0, 0);
        ui::PromptService::messageBox(frame_->window(), text, "Veltrix", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    return r;
}

int VeltrixApp::PrintActiveView(bool preview) {
    Document* doc = docs_ ? docs_->activeDocument() : nullptr;
    if (!doc || !doc->frame) return 0;
    // The job takes the child frame's title (without the modified mark).
    std::string title = doc->frame->windowTitle().toStdString();
    if (title.size() > 2 && title.compare(title.size() - 2, 2, " *") == 0) title.resize(title.size() - 2);
    if (title.empty()) title = "Veltrix";
    QWidget* client = doc->frame->widget() ? doc->frame->widget() : doc->view;
    const ui::PrintJob job = ui::WidgetPrintJob(client, title);
    const int answer = preview ? ui::PrintPreview(job, frame_->window()) : ui::Print(job, frame_->window());
    // The run's log: what was printed, or that it was not.
    kernel_->TraceLog(preview ? "Print preview" : "Print",
                      (title + (answer == ui::IDOK       ? ": printed"
                                : answer == ui::IDCANCEL ? ": cancelled"
                                                         : ": failed"))
                          .c_str(),
                      answer, 0);
    return answer;
}
HResult VeltrixApp::SaveModifiedObject(IQorObject* object) {
    return docs_ ? docs_->SaveModified(object) : kOk;
}

} // namespace qor::app
