// "Recorder.Q9" and "Process.Q9": the motor initialisation runs, one step per idle cycle.
#include <cstdio>

#include "q9.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::q9 {

namespace {
// The start delay is added to the step gap, so the first step comes about 500 ms after Start (300
// + 200). The values are signed because Elapsed compares them with a signed difference.
constexpr std::int32_t kStepMs = 200, kStartDelayMs = 300, kPauseMs = 3000;
// The first value is a distance added to the position just read; the second is a position given to
// the motor as it stands.
constexpr int kBlackMove = 49623, kFineHome = 4700;
// The order here is the order of initialisation. The closing -1 is what ends the accessory run in
// state 14, so it must stay last.
constexpr int kAccessories[] = {kSlit,  kHole,       kFilter,     kLaser,         kMicroscope,
                                kVideo, kPolarizer1, kPolarizer2, kFiberEntrance, -1};

// "Controller.Q9", whose parameters the run reads and resets through its accessors.
CControllerQ9* Controller() {
    IQorObject* o = nullptr;
    if (!K() || K()->LookupObject("Controller.Q9", nullptr, nullptr, &o, nullptr, nullptr) < 0 || !o)
        return nullptr;
    return static_cast<CControllerQ9*>(o);
}

// The unsigned subtraction stays right when the tick counter wraps. The signed cast lets `since`
// lie in the future: 300 ms ahead gives -300, which counts as not elapsed.
bool Elapsed(std::uint32_t since, std::int32_t ms) {
    return static_cast<std::int32_t>(os::GetTickCount() - since) >= ms;
}
} // namespace

// Takes one setting per call and stores it for the run. Unknown names are accepted and ignored.
HResult CRecorderQ9::Prepare(std::int32_t value, void* nameWord, IQorObject* pointer, Word) {
    const auto* name = static_cast<const char*>(nameWord);
    if (!name) return kOk;
    auto is = [&](const char* n) { return os::IEquals(name, n); };
    if (is("Communication")) {
        // The pointer carries the communication object's own address under another type, so no
        // interface method may be called through it. The recorder keeps it without owning it.
        if (pointer) comm_ = reinterpret_cast<CCommunicationQ9*>(pointer);
    } else if (is("Address")) {
        address_ = value;
    } else if (is("MotorType")) {
        motorType_ = value;
    } else if (is("ElectronicType")) {
        kind_ = value;
    } else if (is("MaxInitSpeed")) {
        maxInit_ = value;
    } else if (is("MinInitSpeed")) {
        minInit_ = value;
    } else if (is("GoPosition")) {
        // The sign is turned here: a GoPosition of 500 makes state 12 move to -500.
        target_ = -value;
    } else if (is("Speed")) {
        speed_ = value;
    } else if (is("Acceleration")) {
        acceleration_ = value;
    } else if (is("InitMode")) {
        // Chooses the run: 0 enters the reference run of the one prepared motor, 1 the accessory
        // list. Start does not set the state, so this must come before it.
        if (value == 0) state_ = 1;
        if (value == 1) state_ = 14;
    }
    return kOk;
}

void CRecorderQ9::ShowWaiting(const std::string& text) {
    if (!K()) return;
    IQorObject* box = nullptr;
    if (K()->FindObject("Process.WaitingMessage", nullptr, &box, nullptr, nullptr) < 0 || !box) return;
    // Serves only as a mark that a box was shown; CloseWaiting looks the box up again by name
    // instead of using this pointer.
    waiting_ = box;
    static_cast<IQorProcess*>(box)->Start(0, 0, nullptr, 0, 0, 0);
    box->Update(text.c_str(), nullptr, nullptr);
}

void CRecorderQ9::CloseWaiting() {
    if (!waiting_ || !K()) return;
    waiting_ = nullptr;
    IQorObject* box = nullptr;
    if (K()->LookupObject("Process.WaitingMessage", nullptr, nullptr, &box, nullptr, nullptr) >= 0 && box)
        static_cast<IQorProcess*>(box)->Stop();
}

HResult CRecorderQ9::Start() {
    tries_ = 0;
    listPos_ = 0;
    failed_ = false;
    lastStep_ = os::GetTickCount() + kStartDelayMs;
    stateTick_ = os::GetTickCount();
    pauseStarted_ = false;
    if (state_ == 14) ShowWaiting("Initializing Motors;Please Wait");
    return kOk;
}

HResult CRecorderQ9::Stop() {
    try {
        if (comm_) comm_->StopMotor(kind_, address_, motorType_);
        CloseWaiting();
        if (CControllerQ9* c = Controller())
            for (Q9Field f : {Q9Field::CalibratingSpectro, Q9Field::Initializing})
                (void)c->Set(f, 0);
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// State changes within a run go through here, because this restarts the time bound checked at the
// top of Step.
void CRecorderQ9::Enter(int state) {
    state_ = state;
    stateTick_ = os::GetTickCount();
}

HResult CRecorderQ9::Read(int* position, int* moving, int* switches) {
    return comm_->GetMotorPosition(kind_, address_, motorType_, position, moving, 0, switches);
}

bool CRecorderQ9::ControllerArrays() {
    return Controller() != nullptr;
}

// Reads an accessory motor with the controller's settings for that channel, where Read uses the
// single motor given through Prepare.
HResult CRecorderQ9::ReadChannel(int ch, int* moving) {
    const CControllerQ9* c = Controller();
    if (!c) return kFail;
    int p = 0;
    *moving = 0;
    return comm_->GetMotorPosition(static_cast<int>(c->GetU(Q9Field::Electronics, ch)),
                                   static_cast<int>(c->GetU(Q9Field::Address, ch)),
                                   static_cast<int>(c->GetU(Q9Field::MotorType, ch)), &p, moving, 0, nullptr);
}

// Answers 1 while the run goes on and 2 once it has ended or failed; without a communication
// object it is 2 at once. Runs at most one state of Step per call.
HResult CRecorderQ9::GetStatus(std::uint32_t* status, Word*, Word, const char**) {
    if (!comm_ || failed_) {
        if (status) *status = 2;
        return kOk;
    }
    if (status) *status = 1;
    if (!Elapsed(lastStep_, kStepMs)) return kOk;
    try {
        if (K()) K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
        std::uint32_t s = 1;
        const HResult r = Step(&s);
        // Taken after the step, so the gap counts from the end of the board exchange, however long
        // that took.
        lastStep_ = os::GetTickCount();
        if (Failed(r)) {
            // One report, and the run ends: the process stops the recorder at the next step.
            failed_ = true;
            ui::PromptService::messageBox(nullptr, "GetStatus", "Q9Recorder Error",
                                          ui::MB_OK | ui::MB_ICONERROR);
            s = 2;
        }
        if (status) *status = s;
        return kOk;
    } catch (...) {
        failed_ = true;
        ui::PromptService::messageBox(nullptr, "GetStatus", "Q9Recorder Error", ui::MB_OK | ui::MB_ICONERROR);
        if (status) *status = 2;
        return kFail;
    }
}

HResult CRecorderQ9::Step(std::uint32_t* status) {
    // A state that waits for a motor has a bound.
    const bool waited =
        state_ != 14 && state_ != 19 && Elapsed(stateTick_, static_cast<std::int32_t>(kStateTimeoutMs));
    if (waited) return kFail;
    int p = 0, moving = 0, sw = 0;
    switch (state_) {
    case 1:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        // Switch readings 1 and 3 share the lowest bit; with it set the motor is first moved on by
        // states 2 and 3, otherwise the approach starts directly.
        Enter(sw == 1 || sw == 3 ? 2 : 4);
        return kOk;
    case 2:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        if (!moving) {
            // A relative move: from position 1000 the target is 50623. Hence the wait for rest, so
            // that the position read is settled.
            if (Failed(
                    comm_->MoveMotor(kind_, address_, motorType_, p + kBlackMove, maxInit_, acceleration_)))
                return kFail;
            Enter(3);
        }
        return kOk;
    case 3:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        if (moving) return kOk;
        if (sw == 1 || sw == 3) {
            tries_ = 0;
            // Three moves in a row must end with the switch bit clear. Readings 1, 0, 0, 0 give
            // counts 0, 1, 2, 3, and only the last goes on to state 4; each earlier one causes
            // another move.
            Enter(2);
        } else if (++tries_ >= 3) {
            Enter(4);
        } else {
            Enter(2);
        }
        return kOk;
    case 4:
        if (Failed(comm_->InitCommand("ReachApprox", kind_, address_, motorType_, minInit_, maxInit_,
                                      acceleration_)))
            return kFail;
        tries_ = 0;
        Enter(5);
        return kOk;
    case 5:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        // Rest must be read three times in a row; one moving reading starts the count again, so a
        // short halt does not end the approach.
        if (moving) {
            tries_ = 0;
        } else if (++tries_ >= 3) {
            Enter(6);
        }
        return kOk;
    case 6:
        // The first fine run uses ten times the minimum speed and state 10 repeats it at the
        // minimum itself: with 50, first 500, then 50.
        if (Failed(comm_->InitCommand("ReachFine", kind_, address_, motorType_, 10 * minInit_, maxInit_,
                                      acceleration_)))
            return kFail;
        Enter(7);
        return kOk;
    case 7:
    case 11:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        if (!moving) {
            if (Failed(comm_->InitCommand("ResetCounter", kind_, address_, motorType_, minInit_, maxInit_,
                                          acceleration_)))
                return kFail;
            // Shared by both fine runs: 7 leads to 8 and the slower repeat, 11 to 12 and the final
            // move.
            Enter(state_ + 1);
        }
        return kOk;
    case 8:
        if (Failed(comm_->MoveMotor(kind_, address_, motorType_, kFineHome, 10 * minInit_, 0))) return kFail;
        Enter(9);
        return kOk;
    case 9:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        if (!moving) Enter(10);
        return kOk;
    case 10:
        if (Failed(comm_->InitCommand("ReachFine", kind_, address_, motorType_, minInit_, maxInit_,
                                      acceleration_)))
            return kFail;
        Enter(11);
        return kOk;
    case 12:
        if (Failed(comm_->MoveMotor(kind_, address_, motorType_, target_, maxInit_, 0))) return kFail;
        Enter(13);
        return kOk;
    case 13:
        if (Failed(Read(&p, &moving, &sw))) return kFail;
        if (!moving) *status = 2;
        return kOk;
    case 14: {
        // The index is held at the last entry, so it cannot pass the -1.
        const int ch = kAccessories[std::min<int>(listPos_, static_cast<int>(std::size(kAccessories)) - 1)];
        if (ch < 0) {
            *status = 2;
            return kOk;
        }
        const CControllerQ9* c = Controller();
        if (!c) return kFail;
        if (!c->GetU(Q9Field::Present, ch)) {
            ++listPos_;
            return kOk;
        }
        ShowWaiting("Initializing Motors;" + c->ChannelName(ch));
        // Steppers make a detour to -1000 and back (15 to 18); other motors start at 17 with one
        // move to their current position.
        Enter(c->GetU(Q9Field::MotorType, ch) == kTypeStepper ? 15 : 17);
        return kOk;
    }
    case 15:
    case 17: {
        const int ch = kAccessories[listPos_];
        const CControllerQ9* c = Controller();
        if (!c) return kFail;
        const auto type = c->GetU(Q9Field::MotorType, ch);
        int to = c->GetI(Q9Field::CurrentPos, ch);
        if (state_ == 15) {
            // Kept before the detour, so that state 17 returns the stepper to where it stood
            // without relying on CurrentPos again.
            backup_ = to;
            to = -1000;
        } else if (type == kTypeStepper) {
            to = backup_;
        }
        if (Failed(comm_->MoveMotor(static_cast<int>(c->GetU(Q9Field::Electronics, ch)),
                                    static_cast<int>(c->GetU(Q9Field::Address, ch)), static_cast<int>(type),
                                    to, static_cast<int>(c->GetU(Q9Field::Speed, ch)),
                                    static_cast<int>(c->GetU(Q9Field::Acceleration, ch)))))
            return kFail;
        Enter(state_ + 1);
        return kOk;
    }
    case 16:
    case 18:
        if (Failed(ReadChannel(kAccessories[listPos_], &moving))) return kFail;
        if (!moving) {
            if (state_ == 16) {
                Enter(17);
            } else {
                ++listPos_;
                pauseStarted_ = false;
                Enter(19);
            }
        }
        return kOk;
    case 19:
        // The first pass only notes the time; later ones wait 3000 ms, then state 14 takes the
        // accessory that state 18 advanced to.
        if (!pauseStarted_) {
            pauseStarted_ = true;
            pauseTick_ = os::GetTickCount();
        } else if (Elapsed(pauseTick_, kPauseMs)) {
            Enter(14);
        }
        return kOk;
    // Also reached in state 0, when no InitMode chose a run: it ends at its first step.
    default:
        *status = 2;
        return kOk;
    }
}

// ---- "Process.Q9" -------------------------------------------------------------------------------

HResult CProcessQ9::Start(Word, Word, IQorObject* recorder, Word, Word, Word) {
    recorder_ = static_cast<IQorRecorder*>(recorder);
    done_ = false;
    return recorder_ ? recorder_->Start() : kFail;
}

HResult CProcessQ9::Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) {
    if (!recorder_ || done_) return kOk;
    std::uint32_t status = 0;
    // The result can be ignored because a failure also sets the status to 2.
    recorder_->GetStatus(&status, nullptr, 0, nullptr);
    if (status == 2) return Stop(); // the process is gone after this
    return kOk;
}

HResult CProcessQ9::Stop() {
    if (done_) return kOk;
    // Set before the calls below, so that a Stop arriving during them returns at once. Nothing of
    // this object may be used after DestroyObject.
    done_ = true;
    if (recorder_) recorder_->Stop();
    if (IHostKernel* k = K()) k->DestroyObject(this);
    return kOk;
}

} // namespace qor::q9
