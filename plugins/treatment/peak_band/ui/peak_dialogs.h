// The panel "Peaks" (17000) and the peak table dialog (17049) of "Commander.Peak": a library of its
// own over the window layer; the module installs it, the dialog tests link it.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace qor::peak {

class PeakCommander;

void InstallPeakDialogs();
// The commander's open panel and table dialog windows, or null.
QWidget* PanelWindow(PeakCommander& commander);
QWidget* TableDialogWindow();
// The start word of the last treatment the panel started (0 before any).
std::uint32_t LastPanelStartWord();
// The text the table dialog's "Copy" put on the clipboard last.
std::string LastCopiedText();
// The column title the peak dialogs show for a table column or list parameter.
std::string PeakColumnTitle(const std::string& column);

} // namespace qor::peak
