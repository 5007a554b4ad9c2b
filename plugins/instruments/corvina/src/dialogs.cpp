// The set-up dialogs of the module's controllers: the spectrograph set-up, the calibration of
// the wavenumber mode, the filter names, the objective list and the laser lines.
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "dialogs.h"
#include "objects.h"
#include "qor/os/text.h"
#include "qor/ui/dialog.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::corvina {

namespace {

using namespace os::res;

// Position in the array is the index of the name, so the order matters: kEight[i] is the edit of
// entry i. The same arrays build the templates in PageTemplates and address the edits in the
// pages, so both sides change together.
const int kEight[8] = {9000, 9002, 9003, 9004, 9007, 9008, 9009, 9010};
const int kTwelve[12] = {9000, 9002, 9003, 9004, 9007, 9008, 9009, 9010, 9011, 9012, 9013, 9014};

IHostKernel* K() {
    return sdk::Kernel();
}

// Looks up a parameter by name and returns it as a T pointer, or null when the kernel call fails.
// The cast is unchecked: T has to agree with the PARAM_ type passed in. Callers set their count to
// 0 beforehand, so that a failed lookup leaves nothing to index.
template <class T>
T* ParamOf(IQorObject* o, const char* name, std::uint32_t type, std::int32_t* count = nullptr) {
    void* p = nullptr;
    if (Failed(K()->GetParam(o, name, &p, type, nullptr, count, 0))) return nullptr;
    return static_cast<T*>(p);
}

DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0) {
    DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = kind;
    c.caption = std::move(caption);
    c.rect = r;
    // Visible and child are added here, so callers pass just the bits special to the control.
    c.style = style | WS_VISIBLE | WS_CHILD;
    return c;
}

// A list of numbered edits "#1".."#n" with OK and Cancel.
DialogTemplate NumberedEdits(std::uint32_t id, const int* ids, int n, int width = 120) {
    DialogTemplate t;
    t.id = id;
    t.width = width;
    t.height = 16 + 14 * n + 20;
    t.style = WS_CHILD | WS_VISIBLE;
    for (int i = 0; i < n; ++i) {
        t.controls.push_back(Ctl(static_cast<int>(IDC_STATIC), ControlKind::Static, os::Format("#%i", i + 1),
                                 {6, static_cast<short>(10 + 14 * i), 17, 8}));
        t.controls.push_back(
            Ctl(ids[i], ControlKind::Edit, "", {24, static_cast<short>(8 + 14 * i), 80, 12}, ES_AUTOHSCROLL));
    }
    const short y = static_cast<short>(14 + 14 * n);
    t.controls.push_back(
        Ctl(static_cast<int>(IDOK), ControlKind::Button, "OK", {6, y, 40, 14}, BS_DEFPUSHBUTTON));
    t.controls.push_back(Ctl(static_cast<int>(IDCANCEL), ControlKind::Button, "Cancel", {52, y, 40, 14}));
    return t;
}

// A child page of a controller: modeless, ends with OK (stored) or Cancel.
class Page : public ui::Dialog {
public:
    explicit Page(std::uint32_t id) : ui::Dialog(sdk::ThisModule(), id, nullptr) {}
    void OnOK() override {
        // UpdateData(true) runs the page's DoDataExchange in the saving direction, which also
        // stores into the model. When a field is refused the page stays open with the typed text,
        // so the operator can correct it.
        if (!UpdateData(true)) return;
        Close();
    }
    void OnCancel() override { Close(); }

protected:
    // Shared by OK and Cancel, since a modeless page has no caller waiting for the result.
    // Destroying the window is what marks the page as finished: ShowPage later drops pages whose
    // window() is null. The object itself must outlive this call, which runs inside one of its own
    // methods.
    void Close() {
        EndDialog(ui::IDOK);
        DestroyWindow();
    }
};

// Owns the modeless pages, which have to live on after ShowPage returns. Pages hold plain
// references or pointers to their model or controller, so those must outlive an open page.
std::vector<std::unique_ptr<ui::Dialog>>& Pages() {
    static std::vector<std::unique_ptr<ui::Dialog>> pages;
    return pages;
}

// Without a QApplication there can be no widgets; the call then reports success, shows nothing and
// leaves *out untouched.
HResult ShowPage(std::unique_ptr<ui::Dialog> page, WindowHandle parent, void** out) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
    auto& pages = Pages();
    // Closed pages are freed here, on the next opening, and not at the moment they close. Until
    // then they stay in the list without a window.
    pages.erase(std::remove_if(pages.begin(), pages.end(), [](const auto& p) { return !p->window(); }),
                pages.end());
    // On failure the page is still owned by the local pointer and is freed on return; it enters
    // the list only once its window exists.
    if (!page->CreateChild(ui::toWidget(parent))) return kFail;
    page->window()->show();
    if (out) *out = ui::toHandle(page->window());
    pages.push_back(std::move(page));
    return kOk;
}

// ---- filter names, objectives, laser lines ---------------------------------------------------

class FilterNames : public Page {
public:
    FilterNames(std::uint32_t id, FilterModel& wheel) : Page(id), wheel_(wheel) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        // The page has eight edits, so a longer wheel shows its first eight names and the rest
        // keep theirs. A wheel with 6 names fills edits 0 to 5 and greys out 6 and 7.
        const std::size_t n = std::min<std::size_t>(wheel_.FilterNames().size(), 8);
        std::vector<std::string> names(wheel_.FilterNames().begin(),
                                       wheel_.FilterNames().begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            dx.Text(kEight[i], names[i]);
        for (std::size_t i = n; i < 8 && !dx.saving(); ++i)
            ui::EnableWindow(GetDlgItem(kEight[i]), false);
        // From here on the exchange is saving and the edits have been read into the local copies.
        // A name the wheel refuses is reported at its own edit, with the wheel's reason.
        if (!dx.saving() || dx.failed()) return;
        for (std::size_t i = 0; i < n; ++i)
            if (!wheel_.SetFilterName(static_cast<int>(i), names[i])) {
                dx.Fail(kEight[i], wheel_.Refusal());
                return;
            }
    }

private:
    FilterModel& wheel_;
};

// Objectives ("x63": value 63) and laser lines ("632.8 nm": value 632.8): the non-empty edits in
// order become the list.
class NamedValues : public Page {
public:
    NamedValues(std::uint32_t id, SelectorModel& list, const int* ids, int count, bool laser)
        : Page(id), list_(list), ids_(ids), count_(count), laser_(laser) {}
    void DoDataExchange(ui::DataExchange& dx) override {
        if (!dx.saving()) {
            std::vector<std::string> names = list_.Names();
            std::vector<double> values = list_.Values();
            if (laser_) {
                // A line without a name is named by its value; the value is read back from the name.
                for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(count_); ++i) {
                    // There may be more values than names. The name list grows to match, and the
                    // empty name it gains is filled on the next line, for example 632.8 becomes
                    // "632.8 nm".
                    if (names.size() <= i) names.resize(i + 1);
                    if (names[i].empty()) names[i] = os::FormatG(values[i]) + " nm";
                    // Formatting can round the value, so reading it back makes name and value
                    // agree. A name that gives no valid number leaves the value as it was; no
                    // message is wanted while loading, hence the null.
                    if (const auto v = Value(names[i], static_cast<int>(i), nullptr)) values[i] = *v;
                }
                // Loading a laser page writes the completed lists back to the model. If the model
                // refuses them, the page shows what the model really holds instead of the rejected
                // copies.
                if (!list_.SetLists(names, values)) {
                    names = list_.Names();
                    values = list_.Values();
                }
            }
            // For lasers a row needs both a name and a value, so the shorter list sets the limit;
            // objectives go by their names alone.
            const std::size_t shown = laser_ ? std::min(values.size(), names.size()) : names.size();
            for (int i = 0; i < count_; ++i)
                ui::SetWindowText(GetDlgItem(ids_[i]), static_cast<std::size_t>(i) < shown
                                                           ? names[static_cast<std::size_t>(i)]
                                                           : "");
            return;
        }
        // The lists are built aside and handed over in one call, so a bad field leaves the model
        // unchanged. Blank edits close up: "x10", blank, "x63" gives two entries, with x63 at
        // index 1.
        std::vector<std::string> newNames;
        std::vector<double> newValues;
        for (int i = 0; i < count_; ++i) {
            const std::string text = ui::GetWindowText(GetDlgItem(ids_[i]));
            if (text.empty()) continue;
            std::string message;
            const auto value = Value(text, i, &message);
            if (!value) {
                dx.Fail(ids_[i], message);
                return;
            }
            // The name is kept exactly as typed; trimming and cutting happen only on the copy that
            // Value reads.
            newNames.push_back(text);
            newValues.push_back(*value);
        }
        // A refusal here concerns the lists as a whole, so it is reported at the first edit.
        if (!list_.SetLists(std::move(newNames), std::move(newValues))) dx.Fail(ids_[0], list_.Refusal());
    }

private:
    // The value a name gives: a laser line's leading number ("632.8 nm"), an objective's number
    // after its 'x' ("x63", "Plan x100 oil"). The number is read whole up to the next blank:
    // "632,8 nm" or "x63abc" is refused with the field's message, never read as 632 or 63.
    std::optional<double> Value(const std::string& text, int i, std::string* message) const {
        std::string t = os::Trim(text);
        if (!laser_) {
            const std::size_t x = t.find('x');
            // The first 'x' counts: "Plan x100 oil" becomes "100 oil" here and "100" after the cut
            // at the blank. Without an 'x' the text is read from its start, so plain "63" gives
            // 63.
            if (x != std::string::npos) t = t.substr(x + 1);
        }
        t = t.substr(0, t.find_first_of(" \t"));
        // The index is zero-based but the message counts from one, matching the "#1" labels of the
        // page.
        const std::string field = (laser_ ? "Laser line " : "Objective ") + std::to_string(i + 1);
        return laser_ ? ui::ReadNumberField(t, 100, 2000, field, message)
                      : ui::ReadNumberField(t, 0, 10000, field, message);
    }
    SelectorModel& list_;
    const int* ids_;
    int count_;
    bool laser_;
};

// ---- spectrograph set-up ------------------------------------------------------------------------

struct GratingRow {
    int label, offset, factor;
    int entry;         // calibration entry (grating mode)
    int second;        // 0 first grating, 1 second grating
    int selIndex;      // index into SelGrating for the label
    std::uint32_t bit; // ModeGrating[0] bit that enables the row (0: always)
};
// In this table selIndex equals 2 * entry + second, and a non-zero bit is 1 << selIndex: entry 3,
// second grating gives index 7 and bit 0x80. Entries 3 and 4 have a row for the second grating
// only.
const GratingRow kRows[] = {
    {9020, 9026, 9027, 0, 0, 0, 0},    {9021, 9010, 9028, 0, 1, 1, 0},     {9022, 9011, 9029, 1, 0, 2, 0x4},
    {9023, 9012, 9005, 1, 1, 3, 0x8},  {9024, 9013, 9030, 2, 0, 4, 0x10},  {9025, 9014, 9015, 2, 1, 5, 0x20},
    {9032, 9016, 9037, 3, 1, 7, 0x80}, {9033, 9038, 9039, 4, 1, 9, 0x200},
};

class SetupDialog : public Page {
public:
    SetupDialog(std::uint32_t id, CorvinaController* controller) : Page(id), controller_(controller) {}

protected:
    bool OnInitDialog() override {
        // The lists are filled before the base class initialises, because a combo box can select
        // an index only if that item exists. The item order is the stored number: "COM1" is 1, and
        // the units are 0 and 1.
        QWidget* list = GetDlgItem(9006);
        for (const char* t : {"IEEE", "COM1", "COM2", "COM3", "COM4", "Emul", "DRAVIK", "K7420"})
            ui::AddItem(list, t);
        QWidget* unit = GetDlgItem(9017);
        ui::AddItem(unit, "nm");
        ui::AddItem(unit, "1/cm");
        return Page::OnInitDialog();
    }

public:
    // Runs in both directions: loading puts the copies into the controls, saving reads the
    // controls into the copies and then, at the end, applies them as one edit. Most reads are
    // skipped once a field has failed, so the operator is led to that field.
    void DoDataExchange(ui::DataExchange& dx) override {
        const SpectroModel& m = *controller_;
        // Everything is read into copies first: nothing is stored unless every field is valid.
        int choice = static_cast<int>(std::min<std::uint32_t>(m.GetU(SpectroField::Interf), 7)),
            unitChoice = m.GetU(SpectroField::Unit) ? 1 : 0;
        const std::uint32_t use = m.GetU(SpectroField::Use);
        bool slit = use & 1, hole = use & 2,
             manual[3] = {(use & 0x10) != 0, (use & 0x20) != 0, (use & 0x40) != 0};
        double slitZero = m.Get(SpectroField::Kf, 1), holeZero = m.Get(SpectroField::Kf, 3);
        unsigned lim[3] = {m.GetU(SpectroField::Limits, 0), m.GetU(SpectroField::Limits, 1),
                           m.GetU(SpectroField::Limits, 2)},
                 steps = m.GetU(SpectroField::Step);
        double table[20];
        // All 20 numbers are copied, although the rows edit 16 of them. Indexes 12, 13, 16 and 17
        // have no edit and go back unchanged.
        for (int i = 0; i < 20; ++i)
            table[i] = m.Get(SpectroField::SelKf, i);
        dx.CBIndex(9006, choice);
        dx.Check(9018, slit);
        dx.Check(9019, hole);
        dx.Text(9000, slitZero);
        dx.Text(9008, holeZero);
        for (int i = 0; i < 3 && !dx.failed(); ++i)
            dx.Text(9001 + i, lim[i]);
        for (int i = 0; i < 3; ++i)
            dx.Check(9034 + i, manual[i]);
        if (!dx.failed()) dx.Text(9031, steps);
        if (dx.saving() && !dx.failed()) dx.MinMax(9031, static_cast<long>(steps), 1L, 65535L);
        dx.CBIndex(9017, unitChoice);
        IQorObject* spectrometer = nullptr;
        std::uint32_t* sel = nullptr;
        std::uint32_t* mode = nullptr;
        std::int32_t selN = 0, modeN = 0;
        // The spectrometer is optional. Without it, or without its parameters, sel and mode stay
        // null: the labels keep the template's "A" or "B" and all rows remain enabled.
        if (Succeeded(K()->LookupObject("Spectrometer", nullptr, nullptr, &spectrometer, nullptr, nullptr)) &&
            spectrometer) {
            sel = ParamOf<std::uint32_t>(spectrometer, "SelGrating", PARAM_UINT32, &selN);
            mode = ParamOf<std::uint32_t>(spectrometer, "ModeGrating", PARAM_UINT32, &modeN);
        }
        for (const GratingRow& r : kRows) {
            // References into the table, so that saving writes straight into the copy. Entry 2
            // with the second grating gives 4 * 2 + 2 = 10 for the factor and 11 for the offset.
            double& offset = table[4 * r.entry + 2 * r.second + 1];
            double& factor = table[4 * r.entry + 2 * r.second];
            if (!dx.failed()) dx.Text(r.offset, offset);
            if (!dx.failed()) dx.Text(r.factor, factor);
            if (dx.saving()) continue;
            if (sel && r.selIndex < selN)
                ui::SetWindowText(GetDlgItem(r.label),
                                  os::Format("%c %u", r.second ? 'B' : 'A', sel[r.selIndex]));
            // A row is greyed out only when the mode word is known and lacks its bit. With mode[0]
            // = 0x14 the two rows without a bit stay enabled, along with those of 0x4 and 0x10.
            const bool on = r.bit == 0 || !mode || modeN < 1 || (mode[0] & r.bit);
            for (int id : {r.label, r.offset, r.factor})
                ui::EnableWindow(GetDlgItem(id), on);
        }
        if (!dx.saving() || dx.failed()) return;
        // The changes go into a copy of the model, so a value refused halfway through leaves the
        // controller as it was. Kf entries other than 1 and 3 are carried over by the copy.
        SpectroModel edit = m;
        // A negative index, meaning no selection, is stored as 0. The mask 0x73 covers the five
        // check boxes (bits 0, 1, 4, 5 and 6) and keeps the other bits: 0x85 with only hole and
        // the first manual box ticked gives 0x84 | 0x12 = 0x96.
        bool ok = edit.Set(SpectroField::Interf, choice < 0 ? 0 : choice) &&
                  edit.Set(SpectroField::Use, (use & ~0x73u) | (slit ? 1u : 0u) | (hole ? 2u : 0u) |
                                                  (manual[0] ? 0x10u : 0u) | (manual[1] ? 0x20u : 0u) |
                                                  (manual[2] ? 0x40u : 0u)) &&
                  edit.Set(SpectroField::Kf, 1, slitZero) && edit.Set(SpectroField::Kf, 3, holeZero) &&
                  edit.Set(SpectroField::Step, steps) && edit.Set(SpectroField::Unit, unitChoice > 0 ? 1 : 0);
        for (int i = 0; i < 3 && ok; ++i)
            ok = edit.Set(SpectroField::Limits, i, lim[i]);
        for (int i = 0; i < 20 && ok; ++i)
            ok = edit.Set(SpectroField::SelKf, i, table[i]);
        if (!ok) {
            // The model's refusal is attached to the interface box whichever value caused it; the
            // text carries the reason.
            dx.Fail(9006, edit.Refusal());
            return;
        }
        // The order matters: the new settings must be in the controller before the calibration is
        // reloaded and before others are told that parameters changed.
        controller_->Apply(edit);
        controller_->ReloadCalibration();
        K()->NotifyParamsChanged(controller_, 0, 0);
    }

private:
    CorvinaController* controller_;
};

// Control ids here have to match those used in SetupDialog. The rows come from kRows, so a new
// grating row appears in both the layout and the exchange.
DialogTemplate SetupTemplate() {
    using CK = ControlKind;
    DialogTemplate t;
    t.id = 9018;
    t.width = 260;
    t.height = 230;
    t.style = WS_CHILD | WS_VISIBLE;
    const int s = static_cast<int>(IDC_STATIC);
    t.controls = {
        Ctl(s, CK::Static, "Interface", {6, 8, 40, 8}),
        Ctl(9006, CK::ComboBox, "", {50, 6, 60, 80}, CBS_DROPDOWNLIST | WS_VSCROLL),
        Ctl(s, CK::Static, "Zero", {60, 24, 40, 8}),
        Ctl(s, CK::Static, "Max", {110, 24, 40, 8}),
        Ctl(s, CK::Static, "Manual", {160, 24, 30, 8}),
        Ctl(9018, CK::CheckBox, "Slit", {6, 36, 50, 10}, BS_AUTOCHECKBOX),
        Ctl(9000, CK::Edit, "", {60, 34, 46, 12}, ES_AUTOHSCROLL),
        Ctl(9001, CK::Edit, "", {110, 34, 46, 12}, ES_AUTOHSCROLL),
        Ctl(9034, CK::CheckBox, "", {166, 36, 10, 10}, BS_AUTOCHECKBOX),
        Ctl(9019, CK::CheckBox, "Hole", {6, 50, 50, 10}, BS_AUTOCHECKBOX),
        Ctl(9008, CK::Edit, "", {60, 48, 46, 12}, ES_AUTOHSCROLL),
        Ctl(9002, CK::Edit, "", {110, 48, 46, 12}, ES_AUTOHSCROLL),
        Ctl(9035, CK::CheckBox, "", {166, 50, 10, 10}, BS_AUTOCHECKBOX),
        Ctl(s, CK::Static, "Spectro", {6, 64, 50, 8}),
        Ctl(9017, CK::ComboBox, "", {60, 62, 46, 60}, CBS_DROPDOWNLIST),
        Ctl(9003, CK::Edit, "", {110, 62, 46, 12}, ES_AUTOHSCROLL),
        Ctl(9036, CK::CheckBox, "", {166, 64, 10, 10}, BS_AUTOCHECKBOX),
        Ctl(s, CK::Static, "Steps", {186, 64, 24, 8}),
        Ctl(9031, CK::Edit, "", {212, 62, 40, 12}, ES_AUTOHSCROLL),
        Ctl(static_cast<int>(IDOK), CK::Button, "OK", {150, 210, 50, 14}, BS_DEFPUSHBUTTON),
        Ctl(static_cast<int>(IDCANCEL), CK::Button, "Cancel", {204, 210, 50, 14}),
    };
    // Eight rows, 15 units apart, start at 84: the last begins at 84 + 7 * 15 = 189 and ends at
    // 201, just above the buttons at 210. A ninth row would need the buttons and the height moved.
    short y = 84;
    for (const GratingRow& r : kRows) {
        t.controls.push_back(
            Ctl(r.label, CK::Static, r.second ? "B" : "A", {6, static_cast<short>(y + 2), 50, 8}));
        t.controls.push_back(Ctl(r.offset, CK::Edit, "", {60, y, 46, 12}, ES_AUTOHSCROLL));
        t.controls.push_back(Ctl(r.factor, CK::Edit, "", {110, y, 60, 12}, ES_AUTOHSCROLL));
        y = static_cast<short>(y + 15);
    }
    return t;
}

// ---- calibration of the wavenumber mode ---------------------------------------------------------

class CalibrationDialog : public ui::Dialog {
public:
    explicit CalibrationDialog(double value) : ui::Dialog(sdk::ThisModule(), 9037, nullptr), value(value) {}
    // Twelve significant digits: a computed position shows as the operator reads it ("-20.208"),
    // not with the last bits of its binary form ("-20.208000000000002").
    void DoDataExchange(ui::DataExchange& dx) override { dx.Text(9000, value, 12); }
    // Public because it carries the result: AskCalibration reads it after the modal loop ends.
    double value;
};

DialogTemplate CalibrationTemplate() {
    using CK = ControlKind;
    DialogTemplate t;
    t.id = 9037;
    t.width = 150;
    t.height = 60;
    t.caption = "Claibration";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    t.controls = {
        Ctl(static_cast<int>(IDC_STATIC), CK::Static, "Position", {6, 10, 40, 8}),
        Ctl(9000, CK::Edit, "", {48, 8, 56, 12}, ES_AUTOHSCROLL),
        Ctl(static_cast<int>(IDC_STATIC), CK::Static, "abs 1/cm", {108, 10, 40, 8}),
        Ctl(static_cast<int>(IDOK), CK::Button, "OK", {20, 38, 50, 14}, BS_DEFPUSHBUTTON),
        Ctl(static_cast<int>(IDCANCEL), CK::Button, "Cancel", {80, 38, 50, 14}),
    };
    return t;
}

} // namespace

// The ids given here are the ones the Show functions and CalibrationDialog pass to their dialogs.
// Filter names and objectives share a layout but have separate ids, 9023 and 9022.
std::vector<DialogTemplate> PageTemplates() {
    return {SetupTemplate(), CalibrationTemplate(), NumberedEdits(9022, kEight, 8),
            NumberedEdits(9023, kEight, 8), NumberedEdits(9024, kTwelve, 12)};
}

HResult ShowSetup(CorvinaController* controller, WindowHandle parent, void** out) {
    return ShowPage(std::make_unique<SetupDialog>(9018, controller), parent, out);
}
HResult ShowFilterNames(FilterModel& wheel, WindowHandle parent, void** out) {
    return ShowPage(std::make_unique<FilterNames>(9023, wheel), parent, out);
}
HResult ShowObjectives(SelectorModel& objectives, WindowHandle parent, void** out) {
    return ShowPage(std::make_unique<NamedValues>(9022, objectives, kEight, 8, false), parent, out);
}
HResult ShowLaserLines(SelectorModel& lasers, WindowHandle parent, void** out) {
    return ShowPage(std::make_unique<NamedValues>(9024, lasers, kTwelve, 12, true), parent, out);
}

// Blocks until the dialog closes. The caller's value changes only on OK; on Cancel, or when there
// is no QApplication to show a dialog, it is left alone and the result is false.
bool AskCalibration(double& value) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    CalibrationDialog d(value);
    if (d.DoModal() != ui::IDOK) return false;
    value = d.value;
    return true;
}

} // namespace qor::corvina
