#pragma once
// The clipboard: plain text that replaces its contents (the system's CF_TEXT). With a Qt
// application the system clipboard holds it; a run without one (a kernel without windows)
// keeps it in the process, so the same calls work everywhere.

#include <string>

namespace qor::ui {

// Replaces the clipboard's contents by `text` (UTF-8). False when the clipboard refused it.
bool SetClipboardText(const std::string& text);
// The clipboard's text; empty when it holds none.
std::string GetClipboardText();

} // namespace qor::ui
