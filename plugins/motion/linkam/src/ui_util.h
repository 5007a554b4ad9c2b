// Helpers of the module's dialog templates and fields.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/window.h"

namespace qor::linkam {

inline os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0,
                                  std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

// What the stage's fields take: temperatures in degrees C, rates in degrees C per minute, times
// in seconds, the link's time-out and delay in ms.
inline constexpr double kMinTemperature = -200, kMaxTemperature = 600, kMaxRate = 1000, kMaxSeconds = 1e6,
                        kMaxStep = 1000;
inline constexpr int kMaxMilliseconds = 600000;

} // namespace qor::linkam
