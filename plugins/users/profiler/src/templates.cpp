// The dialog templates of QorProfiler (dialog units).

#include "profiler_ids.h"
#include "qor/os/dialog_builder.h"

namespace qor::profiler {

namespace {
using namespace os::res;

// The log-in asked at start-up. Rectangles are x, y, width and height: the edit fields start at 60
// and are 112 wide, so they end at 172 of 180 units. The combo box is 60 high and would pass the
// lower edge at 84, but that height includes its drop-down list.
DialogTemplate Login() {
    DialogTemplate t;
    t.id = kLoginDialog;
    t.caption = "Profile";
    t.width = 180;
    t.height = 84;
    // The profile name can be typed as well as picked, since the list is CBS_DROPDOWN. "Load" is
    // the default button, and "Skip" answers IDCANCEL.
    t.controls = {StaticLabel("Login", {6, 8, 50, 10}),
                  TabControl(kIdLogin, ControlKind::Edit, "", {60, 6, 112, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Password", {6, 26, 50, 10}),
                  TabControl(kIdPassword, ControlKind::Edit, "", {60, 24, 112, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Name", {6, 44, 50, 10}, kIdNameLabel),
                  TabControl(kIdName, ControlKind::ComboBox, "", {60, 42, 112, 60},
                             CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL),
                  TabControl(IDOK, ControlKind::Button, "Load", {60, 64, 50, 14}, BS_DEFPUSHBUTTON),
                  TabControl(IDCANCEL, ControlKind::Button, "Skip", {122, 64, 50, 14})};
    return t;
}

// Uses the same ids as the log-in for user, password and profile name, which works because ids
// need to be unique within one dialog.
DialogTemplate Setup() {
    DialogTemplate t;
    t.id = kSetupDialog;
    t.caption = "Profile";
    t.width = 250;
    t.height = 200;
    // The order here matters twice: it gives the tab order, and one control is reached by its
    // position below. The level entries stand in the order of the level index, 0 to 2, and that
    // list therefore has no CBS_SORT, unlike the name and bin lists.
    t.controls = {
        StaticLabel("Login", {6, 8, 60, 10}),
        TabControl(kIdLogin, ControlKind::Edit, "", {70, 6, 110, 13}, ES_AUTOHSCROLL),
        StaticLabel("Password", {6, 26, 60, 10}),
        TabControl(kIdPassword, ControlKind::Edit, "", {70, 24, 110, 13}, ES_AUTOHSCROLL),
        StaticLabel("New password", {6, 44, 60, 10}),
        TabControl(kIdNewPassword, ControlKind::Edit, "", {70, 42, 110, 13}, ES_AUTOHSCROLL),
        TabControl(kIdChangePassword, ControlKind::CheckBox, "", {184, 43, 10, 10}, BS_AUTOCHECKBOX),
        StaticLabel("Level", {6, 62, 60, 10}),
        TabControl(kIdLevel, ControlKind::ComboBox, "", {70, 60, 110, 60}, CBS_DROPDOWNLIST,
                   {"Administrator", "Operator", "Guest"}),
        StaticLabel("Name", {6, 80, 60, 10}),
        TabControl(kIdName, ControlKind::ComboBox, "", {70, 78, 110, 60},
                   CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL),
        TabControl(kIdToBin, ControlKind::Button, "V", {96, 95, 16, 14}, BS_BITMAP),
        TabControl(kIdFromBin, ControlKind::Button, "A", {116, 95, 16, 14}, BS_BITMAP),
        StaticLabel("Del", {50, 112, 16, 16}, kIdDel),
        TabControl(kIdBin, ControlKind::ComboBox, "", {70, 112, 110, 60}, CBS_DROPDOWNLIST | CBS_SORT),
        TabControl(kIdLoadAtStartup, ControlKind::CheckBox, "Load profile at startup", {6, 132, 150, 10},
                   BS_AUTOCHECKBOX),
        TabControl(kIdIncludeSetup, ControlKind::CheckBox, "Include instrument setup", {6, 144, 150, 10},
                   BS_AUTOCHECKBOX),
        TabControl(kIdSaveOnExit, ControlKind::CheckBox, "Save configuration on exit", {6, 156, 150, 10},
                   BS_AUTOCHECKBOX),
        TabControl(kIdAllowRestart, ControlKind::CheckBox, "Allow programm restart", {6, 168, 150, 10},
                   BS_AUTOCHECKBOX),
        TabControl(kIdLoad, ControlKind::Button, "Load", {196, 6, 48, 14}),
        TabControl(IDOK, ControlKind::Button, "OK", {196, 24, 48, 14}, BS_DEFPUSHBUTTON),
        TabControl(kIdHelp, ControlKind::Button, "Help", {196, 42, 48, 14}),
        TabControl(IDCANCEL, ControlKind::Button, "Cancel", {196, 60, 48, 14}),
    };
    // Position 13, counted from 0, is the "Del" label, which shows a bitmap instead of text. A
    // control added or removed before it shifts the number.
    t.controls[13].style |= SS_BITMAP;
    return t;
}

} // namespace

// The module's resource table takes both templates from here, with ids 300 and 301.
std::vector<DialogTemplate> DialogTemplates() {
    return {Login(), Setup()};
}

} // namespace qor::profiler
