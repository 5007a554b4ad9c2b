// The main frame: an MDI frame window with a frame menu, a rebar of toolbar bands whose
// order, style and width can be saved and applied, docking bars on the sides and at the
// bottom (floating at a stored screen point), a status bar with a message pane, indicator
// panes, a progress bar, a pause button, two busy animations and a widget host; MDI child
// windows; Ctrl+letter accelerators; the idle update of toolbars.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/records.h"
#include "qor/os/resources.h"

class QWidget;
class QMainWindow;
class QToolBar;
class QMenuBar;
class QMdiSubWindow;

namespace qor::ui {

using qor::os::POINT;
using qor::os::WINDOWPLACEMENT;

// Window placement of a top-level window or an MDI child (normal rectangle in screen or
// MDI-client coordinates, show state).
WINDOWPLACEMENT GetWindowPlacement(const QWidget* w);
bool SetWindowPlacement(QWidget* w, const WINDOWPLACEMENT& wp);
// Centres a window over the program's client area (PlaceOverProgram), else on the screen's work
// area, keeping its size.
void CenterWindow(QWidget* w);
// Keeps a top-level window, its frame included, within its screen's work area each time it shows:
// one larger than the work area is made smaller (for a window that lays its contents out to its
// size, or whose contents scroll), then moved onto it.
void KeepOnScreen(QWidget* w);
// Calls `f` each time `w` changes size, for as long as `w` lives (a window that lays its
// contents out to its size).
void OnResize(QWidget* w, std::function<void()> f);
// Moves a top-level window over the middle of the program window's client area (between its
// menu, tool bars, docked bars and status bar), inside it where it fits, its top-left corner
// inside it where it does not; keeps its size. The program window is the window's parent when
// that is a main window, else the visible main window. False (nothing moved) when there is none
// or the window's parent is another window (a dialog over a dialog stays over its parent).
bool PlaceOverProgram(QWidget* w);

// Docking sides.
enum class DockSide { Bottom, Left, Right, Top };
// Rebar band style bits kept in the saved layout.
inline constexpr std::uint32_t RBBS_BREAK = 0x1;
inline constexpr std::uint32_t RBBS_GRIPPERALWAYS = 0x80;
inline constexpr std::uint32_t RBBS_FIXEDBMP = 0x20;

struct FrameHooks {
    // Texts of a command id: part 0 status-bar prompt, part 1 tooltip. Empty: none.
    std::function<std::string(int id, int part)> commandText;
    // Context-menu request on a bar or the rebar, at a screen point.
    std::function<void(POINT screen)> barMenu;
    // Asked before the frame closes; false keeps it open.
    std::function<bool()> canClose;
    // The frame closes (bars still exist): save their state.
    std::function<void()> onClose;
    // The frame window is being destroyed.
    std::function<void()> onDestroy;
    // An MDI child was activated (its view widget).
    std::function<void(QWidget* view)> onChildActivated;
    // A click on an MDI child's non-client area (caption, borders), before the usual handling.
    std::function<void(QMdiSubWindow* child)> onChildNonClientClick;
    // Files dropped on the frame (local paths, in the order given).
    std::function<void(const std::vector<std::string>& files)> onDropFiles;
};

// The status animations: the status animation (plays while busy) and the pause-button
// animation. Frames are drawn, not loaded.
class BusyAnimation;

class MainFrame {
public:
    MainFrame();
    ~MainFrame();
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    QMainWindow* window() const;
    void setHooks(FrameHooks hooks);
    const FrameHooks& hooks() const;
    void setTitle(const std::string& title);

    // Menu.
    QMenuBar* menuBar() const;
    // Replaces the frame menu with the items of a menu resource (top-level popups).
    void loadMenu(const qor::os::res::Menu& menu);

    // Docking bars (controlId: 174 bottom, 175 left, 176 right, 177 tool pane...). The content
    // host is the window into which widgets are created.
    QWidget* createDockingBar(int controlId, DockSide side, const std::string& title);
    QWidget* dockingBarContent(int controlId) const;
    QWidget* dockingBar(int controlId) const;
    std::vector<int> dockingBarIds() const;
    void showBar(int controlId, bool show);
    bool isBarVisible(int controlId) const;
    void setBarFixedSize(int controlId, int width, int height);
    void floatBar(int controlId, POINT screen);
    bool isBarFloating(int controlId) const;
    POINT barScreenPos(int controlId) const;

    // Rebar: toolbar bands in order.
    // Appends a band (a new toolbar, or `bar`, which the frame then owns).
    QToolBar* addBand(int bandId, QToolBar* bar = nullptr);
    void removeAllBands();
    std::vector<QToolBar*> bands() const;
    QToolBar* band(int bandId) const;
    // (style, position, width) per band id 0..n-1.
    std::vector<std::uint32_t> saveBandLayout() const;
    void applyBandLayout(const std::vector<std::uint32_t>& triples);
    void setIconSize(int pixels);

    // Status bar.
    void setMessageText(const std::string& text);
    std::string messageText() const;
    void addIndicator(int id, const std::string& sizingText);
    void setPaneText(int id, const std::string& text);
    std::string paneText(int id) const;
    QWidget* statusWidgetHost() const; // id 202
    void setProgress(int pos);         // progress bar id 101, 0..100
    int progress() const;
    // Busy animations: which 0 status animation (id 32816), 1 pause-button animation (32815).
    void setBusyState(int which, int state);
    int busyState(int which) const;
    int busyFrame(int which) const;

    // MDI.
    QWidget* mdiArea() const;
    QMdiSubWindow* createChild(QWidget* view, const std::string& title);
    std::vector<QMdiSubWindow*> children() const;
    QMdiSubWindow* activeChild() const;
    // Adds "Fit" (id 12345) to a child's system menu; choosing it fits the child.
    void addFitCommand(QMdiSubWindow* child, const std::string& text);
    // Makes the child reach the right and bottom edges of the MDI client area.
    void fitChild(QMdiSubWindow* child);

    // Accelerators: a key sequence ("Ctrl+Q") that sends a command id.
    void addAccelerator(const std::string& keys, int id);

    // Idle: updates the toolbars' buttons through the command routing.
    void idleUpdate();

    // Saves a picture of the frame (PNG); false on failure.
    bool grab(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qor::ui
