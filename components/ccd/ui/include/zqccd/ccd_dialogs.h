// Installing the CCD component's dialogs (library ZQCCDUi) in a program with a window system. This
// header includes nothing, so that it mixes with any set of window-system headers.
#pragma once

namespace zqccd {

// Makes the CCD component's Configure run the configuration dialog (103) and Setup the setup
// dialog (104), on the calling GUI thread.
void InstallDialogs();
// Removes them again (Configure and Setup answer E_NOTIMPL).
void RemoveDialogs();

} // namespace zqccd
