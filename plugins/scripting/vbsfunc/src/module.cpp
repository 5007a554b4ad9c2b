// QorVbsFunc: resources, the object creator, the registration of the automation control and the
// module check.
#include "qor/com/com.h"
#include "qor/os/paths.h"
#include "qor/os/resources.h"
#include "vbsfunc.h"

using namespace qor::os::res;

namespace {

// Rectangles are x, y, width and height in dialog units. The table ends at 5 + 130 = 135, above
// the buttons at 140, and both the table and Cancel end at x = 295.
DialogTemplate ComObjects() {
    DialogTemplate t;
    t.id = 16001;
    t.caption = "COM objects";
    t.width = 300;
    t.height = 160;
    t.font.face = "MS P Gothic";
    t.font.pointSize = 9;
    DialogControl table;
    // The dialog hands this same number to the table editor, so the two must change together.
    table.id = 16000;
    table.kind = ControlKind::Static;
    table.caption = "Table List";
    table.rect = {5, 5, 290, 130};
    DialogControl ok;
    ok.id = IDOK;
    ok.kind = ControlKind::Button;
    ok.caption = "OK";
    ok.rect = {185, 140, 50, 14};
    // The default button style makes Enter act as OK.
    ok.style = WS_TABSTOP | BS_DEFPUSHBUTTON;
    DialogControl cancel;
    cancel.id = IDCANCEL;
    cancel.kind = ControlKind::Button;
    cancel.caption = "Cancel";
    cancel.rect = {245, 140, 50, 14};
    cancel.style = WS_TABSTOP;
    t.controls = {table, ok, cancel};
    return t;
}

} // namespace

// These numbers are used in code: 6 and 7 are the table's column names, 8 and 9 the messages for
// duplicates. Menu items 1 and 2 are the command numbers OnCommand handles, and 100 is only the
// menu's own id.
QOR_MODULE_RESOURCES({
    .strings = {{1, "VbsFunc"},
                {6, "Name"},
                {7, "COM object name"},
                {8, "Name of each object must be unique"},
                {9, "Name of each COM object must be unique"}},
    .menus = {{.id = 100,
               .name = "OLD_MAINMENU.VBS.MENU0",
               .items = {Item(1, "Open editor"), Item(2, "Add COM object")}}},
    .dialogs = {ComObjects()},
})

namespace qor::vbsfunc {
namespace {
// The module check registers the commander under this same name, so a rename has to reach both
// places.
const sdk::CreatorEntry kObjects[] = {
    {"Commander.VbsFunc", &sdk::Make<VbsFuncCommander>},
};
} // namespace
} // namespace qor::vbsfunc

QOR_DEFINE_OBJECT_CREATOR(qor::vbsfunc::kObjects)

QOR_DEFINE_INIT {
    // The automation control registers itself with COM from its library below the plug-in root.
    const char* root = nullptr;
    // The root stays null if the kernel does not set it; the path is then built from an empty
    // root.
    kernel->GetStatus(qor::STATUS_MODE, nullptr, nullptr, &root);
    const std::string file =
        qor::os::FindPath(qor::os::JoinPath(root ? root : "", qor::os::NativePath("Custom/QorActiveX.ocx")));
    // The control is optional: without its file the registration is skipped and initialisation
    // still returns 0.
    if (qor::os::FileExists(file)) qor::com::RegisterServerLibrary(file);
    return 0;
}

// Requires "Commander.VBSLauncher" to be found. Without it the check fails before anything is
// registered, so the commander is added to neither the main window nor "Pool.Init".
QOR_DEFINE_CHECK {
    qor::IQorObject* launcher = nullptr;
    if (qor::Failed(kernel->FindObject("Commander.VBSLauncher", nullptr, &launcher, nullptr, nullptr)) ||
        !launcher)
        return qor::kFail;
    kernel->AddRegistration("MainWindow", "Commander.VbsFunc", 0, -100, 0);
    kernel->AddRegistration("Pool.Init", "Commander.VbsFunc", 0, 0, 0);
    return 0;
}
