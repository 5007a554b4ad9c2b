// The control's frame: attachment (own kernel or the kernel handed over), the kernel lock
// around every framed method, waits for the window thread, message boxes, the last-error text,
// and the small methods of the frame (SetMainRoot, GetLastErrorInfo, Pause, Message,
// MessageEx, AboutBox).

#include "control.h"
#include "files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/script_exchange.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::automation {

ModuleState& Module() {
    static ModuleState state;
    return state;
}

namespace {

// The own kernel keeps no undo history: its data services pass everything on but undo states.
class NoUndoServices : public DataServices {
public:
    using DataServices::DataServices;
    HResult SaveUndoState(IQorObject*, std::int32_t* id, std::uint32_t, Word) override {
        if (id) *id = 0;
        return kOk;
    }
};

// Leaves the kernel lock of the calling thread while it waits for the window thread.
struct KernelLockRelease : ui::LockRelease {
    explicit KernelLockRelease(os::CriticalSection* cs) : cs_(cs) {}
    int release() override {
        return cs_ && cs_->IsOwnedByCurrentThread() ? static_cast<int>(cs_->ReleaseAll()) : 0;
    }
    void reacquire(int token) override {
        if (cs_ && token > 0) cs_->Restore(static_cast<std::uint32_t>(token));
    }
    os::CriticalSection* cs_;
};

// The plug-in root of a control file: the path up to and including its first folder named
// "PlugIns" (any case; the name is kept as it is on disk); empty when there is none.
std::string PluginRootOf(const std::string& file) {
    std::string::size_type start = 0;
    while (start < file.size()) {
        const auto slash = file.find('/', start);
        const std::string part =
            file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (os::IEquals(part, "plugins") && slash != std::string::npos) return file.substr(0, slash);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return {};
}

} // namespace

std::string PluginRootOfForTests(const std::string& file) {
    return PluginRootOf(file);
}

// A new control shares the module's attachment: it never detaches the controls that exist (the
// launcher's own control keeps its kernel while a script creates another), and it leaves their
// state alone (an acquisition pending on another control stays pending).
HRESULT CQorActiveXCtrl::FinalConstruct() {
    return S_OK;
}

namespace {
// The kernel that a program of this process runs over the plug-in tree at `root` (not the
// control's own): a control created inside the program attaches to it instead of building a
// second kernel over the same plug-ins.
HostKernel* ProgramKernelOver(const std::string& root, const HostKernel* own) {
    if (root.empty()) return nullptr;
    for (HostKernel* k : HostKernel::LiveKernels()) {
        if (k == own) continue;
        std::error_code ec;
        if (std::filesystem::equivalent(std::filesystem::path(k->RootFolder()), std::filesystem::path(root),
                                        ec) &&
            !ec)
            return k;
    }
    return nullptr;
}
} // namespace

// Attachment, first half (before the lock): the kernel. A kernel ended since it was attached
// (tests end theirs) is not used again. Without one, the control attaches to the program's kernel
// over its plug-in tree when the process runs one, and builds its own kernel only otherwise:
// one kernel per plug-in tree and process.
void CQorActiveXCtrl::InitQor() {
    ModuleState& m = Module();
    int step = 0;
    try {
        std::lock_guard<std::recursive_mutex> attaching(m.attachMutex);
        if (m.ownKernel && !HostKernel::FindLive(m.ownKernel)) m.ownKernel = nullptr;
        if (IHostKernel* current = m.mainRoot.load();
            current && !HostKernel::FindLive(static_cast<HostKernel*>(current)))
            m.mainRoot = nullptr;
        if (!m.mainRoot.load()) {
            step = 1;
            const std::string file = com::ThisModule().ModulePath();
            step = 3;
            const std::string root = PluginRootOf(file);
            step = 5;
            if (HostKernel* program = ProgramKernelOver(root, m.ownKernel)) {
                m.mainRoot = program;
            } else {
                if (!m.ownKernel) {
                    step = 7;
                    auto kernel = std::make_unique<HostKernel>();
                    step = 8;
                    // Both live as long as the process: nothing runs their destructors.
                    auto* services = new NoUndoServices(*kernel);
                    kernel->SetDataServices(services);
                    step = 10;
                    kernel->InitApplication(root.c_str(), "QorActiveX", nullptr, nullptr, 2000);
                    step = 11;
                    m.ownKernel = kernel.release(); // lives as long as the process
                }
                m.mainRoot = m.ownKernel;
            }
            step = 13;
        }
        // On a kernel that is not the control's own, the control is hosted: no data window of
        // its own, no idle passes, and the launcher is told so.
        if (m.mainRoot.load() && m.mainRoot.load() != m.ownKernel) activeXType_ = 1;
    } catch (...) {
        Box("Could Not Init Veltrix 5 DebugCode(" + std::to_string(step) + ")", "InitQor Error",
            ui::MB_ICONERROR);
        SetError("InitQor");
    }
}

// Attachment, second half (under the lock): the data window of the own kernel, and the
// launcher told how the control runs.
void CQorActiveXCtrl::Announce() {
    ModuleState& m = Module();
    int step = 14;
    try {
        if (activeXType_ == 0 && !dataArea_ && m.ownKernel && m.mainRoot == m.ownKernel) {
            step = 15;
            CreateDataWindow();
            step = 19;
        }
        step = 20;
        IQorObject* launcher = nullptr;
        if (Failed(K()->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr)) ||
            !launcher) {
            Box("Automation plugin not loaded\nPlease activate the QorVBSLauncher.dll module in the config",
                "InitQor Error", ui::MB_ICONERROR);
            return;
        }
        step = 21;
        if (auto* type = Param<std::uint32_t>(launcher, "ActiveXType", PARAM_UINT32)) *type = activeXType_;
        step = 23;
    } catch (...) {
        Box("Could Not Init Veltrix 5 DebugCode(" + std::to_string(step) + ")", "InitQor Error",
            ui::MB_ICONERROR);
        SetError("InitQor");
    }
}

LONG CQorActiveXCtrl::Framed(const char* failText, LONG initial, const std::function<void(LONG&)>& work,
                             LONG failure) {
    LONG result = initial;
    frameFailed_ = false;
    try {
        InitQor();
    } catch (...) {
        SetError("InitQor");
    }
    if (!K()) { // attachment failed: no kernel to lock
        SetError("InitQor");
        frameFailed_ = true;
        return failure;
    }
    Word cell = 0;
    K()->GetStatus(STATUS_CRITICAL_SECTION, nullptr, &cell, nullptr);
    auto* cs = reinterpret_cast<os::CriticalSection*>(cell);
    if (!cs) {
        SetError("InitQor");
        frameFailed_ = true;
        return failure;
    }
    cs->Enter();
    // A prompt a device shows during the call (a manual selector's box) is shown by the window
    // thread; this thread leaves the kernel lock while it waits.
    const std::shared_ptr<void> leave = ui::UiApp::leaveWhileWaiting(*cs);
    os::CriticalSection* outer = lock_;
    lock_ = cs;
    Announce();
    try {
        work(result);
    } catch (const MethodError& e) {
        SetError(e.text);
        result = e.result;
        frameFailed_ = true;
    } catch (...) {
        SetError(failText);
        result = failure;
        frameFailed_ = true;
    }
    lock_ = outer;
    cs->Leave();
    return result;
}

void CQorActiveXCtrl::IdlePass() {
    ModuleState& m = Module();
    if (!m.ownKernel || m.mainRoot != m.ownKernel) return;
    std::int32_t more = 0;
    m.ownKernel->OnIdle(&more, nullptr, 0, nullptr);
}

namespace {
// True when the script engine running on this thread was told to stop. The engine's library is
// looked up in the process (it is there when a script host loaded it), never linked.
bool ScriptStopRequested() {
    using Fn = bool (*)();
    static std::atomic<Fn> fn{nullptr};
    Fn f = fn.load();
    if (!f) {
        if (void* lib = ::dlopen("libQorScript.so", RTLD_LAZY | RTLD_NOLOAD)) {
            f = reinterpret_cast<Fn>(::dlsym(lib, "qor_script_stop_requested"));
            if (f)
                fn.store(f); // the library stays loaded (the handle is kept)
            else
                ::dlclose(lib);
        }
    }
    return f && f();
}

// Asks the script engine running on this thread to stop (looked up as ScriptStopRequested is).
void RequestScriptStop() {
    using Fn = void (*)();
    static std::atomic<Fn> fn{nullptr};
    Fn f = fn.load();
    if (!f) {
        if (void* lib = ::dlopen("libQorScript.so", RTLD_LAZY | RTLD_NOLOAD)) {
            f = reinterpret_cast<Fn>(::dlsym(lib, "qor_script_request_stop"));
            if (f)
                fn.store(f);
            else
                ::dlclose(lib);
        }
    }
    if (f) f();
}

const char* const kEnding = "Cancelled: the program is ending";
} // namespace

bool CQorActiveXCtrl::CancelledByExit() {
    if (!ui::UiApp::instance() || !ui::UiApp::quitting()) return false;
    RequestScriptStop();
    return true;
}

void CQorActiveXCtrl::StopIfExiting() {
    if (CancelledByExit()) throw MethodError{kEnding, -1};
}

void CQorActiveXCtrl::WaitStep() {
    const std::uint32_t held = lock_ && lock_->IsOwnedByCurrentThread() ? lock_->ReleaseAll() : 0;
    os::Sleep(100);
    IdlePass();
    if (held) lock_->Restore(held);
    StopIfExiting();
    // The script that waits here was told to stop: the wait gives up.
    if (ScriptStopRequested()) throw MethodError{"Stopped", -1};
}

bool CQorActiveXCtrl::OnWindowThread(const std::function<void()>& fn) {
    if (ui::UiApp::instance() && !ui::UiApp::isGuiThread()) {
        // A failure on the window thread is handed back to this thread, never left in its loop.
        std::exception_ptr failure;
        KernelLockRelease release(lock_);
        const bool ran = ui::UiApp::runOnGuiThread(
            [&] {
                try {
                    fn();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            &release);
        if (failure) std::rethrow_exception(failure);
        return ran;
    }
    fn();
    return true;
}

int CQorActiveXCtrl::Box(const std::string& text, const std::string& caption, unsigned style) {
    int answer = ui::IDCANCEL;
    OnWindowThread([&] { answer = ui::PromptService::messageBox(nullptr, text, caption, style); });
    return CancelledByExit() ? ui::IDCANCEL : answer;
}

IQorObject* CQorActiveXCtrl::DataOf(LONG id) {
    if (id <= 0 || !K()) return nullptr;
    IQorObject* o = nullptr;
    const std::int32_t filter = id;
    if (Failed(K()->LookupObject("DataMatrix", nullptr, &filter, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorObject* CQorActiveXCtrl::DataOrInvalidId(LONG id) {
    IQorObject* o = DataOf(id);
    if (!o) SetError("invalid ID");
    return o;
}

IQorObject* CQorActiveXCtrl::Find(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name, instance, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorObject* CQorActiveXCtrl::LookupName(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject(name, instance, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorObject* CQorActiveXCtrl::CommandArea() {
    if (activeXType_ == 0 && dataArea_) return dataArea_;
    IQorObject* area = nullptr;
    if (Failed(K()->GetActiveArea(&area, nullptr))) return nullptr;
    return area;
}

void CQorActiveXCtrl::PutPointer(VARIANT* out) {
    IQorObject* area = CommandArea();
    if (!area) throw std::runtime_error("no area");
    // GetFormat lends the address of the area's pointer record (six doubles, copied in by the
    // pointer painter), not a copy of it.
    const std::uint8_t* record = nullptr;
    static_cast<IQorArea*>(area)->GetFormat(&record);
    double pointer[5] = {};
    if (record) std::memcpy(pointer, record, sizeof pointer);
    std::vector<VARIANT> items;
    for (double v : pointer)
        items.push_back(R8(v));
    PutVariantArray(out, items);
}

void CQorActiveXCtrl::InstallCreator() {
    K()->SetStatus(STATUS_BUILTIN_CREATOR, 0, reinterpret_cast<Word>(&CreateControlObject), 0);
}

// ---- methods without the frame ----------------------------------------------------------------

HRESULT CQorActiveXCtrl::SetMainRoot(VARIANT root, LONG* pResult) {
    *pResult = 0;
    try {
        // Only a kernel alive in this process is taken, compared by address before any use. The
        // launcher hands the kernel's address over as a number (an object reference would be
        // counted and queried on the way, which a kernel does not answer).
        const void* candidate = nullptr;
        if (root.vt == VT_UI8 || root.vt == VT_I8)
            candidate = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(root.ullVal));
        if (!candidate) {
            Box("Can not set pMainRoot", "QorActiveX", ui::MB_OK);
            return S_OK;
        }
        HostKernel* kernel = HostKernel::FindLive(candidate);
        if (!kernel) {
            Box("Could Not Set Main Root", "SetMainRoot Error", ui::MB_ICONERROR);
            SetError("SetMainRoot");
            return S_OK;
        }
        {
            std::lock_guard<std::recursive_mutex> attaching(Module().attachMutex);
            Module().mainRoot = kernel;
        }
        kernel->GetActiveArea(nullptr, nullptr);
        activeXType_ = 1;
    } catch (...) {
        SetError("SetMainRoot");
    }
    return S_OK;
}

HRESULT CQorActiveXCtrl::GetLastErrorInfo(VARIANT* pResult) {
    VariantInit(pResult);
    pResult->vt = VT_BSTR;
    pResult->bstrVal = com::AllocBstr(lastError_);
    lastError_.clear();
    return S_OK;
}

HRESULT CQorActiveXCtrl::Pause(double Time, LONG* pResult) {
    *pResult = 0;
    if (!(Time >= 1 && Time < 4294967296.0)) return S_OK;
    // Slept in slices, so that a stop of the script ends the pause.
    auto left = static_cast<std::uint64_t>(Time);
    while (left > 0 && !ScriptStopRequested()) {
        const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 100));
        os::Sleep(slice);
        left -= slice;
    }
    return S_OK;
}

HRESULT CQorActiveXCtrl::AboutBox() {
    RunAboutBox(*this);
    return S_OK;
}

// ---- Message and MessageEx --------------------------------------------------------------------

namespace {
struct LauncherRequest {
    std::string* script = nullptr;
    std::string* scriptNB = nullptr;
    std::uint32_t* mode = nullptr;
    std::int32_t* ret = nullptr;
    std::string* returnMessage = nullptr;
};
} // namespace

HRESULT CQorActiveXCtrl::Message(BSTR text, LONG Type, LONG* pResult) {
    const std::string message = Text(text);
    const LONG tens = Type / 10, units = Type - 10 * tens;
    std::uint32_t style = 0x2000;
    switch (tens) {
    case 1:
    case 5:
        style = 0x2030;
        break;
    case 2:
        style = 0x2040;
        break;
    case 3:
        style = 0x2020;
        break;
    case 4:
    case 6:
    case 7:
        style = 0x2010;
        break;
    default:
        break;
    }
    std::uint32_t mode = style;
    switch (units) {
    case 1:
        mode = style | 1;
        break;
    case 2:
        mode = style | 4;
        break;
    case 3:
        mode = style | 3;
        break;
    case 4:
        mode = style | 5;
        break;
    case 5:
        mode = style | 2;
        break;
    case 6:
        mode = exchange::kModeStatusText;
        break;
    case 7:
        mode = exchange::kModeWaitBlocking;
        break;
    case 8:
        mode = exchange::kModeWaitNonBlocking;
        break;
    case 9:
        mode = exchange::kModeChoice;
        break;
    default:
        break;
    }
    *pResult = Framed("Message", -1, [&](LONG& r) {
        IQorObject* launcher = Find("Commander.VBSLauncher");
        LauncherRequest q{Param<std::string>(launcher, "MessageBoxScript", PARAM_STRING),
                          Param<std::string>(launcher, "MessageBoxScriptNB", PARAM_STRING),
                          Param<std::uint32_t>(launcher, "MessageBoxMode", PARAM_UINT32),
                          Param<std::int32_t>(launcher, "MessageBoxRet", PARAM_INT32),
                          Param<std::string>(launcher, "ReturnMessage", PARAM_STRING)};
        // Without the launcher nobody would ever answer: refuse at once.
        if (!q.script || !q.scriptNB || !q.mode || !q.ret) {
            r = -1;
            return;
        }
        *q.mode = mode;
        if (!message.empty()) {
            *q.script = message;
            if (units == 8) *q.scriptNB = message;
        }
        // The launcher shows the box on the window thread and clears the request with the answer.
        // Once the program's end is chosen the box answers Cancel, whatever it reported.
        bool cancelled = false;
        const auto wait = [&] {
            try {
                WaitStep();
            } catch (const MethodError&) {
                if (!CancelledByExit()) throw;
                cancelled = true;
            }
        };
        if (units == 8)
            wait();
        else
            while (!cancelled && !q.script->empty())
                wait();
        if (cancelled || CancelledByExit()) {
            SetError(kEnding);
            r = units == 8 ? -1 : units == 9 ? ui::IDCANCEL : 3;
            return;
        }
        if (units == 8) {
            r = q.scriptNB->empty() ? 0 : -1;
            return;
        }
        if (units == 9) {
            r = *q.ret;
            return;
        }
        switch (*q.ret) {
        case 1:
            r = 0;
            break;
        case 6:
            r = 1;
            break;
        case 7:
            r = 2;
            break;
        case 2:
            r = 3;
            break;
        case 3:
            r = 4;
            break;
        case 5:
            r = 5;
            break;
        case 4:
            r = 6;
            break;
        default:
            break;
        }
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::MessageEx(BSTR text, LONG Type, BSTR* pResult) {
    const std::string message = Text(text);
    std::string answer;
    Framed("Message", 0, [&](LONG&) {
        std::uint32_t mode = 0;
        switch (Type) {
        case 0:
            mode = exchange::kModeInput;
            break;
        case 1:
            mode = exchange::kModeOpenFile;
            break;
        case 2:
            mode = exchange::kModeSaveFile;
            break;
        case 4:
            mode = exchange::kModeRange;
            break;
        case 5:
            mode = exchange::kModeFolder;
            break;
        default:
            break;
        }
        if (mode) {
            IQorObject* launcher = Find("Commander.VBSLauncher");
            auto* script = Param<std::string>(launcher, "MessageBoxScript", PARAM_STRING);
            auto* m = Param<std::uint32_t>(launcher, "MessageBoxMode", PARAM_UINT32);
            auto* ret = Param<std::string>(launcher, "ReturnMessage", PARAM_STRING);
            if (!script || !m || !ret) return; // no launcher: nobody would answer
            *m = mode;
            *script = message;
            bool cancelled = false;
            while (!cancelled && !script->empty()) {
                try {
                    WaitStep();
                } catch (const MethodError&) {
                    if (!CancelledByExit()) throw;
                    cancelled = true;
                }
            }
            // Once the program's end is chosen the prompt answers Cancel: no text, no path.
            if (cancelled || CancelledByExit()) {
                SetError(kEnding);
                return;
            }
            answer = *ret;
        } else if (Type == 3) {
            const std::uint32_t held = lock_->ReleaseAll();
            std::fputc('\a', stderr);
            lock_->Restore(held);
        } else if (Type == 10 || Type == 11 || Type == 12) {
            IQorObject* waiting =
                Type == 10 ? Find("Process.WaitingMessage") : LookupName("Process.WaitingMessage");
            if (!waiting) return;
            if (Type == 10) static_cast<IQorProcess*>(waiting)->Start(0, 0, nullptr, 0, 0, 0);
            if (Type == 12)
                static_cast<IQorProcess*>(waiting)->Stop();
            else
                waiting->Update(message.c_str(), nullptr, nullptr);
        } else if (Type == 13) {
            const auto semi = message.find(';');
            if (semi == std::string::npos) return;
            const std::string file = ScriptFileName(message.substr(0, semi), os::ScriptUse::Change);
            const std::int64_t ms = os::UtcMillisecondsNow();
            const std::int64_t dayMs = ((ms % 86400000) + 86400000) % 86400000;
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d:%03d] ", int(dayMs / 3600000),
                          int(dayMs / 60000 % 60), int(dayMs / 1000 % 60), int(dayMs % 1000));
            os::AppendOptions options;
            options.create = true;
            options.durable = false;
            os::AppendToFile(file, stamp + message.substr(semi + 1) + "\r\n", options);
        }
    });
    *pResult = com::AllocBstr(answer);
    return S_OK;
}

// ---- VARIANT helpers --------------------------------------------------------------------------

std::string Text(BSTR b) {
    return b ? com::BstrToUtf8(b) : std::string();
}

namespace {
const VARIANT* Deref(const VARIANT* v) {
    if (v && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return v->pvarVal;
    return v;
}
} // namespace

bool Number(const VARIANT* v, double* out) {
    v = Deref(v);
    if (!v) return false;
    switch (v->vt) {
    case VT_R8:
        *out = v->dblVal;
        return true;
    case VT_R4:
        *out = v->fltVal;
        return true;
    case VT_I4:
        *out = v->lVal;
        return true;
    case VT_I2:
        *out = v->iVal;
        return true;
    default:
        return false;
    }
}

double NumberOr(const VARIANT* v, double fallback) {
    double d = fallback;
    return Number(v, &d) ? d : fallback;
}

std::int32_t IntegerOr(const VARIANT* v, std::int32_t fallback) {
    v = Deref(v);
    if (!v) return fallback;
    if (v->vt == VT_I4) return v->lVal;
    if (v->vt == VT_I2) return v->iVal;
    return fallback;
}

void PutVariantArray(VARIANT* target, std::vector<VARIANT>& values) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    if (!sa) {
        for (VARIANT& v : values)
            VariantClear(&v);
        throw std::bad_alloc();
    }
    VARIANT* data = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    for (std::size_t i = 0; i < values.size(); ++i)
        data[i] = values[i]; // moved: the array owns them now
    SafeArrayUnaccessData(sa);
    values.clear();
    VariantClear(target);
    target->vt = VT_ARRAY | VT_VARIANT;
    target->parray = sa;
}

void PutBstr(VARIANT* target, const std::string& text) {
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = com::AllocBstr(text);
}

VARIANT R8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}
VARIANT I4(std::int32_t i) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = i;
    return v;
}
VARIANT Bstr(const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = com::AllocBstr(text);
    return v;
}

bool ArrayElements(const VARIANT* v, VariantList* list) {
    std::vector<VARIANT>* out = &list->items;
    v = Deref(v);
    if (!v || !(v->vt & VT_ARRAY)) return false;
    SAFEARRAY* sa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (!sa || SafeArrayGetDim(sa) != 1) return false;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    out->clear();
    for (LONG i = lo; i <= hi; ++i) {
        VARIANT e;
        VariantInit(&e);
        const VARTYPE base = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
        if (base == VT_VARIANT) {
            SafeArrayGetElement(sa, &i, &e);
        } else {
            // A typed array: each element as a VARIANT of its type.
            double d = 0;
            switch (base) {
            case VT_R8:
                SafeArrayGetElement(sa, &i, &e.dblVal), e.vt = VT_R8;
                break;
            case VT_R4:
                SafeArrayGetElement(sa, &i, &e.fltVal), e.vt = VT_R4;
                break;
            case VT_I4:
                SafeArrayGetElement(sa, &i, &e.lVal), e.vt = VT_I4;
                break;
            case VT_I2:
                SafeArrayGetElement(sa, &i, &e.iVal), e.vt = VT_I2;
                break;
            case VT_BSTR:
                SafeArrayGetElement(sa, &i, &e.bstrVal), e.vt = VT_BSTR;
                break;
            default:
                (void)d;
                break;
            }
        }
        out->push_back(e);
    }
    return true;
}

DataView::DataView(IQorObject* data) : m(static_cast<IQorDataMatrix*>(data)) {
    const std::int32_t* s = nullptr;
    if (Failed(m->GetDimensions(&dims, &s, &type, 0, nullptr)) || dims < 0 || dims > 32)
        throw MethodError{"invalid ID", -1};
    sizes.assign(s, s + dims);
    for (std::int32_t d = 0; d < dims; ++d)
        for (std::int32_t a = 0; a < 32 && HasAxis(d, a); ++a)
            walk.push_back({d, a});
}

bool DataView::HasAxis(std::int32_t dimension, std::int32_t variant, const char** title, const char** name,
                       const char** unit) const {
    return Succeeded(m->GetAxis(dimension, nullptr, nullptr, title, name, unit, variant, ELEM_FLOAT));
}

std::vector<std::int32_t> DataView::BlockCounts(std::int32_t code) const {
    std::vector<std::int32_t> counts;
    const void* p = nullptr;
    std::int32_t n = 0;
    for (std::int64_t b = 0; Succeeded(m->GetBlock(b, &p, &n, code)); ++b)
        counts.push_back(n);
    return counts;
}

} // namespace qor::automation
