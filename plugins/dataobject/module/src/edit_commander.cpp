// "Commander.Edit": the data-object module's taker of the frame's commands. It handles Undo,
// Redo and the opening of a named data file; every other frame command is the frame's own.
#include <string_view>
#include <vector>

#include "qor/os/text.h"
#include "working_objects.h"

namespace qor::dataobject {

namespace {
constexpr std::int32_t kOpenNamedFile = 57631;
constexpr std::int32_t kEditUndo = 57643;
constexpr std::int32_t kEditRedo = 57644;

// Whether the open description of a filter, "Title (*.a;*.b)|*.a;*.b", names the file: one of
// the patterns after the bar is "*" followed by the end of the file name (any case).
bool FilterNamesFile(IQorFileFilter* filter, std::string_view path) {
    const char* open = nullptr;
    if (Failed(filter->GetFilterInfo(&open, nullptr, nullptr, nullptr, 0, 0, 0)) || !open) return false;
    const std::string_view text(open);
    const std::size_t bar = text.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view rest = text.substr(bar + 1);
    while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of(";|");
        const std::string_view pattern = os::TrimView(rest.substr(0, cut));
        // "*" and "*.*" name every file: they say nothing about the format.
        if (pattern.size() > 1 && pattern[0] == '*' && pattern != "*.*" &&
            os::IEndsWith(path, pattern.substr(1)))
            return true;
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    return false;
}
} // namespace

// The "FileManager" filters whose file patterns name the file read it, in registration order,
// until one knows its format; what it read is shown. E_FAIL when none read it, so that the
// program can try its own document format (and tell the user when that fails too).
HResult EditCommander::OpenDataFile(const char* path) {
    if (!path || !*path) return kFail;
    IHostKernel* k = sdk::Kernel();
    const char* value = nullptr;
    for (std::int32_t i = 0;; ++i) {
        IQorObject* object = nullptr;
        if (Failed(k->GetRegistration("FileManager", &value, i, nullptr, &object, nullptr, nullptr, nullptr)))
            break;
        auto* filter = static_cast<IQorFileFilter*>(object);
        if (!filter || !FilterNamesFile(filter, path)) continue;
        std::int32_t wrongFormat = 0;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        const HResult hr = filter->ReadFile(path, &wrongFormat, &list, &count);
        if (Succeeded(hr) && list && count > 0) {
            for (std::int32_t n = 0; n < count; ++n) {
                if (!list[n]) continue;
                // What was just read equals its file: it is known by that file (a format that
                // stores no file name leaves none) and unchanged since saved.
                const char* file = nullptr;
                k->GetObjectInfo(list[n], nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
                if (!file || !*file)
                    k->SetObjectInfo(list[n], nullptr, nullptr, nullptr, nullptr, path, value);
                InfoBlock* info = nullptr;
                if (Succeeded(list[n]->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) && info)
                    info->words[0] = 0;
                k->ShowObject(list[n]);
            }
            return kOk;
        }
        if (!wrongFormat) return kFail; // the filter knew the file and could not read it
    }
    return kFail;
}

HResult EditCommander::OnCommand(std::int32_t command, const char** text) {
    switch (command) {
    case kEditUndo:
        sdk::Kernel()->Undo(nullptr);
        return kOk;
    case kEditRedo:
        sdk::Kernel()->Redo(nullptr);
        return kOk;
    case kOpenNamedFile:
        return OpenDataFile(text ? *text : nullptr);
    default:
        return kFail; // the frame's own command
    }
}

HResult EditCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    if (command != kEditUndo && command != kEditRedo) return kFail;
    if (!ui) return kOk;
    std::uint32_t flags = 0;
    sdk::Kernel()->GetUndoState(&flags, nullptr);
    ui->Enable(command == kEditUndo ? (flags & 1) != 0 : (flags & 2) != 0);
    if (state) *state = 4;
    return kOk;
}

} // namespace qor::dataobject
