// The dialog templates of QorCFR (dialog units).

#include "cfr_ids.h"
#include "qor/os/dialog_builder.h"

namespace qor::cfr {

namespace {
using namespace os::res;

// Rectangles are x, y, width, height. Fields and the Cancel button both end at 162, which leaves a
// margin of 8 in the width of 170.
DialogTemplate Login() {
    DialogTemplate t;
    t.id = kLoginDialog;
    t.caption = "Login";
    t.width = 170;
    t.height = 66;
    // ES_AUTOHSCROLL lets a text run past the visible width, so the box itself sets no limit on
    // the length of a name or password.
    t.controls = {StaticLabel("User", {6, 8, 44, 10}),
                  TabControl(kIdUser, ControlKind::Edit, "", {52, 6, 110, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Password", {6, 26, 44, 10}),
                  TabControl(kIdPassword, ControlKind::Edit, "", {52, 24, 110, 13}, ES_AUTOHSCROLL),
                  TabControl(IDOK, ControlKind::Button, "OK", {52, 44, 50, 14}, BS_DEFPUSHBUTTON),
                  TabControl(IDCANCEL, ControlKind::Button, "Cancel", {112, 44, 50, 14})};
    return t;
}

// The level list follows CfrUserLevel from 0 to 2 and leaves out kRoot. CBS_DROPDOWNLIST allows a
// choice from the list but no typing, so no other level can be entered here.
DialogTemplate AddUser() {
    DialogTemplate t;
    t.id = kAddUserDialog;
    t.caption = "Add User";
    t.width = 220;
    t.height = 158;
    // Rows are 18 units apart. The combo box height of 60 covers its opened list, which is why it
    // reaches over the rows below. The image field is 20 narrower than the others to make room for
    // the browse button: 80 + 112 = 192, a gap of 4, then 196 + 16 = 212, the same right edge as
    // 80 + 132.
    t.controls = {StaticLabel("User", {6, 8, 70, 10}),
                  TabControl(kIdUser, ControlKind::Edit, "", {80, 6, 132, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Password", {6, 26, 70, 10}),
                  TabControl(kIdPassword, ControlKind::Edit, "", {80, 24, 132, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Confirm password", {6, 44, 70, 10}),
                  TabControl(kIdConfirm, ControlKind::Edit, "", {80, 42, 132, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Group", {6, 62, 70, 10}),
                  TabControl(kIdGroup, ControlKind::Edit, "", {80, 60, 132, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Level", {6, 80, 70, 10}),
                  TabControl(kIdLevel, ControlKind::ComboBox, "", {80, 78, 132, 60}, CBS_DROPDOWNLIST,
                             {"Operator", "Engineer", "Administrator"}),
                  StaticLabel("Full name", {6, 98, 70, 10}),
                  TabControl(kIdFullName, ControlKind::Edit, "", {80, 96, 132, 13}, ES_AUTOHSCROLL),
                  StaticLabel("Signature image", {6, 116, 70, 10}),
                  TabControl(kIdImage, ControlKind::Edit, "", {80, 114, 112, 13}, ES_AUTOHSCROLL),
                  TabControl(kIdBrowse, ControlKind::Button, "...", {196, 114, 16, 13}),
                  TabControl(IDOK, ControlKind::Button, "OK", {102, 138, 50, 14}, BS_DEFPUSHBUTTON),
                  TabControl(IDCANCEL, ControlKind::Button, "Cancel", {162, 138, 50, 14})};
    return t;
}

// The name is typed and not picked from a list, so it may match no user. Without the password row
// the dialog is 18 units lower than the log-in one.
DialogTemplate DelUser() {
    DialogTemplate t;
    t.id = kDelUserDialog;
    t.caption = "Delete User";
    t.width = 170;
    t.height = 48;
    t.controls = {StaticLabel("User", {6, 8, 44, 10}),
                  TabControl(kIdUser, ControlKind::Edit, "", {52, 6, 110, 13}, ES_AUTOHSCROLL),
                  TabControl(IDOK, ControlKind::Button, "OK", {52, 28, 50, 14}, BS_DEFPUSHBUTTON),
                  TabControl(IDCANCEL, ControlKind::Button, "Cancel", {112, 28, 50, 14})};
    return t;
}

} // namespace

// The resource table in module.cpp takes its dialogs from here, so a new template has to be added
// to this list to reach the module.
std::vector<DialogTemplate> DialogTemplates() {
    return {Login(), AddUser(), DelUser()};
}

} // namespace qor::cfr
