// The commutations' settings as the commutation page and the three-position calibration window
// read and write them (slots 37 to 44): the n-th named commutation, or the n-th with three
// positions, is made the active one and addressed.
#include <cmath>

#include "qor/halcyon/core/motion.h"

namespace qor::halcyon {

// The n-th named (or three-position) commutation, made the active one; past the list the active
// commutation stays.
int Motion::NthComm(std::int32_t n, bool threePositions) {
    // Counts from 0 over the entries the filter lets through: if only 3 and 5 have three
    // positions, n = 1 gives 5. A negative n matches nothing and acts like one past the list. The
    // return value is then the commutation already active, so callers see -1 only when ActiveComm
    // itself is outside the table.
    int seen = 0;
    for (int c = 0; c < kComms; ++c) {
        // This filter must stay the same as those in Get3PositionsMotors and GetCommutationMotors,
        // because n is a place in the lists they return.
        if (CommName[c].empty() || (threePositions && CommNbPositions[c] != 3)) continue;
        if (seen++ == n) {
            ActiveComm = c;
            break;
        }
    }
    return ValidComm(ActiveComm) ? ActiveComm : -1;
}

HResult Motion::Calibrate3PositionsMotor(std::int32_t n) {
    try {
        Trace("/Calibrate3PositionsMotor");
        const int c = NthComm(n, true);
        // NthComm has to run first: it makes the commutation active, and the move by name depends
        // on that. The answer is kOk whatever the move returns.
        if (c >= 0) MoveByName(CommName[c].c_str(), kBack, MoveBy::kStepsNow);
        Trace("\\Calibrate3PositionsMotor");
        return kOk;
    } catch (...) {
        return Fault("Calibrate3PositionsMotor");
    }
}

HResult Motion::ValidateCommutationPosition1(std::int32_t n, double value) {
    try {
        Trace("/ValidateCommutationPosition1");
        // Tested before NthComm, so a refused value changes neither the stored position nor the
        // active commutation. Truncated would otherwise turn NaN into a middle position of 0.
        if (!std::isfinite(value)) {
            Trace("\\ValidateCommutationPosition1");
            return Refuse("The middle position must be a finite number.");
        }
        const int c = NthComm(n, true);
        // The fraction is dropped towards zero, so 1250.7 is stored as 1250. StepToIndexOf later
        // compares steps with this whole number for equality.
        if (c >= 0) CommPosition1[c] = Truncated(value);
        Trace("\\ValidateCommutationPosition1");
        return kOk;
    } catch (...) {
        return Fault("ValidateCommutationPosition1");
    }
}

HResult Motion::SaveCommutationSettings(std::int32_t n, std::int32_t present, std::int32_t positions,
                                        std::int32_t address, std::int32_t speed, std::int32_t acceleration,
                                        double position1) {
    try {
        Trace("/SaveCommutationSettings");
        // All values are checked before the lookup, so a refusal leaves the tables and the active
        // commutation as they were.
        if (Failed(CheckCommutationSettings(present, positions, address, speed, acceleration, position1))) {
            Trace("\\SaveCommutationSettings");
            return kFail;
        }
        // Here n counts every named commutation, not only those with three positions. Storing a
        // different number of positions can therefore shift the numbering the three-position
        // methods use.
        const int c = NthComm(n, false);
        if (c >= 0) {
            CommPresent[c] = present;
            CommNbPositions[c] = positions;
            CommAddress[c] = address;
            CommSpeed[c] = speed;
            CommAcceleration[c] = acceleration;
            CommPosition1[c] = Truncated(position1);
        }
        Trace("\\SaveCommutationSettings");
        return kOk;
    } catch (...) {
        return Fault("SaveCommutationSettings");
    }
}

HResult Motion::Move3PositionsMotor(std::int32_t n, double target) {
    try {
        Trace("/Move3PositionsMotor");
        const int c = NthComm(n, true);
        // Same path as the calibration, with the caller's step target in place of the back switch.
        if (c >= 0) MoveByName(CommName[c].c_str(), target, MoveBy::kStepsNow);
        Trace("\\Move3PositionsMotor");
        return kOk;
    } catch (...) {
        return Fault("Move3PositionsMotor");
    }
}

HResult Motion::GetSaved3PositionsMotor(std::int32_t n, double* position1, std::string* name) {
    try {
        const int c = NthComm(n, true);
        // With no commutation to read, the outputs keep what the caller put in them and the answer
        // is still kOk. Reading is not passive: the lookup has already changed the active
        // commutation.
        if (c < 0) return kOk;
        if (position1) *position1 = CommPosition1[c];
        if (name) *name = CommPos1[c];
        return kOk;
    } catch (...) {
        return Fault("GetSaved3PositionsMotor");
    }
}

HResult Motion::GetParam3PositionsMotor(std::int32_t n, double* position1, std::int32_t* address,
                                        std::int32_t* present, std::int32_t* positions, std::int32_t* speed,
                                        std::int32_t* acceleration) {
    try {
        // Counts all named commutations, so n matches SaveCommutationSettings and not
        // GetSaved3PositionsMotor.
        const int c = NthComm(n, false);
        if (c < 0) return kOk;
        if (position1) *position1 = CommPosition1[c];
        if (address) *address = CommAddress[c];
        if (present) *present = CommPresent[c];
        if (positions) *positions = CommNbPositions[c];
        if (speed) *speed = CommSpeed[c];
        if (acceleration) *acceleration = CommAcceleration[c];
        return kOk;
    } catch (...) {
        return Fault("GetParam3PositionsMotor");
    }
}

HResult Motion::Get3PositionsMotors(std::vector<std::string>* names, std::int32_t* count) {
    try {
        // Names are appended in table order, which makes a name's place in the list the n of the
        // three-position methods. The scan does not use NthComm and leaves the active commutation
        // alone.
        if (names) names->clear();
        std::int32_t k = 0;
        for (int c = 0; c < kComms; ++c)
            if (!CommName[c].empty() && CommNbPositions[c] == 3) {
                if (names) names->push_back(CommName[c]);
                ++k;
            }
        if (count) *count = k;
        return kOk;
    } catch (...) {
        return Fault("Get3PositionsMotors");
    }
}

HResult Motion::GetCommutationMotors(std::vector<std::string>* names, std::int32_t* count) {
    try {
        if (names) names->clear();
        std::int32_t k = 0;
        for (int c = 0; c < kComms; ++c)
            if (!CommName[c].empty()) {
                if (names) names->push_back(CommName[c]);
                ++k;
            }
        if (count) *count = k;
        return kOk;
    } catch (...) {
        return Fault("GetCommutationMotors");
    }
}

} // namespace qor::halcyon
