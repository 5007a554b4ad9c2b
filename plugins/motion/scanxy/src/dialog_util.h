// Small helpers for the module's dialog templates and fields.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/window.h"

namespace qor::scanxy {

inline os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0,
                                  std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

// The number in an edit field; `fallback` when it holds none.
inline double ReadNumber(QWidget* w, double fallback) {
    const auto v = os::ParseDouble(os::Trim(ui::GetWindowText(w)));
    return v && std::isfinite(*v) ? *v : fallback;
}

} // namespace qor::scanxy
