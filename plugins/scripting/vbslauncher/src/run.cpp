// The script run: the start sequence, the script thread, "Process.VBSLauncher" and the hosted
// automation control.
#include <chrono>
#include <filesystem>
#include <optional>

#include "launcher.h"
#include "qor/com/com.h"
#include "qor/os/paths.h"
#include "qor/os/sync.h"
#include "qor/os/text.h"
#include "qor/script_exchange.h"
#include "qor/ui/app.h"
#include "qor/ui/message.h"

namespace qor::vbs {

RunState& Run() {
    static RunState state;
    return state;
}

RunState::~RunState() {
    // The module unloads: a script still running is stopped and its thread joined.
    scripter.StopScript();
    if (thread.joinable()) thread.join();
    if (control) control->Release();
}

IDispatch* Control() {
    RunState& r = Run();
    if (r.control) return r.control;
    const std::string file = os::FindPath(JoinRoot("Custom/QorActiveX.ocx"));
    if (!os::FileExists(file)) return nullptr;
    if (FAILED(com::RegisterServerLibrary(file))) return nullptr;
    CComPtr<IDispatch> d;
    if (FAILED(d.CoCreateInstance(u"QorActiveX.QorActiveXCtrl.1"))) return nullptr;
    r.control = d.Detach();
    return r.control;
}

void ReleaseControl() {
    RunState& r = Run();
    if (r.control) r.control->Release();
    r.control = nullptr;
}

namespace {

HRESULT CallByName(IDispatch* d, const char* name, VARIANT arg) {
    // Names looked up with the system locale, invoked as a method with the user locale.
    std::u16string w = com::Utf8ToUtf16(name);
    LPOLESTR names[1] = {w.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
        DISPPARAMS dp{&arg, nullptr, 1, 0};
        VARIANT result;
        VariantInit(&result);
        try {
            hr =
                d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr, nullptr);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        VariantClear(&result);
    }
    VariantClear(&arg);
    return hr;
}

void ThreadProc(std::string path, IDispatch* control, IHostKernel* kernel) {
    // Named, so that a trace or a look at the process tells the script's thread apart.
    os::SetCurrentThreadName("qor script");
    RunState& r = Run();
    CScripter& host = r.scripter;
    try {
        host.CreateEngine("VBScript");
        if (control) {
            // The control serves the script through the kernel handed over here (its address as a
            // number: a kernel is no COM object).
            VARIANT root;
            VariantInit(&root);
            root.vt = VT_UI8;
            root.ullVal = reinterpret_cast<std::uintptr_t>(kernel);
            CallByName(control, "SetMainRoot", root);
            VARIANT p;
            VariantInit(&p);
            p.vt = VT_BSTR;
            p.bstrVal = com::AllocBstr(path);
            CallByName(control, "SetScriptPath", p);
            host.AddObject("Veltrix", control);
        }
        const std::string file = os::FindPath(path);
        if (!os::FileExists(file)) {
            Box(os::Format("Script File : %s does not exist", path.c_str()), "Script Error",
                ui::MB_ICONERROR);
        } else {
            {
                std::lock_guard<std::mutex> lock(r.m);
                r.currentScriptPath = path;
            }
            if (!host.LoadScriptDirect(file)) {
                Box(os::Format("Script File : %s can not be read", path.c_str()), "Script Error",
                    ui::MB_ICONERROR);
            } else {
                {
                    // The kernel calls of the script thread take the kernel lock.
                    KernelLock lock;
                    if (IQorObject* c = FindObj("Commander.vbslauncher")) {
                        if (auto* a = ParamOf<std::uint32_t>(c, "AutoScript", PARAM_UINT32))
                            *a = exchange::kAutoScriptRunStarted;
                        static_cast<IQorCommander*>(c)->OnCommand(exchange::kCommandRunStarted, nullptr);
                    }
                }
                host.RunScript();
                host.EndRun();
            }
        }
    } catch (...) {
        // nothing of a failed run leaves the thread; the run ends normally
    }
    r.finished = true;
    std::lock_guard<std::mutex> lock(r.m);
    r.threadDone = true;
    r.ended.notify_all();
}

} // namespace

bool JoinScriptThread(unsigned ms) {
    RunState& r = Run();
    std::unique_lock<std::mutex> lock(r.m);
    if (!r.ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return r.threadDone; })) return false;
    lock.unlock();
    if (r.thread.joinable()) r.thread.join();
    return true;
}

namespace {
// A running script is told to stop; `wait` then waits for its thread with the kernel lock left,
// so that a control call the script waits in can take it back and give up.
template <class Wait> bool StopScriptAndWait(Wait&& wait) {
    RunState& r = Run();
    if (!r.thread.joinable()) return true;
    r.scripter.StopScript();
    std::optional<os::CriticalSectionUnlock> unlocked;
    if (os::CriticalSection* cs = KernelSection()) unlocked.emplace(*cs);
    return wait(r);
}
} // namespace

bool EndScriptForExit(unsigned ms) {
    return StopScriptAndWait([ms](RunState&) { return JoinScriptThread(ms); });
}

bool EndScriptBeforeExitPrompt(int passes) {
    return StopScriptAndWait([passes](RunState& r) {
        const bool ended = ui::UiApp::pumpUntil(
            [&r] {
                std::lock_guard<std::mutex> lock(r.m);
                return r.threadDone;
            },
            passes);
        if (ended && r.thread.joinable()) r.thread.join();
        return ended;
    });
}

bool StartScriptFile(const std::string& path) {
    IHostKernel* k = K();
    if (!k) return false;
    std::int32_t state = 0;
    k->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    if (static_cast<std::uint32_t>(state) & STATE_LOCKED) {
        Box("An other script is currently running", "Could not start script", ui::MB_ICONWARNING);
        return false;
    }
    RunState& r = Run();
    // The thread of an earlier run has ended once the lock bit is clear; it is joined before a
    // new one takes its place.
    if (!JoinScriptThread(5000)) {
        Box("The previous script does not end", "Could not start script", ui::MB_ICONWARNING);
        return false;
    }
    IDispatch* control = Control();
    r.scripter.Arm();
    k->SetStatus(STATUS_STATE, static_cast<std::int32_t>(static_cast<std::uint32_t>(state) | STATE_LOCKED), 0,
                 0);
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.threadDone = false;
        r.finished = false;
    }
    try {
        r.thread = std::thread(ThreadProc, path, control, k);
    } catch (...) {
        std::lock_guard<std::mutex> lock(r.m);
        r.threadDone = true;
        r.finished = true; // the commander's next pass returns the system to idle
    }
    IQorObject* process = nullptr;
    if (Succeeded(k->CreateObject("Process.VBSLauncher", nullptr, &process, nullptr, nullptr, nullptr,
                                  nullptr, nullptr)) &&
        process)
        static_cast<IQorProcess*>(process)->Start(0, 0, nullptr, 0, 0, 0);
    return true;
}

VBSLauncherProcess::VBSLauncherProcess() {
    if (K()) K()->RegisterParam(this, "LockProcess", &lockProcess, PARAM_UINT32, 1);
}

HResult VBSLauncherProcess::GetState(std::uint32_t* flags) {
    // While a wait notice is open the process refuses to be stopped.
    if (flags && lockProcess) *flags |= 1;
    return kOk;
}

HResult VBSLauncherProcess::Stop() {
    if (lockProcess) return kOk;
    RunState& r = Run();
    r.scripter.StopScript();
    IHostKernel* k = K();
    std::int32_t state = 0;
    k->GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    k->SetStatus(STATUS_STATE, static_cast<std::int32_t>(static_cast<std::uint32_t>(state) & ~STATE_LOCKED),
                 0, 0);
    // The script ends at its next statement or host wait; the main thread no longer holds the
    // kernel lock, so a control call in progress can finish. The thread is joined within a bound
    // (a thread that does not end by then is joined before the next start).
    JoinScriptThread(10000);
    if (VBSLauncherCommander* c = Commander()) c->AbandonRequests();
    k->DestroyObject(this);
    return kOk;
}

} // namespace qor::vbs
