// A stand-in for the Tarvex library of the older Tarvic electronics: the ten exports the
// triple spectrometer's driver binds, each call recorded as one line ("Name a b"), with motor
// states the test sets through the TarvexSim* exports. Built twice: complete, and without
// `Fontion_X` (QOR_TARVEX_PARTIAL) to show a library that lacks an export.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#define TARVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex mutex;
std::string calls;
std::map<std::int32_t, std::int32_t> positions;
std::map<std::int32_t, std::uint8_t> busy;

void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    calls += line + "\n";
}
} // namespace

TARVEX_EXPORT std::int32_t Init_Driver() {
    Note("Init_Driver");
    return 0;
}
TARVEX_EXPORT std::int32_t Motor_Busy(std::int32_t motor, std::uint8_t* flag) {
    Note("Motor_Busy " + std::to_string(motor));
    std::lock_guard<std::mutex> lock(mutex);
    if (flag) *flag = busy[motor];
    return 0;
}
TARVEX_EXPORT std::int32_t Read_Position_Step(std::int32_t motor, std::int32_t* position) {
    Note("Read_Position_Step " + std::to_string(motor));
    std::lock_guard<std::mutex> lock(mutex);
    if (position) *position = positions[motor];
    return 0;
}
TARVEX_EXPORT std::int32_t Write_Position_Step(std::int32_t motor, std::int32_t position) {
    Note("Write_Position_Step " + std::to_string(motor) + " " + std::to_string(position));
    std::lock_guard<std::mutex> lock(mutex);
    positions[motor] = position;
    return 0;
}
TARVEX_EXPORT std::int32_t Goto_Switch(std::int32_t motor, std::int32_t*) {
    Note("Goto_Switch " + std::to_string(motor));
    return 0;
}
TARVEX_EXPORT std::int32_t Write_Speed(std::int32_t motor, std::int32_t speed) {
    Note("Write_Speed " + std::to_string(motor) + " " + std::to_string(speed));
    return 0;
}
TARVEX_EXPORT std::int32_t Move_Inc_Step(std::int32_t motor, std::int32_t steps) {
    Note("Move_Inc_Step " + std::to_string(motor) + " " + std::to_string(steps));
    std::lock_guard<std::mutex> lock(mutex);
    positions[motor] += steps;
    return 0;
}
TARVEX_EXPORT std::int32_t Commutation_Present(std::int32_t motor, std::uint8_t*) {
    Note("Commutation_Present " + std::to_string(motor));
    return 0;
}
TARVEX_EXPORT std::int32_t Commutation_Move(std::int32_t motor, std::uint8_t position) {
    Note("Commutation_Move " + std::to_string(motor) + " " + std::to_string(position));
    return 0;
}
#ifndef QOR_TARVEX_PARTIAL
TARVEX_EXPORT std::int32_t Fontion_X(std::int32_t motor, std::int32_t*) {
    Note("Fontion_X " + std::to_string(motor));
    return 0;
}
#endif

// ---- the test's side ----
TARVEX_EXPORT const char* TarvexSimCalls() {
    static std::string copy;
    std::lock_guard<std::mutex> lock(mutex);
    copy = calls;
    return copy.c_str();
}
TARVEX_EXPORT void TarvexSimClear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
}
TARVEX_EXPORT void TarvexSimSet(std::int32_t motor, std::int32_t position, std::uint8_t moving) {
    std::lock_guard<std::mutex> lock(mutex);
    positions[motor] = position;
    busy[motor] = moving;
}
