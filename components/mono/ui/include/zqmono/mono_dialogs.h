// Installing the monochromator component's dialogs (library ZQMonoUi) in a program with a window
// system. This header includes nothing, so that it mixes with any set of window-system headers.
#pragma once

namespace zqmono {

// Makes the monochromator's Configure run the configuration dialog (202) and Setup the setup
// panel (201), on the calling GUI thread, and the start-up position prompt of a monochromator
// without automatic calibration ask the operator (206).
void InstallDialogs();
// Removes them again (Configure and Setup answer E_NOTIMPL; the position prompt calibrates nothing).
void RemoveDialogs();

} // namespace zqmono
