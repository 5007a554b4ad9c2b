// The "Map Analysis" (28000, modal) and "Spectral profile" (28008) dialogs of "Commander.Mapper":
// a library of their own over the window layer; the module installs them, the tests link them.
#pragma once

class QWidget;

namespace qor::mapping {

class Mapper;

void InstallMapperDialogs();
// The open "Spectral profile" window, or null.
QWidget* ProfileDialogWindow(Mapper& mapper);

} // namespace qor::mapping
