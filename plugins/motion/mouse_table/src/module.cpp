// QorMouseTable: stage moves from the live video image and the bottom-bar Z panel.
#include "mouse_table.h"
#include "qor/os/resources.h"

// Item 1 of the menu arrives as index 1 in the commander's OnCommand and OnUpdateCommand, so the
// number must change in both places together. The object names inside the strings must match those
// in kObjects.
QOR_MODULE_RESOURCES({
    .strings = {{1, "MouseTable"},
                {500, "Go to Video Point"},
                {501, "Move Table"},
                {2000, "Area.Video\nPainter.MouseTableSpectrum"},
                {2001, "Area.Video\nPainter.MouseTableMove"},
                {2002, "BottomControlBar\nCommander.MouseTable\n101"}},
    .menus = {{.id = 101, .name = "MAINMENU.SETUP.MENU0", .items = {qor::os::res::Item(1, "XYZ Inc")}}},
    .bitmaps = {{.name = "TOOLPANE.PAINTER.MOUSETABLEMOVE.ICON0", .file = "res/table_move.bmp"},
                {.name = "TOOLPANE.PAINTER.MOUSETABLESPECTRUM.ICON0", .file = "res/table_spectrum.bmp"}},
    .dialogs = {qor::mousetable::ZPanelTemplate(), qor::mousetable::IncrementalTemplate()},
})

namespace {
// The names are the keys by which the objects are found: the commander looks up
// "Painter.MouseTableMove" to drive its idle step, and casts the result to that class unchecked.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.MouseTable", &qor::sdk::Make<qor::mousetable::MouseTableCommander>},
    {"Painter.MouseTableSpectrum", &qor::sdk::Make<qor::mousetable::MouseTableSpectrumPainter>},
    {"Painter.MouseTableMove", &qor::sdk::Make<qor::mousetable::MouseTableMovePainter>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
