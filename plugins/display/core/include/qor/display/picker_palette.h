// The picker's palette window: 27 colour swatches, "None", "More colours...", and the width,
// line-style and fill lists. Every choice closes the window at once with OK. It runs modally
// through the prompt service, so scripted answers (the id of the control to press) drive it.
#pragma once
#include <cstdint>

#include "qor/os/records.h"
#include "qor/ui/dialog.h"

namespace qor::display {

// Template id and control ids of the palette window.
enum : int {
    IDD_PICKER_PALETTE = 24000,
    IDC_PALETTE_NONE = 24000,
    IDC_PALETTE_SWATCH_FIRST = 24001, // 27 swatches, three rows of nine
    IDC_PALETTE_SWATCH_LAST = 24027,
    IDC_PALETTE_MORE = 24028,
    IDC_PALETTE_LINE_LABEL = 24029,
    IDC_PALETTE_WIDTH_LABEL = 24030,
    IDC_PALETTE_FILL_LABEL = 24031,
    IDC_PALETTE_WIDTH = 1030,
    IDC_PALETTE_STYLE = 1032,
    IDC_PALETTE_FILL = 1033,
    IDD_PALETTE_COLOR = 24040, // the "More colours..." window
    IDC_COLOR_RED = 1040,
    IDC_COLOR_GREEN = 1041,
    IDC_COLOR_BLUE = 1042,
};

// The colour of a swatch control (swatch 13, the middle of the cube, is the button face);
// ids outside the swatches give RGB(175, 175, 175).
os::COLORREF SwatchColor(int controlId);

// The colour window behind "More colours...": red, green and blue as numbers 0-255.
class CQorColorDialog : public ui::Dialog {
public:
    explicit CQorColorDialog(os::COLORREF initial, QWidget* parent = nullptr);
    os::COLORREF GetColor() const { return color_; }

protected:
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    os::COLORREF color_;
};

class CGdiPickerDialog : public ui::Dialog {
public:
    // kind: 0 pen, 2 brush, 3 colour (others enable everything); fill: 0 solid, 1-6 hatched,
    // 15 none; width at least 1; x, y: the screen position of the top-left corner.
    CGdiPickerDialog(os::COLORREF color, int kind, int penStyle, int fill, int width, int x, int y,
                     QWidget* owner = nullptr);

    os::COLORREF color() const { return color_; }
    int penStyle() const { return style_; }
    int fill() const { return fill_ & 0x0F; } // 16 (solid, inside the window) reads as 0
    int width() const { return width_; }

    bool OnCommand(int id, int notifyCode) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    void Exchange(ui::DataExchange& dx);
    void Choose(); // save the controls; close with OK when they are valid
    os::COLORREF color_;
    int kind_;
    int style_;
    int fill_;
    int width_;
    int x_, y_;
    bool busy_ = true; // the window sets its own controls: their notifications are no choices
};

} // namespace qor::display
