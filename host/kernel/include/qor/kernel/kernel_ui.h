#pragma once
// What the headless kernel asks of the layers above it.
//
// IKernelUi: windows, message boxes, menus, commands and translation. The main program
// (platform/ui + host/app) implements it and installs it with HostKernel::SetUi(); tests
// install a scripted one. Every method has a headless default, so an implementation
// overrides what it provides.
//
// IKernelDataServices: undo/redo/snapshots, unit conversion, treatments and data
// extraction, implemented above the data-object module and installed with
// HostKernel::SetDataServices(). The defaults fail with E_FAIL.
//
// Both are called on the kernel thread (or a thread that holds the kernel lock).

#include <string>

#include "qor/qor.h"

namespace qor {

class HostKernel;

class IKernelUi {
public:
    virtual ~IKernelUi() = default;

    // ---- message boxes and bars ---------------------------------------------------------
    enum Buttons { BUTTONS_OK = 0, BUTTONS_OK_CANCEL = 1 };
    // A modal message box; answers 1 (OK) or 2 (Cancel). taskModal: no owner window.
    virtual int MessageBox(const char* text, const char* title, int buttons, bool taskModal) {
        (void)text, (void)title, (void)buttons, (void)taskModal;
        return 1;
    }
    // True once the main frame exists (SetStatusText and pending texts need it).
    virtual bool HasMainFrame() { return false; }
    virtual void SetMessageText(const char* text) { (void)text; }
    // Status-bar pane 1..3 (SetStatusText type 1 with pane 0..2).
    virtual void SetPaneText(int pane, const char* text) { (void)pane, (void)text; }
    virtual void SetProgress(int value) { (void)value; }
    // Enables the Stop button (command 32812) of the main frame's stop toolbar.
    virtual void EnableStopButton() {}
    virtual void SetBusyAnimation(int state) { (void)state; }
    virtual void UpdateMainCaption() {}
    // Idle step 8: adds a file name waiting for the recent-file list.
    virtual void FlushRecentFile() {}

    // ---- input and the message loop -----------------------------------------------------
    // A keyboard or mouse message waits in the kernel thread's queue.
    virtual bool IsInputPending() { return false; }
    // A mouse-button message waits (STATUS_MOUSE_BUTTON).
    virtual bool IsMouseButtonPending() { return false; }
    // Dispatches every waiting message of the calling thread (motor waits).
    virtual void PumpMessages() {}
    // An idle pass in which an object asked for a rest (IDLE_SLEEP) and nothing else is to do:
    // true when the host's loop puts the next pass off by `ms` while it goes on serving events;
    // false and the kernel sleeps the calling thread for `ms` itself.
    virtual bool DelayNextIdle(std::uint32_t ms) {
        (void)ms;
        return false;
    }

    // ---- documents and views ------------------------------------------------------------
    // ShowObject found no area that accepts the object: open a new document window through
    // the first document template; its view takes `pending` (HostKernel::TakePendingObject).
    virtual HResult OpenNewDocument(IQorObject* pending) {
        (void)pending;
        return kFail;
    }
    // Activates the child frame of a view after an area took an object.
    virtual void ActivateView(void* document, IQorObject* area) { (void)document, (void)area; }
    // Slot 66 of HostKernel (ManageViewArea).
    virtual HResult ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                                   IQorObject** area) {
        (void)document, (void)mode, (void)archive, (void)area;
        return kFail;
    }
    virtual HResult SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) {
        (void)path, (void)objects, (void)count;
        return kFail;
    }
    // STATUS_SAVE_MODIFIED: asks whether to save a modified object; the answer is returned.
    virtual HResult SaveModifiedObject(IQorObject* object) {
        (void)object;
        return kOk;
    }
    // STATUS_RESTART with a non-zero value: set the host's restart flag and close the main
    // window. False when the host gave no restart flag.
    virtual bool RequestRestart() { return false; }
    // STATUS_HELP_WINDOW.
    virtual void HelpWindowCommand(int mode, Word pointer, Word extra) {
        (void)mode, (void)pointer, (void)extra;
    }
    // Destruction step 1: the main frame's exit watchdog.
    virtual void StartExitWatchdog() {}
    // What the destruction does now ("Terminate Detector.Orvella"), for the watchdog's report.
    virtual void ExitStep(const char* step) { (void)step; }
    // Destruction steps 5 and 8: cursors, module menus, the dialog icon, tooltip controls.
    virtual void DestroyResources() {}

    // ---- translation (STATUS_TRANSLATE_*) -----------------------------------------------
    virtual void TranslateMenu(MenuHandle menu, const char* name) { (void)menu, (void)name; }
    // The translated text (owned by the localizer, valid until its next translation), or
    // `text` itself.
    virtual const char* TranslateString(const char* text, const char* section) {
        (void)section;
        return text;
    }
    virtual void TranslateStringList(Word list, const char* section) { (void)list, (void)section; }

    // ---- commands, menus, cursors, dialogs (the IHostKernel slots of the UI layer) ------
    virtual HResult LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 std::uint32_t flags, const char* title) {
        (void)window, (void)items, (void)count, (void)flags, (void)title;
        return kOk;
    }
    virtual HResult UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                         IQorObject* commander) {
        (void)window, (void)items, (void)count, (void)commander;
        return kOk;
    }
    virtual HResult SetCommandHandler(IQorObject* object, std::int32_t firstId, std::int32_t lastId) {
        (void)object, (void)firstId, (void)lastId;
        return kOk;
    }
    virtual HResult GetCursor(std::int32_t type, CursorHandle* cursor) {
        (void)type;
        if (cursor) *cursor = nullptr;
        return kOk;
    }
    virtual HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                                const char* name) {
        (void)object, (void)window, (void)flags, (void)name;
        return kOk;
    }
    virtual HResult AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                                std::int32_t count) {
        (void)window, (void)firstStringId, (void)overrides, (void)count;
        return kOk;
    }
    virtual HResult SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                                   std::int32_t resourceId, const char* resourceName) {
        (void)window, (void)controlId, (void)module, (void)resourceId, (void)resourceName;
        return kFail;
    }
    // HostKernel::OnCommand has already counted the command in the change counter.
    virtual HResult OnCommand(std::int32_t id, const char** text) {
        (void)id, (void)text;
        return kFail;
    }
    virtual HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui) {
        (void)id, (void)ui;
        return kFail;
    }
    virtual HResult GetCommandString(std::int32_t id, std::string* text, std::int32_t part) {
        (void)id, (void)text, (void)part;
        return kFail;
    }
    virtual HResult RelayToolTipMessage(const void* message) {
        (void)message;
        return kOk;
    }
    // STATUS_COMMAND_BASE: 34001 + 64 * position of the commander name in the command name
    // table; false when the name is not in it.
    virtual bool CommandBase(const char* commanderName, std::int32_t* base) {
        (void)commanderName, (void)base;
        return false;
    }
};

class IKernelDataServices {
public:
    virtual ~IKernelDataServices() = default;

    virtual HResult Undo(IQorObject** object) {
        (void)object;
        return kFail;
    }
    virtual HResult Redo(IQorObject** object) {
        (void)object;
        return kFail;
    }
    virtual HResult RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) {
        (void)snapshotId, (void)mode;
        return kFail;
    }
    virtual HResult GetUndoState(std::uint32_t* flags, IQorObject** object) {
        if (flags) *flags = 0;
        if (object) *object = nullptr;
        return kOk;
    }
    [[nodiscard]] virtual HResult SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags,
                                                Word word) {
        (void)object, (void)id, (void)flags, (void)word;
        return kFail;
    }
    virtual HResult DuplicateObject(IQorObject* object, IQorObject** newObject, IQorObject* parent) {
        (void)object, (void)newObject, (void)parent;
        return kFail;
    }
    virtual HResult CopyObjectData(IQorObject* source, IQorObject** destination, IQorObject* parent) {
        (void)source, (void)destination, (void)parent;
        return kFail;
    }
    virtual HResult ConvertUnit(double* values, const char* unit, std::int32_t direction, std::int32_t count,
                                Word context, Word unused, const char* otherUnit) {
        (void)values, (void)unit, (void)direction, (void)count, (void)context, (void)unused, (void)otherUnit;
        return kFail;
    }
    virtual HResult GetViewUnit(const char** unit, const char* kind) {
        (void)unit, (void)kind;
        return kFail;
    }
    virtual HResult SetViewUnit(const char* unit, std::int32_t which) {
        (void)unit, (void)which;
        return kFail;
    }
    virtual HResult ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word unused,
                                  std::int32_t* treaterId, Word w6, Word w7) {
        (void)treatment, (void)data, (void)sink, (void)unused, (void)treaterId, (void)w6, (void)w7;
        return kFail;
    }
    virtual HResult ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                                const std::int32_t* keptDimensions, std::int32_t keptCount,
                                std::int32_t* lastSlice, std::int32_t* resultId, const char* instance,
                                const char* title, std::uint32_t flags, std::int32_t* fourth,
                                std::int32_t* created) {
        (void)source, (void)result, (void)slice, (void)keptDimensions, (void)keptCount, (void)lastSlice,
            (void)resultId, (void)instance, (void)title, (void)flags, (void)fourth, (void)created;
        return kFail;
    }
    // DestroyObject step 4: the object leaves the undo history and the snapshot slots.
    virtual void ForgetObject(IQorObject* object) { (void)object; }
    // Kernel destruction step 7: delete the temporary files of the undo history and snapshots.
    virtual void Shutdown() {}
};

} // namespace qor
