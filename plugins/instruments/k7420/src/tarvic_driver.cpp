// The motor driver over the legacy Drovan library of the older controller electronics.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "drovan.h"
#include "qor/k7420/k7420.h"
#include "qor/k7420/kit.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/sdk/objects.h"
#include "qor/ui/message.h"

namespace qor::k7420 {

namespace {
// Drives step, DC and solenoid motors through functions looked up by name in a library loaded at
// run time. Init works out the program folder and LoadDriver opens the library there; without it
// the motor commands return kFail. Accepted step moves leave their target in lastTarget_, which
// the status read later compares with the counter to decide whether a motor standing on a limit
// switch is done. Exceptions inside the commands end in Fault, which shows a box and returns
// kFail.
constexpr const char* kLibrary = "Tarvic/Drovan.so";
constexpr std::uint32_t kLimitSettleMs = 2000;
constexpr int kRepeatedMoves = 10;

// A null kind matches nothing, so callers may pass one unchecked.
bool IsKind(const char* kind, const char* want) {
    return kind && std::strcmp(kind, want) == 0;
}

} // namespace

CTarvicMotorDriver::CTarvicMotorDriver() {
    // Above any 32-bit position: before a first move, a motor on limit 1 never counts as past its
    // target, so its counter is not zeroed, while one on limit 2 with a nonzero counter reads as
    // idle.
    lastTarget_.fill(1e16);
}

CTarvicMotorDriver::~CTarvicMotorDriver() {
    if (library_) ::dlclose(library_);
}

HResult CTarvicMotorDriver::Init() {
    std::string folder = sdk::KernelRootFolder();
    // The kernel's root is the plug-in folder; the Tarvic folder is beside it, in the
    // program folder.
    const auto cut = folder.find_last_of("/\\");
    // For example "/opt/app/plugins" becomes "/opt/app", and the library is then sought at
    // "/opt/app/Tarvic/Drovan.so". A root without a separator gives an empty folder, hence a
    // relative path.
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    return LoadDriver(folder);
}

HResult CTarvicMotorDriver::LoadDriver(const std::string& programFolder) {
    if (library_) {
        ::dlclose(library_);
        // Cleared at once, so that if the new load fails neither Export nor the destructor uses
        // the closed handle.
        library_ = nullptr;
    }
    std::string path = programFolder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += kLibrary;
    if (::access(path.c_str(), F_OK) != 0) {
        ShowBox("Could not find Tarvic DLL :\n" + path, "Tarvic Driver");
    } else {
        library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) ShowBox("Error Loading Tarvic driver", "Tarvic Driver");
    }
    // Defaults go in before registration, which hands the kernel the addresses of these two
    // fields.
    spectroFastSpeed_ = 20000.0;
    spectroFastAcc_ = 300.0;
    if (IHostKernel* kernel = sdk::Kernel()) {
        kernel->RegisterParam(this, "SpectroFastSpeed", &spectroFastSpeed_, PARAM_DOUBLE | PARAM_CONFIG_INI,
                              1);
        kernel->RegisterParam(this, "SpectroFastAcc", &spectroFastAcc_, PARAM_DOUBLE | PARAM_CONFIG_INI, 1);
    }
    return kOk;
}

void* CTarvicMotorDriver::Export(const char* name) const {
    // Looked up anew on each call, so no function pointer outlives a reload. Callers must test for
    // null.
    return library_ ? ::dlsym(library_, name) : nullptr;
}

bool CTarvicMotorDriver::SystemInformation() const {
    auto* fn = reinterpret_cast<decltype(&::Get_System_Information)>(Export("Get_System_Information"));
    if (!fn) return false;
    std::int32_t adapter = 0, target = 0;
    DrovanMotorUnitInfo motors[3] = {};
    DrovanIoUnitInfo io[3] = {};
    // 0 done; -1 failed (the controller did not answer), 228 the SCSI layer is not ready.
    return fn(&adapter, &target, motors, io) == 0;
}

HResult CTarvicMotorDriver::Fault(const char* word) {
    // Fault runs inside catch handlers; a box that itself throws is swallowed so that the caller
    // still gets kFail.
    try {
        ShowBox(word, "Controller Tarvic error");
    } catch (...) {
    }
    return kFail;
}

HResult CTarvicMotorDriver::GetMotorStatusImpl(std::int32_t address, const char* kind, double* position,
                                               std::int32_t* status, std::int32_t* limit) {
    // Without the library (or an export) nothing can be read: the caller is told so.
    auto* fn = reinterpret_cast<decltype(&::Get_Motor_Status)>(Export("Get_Motor_Status"));
    if (!fn || !SystemInformation()) return kFail;
    const bool step = IsKind(kind, "Step"), dc = IsKind(kind, "DC");
    // Guards the table indexing below. Any other kind passes, and ends in kOk with the outputs
    // untouched.
    if ((step && (address < 0 || address >= kSteppers)) || (dc && (address < 0 || address >= kDcMotors)))
        return kFail;
    DrovanStepMotorStatus steppers[kSteppers] = {};
    DrovanDcStatus dcs[kDcMotors] = {};
    DrovanDcStatus solenoids[kSolenoids] = {};
    if (fn(0, steppers, dcs, solenoids) == -1) return kFail;
    if (step) {
        const DrovanStepMotorStatus& e = steppers[address];
        std::int32_t st = (e.state == 1 || e.state == 2) ? 1 : 0;
        const double last = lastTarget_[address];
        // Example: target -500, counter 120 on switch 1. Since 120 > -500, the counter is zeroed
        // and the motor reported idle. A counter already at 0 is left alone, so the zeroing is not
        // repeated on each poll.
        if (e.limitState == 1 && e.position > last && e.position != 0) {
            // Limit switch 1 is the zero of the counter: a motor stopped there short of a lower
            // target gets its counter zeroed.
            SetMotorPosition(address, 0.0f);
            st = 0;
        } else if (e.limitState == 2 && e.position < last && e.position != 0) {
            // The upper end mirrors this without touching the counter: stopped at 800 on the way
            // to 1000, the motor is reported idle, so a caller waiting for rest can finish.
            st = 0;
        }
        // This is the position read before any zeroing above; the new zero shows only at the next
        // read.
        if (position) *position = e.position;
        if (status) *status = st;
        if (limit) *limit = e.limitState;
    } else if (dc) {
        // DC motors yield only a busy flag; position and limit keep whatever the caller had in
        // them.
        if (status) *status = (dcs[address].word0 == 1 || dcs[address].word0 == 2) ? 1 : 0;
    }
    return kOk;
}

HResult CTarvicMotorDriver::GetMotorStatus(std::int32_t address, const char* kind, const char*,
                                           double* position, std::int32_t* status, std::int32_t* limit) {
    try {
        return GetMotorStatusImpl(address, kind, position, status, limit);
    } catch (...) {
        return Fault("GetStatus");
    }
}

HResult CTarvicMotorDriver::StopMotor(const std::uint32_t* addresses, std::uint32_t count) {
    try {
        // An empty list stops nothing and merely tells whether the library is loaded.
        if (count == 0) return library_ ? kOk : kFail;
        auto* fn = reinterpret_cast<decltype(&::Stop_Motor)>(Export("Stop_Motor"));
        if (!fn || !addresses) return kFail;
        HResult result = kOk;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (addresses[i] >= static_cast<std::uint32_t>(kSteppers)) {
                // A bad address fails the call as a whole, but the remaining motors are still
                // stopped.
                result = kFail;
                continue;
            }
            // The answer is ignored on purpose of stopping: the stop command goes out even if this
            // query fails.
            SystemInformation();
            fn(Unit(), static_cast<std::int32_t>(addresses[i]));
        }
        return result;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

HResult CTarvicMotorDriver::MoveToStepPosition(std::int32_t address, std::int32_t acceleration,
                                               std::int32_t speed, std::int32_t fourth, std::int32_t fifth,
                                               const double* target, const char* kind) {
    try {
        if (!library_ || !target) return kFail;
        // A target no 32-bit position names is refused before anything reaches the controller.
        std::int32_t t = 0;
        if (!ToInt(*target, &t) || !SystemInformation()) return kFail;
        if (IsKind(kind, "Step")) {
            auto* fn = reinterpret_cast<decltype(&::Move_to_Step_Position)>(Export("Move_to_Step_Position"));
            if (!fn || address < 0 || address >= kSteppers) return kFail;
            // The target was truncated toward zero, so 12.9 moves to 12.
            const DrovanMoveParams params{t, acceleration, speed};
            // A command the controller did not take (it did not answer, or refused it) is no move
            // begun. The motors past the spectrograph's own take the command only when it is
            // repeated: their answers tell nothing, and are not asked.
            const int answer = fn(Unit(), address, &params);
            if (address <= 3 && answer != 0) return kFail;
            // Stored only once motors 0 to 3 have accepted the move, so a refused command does not
            // disturb the limit test in GetMotorStatusImpl.
            lastTarget_[address] = t;
            // With fourth at 0 these motors get the command eleven times in all, the first one
            // included; any other value sends it once.
            if (address > 3 && fourth == 0)
                for (int i = 0; i < kRepeatedMoves; ++i)
                    fn(Unit(), address, &params);
        } else if (IsKind(kind, "DC") || IsKind(kind, "Solenoid")) {
            const bool dc = IsKind(kind, "DC");
            // Both exports are called through the same signature; only the name and the address
            // range depend on the kind.
            auto* fn = reinterpret_cast<decltype(&::DCM_Move_to_Position)>(
                Export(dc ? "DCM_Move_to_Position" : "DCS_Move_to_Position"));
            if (!fn || address < 0 || address >= (dc ? kDcMotors : kSolenoids)) return kFail;
            const DrovanDcMoveParams params{fourth, t, fifth};
            if (fn(Unit(), address, &params) != 0) return kFail;
        }
        // An unrecognised kind also arrives here, with no move sent.
        return kOk;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

HResult CTarvicMotorDriver::SetMotorPosition(std::int32_t address, float position) {
    try {
        auto* fn = reinterpret_cast<decltype(&::Set_Motor_Position)>(Export("Set_Motor_Position"));
        std::int32_t p = 0;
        // The conversion refuses NaN, infinities and values outside 32 bits before the controller
        // is asked anything.
        if (!fn || address < 0 || address >= kSteppers || !ToInt(position, &p) || !SystemInformation())
            return kFail;
        return fn(Unit(), address, p) == 0 ? kOk : kFail;
    } catch (...) {
        return Fault("CalibrateMotor");
    }
}

HResult CTarvicMotorDriver::MoveToLimitPosition(std::int32_t address, std::int32_t acceleration,
                                                std::int32_t speed, std::int32_t limit, const char* kind) {
    try {
        if (!library_) return kFail;
        // Other kinds succeed without a command, provided the library is loaded.
        if (!IsKind(kind, "Step")) return kOk;
        auto* fn = reinterpret_cast<decltype(&::Move_to_Limit_Position)>(Export("Move_to_Limit_Position"));
        if (!fn || address < 0 || address >= kSteppers || !SystemInformation()) return kFail;
        // Messages are dispatched between the commands: a handler that comes back here waits
        // for nothing and is refused.
        if (inLimitMove_) return kFail;
        inLimitMove_ = true;
        // Clears the flag on every way out, exceptions included; otherwise later limit moves would
        // all be refused.
        struct Guard {
            bool& flag;
            ~Guard() { flag = false; }
        } guard{inLimitMove_};
        // The limit travels in the field that holds the target in an ordinary step move.
        const DrovanMoveParams params{limit, acceleration, speed};
        // Only this first answer decides the result; those of the two repeats below are dropped.
        if (fn(Unit(), address, &params) != 0) return kFail;
        ServeInsideControllerCall();
        fn(Unit(), address, &params);
        ServeInsideControllerCall();
        // No messages are served during this pause, unlike between the commands before it.
        os::Sleep(kLimitSettleMs);
        fn(Unit(), address, &params);
        return kOk;
    } catch (...) {
        return Fault("MoveToLimitPosition");
    }
}

} // namespace qor::k7420
