#pragma once
// IHostKernel: the one interface through which plug-in objects reach each other and the
// host. 65 operations in fixed slot order; no virtual destructor (the kernel is owned by the
// host program). Every operation returns 0 (or positive) on success, negative on failure.
// An out pointer that is null means "not wanted"; a null name, instance or parent in a
// search matches any.

#include <string>

#include "qor/kinds.h"

namespace qor {

// ---------------------------------------------------------------------------------------
// ObjectFlags: the flag word of an object row.
using ObjectFlags = std::uint32_t;
inline constexpr std::uint32_t OBJ_DATAMATRIX = 0x1; // name is exactly "DataMatrix"
inline constexpr std::uint32_t OBJ_PROCESS = 0x2;    // name begins with "Process"
inline constexpr std::uint32_t OBJ_CONTROLLER = 0x4; // "Controller"
inline constexpr std::uint32_t OBJ_COMMANDER = 0x8;  // "Commander"
inline constexpr std::uint32_t OBJ_PAINTER = 0x10;   // "Painter" (always with OBJ_SAVE_IF_CHANGED)
inline constexpr std::uint32_t OBJ_AREA = 0x20;      // "Area" (always with OBJ_NO_RESET)
inline constexpr std::uint32_t OBJ_KIND_MASK = 0xFF;
inline constexpr std::uint32_t OBJ_RELEASED = 0x100; // destruction requested; the next idle pass releases it
inline constexpr std::uint32_t OBJ_SAVE_IF_CHANGED = 0x200; // parameters written only when OBJ_CHANGED
inline constexpr std::uint32_t OBJ_CHANGED = 0x400;
inline constexpr std::uint32_t OBJ_NO_RESET = 0x800;  // not reset before a document is loaded
inline constexpr std::uint32_t OBJ_DISABLED = 0x1000; // a controller that motor lookups skip

// ---------------------------------------------------------------------------------------
// ParamType (low byte of the parameter flags) and the storage it points at.
//   fixed storage: `count` elements;  with PARAM_ARRAY: a std::vector of the element type.
using ParamType = std::uint32_t;
inline constexpr std::uint32_t PARAM_STRING = 1; // std::string[count]           | std::vector<std::string>
inline constexpr std::uint32_t PARAM_BINARY = 2; // count bytes                   | -
inline constexpr std::uint32_t PARAM_UINT32 = 3; // std::uint32_t[count]          | std::vector<std::uint32_t>
inline constexpr std::uint32_t PARAM_INT32 = 4;  // std::int32_t[count]           | -
inline constexpr std::uint32_t PARAM_FLOAT = 5;  // float[count]                  | std::vector<float>
inline constexpr std::uint32_t PARAM_DOUBLE = 6; // double[count]                 | std::vector<double>
inline constexpr std::uint32_t PARAM_RECORD16 = 7; // Record16[count]               | std::vector<Record16>
inline constexpr std::uint32_t PARAM_RECORD12 = 8; // Record12[count]               | std::vector<Record12>
inline constexpr std::uint32_t PARAM_LOGFONT = 9;  // 60-byte LOGFONT[count]        | -
inline constexpr std::uint32_t PARAM_RECORD16_LIST =
    10; // (array only)                 | std::vector<Record16>
inline constexpr std::uint32_t PARAM_OBJECT_LIST =
    11; // IQorObject*[count]            | std::vector<IQorObject*>
inline constexpr std::uint32_t PARAM_TYPE_MASK = 0xFF;

using ParamFlags = std::uint32_t;
inline constexpr std::uint32_t PARAM_ARRAY = 0x10000; // storage is a std::vector; count forced to 1
inline constexpr std::uint32_t PARAM_FOLLOWS_LIST =
    0x20000; // parallel to an earlier array PARAM_OBJECT_LIST of the owner
inline constexpr std::uint32_t PARAM_LIST_INDEX = 0x40000; // with PARAM_FOLLOWS_LIST: an index into that list
inline constexpr std::uint32_t PARAM_KERNEL_STORAGE =
    0x80000; // one storage per name+flags+count, owned by the kernel;
// the storage argument is the address of the caller's pointer
inline constexpr std::uint32_t PARAM_SHARED = 0x100000; // kept equal across objects (same name and flags)
inline constexpr std::uint32_t PARAM_COPY_OUT =
    0x200000; // GetParam only: copy the value instead of the pointer
inline constexpr std::uint32_t PARAM_CONFIG_INI = 0x1000000;   // "QorConfig.ini"
inline constexpr std::uint32_t PARAM_STATUS_INI = 0x2000000;   // "QorStatus.ini"
inline constexpr std::uint32_t PARAM_TEMP_INI = 0x8000000;     // the kernel's temporary ini file
inline constexpr std::uint32_t PARAM_NO_INI = 0x10000000;      // never persisted
inline constexpr std::uint32_t PARAM_DEFAULT_INI = 0x20000000; // member of the default set ("QorDefault.ini")
inline constexpr std::uint32_t PARAM_SIMPLE_INI = 0x40000000;  // "QorSimple.ini"
inline constexpr std::uint32_t PARAM_NO_INSTANCE =
    0x80000000; // whole-object read with every instance number 0

// ---------------------------------------------------------------------------------------
// StatusType: first argument of GetStatus / SetStatus.
enum StatusType : std::int32_t {
    STATUS_BUSY = 0,              // state word | 1 process exists | 2 moves pending | 4 paused
    STATUS_MOUSE_BUTTON = 1,      // 1 when a mouse-button message waits
    STATUS_POINTER_POS = 2,       // y in the high 16 bits, x in the low 16 bits
    STATUS_MODE = 7,              // mode word (MODE_*); text = root directory
    STATUS_STATE = 8,             // state word; 0x40 lock, 0x80 stop requested
    STATUS_BUILTIN_CREATOR = 9,   // pointer = QorCreatorFn
    STATUS_CRITICAL_SECTION = 10, // pointer = qor::os::CriticalSection* (recursive)
    STATUS_ACQ_END_TICK = 11,     // SetStatus: pointer -> std::uint32_t tick
    STATUS_COMMAND_BASE = 12,     // in: text = commander name; out: pointer = 34001 + 64 * k
    STATUS_USER_LEVEL = 13,       // text = application name
    STATUS_CHANGE_COUNT = 14,     // value = change counter; pointer = move counter
    STATUS_TRANSLATE_MENU = 15,
    STATUS_TRANSLATE_STRING = 16,
    STATUS_TRANSLATE_LIST = 17,
    STATUS_BUSY_ANIMATION = 19,
    STATUS_SWAP_OBJECTS = 20,   // pointer and extra: two objects
    STATUS_DISABLE_OBJECT = 21, // pointer = object; value 0 enables
    STATUS_RESTART = 22,
    STATUS_SAVE_MODIFIED = 23,
    STATUS_HELP_WINDOW = 24, // extra = module instance
    STATUS_LIMIT_ERRORS = 25,
    STATUS_HOST_OPTIONS = 26,
    STATUS_TRACE = 28, // pointer = message text, value = first number
};

inline constexpr std::uint32_t MODE_DEBUG = 1;
inline constexpr std::uint32_t MODE_SERVICE = 2;
inline constexpr std::uint32_t MODE_TREATMENT = 4;
inline constexpr std::uint32_t STATE_LOCKED = 0x40;
inline constexpr std::uint32_t STATE_STOP = 0x80;
using HostOptionBits = std::uint32_t;
inline constexpr std::uint32_t HOST_NO_RELEASE = 0x1; // objects are not released when the kernel is destroyed
inline constexpr std::uint32_t HOST_NO_WRITE = 0x2; // parameters are not written when the kernel is destroyed
inline constexpr std::uint32_t HOST_ALL_MODULES = 0x4; // every module enabled, "Service" scanned, no QorCheck

// HistoryFlags (AddHistory).
using HistoryFlags = std::uint32_t;
inline constexpr std::uint32_t HIST_MERGE_SAME = 0x1;
inline constexpr std::uint32_t HIST_NO_UNDO = 0x2;
inline constexpr std::uint32_t HIST_MERGE_ELLIPSIS = 0x4;
inline constexpr std::uint32_t HIST_SNAPSHOT = 0x8;
inline constexpr std::uint32_t HIST_NO_TABLE = 0x10;
inline constexpr std::uint32_t HIST_NO_DATABASE = 0x20;
inline constexpr std::uint32_t HIST_DB_DATA_NAME = 0x40;
inline constexpr std::uint32_t HIST_DB_DATA_FILE = 0x80;

// Move flags (MoveMotor, MoveMotors, GetMotorPosition).
using MoveFlags = std::uint32_t;
inline constexpr std::uint32_t MOVE_KIND_MASK =
    0xF; // 0 step, 1 value (ValueToStep), 2 position index (IndexToStep)
inline constexpr std::uint32_t MOVE_KIND_STEP = 0;
inline constexpr std::uint32_t MOVE_KIND_VALUE = 1;
inline constexpr std::uint32_t MOVE_KIND_INDEX = 2;
inline constexpr std::uint32_t MOVE_NO_LIMITS = 0x10;
inline constexpr std::uint32_t MOVE_NO_BACKLASH = 0x20;
inline constexpr std::uint32_t MOVE_START_NOW = 0x40;
inline constexpr std::uint32_t MOVE_HISTORY = 0x80;
inline constexpr std::uint32_t MOVE_NO_CACHE = 0x100;
inline constexpr std::uint32_t MOVE_SECOND = 0x200;
inline constexpr std::uint32_t MOVE_THIRD = 0x400;
inline constexpr std::uint32_t MOVE_ANY_MASK = 0x700; // no name cache, disabled controllers included
inline constexpr std::uint32_t MOVE_ENABLE_STOP = 0x800;
inline constexpr std::uint32_t MOVE_WAIT = 0x1000;
inline constexpr std::uint32_t MOVE_PASS_1000000 = 0x1000000;
inline constexpr std::uint32_t MOVE_PARTNER = 0x8000000; // partner move of a coupled move

// ---------------------------------------------------------------------------------------
// An argument of ReportError. The message format is filled by the kernel's own formatter:
// each placeholder takes the next argument and converts it as the placeholder asks; a
// placeholder without an argument prints nothing. Formats are never passed to printf.
struct ReportArg {
    enum class Kind : std::uint8_t { None, Int, UInt, Double, Text };
    Kind kind = Kind::None;
    long long i = 0;
    double d = 0;
    const char* s = nullptr;

    constexpr ReportArg() = default;
    constexpr ReportArg(std::nullptr_t) {}
    constexpr ReportArg(int v) : kind(Kind::Int), i(v) {}
    constexpr ReportArg(long v) : kind(Kind::Int), i(v) {}
    constexpr ReportArg(long long v) : kind(Kind::Int), i(v) {}
    constexpr ReportArg(unsigned v) : kind(Kind::UInt), i(static_cast<long long>(v)) {}
    constexpr ReportArg(unsigned long v) : kind(Kind::UInt), i(static_cast<long long>(v)) {}
    constexpr ReportArg(unsigned long long v) : kind(Kind::UInt), i(static_cast<long long>(v)) {}
    constexpr ReportArg(double v) : kind(Kind::Double), d(v) {}
    constexpr ReportArg(const char* v) : kind(v ? Kind::Text : Kind::None), s(v) {}
    ReportArg(const std::string& v) : kind(Kind::Text), s(v.c_str()) {}
    constexpr bool given() const { return kind != Kind::None; }
};

class IHostKernel;

// Module exports (extern "C", looked up by name):
//   HResult QorObjectCreator(IQorObject** out, const char* name, IHostKernel* kernel);
//   HResult QorInit(IHostKernel* kernel);    (optional)
//   HResult QorCheck(IHostKernel* kernel);   (optional; negative = the module refuses itself)
using QorCreatorFn = HResult (*)(IQorObject** out, const char* name, IHostKernel* kernel);
using QorInitFn = HResult (*)(IHostKernel* kernel);
using QorCheckFn = HResult (*)(IHostKernel* kernel);
// Optional module exports that supply or replace the module's menus and toolbar images:
//   HResult QorLoadMenu(const char* prefix, int32_t index, int32_t index, MenuHandle* menu);
//     called after the menu resource "<prefix>.Menu<index>" was looked up; *menu holds the
//     popup built from it (null when there is none). The module may set a popup of its own
//     (created with new; the caller takes it and destroys it, and the one it passed, after
//     copying the items). Null afterwards ends the module's menus.
//   HResult QorLoadImage(const char* prefix, int32_t index, int32_t variant, BitmapHandle* image);
//     called when the bitmap "<prefix>.Icon<index><letter>" is missing (variant 2 "B", 1 "M",
//     0 no letter); the module may set a qor::ui::Bitmap created with new (the caller takes it).
using QorLoadMenuFn = HResult (*)(const char* prefix, std::int32_t index, std::int32_t index2,
                                  MenuHandle* menu);
using QorLoadImageFn = HResult (*)(const char* prefix, std::int32_t index, std::int32_t variant,
                                   BitmapHandle* image);
// Error display function given at initialisation: replaces ReportError's message box.
// Returns 1 for OK, anything else counts as cancel.
using QorErrorDisplayFn = int (*)(IQorObject* object, std::int32_t stringId, const char* message,
                                  std::int32_t ask);

// ---------------------------------------------------------------------------------------
// Threads: the kernel's own thread; another thread only holding the kernel lock (exceptions below).
class IHostKernel {
public:
    // 0: creates an object by name ("Kind.Name(param=value,...)"), reads its parameters, Init.
    virtual HResult CreateObject(const char* name, const char* instance, IQorObject** object,
                                 IQorObject* parent, std::int32_t* id, const char* title,
                                 const char* filePath, IQorObject* origin) = 0;
    // 1: the first live object of that name/instance/parent; created when there is none.
    virtual HResult FindObject(const char* name, const char* instance, IQorObject** object,
                               IQorObject* parent, std::int32_t* id) = 0;
    // 2: the (skip+1)-th matching row; never creates. idFilter and skip are inputs.
    virtual HResult LookupObject(const char* name, const char* instance, const std::int32_t* idFilter,
                                 IQorObject** object, IQorObject* parent, const std::int32_t* skip) = 0;
    virtual HResult SetObjectParent(IQorObject* object, IQorObject* parent, Word ignored) = 0; // 3
    // 4: while the kernel is locked (state bit 0x40) the request is queued.
    virtual HResult ShowObject(IQorObject* object) = 0;
    // 5: from another thread the update is only queued.
    virtual HResult UpdateObject(IQorObject* object, std::uint32_t flags, void* hint) = 0;
    // 6: texts point into the kernel's table (valid until the row changes).
    virtual HResult GetObjectInfo(IQorObject* object, std::int32_t* id, const char** name,
                                  const char** instance, IQorObject** parent, const char** title,
                                  const char** filePath, const char** origin) = 0;
    virtual HResult SetObjectInfo(IQorObject* object, const char* name, const char* instance,
                                  IQorObject* parent, const char* title, const char* filePath,
                                  const char* origin) = 0; // 7
    virtual HResult GetActiveObject(IQorObject** object, std::int32_t* id,
                                    const char* kindPrefix) = 0;                // 8
    virtual HResult SetActiveObject(IQorObject* object, std::int32_t mode) = 0; // 9
    virtual HResult GetActiveArea(IQorObject** area, std::int32_t* id) = 0;     // 10
    virtual HResult SetActiveArea(IQorObject* area) = 0;                        // 11
    // 12: mode 1 toggles pause, 2 clears it, others stop processes and pending moves.
    [[nodiscard]] virtual HResult ControlProcess(IQorObject* process, std::int32_t mode) = 0;
    // 13 and 14: word, when not 0, is the address of an std::int32_t that receives the id of the
    // move for GetMoveStatus, whatever other moves start meanwhile (0 when MoveMotor was refused).
    [[nodiscard]] virtual HResult MoveMotor(const char* motor, double value, const char* unit,
                                            std::uint32_t flags, Word word) = 0;
    [[nodiscard]] virtual HResult MoveMotors(const char* motor1, double value1, const char* unit1,
                                             const char* motor2, double value2, const char* unit2,
                                             const char* motor3, double value3, const char* unit3,
                                             std::uint32_t flags, Word word) = 0; // 14
    virtual HResult GetMotorPosition(const char* motor, double* value, const char** unit,
                                     std::int32_t* positionIndex, std::uint32_t flags,
                                     const char** positionText, IQorObject** controller,
                                     std::int32_t* motorIndex, std::uint32_t* status,
                                     std::int32_t motorNumber, const char** motorName) = 0; // 15
    // 16: busy while the move id is pending, percent its progress. A move id that failed (its
    // start refused, its end not confirmed, stopped) answers its failure; reason, when not 0, is
    // the address of a const char* that receives its text (valid until the next kernel call).
    [[nodiscard]] virtual HResult GetMoveStatus(std::int32_t moveId, std::int32_t* busy,
                                                std::int32_t* percent, Word reason) = 0;
    // 17: storage is the parameter itself, or with PARAM_KERNEL_STORAGE the address of the
    // caller's pointer to it. For an array (PARAM_ARRAY) a count above 1 is the most elements it
    // holds: a longer list in an ini is cut to it as it is read.
    virtual HResult RegisterParam(IQorObject* owner, const char* name, void* storage, std::uint32_t flags,
                                  std::int32_t count) = 0;
    // 18: out receives the storage pointer (void**), or with PARAM_COPY_OUT a copy of the value.
    virtual HResult GetParam(IQorObject* owner, const char* name, void* out, std::uint32_t flags,
                             IQorObject* indexObject, std::int32_t* count, std::uint32_t requiredFlags) = 0;
    // 19: from another thread the notification is only queued.
    virtual HResult NotifyParamsChanged(IQorObject* object, Word ignored, std::uint32_t flags) = 0;
    virtual HResult UnregisterParam(IQorObject* owner, const char* name) = 0; // 20
    virtual HResult WriteIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                             std::int32_t count, const char* iniFile,
                             const char* section) = 0; // 21
    virtual HResult ReadIni(IQorObject* object, const char* name, void* value, std::uint32_t flags,
                            std::int32_t count, const char* iniFile, const char* section) = 0; // 22
    virtual HResult LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 std::uint32_t flags, const char* title) = 0; // 23
    virtual HResult UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                         IQorObject* commander) = 0; // 24
    // 25: while the kernel is locked the destruction is queued.
    virtual HResult DestroyObject(IQorObject* object) = 0;
    // 26: module 0 = the module being initialised.
    virtual HResult AddRegistration(const char* key, const char* value, std::int32_t number,
                                    std::int32_t priority, ModuleInstance module) = 0;
    // 27: the index-th registration of a key by ascending priority; with &object, the object
    // named by the value is looked up under parent, or created.
    virtual HResult GetRegistration(const char* key, const char** value, std::int32_t index,
                                    std::int32_t* number, IQorObject** object, IQorObject* parent,
                                    ModuleInstance* module, std::int32_t* priority) = 0;
    virtual HResult Undo(IQorObject** object) = 0;                                    // 28
    virtual HResult Redo(IQorObject** object) = 0;                                    // 29
    virtual HResult RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) = 0; // 30
    virtual HResult GetUndoState(std::uint32_t* flags, IQorObject** object) = 0;      // 31
    // 32: a change made after a failed save could not be undone: the caller leaves it.
    [[nodiscard]] virtual HResult SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags,
                                                Word word) = 0;
    virtual HResult DuplicateObject(IQorObject* object, IQorObject** newObject,
                                    IQorObject* parent) = 0; // 33
    virtual HResult CopyObjectData(IQorObject* source, IQorObject** destination,
                                   IQorObject* parent) = 0; // 34
    virtual HResult SetCommandHandler(IQorObject* object, std::int32_t firstId,
                                      std::int32_t lastId) = 0;             // 35
    virtual HResult GetCursor(std::int32_t type, CursorHandle* cursor) = 0; // 36
    // 37: values in place; direction != 0: from `unit` to `otherUnit` (null: the view unit).
    virtual HResult ConvertUnit(double* values, const char* unit, std::int32_t direction, std::int32_t count,
                                Word context, Word unused, const char* otherUnit) = 0;
    virtual HResult GetViewUnit(const char** unit, const char* kind) = 0;  // 38
    virtual HResult SetViewUnit(const char* unit, std::int32_t which) = 0; // 39
    virtual HResult PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                                const char* name) = 0; // 40
    virtual HResult AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                                std::int32_t count) = 0; // 41
    virtual HResult SaveObjectDocument(const char* path, IQorObject** objects,
                                       std::int32_t count) = 0; // 42
    // 43: returns 0 when acknowledged or suppressed, E_FAIL when answered otherwise.
    // 43: while the kernel is locked it shows nothing and returns 0.
    virtual HResult ReportError(IQorObject* object, std::int32_t stringId, const char* format, ReportArg arg1,
                                ReportArg arg2, std::int32_t ask) = 0;
    virtual HResult SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                                   std::int32_t resourceId,
                                   const char* resourceName) = 0; // 44
    // 45: value is set to 0 first; `pointer` is a pointer-sized cell; `text` in/out.
    virtual HResult GetStatus(std::int32_t type, std::int32_t* value, Word* pointer, const char** text) = 0;
    // 46: `pointer` and `extra` are pointer-sized (objects, functions, module instances).
    virtual HResult SetStatus(std::int32_t type, std::int32_t value, Word pointer, Word extra) = 0;
    virtual HResult ShowHelp(Word word, const char* topic, Word w3, Word w4) = 0; // 47
    virtual HResult OnCommand(std::int32_t id, const char** text) = 0;            // 48
    virtual HResult OnUpdateCommand(std::int32_t id, ICmdUi* ui) = 0;             // 49
    [[nodiscard]] virtual HResult StartMove(IQorObject* controller, std::int32_t motorIndex, double startStep,
                                            double targetStep) = 0; // 50
    virtual HResult ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word unused,
                                  std::int32_t* treaterId, Word w6, Word w7) = 0; // 51
    // 52: type 0 message bar, 1 pane (0..2), 2 progress value.
    virtual HResult SetStatusText(std::int32_t type, const char* text, std::int32_t value,
                                  std::int32_t pane) = 0;
    virtual HResult AddHistory(IQorObject* changed, IQorObject* data, const char* operation,
                               const char* parameter, std::uint32_t flags, std::int32_t* undoId,
                               const char* const* extraNames, const char* const* extraValues,
                               std::int32_t extraCount) = 0; // 53
    virtual HResult ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                                const std::int32_t* keptDimensions, std::int32_t keptCount,
                                std::int32_t* lastSlice, std::int32_t* resultId, const char* instance,
                                const char* title, std::uint32_t flags, std::int32_t* fourth,
                                std::int32_t* created) = 0;                                        // 54
    virtual HResult AccessDialogResult(std::int32_t* value, std::int32_t set) = 0;                 // 55
    virtual HResult GetTempFile(const char** path) = 0;                                            // 56
    virtual HResult LinkObjects(IQorObject* dependent, IQorObject* source, std::int32_t mode) = 0; // 57
    virtual HResult UpdateLinkedObjects(IQorObject* source) = 0;                                   // 58
    virtual HResult GetIniFileName(const char** path, std::uint32_t flags) = 0;                    // 59
    virtual HResult GetUserInfo(const char** user, const char** levelName, std::int32_t* level,
                                Word ignored) = 0; // 60
    virtual HResult SetUserInfo(const char* user, const char* levelName, const std::int32_t* level,
                                Word ignored) = 0; // 61
    // 62: part 1 menu text, 0 status-bar prompt, 2 tooltip.
    virtual HResult GetCommandString(std::int32_t id, std::string* text, std::int32_t part) = 0;
    virtual HResult RelayToolTipMessage(const void* message) = 0; // 63
    virtual HResult ShowObjectEx(IQorObject* object, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7,
                                 std::int32_t* option) = 0; // 64

protected:
    ~IHostKernel() = default;
};

// The move, stop, wait and status entries above and the controllers' (qor/kinds.h) are
// [[nodiscard]], and the build refuses a call that drops their answer. A caller that leaves an
// answer on purpose says so with Unheeded: `why` tells why its failure cannot matter there (or who
// has already told the user); a failure still goes to the trace log with it.
inline void Unheeded(IHostKernel* kernel, HResult answer, const char* why) {
    if (answer >= 0 || !kernel) return;
    const std::string line = std::string("Unheeded failure: ") + (why ? why : "");
    (void)kernel->SetStatus(STATUS_TRACE, answer, reinterpret_cast<Word>(line.c_str()), 0);
}

} // namespace qor
