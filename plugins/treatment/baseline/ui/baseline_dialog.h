// The "Baseline" dialog (16000) of "Commander.Baseline": a library of its own over the window
// layer; the module installs it, the dialog tests link it.
#pragma once

class QWidget;

namespace qor::baseline {

class BaselineCommander;

// Installs the dialog's hooks in the commander.
void InstallBaselineDialog();
// The commander's open dialog window, or null.
QWidget* BaselineDialogWindow(BaselineCommander& commander);

} // namespace qor::baseline
