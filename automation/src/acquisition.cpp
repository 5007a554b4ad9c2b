// Acquisition and motors through the control: Acq, GetAcqID, the recorder "Recorder.ActiveX"
// that hands the engine the script's settings and takes the data, MoveMotor, GetMotorPosition,
// GetMotorAction and SetMotorInfo.

#include <cmath>
#include <cstdint>
#include <string>

#include "control.h"
#include "objects.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"

namespace qor::automation {

using os::IEquals;
using os::IStartsWith;

// ---- "Recorder.ActiveX" -----------------------------------------------------------------------

ActiveXRecorder::ActiveXRecorder(IHostKernel* k) : k_(k) {
    // Goes into each registration below except the last: ScriptAutoExpo is registered with its
    // bare type.
    const std::uint32_t f = PARAM_NO_INI;
    // The kernel gets the address, element type and element count of a member, so the type flag
    // has to agree with the member's C++ type.
    k->RegisterParam(this, "IntegrationTime", &integrationTime, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "AccumulationNumber", &accumulationNumber, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Mode", &mode, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "AutoScanning", &autoScanning, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "From", &from, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "To", &to, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Show", &show, PARAM_UINT32 | f, 1);
    // The order fixes the layout of the member array: elements 0 to 2 belong to X, 3 to 5 to Y, so
    // "ToY" is zone[4]. The local array hides the member, hence this->zone in the loop.
    const char* zone[6] = {"FromX", "ToX", "BinningX", "FromY", "ToY", "BinningY"};
    for (int i = 0; i < 6; ++i)
        k->RegisterParam(this, zone[i], &this->zone[i], PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "RTD", &rtd, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "SpikeFilter", &spikeFilter, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "PMTStep", &pmtStep, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "AutoExpoChanged", &autoExpoChanged, PARAM_UINT32 | f, 1);
    IQorObject* acq = nullptr;
    if (Succeeded(k->LookupObject("Commander.Acquisition", nullptr, nullptr, &acq, nullptr, nullptr)) &&
        acq) {
        double* expo = nullptr;
        // GetParam yields a pointer to the commander's own values, the ones GetAcqParam and
        // EndSwap later write through. Here they are only copied, as a starting set for the
        // script.
        if (Succeeded(k->GetParam(acq, "AutoExpo", &expo, PARAM_DOUBLE, nullptr, nullptr, 0)) && expo)
            for (int i = 0; i < 4; ++i)
                scriptAutoExpo[i] = expo[i];
    }
    k->RegisterParam(this, "ScriptAutoExpo", scriptAutoExpo, PARAM_DOUBLE, 4);
}

// Looks the commander up afresh at each call and returns a pointer to its live AutoExpo values, so
// writing through it changes the commander's settings. Null means the object or the parameter was
// not found.
double* ActiveXRecorder::CommanderAutoExpo() {
    IQorObject* acq = nullptr;
    double* expo = nullptr;
    if (Succeeded(k_->FindObject("Commander.Acquisition", nullptr, &acq, nullptr, nullptr)) && acq)
        k_->GetParam(acq, "AutoExpo", &expo, PARAM_DOUBLE, nullptr, nullptr, 0);
    return expo;
}

// Undoes the exchange made in GetAcqParam. Stop and the last phase of UpdateData both call it;
// swapped_ turns a second call into nothing, so old saved values cannot overwrite settings changed
// since.
void ActiveXRecorder::EndSwap() {
    if (!swapped_) return;
    if (double* expo = CommanderAutoExpo())
        for (int i = 0; i < 4; ++i)
            expo[i] = saved_[i];
    // The script's set falls back too, so exposures given by a script last for one run.
    for (int i = 0; i < 4; ++i)
        scriptAutoExpo[i] = saved_[i];
    swapped_ = false;
}

// Hands the engine the settings Acq stored. Flags, sizes and exposure may each be null and are
// then skipped. Modes from 2 up change nothing here.
HResult ActiveXRecorder::GetAcqParam(std::uint32_t* flags, std::int32_t* sizes, double* exposure,
                                     std::int32_t*) {
    if (mode >= 2) return kOk;
    if (flags) {
        std::uint32_t& f = *flags;
        // Equal bounds are how Acq marks a run without a range. The bit is cleared for a real
        // range, in case the flag word came in with it set.
        if (from == to)
            f |= 0x20;
        else
            f &= ~0x20u;
        if (rtd == 1) f |= 0x8;
        // The negated test also catches NaN, which a plain comparison with <= 0 would let through
        // as a usable time.
        if (!(integrationTime > 0))
            f |= 0x400 | 0x2000;
        else
            f &= ~(0x400u | 0x2000u);
        // Two bits carry the filter choice: 1 clears both, 2 leaves 0x800000 alone, 3 sets both, 4
        // leaves 0x2 alone. A 0, stored when Mode has no hundreds, keeps the bits as they came in.
        switch (spikeFilter) {
        case 1:
            f &= ~(0x800000u | 0x2u);
            break;
        case 2:
            f = (f & ~0x2u) | 0x800000u;
            break;
        case 3:
            f |= 0x800000u | 0x2u;
            break;
        case 4:
            f = (f & ~0x800000u) | 0x2u;
            break;
        default:
            break;
        }
    }
    if (exposure) *exposure = integrationTime;
    if (sizes) sizes[0] = static_cast<std::int32_t>(accumulationNumber);
    // A time of exactly 0 puts the script's four exposures in the commander's place. Without the
    // swapped_ test, a second call in the same run would save the script's values as if they were
    // the commander's, and EndSwap would restore the wrong set.
    if (integrationTime == 0 && !swapped_) {
        if (double* expo = CommanderAutoExpo()) {
            // With the flag unset, the script's set is first refreshed from the commander, so the
            // exchange changes nothing. With it set, commander values 1, 2, 3, 4 and script values
            // 5, 6, 7, 8, the run sees 5 to 8 and EndSwap brings back 1 to 4.
            if (autoExpoChanged == 0)
                for (int i = 0; i < 4; ++i)
                    scriptAutoExpo[i] = expo[i];
            autoExpoChanged = 0;
            for (int i = 0; i < 4; ++i) {
                saved_[i] = expo[i];
                expo[i] = scriptAutoExpo[i];
            }
            swapped_ = true;
        }
    }
    return kOk;
}

// Writes 2 when no run is under way and otherwise leaves the caller's status as it was.
HResult ActiveXRecorder::GetStatus(std::uint32_t* status, Word*, Word, const char**) {
    if (!running_ && status) *status = 2;
    return kOk;
}

HResult ActiveXRecorder::Stop() {
    EndSwap();
    running_ = false;
    return kOk;
}

// Id 0 tells a polling script that the run is still going; phase 3 of UpdateData replaces it with
// the id of the data.
HResult ActiveXRecorder::Start() {
    running_ = true;
    SetAcqId(0);
    return kOk;
}

// Passes the abort on to the dispatcher. The running_ flag and exchanged exposures are not touched
// here but in Stop and in phase 3 of UpdateData.
HResult ActiveXRecorder::Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                               std::int32_t) {
    IQorObject* dispatcher = nullptr;
    if (Succeeded(k_->FindObject("Recorder.Dispather", "vx210", &dispatcher, nullptr, nullptr)) && dispatcher)
        static_cast<IQorRecorder*>(dispatcher)->Stop();
    return kOk;
}

// Phase 0 puts the data on view, 1 refreshes the view, and 3 ends the run and publishes the id
// that GetAcqID hands out. Other phases are ignored.
HResult ActiveXRecorder::UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*,
                                    const std::int32_t*, std::int32_t, std::uint32_t*) {
    if (phase != 0 && phase != 1 && phase != 3) return kOk;
    // Reset ahead of the null test, so a step set through mode 6 of Acq is spent even by a phase
    // that brings no data.
    pmtStep = 0;
    if (!data) return kOk;
    if (phase == 0 && show == 1) {
        IQorObject* area = nullptr;
        if (Succeeded(k_->LookupObject("Area", "QorActiveX", nullptr, &area, nullptr, nullptr)) && area)
            static_cast<IQorArea*>(area)->AddData(data, "QorActiveXData");
        else
            k_->ShowObject(data);
    } else if (phase == 1 && show == 1) {
        k_->UpdateObject(data, 0, nullptr);
    } else if (phase == 3) {
        // The -1 stays if the kernel fills in no id, and GetAcqID then reports that nothing is
        // pending.
        std::int32_t id = -1;
        k_->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        SetAcqId(id);
        running_ = false;
        if (show == 1) k_->UpdateObject(data, 0, nullptr);
        EndSwap();
    }
    return kOk;
}

// ---- Acq and GetAcqID -------------------------------------------------------------------------

HRESULT CQorActiveXCtrl::Acq(LONG Mode, double IntegrationTime, LONG AccumulationNum, double From, double To,
                             LONG* pResult) {
    *pResult = Framed("Acq", 0, [&](LONG& r) {
        IHostKernel* k = K();
        // Copies, because ConvertUnit rewrites its argument in place; the test for equal bounds
        // below needs From and To as the script gave them.
        double range[2] = {From, To};
        k->ConvertUnit(&range[0], "nm", 1, 1, 0, 0, nullptr);
        k->ConvertUnit(&range[1], "nm", 1, 1, 0, 0, nullptr);
        *acqId_ = 0;
        InstallCreator();
        IQorObject* object = Find("Recorder.ActiveX");
        if (!object) {
            r = -1;
            return;
        }
        auto* rec = static_cast<ActiveXRecorder*>(static_cast<IQorRecorder*>(object));
        rec->acqId = acqId_; // the run that follows answers this control
        // Mode packs several choices into decimal digits, peeled off from the top: 1000 for auto
        // scanning, the hundreds for the spike filter, 10 for showing the data, the rest for the
        // kind of run. 1213 gives auto scanning, filter 2, show and kind 3.
        LONG m = Mode;
        rec->autoScanning = 0, rec->show = 0;
        if (m >= 1000) rec->autoScanning = 1, m -= 1000;
        std::uint32_t spike = 0;
        // Counts down so that the largest hundred is taken first: 310 matches at 3 and leaves 10.
        // Counting up, it would match at 1 and again at 2 and end as filter 2.
        for (std::uint32_t s = 4; s >= 1; --s)
            if (m >= static_cast<LONG>(100 * s)) spike = s, m -= 100 * s;
        // One ten comes off, no more: 25 leaves 15, a kind the switch does not know, and the
        // answer is -1.
        if (m >= 10) rec->show = 1, m -= 10;
        rec->rtd = 0;
        // Kind 5 is a kind 0 run with the RTD flag, which GetAcqParam turns into bit 0x8.
        if (m == 5) rec->rtd = 1, m = 0;
        const LONG w = m;
        rec->integrationTime = IntegrationTime;
        rec->accumulationNumber = static_cast<std::uint32_t>(AccumulationNum);
        rec->mode = static_cast<std::uint32_t>(w);
        // Equal bounds ask for no range, whatever the view unit makes of them (0 nm is no
        // number in wavenumbers); a range needs both bounds as numbers of the view unit.
        const bool ranged = From != To;
        if (!ranged) {
            // A NaN stored here would compare unequal to itself, and GetAcqParam would take the
            // run for one with a range.
            rec->from = rec->to = std::isfinite(range[0]) ? range[0] : From;
        } else {
            rec->from = range[0], rec->to = range[1];
        }
        rec->spikeFilter = spike;
        auto startProcess = [&](const char* name) {
            IQorObject* process = nullptr;
            if (Failed(
                    k->CreateObject(name, nullptr, &process, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                !process)
                return false;
            static_cast<IQorProcess*>(process)->Start(0, 0, object, 0, 0, 0);
            return true;
        };
        bool started = false;
        const bool rangeUsable = !ranged || (std::isfinite(range[0]) && std::isfinite(range[1]));
        // Kinds 0 and 1 go to the dispatcher when a range is asked for and to a plain process
        // otherwise. If a bound is not finite neither is tried, and the default branch below
        // answers -1.
        if (w >= 0 && w <= 1 && rangeUsable) {
            if (ranged) {
                IQorObject* dispatcher = Find("Recorder.Dispather", "ActiveX");
                if (dispatcher) {
                    static_cast<IQorRecorder*>(dispatcher)->Prepare(0, nullptr, object, 0);
                    started = true;
                }
            } else {
                started = startProcess("Process.ControlAcc");
            }
        }
        switch (w) {
        case 2:
        case 3:
            if (!startProcess(w == 2 ? "Process.ControlAcc" : "Process.SpImAcc")) r = -1;
            break;
        // The answer stays -1000 if the spectrometer, the detector or its reading is missing; 0 or
        // -1 could be real temperatures.
        case 4: {
            r = -1000;
            auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
            IQorObject* detector = nullptr;
            if (spectrometer &&
                Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector) {
                void* p = nullptr;
                std::int32_t type = 0;
                if (Succeeded(
                        static_cast<IQorDetector*>(detector)->GetSensorInfo("Temperature", &p, &type)) &&
                    p)
                    r = *static_cast<const std::int32_t*>(p);
            }
            break;
        }
        // Starts nothing: IntegrationTime is taken as the step and waits in the recorder until
        // UpdateData resets it.
        case 6:
            rec->pmtStep = IntegrationTime;
            break;
        case 7:
        case 8:
            // Kind 7 uses IntegrationTime as a switch: exactly 1 sends "on", exactly 0 sends
            // "off", and other values send nothing.
            if (w == 7) {
                if (IQorObject* scan = LookupName("Commander.ScanXY")) {
                    if (IntegrationTime == 1.0) static_cast<IQorCommander*>(scan)->Exec("on", 0, 0, 0);
                    if (IntegrationTime == 0.0) static_cast<IQorCommander*>(scan)->Exec("off", 0, 0, 0);
                }
            } else {
                // Stop puts back any exchanged exposures. GetAcqID then answers -2, poll after
                // poll, until the id is written again.
                rec->Stop();
                *acqId_ = -2;
            }
            if (!started) r = -1;
            break;
        // Kinds 0 and 1 arrive here too, along with unknown ones, so started decides between 0 and
        // -1.
        default:
            if (!started) r = -1;
            break;
        }
    });
    SetError("Acq");
    return S_OK;
}

// Answers the id as it stood before the idle pass. If nothing was ready then, data arriving during
// the pass are reported by the next poll.
HRESULT CQorActiveXCtrl::GetAcqID(LONG* pResult) {
    LONG answer = *acqId_;
    Framed("GetAcqID", 0, [&](LONG&) {
        IdlePass();
        // A finished id is handed out once; the next poll finds -1. The reset follows the pass, so
        // an exception in the pass skips it and the id is still there for the next poll.
        if (answer > 0) *acqId_ = -1;
    });
    // A failed pass answers "none pending", never 0 ("still running"): the script stops polling.
    if (FrameFailed()) answer = -1;
    // Slows down a script that polls in a tight loop with no run active; a running acquisition (0)
    // and a fresh id come back without the wait.
    if (answer < 0) os::Sleep(100);
    *pResult = answer;
    return S_OK;
}

// ---- motors -----------------------------------------------------------------------------------

std::string CQorActiveXCtrl::MotorNameFor(const std::string& name) {
    const bool belcourt = IStartsWith(name, "Belcourt:"), q83500 = IStartsWith(name, "Q83500:");
    if (!belcourt && !q83500) return name;
    // The numbers are the prefix lengths with the colon: "Belcourt:" has 9 characters, "Q83500:"
    // has 7.
    const std::string wanted = name.substr(belcourt ? 9 : 7);
    auto* controller =
        static_cast<IQorController*>(LookupName(belcourt ? "Controller.Halcyon" : "Controller.Q83500"));
    if (!controller) return name;
    // Both slits go by the motor name "Slit", and ActiveSlit says which one is meant:
    // "Q83500:Slit2" stores 5 and returns "Slit".
    if (q83500 && (IEquals(wanted, "Slit1") || IEquals(wanted, "Slit2"))) {
        if (auto* slit = Param<std::uint32_t>(controller, "ActiveSlit", PARAM_UINT32))
            *slit = IEquals(wanted, "Slit1") ? 2 : 5;
        return "Slit";
    }
    auto* comm = Param<std::uint32_t>(controller, "ActiveComm", PARAM_UINT32);
    if (!comm) return name;
    // The commutations in turn until the asked motor index carries the name; a controller that
    // stops answering gets its commutation back.
    const std::uint32_t old = *comm;
    const std::int32_t index = belcourt ? 10 : static_cast<std::int32_t>(old);
    // The loop variable is the controller's own parameter, so each GetInfo call is made with the
    // commutation just written. On a match it is left there, for the move that follows.
    for (*comm = 0; *comm < 256; ++*comm) {
        const char* found = nullptr;
        if (Failed(controller->GetInfo(index, &found, nullptr, nullptr, nullptr, 0, 0)) || !found) break;
        if (IEquals(found, wanted)) return wanted;
    }
    *comm = old;
    return name;
}

// Mode says how the target is given: 0 as a value, 1 with no kind flag, 2 as a position index, 3
// as a position name; 4 and 5 calibrate. Modes 0 to 3 answer the id of the queued move.
HRESULT CQorActiveXCtrl::MoveMotor(BSTR MotorName, double PositionValue, BSTR PositionName, LONG Mode,
                                   LONG* pResult) {
    std::string name = Text(MotorName);
    const std::string positionName = Text(PositionName);
    *pResult = Framed("MoveMotor", 0, [&](LONG& r) {
        IHostKernel* k = K();
        // Has to precede the lookups and the move: besides translating the name, it may switch the
        // controller's active slit or commutation.
        name = MotorNameFor(name);
        LONG mode = Mode;
        if (IEquals(name, "DetectorShutter")) {
            // A shutter state is a whole number: anything else from the script reaches no detector.
            if (!std::isfinite(PositionValue) || PositionValue != std::trunc(PositionValue) ||
                PositionValue < static_cast<double>(INT32_MIN) ||
                PositionValue > static_cast<double>(INT32_MAX))
                throw MethodError{"invalid shutter state", -1};
            auto* spectrometer = static_cast<IQorSpectrometer*>(Find("Spectrometer"));
            IQorObject* detector = nullptr;
            if (spectrometer &&
                Succeeded(spectrometer->GetDetector(&detector, nullptr, nullptr, 0, nullptr)) && detector)
                static_cast<IQorDetector*>(detector)->SetShutter(static_cast<std::int32_t>(PositionValue));
            // Matches no branch of the switch and is exempt from the "invalid Motor" error, so a
            // shutter call ends with 0.
            mode = 6;
        }
        std::uint32_t start = MOVE_START_NOW;
        // Mode 12 is mode 2 without MOVE_START_NOW. The ten comes off once, so 22 is left as 12
        // and ends in "invalid Motor".
        if (mode >= 10) start = 0, mode -= 10;
        IQorObject* controller = nullptr;
        std::int32_t index = -1;
        auto motor = [&] {
            return Succeeded(k->GetMotorPosition(name.c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                                                 &controller, &index, nullptr, 0, nullptr)) &&
                   controller;
        };
        // Tells a move that was not requested, as in mode 3 with an unknown position name, from
        // one the kernel answered with 0.
        bool asked = false;
        // The id the kernel gave this call's move: another move started meanwhile (the user's, while
        // a script's box is open) has its own.
        std::int32_t moveId = 0;
        auto move = [&](double value, std::uint32_t flags) {
            asked = true;
            // Recorded as the bar's moves are: the run's log and the audit trail get its outcome.
            return k->MoveMotor(name.c_str(), value, nullptr, flags | MOVE_HISTORY,
                                reinterpret_cast<Word>(&moveId));
        };
        switch (mode) {
        case 0:
            r = move(PositionValue, start | MOVE_KIND_VALUE);
            break;
        case 1:
            r = move(PositionValue, start);
            break;
        case 2:
            r = move(PositionValue, start | MOVE_KIND_INDEX);
            break;
        case 3:
            // Finds the index whose name matches PositionName. GetInfo gives the count as a
            // double, and the loop stops at 1000 whatever it says. Without a match no move is
            // asked for.
            if (motor()) {
                double positions = 0;
                auto* c = static_cast<IQorController*>(controller);
                c->GetInfo(index, nullptr, nullptr, nullptr, &positions, 0, 0);
                for (std::int32_t i = 0; i < static_cast<std::int32_t>(positions) && i < 1000; ++i) {
                    const char* text = nullptr;
                    if (Succeeded(c->IndexToString(index, i, &text)) && text && IEquals(text, positionName)) {
                        r = move(i, start | MOVE_KIND_INDEX);
                        break;
                    }
                }
            }
            break;
        case 4:
            if (motor()) r = static_cast<IQorController*>(controller)->Calibrate(index, 1, 1);
            break;
        case 5:
            if (motor()) r = static_cast<IQorController*>(controller)->Calibrate(index, 1, 9);
            break;
        default:
            break;
        }
        // The kernel answers success or failure; the script gets the id of the move it queued,
        // and a move the kernel refused or could not place is no move (its reason is reported).
        if (mode >= 0 && mode <= 3) {
            std::int32_t given = 0;
            // Modes 0 to 2 have not resolved the controller yet, and it is part of the key under
            // which the motor's latest move id is kept. The mutex guards that map.
            if (asked && r >= 0 && motor()) {
                given = moveId;
                if (moveId > 0) {
                    std::lock_guard<std::mutex> lock(movesMutex_);
                    lastMoves_[{controller, index}] = moveId;
                }
            }
            // A move that failed once queued (refused at its start, its end not confirmed) gives
            // the script the kernel's reason.
            if (asked && r < 0 && moveId > 0) {
                const char* reason = nullptr;
                std::int32_t busy = 0;
                if (Failed(k->GetMoveStatus(moveId, &busy, nullptr, reinterpret_cast<Word>(&reason))) &&
                    reason && *reason)
                    throw MethodError{Trimmed(reason), -1};
            }
            r = static_cast<LONG>(given);
        }
        // From here 0 means no move, so a refused move, an unknown motor and an unknown mode meet
        // in the same error. A queued move with id 17 passes through as 17.
        if (r < 0) r = 0;
        if (r == 0 && mode != 4 && mode != 5 && mode != 6) throw MethodError{"invalid Motor", -1};
    });
    return S_OK;
}

// Modes 0, 1 and 2 answer the present position, 3 the number GetInfo gives, 10 and up the value of
// position Mode - 10, 20 and up the name of position Mode - 20: mode 12 asks for the value of
// position 2, mode 22 for its name.
HRESULT CQorActiveXCtrl::GetMotorPosition(BSTR MotorName, LONG Mode, VARIANT* pResult) {
    const std::string name = Text(MotorName);
    double value = 0;
    std::string text;
    bool isText = false;
    Framed("GetMotorPosition", 0, [&](LONG&) {
        IHostKernel* k = K();
        IQorObject* controller = nullptr;
        std::int32_t index = -1;
        double v = 0;
        const std::uint32_t flags = Mode == 0 ? MOVE_KIND_VALUE : Mode == 2 ? MOVE_KIND_INDEX : 0;
        // Only the modes that answer the position read it; the others need the controller alone.
        const bool reads = Mode == 0 || Mode == 1 || Mode == 2;
        if (Failed(k->GetMotorPosition(name.c_str(), nullptr, nullptr, nullptr, flags, nullptr, &controller,
                                       &index, nullptr, 0, nullptr)) ||
            !controller) {
            SetError("invalid Motor");
            if (Mode >= 20) text = "invalid Motor", isText = true;
            return;
        }
        // A position the controller cannot give is no answer: an empty one with the error text.
        if (reads && Failed(k->GetMotorPosition(name.c_str(), &v, nullptr, nullptr, flags, nullptr, nullptr,
                                                nullptr, nullptr, 0, nullptr)))
            throw MethodError{"cannot read Motor position", 0};
        auto* c = static_cast<IQorController*>(controller);
        if (reads) value = v; // mode 2 reads the position index as the value
        if (Mode == 3) c->GetInfo(index, nullptr, nullptr, nullptr, &value, 0, 0);
        if (Mode >= 10) c->IndexToValue(index, Mode - 10, &value);
        if (Mode >= 20) {
            const char* t = nullptr;
            c->IndexToString(index, Mode - 20, &t);
            text = t ? t : "", isText = true;
        }
    });
    // Comes before the failure return, so the script then gets a VT_EMPTY variant and not leftover
    // bytes.
    VariantInit(pResult);
    if (FrameFailed()) return S_OK; // no position: an empty answer with the error text
    if (isText) {
        pResult->vt = VT_BSTR;
        pResult->bstrVal = com::AllocBstr(text);
    } else {
        pResult->vt = VT_R8;
        pResult->dblVal = value;
    }
    return S_OK;
}

// Hands over the action waiting in the launcher with its target position. If either parameter is
// missing, Action and Position stay as they were and the answer is still 0.
HRESULT CQorActiveXCtrl::GetMotorAction(VARIANT* Action, VARIANT* Position, LONG* pResult) {
    *pResult = Framed("GetMotorAction", 0, [&](LONG&) {
        IQorObject* launcher = Find("Controller.VBSLauncher");
        auto* action = Param<std::string>(launcher, "CurrentAction", PARAM_STRING);
        auto* target = Param<double>(launcher, "MotorGoToPosition", PARAM_DOUBLE);
        if (!action || !target) return;
        PutBstr(Action, *action);
        // Releases what the script's variable held; overwriting vt alone would leak a string or an
        // object.
        VariantClear(Position);
        Position->vt = VT_R8, Position->dblVal = *target;
        // Emptied once copied, so the same action is not handed out twice.
        action->clear();
    });
    return S_OK;
}

HRESULT CQorActiveXCtrl::SetMotorInfo(double Position, LONG State, LONG* pResult) {
    *pResult = Framed("SetMotorInfo", 0, [&](LONG& r) {
        IQorObject* launcher = Find("Controller.VBSLauncher");
        auto* current = Param<std::uint32_t>(launcher, "CurrentMotor", PARAM_UINT32);
        auto* positions = Param<double>(launcher, "MotorPosition", PARAM_DOUBLE);
        auto* states = Param<std::int32_t>(launcher, "MotorState", PARAM_INT32);
        auto* updated = Param<std::uint32_t>(launcher, "DataUpdated", PARAM_UINT32);
        // Six motors: another motor number writes nothing.
        if (!current || !positions || !states || !updated || *current > 5) {
            r = -1;
            return;
        }
        // Both values go in before DataUpdated is raised, so a reader that waits for the flag
        // finds them in place.
        positions[*current] = Position;
        states[*current] = State;
        *updated = 1;
    });
    return S_OK;
}

} // namespace qor::automation
