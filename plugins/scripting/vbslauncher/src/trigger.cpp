// "Trigger.AcqVBSLauncher": the acquisition trigger script, run at the steps of an acquisition.
#include "launcher.h"
#include "qor/script_exchange.h"
#include "qor/ui/message.h"

namespace qor::vbs {

namespace ex = exchange;

namespace {
bool ScriptRunning() {
    return LookupObj("Process.VBSLauncher") != nullptr;
}
} // namespace

void CVBSAcqTrigger::StartTrigger(VBSLauncherCommander& c, std::uint32_t func) {
    c.triggerFunc = func;
    if (c.acqScripts[0].empty()) return;
    const std::string path = c.acqScripts[0];
    c.Dialog(false);
    StartScriptFile(path);
    c.triggerStated = 1;
}

HResult CVBSAcqTrigger::Start(IQorObject*, std::uint32_t mode, std::int32_t*, void*, std::int32_t, double*,
                              std::int32_t*, std::int32_t, IQorObject*, void*) {
    try {
        VBSLauncherCommander* c = Commander();
        if (!c) return kOk;
        c->triggerStated = 0;
        if (!ScriptRunning()) {
            c->triggerMode = mode;
            StartTrigger(*c, ex::kTriggerBeforeAll);
        }
    } catch (...) {
        Box("Trigger:Start", "VBSLauncher", ui::MB_OK);
        return kFail; // told; the run does not go on as if it had worked
    }
    return kOk;
}

HResult CVBSAcqTrigger::Stop(Word) {
    try {
        // The shutter is closed after every run, with or without a trigger script; a shutter that
        // did not close is the stop's answer (the kernel told why), after the script is started.
        const HResult closed = K()->MoveMotor("Shutter1", 1.0, nullptr, MOVE_START_NOW, 0);
        VBSLauncherCommander* c = Commander();
        if (!c) return closed;
        c->triggerStated = 0;
        if (!ScriptRunning()) StartTrigger(*c, ex::kTriggerAfterAll);
        return closed;
    } catch (...) {
        Box("Trigger:Stop", "VBSLauncher", ui::MB_ICONERROR);
        return kFail; // told; the run does not go on as if it had worked
    }
    return kOk;
}

HResult CVBSAcqTrigger::Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*,
                           const std::uint32_t*, const std::int32_t*, std::int32_t, double*, IQorObject*,
                           IQorObject*) {
    try {
        VBSLauncherCommander* c = Commander();
        if (!c) return kOk;
        c->triggerStated = 0;
        if (!ScriptRunning() && (phase == 0 || phase == 1 || phase == 5)) {
            c->triggerMode = mode;
            StartTrigger(*c, static_cast<std::uint32_t>(phase));
        }
    } catch (...) {
        Box("Trigger:Go", "VBSLauncher", ui::MB_OK);
        return kFail; // told; the run does not go on as if it had worked
    }
    return kOk;
}

HResult CVBSAcqTrigger::GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) {
    try {
        VBSLauncherCommander* c = Commander();
        if (c && c->triggerStated != 0 && ScriptRunning()) {
            if (busy) *busy = 1;
            return kOk;
        }
        if (busy) *busy = 0;
        if (c) {
            c->triggerMode = 0;
            c->triggerFunc = 0;
        }
    } catch (...) {
        Box("Trigger:GetStatus", "VBSLauncher", ui::MB_OK);
    }
    return kOk;
}

} // namespace qor::vbs
