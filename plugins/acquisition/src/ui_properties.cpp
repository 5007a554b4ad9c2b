// The property dialogs of the module's sources and triggers: "Extended range" of
// "Source.Multi", "Trigger" of "Trigger.Manual", "Auto save" of "Trigger.AutoSave" and
// "Custom Parameters" of "Trigger.CustomParam". All modal; placements are kept without a name
// under the object that owns the dialog.

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>

#include "qor/dataobject/kinds.h"
#include "qor/os/paths.h"
#include "qor/os/typed_number.h"
#include "qor/ui/message.h"
#include "ui_common.h"
#include "ui_ids.h"

namespace qor::acq {

using namespace uidetail;

namespace {

// ---- "Extended range" -------------------------------------------------------------------------

using namespace ids::extended_range;

// Builds the layout the dialog is created from. The order of the list entries is part of the
// stored data: DoDataExchange reads mode index 0, 1, 2 as single, multi and auto scanning, and
// time index 1 as seconds, so entries cannot be reordered here alone.
res::DialogTemplate ExtendedRangeTemplate() {
    Template t(6001, "MultiDialog", "Extended range", 300, 196);
    t.Label("Mode", 6, 8, 40)
        .List(kMultiMode, 50, 6, 90, {"Single window", "Multi windows", "Auto scanning"});
    t.Label("From", 20, 26, 50).Label("To", 76, 26, 50);
    t.List(kTimeUnit, 130, 24, 60, {"Time (%)", "Time (s)"});
    t.Label("Use", 196, 26, 20);
    // One row per window, 16 units apart, from y = 40 down to y = 104. Row i uses the ids kFrom +
    // i, kTo + i, kTime + i and kUse + i, so each of these ids needs four free ids after it.
    for (int i = 0; i < 5; ++i) {
        const int y = 40 + 16 * i;
        static const char* const kRows[] = {"1", "2", "3", "4", "5"};
        t.Label(kRows[i], 6, y + 2, 10);
        t.Edit(static_cast<std::uint32_t>(kFrom + i), 20, y, 52);
        t.Edit(static_cast<std::uint32_t>(kTo + i), 76, y, 52);
        t.Edit(static_cast<std::uint32_t>(kTime + i), 132, y, 52);
        t.Check(static_cast<std::uint32_t>(kUse + i), "", 198, y + 1, 12);
    }
    t.Check(kCombine, "Combine data", 6, 124, 90);
    t.Check(kAdjust, "Adjust intensity", 6, 138, 90);
    t.Check(kReturn, "Return to first window", 6, 152, 110);
    t.Label("Min overlap(pix)", 130, 126, 70).Edit(kOverlap, 204, 124, 30);
    t.Label("Sub pixel number", 130, 142, 70).List(kSubPixel, 204, 140, 30, {"1", "2", "3", "4", "5", "6"});
    t.OkCancelHelp(t.t.width - 56, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(ExtendedRangeTemplate);

// The unit that From and To are shown in. A failed call, a null pointer or an empty text all fall
// back to "nm", so callers always get a unit to convert with.
std::string ViewUnit() {
    const char* unit = nullptr;
    if (Succeeded(K()->GetViewUnit(&unit, nullptr)) && unit && *unit) return unit;
    return "nm";
}

// From and To of the windows between two units (unconverted when a conversion fails).
void ConvertWindows(double* params, const std::string& from, const std::string& to) {
    // A missing unit on either side leaves nothing to convert between, so the numbers stay as they
    // are, just as when both units are the same.
    if (from.empty() || to.empty() || IEquals(from, to)) return;
    for (int i = 0; i < 5; ++i) {
        // Each window takes four doubles, with From at 4 * i and To at 4 * i + 1. The pair is
        // converted in a copy and written back only when both results are finite, so a window
        // never ends up with its two ends in different units.
        double v[2] = {params[4 * i], params[4 * i + 1]};
        if (Succeeded(K()->ConvertUnit(v, from.c_str(), 1, 2, 0, 0, to.c_str())) && std::isfinite(v[0]) &&
            std::isfinite(v[1]))
            params[4 * i] = v[0], params[4 * i + 1] = v[1];
    }
}

// The exposure that window times in percent refer to: the active detector's "AccExpo".
double ActiveExposure() {
    AcquisitionCommander* c = Module().commander;
    if (!c) c = static_cast<AcquisitionCommander*>(LookupObj("Commander.Acquisition"));
    if (!c) return 0;
    const int d = c->ActiveDetectorIndex();
    return (d >= 0 && d < 3) ? c->accExpo[d] : 0;
}

// Edits a copy of the source's windows, mode and sizes. The source itself is written only at the
// end of a successful save in DoDataExchange, so Cancel or a refused entry leaves it unchanged.
class ExtendedRangeDialog : public PlacedDialog {
public:
    ExtendedRangeDialog(const res::DialogTemplate* t, MultiSource& s)
        : PlacedDialog(t, nullptr, "Extended range", nullptr, &s), s_(s) {
        std::copy(std::begin(s.multiParams), std::end(s.multiParams), params_);
        // From here on params_ holds From and To in the view unit, whatever unit the source
        // stored. The save therefore has to store the view unit together with the numbers.
        ConvertWindows(params_, s.multiUnit, ViewUnit());
        mode_ = s.multiMode;
        sizes_[0] = s.multiSizes[0], sizes_[1] = s.multiSizes[1];
    }

    // Changing the time unit rewrites the time fields, while changing the mode or a "Use" box only
    // changes which fields are enabled. Everything else goes to the base class.
    bool OnCommand(int id, int code) override {
        if (id == kTimeUnit && code == ui::CBN_SELCHANGE) return SwitchTimeUnit(), true;
        if ((id == kMultiMode && code == ui::CBN_SELCHANGE) ||
            (id >= kUse && id < kUse + 5 && code == ui::BN_CLICKED))
            return EnableControls(), true;
        return PlacedDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        seconds_ = mode_ & 0x40000; // before the load: showing the stored unit converts nothing
        const bool ok = PlacedDialog::OnInitDialog();
        // Runs after the base call because it decides from the current state of the controls, not
        // from mode_.
        EnableControls();
        return ok;
    }
    // Moves the values in both directions: on load from the members to the controls, on save from
    // the controls through the checks into the source. Each value passes through a local variable,
    // so a save that fails halfway changes neither the members nor the source.
    void DoDataExchange(ui::DataExchange& dx) override {
        const bool save = dx.saving();
        double params[20];
        std::copy(std::begin(params_), std::end(params_), params);
        // Bit 0x1000 switches the extended range on and 0x4000 selects auto scanning within it.
        // Without 0x1000 the mode is 0 even if 0x4000 is set. For example 0x5003 gives mode 2 with
        // windows 1 and 2 in use.
        int mode = !(mode_ & 0x1000) ? 0 : (mode_ & 0x4000) ? 2 : 1;
        dx.CBIndex(kMultiMode, mode);
        int timeUnit = (mode_ & 0x40000) ? 1 : 0;
        dx.CBIndex(kTimeUnit, timeUnit);
        // Filled by the loop below. If the loop stops early the exchange has failed, and the
        // return after the last control comes before the array is read again.
        bool use[5];
        for (int i = 0; i < 5 && !dx.failed(); ++i) {
            use[i] = mode_ & (1u << i);
            dx.Check(kUse + i, use[i]);
            // Only the windows that can be edited are checked; the others keep what they hold.
            const bool editable = mode != 0 && use[i];
            dx.Text(kFrom + i, params[4 * i]);
            if (save && editable && !std::isfinite(params[4 * i])) dx.Fail(kFrom + i, "Enter a number.");
            if (dx.failed()) break;
            dx.Text(kTo + i, params[4 * i + 1]);
            if (save && editable && !std::isfinite(params[4 * i + 1])) dx.Fail(kTo + i, "Enter a number.");
            if (dx.failed()) break;
            // Only equal ends are refused. A window entered from high to low passes.
            if (save && editable && params[4 * i] == params[4 * i + 1])
                dx.Fail(kTo + i,
                        "The window " + std::to_string(i + 1) + " needs a range: From and To differ.");
            if (dx.failed()) break;
            dx.Text(kTime + i, params[4 * i + 2]);
            // The same limits apply whether the time is in percent or in seconds.
            if (save && editable) dx.MinMax(kTime + i, params[4 * i + 2], 0.0, 100000.0);
        }
        bool combine = mode_ & 0x2000, adjust = mode_ & 0x8000, back = mode_ & 0x20000;
        dx.Check(kCombine, combine);
        dx.Check(kAdjust, adjust);
        dx.Check(kReturn, back);
        long overlap = sizes_[0];
        dx.Text(kOverlap, overlap);
        if (save && mode != 0) dx.MinMax(kOverlap, overlap, 0L, 65535L);
        // The list index is stored, not the number shown, so a stored 0 means "1". Values above 5
        // are held to the last entry, "6".
        int sub = static_cast<int>(std::min<std::uint32_t>(sizes_[1], 5));
        dx.CBIndex(kSubPixel, sub);
        // Loading ends here. On a save, everything below relies on all fields having been read
        // without a failure.
        if (!save || dx.failed()) return;
        // Single window mode needs no window ticked, so this is asked only of the other two modes.
        if (mode != 0 && !(use[0] || use[1] || use[2] || use[3] || use[4])) {
            dx.Fail(kUse, "Choose at least one window for the extended range.");
            return;
        }
        // Clears just the bits this dialog edits, and any other bit of the mode survives. The bits
        // are then set again from the controls: auto scanning with windows 1 and 3 and combined
        // data gives 0x1000 + 0x4000 + 0x2000 + 0x5 = 0x7005.
        std::uint32_t m = mode_ & ~(0x1Fu | 0x1000u | 0x4000u | 0x2000u | 0x8000u | 0x20000u | 0x40000u);
        for (int i = 0; i < 5; ++i)
            if (use[i]) m |= 1u << i;
        if (mode >= 1) m |= 0x1000;
        if (mode == 2) m |= 0x4000;
        if (combine) m |= 0x2000;
        if (adjust) m |= 0x8000;
        if (back) m |= 0x20000;
        if (timeUnit == 1) m |= 0x40000;
        // All checks have passed, so the source can be changed as a whole. Numbers and unit belong
        // together: storing one without the other would shift the windows at the next
        // ConvertWindows.
        std::copy(std::begin(params), std::end(params), s_.multiParams);
        s_.multiUnit = ViewUnit();
        s_.multiMode = m;
        // In single window mode the overlap was not checked against its range, so the stored value
        // is kept.
        if (mode != 0) s_.multiSizes[0] = static_cast<std::uint32_t>(overlap);
        // A negative index means no selection and keeps the stored value.
        if (sub >= 0) s_.multiSizes[1] = static_cast<std::uint32_t>(sub);
        s_.Touch();
    }

private:
    // The window times follow the time unit: percent of the exposure or seconds.
    void SwitchTimeUnit() {
        QWidget* w = window();
        const bool seconds = ui::GetCurSel(Item(w, kTimeUnit)) == 1;
        // Choosing the entry that is already active also arrives here. Without this test the times
        // would be converted a second time.
        if (seconds == seconds_) return;
        const double expo = ActiveExposure();
        for (int i = 0; i < 5; ++i) {
            // Works on the text in the fields, not on params_, so times typed since the dialog
            // opened are converted too.
            const std::string text = ui::GetDlgItemText(w, kTime + i);
            const auto typed = os::ReadTypedNumber(text);
            if (!typed) continue; // a text that is no number stays for OK to refuse
            double t = *typed;
            // With an exposure of 0.5, 50 percent becomes 50 * 0.5 / 100 = 0.25 and converts back
            // to 0.25 * 100 / 0.5 = 50. An exposure of 0 would mean a division by zero on the way
            // to percent, so 100 is used there.
            if (seconds)
                t = t * expo / 100;
            else
                t = expo != 0 ? t * 100 / expo : 100;
            char buf[40];
            // "%g" keeps six significant digits, so switching back and forth can round a longer
            // entry.
            std::snprintf(buf, sizeof buf, "%g", t);
            ui::SetDlgItemText(w, kTime + i, buf);
        }
        seconds_ = seconds;
    }
    void EnableControls() {
        QWidget* w = window();
        // No selection gives a negative index and counts as single window, which disables the
        // window fields.
        const bool multi = ui::GetCurSel(Item(w, kMultiMode)) >= 1;
        for (int i = 0; i < 5; ++i) {
            const bool on = multi && ui::GetCheck(Item(w, kUse + i)) == 1;
            Enable(w, kFrom + i, on);
            Enable(w, kTo + i, on);
            Enable(w, kTime + i, on);
        }
        ResponseCorrector* response = Module().responseCorrector;
        if (!response) response = static_cast<ResponseCorrector*>(LookupObj("Corrector.Response"));
        // The intensity adjustment is offered only in an extended mode and only while the response
        // corrector is absent or switched off. Disabling the box does not clear its tick.
        Enable(w, kAdjust, multi && !(response && response->Enabled()));
        Enable(w, kOverlap, multi);
        Enable(w, kSubPixel, multi);
    }
    MultiSource& s_;
    // Five windows of four values each: From, To and time, and a fourth value that the dialog
    // carries along unchanged.
    double params_[20];
    std::uint32_t mode_ = 0;
    // The minimum overlap, then the list index of the sub pixel number.
    std::uint32_t sizes_[2] = {0, 0};
    // The unit the time fields are in at the moment. SwitchTimeUnit compares the list with it to
    // tell a real change from a repeated choice.
    bool seconds_ = false;
};

// ---- "Trigger" --------------------------------------------------------------------------------

using namespace ids::trigger;

res::DialogTemplate TriggerTemplate() {
    Template t(6002, "TriggerDialog", "Trigger", 280, 64);
    t.Label("Start ", 6, 8, 40).Edit(kStartText, 48, 6, 140).Check(kStartUse, "Use", 194, 7, 30);
    t.Label("Sample", 6, 26, 40).Edit(kSampleText, 48, 24, 140).Check(kSampleUse, "Use", 194, 25, 30);
    t.OkCancelHelp(t.t.width - 56, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(TriggerTemplate);

class TriggerDialog : public PlacedDialog {
public:
    TriggerDialog(const res::DialogTemplate* t, ManualTrigger& m)
        : PlacedDialog(t, nullptr, "Trigger", nullptr, &m), m_(m) {}

protected:
    // Bit 0 of the mode asks the start prompt and bit 1 the sample prompt. Both are edited in
    // local copies, so a refused save leaves the trigger as it was.
    void DoDataExchange(ui::DataExchange& dx) override {
        std::string text[2] = {m_.message[0], m_.message[1]};
        bool use[2] = {bool(m_.mode & 1), bool(m_.mode & 2)};
        dx.Text(kStartText, text[0]);
        dx.Check(kStartUse, use[0]);
        dx.Text(kSampleText, text[1]);
        dx.Check(kSampleUse, use[1]);
        if (!dx.saving() || dx.failed()) return;
        // A prompt that is asked needs a text the operator can answer.
        for (int i = 0; i < 2; ++i)
            if (use[i] && text[i].find_first_not_of(" \t") == std::string::npos) {
                // A blank text is accepted while its box is not ticked. If both prompts are at
                // fault, the start prompt is reported first.
                dx.Fail(i ? kSampleText : kStartText, "Enter the message to show before the acquisition.");
                return;
            }
        m_.message[0] = text[0], m_.message[1] = text[1];
        // Replaces the two lowest bits and keeps the rest: a mode of 7 with only the sample prompt
        // ticked becomes 4 + 2 = 6.
        m_.mode = (m_.mode & ~3u) | (use[0] ? 1u : 0u) | (use[1] ? 2u : 0u);
        m_.Touch();
    }

private:
    ManualTrigger& m_;
};

// ---- "Auto save" ------------------------------------------------------------------------------

using namespace ids::auto_save;

res::DialogTemplate AutoSaveTemplate() {
    Template t(6003, "AutoSaveDialog", "Auto save", 290, 124);
    t.Check(kSave, "Save acquired data", 6, 6, 100).Check(kRepeat, "Auto repeat", 120, 6, 80);
    // The format list starts empty because its entries depend on the registered filters.
    // AutoSaveDialog::OnInitDialog fills it.
    t.Label("Format", 6, 24, 40).List(kFormat, 48, 22, 170, {});
    t.Label("Folder", 6, 42, 40).Edit(kFolder, 48, 40, 150).Button(kBrowse, "...", 202, 40, 16, 12);
    t.Check(kYear, "Year", 48, 58, 40).Check(kMonth, "Month", 92, 58, 40).Check(kDay, "Day", 136, 58, 40);
    t.Label("File", 6, 78, 40).Edit(kStem, 48, 76, 150);
    t.Check(kHour, "Hour", 48, 94, 40).Check(kMinute, "Min", 92, 94, 40).Check(kCount, "Count", 136, 94, 36);
    t.Edit(kCounter, 174, 93, 44);
    t.OkCancelHelp(t.t.width - 56, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(AutoSaveTemplate);

// The write description (up to its first '|') of every "FileManager" filter that can write.
std::vector<std::string> WriteFormats() {
    std::vector<std::string> formats;
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             K()->GetRegistration("FileManager", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const char* save = nullptr;
        if (!WritingFilter(value, &save)) continue;
        const std::string d = save;
        // Without a '|' the find gives npos, and the whole description is taken.
        formats.push_back(d.substr(0, d.find('|')));
    }
    return formats;
}

// The folder as it is on this system: a drive-letter or network form ("c:\\temp\\") names a
// folder under the data root, and the user is shown that folder; any other text as it is.
std::string ShownFolder(const std::string& stored) {
    const bool drive =
        stored.size() >= 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':';
    const bool network = stored.size() >= 2 && (stored[0] == '\\' || stored[0] == '/') &&
                         (stored[1] == '\\' || stored[1] == '/');
    if (!drive && !network) return stored;
    std::string native = os::NativePath(stored);
    // The shown folder always ends in a separator, whether or not the stored text did.
    if (native.empty() || native.back() != '/') native += '/';
    return native;
}

class AutoSaveDialog : public PlacedDialog {
public:
    AutoSaveDialog(const res::DialogTemplate* t, AutoSaveTrigger& a)
        : PlacedDialog(t, nullptr, "Auto Save", nullptr, &a), a_(a) {}

    bool OnCommand(int id, int code) override {
        if (id == kBrowse && code == ui::BN_CLICKED) return Browse(), true;
        return PlacedDialog::OnCommand(id, code);
    }

protected:
    bool OnInitDialog() override {
        QWidget* formats = Item(window(), kFormat);
        // The entries have to be there before the base call loads the values, because
        // DoDataExchange checks the stored index against the number of entries and then selects
        // one.
        for (const std::string& f : WriteFormats())
            ui::AddItem(formats, f);
        return PlacedDialog::OnInitDialog();
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        const bool save = dx.saving();
        const std::uint32_t o = a_.param[0];
        // bits, ids and masks run in parallel, and position i must mean the same option in all
        // three. The order is not that of the bit values: "Auto repeat", 0x100, comes second.
        bool bits[8] = {bool(o & 1), bool(o & 0x100), bool(o & 2),    bool(o & 4),
                        bool(o & 8), bool(o & 0x10),  bool(o & 0x20), bool(o & 0x40)};
        const int ids[8] = {kSave, kRepeat, kYear, kMonth, kDay, kHour, kMinute, kCount};
        const std::uint32_t masks[8] = {1, 0x100, 2, 4, 8, 0x10, 0x20, 0x40};
        for (int i = 0; i < 8; ++i)
            dx.Check(ids[i], bits[i]);
        const int formats = ui::GetItemCount(Item(dx.dialog(), kFormat));
        // A stored index beyond the list, as after a filter has gone, is shown as no selection
        // instead of as a wrong format.
        int format = a_.param[1] < static_cast<std::uint32_t>(formats) ? static_cast<int>(a_.param[1]) : -1;
        dx.CBIndex(kFormat, format);
        // A folder kept in its drive-letter form is shown as the folder it is on this system; the
        // stored text stays as it is while the field is left as shown.
        std::string folder = ShownFolder(a_.file[0].empty() ? "c:\\" : a_.file[0]);
        // Kept to tell at the end whether the user changed the field. dx.Text overwrites folder on
        // a save.
        const std::string shown = folder;
        dx.Text(kFolder, folder);
        std::string stem = a_.file[1];
        dx.Text(kStem, stem);
        if (save && !dx.failed()) {
            if (folder.find_first_not_of(" \t") == std::string::npos)
                dx.Fail(kFolder, "Enter the folder the data are saved in.");
            else if (stem.find_first_not_of(" \t") == std::string::npos)
                dx.Fail(kStem, "Enter the file name.");
            else if (stem.find_first_of("\\/:*?\"<>|") != std::string::npos || stem == "." || stem == "..")
                dx.Fail(kStem, "The file name cannot contain \\ / : * ? \" < > |.");
        }
        long counter = a_.param[2];
        dx.Text(kCounter, counter);
        dx.MinMax(kCounter, counter, 0L, 2147483647L);
        if (!save || dx.failed()) return;
        // A format is required only when saving is switched on and there is one to choose. With no
        // writing filter at all the dialog can still be confirmed.
        if (bits[0] && format < 0 && formats > 0) {
            dx.Fail(kFormat, "Choose the file format the data are saved in.");
            return;
        }
        // Clears the eight options of this dialog and keeps all other bits. Save, year, month and
        // count together then give 1 + 2 + 4 + 0x40 = 0x47.
        std::uint32_t options = o & ~(0x1u | 0x2u | 0x4u | 0x8u | 0x10u | 0x20u | 0x40u | 0x100u);
        for (int i = 0; i < 8; ++i)
            if (bits[i]) options |= masks[i];
        a_.param[0] = options;
        // With nothing selected the stored index stays, even if it lies beyond the present list.
        if (format >= 0) a_.param[1] = static_cast<std::uint32_t>(format);
        a_.param[2] = static_cast<std::uint32_t>(counter);
        // An untouched field leaves the stored text alone, so "c:\temp\" is not replaced by its
        // native form, and an empty folder stays empty.
        if (folder != shown) a_.file[0] = folder;
        a_.file[1] = stem;
        a_.Touch();
    }

private:
    // Only changes the text of the field. The trigger takes the folder on OK, through the same
    // checks as a typed one.
    void Browse() {
        QWidget* w = window();
        std::string folder = ui::GetDlgItemText(w, kFolder);
        if (ui::FolderPrompt(w, folder) != ui::IDOK || folder.empty()) return;
        // Adds a closing separator in the style the path already uses: "/data/run" becomes
        // "/data/run/" and "c:\run" becomes "c:\run\".
        if (folder.back() != '\\' && folder.back() != '/')
            folder += folder.find('\\') == std::string::npos ? '/' : '\\';
        ui::SetDlgItemText(w, kFolder, folder);
    }
    AutoSaveTrigger& a_;
};

// ---- "Custom Parameters" ----------------------------------------------------------------------

using namespace ids::custom;

res::DialogTemplate CustomTemplate() {
    Template t(6004, "CustomDialog", "Custom Parameters", 300, 150);
    t.t.style |= 0x00040000u; // a sizing border
    // Marks the place of the table. DoDataExchange hands this id to the table editor and Layout
    // positions it by the same id.
    t.Add(res::ControlKind::Static, kCustomTable, "", 6, 6, 228, 120, 0);
    t.Check(kCustomOpen, "Open Dialog, when data acquistion started", 6, 132, 228);
    t.OkCancelHelp(t.t.width - 56, 6);
    return t.t;
}
QOR_CODE_TEMPLATE(CustomTemplate);

// The property table of the dialog: the names of "CustomName" (read-only) and, per title of
// "CustomCol", the string list of this trigger named after it (a working copy until OK).
class CustomModel : public qor::IQorTableModel {
public:
    explicit CustomModel(CustomParamTrigger& c) : c_(c) {
        for (const std::string& col : c.customCol) {
            // Points at the trigger's own list, which Store writes through later, so the list must
            // stay where it is while the dialog is open. A title without a matching string list
            // leaves it null, and the column is then empty and read-only.
            std::vector<std::string>* list = nullptr;
            if (Failed(
                    K()->GetParam(&c, col.c_str(), &list, PARAM_STRING | PARAM_ARRAY, nullptr, nullptr, 0)))
                list = nullptr;
            columns_.push_back({col, list, list ? *list : std::vector<std::string>{}});
        }
    }
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override {
        // The names alone set the number of rows. List values beyond the last name are not shown
        // but stay in the working copy and are stored again.
        if (rows) *rows = static_cast<std::int32_t>(c_.customName.size());
        if (columns) *columns = static_cast<std::int32_t>(columns_.size()) + 1;
        return kOk;
    }
    HResult GetCommandName(std::int32_t*, const char**, std::int32_t) override { return kFail; }
    HResult GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                      std::int32_t* flags) override {
        // Column 0 holds the names, so the valid indexes run up to and including the size of
        // columns_, and column n belongs to columns_[n - 1].
        if (column < 0 || column > static_cast<std::int32_t>(columns_.size())) return kFail;
        if (title) *title = column == 0 ? "Name" : columns_[column - 1].name.c_str();
        if (type) *type = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) override {
        if (row < 0 || row >= static_cast<std::int32_t>(c_.customName.size())) return kFail;
        if (column < 0 || column > static_cast<std::int32_t>(columns_.size())) return kFail;
        // Static, because the caller receives a pointer into the string that has to outlive this
        // call.
        static const std::string kEmpty;
        const std::string* text = &kEmpty;
        bool readOnly = column == 0;
        if (column == 0)
            text = &c_.customName[row];
        else {
            const Column& col = columns_[column - 1];
            readOnly = !col.list;
            // A list can be shorter than the names. The missing cells read as empty and do not
            // lengthen the list.
            if (row < static_cast<std::int32_t>(col.values.size())) text = &col.values[row];
        }
        if (value) *static_cast<const char**>(value) = text->c_str();
        if (flags) *flags = readOnly ? kTableCellReadOnly : 0;
        return kOk;
    }
    HResult Command(std::int32_t, std::int32_t, Word, std::int32_t* changed) override {
        if (changed) *changed = 0;
        return kOk;
    }
    HResult SetCell(std::int32_t, std::int32_t, const void*) override { return kOk; }
    HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                        std::int32_t* changed) override {
        if (changed) *changed = 0;
        if (row < 0 || row >= static_cast<std::int32_t>(c_.customName.size())) return kFail;
        if (column < 1 || column > static_cast<std::int32_t>(columns_.size()) || !columns_[column - 1].list)
            return kFail;
        Column& col = columns_[column - 1];
        // Grows the list just far enough: writing row 4 of a list of two values makes it five
        // long, with rows 2 and 3 empty.
        if (static_cast<std::int32_t>(col.values.size()) <= row) col.values.resize(row + 1);
        col.values[row] = text && *text ? *text : "";
        return kOk;
    }
    // OK: the lists take the edited values.
    void Store() {
        // Writes every column that has a list, edited or not. If two titles lead to the same list,
        // the later column wins.
        for (Column& col : columns_)
            if (col.list) *col.list = col.values;
    }

private:
    struct Column {
        std::string name;
        std::vector<std::string>* list;
        std::vector<std::string> values;
    };
    CustomParamTrigger& c_;
    std::vector<Column> columns_;
};

class CustomDialog : public PlacedDialog {
public:
    CustomDialog(const res::DialogTemplate* t, CustomParamTrigger& c)
        : PlacedDialog(t, nullptr, "Custom Data Properties", nullptr, &c), c_(c), model_(c) {}

protected:
    bool OnInitDialog() override {
        // Looked up before the base call, since loading the values already needs it to build the
        // table.
        tabler_ = As<IQorTabler>(FindObj("Tabler"));
        const bool ok = PlacedDialog::OnInitDialog();
        if (QWidget* w = window()) {
            if (auto* d = qobject_cast<QDialog*>(w)) d->setSizeGripEnabled(true);
            resize_ = std::make_unique<ResizeWatch>([this] { Layout(); });
            w->installEventFilter(resize_.get());
            // The first layout is done by hand, as the watch sees only size changes that come
            // after it is installed.
            Layout();
        }
        return ok;
    }
    void DoDataExchange(ui::DataExchange& dx) override {
        // Without the grid (no table editor) the dialog still edits the check box.
        if (tabler_ && (!dx.saving() || grid_)) {
            // The same call serves both directions: without an exchange it sets the table up, and
            // with one it takes the edited cells over into model_. Nothing reaches the trigger
            // until Store.
            const HResult r =
                tabler_->EditTable(dx.saving() ? &dx : nullptr, ui::toHandle(dx.dialog()), kCustomTable, 0,
                                   nullptr, 0, 0, "CustomParam", 0, 0, &model_, nullptr, nullptr);
            // Remembers whether the table came up. If not, a later save skips it and handles just
            // the check box.
            if (!dx.saving()) grid_ = Succeeded(r);
            if (dx.saving() && Failed(r)) {
                // A message already given for a cell is more precise, so it is not replaced by the
                // general one.
                if (!dx.failed())
                    dx.Fail(kCustomTable, "The custom properties could not be read from the table.");
                return;
            }
        }
        bool open = c_.customMode & 1;
        dx.Check(kCustomOpen, open);
        if (!dx.saving() || dx.failed()) return;
        model_.Store();
        c_.customMode = (c_.customMode & ~1u) | (open ? 1u : 0u);
        c_.Touch();
    }

private:
    void Layout() {
        DialogLayoutItem items[8] = {{1, 0, 0, 1, 0, 0},
                                     {2, 1, 0, 0, 1, 1},
                                     {0, 1, kCustomTable, 0, 0, 2},
                                     {0, 4, kCustomOpen, 0, 0, 2},
                                     {10, 2, 0, 0, 1, 1},
                                     {0, 0, res::IDOK, 0, 0, 10},
                                     {0, 0, res::IDHELP, 0, 0, 10},
                                     {0, 0, res::IDCANCEL, 0, 0, 10}};
        // The count has to match the length of items.
        if (QWidget* w = window()) K()->LayoutDialog(ui::toHandle(w), items, 8, 0, nullptr);
    }
    CustomParamTrigger& c_;
    // Lays the dialog out again on every size change.
    class ResizeWatch : public QObject {
    public:
        explicit ResizeWatch(std::function<void()> f) : f_(std::move(f)) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) f_();
            // Returning false passes the event on, so the dialog still handles its own resizing.
            return false;
        }

    private:
        std::function<void()> f_;
    };
    CustomModel model_;
    IQorTabler* tabler_ = nullptr;
    bool grid_ = false;
    std::unique_ptr<ResizeWatch> resize_;
};

} // namespace

// The template is built on the first call and reused. The result is kOk even when the user
// cancels.
HResult MultiSource::Properties(WindowHandle, std::int32_t, void**) {
    static const res::DialogTemplate t = ExtendedRangeTemplate();
    RunModal<ExtendedRangeDialog>(t, *this);
    return kOk;
}

HResult ManualTrigger::Properties(WindowHandle, std::int32_t, void**) {
    static const res::DialogTemplate t = TriggerTemplate();
    RunModal<TriggerDialog>(t, *this);
    return kOk;
}

HResult AutoSaveTrigger::Properties(WindowHandle, std::int32_t, void**) {
    static const res::DialogTemplate t = AutoSaveTemplate();
    RunModal<AutoSaveDialog>(t, *this);
    return kOk;
}

// Unlike the other three, this one reports Cancel to the caller as kFail.
HResult CustomParamTrigger::Properties(WindowHandle, std::int32_t, void**) {
    static const res::DialogTemplate t = CustomTemplate();
    const int r = RunModal<CustomDialog>(t, *this);
    return r == res::IDCANCEL ? kFail : kOk;
}

} // namespace qor::acq
