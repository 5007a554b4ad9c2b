/*
 * Loads the card's driver into a table of function pointers and fits numbers to its calls. Bind
 * fills the table and Unload empties it, while CardUnits and ListWaits bring coordinates and long
 * waits into the range of the short arguments.
 */
#include "card.h"

#include <cmath>

#include "qor/os/module.h"

namespace qor::scanxy {

int CardLibrary::Bind(const std::string& path) {
    if (handle_) return -2;
    os::HMODULE m = os::LoadLibrary(path);
    if (!m) return -1;
    handle_ = m;
    // The cast takes its type from the field, so a field's declared signature must match the
    // driver's function.
    auto bind = [&](auto& fn, const char* name) {
        fn = os::GetProcAddressAs<std::remove_reference_t<decltype(fn)>>(m, name);
    };
    bind(load_correction_file, "load_correction_file");
    bind(load_program_file, "load_program_file");
    bind(set_laser_mode, "set_laser_mode");
    bind(set_laser_delays, "set_laser_delays");
    bind(set_jump_speed, "set_jump_speed");
    bind(goto_xy, "goto_xy");
    bind(set_start_list, "set_start_list");
    bind(jump_abs, "jump_abs");
    bind(laser_on_list, "laser_on_list");
    bind(long_delay, "long_delay");
    bind(set_end_of_list, "set_end_of_list");
    bind(execute_list, "execute_list");
    bind(start_loop, "start_loop");
    bind(stop_execution, "stop_execution");
    bind(get_status, "get_status");
    return 0;
}

void CardLibrary::Unload() {
    if (handle_) os::FreeLibrary(static_cast<os::HMODULE>(handle_));
    *this = CardLibrary{};
}

short CardUnits(double v) {
    // NaN would pass both limit tests below, and converting it to short is undefined.
    if (std::isnan(v)) return 0;
    if (v >= kCardEdge) return static_cast<short>(kCardEdge);
    if (v <= -kCardEdge) return static_cast<short>(-kCardEdge);
    return static_cast<short>(std::trunc(v));
}

std::vector<unsigned short> ListWaits(std::int64_t t) {
    std::vector<unsigned short> waits;
    if (t <= 0) return waits;
    if (t > 50000) {
        // Counting from t - 1 avoids a closing wait of 0: 100000 gives 50000 and 50000, 120000
        // gives 50000, 50000 and 20000.
        for (std::int64_t i = 0; i < (t - 1) / 50000; ++i)
            waits.push_back(50000);
        waits.push_back(static_cast<unsigned short>((t - 1) % 50000 + 1));
    } else {
        waits.push_back(static_cast<unsigned short>(t));
    }
    return waits;
}

} // namespace qor::scanxy
