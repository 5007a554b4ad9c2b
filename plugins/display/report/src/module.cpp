// The report module: its objects, registrations and resources.
#include "report.h"

namespace {

using namespace qor;
// Lists the module's object names with the functions that make them, and describes what the module
// adds to its host. The host creates objects by these names, and the init block ties the two
// commanders to other named objects. The resource block hands over strings, bitmaps, dialogs and
// the page's context menu.
const sdk::CreatorEntry kObjects[] = {
    {"Draw.Text", &report::MakeText},
    {"Draw.Image", &report::MakeImage},
    {"Draw.Figure", &report::MakeFigure},
    {"Draw.Graph", &report::MakeGraph},
    {"Draw.Param", &report::MakeParam},
    {"Draw.Header", &report::MakeHeader},
    {"Draw.Footer", &report::MakeFooter},
    {"Commander.Report", &report::MakeReportCommander},
    {"Commander.Print", &report::MakePrintCommander},
    {"Widget.Page", &report::MakePage},
};

os::res::Menu PageMenu() {
    using os::res::Item;
    os::res::Menu zoom;
    zoom.name = "Zoom";
    // The page view's OnCommand switches on these same numbers, so both places must change
    // together.
    zoom.items = {Item(32800, "400 %"), Item(32801, "200 %"), Item(32802, "100 %"),
                  Item(32803, "50 %"),  Item(32804, "25 %"),  Item(32805, "Auto fit")};
    os::res::Menu m;
    // The page view loads the menu by this id.
    m.id = 139;
    m.name = "PageMenu";
    // The doubled ampersand shows as a single one, since a lone one would mark a shortcut letter.
    m.items = {Item(57635, "Cut"),  Item(32771, "Black&&White"), Item(32808, "Format"),
               Item(32811, "Turn"), Item(32772, "Skip prefix"),  os::res::Popup("Zoom", zoom.items)};
    return m;
}

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_DEFINE_INIT {
    kernel->AddRegistration("PageTemplate", "Commander.Report", 0, 0, nullptr);
    kernel->AddRegistration("MainWindow", "Commander.Print", 0, 0, nullptr);
    return qor::kOk;
}

QOR_MODULE_RESOURCES({
    .strings = {{1, "Print"}, {1000, "Printer Page\nPage"}},
    .menus = {PageMenu()},
    .bitmaps = qor::report::ReportBitmaps(),
    .dialogs = qor::report::ReportDialogTemplates(),
})
