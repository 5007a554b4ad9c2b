// Small helpers of the treatment dialogs (window layer only): template controls and the
// enabling of a dialog's controls through its commander's OnUpdateCommand.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "qor/kinds.h"
#include "qor/os/resources.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::treatment::kit {

namespace res = qor::os::res;

inline res::DialogControl Control(res::ControlKind kind, int id, const char* caption, int x, int y, int cx,
                                  int cy, std::uint32_t style = 0) {
    res::DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = caption;
    c.rect = {x, y, cx, cy};
    c.style = style;
    return c;
}
inline res::DialogControl Button(int id, const char* text, int x, int y, int cx = 40) {
    return Control(res::ControlKind::Button, id, text, x, y, cx, 14, res::WS_TABSTOP);
}
inline res::DialogControl Check(int id, const char* text, int x, int y, int cx) {
    return Control(res::ControlKind::CheckBox, id, text, x, y, cx, 10,
                   res::BS_AUTOCHECKBOX | res::WS_TABSTOP);
}
inline res::DialogControl Edit(int id, int x, int y, int cx) {
    return Control(res::ControlKind::Edit, id, "", x, y, cx, 12, res::ES_AUTOHSCROLL | res::WS_TABSTOP);
}
inline res::DialogControl Label(const char* text, int x, int y, int cx, int id = 0) {
    return Control(res::ControlKind::Static, id, text, x, y, cx, 10);
}
inline res::DialogControl Combo(int id, int x, int y, int cx, std::vector<std::string> items) {
    res::DialogControl c =
        Control(res::ControlKind::ComboBox, id, "", x, y, cx, 80, res::CBS_DROPDOWNLIST | res::WS_TABSTOP);
    c.items = std::move(items);
    return c;
}

// The command state of one dialog control, for IQorCommander::OnUpdateCommand.
class ControlState : public ICmdUi {
public:
    ControlState(QWidget* control, int id) : control_(control), id_(id) {}
    void Enable(bool on) override {
        if (control_) ui::EnableWindow(control_, on);
    }
    void SetCheck(int) override {}
    void SetText(const char* text) override {
        if (control_ && text) ui::SetWindowText(control_, text);
    }
    std::int32_t GetId() const override { return id_; }
    std::int32_t GetIndex() const override { return 0; }
    MenuHandle GetMenu() const override { return nullptr; }
    WindowHandle GetControl() const override { return ui::toHandle(control_); }

private:
    QWidget* control_;
    int id_;
};

// Asks the commander (index -1, a state per control) to enable or disable each control of the
// template, as the kernel's UpdateDialogControls does.
inline void UpdateControls(ui::Dialog& dialog, IQorCommander* commander) {
    if (!commander || !dialog.dialogTemplate()) return;
    for (const auto& c : dialog.dialogTemplate()->controls) {
        if (c.id == 0 || c.kind == res::ControlKind::Static || c.kind == res::ControlKind::GroupBox) continue;
        QWidget* w = dialog.GetDlgItem(static_cast<int>(c.id));
        if (!w) continue;
        ControlState state(w, static_cast<int>(c.id));
        commander->OnUpdateCommand(-1, &state, nullptr);
    }
}

} // namespace qor::treatment::kit
