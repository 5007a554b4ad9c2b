// The 25 instrument configurations: executed, each moves several commutations (and the notch,
// the pin hole, the detection path); queried, each tells whether it is available and whether it
// is in force. The laser polarizations are kept per laser.
#include "qor/halcyon/core/motion.h"

#include <initializer_list>

namespace qor::halcyon {

const char* Motion::ConfigurationName(std::int32_t n) {
    // The order is that of the case numbers in RunConfiguration and QueryConfiguration, which
    // start at 1: number 4 reads names[3], "ExternalMeasure".
    static const char* const names[] = {"Macro90",
                                        "Macro180",
                                        "Micro",
                                        "ExternalMeasure",
                                        "LaserHeNe",
                                        "Laser1",
                                        "Laser2",
                                        "ExternalLaser",
                                        "LaserNoPolarization",
                                        "LaserPolarizationLambda2",
                                        "LaserPolarizationLambda4",
                                        "LineMode",
                                        "PointMode",
                                        "NoRamanPolarization",
                                        "VerticalRamanPolarization",
                                        "HorizontalRamanPolarization",
                                        "Scrambler",
                                        "NoScrambler",
                                        "Visualization",
                                        "NoVisualization",
                                        "Trinoculaire",
                                        "Camera",
                                        "TrinoOff",
                                        "CCD",
                                        "PMT"};
    return n >= 1 && n <= 25 ? names[n - 1] : "";
}

HResult Motion::CommTo(int c, int position) {
    // Set before the conversion, because IndexToStepOf takes the middle position from the active
    // commutation. It stays set even when the commutation is absent and nothing moves.
    ActiveComm = c;
    // An absent commutation counts as success, so a configuration runs on through the devices that
    // are fitted.
    if (!ValidComm(c) || CommPresent[c] != 1) return kOk;
    double step = 0;
    // Position 0 becomes -3000000 steps, 2 becomes 3000000, and 1 the stored CommPosition1 of this
    // commutation.
    if (const HResult r = IndexToStepOf(kComm, &step, position); Failed(r)) return r;
    if (const HResult r = GoOne(kComm, step); Failed(r)) return r;
    // Waiting here keeps the moves of a configuration one after the other: the caller's next step
    // starts only once this wait has returned.
    return WaitForCommutation();
}

// A polarization memory that holds no position (never stored) leaves the commutation as it is.
HResult Motion::CommToMemory(int c, std::int32_t memory) {
    return memory >= 0 && memory <= 2 ? CommTo(c, memory) : kOk;
}

HResult Motion::NotchToLaser() {
    // Without a valid laser or a notch marked 1 there is nothing to move, and that counts as
    // success. The range test also protects the index into LaserNotchPos.
    if (ActiveLaser < 0 || ActiveLaser >= kLasers || Present[kNotch] != 1) return kOk;
    return MoveByName("Notch", LaserNotchPos[ActiveLaser], MoveBy::kValue);
}

HResult Motion::FittedTo(std::int32_t channel, double target) {
    // Only a channel marked exactly 1 is moved; one marked 2 (present and held) is passed over
    // like an absent one, with success.
    return Present[channel] == 1 ? GoOne(channel, target) : kOk;
}

void Motion::StoreMemory() {
    // The memory belongs to the active laser, and configurations 5 to 8 read it back through
    // CommToMemory when that laser is chosen again.
    if (ActiveLaser < 0 || ActiveLaser >= kLasers) return;
    LaserPolarizationBackup10[ActiveLaser] = ActiveCommPos[10];
    LaserPolarizationBackup13[ActiveLaser] = ActiveCommPos[13];
    LaserPolarizationBackup15[ActiveLaser] = ActiveCommPos[15];
}

// The steps of a configuration run in order; the first that fails ends it and is its answer (the
// instrument is then partly switched: what the board took stays, the rest is not asked).
HResult Motion::RunConfiguration(std::int32_t n) {
    // The argument of step() is a move that has already run by the time the lambda sees its
    // result. What stops the later moves is the return after each false answer, so every new step
    // needs that same test.
    HResult failed = kOk;
    auto step = [&](HResult r) {
        if (Failed(r) && Succeeded(failed)) failed = r;
        return Succeeded(failed);
    };
    const int AL = ActiveLaser >= 0 && ActiveLaser < kLasers ? ActiveLaser : 0;
    // Laser 1 sets its polarization with commutation 13 when that is fitted; the other lasers, and
    // laser 1 without it, use commutation 10.
    const bool laser1With13 = ActiveLaser == 1 && CommPresent[13] == 1;
    switch (n) {
    case 1:
    case 2:
    case 3:
        // Commutations 2 and 3 end at 2 and 0 for configuration 1, at 0 and 0 for 2, and at 0 and
        // 2 for 3.
        if (!step(CommTo(2, n == 1 ? 2 : 0))) return failed;
        if (!step(CommTo(3, n == 3 ? 2 : 0))) return failed;
        if (!step(CommTo(7, 0))) return failed;
        // The pin hole is moved here only when the line/point channel is absent; otherwise its
        // position is left as configurations 12 and 13 set it.
        if (Present[kLinePoint] == 0 && !step(FittedTo(kPinHole, 0))) return failed;
        return kOk;
    case 4:
        // Commutation 5 is shared with configurations 17 (position 1) and 18 (position 0), so
        // running one of the three replaces the others.
        if (!step(CommTo(5, 2))) return failed;
        if (!step(CommTo(7, 2))) return failed;
        if (Present[kLinePoint] == 0 && !step(FittedTo(kPinHole, 1))) return failed;
        return kOk;
    case 5:
    case 6:
    case 7:
    case 8: {
        // Chosen before any move, since NotchToLaser and the polarization memories are read for
        // the new laser. If a later move fails, the new laser stays selected.
        ActiveLaser = n == 5 ? 3 : n == 6 ? 1 : n == 7 ? 2 : ExternalLaserIndex;
        // An external index outside the table falls back to laser 0, which keeps the array
        // accesses below in range.
        if (ActiveLaser < 0 || ActiveLaser >= kLasers) ActiveLaser = 0;
        const int al = ActiveLaser;
        if (n == 5) {
            if (!step(CommTo(11, 0))) return failed;
            if (!step(CommTo(12, 0))) return failed;
            if (!step(CommTo(14, 2))) return failed;
        } else if (n == 6) {
            if (!step(CommTo(11, 2))) return failed;
            // Commutation 12 goes to its far position; a move by its name would reach it only
            // while it is the active commutation, so it is moved as one.
            if (!step(CommTo(12, 2))) return failed;
        } else {
            // Configurations 6 and 8 both put commutation 11 at 2 and differ in commutation 12, at
            // 2 for the first and 0 for the second.
            if (!step(CommTo(11, n == 7 ? 1 : 2))) return failed;
            if (!step(CommTo(12, 0))) return failed;
        }
        if (!step(NotchToLaser())) return failed;
        // Configuration 6 puts commutation 10 at 0 whatever was stored; the other lasers get back
        // their last stored position, if they have one.
        if (!step(n == 6 ? CommTo(10, 0) : CommToMemory(10, LaserPolarizationBackup10[al]))) return failed;
        if (!step(CommToMemory(13, LaserPolarizationBackup13[al]))) return failed;
        if (!step(CommToMemory(15, LaserPolarizationBackup15[al]))) return failed;
        return kOk;
    }
    // Each laser polarization puts in force the positions its own query asks for (no
    // polarization: commutation 10 at 0, or 13 at 1 for laser 1; lambda/2: 10 at 1, or 13 at 0).
    case 9:
        if (laser1With13 && !step(CommTo(13, 1))) return failed;
        if (!step(CommTo(10, 0))) return failed;
        StoreMemory();
        return kOk;
    case 10:
        if (laser1With13) {
            // Commutation 13 carries the polarization here, so 10 is returned to 0, its position
            // for no polarization.
            if (!step(CommTo(13, 0))) return failed;
            if (!step(CommTo(10, 0))) return failed;
        } else {
            if (!step(CommTo(10, 1))) return failed;
        }
        // Reached only when every move succeeded, so a failed change leaves the laser's stored
        // polarization as it was.
        StoreMemory();
        return kOk;
    case 11:
        // Lambda/4 is position 2 on whichever commutation carries the polarization.
        if (laser1With13) {
            if (!step(CommTo(13, 2))) return failed;
            if (!step(CommTo(10, 0))) return failed;
        } else {
            if (!step(CommTo(10, 2))) return failed;
        }
        StoreMemory();
        return kOk;
    case 12:
    case 13: {
        const bool line = n == 12;
        // The commutation is preferred and the motor channel is the fallback, with opposite
        // numbering. Line mode is commutation 6 at 2 or the line/point channel at 0, then
        // commutation 9 at 0 or the pin hole at 1; point mode takes the other end of each.
        if (!step(CommPresent[6] == 1 ? CommTo(6, line ? 2 : 0) : FittedTo(kLinePoint, line ? 0 : 1)))
            return failed;
        if (!step(CommPresent[9] == 1 ? CommTo(9, line ? 0 : 2) : FittedTo(kPinHole, line ? 1 : 0)))
            return failed;
        return kOk;
    }
    case 14:
    case 15:
    case 16:
        // Configurations 14, 15 and 16 map straight to positions 0, 1 and 2.
        if (!step(CommTo(4, n - 14))) return failed;
        return kOk;
    case 17:
        if (!step(CommTo(5, 1))) return failed;
        return kOk;
    case 18:
        if (!step(CommTo(5, 0))) return failed;
        return kOk;
    case 19:
        if (!step(CommTo(1, 2))) return failed;
        return kOk;
    case 20:
        if (!step(CommTo(1, 0))) return failed;
        return kOk;
    case 21:
        if (!step(CommTo(8, 1))) return failed;
        return kOk;
    case 22:
        if (!step(CommTo(8, 2))) return failed;
        return kOk;
    case 23:
        if (!step(CommTo(8, 0))) return failed;
        return kOk;
    case 24:
        if (!step(CommTo(16, 0))) return failed;
        // With a chopper the pin hole goes to 0 before the detector is selected. Configuration 25
        // does the reverse and moves it to 1 only after the selection succeeded.
        if (Chopper == 1 && !step(FittedTo(kPinHole, 0))) return failed;
        if (!step(SelectDetector(false))) return failed;
        return kOk;
    case 25:
        if (!step(CommTo(16, 2))) return failed;
        if (!step(SelectDetector(true))) return failed;
        if (Chopper == 1 && !step(FittedTo(kPinHole, 1))) return failed;
        return kOk;
    default:
        (void)AL;
        return kFail;
    }
}

std::int32_t Motion::QueryConfiguration(std::int32_t n) {
    auto cp = [&](int c) {
        // Even a query changes the active commutation, so the channel conversions that depend on
        // it answer for the last one asked.
        ActiveComm = c;
        return CommPresent[c] == 1;
    };
    // Every commutation of a group is asked, in order, even after one is missing: the last one
    // asked stays the active one.
    auto all = [&](std::initializer_list<int> comms) {
        // In the loop cp(c) must stay to the left of &&; the other way round, a missing
        // commutation would stop the later ones from being asked.
        bool present = true;
        for (int c : comms)
            present = cp(c) && present;
        return present;
    };
    auto p = [&](int c) { return ActiveCommPos[c]; };
    // The status is 0 for not available, 1 for available and 2 for in force. An absent
    // commutation's stored position may be compared, but cannot lift the answer above 0.
    auto answer = [](bool available, bool current) { return available ? (current ? 2 : 1) : 0; };
    switch (n) {
    case 1:
    case 2: {
        const bool available = all({2, 3});
        return answer(available, p(2) == (n == 1 ? 2 : 0) && p(3) == 0);
    }
    case 3: {
        // Starts from "in force" and drops to 1 at the first fitted commutation found elsewhere.
        // Absent ones are skipped, so this query never answers 0.
        std::int32_t status = 2;
        const int want[3][2] = {{2, 0}, {3, 2}, {4, 0}};
        for (const auto& w : want)
            if (cp(w[0]) && p(w[0]) != w[1]) {
                status = 1;
                break;
            }
        return status;
    }
    case 4:
        // cp(5) comes first, so commutation 5 becomes the active one even when NoExternal rules
        // the configuration out.
        return answer(cp(5) && NoExternal != 1, p(5) == 2);
    case 5:
    case 7:
        // The laser configurations 5 to 8 report only 0 or 1; none of them is ever shown as in
        // force.
        return answer(cp(11), false);
    case 6:
        return answer(all({11, 12}), false);
    case 8:
        return answer(all({11, 12, 14, 16, 17}), false);
    case 9:
    case 10:
    case 11: {
        const int k = n - 9; // 0 none, 1 lambda/2, 2 lambda/4
        // Commutation 13 is asked only for laser 1, and when it is absent the query falls through
        // to 10. On 13 the first two positions are swapped: k = 0 wants 1, k = 1 wants 0 and k = 2
        // wants 2.
        if (ActiveLaser == 1 && cp(13)) {
            const int want13 = k == 0 ? 1 : k == 1 ? 0 : 2;
            return answer(true, p(13) == want13);
        }
        return answer(cp(10), p(10) == k);
    }
    case 12:
    case 13: {
        const bool line = n == 12;
        const bool comm9 = cp(9);
        const bool available = Present[kLinePoint] != 0 && (comm9 || Present[kPinHole] != 0);
        // Either device is enough: line mode is in force with commutation 9 at 0 or with a present
        // pin hole at 1.
        const bool current =
            (comm9 && p(9) == (line ? 0 : 2)) || (Present[kPinHole] == 1 && PinHolePos == (line ? 1 : 0));
        return answer(available, current);
    }
    case 14:
    case 15:
    case 16:
        return answer(cp(4), p(4) == n - 14);
    case 17:
    case 18:
        return answer(cp(5), p(5) == (n == 17 ? 1 : 0));
    case 19:
    case 20:
        return answer(cp(1), p(1) == (n == 19 ? 2 : 0));
    case 21:
    case 22:
    case 23:
        return answer(cp(8), p(8) == (n == 21 ? 1 : n == 22 ? 2 : 0));
    case 24:
    case 25:
        return answer(cp(16), p(16) == (n == 24 ? 0 : 2));
    default:
        return 0;
    }
}

HResult Motion::Configuration(std::int32_t n, std::int32_t* status) {
    try {
        if (n < 1 || n > 25) return kFail;
        // The pointer selects the mode: with one the configuration is only queried, with null it
        // is executed.
        if (status) {
            *status = QueryConfiguration(n);
            return kOk;
        }
        return RunConfiguration(n);
    } catch (...) {
        try {
            // The message has its own try because showing it may throw as well; no exception
            // leaves this method.
            Tell(ConfigurationName(n), "Halcyon Error");
        } catch (...) {
        }
        return kFail;
    }
}

} // namespace qor::halcyon
