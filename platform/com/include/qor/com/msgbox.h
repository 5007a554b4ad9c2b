// Message boxes and debug trace from components, which have no user interface of their own. The
// program that hosts the components installs a handler (the UI shows a modal box); without one,
// the text goes to stderr and the default answer comes back at once, so nothing ever blocks a
// headless run or a test.
#pragma once

#include <qor/com/base.h>

#include <functional>
#include <string>

namespace qor::com {

// Box styles and answers (the Win32 values).
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_ICONSTOP = 0x10,
                      MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
                      MB_TYPEMASK = 0xF;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

// caption "" means the system's default title. Answers IDOK, IDYES, IDNO ...
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, UINT style)>;

// Shows a modal, ownerless box through the installed handler.
QOR_COM_API int ComponentMessageBox(const std::string& text, const std::string& caption, UINT style);
// Installs a handler (an empty one restores the default) and returns the previous one.
QOR_COM_API MessageBoxHandler SetComponentMessageBoxHandler(MessageBoxHandler handler);
// The answer a box gets without a handler: IDOK for OK boxes, IDNO for Yes/No, IDCANCEL otherwise.
QOR_COM_API int DefaultMessageBoxAnswer(UINT style);

// Debug trace (OutputDebugString): goes to the installed sink; without one it is dropped.
QOR_COM_API void DebugTrace(const std::string& text);
QOR_COM_API std::function<void(const std::string&)>
SetDebugTraceSink(std::function<void(const std::string&)> sink);

} // namespace qor::com
