// Window helpers in the classic vocabulary: numeric control ids, window class names
// ("Button", "Static", "Edit", "ComboBox", "ListBox", "msctls_trackbar32"...), window texts,
// rectangles, styles, child order, list and combo items, check states.
//
// A window is a QWidget. The handles that cross the plug-in boundary (WindowHandle, a void*)
// are QWidget pointers; toWidget()/toHandle() convert and check them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/os/records.h"

class QWidget;

namespace qor::ui {

using qor::os::POINT;
using qor::os::RECT;

// Handles.
QWidget* toWidget(void* handle); // null when the handle is no live widget
inline void* toHandle(QWidget* w) {
    return w;
}
bool IsWindow(const void* handle);

// Identity.
int GetDlgCtrlID(const QWidget* w);
void SetDlgCtrlID(QWidget* w, int id);
// The class name as the classic window system reports it.
std::string GetClassName(const QWidget* w);
void SetClassName(QWidget* w, const std::string& className);
// Style bits of the template (BS_*, ES_*, CBS_*, WS_*).
std::uint32_t GetStyle(const QWidget* w);
void SetStyle(QWidget* w, std::uint32_t style);
bool IsBitmapButton(const QWidget* w);
// A button given its picture shows the picture alone (BS_BITMAP): its text stays its window text
// (GetWindowText, SetWindowText) and its accessible name, and is not drawn.
void ShowPictureOnly(QWidget* button);

// Tree. Children are the direct child windows in creation order.
QWidget* GetParent(const QWidget* w);
std::vector<QWidget*> GetChildren(const QWidget* w);
QWidget* GetDlgItem(const QWidget* parent, int id); // searched depth-first, creation order
QWidget* WindowFromPoint(POINT screen);
QWidget* ChildWindowFromPoint(QWidget* parent, POINT client);

// Text. Setting an edit's text sends the dialog EN_CHANGE (as WM_SETTEXT does); setting a combo
// box's text sends nothing.
std::string GetWindowText(const QWidget* w);
void SetWindowText(QWidget* w, const std::string& text);
std::string GetDlgItemText(const QWidget* parent, int id);
bool SetDlgItemText(QWidget* parent, int id, const std::string& text);
int GetDlgItemInt(const QWidget* parent, int id, bool* ok = nullptr);
bool SetDlgItemInt(QWidget* parent, int id, int value);

// Geometry. Window rectangles are in screen coordinates, client rectangles start at 0, 0.
RECT GetWindowRect(const QWidget* w);
RECT GetClientRect(const QWidget* w);
POINT ClientToScreen(const QWidget* w, POINT p);
POINT ScreenToClient(const QWidget* w, POINT p);
// The rectangle of w in its parent's client coordinates.
RECT GetRectInParent(const QWidget* w);
void MoveWindow(QWidget* w, int x, int y, int width, int height, bool repaint = true);
// Text measure with the widget's font (or its parent's).
int TextWidth(const QWidget* w, const std::string& text);
int FontHeight(const QWidget* w);
// Dialog units of the widget's font to pixels, as dialog templates are laid out: the horizontal
// base unit is half the average width of the 52 letters (rounded), the vertical one the character
// height; a unit is a quarter (an eighth) of it.
int DialogBaseUnitX(const QWidget* w);
int DialogBaseUnitY(const QWidget* w);
int DluToPixelsX(const QWidget* w, int dlu);
int DluToPixelsY(const QWidget* w, int dlu);
POINT GetCursorPos();

// State.
void ShowWindow(QWidget* w, bool show);
bool IsWindowVisible(const QWidget* w);
void EnableWindow(QWidget* w, bool enable);
bool IsWindowEnabled(const QWidget* w);
void Invalidate(QWidget* w);
void SetFocus(QWidget* w);

// Buttons: 0 clear, 1 checked, 2 indeterminate. A check the program sets sends no BN_CLICKED.
int GetCheck(const QWidget* w);
void SetCheck(QWidget* w, int state);
int IsDlgButtonChecked(const QWidget* parent, int id);
void CheckDlgButton(QWidget* parent, int id, int state);
// Checks one radio button of [first, last] and clears the others.
void CheckRadioButton(QWidget* parent, int first, int last, int check);

// List boxes, combo boxes, list views (the first column), tab controls. The program's own change
// of a list box's, combo box's or tab control's items or selection sends the dialog no selection
// change (only the operator's choice does): a dialog that wants its handler to run calls it.
int GetItemCount(const QWidget* w);
std::string GetItemText(const QWidget* w, int index);
int AddItem(QWidget* w, const std::string& text); // sorted boxes insert in order; returns the index
int InsertItem(QWidget* w, int index, const std::string& text); // -1: at the end
bool DeleteItem(QWidget* w, int index);
void ResetContent(QWidget* w);
int GetCurSel(const QWidget* w); // -1 none
bool SetCurSel(QWidget* w, int index);
int FindStringExact(const QWidget* w, const std::string& text); // -1 none, ignoring case

// Sliders and progress bars. A position or range the program sets sends no scroll notice.
int GetPos(const QWidget* w);
void SetPos(QWidget* w, int pos);
void SetRange(QWidget* w, int lo, int hi);

} // namespace qor::ui
