// Dialog templates built in code: a control from its parts, a control appended to a template
// (controls are created, and tabbed through, in the order they were added), a visible child tab
// stop and a static label. Every template built in code makes its controls here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qor/os/resources.h"

namespace qor::os::res {

// `items`: the entries of a list or combo box, in order.
inline DialogControl MakeControl(uint32_t id, ControlKind kind, std::string caption, DialogRect rect,
                                 uint32_t style = 0, std::string className = {},
                                 std::vector<std::string> items = {}) {
    DialogControl c;
    c.id = id;
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = rect;
    c.style = style;
    c.className = std::move(className);
    c.items = std::move(items);
    return c;
}

// A visible child control that is a tab stop, with `style` besides.
inline DialogControl TabControl(uint32_t id, ControlKind kind, std::string caption, DialogRect rect,
                                uint32_t style = 0, std::vector<std::string> items = {}) {
    return MakeControl(id, kind, std::move(caption), rect, style | WS_VISIBLE | WS_CHILD | WS_TABSTOP, {},
                       std::move(items));
}

// A visible static label (no tab stop); IDC_STATIC unless `id` names it.
inline DialogControl StaticLabel(std::string caption, DialogRect rect, uint32_t id = IDC_STATIC) {
    return MakeControl(id, ControlKind::Static, std::move(caption), rect, WS_VISIBLE | WS_CHILD);
}

inline void AddControl(DialogTemplate& t, uint32_t id, ControlKind kind, std::string caption, DialogRect rect,
                       uint32_t style = 0, std::string className = {}) {
    t.controls.push_back(MakeControl(id, kind, std::move(caption), rect, style, std::move(className)));
}

} // namespace qor::os::res
