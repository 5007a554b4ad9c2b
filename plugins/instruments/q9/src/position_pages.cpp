// The pages of the position tables: commutations (4009), filter (4014) and lasers (4008).
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <vector>

#include "pages.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q9 {

using namespace os::res;

namespace {

// Edits the tables of named motor positions for commutations, filter and lasers, and moves a motor
// to a listed step on request. A shared base handles rows of name, value, step, check box and
// "Go"; the commutation and filter pages supply the ids, motor and move flags, while the laser
// page keeps four independent rows of its own. Which rows are in use is read from the check boxes
// when saving. Saving fills a copy of the model and applies it once nothing is refused, whereas
// "Go" reads the controls and asks the kernel to move without storing them.
constexpr std::uint32_t kCommutationPage = 4009, kFilterPage = 4014, kLaserPage = 4008;
// Passed to MoveMotor as its flags for the filter and for the first commutation row; the other
// moves here pass 0.
constexpr std::uint32_t kStartAtOnce = 0x40;

// %g keeps six significant digits and drops trailing zeros: 550.0 gives "550", 1234567 gives
// "1.23457e+06".
std::string ValueText(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The id tables fill this by position, so the member order matters: {4186, 4198, 4192, 4182, 4004}
// means name 4186, value 4198, step 4192, check 4182 and go 4004.
struct RowIds {
    int name, value, step, check, go;
};

// A page of rows 1..n of one motor's positions, the rows in use chained (no gap), with "Go".
class RowsPage : public Q9Page {
public:
    // The number of rows must not exceed kPositions, because the row index is used directly on the
    // member arrays of that size.
    RowsPage(std::uint32_t templateId, std::vector<RowIds> rows)
        : Q9Page(templateId), rows_(std::move(rows)) {}

    // A row's check box or "Go" counts as handled even when the page is not ready; it just has no
    // effect then.
    bool OnCommand(int id, int code) override {
        for (int r = 0; r < Rows(); ++r) {
            if (id == rows_[r].check) {
                if (ready_) RowRule(r, Checked(id));
                return true;
            }
            if (id == rows_[r].go) {
                if (ready_) Go(r);
                return true;
            }
        }
        return Q9Page::OnCommand(id, code);
    }

protected:
    int Rows() const { return static_cast<int>(rows_.size()); }

    // Shows the rows of motor m from the controller's table.
    bool LoadRows(int m) {
        const CControllerQ9* c = FindController();
        if (!c) return false;
        address_ = c->GetU(Q9Field::Address, m);
        speed_ = c->GetU(Q9Field::Speed, m);
        acc_ = c->GetU(Q9Field::Acceleration, m);
        back_ = c->GetU(Q9Field::Back, m);
        for (int r = 0; r < Rows(); ++r) {
            values_[r] = c->PositionValue(r, m);
            steps_[r] = c->PositionStep(r, m);
            // A position without a name shows its value.
            names_[r] = c->PositionName(r, m).empty() ? ValueText(values_[r]) : c->PositionName(r, m);
            // NbPositions is a count from the first row: with 3, rows 0, 1 and 2 are in use.
            inUse_[r] = c->GetU(Q9Field::NbPositions, m) >= static_cast<std::uint32_t>(r + 1);
        }
        return true;
    }

    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(4046, address_);
        dx.Text(4047, speed_);
        dx.Text(4048, acc_);
        dx.Text(4049, back_);
        for (int r = 0; r < Rows(); ++r) {
            dx.Text(rows_[r].name, names_[r]);
            dx.Text(rows_[r].value, values_[r]);
            dx.Text(rows_[r].step, steps_[r]);
            // The boxes are set here but not read back into inUse_. When saving, InUse asks the
            // controls themselves, so inUse_ stays as loaded.
            if (!dx.saving()) SetCheck(rows_[r].check, inUse_[r]);
        }
    }

    // The highest row in use (0 when none).
    std::uint32_t InUse() const {
        // Returns the number of the last checked row, not a tally. The two agree as long as
        // RowRule keeps the checked rows without a gap: rows 1 to 3 checked give 3.
        std::uint32_t n = 0;
        for (int r = 0; r < Rows(); ++r)
            if (Checked(rows_[r].check)) n = static_cast<std::uint32_t>(r + 1);
        return n;
    }

    // Takes the rows, address, speed, acceleration and back of motor m into `edit`; false (with
    // a message) when one is refused.
    bool StoreRows(Q9Model& edit, int m) {
        // Runs before the setters, so a value that is not finite is reported with its row number
        // and `edit` is still untouched.
        for (int r = 0; r < Rows(); ++r)
            if (!std::isfinite(values_[r])) {
                Refuse("The value of position " + std::to_string(r + 1) + " is not a number");
                return false;
            }
        // Stops at the first refusal, which may leave `edit` partly filled; the caller has to
        // discard it on false. Names go back as shown, so a value displayed for an unnamed
        // position becomes its name.
        bool ok = edit.Set(Q9Field::Address, m, address_) && edit.Set(Q9Field::Speed, m, speed_) &&
                  edit.Set(Q9Field::Acceleration, m, acc_) && edit.Set(Q9Field::Back, m, back_);
        for (int r = 0; r < Rows() && ok; ++r)
            ok = edit.SetPositionName(r, m, names_[r]) && edit.SetPositionValue(r, m, values_[r]) &&
                 edit.SetPositionStep(r, m, steps_[r]);
        if (!ok) Refuse(edit.Refusal());
        return ok;
    }

    // A row's edits and "Go" follow its check; checking a row checks those above it, unchecking
    // it unchecks those below.
    void RowRule(int row, bool on) {
        // With five rows, checking row index 2 also checks 0 and 1 and leaves 3 and 4 alone;
        // unchecking it also clears 3 and 4 and leaves 0 and 1. The checked rows thus stay one
        // block from the top, which InUse depends on.
        for (int r = 0; r < Rows(); ++r) {
            if (on && r < row) SetCheck(rows_[r].check, true);
            if (!on && r > row) SetCheck(rows_[r].check, false);
        }
        SetCheck(rows_[row].check, on);
        EnableRows();
    }
    void EnableRows() {
        for (const RowIds& r : rows_) {
            // The box must be enabled as well as checked: the commutation page disables the boxes
            // when "Present" is off, and the rows then have to follow whatever their checks say.
            const bool on = Checked(r.check) && IsItemEnabled(r.check);
            for (int id : {r.name, r.value, r.step, r.go})
                EnableItem(id, on);
        }
    }
    // An id without a control counts as disabled.
    bool IsItemEnabled(int id) const {
        const QWidget* w = GetDlgItem(id);
        return w && ui::IsWindowEnabled(w);
    }

    virtual std::string MotorName() const = 0;
    virtual std::uint32_t GoFlags(int row) const = 0;

    // UpdateData(true) reads the whole page, so an unreadable text in any exchanged field stops
    // the move, not just one in this row. The values reach the members but not the controller.
    void Go(int row) {
        // The step as typed; the kernel refuses (and reports) a step outside the limits.
        if (!UpdateData(true)) return;
        if (IHostKernel* k = sdk::Kernel())
            Unheeded(
                k,
                k->MoveMotor(MotorName().c_str(), static_cast<double>(steps_[row]), nullptr, GoFlags(row), 0),
                "the user's move, told by the kernel");
    }

    std::vector<RowIds> rows_;
    // Copies of one motor's settings: LoadRows fills them from the controller, the exchange
    // refreshes them from the controls, StoreRows writes them out.
    unsigned address_ = 0, speed_ = 0, acc_ = 0, back_ = 0;
    std::string names_[kPositions];
    double values_[kPositions] = {};
    unsigned steps_[kPositions] = {};
    bool inUse_[kPositions] = {};
};

// ---- commutation page -------------------------------------------------------------------------

const std::vector<RowIds> kCommutationRows = {{4186, 4198, 4192, 4182, 4004},
                                              {4187, 4199, 4193, 4185, 4005},
                                              {4188, 4200, 4194, 4010, 4006},
                                              {4189, 4201, 4196, 4011, 4007},
                                              {4190, 4202, 4197, 4009, 4008}};

// Edits one motor at a time, picked from a list. shown_ is the name of the motor the members
// describe and motor_ its table index; they are empty and -1 until a motor has been loaded.
class CommutationPage : public RowsPage {
public:
    CommutationPage() : RowsPage(kCommutationPage, kCommutationRows) {}

    bool OnCommand(int id, int code) override {
        if (id == 4034) {
            // Other notifications from the list are swallowed, so just a changed selection reaches
            // Choose.
            if (code == ui::CBN_SELCHANGE && ready_) Choose();
            return true;
        }
        if (id == 4045) {
            if (ready_) PresentRule();
            return true;
        }
        return RowsPage::OnCommand(id, code);
    }

protected:
    bool Load() override {
        const CControllerQ9* c = FindController();
        if (!c) return false;
        QWidget* list = GetDlgItem(4034);
        ui::ResetContent(list);
        // Commutation motors (types above 9) in table order; the filter has its own page.
        for (int m = 0; m < kChannels; ++m)
            if (c->GetU(Q9Field::MotorType, m) > 9 && c->ChannelName(m) != "Filter")
                ui::AddItem(list, c->ChannelName(m));
        // A table without commutation motors is no failure: the page is ready with shown_ empty,
        // and Store then succeeds without writing.
        if (ui::GetItemCount(list) == 0) return true;
        ui::SetCurSel(list, 0);
        return LoadMotor(ui::GetItemText(list, 0));
    }

    void DoDataExchange(ui::DataExchange& dx) override {
        RowsPage::DoDataExchange(dx);
        dx.Check(4045, present_);
        dx.Text(4017, commutationName_);
    }

    void Enable() override { PresentRule(); }

    // Without a motor shown there is nothing to save, so OK simply closes the page.
    bool Store() override { return shown_.empty() || StoreMotor(); }

    std::string MotorName() const override { return shown_; }
    std::uint32_t GoFlags(int row) const override { return row == 0 ? kStartAtOnce : 0; }

private:
    // The table entries of that name (the last one is shown).
    std::vector<int> Motors(const std::string& name) const {
        std::vector<int> out;
        if (const CControllerQ9* c = FindController())
            for (int m = 0; m < kChannels; ++m)
                if (c->ChannelName(m) == name) out.push_back(m);
        return out;
    }

    bool LoadMotor(const std::string& name) {
        const std::vector<int> ms = Motors(name);
        CControllerQ9* c = FindController();
        if (ms.empty() || !c) return false;
        const int m = ms.back();
        // A two-position motor has two positions, whatever the table said.
        if (c->GetU(Q9Field::MotorType, m) == 11) (void)c->Set(Q9Field::NbPositions, m, 2);
        if (!LoadRows(m)) return false;
        shown_ = name;
        motor_ = m;
        present_ = c->GetU(Q9Field::Present, m) != 0;
        commutationName_ = c->Commutation(m);
        return true;
    }

    bool StoreMotor() {
        CControllerQ9* c = FindController();
        if (!c) return false;
        present_ = Checked(4045);
        const std::uint32_t inUse = InUse();
        // Every motor of the name is taken into a copy first: a refused value stores nothing.
        Q9Model edit = *c;
        for (int m : Motors(shown_)) {
            // Refuse has already been called inside StoreRows when it fails, so no second message
            // is given here.
            if (!StoreRows(edit, m)) return false;
            // The count is written just for a present motor. Clearing "Present" also clears the
            // row boxes, so InUse is 0 then; skipping the write keeps a stored count of 3, and
            // PresentRule can restore the three rows when the box is ticked again.
            if ((present_ && !edit.Set(Q9Field::NbPositions, m, inUse)) ||
                !edit.Set(Q9Field::Present, m, present_ ? 1 : 0) ||
                !edit.SetCommutation(m, commutationName_)) {
                Refuse(edit.Refusal());
                return false;
            }
        }
        c->Apply(edit);
        return true;
    }

    // The motor chosen in the list: the one shown until now is stored first; when it is
    // refused the list goes back to it.
    void Choose() {
        QWidget* list = GetDlgItem(4034);
        const int sel = ui::GetCurSel(list);
        if (sel < 0) return;
        // Must come before LoadMotor, which overwrites the members with the new motor's values.
        // With shown_ empty there is no earlier motor to save.
        if (!shown_.empty() && (!UpdateData(true) || !StoreMotor())) {
            ui::SetCurSel(list, ui::FindStringExact(list, shown_));
            return;
        }
        if (!LoadMotor(ui::GetItemText(list, sel))) return;
        // The exchange comes first because PresentRule reads the state of box 4045, which the
        // exchange sets.
        UpdateData(false);
        PresentRule();
    }

    // The motor's edits and rows follow "Present"; checked, the rows follow NbPositions.
    void PresentRule() {
        const bool on = Checked(4045);
        for (int id : {4046, 4049, 4047, 4048, 4017})
            EnableItem(id, on);
        // The boxes are enabled or disabled before any RowRule call, since EnableRows looks at
        // their enabled state.
        for (const RowIds& r : rows_)
            EnableItem(r.check, on);
        if (on) {
            const CControllerQ9* c = FindController();
            const std::uint32_t n = c && motor_ >= 0 ? c->GetU(Q9Field::NbPositions, motor_) : 0;
            if (n == 0) {
                RowRule(0, false);
            } else if (n <= static_cast<std::uint32_t>(Rows())) {
                // For a count of 3 among five rows, the first call checks rows 1 to 3 and the
                // second clears 4 and 5. With all rows in use there is no row below to clear. A
                // count above the number of rows matches neither branch and leaves the boxes as
                // the exchange set them.
                RowRule(static_cast<int>(n) - 1, true);
                if (n < static_cast<std::uint32_t>(Rows())) RowRule(static_cast<int>(n), false);
            }
        } else {
            RowRule(0, false);
        }
        // Needed for the case where no RowRule call ran, and harmless after one.
        EnableRows();
    }

    std::string shown_, commutationName_;
    int motor_ = -1;
    bool present_ = false;
};

// ---- filter page ------------------------------------------------------------------------------

const std::vector<RowIds> kFilterRows = {{4198, 4012, 4192, 4191, 4004}, {4199, 4013, 4193, 4200, 4005},
                                         {4204, 4014, 4194, 4201, 4006}, {4205, 4015, 4196, 4202, 4007},
                                         {4206, 4016, 4197, 4203, 4008}, {4209, 4017, 4208, 4207, 4009}};

// The simplest use of the rows: one fixed motor, no list and no "Present" box, so the count from
// the check boxes is stored unconditionally, including 0.
class FilterPage : public RowsPage {
public:
    FilterPage() : RowsPage(kFilterPage, kFilterRows) {}

protected:
    bool Load() override { return LoadRows(kFilter); }
    // Works from the check boxes, so it relies on the exchange having set them first, as
    // OnInitDialog does.
    void Enable() override { EnableRows(); }
    bool Store() override {
        CControllerQ9* c = FindController();
        if (!c) return false;
        Q9Model edit = *c;
        if (!StoreRows(edit, kFilter)) return false;
        if (!edit.Set(Q9Field::NbPositions, kFilter, InUse())) {
            Refuse(edit.Refusal());
            return false;
        }
        c->Apply(edit);
        return true;
    }
    std::string MotorName() const override { return "Filter"; }
    std::uint32_t GoFlags(int) const override { return kStartAtOnce; }
};

// ---- laser page -------------------------------------------------------------------------------

struct LaserIds {
    int name, wave, check, notch, go;
};
// Indexed by laser, 0 to 3; the same index selects the laser's entry in the position table and in
// LaserActive.
constexpr LaserIds kLasers[4] = {{4183, 4041, 4182, 4198, 4003},
                                 {4184, 4042, 4185, 4199, 4004},
                                 {4186, 4043, 4187, 4200, 4005},
                                 {4188, 4044, 4189, 4201, 4006}};

// Does not use the chained rows: lasers are switched on and off independently, so laser 3 can be
// active while 1 and 2 are not.
class LaserPage : public Q9Page {
public:
    LaserPage() : Q9Page(kLaserPage) {}

    bool OnCommand(int id, int code) override {
        for (int k = 0; k < 4; ++k) {
            // Changes the enabled state alone; the new check reaches the controller through Store.
            if (id == kLasers[k].check) {
                if (ready_) EnableLaser(k, Checked(id));
                return true;
            }
            if (id == kLasers[k].go) {
                // The notch step as typed, moved in the kernel's next idle cycle.
                if (ready_ && UpdateData(true))
                    if (IHostKernel* kernel = sdk::Kernel())
                        Unheeded(kernel,
                                 kernel->MoveMotor("Laser", static_cast<double>(steps_[k]), nullptr, 0, 0),
                                 "the user's move, told by the kernel");
                return true;
            }
        }
        return Q9Page::OnCommand(id, code);
    }

protected:
    bool Load() override {
        const CControllerQ9* c = FindController();
        if (!c) return false;
        for (int k = 0; k < 4; ++k) {
            names_[k] = c->PositionName(k, kLaser);
            waves_[k] = c->PositionValue(k, kLaser);
            steps_[k] = c->PositionStep(k, kLaser);
            active_[k] = c->GetU(Q9Field::LaserActive, k);
        }
        return true;
    }
    // The check boxes are not exchanged: Enable sets them from active_, and Store reads them from
    // the controls.
    void DoDataExchange(ui::DataExchange& dx) override {
        for (int k = 0; k < 4; ++k) {
            dx.Text(kLasers[k].name, names_[k]);
            dx.Text(kLasers[k].wave, waves_[k]);
            dx.Text(kLasers[k].notch, steps_[k]);
        }
    }
    void Enable() override {
        // Active lasers are checked; an inactive one (0) has its edits disabled; any other
        // value leaves the box unchecked with the edits enabled.
        for (int k = 0; k < 4; ++k) {
            // Two tests on the same number: 1 gives a checked box with open edits, 0 an unchecked
            // box with closed edits, and 2 would give an unchecked box with open edits.
            SetCheck(kLasers[k].check, active_[k] == 1);
            EnableLaser(k, active_[k] != 0);
        }
    }
    bool Store() override {
        // All wavelengths are checked before the controller is looked up, inactive lasers
        // included.
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(waves_[k])) {
                Refuse("The wavelength of laser " + std::to_string(k + 1) + " is not a number");
                return false;
            }
        CControllerQ9* c = FindController();
        if (!c) {
            Refuse("Controller.Q9 is not available");
            return false;
        }
        // The loop can stop at any laser; because it fills a copy, the lasers already taken do not
        // reach the controller in that case.
        Q9Model edit = *c;
        for (int k = 0; k < 4; ++k)
            if (!edit.Set(Q9Field::LaserActive, k, Checked(kLasers[k].check) ? 1 : 0) ||
                !edit.SetPositionName(k, kLaser, names_[k]) || !edit.SetPositionValue(k, kLaser, waves_[k]) ||
                !edit.SetPositionStep(k, kLaser, steps_[k])) {
                Refuse(edit.Refusal());
                return false;
            }
        c->Apply(edit);
        return true;
    }

private:
    void EnableLaser(int k, bool on) {
        for (int id : {kLasers[k].name, kLasers[k].wave, kLasers[k].notch})
            EnableItem(id, on);
    }
    std::string names_[4];
    double waves_[4] = {};
    unsigned steps_[4] = {};
    std::uint32_t active_[4] = {};
};

// 0 is the commutation page, 1 the filter page and 2 the laser page; `which` must stay in that
// range, as the index is not checked. Separate slots let the three pages be open together.
std::unique_ptr<Q9Page>& Slot(int which) {
    static std::unique_ptr<Q9Page> pages[3];
    return pages[which];
}

// The ids count up from 4046, so the label order has to match RowsPage::DoDataExchange: 4046
// address, 4047 speed, 4048 acceleration, 4049 back. The columns start at 8, 78, 148 and 218.
void AddMotorEdits(DialogTemplate& t, int y) {
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    const char* labels[4] = {"Address", "Speed", "Acceleration", "Back"};
    for (int i = 0; i < 4; ++i) {
        t.controls.push_back(Ctl(S, ControlKind::Static, labels[i], {8 + 70 * i, y, 60, 10}));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(4046 + i), ControlKind::Edit, "",
                                 {8 + 70 * i, y + 11, 60, 12}, WS_TABSTOP));
    }
}

void AddRows(DialogTemplate& t, const std::vector<RowIds>& rows, int y, const char* nameLabel,
             const char* stepLabel, const char* presLabel) {
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    t.controls.push_back(Ctl(S, ControlKind::Static, nameLabel, {24, y, 70, 10}));
    t.controls.push_back(Ctl(S, ControlKind::Static, "Value", {98, y, 50, 10}));
    t.controls.push_back(Ctl(S, ControlKind::Static, stepLabel, {152, y, 50, 10}));
    t.controls.push_back(Ctl(S, ControlKind::Static, presLabel, {206, y, 24, 10}));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Rows begin 12 below the headings and are 16 apart: the commutation page passes y = 68,
        // so its five rows start at 80, 96, 112, 128 and 144.
        const int ry = y + 12 + 16 * static_cast<int>(r);
        t.controls.push_back(Ctl(S, ControlKind::Static, std::to_string(r + 1), {8, ry + 2, 12, 10}));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(rows[r].name), ControlKind::Edit, "",
                                 {24, ry, 70, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(rows[r].value), ControlKind::Edit, "",
                                 {98, ry, 50, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(rows[r].step), ControlKind::Edit, "",
                                 {152, ry, 50, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(rows[r].check), ControlKind::CheckBox, "",
                                 {210, ry, 14, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(rows[r].go), ControlKind::Button, "Go",
                                 {232, ry, 30, 12}, WS_TABSTOP));
    }
}

} // namespace

bool OpenCommutationPage(WindowHandle parent) {
    return OpenPage(Slot(0), std::make_unique<CommutationPage>(), parent);
}
bool OpenFilterPage(WindowHandle parent) {
    return OpenPage(Slot(1), std::make_unique<FilterPage>(), parent);
}
bool OpenLaserPage(WindowHandle parent) {
    return OpenPage(Slot(2), std::make_unique<LaserPage>(), parent);
}

DialogTemplate CommutationPageTemplate() {
    DialogTemplate t;
    t.id = kCommutationPage;
    t.width = 280;
    t.height = 200;
    t.style = WS_CHILD;
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    // CBS_DROPDOWNLIST lets the user pick a motor but not type one, so a selected text is one that
    // Load put in the list. As with Win32 combo boxes, the height of 60 includes the opened list.
    t.controls = {
        Ctl(S, ControlKind::Static, " Motor :", {8, 8, 40, 10}),
        Ctl(4034, ControlKind::ComboBox, "", {50, 6, 100, 60}, WS_TABSTOP | CBS_DROPDOWNLIST),
        Ctl(4045, ControlKind::CheckBox, "", {156, 6, 14, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Commutation Name :", {8, 24, 80, 10}),
        Ctl(4017, ControlKind::Edit, "", {90, 22, 100, 12}, WS_TABSTOP),
    };
    AddMotorEdits(t, 40);
    AddRows(t, kCommutationRows, 68, "Pos. Name", "Step", "Pres");
    // 1 and 2 are the standard dialog ids of OK and Cancel.
    t.controls.push_back(Ctl(1, ControlKind::Button, "OK", {60, 176, 50, 14}, WS_TABSTOP));
    t.controls.push_back(Ctl(2, ControlKind::Button, "Cancel", {130, 176, 50, 14}, WS_TABSTOP));
    return t;
}

DialogTemplate FilterPageTemplate() {
    DialogTemplate t;
    t.id = kFilterPage;
    t.width = 280;
    t.height = 190;
    t.style = WS_CHILD;
    AddMotorEdits(t, 6);
    // The same id table builds the controls here and drives FilterPage, so a row added to
    // kFilterRows appears in both. Six rows from y = 34 end at 138, clear of the buttons at 170.
    AddRows(t, kFilterRows, 34, "Name", "Position", "Pres.");
    t.controls.push_back(Ctl(1, ControlKind::Button, "OK", {60, 170, 50, 14}, WS_TABSTOP));
    t.controls.push_back(Ctl(2, ControlKind::Button, "Cancel", {130, 170, 50, 14}, WS_TABSTOP));
    return t;
}

DialogTemplate LaserPageTemplate() {
    DialogTemplate t;
    t.id = kLaserPage;
    t.width = 300;
    t.height = 110;
    t.style = WS_CHILD;
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    t.controls = {
        Ctl(S, ControlKind::Static, "Name :", {50, 6, 60, 10}),
        Ctl(S, ControlKind::Static, "Wave Length", {114, 6, 50, 10}),
        Ctl(S, ControlKind::Static, "Notch :", {190, 6, 50, 10}),
    };
    const char* labels[4] = {"Laser 1 :", "Laser 2 :", "Laser 3 :", "Laser 4"};
    for (int k = 0; k < 4; ++k) {
        // The four rows start at 18, 34, 50 and 66 and end at 78, above the buttons at 88.
        const int y = 18 + 16 * k;
        t.controls.push_back(Ctl(S, ControlKind::Static, labels[k], {8, y + 2, 40, 10}));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(kLasers[k].name), ControlKind::Edit, "",
                                 {50, y, 60, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(kLasers[k].wave), ControlKind::Edit, "",
                                 {114, y, 50, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(kLasers[k].check), ControlKind::CheckBox, "",
                                 {170, y, 14, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(kLasers[k].notch), ControlKind::Edit, "",
                                 {190, y, 50, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(static_cast<std::uint32_t>(kLasers[k].go), ControlKind::Button, "Go",
                                 {246, y, 30, 12}, WS_TABSTOP));
    }
    t.controls.push_back(Ctl(1, ControlKind::Button, "OK", {80, 88, 50, 14}, WS_TABSTOP));
    t.controls.push_back(Ctl(2, ControlKind::Button, "Cancel", {150, 88, 50, 14}, WS_TABSTOP));
    return t;
}

} // namespace qor::q9
