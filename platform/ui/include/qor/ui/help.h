// Context help as in the classic framework: help requests to windows (the help message with
// its record) and the help mode (Shift+F1, the help button): the pointer becomes the help
// cursor and the next click names what to explain instead of acting on it. A menu item,
// toolbar button or accelerator chosen in the mode gives its command id. Escape leaves the
// mode without a pick.
#pragma once

#include <functional>

#include "qor/os/records.h"

class QWidget;

namespace qor::ui {

// Help commands of the help request.
inline constexpr int HELP_CONTEXT = 1, HELP_INDEX = 3, HELP_FINDER = 11;
// Help context of a command id, and of the frame's own resource (F1 without a command).
inline constexpr unsigned HID_BASE_COMMAND = 0x10000, HID_BASE_RESOURCE = 0x20000;
inline constexpr int HELPINFO_WINDOW = 1, HELPINFO_MENUITEM = 2;

// The help record (28 bytes in the classic layout: size, context type, control id, item,
// context id, pointer position).
struct HelpInfo {
    int contextType = HELPINFO_WINDOW;
    int ctrlId = 0;
    QWidget* item = nullptr;
    qor::os::POINT mousePos{0, 0};
};

// A window's handler of help requests; it returns true when it explained something.
// A null handler removes it. The handler lives as long as the window.
void SetHelpHandler(QWidget* window, std::function<bool(const HelpInfo&)> handler);
// Sends a help request to a window; a window without a handler passes it to its parent, as
// child windows do. False when no window took it.
bool SendHelp(QWidget* window, const HelpInfo& info);

// The help mode. `pick` is called once: with the window clicked, the command id of a chosen
// menu item, toolbar button or accelerator (0 for another window) and the screen position.
using HelpPick = std::function<void(QWidget* window, int commandId, qor::os::POINT screen)>;
void EnterHelpMode(HelpPick pick);
bool InHelpMode();
void CancelHelpMode();
// Used by the command routing: in the help mode a command is a pick, not an action.
bool TakeCommandForHelp(int id);

} // namespace qor::ui
