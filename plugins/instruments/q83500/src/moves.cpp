// "Controller.Q83500": readings, moves, commutation switches and calibration requests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "calprompt.h"
#include "commander.h"
#include "commutations.h"
#include "config_pages.h"
#include "q83500.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::q83500 {

namespace {
// Turns channel requests into readings, moves and calibrations. GetStep and Go hand each channel
// to StepOne and GoOne, which work on remembered positions (MotorPositions, SlitsPositions,
// CommActivePos) and on the motor driver. A move or calibration sets forceCheck_, reread_ or
// slitReread_, and these tell the next reading to ask the board instead of trusting memory. The
// paths re-enter one another: a spectrograph reading can call Go for the shutter, and
// GoCommutation calls Go for a switch that depends on another. Reserved27 can replace or refuse a
// target.
constexpr double kReferenceTarget = -3000000.0;
constexpr std::uint32_t kTurretWordB = 5000, kShutterWordB = 1000;

// The format must take exactly one double. Text beyond 511 characters is cut off.
std::string Printf(const char* format, double a) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, a);
    return buffer;
}

IQorObject* MovesFind(const char* name) {
    return sdk::LookupObj(name);
}

// Entries from 1 to 9999 count as real gratings. StepOne uses the number to raise a flag only when
// there is more than one to choose from.
int CountListed(const std::array<std::int32_t, kLists>& list) {
    int n = 0;
    for (auto g : list)
        n += g >= 1 && g <= 9999;
    return n;
}

std::uint64_t NowMs() {
    return os::MonotonicMilliseconds();
}

// The modal dialogs of the calibration requests, through the prompt service (the dialogs
// themselves call back into the controller's slots while they are open).
int RunDialog(int id, const std::string& text, const char* caption) {
    ui::Prompt prompt;
    prompt.kind = ui::Prompt::ModalDialog;
    prompt.dialogId = id;
    prompt.text = text;
    prompt.caption = caption;
    return ui::PromptService::run(prompt, [] { return ui::IDCANCEL; });
}
} // namespace

// ---- readings -------------------------------------------------------------------------------

HResult CQ83500Controller::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy,
                                   std::int32_t count, double* back, std::uint32_t* flags) {
    try {
        StartElectronics();
        if (count <= 0) return kOk;
        if (!channels) return kFail;
        char text[64];
        std::snprintf(text, sizeof text, "GetStep %i (/%i)", static_cast<int>(channels[0]),
                      static_cast<int>(count));
        Trace(text);
        for (std::int32_t i = 0; i < count; ++i) {
            // Channel 10 with the read-all value fills seven entries from its own.
            double* step = steps ? steps + i : nullptr;
            HResult r = StepOne(channels[i], step, busy ? busy + i : nullptr, back ? back + i : nullptr,
                                flags ? flags + i : nullptr);
            if (Failed(r)) return r;
        }
        return kOk;
    } catch (...) {
        return Fault("GetStep");
    }
}

// Runs as part of a spectrograph reading that asks for a position or status. With no trigger
// object acq stays 0, so the shutter is closed unless LaserShutter is 3. Values of acq other than
// 0 and 2 leave it as it is, and the result of the switch is not passed on.
void CQ83500Controller::CommandShutter() {
    std::uint32_t acq = 0;
    if (IQorObject* t = MovesFind("Trigger.AcqQ83500"))
        if (auto* trigger = dynamic_cast<CQ83500AcqTrigger*>(static_cast<IQorTrigger*>(t)))
            acq = trigger->AcqInProgress;
    const std::int32_t ch = kComm;
    if (LaserShutter == 3 || acq == 2) {
        if (acq == 2) Trace("Opening shutter (acq in progress)");
        if (LaserShutter == 3) Trace("Opening shutter (shutter always open)");
        double v = 24;
        Go(&ch, &v, 1);
    } else if (acq == 0) {
        Trace("Closing shutter (Shutter open during acq only)");
        double v = 25;
        Go(&ch, &v, 1);
    }
}

// Fills whichever outputs are given. Flags are handed out even for a disabled drive, where the
// position stays untouched. ElectronicType 0 asks the board on every reading; other types ask only
// after a move or calibration and otherwise answer from memory.
HResult CQ83500Controller::StepOne(std::int32_t channel, double* step, std::uint32_t* busy, double* back,
                                   std::uint32_t* flags) {
    std::uint32_t f = 0;
    // A question for the flags (and backlash) alone reads nothing: the kernel asks it before a
    // move it may still refuse, and that must leave the bus and the shutter alone.
    const bool read = step || busy;
    const std::uint32_t counter = CalibrationMode == 0 || EnableCounter == 1 ? 0x400u : 0u;
    switch (channel) {
    case kSlitChannel: {
        if (Q52800 == 0) f = 0x14400;
        if (!ValidSlit()) break;
        const int s = ActiveSlit;
        if (SlitPresent[s] == 1) {
            double position = SlitsPositions[s];
            std::int32_t b = 0;
            // SlitPresent 1 is a slit with a motor, 2 one set by hand, for which the remembered
            // width is the only source. slitReread_ stays set until a reading finds the motor at
            // rest, so a running move is followed to its end.
            if (Simulation != 1 && read && (ElectronicType == 0 || slitReread_[s])) {
                // A read that failed says nothing of where the slit is nor whether it still
                // moves: the remembered width stands, the next read asks the board again, and
                // the failure is the answer (never "at rest").
                if (const HResult r = ReadMotor(SlitAddress[s], "Step", SlitName[s], &position, &b);
                    Failed(r))
                    return r;
                SlitsPositions[s] = Trunc(position);
                if (!b) slitReread_[s] = false;
            }
            if (step) *step = position;
            if (busy) *busy = b ? 1 : 0;
            if (back) *back = SlitBack[s];
        } else if (SlitPresent[s] == 2) {
            if (step) *step = SlitsPositions[s];
            if (busy) *busy = 0;
            if (back) *back = 0;
        }
        break;
    }
    case kSpectro: {
        f = counter | (CalibrationMode == 1 ? 0x100u : 0u) | 0x4020830u |
            (LinkSpectroMono == 1 ? 0x1000000u : 0u);
        if (!spectroEnabled_) break;
        std::int32_t b = 0;
        if (Simulation != 1 && read) {
            // The remembered position is put through Counter here because the result goes through
            // Counter again below, whether it came from memory or from the board. This relies on
            // Counter undoing itself.
            double position = Counter(1, MotorPositions[1]);
            if (ElectronicType == 0 || forceCheck_[1] || reread_[1]) {
                const HResult r = ReadMotor(Address[1], "Step", Name[1], &position, &b);
                Trace(Printf("GetStep Electronics Spectro returns position %g", position) + " - Status " +
                      std::to_string(b));
                // Nothing could be read: the remembered position stands and the next read asks
                // the board again; the failure is the answer, never "at rest" (the kernel would
                // end a move that still runs and stop it where it happens to be).
                if (Failed(r)) return r;
                // CalibrateOne sets reread_ after giving the drive a new position without moving
                // it, so one successful reading is enough and the drive is reported at rest
                // whatever the status said.
                if (reread_[1]) {
                    b = 0;
                    reread_[1] = forceCheck_[1] = false;
                }
            }
            MotorPositions[1] = Trunc(Counter(1, position));
            if (step) *step = MotorPositions[1];
            // Kept set while the drive is busy, so that further polls of the same move go to the
            // board as well.
            if (!b) forceCheck_[1] = false;
            CommandShutter();
        }
        if (busy) *busy = b ? 1 : 0;
        if (back) *back = Back[1];
        if (busy && step)
            Trace(Printf("GetStep Veltrix Spectro returns position %g", *step) + " - Status " +
                  std::to_string(b));
        break;
    }
    case kMono: {
        // Unlike the spectrograph, a disabled premonochromator leaves before its flags are built
        // and reports 0.
        if (!monoEnabled_) break;
        f = counter | (CalibrationMode == 1 && LinkSpectroMono == 0 ? 0x100u : 0u) | 0x4000000u |
            (LinkSpectroMono == 0 ? 0x2000u : 0x1000u | 0x1000000u) |
            (CountListed(GratingMonoList) > 1 ? 0x8000u : 0u);
        std::int32_t b = 0;
        if (Simulation == 1) {
            if (step) *step = MotorPositions[2];
        } else if (read) {
            double position = Counter(2, MotorPositions[2]);
            if (ElectronicType == 0 || forceCheck_[2] || reread_[2]) {
                if (const HResult r = ReadMotor(Address[2], "Step", Name[2], &position, &b); Failed(r))
                    return r; // as the spectrograph's
                // Only the request is cleared; the status just read still decides whether the
                // drive is reported busy.
                reread_[2] = false;
            }
            MotorPositions[2] = Trunc(Counter(2, position));
            if (step) *step = MotorPositions[2];
            if (!b) forceCheck_[2] = false;
        }
        if (busy) *busy = b ? 1 : 0;
        if (back) *back = Back[2];
        break;
    }
    case kTurret: {
        const auto& list = ActiveGrating == 1 ? GratingList1 : GratingList0;
        f = 0x40u | (CountListed(list) > 1 ? 0x4000u : 0u);
        if (!turretEnabled_) break;
        std::int32_t b = 0;
        if (Simulation != 1 && read) {
            // The position read is dropped: the turret's place is the remembered ActiveGrating.
            double position = 0;
            if (const HResult r = ReadMotor(Address[3], "DC", Name[3], &position, &b); Failed(r))
                return r; // as the spectrograph's
        }
        // The driver reports a DC motor free at once, so the time since the last move stands in
        // for a motion status: the turret counts as busy until kTurretMoveMs have passed.
        if (turretMoved_ && NowMs() - turretMoveMs_ < kTurretMoveMs) b = 1;
        if (step) *step = ActiveGrating;
        if (busy) *busy = b ? 1 : 0;
        if (back) *back = 0;
        break;
    }
    case kDetection:
        // Only a motorised switch answers. With any other CommPresent value the outputs keep what
        // the caller put in them, and the result is still kOk.
        if (CommPresent[kDetectionSystem] == 1) {
            if (step) *step = CommActivePos[kDetectionSystem];
            if (busy) *busy = 0;
            if (back) *back = 0;
        }
        break;
    case kHole:
        if (step) *step = MotorPositions[5];
        if (busy) *busy = 0;
        break;
    case kComm: {
        auto switching = [&](int c) {
            return switched_[c] &&
                   NowMs() - switchMs_[c] < static_cast<std::uint64_t>(std::max(0, CommWaitTime[c]));
        };
        // step is read before it is written here: the caller asks for everything by storing
        // kAllCommutations in it, and must then have room for seven values from this entry on.
        // busy stays a single word, 1 if any motorised commutation is still within its wait time.
        if (step && *step == kAllCommutations) {
            std::uint32_t b = 0;
            for (int c = 0; c < 6; ++c)
                step[c] = CommActivePos[c];
            step[6] = LaserShutter;
            for (int c = 0; c <= kLaserShutter; ++c)
                if (CommPresent[c] == 1 && switching(c)) b = 1;
            if (busy) *busy = b;
        } else if (ValidComm() && CommPresent[ActiveComm] == 1) {
            if (step) *step = CommActivePos[ActiveComm];
            if (busy) *busy = switching(ActiveComm) ? 1 : 0;
        }
        break;
    }
    default:
        return kFail;
    }
    if (flags) *flags = f;
    return kOk;
}

// ---- moves ----------------------------------------------------------------------------------

HResult CQ83500Controller::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        // A move before the first reading finds the electronics started too.
        StartElectronics();
        if (count <= 0) return kOk;
        if (!channels || !targets) return kFail;
        // Every channel is checked before the first moves: a list refused for its last channel
        // leaves the others where they were.
        for (std::int32_t i = 0; i < count; ++i)
            if (!TakesTarget(channels[i], targets[i], turretEnabled_)) return kFail;
        for (std::int32_t i = 0; i < count; ++i) {
            // GoOne may change its argument, for instance to a commutation's position; the copy
            // keeps the caller's targets as they were.
            double step = targets[i];
            if (HResult r = GoOne(channels[i], &step); Failed(r)) return r;
        }
        return kOk;
    } catch (...) {
        return Fault("Go");
    }
}

// step can be rewritten: a manual slit puts its old width back when the change is too small, and a
// commutation code becomes the position alone. A disabled drive accepts the move and does nothing.
HResult CQ83500Controller::GoOne(std::int32_t channel, double* step) {
    switch (channel) {
    case kSlitChannel: {
        if (!ValidSlit()) return kFail;
        const int s = ActiveSlit;
        if (SlitPresent[s] == 1) {
            double target = SlitTarget(*step);
            // Set before the move, so even a refused one makes the next reading ask the board
            // where the slit is.
            slitReread_[s] = true;
            if (Simulation == 1) {
                SlitsPositions[s] = Trunc(target);
                return kOk;
            }
            // This type takes the distance, not the place: from 1200 to 1500 it is sent 300.
            // SlitsPositions must therefore be current before the move.
            if (ElectronicType == 1) target -= SlitsPositions[s];
            return Move(SlitAddress[s], SlitAcceleration[s], SlitSpeed[s], 0, 0, target, "Step");
        }
        if (SlitPresent[s] == 2) {
            // A hand-set slit bothers the user only for a change of 40 or more after scaling. With
            // a SlitKoef of 0.5, going from 100 to 150 steps gives 25 and the old width is kept,
            // while going to 200 gives 50 and shows the box.
            if (std::abs(Trunc(*step) - SlitsPositions[s]) * SlitKoef[s] >= 40) {
                double value = 0;
                StepToValue(kSlitChannel, *step, &value);
                char text[512];
                std::snprintf(text, sizeof text, "Please move the %s to : %g", SlitName[s].c_str(), value);
                ShowBox(text, "Manual Slit", ui::MB_OK);
                SlitsPositions[s] = Trunc(*step);
            } else {
                *step = SlitsPositions[s];
            }
        }
        return kOk;
    }
    case kSpectro:
    case kMono: {
        const int m = channel;
        if ((m == kSpectro && !spectroEnabled_) || (m == kMono && !monoEnabled_)) return kOk;
        std::int32_t speed = Speed[m], acceleration = Acceleration[m];
        double target = DriveTarget(m, *step, referenceRun_);
        // Set ahead of the command, so the polls that follow read the board until the drive is at
        // rest.
        forceCheck_[m] = true;
        if (ElectronicType == 0) {
            target = std::trunc(target);
            // Already there: no command goes out, so the forced check is withdrawn as well.
            // Otherwise the distance still to go decides speed and acceleration through
            // AdaptSpeed.
            if (target == MotorPositions[m]) {
                forceCheck_[m] = false;
                return kOk;
            }
            AdaptSpeed(target - MotorPositions[m], &speed, &acceleration);
        }
        if (m == kSpectro) {
            char text[256];
            std::snprintf(
                text, sizeof text,
                "Go Spectro Speed : %i - Acc : %i - From : %i - To : %g - NbCommand : %i - ForceCheck : %i",
                static_cast<int>(speed), static_cast<int>(acceleration), static_cast<int>(MotorPositions[1]),
                target, 1, forceCheck_[1] ? 1 : 0);
            Trace(text);
            double value = 0;
            StepToValue(kSpectro, target, &value);
            // The slit follows the spectrograph; its failure was told (the kernel's report of the
            // slit's move, or the optimisation's box) and is no failure of the spectrograph's move.
            (void)CheckSlitOptimizationIfIdle(value, 0);
        }
        if (Simulation == 1) {
            MotorPositions[m] = Trunc(target);
            return kOk;
        }
        return Move(Address[m], acceleration, speed, 0, 0, DriveCommand(m, target), "Step");
    }
    case kTurret: {
        if (!turretEnabled_) return kOk;
        // The busy time runs from the request, before the driver is called, so a reading taken
        // right after the command finds the turret moving.
        turretMoveMs_ = NowMs();
        turretMoved_ = true;
        const std::int32_t place = Trunc(*step);
        // A turret position past the table is refused before it indexes it.
        if (place < 0 || place >= kGratingPlaces) return kFail;
        HResult r = kOk;
        if (GratingPresent[place] == 1) {
            Trace(Printf("Grating move to position %f ", *step));
            r = Move(Address[3], 0, 0, 0, kTurretWordB, place, "DC");
            // The grating in use is the one the turret took: a refused move keeps the one there was.
            if (Failed(r)) return r;
            ActiveGrating = place;
            // The value per step depends on the grating and has to follow the turret. With a base
            // of 1.2 and a grating of 1800 it becomes 1.2 / 1800 * 0.5, about 0.000333.
            if (Q52800 == 1 && Q835kVersion == 0 && Gratings[ActiveGrating] != 0)
                KoefSpectro[ActiveGrating] = BaseGratingKoeff / Gratings[ActiveGrating] * 0.5;
        }
        double value = 0;
        // The same step stands for another wavelength under the new coefficient, so the slit is
        // checked again for the unmoved spectrograph. Here its failure is the answer, unlike in a
        // spectrograph move.
        StepToValue(kSpectro, MotorPositions[1], &value);
        return CheckSlitOptimizationIfIdle(value, 0);
    }
    case kDetection: {
        const int c = kDetectionSystem;
        const std::int32_t p = Trunc(*step);
        if (CommPresent[c] == 1) {
            HResult r = Move(CommAddress[c], 0, 0, CommMode[c], CommWaitTime[c], p, "DC");
            // Some commutations have a second drive at CommAddress2, with -1 meaning none. It is
            // commanded even if the first one failed, and the position is kept only when both
            // succeeded.
            if (CommAddress2[c] != -1) {
                const HResult r2 = Move(CommAddress2[c], 0, 0, CommMode[c], CommWaitTime[c], p, "DC");
                if (Failed(r2)) r = r2;
            }
            // The position kept is the one the commutation took.
            if (Succeeded(r)) CommActivePos[c] = p;
            return r;
        }
        if (CommPresent[c] == 2) {
            const std::string& pos = p == 0 ? CommPos0[c] : p == 1 ? CommPos1[c] : std::string();
            ShowBox("Please switch now to the " + CommName[c] + " manual commutation to " + pos,
                    "Manual Switching", ui::MB_OK);
            CommActivePos[c] = p;
            CalculateBitMap();
        }
        return kOk;
    }
    case kHole:
        ShowBox(Printf("Please move Hole to : %g", *step), "Manual Hole", ui::MB_OK);
        MotorPositions[5] = Trunc(*step);
        return kOk;
    case kComm:
        return GoCommutation(step);
    default:
        return kFail;
    }
}

// Does nothing unless both objects exist. The PMTActive word is written straight into the
// commander's own storage before the spectrometer is told to change detector.
void CQ83500Controller::SelectDetector(bool pmt) {
    IQorObject* spectrometer = MovesFind("Spectrometer");
    IQorObject* commander = MovesFind("Commander.PMTAcquisition");
    if (!spectrometer || !commander) return;
    void* p = nullptr;
    if (Succeeded(K()->GetParam(commander, "PMTActive", &p, PARAM_UINT32, nullptr, nullptr, 0)) && p)
        *static_cast<std::uint32_t*>(p) = pmt ? 1 : 0;
    static_cast<IQorSpectrometer*>(spectrometer)->SetDetector(pmt ? "PMT" : "MAIN", nullptr, 0, 0);
}

// One code carries both the commutation c and its position p. A motorised switch is commanded, a
// manual one is asked of the user, and then the switches, focal setting and slit that depend on c
// follow. Those steps can come back here through Go. The laser shutter returns early and skips all
// of them.
HResult CQ83500Controller::GoCommutation(double* step) {
    int c = 0, p = 0;
    // Values that name no commutation are refused before they index the tables.
    if (!CommutationCode(*step, &c, &p)) return kFail;
    *step = p;
    // Recorded before the command; StepOne compares it with CommWaitTime to tell whether the
    // switch is still under way.
    switchMs_[c] = NowMs();
    switched_[c] = true;
    HResult result = kOk;
    // For a drive mounted the other way round, 0 becomes 1 and any other value becomes 0. The two
    // drives of one commutation have a reverse setting each.
    auto swap = [](double value, std::int32_t reverse) {
        return reverse == 1 ? (value != 0 ? 0.0 : 1.0) : value;
    };
    if (c == kLaserShutter) {
        // Positions 2 and 3 are lasting modes and are remembered: 2 sends 1.0 and 3 sends 0.0.
        // Positions 0 and 1 are sent as they are and leave the mode alone, which lets
        // CommandShutter switch the shutter without losing it.
        if (p == 2 || p == 3) LaserShutter = p;
        double value = p == 2 ? 1.0 : p == 3 ? 0.0 : p;
        // Never open on the laser line: the spectrograph position is checked first.
        double at = SpectroValueNm(MotorPositions[1]);
        const double laser = LaserNm();
        // Steps 0.1 nm away from the laser before the check: at 532.0 with the laser at 532.0,
        // 532.1 is tested. If CheckSecurity refuses, 1.0 replaces the requested value and is still
        // subject to the reverse setting.
        at += at >= laser ? 0.1 : -0.1;
        double optimised = at;
        if (Failed(CheckSecurity(at, at, &optimised))) value = 1.0;
        return Move(LaserShutterAddress, 0, 0, 0, kShutterWordB, swap(value, CommReverse[6]), "Solenoid");
    }
    if (CommPresent[c] == 1) {
        result = Move(CommAddress[c], 0, 0, CommMode[c], CommWaitTime[c], swap(p, CommReverse[c]), "DC");
        if (CommAddress2[c] != -1) {
            const HResult r2 =
                Move(CommAddress2[c], 0, 0, CommMode[c], CommWaitTime[c], swap(p, CommReverse2[c]), "DC");
            if (Failed(r2)) result = r2;
        }
        // A refused switch keeps the position there was, and nothing that follows a switch runs.
        if (Failed(result)) return result;
        CommActivePos[c] = p;
        CalculateBitMap();
    } else if (CommPresent[c] == 2) {
        const std::string& pos = p == 0 ? CommPos0[c] : p == 1 ? CommPos1[c] : std::string();
        ShowBox("Please switch now to the " + CommName[c] + " manual commutation to " + pos,
                "Manual Switching", ui::MB_OK);
        CommActivePos[c] = p;
        CalculateBitMap();
    } else {
        ShowBox("Commutation " + CommName[c] + " is not present", "Commutation Error",
                ui::MB_OK | ui::MB_ICONERROR);
    }
    const std::int32_t ch = kComm;
    if (c == kDetectionSystem) {
        SelectDetector(p == 1);
    } else if (c == kPremono) {
        // Going additive links both drives and sets the focal value. Going back to subtractive
        // changes the focal value only; the link stays as it was.
        if (p == 1) {
            LinkSpectroMono = 1;
            SetFocal("Additive", "Subtractive->Additive");
        } else if (p == 0) {
            SetFocal("subtractive", "Additive->Subtractive");
        }
        if (const HResult r = CheckSlitOptimizationIfIdle(SpectroValueNm(MotorPositions[1]), 1); Failed(r))
            result = r;
    } else if (c == kEntrance) {
        if (p == 0) {
            double triple = 8;
            if (const HResult r = Go(&ch, &triple, 1); Failed(r)) result = r;
        }
    } else if (c == kStages) {
        // While the commutations are being initialised this follow-up is held back, so neither the
        // extra switch nor the enabling of the premonochromator happens.
        if (!initialisingCommutations_) {
            double single = 9;
            if (const HResult r = Go(&ch, &single, 1); Failed(r)) result = r;
            if (p == 1) monoEnabled_ = true;
        }
    } else if (c == kSpectrograph) {
        // Tests the position kept, not p: for a commutation that is not present nothing was stored
        // above, and the remembered state goes on deciding. Position 0 enables the
        // premonochromator and 1 disables it.
        if (CommActivePos[kSpectrograph] == 0) {
            monoEnabled_ = true;
        } else if (CommActivePos[kSpectrograph] == 1) {
            monoEnabled_ = false;
            SetFocal("subtractive", "Triple->Single");
        }
        if (const HResult r = CheckSlitOptimizationIfIdle(SpectroValueNm(MotorPositions[1]), 0); Failed(r))
            result = r;
        // Unequal gratings only bring up the warning; the switch stands and result is unchanged.
        if (CommActivePos[kSpectrograph] == 0 && CommActivePos[kPremono] == 1) {
            SetFocal("additive", "Triple Additive");
            if (ValidGrating() && MonoGrating != Gratings[ActiveGrating])
                ShowBox("Premono and Spectro Gratings must be the same\nPlease change your grating",
                        "Gratings Error", ui::MB_OK | ui::MB_ICONERROR);
        }
    }
    return result;
}

// Checks spectrograph and premonochromator targets before a move and may overwrite them in place.
// With mode 0x8000000 the target is replaced by the last position backed up; otherwise the target
// is checked against the laser and then backed up. Other channels pass through untouched.
HResult CQ83500Controller::Reserved27(const std::int32_t* channels, const double* targets, std::int32_t count,
                                      std::uint32_t mode) {
    try {
        if (count <= 0) return kOk;
        if (!channels || !targets) return kFail;
        // The kernel hands its own target in: the check may replace it.
        auto* steps = const_cast<double*>(targets);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t ch = channels[i];
            if (ch != kSpectro && ch != kMono) continue;
            if (mode == 0x8000000u) {
                ValueToStep(ch, &steps[i], backup_);
                Trace(Printf("Restore %g", backup_));
            } else {
                double current = 0, requested = 0;
                StepToValue(ch, MotorPositions[ch], &current);
                StepToValue(ch, steps[i], &requested);
                // StepToValue answers in the unit of BarType, while CheckSecurity is given
                // nanometres.
                if (BarType != "nm") {
                    K()->ConvertUnit(&current, BarType.c_str(), 0, 1, 0, 0, "nm");
                    K()->ConvertUnit(&requested, BarType.c_str(), 0, 1, 0, 0, "nm");
                }
                double optimised = requested;
                // A refusal counts only while the PMT is not active; with it active the requested
                // target goes through without a question.
                if (Failed(CheckSecurity(current, requested, &optimised)) && PmtActive() != 1) {
                    const char* view = nullptr;
                    K()->GetViewUnit(&view, nullptr);
                    const std::string unit = view ? view : "nm";
                    double shownRequested = requested, shownOptimised = optimised;
                    if (unit != "nm") {
                        K()->ConvertUnit(&shownRequested, "nm", 1, 1, 0, 0, unit.c_str());
                        K()->ConvertUnit(&shownOptimised, "nm", 1, 1, 0, 0, unit.c_str());
                    }
                    char text[512];
                    std::snprintf(
                        text, sizeof text,
                        "Laser beam may damage the detector\nRequested Position : %0.2f %s\nOptimized "
                        "Position : %0.2f %s\nGo to this position ?",
                        shownRequested, unit.c_str(), shownOptimised, unit.c_str());
                    if (ShowBox(text, "Spectro Security Warning", ui::MB_YESNO | ui::MB_ICONWARNING) ==
                        ui::IDYES) {
                        double inBar = optimised;
                        if (BarType != "nm") K()->ConvertUnit(&inBar, BarType.c_str(), 0, 1, 0, 0, "nm");
                        // Yes leads to the optimised position, not the one requested, so the step
                        // is computed from it after conversion back to the unit of BarType.
                        ValueToStep(ch, &steps[i], inBar);
                    } else {
                        // Declined: the move does not happen, and says so.
                        steps[i] = MotorPositions[ch];
                        Trace(Printf("Move to %g declined", requested));
                        return kFail;
                    }
                }
                // Taken from steps[i] after the check, so a later restore returns to the position
                // really sent and not to one that was replaced.
                StepToValue(ch, steps[i], &backup_);
                Trace(Printf("Backup %g", backup_));
            }
        }
        return kOk;
    } catch (...) {
        return Fault("PrepareGo");
    }
}

// ---- calibration requests -------------------------------------------------------------------

HResult CQ83500Controller::Calibrate(std::int32_t channel, Word countWord, Word functionWord) {
    try {
        // One channel per call (the interface carries the channel itself, not a list).
        const auto count = static_cast<std::int32_t>(countWord);
        const auto function = static_cast<std::int32_t>(functionWord);
        const std::vector<std::int32_t> list{channel};
        StartElectronics();
        char text[96];
        std::snprintf(text, sizeof text, "Calibrate %i (/%i) - Func %i", static_cast<int>(list[0]),
                      static_cast<int>(count), static_cast<int>(function));
        Trace(text);
        if (list[0] == kInitCommutationsChannel) return InitCommutations();
        HResult result = kOk;
        for (std::int32_t ch : list) {
            if (ch < 0 || ch > 3) return kFail;
            if (HResult r = CalibrateOne(ch, function); Failed(r)) result = r;
        }
        if (K()) K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
        return result;
    } catch (...) {
        return Fault("Calibrate");
    }
}

// The pair of channel and function picks the action. Function 0 asks for the real value and sets
// the motor's position, 1 starts a reference run, and the others open a dialog or change the link.
// A pair without an action returns kOk.
HResult CQ83500Controller::CalibrateOne(std::int32_t channel, std::int32_t function) {
    IQorLegacyMotorController* d = Driver();
    if (function == 0) {
        if (channel == kTurret) return kOk;
        calKind_ = channel == kSlitChannel ? "Slit" : "Standard";
        calIndex_ = channel == kSlitChannel ? ActiveSlit : channel;
        // The marker is set before the dialog opens, and the dialog writes its value over it. An
        // OK that left no value is thus told apart from a real entry and treated as a cancel,
        // which is no error.
        calValue_ = kCancelled;
        calValueKind_ = 0;
        std::string motor;
        GetMotorToCalibrate(&motor);
        int answer = ui::IDCANCEL;
        if (QtPages()) {
            CalibrationPromptDlg prompt(this);
            answer = prompt.DoModal();
        } else {
            answer = RunDialog(6003, motor, "Motor Calibration");
        }
        if (answer != ui::IDOK || calValue_ == kCancelled) return kOk;
        double v = calValue_;
        if (!std::isfinite(v)) return kFail;
        if (channel == kSlitChannel) {
            if (!ValidSlit() || SlitKoef[ActiveSlit] == 0 || !d) return kFail;
            // The driver wants steps, so the width is divided by the slit's scale: 100 at 0.5
            // gives 200. The position changes but the slit does not move, hence the reread
            // requested below.
            const HResult r =
                d->SetMotorPosition(SlitAddress[ActiveSlit], static_cast<float>(v / SlitKoef[ActiveSlit]));
            slitReread_[ActiveSlit] = true;
            return r;
        }
        if (channel == kSpectro) {
            if (!ValidGrating()) return kFail;
            if (calValueKind_ == 0) {
                if (BarType != "nm") {
                    K()->ConvertUnit(&v, BarType.c_str(), 1, 1, 0, 0, "nm");
                } else if (Q835kVersion == 0 || Q52800 == 0) {
                    if (Gratings[ActiveGrating] == 0) return kFail;
                    // Rescales the entry by base constant and grating. With a base of 1.2, a
                    // grating of 1800 and an entry of 8000 this is 800 * 1200 / 1800, about 533.3
                    // nm.
                    v = v * 0.1 * (BaseGratingKoeff * 1000 / Gratings[ActiveGrating]);
                } else {
                    const double f = BaseGratingKoeff == 1.2 ? 0.0015 : 0.001;
                    // The entry is first turned into steps, then into nm by the active grating's
                    // coefficient. With a base of 1.2 and an entry of 6000 this is 600 / 0.00075 =
                    // 800000 steps, which at 0.0005 per step give 400 nm.
                    v = v * 0.1 / (f * 0.5) * KoefSpectro[ActiveGrating];
                }
            }
            Trace(Printf("Calibrate Spectro to %g nm", v));
            // v is in nm by now, but ValueToStep works in the unit of BarType.
            if (BarType != "nm") K()->ConvertUnit(&v, BarType.c_str(), 0, 1, 0, 0, "nm");
            double step = 0;
            ValueToStep(kSpectro, &step, v);
            if (Simulation == 1) {
                MotorPositions[1] = Trunc(step);
                reread_[1] = true;
                return kOk;
            }
            if (!d) return kFail;
            const HResult r = d->SetMotorPosition(Address[1], static_cast<float>(Counter(1, step)));
            // Set even when the driver refused, so the next reading shows what the board really
            // holds.
            reread_[1] = true;
            return r;
        }
        // Premonochromator.
        if (calValueKind_ == 0) {
            if (MonoGrating == 0) return kFail;
            // The same scaling with the premonochromator's own grating: a base of 1.2, a grating
            // of 600 and an entry of 4000 give 2 * 400 = 800.
            v = BaseGratingKoeff * 1000 / MonoGrating * (v * 0.1);
        }
        double step = 0;
        ValueToStep(kMono, &step, v);
        if (Simulation == 1) {
            MotorPositions[2] = Trunc(step);
            reread_[2] = true;
            return kOk;
        }
        if (!d) return kFail;
        const HResult r = d->SetMotorPosition(Address[2], static_cast<float>(Counter(2, step)));
        reread_[2] = true;
        return r;
    }
    if (function == 1 && (channel == kSpectro || channel == kMono)) return ReferenceRun(channel);
    if (channel == kSlitChannel && function == 6) {
        if (QtPages()) {
            SelectSlitsDlg select(this, MainWindow());
            select.DoModal();
        } else {
            RunDialog(6000, "", "Slit Selection");
        }
        return kOk;
    }
    if (channel == kSpectro && function == 3) {
        if (QtPages()) {
            // One window at a time; a closed one is let go and a new one built.
            if (!security_ || !security_->window()) security_ = std::make_unique<SecurityDlg>();
            static_cast<SecurityDlg*>(security_.get())->Open();
        } else {
            RunDialog(6030, "", "Security");
        }
        return kOk;
    }
    if (channel == kMono && function == 4) {
        LinkSpectroMono = 1;
        return kOk;
    }
    if (channel == kMono && function == 5) {
        // The link is taken off first and put back if the premono commutation is at 1 and the
        // spectrometer's value reads 0. If that value cannot be read, the drives stay unlinked.
        LinkSpectroMono = 0;
        double premono = 1;
        IQorObject* spectrometer = MovesFind("Spectrometer");
        if (spectrometer &&
            Succeeded(static_cast<IQorSpectrometer*>(spectrometer)->GetValue(1, &premono, 0)) &&
            CommActivePos[kPremono] == 1 && premono == 0) {
            LinkSpectroMono = 1;
            ShowBox("Spectro and Premono can not be unlinked in Additive mode", "Link Information",
                    ui::MB_OK | ui::MB_ICONINFORMATION);
        }
        return kOk;
    }
    if (channel == kMono && function == 11) {
        // The last matching list entry wins, and entry 0 is used when none matches.
        int entry = 0;
        for (int i = 0; i < kLists; ++i)
            if (GratingMonoList[i] == MonoGrating) entry = i;
        // The coefficients in use are stored before the dialog opens, because a new choice there
        // can replace them and the current calibration would be lost.
        MonoKoeffList[entry] = KoeffMono;
        MonoOffsetList[entry] = OffsetMono;
        if (QtPages()) {
            GratingSelectDlg select(2, MainWindow());
            select.DoModal();
        } else {
            RunDialog(6032, "Premono", "Grating Selection");
        }
        if (Q835kVersion == 0 && MonoGrating != 0) KoeffMono = BaseGratingKoeff / MonoGrating;
        return CheckSlitOptimizationIfIdle(SpectroValueNm(MotorPositions[1]), 0);
    }
    if (channel == kTurret && function == 6) {
        if (!ValidGrating()) return kFail;
        // As for the premonochromator, the active grating's values go back into its list before
        // another can be chosen.
        const int entry = ListEntry();
        if (ActiveGrating == 0) {
            SpectroKoeffList0[entry] = KoefSpectro[0];
            SpectroOffsetList0[entry] = OffsetSpectro[0];
        } else {
            SpectroKoeffList1[entry] = KoefSpectro[1];
            SpectroOffsetList1[entry] = OffsetSpectro[1];
        }
        if (QtPages()) {
            GratingSelectDlg select(ActiveGrating, MainWindow());
            select.DoModal();
        } else {
            RunDialog(6032, "Spectro", "Grating Selection");
        }
        const double g = Gratings[ActiveGrating];
        if (Q835kVersion == 0 && g != 0 && BaseGratingKoeff != 0) {
            if (BarType == "nm") {
                // With a base of 1.2 and a grating of 1800 this gives about 0.000667, or half of
                // that when Q52800 is 1.
                KoefSpectro[ActiveGrating] = BaseGratingKoeff / g * (Q52800 == 1 ? 0.5 : 1.0);
            } else {
                // Per-step value of a cosecant bar: the grating's groove density over the base
                // constant, in the same scale as the configuration page computes it.
                KoefSpectro[ActiveGrating] = g * 0.001 / (BaseGratingKoeff * 1000);
            }
        }
        return kOk;
    }
    return kOk;
}

// Sends the drive far down to kReferenceTarget, waits, then brings it to its configured offset and
// waits again. A linked premonochromator makes the same two legs with the spectrograph.
HResult CQ83500Controller::ReferenceRun(std::int32_t channel) {
    IQorLegacyMotorController* d = Driver();
    // Counters far outside the drive's range are set to a known value on the electronics in
    // use before the run.
    for (int m : {1, 2}) {
        // The premonochromator's counter is checked in both cases, the spectrograph's only when it
        // is the one being run. If the driver refuses the new value, the remembered position is
        // left alone.
        if (m == 1 && channel != kSpectro) continue;
        if ((MotorPositions[m] > 2000000 || MotorPositions[m] < -2) && d &&
            Succeeded(d->SetMotorPosition(Address[m], 10000.0f)))
            MotorPositions[m] = 10000; // relative moves start from the counter just set
    }
    IQorObject* box = WaitingMessage(true);
    WaitingText(box, "Calibrating Q83500;Please Wait..");
    Trace("Starting Q835k Calibration");
    auto go = [&](std::int32_t ch, double target) {
        Trace("Go [" + std::to_string(ch) + Printf("] to %g", target));
        Go(&ch, &target, 1);
    };
    auto wait = [&](std::int32_t ch) {
        Trace("Wait for Motor [" + std::to_string(ch) + "]");
        WaitForMotor(ch, kMotorWaitMs);
    };
    // Settled once before the run, so both legs treat the premonochromator alike.
    const bool linked = LinkSpectroMono == 1 && monoEnabled_;
    referenceRun_ = true;
    // GoOne passes referenceRun_ to DriveTarget, so it must hold for both legs. The destructor
    // clears it on every way out, including an exception, so that later ordinary moves are not
    // treated as part of a run.
    struct End {
        bool& flag;
        ~End() { flag = false; }
    } end{referenceRun_};
    if (channel == kSpectro) {
        // Both drives are started before either is waited for, so they run at the same time; the
        // second leg begins after both waits.
        go(kSpectro, kReferenceTarget);
        if (linked) {
            go(kMono, kReferenceTarget);
            wait(kMono);
        }
        wait(kSpectro);
        // Without a valid grating there is no offset to look up, and the drive goes to 0.
        go(kSpectro, ValidGrating() ? OffsetSpectro[ActiveGrating] : 0.0);
        if (linked) {
            go(kMono, OffsetMono);
            wait(kMono);
        }
        wait(kSpectro);
    } else {
        go(kMono, kReferenceTarget);
        wait(kMono);
        go(kMono, OffsetMono);
        wait(kMono);
    }
    Trace("Q835k Calibration done");
    CloseWaitingMessage();
    return kOk;
}

} // namespace qor::q83500
