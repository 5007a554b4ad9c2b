// "Controller.Q9": moves with the instrument's coupling rules, and reference runs.
#include <cmath>
#include <cstdio>

#include "pages.h"
#include "q9.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"

namespace qor::q9 {

namespace {
// Moves channels to their targets and makes reference runs, with the rules that tie grating,
// laser, spectrograph, shutter, video and microscope together. Go checks a whole list and then
// passes each entry to GoOne, which calls itself for dependent channels or asks the kernel to move
// the spectrograph. CurrentPos is the shared record of positions, and where a follow-up step
// depends on it, it is set first and restored on refusal. The flags readAgain_ and moving_ mark
// channels touched by a move. Calibrate takes its own path for the spectrograph and leaves the
// other channels' runs to the kernel.
constexpr std::uint32_t kSpectroPollMs = 10, kSpectroRestTimeoutMs = 120000;

// Cuts towards zero, so 12.9 gives 12 and -12.9 gives -12. On false the output keeps its old
// value.
bool ToInt(double v, std::int32_t* out) {
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    // Symmetric, so that a target may be negated (the spectrograph turns the other way).
    if (t < -2147483647.0 || t > 2147483647.0) return false;
    *out = static_cast<std::int32_t>(t);
    return true;
}

// A missing kernel, a failed query or a null unit all count as "not wavenumber", which leaves the
// spectrograph alone when the laser changes.
bool ViewUnitIsWavenumber() {
    const char* unit = nullptr;
    return K() && K()->GetViewUnit(&unit, nullptr) >= 0 && unit && std::string(unit) == "1/cm";
}

bool Exists(const char* name) {
    IQorObject* o = nullptr;
    return K() && K()->LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr) >= 0 && o;
}
} // namespace

// True for one kind of script only: the launcher's "SpecialScriptType" must read
// "AutoCalibration", in any letter case. Other scripts still get the message boxes.
bool CControllerQ9::ScriptRuns() {
    IQorObject* launcher = nullptr;
    if (!K() ||
        K()->LookupObject("Commander.VBSLauncher", nullptr, nullptr, &launcher, nullptr, nullptr) < 0 ||
        !launcher)
        return false;
    void* p = nullptr;
    if (K()->GetParam(launcher, "SpecialScriptType", &p, PARAM_STRING, nullptr, nullptr, 0) < 0 || !p)
        return false;
    return os::IEquals(*static_cast<std::string*>(p), "AutoCalibration");
}

bool CControllerQ9::ScriptProcessExists() {
    return Exists("Process.VBSLauncher");
}

// For a port, the bit mask travels in the address argument and the on/off state in the target
// argument.
HResult CControllerQ9::PortBit(int mask, int on) {
    if (!comm_) return Simulation == 1 ? kOk : kFail; // the simulation has no board to write
    return comm_->MoveMotor(Kind(kLaserShutter), mask, kTypePort, on, 0, 0);
}

// Every bit is written whatever the others' answers (a shutter left open is worse than one more
// write); the first failure is the answer.
HResult CControllerQ9::SetShutterBits(int n, bool quenching) {
    HResult first = kOk;
    // Each of the first three laser lines has its own bit. With n = 1 the bit of mask 2 goes on
    // and those of 1 and 4 go off; quenching turns all three on; n = -1 turns all three off.
    for (const auto& [mask, on] : {std::pair{1, quenching || n == 0}, std::pair{2, quenching || n == 1},
                                   std::pair{4, quenching || n == 2}}) {
        const HResult r = PortBit(mask, on ? 1 : 0);
        if (Failed(r) && Succeeded(first)) first = r;
    }
    return first;
}

HResult CControllerQ9::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets) return kOk;
        HResult result = kOk;
        goCount_ = count;
        // Every channel is checked before the first moves: a list refused for a later channel
        // leaves the earlier ones where they were.
        for (std::int32_t i = 0; i < count; ++i)
            if (!TakesTarget(channels[i], targets[i])) return kInvalidArg;
        for (std::int32_t i = 0; i < count; ++i) {
            // A failed entry does not stop the list unless GoOne also sets endCall. When several
            // fail, the last failure is the answer.
            bool endCall = false;
            const HResult r = GoOne(channels[i], targets[i], &endCall);
            if (Failed(r)) result = r;
            if (endCall) break;
        }
        return result;
    } catch (...) {
        Fault("Q9Controller Go");
        return kFail;
    }
}

HResult CControllerQ9::GoOne(std::int32_t ch, double v, bool* endCall) {
    if (ch < 0 || ch >= kChannels) return kFail;
    const int level = comm_ ? comm_->TraceLevel() : 0;
    if (level >= 2) Trace(Format("Enter Controller Go Channel : %i (Size:%i)", ch, goCount_));
    // This silences message boxes only; the limits themselves still apply.
    const bool suppressed = NoWarningMessage != 0 || ScriptRuns();

    // Grating and laser are judged as a pair: the channel being moved counts with its new target,
    // the other with its present position. Either order of changes therefore meets the same limit.
    if (ch == kGrating || ch == kLaser) {
        double G = 0, L = 0;
        StepToValue(kGrating, ch == kGrating ? v : Grating(), &G);
        StepToValue(kLaser, ch == kLaser ? v : CurrentPos[kLaser], &L);
        // A 2400 gr/mm grating with a 785 nm laser is refused, while the same grating at 532 nm
        // passes. Ending the call keeps later entries of the list from moving on the basis of a
        // refused change.
        if (G >= 2400 && L > 600) {
            if (!ScriptProcessExists() && !suppressed)
                ui::PromptService::messageBox(
                    nullptr,
                    Format("This %g gr/mm grating is NOT compatible with the current %g nm laser.", G, L),
                    "Quillon over limits", ui::MB_OK | ui::MB_ICONERROR);
            *endCall = true;
            return kFail;
        }
        // Reached with gratings from 1800 up to just below 2400, since coarser ones fail this test
        // and finer ones with such a laser were refused above. The move goes on, and
        // limitationShown_ keeps the message from coming back with each later move.
        if (G >= 1800 && L > 700 && !ScriptProcessExists() && !suppressed && !limitationShown_) {
            ui::PromptService::messageBox(nullptr,
                                          Format("%g gr/mm grating and %g nm laser will work with some "
                                                 "limitations.\nAvailable spectral Range is 0 to 2000 cm-1.",
                                                 G, L),
                                          "Quillon Warning", ui::MB_OK | ui::MB_ICONWARNING);
            limitationShown_ = 1;
        }
    }

    if (ch == kGrating) {
        std::int32_t g = 0;
        if (!ToInt(v, &g) || g < 0 || g >= kGratings) return kInvalidArg;
        const bool smaller = CurrentPos[kGrating] > g;
        const std::int32_t spectro = kSpectro;
        double step = CurrentPos[kSpectro], wavelength = 0;
        if (Failed(GetStep(&spectro, &step, nullptr, 1, nullptr, nullptr))) return kFail;
        // The wavelength must be worked out here, while the old grating is still the current one.
        // After the switch below, the same step would stand for another wavelength.
        const HResult known = StepToValue(kSpectro, step, &wavelength);
        // The spectrograph keeps its wavelength under the new grating's equation. A change whose
        // spectrograph move is refused before anything moved leaves the grating as it was; the
        // spectrograph move queued here is a part of the grating's move, whose answer is its own.
        const std::int32_t was = CurrentPos[kGrating];
        CurrentPos[kGrating] = g;
        double newStep = 0;
        std::int32_t target = 0;
        if (Failed(known) || Failed(ValueToStep(kSpectro, &newStep, wavelength)) ||
            !ToInt(newStep, &target)) {
            CurrentPos[kGrating] = was;
            return kFail;
        }
        // When the grating index falls and the option is set, the spectrograph gets a reference
        // run that ends at the new target instead of a plain move. In simulation the new grating
        // is already recorded, so nothing remains to be done.
        if (InitSpectroOnSmallerGrating && smaller) {
            if (Simulation == 1) return kOk;
            return StartReference(target, 0);
        }
        const HResult queued = K() ? K()->MoveMotor("Spectro", target, nullptr, 0, 0) : kFail;
        if (Failed(queued)) CurrentPos[kGrating] = was;
        return Failed(queued) ? queued : kOk;
    }

    if (ch == kReflection && comm_) {
        Trace(Format("Set Gain To : %g", v));
        // Zero asks for a gain chosen from the signal: the diode is read and the reading goes to
        // SetKf as its single value. The null index is allowed for this channel.
        if (v == 0) {
            const std::int32_t diode = kReflection;
            double reading = 0;
            if (Failed(GetStep(&diode, &reading, nullptr, 1, nullptr, nullptr))) return kFail;
            SetKf(kReflection, reinterpret_cast<Word>(&reading), 1, 0);
        } else {
            // Cutting the fraction as a double avoids an overflowing cast. 10.7 counts as 10,
            // while 20 sends no gain command.
            const double gain = std::trunc(v); // compared as it is: any other value is no gain
            if (gain == 1 || gain == 10 || gain == 30)
                comm_->InitMotor(Kind(ch), static_cast<int>(Address[ch]), static_cast<int>(MotorType[ch]),
                                 static_cast<int>(gain), 0);
        }
    }

    // A fixed spectrograph accepts any target without moving, and the rest of the list is dropped
    // as well.
    if (ch == kSpectro && FixedSpectro == 1) {
        *endCall = true;
        return kOk;
    }

    const int kind = Kind(ch);
    int speed = static_cast<int>(Speed[ch]);
    int type = static_cast<int>(MotorType[ch]);
    // A lamp target of -1 stands for the stored intensity. It has to be replaced before the
    // conversion to a whole number.
    if (ch == kWhiteLamp && v == -1.0) v = WhiteLampIntensity;
    std::int32_t target = 0;
    if (!ToInt(v, &target)) return kInvalidArg;
    if (ch == kLaserRelay) target = 1;
    const SpectroMove spectro = SpectroMoveTo(target);
    if (ch == kSpectro) {
        if (spectro.clamped && !suppressed)
            ui::PromptService::messageBox(
                nullptr, "Requiered position over system limits. Position will be set to the limit",
                "Quillon Warning", ui::MB_OK | ui::MB_ICONWARNING);
        // The board gets its own target, which need not equal the end position; the simulation
        // records that end position further down.
        target = spectro.board;
        if (spectro.fast) speed = static_cast<int>(MaxInitSpeed);
    }
    std::int32_t index = -1;
    double shift = 0;
    bool laserChanges = false;
    const bool wavenumber = ch == kLaser && ViewUnitIsWavenumber();
    if (ch == kLaser) {
        StepToIndex(kLaser, v, &index);
        if (wavenumber) {
            // The shift is taken before the laser moves, so it is measured while the old line is
            // in place. The spectrograph is later sent to the same number in 1/cm, which means
            // another wavelength under the new laser.
            StepToValue(kSpectro, CurrentPos[kSpectro], &shift);
            if (K()) K()->ConvertUnit(&shift, "nm", 1, 1, 0, 0, nullptr);
            // This comparison must come before the motor branch, which may overwrite the laser's
            // current position with the target.
            laserChanges = CurrentPos[kLaser] != target && index != -1;
        }
        // While a video process exists and the two are linked, the laser's type is switched to one
        // that the motor branch below skips, so no motor command goes out. A return from video
        // sets internalMove_ and gets past this.
        if (UnlinkLaserVideo == 0 && !internalMove_ && Exists("Process.Video")) type = kTypeShutter;
    }
    HResult result = kOk;
    if (Present[ch] && type != kTypeTemperature && type != kTypeShutter && comm_) {
        result = comm_->MoveMotor(kind, static_cast<int>(Address[ch]), type, target, speed,
                                  static_cast<int>(Acceleration[ch]));
        if (!internalMove_) {
            readAgain_[ch] = 1;
            moving_[ch] = 1;
        }
        // The position is where the motor went, a laser step between the lines too.
        if ((type == kTypeStepper || type == kTypeDc) && result >= 0) CurrentPos[ch] = target;
    }
    // The flag serves one move and is cleared even if no motor was driven, so that the next laser
    // move is treated as an ordinary one.
    internalMove_ = 0;
    if (Simulation == 1) {
        if (ch == kLaser && index != -1) CurrentPos[kLaser] = target;
        if (ch == kSpectro) CurrentPos[kSpectro] = spectro.end;
    }
    if (ch == kLaser) {
        if (CurrentPos[kLaserShutter] == 1) {
            int p = 0;
            for (int k = 0; k < 4; ++k)
                if (static_cast<std::int64_t>(Position[k][kLaser]) == target) p = k;
            if (const HResult r = SetShutterBits(p, ValueName[p][kLaser] == "Quenching"); Failed(r))
                result = r;
        }
        readAgain_[kLaser] = 1;
        // The spectrograph follows the laser to keep its shift; its refusal is this move's answer.
        if (wavenumber && laserChanges && FixedSpectro == 0 && K())
            if (const HResult r = K()->MoveMotor("Spectro", shift, "1/cm", MOVE_KIND_VALUE, 0);
                Failed(r) && Succeeded(result))
                result = r;
        if (index != -1) CurrentPos[kLaser] = target;
    }
    if (ch == kVideo) {
        // Switching to video sends the laser motor straight to its fourth stored position without
        // going through GoOne. The recorded laser position is thus kept, and it is what the other
        // branch returns to.
        if (target == 1) {
            if (comm_)
                comm_->MoveMotor(Kind(kLaser), static_cast<int>(Address[kLaser]),
                                 static_cast<int>(MotorType[kLaser]), static_cast<int>(Position[3][kLaser]),
                                 static_cast<int>(Speed[kLaser]), static_cast<int>(Acceleration[kLaser]));
        } else {
            // Marks the return as internal, so the motor really moves although the video process
            // may still exist.
            internalMove_ = 1;
            bool end = false;
            GoOne(kLaser, CurrentPos[kLaser], &end);
        }
        readAgain_[kVideo] = 1;
    }
    // A microscope move closes an open shutter through the shutter channel itself, so the bits and
    // the recorded state change together. The tick notes when this happened, and the minimum of 1
    // keeps a counter reading of 0 from being stored.
    if (ch == kMicroscope && CurrentPos[kLaserShutter] == 1) {
        bool end = false;
        if (const HResult r = GoOne(kLaserShutter, 0, &end); Failed(r)) result = r;
        shutterReopenTick_ = std::max<std::uint32_t>(1, os::GetTickCount());
    }
    if (ch == kLaserShutter) {
        // The laser's move sets the bits of an open shutter: the state goes first and is taken
        // back when the board did not take the bits.
        const std::int32_t was = CurrentPos[kLaserShutter];
        CurrentPos[kLaserShutter] = target;
        HResult bits = kOk;
        // Opening goes through a laser move, which sets the bits for the line in use. If the laser
        // is refused because of the grating, the shutter's old state is restored too.
        if (target == 1) {
            bool end = false;
            bits = GoOne(kLaser, CurrentPos[kLaser], &end);
        } else {
            bits = SetShutterBits(-1, false);
        }
        if (Failed(bits)) {
            CurrentPos[kLaserShutter] = was;
            result = bits;
        }
        readAgain_[kLaserShutter] = 1;
    }
    if (level >= 2) Trace(Format("End Controller Go Channel : %i", ch));
    return result;
}

// For the spectrograph, mode 2 opens the monitor and mode 0 restarts the electronics unless that
// was already done; otherwise a reference run starts. For the other channels, mode 1 has the
// kernel start the run and mode 0 announces a run and the way back.
HResult CControllerQ9::Calibrate(std::int32_t ch, Word, Word modeWord) {
    try {
        const auto mode = static_cast<std::int32_t>(modeWord);
        if (ch < 0 || ch >= kChannels || !comm_) return kFail;
        IHostKernel* k = K();
        if (ch == kSpectro) {
            if (FixedSpectro == 1) return kOk;
            if (mode == 2) return OpenSpectroMonitor() ? kOk : kFail;
            if (mode == 0 && ElectronicRestared != 1) {
                ElectronicRestared = 0;
                const std::int32_t spectro = kSpectro;
                double before = 0;
                // The position is read before the restart, as it is the place the spectrograph is
                // sent back to afterwards.
                GetStep(&spectro, &before, nullptr, 1, nullptr, nullptr);
                int t = static_cast<int>(MotorType[kSpectro]);
                // Types above 9 are brought down by ten, then ten is added for an absent motor.
                // Both 4 and 14 become 4 when the motor is present and 14 when it is not.
                if (t > 9) t -= 10;
                if (!Present[kSpectro]) t += 10;
                const int kind = Kind(kSpectro), address = static_cast<int>(Address[kSpectro]);
                if (Failed(comm_->InitMotor(kind, address, t, static_cast<int>(MinInitSpeed),
                                            static_cast<int>(MaxInitSpeed))))
                    return kFail;
                // The restart counts as finished when the motor reports that it is no longer busy.
                // It is asked every 10 ms, and after 120 seconds the calibration fails instead of
                // waiting on.
                const os::Deadline deadline(kSpectroRestTimeoutMs);
                for (;;) {
                    int busy = 0;
                    if (Failed(comm_->GetMotorPosition(kind, address, static_cast<int>(MotorType[kSpectro]),
                                                       nullptr, &busy, CurrentPos[kSpectro], nullptr)))
                        return kFail;
                    if (!busy) break;
                    if (deadline.Expired()) return kFail;
                    os::Sleep(kSpectroPollMs);
                }
                readAgain_[kSpectro] = 1;
                return k ? k->StartMove(this, kSpectro, 0, before) : kOk;
            }
            // Clearing the mark makes the next mode 0 call restart the electronics again. The run
            // itself ends at the step that belongs to the value 0.
            ElectronicRestared = 0;
            double zero = 0;
            if (Failed(ValueToStep(kSpectro, &zero, 0.0))) return kFail;
            std::int32_t z = 0;
            if (!ToInt(zero, &z)) return kFail;
            return StartReference(z, 0);
        }
        if (Lacks(ch)) return kFail; // nothing there to calibrate
        // The white lamp and absent motors have no reference run, so the request counts as done.
        if (ch == kWhiteLamp || !Present[ch] || !k) return kOk;
        if (mode == 1) {
            // A reference run not started leaves the position as it was read.
            if (const HResult r = k->MoveMotor(Name[ch].c_str(), -1000, nullptr, MOVE_START_NOW, 0);
                Failed(r))
                return r;
            readAgain_[ch] = 1;
            // Stepper and DC positions count from the reference point, so the record goes to 0
            // once the run has been accepted.
            if (MotorType[ch] == kTypeStepper || MotorType[ch] == kTypeDc) CurrentPos[ch] = 0;
        } else if (mode == 0) {
            double before = 0;
            if (const HResult r = GetStep(&ch, &before, nullptr, 1, nullptr, nullptr); Failed(r)) return r;
            // Refused only for no controller: this one is.
            Unheeded(k, k->StartMove(this, ch, before, -1000),
                     "a reference run told to the kernel for polling");
            // The second leg runs from the reference target back to the position read above, which
            // is why that reading must succeed first.
            Unheeded(k, k->StartMove(this, ch, -1000, before),
                     "a reference run told to the kernel for polling");
            readAgain_[ch] = 1;
        }
        return kOk;
    } catch (...) {
        Fault("Q9Controller Calibrate");
        return kFail;
    }
}

} // namespace qor::q9
