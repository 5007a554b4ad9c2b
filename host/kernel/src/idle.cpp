// The idle cycle, the kernel lock window and process control.

#include <algorithm>
#include <exception>

#include "kernel_state.h"

namespace qor {

namespace {
constexpr std::uint32_t kSliceMs = 400;
constexpr std::uint32_t kLockWindowMs = 10;
constexpr std::uint32_t kIdleSleepMs = 200;

// Marks an object's idle call as running for its duration.
class IdleCall {
public:
    IdleCall(std::vector<IQorObject*>& calls, IQorObject* o) : calls_(calls) { calls_.push_back(o); }
    ~IdleCall() { calls_.pop_back(); }
    IdleCall(const IdleCall&) = delete;
    IdleCall& operator=(const IdleCall&) = delete;

private:
    std::vector<IQorObject*>& calls_;
};

bool InIdleCall(const KernelState& s, IQorObject* o) {
    return std::find(s.inIdleCall.begin(), s.inIdleCall.end(), o) != s.inIdleCall.end();
}

// An object with a call on the stack below this pass is released by a later pass: its idle call
// (a process's step, a commander's hook) or, for a controller, any controller call of the move
// path (a pass served by a link that waits may run inside the read of any of them).
bool CallOnStack(const KernelState& s, const ObjectRow& r) {
    return InIdleCall(s, r.object) || ((r.flags & OBJ_CONTROLLER) && s.controllerCalls > 0);
}
} // namespace

bool KernelState::InputPending() {
    return ui->IsInputPending();
}

bool KernelState::OnKernelThread() const {
    return os::GetCurrentThreadId() == kernelThread;
}

HResult HostKernel::OnIdle(std::int32_t* moreOut, std::int32_t* progressOut, Word context,
                           std::int32_t* waitOut) {
    KernelState& s = *s_;
    bool more = false;
    bool sleepAsked = false;
    std::string lastStepped;
    std::int32_t ownProgress = 0;
    std::int32_t* progress = progressOut ? progressOut : &ownProgress;
    try {
        // Deferred shows and destroys run with the lock bit cleared, so they really happen.
        auto runQueue = [&](std::vector<IQorObject*>& queue, bool show) {
            std::vector<IQorObject*> items;
            {
                std::lock_guard<std::mutex> g(s.queueMutex);
                items.swap(queue);
            }
            for (IQorObject* o : items) {
                const std::uint32_t saved = s.state & STATE_LOCKED;
                s.state &= ~STATE_LOCKED;
                if (show)
                    ShowObject(o);
                else
                    DestroyObject(o);
                s.state |= saved;
            }
        };
        runQueue(s.showQueue, true);
        runQueue(s.destroyQueue, false);
        if (!progressOut) progress = &s.progress;
        // Deferred notifications and updates: only the entries present now; later ones wait.
        {
            std::vector<IQorObject*> items;
            {
                std::lock_guard<std::mutex> g(s.queueMutex);
                items.swap(s.notifyQueue);
            }
            for (IQorObject* o : items)
                if (s.Row(o) >= 0) NotifyParamsChanged(o, 0, 0);
        }
        {
            std::vector<IQorObject*> items;
            std::vector<IQorObject*> areasOf;
            {
                std::lock_guard<std::mutex> g(s.queueMutex);
                items.swap(s.updateQueue);
                areasOf.swap(s.updateAreasOf);
            }
            // Objects queued from another thread bring the areas that show them.
            // The areas are taken first: an area's answer may change the table.
            std::vector<IQorObject*> areas;
            if (!areasOf.empty())
                for (const ObjectRow& r : s.objects)
                    if ((r.flags & OBJ_AREA) && !(r.flags & OBJ_RELEASED)) areas.push_back(r.object);
            for (IQorObject* o : areasOf) {
                if (s.Row(o) < 0) continue;
                for (IQorObject* area : areas) {
                    if (s.Row(area) < 0) continue;
                    IQorObject** list = nullptr;
                    std::int32_t count = 0;
                    if (Failed(static_cast<IQorArea*>(area)->GetDataList(&list, &count)) || !list) continue;
                    if (std::find(list, list + std::max(count, 0), o) != list + std::max(count, 0) &&
                        std::find(items.begin(), items.end(), area) == items.end())
                        items.push_back(area);
                }
            }
            for (IQorObject* o : items)
                if (s.Row(o) >= 0) o->Update(nullptr, nullptr, nullptr);
        }
        {
            std::lock_guard<std::mutex> g(s.queueMutex);
            if (!s.notifyQueue.empty() || !s.updateQueue.empty()) more = true;
        }
        s.ui->UpdateMainCaption();
        s.ui->FlushRecentFile();
        *progress = 0;
        // Released objects: parameters saved and dropped, then Release and row removal.
        // (An object with a call running below this pass waits for a later pass: CallOnStack.)
        for (std::size_t i = 0; i < s.objects.size(); ++i) {
            const ObjectRow& r = s.objects[i];
            if ((r.flags & OBJ_RELEASED) && (!(r.flags & OBJ_SAVE_IF_CHANGED) || (r.flags & OBJ_CHANGED)) &&
                !CallOnStack(s, r))
                s.SaveAndUnregisterParams(r.object);
        }
        for (const ObjectRow& r : s.objects) {
            if (!(r.flags & OBJ_RELEASED) || CallOnStack(s, r)) continue;
            more = true;
            IQorObject* o = r.object;
            s.params.erase(std::remove_if(s.params.begin(), s.params.end(),
                                          [&](const ParamRow& p) {
                                              return p.owner == o && !(p.flags & PARAM_KERNEL_STORAGE);
                                          }),
                           s.params.end());
        }
        for (;;) {
            auto it = std::find_if(s.objects.begin(), s.objects.end(), [&](const ObjectRow& r) {
                return (r.flags & OBJ_RELEASED) != 0 && !CallOnStack(s, r);
            });
            if (it == s.objects.end()) break;
            IQorObject* o = it->object;
            s.RemoveRow(static_cast<int>(it - s.objects.begin()));
            {
                std::lock_guard<std::mutex> g(s.queueMutex);
                for (auto* q :
                     {&s.showQueue, &s.destroyQueue, &s.notifyQueue, &s.updateQueue, &s.updateAreasOf})
                    q->erase(std::remove(q->begin(), q->end(), o), q->end());
            }
            // The moves of a controller that is gone end with it: their ids read the failure.
            std::vector<PendingMove> gone;
            for (const PendingMove& e : s.moves)
                if (e.controller == o) gone.push_back(e);
            for (const PendingMove& m : gone)
                s.FailMove(m, kFail, FormatReport("The move of %s ended with its controller\n", {m.motor}));
            std::erase_if(s.owedStops, [&](const OwedStop& stop) { return stop.controller == o; });
            o->Release();
        }
        std::int32_t wait = 100000;
        // Process steps: at most a 400 ms slice each, fewer when input arrives.
        std::vector<IQorObject*> processes;
        for (const ObjectRow& r : s.objects)
            if ((r.flags & OBJ_PROCESS) && !(r.flags & OBJ_RELEASED)) processes.push_back(r.object);
        for (IQorObject* o : processes) {
            int row = s.Row(o);
            if (row < 0 || (s.objects[static_cast<std::size_t>(row)].flags & OBJ_RELEASED)) continue;
            // A process is never stepped inside its own step.
            if (InIdleCall(s, o)) continue;
            const IdleCall call(s.inIdleCall, o);
            lastStepped = s.objects[static_cast<std::size_t>(row)].name;
            auto* process = static_cast<IQorProcess*>(o);
            const os::Tick deadline = os::GetTickCount() + kSliceMs;
            std::int32_t processProgress = 0;
            for (;;) {
                std::int32_t again = 0;
                std::int32_t itsWait = wait;
                process->Step(0, &processProgress, &again, context, &itsWait);
                wait = std::min(wait, itsWait);
                row = s.Row(o);
                if (row < 0 || (s.objects[static_cast<std::size_t>(row)].flags & OBJ_RELEASED)) break;
                if (s.InputPending() || again != 1 || os::TickReached(os::GetTickCount(), deadline)) break;
            }
            *progress = std::max(*progress, processProgress);
            more = true;
            s.grace = 2;
        }
        if (!s.moves.empty() || !s.owedStops.empty()) more = true;
        s.PollPendingMoves(progress);
        s.SettleMoveHistory();
        s.ReportMoveFailures(0);
        // Commander idle hooks.
        std::vector<IQorObject*> commanders;
        for (const ObjectRow& r : s.objects)
            if ((r.flags & OBJ_COMMANDER) && !(r.flags & OBJ_RELEASED)) commanders.push_back(r.object);
        for (IQorObject* o : commanders) {
            int row = s.Row(o);
            if (row < 0 || InIdleCall(s, o)) continue;
            const IdleCall call(s.inIdleCall, o);
            lastStepped = s.objects[static_cast<std::size_t>(row)].name;
            auto* commander = static_cast<IQorCommander*>(o);
            // "Call again now" repeats while no input waits, within one slice.
            const os::Tick deadline = os::GetTickCount() + kSliceMs;
            for (;;) {
                std::int32_t state = 0;
                commander->OnUpdateCommand(-1, nullptr, &state);
                if (state & IDLE_SLEEP) sleepAsked = true;
                if (state & IDLE_AGAIN_NOW) {
                    more = true;
                    if (!s.InputPending() && !os::TickReached(os::GetTickCount(), deadline) && s.Row(o) >= 0)
                        continue;
                } else if (state & IDLE_KEEP) {
                    more = true;
                }
                break;
            }
        }
        if (!more && s.grace != 0) {
            more = true;
            --s.grace;
        }
        s.progress = *progress;
        if (s.ui->HasMainFrame() && s.hasPendingStatus) {
            s.ui->SetMessageText(s.pendingStatusText.c_str());
            s.pendingStatusText.clear();
            s.hasPendingStatus = false;
        }
        // The window in which a thread waiting for the kernel lock gets it.
        if (s.Locked() && s.lock.IsOwnedByCurrentThread()) {
            const std::uint32_t levels = s.lock.ReleaseAll();
            os::Sleep(kLockWindowMs);
            s.lock.Restore(levels);
        }
        if (waitOut) *waitOut = wait;
    } catch (const std::exception&) {
        if (!lastStepped.empty()) s.ui->MessageBox(lastStepped.c_str(), "Error", IKernelUi::BUTTONS_OK, true);
    } catch (...) {
        if (!lastStepped.empty()) s.ui->MessageBox(lastStepped.c_str(), "Error", IKernelUi::BUTTONS_OK, true);
    }
    if (!s.InputPending() && sleepAsked && !more) {
        // The host's loop waits for events meanwhile where it can: a thread asleep would leave
        // paints and replies to the window system unserved for the whole rest.
        if (!s.ui->DelayNextIdle(kIdleSleepMs)) os::Sleep(kIdleSleepMs);
        more = true;
    }
    if (more && moreOut) *moreOut = 1;
    return more ? 1 : 0;
}

HResult HostKernel::ControlProcess(IQorObject* process, std::int32_t mode) {
    KernelState& s = *s_;
    if (mode == 1) {
        s.pause = s.pause ? 0 : 1;
        return kOk;
    }
    if (mode == 2) {
        s.pause = 0;
        return kOk;
    }
    s.pause = 0;
    if (!process) s.StopEveryMove();
    std::vector<IQorObject*> targets;
    for (const ObjectRow& r : s.objects)
        if ((r.flags & OBJ_PROCESS) && (!process || r.object == process)) targets.push_back(r.object);
    for (IQorObject* o : targets) {
        if (s.Row(o) < 0) continue;
        auto* p = static_cast<IQorProcess*>(o);
        std::uint32_t state = 0;
        p->GetState(&state);
        if (state & 1) continue;
        p->Stop();
        int row = s.Row(o);
        if (row >= 0) s.objects[static_cast<std::size_t>(row)].flags |= OBJ_RELEASED;
    }
    s.state &= ~STATE_STOP;
    return kOk;
}

} // namespace qor
