// What the camera objects of one module share: the driver and camera that are current, the
// result of the last library call, the last direction traced and the Fleetmap values handed out.
#pragma once

#include <cstdint>
#include <string>

#include "sdk.h"

namespace qor::andor {

struct ModuleState {
    std::int32_t driver = 0; // the driver number loaded (0 none)
    std::string firstPath;   // the drivers folder of the first object initialised
    std::int32_t camera = -1;
    drv::Result lastResult = drv::kSuccess;
    int lastDir = -1;
    double fleetmap[3] = {0, 0, 0};
};

ModuleState& Module();
// "c:\andor.txt" as a native path.
std::string TraceFile();

} // namespace qor::andor
