// HostKernel: construction, destruction, InitApplication, set-up and the slots that are
// forwarded to the UI layer or the data services.

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "kernel_state.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"

namespace qor {

namespace {
// Every kernel alive in the process, so that a pointer handed over by a caller can be checked
// before it is used as a kernel.
std::mutex& LiveMutex() {
    // A function-local static is built on first use, so the mutex and the set are ready even for a
    // kernel constructed during static initialisation.
    static std::mutex m;
    return m;
}
std::set<const void*>& Live() {
    static std::set<const void*> live;
    return live;
}
} // namespace

// Compares addresses only and does not read through the candidate, so a stale or foreign pointer
// simply gives null. The lock covers just the lookup; the caller must see to it that the kernel
// outlives its use of the result.
HostKernel* HostKernel::FindLive(const void* candidate) {
    std::lock_guard<std::mutex> guard(LiveMutex());
    // The cast back from void* is valid because the set holds addresses taken from a HostKernel
    // pointer. A pointer to a base class at another offset would not be found.
    return Live().count(candidate) ? static_cast<HostKernel*>(const_cast<void*>(candidate)) : nullptr;
}

std::vector<HostKernel*> HostKernel::LiveKernels() {
    std::lock_guard<std::mutex> guard(LiveMutex());
    // A copy is returned so that callers can walk the list without holding the mutex, which the
    // constructor and destructor also need.
    std::vector<HostKernel*> out;
    for (const void* k : Live())
        out.push_back(static_cast<HostKernel*>(const_cast<void*>(k)));
    return out;
}

HostKernel::HostKernel() : s_(std::make_unique<KernelState>()) {
    {
        std::lock_guard<std::mutex> guard(LiveMutex());
        Live().insert(static_cast<const void*>(this));
    }
    s_->kernel = this;
    // The constructing thread is recorded as the kernel thread, so the kernel must be created on
    // the thread that is to serve it.
    s_->kernelThread = os::GetCurrentThreadId();
    // Every number the kernel writes or parses uses a decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

// The order matters: parameters are written while the objects still work, then all objects are
// terminated, then the UI resources go, then the objects are released, and last come the data
// services and the temporary files. The UI and data services are called throughout, so both must
// outlive the kernel or be taken out first by setting null.
HostKernel::~HostKernel() {
    {
        std::lock_guard<std::mutex> guard(LiveMutex());
        // Leaves the live set first, so that FindLive and LiveKernels no longer hand out a kernel
        // that is being taken down.
        Live().erase(static_cast<const void*>(this));
    }
    KernelState& s = *s_;
    s.ui->StartExitWatchdog();
    // Each step is named for the watchdog's report; an object's step names the object.
    auto step = [&](const char* what, IQorObject* o) {
        // An object that is no longer in the table gives row -1, and the step is then reported
        // without a name.
        const int row = o ? s.Row(o) : -1;
        const std::string name = row >= 0 ? " " + s.objects[static_cast<std::size_t>(row)].name : "";
        s.ui->ExitStep((what + name).c_str());
    };
    if (!(s.hostOptions & HOST_NO_WRITE)) {
        step("writing the parameters", nullptr);
        // The batch spans the saving of all objects, and its Close() yields one error for the lot
        // instead of one per object.
        os::ProfileBatch batch;
        std::vector<IQorObject*> objects;
        // An object is left out only when it carries OBJ_SAVE_IF_CHANGED without OBJ_CHANGED; one
        // without the first flag is saved whether it changed or not.
        for (const ObjectRow& r : s.objects)
            if (!(r.flags & OBJ_SAVE_IF_CHANGED) || (r.flags & OBJ_CHANGED)) objects.push_back(r.object);
        // Saving runs over a collected list because the calls may alter s.objects, which would
        // invalidate an iterator into it. The Terminate and Release loops below copy the table for
        // the same reason.
        for (IQorObject* o : objects)
            s.SaveAndUnregisterParams(o);
        // Settings that cannot be written now are lost with the program: said on the error
        // stream and in the run's log.
        if (const std::error_code ec = batch.Close()) {
            const std::string text =
                "The settings could not be written at exit: " + os::WriteErrorText(ec) + ".";
            std::fprintf(stderr, "%s\n", text.c_str());
            TraceLog("Settings not written", text.c_str(), 0, 0);
        }
    }
    {
        std::vector<IQorObject*> objects;
        for (const ObjectRow& r : s.objects)
            objects.push_back(r.object);
        // Every object is terminated before the first one is released, so an object can still
        // reach its neighbours while it ends its work.
        for (IQorObject* o : objects) {
            step("Terminate of", o);
            o->Terminate();
        }
    }
    // Set only after the Terminate round, so objects still see a normal kernel during Terminate,
    // while the UI clean-up and Release run with the flag on.
    s.terminating = true;
    step("destroying the cursors, menus and tooltips", nullptr);
    s.ui->DestroyResources();
    // With HOST_NO_RELEASE the objects are terminated but not released; the steps after this one
    // still run.
    if (!(s.hostOptions & HOST_NO_RELEASE)) {
        std::vector<IQorObject*> objects;
        for (const ObjectRow& r : s.objects)
            objects.push_back(r.object);
        for (IQorObject* o : objects) {
            step("Release of", o);
            o->Release();
        }
    }
    step("the data services' shut-down", nullptr);
    // Comes after the releases, because an object may still call the data services from its
    // Release.
    s.data->Shutdown();
    std::error_code ec;
    if (!s.tempIni.empty()) qor::os::RemoveFile(s.tempIni);
    for (void* array : s.kernelArrays)
        delete static_cast<std::vector<std::string>*>(array);
    s.kernelArrays.clear();
    if (!s.tempFolder.empty()) {
        // The error_code forms end the loop when the folder cannot be read; an exception leaving a
        // destructor would end the program.
        for (std::filesystem::directory_iterator it(s.tempFolder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Only entries whose name starts with "qor" are removed, since the folder may hold
            // files of others. Subfolders are not searched and the folder itself stays.
            if (StartsWithText(name, "qor")) qor::os::RemoveFile(it->path().string());
        }
    }
    // A lock bit left set by the host: the kernel lock is not held past the kernel.
    while (s.lock.IsOwnedByCurrentThread())
        s.lock.Leave();
    // Announced as the last act of the body: the state behind s_ is destroyed only after the body
    // ends, so a hang there is reported under this name.
    step("unloading the modules", nullptr);
}

HResult HostKernel::ManageViewArea(void* document, std::int32_t mode, os::Archive* archive,
                                   IQorObject** area) {
    return s_->ui->ManageViewArea(document, mode, archive, area);
}

namespace {
// A program folder starts from the configuration shipped with it: every ini file of the root's
// "Defaults" folder that the root lacks is copied there (a user's own file is never replaced).
void SeedDefaultFiles(const std::string& root) {
    const std::string defaults = os::JoinPath(root, "Defaults");
    std::error_code ec;
    // A missing "Defaults" folder sets ec and gives an end iterator, so the loop does not run and
    // the start goes on.
    for (std::filesystem::directory_iterator it(defaults, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // typeError is separate from ec, so one entry whose type cannot be read is skipped without
        // ending the whole loop.
        if (!it->is_regular_file(typeError) || !os::IEndsWith(name, ".ini")) continue;
        const std::string target = os::JoinPath(root, name);
        // The check ignores case, so a user's "MAIN.INI" keeps a shipped "main.ini" from being
        // copied beside it.
        if (os::ResolveCaseInsensitive(target)) continue;
        std::string text;
        // The result of the read counts as an error, so the target is written only after a read
        // that succeeded; a failed read leaves no empty file behind.
        if (!os::ReadWholeFile(it->path().string(), text)) os::WriteFileAtomic(target, text);
    }
}
} // namespace

// Runs in a fixed order: callbacks and names are stored first, then the ini files are seeded, then
// modules are loaded and initialised. A null name or folder keeps the value already set. The
// answer is 1 on every path.
int HostKernel::InitApplication(const char* rootFolder, const char* applicationName,
                                QorCreatorFn builtinCreator, QorErrorDisplayFn errorDisplay,
                                std::int32_t firstRegistrationId) {
    KernelState& s = *s_;
    s.builtin = builtinCreator;
    s.errorFn = errorDisplay;
    if (applicationName) s.appName = applicationName;
    if (rootFolder) s.rootFolder = os::NativePath(rootFolder);
    // Must come before the modules load, so that they already find the shipped settings on a first
    // start.
    if (!s.rootFolder.empty()) SeedDefaultFiles(s.rootFolder);
    TraceLog("Start Init Application", nullptr, 0, 0);
    TraceLog("Load Modules", nullptr, 0, 0);
    // Without a root folder no modules are loaded, yet InitModules still runs.
    if (!s.rootFolder.empty()) s.LoadModules(s.rootFolder);
    TraceLog("Init Modules", nullptr, 0, 0);
    s.InitModules(firstRegistrationId);
    TraceLog("Finish Init Application", nullptr, 0, 0);
    return 1;
}

// ---- set-up ---------------------------------------------------------------------------

void HostKernel::SetUi(IKernelUi* ui) {
    // Null puts the headless default back, so s_->ui is not null and the forwarding slots below
    // call it without a check. The kernel only borrows the pointer; the caller keeps it alive
    // until it is replaced or the kernel is gone.
    s_->ui = ui ? ui : &s_->defaultUi;
}
IKernelUi& HostKernel::Ui() {
    return *s_->ui;
}
void HostKernel::SetDataServices(IKernelDataServices* services) {
    // Same rule as SetUi: null restores the default, and the services object stays the caller's.
    s_->data = services ? services : &s_->defaultData;
}
IKernelDataServices& HostKernel::DataServices() {
    return *s_->data;
}
void HostKernel::SetHostOptions(std::uint32_t options) {
    s_->hostOptions = options;
}
std::uint32_t HostKernel::HostOptions() const {
    return s_->hostOptions;
}
void HostKernel::SetMode(std::uint32_t mode) {
    s_->mode = mode;
}
std::uint32_t HostKernel::Mode() const {
    return s_->mode;
}
void HostKernel::SetWriteParameters(bool on) {
    s_->writeParams = on;
}
void HostKernel::SetTraceFile(const std::string& path) {
    s_->traceFile = path;
    // What was kept for the previous trace file is reset with the path, so a failure on the new
    // file is reported again even if the old one had already failed.
    s_->traceOwnFile.clear();
    s_->traceLock = os::FileLock();
    s_->traceFailReported = false;
}
void HostKernel::SetRunLog(const std::string& path) {
    s_->runLogFile = path;
}
const std::string& HostKernel::ApplicationName() const {
    return s_->appName;
}
const std::string& HostKernel::RootFolder() const {
    return s_->rootFolder;
}
const std::string& HostKernel::PluginRoot() const {
    return s_->pluginRoot;
}
void HostKernel::SetPointerPosition(std::int32_t x, std::int32_t y) {
    // Packs x into the low and y into the high 16 bits: x 100 and y 50 give 50 * 65536 + 100 =
    // 3276900. The masks keep a negative x from spilling into y, so -1 is stored as 65535. The
    // cast comes before the shift, because shifting a large signed value could overflow.
    s_->pointerPos = (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}
bool HostKernel::IsKernelThread() const {
    return s_->OnKernelThread();
}
os::CriticalSection& HostKernel::Lock() {
    return s_->lock;
}

// ---- slots of the UI layer --------------------------------------------------------------

HResult HostKernel::LayoutDialog(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                 std::uint32_t flags, const char* title) {
    return s_->ui->LayoutDialog(window, items, count, flags, title);
}
HResult HostKernel::UpdateDialogControls(WindowHandle window, DialogLayoutItem* items, std::int32_t count,
                                         IQorObject* commander) {
    return s_->ui->UpdateDialogControls(window, items, count, commander);
}
HResult HostKernel::SetCommandHandler(IQorObject* object, std::int32_t firstId, std::int32_t lastId) {
    return s_->ui->SetCommandHandler(object, firstId, lastId);
}
HResult HostKernel::GetCursor(std::int32_t type, CursorHandle* cursor) {
    return s_->ui->GetCursor(type, cursor);
}
HResult HostKernel::PlaceWindow(IQorObject* object, WindowHandle window, std::uint32_t flags,
                                const char* name) {
    return s_->ui->PlaceWindow(object, window, flags, name);
}
HResult HostKernel::AddToolTips(WindowHandle window, std::int32_t firstStringId, const void* overrides,
                                std::int32_t count) {
    return s_->ui->AddToolTips(window, firstStringId, overrides, count);
}
HResult HostKernel::SaveObjectDocument(const char* path, IQorObject** objects, std::int32_t count) {
    return s_->ui->SaveObjectDocument(path, objects, count);
}
HResult HostKernel::SetButtonImage(WindowHandle window, std::int32_t controlId, ModuleInstance module,
                                   std::int32_t resourceId, const char* resourceName) {
    return s_->ui->SetButtonImage(window, controlId, module, resourceId, resourceName);
}
HResult HostKernel::OnCommand(std::int32_t id, const char** text) {
    // Counted before the call and whatever the result, so code run by the command already sees the
    // new count.
    ++s_->changeCount;
    return s_->ui->OnCommand(id, text);
}
HResult HostKernel::OnUpdateCommand(std::int32_t id, ICmdUi* ui) {
    return s_->ui->OnUpdateCommand(id, ui);
}
HResult HostKernel::GetCommandString(std::int32_t id, std::string* text, std::int32_t part) {
    return s_->ui->GetCommandString(id, text, part);
}
HResult HostKernel::RelayToolTipMessage(const void* message) {
    return s_->ui->RelayToolTipMessage(message);
}

// ---- slots of the data services --------------------------------------------------------

// An undo or a redo changes data as a treatment does: the run's log says so, naming the object.
static void LogUndoStep(HostKernel& k, const char* what, HResult r, IQorObject* object) {
    // A step that failed changed nothing worth recording, so the log is left alone.
    if (Failed(r)) return;
    const char* title = nullptr;
    const char* name = nullptr;
    if (object) k.GetObjectInfo(object, nullptr, &name, nullptr, nullptr, &title, nullptr, nullptr);
    // The title is preferred; a missing or empty one falls back to the name. Without an object the
    // entry carries no detail.
    k.TraceLog(what, title && *title ? title : name, 0, 0);
}
HResult HostKernel::Undo(IQorObject** object) {
    // A local takes the object, so the log can name it even when the caller passes null. The
    // caller's pointer is also written on failure, and is null unless the service set it.
    IQorObject* changed = nullptr;
    const HResult r = s_->data->Undo(&changed);
    if (object) *object = changed;
    LogUndoStep(*this, "Undo", r, changed);
    return r;
}
HResult HostKernel::Redo(IQorObject** object) {
    // Handled as in Undo: the local keeps the object for the log, and the caller's pointer is set
    // on failure too.
    IQorObject* changed = nullptr;
    const HResult r = s_->data->Redo(&changed);
    if (object) *object = changed;
    LogUndoStep(*this, "Redo", r, changed);
    return r;
}
HResult HostKernel::RestoreSnapshot(std::int32_t* snapshotId, std::int32_t mode) {
    return s_->data->RestoreSnapshot(snapshotId, mode);
}
HResult HostKernel::GetUndoState(std::uint32_t* flags, IQorObject** object) {
    return s_->data->GetUndoState(flags, object);
}
HResult HostKernel::SaveUndoState(IQorObject* object, std::int32_t* id, std::uint32_t flags, Word word) {
    return s_->data->SaveUndoState(object, id, flags, word);
}
HResult HostKernel::DuplicateObject(IQorObject* object, IQorObject** newObject, IQorObject* parent) {
    return s_->data->DuplicateObject(object, newObject, parent);
}
HResult HostKernel::CopyObjectData(IQorObject* source, IQorObject** destination, IQorObject* parent) {
    return s_->data->CopyObjectData(source, destination, parent);
}
HResult HostKernel::ConvertUnit(double* values, const char* unit, std::int32_t direction, std::int32_t count,
                                Word context, Word unused, const char* otherUnit) {
    return s_->data->ConvertUnit(values, unit, direction, count, context, unused, otherUnit);
}
HResult HostKernel::GetViewUnit(const char** unit, const char* kind) {
    return s_->data->GetViewUnit(unit, kind);
}
HResult HostKernel::SetViewUnit(const char* unit, std::int32_t which) {
    HResult r = s_->data->SetViewUnit(unit, which);
    // Unlike OnCommand, the counter moves only after success, so a refused unit causes no refresh.
    if (Succeeded(r)) ++s_->changeCount;
    return r;
}
HResult HostKernel::ExecTreatment(const char* treatment, IQorObject* data, IQorObject* sink, Word unused,
                                  std::int32_t* treaterId, Word w6, Word w7) {
    return s_->data->ExecTreatment(treatment, data, sink, unused, treaterId, w6, w7);
}
HResult HostKernel::ExtractData(IQorObject* source, IQorObject** result, std::int32_t slice,
                                const std::int32_t* keptDimensions, std::int32_t keptCount,
                                std::int32_t* lastSlice, std::int32_t* resultId, const char* instance,
                                const char* title, std::uint32_t flags, std::int32_t* fourth,
                                std::int32_t* created) {
    return s_->data->ExtractData(source, result, slice, keptDimensions, keptCount, lastSlice, resultId,
                                 instance, title, flags, fourth, created);
}

// ---- small helpers of the kernel itself -------------------------------------------------

HResult HostKernel::ShowHelp(Word, const char* topic, Word, Word) {
    IQorObject* help = nullptr;
    // A missing help object is no error: the call then does nothing and still answers kOk.
    if (Succeeded(FindObject("Commander.Help", nullptr, &help, nullptr, nullptr)) && help) {
        const char* text = topic;
        // The cast is unchecked, so whatever is registered as "Commander.Help" must implement
        // IQorCommander. The topic travels in the text argument of command 0.
        static_cast<IQorCommander*>(help)->OnCommand(0, &text);
    }
    return kOk;
}

// One call for both directions: a non-zero `set` stores *value, zero reads the stored result into
// it. A null pointer fails before anything is touched.
HResult HostKernel::AccessDialogResult(std::int32_t* value, std::int32_t set) {
    if (!value) return kFail;
    if (set)
        s_->dialogResult = *value;
    else
        *value = s_->dialogResult;
    return kOk;
}

// Keeps at most one source for each dependent. Linking A to B and later A to C leaves only A to C.
HResult HostKernel::LinkObjects(IQorObject* dependent, IQorObject* source, std::int32_t mode) {
    auto& links = s_->links;
    for (const auto& [d, src] : links)
        if (d == source && src == dependent) return kFail;
    auto it = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.first == dependent; });
    if (mode == 2) {
        // Mode 2 removes the dependent's link whatever source is passed; having no link is also a
        // success.
        if (it != links.end()) links.erase(it);
        return kOk;
    }
    if (it != links.end())
        it->second = source;
    else
        links.emplace_back(dependent, source);
    return kOk;
}

HResult HostKernel::UpdateLinkedObjects(IQorObject* source) {
    // Works on a copy, because an Update may call LinkObjects and change the list during the loop.
    const auto links = s_->links;
    for (const auto& [dependent, src] : links)
        if ((!source || src == source) && dependent) dependent->Update(nullptr, nullptr, nullptr);
    return kOk;
}

// Each output may be null when it is not wanted. The texts belong to the kernel and stay valid
// only until SetUserInfo changes them, so a caller that keeps them must copy.
HResult HostKernel::GetUserInfo(const char** user, const char** levelName, std::int32_t* level, Word) {
    if (user) *user = s_->userName.c_str();
    if (levelName) *levelName = s_->levelName.c_str();
    if (level) *level = s_->level;
    return kOk;
}

HResult HostKernel::SetUserInfo(const char* user, const char* levelName, const std::int32_t* level, Word) {
    if (user) s_->userName = user;
    if (levelName) s_->levelName = levelName;
    // Setting the same level again leaves the counter alone, so it causes no needless refresh.
    // Null arguments leave their fields as they are.
    if (level && *level != s_->level) {
        s_->level = *level;
        ++s_->changeCount; // what shows or obeys the level refreshes
    }
    return kOk;
}

HResult HostKernel::ShowObjectEx(IQorObject* object, Word, Word, Word, Word, Word, Word,
                                 std::int32_t* option) {
    if (!object) {
        // Without an object only the main caption is refreshed, and `option` is not used.
        s_->ui->UpdateMainCaption();
        return kOk;
    }
    s_->viewOption = option;
    // The option pointer may itself be null, so a separate flag marks that an option is in force
    // during ShowObject.
    s_->viewOptionArmed = true;
    HResult r = ShowObject(object);
    // Cleared once ShowObject returns: the pointer refers to the caller's variable, and a later
    // plain ShowObject must not find it.
    s_->viewOption = nullptr;
    s_->viewOptionArmed = false;
    return r;
}

} // namespace qor
