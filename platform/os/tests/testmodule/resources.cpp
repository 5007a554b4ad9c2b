// Resources of the test module, written the way every module writes them.
#include "qor/os/resources.h"

using namespace qor::os::res;

// Describes a module's resources as one braced initialiser passed to a macro. Entries can carry a
// number, a name or both: menu 165 has both, menu 1062 only a number, PAINTER.AXES.MENU only a
// name. Fields left out keep their defaults, and designated initialisers must follow the
// declaration order of the fields. The micro sign is written as UTF-8 bytes, and its escape ends
// before the "m" because that is not a hex digit. Menus nest two popups deep, one dialog mixes
// control kinds, and zoom.png serves as icon, cursor and data, so a change to that file touches
// three entries.
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Test Module"},
            {2, "Width in \xC2\xB5m"},
            {1000, "&Start\tCtrl+S\nStart the run\nStart"},
            {2000, "Registration.Test"},
            {2001, "Registration.Other"},
            {6000, "Pool entry"},
            {19999, "Last exported"},
        },
    .menus =
        {
            {.id = 165,
             .name = "MAINMENU.ACQ.MENU0",
             .items = {Item(1, "&Start"), Separator(), Item(2, "Pause", MF_CHECKED),
                       Popup("&More", {Item(3, "Deep", MF_GRAYED), Popup("Deeper", {Item(4, "Deepest")})})}},
            {.id = 1062, .items = {Item(32786, "Linear"), Item(32787, "Log")}},
            {.name = "PAINTER.AXES.MENU", .items = {Item(32771, "Axes")}},
        },
    .bitmaps =
        {
            {.id = 128, .name = "TOOLBAR", .file = "toolbar.bmp"},
            {.name = "ArrR", .file = "Toolbar.BMP"},
        },
    .icons = {{.name = "DialogIcon", .file = "zoom.png"}},
    .cursors = {{.id = 7, .name = "ZOOM", .file = "zoom.png", .hotX = 1, .hotY = 2}},
    .dialogs =
        {
            {.id = 6001,
             .name = "ACQ.SETTINGS",
             .caption = "Acquisition",
             .width = 186,
             .height = 95,
             .font = {"MS Sans Serif", 8},
             .controls =
                 {
                     {.id = IDOK,
                      .kind = ControlKind::Button,
                      .caption = "OK",
                      .rect = {37, 70, 50, 14},
                      .style = BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {.id = 6002,
                      .kind = ControlKind::CheckBox,
                      .caption = "Auto",
                      .rect = {7, 7, 60, 10},
                      .style = BS_AUTOCHECKBOX},
                     {.id = 6003,
                      .kind = ControlKind::RadioButton,
                      .caption = "One",
                      .rect = {7, 20, 60, 10},
                      .style = BS_AUTORADIOBUTTON | WS_GROUP},
                     {.id = 6004,
                      .kind = ControlKind::Edit,
                      .rect = {70, 7, 40, 12},
                      .style = ES_AUTOHSCROLL | ES_NUMBER},
                     {.kind = ControlKind::Static, .caption = "Mode:", .rect = {7, 40, 30, 8}},
                     {.id = 6005,
                      .kind = ControlKind::ComboBox,
                      .rect = {40, 38, 80, 60},
                      .style = CBS_DROPDOWNLIST,
                      .items = {"Single", "Multi", "Map"}},
                     {.id = 6006, .kind = ControlKind::ListBox, .rect = {125, 7, 50, 40}, .style = LBS_SORT},
                     {.id = 6007,
                      .kind = ControlKind::GroupBox,
                      .caption = "Options",
                      .rect = {2, 2, 120, 60}},
                     {.id = 6008,
                      .kind = ControlKind::Custom,
                      .rect = {125, 50, 50, 12},
                      .className = "msctls_trackbar32"},
                 }},
        },
    .data = {{.id = 192, .type = "GIF", .file = "zoom.png"}},
    .version = {.fileVersion = {5, 1, 2, 7},
                .productVersion = {5, 1, 0, 0},
                .strings = {{"FileDescription", "Test module"}, {"ProductName", "Qor"}}},
})
