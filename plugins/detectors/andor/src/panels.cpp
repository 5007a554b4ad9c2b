// The settings panels of the camera object: the options panel (dialog 2000: family, drivers
// folder, camera, geometry, Fleetmap gain) and the acquisition panel (dialog 19001: gain, EM gain,
// offset per gain, cooling).
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "andor_detector.h"
#include "qor/os/dialog_builder.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::andor {

namespace {

// Builds two child dialogs over one detector object and moves values between their fields and that
// object. Properties creates a panel by mode and hands it to the AndorPanels list, which owns it
// until ClosePanels deletes the list; the panels keep only a raw pointer back to the detector.
// DoDataExchange works both ways: loading fills the fields from the detector, saving writes them
// back. The options panel writes straight into the detector's members, while the acquisition panel
// sends gain and EM gain through Configure and edits offsets in its own copy first. The templates
// at the end lay out the controls under the ids declared here, which the panels use to find them.
enum : int {
    kOptions = 2000,
    kType = 2001,
    kCamera = 2002,
    kPath = 8004,
    kBrowse = 8007,
    kDetect = 8006,
    kWidth = 8000,
    kHeight = 8001,
    kPixel = 8002,
    kReverse = 8003,
    kFleetmap = 8012,
    kFleetmapGain = 2008,
    kFleetmapGainLabel = 2009,
    kAcquisition = 19001,
    kGain = 19015,
    kGainLabel = 19032,
    kEm = 2007,
    kEmValue = 19035,
    kShift = 19004,
    kReadTemperature = 19010,
    kTemperature = 19008,
    kSetTemperature = 19009,
    kIccd = 2004,
};

// Widgets need a QApplication; with no application object, or a plain QCoreApplication, the cast
// gives null and Properties creates nothing.
bool HaveWindows() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Adds the visible and child styles to every control, so the templates pass only what is special
// to one control. Controls that are not always wanted are hidden later by the panels.
os::res::DialogControl Ctl(int id, os::res::ControlKind kind, std::string caption, os::res::DialogRect r,
                           std::uint32_t style = 0, std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | os::res::WS_VISIBLE | os::res::WS_CHILD, {}, std::move(items));
}

// Asks the detector by name and casts the untyped answer. The pointer starts as null and the
// call's result is not checked, so callers test for null before using the list.
std::vector<std::string>* GainList(AndorDetector* d) {
    void* list = nullptr;
    std::int32_t type = 0;
    d->GetSensorInfo("GainList", &list, &type);
    return static_cast<std::vector<std::string>*>(list);
}

// Edits the detector's own members: each save goes directly into them, and a camera choice goes
// through SelectCamera. The detector must outlive the panel.
class OptionsPanel : public ui::Dialog {
public:
    explicit OptionsPanel(AndorDetector* d) : ui::Dialog(sdk::ThisModule(), kOptions, nullptr), d_(d) {}

    bool OnCommand(int id, int code) override {
        if (id == kType && code == ui::CBN_SELCHANGE) {
            const int i = ui::GetCurSel(GetDlgItem(kType));
            // Only the text of the path field changes here; the detector's type and path follow at
            // the next save. The row number is the index into Types(), because the template fills
            // the list from that same table.
            if (i >= 0 && i < static_cast<int>(Types().size()))
                ui::SetDlgItemText(window(), kPath, Types()[static_cast<std::size_t>(i)].defaultPath);
            return true;
        }
        if (id == kCamera && code == ui::CBN_SELCHANGE) {
            const int i = ui::GetCurSel(GetDlgItem(kCamera));
            if (i >= 0) {
                d_->SelectCamera(i);
                // SelectCamera rewrites the name, size and pixel, so the fields are loaded again
                // to show the chosen camera's geometry.
                UpdateData(false);
            }
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kBrowse:
            Browse();
            return true;
        case kDetect:
            Detect();
            return true;
        case kFleetmap:
            // The save comes first because FillFleetmapGains looks at bit 0x400 of the detector's
            // mode, not at the check box.
            UpdateData(true);
            FillFleetmapGains();
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

    // Loads or saves all fields in one pass. The two check boxes live as bits of the mode (0x2
    // reverse, 0x400 Fleetmap), so they go through local flags.
    void DoDataExchange(ui::DataExchange& dx) override {
        int type = d_->type;
        dx.CBIndex(kType, type);
        dx.Text(kPath, d_->path);
        dx.Text(kWidth, d_->size[0]);
        dx.Text(kHeight, d_->size[1]);
        dx.Text(kPixel, d_->pixel);
        bool reverse = d_->mode & 0x2, fleetmap = d_->mode & 0x400;
        dx.Check(kReverse, reverse);
        dx.Check(kFleetmap, fleetmap);
        if (dx.saving()) {
            d_->type = type;
            // Clears both bits, then sets the ticked ones, leaving the other mode bits alone. From
            // the default 2704, ticking only the reverse box gives 2706, and ticking both gives
            // 3730.
            d_->mode = (d_->mode & ~0x402) | (reverse ? 0x2 : 0) | (fleetmap ? 0x400 : 0);
            // Row 0 is "No change", so the row less one is the gain index: row 0 stores -1, row 3
            // stores gain 2. With the box unticked the earlier choice is kept.
            if (fleetmap) d_->fleetmapGain = ui::GetCurSel(GetDlgItem(kFleetmapGain)) - 1;
        } else {
            FillFleetmapGains();
        }
    }

private:
    // Shows the gain list only when Fleetmap is on and there are at least two gains to choose
    // from. The list is emptied before filling, since this runs on every load and every click of
    // the box.
    void FillFleetmapGains() {
        QWidget* list = GetDlgItem(kFleetmapGain);
        std::vector<std::string>* gains = (d_->mode & 0x400) ? GainList(d_) : nullptr;
        const bool show = gains && gains->size() > 1;
        ui::ShowWindow(list, show);
        ui::ShowWindow(GetDlgItem(kFleetmapGainLabel), show);
        if (!show) return;
        ui::ResetContent(list);
        ui::AddItem(list, "No change");
        for (const auto& g : *gains)
            ui::AddItem(list, g);
        // The reverse of the shift made when saving: -1 selects "No change" and gain 2 selects row
        // 3.
        ui::SetCurSel(list, d_->fleetmapGain + 1);
    }
    void Browse() {
        QWidget* w = window();
        ui::Prompt p;
        p.kind = ui::Prompt::Folder;
        p.caption = "Andor Drivers Folder";
        p.path = ui::GetDlgItemText(w, kPath);
        const int r = ui::PathPrompt(w, p);
        // A cancelled prompt or an empty answer leaves the field as it was. The chosen folder
        // reaches the detector only with the next save.
        if (r == ui::IDOK && !p.path.empty()) ui::SetDlgItemText(w, kPath, p.path);
    }
    // Saves the fields first, so that the detector holds the typed type and folder when it is
    // asked for its camera list. If the call fails or gives no list, the camera box stays empty.
    void Detect() {
        UpdateData(true);
        QWidget* list = GetDlgItem(kCamera);
        ui::ResetContent(list);
        void* names = nullptr;
        std::int32_t type = 0;
        if (Succeeded(d_->GetSensorInfo("DetectorList", &names, &type)) && names) {
            for (const auto& n : *static_cast<std::vector<std::string>*>(names))
                ui::AddItem(list, n);
            // The last camera found is the one chosen (the list's own selection tells nobody).
            ui::SetCurSel(list, ui::GetItemCount(list) - 1);
            // With three names found, row 2 goes to SelectCamera. With none the selection is
            // negative and the handler passes over it.
            OnCommand(kCamera, ui::CBN_SELCHANGE);
        }
        UpdateData(false);
    }

    AndorDetector* d_;
};

// Edits a copy of the per-gain offsets, since one field serves all gains: before another gain is
// shown, the typed number is stored under the previous one. The copy goes back to the detector
// only at the end of a successful save.
class AcquisitionPanel : public ui::Dialog {
public:
    explicit AcquisitionPanel(AndorDetector* d)
        : ui::Dialog(sdk::ThisModule(), kAcquisition, nullptr), d_(d), offsets_(d->offset) {}

    bool OnCommand(int id, int code) override {
        if (id == kGain && code == ui::CBN_SELCHANGE) {
            if (reverting_) return true; // the panel's own choice
            // A saving exchange made just for this step, so that only the offset field is read and
            // the other fields need not be valid yet.
            ui::DataExchange dx(window(), true);
            if (!KeepOffset(dx)) { // the gain and the typed offset stay
                // Putting the old row back may raise the same selection notice again; the flag
                // makes that nested call return at once instead of reading the offset a second
                // time.
                reverting_ = true;
                ui::SetCurSel(GetDlgItem(kGain), shown_);
                reverting_ = false;
                return true;
            }
            ShowOffset();
            return true;
        }
        if (code != ui::BN_CLICKED) return ui::Dialog::OnCommand(id, code);
        switch (id) {
        case kEm:
            ui::EnableWindow(GetDlgItem(kEmValue), ui::GetCheck(GetDlgItem(kEm)) != 0);
            return true;
        case kReadTemperature: {
            std::int32_t* t = nullptr;
            std::int32_t type = 0;
            if (Succeeded(d_->GetSensorInfo("Temperature", &t, &type)) && t)
                ui::SetDlgItemText(window(), kTemperature, os::Format("%i", *t));
            return true;
        }
        case kSetTemperature: {
            int t = 0;
            ui::DataExchange dx(window(), true);
            // The range here, -120 to 40, is narrower than the -273 to 100 the detector accepts. A
            // failed reading sends nothing.
            dx.Integer(kTemperature, t, kMinTemperature, kMaxTemperature,
                       "Temperature (\xC2\xB0"
                       "C)");
            if (!dx.failed()) d_->Configure("Temperature", &t, 4);
            return true;
        }
        case kIccd:
            return true;
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    }

    void DoDataExchange(ui::DataExchange& dx) override {
        if (!dx.saving()) {
            const bool em = d_->gainEM >= 0;
            ui::SetCheck(GetDlgItem(kEm), em ? 1 : 0);
            // A switched-off gain g is stored as -g-1, which keeps even 0 distinct when off (-1).
            // A stored -257 is shown as 256 with the box unticked.
            ui::SetDlgItemText(window(), kEmValue, os::Format("%i", em ? d_->gainEM : -d_->gainEM - 1));
            if (GetDlgItem(kGain)) ui::SetCurSel(GetDlgItem(kGain), d_->gainIndex);
            ShowOffset();
            return;
        }
        // The EM gain and the offset read whole and in range before anything is sent.
        int em = d_->gainEM >= 0 ? d_->gainEM : -d_->gainEM - 1;
        // Other types have the EM field hidden, so it is not read and the stored setting, already
        // decoded, is carried through.
        if (d_->type == 1) dx.Integer(kEmValue, em, 0, kMaxEmGain, "EM gain");
        if (dx.failed() || !KeepOffset(dx)) return;
        d_->gainIndex = ui::GetCurSel(GetDlgItem(kGain));
        ShowOffset();
        std::int32_t index = d_->gainIndex;
        d_->Configure("GainIndex", &index, 4);
        const bool on = ui::GetCheck(GetDlgItem(kEm)) != 0;
        if (on && em < 0) em = -em - 1;
        // Folds the check box back into the sign: 300 with the box unticked is sent as -301. On
        // types where the box is hidden it still holds the state set at loading, so the stored
        // sign survives a save.
        if (!on && em >= 0) em = -em - 1;
        d_->Configure("GainEM", &em, 4);
        d_->offset = offsets_;
        shown_ = -1;
    }

protected:
    // Adds the gain names and hides what does not apply to the detector's type. The names must be
    // in the list before a load can select gainIndex in it.
    bool OnInitDialog() override {
        std::vector<std::string>* gains = GainList(d_);
        QWidget* list = GetDlgItem(kGain);
        if (gains && gains->size() > 1) {
            for (const auto& g : *gains)
                ui::AddItem(list, g);
        } else {
            ui::ShowWindow(list, false);
            ui::ShowWindow(GetDlgItem(kGainLabel), false);
        }
        if (d_->type == 1) {
            ui::EnableWindow(GetDlgItem(kEmValue), d_->gainEM >= 0);
        } else {
            ui::ShowWindow(GetDlgItem(kEmValue), false);
            ui::ShowWindow(GetDlgItem(kEm), false);
        }
        ui::ShowWindow(GetDlgItem(kIccd), d_->type == 3);
        return ui::Dialog::OnInitDialog();
    }

private:
    // The offset typed for the gain shown so far is kept when it reads whole and in range (false,
    // with the message, otherwise).
    bool KeepOffset(ui::DataExchange& dx) {
        // A negative value means that no gain's offset is being tracked, so the field is not read.
        if (shown_ < 0) return true;
        // The vector may be shorter than the gain list. With two offsets and row 5 shown it grows
        // to six, the new ones 0.
        if (offsets_.size() <= static_cast<std::size_t>(shown_))
            offsets_.resize(static_cast<std::size_t>(shown_) + 1, 0.0);
        // The field takes whole counts, so a stored 12.6 is shown as 13, and 13 is what remains
        // once it is kept.
        int offset = static_cast<int>(std::lround(offsets_[static_cast<std::size_t>(shown_)]));
        dx.Integer(kShift, offset, -kMaxOffset, kMaxOffset, "Offset");
        if (dx.failed()) return false;
        offsets_[static_cast<std::size_t>(shown_)] = offset;
        return true;
    }
    // The chosen gain's offset is shown.
    void ShowOffset() {
        QWidget* list = GetDlgItem(kGain);
        // A list with no selection, as when it is hidden because there are fewer than two gains,
        // counts as row 0, so a single gain still has an offset to edit.
        shown_ = std::max(list ? ui::GetCurSel(list) : 0, 0);
        if (offsets_.size() <= static_cast<std::size_t>(shown_))
            offsets_.resize(static_cast<std::size_t>(shown_) + 1, 0.0);
        ui::SetDlgItemText(
            window(), kShift,
            os::Format("%i", static_cast<int>(std::lround(offsets_[static_cast<std::size_t>(shown_)]))));
    }

    // What the fields take: the cooler's set point, the EM register, an offset in counts.
    static constexpr int kMinTemperature = -120, kMaxTemperature = 40, kMaxEmGain = 4095, kMaxOffset = 65535;
    bool reverting_ = false;
    AndorDetector* d_;
    std::vector<double> offsets_;
    int shown_ = -1;
};

} // namespace

// Only declared in the header, which keeps the dialog types out of it. Deleting the object
// destroys the panels it holds.
class AndorPanels {
public:
    std::vector<std::unique_ptr<ui::Dialog>> panels;
};

// Mode 1 opens the acquisition panel and mode 2 the options panel. Other modes, a process without
// widgets, a failed creation and any exception all return kOk with no panel added, so the result
// does not tell whether a panel appeared.
HResult AndorDetector::Properties(WindowHandle parent, std::int32_t mode, void** window) {
    try {
        if ((mode != 1 && mode != 2) || !HaveWindows()) return kOk;
        if (!panels_) panels_ = new AndorPanels();
        auto& list = panels_->panels;
        // Panels whose window is already gone are dropped here, before a new one is added, so
        // repeated openings do not pile up dead dialogs.
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return !p->window(); }),
                   list.end());
        std::unique_ptr<ui::Dialog> panel;
        if (mode == 1)
            panel = std::make_unique<AcquisitionPanel>(this);
        else
            panel = std::make_unique<OptionsPanel>(this);
        if (!panel->CreateChild(ui::toWidget(parent))) return kOk;
        panel->window()->show();
        // The handle is handed back for the acquisition panel only; in mode 2 the caller's pointer
        // is left untouched.
        if (mode == 1 && window) *window = ui::toHandle(panel->window());
        list.push_back(std::move(panel));
        return kOk;
    } catch (...) {
        return kOk;
    }
}

void AndorDetector::ClosePanels() {
    delete panels_;
    // Cleared so that a second call deletes nothing and a later Properties starts a fresh list.
    panels_ = nullptr;
}

os::res::DialogTemplate OptionsTemplate() {
    using namespace os::res;
    // Labels that are never looked up share this id. The Fleetmap gain label has its own, because
    // it is shown and hidden together with its list.
    const int s = static_cast<int>(IDC_STATIC);
    std::vector<std::string> types;
    for (const auto& t : Types())
        types.push_back(t.listText);
    DialogTemplate t;
    t.id = kOptions;
    t.width = 151;
    t.height = 137;
    t.style = WS_CHILD | WS_VISIBLE;
    t.controls = {
        Ctl(s, ControlKind::Static, "Type", {4, 6, 30, 8}),
        Ctl(kType, ControlKind::ComboBox, "", {36, 4, 110, 80}, CBS_DROPDOWNLIST, types),
        Ctl(kPath, ControlKind::Edit, "", {4, 22, 124, 12}, ES_AUTOHSCROLL),
        Ctl(kBrowse, ControlKind::Button, "...", {130, 22, 16, 12}),
        Ctl(kDetect, ControlKind::Button, "Detect", {4, 38, 36, 14}),
        Ctl(kCamera, ControlKind::ComboBox, "", {44, 38, 102, 80}, CBS_DROPDOWNLIST),
        Ctl(s, ControlKind::Static, "CCD Size", {4, 58, 34, 8}),
        Ctl(kWidth, ControlKind::Edit, "", {40, 56, 40, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "x", {82, 58, 6, 8}),
        Ctl(kHeight, ControlKind::Edit, "", {90, 56, 40, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "Pixel Width", {4, 74, 40, 8}),
        Ctl(kPixel, ControlKind::Edit, "", {48, 72, 40, 12}, ES_AUTOHSCROLL),
        Ctl(s, ControlKind::Static, "µm", {90, 74, 12, 8}),
        Ctl(kReverse, ControlKind::CheckBox, "Reverse Image (Y Axis)", {4, 90, 110, 10}, BS_AUTOCHECKBOX),
        Ctl(kFleetmap, ControlKind::CheckBox, "Fleetmap", {4, 104, 60, 10}, BS_AUTOCHECKBOX),
        Ctl(kFleetmapGainLabel, ControlKind::Static, "Gain", {4, 120, 20, 8}),
        Ctl(kFleetmapGain, ControlKind::ComboBox, "", {26, 118, 110, 80}, CBS_DROPDOWNLIST),
    };
    return t;
}

os::res::DialogTemplate AcquisitionTemplate() {
    using namespace os::res;
    DialogTemplate t;
    t.id = kAcquisition;
    t.width = 133;
    t.height = 53;
    t.style = WS_CHILD | WS_VISIBLE;
    // The gain list starts without items because the names depend on the camera; OnInitDialog adds
    // them.
    t.controls = {
        Ctl(kGainLabel, ControlKind::Static, "Gain", {2, 4, 18, 8}),
        Ctl(kGain, ControlKind::ComboBox, "", {22, 2, 70, 80}, CBS_DROPDOWNLIST),
        Ctl(kEm, ControlKind::CheckBox, "EM", {96, 2, 32, 10}, BS_AUTOCHECKBOX),
        Ctl(kEmValue, ControlKind::Edit, "", {96, 14, 32, 12}, ES_AUTOHSCROLL),
        Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, "Shift", {2, 20, 18, 8}),
        Ctl(kShift, ControlKind::Edit, "", {22, 18, 40, 12}, ES_AUTOHSCROLL),
        Ctl(kReadTemperature, ControlKind::Button, "T °C", {2, 36, 24, 14}),
        Ctl(kTemperature, ControlKind::Edit, "", {28, 36, 30, 12}, ES_AUTOHSCROLL),
        Ctl(kSetTemperature, ControlKind::Button, "Set", {60, 36, 24, 14}),
        Ctl(kIccd, ControlKind::Button, "iCCD", {96, 36, 32, 14}),
    };
    return t;
}

} // namespace qor::andor
