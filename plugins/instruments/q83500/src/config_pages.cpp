/*
 * Builds the dialog templates of the configuration pages and runs those pages on the controller's
 * parameters. Opening a page copies values out of Params() into the controls. Saving works on a
 * private Q83500Params copy: a Reader parses the texts, the copy is filled once none is refused,
 * and Take hands it to the controller's Apply. The detector inversion bits lie outside those
 * parameters, in the "OptMode" array of the "Spectrometer" object, so they are written directly
 * and after Apply has accepted the rest. A refusal at either stage leaves the page open with its
 * texts.
 */
#include "config_pages.h"

#include <QWidget>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "commander.h"
#include "q83500.h"
#include "qor/os/text.h"
#include "qor/os/typed_number.h"
#include "qor/ui/field_label.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::q83500 {

namespace {
// Null when there is no kernel or the lookup fails; PlaceWindow below then does nothing, so a
// dialog still opens and closes without a commander.
IQorObject* Commander() {
    IQorObject* o = nullptr;
    if (!K() || Failed(K()->FindObject("Commander.Q83500", nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}
using os::res::ChildControl;
using os::res::ControlKind;
// Labels with this shared number cannot be told apart by GetDlgItem. A label that a page shows,
// hides or rewrites at run time therefore needs a number of its own, such as kStageMonoLabel or
// 6092.
constexpr int kStatic = static_cast<int>(os::res::IDC_STATIC);

// The cast drops the fraction towards zero, so 1799.9 gives "1799". Any 32-bit integer passes
// through the double unchanged.
std::string Int(double v) {
    return os::Format("%i", static_cast<int>(v));
}

// "OptMode" of "Spectrometer": entries 2d and 2d + 1 belong to detector d; bit 0 inverts.
std::vector<std::uint32_t>* OptMode() {
    // The result points at the object's own array, so a write through it takes effect at once and
    // cannot be refused or undone by Apply. The type flags asked for here must match the vector
    // type of the cast below. Null means no kernel, no spectrometer or no such parameter, and
    // callers test for it.
    IQorObject* s = nullptr;
    void* p = nullptr;
    if (!K() || Failed(K()->FindObject("Spectrometer", nullptr, &s, nullptr, nullptr)) || !s ||
        Failed(K()->GetParam(s, "OptMode", &p, PARAM_UINT32 | PARAM_ARRAY, nullptr, nullptr, 0)))
        return nullptr;
    return static_cast<std::vector<std::uint32_t>*>(p);
}
// A missing array or a missing entry reads as 0, which means not inverted.
std::uint32_t OptEntry(const std::vector<std::uint32_t>* v, std::size_t i) {
    return v && i < v->size() ? (*v)[i] : 0u;
}
// Entry i := `read` with bit 0 replaced; the array grows when shorter.
void SetOptBit(std::vector<std::uint32_t>* v, std::size_t i, std::uint32_t read, bool on) {
    // The old value comes in by value, so callers can read both entries of a detector before the
    // first write resizes the array. The other bits survive: 6 becomes 7 when switched on and
    // stays 6 when switched off.
    if (!v) return;
    // New entries between the old end and i are zero. Writing entry 3 of an empty array leaves
    // four entries, the first three reading as not inverted.
    if (v->size() <= i) v->resize(i + 1, 0);
    (*v)[i] = (read & ~1u) | (on ? 1u : 0u);
}

// Reads the texts of a page before anything is stored: the first text that is not a number
// refuses the whole save with the framework's message, and the controller keeps its values.
class Reader {
public:
    explicit Reader(const ui::Dialog& d) : d_(d) {}
    // A refused text returns 0 as a mere placeholder. Callers read all their fields first, ask
    // Refused(), and must not use the values when it says true.
    std::int32_t Integer(int id) {
        const std::string t = os::Trim(ui::GetWindowText(d_.GetDlgItem(id)));
        const std::optional<long long> v = os::ReadTypedInteger(t);
        // The range is tested in the wide type, before the narrowing cast below: 2147483647 passes
        // and 2147483648 is refused like a text that is no number.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) {
            Bad(id, 61712);
            return 0;
        }
        return static_cast<std::int32_t>(*v);
    }
    // Follows the same contract as Integer: the 0 returned for a refused text is not a value to
    // store.
    double Number(int id) {
        const auto v = os::ReadTypedNumber(ui::GetWindowText(d_.GetDlgItem(id)));
        if (!v) {
            Bad(id, 61713);
            return 0;
        }
        return *v;
    }
    // A value refused for a reason of the caller's (shown as given).
    void Refuse(int id, const std::string& message) {
        // The first refusal wins, so the message and the focus go to the first bad field in
        // reading order, and a later check on a placeholder 0 cannot replace the real reason.
        if (!bad_) {
            bad_ = id;
            message_ = message;
        }
    }
    // True (after the message) when a text was refused.
    bool Refused() const {
        // Call it after the last read and before the first change that must not happen on bad
        // input. It shows one message however many fields were bad.
        if (!bad_) return false;
        ui::PromptService::messageBox(d_.window(), ui::NamingField(d_.GetDlgItem(bad_), message_), {},
                                      ui::MB_OK | ui::MB_ICONEXCLAMATION);
        // The focus is set after the message box has closed, so that the operator lands in the
        // field to correct.
        if (QWidget* w = d_.GetDlgItem(bad_)) ui::SetFocus(w);
        return true;
    }

private:
    void Bad(int id, int text) { Refuse(id, ui::FrameworkText(text)); }
    const ui::Dialog& d_;
    // 0 stands for "nothing refused", so a control number passed to Refuse must not be 0.
    int bad_ = 0;
    std::string message_;
};

void Show(const ui::Dialog& d, std::initializer_list<int> ids, bool on) {
    for (int id : ids)
        ui::ShowWindow(d.GetDlgItem(id), on);
}
void Enable(const ui::Dialog& d, std::initializer_list<int> ids, bool on) {
    for (int id : ids)
        ui::EnableWindow(d.GetDlgItem(id), on);
}
void SetText(const ui::Dialog& d, int id, const std::string& text) {
    ui::SetWindowText(d.GetDlgItem(id), text);
}
// Gives exactly 0 or 1, because callers store the result as a parameter value or calculate with
// it, as the slits page does with 2 * Checked(). A check state other than 1 counts as 0.
int Checked(const ui::Dialog& d, int id) {
    return ui::GetCheck(d.GetDlgItem(id)) == 1 ? 1 : 0;
}
void Check(const ui::Dialog& d, int id, bool on) {
    ui::SetCheck(d.GetDlgItem(id), on ? 1 : 0);
}

// The lists of a grating list kind (0, 1: turret position; 2: premonochromator).
struct Lists {
    // These point into the Q83500Params given to ListsOf. They are valid while that structure
    // lives, and writing through them edits that structure, not the controller.
    std::array<std::int32_t, kLists>* values;
    std::array<std::string, kLists>* names;
    std::array<double, kLists>*koeffs, *offsets;
};
// A kind other than 0 or 1 falls through to the premonochromator lists. The dialogs also turn an
// out-of-range kind into 2 in their constructors, which keeps kind_ usable as an index of Gratings
// in the other two cases.
Lists ListsOf(Q83500Params* c, int kind) {
    if (kind == 0)
        return {&c->GratingList0, &c->GratingListNames0, &c->SpectroKoeffList0, &c->SpectroOffsetList0};
    if (kind == 1)
        return {&c->GratingList1, &c->GratingListNames1, &c->SpectroKoeffList1, &c->SpectroOffsetList1};
    return {&c->GratingMonoList, &c->GratingMonoListNames, &c->MonoKoeffList, &c->MonoOffsetList};
}

// Hands the edited parameters to the controller; a refusal is shown and nothing is stored.
bool Take(const ui::Dialog& d, CQ83500Controller* q, const Q83500Params& edit) {
    // On false the caller must return without closing its window and without writing OptMode;
    // otherwise half of the page would be stored.
    if (q->Apply(edit)) return true;
    ui::PromptService::messageBox(d.window(), q->Refusal(), {}, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return false;
}

// The dialogs here pass 2 while they open and 1 before they close. The name keeps the placement of
// one dialog apart from another's, so both calls of a dialog must use the same one.
void PlaceWindow(const ui::Dialog& d, std::uint32_t flags, const char* name) {
    if (IQorObject* commander = Commander())
        K()->PlaceWindow(commander, ui::toHandle(d.window()), flags, name);
}

std::string ConfigPagesViewUnit() {
    // A failed call, a null pointer and an empty text all end in "nm". The text is returned as a
    // string of its own, so callers do not depend on the kernel's buffer.
    const char* unit = nullptr;
    return Succeeded(K()->GetViewUnit(&unit, nullptr)) && unit && *unit ? unit : "nm";
}
} // namespace

bool MotorSettingsAllowed() {
    std::int32_t level = 0;
    // Without a kernel or user information the answer is no: the motor fields are locked rather
    // than opened.
    if (!K() || Failed(K()->GetUserInfo(nullptr, nullptr, &level, 0))) return false;
    // Both low bits must be set. Levels 3 and 7 pass; 1, 2 and 4 do not.
    return (level & 3) == 3;
}

// ---- templates -------------------------------------------------------------------------------

std::vector<os::res::DialogTemplate> ConfigTemplates() {
    using namespace os::res;
    // Rectangles are x, y, width and height in dialog units. The control numbers used here are
    // those the page classes below look up, so a control that is removed here must also leave
    // OnInitDialog and OnOK.
    std::vector<DialogTemplate> out;
    const auto label = [](int id, const char* text, DialogRect r) {
        return ChildControl(id, ControlKind::Static, text, r);
    };
    const auto edit = [](int id, DialogRect r, std::uint32_t style = 0) {
        return ChildControl(id, ControlKind::Edit, "", r, WS_TABSTOP | style);
    };
    // Takes the control by value and returns the changed copy. A hidden control still exists in
    // the dialog: the pages fill it and parse it on OK, so its text has to remain a valid number.
    const auto hidden = [](DialogControl c) {
        c.style &= ~WS_VISIBLE;
        return c;
    };
    // Disabled fields are filled and parsed in the same way as enabled ones; the style just keeps
    // the operator from typing.
    const auto disabled = [](DialogControl c) {
        c.style |= WS_DISABLED;
        return c;
    };
    const auto button = [](int id, const char* text, DialogRect r) {
        return ChildControl(id, ControlKind::Button, text, r, WS_TABSTOP);
    };
    const auto check = [](int id, const char* text, DialogRect r) {
        return ChildControl(id, ControlKind::CheckBox, text, r, WS_TABSTOP);
    };
    // The first button of a set opens a new group, and the ones after it belong to that group
    // until the next WS_GROUP. Without the flag, neighbouring sets such as the electronics and the
    // bar type would act as one choice.
    const auto radio = [](int id, const char* text, DialogRect r, bool first = false) {
        return ChildControl(id, ControlKind::RadioButton, text, r, first ? WS_GROUP | WS_TABSTOP : 0u);
    };
    // Stage and gratings (child page).
    {
        DialogTemplate t;
        t.id = kStagePageTemplate;
        t.width = 300;
        t.height = 170;
        t.style = WS_CHILD;
        t.controls = {
            label(kStatic, "Current Grating :", {4, 6, 60, 8}),
            radio(kStagePos1, "1", {66, 4, 20, 10}, true),
            radio(kStagePos2, "2", {90, 4, 20, 10}),
            edit(kStageGrating, {116, 4, 40, 12}, ES_READONLY),
            button(kStageList, "List", {160, 4, 30, 12}),
            check(kStagePresent, "Present", {196, 5, 50, 10}),
            label(kStageAddressLabel, "Grating Address :", {4, 24, 60, 8}),
            edit(kStageAddress, {66, 22, 30, 12}),
            label(kStatic, "Spectro", {66, 40, 50, 8}),
            label(kStageMonoLabel, "Mono", {130, 40, 50, 8}),
            label(kStatic, "Angle :", {4, 54, 60, 8}),
            edit(kStageAngle, {66, 52, 50, 12}),
            edit(kStageMonoAngle, {130, 52, 50, 12}),
            label(kStatic, "Focal :", {4, 70, 60, 8}),
            edit(kStageFocal, {66, 68, 50, 12}),
            edit(kStageMonoFocal, {130, 68, 50, 12}),
            label(kStatic, "Detector :", {4, 88, 60, 8}),
            [] {
                DialogControl c = ChildControl(kStageDetector, ControlKind::ComboBox, "", {66, 86, 60, 40},
                                               CBS_DROPDOWNLIST | WS_TABSTOP);
                // The order matters: the selected index is used directly as the detector number, 0
                // for Main and 1 for Second, in SubstractiveCentralPixel and in OptMode.
                c.items = {"Main", "Second"};
                return c;
            }(),
            check(kStageInvert, "Inv Spectr.", {130, 87, 60, 10}),
            label(kStatic, "Center Pixel :", {4, 104, 60, 8}),
            edit(kStageCenter, {66, 102, 50, 12}),
            label(kStageMonoGratingLabel, "Premono Grating :", {4, 122, 64, 8}),
            edit(kStageMonoGrating, {69, 120, 39, 12}, ES_READONLY),
            button(kStageMonoList, "List", {110, 120, 30, 12}),
            label(kStatic, "Base Grating :", {4, 140, 60, 8}),
            edit(kStageBase, {66, 138, 50, 12}),
        };
        out.push_back(std::move(t));
    }
    // Grating list (modal).
    {
        DialogTemplate t;
        t.id = kGratingListTemplate;
        t.caption = "More Gratings..";
        t.width = 220;
        t.height = 140;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.controls = {
            label(kListHeading, "", {8, 4, 200, 8}),
            ChildControl(kStatic, ControlKind::GroupBox, "Available gratings", {4, 14, 212, 100}),
            label(kStatic, "Value", {60, 24, 40, 8}),
            label(kStatic, "Name", {106, 24, 60, 8}),
        };
        // Five rows, 15 units apart: the last one starts at 36 + 15 * 4 = 96 and its fields end at
        // 108, inside the group box that ends at 114. The row count is repeated in the loops and
        // local arrays of GratingListDlg and must change together with them.
        for (int row = 0; row < 5; ++row) {
            const int y = 36 + 15 * row;
            t.controls.push_back(
                label(kStatic, os::Format("Grating %i :", row + 1).c_str(), {10, y + 2, 46, 8}));
            // The fields start disabled; OnInitDialog enables the rows that hold a grating, and
            // the box at the end of a row switches its two fields.
            t.controls.push_back(disabled(edit(kListValue[row], {60, y, 40, 12})));
            t.controls.push_back(disabled(edit(kListName[row], {106, y, 90, 12})));
            t.controls.push_back(check(kListPresent[row], "", {200, y + 1, 12, 10}));
        }
        t.controls.push_back(button(static_cast<int>(IDOK), "OK", {50, 120, 50, 14}));
        t.controls.push_back(button(static_cast<int>(IDCANCEL), "Cancel", {120, 120, 50, 14}));
        out.push_back(std::move(t));
    }
    // Grating to mount by hand (modal).
    {
        DialogTemplate t;
        t.id = kGratingSelectTemplate;
        t.caption = "Grating";
        t.width = 120;
        t.height = 100;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // There is no OK button because selecting a line already mounts the grating. LBS_NOTIFY is
        // what makes the list report the selection. The list is not sorted, and GratingSelectDlg
        // relies on lines staying in the order they were added.
        t.controls = {
            ChildControl(kSelectGratingList, ControlKind::ListBox, "", {6, 6, 108, 70},
                         WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY),
            button(static_cast<int>(IDCANCEL), "Cancel", {35, 80, 50, 14}),
        };
        out.push_back(std::move(t));
    }
    // Spectrometer (child page).
    {
        DialogTemplate t;
        t.id = kSpectroPageTemplate;
        t.width = 330;
        t.height = 200;
        t.style = WS_CHILD;
        // The labels with numbers of their own belong to the second grating and the
        // premonochromator, which OnInitDialog hides for a Q52800. The hidden diode,
        // premonochromator offset and shutter fields are not decoration: OnOK reads them back.
        t.controls = {
            label(kStatic, "Spectro :", {4, 6, 40, 8}),
            check(kSpInvert, "Inverse", {46, 5, 40, 10}),
            label(kStatic, "Address", {4, 20, 40, 8}),
            edit(kSpAddress, {46, 18, 30, 12}),
            label(kStatic, "Speed", {80, 20, 24, 8}),
            edit(kSpSpeed, {106, 18, 30, 12}),
            label(kStatic, "Acc", {140, 20, 20, 8}),
            edit(kSpAcc, {162, 18, 30, 12}),
            label(kStatic, "Back", {196, 20, 20, 8}),
            edit(kSpBack, {218, 18, 30, 12}),
            label(kStatic, "Security Limit (High)", {4, 36, 80, 8}),
            edit(kSpHighLimit, {86, 34, 50, 12}),
            label(kStatic, "Security Limit (Low)", {140, 36, 76, 8}),
            edit(kSpLowLimit, {218, 34, 40, 12}),
            label(kStatic, "Gratings :", {4, 54, 40, 8}),
            label(kStatic, "Koeff", {86, 54, 50, 8}),
            label(kStatic, "Offset", {140, 54, 50, 8}),
            label(kSpGrating1, "1800", {46, 68, 36, 8}),
            disabled(edit(kSpKoef1, {86, 66, 50, 12})),
            disabled(edit(kSpOffset1, {140, 66, 50, 12})),
            hidden(edit(kSpDiode1, {194, 66, 30, 12})),
            label(6107, "Grating 2", {4, 82, 40, 8}),
            label(kSpGrating2, "1800", {46, 82, 36, 8}),
            disabled(edit(kSpKoef2, {86, 80, 50, 12})),
            disabled(edit(kSpOffset2, {140, 80, 50, 12})),
            hidden(edit(kSpDiode2, {194, 80, 30, 12})),
            label(6092, "Premono :", {4, 100, 40, 8}),
            check(kSpMonoInvert, "Inverse", {46, 99, 40, 10}),
            label(6093, "Address", {4, 114, 40, 8}),
            edit(kSpMonoAddress, {46, 112, 30, 12}),
            label(6094, "Speed", {80, 114, 24, 8}),
            edit(kSpMonoSpeed, {106, 112, 30, 12}),
            label(6095, "Acc", {140, 114, 20, 8}),
            edit(kSpMonoAcc, {162, 112, 30, 12}),
            label(6096, "Back", {196, 114, 20, 8}),
            edit(kSpMonoBack, {218, 112, 30, 12}),
            label(6097, "Grating :", {4, 130, 40, 8}),
            label(kSpMonoGrating, "1800", {46, 130, 36, 8}),
            label(6098, "Koeff", {86, 130, 30, 8}),
            edit(kSpMonoKoef, {86, 140, 50, 12}),
            hidden(edit(kSpMonoOffset, {140, 140, 50, 12})),
            radio(kSpTarvic, "Tarvic", {260, 4, 66, 10}, true),
            radio(kSpOldTarvic, "OldTarvic", {260, 16, 66, 10}),
            radio(kSpK7420, "K7420", {260, 28, 66, 10}),
            radio(kSpSimulation, "Simulation", {260, 40, 66, 10}),
            radio(kSpSineBar, "Sine bar", {260, 58, 66, 10}, true),
            radio(kSpCosecantBar, "Cosecant bar", {260, 70, 66, 10}),
            radio(kSpV1, "Q835k V1", {260, 88, 66, 10}, true),
            radio(kSpV2, "Q835K V2", {260, 100, 66, 10}),
            label(kStatic, "Calibration Mode :", {200, 160, 66, 8}),
            radio(kSpCounter, "Counter", {200, 172, 50, 10}, true),
            radio(kSpSwitch, "Switch", {254, 172, 50, 10}),
            hidden(label(kSpShutterLabel, "Shutter Address", {4, 160, 60, 8})),
            hidden(edit(kSpShutterAddress, {66, 158, 30, 12})),
        };
        // The boxes are hidden but carry state: OnInitDialog ticks them from OptMode and OnOK
        // writes the first two back.
        for (int i = 0; i < 4; ++i)
            t.controls.push_back(hidden(check(kSpOptMode[i], "", {4 + 14 * i, 184, 12, 10})));
        out.push_back(std::move(t));
    }
    // Premonochromator (child page).
    {
        DialogTemplate t;
        t.id = kPremonoPageTemplate;
        t.width = 260;
        t.height = 80;
        t.style = WS_CHILD;
        // Several labels reuse numbers of the spectrometer page. That works because GetDlgItem is
        // asked of one dialog at a time.
        t.controls = {
            label(6092, "Premono :", {4, 6, 40, 8}),  check(kPmInvert, "Inverse", {46, 5, 40, 10}),
            label(6093, "Address", {4, 20, 40, 8}),   edit(kPmAddress, {46, 18, 30, 12}),
            label(6094, "Speed", {80, 20, 24, 8}),    edit(kPmSpeed, {106, 18, 30, 12}),
            label(6095, "Acc", {140, 20, 20, 8}),     edit(kPmAcc, {162, 18, 30, 12}),
            label(6096, "Back", {196, 20, 20, 8}),    edit(kPmBack, {218, 18, 30, 12}),
            label(6097, "Grating :", {4, 40, 40, 8}), label(kPmGrating, "1800", {46, 40, 36, 8}),
            label(6098, "Koeff", {86, 40, 50, 8}),    edit(kPmKoef, {86, 50, 50, 12}),
            label(6099, "Offset", {140, 40, 50, 8}),  edit(kPmOffset, {140, 50, 50, 12}),
        };
        out.push_back(std::move(t));
    }
    // Slits (child page).
    {
        DialogTemplate t;
        t.id = kSlitsPageTemplate;
        t.width = 280;
        t.height = 150;
        t.style = WS_CHILD;
        static const char* const kNames[9] = {
            "First Stage Axial Entrance", "First Stage Lateral Entrance", "1st Intermediate Slit",
            "Additive Mode Entrance",     "Additive Mode Exit",           "2nd Intermediate Slit",
            "Second Stage Axial Exit",    "Third Stage Axial Entrance",   "Third Stage Axial Exit"};
        t.controls.push_back(label(6103, "Pres. Motor. Speed Address", {120, 4, 150, 8}));
        // All nine slits get a row, but just 0, 2 and 5 are visible. The hidden rows keep their
        // boxes so that SlitsPage can load and store SlitPresent for those slits too. Row 8 starts
        // at 16 + 13 * 8 = 120, above the manual hole at 135.
        for (int i = 0; i < 9; ++i) {
            const int y = 16 + 13 * i;
            const bool intermediate = i == 2 || i == 5, shown = i == 0 || intermediate;
            DialogControl name = label(i == 2   ? 6104
                                       : i == 5 ? 6105
                                                : kStatic,
                                       kNames[i], {4, y + 1, 110, 8});
            DialogControl box = check(kSlitCheck[i], "", {120, y, 12, 10});
            t.controls.push_back(shown ? name : hidden(name));
            t.controls.push_back(shown ? box : hidden(box));
            // The two intermediate slits are the ones with a motor box, a speed and an address.
            if (intermediate) {
                const bool second = i == 5;
                t.controls.push_back(check(second ? kSlitMotor5 : kSlitMotor2, "", {140, y, 12, 10}));
                t.controls.push_back(edit(second ? kSlitSpeed5 : kSlitSpeed2, {160, y - 1, 40, 12}));
                t.controls.push_back(edit(second ? kSlitAddress5 : kSlitAddress2, {206, y - 1, 40, 12}));
            }
        }
        t.controls.push_back(label(6106, "Manual Hole :", {4, 136, 110, 8}));
        t.controls.push_back(check(kSlitHole, "", {120, 135, 12, 10}));
        out.push_back(std::move(t));
    }
    // Slit selection (modal).
    {
        DialogTemplate t;
        t.id = kSelectSlitsTemplate;
        t.caption = "Multi Slits Selection";
        t.width = 140;
        t.height = 100;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        // The list is the whole dialog: selecting a line chooses the slit and closes. Its lines
        // must stay in insertion order, since SelectSlitsDlg uses the line number as an index into
        // names_.
        t.controls = {
            ChildControl(kSelectSlitList, ControlKind::ListBox, "", {6, 6, 128, 88},
                         WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY),
        };
        out.push_back(std::move(t));
    }
    // Security (modeless).
    {
        DialogTemplate t;
        t.id = kSecurityTemplate;
        t.caption = "Security";
        t.width = 200;
        t.height = 96;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        // The "1/cm" unit labels are placeholders that OnInitDialog replaces by the unit in which
        // the margins are shown.
        t.controls = {
            ChildControl(kStatic, ControlKind::GroupBox, "Security Parameters", {4, 4, 192, 64}),
            label(kStatic, "Active", {150, 14, 30, 8}),
            label(kStatic, "Security Limit :", {50, 14, 60, 8}),
            label(kStatic, "CCD", {10, 28, 36, 8}),
            edit(kSecCcdMargin, {50, 26, 50, 12}),
            label(kSecCcdUnit, "1/cm", {104, 28, 40, 8}),
            check(kSecCcdActive, "", {154, 27, 12, 10}),
            label(kStatic, "PMT", {10, 46, 36, 8}),
            edit(kSecPmtMargin, {50, 44, 50, 12}),
            label(kSecPmtUnit, "1/cm", {104, 46, 40, 8}),
            check(kSecPmtActive, "", {154, 45, 12, 10}),
            check(kSecOptimize, "Optimize Slit", {8, 76, 80, 10}),
            button(static_cast<int>(IDOK), "OK", {140, 74, 50, 14}),
        };
        out.push_back(std::move(t));
    }
    return out;
}

// ---- stage and gratings -----------------------------------------------------------------------

StagePage::StagePage() : ui::Dialog(sdk::ThisModule(), kStagePageTemplate, nullptr) {}

// position_ and detector_ must agree with the radio button and the list, because Load and Save use
// them as indexes. They are reset together with the controls, before the first Load.
bool StagePage::OnInitDialog() {
    position_ = 0;
    detector_ = 0;
    ui::CheckRadioButton(window(), kStagePos1, kStagePos2, kStagePos1);
    ui::SetCurSel(GetDlgItem(kStageDetector), 0);
    CQ83500Controller* c = FindQ83500();
    // With Q52800 equal to 1 the second turret position and the premonochromator controls are
    // hidden, so position_ stays 0. The hidden texts are still filled by Load, and Save needs them
    // to be numbers.
    const bool single = c && c->Params().Q52800 == 1;
    Show(*this,
         {kStagePos1, kStagePos2, kStageAddressLabel, kStageAddress, kStageMonoLabel, kStageMonoAngle,
          kStageMonoFocal, kStageMonoGratingLabel, kStageMonoList, kStageMonoGrating},
         !single);
    Load();
    return true;
}

// Shows the selected position and detector. Angle, focal length and centre pixel come from the
// Substractive values; Save derives the Additive ones from the same texts.
void StagePage::Load() {
    CQ83500Controller* c = FindQ83500();
    if (!c) return;
    const int p = position_, d = detector_;
    // The coefficient is kept in thousandths of the density shown: 1.8 appears as 1800, and Save
    // multiplies by 0.001 again.
    SetText(*this, kStageBase, os::Format("%0.0f", c->Params().BaseGratingKoeff * 1000));
    SetText(*this, kStageAngle, os::Format("%f", c->Params().SubstractiveAngle[p]));
    SetText(*this, kStageFocal, os::Format("%f", c->Params().SubstractiveFocal[p]));
    SetText(*this, kStageCenter, os::Format("%f", c->Params().SubstractiveCentralPixel[d]));
    SetText(*this, kStageGrating, Int(c->Params().Gratings[p]));
    Check(*this, kStagePresent, c->Params().GratingPresent[p] != 0);
    SetText(*this, kStageMonoAngle, os::Format("%f", c->Params().MonoAngle));
    SetText(*this, kStageMonoFocal, os::Format("%f", c->Params().MonoFocal));
    SetText(*this, kStageAddress, Int(c->Params().Address[3]));
    SetText(*this, kStageMonoGrating, Int(c->Params().MonoGrating));
    // Entry 2d alone decides the box, as Save writes the same bit to 2d and 2d + 1. Without the
    // array the box is left as it is.
    if (auto* opt = OptMode()) Check(*this, kStageInvert, (OptEntry(opt, 2 * d) & 1u) != 0);
}

// Stores the texts under the current position_ and detector_. False means a message was shown and
// nothing was stored, so callers must not change the selection or close. With no controller there
// is nothing to store and the answer is true.
bool StagePage::Save() {
    CQ83500Controller* q = FindQ83500();
    if (!q) return true;
    Q83500Params edit = q->Params();
    Q83500Params* c = &edit;
    Reader r(*this);
    // The current grating is a read-only field that Load filled from Gratings[p]; it is read here
    // to derive the coefficient, not to change the grating.
    const double base = r.Number(kStageBase), current = r.Number(kStageGrating);
    const double angle = r.Number(kStageAngle), focal = r.Number(kStageFocal),
                 center = r.Number(kStageCenter);
    const double monoAngle = r.Number(kStageMonoAngle), monoFocal = r.Number(kStageMonoFocal);
    const std::int32_t address = r.Integer(kStageAddress);
    // The coefficient is derived from the typed base density: none of 0 (a division by it, or
    // a zero coefficient that every later conversion divides by).
    if (c->Q835kVersion == 0 && base == 0)
        r.Refuse(kStageBase, "Please enter a base grating other than 0 grooves/mm.");
    if (r.Refused()) return false;
    const int p = position_, d = detector_;
    // With version 0 the spectrometer coefficient follows from the two densities. Otherwise it is
    // left alone here, since it is typed on the spectrometer page.
    if (c->Q835kVersion == 0) {
        if (c->BarType == "nm") {
            // For a sine bar the coefficient is base over current density. Base 1800 and grating
            // 600 give 1.8 / 600 = 0.003, and half of that, 0.0015, with Q52800 equal to 1.
            c->BaseGratingKoeff = base * 0.001;
            // A position without a grating keeps its coefficient (nothing to divide by).
            if (current != 0)
                c->KoefSpectro[p] = c->BaseGratingKoeff / current * (c->Q52800 == 1 ? 0.5 : 1.0);
        } else {
            // For the other bar type the ratio is turned round: grating 600 on base 1800 gives 0.6
            // / 1800, about 0.000333. The base cannot be 0 here because it was refused above.
            c->KoefSpectro[p] = current * 0.001 / base;
            c->BaseGratingKoeff = base * 0.001;
        }
    }
    // One set of texts feeds both modes. The additive focal length is three times the typed one,
    // so 500 is stored as 500 and 1500; angle and centre pixel are equal in both.
    c->AdditiveAngle[p] = angle;
    c->AdditiveFocal[p] = focal * 3;
    c->AdditiveCentralPixel[d] = center;
    c->SubstractiveAngle[p] = angle;
    c->SubstractiveFocal[p] = focal;
    c->SubstractiveCentralPixel[d] = center;
    c->GratingPresent[p] = Checked(*this, kStagePresent);
    // Position 1 is hidden in this mode, so it is forced to absent whatever was stored before.
    if (c->Q52800 == 1) c->GratingPresent[1] = 0;
    c->Address[3] = address;
    c->MonoAngle = monoAngle;
    c->MonoFocal = monoFocal;
    if (!Take(*this, q, edit)) return false;
    // The inversion follows after Take, so a refused save leaves it untouched. Both entries of the
    // detector change together: detector 1 uses entries 2 and 3.
    if (auto* opt = OptMode()) {
        const bool inv = Checked(*this, kStageInvert) == 1;
        const std::uint32_t a = OptEntry(opt, 2 * d), b = OptEntry(opt, 2 * d + 1);
        SetOptBit(opt, 2 * d, a, inv);
        SetOptBit(opt, 2 * d + 1, b, inv);
    }
    return true;
}

bool StagePage::OnCommand(int id, int code) {
    if (id == kStagePos1 || id == kStagePos2) {
        const int position = id == kStagePos1 ? 0 : 1;
        // A click on the position already selected must not save or reload, which would replace
        // texts being typed.
        if (position == position_) return true;
        // Save has to run while position_ still names the old position; otherwise the texts on
        // screen would be stored for the turret position just chosen.
        if (!Save()) {
            // The position left keeps its texts until they are numbers.
            ui::CheckRadioButton(window(), kStagePos1, kStagePos2, position_ == 0 ? kStagePos1 : kStagePos2);
            return true;
        }
        position_ = position;
        Load();
        return true;
    }
    if (id == kStageDetector && code == ui::CBN_SELCHANGE) {
        const int detector = ui::GetCurSel(GetDlgItem(kStageDetector));
        // Covers an empty selection (-1) and a repeated choice of the same detector.
        if (detector < 0 || detector > 1 || detector == detector_) return true;
        // The centre pixel and the inversion are the fields that depend on the detector, so just
        // these are exchanged here. The other texts stay on screen until Save.
        if (CQ83500Controller* q = FindQ83500()) {
            Reader r(*this);
            const double center = r.Number(kStageCenter);
            if (r.Refused()) {
                // The list has already moved to the new detector, so a refusal must set it back to
                // detector_. Otherwise the list would name one detector and the fields belong to
                // the other.
                ui::SetCurSel(GetDlgItem(kStageDetector), detector_);
                return true;
            }
            Q83500Params edit = q->Params();
            edit.SubstractiveCentralPixel[detector_] = center;
            if (!Take(*this, q, edit)) {
                ui::SetCurSel(GetDlgItem(kStageDetector), detector_);
                return true;
            }
            SetText(*this, kStageCenter, os::Format("%0.0f", edit.SubstractiveCentralPixel[detector]));
        }
        // The box still shows the old detector: its state is stored under detector_ first, and
        // then the box is loaded for the new one. detector_ itself changes last, because the lines
        // above need the old value.
        if (auto* opt = OptMode()) {
            const bool inv = Checked(*this, kStageInvert) == 1;
            const std::uint32_t a = OptEntry(opt, 2 * detector_), b = OptEntry(opt, 2 * detector_ + 1);
            SetOptBit(opt, 2 * detector_, a, inv);
            SetOptBit(opt, 2 * detector_ + 1, b, inv);
            Check(*this, kStageInvert, (OptEntry(opt, 2 * detector) & 1u) != 0);
        }
        detector_ = detector;
        return true;
    }
    if (id == kStageList || id == kStageMonoList) {
        // The list kind equals the turret position, 0 or 1, and 2 stands for the premonochromator.
        // Load follows because the dialog may have changed the mounted grating.
        GratingListDlg list(id == kStageList ? position_ : 2, window());
        list.DoModal();
        Load();
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void StagePage::OnOK() {
    if (Save()) DestroyWindow();
}

// ---- grating list --------------------------------------------------------------------------

GratingListDlg::GratingListDlg(int kind, QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kGratingListTemplate, parent), kind_(kind < 0 || kind > 2 ? 2 : kind) {}

void GratingListDlg::EnableRow(int row, bool on) {
    Enable(*this, {kListValue[row], kListName[row]}, on);
}

bool GratingListDlg::OnInitDialog() {
    SetText(*this, kListHeading,
            kind_ == 2 ? std::string("Mono Gratings") : os::Format("Face Number : %i", kind_ + 1));
    CQ83500Controller* q = FindQ83500();
    if (!q) return true;
    // A copy, because ListsOf hands out writable pointers. The lists below point into it, so it
    // must outlive them.
    Q83500Params view = q->Params();
    const Lists l = ListsOf(&view, kind_);
    for (int row = 0; row < 5; ++row) {
        const std::int32_t value = (*l.values)[row];
        // The value 0 marks a free slot: its row stays disabled and unticked, and OnOK writes 0
        // for an unticked row.
        if (value == 0) continue;
        EnableRow(row, true);
        SetText(*this, kListValue[row], Int(value));
        SetText(*this, kListName[row], (*l.names)[row]);
        Check(*this, kListPresent[row], true);
    }
    return true;
}

bool GratingListDlg::OnCommand(int id, int code) {
    for (int row = 0; row < 5; ++row)
        if (id == kListPresent[row]) {
            EnableRow(row, Checked(*this, id) == 1);
            return true;
        }
    return ui::Dialog::OnCommand(id, code);
}

void GratingListDlg::OnOK() {
    CQ83500Controller* q = FindQ83500();
    if (!q) {
        EndDialog(ui::IDOK);
        return;
    }
    Reader r(*this);
    std::int32_t values[5] = {};
    bool present[5] = {};
    std::string names[5];
    for (int row = 0; row < 5; ++row) {
        present[row] = Checked(*this, kListPresent[row]) == 1;
        // A number is required of ticked rows alone, so an empty or half-typed row that is
        // switched off does not block the OK.
        if (present[row]) values[row] = r.Integer(kListValue[row]);
        names[row] = ui::GetWindowText(GetDlgItem(kListName[row]));
    }
    // True when the first row is the one ticked row. A single grating in another row does not
    // count and leaves the mounted grating as it was.
    const bool single = present[0] && !present[1] && !present[2] && !present[3] && !present[4];
    // A single premonochromator grating scales the coefficient by the old over the new density.
    if (single && kind_ == 2 && values[0] == 0)
        r.Refuse(kListValue[0], "Please enter a grating other than 0 grooves/mm.");
    if (r.Refused()) return;
    Q83500Params edit = q->Params();
    Q83500Params* c = &edit;
    // The pointers lead into edit, so the loop below changes the same copy that Take hands over.
    // It writes the first five entries; later ones keep their values.
    const Lists l = ListsOf(c, kind_);
    for (int row = 0; row < 5; ++row) {
        (*l.values)[row] = present[row] ? values[row] : 0;
        (*l.names)[row] = names[row];
    }
    // With one grating available there is no choice to make, so it also becomes the mounted one.
    if (single) {
        if (kind_ == 2) {
            // The old density is needed here, so this must come before MonoGrating is replaced.
            // With 1800 changed to 600, a coefficient of 0.002 becomes 0.002 * 1800 / 600 = 0.006.
            // A new density of 0 was refused above.
            c->KoeffMono = c->MonoGrating * c->KoeffMono / values[0];
            c->MonoGrating = values[0];
            c->GratingMonoName = names[0];
        } else {
            // The spectrometer coefficient is not touched here. StagePage reloads after this
            // dialog, and its Save derives the coefficient from the new grating when the version
            // is 0.
            c->Gratings[kind_] = values[0];
            c->GratingNames[kind_] = names[0];
        }
    }
    if (!Take(*this, q, edit)) return;
    EndDialog(ui::IDOK);
}

// ---- grating to mount by hand ---------------------------------------------------------------

GratingSelectDlg::GratingSelectDlg(int kind, QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kGratingSelectTemplate, parent), kind_(kind < 0 || kind > 2 ? 2 : kind) {}

bool GratingSelectDlg::OnInitDialog() {
    if (CQ83500Controller* q = FindQ83500()) {
        Q83500Params view = q->Params();
        const Lists l = ListsOf(&view, kind_);
        for (int e = 0; e < 6; ++e) {
            const std::int32_t value = (*l.values)[e];
            // Skips free slots and values above 9999.
            if (value < 1 || value > 9999) continue;
            const std::string& name = (*l.names)[e];
            ui::AddItem(GetDlgItem(kSelectGratingList), name.empty() ? Int(value) : name);
            // Skipped entries make line numbers and entry numbers differ, so the entry of each
            // line is kept. Values 1800, 0, 600 give two lines with entries_ 0 and 2. The list and
            // entries_ must grow together.
            entries_.push_back(e);
        }
    }
    PlaceWindow(*this, 2, "Q83500SelectGrating");
    return true;
}

void GratingSelectDlg::SavePlacement() {
    PlaceWindow(*this, 1, "Q83500SelectGrating");
}

// A change of selection in the list mounts the grating at once; other commands go to the base
// class.
bool GratingSelectDlg::OnCommand(int id, int code) {
    if (id != kSelectGratingList || code != ui::LBN_SELCHANGE) return ui::Dialog::OnCommand(id, code);
    // A selection message that arrives after EndDialog must not mount a second time.
    if (ended()) return true;
    QWidget* list = GetDlgItem(kSelectGratingList);
    const int line = ui::GetCurSel(list);
    if (line < 0 || line >= static_cast<int>(entries_.size())) return true;
    SavePlacement();
    const std::string text = ui::GetItemText(list, line);
    // The operator is asked to change the grating before the parameters switch to it. The box has
    // no Cancel, so the change goes on once it is closed.
    ui::PromptService::messageBox(window(), "Please Manually change the Grating to : " + text,
                                  "Q83500 Grating Selection", ui::MB_OK);
    if (CQ83500Controller* q = FindQ83500()) {
        // The parameters are fetched after the message box, so changes made while it was open are
        // part of the copy.
        Q83500Params edit = q->Params();
        Q83500Params* c = &edit;
        const Lists l = ListsOf(c, kind_);
        const std::int32_t value = (*l.values)[entries_[line]];
        // The coefficient and offset remembered for the last list entry of that density.
        int i = 0;
        // The search runs to the end, so the last match wins. With 1800, 600, 1800 in the list,
        // choosing the first line takes the coefficient and offset of the third entry.
        for (int k = 0; k < kLists; ++k)
            if ((*l.values)[k] == value) i = k;
        if (kind_ == 2) {
            c->MonoGrating = value;
            // This is the text of the list line, so a grating without a name gets its density as
            // its name.
            c->GratingMonoName = text;
            c->KoeffMono = (*l.koeffs)[i];
            c->OffsetMono = (*l.offsets)[i];
        } else {
            c->Gratings[kind_] = value;
            c->GratingNames[kind_] = text;
            c->KoefSpectro[kind_] = (*l.koeffs)[i];
            c->OffsetSpectro[kind_] = (*l.offsets)[i];
        }
        // After a refusal the dialog stays open and the operator can choose another line. The
        // status change below is reported for an accepted grating alone.
        if (!Take(*this, q, edit)) return true;
    }
    K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
    EndDialog(ui::IDOK);
    return true;
}

// Enter is passed on as a selection so that the message, the parameters and the placement are
// handled in one place, OnCommand.
void GratingSelectDlg::OnOK() {
    // Enter with a line chosen mounts it; without one nothing is mounted.
    const int line = ui::GetCurSel(GetDlgItem(kSelectGratingList));
    if (line >= 0 && line < static_cast<int>(entries_.size())) {
        OnCommand(kSelectGratingList, ui::LBN_SELCHANGE);
        return;
    }
    OnCancel();
}

void GratingSelectDlg::OnCancel() {
    SavePlacement();
    EndDialog(ui::IDCANCEL);
}

// ---- spectrometer ---------------------------------------------------------------------------

SpectrometerPage::SpectrometerPage() : ui::Dialog(sdk::ThisModule(), kSpectroPageTemplate, nullptr) {}

bool SpectrometerPage::OnInitDialog() {
    if (CQ83500Controller* c = FindQ83500()) {
        const bool single = c->Params().Q52800 == 1;
        // A Q52800 shows the laser shutter address where the others show the second grating and
        // the premonochromator. All fields are filled either way, because OnOK parses the hidden
        // ones too.
        Show(*this,
             {kSpGrating2, 6107, kSpKoef2, 6092, kSpMonoInvert, kSpMonoKoef, 6093, kSpMonoAddress, 6094,
              kSpMonoSpeed, 6095, kSpMonoAcc, 6096, kSpMonoBack, 6097, 6098, kSpMonoGrating, kSpOffset2},
             !single);
        Show(*this, {kSpShutterLabel, kSpShutterAddress}, single);
        SetText(*this, kSpShutterAddress, Int(c->Params().LaserShutterAddress));
        SetText(*this, kSpMonoOffset, os::Format("%0.0f", c->Params().OffsetMono));
        SetText(*this, kSpMonoKoef, os::Format("%g", c->Params().KoeffMono));
        SetText(*this, kSpMonoGrating, Int(c->Params().MonoGrating));
        const int koef[2] = {kSpKoef1, kSpKoef2}, offset[2] = {kSpOffset1, kSpOffset2},
                  diode[2] = {kSpDiode1, kSpDiode2}, grating[2] = {kSpGrating1, kSpGrating2};
        for (int g = 0; g < 2; ++g) {
            SetText(*this, koef[g], os::Format("%g", c->Params().KoefSpectro[g]));
            SetText(*this, offset[g], os::Format("%0.0f", c->Params().OffsetSpectro[g]));
            SetText(*this, diode[g], os::Format("%g", c->Params().DiodePos[g]));
            const bool present = c->Params().GratingPresent[g] != 0;
            SetText(*this, grating[g], present ? Int(c->Params().Gratings[g]) : std::string("None"));
            // An absent grating shows "None" and locks its fields, but they keep their numbers and
            // are stored again unchanged. Version 1 reopens the coefficient further down.
            if (!present) Enable(*this, {koef[g], diode[g]}, false);
        }
        // The page has one pair of limits, taken from motor 1; OnOK stores it for motors 1 and 2
        // alike. In the arrays below, index 1 fills the spectrometer fields and 2 the
        // premonochromator fields.
        SetText(*this, kSpHighLimit, os::Format("%0.0f", c->Params().MotorSecurityLimit[1]));
        SetText(*this, kSpLowLimit, os::Format("%0.0f", c->Params().MotorSecurityLowLimit[1]));
        SetText(*this, kSpSpeed, Int(c->Params().Speed[1]));
        SetText(*this, kSpAcc, Int(c->Params().Acceleration[1]));
        SetText(*this, kSpAddress, Int(c->Params().Address[1]));
        SetText(*this, kSpBack, Int(c->Params().Back[1]));
        SetText(*this, kSpMonoSpeed, Int(c->Params().Speed[2]));
        SetText(*this, kSpMonoAcc, Int(c->Params().Acceleration[2]));
        SetText(*this, kSpMonoAddress, Int(c->Params().Address[2]));
        SetText(*this, kSpMonoBack, Int(c->Params().Back[2]));
        // Any bar type other than "nm" shows as cosecant bar, and OnOK then stores it as "1/cm
        // abs".
        ui::CheckRadioButton(window(), kSpSineBar, kSpCosecantBar,
                             c->Params().BarType != "nm" ? kSpCosecantBar : kSpSineBar);
        const int electronics[4] = {kSpTarvic, kSpOldTarvic, kSpK7420, kSpSimulation};
        // Simulation takes precedence over the electronics type: it is a flag of its own in the
        // parameters but the fourth button of the same group here. A type outside 0 to 3 leaves
        // the group without a choice.
        const int e = c->Params().Simulation == 1 ? 3 : c->Params().ElectronicType;
        if (e >= 0 && e < 4) ui::CheckRadioButton(window(), kSpTarvic, kSpSimulation, electronics[e]);
        if (c->Params().Q835kVersion == 0 || c->Params().Q835kVersion == 1)
            ui::CheckRadioButton(window(), kSpV1, kSpV2, c->Params().Q835kVersion == 0 ? kSpV1 : kSpV2);
        if (c->Params().CalibrationMode == 0 || c->Params().CalibrationMode == 1)
            ui::CheckRadioButton(window(), kSpCounter, kSpSwitch,
                                 c->Params().CalibrationMode == 0 ? kSpCounter : kSpSwitch);
        Check(*this, kSpInvert, c->Params().InvMotor[1] != 0);
        Check(*this, kSpMonoInvert, c->Params().InvMotor[2] != 0);
        // With version 1 the coefficients and offsets are typed by hand, so all four open, also
        // for an absent grating.
        if (c->Params().Q835kVersion == 1) Enable(*this, {kSpKoef1, kSpKoef2, kSpOffset1, kSpOffset2}, true);
    }
    if (auto* opt = OptMode())
        for (int i = 0; i < 4; ++i)
            if (static_cast<std::size_t>(i) < opt->size()) Check(*this, kSpOptMode[i], ((*opt)[i] & 1u) != 0);
    // The fields are locked, not hidden, so the values can still be read. OnOK does not rely on
    // this and asks for the right again.
    if (!MotorSettingsAllowed())
        Enable(*this,
               {kSpAddress, kSpSpeed, kSpAcc, kSpBack, kSpMonoAddress, kSpMonoSpeed, kSpMonoAcc, kSpMonoBack,
                kSpMonoKoef},
               false);
    return true;
}

// Switches just the fields; the version itself is stored by OnOK. Choosing V2 opens the
// coefficients, choosing V1 locks them with their present texts.
bool SpectrometerPage::OnCommand(int id, int code) {
    if (id == kSpV1 || id == kSpV2) {
        Enable(*this, {kSpKoef1, kSpKoef2, kSpOffset1, kSpOffset2}, id == kSpV2);
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void SpectrometerPage::OnOK() {
    CQ83500Controller* q = FindQ83500();
    auto* opt = OptMode();
    if (q) {
        Q83500Params edit = q->Params();
        Q83500Params* c = &edit;
        // The motor settings are stored only for a user who may change them (asked again here:
        // the user may have changed since the page opened).
        const bool motors = MotorSettingsAllowed();
        Reader r(*this);
        const std::int32_t shutter = r.Integer(kSpShutterAddress);
        const double high = r.Number(kSpHighLimit), low = r.Number(kSpLowLimit);
        const double offsetMono = r.Number(kSpMonoOffset);
        const double koef0 = r.Number(kSpKoef1), offset0 = r.Number(kSpOffset1), diode0 = r.Number(kSpDiode1);
        const double koef1 = r.Number(kSpKoef2), offset1 = r.Number(kSpOffset2), diode1 = r.Number(kSpDiode2);
        // Starts from the stored coefficient, so the unconditional assignment further down changes
        // nothing for a user without the motor right.
        double koeffMono = c->KoeffMono;
        // Indexed like the parameters, with 0 unused. The zeros are placeholders: without the
        // motor right they are not copied into the parameters.
        std::int32_t speed[3] = {}, acc[3] = {}, address[3] = {}, back[3] = {};
        if (motors) {
            koeffMono = r.Number(kSpMonoKoef);
            speed[1] = r.Integer(kSpSpeed);
            acc[1] = r.Integer(kSpAcc);
            address[1] = r.Integer(kSpAddress);
            back[1] = r.Integer(kSpBack);
            speed[2] = r.Integer(kSpMonoSpeed);
            acc[2] = r.Integer(kSpMonoAcc);
            address[2] = r.Integer(kSpMonoAddress);
            back[2] = r.Integer(kSpMonoBack);
        }
        // Nothing in edit has changed up to here. A single bad text, even in a field the user did
        // not touch, refuses the whole page.
        if (r.Refused()) return;
        c->LaserShutterAddress = shutter;
        c->BarType = Checked(*this, kSpCosecantBar) ? "1/cm abs" : "nm";
        if (Checked(*this, kSpSimulation)) {
            c->Simulation = 1;
            // Simulation resets the electronics type, so the earlier type is not remembered when
            // simulation is switched off again.
            c->ElectronicType = 0;
        } else {
            // The numbers mirror the electronics array in OnInitDialog: 0 Tarvic, 1 OldTarvic, 2
            // K7420. No choice at all is stored as 0.
            c->ElectronicType = Checked(*this, kSpOldTarvic) ? 1 : Checked(*this, kSpK7420) ? 2 : 0;
            c->Simulation = 0;
        }
        c->Q835kVersion = Checked(*this, kSpV2);
        c->CalibrationMode = Checked(*this, kSpSwitch);
        c->InvMotor[2] = Checked(*this, kSpMonoInvert);
        c->InvMotor[1] = Checked(*this, kSpInvert);
        c->MotorSecurityLimit[1] = c->MotorSecurityLimit[2] = high;
        c->MotorSecurityLowLimit[1] = c->MotorSecurityLowLimit[2] = low;
        c->OffsetMono = offsetMono;
        c->KoeffMono = koeffMono;
        c->KoefSpectro[0] = koef0;
        c->OffsetSpectro[0] = offset0;
        c->DiodePos[0] = diode0;
        c->KoefSpectro[1] = koef1;
        c->OffsetSpectro[1] = offset1;
        c->DiodePos[1] = diode1;
        if (motors)
            for (int m : {1, 2}) {
                c->Speed[m] = speed[m];
                c->Acceleration[m] = acc[m];
                c->Address[m] = address[m];
                c->Back[m] = back[m];
            }
        if (!Take(*this, q, edit)) return;
    }
    // Stored after Take has accepted the parameters, and also when there is no controller. Entries
    // 0 and 1 belong to detector 0; the boxes of entries 2 and 3 are shown state and are not
    // written.
    if (opt) {
        const std::uint32_t a = OptEntry(opt, 0), b = OptEntry(opt, 1);
        SetOptBit(opt, 0, a, Checked(*this, kSpOptMode[0]) == 1);
        SetOptBit(opt, 1, b, Checked(*this, kSpOptMode[1]) == 1);
    }
    DestroyWindow();
}

// ---- premonochromator -----------------------------------------------------------------------

PremonoPage::PremonoPage() : ui::Dialog(sdk::ThisModule(), kPremonoPageTemplate, nullptr) {}

bool PremonoPage::OnInitDialog() {
    CQ83500Controller* c = FindQ83500();
    if (!c) return true;
    // With version 0 the coefficient and offset are for reading, yet OnOK parses both texts and
    // stores the offset back.
    if (c->Params().Q835kVersion == 0) Enable(*this, {kPmKoef, kPmOffset}, false);
    Check(*this, kPmInvert, c->Params().InvMotor[2] != 0);
    SetText(*this, kPmOffset, os::Format("%0.0f", c->Params().OffsetMono));
    SetText(*this, kPmKoef, os::Format("%g", c->Params().KoeffMono));
    SetText(*this, kPmGrating, Int(c->Params().MonoGrating));
    SetText(*this, kPmSpeed, Int(c->Params().Speed[2]));
    SetText(*this, kPmAcc, Int(c->Params().Acceleration[2]));
    SetText(*this, kPmAddress, Int(c->Params().Address[2]));
    SetText(*this, kPmBack, Int(c->Params().Back[2]));
    // The same gate as the spectrometer page: motor settings and the coefficient.
    if (!MotorSettingsAllowed()) Enable(*this, {kPmAddress, kPmSpeed, kPmAcc, kPmBack, kPmKoef}, false);
    return true;
}

void PremonoPage::OnOK() {
    if (CQ83500Controller* q = FindQ83500()) {
        Q83500Params edit = q->Params();
        Q83500Params* c = &edit;
        const bool motors = MotorSettingsAllowed();
        Reader r(*this);
        // The grating is a label that OnInitDialog filled from MonoGrating, not a typed field.
        // Reading it back returns the same density, and the truncation below has no fraction to
        // drop.
        const double offset = r.Number(kPmOffset), grating = r.Number(kPmGrating);
        // Without the motor right the stored coefficient is written back unchanged, whatever the
        // text says.
        double koeff = c->KoeffMono;
        std::int32_t speed = 0, acc = 0, address = 0, back = 0;
        if (motors) {
            koeff = r.Number(kPmKoef);
            speed = r.Integer(kPmSpeed);
            acc = r.Integer(kPmAcc);
            address = r.Integer(kPmAddress);
            back = r.Integer(kPmBack);
        }
        if (r.Refused()) return;
        c->InvMotor[2] = Checked(*this, kPmInvert);
        c->OffsetMono = offset;
        c->KoeffMono = koeff;
        c->MonoGrating = static_cast<std::int32_t>(std::trunc(grating));
        // Saving this page declares the instrument to be one with a premonochromator. The stage,
        // spectrometer and slits pages test this value and show their second-stage controls again
        // when next opened.
        c->Q52800 = 0;
        if (motors) {
            c->Speed[2] = speed;
            c->Acceleration[2] = acc;
            c->Address[2] = address;
            c->Back[2] = back;
        }
        if (!Take(*this, q, edit)) return;
    }
    DestroyWindow();
}

// ---- slits ----------------------------------------------------------------------------------

SlitsPage::SlitsPage() : ui::Dialog(sdk::ThisModule(), kSlitsPageTemplate, nullptr) {}

bool SlitsPage::OnInitDialog() {
    CQ83500Controller* c = FindQ83500();
    if (!c) return true;
    Check(*this, kSlitHole, c->Params().ManualHole != 0);
    // The first slit is stored as 0 or 2, the plain ones below as 0 or 1. OnOK writes the same
    // codes, so the two methods must change together.
    Check(*this, kSlitCheck[0], c->Params().SlitPresent[0] == 2);
    for (int i : {1, 3, 4, 6, 7, 8})
        Check(*this, kSlitCheck[i], c->Params().SlitPresent[i] == 1);
    const int motor[2] = {kSlitMotor2, kSlitMotor5}, speed[2] = {kSlitSpeed2, kSlitSpeed5},
              address[2] = {kSlitAddress2, kSlitAddress5};
    for (int k = 0; k < 2; ++k) {
        const int i = k == 0 ? 2 : 5;
        // An intermediate slit has three states: 0 absent, 1 present with a motor, 2 present
        // without one. Both 1 and 2 tick the presence box, and 1 alone ticks the motor box.
        Check(*this, kSlitCheck[i], c->Params().SlitPresent[i] == 1 || c->Params().SlitPresent[i] == 2);
        Check(*this, motor[k], c->Params().SlitPresent[i] == 1);
        SetText(*this, speed[k], Int(c->Params().SlitSpeed[i]));
        SetText(*this, address[k], Int(c->Params().SlitAddress[i]));
    }
    const bool single = c->Params().Q52800 == 1;
    Show(*this,
         {6104, 6103, kSlitCheck[2], kSlitMotor2, kSlitSpeed2, kSlitAddress2, 6105, kSlitCheck[5],
          kSlitMotor5, kSlitSpeed5, kSlitAddress5, 6106, kSlitHole},
         !single);
    // Clears the boxes that were filled above. An OK then stores these slits as absent, since the
    // hidden boxes are read like the visible ones.
    if (single)
        for (int i = 1; i < kSlits; ++i)
            Check(*this, kSlitCheck[i], false);
    // Opening the page makes the first slit the active one.
    Q83500Params edit = c->Params();
    // Applied at once, so leaving the page without OK does not bring the former active slit back.
    // A refusal is ignored and the page opens all the same.
    edit.ActiveSlit = 0;
    (void)c->Apply(edit);
    return true;
}

void SlitsPage::OnOK() {
    if (CQ83500Controller* q = FindQ83500()) {
        Q83500Params edit = q->Params();
        Q83500Params* c = &edit;
        Reader r(*this);
        // Speeds and addresses are required to be numbers even for a slit that is absent or has no
        // motor.
        const std::int32_t speed2 = r.Integer(kSlitSpeed2), address2 = r.Integer(kSlitAddress2);
        const std::int32_t speed5 = r.Integer(kSlitSpeed5), address5 = r.Integer(kSlitAddress5);
        if (r.Refused()) return;
        c->ManualHole = Checked(*this, kSlitHole);
        c->SlitPresent[0] = 2 * Checked(*this, kSlitCheck[0]);
        for (int i : {1, 3, 4, 6, 7, 8})
            c->SlitPresent[i] = Checked(*this, kSlitCheck[i]);
        const int motor[2] = {kSlitMotor2, kSlitMotor5};
        for (int k = 0; k < 2; ++k) {
            const int i = k == 0 ? 2 : 5;
            // Presence is tested first, so a motor box left ticked on an absent slit still gives
            // 0. Present and motor give 1, present alone gives 2.
            c->SlitPresent[i] = !Checked(*this, kSlitCheck[i]) ? 0 : Checked(*this, motor[k]) ? 1 : 2;
        }
        c->SlitSpeed[2] = speed2;
        c->SlitAddress[2] = address2;
        c->SlitSpeed[5] = speed5;
        c->SlitAddress[5] = address5;
        if (!Take(*this, q, edit)) return;
    }
    DestroyWindow();
}

// ---- slit selection -------------------------------------------------------------------------

SelectSlitsDlg::SelectSlitsDlg(CQ83500Controller* controller, QWidget* parent)
    : ui::Dialog(sdk::ThisModule(), kSelectSlitsTemplate, parent), controller_(controller) {}

bool SelectSlitsDlg::OnInitDialog() {
    constexpr int kMaxNames = 20;
    if (controller_) {
        std::string names[kMaxNames];
        std::int32_t count = 0;
        // The controller lists at most its nine slits; the count is bounded all the same.
        if (Succeeded(controller_->GetSlitsPresent(names, &count)))
            for (int i = 0; i < std::min<std::int32_t>(count, kMaxNames); ++i) {
                // names_ and the list grow together, so a line number is also the index of the
                // name given to SelectSlit.
                names_.push_back(names[i]);
                ui::AddItem(GetDlgItem(kSelectSlitList), names[i]);
            }
    }
    SavePlacement(2);
    return true;
}

void SelectSlitsDlg::SavePlacement(std::uint32_t flags) {
    PlaceWindow(*this, flags, "Q83500SelectSlits");
}

// Selecting a line is the whole dialog: the slit is chosen by name, the placement kept, the change
// reported and the dialog closed.
bool SelectSlitsDlg::OnCommand(int id, int code) {
    if (id != kSelectSlitList || code != ui::LBN_SELCHANGE) return ui::Dialog::OnCommand(id, code);
    // Closing can bring a further selection message; after EndDialog it must not choose a slit
    // again.
    if (ended()) return true;
    const int line = ui::GetCurSel(GetDlgItem(kSelectSlitList));
    if (line < 0 || line >= static_cast<int>(names_.size())) return true;
    if (controller_) controller_->SelectSlit(names_[line].c_str());
    SavePlacement(1);
    K()->SetStatus(STATUS_CHANGE_COUNT, 0, 0, 0);
    EndDialog(ui::IDOK);
    return true;
}

void SelectSlitsDlg::OnOK() {
    // Enter chooses the selected line; without one the dialog stays.
    const int line = ui::GetCurSel(GetDlgItem(kSelectSlitList));
    // With no button to press, Enter is turned into the notification that a click would send, so
    // both take the path through OnCommand.
    if (line >= 0 && line < static_cast<int>(names_.size())) OnCommand(kSelectSlitList, ui::LBN_SELCHANGE);
}

void SelectSlitsDlg::OnCancel() {
    // Cancel leaves the active slit as it is and closes.
    SavePlacement(1);
    EndDialog(ui::IDCANCEL);
}

// ---- security -------------------------------------------------------------------------------

namespace {
using Frame = SecurityDlg::Frame;
// Finds the unit and the laser position in which the margins are shown. A default Frame means
// plain 1/cm, which needs no conversion, and it is also the answer when the laser line cannot be
// read or converted.
Frame SecurityFrame() {
    Frame f;
    const std::string u = ConfigPagesViewUnit();
    if (os::IEquals(u, "1/cm")) return f;
    // The laser line as a value (a wavelength, nm unless the motor names its unit), not in steps.
    double laser = 0;
    const char* laserUnit = nullptr;
    if (Failed(K()->GetMotorPosition("Laser", &laser, &laserUnit, nullptr, MOVE_KIND_VALUE, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr)) ||
        Failed(K()->ConvertUnit(&laser, laserUnit && *laserUnit ? laserUnit : "nm", 1, 1, 0, 0, u.c_str())) ||
        !std::isfinite(laser))
        return f; // the margins stay in 1/cm
    // The frame is filled after all conversions have succeeded, so a caller does not meet a new
    // unit paired with a missing laser position.
    f.unit = u;
    f.laser = laser;
    // On this scale the position falls as the margin grows, the reverse of a wavelength; the two
    // margin functions swap their subtraction accordingly.
    f.abs = os::IEquals(u, "1/cm abs");
    return f;
}
// A margin in 1/cm as shown in the frame's unit; false when it cannot be converted.
bool MarginToView(const Frame& f, double* m) {
    if (f.unit == "1/cm") return true;
    // The margin is first turned into a position and then into a distance from the laser line. At
    // 500 nm (20000 1/cm) a margin of 100 lies at 19900 1/cm, about 502.51 nm, and shows as 2.51.
    // On false the value may already be changed, so the caller must fetch it again.
    if (Failed(K()->ConvertUnit(m, "1/cm", 1, 1, 0, 0, f.unit.c_str())) || !std::isfinite(*m)) return false;
    *m = f.abs ? f.laser - *m : *m - f.laser;
    return true;
}
// The inverse of MarginToView with the steps in reverse: the laser position is added back before
// the conversion. A distance of 2.51 from 500 nm becomes 502.51 nm and so about 100 1/cm. It needs
// the same Frame that produced the text.
bool MarginFromView(const Frame& f, double* v) {
    if (f.unit == "1/cm") return true;
    *v = f.abs ? f.laser - *v : *v + f.laser;
    return Succeeded(K()->ConvertUnit(v, f.unit.c_str(), 1, 1, 0, 0, "1/cm")) && std::isfinite(*v);
}
} // namespace

SecurityDlg::SecurityDlg() : ui::Dialog(sdk::ThisModule(), kSecurityTemplate, MainWindow()) {}

bool SecurityDlg::Open() {
    // An existing window is reused and just brought forward. OnInitDialog does not run again then,
    // so typed texts and the frame they belong to are kept.
    if (!window() && !Create(false)) return false;
    window()->show();
    window()->raise();
    return true;
}

bool SecurityDlg::OnInitDialog() {
    CQ83500Controller* c = FindQ83500();
    Frame& f = frame_;
    // Kept in a member because the window is modeless: the view unit or the laser may change while
    // it is open, and OnOK must undo the conversion that was used here.
    f = SecurityFrame();
    if (c) {
        double ccd = c->Params().SecurityLimit, pmt = c->Params().PMTSecurityLimit;
        // Both margins share one unit label setting, so if either fails both go back to 1/cm. They
        // are read afresh because the first may already have been converted.
        if (!MarginToView(f, &ccd) || !MarginToView(f, &pmt)) {
            f = Frame();
            ccd = c->Params().SecurityLimit;
            pmt = c->Params().PMTSecurityLimit;
        }
        // The exact texts are remembered so that OnOK can tell an edited margin from an untouched
        // one.
        ccdText_ = os::Format("%g", ccd);
        pmtText_ = os::Format("%g", pmt);
        SetText(*this, kSecCcdMargin, ccdText_);
        SetText(*this, kSecPmtMargin, pmtText_);
        Check(*this, kSecCcdActive, c->Params().ActivateSecurity != 0);
        Check(*this, kSecPmtActive, c->Params().PMTActivateSecurity != 0);
        Check(*this, kSecOptimize, c->Params().OptimizeSlit_ != 0);
        // Notes the state at opening; OnOK uses it to recognise a switch from off to on.
        optimizeWasOff_ = c->Params().OptimizeSlit_ == 0;
    }
    SetText(*this, kSecCcdUnit, f.unit);
    SetText(*this, kSecPmtUnit, f.unit);
    PlaceWindow(*this, 2, "Q83500Security");
    return true;
}

void SecurityDlg::OnOK() {
    if (CQ83500Controller* q = FindQ83500()) {
        Q83500Params edit = q->Params();
        Q83500Params* c = &edit;
        // Typed margins are taken in the unit, and from the laser line, they were shown with.
        const Frame& f = frame_;
        Reader r(*this);
        const std::string ccdText = ui::GetWindowText(GetDlgItem(kSecCcdMargin)),
                          pmtText = ui::GetWindowText(GetDlgItem(kSecPmtMargin));
        // An unchanged text keeps its limit exactly (no round trip through the units).
        double ccd = c->SecurityLimit, pmt = c->PMTSecurityLimit;
        // The text holds six significant digits, so 2.512563 shows as 2.51256 and would not
        // convert back to exactly 100 1/cm. Comparing the texts keeps repeated OKs from shifting
        // the limit.
        if (ccdText != ccdText_) {
            ccd = r.Number(kSecCcdMargin);
            // Runs even when the text was no number. That does no harm, because the Reader keeps
            // its first refusal and the value is dropped below.
            if (!MarginFromView(f, &ccd)) r.Refuse(kSecCcdMargin, "The margin cannot be converted to 1/cm.");
        }
        if (pmtText != pmtText_) {
            pmt = r.Number(kSecPmtMargin);
            if (!MarginFromView(f, &pmt)) r.Refuse(kSecPmtMargin, "The margin cannot be converted to 1/cm.");
        }
        if (r.Refused()) return;
        c->SecurityLimit = ccd;
        c->PMTSecurityLimit = pmt;
        c->ActivateSecurity = Checked(*this, kSecCcdActive);
        c->PMTActivateSecurity = Checked(*this, kSecPmtActive);
        c->OptimizeSlit_ = Checked(*this, kSecOptimize);
        // Set when this OK turns the option on after it was off at opening. Leaving it on, or
        // switching it off, does not touch the flag.
        if (optimizeWasOff_ && c->OptimizeSlit_ == 1) c->OptimizedSlitMessageDisplayed = 1;
        if (!Take(*this, q, edit)) return;
    }
    // Comes before DestroyWindow because the placement is taken from the window's handle.
    PlaceWindow(*this, 1, "Q83500Security");
    DestroyWindow();
}

// Drops the typed texts. The parameters are unchanged, since this dialog writes them in OnOK
// alone.
void SecurityDlg::OnCancel() {
    DestroyWindow();
}

} // namespace qor::q83500
