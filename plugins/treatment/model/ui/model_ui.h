// The "Model" dialog (8000) of "Commander.Model":
// a library of its own over the window layer; the module installs it, the tests link it.
#pragma once

class QWidget;

namespace qor::model {

class ModelCommander;

void InstallModelDialog();
// The commander's open dialog window, or null.
QWidget* ModelDialogWindow(ModelCommander& commander);

} // namespace qor::model
