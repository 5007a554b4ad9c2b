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

// The text of a field read as the C library reads a number: its leading number, else 0.
inline double Atof(QWidget* w) {
    const double v = os::ParseDoublePrefix(os::Trim(ui::GetWindowText(w)));
    return std::isfinite(v) ? v : 0.0;
}
inline std::int64_t Atoi(QWidget* w) {
    const double v = Atof(w);
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

} // namespace qor::linkam
