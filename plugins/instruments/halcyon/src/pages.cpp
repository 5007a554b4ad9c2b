// The configuration pages of "Controller.Halcyon" (pages 2 to 7 of the configuration program):
// commutations with the three-position calibration window, spectrograph, gratings, lasers with
// the external lasers window, filters and polarizers.
#include "pages.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "ui_common.h"

namespace qor::halcyon {

namespace {

using namespace os::res;

IHostKernel* Kern() {
    return sdk::Kernel();
}

// Writes the channel only on a match, so callers may use it only after a true result. The names
// here are the ones that can be driven as a stepper commutation or as a DC motor.
bool IsDcCapable(const std::string& name, int* channel) {
    if (os::IEquals(name, "PinHole")) {
        *channel = kPinHole;
        return true;
    }
    if (os::IEquals(name, "Line/Point")) {
        *channel = kLinePoint;
        return true;
    }
    return false;
}

} // namespace

// A polarizer wait rests this long between two readings.
constexpr std::uint32_t kPollPauseMs = 50;

// ---- commutation page and three-position calibration -------------------------------------------------

class CommutationPage;

// The three-position calibration window. It holds its page weakly: once the page is gone,
// "Validate Position" still stores the position and only skips the page's reload.
class ThreePositionDlg : public ui::Dialog {
public:
    // The page is not passed to the base as a parent, so this window does not close with it. The
    // weak pointer page_ is the one link between the two.
    ThreePositionDlg(CHalcyonController* c, QWidget* page)
        : ui::Dialog(sdk::ThisModule(), kThreePositionTemplate, nullptr), c_(c), page_(std::move(page)) {}
    // Defined below CommutationPage, because its body casts to that class and calls Reload, which
    // needs the complete type.
    bool OnCommand(int id, int code) override;

protected:
    // An exception while filling is swallowed, so the window still opens, perhaps with an
    // incomplete list.
    bool OnInitDialog() override {
        try {
            Fill();
        } catch (...) {
        }
        return true;
    }
    void Fill() {
        std::vector<std::string> names;
        c_->Get3PositionsMotors(&names, nullptr);
        QWidget* list = GetDlgItem(4034);
        for (std::size_t i = 0; i < names.size() && i < 20; ++i)
            ui::AddItem(list, names[i]);
        ui::SetCurSel(list, -1);
        // The controls unlock in steps: calibrating (4025) enables the position box and the move
        // button 4027, and a move enables the validate button 4028.
        for (int id : {4026, 4027, 4028})
            ui::EnableWindow(GetDlgItem(id), false);
    }
    // Does nothing, so an OK does not close the window. OnCancel is the way out.
    void OnOK() override {}
    void OnCancel() override { DestroyWindow(); }

private:
    int Selected() const { return ui::GetCurSel(GetDlgItem(4034)); }
    // The position is written without decimals because ReadTarget reads the same box as an
    // integer: 2500.0 becomes "2500".
    void ShowStored(int j) {
        double position = 0;
        std::string name;
        c_->GetSaved3PositionsMotor(j, &position, &name);
        ui::SetWindowText(GetDlgItem(4026), os::Format("%.0f", position));
        ui::SetWindowText(GetDlgItem(4044), name);
    }
    // False means the text was refused. Callers then return before any move or store.
    bool ReadTarget(std::int32_t* v) {
        NumberReader r(window());
        r.Int(4026, *v);
        return r.ok();
    }
    CHalcyonController* c_;
    // The page's window, followed weakly: null once the page has gone.
    QPointer<QWidget> page_;
};

// The controller's settings calls address a commutation by making it the active one; the page
// only shows and stores settings, so the active commutation (a saved setting) is kept.
struct KeepActiveComm {
    explicit KeepActiveComm(CHalcyonController* c) : c_(c), saved_(c->ActiveCommutation()) {}
    // Runs on early returns and exceptions too, so a refused value cannot leave another
    // commutation active. The controller must not be null, as neither end checks it.
    ~KeepActiveComm() { c_->SetActiveCommutation(saved_); }
    // A copy would restore the saved commutation a second time, possibly after a newer choice, so
    // copying is forbidden.
    KeepActiveComm(const KeepActiveComm&) = delete;
    KeepActiveComm& operator=(const KeepActiveComm&) = delete;
    CHalcyonController* c_;
    std::int32_t saved_;
};

// One set of boxes serves all the commutations, and shown_ says whose values they hold. Load fills
// the boxes from the controller and Store writes them back. Moving to another list entry stores
// the old one first, so edits are not lost and do not land on the wrong commutation.
class CommutationPage : public ConfigPage {
public:
    explicit CommutationPage(CHalcyonController* c) : ConfigPage(kCommutationTemplate, c) {}
    // Reads the controller again without storing first, so edits still in the boxes are replaced.
    void Reload() { Load(shown_); }

    bool Command(int id, int code) override {
        return Guarded([&] { return Handle(id, code); });
    }

protected:
    bool Init() override {
        std::vector<std::string> names;
        c_->GetCommutationMotors(&names, nullptr);
        // The list, names_ and the controller calls share one index, so the order given by the
        // controller must be kept.
        names_.assign(names.begin(),
                      names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(names.size(), 20)));
        QWidget* list = GetDlgItem(4034);
        // Set while code changes the list. Otherwise Handle would take the change for a user's
        // choice and start a store and a load in the middle of filling.
        selecting_ = true;
        for (const auto& n : names_)
            ui::AddItem(list, n);
        ui::SetCurSel(list, names_.empty() ? -1 : 0);
        selecting_ = false;
        // These locks must come before Load. Load enables controls at level 3 alone, so what is
        // locked here stays locked.
        if (UserLevel() <= 2)
            for (int id : {4004, 4005, 4046, 4047, 4048, 4227})
                Enable(id, false);
        Load(names_.empty() ? -1 : 0);
        // These options belong to the whole page and not to one commutation, so Load leaves them
        // alone and they are set once here.
        const Options o = c_->GetOptions();
        SetChecked(4197, o.initOnStartup != 0);
        SetChecked(4221, o.uvBelcourt != 0);
        SetChecked(4222, o.chopper != 0);
        SetChecked(4227, o.newMacro90180 != 0);
        SetChecked(4223, o.noExternal != 0);
        return true;
    }
    // Storing the entry shown is enough, because Handle stored the earlier ones when the list
    // moved on.
    bool Store() override { return Store(shown_); }

private:
    bool Handle(int id, int code) {
        switch (id) {
        case 4034:
            if (code == ui::CBN_SELCHANGE && !selecting_) {
                // The commutation shown is kept before the next one is shown.
                const int next = ui::GetCurSel(GetDlgItem(4034));
                // Choosing the same entry again must not reload it, as that would drop unsaved
                // edits.
                if (next == shown_) return true;
                // On a refused value the list goes back to the entry shown, so list and boxes
                // still describe the same commutation and the user can correct the text.
                if (!Store(shown_)) {
                    selecting_ = true;
                    ui::SetCurSel(GetDlgItem(4034), shown_);
                    selecting_ = false;
                    return true;
                }
                Load(next);
            }
            return true;
        case 4051:
            Store(shown_);
            return true;
        case 4050:
            // Stored before the calibration window opens, so that window works on the values seen
            // here and its later Reload does not discard them. A refused value keeps it closed.
            if (!Store(shown_)) return true;
            OpenCalibration();
            return true;
        case 4004:
        case 4005:
        case 4217:
            if (code == ui::BN_CLICKED) RadioClicked(id);
            return true;
        default:
            return ConfigPage::Command(id, code);
        }
    }
    // Gives 0 for two positions, 1 for three, 2 for a DC motor and -1 when no button is chosen.
    int Radio() const {
        if (Checked(4004)) return 0;
        if (Checked(4005)) return 1;
        if (Checked(4217)) return 2;
        return -1;
    }
    // Sets all three buttons explicitly. A value of -1 clears them all, for a stored count that
    // none of them stands for.
    void SetRadio(int r) {
        SetChecked(4004, r == 0);
        SetChecked(4005, r == 1);
        SetChecked(4217, r == 2);
    }
    // An index outside the list gives an empty name, which IsDcCapable does not match.
    std::string NameOf(int i) const {
        return i >= 0 && i < static_cast<int>(names_.size()) ? names_[static_cast<std::size_t>(i)]
                                                             : std::string();
    }
    void Load(int i) {
        // Set even when the index is refused on the next line. The boxes then stay as they are,
        // and a later Store of that index does nothing.
        shown_ = i;
        if (i < 0 || i >= 19) return;
        KeepActiveComm keep(c_);
        double position1 = 0;
        std::int32_t address = 0, present = 0, positions = 0, speed = 0, acceleration = 0;
        c_->GetParam3PositionsMotor(i, &position1, &address, &present, &positions, &speed, &acceleration);
        SetText(4046, std::to_string(address));
        SetText(4047, std::to_string(speed));
        SetText(4048, std::to_string(acceleration));
        SetText(4049, os::Format("%.0f", position1));
        SetChecked(4045, present == 1);
        // The stored count is two more than the button number: 2 positions select button 0 and 3
        // select button 1. Another count, such as 0, selects none.
        SetRadio(positions == 2 || positions == 3 ? positions - 2 : -1);
        const bool level3 = UserLevel() == 3;
        int dc = 0;
        if (!IsDcCapable(NameOf(i), &dc)) {
            Enable(4217, false);
            if (level3) {
                Enable(4048, true);
                Enable(4047, true);
            }
        } else {
            if (level3) Enable(4217, true);
            MotorSettings m;
            // A DC channel marked present wins over the stepper settings: its address replaces the
            // one just written and the DC button is chosen. This mirrors Store, which saves the
            // commutation as absent when the DC button is chosen.
            if (Succeeded(c_->GetMotor(dc, &m)) && m.present == 1) {
                SetChecked(4045, true);
                SetText(4046, std::to_string(m.address));
                SetRadio(2);
            }
            // Speed and acceleration are stepper settings. Store does not use their edits for a DC
            // motor, so the boxes are locked.
            if (Radio() == 2) {
                Enable(4048, false);
                Enable(4047, false);
            } else if (level3) {
                Enable(4048, true);
                Enable(4047, true);
            }
        }
        // Position 1 and its calibration apply to the three-position drive alone.
        if (Radio() != 1) {
            Enable(4050, false);
            Enable(4049, false);
        } else if (level3) {
            Enable(4050, true);
            Enable(4049, true);
            Enable(4217, false);
        }
    }
    bool Store(int i) {
        // With nothing to store this counts as success, so it does not block a change of entry.
        if (i < 0 || i >= 19) return true;
        KeepActiveComm keep(c_);
        double position1 = 0;
        std::int32_t address = 0, present = 0, positions = 0, speed = 0, acceleration = 0;
        // The stored values are read first for two uses: they stand in where no button is chosen,
        // and the DC branch writes them back unchanged.
        c_->GetParam3PositionsMotor(i, &position1, &address, &present, &positions, &speed, &acceleration);
        std::int32_t newAddress = address, newSpeed = speed, newAcceleration = acceleration;
        double newPosition1 = position1;
        NumberReader r(window());
        r.Int(4046, newAddress).Int(4047, newSpeed).Int(4048, newAcceleration).Double(4049, newPosition1);
        // Checked before any write, so one bad text leaves the controller as it was.
        if (!r.ok()) return false;
        const int radio = Radio();
        const int presentBox = Checked(4045) ? 1 : 0;
        int dc = 0;
        const bool dcCapable = IsDcCapable(NameOf(i), &dc);
        if (radio == 2 && dcCapable) {
            // Driven as a DC motor: the stepper commutation is off, its own settings kept.
            MotorSettings motor;
            // Read before being changed, so that fields not on this page, such as offset and koef,
            // survive SetMotor.
            c_->GetMotor(dc, &motor);
            motor.present = presentBox;
            motor.address = newAddress;
            // The motor goes first. If it is refused, the stepper commutation has not yet been
            // switched off.
            if (!Accepted(window(), c_->SetMotor(dc, motor), *c_)) return false;
            // Passes the stored values and not the edited ones. With a stored address of 5 and 12
            // in the box, the DC motor gets 12 while the commutation keeps 5 and is marked absent.
            c_->SaveCommutationSettings(i, 0, positions, address, speed, acceleration, position1);
        } else {
            // No button chosen keeps the stored count.
            const int count = radio == 0 || radio == 1 ? radio + 2 : positions;
            // Position 1 is cut to whole steps, so 1250.7 is stored as 1250.
            if (!Accepted(window(),
                          c_->SaveCommutationSettings(i, presentBox, count, newAddress, newSpeed,
                                                      newAcceleration, std::trunc(newPosition1)),
                          *c_))
                return false;
            // Turned off once the stepper settings are accepted. If the channel stayed present,
            // the next Load would choose the DC button again.
            if (dcCapable) c_->SetChannelPresent(dc, 0);
        }
        c_->SetOptions({Checked(4197) ? 1 : 0, Checked(4221) ? 1 : 0, Checked(4222) ? 1 : 0,
                        Checked(4227) ? 1 : 0, Checked(4223) ? 1 : 0});
        return true;
    }
    // Changes the controls but stores nothing. The choice reaches the controller at the next
    // Store.
    void RadioClicked(int id) {
        SetRadio(id == 4004 ? 0 : id == 4005 ? 1 : 2);
        const bool level3 = UserLevel() == 3;
        int dc = 0;
        const bool dcCapable = IsDcCapable(NameOf(shown_), &dc);
        // The address box is shared by the stepper and the DC motor. This puts the commutation's
        // stored address back after the DC one may have been shown; the null arguments skip values
        // not needed here.
        auto ownAddress = [&] {
            KeepActiveComm keep(c_);
            std::int32_t address = 0;
            c_->GetParam3PositionsMotor(shown_, nullptr, &address, nullptr, nullptr, nullptr, nullptr);
            SetText(4046, std::to_string(address));
        };
        if (id == 4004) {
            Enable(4050, false);
            Enable(4049, false);
            if (level3) {
                Enable(4048, true);
                Enable(4047, true);
            }
            if (dcCapable) ownAddress();
        } else if (id == 4005) {
            if (level3)
                for (int c : {4050, 4049, 4048, 4047})
                    Enable(c, true);
            if (dcCapable) ownAddress();
        } else {
            // Locked at every user level, because none of these settings is used for a DC motor.
            for (int c : {4050, 4049, 4048, 4047})
                Enable(c, false);
            MotorSettings m;
            // When the motor cannot be read, the address already in the box stays.
            if (dcCapable && Succeeded(c_->GetMotor(dc, &m))) SetText(4046, std::to_string(m.address));
        }
    }
    void OpenCalibration() {
        // The controller takes ownership through KeepWindow, so the window can outlive this page.
        // If Create fails, the unique_ptr destroys the dialog on return.
        auto dlg = std::make_unique<ThreePositionDlg>(c_, window());
        if (!dlg->Create(true)) return;
        KeepWindow(c_, std::move(dlg));
    }

    std::vector<std::string> names_;
    // Index of the commutation whose values are in the boxes, or -1 for none.
    int shown_ = -1;
    // True while code, and not the user, changes the list selection.
    bool selecting_ = false;
};

// The steps run in the order calibrate, move, validate, each one enabling the next. An exception
// ends the command and counts as handled, so it does not reach the event loop.
bool ThreePositionDlg::OnCommand(int id, int code) {
    try {
        const int j = Selected();
        switch (id) {
        case 4034:
            if (code == ui::CBN_SELCHANGE && j >= 0 && j < 19) ShowStored(j);
            return true;
        case 4025:
            // The buttons can be pressed with no entry chosen, when the index is -1. The command
            // is then taken without touching a motor.
            if (j < 0 || j >= 19) return true;
            c_->Calibrate3PositionsMotor(j);
            ui::EnableWindow(GetDlgItem(4026), true);
            ui::EnableWindow(GetDlgItem(4027), true);
            return true;
        case 4027: {
            std::int32_t target = 0;
            if (j < 0 || j >= 19 || !ReadTarget(&target)) return true;
            c_->Move3PositionsMotor(j, target);
            ui::EnableWindow(GetDlgItem(4028), true);
            return true;
        }
        case 4028: {
            std::int32_t target = 0;
            // The box is read again here, so the value stored is the one in it now, even if it was
            // edited after the move.
            if (j < 0 || j >= 19 || !ReadTarget(&target)) return true;
            c_->ValidateCommutationPosition1(j, target);
            // Shows what the controller kept, which need not be the text that was typed.
            ShowStored(j);
            // Locks the steps again, so another position must start from a new calibration.
            for (int c : {4026, 4027, 4028})
                ui::EnableWindow(GetDlgItem(c), false);
            // The page still shows the old position 1, and its next Store would write that back
            // over the validated one. A page that has gone gives a null cast and is skipped.
            if (auto* page = dynamic_cast<CommutationPage*>(ui::Dialog::FromWindow(page_.data())))
                page->Reload();
            return true;
        }
        default:
            return ui::Dialog::OnCommand(id, code);
        }
    } catch (...) {
        return true;
    }
}

// ---- spectrograph page -----------------------------------------------------------------------------

namespace {
// Control ids for one motor's row. The row's place in the local rows arrays, slit 0 and hole 1, is
// also its index into the settings, so Init and Store must list them in the same order.
struct SpectroRow {
    int offset, koef, address, speed, acc, present;
};
const SpectroRow kSlitRow{4061, 4062, 4063, 4081, 4082, 4064};
const SpectroRow kHoleRow{4065, 4066, 4067, 4083, 4088, 4068};
// One line for each grating place: density label, offset, coefficient, diode and mode box. The
// loops use these column numbers directly.
const int kPlaces[4][5] = {{4073, 4069, 4070, 4071, 4096},
                           {4074, 4075, 4076, 4077, 4097},
                           {4084, 4085, 4086, 4087, 4098},
                           {4089, 4090, 4091, 4092, 4099}};
} // namespace

class SpectroPage : public ConfigPage {
public:
    using ConfigPage::ConfigPage;
    bool Command(int id, int code) override {
        if (id == 4051) return true; // "Save" stores nothing: OK does
        return ConfigPage::Command(id, code);
    }

protected:
    bool Init() override {
        // Without a controller the page opens with its boxes unfilled, and Store then succeeds
        // without doing anything.
        if (!c_) return true;
        SpectroSettings s;
        c_->GetSpectroConfigParam(&s);
        SetText(4040, std::to_string(c_->SpectroLimitStep()));
        SetChecked(4229, c_->Electronics() == 0);
        SetChecked(4232, c_->Electronics() == 1);
        SetChecked(4233, c_->Electronics() == 2);
        const SpectroRow* rows[2] = {&kSlitRow, &kHoleRow};
        // The settings arrays are laid out differently. Offsets and scales hold slit and hole at 0
        // and 1 and the gratings from 2, while addresses, speeds and accelerations hold another
        // motor at 0 and slit and hole at 1 and 2. The hole (r = 1) thus uses offsets[1] but
        // addresses[2].
        for (int r = 0; r < 2; ++r) {
            SetText(rows[r]->offset, std::to_string(s.offsets[r]));
            SetText(rows[r]->koef, os::Format("%0.15f", s.scales[r]));
            SetText(rows[r]->address, std::to_string(s.addresses[1 + r]));
            SetText(rows[r]->speed, std::to_string(s.speeds[1 + r]));
            SetText(rows[r]->acc, std::to_string(s.accelerations[1 + r]));
            SetChecked(rows[r]->present, s.presents[r] != 0);
        }
        SetText(4095, std::to_string(s.addresses[0]));
        SetText(4093, std::to_string(s.speeds[0]));
        SetText(4094, std::to_string(s.accelerations[0]));
        for (int g = 0; g < 4; ++g) {
            const bool fitted = s.gratings[g] != 0;
            // Zero means an empty place. It is shown as "None", the word Store turns back into
            // zero.
            SetText(kPlaces[g][0], fitted ? std::to_string(s.gratings[g]) : "None");
            SetText(kPlaces[g][1], std::to_string(s.offsets[2 + g]));
            SetText(kPlaces[g][2], os::Format("%0.15f", s.scales[2 + g]));
            SetText(kPlaces[g][3], std::to_string(s.diodes[g]));
            SetChecked(kPlaces[g][4], s.optModes[g] != 0);
            for (int k = 1; k < 5; ++k)
                Enable(kPlaces[g][k], fitted);
        }
        if (UserLevel() <= 2)
            for (int id : {4063, 4081, 4082, 4067, 4083, 4088, 4095, 4093, 4094, 4040})
                Enable(id, false);
        return true;
    }
    bool Store() override {
        if (!c_) return true;
        // Starts from the controller's current settings, so what this page does not show is
        // written back unchanged.
        SpectroSettings s;
        c_->GetSpectroConfigParam(&s);
        std::int32_t limit = c_->SpectroLimitStep();
        NumberReader r(window());
        // A coefficient is shown with fifteen decimals, fewer than a double may need: a text left
        // as it was shown keeps the stored value exactly.
        auto koef = [&](int id, double& value, bool coefficient) {
            // The format must be the same as in Init. If the two differed, an untouched text would
            // look edited and be read back with lost digits.
            if (Text(id) == os::Format("%0.15f", value)) return;
            if (coefficient)
                r.Coefficient(id, value);
            else
                r.Double(id, value);
        };
        r.Int(4040, limit);
        const SpectroRow* rows[2] = {&kSlitRow, &kHoleRow};
        for (int k = 0; k < 2; ++k) {
            r.Int(rows[k]->offset, s.offsets[k]);
            koef(rows[k]->koef, s.scales[k], Checked(rows[k]->present));
            r.Int(rows[k]->address, s.addresses[1 + k]).Int(rows[k]->speed, s.speeds[1 + k]);
            r.Int(rows[k]->acc, s.accelerations[1 + k]);
            s.presents[k] = Checked(rows[k]->present) ? 1 : 0;
        }
        r.Int(4095, s.addresses[0]).Int(4093, s.speeds[0]).Int(4094, s.accelerations[0]);
        for (int g = 0; g < 4; ++g) {
            // The label carries the density: "None" keeps the place empty.
            const std::string label = Text(kPlaces[g][0]);
            // Must come before the coefficient below, whose check depends on whether a grating is
            // fitted. A label that is no number gives 0, an empty place. The clamp prevents a wrap
            // when narrowing: 3000000000 becomes 2147483647.
            s.gratings[g] = os::IEquals(label, "None")
                                ? 0
                                : static_cast<std::int32_t>(std::clamp<long long>(
                                      os::ParseInt(os::Trim(label)).value_or(0), INT32_MIN, INT32_MAX));
            r.Int(kPlaces[g][1], s.offsets[2 + g]);
            koef(kPlaces[g][2], s.scales[2 + g], s.gratings[g] != 0);
            r.Int(kPlaces[g][3], s.diodes[g]);
            s.optModes[g] = Checked(kPlaces[g][4]) ? 1 : 0;
        }
        // One check for all the texts above. Up to here only the local copy has changed.
        if (!r.ok()) return false;
        // The settings are checked before the limit is set, so refused settings change nothing.
        // The final SetSpectroConfigParam relies on this check.
        if (!Accepted(window(), c_->CheckSpectroSettings(s), *c_) ||
            !Accepted(window(), c_->SetSpectroLimit(limit), *c_))
            return false;
        // With no button chosen, the electronics setting stays as it is.
        if (Checked(4229))
            c_->SetElectronics(0);
        else if (Checked(4232))
            c_->SetElectronics(1);
        else if (Checked(4233))
            c_->SetElectronics(2);
        c_->SetSpectroConfigParam(s);
        return true;
    }
};

// ---- grating page ----------------------------------------------------------------------------------

class GratingPage : public ConfigPage {
public:
    using ConfigPage::ConfigPage;
    bool Command(int id, int code) override {
        return Guarded([&] { return Handle(id, code); });
    }

protected:
    bool Init() override {
        if (c_) {
            // s_ is the page's working copy. Edits of all four gratings gather there and go to the
            // controller together in Save.
            c_->GetGratingConfigParam(&s_);
            SetText(4046, std::to_string(s_.turretAddress));
            // No separate flag is stored: a density of 0 means no grating in that place.
            for (int g = 0; g < 4; ++g)
                present_[g] = s_.gratings[g] != 0;
        }
        if (UserLevel() < 3) {
            Enable(4172, false);
            Enable(4046, false);
        }
        selecting_ = true;
        ui::SetCurSel(GetDlgItem(27019), 0);
        selecting_ = false;
        // Must be set before ShowDetector, which reads it to choose the detector. The same holds
        // for shown_ and ShowGrating.
        detector_ = 0;
        ShowDetector();
        shown_ = 0;
        SetChecked(4004, true);
        ShowGrating();
        return true;
    }
    bool Store() override { return Save(true); }

private:
    // The position in this array is the grating number.
    static constexpr int kRadios[4] = {4004, 4052, 4053, 4054};
    bool Handle(int id, int code) {
        for (int g = 0; g < 4; ++g)
            if (id == kRadios[g] && code == ui::BN_CLICKED) {
                // The four gratings share the boxes, so the old one's edits are taken into s_
                // before the next is shown. If a text is refused, the button of the grating shown
                // is chosen again.
                if (!ReadShown()) {
                    for (int k = 0; k < 4; ++k)
                        SetChecked(kRadios[k], k == shown_);
                    return true;
                }
                shown_ = g;
                ShowGrating();
                return true;
            }
        switch (id) {
        case 4045:
            // The density in s_ is untouched, so a grating that is unticked and ticked again gets
            // its old value back.
            present_[shown_] = Checked(4045);
            for (int c : {4055, 4057, 4058, 4060, 4059})
                Enable(c, present_[shown_]);
            return true;
        case 4059:
            if (code == ui::EN_CHANGE) {
                // The centre reaches the controller at once when it reads as a number.
                bool ok = false;
                // Sent while typing, so entering 128 can send 1 and 12 first. A refusal therefore
                // raises no box here, and -1 leaves the inversion alone.
                const int v = ui::GetDlgItemInt(window(), 4059, &ok);
                // A centre out of range is not taken, as a text that is no number.
                if (ok) WriteDetector(detector_, v, -1, false);
            }
            return true;
        case 6087:
            // No centre is passed, so a half-typed text in the centre box does not matter here.
            WriteDetector(detector_, std::nullopt, Checked(6087) ? 1 : 0, true);
            return true;
        case 27019:
            if (code == ui::CBN_SELCHANGE && !selecting_) {
                std::int32_t center = 0;
                NumberReader r(window());
                r.Int(4059, center);
                // detector_ still names the old detector here, so its values are stored before the
                // boxes change. A refusal puts the list back on it.
                if (!r.ok() || !WriteDetector(detector_, center, Checked(6087) ? 1 : 0, true)) {
                    selecting_ = true;
                    ui::SetCurSel(GetDlgItem(27019), detector_);
                    selecting_ = false;
                    return true;
                }
                // A list without a selection gives -1, which the clamp turns into detector 0.
                detector_ = std::clamp(ui::GetCurSel(GetDlgItem(27019)), 0, 1);
                ShowDetector();
            }
            return true;
        case 4051:
            Save(true);
            return true;
        case 4172:
            // The edits must reach the controller first, so that the defaults are written from
            // what is on the page. A refused value stops the writing.
            if (!c_ || !Save(true)) return true;
            Factory(true);
            return true;
        case 4173:
            Factory(false);
            // The objects may have taken new values from the defaults, so the working copy is read
            // again before it is shown.
            if (c_) c_->GetGratingConfigParam(&s_);
            ShowGrating();
            return true;
        default:
            return ConfigPage::Command(id, code);
        }
    }
    // False when the controller refused a value (said in a box when `tell`).
    bool WriteDetector(int d, std::optional<int> center, int inv, bool tell) {
        // With no controller or an unknown detector there is nothing to refuse, so callers go on
        // as after a success.
        CHalcyonController* h = FindController(true);
        if (!h || d < 0 || d > 1) return true;
        auto accepted = [&](HResult r) { return tell ? Accepted(window(), r, *h) : Succeeded(r); };
        // The centre goes first, and if it is refused the inversion is not sent. A negative `inv`
        // means leave it unchanged.
        if (center && !accepted(h->SetDetectorCenter(d, *center))) return false;
        if (inv >= 0 && !accepted(h->SetDetectorInversion(d, inv))) return false;
        return true;
    }
    void ShowDetector() {
        CHalcyonController* h = FindController(true);
        std::int32_t center = 0, inverted = 0;
        if (!h || Failed(h->GetDetector(detector_, &center, &inverted))) return;
        SetText(4059, std::to_string(center));
        SetChecked(6087, inverted != 0);
    }
    void ShowGrating() {
        const int g = shown_;
        SetText(4055, std::to_string(s_.gratings[g]));
        SetText(4057, os::Format("%.6f", s_.angles[g]));
        SetText(4060, os::Format("%.6f", s_.eAngles[g]));
        SetText(4058, os::Format("%.6f", s_.focals[g]));
        // Taken from present_ and not from the density, because an unticked grating still has its
        // density in s_.
        SetChecked(4045, present_[g]);
        for (int c : {4055, 4057, 4058, 4060})
            Enable(c, present_[g]);
    }
    // The edits of the grating shown into the members; false after a refused text.
    bool ReadShown() {
        const int g = shown_;
        // Read into a copy, so that one refused text does not leave s_ half changed.
        GratingSettings s = s_;
        NumberReader r(window());
        r.Int(4055, s.gratings[g])
            .Double(4057, s.angles[g])
            .Double(4058, s.focals[g])
            .Double(4060, s.eAngles[g]);
        // Below level 3 the address box is locked, so its text is not read and cannot block the
        // page.
        if (UserLevel() == 3) r.Int(4046, s.turretAddress);
        if (!r.ok()) return false;
        s_ = s;
        present_[g] = Checked(4045);
        return true;
    }
    bool Save(bool read) {
        if (!c_) return true;
        if (read && !ReadShown()) return false;
        // The zeros go into a copy. An unticked grating of 1200 is sent as 0, while s_ keeps 1200
        // for a later tick.
        GratingSettings s = s_;
        for (int g = 0; g < 4; ++g)
            if (!present_[g]) s.gratings[g] = 0;
        return Accepted(window(), c_->SetGratingConfigParam(s), *c_);
    }
    // Writes or reads the default settings of the object that owns the "Grating" motor and of the
    // "Spectrometer" object. A failed lookup leaves that object out, and the other is still
    // handled.
    void Factory(bool store) {
        IHostKernel* k = Kern();
        if (!k) return;
        IQorObject* owner = nullptr;
        std::int32_t channel = 0;
        std::vector<IQorObject*> objects;
        if (Succeeded(k->GetMotorPosition("Grating", nullptr, nullptr, nullptr, 0, nullptr, &owner, &channel,
                                          nullptr, 0, nullptr)) &&
            owner)
            objects.push_back(owner);
        IQorObject* spectrometer = nullptr;
        if (Succeeded(k->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) &&
            spectrometer)
            objects.push_back(spectrometer);
        for (IQorObject* o : objects) {
            if (store)
                k->WriteIni(o, nullptr, nullptr, PARAM_DEFAULT_INI, 1, nullptr, nullptr);
            else
                k->ReadIni(o, nullptr, nullptr, PARAM_DEFAULT_INI, 1, nullptr, nullptr);
        }
    }

    GratingSettings s_;
    bool selecting_ = false;
    // Whether each grating is fitted, kept apart from s_ so that unticking does not erase a
    // density.
    bool present_[4] = {};
    // The grating and the detector whose values are in the boxes now.
    int shown_ = 0, detector_ = 0;
};

// ---- laser pages -----------------------------------------------------------------------------------

namespace {
// Columns are name, wavelength, tick box and notch position. Both laser templates use these ids,
// and the external one fills three of the four rows.
const int kLaserIds[4][4] = {
    {4183, 4041, 4182, 4198}, {4184, 4042, 4185, 4199}, {4186, 4043, 4187, 4200}, {4188, 4044, 4189, 4201}};
} // namespace

class LaserPage : public ConfigPage {
public:
    // `first` is the controller's number for the top row. With first 4 and three rows, the page
    // edits lasers 4 to 6.
    LaserPage(std::uint32_t id, CHalcyonController* c, int first, int rows)
        : ConfigPage(id, c), first_(first), rows_(rows) {}
    bool Command(int id, int code) override {
        for (int r = 0; r < rows_; ++r)
            if (id == kLaserIds[r][2]) {
                EnableRows();
                return true;
            }
        // The external window is of this same class, so the template is checked to keep it from
        // opening another one.
        if (id == 4224 && templateId() == kLaserTemplate) {
            auto more = std::make_unique<LaserPage>(kExternalLaserTemplate, c_, 4, 3);
            if (more->Create(true)) KeepWindow(c_, std::move(more));
            return true;
        }
        return ConfigPage::Command(id, code);
    }

protected:
    bool Init() override {
        if (c_)
            for (int r = 0; r < rows_; ++r) {
                const int e = first_ + r;
                LaserSettings l;
                // A laser that cannot be read leaves its row unfilled, and the remaining rows are
                // still shown.
                if (Failed(c_->GetLaser(e, &l))) continue;
                SetText(kLaserIds[r][1], os::Format("%.3f", l.wavelength));
                SetText(kLaserIds[r][0], l.name);
                // The tick is not stored by itself: a wavelength of 0 means the laser is off, and
                // Store writes 0 for an unticked row.
                SetChecked(kLaserIds[r][2], l.wavelength != 0);
                SetText(kLaserIds[r][3], os::Format("%.0f", l.notchPosition));
            }
        EnableRows();
        return true;
    }
    bool Store() override {
        if (!c_) return true;
        std::array<LaserSettings, kLasers> before{}, rows{};
        // All the lasers are read, including those not on this page, because the restore below
        // writes every one of them back.
        for (int e = 0; e < kLasers; ++e)
            c_->GetLaser(e, &before[e]);
        rows = before;
        NumberReader rd(window());
        for (int r = 0; r < rows_; ++r) {
            const int e = first_ + r;
            // The wavelength text of an unticked row is not read, so a bad text there cannot block
            // the page. The notch position is read either way.
            if (Checked(kLaserIds[r][2]))
                rd.Double(kLaserIds[r][1], rows[e].wavelength);
            else
                rows[e].wavelength = 0;
            rd.Double(kLaserIds[r][3], rows[e].notchPosition);
            rows[e].name = Text(kLaserIds[r][0]);
        }
        if (!rd.ok()) return false;
        // All the rows or none.
        for (int r = 0; r < rows_; ++r) {
            const int e = first_ + r;
            if (!Accepted(window(), c_->SetLaser(e, rows[e]), *c_)) {
                // Rows before the refused one are already in the controller, so the values read at
                // the start are written over them.
                for (int k = 0; k < kLasers; ++k)
                    c_->SetLaser(k, before[k]);
                return false;
            }
        }
        return true;
    }

private:
    // The notch box stays enabled, since Store reads it for unticked rows too.
    void EnableRows() {
        for (int r = 0; r < rows_; ++r) {
            const bool on = Checked(kLaserIds[r][2]);
            Enable(kLaserIds[r][0], on);
            Enable(kLaserIds[r][1], on);
        }
    }
    int first_, rows_;
};

// ---- filter page -----------------------------------------------------------------------------------

class FilterPage : public ConfigPage {
public:
    using ConfigPage::ConfigPage;

protected:
    // Both arrays are indexed by filter number up to kFilters, so that constant must not exceed
    // nine.
    static constexpr int kNames[9] = {4186, 4187, 4188, 4189, 4190, 4192, 4194, 4196, 4198};
    static constexpr int kPresent[9] = {4191, 4200, 4201, 4202, 4203, 4204, 4205, 4206, 4207};
    bool Init() override {
        if (c_) {
            for (int i = 0; i < kFilters; ++i) {
                std::string name;
                bool present = false;
                c_->GetFilter(i, &name, &present);
                SetText(kNames[i], name);
                SetChecked(kPresent[i], present);
            }
            MotorSettings m;
            c_->GetMotor(kFilter, &m);
            SetText(4046, std::to_string(m.address));
            SetText(4037, std::to_string(m.offset));
            SetText(4047, std::to_string(m.speed));
            SetText(4048, std::to_string(m.acceleration));
            // Every digit, so that OK stores what was there.
            SetText(4038, ExactText(m.koef));
        }
        if (UserLevel() < 3)
            for (int id : {4046, 4037, 4038, 4047, 4048})
                Enable(id, false);
        return true;
    }
    bool Store() override {
        if (!c_) return true;
        MotorSettings m;
        // Read first so that fields without a box here, such as `present`, are kept.
        c_->GetMotor(kFilter, &m);
        NumberReader r(window());
        r.Int(4046, m.address)
            .Int(4037, m.offset)
            .Coefficient(4038, m.koef)
            .Int(4047, m.speed)
            .Int(4048, m.acceleration);
        // The motor goes first. When a number or the motor is refused, no filter name or tick is
        // stored.
        if (!r.ok() || !Accepted(window(), c_->SetMotor(kFilter, m), *c_)) return false;
        for (int i = 0; i < kFilters; ++i)
            c_->SetFilter(i, Text(kNames[i]), Checked(kPresent[i]));
        return true;
    }
};

// ---- polarizer page --------------------------------------------------------------------------------

namespace {
// One polarizer: its motor channel, the ids of its controls and the message shown when a wait runs
// out.
struct PolRow {
    int channel, address, speed, acc, koef, present, calibrate;
    const char* timeout;
};
// Drives every method of the page. Store keeps fixed arrays of two, so a further row needs changes
// there as well.
const PolRow kPolRows[2] = {
    {kWhiteLamp, 4202, 4203, 4204, 4205, 4210, 4200, "TimeOut For White Lamp Polarizer"},
    {kCameraPol, 4206, 4207, 4208, 4209, 4211, 4201, "TimeOut For Camera Polarizer"},
};
} // namespace

// Asks FindController at each use instead of relying on c_, since OpenConfigPage builds this page
// with a null controller.
class PolarizerPage : public ConfigPage {
public:
    using ConfigPage::ConfigPage;
    bool Command(int id, int code) override {
        try {
            for (const PolRow& r : kPolRows) {
                if (id == r.present) {
                    // Follows the tick at once, before it is stored. Calibrate stores the page
                    // first, so the motor then gets the tick as well.
                    Enable(r.calibrate, Checked(r.present));
                    return true;
                }
                if (id == r.calibrate) {
                    Calibrate(r);
                    return true;
                }
            }
        } catch (...) {
            return true;
        }
        return ConfigPage::Command(id, code);
    }

protected:
    bool Init() override {
        CHalcyonController* c = FindController();
        if (!c) return true;
        for (const PolRow& r : kPolRows) {
            MotorSettings m;
            c->GetMotor(r.channel, &m);
            SetText(r.address, std::to_string(m.address));
            SetText(r.speed, std::to_string(m.speed));
            SetText(r.acc, std::to_string(m.acceleration));
            SetText(r.koef, ExactText(m.koef));
            SetChecked(r.present, m.present != 0);
            Enable(r.calibrate, m.present != 0);
        }
        return true;
    }
    bool Store() override {
        CHalcyonController* c = FindController();
        if (!c) return true;
        MotorSettings before[2], v[2];
        NumberReader rd(window());
        for (int i = 0; i < 2; ++i) {
            const PolRow& r = kPolRows[i];
            c->GetMotor(r.channel, &before[i]);
            // Starts from the stored settings, so fields without a box, such as the offset, go
            // back unchanged.
            v[i] = before[i];
            rd.Int(r.address, v[i].address).Int(r.speed, v[i].speed).Int(r.acc, v[i].acceleration);
            rd.Coefficient(r.koef, v[i].koef);
            v[i].present = Checked(r.present) ? 1 : 0;
        }
        if (!rd.ok()) return false;
        // Both polarizers or neither.
        for (int i = 0; i < 2; ++i) {
            if (!Accepted(window(), c->SetMotor(kPolRows[i].channel, v[i]), *c)) {
                // If the second polarizer is refused, the first has already changed, so both get
                // their earlier settings back.
                for (int k = 0; k < 2; ++k)
                    c->SetMotor(kPolRows[k].channel, before[k]);
                return false;
            }
        }
        return true;
    }

private:
    // Half a turn measured in steps: from the reference to -100, then +100.
    void Calibrate(const PolRow& r) {
        // The motor must run with the settings on the page, so they are stored first. A refused
        // value means no movement.
        if (!Store()) return;
        CHalcyonController* c = FindController();
        if (!c) return;
        std::int32_t ch = r.channel;
        // Waits after each move, because a reading taken while the motor turns would not be the
        // end position.
        auto go = [&](double target) {
            c->Go(&ch, &target, 1);
            Wait(c, r);
        };
        auto read = [&] {
            double step = 0;
            c->GetStep(&ch, &step, nullptr, 1, nullptr, nullptr);
            return step;
        };
        c->Calibrate(ch, 1, 1);
        go(-100);
        double Z = read();
        // The first stop is expected to read 0. Otherwise the reference and the move are repeated
        // once, and the second reading is used whatever it is.
        if (Z != 0) {
            c->Calibrate(ch, 1, 1);
            go(-100);
            Z = read();
        }
        go(100);
        double M = read();
        // A reading under 20 is taken as too little travel, and the same move is asked for once
        // more.
        if (M < 20) {
            go(100);
            M = read();
        }
        // Degrees per step: with Z = 0 and M = 90 the box gets 2. Equal readings would divide by
        // zero, so the old text stays. The result is only shown, and reaches the controller at the
        // next Store.
        if (M != Z) SetText(r.koef, os::FormatG(180.0 / (M - Z)));
    }
    // Polls the polarizer until it rests, at most 15 s; the page stays responsive meanwhile.
    void Wait(CHalcyonController* c, const PolRow& r) {
        // The 32-bit sum can wrap around, so the deadline is tested through TickReached and not by
        // a plain comparison.
        const std::uint32_t deadline = os::GetTickCount() + 15000;
        std::int32_t ch = r.channel;
        for (;;) {
            double step = 0;
            std::uint32_t busy = 0;
            // A failed reading ends the wait just as a resting motor does. The state is tested
            // before the deadline, so a motor that has just come to rest is not reported as late.
            if (Failed(c->GetStep(&ch, &step, &busy, 1, nullptr, nullptr)) || busy == 0) return;
            if (os::TickReached(os::GetTickCount(), deadline)) {
                ui::PromptService::messageBox(window(), r.timeout, "Polarizer Error",
                                              ui::MB_OK | ui::MB_ICONERROR);
                return;
            }
            // Messages are handled inside this loop, so commands of this page can run before the
            // wait returns.
            os::PumpMessages(50);
            os::Sleep(kPollPauseMs);
        }
    }
};

// ---- opening -------------------------------------------------------------------------------------

void KeepWindow(CHalcyonController* c, std::unique_ptr<ui::Dialog> dialog) {
    c->KeepPage(std::move(dialog));
}

// A page number outside 2 to 7 is no error: it returns kOk and leaves `out` untouched.
HResult OpenConfigPage(CHalcyonController* c, WindowHandle parent, int page, void** out) {
    // Widgets need a QApplication. In a process without one, or with a plain QCoreApplication,
    // nothing is opened.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
    std::unique_ptr<ConfigPage> p;
    switch (page) {
    case 2:
        p = std::make_unique<CommutationPage>(c);
        break;
    case 3:
        p = std::make_unique<SpectroPage>(kSpectroTemplate, c);
        break;
    case 4:
        p = std::make_unique<GratingPage>(kGratingTemplate, c);
        break;
    case 5:
        // The main page shows lasers 0 to 3; the external window opened from it goes on at 4.
        p = std::make_unique<LaserPage>(kLaserTemplate, FindController(), 0, 4);
        break;
    case 6:
        p = std::make_unique<FilterPage>(kFilterTemplate, FindController());
        break;
    case 7:
        p = std::make_unique<PolarizerPage>(kPolarizerTemplate, nullptr);
        break;
    default:
        return kOk;
    }
    if (!p->CreateChild(ui::toWidget(parent))) return kFail;
    p->window()->show();
    // The caller gets a handle and no ownership. The controller owns the page and with it the
    // window.
    if (out) *out = ui::toHandle(p->window());
    // Must come last, because p is empty after the move and its window could no longer be reached
    // through it.
    KeepWindow(c, std::move(p));
    return kOk;
}

} // namespace qor::halcyon

namespace qor::halcyon {

void CHalcyonController::KeepPage(std::unique_ptr<ui::Dialog> page) {
    // Pages whose windows have gone are dropped here, when another one is added, and not when they
    // close. A dialog that closes itself is therefore not deleted inside its own handler.
    std::erase_if(pages_, [](const std::unique_ptr<ui::Dialog>& p) { return !p->window(); });
    pages_.push_back(std::move(page));
}

HResult CHalcyonController::Properties(WindowHandle parent, std::int32_t mode, void** out) {
    try {
        Trace("/Properties");
        HResult r = kOk;
        // The low byte selects the action and the rest is the page number: 0x0302 has action 2 and
        // opens page 3. Another action does nothing and returns kOk.
        if ((mode & 0xFF) == 2) r = OpenConfigPage(this, parent, mode >> 8, out);
        Trace("\\Properties");
        return r;
    } catch (...) {
        // Exceptions stop here and become a result code, so the caller does not have to handle
        // them.
        return Fault("Properties");
    }
}

} // namespace qor::halcyon
