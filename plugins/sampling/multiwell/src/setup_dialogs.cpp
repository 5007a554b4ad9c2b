// The "Mapping Setup" (6005) and "Output Setup" (6010) windows of the main dialog.
#include "setup_dialogs.h"

#include "dialogs.h"
#include "param_file.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multiwell {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

// Builds two set-up windows whose controls mirror parts of the main dialog's settings. ToControls
// copies settings to controls and FromControls copies them back; both do nothing without a main
// dialog or a window. OnCommand joins the two: it reads the controls before it saves, and rewrites
// them after a parameter file is opened. Control ids are the link between the templates and the
// handlers, so the two must change together. Close stores the settings and the window's place,
// then hides the window instead of destroying it.
const res::DialogTemplate& MappingTemplate() {
    // Built on the first call and kept until the program ends, because the dialog is given the
    // address of the template.
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6005;
        t.caption = "Mapping Setup";
        t.width = 230;
        t.height = 130;
        const auto drop = res::CBS_DROPDOWNLIST;
        // The item order of 6057 and 6058 is data: the selected index is stored as selectMode and
        // videoCapture. OnCommand relies on index 1 of 6058 being "During point selection", so new
        // items belong at the end.
        t.controls = {
            Ctl(6057, Kind::ComboBox, "", {8, 8, 150, 60}, drop,
                {"Well center", "Single arbitrary point per well", "Multi arbitrary points per well"}),
            Ctl(-1, Kind::Static, "Type", {8, 28, 30, 8}),
            Ctl(6059, Kind::ComboBox, "", {40, 26, 100, 60}, drop),
            Ctl(6060, Kind::Button, "Setup", {146, 26, 40, 14}),
            Ctl(6067, Kind::CheckBox, "Enable different mapping settings", {8, 46, 150, 10}),
            Ctl(6061, Kind::CheckBox, " Display video during point selection", {8, 60, 150, 10}),
            Ctl(-1, Kind::Static, "Capture", {8, 78, 30, 8}),
            Ctl(6058, Kind::ComboBox, "", {40, 76, 120, 60}, drop,
                {"Do not use", "During point selection", "During acquisition"}),
            Ctl(6065, Kind::Button, "Load", {8, 108, 40, 14}),
            Ctl(12, Kind::Button, "Save", {52, 108, 40, 14}),
            Ctl(1, Kind::Button, "Close", {182, 108, 40, 14})};
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(MappingTemplate);

const res::DialogTemplate& OutputTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 6010;
        t.caption = "Output Setup";
        t.width = 240;
        t.height = 90;
        const auto drop = res::CBS_DROPDOWNLIST;
        for (int i = 0; i < 3; ++i) {
            // The three rows sit at y = 8, 26 and 44, above the buttons at 68. Row i owns the ids
            // 6009 + i (mode), 6006 + i (name) and 6024 + i (set-up button), and the handlers get
            // i back by subtraction.
            const int y = 8 + 18 * i;
            // The item index is the output mode itself: the blank item 0 is off, 1 to 3 are the
            // kinds of output.
            t.controls.push_back(Ctl(6009 + i, Kind::ComboBox, "", {8, y, 80, 60}, drop,
                                     {"", "Spectra", "Spectral maps", "Video images"}));
            t.controls.push_back(Ctl(6006 + i, Kind::ComboBox, "", {94, y, 90, 60}, drop));
            t.controls.push_back(Ctl(6024 + i, Kind::Button, "Setup", {190, y, 40, 14}));
        }
        t.controls.push_back(Ctl(6065, Kind::Button, "Load", {8, 68, 40, 14}));
        t.controls.push_back(Ctl(12, Kind::Button, "Save", {52, 68, 40, 14}));
        t.controls.push_back(Ctl(1, Kind::Button, "Close", {190, 68, 40, 14}));
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(OutputTemplate);

// The value of the Win32 notification CBN_SELCHANGE; other codes from a combo box do not mean a
// new choice.
constexpr int kCbnSelChange = 1;

} // namespace

// ---- mapping set-up ----
MappingSetupDialog::MappingSetupDialog(QWidget* parent) : ui::Dialog(&MappingTemplate(), parent) {}

void MappingSetupDialog::ToControls() {
    MainDialog* m = Main();
    if (!m || !window()) return;
    const MainSettings& s = m->settings;
    // The mapper is stored by name, not by index, so the order of the list may change between
    // sessions.
    ui::SetCurSel(GetDlgItem(6059), ui::FindStringExact(GetDlgItem(6059), s.mapperName));
    ui::SetCurSel(GetDlgItem(6057), static_cast<int>(s.selectMode));
    ui::SetCheck(GetDlgItem(6067), s.customMap ? 1 : 0);
    ui::SetCheck(GetDlgItem(6061), s.videoDisplay ? 1 : 0);
    ui::SetCurSel(GetDlgItem(6058), static_cast<int>(s.videoCapture));
}

void MappingSetupDialog::FromControls() {
    MainDialog* m = Main();
    if (!m || !window()) return;
    MainSettings& s = m->settings;
    s.mapperName = ui::GetWindowText(GetDlgItem(6059));
    // A combo box without a selection gives a negative index. Without the clamp, -1 would turn
    // into 4294967295 in the unsigned setting.
    s.selectMode = static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(6057))));
    s.customMap = ui::GetCheck(GetDlgItem(6067)) ? 1 : 0;
    s.videoDisplay = ui::GetCheck(GetDlgItem(6061)) ? 1 : 0;
    s.videoCapture = static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(6058))));
}

bool MappingSetupDialog::OnInitDialog() {
    // The list must be filled first, since ToControls searches its items for the stored name.
    FillMapperCombo(GetDlgItem(6059), Main() ? Main()->settings.mapperName : std::string());
    ToControls();
    // Opening passes 2 and closing passes 1 with the same key, so the text must stay equal in both
    // places.
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWMapSetupDlg");
    return true;
}

bool MappingSetupDialog::OnCommand(int id, int code) {
    MainDialog* m = Main();
    switch (id) {
    case 6060:
        // Takes the name shown in the combo box, not the one in the settings: a new choice in 6059
        // has no case here and reaches the settings only with the next FromControls.
        SetupMapper(ui::GetWindowText(GetDlgItem(6059)), window());
        return true;
    case 6058:
    case 6061:
    case 6067:
        // The combo box also reports events that change nothing, such as opening its list. They
        // are swallowed here, while the two check boxes pass with whatever code they send.
        if (id == 6058 && code != kCbnSelChange) return true;
        FromControls();
        // Capturing during point selection needs the video on screen. With 6058 at index 1,
        // clearing 6061 gives videoDisplay 0, which is set back to 1 here, and ToControls ticks
        // the box again.
        if (m && m->settings.videoCapture == 1 && !m->settings.videoDisplay) {
            m->settings.videoDisplay = 1;
            ToControls();
        }
        if (m) m->RefreshListWindow();
        return true;
    case 1:
        // The choices of 6057 and 6059 are picked up here, as they have no handler of their own.
        FromControls();
        if (m) m->settings.WriteMapping();
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWMapSetupDlg");
        ui::ShowWindow(window(), false);
        return true;
    case 6065:
        OpenParamFile(kParamMapping);
        // The controls still show the values from before the file was opened; without this the
        // next FromControls would write those over the loaded ones.
        ToControls();
        return true;
    case 12:
        FromControls();
        SaveParamFile(kParamMapping);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

// ---- output set-up ----
OutputSetupDialog::OutputSetupDialog(QWidget* parent) : ui::Dialog(&OutputTemplate(), parent) {}

void OutputSetupDialog::ToControls() {
    MainDialog* m = Main();
    if (!m || !window()) return;
    const MainSettings& s = m->settings;
    for (int i = 0; i < 3; ++i) {
        const bool on = s.outputMode[i] != 0;
        QWidget* names = GetDlgItem(6006 + i);
        ui::EnableWindow(names, on);
        // A stored name that is no longer in the list falls back to item 0, "None". For an output
        // that is off, the selection is left alone.
        if (on) ui::SetCurSel(names, std::max(0, ui::FindStringExact(names, s.outputName[i])));
        // The button needs a mode and a stored name; it follows the settings, not the text shown
        // in the combo box.
        ui::EnableWindow(GetDlgItem(6024 + i), on && !s.outputName[i].empty());
        // The combo box has items 0 to 3, so a larger mode from a file, say 7, is shown as 3.
        ui::SetCurSel(GetDlgItem(6009 + i), static_cast<int>(std::min<std::uint32_t>(s.outputMode[i], 3)));
    }
}

void OutputSetupDialog::FromControls() {
    MainDialog* m = Main();
    if (!m || !window()) return;
    MainSettings& s = m->settings;
    for (int i = 0; i < 3; ++i) {
        s.outputMode[i] = static_cast<std::uint32_t>(std::max(0, ui::GetCurSel(GetDlgItem(6009 + i))));
        QWidget* names = GetDlgItem(6006 + i);
        // A name list without a selection leaves the stored name as it is. This is the case for an
        // output that was off when the window opened: ToControls selected nothing, and its earlier
        // name survives.
        if (ui::GetCurSel(names) >= 0) s.outputName[i] = ui::GetWindowText(names);
    }
}

bool OutputSetupDialog::OnInitDialog() {
    for (int i = 0; i < 3; ++i) {
        QWidget* names = GetDlgItem(6006 + i);
        ui::ResetContent(names);
        // Added first so that it is item 0, the one ToControls falls back to.
        ui::AddItem(names, "None");
        // There is no count to ask for: k rises until GetRegistration fails, and that ends the
        // list.
        for (std::int32_t k = 0;; ++k) {
            const char* value = nullptr;
            if (Failed(K()->GetRegistration("MultiWell", &value, k, nullptr, nullptr, nullptr, nullptr,
                                            nullptr)))
                break;
            // 9 is the length of "MWOutput.". Registrations with another prefix are skipped, and
            // only the rest of the name is shown and stored; the set-up button puts the prefix
            // back before its lookup.
            if (value && os::IStartsWith(value, "MWOutput.")) ui::AddItem(names, value + 9);
        }
    }
    ToControls();
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MWOutputDlg");
    return true;
}

bool OutputSetupDialog::OnCommand(int id, int code) {
    MainDialog* m = Main();
    // The range covers both groups, names 6006 to 6008 and modes 6009 to 6011. Storing first and
    // then redrawing lets a new mode enable or grey out the name list and button of its row.
    if ((id >= 6006 && id <= 6011) && code == kCbnSelChange) {
        FromControls();
        ToControls();
        return true;
    }
    if (id >= 6024 && id <= 6026) {
        // The mode tested below comes from the settings, so the controls are copied there first.
        FromControls();
        const int i = id - 6024;
        const std::string text = ui::GetWindowText(GetDlgItem(6006 + i));
        if (m && m->settings.outputMode[i] > 0 && !text.empty()) {
            IQorObject* o = nullptr;
            const std::string name = "MWOutput." + text;
            // A name for which no object is found opens nothing, and the command still counts as
            // handled.
            if (Succeeded(K()->FindObject(name.c_str(), nullptr, &o, nullptr, nullptr)) && o)
                o->Properties(ui::toHandle(window()),
                              static_cast<std::int32_t>(m->settings.outputMode[i]) * 65536, nullptr);
        }
        return true;
    }
    switch (id) {
    case 1:
        FromControls();
        if (m) m->settings.WriteOutputs();
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MWOutputDlg");
        ui::ShowWindow(window(), false);
        return true;
    case 6065:
        OpenParamFile(kParamOutput);
        ToControls();
        return true;
    case 12:
        FromControls();
        SaveParamFile(kParamOutput);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

} // namespace qor::multiwell
