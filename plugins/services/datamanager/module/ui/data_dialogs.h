// The data commander's dialogs over the UI layer (the Qt part of the data manager).
#pragma once

class QWidget;

namespace qor::services {

class DataCommander;

// Makes every data commander build its dialogs with the UI layer.
void InstallDataDialogs();
// The window of a commander's "Data range" dialog, null before it was opened.
QWidget* RangeDialogWindow(DataCommander& commander);
// The window of the "Parameters" dialog while it exists.
QWidget* InfoDialogWindow(DataCommander& commander);
// Sends a command to the "Parameters" dialog (3: clear the current tab's table); false
// without the dialog.
bool InfoDialogCommand(DataCommander& commander, int id);

} // namespace qor::services
