// The multi-point dialog and the save options dialog.
#include "dialogs.h"

#include <QApplication>
#include <QStringList>

#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/code_templates.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

namespace qor::multipoint {

namespace {

namespace res = os::res;
using Kind = res::ControlKind;

const res::DialogTemplate& ListTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 19002;
        t.caption = "MultiPoint";
        t.width = 330;
        t.height = 250;
        t.style = res::WS_POPUP | res::WS_CAPTION | res::WS_SYSMENU;
        t.controls = {
            Ctl(19000, Kind::Edit, "", {4, 4, 322, 12}, res::ES_AUTOHSCROLL),
            Ctl(19002, Kind::Button, "Clear List", {4, 20, 50, 14}),
            Ctl(19003, Kind::Button, "Open List", {58, 20, 50, 14}),
            Ctl(19004, Kind::Button, "Save List", {112, 20, 50, 14}),
            Ctl(19009, Kind::Static, "", {4, 38, 322, 140}),
            Ctl(19005, Kind::Button, "Add Point", {4, 182, 50, 14}),
            Ctl(19010, Kind::Button, "Acquisition", {58, 182, 50, 14}),
            Ctl(19006, Kind::Button, "Reset Stage", {112, 182, 50, 14}),
            Ctl(19001, Kind::CheckBox, "Save Spectra", {166, 184, 60, 10}),
            Ctl(19008, Kind::Button, "Save Options", {230, 182, 50, 14}),
            Ctl(19007, Kind::Button, "Help", {284, 182, 42, 14}),
            Ctl(19018, Kind::Static, "Wafer center X :", {4, 202, 70, 10}, res::SS_RIGHT),
            Ctl(29060, Kind::Edit, "", {76, 200, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(19019, Kind::Static, "Y :", {130, 202, 14, 10}),
            Ctl(29061, Kind::Edit, "", {146, 200, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(19016, Kind::Static, "Unload Position X :", {4, 218, 70, 10}, res::SS_RIGHT),
            Ctl(29062, Kind::Edit, "", {76, 216, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(19017, Kind::Static, "Y :", {130, 218, 14, 10}),
            Ctl(29063, Kind::Edit, "", {146, 216, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(1, Kind::Button, "Close", {276, 232, 50, 14}, res::BS_DEFPUSHBUTTON),
        };
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(ListTemplate);

const res::DialogTemplate& SaveTemplate() {
    static const res::DialogTemplate t = [] {
        res::DialogTemplate t;
        t.id = 19011;
        t.caption = "MultiPoint Save Options";
        t.width = 240;
        t.height = 170;
        t.controls = {
            Ctl(-1, Kind::GroupBox, " Format ", {4, 4, 232, 26}),
            Ctl(19011, Kind::ComboBox, "", {8, 14, 224, 80}, res::CBS_DROPDOWNLIST),
            Ctl(-1, Kind::GroupBox, " Folder ", {4, 34, 232, 60}),
            Ctl(19012, Kind::Edit, "", {8, 44, 200, 12}, res::ES_AUTOHSCROLL),
            Ctl(19013, Kind::Button, "...", {212, 44, 20, 12}),
            Ctl(19014, Kind::CheckBox, "Date", {8, 60, 40, 10}),
            Ctl(19017, Kind::Edit, "", {52, 59, 80, 12}, res::ES_AUTOHSCROLL),
            Ctl(19020, Kind::CheckBox, "List description", {8, 76, 80, 10}),
            Ctl(-1, Kind::GroupBox, " File ", {4, 98, 232, 46}),
            Ctl(19022, Kind::Edit, "", {8, 108, 80, 12}, res::ES_AUTOHSCROLL),
            Ctl(19023, Kind::CheckBox, "Comment", {92, 110, 47, 10}),
            Ctl(19024, Kind::Edit, "", {140, 108, 30, 12}, res::ES_AUTOHSCROLL),
            Ctl(19027, Kind::CheckBox, "Count", {92, 126, 47, 10}),
            Ctl(19029, Kind::Edit, "", {140, 124, 50, 12}, res::ES_AUTOHSCROLL),
            Ctl(1, Kind::Button, "OK", {4, 150, 50, 14}, res::BS_DEFPUSHBUTTON),
            Ctl(2, Kind::Button, "Cancel", {60, 150, 50, 14}),
            Ctl(9, Kind::Button, "Help", {186, 150, 50, 14}),
        };
        return t;
    }();
    return t;
}
QOR_CODE_TEMPLATE(SaveTemplate);

} // namespace

// ---- the multi-point dialog ----
MultiPointDialog::MultiPointDialog(CommanderMultiPoint& owner)
    : ui::Dialog(&ListTemplate(), nullptr), owner_(owner) {}

void MultiPointDialog::SetLayout(int mode) {
    const bool run = mode == 0;
    for (int id : {19010, 19008, 19001, 19007})
        ui::ShowWindow(GetDlgItem(id), run);
    for (int id : {29060, 29061, 29062, 29063, 19016, 19017, 19018, 19019})
        ui::ShowWindow(GetDlgItem(id), !run);
    ui::ShowWindow(GetDlgItem(19006), false);
}

bool MultiPointDialog::OnInitDialog() {
    ui::ShowWindow(GetDlgItem(19006), false);
    UpdateData(false);
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MultiPointDlg");
    return true;
}

void MultiPointDialog::DoDataExchange(ui::DataExchange& dx) {
    ListDialogState& s = owner_.state;
    MultiPointList* list = owner_.model.Bound();
    if (!dx.saving() && list) {
        std::uint32_t v = static_cast<std::uint32_t>(s.saveSpectra);
        K()->ReadIni(list, "SaveSpectra", &v, PARAM_UINT32, 1, nullptr, nullptr);
        s.saveSpectra = v ? 1 : 0;
    }
    dx.Text(19000, s.description);
    dx.Check(19001, s.saveSpectra);
    dx.Text(29060, s.centreX);
    dx.Text(29061, s.centreY);
    dx.Text(29062, s.unloadX);
    dx.Text(29063, s.unloadY);
    IQorObject* tabler = nullptr;
    if (Succeeded(K()->FindObject("Tabler", nullptr, &tabler, nullptr, nullptr)) && tabler)
        static_cast<IQorTabler*>(tabler)->EditTable(&dx, ui::toHandle(window()), 19009, 0x440, nullptr, 0, 0,
                                                    nullptr, 0, 0, &owner_.model, nullptr, nullptr);
    if (dx.saving()) {
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MultiPointDlg");
        if (list) {
            std::uint32_t v = static_cast<std::uint32_t>(s.saveSpectra);
            K()->WriteIni(list, "SaveSpectra", &v, PARAM_UINT32, 1, nullptr, nullptr);
        }
    }
}

bool MultiPointDialog::OnCommand(int id, int code) {
    switch (id) {
    case 19002:
        owner_.ClearList();
        return true;
    case 19003:
        owner_.OpenWithPrompt();
        return true;
    case 19004:
        owner_.SaveWithPrompt();
        return true;
    case 19005:
        owner_.AddPoint();
        return true;
    case 19010:
        owner_.StartRun();
        return true;
    case 19008: {
        IQorObject* r = nullptr;
        if (Succeeded(K()->FindObject("Recorder.MultiPoint", nullptr, &r, nullptr, nullptr)) && r) {
            SaveOptionsDialog d(*static_cast<RecorderMultiPoint*>(static_cast<IQorRecorder*>(r)), window());
            d.DoModal();
        }
        return true;
    }
    case 19007:
        K()->ShowHelp(0, "MultiPoint", 0, 0);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void MultiPointDialog::OnOK() {
    owner_.Close();
}

void MultiPointDialog::OnCancel() {
    owner_.Close();
}

// ---- the save options dialog ----
SaveOptionsDialog::SaveOptionsDialog(RecorderMultiPoint& recorder, QWidget* parent)
    : ui::Dialog(&SaveTemplate(), parent), recorder_(recorder) {}

bool SaveOptionsDialog::OnInitDialog() {
    QWidget* combo = GetDlgItem(19011);
    for (std::int32_t i = 0;; ++i) {
        IQorObject* o = nullptr;
        if (Failed(K()->GetRegistration("FileManager", nullptr, i, nullptr, &o, nullptr, nullptr, nullptr)))
            break;
        if (!o) continue;
        const char* description = nullptr;
        if (Failed(static_cast<IQorFileFilter*>(o)->GetFilterInfo(nullptr, &description, nullptr, nullptr, 1,
                                                                  1, 1)) ||
            !description || !*description)
            continue;
        std::string d = description;
        ui::AddItem(combo, d.substr(0, d.find('|')));
    }
    UpdateData(false);
    ApplyEnabling();
    K()->PlaceWindow(nullptr, ui::toHandle(window()), 2, "MultiPointSaveDlg");
    return true;
}

void SaveOptionsDialog::DoDataExchange(ui::DataExchange& dx) {
    SaveSettings& s = recorder_.settings;
    if (dx.saving()) {
        s.format = ui::GetWindowText(GetDlgItem(19011));
    } else {
        QWidget* combo = GetDlgItem(19011);
        ui::SetCurSel(combo, ui::FindStringExact(combo, s.format));
    }
    dx.Text(19012, s.folder);
    int date = s.date ? 1 : 0, listName = s.listName ? 1 : 0, comment = s.comment ? 1 : 0,
        count = s.count ? 1 : 0;
    dx.Check(19014, date);
    dx.Text(19017, s.dateFormat);
    dx.Check(19020, listName);
    dx.Text(19022, s.file);
    dx.Check(19023, comment);
    dx.Text(19024, s.separator);
    dx.Check(19027, count);
    dx.Text(19029, s.counter);
    if (dx.saving()) {
        s.date = static_cast<std::uint32_t>(date);
        s.listName = static_cast<std::uint32_t>(listName);
        s.comment = static_cast<std::uint32_t>(comment);
        s.count = static_cast<std::uint32_t>(count);
        K()->PlaceWindow(nullptr, ui::toHandle(window()), 1, "MultiPointSaveDlg");
    }
}

void SaveOptionsDialog::ApplyEnabling() {
    const bool date = ui::IsDlgButtonChecked(window(), 19014) == 1;
    const bool comment = ui::IsDlgButtonChecked(window(), 19023) == 1;
    const bool count = ui::IsDlgButtonChecked(window(), 19027) == 1;
    ui::EnableWindow(GetDlgItem(19017), date);
    ui::EnableWindow(GetDlgItem(19024), comment && count);
    ui::EnableWindow(GetDlgItem(19029), count);
}

bool SaveOptionsDialog::OnCommand(int id, int code) {
    switch (id) {
    case 19014:
    case 19023:
    case 19027:
        ApplyEnabling();
        return true;
    case 19013: {
        std::string folder = ui::GetDlgItemText(window(), 19012);
        if (ui::FolderPrompt(window(), folder) == ui::IDOK)
            ui::SetDlgItemText(window(), 19012, folder + "\\");
        return true;
    }
    case 9:
        K()->ShowHelp(0, "MultiPoint Save Options", 0, 0);
        return true;
    default:
        return ui::Dialog::OnCommand(id, code);
    }
}

void SaveOptionsDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(ui::IDOK);
}

} // namespace qor::multipoint
