// The base of the module's pages, and the spectrograph (4007) and grating (4013) pages.
#include "pages.h"

#include <cmath>
#include <cstdio>

#include <QWidget>

#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q9 {

using namespace os::res;

// Builds, opens and saves two modeless settings dialogs that edit the parameters of the
// "Controller.Q9" kernel object. On opening, Load copies the parameters into members, the data
// exchange shows them and Enable sets which controls can be used. OK runs the other way: the
// exchange reads the controls, Store checks the members, puts them into a copy of the model and
// applies that copy once no setter has refused. The controller is looked up again at each step, so
// no page keeps a pointer to it. Each kind has a static slot that owns its one instance.
DialogControl Ctl(std::uint32_t id, ControlKind kind, std::string caption, DialogRect r,
                  std::uint32_t style) {
    DialogControl c;
    c.id = id;
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    // WS_VISIBLE and WS_CHILD are added here, so the templates pass just the extra bits, such as
    // WS_TABSTOP.
    c.style = style | WS_VISIBLE | WS_CHILD;
    return c;
}

// A negative result and a null object both count as "not there". The lookup by name runs on each
// call, so callers test the result every time instead of relying on an earlier success.
CControllerQ9* FindController() {
    IHostKernel* k = sdk::Kernel();
    IQorObject* o = nullptr;
    if (!k || k->FindObject("Controller.Q9", nullptr, &o, nullptr, nullptr) < 0 || !o) return nullptr;
    return static_cast<CControllerQ9*>(o);
}

// Fails like FindController, then asks the kernel for the address of the parameter. The caller
// casts the untyped pointer, so `type` has to agree with that cast: PARAM_UINT32 goes with
// std::uint32_t. A write through the pointer bypasses the setters of Q9Model and their refusals.
void* ObjectParam(const char* object, const char* name, std::uint32_t type) {
    IHostKernel* k = sdk::Kernel();
    IQorObject* o = nullptr;
    if (!k || k->FindObject(object, nullptr, &o, nullptr, nullptr) < 0 || !o) return nullptr;
    void* p = nullptr;
    if (k->GetParam(o, name, &p, type, nullptr, nullptr, 0) < 0) return nullptr;
    return p;
}

// A handle that resolves to a widget makes the page its child; otherwise the page is created on
// its own. The result lets OpenPage drop a page whose window could not be made.
bool Q9Page::Open(WindowHandle parent) {
    QWidget* owner = ui::toWidget(parent);
    const bool built = owner ? CreateChild(owner) : Create(true);
    if (built) ui::ShowWindow(window(), true);
    return built;
}

// The order is fixed: Load fills the members, UpdateData(false) writes them to the controls, and
// Enable comes last because some pages derive the enabled state from check boxes the exchange has
// just set. When Load fails the exchange still runs and shows what the members hold.
bool Q9Page::OnInitDialog() {
    ready_ = Load();
    UpdateData(false);
    if (!ready_) {
        // findChildren walks the whole widget tree; the parent test keeps to the page's own
        // controls, whose inner widgets follow their parent's enabled state in Qt.
        for (QWidget* w : window()->findChildren<QWidget*>())
            if (w->parentWidget() == window()) ui::EnableWindow(w, false);
        ui::PromptService::messageBox(window(), "Controller.Q9 is not available", "Q9 Error",
                                      ui::MB_OK | ui::MB_ICONERROR);
        return true;
    }
    Enable();
    return true;
}

// The tests run left to right and each needs the one before: ready_ says that the members came
// from the controller, UpdateData(true) refills them from the controls, Store checks and saves
// them. The first false leaves the page open.
void Q9Page::OnOK() {
    // A text that is no number is refused with a message and nothing is stored.
    if (!ready_ || !UpdateData(true) || !Store()) return;
    ui::Dialog::OnOK();
    // Takes down the window but not the Q9Page object, which its slot still owns.
    DestroyWindow();
}

// Neither the exchange nor Store runs, so what was typed since the last store is dropped. Values
// already applied, for instance by switching gratings, stay in the controller.
void Q9Page::OnCancel() {
    ui::Dialog::OnCancel();
    DestroyWindow();
}

void Q9Page::EnableItem(int id, bool on) {
    if (QWidget* w = GetDlgItem(id)) ui::EnableWindow(w, on);
}
// State 1 alone counts as checked; any other value the query returns reads as false.
bool Q9Page::Checked(int id) const {
    return ui::IsDlgButtonChecked(window(), id) == 1;
}
void Q9Page::SetCheck(int id, bool on) {
    ui::CheckDlgButton(window(), id, on ? 1 : 0);
}
void Q9Page::Refuse(const std::string& text) {
    ui::PromptService::messageBox(window(), text, "Q9 Error", ui::MB_OK | ui::MB_ICONERROR);
}

// The assignment destroys the slot's previous page before the new one opens, and a failed Open
// empties the slot without bringing the old page back. `page` must not be null, since it is used
// right after the move.
bool OpenPage(std::unique_ptr<Q9Page>& slot, std::unique_ptr<Q9Page> page, WindowHandle parent) {
    slot = std::move(page);
    if (!slot->Open(parent)) {
        slot.reset();
        return false;
    }
    return true;
}

namespace {

// ---- spectrograph page ------------------------------------------------------------------------

constexpr std::uint32_t kSpectroPage = 4007, kGratingPage = 4013;
// Parallel tables indexed by grating, 0 to 3. The ids are unevenly spaced (4073, 4074, 4084, 4089)
// and cannot be computed from the row, so the template, the exchange and Enable all go through
// these tables.
constexpr int kNameIds[4] = {4073, 4074, 4084, 4089}, kOffsetIds[4] = {4069, 4075, 4085, 4090},
              kKoeffIds[4] = {4070, 4076, 4086, 4091}, kLimitIds[4] = {4071, 4077, 4087, 4092};

class SpectrographPage : public Q9Page {
public:
    SpectrographPage() : Q9Page(kSpectroPage) {}

    bool OnCommand(int id, int code) override {
        if (id == 4035) {
            // Reads the box itself, because fixed_ still holds the state of the last exchange when
            // the click arrives.
            EnableItem(4036, Checked(4035));
            return true;
        }
        return Q9Page::OnCommand(id, code);
    }

protected:
    bool Load() override {
        const CControllerQ9* c = FindController();
        // This parameter belongs to another object and may be missing while the controller is
        // there. The page then opens with the box unchecked, and Write skips the parameter.
        const auto* init =
            static_cast<const std::uint32_t*>(ObjectParam("Commander.Q9", "InitOnStartup", PARAM_UINT32));
        if (!c) return false;
        address_ = c->GetU(Q9Field::Address, kSpectro);
        speed_ = c->GetU(Q9Field::Speed, kSpectro);
        acc_ = c->GetU(Q9Field::Acceleration, kSpectro);
        back_ = c->GetU(Q9Field::Back, kSpectro);
        minInit_ = c->GetU(Q9Field::MinInitSpeed);
        maxInit_ = c->GetU(Q9Field::MaxInitSpeed);
        for (int r = 0; r < 4; ++r) {
            names_[r] = c->PositionName(r, kGrating);
            offsets_[r] = c->PositionStep(r, kGrating);
            koeff_[r] = c->Get(Q9Field::SpectroKoeff, r);
            limits_[r] = c->GetU(Q9Field::SpectroLimits, r);
        }
        simulation_ = c->GetU(Q9Field::Simulation) != 0;
        fixed_ = c->GetU(Q9Field::FixedSpectro) != 0;
        fixedValue_ = c->Get(Q9Field::FixedSpectroValue);
        // The raw number is kept beside the bool so that Write can tell a changed box from an
        // untouched one: a stored 2 gives init_ true and initStored_ 2.
        initStored_ = init ? *init : 0;
        init_ = initStored_ != 0;
        gratings_ = c->GetU(Q9Field::NbPositions, kGrating);
        return true;
    }

    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(4095, address_);
        dx.Text(4093, speed_);
        dx.Text(4094, acc_);
        dx.Text(4100, back_);
        dx.Text(4096, minInit_);
        dx.Text(4097, maxInit_);
        for (int r = 0; r < 4; ++r) {
            // The grating names are static labels here, so they are written out but never read
            // back.
            if (!dx.saving()) ui::SetDlgItemText(window(), kNameIds[r], names_[r]);
            dx.Text(kOffsetIds[r], offsets_[r]);
            dx.Text(kKoeffIds[r], koeff_[r]);
            dx.Text(kLimitIds[r], limits_[r]);
        }
        dx.Check(4218, simulation_);
        dx.Check(4035, fixed_);
        dx.Text(4036, fixedValue_);
        dx.Check(4219, init_);
    }

    void Enable() override {
        // Offset and Koeff of the gratings that are not fitted are disabled; Limit stays.
        for (int r = 0; r < 4; ++r) {
            // gratings_ is a count: with 2 fitted, rows 0 and 1 are enabled and rows 2 and 3
            // disabled.
            EnableItem(kOffsetIds[r], static_cast<int>(gratings_) > r);
            EnableItem(kKoeffIds[r], static_cast<int>(gratings_) > r);
        }
        EnableItem(4036, fixed_);
    }

    // All four rows are tested, the disabled ones too, and the fixed value is tested even when its
    // box is off. isfinite is needed beside the comparison with 0 because NaN and infinity both
    // differ from 0.
    bool Store() override {
        // The conversions divide by the coefficient: 0 (or no number) is refused.
        for (int r = 0; r < 4; ++r)
            if (koeff_[r] == 0 || !std::isfinite(koeff_[r])) {
                Refuse("The coefficient of grating " + std::to_string(r + 1) + " cannot be 0");
                return false;
            }
        if (!std::isfinite(fixedValue_)) {
            Refuse("The fixed spectrograph value is not a number");
            return false;
        }
        if (!Write()) return false;
        return true;
    }

private:
    bool Write() {
        CControllerQ9* c = FindController();
        auto* init = static_cast<std::uint32_t*>(ObjectParam("Commander.Q9", "InitOnStartup", PARAM_UINT32));
        if (!c) {
            Refuse("Controller.Q9 is not available");
            return false;
        }
        // Every value is taken into a copy first: a refused one leaves the controller as it was.
        Q9Model edit = *c;
        // The && chain stops at the first refusal and the loop below does not start after one, so
        // Refusal() explains the value that was turned down.
        bool ok =
            edit.Set(Q9Field::FixedSpectro, fixed_ ? 1 : 0) &&
            edit.Set(Q9Field::FixedSpectroValue, fixedValue_) && edit.Set(Q9Field::MinInitSpeed, minInit_) &&
            edit.Set(Q9Field::MaxInitSpeed, maxInit_) && edit.Set(Q9Field::Address, kSpectro, address_) &&
            edit.Set(Q9Field::Speed, kSpectro, speed_) && edit.Set(Q9Field::Acceleration, kSpectro, acc_) &&
            edit.Set(Q9Field::Back, kSpectro, back_) && edit.Set(Q9Field::Simulation, simulation_ ? 1 : 0);
        for (int r = 0; r < 4 && ok; ++r)
            ok = edit.Set(Q9Field::SpectroLimits, r, limits_[r]) &&
                 edit.Set(Q9Field::SpectroKoeff, r, koeff_[r]) &&
                 edit.SetPositionStep(r, kGrating, offsets_[r]);
        // Both writes, to InitOnStartup and to the controller, come after this return, so a
        // refusal changes neither object. With 2 stored, a box left checked keeps 2 and a cleared
        // one writes 0; with 0 stored, ticking it writes 1.
        if (!ok) {
            Refuse(edit.Refusal());
            return false;
        }
        // A start-up mode other than 0 and 1 is kept while the check box is left as it was.
        if (init && init_ != (initStored_ != 0)) *init = init_ ? 1 : 0;
        c->Apply(edit);
        return true;
    }

    unsigned address_ = 0, speed_ = 0, acc_ = 0, back_ = 0, minInit_ = 0, maxInit_ = 0, gratings_ = 0,
             initStored_ = 0;
    std::string names_[4];
    unsigned offsets_[4] = {}, limits_[4] = {};
    double koeff_[4] = {}, fixedValue_ = 0;
    bool simulation_ = false, fixed_ = false, init_ = false;
};

// ---- grating page -----------------------------------------------------------------------------

constexpr int kRadioIds[4] = {4004, 4052, 4053, 4054};

// Shows one grating at a time in a single set of controls; k_ is the index, 0 to 3, of the grating
// the members describe.
class GratingPage : public Q9Page {
public:
    GratingPage() : Q9Page(kGratingPage) {}

    bool OnCommand(int id, int code) override {
        for (int g = 0; g < 4; ++g)
            if (id == kRadioIds[g]) {
                Switch(g);
                return true;
            }
        if (id == 4045) {
            if (!ready_) return true;
            // The click changes the controller at once, without waiting for OK. Gratings are
            // counted, not flagged one by one: on the third (k_ = 2) ticking sets the count to 3
            // and clearing sets it to 2. The count therefore also decides whether the gratings
            // above are present, which Show tests as k < count.
            const bool present = Checked(4045);
            if (CControllerQ9* c = FindController())
                (void)c->Set(Q9Field::NbPositions, kGrating, present ? k_ + 1 : k_);
            EnableRow(present);
            return true;
        }
        return Q9Page::OnCommand(id, code);
    }

protected:
    bool Load() override { return Show(0); }

    void DoDataExchange(ui::DataExchange& dx) override {
        dx.Text(4055, density_);
        dx.Text(4056, name_);
        dx.Check(4045, present_);
        dx.Text(4057, angle_);
        dx.Text(4058, focal_);
        dx.Text(4060, gamma_);
        dx.Text(4059, central_);
        dx.Check(6087, inv_);
    }

    // Setting all four radio buttons from k_ also puts the mark back after a refused switch, when
    // the click has already moved it.
    void Enable() override {
        for (int g = 0; g < 4; ++g)
            SetCheck(kRadioIds[g], g == k_);
        EnableRow(present_);
    }

    bool Store() override {
        // The grating equation divides by the density and by cos(angle).
        Grating g;
        // A trial conversion at step 0 serves as the check of density and angle. The coefficient
        // is set to 1 so that it cannot be the cause of a failure, and the result in v is not
        // used.
        g.G = density_;
        g.angle = angle_;
        g.koeff = 1;
        double v = 0;
        if (!GratingStepToValue(g, 0, &v) || !std::isfinite(focal_) || !std::isfinite(gamma_)) {
            Refuse("Grating " + std::to_string(k_ + 1) +
                   ": the density cannot be 0 and the angle cannot be 90 degrees");
            return false;
        }
        CControllerQ9* c = FindController();
        if (!c) {
            Refuse("Controller.Q9 is not available");
            return false;
        }
        // An empty name is the whole part of the density.
        std::string name = name_;
        if (name.empty()) {
            char buffer[32];
            // The cast cuts off the fraction: a density of 1200.7 gives the name "1200".
            std::snprintf(buffer, sizeof buffer, "%i", static_cast<int>(density_));
            name = buffer;
        }
        Q9Model edit = *c;
        // CentralPixel and InvSpectrum take no index: they are shared by the four gratings, so a
        // change made here shows on the others too.
        if (!edit.SetPositionValue(k_, kGrating, density_) || !edit.SetPositionName(k_, kGrating, name) ||
            !edit.Set(Q9Field::Angle, k_, angle_) || !edit.Set(Q9Field::Focal, k_, focal_) ||
            !edit.Set(Q9Field::Gamma, k_, gamma_) || !edit.Set(Q9Field::CentralPixel, central_) ||
            !edit.Set(Q9Field::InvSpectrum, inv_ ? 1 : 0)) {
            Refuse(edit.Refusal());
            return false;
        }
        name_ = name;
        c->Apply(edit);
        return true;
    }

private:
    // Returns before the first assignment when there is no controller, so k_ and the values keep
    // describing the same grating. Switch relies on this when it falls back.
    bool Show(int k) {
        const CControllerQ9* c = FindController();
        if (!c) return false;
        k_ = k;
        density_ = c->PositionValue(k, kGrating);
        name_ = c->PositionName(k, kGrating);
        angle_ = c->Get(Q9Field::Angle, k);
        focal_ = c->Get(Q9Field::Focal, k);
        gamma_ = c->Get(Q9Field::Gamma, k);
        central_ = c->GetU(Q9Field::CentralPixel);
        inv_ = c->GetU(Q9Field::InvSpectrum) != 0;
        present_ = static_cast<std::uint32_t>(k) < c->GetU(Q9Field::NbPositions, kGrating);
        return true;
    }

    // The grating shown is stored, then grating g shown; a refused grating stays shown.
    void Switch(int g) {
        if (!ready_) return;
        // The controls must be read and stored while k_ still names the old grating, since Show
        // then overwrites the same members with those of g.
        if (!UpdateData(true) || !Store() || !Show(g)) {
            Enable();
            return;
        }
        UpdateData(false);
        Enable();
    }

    // Gamma (4060), central pixel (4059) and the inversion box (6087) are left out and stay usable
    // for a grating that is not present.
    void EnableRow(bool on) {
        for (int id : {4055, 4056, 4057, 4058})
            EnableItem(id, on);
    }

    int k_ = 0;
    double density_ = 0, angle_ = 0, focal_ = 0, gamma_ = 0;
    std::string name_;
    unsigned central_ = 0;
    bool present_ = false, inv_ = false;
};

std::unique_ptr<Q9Page>& SpectroSlot() {
    static std::unique_ptr<Q9Page> page;
    return page;
}
std::unique_ptr<Q9Page>& GratingSlot() {
    static std::unique_ptr<Q9Page> page;
    return page;
}

} // namespace

bool OpenSpectrographPage(WindowHandle parent) {
    return OpenPage(SpectroSlot(), std::make_unique<SpectrographPage>(), parent);
}
bool OpenGratingPage(WindowHandle parent) {
    return OpenPage(GratingSlot(), std::make_unique<GratingPage>(), parent);
}

// The ids must be those SpectrographPage exchanges and enables. The labels can share IDC_STATIC
// because no code looks them up.
DialogTemplate SpectrographPageTemplate() {
    DialogTemplate t;
    t.id = kSpectroPage;
    t.width = 300;
    t.height = 190;
    t.style = WS_CHILD;
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    t.controls = {
        Ctl(S, ControlKind::Static, "Spectro :", {8, 6, 60, 10}),
        Ctl(S, ControlKind::Static, "Address", {8, 20, 40, 10}),
        Ctl(4095, ControlKind::Edit, "", {50, 18, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Speed", {100, 20, 40, 10}),
        Ctl(4093, ControlKind::Edit, "", {140, 18, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Acc", {190, 20, 30, 10}),
        Ctl(4094, ControlKind::Edit, "", {220, 18, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Back", {8, 36, 40, 10}),
        Ctl(4100, ControlKind::Edit, "", {50, 34, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Init Speed", {100, 36, 40, 10}),
        Ctl(S, ControlKind::Static, "min", {140, 36, 16, 10}),
        Ctl(4096, ControlKind::Edit, "", {158, 34, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "max", {204, 36, 16, 10}),
        Ctl(4097, ControlKind::Edit, "", {222, 34, 40, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Gratings :", {8, 54, 60, 10}),
        Ctl(S, ControlKind::Static, "Offset", {80, 54, 50, 10}),
        Ctl(S, ControlKind::Static, "Koeff", {140, 54, 50, 10}),
        Ctl(S, ControlKind::Static, "Limit", {200, 54, 50, 10}),
    };
    for (int r = 0; r < 4; ++r) {
        // Rows start at 68, 84, 100 and 116, so the last ends at 128, above the check boxes at
        // 136. The name is set 2 lower to centre its height of 10 on edits 12 high.
        const int y = 68 + 16 * r;
        t.controls.push_back(Ctl(kNameIds[r], ControlKind::Static, "", {8, y + 2, 66, 10}));
        t.controls.push_back(Ctl(kOffsetIds[r], ControlKind::Edit, "", {80, y, 54, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(kKoeffIds[r], ControlKind::Edit, "", {140, y, 54, 12}, WS_TABSTOP));
        t.controls.push_back(Ctl(kLimitIds[r], ControlKind::Edit, "", {200, y, 54, 12}, WS_TABSTOP));
    }
    t.controls.push_back(Ctl(4218, ControlKind::CheckBox, "Simulation", {8, 136, 80, 12}, WS_TABSTOP));
    t.controls.push_back(Ctl(4035, ControlKind::CheckBox, "Fixed Spectro", {8, 152, 80, 12}, WS_TABSTOP));
    t.controls.push_back(Ctl(4036, ControlKind::Edit, "", {92, 152, 54, 12}, WS_TABSTOP));
    t.controls.push_back(
        Ctl(4219, ControlKind::CheckBox, "Init motors on Startup", {8, 168, 120, 12}, WS_TABSTOP));
    return t;
}

DialogTemplate GratingPageTemplate() {
    DialogTemplate t;
    t.id = kGratingPage;
    t.width = 220;
    t.height = 170;
    t.style = WS_CHILD;
    const auto S = static_cast<std::uint32_t>(IDC_STATIC);
    // WS_GROUP on the first radio button and again on "Present" bounds the four buttons as one
    // group. The radio ids come from kRadioIds, whose index is the grating number that OnCommand
    // hands to Switch.
    t.controls = {
        Ctl(kRadioIds[0], ControlKind::RadioButton, "1", {8, 6, 24, 12}, WS_TABSTOP | WS_GROUP),
        Ctl(kRadioIds[1], ControlKind::RadioButton, "2", {36, 6, 24, 12}),
        Ctl(kRadioIds[2], ControlKind::RadioButton, "3", {64, 6, 24, 12}),
        Ctl(kRadioIds[3], ControlKind::RadioButton, "4", {92, 6, 24, 12}),
        Ctl(4045, ControlKind::CheckBox, "Present", {130, 6, 60, 12}, WS_TABSTOP | WS_GROUP),
        Ctl(S, ControlKind::Static, "Grating :", {8, 26, 60, 10}),
        Ctl(4055, ControlKind::Edit, "", {80, 24, 70, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Display Name :", {8, 42, 60, 10}),
        Ctl(4056, ControlKind::Edit, "", {80, 40, 70, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Angle :", {8, 58, 60, 10}),
        Ctl(4057, ControlKind::Edit, "", {80, 56, 70, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Focal :", {8, 74, 60, 10}),
        Ctl(4058, ControlKind::Edit, "", {80, 72, 70, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Gamma :", {8, 90, 60, 10}),
        Ctl(4060, ControlKind::Edit, "", {80, 88, 70, 12}, WS_TABSTOP),
        Ctl(S, ControlKind::Static, "Central Pixel :", {8, 106, 60, 10}),
        Ctl(4059, ControlKind::Edit, "", {80, 104, 70, 12}, WS_TABSTOP),
        Ctl(6087, ControlKind::CheckBox, "Inv Spectr.", {8, 122, 80, 12}, WS_TABSTOP),
        Ctl(1, ControlKind::Button, "OK", {40, 146, 50, 14}, WS_TABSTOP),
        Ctl(2, ControlKind::Button, "Cancel", {110, 146, 50, 14}, WS_TABSTOP),
    };
    return t;
}

} // namespace qor::q9
