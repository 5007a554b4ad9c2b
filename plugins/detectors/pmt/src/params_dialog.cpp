// "Monochannel Parameters": the editor of the PMT settings file.
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "pmt.h"
#include "pmt_ids.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::pmt {

namespace {

// x × 1000 rounded half away from zero.
long long Thousandths(double x) {
    // StoreConfiguration compares values at this resolution: 500.0 and 500.0004 both give 500000
    // and count as the same.
    return std::llround(x * 1000.0);
}

// Edits a working copy of the settings file. OnInitDialog reads it, ShowConfiguration puts the
// configuration c_ into the fields, StoreConfiguration takes the fields back, and OnOK writes the
// whole copy. New, Rename and Delete change the copy alone, so Cancel drops them. The high voltage
// is different: its button sends it to the detector at once.
class MonochannelParametersDialog : public ui::Dialog {
public:
    MonochannelParametersDialog() : ui::Dialog(sdk::ThisModule(), kParamsDialog, nullptr) {}

    bool OnCommand(int id, int code) override {
        if (id == kConfigList && code == ui::LBN_SELCHANGE) {
            if (!selecting_) SelectFromList(); // the operator's choice, not our own SetCurSel
            return true;
        }
        if (code == ui::BN_CLICKED) {
            switch (id) {
            case kNewButton:
                New();
                return true;
            case kRenameButton:
                Rename();
                return true;
            case kDeleteButton:
                Delete();
                return true;
            case kStepUnit:
                StepUnit();
                return true;
            case kSetButton:
                SetHighVoltage();
                return true;
            default:
                break;
            }
            for (const RowIds& r : kRows)
                if (id == r.activate) {
                    // Switching a row only enables or disables its fields here; the flag enters
                    // the settings with the next StoreConfiguration.
                    EnableRows();
                    return true;
                }
        }
        return ui::Dialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        displayMode_ = 0;
        settings_.Read(FindObj("Recorder.SpectrumAccPMT"));
        c_ = settings_.Current();
        FillList();
        // Selected by name, because FillList leaves out unnamed slots and a list row is therefore
        // not a slot index.
        SelectName(settings_.names[static_cast<std::size_t>(c_)]);
        const char* view = nullptr;
        // When the kernel gives no view unit, the label stays at the member's default.
        if (Succeeded(K()->GetViewUnit(&view, nullptr)) && view) viewUnit_ = view;
        SetUnitLabels(viewUnit_);
        ShowConfiguration();
        std::int32_t mode = 0;
        K()->GetStatus(STATUS_MODE, &mode, nullptr, nullptr);
        // The switch to motor steps is offered in service mode only.
        ui::ShowWindow(Item(kStepUnit), (mode & MODE_SERVICE) != 0);
        K()->PlaceWindow(LookupObj("Commander.PMTAcquisition"), ui::toHandle(window()), 2, "PMTProperties");
        int voltage = 0;
        // Without a PMT detector, or when the query fails, the field shows 0.
        WithPmtDetector([&](IQorDetector* d) {
            std::int32_t type = 4;
            std::int32_t value = 0;
            if (Succeeded(d->GetSensorInfo("HighVoltage", &value, &type))) voltage = value;
        });
        ui::SetWindowText(Item(kHighVoltage), os::Format("%i", voltage));
        std::uint32_t pause = 0;
        if (auto* t = FindObj("Trigger.PMTPause")) {
            std::uint32_t* p = nullptr;
            // GetParam hands out a pointer to the trigger's value, which OnOK later writes through
            // in the same way.
            if (Succeeded(K()->GetParam(t, "PauseTime", &p, PARAM_UINT32, nullptr, nullptr, 0)) && p)
                pause = *p;
        }
        // The trigger keeps milliseconds and the field shows seconds: 1500 appears as 1.5.
        ui::SetWindowText(Item(kPause), os::Format("%g", pause * 0.001));
        // The stored choice is added to the first button's id, so the three ids must be
        // consecutive in the order last, starting, central. A stored value above 2 is taken as 2,
        // the central position.
        ui::CheckRadioButton(window(), kLastPosition, kCentralPosition,
                             kLastPosition +
                                 static_cast<int>(std::min<std::uint32_t>(settings_.returnPosition, 2)));
        EnableRows();
        return true;
    }

    void OnOK() override {
        // Every field reads whole before anything is kept.
        double seconds = 0;
        {
            ui::DataExchange dx(window(), true);
            dx.Number(kPause, seconds, 0, kMaxPause, "Pause (s)");
            if (dx.failed()) return;
        }
        // A refused field leaves the dialog open with neither the settings file nor the pause
        // changed.
        if (!StoreConfiguration()) return;
        K()->PlaceWindow(LookupObj("Commander.PMTAcquisition"), ui::toHandle(window()), 1, "PMTProperties");
        // The configuration on display at OK becomes the current one, which the next dialog opens
        // with.
        settings_.activeRegion = static_cast<std::uint32_t>(c_);
        settings_.returnPosition = ui::IsDlgButtonChecked(window(), kCentralPosition)    ? 2
                                   : ui::IsDlgButtonChecked(window(), kStartingPosition) ? 1
                                                                                         : 0;
        settings_.Write(FindObj("Recorder.SpectrumAccPMT"));
        // The upper limit of 4e6 s gives 4e9 ms, which still fits the 32-bit count (at most
        // 4294967295). The cast below cuts fractions off: 0.0015 s is 1.5 ms and is kept as 1.
        const double ms = seconds * 1000.0;
        if (auto* t = FindObj("Trigger.PMTPause")) {
            std::uint32_t* p = nullptr;
            if (Succeeded(K()->GetParam(t, "PauseTime", &p, PARAM_UINT32, nullptr, nullptr, 0)) && p)
                *p = static_cast<std::uint32_t>(ms);
        }
        Close();
    }
    void OnCancel() override { Close(); }

private:
    QWidget* Item(int id) const { return GetDlgItem(id); }
    std::string Text(int id) const { return ui::GetWindowText(Item(id)); }
    // What the fields take: positions and increments in the view unit or in steps, times in
    // seconds, the pause in seconds (kept in ms as a 32-bit count), a count of accumulations.
    static constexpr double kMaxPosition = 1e7, kMaxTime = 1e5, kMaxPause = 4e6;
    static constexpr int kMaxAcc = 100000, kMaxHighVoltage = 2000;

    void Close() {
        // OK and Cancel both end with IDOK, so the result does not tell them apart.
        EndDialog(ui::IDOK);
        DestroyWindow();
    }

    // The detector of the "PMT" slot, selected for the call when the PMT is not active.
    template <class F> void WithPmtDetector(F&& f) {
        // The commander's PMTActive flag tells whether the PMT slot is already selected. If it is
        // 0 or cannot be read, the slot goes to PMT for the call and to MAIN afterwards, even when
        // no detector was found. In that case f does not run.
        IQorSpectrometer* s = Spectrometer();
        if (!s) return;
        std::uint32_t active = 0;
        if (auto* c = FindObj("Commander.PMTAcquisition")) {
            std::uint32_t* p = nullptr;
            if (Succeeded(K()->GetParam(c, "PMTActive", &p, PARAM_UINT32, nullptr, nullptr, 0)) && p)
                active = *p;
        }
        if (active == 0) SelectSlot(s, "PMT");
        if (IQorDetector* d = ActiveDetector(s)) f(d);
        if (active == 0) SelectSlot(s, "MAIN");
    }

    // Converts between the stored value and the displayed one, in the direction toDisplay gives.
    // Mode 0 goes between nm and the view unit; mode 1 asks the controller of the "Spectro" motor
    // for steps and returns the value unchanged when there is none.
    double ConvertValue(double value, bool toDisplay) const {
        if (displayMode_ == 0) {
            K()->ConvertUnit(&value, "nm", toDisplay ? 1 : 0, 1, 0, 0, nullptr);
            return value;
        }
        IQorObject* controller = nullptr;
        std::int32_t index = 0;
        if (Failed(K()->GetMotorPosition("Spectro", nullptr, nullptr, nullptr, 0, nullptr, &controller,
                                         &index, nullptr, 0, nullptr)) ||
            !controller)
            return value;
        auto* c = static_cast<IQorController*>(controller);
        if (toDisplay) {
            double step = value;
            c->ValueToStep(index, &step, value);
            // Steps are shown whole, cut towards zero: 12.9 becomes 12 and -12.9 becomes -12.
            return std::trunc(step);
        }
        double v = value;
        c->StepToValue(index, value, &v);
        return v;
    }

    void SetUnitLabels(const std::string& unit) {
        for (const RowIds& r : kRows)
            for (int id : {r.unitFrom, r.unitTo, r.unitIncrement})
                ui::SetWindowText(Item(id), unit);
    }

    void ShowConfiguration() {
        const auto c = static_cast<std::size_t>(c_);
        for (std::size_t j = 0; j < PmtSettings::kRegions; ++j) {
            const RowIds& r = kRows[j];
            const double from = settings_.from[c][j], to = settings_.to[c][j];
            // An increment has no fixed size in a unit that is not linear in nm, so it is
            // converted as a difference at the middle of the range. With 500 to 600 nm, 1 nm and
            // absolute wavenumbers, 1e7/551 - 1e7/550 gives -32.998. The sign can turn, which is
            // why the increment field also takes negative numbers.
            const double m = from + (to - from) / 2;
            ui::SetWindowText(Item(r.from), os::Format("%0.2f", ConvertValue(from, true)));
            ui::SetWindowText(Item(r.to), os::Format("%0.2f", ConvertValue(to, true)));
            ui::SetWindowText(Item(r.increment),
                              os::Format("%0.3f", ConvertValue(m + settings_.increment[c][j], true) -
                                                      ConvertValue(m, true)));
            ui::SetWindowText(Item(r.time), os::Format("%0.2f", settings_.time[c][j]));
            ui::SetWindowText(Item(r.acc), os::Format("%0.0f", settings_.acc[c][j]));
            ui::SetCheck(Item(r.activate), settings_.active[c][j] != 0.0 ? 1 : 0);
        }
        // Comes after the loop because the enabled state follows the check boxes just set.
        EnableRows();
    }

    // Takes the rows' fields into the current configuration when every field of an active row
    // reads whole and in its range; otherwise one message names the field and nothing is taken.
    bool StoreConfiguration() {
        const auto c = static_cast<std::size_t>(c_);
        struct Row {
            double from = 0, to = 0, increment = 0, time = 0;
            int acc = 1;
        };
        // The fields are read into this buffer first, so a bad field in a later row cannot leave
        // earlier rows half stored.
        std::array<Row, PmtSettings::kRegions> rows;
        ui::DataExchange dx(window(), true);
        for (std::size_t j = 0; j < PmtSettings::kRegions; ++j) {
            const RowIds& r = kRows[j];
            if (!ui::GetCheck(Item(r.activate))) continue; // a row switched off keeps its values
            const std::string n = " (region " + std::to_string(j + 1) + ")";
            dx.Number(r.from, rows[j].from, -kMaxPosition, kMaxPosition, "From" + n);
            dx.Number(r.to, rows[j].to, -kMaxPosition, kMaxPosition, "To" + n);
            dx.Number(r.increment, rows[j].increment, -kMaxPosition, kMaxPosition, "Increment" + n);
            dx.Number(r.time, rows[j].time, 0, kMaxTime, "Time" + n);
            dx.Integer(r.acc, rows[j].acc, 1, kMaxAcc, "Accumulations" + n);
        }
        if (dx.failed()) return false;
        for (std::size_t j = 0; j < PmtSettings::kRegions; ++j) {
            const RowIds& r = kRows[j];
            const bool on = ui::GetCheck(Item(r.activate)) != 0;
            // The flag is stored for rows switched off too; their numbers are left alone.
            settings_.active[c][j] = on ? 1.0 : 0.0;
            if (!on) continue;
            const double f = rows[j].from, t = rows[j].to;
            const double from = ConvertValue(f, false), to = ConvertValue(t, false);
            // The fields show rounded numbers, so an untouched field may read back slightly
            // different. A stored 500.0004 nm shown as 500.00 reads 500.0; both are 500000
            // thousandths, and the finer stored value stays.
            if (Thousandths(settings_.from[c][j]) != Thousandths(from)) settings_.from[c][j] = from;
            if (Thousandths(settings_.to[c][j]) != Thousandths(to)) settings_.to[c][j] = to;
            // The middle is taken in the displayed unit, so both ends of the difference below are
            // converted from that unit.
            const double m = f + (t - f) / 2;
            const double inc = ConvertValue(rows[j].increment + m, false) - ConvertValue(m, false);
            if (Thousandths(settings_.increment[c][j]) != Thousandths(inc)) settings_.increment[c][j] = inc;
            settings_.time[c][j] = rows[j].time;
            settings_.acc[c][j] = rows[j].acc;
        }
        return true;
    }

    void EnableRows() {
        for (const RowIds& r : kRows) {
            const bool on = ui::GetCheck(Item(r.activate)) != 0;
            // The activate box is not in this list, so a row switched off can be switched on
            // again.
            for (int id : {r.from, r.to, r.increment, r.time, r.acc})
                ui::EnableWindow(Item(id), on);
        }
    }

    void FillList() {
        QWidget* list = Item(kConfigList);
        // The flag keeps list notifications raised by the refill away from SelectFromList, which
        // would store fields and change c_.
        selecting_ = true;
        ui::ResetContent(list);
        for (const std::string& n : settings_.names)
            if (!n.empty()) ui::AddItem(list, n);
        selecting_ = false;
    }

    void Select(int index) {
        selecting_ = true;
        ui::SetCurSel(Item(kConfigList), index);
        selecting_ = false;
    }

    // A name that is not in the list leaves the selection as it is.
    void SelectName(const std::string& name) {
        QWidget* list = Item(kConfigList);
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            if (ui::GetItemText(list, i) == name) {
                Select(i);
                return;
            }
    }

    // Gives the slot of a name, or -1. An empty name marks a free slot and therefore matches
    // nothing.
    int IndexOf(const std::string& name) const {
        for (int d = 0; d < PmtSettings::kConfigs; ++d)
            if (!name.empty() && settings_.names[static_cast<std::size_t>(d)] == name) return d;
        return -1;
    }

    // The list already shows the new choice while c_ still names the old configuration. The fields
    // belong to the old one, so they are stored before c_ moves; if that fails, the list goes back
    // to the old name.
    void SelectFromList() {
        QWidget* list = Item(kConfigList);
        if (!StoreConfiguration()) { // the configuration shown stays until its fields read whole
            SelectName(settings_.names[static_cast<std::size_t>(c_)]);
            return;
        }
        const int sel = ui::GetCurSel(list);
        if (sel < 0) return;
        const int d = IndexOf(ui::GetItemText(list, sel));
        if (d >= 0) c_ = d;
        ShowConfiguration();
    }

    void New() {
        const std::string name = Text(kNameEdit);
        // Names identify configurations in the list, so an empty or already used name is refused.
        if (name.empty() || IndexOf(name) >= 0) return;
        int slot = -1;
        for (int d = 0; d < PmtSettings::kConfigs && slot < 0; ++d)
            if (settings_.names[static_cast<std::size_t>(d)].empty()) slot = d;
        if (slot < 0) return; // all twenty slots hold a configuration: the name is refused
        c_ = slot;
        const auto c = static_cast<std::size_t>(slot);
        settings_.names[c] = name;
        selecting_ = true;
        ui::AddItem(Item(kConfigList), name);
        selecting_ = false;
        SelectName(name);
        ui::SetWindowText(Item(kNameEdit), "");
        // The slot may still hold the numbers of a deleted configuration, since Delete clears only
        // the name. Accumulations start at 1, the least the field accepts.
        settings_.from[c].fill(0);
        settings_.to[c].fill(0);
        settings_.increment[c].fill(0);
        settings_.time[c].fill(0);
        settings_.active[c].fill(0);
        settings_.acc[c].fill(1);
        ShowConfiguration();
    }

    // Only the name changes; the slot and its numbers stay. "Default" cannot be renamed.
    void Rename() {
        const std::string name = Text(kNameEdit);
        auto& current = settings_.names[static_cast<std::size_t>(c_)];
        if (name.empty() || current == "Default" || IndexOf(name) >= 0) return;
        QWidget* list = Item(kConfigList);
        // The old list entry is found by its text, so it must be removed before current is
        // overwritten.
        for (int i = 0; i < ui::GetItemCount(list); ++i)
            if (ui::GetItemText(list, i) == current) {
                selecting_ = true;
                ui::DeleteItem(list, i);
                selecting_ = false;
                break;
            }
        current = name;
        ui::SetWindowText(Item(kNameEdit), "");
        selecting_ = true;
        ui::AddItem(list, name);
        selecting_ = false;
        SelectName(name);
    }

    void Delete() {
        auto& current = settings_.names[static_cast<std::size_t>(c_)];
        if (current == "Default") return;
        // Clearing the name is what frees the slot for New. The display then moves to the first
        // entry left in the list.
        current.clear();
        ui::SetWindowText(Item(kNameEdit), "");
        FillList();
        QWidget* list = Item(kConfigList);
        if (ui::GetItemCount(list) > 0) {
            Select(0);
            const int d = IndexOf(ui::GetItemText(list, 0));
            if (d >= 0) c_ = d;
        }
        ShowConfiguration();
    }

    void StepUnit() {
        const bool steps = ui::GetCheck(Item(kStepUnit)) != 0;
        // The box has already changed, but the fields still hold the old unit. They must be stored
        // before displayMode_ changes, or they would be converted with the wrong unit.
        if (!StoreConfiguration()) { // the unit stays until the fields read whole
            ui::SetCheck(Item(kStepUnit), steps ? 0 : 1);
            return;
        }
        SetUnitLabels(steps ? std::string("step") : viewUnit_);
        displayMode_ = steps ? 1 : 0;
        ShowConfiguration();
    }

    void SetHighVoltage() {
        int value = 0;
        ui::DataExchange dx(window(), true);
        dx.Integer(kHighVoltage, value, 0, kMaxHighVoltage, "High voltage (V)");
        if (dx.failed()) return;
        // Takes effect immediately, without waiting for OK, and Cancel does not undo it.
        WithPmtDetector([&](IQorDetector* d) { d->Configure("HighVoltage", &value, 4); });
    }

    PmtSettings settings_;
    // Slot of the configuration on display, an index into each array of settings_.
    int c_ = 0;
    // 0 shows positions in the view unit, 1 in motor steps. It changes together with the unit
    // labels.
    int displayMode_ = 0;
    // True while the code itself changes the list, so that OnCommand ignores the selection
    // message.
    bool selecting_ = false;
    std::string viewUnit_ = "1/cm";
};

// Owns the open dialogs, which outlive the call that made them.
std::vector<std::unique_ptr<MonochannelParametersDialog>>& Open() {
    static std::vector<std::unique_ptr<MonochannelParametersDialog>> dialogs;
    return dialogs;
}

} // namespace

void OpenParametersDialog() {
    // Widgets need a QApplication; with a plain QCoreApplication, or none, no dialog opens.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    auto& open = Open();
    // Dialogs closed since the last call go now (never from inside their own handlers).
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto& d) { return !d->window(); }),
               open.end());
    auto d = std::make_unique<MonochannelParametersDialog>();
    // If creation fails, the dialog object is deleted on return and does not enter the list.
    if (!d->Create(true)) return;
    open.push_back(std::move(d));
}

} // namespace qor::pmt
