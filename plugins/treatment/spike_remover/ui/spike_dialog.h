// The options dialog (3000) of "Corrector.Spike": a library of its own over the window layer; the
// module installs it, the dialog tests link it.
#pragma once

class QWidget;

namespace qor::spike {

class SpikeCorrector;

void InstallSpikeDialog();
// The window of the last dialog opened over a corrector, or null.
QWidget* LastSpikeDialogWindow();

} // namespace qor::spike
