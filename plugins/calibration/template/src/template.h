#pragma once
// QorTemplate: "Commander.Template", the acquisition template slots, their files and apply.

#include <string>
#include <vector>

#include "qor/sdk/object_base.h"

namespace qor::templates {

inline constexpr int kSlots = 23;

class TemplateCommander : public sdk::CommanderBase {
public:
    TemplateCommander();
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult Exec(const char* command, Word a1, Word a2, Word a3) override;

    enum class Mode { Current, New };
    enum class FileOp { Load, Save, Notify };
    HResult ShowTemplateDialog(std::string* path, Mode mode);
    HResult LoadSaveObjects(FileOp op, const std::string& path, bool makeCurrent);
    void SetTemplateFile(const std::string& path);
    // 1 done, 0 cancelled, E_FAIL on a refused save.
    HResult BrowseTemplateFile(bool load);
    std::string ResolveDialogFolder();
    void TransferParameters(bool apply);
    void TransferExtraMotors(bool apply);
    void ReadCurrentState();
    void ApplyTemplate();
    HResult PutParam(std::int32_t index, Word value);
    HResult GetParam(std::int32_t index, Word value);

    std::int32_t ti[kSlots] = {};
    double td[kSlots] = {};
    std::string ts[kSlots];
    std::vector<std::string> extraName;
    std::vector<std::uint32_t> extraType;
    std::vector<double> extraValue;

    std::string templateFolder, currentPath, caption, dialogFolder, fileTitle;
};

// "MakeParentFolders": creates every folder before a separator of the path; the text after the
// last separator is not created. 0, or E_FAIL when a folder cannot be made.
HResult MakeParentFolders(const std::string& path);
// The root folder of the kernel (STATUS_MODE text) with its separator, or the fallback.
std::string InstallFolder(const char* fallback);

} // namespace qor::templates

namespace qor::templates {
// Runs the modal template dialog; ui::IDOK when closed with "Apply".
int RunTemplateDialog(TemplateCommander* commander);
// A file prompt (open or save) with a filter "Desc (*.x)|*.x||"; empty when cancelled.
std::string AskFile(bool open, const std::string& filter, const std::string& initial);
} // namespace qor::templates
