// The dialog templates of the configuration program are built in code: a control and a template
// from their parts.
#pragma once

#include <cstdint>
#include <vector>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"

namespace qor::config {

inline os::res::DialogControl Ctl(std::uint32_t id, os::res::ControlKind kind, const char* caption,
                                  os::res::DialogRect rect, std::uint32_t style) {
    return os::res::MakeControl(id, kind, caption, rect, style);
}

// A template named and captioned, of width x height dialog units, with its controls in tab order.
inline os::res::DialogTemplate MakeTemplate(std::uint32_t id, const char* name, const char* caption,
                                            int width, int height,
                                            std::vector<os::res::DialogControl> controls) {
    os::res::DialogTemplate d;
    d.id = id;
    d.name = name;
    d.caption = caption;
    d.width = width;
    d.height = height;
    d.controls = std::move(controls);
    return d;
}

} // namespace qor::config
