// QorVbsFunc: shared declarations of the module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qor/com/dispatch.h"
#include "qor/editor/scripter.h"
#include "qor/sdk/object_base.h"

class QWidget;

namespace qor::vbsfunc {

// Late-bound use of one COM object: created by ProgID, its members read from its type
// information, called by name with arguments converted to the declared parameter types.
class AutomationCaller {
public:
    struct Member {
        std::string name;
        DISPID id = DISPID_UNKNOWN;
        WORD kind = DISPATCH_METHOD;
        std::vector<VARTYPE> params; // declared types, in order (the return value left out)
        VARIANT result;
    };
    AutomationCaller();
    ~AutomationCaller();
    AutomationCaller(const AutomationCaller&) = delete;
    AutomationCaller& operator=(const AutomationCaller&) = delete;

    // True only when the object is created and its type information read.
    bool Create(const std::string& progId, DWORD context);
    // Calls a member (exact name and kind); the arguments in their natural order. E_FAIL when
    // the member does not exist; the result stays in the member.
    HRESULT Call(const std::string& name, WORD kind, const std::vector<VARIANT>& args);
    IDispatch* Dispatch() const { return dispatch_; }
    const std::vector<Member>& Members() const { return members_; }
    const EXCEPINFO& LastException() const { return exception_; }

private:
    void ClearException();
    IDispatch* dispatch_ = nullptr;
    std::vector<Member> members_;
    EXCEPINFO exception_{};
};

class ComObjectsDialog;

class VbsFuncCommander : public sdk::CommanderBase {
public:
    VbsFuncCommander();
    ~VbsFuncCommander() override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* flags) override;

    std::string scriptPath;
    std::vector<std::string> arrayComObjects;

    // The steps, public for the dialog.
    HResult LoadList();
    HResult CreateObjects();
    IQorObject* table() const { return table_; }
    bool EditorHasFocus() const;
    editor::CScripter& scripter() { return scripter_; }
    const std::vector<std::unique_ptr<AutomationCaller>>& callers() const { return callers_; }

private:
    HResult Engine();
    void ReleaseCallers();
    editor::CScripter scripter_;
    IQorObject* table_ = nullptr;
    std::vector<std::unique_ptr<AutomationCaller>> callers_;
    ComObjectsDialog* dialog_ = nullptr;
};

// The "COM objects" dialog (16001): the table of names and ProgIDs, edited in place.
class ComObjectsDialog;
ComObjectsDialog* MakeComObjectsDialog(VbsFuncCommander* owner);
void DeleteComObjectsDialog(ComObjectsDialog* dialog);
int RunComObjectsDialog(ComObjectsDialog& dialog);

// A filled row of the COM objects table: the name the script knows and the ProgID.
struct ComObjectRow {
    std::string name, progId;
};
// The rows of the table (a Table object; null for none) whose name and ProgID are both given,
// in order.
std::vector<ComObjectRow> ComObjectRows(IQorObject* table);

inline constexpr const char* kSeparator = " _@_ ";
inline constexpr std::int32_t kCopy = 57634, kCut = 57635, kPaste = 57637;

} // namespace qor::vbsfunc
