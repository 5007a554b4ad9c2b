// Drives the real program as a user does: an X server of its own (Xvfb on a free display), the
// program started from a copy of the program folder, the pointer and the keyboard through
// xdotool, pictures of the screen from the server's screen memory. Every wait is a bounded poll; the
// destructor ends whatever still runs and removes the copy.
//
// Steps: StartServer, StartProgram (Start), WaitForWindow, FindWindow, Focus, ClickMenu, ChooseMenuItem,
// ClickAt, Drag, Type, Key, CloseWindow, Grab, Screenshot, WaitForExit. Each returns false (or "") on failure
// and leaves the reason in error().
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/sim/plugin_tree.h"

namespace qor::smoke {

class GuiDriver {
public:
    GuiDriver();
    ~GuiDriver();
    GuiDriver(const GuiDriver&) = delete;
    GuiDriver& operator=(const GuiDriver&) = delete;

    const std::string& error() const { return error_; }
    // The temporary root: the program's copy is "<root>/program", files for the test go here too.
    std::string Path(const std::string& relative) const { return tree_->Path(relative); }

    // Xvfb on a display number it picks itself (the first free one); waits until it takes
    // connections.
    bool StartServer();
    // Copies the built program folder (QOR_BIN) and starts QorVeltrix there with `args`, its
    // data root, home and run-time folders inside the temporary root.
    // `prepare`, when given, gets the copy's folder before the program starts.
    // `file` names another program of the copy to start instead.
    bool StartProgram(const std::vector<std::string>& args,
                      const std::function<void(const std::string&)>& prepare = {},
                      const std::string& file = "QorVeltrix");
    // The same for another program of the folder ("QorConfig"); a folder copied before (by an
    // earlier program of the same test) is used as it is, and `prepare` is not called again.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::function<void(const std::string&)>& prepare = {});
    // Waits for the frame window as WaitForWindow does, answering each message box named by
    // `boxPattern` with Enter on the way and after (a box may come before or after the frame).
    std::string WaitForFrameAnswering(const std::string& framePattern, const std::string& boxPattern);
    // StartProgram with no arguments, then WaitForFrameAnswering and WaitAndAnswerBox for a box
    // that comes once (the emulating detector's): the frame window, "" on failure.
    std::string StartAnswering(const std::string& framePattern, const std::string& boxPattern,
                               const std::function<void(const std::string&)>& prepare = {});
    // Answers the boxes named by the pattern that show now; false when one stays.
    bool AnswerBoxes(const std::string& boxPattern);
    // Waits (up to 30 s) for a box named by the pattern to show, then answers it; false when the
    // program ends first or the box stays. A box that comes once (the emulating detector's) is
    // thus out of the way before a test clicks into the program. Boxes named by `answerMeanwhile`
    // (ones that may come before it) are answered while waiting.
    bool WaitAndAnswerBox(const std::string& boxPattern, const std::string& answerMeanwhile = {});
    // The id of the first visible window whose name matches the regular expression; "" when
    // none appeared within the bound (or the program ended).
    std::string WaitForWindow(const std::string& namePattern);
    // The id of a visible window whose name matches, now; "" when there is none.
    std::string FindWindow(const std::string& namePattern);
    // The ids of every visible window whose name matches, now.
    std::vector<std::string> FindWindows(const std::string& namePattern);
    // The names of the visible windows that have one (for messages about an unexpected window).
    std::string VisibleWindowNames();
    // The name of the X window `id` (empty when it has gone).
    std::string WindowName(const std::string& id);
    // Gives the window the keyboard focus (there is no window manager to do it).
    bool Focus(const std::string& window);
    // Focuses the box and presses `key` in it. A box that closed by itself between being found
    // and being focused (the program ended it, or it was already on its way out) counts as
    // answered; one that stays and cannot be focused is a failure.
    bool AnswerBox(const std::string& box, const std::string& key);
    // Clicks the menu bar title at `index` (0 = File) of a frame window: the first title by the
    // pointer, the others by moving right from it with the keyboard, as a user may.
    bool ClickMenu(const std::string& window, int index);
    // Chooses the item of the open menu by its underlined letter.
    bool ChooseMenuItem(char mnemonic);
    // A click of the left button at a point of the screen.
    bool ClickAt(int x, int y);
    // A click in the middle of the toolbar button that shows the picture of the bitmap file
    // `bitmap` (the toolbar draws it without its frame, so its inside is looked for), waited for
    // up to 5 s; `name` says which button in the error.
    bool ClickToolbarPicture(const std::string& bitmap, const std::string& name);
    // A click in the middle of the place of the screen that shows `icon` (see FindIcon), polled
    // `polls` times 100 ms apart; `screen` gets the picture it was found in.
    bool ClickIcon(const QImage& icon, const std::string& name, QImage* screen = nullptr, int polls = 50);
    // The same for the whole picture of the bitmap file `bitmap`.
    bool ClickPicture(const std::string& bitmap, const std::string& name, QImage* screen = nullptr,
                      int polls = 50);
    // The pointer moved to a point of the screen (the server draws it into the screen pictures).
    bool MoveTo(int x, int y);
    // The left button pressed at one point of the screen, moved in steps to another and released.
    bool Drag(int x1, int y1, int x2, int y2);
    bool Type(const std::string& text);
    bool Key(const std::string& keys); // "Return", "ctrl+o", "Escape"...
    // Sends `keys` to the window `window` itself (xdotool key --window: events sent to that
    // window, wherever the keyboard focus is), as a tool that drives the program by its windows does.
    bool KeyToWindow(const std::string& window, const std::string& keys);
    // Asks a top-level window to close, as a window manager does when the user closes it (the
    // WM_DELETE_WINDOW message of the window's protocols); the program decides what follows.
    bool CloseWindow(const std::string& window);
    // Puts a top-level window's top-left corner at a point of the screen.
    bool MoveWindow(const std::string& window, int x, int y);
    // The place of a window on the screen; a null rectangle when it cannot be read.
    QRect WindowRect(const std::string& window);
    // A picture of the whole screen; null on failure.
    QImage Grab();
    // A picture of the screen once `place` is painted (at least half of its pixels light), polled
    // for up to 5 s; else the last picture (null when the screen cannot be read).
    QImage GrabPainted(const QRect& place);
    // The same for the place of the window `window` (in *place); null when it has no place.
    QImage GrabPaintedWindow(const std::string& window, QRect* place);
    // WaitForWindow, then GrabPaintedWindow of that window (its id in *window).
    QImage WaitForPaintedWindow(const std::string& namePattern, std::string* window, QRect* place);
    // A picture of the whole screen as PNG.
    bool Screenshot(const std::string& path);
    // Waits until the program has ended; its exit code in *code.
    bool WaitForExit(int* code);
    // File > Exit in the frame window `frame`, No (alt+n) to each question the program asks
    // meanwhile (a box named as the program; their count added to *asked), then WaitForExit.
    bool ExitAnsweringNo(const std::string& frame, int* code, int* asked = nullptr);
    bool ProgramRunning();

    // Menus by their texts, as the program itself describes its widgets: Qt publishes them on the
    // accessibility bus (AT-SPI), which the driver starts for its programs (a session bus of its
    // own; the accessibility bus and its registry start on demand on it). Call
    // EnableAccessibility after StartServer and before the program starts.
    bool EnableAccessibility();
    // Chooses a menu item by its texts: `path` holds the menu bar title of the frame window
    // `window`, then the item (and the items of submenus on the way), as shown without their
    // underline marks ("Acquisition", "Linkam"). Each popup is waited for until it shows; the
    // item is clicked in the middle of the place the program gives for it.
    bool ChooseMenu(const std::string& window, const std::vector<std::string>& path);
    // An item of an open menu as the program describes it.
    struct MenuEntry {
        std::string text; // without its underline mark; empty for a separator
        std::string role; // "menu item", "check menu item", "separator"...; "menu" when it opens a submenu
        bool enabled = false;
        int subItems = 0; // a submenu's items as the program publishes them (an empty one cannot open)
    };
    // The titles of the frame window's menu bar, in order.
    std::vector<std::string> MenuBarTitles(const std::string& window);
    // Opens the menu that `path` names (a bar title, then submenu items, as for ChooseMenu) and
    // lists its items; the menu stays open. Empty with error() set when it does not open.
    std::vector<MenuEntry> OpenMenu(const std::string& window, const std::vector<std::string>& path);
    // Whether the menu bar title `title` of the frame window `window` shows its menu now (looked
    // at, not clicked).
    bool MenuShows(const std::string& window, const std::string& title);
    // The place on the screen of a widget of the top-level window `window` that shows `text`
    // (a button, a radio button, a label), as the program describes it; waits until the program
    // has published it. `role` ("push button", "radio button"...), when given, must match too.
    // A null rectangle when none shows.
    QRect WidgetPlace(const std::string& window, const std::string& text, const std::string& role = {});
    // A click in the middle of that widget.
    bool ClickWidget(const std::string& window, const std::string& text, const std::string& role = {});
    // The place on the screen of the cell of the first table of the window `window` in the row
    // titled `rowTitle` (its row header's text) and the column `column` (0 = the first), as the
    // program describes its table (rows and columns, not the cells' texts, which repeat); waits
    // until the program has published it. A null rectangle when there is none.
    QRect TableCellPlace(const std::string& window, const std::string& rowTitle, int column);
    // The text of that cell (empty for a check box cell, or when there is none: see error()).
    std::string TableCellText(const std::string& window, const std::string& rowTitle, int column);
    // The texts of every widget of the top-level window `window` (a table's cells too), in the
    // order the program gives them; empty when the window is not published (see error()).
    std::vector<std::string> WidgetTexts(const std::string& window);

private:
    bool Run(const std::vector<std::string>& args, std::string* out = nullptr);
    // Runs a tool to its end, its output into `file` (and *out) and its errors appended to
    // `errors`; one that has not ended after `polls` polls is killed. `cannotStart` is the error
    // when it does not start.
    bool RunTool(const std::vector<std::string>& args, const std::string& file, const std::string& errors,
                 int polls, int pollMicroseconds, const std::string& cannotStart, std::string* out);
    // Starts a program, its output and errors appended to the root's "programs.log"; in the
    // process group `group` when that is not negative (0: a new group of its own).
    pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, pid_t group = -1);
    std::vector<std::string> Environment() const;
    bool Fail(const std::string& why);

    std::unique_ptr<sim::PluginTree> tree_;
    std::string display_;
    pid_t server_ = -1;
    pid_t program_ = -1;
    int programStatus_ = -1;
    std::string error_;

    // Accessibility (see EnableAccessibility).
    struct Node {
        std::string path;
        std::string name, role;
        QRect place;
    };
    bool Gdbus(const std::vector<std::string>& call, std::string* out);
    // The menu bar of the frame window on the bus; walks `path` as ChooseMenu does and, with
    // `popup`, waits for the last item's popup too.
    bool WalkMenu(const std::string& window, const std::vector<std::string>& path, std::string* app,
                  std::string* bar, std::string* popup);
    bool Enabled(const std::string& app, const std::string& path);
    std::vector<std::string> Children(const std::string& app, const std::string& path);
    // Name only when `nameOnly` (one question to the bus instead of three).
    Node Describe(const std::string& app, const std::string& path, bool nameOnly = false);
    // A cell of the window's first table by its row's title and its column (see TableCellPlace).
    Node TableCell(const std::string& window, const std::string& rowTitle, int column);
    std::string Application();
    std::string TopLevel(const std::string& app, const std::string& window);
    // Walks the widgets of the top-level window `window` of `app` breadth first (up to 2000, the
    // window itself not given to `stop`) until `stop` answers true; false when it never did.
    bool WalkWindow(const std::string& app, const std::string& window,
                    const std::function<bool(const std::string&)>& stop);
    class Bus;
    Bus* A11y(); // null when the accessibility bus cannot be reached from this process
    std::unique_ptr<Bus> bus_;
    pid_t busGroup_ = -1;
    std::string sessionBus_, a11yBus_;
};

// Screen helpers of the smoke tests.

// The top-left corner of the first place of the screen that shows the icon (its pixels other than
// the light grey background exactly, light grey around them); (-1, -1) when none does.
QPoint FindIcon(const QImage& screen, const QImage& icon);

// The pixels of the first spectrum's pen (pure blue) that are new against `before`: their count,
// and how many columns and rows they cover.
struct Curve {
    int pixels = 0, columns = 0, rows = 0;
};
Curve NewCurvePixels(const QImage& before, const QImage& after);
// The new curve against `before`, polled for up to 60 s until it covers `columns` columns;
// boxes named by `answerMeanwhile` are answered meanwhile. It stops early when the program
// ends, a box stays or the screen cannot be read (see gui.error()).
Curve WaitForCurve(GuiDriver& gui, const QImage& before, int columns,
                   const std::string& answerMeanwhile = {});

// The share of the pixels of a place of the screen that are light (a painted box shows its light
// grey face; one never painted stays black).
double LightShare(const QImage& screen, const QRect& place);
// How many pixels of a place of the screen `test` accepts (a colour of an icon, text pixels).
int CountPixels(const QImage& screen, const QRect& place, const std::function<bool(QRgb)>& test);
// True when a place of the screen shows the same pixels in both pictures.
bool SamePixels(const QImage& a, const QImage& b, const QRect& place);
// A box at `place` of the screen picture painted: its light face (LightShare at least 0.5) and
// more than `textPixels` dark pixels of text.
::testing::AssertionResult PaintedWithText(const QImage& shown, const QRect& place, int textPixels);
// Saves a picture as PNG named `name` in the tests' picture folder; true when there is none.
bool SaveTestPicture(const QImage& picture, const std::string& name);

} // namespace qor::smoke
