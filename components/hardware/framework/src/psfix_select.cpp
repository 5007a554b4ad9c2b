// The template of the power-supply fixture's board selection (the chooser hook is in dialog_hooks.cpp).
#include "zqhw/psfix_select.h"

#include "qor/os/dialog_builder.h"

namespace zqhw {

namespace {
using namespace qor::os::res;
} // namespace

// The lambda runs once, on the first call, because it initializes a function-local static; each
// later call returns a reference to that same template.
const DialogTemplate& PSFixtureBoardTemplate() {
    static const DialogTemplate tmpl = [] {
        DialogTemplate t;
        t.id = kPSFixtureBoardDialogId;
        t.caption = "Velloran TE/Power Supply Test Fixture Board Selection";
        t.width = 284;
        t.height = 94;
        t.font = {"MS Sans Serif", 8};
        // OK starts disabled, so code outside the template has to enable it before a choice can be
        // confirmed.
        AddControl(t, 1, ControlKind::Button, "OK", {117, 73, 50, 14},
                   BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED);
        // The rows are 10 units high and must not overlap: this one ends at 13 + 10 = 23, exactly
        // where the next begins. No button is checked by the template, and BS_AUTORADIOBUTTON
        // clears the others of the group when one is picked.
        AddControl(t, kPSBoardWithoutShutterId, ControlKind::RadioButton,
                   "Test Power Supply Board Without Shutter (861302)", {15, 13, 262, 10},
                   BS_AUTORADIOBUTTON | WS_TABSTOP);
        AddControl(t, kPSBoardWithShutterId, ControlKind::RadioButton,
                   "Test Power Supply Board With Shutter (861303)", {15, 23, 262, 10},
                   BS_AUTORADIOBUTTON | WS_TABSTOP);
        AddControl(t, kPSTEBoardId, ControlKind::RadioButton,
                   "Test Velloran Thermo-Electric Cooler (TE) Board (861304)", {15, 33, 262, 10},
                   BS_AUTORADIOBUTTON | WS_TABSTOP);
        AddControl(t, kPSAssemblyWithoutShutterId, ControlKind::RadioButton,
                   "Test Completed Power Supply Assembly without Shutter (862101-NS)", {15, 44, 262, 10},
                   BS_AUTORADIOBUTTON | WS_TABSTOP);
        AddControl(t, kPSAssemblyWithShutterId, ControlKind::RadioButton,
                   "Test Completed Power Supply Assembly with Shutter (862101-WS)", {15, 55, 262, 10},
                   BS_AUTORADIOBUTTON | WS_TABSTOP);
        // ES_AUTOHSCROLL lets the entry run past the 20-unit box.
        AddControl(t, kPSAccessCodeId, ControlKind::Edit, "", {17, 68, 20, 12},
                   ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER);
        return t;
    }();
    return tmpl;
}

} // namespace zqhw
