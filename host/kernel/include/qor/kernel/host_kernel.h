#pragma once
// HostKernel: the plug-in host kernel. One object, created by the host program on its main
// thread (the kernel thread) and destroyed when it exits. Headless: windows, message boxes,
// menus and commands go through IKernelUi; undo, units, treatments and extraction through
// IKernelDataServices (kernel_ui.h).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/kernel_ui.h"
#include "qor/os/sync.h"
#include "qor/qor.h"

namespace qor {

struct KernelState;

class HostKernel : public IHostKernel {
public:
    HostKernel();
    HostKernel(const HostKernel&) = delete;
    HostKernel& operator=(const HostKernel&) = delete;
    virtual ~HostKernel(); // slot 65
    // Slot 66 (main program only): forwarded to IKernelUi::ManageViewArea.
    virtual HResult ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                                   IQorObject** area);

    // ---- IHostKernel -------------------------------------------------------------------
    HResult CreateObject(const char* name, const char* instance, IQorObject** object, IQorObject* parent,
                         std::int32_t* id, const char* title, const char* filePath,
                         IQorObject* origin) override;
    HResult FindObject(const char* name, const char* instance, IQorObject** object, IQorObject* parent,
                       std::int32_t* id) override;
    HResult LookupObject(const char* name, const char* instance, const std::int32_t* idFilter,
                         IQorObject** object, IQorObject* parent, const std::int32_t* skip) override;
    HResult SetObjectParent(IQorObject* object, IQorObject* parent, Word ignored) override;
    HResult ShowObject(IQorObject* object) override;
    HResult UpdateObject(IQorObject* object, std::uint32_t flags, void* hint) override;
    HResult GetObjectInfo(IQorObject* object, std::int32_t* id, const char** name, const char** instance,
                          IQorObject** parent, const char** title, const char** filePath,
                          const char** origin) override;
    HResult SetObjectInfo(IQorObject* object, const char* name, const char* instance, IQorObject* parent,
                          const char* title, const char* filePath, const char* origin) override;
    HResult GetActiveObject(IQorObject** object, std::int32_t* id, const char* kindPrefix) override;
    HResult SetActiveObject(IQorObject* object, std::int32_t mode) override;
    HResult GetActiveArea(IQorObject** area, std::int32_t* id) override;
    HResult SetActiveArea(IQorObject* area) override;
    HResult ControlProcess(IQorObject* process, std::int32_t mode) override;
    HResult MoveMotor(const char* motor, double value, const char* unit, std::uint32_t flags,
                      Word word) override;
    HResult MoveMotors(const char* motor1, double value1, const char* unit1, const char* motor2,
                       double value2, const char* unit2, const char* motor3, double value3, const char* unit3,
                       std::uint32_t flags, Word word) override;
    HResult GetMotorPosition(const char* motor, double* value, const char** unit, std::int32_t* positionIndex,
                             std::uint32_t flags, const char** positionText, IQorObject** controller,
                             std::int32_t* motorIndex, std::uint32_t* status, std::int32_t motorNumber,
                             const char** motorName) override;
    HResult GetMoveStatus(std::int32_t moveId, std::int32_t* busy, std::int32_t* percent,
                          Word reason) override;
    HResult RegisterParam(IQorObject* owner, const char* name, void* storage, std::uint32_t flags,
                          std::int32_t count) override;
    HResult GetParam(IQorObject* owner, const char* name, void* out, std::uint32_t flags,
                     IQorObject* indexObject, std::int32_t* count, std::uint32_t requiredFlags) override;
    HResult NotifyParamsChanged(IQorObject* object, Word ignored, std::uint32_t flags) override;
    HResult UnregisterParam(IQorObject* owner, const char* name) override;
    HResult WriteIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                     std::int32_t count, const char* iniFile, const char* section) override;
    HResult ReadIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                    std::int32_t count, const char* iniFile, const char* section) override;
    HResult LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                         std::uint32_t flags, const char* title) override;
    HResult UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 IQorObject* commander) override;
    HResult DestroyObject(IQorObject* object) override;
    HResult AddRegistration(const char* key, const char* value, std::int32_t number, std::int32_t priority,
                            ModuleInstance module) override;
    HResult GetRegistration(const char* key, const char** value, std::int32_t index, std::int32_t* number,
                            IQorObject** object, IQorObject* parent, ModuleInstance* module,
                            std::int32_t* priority) override;
    HResult Undo(IQorObject** object) override;
    HResult Redo(IQorObject** object) override;
    HResult RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) override;
    HResult GetUndoState(std::uint32_t* flags, IQorObject** object) override;
    [[nodiscard]] HResult SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags,
                                        Word word) override;
    HResult DuplicateObject(IQorObject* object, IQorObject** newObject, IQorObject* parent) override;
    HResult CopyObjectData(IQorObject* source, IQorObject** destination, IQorObject* parent) override;
    HResult SetCommandHandler(IQorObject* object, std::int32_t firstId, std::int32_t lastId) override;
    HResult GetCursor(std::int32_t type, CursorHandle* cursor) override;
    HResult ConvertUnit(double* values, const char* unit, std::int32_t direction, std::int32_t count,
                        Word context, Word unused, const char* otherUnit) override;
    HResult GetViewUnit(const char** unit, const char* kind) override;
    HResult SetViewUnit(const char* unit, std::int32_t which) override;
    HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                        const char* name) override;
    HResult AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                        std::int32_t count) override;
    HResult SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) override;
    HResult ReportError(IQorObject* object, std::int32_t stringId, const char* format, ReportArg arg1,
                        ReportArg arg2, std::int32_t ask) override;
    HResult SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                           std::int32_t resourceId, const char* resourceName) override;
    HResult GetStatus(std::int32_t type, std::int32_t* value, Word* pointer, const char** text) override;
    HResult SetStatus(std::int32_t type, std::int32_t value, Word pointer, Word extra) override;
    HResult ShowHelp(Word word, const char* topic, Word w3, Word w4) override;
    HResult OnCommand(std::int32_t id, const char** text) override;
    HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui) override;
    HResult StartMove(IQorObject* controller, std::int32_t motorIndex, double startStep,
                      double targetStep) override;
    HResult ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word unused,
                          std::int32_t* treaterId, Word w6, Word w7) override;
    HResult SetStatusText(std::int32_t type, const char* text, std::int32_t value,
                          std::int32_t pane) override;
    HResult AddHistory(IQorObject* changed, IQorObject* data, const char* operation, const char* parameter,
                       std::uint32_t flags, std::int32_t* undoId, const char* const* extraNames,
                       const char* const* extraValues, std::int32_t extraCount) override;
    HResult ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                        const std::int32_t* keptDimensions, std::int32_t keptCount, std::int32_t* lastSlice,
                        std::int32_t* resultId, const char* instance, const char* title, std::uint32_t flags,
                        std::int32_t* fourth, std::int32_t* created) override;
    HResult AccessDialogResult(std::int32_t* value, std::int32_t set) override;
    HResult GetTempFile(const char** path) override;
    HResult LinkObjects(IQorObject* dependent, IQorObject* source, std::int32_t mode) override;
    HResult UpdateLinkedObjects(IQorObject* source) override;
    HResult GetIniFileName(const char** path, std::uint32_t flags) override;
    HResult GetUserInfo(const char** user, const char** levelName, std::int32_t* level,
                        Word ignored) override;
    HResult SetUserInfo(const char* user, const char* levelName, const std::int32_t* level,
                        Word ignored) override;
    HResult GetCommandString(std::int32_t id, std::string* text, std::int32_t part) override;
    HResult RelayToolTipMessage(const void* message) override;
    HResult ShowObjectEx(IQorObject* object, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7,
                         std::int32_t* option) override;

    // ---- the host program's operations -------------------------------------------------
    // Records the built-in creator, error-display function, application name and root
    // folder, scans the plug-in tree from the root folder and initialises the modules with
    // the registration strings from firstRegistrationId (2000 in the main program). Returns 1.
    int InitApplication(const char* rootFolder, const char* applicationName, QorCreatorFn builtinCreator,
                        QorErrorDisplayFn errorDisplay, std::int32_t firstRegistrationId);
    // One idle pass. more: set to 1 when another pass is wanted soon (the caller clears it);
    // progress (may be null): largest process progress; wait (may be null): smallest wait.
    HResult OnIdle(std::int32_t* more, std::int32_t* progress, Word context, std::int32_t* wait);
    // Fills a container window with the child windows of the commanders registered under
    // `key`; returns the number of child windows created.
    std::int32_t CreateWidgets(WindowHandle bar, const char* key, std::int32_t layoutWord1,
                               std::int32_t layoutWord2, std::int32_t* size, std::int32_t direction,
                               std::int32_t flag, const std::int32_t* layoutBlock, Word option);
    // Debug trace line (only in Debug mode): "%.2f\t%.2f\t%s\t%s\t%i\t%i\n".
    void TraceLog(const char* message, const char* data, std::int32_t number1, std::int32_t number2);

    // ---- set-up and inspection (host program, UI layer, tests) -------------------------
    void SetUi(IKernelUi* ui); // null = headless defaults; not owned
    IKernelUi& Ui();
    void SetDataServices(IKernelDataServices* services); // not owned
    IKernelDataServices& DataServices();
    void SetHostOptions(std::uint32_t options); // before InitApplication
    std::uint32_t HostOptions() const;
    void SetMode(std::uint32_t mode);
    std::uint32_t Mode() const;
    // Cleared by the interface-language switch: nothing is written to the ini files after.
    void SetWriteParameters(bool on);
    // The trace file (default: the Windows path "c:\debug.txt" under the data root).
    void SetTraceFile(const std::string& path);
    // The run's log, which every trace line reaches in every mode (Debug or not), beside the
    // errors reported and the history rows added: what a user sends when something went
    // wrong. The file is appended to; the caller empties or rotates it at start.
    void SetRunLog(const std::string& path);
    const std::string& ApplicationName() const;
    const std::string& RootFolder() const;
    // The first folder scanned for modules, with a trailing '/'; the folder of the ini files.
    const std::string& PluginRoot() const;

    // Module table, in creator order (paths in case-insensitive order).
    std::size_t ModuleCount() const;
    std::string ModulePath(std::size_t index) const;
    ModuleInstance ModuleHandle(std::size_t index) const; // null until loaded
    std::int32_t ModuleUsage(std::size_t index) const;
    // Loads the module when not loaded yet (with its folder as current folder).
    ModuleInstance LoadModuleAt(std::size_t index);

    // Object table.
    std::size_t ObjectCount() const;
    IQorObject* ObjectAt(std::size_t row) const;
    std::uint32_t ObjectFlagsOf(IQorObject* object) const; // 0 when not in the table
    // The ini section of an object ("Area.Image(0).Painter.Axes(0)"; "Application" for none).
    // objectOnly: the object's own part only (the interface localizer's sections).
    std::string ObjectFullPath(IQorObject* object, bool objectOnly = false);
    // Increments word 0 of the object's info block (its revision counter); null is ignored.
    void TouchObject(IQorObject* object);
    // The parameters an object published, in table order.
    struct ParamInfo {
        std::string name;
        void* storage;
        std::uint32_t flags;
        std::int32_t count;
    };
    std::vector<ParamInfo> ParamsOf(IQorObject* owner) const;
    std::uint32_t ObjectChangeCounter() const;
    // The entries of the "Process" dialog's list: "name:instance" of every process object in
    // table order, then "controller:instance:channel(number)" of every pending motor move.
    std::vector<std::string> FillProcessList() const;

    // The open views (document, area object), in the order they were added. Maintained by
    // the main program's documents; ShowObject asks their areas.
    struct View {
        void* document;
        IQorObject* area;
    };
    void AddView(void* document, IQorObject* area);
    void RemoveViews(void* document);
    std::vector<View> Views() const;
    // The object waiting for a new document (ShowObject found no area); null when none.
    IQorObject* TakePendingObject();
    // The pending view option of ShowObjectEx (null outside it).
    std::int32_t* PendingViewOption() const;
    // Run when a view gets its area: while ShowObjectEx has armed a view option, the area's
    // "Option" parameter (array of unsigned) takes it in element 0; the option is disarmed.
    void ApplyViewOption(IQorObject* area);

    // The last pointer position the UI layer saw (STATUS_POINTER_POS), screen coordinates.
    void SetPointerPosition(std::int32_t x, std::int32_t y);

    // The kernel at `candidate` when it is a kernel alive in this process (compared by address,
    // never dereferenced first); null otherwise. LiveKernels() lists them.
    static HostKernel* FindLive(const void* candidate);
    static std::vector<HostKernel*> LiveKernels();

    // True on the thread that created the kernel.
    bool IsKernelThread() const;
    // The kernel lock (also handed out through STATUS_CRITICAL_SECTION).
    os::CriticalSection& Lock();

private:
    std::unique_ptr<KernelState> s_;
};

} // namespace qor
