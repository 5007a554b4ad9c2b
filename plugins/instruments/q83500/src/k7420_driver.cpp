// The triple spectrometer's K7420 motor operations over the shared K7420 link: one board, frame
// identifiers through all 256 values, position offsets kept in the controller's `CounterOffset`,
// a trace file of its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "q83500.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/ui/message.h"

#include <filesystem>

namespace qor::q83500 {

namespace {
// Talks to the stepper and DC motors of one board through request and reply frames. The motor
// operations return kFail while Serving() holds, open the board through OpenBoard, then send their
// commands; an exception ends in Fault. StepperStatus is the shared core: reading, calibrating,
// moving and stopping go through it, and it turns the raw counter into a position by taking off
// the motor's entry in offsets_. The board takes step counts with a direction, so an absolute move
// is worked out from a fresh reading. settle_ carries over between calls and decides when a motor
// counts as at rest.
constexpr std::uint8_t kStepStatus = 0x10, kStepStatusReply = 0x11, kStepPosition = 0x12,
                       kStepPositionReply = 0x13, kDcMove = 0x84, kStepMove = 0x90, kCounterReset = 0x92;
constexpr std::uint32_t kLimitSteps = 1000000;

k7420::CodeTable MakeCodes() {
    k7420::CodeTable t = k7420::StandardCodes();
    // The one entry that differs from the standard table belongs to the step move, the code
    // StepMove sends.
    t[0x90] = 8;
    return t;
}

// A null kind matches nothing, so callers can pass their kind argument on unchecked.
bool IsKind(const char* kind, const char* want) {
    return kind && std::strcmp(kind, want) == 0;
}

// Lowest byte first: 1000000 (0xF4240) in four bytes becomes 40 42 0F 00. At most four bytes may
// be asked for, since shifting a 32-bit value by 32 or more is undefined.
void PutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace

const k7420::CodeTable& Q83500Codes() {
    // Built once, on first use, and kept for the life of the process: Q83500Link stores its
    // address in the link rules.
    static const k7420::CodeTable table = MakeCodes();
    return table;
}

namespace {
k7420::LinkRules Q83500Link() {
    k7420::LinkRules rules;
    rules.codes = &Q83500Codes();
    rules.ports = {3, 2, 1, 6, 5, 4};
    rules.boards = 1;
    rules.identifiers = k7420::LinkRules::Identifiers::kEveryValue;
    rules.statusAttempts = rules.commandAttempts = CQ83500K7420Driver::kAttempts;
    return rules;
}
} // namespace

// offsets may be null; OpenBoard then looks the array up in the controller. The driver writes
// through the pointer but does not own the array, which needs an entry for each address below
// kAddresses.
CQ83500K7420Driver::CQ83500K7420Driver(std::int32_t* offsets)
    : CK7420MotorDriver(Q83500Link()), offsets_(offsets) {}

std::string CQ83500K7420Driver::TracePath() {
    return os::NativePath("c:\\DebugK7420.txt");
}

// Tracing must not disturb a motor operation: a file that cannot be made drops the line, and any
// exception ends here.
void CQ83500K7420Driver::TraceLine(const std::string& text) {
    try {
        const std::string path = TracePath();
        // The trace is written always: it is kept to a bounded size, the older half of its
        // life in one previous file.
        std::error_code ec;
        // The size is tested before the line is added, so the file can pass kTraceCap by one line
        // before the next call renames it.
        if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > kTraceCap)
            os::RenameFile(path, path + ".old");
        if (!os::FileExists(path) &&
            (!os::CreateFolders(os::ParentFolder(path)) || os::WriteFileAtomic(path, "")))
            return;
        const std::int64_t utc = os::UtcMillisecondsNow();
        // The second modulo keeps the time of day in 0 to 86399999 even for a clock before 1970:
        // -1 gives 86399999, shown as 23:59:59:999 UTC.
        const std::int64_t dayMs = ((utc % 86400000) + 86400000) % 86400000;
        char line[64];
        std::snprintf(line, sizeof line, "[%02d:%02d:%02d:%03d] ", static_cast<int>(dayMs / 3600000),
                      static_cast<int>(dayMs / 60000 % 60), static_cast<int>(dayMs / 1000 % 60),
                      static_cast<int>(dayMs % 1000));
        os::AppendToFile(path, line + text + "\n", false);
    } catch (...) {
    }
}

// Run at the start of each motor operation. The lookup of the offsets is repeated until it
// succeeds; without them the board still opens and positions are raw counters, but
// SetMotorPosition refuses.
HResult CQ83500K7420Driver::OpenBoard() {
    if (!offsets_) {
        IQorObject* controller = nullptr;
        void* p = nullptr;
        if (IHostKernel* k = sdk::Kernel();
            k && Succeeded(k->FindObject("Controller.Q83500", nullptr, &controller, nullptr, nullptr)) &&
            Succeeded(k->GetParam(controller, "CounterOffset", &p, PARAM_INT32, nullptr, nullptr, 0)))
            offsets_ = static_cast<std::int32_t*>(p);
    }
    std::uint8_t number = 0;
    if (Failed(Open())) return kFail;
    return SelectBoard(0, &number);
}

// Sends a relative move: direction byte, four bytes of steps, two of speed. Zero steps is what
// StopMotor sends to halt a motor.
bool CQ83500K7420Driver::StepMove(std::uint8_t motor, bool up, std::uint32_t steps, std::uint16_t speed) {
    std::uint8_t data[7];
    data[0] = up ? 1 : 0;
    PutLe(data + 1, steps, 4);
    PutLe(data + 5, speed, 2);
    return Command(kStepMove, motor, data, 7);
}

// Makes two exchanges, position then switch and motion. The caller must have checked motor against
// kAddresses, since it indexes offsets_ and settle_ here. busy is written only to clear it, so the
// caller sets it to 1 beforehand.
HResult CQ83500K7420Driver::StepperStatus(std::int32_t motor, double* position, std::int32_t* busy,
                                          std::int32_t* switchState) {
    const auto m = static_cast<std::uint8_t>(motor);
    std::uint8_t reply[k7420::kMaxFrame] = {};
    std::uint8_t request[k7420::kMaxFrame] = {0, kStepPosition, m};
    // A position is given only from a valid reply: no offset or position comes from a reply
    // that never arrived.
    if (!EnvoiTrameSta(request, reply, 3) || reply[1] != kStepPositionReply || reply[2] != m) return kFail;
    const std::uint32_t counter =
        static_cast<std::uint32_t>(reply[3]) | static_cast<std::uint32_t>(reply[4]) << 8 |
        static_cast<std::uint32_t>(reply[5]) << 16 | static_cast<std::uint32_t>(reply[6]) << 24;
    // The subtraction is done in double, so a counter of 500 with an offset of 2000 gives -1500
    // instead of wrapping.
    if (position) *position = static_cast<double>(counter) - (offsets_ ? offsets_[motor] : 0);
    std::memset(reply, 0, sizeof reply);
    std::uint8_t status[k7420::kMaxFrame] = {0, kStepStatus, m};
    if (!EnvoiTrameSta(status, reply, 3) || reply[1] != kStepStatusReply || reply[2] != m) return kFail;
    const std::uint8_t sw = reply[3], motion = reply[4];
    // One reply without motion is not enough: kSettleReplies of them in a row are needed before
    // busy is cleared, and a reply with motion starts the count again. Calls that pass no busy add
    // to the count too.
    settle_[motor] = motion == 0 ? settle_[motor] + 1 : 0;
    if (busy && settle_[motor] >= kSettleReplies) {
        *busy = 0;
        settle_[motor] = 0;
    }
    // With the switch at 0 the counter is reset on the board and the position is given as 0, so a
    // mere status reading can write to the board.
    if (sw == 0) {
        Command(kCounterReset, m, nullptr, 0);
        if (position) *position = 0.0;
        if (switchState) *switchState = 1;
    } else if (sw == 2) {
        if (switchState) *switchState = 2;
    }
    return kOk;
}

HResult CQ83500K7420Driver::GetMotorStatus(std::int32_t motor, const char* kind, const char*,
                                           double* position, std::int32_t* busy, std::int32_t* switchState) {
    if (Serving()) return kFail;
    try {
        // The offsets and settle counters hold one entry per address 0 to 19.
        if (motor < 0 || motor >= kAddresses) return kFail;
        // Set before anything can fail, so a failed reading leaves the motor reported as busy and
        // not as at rest.
        if (busy) *busy = 1;
        if (Failed(OpenBoard())) return kFail;
        if (IsKind(kind, "Step")) {
            if (switchState) *switchState = 0;
            return StepperStatus(motor, position, busy, switchState);
        }
        // These kinds are not asked for a position or motion; they are reported free at once and
        // position is left untouched.
        if (IsKind(kind, "DC") || IsKind(kind, "Solenoid")) {
            if (busy) *busy = 0;
        }
        return kOk;
    } catch (...) {
        return Fault("GetStatus");
    }
}

// Declares where the motor stands without moving it. A nonzero value is kept as an offset: with
// the counter at 12000 and a value of 10000 the offset becomes 2000, and a later counter of 12500
// reads 10500. Zero clears the offset and resets the counter itself.
HResult CQ83500K7420Driver::SetMotorPosition(std::int32_t motor, float value) {
    if (Serving()) return kFail;
    try {
        if (motor < 0 || motor >= kAddresses || !std::isfinite(value)) return kFail;
        if (Failed(OpenBoard()) || !offsets_) return kFail;
        if (value != 0.0f) {
            const std::int32_t kept = offsets_[motor];
            // With the offset at zero StepperStatus returns the raw counter, which the new offset
            // is computed from; the old one is put back if the reading fails.
            offsets_[motor] = 0;
            double p = 0.0;
            if (Failed(StepperStatus(motor, &p, nullptr, nullptr))) {
                offsets_[motor] = kept;
                return kFail;
            }
            // The offset is kept as a 32-bit count: a position it cannot hold is refused and the
            // one before stays (a cast would wrap it, and the motor read a position far away).
            const double offset = std::trunc(p - static_cast<double>(value));
            if (!(offset >= static_cast<double>(INT32_MIN) && offset <= static_cast<double>(INT32_MAX))) {
                offsets_[motor] = kept;
                return kFail;
            }
            offsets_[motor] = static_cast<std::int32_t>(offset);
            return kOk;
        }
        offsets_[motor] = 0;
        for (int round = 0; round < kResetRounds; ++round) {
            Command(kCounterReset, static_cast<std::uint8_t>(motor), nullptr, 0);
            // Starts away from zero, so that only a value actually read can end the rounds.
            double p = -1.0;
            if (Succeeded(StepperStatus(motor, &p, nullptr, nullptr)) && p == 0.0) return kOk;
        }
        return kFail;
    } catch (...) {
        return Fault("CalibrateMotor");
    }
}

HResult CQ83500K7420Driver::MoveToStepPosition(std::int32_t motor, std::int32_t, std::int32_t speed,
                                               std::int32_t, std::int32_t, const double* target,
                                               const char* kind) {
    if (Serving()) return kFail;
    try {
        if (motor < 0 || motor >= kAddresses || !target || !std::isfinite(*target)) return kFail;
        if (Failed(OpenBoard())) return kFail;
        const auto m = static_cast<std::uint8_t>(motor);
        char text[96];
        if (IsKind(kind, "DC")) {
            std::snprintf(text, sizeof text, "Move DC %i to %g", static_cast<int>(motor), *target);
            TraceLine(text);
            // Only the sign of the target counts: 1 for a positive one, 0 otherwise.
            const std::uint8_t data[1] = {static_cast<std::uint8_t>(*target > 0.0 ? 1 : 0)};
            return Command(kDcMove, m, data, 1) ? kOk : kFail;
        }
        if (!IsKind(kind, "Step")) return kOk;
        std::snprintf(text, sizeof text, "Move Step2 %i to %g", static_cast<int>(motor), *target);
        TraceLine(text);
        // A target no 32-bit step names is refused before the stop: a refused move leaves a
        // motor that is moving alone and sends nothing.
        const double t = std::trunc(*target);
        if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
            return kFail;
        const auto one = static_cast<std::uint32_t>(motor);
        if (Failed(StopMotor(&one, 1))) return kFail;
        // Replies counted before this move must not make it look finished.
        settle_[motor] = 0;
        double p = 0.0;
        if (Failed(StepperStatus(motor, &p, nullptr, nullptr))) return kFail;
        const double current = std::trunc(p);
        if (current == t) return kOk;
        const bool up = p < t;
        // The counter is read as unsigned and an offset can be negative, so the distance can
        // exceed 32 bits even though the target fits. Example: from 1200 to 1000 gives up false
        // and a count of 200.
        const double count = std::trunc(up ? t - p : p - t);
        if (count > std::numeric_limits<std::uint32_t>::max()) return kFail;
        return StepMove(m, up, static_cast<std::uint32_t>(count), static_cast<std::uint16_t>(speed & 0xFFFF))
                   ? kOk
                   : kFail;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

// Goes on to the remaining addresses after a failure and reports it at the end. Address 0 and
// addresses from kAddresses up are skipped without an error.
HResult CQ83500K7420Driver::StopMotor(const std::uint32_t* addresses, std::uint32_t count) {
    if (Serving()) return kFail;
    try {
        if (count > 0 && !addresses) return kFail;
        if (Failed(OpenBoard())) return kFail;
        HResult result = kOk;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t a = addresses[i];
            if (a < 1 || a >= static_cast<std::uint32_t>(kAddresses)) continue;
            TraceLine("Stop " + std::to_string(a));
            settle_[a] = 0;
            if (!StepMove(static_cast<std::uint8_t>(a), true, 0, 0)) result = kFail;
            double p = 0.0;
            StepperStatus(static_cast<std::int32_t>(a), &p, nullptr, nullptr);
        }
        return result;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

// Sends a fixed run of kLimitSteps upwards and returns once the command is answered, without
// waiting for the motor; the speed passed in is not used.
HResult CQ83500K7420Driver::MoveToLimitPosition(std::int32_t motor, std::int32_t, std::int32_t, std::int32_t,
                                                const char*) {
    if (Serving()) return kFail;
    try {
        if (motor < 0 || motor >= kAddresses) return kFail;
        if (Failed(OpenBoard())) return kFail;
        return StepMove(static_cast<std::uint8_t>(motor), true, kLimitSteps, 0) ? kOk : kFail;
    } catch (...) {
        return Fault("MoveToLimitPosition");
    }
}

} // namespace qor::q83500
