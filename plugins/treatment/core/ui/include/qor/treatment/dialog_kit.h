// Small helpers of the treatment dialogs (window layer only): template controls, the enabling
// of a dialog's controls through its commander's OnUpdateCommand, the modeless dialogs of the
// commanders and the start of a "Process.Treater" run.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "qor/kinds.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/ui/app.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

namespace qor::treatment::kit {

namespace res = qor::os::res;

inline res::DialogControl Control(res::ControlKind kind, int id, const char* caption, int x, int y, int cx,
                                  int cy, std::uint32_t style = 0) {
    return res::MakeControl(static_cast<std::uint32_t>(id), kind, caption, {x, y, cx, cy}, style);
}
// A template without controls yet: number, name (empty: numbered only), caption and size in
// dialog units.
inline res::DialogTemplate NewTemplate(std::uint32_t id, const char* name, const char* caption, int width,
                                       int height) {
    res::DialogTemplate d;
    d.id = id;
    d.name = name;
    d.caption = caption;
    d.width = width;
    d.height = height;
    return d;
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

// The last cases of a modeless dialog's button switch: Cancel (Escape, the close box) runs
// `close` (the dialog's own closing); any other command gets the dialog's default handling.
template <class Close> bool CancelOrDefault(ui::Dialog& dialog, int id, int code, Close close) {
    if (id == res::IDCANCEL) {
        close();
        return true;
    }
    return dialog.ui::Dialog::OnCommand(id, code);
}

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

// The modeless dialogs of one kind, at most one a commander: `slot` is the commander's pointer to
// its dialog. A closed dialog's window is destroyed; the dialog object is kept until its commander
// goes (Forget). D is made from the commander and has Forget() (the commander is gone).
template <class D> class ModelessDialogs {
public:
    // Shows the commander's dialog, or makes one; nothing in a kernel without windows (headless
    // runs, tests).
    template <class Commander> void Open(Commander& commander, void*& slot) {
        if (!ui::UiApp::instance()) return;
        if (D* d = Shown(slot)) {
            ui::ShowWindow(d->window(), true);
            return;
        }
        auto dialog = std::make_unique<D>(commander);
        if (!dialog->Create(true)) return;
        slot = dialog.get();
        all_.push_back(std::move(dialog));
    }
    // Keeps a dialog made by the caller.
    void Keep(std::unique_ptr<D> dialog) { all_.push_back(std::move(dialog)); }
    // The commander goes: its dialog forgets it and is destroyed.
    void Forget(void*& slot) {
        for (auto it = all_.begin(); it != all_.end(); ++it)
            if (it->get() == slot) {
                (*it)->Forget();
                (*it)->DestroyWindow();
                all_.erase(it);
                break;
            }
        slot = nullptr;
    }
    // The dialog in `slot` while its window is open, else null.
    static D* Shown(void* slot) {
        auto* d = static_cast<D*>(slot);
        return d && d->window() ? d : nullptr;
    }
    const std::vector<std::unique_ptr<D>>& All() const { return all_; }

private:
    std::vector<std::unique_ptr<D>> all_;
};

// The active data object ("DataMatrix"), or null.
inline IQorObject* ActiveData(IHostKernel* kernel) {
    IQorObject* data = nullptr;
    if (Failed(kernel->GetActiveObject(&data, nullptr, "DataMatrix"))) return nullptr;
    return data;
}

// Starts a "Process.Treater" run of `word` for `owner`; a treater that does not start is destroyed.
inline void StartTreater(IHostKernel* kernel, Word word, IQorObject* owner) {
    IQorObject* treater = nullptr;
    if (Failed(kernel->CreateObject("Process.Treater", nullptr, &treater, nullptr, nullptr, nullptr, nullptr,
                                    nullptr)) ||
        !treater)
        return;
    if (Failed(static_cast<IQorProcess*>(treater)->Start(word, 0, owner, 0, 0, 0)))
        kernel->DestroyObject(treater);
}

} // namespace qor::treatment::kit
