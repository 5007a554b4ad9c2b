// The "Math" dialog (13000) and "Select Y " (13013) of "Commander.Math": a library of its own
// over the window layer; the module installs it, the dialog tests link it.
#pragma once

class QWidget;

namespace qor::math {

class MathCommander;

void InstallMathDialog();
// The commander's open dialog window, or null.
QWidget* MathDialogWindow(MathCommander& commander);

} // namespace qor::math
