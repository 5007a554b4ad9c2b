// The autofocus options window (template 19023): focus drive, scan range and step, signal
// source, Raman window and exposure, profile display and the focus-memory criteria.
#pragma once

#include "qor/os/resources.h"
#include "qor/types.h"

namespace qor::autofocus {

class AutofocusController;
class AutofocusOptions;

os::res::DialogTemplate OptionsTemplate();

// A modeless window owned by `owner` (null without an application); shown by ShowOptions.
AutofocusOptions* CreateOptions(AutofocusController* af, WindowHandle owner, bool modal);
void ShowOptions(AutofocusOptions* window);
void DestroyOptions(AutofocusOptions* window);
// The window run modally; returns the dialog's answer (IDOK, IDCANCEL).
int RunOptionsModal(AutofocusController* af);

} // namespace qor::autofocus
