// The dialog templates of QorProfiler (dialog units).

#include "profiler_ids.h"
#include "qor/os/dialog_builder.h"

namespace qor::profiler {

namespace {
using namespace os::res;

DialogControl Ctl(int id, ControlKind kind, std::string caption, DialogRect r, std::uint32_t style = 0,
                  std::vector<std::string> items = {}) {
    return qor::os::res::MakeControl(static_cast<std::uint32_t>(id), kind, std::move(caption), r,
                                     style | WS_VISIBLE | WS_CHILD | WS_TABSTOP, {}, std::move(items));
}
DialogControl Label(std::string caption, DialogRect r, int id = static_cast<int>(IDC_STATIC)) {
    DialogControl c;
    c.id = static_cast<std::uint32_t>(id);
    c.kind = ControlKind::Static;
    c.caption = std::move(caption);
    c.rect = r;
    c.style = WS_VISIBLE | WS_CHILD;
    return c;
}

DialogTemplate Login() {
    DialogTemplate t;
    t.id = kLoginDialog;
    t.caption = "Profile";
    t.width = 180;
    t.height = 84;
    t.controls = {
        Label("Login", {6, 8, 50, 10}),
        Ctl(kIdLogin, ControlKind::Edit, "", {60, 6, 112, 13}, ES_AUTOHSCROLL),
        Label("Password", {6, 26, 50, 10}),
        Ctl(kIdPassword, ControlKind::Edit, "", {60, 24, 112, 13}, ES_AUTOHSCROLL),
        Label("Name", {6, 44, 50, 10}, kIdNameLabel),
        Ctl(kIdName, ControlKind::ComboBox, "", {60, 42, 112, 60}, CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL),
        Ctl(IDOK, ControlKind::Button, "Load", {60, 64, 50, 14}, BS_DEFPUSHBUTTON),
        Ctl(IDCANCEL, ControlKind::Button, "Skip", {122, 64, 50, 14})};
    return t;
}

DialogTemplate Setup() {
    DialogTemplate t;
    t.id = kSetupDialog;
    t.caption = "Profile";
    t.width = 250;
    t.height = 200;
    t.controls = {
        Label("Login", {6, 8, 60, 10}),
        Ctl(kIdLogin, ControlKind::Edit, "", {70, 6, 110, 13}, ES_AUTOHSCROLL),
        Label("Password", {6, 26, 60, 10}),
        Ctl(kIdPassword, ControlKind::Edit, "", {70, 24, 110, 13}, ES_AUTOHSCROLL),
        Label("New password", {6, 44, 60, 10}),
        Ctl(kIdNewPassword, ControlKind::Edit, "", {70, 42, 110, 13}, ES_AUTOHSCROLL),
        Ctl(kIdChangePassword, ControlKind::CheckBox, "", {184, 43, 10, 10}, BS_AUTOCHECKBOX),
        Label("Level", {6, 62, 60, 10}),
        Ctl(kIdLevel, ControlKind::ComboBox, "", {70, 60, 110, 60}, CBS_DROPDOWNLIST,
            {"Administrator", "Operator", "Guest"}),
        Label("Name", {6, 80, 60, 10}),
        Ctl(kIdName, ControlKind::ComboBox, "", {70, 78, 110, 60}, CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL),
        Ctl(kIdToBin, ControlKind::Button, "V", {96, 95, 16, 14}, BS_BITMAP),
        Ctl(kIdFromBin, ControlKind::Button, "A", {116, 95, 16, 14}, BS_BITMAP),
        Label("Del", {50, 112, 16, 16}, kIdDel),
        Ctl(kIdBin, ControlKind::ComboBox, "", {70, 112, 110, 60}, CBS_DROPDOWNLIST | CBS_SORT),
        Ctl(kIdLoadAtStartup, ControlKind::CheckBox, "Load profile at startup", {6, 132, 150, 10},
            BS_AUTOCHECKBOX),
        Ctl(kIdIncludeSetup, ControlKind::CheckBox, "Include instrument setup", {6, 144, 150, 10},
            BS_AUTOCHECKBOX),
        Ctl(kIdSaveOnExit, ControlKind::CheckBox, "Save configuration on exit", {6, 156, 150, 10},
            BS_AUTOCHECKBOX),
        Ctl(kIdAllowRestart, ControlKind::CheckBox, "Allow programm restart", {6, 168, 150, 10},
            BS_AUTOCHECKBOX),
        Ctl(kIdLoad, ControlKind::Button, "Load", {196, 6, 48, 14}),
        Ctl(IDOK, ControlKind::Button, "OK", {196, 24, 48, 14}, BS_DEFPUSHBUTTON),
        Ctl(kIdHelp, ControlKind::Button, "Help", {196, 42, 48, 14}),
        Ctl(IDCANCEL, ControlKind::Button, "Cancel", {196, 60, 48, 14}),
    };
    t.controls[13].style |= SS_BITMAP;
    return t;
}

} // namespace

std::vector<DialogTemplate> DialogTemplates() {
    return {Login(), Setup()};
}

} // namespace qor::profiler
