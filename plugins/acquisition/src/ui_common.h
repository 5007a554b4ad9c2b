#pragma once
// Helpers shared by the module's window code (ui_*.cpp only): dialog templates built in
// code, the active detector of the spectrometer, the help and placement calls.

#include <initializer_list>
#include <string>
#include <vector>

#include "qor/os/resources.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/dialog.h"
#include "qor/ui/window.h"
#include "ui_acq.h"

namespace qor::acq::uidetail {

namespace res = qor::os::res;

// A dialog template made in code: controls in dialog units.
struct Template {
    res::DialogTemplate t;
    Template(std::uint32_t id, const char* name, const char* caption, int width, int height) {
        t.id = id, t.name = name, t.caption = caption, t.width = width, t.height = height;
    }
    Template& Add(res::ControlKind kind, std::uint32_t id, const char* caption, int x, int y, int cx, int cy,
                  std::uint32_t style = 0, std::vector<std::string> items = {}) {
        res::DialogControl c;
        c.id = id, c.kind = kind, c.caption = caption ? caption : "";
        c.rect = {x, y, cx, cy};
        c.style = style, c.items = std::move(items);
        t.controls.push_back(std::move(c));
        return *this;
    }
    Template& Label(const char* text, int x, int y, int cx, int cy = 10) {
        return Add(res::ControlKind::Static, res::IDC_STATIC, text, x, y, cx, cy);
    }
    Template& Edit(std::uint32_t id, int x, int y, int cx, std::uint32_t style = 0) {
        return Add(res::ControlKind::Edit, id, "", x, y, cx, 12, style | res::WS_TABSTOP);
    }
    Template& List(std::uint32_t id, int x, int y, int cx, std::vector<std::string> items,
                   bool editable = false) {
        return Add(res::ControlKind::ComboBox, id, "", x, y, cx, 80,
                   (editable ? res::CBS_DROPDOWN : res::CBS_DROPDOWNLIST) | res::WS_TABSTOP,
                   std::move(items));
    }
    Template& Button(std::uint32_t id, const char* caption, int x, int y, int cx = 50, int cy = 14,
                     std::uint32_t style = 0) {
        return Add(res::ControlKind::Button, id, caption, x, y, cx, cy, style | res::WS_TABSTOP);
    }
    Template& Check(std::uint32_t id, const char* caption, int x, int y, int cx, int cy = 10) {
        return Add(res::ControlKind::CheckBox, id, caption, x, y, cx, cy, res::WS_TABSTOP);
    }
    Template& OkCancelHelp(int x, int y) {
        Button(res::IDOK, "OK", x, y, 50, 14, res::BS_DEFPUSHBUTTON);
        Button(res::IDCANCEL, "Cancel", x, y + 18);
        return Button(res::IDHELP, "Help", x, y + 36);
    }
};

// The spectrometer (looked up, else created); null when there is none.
IQorSpectrometer* Spectrometer();
// The active detector of the spectrometer and its name; null when there is none.
IQorDetector* ActiveDetector(std::string* name = nullptr);
// The detector information flags of the active detector (0 when unknown).
std::uint32_t ActiveDetectorFlags();
// The detector of "Main" or "Second" (the spectrometer's active detector is restored); null
// when the spectrometer cannot switch to it or has no detector there.
IQorDetector* DetectorNamed(const char* name);
// The detector's "Sensor" name, else its object name.
std::string SensorName(IQorDetector* detector);

// Window placement and help by the kernel.
// The owner is the commander unless one is given.
void Place(QWidget* w, std::uint32_t flags, const char* name, IQorObject* owner = nullptr);
void Help(const char* topic);

// Combo box and edit helpers on a dialog widget.
QWidget* Item(QWidget* dialog, int id);
void Enable(QWidget* dialog, int id, bool on);
void Show(QWidget* dialog, int id, bool on);

// A dialog whose placement is restored when it opens and saved when it closes, with a help
// topic for its Help button.
class PlacedDialog : public ui::Dialog {
public:
    PlacedDialog(const res::DialogTemplate* t, const char* place, const char* help, QWidget* parent = nullptr,
                 IQorObject* owner = nullptr)
        : ui::Dialog(t, parent), place_(place), help_(help), owner_(owner) {}
    bool OnCommand(int id, int code) override {
        if (id == static_cast<int>(res::IDHELP) && help_) {
            Help(help_);
            return true;
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        const bool ok = ui::Dialog::OnInitDialog();
        Place(window(), 32, place_, owner_);
        return ok;
    }
    void OnDestroy() override {
        Place(window(), 1, place_, owner_);
        ui::Dialog::OnDestroy();
    }

private:
    const char* place_;
    const char* help_;
    IQorObject* owner_;
};

// Runs the modal dialog D of `object` from the template `t`: the dialog's answer, -1 without
// windows.
template <class D, class T> int RunModal(const res::DialogTemplate& t, T& object) {
    if (!UiAvailable()) return -1;
    D dialog(&t, object);
    return dialog.DoModal();
}

} // namespace qor::acq::uidetail
