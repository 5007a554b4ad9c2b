// "Monochromator Setup Hardware Dialog" (201): the operator drives the wavelength, a slit and the
// grating one operation at a time; "Monochromator Calibration" (206): the reading of the
// wavelength counter of a monochromator that cannot find its position by itself.
#include <qor/ui/message.h>
#include <qor/ui/window.h>
#include <zq/component_helpers.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "dialog_util.h"
#include "qor/ui/code_templates.h"
#include "zqmono/mono_ui.h"

// Qt last: its keywords would clash with the COM headers.
#include <QWidget>

using namespace qor::ui;
namespace res = qor::os::res;

namespace zqmono {

namespace {

using namespace dialogs;

// Lays out the setup panel so that the working controls end at x = 195 (7 + 188), while the
// shutter group starts at 202. Compress cuts the window at that group's left edge, so a control
// needed in the narrow form must stay left of it.
res::DialogTemplate MakeSetupTemplate() {
    res::DialogTemplate t;
    t.id = kMonoSetupDialogId;
    t.caption = "Monochromator Setup Hardware Dialog";
    t.width = 360; // within a 1024 x 768 screen at a font half as large again
    t.height = 230;
    // Fields with `ro` show answers of the device; fields with `in` take the operator's targets
    // and are reached with the tab key.
    const uint32_t ro = res::ES_READONLY | res::ES_AUTOHSCROLL;
    const uint32_t in = res::ES_AUTOHSCROLL | kTab;
    AddControl(t, res::IDC_STATIC, K::Static, "Unique Id:", {7, 9, 40, 8}, 0);
    AddControl(t, kSetupUniqueId, K::Edit, "", {50, 7, 90, 12}, ro);
    AddControl(t, kSetupIsBusy, K::Button, "IsBusy", {7, 24, 40, 14}, kTab);
    AddControl(t, kSetupBusy, K::Edit, "", {50, 25, 36, 12}, ro);
    AddControl(t, kSetupIsReady, K::Button, "IsReady", {96, 24, 40, 14}, kTab);
    AddControl(t, kSetupReady, K::Edit, "", {139, 25, 36, 12}, ro);
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Wavelength (nm)", {7, 44, 188, 56}, res::BS_GROUPBOX);
    AddControl(t, kSetupReadWl, K::Button, "Read", {14, 55, 50, 14}, kTab);
    AddControl(t, kSetupWlRead, K::Edit, "", {70, 56, 118, 12}, ro);
    AddControl(t, kSetupMovetoWl, K::Button, "Moveto", {14, 70, 50, 14}, kTab);
    AddControl(t, kSetupWlTarget, K::Edit, "", {70, 71, 118, 12}, in);
    AddControl(t, kSetupCalibrate, K::Button, "Calibrate", {14, 85, 50, 14}, kTab);
    AddControl(t, kSetupWlCalibration, K::Edit, "", {70, 86, 118, 12}, in);
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Slit Width (steps)", {7, 104, 188, 74}, res::BS_GROUPBOX);
    // Sorted by its texts, so an index in this list says nothing about a slit's location;
    // SlitLocation goes by name.
    AddControl(t, kSetupSlitList, K::ComboBox, "", {14, 115, 100, 80},
               res::CBS_DROPDOWNLIST | res::CBS_SORT | kTab);
    AddControl(t, kSetupReadSw, K::Button, "Read", {14, 131, 50, 14}, kTab);
    AddControl(t, kSetupSwRead, K::Edit, "", {70, 132, 118, 12}, ro);
    AddControl(t, kSetupMovetoSw, K::Button, "Moveto", {14, 146, 50, 14}, kTab);
    AddControl(t, kSetupSwTarget, K::Edit, "", {70, 147, 118, 12}, in);
    AddControl(t, kSetupZeroSw, K::Button, "Zero", {14, 161, 50, 14}, kTab);
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Gratings (grooves/mm)", {7, 182, 188, 40}, res::BS_GROUPBOX);
    AddControl(t, kSetupGetGrating, K::Button, "Get Grating", {14, 192, 50, 14}, kTab);
    AddControl(t, kSetupGrating, K::Edit, "", {70, 193, 118, 12}, ro);
    // Deliberately without CBS_SORT: its indexes must match those of densities_, which the
    // Changeto button uses to find the density.
    AddControl(t, kSetupGratingList, K::ComboBox, "", {70, 207, 70, 80}, res::CBS_DROPDOWNLIST | kTab);
    AddControl(t, kSetupChangeto, K::Button, "Changeto", {14, 206, 50, 14}, kTab);
    // The caption fits the compressed state in which OnInitDialog leaves the window.
    AddControl(t, kSetupCompress, K::Button, ">>", {150, 206, 40, 14}, kTab);
    // Beyond the compressed width: shutter and mirrors (no actions) and the closing buttons.
    AddControl(t, kSetupShutterGroup, K::GroupBox, "Shutter", {202, 44, 150, 56}, res::BS_GROUPBOX);
    AddControl(t, 235, K::Button, "Read", {209, 55, 50, 14}, kTab);
    AddControl(t, 236, K::Button, "Moveto", {209, 70, 50, 14}, kTab);
    AddControl(t, res::IDC_STATIC, K::GroupBox, "Mirrors", {202, 104, 150, 74}, res::BS_GROUPBOX);
    AddControl(t, 220, K::ComboBox, "", {209, 115, 100, 80}, res::CBS_DROPDOWNLIST | kTab);
    AddControl(t, 237, K::Button, "Read", {209, 131, 50, 14}, kTab);
    AddControl(t, 238, K::Button, "Moveto", {209, 146, 50, 14}, kTab);
    AddControl(t, 239, K::Button, "Zero", {209, 161, 50, 14}, kTab);
    AddControl(t, IDOK, K::Button, "OK", {240, 206, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
    AddControl(t, IDCANCEL, K::Button, "Cancel", {296, 206, 50, 14}, kTab);
    return t;
}

res::DialogTemplate MakeCalibrationTemplate() {
    res::DialogTemplate t;
    t.id = kMonoCalibrationDialogId;
    t.caption = "Monochromator Calibration";
    t.width = 240;
    t.height = 90;
    // The text is a stand-by for a dialog without a device; otherwise OnInitDialog replaces it
    // with a two-line message, hence the height of 34.
    AddControl(t, kCalMessage, K::Static, "Monochromator needs manual calibration.", {7, 7, 226, 34}, 0);
    AddControl(t, kCalReading, K::Edit, "", {7, 46, 120, 12}, res::ES_AUTOHSCROLL | res::WS_BORDER | kTab);
    AddControl(t, kCalUnits, K::Static, "Units", {132, 48, 100, 8}, 0);
    // The only button. InstallDialogs takes a value only on IDOK, so leaving the dialog another
    // way supplies no reading.
    AddControl(t, IDOK, K::Button, "OK", {94, 68, 50, 14}, res::BS_DEFPUSHBUTTON | kTab);
    return t;
}

// Pairs the text shown in the slit list with the location number that the driver's slit calls
// take.
struct SlitEntry {
    const char* name;
    long location;
};
// Position and location differ: "Front_Exit" stands second but is location 2, and "Side_Entrance"
// stands third but is location 1. The first entry is the one preselected when the dialog opens.
constexpr SlitEntry kSlitEntries[] = {
    {"Front_Entrance", 0}, {"Front_Exit", 2}, {"Side_Entrance", 1}, {"Side_Exit", 3}};

} // namespace

// The template is built once and its address stays valid, which the Dialog constructor relies on
// when it is given the pointer.
const res::DialogTemplate& MonoSetupTemplate() {
    return dialogs::BuiltOnce<MakeSetupTemplate>();
}
QOR_CODE_TEMPLATE(MonoSetupTemplate);

const res::DialogTemplate& MonoCalibrationTemplate() {
    return dialogs::BuiltOnce<MakeCalibrationTemplate>();
}
QOR_CODE_TEMPLATE(MonoCalibrationTemplate);

// ---- dialog 201 ---------------------------------------------------------------------------------

CMonoSetup::CMonoSetup(MonoAccess driver, QWidget* parent)
    : Dialog(&MonoSetupTemplate(), parent), driver_(std::move(driver)) {}

CMonoSetup::~CMonoSetup() = default;

bool CMonoSetup::Compressed() const {
    return compressed_;
}

// Switches between the narrow and the full window. The first call always does its work, even when
// `on` equals the initial compressed_, because no width has been fixed yet; later calls that would
// change nothing return at once.
void CMonoSetup::Compress(bool on) {
    QWidget* w = window();
    QWidget* group = GetDlgItem(kSetupShutterGroup);
    if (!w || !group || (on == compressed_ && widthSet_)) return;
    // Measured once, before the first narrowing. Taken later, the width could be that of the
    // compressed window, and expanding would no longer restore the full size.
    if (!widthSet_) fullWidth_ = w->width();
    // Compressed, the window ends where the "Shutter" group begins.
    w->setFixedSize(on ? group->geometry().left() : fullWidth_, w->height());
    SetWindowText(GetDlgItem(kSetupCompress), on ? ">>" : "<<");
    compressed_ = on;
    widthSet_ = true;
}

// Runs one operation of the driver; a failure is shown with the handler's name.
template <class F> void CMonoSetup::Run(const char* handler, F f) {
    // The device is asked for at each operation, since a modeless panel can outlive it. Without a
    // device the operation is skipped silently and the fields keep their old content.
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (!d) return;
    try {
        f(*d);
    } catch (const ComError& e) {
        // ComError has its own handler so that the driver's description can be shown; when that is
        // empty, the general text for the error takes its place.
        const std::string text = e.Description().empty() ? e.ErrorMessage() : e.Description();
        PromptService::messageBox(window(), text + "\n" + handler, "", MB_OK | MB_ICONEXCLAMATION);
    } catch (const std::exception& e) {
        PromptService::messageBox(window(), std::string(e.what()) + "\n" + handler, "",
                                  MB_OK | MB_ICONEXCLAMATION);
    }
}

// Reads a field as a number and reports whether it was one. Callers test the result before they
// call Run, so an entry such as "12abc" ends with the message and no command goes to the device.
bool CMonoSetup::Input(int id, double* value) {
    if (ParseNumber(GetDlgItemText(window(), id), value)) return true;
    PromptService::messageBox(window(), "Please enter a number.", "", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Translates the selected name into the driver's location: "Side_Exit" gives 3. A text that
// matches no entry gives 0, which is the location of "Front_Entrance".
long CMonoSetup::SlitLocation() {
    QWidget* list = GetDlgItem(kSetupSlitList);
    const std::string name = GetItemText(list, GetCurSel(list));
    for (const SlitEntry& e : kSlitEntries)
        if (name == e.name) return e.location;
    return 0;
}

bool CMonoSetup::OnInitDialog() {
    QWidget* list = GetDlgItem(kSetupSlitList);
    ResetContent(list);
    for (const SlitEntry& e : kSlitEntries)
        AddItem(list, e.name);
    // The list sorts its items, so the entry is searched by name instead of being assumed at index
    // 0.
    SetCurSel(list, FindStringExact(list, kSlitEntries[0].name));
    // The calls share one Run, so when GetName fails the unique id is not read either, and one
    // message is shown.
    Run("CMonoSetup::OnInitDialog", [&](CMonoWork& d) {
        std::u16string s;
        d.GetName(&s);
        SetWindowText(window(), "Setup -[" + qor::com::Utf16ToUtf8(s) + "]");
        d.GetUniqueId(&s);
        SetDlgItemText(window(), kSetupUniqueId, qor::com::Utf16ToUtf8(s));
    });
    // Outside Run, so the window gets its narrow form even without a device or after an error.
    Compress(true);
    return true;
}

bool CMonoSetup::OnCommand(int id, int notifyCode) {
    // Everything below answers button clicks; selection changes and other notifications go to the
    // base class.
    if (notifyCode != BN_CLICKED) return Dialog::OnCommand(id, notifyCode);
    QWidget* w = window();
    double value = 0;
    switch (id) {
    case kSetupIsBusy:
    case kSetupIsReady: {
        // Both buttons share one path; `busy` picks the driver call, the output field and the
        // handler name shown with an error.
        const bool busy = id == kSetupIsBusy;
        Run(busy ? "CMonoSetup::OnBUTTONBUsyCheck" : "CMonoSetup::OnBUTTONIsReady", [&](CMonoWork& d) {
            VARIANT_BOOL answer = VARIANT_TRUE;
            if (busy)
                d.IsBusy(&answer);
            else
                d.IsReady(&answer);
            // Any nonzero answer counts as true, which covers VARIANT_TRUE with its value of -1.
            SetDlgItemText(w, busy ? kSetupBusy : kSetupReady, answer ? "True" : "False");
        });
        return true;
    }
    case kSetupReadWl:
        Run("CMonoSetup::OnBUTTONReadWl", [&](CMonoWork& d) {
            double wl = 0;
            d.MonoReadPosition(&wl);
            // Fifteen significant digits keep binary rounding out of sight: 540.1 appears as
            // "540.1", where seventeen digits would show 540.10000000000002.
            SetDlgItemText(w, kSetupWlRead, FormatNumber(wl, 15));
        });
        return true;
    case kSetupMovetoWl:
        // Input comes first, so the device moves only for a valid number; `value` then holds the
        // target.
        if (Input(kSetupWlTarget, &value))
            Run("CMonoSetup::OnBUTTONMovetoWl", [&](CMonoWork& d) { d.MonoMoveAbsPosition(value); });
        return true;
    case kSetupCalibrate:
        if (Input(kSetupWlCalibration, &value))
            Run("CMonoSetup::OnBUTTONCalibrate", [&](CMonoWork& d) { d.MonoCalibrate(value, 0); });
        return true;
    case kSetupReadSw:
        Run("CMonoSetup::OnBUTTONReadSw", [&](CMonoWork& d) {
            double width = 0;
            // The slit is looked up when the operation runs, so the list's current selection
            // decides which one is read.
            d.SlitReadPosition(SlitLocation(), &width);
            SetDlgItemText(w, kSetupSwRead, FormatNumber(width, 15));
        });
        return true;
    case kSetupMovetoSw:
        if (Input(kSetupSwTarget, &value))
            Run("CMonoSetup::OnBUTTONMovetoSw",
                [&](CMonoWork& d) { d.SlitMovetoPosition(SlitLocation(), value); });
        return true;
    case kSetupZeroSw:
        // Needs no typed value; it acts on whichever slit is selected in the list.
        Run("CMonoSetup::OnBUTTONCalibrateSw", [&](CMonoWork& d) { d.SlitCalibrateToZero(SlitLocation()); });
        return true;
    case kSetupGetGrating:
        // One driver call gives both the current density and the set of available ones. The
        // density is shown on each click, the set only goes into the list while that is empty.
        Run("CMonoSetup::OnBUTTONGetGrating", [&](CMonoWork& d) {
            double density = 0;
            CComVariant gratings;
            d.ReadGratingDensity(&density, &gratings);
            SetDlgItemText(w, kSetupGrating, FormatNumber(density, 15));
            QWidget* list = GetDlgItem(kSetupGratingList);
            // Leaves only the lambda. Refilling would also drop the operator's selection in the
            // list.
            if (GetItemCount(list) > 0) return; // filled once per dialog
            densities_.clear();
            if ((gratings.vt & VT_ARRAY) && gratings.parray) {
                // The starting bounds 0 and -1 describe an empty range, so the loop does not run
                // if the bounds cannot be read.
                LONG lo = 0, hi = -1;
                SafeArrayGetLBound(gratings.parray, 1, &lo);
                SafeArrayGetUBound(gratings.parray, 1, &hi);
                // Both bounds are inclusive: 0 and 2 mean three gratings. The count is capped at
                // 64, however long the array is.
                for (LONG i = lo; i <= hi && densities_.size() < 64; ++i) {
                    // Declared inside the loop so that each element is read into an empty variant,
                    // which frees its content at the end of the pass.
                    CComVariant item;
                    double g = 0;
                    // An array of doubles is copied straight into `g`, while an array of variants
                    // needs a conversion for each element. Other element types add nothing, so the
                    // list stays empty and the next click tries again.
                    if ((gratings.vt & ~VT_ARRAY) == VT_R8) {
                        SafeArrayGetElement(gratings.parray, &i, &g);
                    } else if ((gratings.vt & ~VT_ARRAY) == VT_VARIANT) {
                        SafeArrayGetElement(gratings.parray, &i, &item);
                        zq::VariantToDouble(item, &g);
                    } else {
                        continue;
                    }
                    // The vector and the list must grow together: entry i of the list is the
                    // rounded text of densities_[i].
                    densities_.push_back(g);
                    AddItem(list, FormatNumber(g, 15));
                }
            }
        });
        return true;
    case kSetupChangeto: {
        // The density of the chosen entry as the turret reports it (not cut to a whole number);
        // nothing without a choice.
        const int sel = GetCurSel(GetDlgItem(kSetupGratingList));
        // The sign is tested before the cast, since -1 as size_t would be a huge index. With
        // densities 600 and 1200, choosing the second entry gives index 1 and so 1200.
        if (sel < 0 || static_cast<size_t>(sel) >= densities_.size()) return true;
        const double density = densities_[static_cast<size_t>(sel)];
        Run("CMonoSetup::OnBUTTONChangeto", [&](CMonoWork& d) { d.MovetoGratingDensity(density); });
        return true;
    }
    case kSetupCompress:
        Compress(!compressed_);
        return true;
    default:
        return Dialog::OnCommand(id, notifyCode);
    }
}

// ---- dialog 206 ---------------------------------------------------------------------------------

CMonoCalibration::CMonoCalibration(MonoAccess driver, std::string units, double initial, QWidget* parent)
    : Dialog(&MonoCalibrationTemplate(), parent), driver_(std::move(driver)), units_(std::move(units)),
      value_(initial) {}

CMonoCalibration::~CMonoCalibration() = default;

// Fills in the device's name, the units and the starting value. Without a device the template's
// texts stay and the field is empty.
bool CMonoCalibration::OnInitDialog() {
    QWidget* w = window();
    CMonoWork* d = driver_ ? driver_() : nullptr;
    if (d) {
        // Stays empty if the name cannot be read; the message is then shown without it, and the
        // calibration can go on.
        std::u16string name;
        try {
            d->GetName(&name);
        } catch (const std::exception&) {
        }
        SetDlgItemText(w, kCalMessage,
                       qor::com::Utf16ToUtf8(name) +
                           " needs manual calibration.\nTake position reading from mechanical counter and "
                           "enter below.");
        SetDlgItemText(w, kCalUnits, units_);
        // kUnknown marks a position that is not known. The field is left blank for it, so the
        // marker is never offered as a reading.
        SetDlgItemText(w, kCalReading, value_ == kUnknown ? std::string() : FormatNumber(value_, 12));
    }
    // Puts the cursor in the reading field, so the operator can type at once.
    if (QWidget* edit = GetDlgItem(kCalReading)) edit->setFocus();
    return true;
}

// Accepts the reading in two steps, first as a number and then against the device's limits. A
// refusal returns without EndDialog, so the dialog stays open for another try.
void CMonoCalibration::OnOK() {
    QWidget* w = window();
    CMonoWork* d = driver_ ? driver_() : nullptr;
    double value = 0;
    if (!ParseNumber(GetDlgItemText(w, kCalReading), &value)) {
        // A reading that is no number is not taken as 0.
        PromptService::messageBox(w, "Please enter a number.", "", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (d) {
        CComVariant within;
        double lo = 0, hi = 0;
        // Starts as a failure, so a call that throws is treated like one that returned an error.
        HRESULT hr = E_FAIL;
        try {
            hr = d->IsWavelengthCounterReadingWithinLimits(value, &within, &lo, &hi);
        } catch (const std::exception&) {
        }
        // Only a definite "no" from the device refuses the reading. A failed check, or an answer
        // that is not a VT_BOOL, does not hold the operator up.
        if (SUCCEEDED(hr) && within.vt == VT_BOOL && within.boolVal == VARIANT_FALSE) {
            // %G drops trailing zeros, so a value of 1200 with limits 0 and 1000 reads "Input 1200
            // is out of range [0, 1000]."
            const std::string text =
                qor::os::Format("Input %G is out of range [%G, %G].  Try again.", value, lo, hi);
            PromptService::messageBox(w, text, "", MB_OK);
            return;
        }
    }
    // Stored only once accepted, and before the dialog ends, because the calibration handler in
    // InstallDialogs fetches it with Value() after IDOK.
    value_ = value;
    EndDialog(IDOK);
}

} // namespace zqmono
