#pragma once
// The kernel's members, shared by the source files of HostKernel.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/module.h"
#include "qor/os/profile.h"
#include "qor/os/sync.h"
#include "qor/os/text.h"

namespace qor {

struct ObjectRow {
    IQorObject* object = nullptr;
    std::uint32_t parent = 0; // parent row + 1; 0 for a root object
    std::int32_t id = 0;
    std::string name;
    std::string instance;
    std::string title;
    std::string filePath;
    std::string origin;
    std::uint32_t flags = 0;
};

struct ModuleRow {
    std::string path;
    os::HMODULE handle = nullptr;
    std::int32_t usage = 0;
};

struct Registration {
    std::string key;
    std::string value;
    std::int32_t number = 0;
    std::int32_t priority = 0;
    ModuleInstance module = nullptr;
};

struct ParamRow {
    void* value = nullptr;
    IQorObject* owner = nullptr;
    std::uint32_t flags = 0;
    std::string name;
    std::int32_t count = 0;
    // An array parameter: the most elements its owner holds (the count it registered with, when
    // above 1); an ini's larger count is cut to it as it is read. 0: the kernel's own bound.
    std::int32_t limit = 0;
};

struct PendingMove {
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    double target = 0;
    double start = 0;
    std::uint8_t state = 0; // bit 0 started, bit 1 wait until the channel is idle
    std::int32_t moveId = 0;
    // The move whose start queued this one from inside its controller's Go (a grating change that
    // moves the spectrograph to keep its wavelength), or 0: this move is a part of it, so that it
    // reads busy while this one runs and fails when this one fails.
    std::int32_t partOf = 0;
    // Names the entry across a controller call, which may change the list (an event served while
    // a link waits queues, ends or drops moves): an entry is found again by it after every call.
    std::uint64_t serial = 0;
    double current = 0; // the last position read
    std::string motor;  // the channel's name, for the reports
};

// A move id that failed after it was queued (its start refused, its end unconfirmable): kept for
// the caller that holds the id and reads it later.
struct MoveFailure {
    std::int32_t moveId = 0;
    HResult result = 0;
    std::int32_t percent = 0; // the share of the way it had made
    std::string reason;
    bool reported = false;
};

// A stop a controller refused, or could not send then (its link served a read): sent again by the
// passes that follow until the controller takes it, within a bound. The channel's next moves wait
// for it.
struct OwedStop {
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    std::string motor;
    os::Deadline until{0};
    bool told = false; // the user was told that it could not be sent
};

// What one MoveMotorByName queued (for the coupled partner move, and to take it back).
struct QueuedMove {
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    double target = 0;
    std::vector<std::uint64_t> serials;
};

struct KernelState {
    HostKernel* kernel = nullptr;
    IKernelUi defaultUi;
    IKernelUi* ui = &defaultUi;
    IKernelDataServices defaultData;
    IKernelDataServices* data = &defaultData;

    // objects
    std::vector<ObjectRow> objects;
    std::int32_t nextId = 1;
    std::uint32_t objectChangeCounter = 0;
    IQorObject* activeArea = nullptr;
    IQorObject* previousArea = nullptr;
    IQorObject* currentObject = nullptr;
    std::vector<HostKernel::View> views;
    IQorObject* pendingObject = nullptr;
    std::int32_t* viewOption = nullptr;
    bool viewOptionArmed = false;
    bool terminating = false;
    bool objectOnlyPath = false;

    // modules
    std::vector<ModuleRow> modules;
    std::string pluginRoot; // with a trailing '/'
    std::set<std::string> visitedFolders;
    ModuleInstance initialising = nullptr;

    // registrations and parameters
    std::vector<std::unique_ptr<Registration>> registrations; // stable texts
    std::vector<ParamRow> params;
    std::vector<void*> kernelArrays; // string arrays created for PARAM_KERNEL_STORAGE
    bool objectsCreated = true;
    bool writeParams = true;
    bool defaultSet = false;
    bool noInstance = false;
    std::string tempIni;
    std::string tempFolder;
    std::string tempFile;
    std::string iniNameBuffer;
    std::string appName = "QorVeltrix";
    std::string rootFolder;

    // idle cycle and lock
    std::mutex queueMutex;
    std::vector<IQorObject*> showQueue;
    std::vector<IQorObject*> destroyQueue;
    std::vector<IQorObject*> notifyQueue;
    std::vector<IQorObject*> updateQueue;
    std::vector<IQorObject*> updateAreasOf; // queued from other threads: their areas follow
    std::uint32_t state = 0;
    std::uint32_t mode = 0;
    std::uint32_t hostOptions = 0;
    std::uint8_t pause = 0;
    std::int32_t progress = 0;
    std::int32_t grace = 1;
    os::CriticalSection lock;
    std::uint32_t kernelThread = 0;
    std::string pendingStatusText;
    bool hasPendingStatus = false;

    // motors
    std::vector<PendingMove> moves;
    std::unordered_map<std::string, int> motorCache; // lower-case name -> row, -1 = no motor
    bool motorCacheStale = true;
    std::int32_t moveCounter = 0;
    double lastValue = 0;
    std::string lastUnit; // the unit of lastValue: the motor's
    std::int32_t limitErrors = 0;
    // Controller calls of the move path now running (a queue's reads, a start, a poll, a position
    // read), on every thread. While one runs, a poll asked from inside it (an event its link
    // serves) waits for the next pass; a wait asked on the same thread is refused (what it waits
    // for needs the controller that is busy), one on another thread waits for the call to end.
    std::int32_t controllerCalls = 0;
    std::uint64_t nextMoveSerial = 1;
    // Per pending move id: its entries queued, and those that ended (the progress of the id).
    std::unordered_map<std::int32_t, std::pair<std::int32_t, std::int32_t>> moveParts;
    std::deque<MoveFailure> moveFailures; // the latest ones, bounded
    std::vector<OwedStop> owedStops;
    // Move ids whose history line waits for their outcome (move_history.cpp).
    struct MoveHistoryLine {
        std::int32_t moveId = 0;
        std::string operation;
        std::string parameter;
    };
    std::vector<MoveHistoryLine> moveHistory;
    // Called once a motor of move id `moveId` was given to the queue (`queued` its answer, with
    // `reportsBefore` the count of reported errors before): a move queued waits for its outcome;
    // one refused (no number, out of limits, no controller carries the motor) is recorded at
    // once with the refusal.
    void AskMoveHistory(std::int32_t moveId, const char* motor, double value, const char* unit,
                        HResult queued, std::uint64_t reportsBefore);
    std::uint64_t errorReports = 0; // ReportError calls, to tell a refusal's own message
    // Writes the lines of the move ids that arrived, failed or were cancelled since the last call.
    void SettleMoveHistory();
    // The processes and commanders whose idle call (step, idle hook) is running. An idle pass
    // from a message pump inside such a call (a waited move's, a message box's) neither calls
    // them again nor releases them.
    std::vector<IQorObject*> inIdleCall;
    bool errorCancel = false;
    std::string motorUnit;
    std::string motorText;
    std::string motorNameText;
    // Motors (controller, channel) whose last position read failed: a failure is reported once,
    // when it starts, not at every read of a panel that polls.
    std::set<std::pair<IQorObject*, std::int32_t>> unreadMotors;
    HResult QueueMotor(const char* motor, double value, const char* unit, std::uint32_t flags,
                       std::int32_t moveId);
    // Waits for every pending move; the first of them to fail is the wait's failure.
    HResult WaitForMoves();
    // Stops a started entry's channel; a stop the controller does not take is owed (OwedStop).
    HResult StopMove(const PendingMove& entry);
    void SendOwedStops();
    void StopEveryMove();
    bool StopOwed(const IQorObject* controller, std::int32_t channel) const;
    HResult RefuseNestedWait();
    // A controller call of the move path is on the calling thread's stack (controllerCalls counts
    // those of every thread: no poll runs while any of them does).
    bool CallOnThisThread() const;
    // A controller call begins or ends on the calling thread: the move path's own calls, and
    // those made outside it that the caller tells (SetStatus STATUS_CONTROLLER_CALL).
    void EnterControllerCall();
    void LeaveControllerCall();
    // The pending-move list, by entry serial: valid until the next controller call.
    PendingMove* FindMove(std::uint64_t serial);
    std::uint64_t AddMove(PendingMove entry);
    void RemoveMove(std::uint64_t serial, bool arrived); // arrived, or taken back
    // The move id failed: recorded with its reason, and its entries for that controller and
    // channel leave the list.
    void FailMove(const PendingMove& entry, HResult why, const std::string& reason, bool reported = false);
    const MoveFailure* FailureOf(std::int32_t moveId) const;
    std::int32_t MovePercent(std::int32_t moveId);
    // Reports the failures not yet told: the move id asked by the running call with a box, the
    // others on the message bar (and every one in the run's log).
    void ReportMoveFailures(std::int32_t ownMoveId);

    // status, history, helpers
    std::vector<std::pair<IQorObject*, IQorObject*>> links; // (dependent, source)
    std::string userName = "Guest";
    std::string levelName = "Standard";
    std::int32_t level = 0;
    std::int32_t changeCount = 1;
    QorCreatorFn builtin = nullptr;
    QorErrorDisplayFn errorFn = nullptr;
    std::uint32_t pointerPos = 0;
    std::uint32_t acqEndTick = 0;
    std::string messageText;
    bool dbHistory = true;
    bool dbHistoryReported = false;
    std::int32_t dialogResult = 0;
    std::string traceFile;
    std::string runLogFile; // the run's log, written in every mode ("" none)
    bool traceStarted = false;
    std::string traceOwnFile; // this running copy's trace file ("" none could be taken)
    os::FileLock traceLock;   // held while this copy writes traceOwnFile
    bool traceFailReported = false;
    bool runLogFailReported = false;
    os::Tick traceStart = 0;
    os::Tick traceLast = 0;

    // ---- helpers ------------------------------------------------------------------------
    int Row(const IQorObject* object) const; // -1 when not in the table
    bool Locked() const { return (state & STATE_LOCKED) != 0; }
    bool OnKernelThread() const;
    std::string FullPath(IQorObject* object, std::uint32_t* kind = nullptr);
    std::int32_t InstanceNumber(int row) const;
    void RemoveRow(int row);
    HResult CreateFromModules(const std::string& kindName, const std::string& recordedName,
                              const char* instance, IQorObject** object);
    os::HMODULE LoadModule(ModuleRow& module);
    void RemoveModule(std::size_t index);
    void LoadModules(const std::string& folder);
    void InitModules(std::int32_t firstRegistrationId);
    bool IsModuleEnabled(const std::string& path, const std::string& fileName);
    void RegisterHelpFile(const std::string& path);
    void RemoveModuleRegistrations(ModuleInstance module);
    // Ini persistence of one parameter (storage, type and count from the arguments; `limit`, the
    // most elements an array parameter's owner holds, 0 for the kernel's own bound).
    void ReadParam(IQorObject* owner, const std::string& name, void* value, std::uint32_t flags,
                   std::int32_t count, const char* file, const char* section, std::int32_t limit = 0);
    void WriteParam(IQorObject* owner, const std::string& name, void* value, std::uint32_t flags,
                    std::int32_t count, const char* file, const char* section);
    std::string IniPathForFlags(std::uint32_t flags, const char* file);
    std::string MakeTempFolder();
    void SyncSharedParams(IQorObject* object, int direction);
    void SaveAndUnregisterParams(IQorObject* object);
    // Motors
    HResult MoveMotorByName(const char* motor, double value, const char* unit, std::uint32_t flags,
                            std::int32_t moveId, std::uint32_t* controllerFlags, QueuedMove* queued);
    int FindMotor(const char* motor, std::uint32_t flags, std::int32_t motorNumber, std::int32_t* channel,
                  std::string* unit, double* lower, double* upper);
    void StartPendingMoves();
    void PollPendingMoves(std::int32_t* progress);
    bool HasStartedMove(std::int32_t moveId) const;
    bool InputPending();
};

// Case-insensitive (ASCII) comparisons: the platform's, under the kernel's names.
inline bool SameText(std::string_view a, std::string_view b) {
    return os::IEquals(a, b);
}
inline bool StartsWithText(std::string_view text, std::string_view prefix) {
    return os::IStartsWith(text, prefix);
}
inline int CompareText(std::string_view a, std::string_view b) {
    return os::ICompare(a, b);
}
inline std::string LowerText(std::string_view text) {
    return os::AsciiToLower(text);
}

// The kernel's safe message formatter: fills `format` with up to two typed arguments.
std::string FormatReport(const char* format, std::initializer_list<ReportArg> args);
// Why a controller did not start a move: the operator's cancel, or its refusal.
std::string MoveStartRefusal(HResult why, const std::string& motor);
// The conversion letters of a format's placeholders, in order ("%%" skipped).
std::string FormatSignature(const char* format);

} // namespace qor
