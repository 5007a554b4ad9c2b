// Small helpers for the module's dialog templates and fields.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/window.h"

namespace qor::scanxy {

inline os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption,
                                  os::res::DialogRect r, std::uint32_t style = 0,
                                  std::vector<std::string> items = {}) {
    os::res::DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    c.style = style | os::res::WS_VISIBLE | os::res::WS_CHILD;
    c.items = std::move(items);
    return c;
}

// The number in an edit field; `fallback` when it holds none.
inline double ReadNumber(QWidget* w, double fallback) {
    const auto v = os::ParseDouble(os::Trim(ui::GetWindowText(w)));
    return v && std::isfinite(*v) ? *v : fallback;
}

} // namespace qor::scanxy
