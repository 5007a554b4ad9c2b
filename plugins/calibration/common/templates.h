/*
 * Builds in-memory dialog templates in code. Dialog starts a template holding an id, a caption and
 * a size, and the caller then appends controls made by the other helpers. Those helpers fill in
 * the fixed parts of a control and pass through Control, which makes the record with MakeControl.
 * No state is shared, so the order of the calls matters only as the order in which the caller
 * appends the results.
 */
#pragma once
// Small helpers for the dialog templates of the calibration modules.

#include <string>
#include <vector>

#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"

namespace qor::calibration::tmpl {

using qor::os::res::ControlKind;
using qor::os::res::DialogControl;

// A null text becomes an empty string, since a std::string must not be built from a null pointer.
inline DialogControl Control(std::uint32_t id, ControlKind kind, const char* text, int x, int y, int w, int h,
                             std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(id, kind, text ? text : "", {x, y, w, h}, style, {}, std::move(items));
}
inline DialogControl Group(const char* text, int x, int y, int w, int h) {
    return Control(qor::os::res::IDC_STATIC, ControlKind::GroupBox, text, x, y, w, h);
}
inline DialogControl Label(const char* text, int x, int y, int w, int h = 8,
                           std::uint32_t id = qor::os::res::IDC_STATIC) {
    return Control(id, ControlKind::Static, text, x, y, w, h);
}
inline DialogControl Edit(std::uint32_t id, int x, int y, int w, int h = 12, std::uint32_t style = 0) {
    return Control(id, ControlKind::Edit, "", x, y, w, h, style | qor::os::res::WS_TABSTOP);
}
inline DialogControl Button(std::uint32_t id, const char* text, int x, int y, int w, int h = 14,
                            std::uint32_t style = 0) {
    return Control(id, ControlKind::Button, text, x, y, w, h, style | qor::os::res::WS_TABSTOP);
}
inline DialogControl Check(std::uint32_t id, const char* text, int x, int y, int w, int h = 10) {
    return Control(id, ControlKind::CheckBox, text, x, y, w, h,
                   qor::os::res::BS_AUTOCHECKBOX | qor::os::res::WS_TABSTOP);
}
// Callers select by position in this list, where 0 is "Slit" and 1 is "Spectro", so reordering it
// changes the motor they pick.
inline DialogControl MotorCombo(int x, int y, int w) {
    return Control(4041, ControlKind::ComboBox, "", x, y, w, 60,
                   qor::os::res::CBS_DROPDOWNLIST | qor::os::res::WS_TABSTOP,
                   {"Slit", "Spectro", "Hole", "PreMono"});
}
inline qor::os::res::DialogTemplate Dialog(std::uint32_t id, const char* caption, int w, int h) {
    qor::os::res::DialogTemplate d;
    d.id = id;
    d.caption = caption;
    d.width = w;
    d.height = h;
    return d;
}

} // namespace qor::calibration::tmpl
