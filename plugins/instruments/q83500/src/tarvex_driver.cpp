// The driver of the older Tarvic electronics over the Tarvex library of the Tarvic folder.
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "q83500.h"
#include "qor/sdk/objects.h"
#include "qor/ui/message.h"

namespace qor::q83500 {

namespace {
constexpr const char* kLibrary = "Tarvic/Tarvex.so";

// A null kind matches nothing, and the comparison is case-sensitive.
bool TarvexDriverIsKind(const char* kind, const char* want) {
    return kind && std::strcmp(kind, want) == 0;
}

void ErrorBox(const std::string& text) {
    ui::PromptService::messageBox(nullptr, text, "OldTarvic Driver", ui::MB_OK | ui::MB_ICONERROR);
}
} // namespace

CTarvexMotorDriver::~CTarvexMotorDriver() {
    // The pointers in x_ lead into this library, so they must not be called once it is closed.
    if (library_) ::dlclose(library_);
}

HResult CTarvexMotorDriver::Fault(const char* word) {
    // Called from catch blocks, so a message box that throws must not let a second exception out.
    // The fixed kFail lets callers return the result directly.
    try {
        ui::PromptService::messageBox(nullptr, word, "Controller Tarvic error", ui::MB_OK | ui::MB_ICONERROR);
    } catch (...) {
    }
    return kFail;
}

HResult CTarvexMotorDriver::Init() {
    try {
        std::string folder = sdk::KernelRootFolder();
        // The kernel's root is the plug-in folder; the Tarvic folder lies in the program folder.
        const auto cut = folder.find_last_of("/\\");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
        // With a root of "/opt/qor/Plugins" the path is "/opt/qor/Tarvic/Tarvex.so". The result is
        // not passed on: a failed load shows its own message box, and the motor calls stop at
        // their Loaded() test.
        LoadLibrary(folder + kLibrary);
        return kOk;
    } catch (...) {
        return Fault("InitInstance");
    }
}

HResult CTarvexMotorDriver::LoadLibrary(const std::string& path) {
    // State is cleared before the first early return, so a failed reload leaves no pointers into
    // the library just closed.
    if (library_) ::dlclose(library_);
    library_ = nullptr;
    bound_ = false;
    x_ = Exports{};
    // Loaded by its full path: the process's current folder is left alone.
    if (::access(path.c_str(), F_OK) != 0) {
        ErrorBox("Could not find OldTarvic DLL :\n" + path);
        return kFail;
    }
    // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of the lookup for libraries loaded afterwards.
    library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        ErrorBox("Error Loading OldTarvic driver");
        return kFail;
    }
    // Every export is bound here: a library that lacks one is reported once and not used.
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(library_, name));
        return fn != nullptr;
    };
    bool all = true;
    // bind stands on the left of && so that it runs for each export; the other way round, the
    // first miss would skip the rest.
    auto need = [&](auto& fn, const char* name) { all = bind(fn, name) && all; };
    need(x_.Init_Driver, "Init_Driver");
    need(x_.Motor_Busy, "Motor_Busy");
    need(x_.Read_Position_Step, "Read_Position_Step");
    need(x_.Write_Position_Step, "Write_Position_Step");
    need(x_.Goto_Switch, "Goto_Switch");
    need(x_.Write_Speed, "Write_Speed");
    need(x_.Move_Inc_Step, "Move_Inc_Step");
    need(x_.Commutation_Present, "Commutation_Present");
    need(x_.Commutation_Move, "Commutation_Move");
    need(x_.Fontion_X, "Fontion_X");
    if (!all) {
        ErrorBox("Error Loading OldTarvic driver");
        ::dlclose(library_);
        library_ = nullptr;
        x_ = Exports{};
        return kFail;
    }
    bound_ = true;
    // Runs once for each successful load, before another export is called.
    x_.Init_Driver();
    return kOk;
}

HResult CTarvexMotorDriver::GetMotorStatus(std::int32_t motor, const char* kind, const char*,
                                           double* position, std::int32_t* busy, std::int32_t* switchState) {
    try {
        if (!Loaded()) return kFail;
        // The out pointers may be null. For "DC" and "Solenoid" just busy is written, as 0, and
        // for other kinds nothing is, though the result is still kOk; callers should preset their
        // variables.
        if (TarvexDriverIsKind(kind, "Step")) {
            std::uint8_t flag = 0;
            std::int32_t steps = 0;
            x_.Motor_Busy(motor, &flag);
            x_.Read_Position_Step(motor, &steps);
            if (position) *position = steps;
            if (busy) *busy = flag;
            if (switchState) *switchState = 0;
        } else if (TarvexDriverIsKind(kind, "DC") || TarvexDriverIsKind(kind, "Solenoid")) {
            if (busy) *busy = 0;
        }
        return kOk;
    } catch (...) {
        return Fault("GetStatus");
    }
}

HResult CTarvexMotorDriver::StopMotor(const std::uint32_t* addresses, std::uint32_t count) {
    try {
        // An empty list needs no address pointer. The low byte of an address is the motor number:
        // 0x0105 addresses motor 5.
        if (!Loaded() || (count > 0 && !addresses)) return kFail;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::int32_t result = 0;
            x_.Fontion_X(static_cast<std::int32_t>(addresses[i] & 0xFF), &result);
        }
        return kOk;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

HResult CTarvexMotorDriver::MoveToStepPosition(std::int32_t motor, std::int32_t, std::int32_t speed,
                                               std::int32_t, std::int32_t, const double* target,
                                               const char* kind) {
    try {
        if (!Loaded() || !target) return kFail;
        if (TarvexDriverIsKind(kind, "Step")) {
            x_.Write_Speed(motor, speed);
            x_.Move_Inc_Step(motor, Trunc(*target));
        } else if (TarvexDriverIsKind(kind, "DC") || TarvexDriverIsKind(kind, "Solenoid")) {
            std::uint8_t flag = 0;
            x_.Commutation_Present(motor, &flag);
            // The target is cut to one byte: 1 sends 1, and 257 would also send 1.
            x_.Commutation_Move(motor, static_cast<std::uint8_t>(Trunc(*target) & 0xFF));
        }
        return kOk;
    } catch (...) {
        return Fault("MoveMotor");
    }
}

HResult CTarvexMotorDriver::SetMotorPosition(std::int32_t motor, float value) {
    try {
        if (!Loaded()) return kFail;
        // A float holds whole numbers exactly up to 16,777,216; larger step counts may already be
        // rounded on arrival.
        x_.Write_Position_Step(motor, Trunc(value));
        return kOk;
    } catch (...) {
        return Fault("CalibrateMotor");
    }
}

HResult CTarvexMotorDriver::MoveToLimitPosition(std::int32_t motor, std::int32_t, std::int32_t, std::int32_t,
                                                const char*) {
    try {
        if (!Loaded()) return kFail;
        std::int32_t result = 0;
        // The motor number is the one argument passed on; the others have no effect here. kOk
        // tells that the request was handed to the library.
        x_.Goto_Switch(motor, &result);
        return kOk;
    } catch (...) {
        return Fault("MoveToLimitPosition");
    }
}

} // namespace qor::q83500
