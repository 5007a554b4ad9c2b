// The galvo scanner card's driver library: loaded at first need from the driver folder by its
// absolute path, bound function by function (a missing function leaves its entry empty).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::scanxy {

struct CardLibrary {
    using LoadCorrection = short (*)(const char*, short, double, double, double, double, double);
    using LoadProgram = short (*)(const char*);
    using UShort = void (*)(unsigned short);
    using TwoShorts = void (*)(short, short);
    using Double = void (*)(double);
    using Void = void (*)();
    using Status = void (*)(unsigned short*, unsigned short*);

    LoadCorrection load_correction_file = nullptr;
    LoadProgram load_program_file = nullptr;
    UShort set_laser_mode = nullptr;
    TwoShorts set_laser_delays = nullptr;
    Double set_jump_speed = nullptr;
    TwoShorts goto_xy = nullptr;
    UShort set_start_list = nullptr;
    TwoShorts jump_abs = nullptr;
    UShort laser_on_list = nullptr;
    UShort long_delay = nullptr;
    Void set_end_of_list = nullptr;
    UShort execute_list = nullptr;
    Void start_loop = nullptr;
    Void stop_execution = nullptr;
    Status get_status = nullptr;

    // -2 already bound, -1 the library could not be loaded, 0 bound.
    int Bind(const std::string& path);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// The library's file name in the driver folder.
inline constexpr const char* kCardLibrary = "RTC4DLL.so";

// The card's last unit on either side of its centre.
inline constexpr double kCardEdge = 32767;
// A card coordinate: -32767 .. 32767, truncated toward zero inside.
short CardUnits(double v);

// The long_delay calls that make a wait of t (10-µs units): none for t <= 0; above 50000, as
// many 50000 as needed and the rest.
std::vector<unsigned short> ListWaits(std::int64_t t);

} // namespace qor::scanxy
