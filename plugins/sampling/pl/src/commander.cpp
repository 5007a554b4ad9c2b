// "Commander.PL": the toolbar commands, the "Automated PL" dialog and the stage loading and
// unloading sequence that runs in the idle cycle.
#include <QApplication>

#include "dialogs.h"
#include "objects.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/window.h"

namespace qor::pl {

namespace {

// False under a plain QCoreApplication, where no widget may be created.
bool WindowApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The text is copied at once, and an item without text comes back as an empty string.
std::string Item(IQorObject* commander, const char* name) {
    const char* text = nullptr;
    static_cast<IQorCommander*>(commander)->GetItem(0, name, &text, nullptr, 0, nullptr);
    return text ? text : "";
}

void CloseWaitingMessage() {
    if (IQorObject* w = LookupObj("Process.WaitingMessage")) static_cast<IQorProcess*>(w)->Stop();
}

// Over: arrived, or failed (refused, not confirmed, stopped; the kernel has told the user why).
bool MoveFinished(std::uint32_t id) {
    std::int32_t busy = 0;
    if (Failed(K()->GetMoveStatus(static_cast<std::int32_t>(id), &busy, nullptr, 0))) return true;
    return busy == 0;
}

} // namespace

PLCommander::PLCommander() = default;
PLCommander::~PLCommander() = default;

// The kernel receives the addresses of these members, so the commander must stay in place while
// they are registered.
HResult PLCommander::Init() {
    IHostKernel* k = K();
    k->RegisterParam(this, "LoadingMode", &loadingMode, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "LoadingID", &loadingId, PARAM_UINT32 | PARAM_NO_INI, 1);
    k->RegisterParam(this, "CalibTick", &calibTick, PARAM_UINT32 | PARAM_NO_INI, 1);
    return kOk;
}

HResult PLCommander::OnCommand(std::int32_t command, const char** text) {
    switch (command) {
    case 0:
        if (IQorObject* p = FindObj("Projector.PL")) p->Properties(nullptr, 0, nullptr);
        break;
    case 1:
        if (!WindowApplication()) break;
        // A closed dialog (its window destroyed, perhaps not yet deleted) is made anew.
        if (!dialog_ || !dialog_->window() || !ui::IsWindowVisible(dialog_->window())) {
            dialog_.reset();
            dialog_ = std::make_unique<AutomatedPLDialog>(*this);
            // A dialog that could not be created is dropped, so the next command tries again from
            // the start.
            if (!dialog_->Create(true)) {
                dialog_.reset();
                break;
            }
            dialog_->Refresh();
        }
        break;
    case 3:
        // The file name goes into an open dialog only; without one the command has no effect.
        if (dialog_ && dialog_->window() && text && *text) dialog_->SetPointListFile(*text);
        break;
    default:
        break;
    }
    return kOk;
}

// The regular update calls are what drive the loading sequence, so AdvanceLoading runs for every
// command number and even without a ui.
HResult PLCommander::OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) {
    AdvanceLoading();
    if (command == 1 && ui) {
        // A negative value means not asked yet. The answer is kept afterwards: the button needs
        // the MultiPoint commander and a kernel that can tell the position of motor X.
        if (available_ < 0) {
            double v = 0;
            available_ =
                FindObj("Commander.MultiPoint") &&
                        Succeeded(K()->GetMotorPosition("X", &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr,
                                                        nullptr, nullptr, nullptr, 0, nullptr))
                    ? 1
                    : 0;
        }
        ui->Enable(available_ == 1);
        if (state) *state = 4;
    }
    return kOk;
}

// One step of the stage sequence, without waiting. Mode 0 is idle; mode 1 waits for the loading
// move that the dialog started; mode 2 waits until X and Y both rest at 0 and then orders the
// unloading move; mode 3 waits for that move. Modes 1 and 3 end by closing the waiting message and
// going back to 0.
void PLCommander::AdvanceLoading() {
    IHostKernel* k = K();
    const std::uint32_t now = os::GetTickCount();
    switch (loadingMode) {
    case 1:
        if (MoveFinished(loadingId)) {
            CloseWaitingMessage();
            loadingMode = loadingId = 0;
        }
        break;
    case 2: {
        // Preset to 1, so that a position query that fills in nothing reads as not ready, not as
        // an axis at 0.
        double x = 1, y = 1;
        std::uint32_t sx = 1, sy = 1;
        IQorObject* controller = nullptr;
        std::int32_t xch = 0, ych = 1;
        k->GetMotorPosition("X", &x, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, &xch, &sx, 0,
                            nullptr);
        k->GetMotorPosition("Y", &y, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, &controller, &ych, &sy, 0,
                            nullptr);
        const bool ready = x == 0 && y == 0 && sx == 0 && sy == 0;
        // More than 15000 ms after Unload set calibTick, the two axes are asked for calibration
        // one by one, by the channels just read.
        if (os::TickElapsed(calibTick, now) > 15000 && controller) {
            Unheeded(k, static_cast<IQorController*>(controller)->Calibrate(xch, 1, 9),
                     "the stage's preparation for loading");
            Unheeded(k, static_cast<IQorController*>(controller)->Calibrate(ych, 1, 9),
                     "the stage's preparation for loading");
        }
        if (!ready) break;
        IQorObject* mp = FindObj("Commander.MultiPoint");
        // Without the commander there is no unloading place to read, so the sequence ends here and
        // the message is closed.
        if (!mp) {
            CloseWaitingMessage();
            loadingMode = 0;
            break;
        }
        const double ux = os::AtoF(Item(mp, "UnloadPositionX")), uy = os::AtoF(Item(mp, "UnloadPositionY"));
        Unheeded(k,
                 k->MoveMotors("X", ux, nullptr, "Y", uy, nullptr, nullptr, 0, nullptr,
                               MOVE_KIND_VALUE | MOVE_HISTORY, 0),
                 "the stage to its unloading place, told by the kernel");
        // The change count read straight after the move is the id by which MoveFinished follows
        // it; another move in between would give the wrong one.
        Word moves = 0;
        k->GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
        loadingId = static_cast<std::uint32_t>(moves);
        if (dialog_ && dialog_->window()) dialog_->SetStageInitialized();
        loadingMode = 3;
        stepTick_ = now;
        break;
    }
    case 3:
        // The status counts only after 1000 ms, so that a reading taken before the move shows as
        // busy does not end the sequence early.
        if (os::TickElapsed(stepTick_, now) >= 1000 && MoveFinished(loadingId)) {
            CloseWaitingMessage();
            loadingMode = loadingId = 0;
        }
        break;
    default:
        break;
    }
}

} // namespace qor::pl
