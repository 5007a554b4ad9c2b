// QorTemplate: the creator and the module resources (menu "Template", dialog 1007).

#include "qor/os/resources.h"
#include "template.h"
#include "templates.h"

namespace qor::templates {
namespace {

// Holds just the bottom buttons; the rows are added by TemplateDialog::Layout, which moves these
// down when needed. The ids 1000 to 1002 are the ones TemplateDialog::OnCommand handles.
os::res::DialogTemplate TemplateDialogResource() {
    using namespace calibration::tmpl;
    namespace r = os::res;
    os::res::DialogTemplate d = calibration::tmpl::Dialog(1007, "Template", 336, 262);
    d.controls.push_back(Button(1002, "Current", 48, 241, 50, 14));
    // Apply is the dialog's IDOK, so ShowTemplateDialog applies the template after it.
    d.controls.push_back(Button(r::IDOK, "Apply", 107, 241, 50, 14, r::BS_DEFPUSHBUTTON));
    d.controls.push_back(Button(1000, "Load", 164, 241, 50, 14));
    d.controls.push_back(Button(1001, "Save", 221, 241, 50, 14));
    d.controls.push_back(Button(r::IDCANCEL, "Cancel", 278, 241, 50, 14));
    return d;
}

// LoadSaveObjects looks the commander up by this same name.
const sdk::CreatorEntry kObjects[] = {
    {"Commander.Template", &sdk::Make<TemplateCommander>},
};

} // namespace
} // namespace qor::templates

QOR_DEFINE_OBJECT_CREATOR(qor::templates::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "Template"}},
    .menus = {{.name = "MAINMENU.OPTION.MENU0", .items = {qor::os::res::Item(1, "Template")}}},
    .dialogs = {qor::templates::TemplateDialogResource()},
})
