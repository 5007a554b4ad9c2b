// "Commander.VbsFunc": the script editor, the main window's Copy, Cut and Paste while the editor
// has the focus, and the COM objects the edited scripts see by name.
#include <QApplication>
#include <QWidget>

#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "vbsfunc.h"

namespace qor::vbsfunc {

namespace {

IHostKernel* K() {
    return sdk::Kernel();
}

bool engineReady = false; // the engine is made once for the module

} // namespace

VbsFuncCommander::VbsFuncCommander() {
    arrayComObjects.push_back(std::string("Veltrix") + kSeparator + "QorActiveX.QorActiveXCtrl.1");
    if (IHostKernel* k = K()) {
        k->RegisterParam(this, "ArrayComObjects", &arrayComObjects, PARAM_STRING | PARAM_ARRAY, 1);
        k->RegisterParam(this, "ScriptPath", &scriptPath, PARAM_STRING, 1);
    }
}

// The engine holds references to the objects, so the script lets go of them first and the callers
// release theirs after that.
VbsFuncCommander::~VbsFuncCommander() {
    scripter_.ResetScript();
    ReleaseCallers();
    DeleteComObjectsDialog(dialog_);
}

void VbsFuncCommander::ReleaseCallers() {
    callers_.clear();
}

// Makes the engine on the first success. A failure leaves the flag false, so the next call tries
// again.
HResult VbsFuncCommander::Engine() {
    if (!engineReady && scripter_.CreateEngine("VBScript")) engineReady = true;
    return engineReady ? kOk : kFail;
}

// Fills the table from the saved list once; later calls return at the first test and keep the rows
// already there. Each entry is a name, the separator and a ProgID.
HResult VbsFuncCommander::LoadList() {
    if (table_) return kOk;
    IHostKernel* k = K();
    IQorObject* t = nullptr;
    HResult r = k->CreateObject("Table", "Peak", &t, nullptr, nullptr, "ComList", nullptr, nullptr);
    if (Failed(r) || !t) return Failed(r) ? r : kFail;
    table_ = t;
    k->ReadIni(this, "ArrayComObjects", &arrayComObjects, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    auto* table = static_cast<IQorTable*>(t);
    // These two strings are the column names under which the cells are written; ComObjectRows
    // reads the same cells back as columns 0 and 1.
    const std::string name = sdk::ModuleString(6), progId = sdk::ModuleString(7);
    std::int32_t row = 0;
    for (const std::string& raw : arrayComObjects) {
        const std::string entry = os::Trim(raw);
        // Splits at the first separator, so a further one would stay part of the ProgID.
        const auto at = entry.find(kSeparator);
        // The row number has not moved yet, so a skipped entry leaves no gap in the table.
        if (at == std::string::npos) continue; // not kept
        const std::string n = entry.substr(0, at), p = entry.substr(at + std::string(kSeparator).size());
        const char* a = n.c_str();
        const char* b = p.c_str();
        table->SetCell(nullptr, &row, name.c_str(), nullptr, &a, CELL_TEXT);
        table->SetCell(nullptr, &row, progId.c_str(), nullptr, &b, CELL_TEXT);
        ++row;
    }
    // One empty row for a new entry.
    const char* empty = "";
    table->SetCell(nullptr, &row, name.c_str(), nullptr, &empty, CELL_TEXT);
    table->SetCell(nullptr, &row, progId.c_str(), nullptr, &empty, CELL_TEXT);
    return CreateObjects();
}

// Gives the complete rows only: one lacking a name or a ProgID is passed over, which also drops
// the empty row kept for a new entry. A null table leaves the row count at 0 and gives an empty
// list.
std::vector<ComObjectRow> ComObjectRows(IQorObject* tableObject) {
    std::vector<ComObjectRow> out;
    auto* table = static_cast<IQorTable*>(tableObject);
    std::int32_t rows = 0, columns = 0;
    if (table) table->GetSize(&rows, &columns);
    for (std::int32_t row = 0; row < rows; ++row) {
        // GetCell takes its indices by address, so each read gets its own copies and the loop
        // counter stays out of reach.
        std::int32_t r0 = row, r1 = row, c0 = 0, c1 = 1;
        // A text read points into the table until its next read: copied at once.
        const char* text = nullptr;
        table->GetCell(nullptr, &r0, nullptr, &c0, &text, CELL_TEXT);
        std::string name = text ? text : "";
        text = nullptr;
        table->GetCell(nullptr, &r1, nullptr, &c1, &text, CELL_TEXT);
        std::string progId = text ? text : "";
        if (name.empty() || progId.empty()) continue;
        out.push_back({std::move(name), std::move(progId)});
    }
    return out;
}

// Rebuilds the script's objects from the table and saves the list. The engine comes first, so that
// without one the current objects and list stay as they are.
HResult VbsFuncCommander::CreateObjects() {
    const HResult r = Engine();
    if (Failed(r)) return r;
    // The script must drop its references before the callers that own the objects are destroyed.
    scripter_.ResetScript();
    ReleaseCallers();
    arrayComObjects.clear();
    for (const ComObjectRow& row : ComObjectRows(table_)) {
        const std::string& n = row.name;
        const std::string& p = row.progId;
        // Added before creation is tried, so an entry whose object cannot be created here is still
        // saved.
        arrayComObjects.push_back(n + kSeparator + p);
        auto caller = std::make_unique<AutomationCaller>();
        if (!caller->Create(p, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)) continue;
        // The object serves the script through this kernel (its address as a number).
        VARIANT root;
        VariantInit(&root);
        root.vt = VT_UI8;
        root.ullVal = reinterpret_cast<std::uintptr_t>(K());
        // Comes before the object is given to the script, so no script code can reach it without
        // the kernel. The result is ignored: an object with no such method is added all the same.
        caller->Call("SetMainRoot", DISPATCH_METHOD, {root});
        scripter_.AddObject(n, caller->Dispatch());
        // The caller has to outlive this loop, since its destructor releases the object and ends
        // its use of COM.
        callers_.push_back(std::move(caller));
    }
    K()->WriteIni(this, "ArrayComObjects", &arrayComObjects, PARAM_STRING | PARAM_ARRAY, 1, nullptr, nullptr);
    return kOk;
}

// The focus sits on the text editor inside the window, so the walk goes up through the parents
// until it meets the window or runs out.
bool VbsFuncCommander::EditorHasFocus() const {
    QWidget* editor = const_cast<editor::CScripter&>(scripter_).EditorWindow();
    if (!editor || !editor->isVisible() || !editor->isEnabled()) return false;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w == editor) return true;
    return false;
}

HResult VbsFuncCommander::OnCommand(std::int32_t command, const char** text) {
    try {
        switch (command) {
        case kCopy:
        case kCut:
        case kPaste:
            if (!EditorHasFocus()) return kFail;
            if (command == kCopy)
                scripter_.Copy();
            else if (command == kCut)
                scripter_.Cut();
            else
                scripter_.Paste();
            return kOk;
        case 1: {
            if (!text || !*text) return kFail;
            // When the list cannot be loaded, the path from an earlier command stays and is the
            // one opened below.
            if (Succeeded(LoadList())) scriptPath = *text;
            // With no such file the previous text stays, and the editor opens anyway.
            if (!scriptPath.empty() && os::FileExists(os::FindPath(scriptPath)))
                scripter_.LoadScriptDirect(os::FindPath(scriptPath));
            scripter_.LaunchEditor();
            return kOk;
        }
        case 2: {
            // Made on first use and kept for later runs; the destructor deletes it.
            if (!dialog_) dialog_ = MakeComObjectsDialog(this);
            if (!dialog_) return kFail;
            // The table must exist before the dialog runs, because the dialog edits it in place of
            // a list of its own.
            const HResult r = LoadList();
            if (Failed(r)) return r;
            // 1 is IDOK; after any other result the objects and the saved list are left alone.
            if (RunComObjectsDialog(*dialog_) == 1) CreateObjects();
            return kOk;
        }
        default:
            return kFail;
        }
    } catch (...) {
        // Nothing of a failure leaves the commander (bad_alloc included).
        return kFail;
    }
}

HResult VbsFuncCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t*) {
    try {
        // Without a UI object there is nothing to enable, so this answers before the focus is even
        // looked at.
        if (!ui) return kOk;
        if (!EditorHasFocus()) return kFail;
        if (command == kCopy || command == kCut || command == kPaste) {
            ui->Enable(true);
            return kOk;
        }
        return kFail;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::vbsfunc
