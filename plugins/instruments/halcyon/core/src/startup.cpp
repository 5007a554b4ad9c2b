// The start-up of the commutations and motors (each commutation referenced and sent back to its
// position, the motors restored, the filter wheel referenced twice) and the calibration functions
// of the motor channels.
#include <cmath>

#include "qor/halcyon/core/motion.h"
#include "qor/os/clock.h"

namespace qor::halcyon {

// Runs the whole start-up in a fixed order, with shutter 2 held at 1 while the filter wheel is
// referenced. The results of the single moves are not collected, so a refused one does not end the
// sequence; an exception does, and is turned into the result of Fault.
HResult Motion::InitCommutations() {
    try {
        const Traced traced(this, "InitCommutations");
        // Taken once: the deadlines of the motors below and of the first filter pass all count
        // from here, so time spent on the commutations uses them up.
        const std::uint64_t T = os::MonotonicMilliseconds();
        WaitingMessage(true);
        WaitingText("Initializing Motors;Please Wait..");
        IQorLegacyMotorController* d = Driver();
        for (int i = 0; i < kComms - 1; ++i) {
            if (CommPresent[i] != 1) continue;
            WaitingText("Initializing Motors;Commutation : " + CommName[i]);
            // GoCommutation works on the active commutation, so each must be made active before
            // its move. Afterwards the last one present stays active.
            ActiveComm = i;
            if (d) d->SetMotorPosition(CommAddress[i], 0.0f);
            // Must be worked out before the run to kBack, because GoCommutation overwrites
            // ActiveCommPos with the position of each accepted move.
            const double t = ActiveCommPos[i] == 0 ? kBack : ActiveCommPos[i] == 2 ? kFar : CommPosition1[i];
            // A commutation with a middle position goes to kBack first and is then sent to its
            // target from there.
            if (CommNbPositions[i] > 2) {
                GoOne(kComm, kBack);
                WaitForCommutation();
            }
            GoOne(kComm, t);
            WaitForCommutation();
        }
        WaitingText("Initializing Motors;Line/Point");
        GoOne(kLinePoint, LinePointPos);
        GoOne(kPinHole, PinHolePos);
        const std::pair<std::int32_t, const char*> motors[] = {
            {kHole, "Initializing Motors;Hole"},
            {kSlit, "Initializing Motors;Slit"},
            {kWhiteLamp, "Initializing Motors;White Lamp Polarization"},
            {kCameraPol, "Initializing Motors;Camera Polarization"}};
        for (auto [c, text] : motors) {
            if (Present[c] != 1) continue;
            WaitingText(text);
            // Loads the saved position into the counter before the calibration, which sets m_Pos
            // to -1 and then takes the position back from the controller.
            if (d) d->SetMotorPosition(Address[c], static_cast<float>(m_Pos[c]));
            CalibrateChannel(c, 0);
            PollUntil(c, T + kCommutationWaitMs);
        }
        WaitingText("Initializing Motors;Grating");
        GoOne(kTurret, ActiveGrating);
        WaitingText("Initializing Motors;Notchs");
        GoOne(kNotch, ActiveNotch);
        WaitingText("Initializing Motors;Filter Wheel");
        GoOne(kShutter2, 1);
        GoOne(kShutter2, 1);
        std::uint64_t reference = T;
        for (int pass = 0; pass < 2 && d; ++pass) {
            // A wheel its driver did not send to the switch is not zeroed as if it were there.
            if (Failed(d->MoveToLimitPosition(Address[kFilter], Acceleration[kFilter], Speed[kFilter], 0,
                                              "Step")))
                break;
            d->SetMotorPosition(Address[kFilter], 0.0f);
            PollUntil(kFilter, reference + kCommutationWaitMs);
            reference = os::MonotonicMilliseconds();
            PollUntil(kFilter, reference + 1000);
        }
        double step = 0;
        IndexToStepOf(kFilter, &step, ActiveFilter);
        // GoFilter makes its own attempts and checks the arrival; the move is then sent once more
        // after the wait.
        GoOne(kFilter, step);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        GoOne(kFilter, step);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        // GoFilter asks for the shutter to be reopened only if it found it at 0. It was put at 1
        // before the reference, so it has to be sent back here.
        GoOne(kShutter2, 0);
        PollUntil(kFilter, os::MonotonicMilliseconds() + kCommutationWaitMs);
        CloseWaitingMessage();
        WaitingMessage(false);
        return kOk;
    } catch (...) {
        // The waiting message is taken down before the fault is reported, so it does not stay up
        // after a failed start-up.
        WaitingMessage(false);
        return Fault("InitCommutations");
    }
}

// Function 0 calibrates a motor and returns it to its position, 1 starts a switch search, 2 goes
// to the position D, 7 stores the spectro and hole steps for the grating in use, and 8 goes back
// to them. Other functions do nothing and return kOk. The filter has its own reference run
// whatever the function; all other channels need a valid grating, since the spectro offset and the
// stored steps are kept per grating.
HResult Motion::CalibrateChannel(std::int32_t c, std::int32_t function) {
    if (c < 0 || c >= kChannels) return kFail;
    if (c == kFilter) return FilterReference();
    if (!ValidGrating()) return kFail;
    const int g = ActiveGrating;
    // A mark for "no usable position": for slit and hole StepOne replaces it only with a count
    // between 0 and 1000000.
    m_Pos[c] = -1;
    double R = 0, D = 0, S = 0;
    const char* motor = nullptr;
    const bool movable = c == kSpectro || c == kHole || c == kSlit || c == kWhiteLamp || c == kCameraPol;
    if (movable) {
        std::uint32_t busy = 0;
        double step = 0;
        // Without this StepOne would answer from m_Pos, that is, with the -1 just written.
        if (c == kSpectro) ReadPending[kSpectro] = 1;
        StepOne(c, &step, &busy, nullptr, nullptr);
        S = c == kSpectro ? step : m_Pos[c];
        switch (c) {
        case kSpectro:
            // R is the position to go back to when the reading is unusable, D the target of
            // function 2.
            R = OffsetSpectro[g], D = Diode[g], motor = "Spectro";
            break;
        case kHole:
            R = Offset[kHole], D = Offset[kHole] + 4400, motor = "Hole";
            break;
        case kSlit:
            R = Offset[kSlit], D = 300000, motor = "Slit";
            break;
        default:
            // The names the channels carry in GetInfo, so that the kernel finds them.
            R = Offset[c], D = kFar, motor = c == kWhiteLamp ? "WhiteLampPolarization" : "CameraPolarization";
            break;
        }
    }
    IQorLegacyMotorController* d = Driver();
    auto setCounter = [&](float value) {
        if (d) d->SetMotorPosition(Address[c], value);
    };
    auto readStep = [&] {
        double step = 0;
        std::uint32_t busy = 0;
        StepOne(c, &step, &busy, nullptr, nullptr);
        // If a read fails, step stays 0, which the polarizer calibration would take for the
        // switch; m_Pos still holds the last good reading.
        return c == kWhiteLamp || c == kCameraPol ? m_Pos[c] : step;
    };
    switch (function) {
    case 1:
        if (!movable) return kOk;
        if (S > 2000000 || S < -2) setCounter(10000.0f);
        // Set before the moves start, so that StepOne already knows of the search when the motor
        // is first polled and can send it on if it stops short.
        MoveToSwitch[c] = 1;
        StartMove(c, kBack);
        StartMove(c, R);
        return kOk;
    case 0: {
        if (!movable || c == kComm) return kOk;
        // A wait that fails (time-out, unreadable status) stops the motor and the calibration:
        // nothing is measured or stored from positions that were not reached.
        auto waited = [&](std::uint32_t timeoutMs) {
            if (Succeeded(WaitForMotor(c, timeoutMs))) return true;
            Stop(&c, 1);
            return false;
        };
        if (c == kWhiteLamp || c == kCameraPol) {
            double V = 0;
            // The position is kept as a value, since the Koef computed below changes which step
            // belongs to it.
            ToValue(c, S, &V);
            // A target below zero runs the polarizer to its switch, where the counter should read
            // 0. If it does not, a search by function 1 is made and the run repeated once.
            GoOne(c, -100);
            if (!waited(5000)) return kFail;
            double Z = readStep();
            if (Z != 0) {
                CalibrateChannel(c, 1);
                GoOne(c, -100);
                if (!waited(5000)) return kFail;
                Z = readStep();
            }
            double M = 0;
            for (int i = 0; i < 2; ++i) {
                GoOne(c, 100);
                if (!waited(5000)) return kFail;
                M = readStep();
                // A reading under 20 means the motor hardly left the switch, so the move is tried
                // a second time.
                if (M >= 20) break;
            }
            // The travel between the two ends stands for 180: Z = 0 and M = 90 give a Koef of 2.
            // Equal readings would divide by zero, so the old Koef is kept.
            if (M != Z) Koef[c] = 180.0 / (M - Z);
            // Converted in a copy, so that S keeps the original step if the conversion fails.
            double step = S;
            if (Succeeded(ToStep(c, &step, V))) S = step;
        } else {
            // Catches the -1 mark too: a slit read at 1200000 leaves S at -1, so the counter is
            // set to 10000, the motor runs to kBack, and the final move goes to the offset instead
            // of the lost position.
            if (S > 3000000 || S < 0) {
                setCounter(10000.0f);
                S = R;
                GoOne(c, kBack);
                if (!waited(20000)) return kFail;
            }
        }
        GoOne(c, S);
        if (!waited(20000)) return kFail;
        Stop(&c, 1);
        return kOk;
    }
    case 2:
        if (!movable) return kOk;
        if (S > 3000000 || S < 0) setCounter(0.0f);
        MoveByName(motor, D, MoveBy::kStepsNow);
        if (c == kSpectro) {
            GoOne(kShutter1, 0);
            GoOne(kDetectorShutter, 0);
        }
        return kOk;
    case 7: {
        double spectro = 0, hole = 0;
        const std::int32_t chs[2] = {kSpectro, kHole};
        double steps[2] = {0, 0};
        // Needed even when the channel is the spectro: the reading at the top clears the mark once
        // the motor is idle, and the steps stored here must come from the controller.
        ReadPending[kSpectro] = 1;
        if (Succeeded(GetStep(chs, steps, nullptr, 2, nullptr, nullptr))) {
            spectro = steps[0];
            hole = steps[1];
            Diode[g] = spectro;
            DiodeHole[g] = hole;
        }
        return kOk;
    }
    case 8:
        MoveByName("Spectro", Diode[g], MoveBy::kStepsNow);
        MoveByName("Hole", DiodeHole[g], MoveBy::kStepsNow);
        return kOk;
    default:
        return kOk;
    }
}

// The start-up channel is no motor. Function 0 always runs the start-up, 1000 only if it is
// enabled or positions were restored, and any other does nothing and returns kOk.
HResult Motion::Calibration(std::int32_t channel, std::int32_t function) {
    if (channel == kStartUp) {
        if (function == 0) return InitCommutations();
        if (function == 1000 && (InitOnStartup == 1 || RestoredPositions == 1)) return InitCommutations();
        return kOk;
    }
    return CalibrateChannel(channel, function);
}

} // namespace qor::halcyon
