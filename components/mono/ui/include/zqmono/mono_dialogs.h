// Installing the monochromator component's dialogs (library ZQMonoUi) in a program with a window
// system. This header includes nothing, so that it mixes with any set of window-system headers.
#pragma once

namespace zqmono {

// Makes the monochromator's Configure run the configuration dialog (202), on the calling GUI
// thread. Setup stays E_NOTIMPL (its panel is not built).
void InstallDialogs();
// Removes it again (Configure answers E_NOTIMPL).
void RemoveDialogs();

} // namespace zqmono
