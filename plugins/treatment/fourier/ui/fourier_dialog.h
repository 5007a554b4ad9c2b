// The "Fourier" dialog (22000) of "Commander.Fourier", with the area "Forier" that shows the
// transform: a library of its own over the window layer; the module installs it, the tests link it.
#pragma once

class QWidget;

namespace qor::fourier {

class FourierCommander;

void InstallFourierDialog();
// The commander's open dialog window, or null.
QWidget* FourierDialogWindow(FourierCommander& commander);

} // namespace qor::fourier
