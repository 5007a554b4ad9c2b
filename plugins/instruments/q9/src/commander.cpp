// "Commander.Q9" (start-up actions) and the two triggers.
#include <QApplication>

#include "pages.h"
#include "q9.h"
#include "qor/os/clock.h"
#include "qor/sdk/user_level.h"
#include "qor/ui/message.h"

namespace qor::q9 {

namespace {
constexpr std::uint32_t kShutterSettleMs = 1000;

// The kernel tells the user of a move it refuses or cannot confirm; the answer is the caller's.
[[nodiscard]] HResult Move(const char* motor, double value, std::uint32_t flags) {
    return K() ? K()->MoveMotor(motor, value, nullptr, flags, 0) : kFail;
}

// The kernel motor "VSource" as a position index; -1 when it cannot be read.
int VideoSource() {
    double value = 0;
    std::int32_t index = -1;
    if (!K() || K()->GetMotorPosition("VSource", &value, nullptr, &index, 0, nullptr, nullptr, nullptr,
                                      nullptr, 0, nullptr) < 0)
        return -1;
    return index >= 0 ? index : static_cast<int>(value);
}
} // namespace

// ---- commander ----------------------------------------------------------------------------------

HResult CCommanderQ9::Init() {
    done_ = false;
    InitOnStartup = 1;
    if (K()) K()->RegisterParam(this, "InitOnStartup", &InitOnStartup, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
    return kOk;
}

HResult CCommanderQ9::CreateWidget(std::int32_t index, const char*, WindowHandle parent,
                                   WindowHandle* child) {
    try {
        // Index 0: the laser shutter panel, only where there is a screen.
        if (index != 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kFail;
        return CreateShutterBar(parent, child) ? kOk : kFail;
    } catch (...) {
        return kFail;
    }
}

// The windows the commander opened go with it (while the application still exists).
CCommanderQ9::~CCommanderQ9() {
    CloseQ9Windows();
}

HResult CCommanderQ9::OnCommand(std::int32_t command, const char**) {
    try {
        // The instrument's window moves the commutations: not for a level that may not.
        if (command == 1 && !sdk::UserMayOperateInstrument()) return kFail;
        // Command 1 ("Instrument"): the commutations window, only where there is a screen.
        if (command == 1 && qobject_cast<QApplication*>(QCoreApplication::instance()))
            return OpenCommutationsWindow() ? kOk : kFail;
        return kOk;
    } catch (...) {
        ui::PromptService::messageBox(nullptr, "OnCommand", "Q9 Error", ui::MB_OK | ui::MB_ICONERROR);
        return kFail;
    }
}

HResult CCommanderQ9::OnUpdateCommand(std::int32_t command, ICmdUi* cmdUi, std::int32_t* state) {
    try {
        if (cmdUi && command == 1 && !sdk::UserMayOperateInstrument()) {
            cmdUi->Enable(false);
            if (state) *state |= 4;
        }
        RefreshShutterBar();
        // A shutter closed for a microscope switch opens again from a position read: the host
        // keeps its idle passes (with its short naps) going until then, even when nothing else
        // happens in the program.
        IQorObject* q9 = nullptr;
        if (command == -1 && !cmdUi && state && K() &&
            K()->LookupObject("Controller.Q9", nullptr, nullptr, &q9, nullptr, nullptr) >= 0 && q9 &&
            static_cast<CControllerQ9*>(q9)->ShutterReopenPending())
            *state |= IDLE_SLEEP;
        if (done_ || (InitOnStartup != 0 && InitOnStartup != 1) || !K()) return kOk;
        done_ = true;
        IQorObject* controller = nullptr;
        if (K()->FindObject("Controller.Q9", nullptr, &controller, nullptr, nullptr) >= 0 && controller) {
            controller->Properties(nullptr, 21, nullptr);
            if (InitOnStartup == 1) controller->Properties(nullptr, 20, nullptr);
        }
        Unheeded(K(), Move("VSource", 1.0, MOVE_KIND_INDEX),
                 "the video source at start-up, told by the kernel");
        return kOk;
    } catch (...) {
        ui::PromptService::messageBox(nullptr, "OnUpdateCommand", "Q9 Error", ui::MB_OK | ui::MB_ICONERROR);
        return kFail;
    }
}

// ---- video trigger -------------------------------------------------------------------------------

HResult CVideoTriggerQ9::Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*,
                               std::int32_t*, std::int32_t, IQorObject*, void*) {
    return Switch(true);
}

HResult CVideoTriggerQ9::Stop(Word) {
    return Switch(false);
}

HResult CVideoTriggerQ9::Switch(bool start) {
    try {
        if (!comm_) comm_ = std::make_unique<CCommunicationQ9>();
        comm_->Trace(start ? "Enter VideoTrigger Start" : "Enter VideoTrigger Stop");
        const int source = VideoSource();
        // The switch's first failed move is its answer: the acquisition does not run with the light
        // path half switched. The later moves are still made (the path as far back as it goes).
        HResult result = kOk;
        auto keep = [&result](HResult r) {
            if (Failed(r) && Succeeded(result)) result = r;
        };
        if (source == 0) {
            keep(Move("Video", start ? 0 : 1, MOVE_KIND_INDEX));
            keep(Move("WhiteLamp", start ? -1 : 0, MOVE_KIND_VALUE));
        } else if (source == 1 && K()) {
            IQorObject* owner = nullptr;
            std::int32_t channel = -1;
            std::uint32_t noWarning = 0;
            shutterWasOpen_ = 0;
            IQorController* shutter = nullptr;
            if (K()->GetMotorPosition("LaserShutter", nullptr, nullptr, nullptr, 0, nullptr, &owner, &channel,
                                      nullptr, 0, nullptr) >= 0 &&
                owner && channel >= 0) {
                shutter = static_cast<IQorController*>(owner);
                void* p = nullptr;
                if (K()->GetParam(owner, "NoWarningMessage", &p, PARAM_UINT32, nullptr, nullptr, 0) >= 0 && p)
                    noWarning = *static_cast<std::uint32_t*>(p);
                double step = 0;
                if (shutter->GetStep(&channel, &step, nullptr, 1, nullptr, nullptr) >= 0 && step == 1) {
                    shutterWasOpen_ = 1;
                    const double closed = 0;
                    keep(shutter->Go(&channel, &closed, 1));
                }
            }
            const double to = start ? 0 : 1;
            keep(Move("Microscope", to, MOVE_KIND_INDEX | MOVE_START_NOW));
            keep(Move("Video", to, MOVE_KIND_INDEX | MOVE_START_NOW));
            os::Sleep(kShutterSettleMs);
            if (shutterWasOpen_) keep(Move("LaserShutter", 1, MOVE_KIND_INDEX));
            std::uint32_t activeX = 1;
            bool read = false;
            IQorObject* launcher = nullptr;
            if (K()->LookupObject("Commander.VBSLauncher", nullptr, nullptr, &launcher, nullptr, nullptr) >=
                    0 &&
                launcher) {
                void* p = nullptr;
                if (K()->GetParam(launcher, "ActiveXType", &p, PARAM_UINT32, nullptr, nullptr, 0) >= 0 && p) {
                    activeX = *static_cast<std::uint32_t*>(p);
                    read = true;
                }
            }
            if ((!read || activeX == 1) && noWarning == 0)
                ui::PromptService::messageBox(nullptr,
                                              start ? "Please Set the illuminator to the Video Position (2)"
                                                    : "Please Set the illuminator to the Raman Position (1)",
                                              "Quillon Video", ui::MB_OK);
        }
        if (!start && source == 0) keep(Move("VSource", 1, MOVE_KIND_INDEX));
        comm_->Trace(start ? "Exit VideoTrigger Start" : "Exit VideoTrigger Stop");
        return result;
    } catch (...) {
        ui::PromptService::messageBox(nullptr, "Q9 Error",
                                      start ? "Video Trigger Start" : "Video Trigger Stop", ui::MB_OK);
        return kFail;
    }
}

} // namespace qor::q9
