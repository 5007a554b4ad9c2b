// Commands by numeric id: menus (built from module resources), toolbars, accelerators and the
// command-state update (enable, check, text) routed by id, in the manner of the classic
// framework: a menu asks for the state of its items when it opens, toolbars in the idle pass.
//
// A menu is a QMenu (a popup) or a QMenuBar (a frame menu); MenuHandle values that cross the
// plug-in boundary are those pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/records.h"
#include "qor/os/resources.h"

class QWidget;
class QMenu;
class QAction;
class QToolBar;

namespace qor::ui {

class Bitmap;

// The command-state object handed to update handlers.
class CmdUI {
public:
    virtual ~CmdUI() = default;
    virtual void Enable(bool on) = 0;
    virtual void SetCheck(int state) = 0; // 0 clear, 1 checked, 2 indeterminate
    virtual void SetText(const std::string& text) = 0;
    virtual int GetId() const = 0;
    virtual int GetIndex() const = 0;        // position in its menu or toolbar, -1 for controls
    virtual QWidget* GetMenu() const = 0;    // the menu of a menu item, else null
    virtual QWidget* GetControl() const = 0; // the control of a dialog, else null
    bool enableChanged = false;              // set by Enable()
};

// CmdUI over a menu or toolbar action, and over a dialog control.
std::unique_ptr<CmdUI> MakeActionCmdUI(QAction* action, QWidget* container, int index);
std::unique_ptr<CmdUI> MakeControlCmdUI(QWidget* control);

// The application's command routing: every command and update of a menu item, toolbar
// button or accelerator goes to it. onCommand returns true when it handled the command;
// onUpdate returns true when it handled the update (otherwise the item stays as it is).
struct CommandRouter {
    std::function<bool(int id)> onCommand;
    std::function<bool(int id, CmdUI& ui)> onUpdate;
};
void SetCommandRouter(CommandRouter router);
const CommandRouter& GetCommandRouter();
// Sends a command through the router (as a click would). Returns true when handled.
bool SendCommand(int id);
// Runs the update of every item of a menu (and its popups when deep) or toolbar.
void UpdateCommandUI(QWidget* menuOrToolbar, bool deep = false);

// ---- menus ----
QMenu* CreatePopupMenu(const std::string& title = {});
// Fills a menu from resource items; mapId turns each non-zero item id into the command id
// (identity when empty). Popups are created as sub-menus. Returns the number of items added.
int AppendMenuItems(QWidget* menu, const std::vector<qor::os::res::MenuItem>& items,
                    const std::function<int(int)>& mapId = {});
// A popup menu from a menu resource (its items; a single top-level popup is taken as it is).
QMenu* LoadPopupMenu(const qor::os::res::Menu& menu, const std::function<int(int)>& mapId = {});
void DestroyMenu(QWidget* menu);
bool IsMenu(const void* handle);

int GetMenuItemCount(const QWidget* menu);
// Command id of the item at pos: 0 for a separator, -1 for a popup or a position outside.
int GetMenuItemID(const QWidget* menu, int pos);
std::string GetMenuString(const QWidget* menu, int pos);
QMenu* GetSubMenu(const QWidget* menu, int pos);
bool IsSeparator(const QWidget* menu, int pos);
bool SetMenuString(QWidget* menu, int pos, const std::string& text);
// Removes the item at pos (a sub-menu is destroyed with it).
bool DeleteMenu(QWidget* menu, int pos);
bool InsertMenuItem(QWidget* menu, int pos, int id, const std::string& text); // pos -1: append
bool InsertSeparator(QWidget* menu, int pos);
// Inserts a popup (the menu takes ownership of sub).
bool InsertPopup(QWidget* menu, int pos, const std::string& title, QMenu* sub);
QAction* FindMenuItem(const QWidget* menu, int id, bool deep = true);
bool CheckMenuItem(QWidget* menu, int id, bool checked);
bool EnableMenuItem(QWidget* menu, int id, bool enabled);
bool RemoveMenuItemById(QWidget* menu, int id);
// Shows a popup menu at a screen point and returns the chosen command id (0 none). Goes
// through the prompt service, so headless runs never block. With sendCommand the chosen
// command is also routed.
int TrackPopupMenu(QMenu* menu, qor::os::POINT screen, QWidget* owner, bool sendCommand = true);

// ---- toolbars ----
// Appends a button with a command id, an image (may be null) and a tooltip.
QAction* AddToolButton(QToolBar* bar, int id, const Bitmap* image, const std::string& tip = {});
void AddToolSeparator(QToolBar* bar);
int GetButtonCount(const QToolBar* bar);
int GetButtonID(const QToolBar* bar, int index); // 0 for a separator
bool DeleteButton(QToolBar* bar, int index);
bool EnableButton(QToolBar* bar, int id, bool enable);
bool IsButtonEnabled(const QToolBar* bar, int id);
// Splits a horizontal strip of square images (height x height each) into images.
std::vector<Bitmap> SplitImageStrip(const Bitmap& strip, int imageWidth = 0);

} // namespace qor::ui
