// The picker's palette window: 27 colour swatches, "None", "More colours...", and the width,
// line-style and fill lists. Every choice closes the window at once with OK. It runs modally
// through the prompt service, so scripted answers (the id of the control to press) drive it.
#pragma once
#include <cstdint>
#include <string>

#include "qor/os/records.h"
#include "qor/ui/dialog.h"
#include "qor/ui/font_dialog.h"

namespace qor::ui {
class DC;
}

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

// The system font dialog under the picker's own class name.
class CQorFontDialog : public ui::FontDialog {
public:
    using ui::FontDialog::FontDialog;
};

// The picker buttons: owner-drawn push buttons that show a sample of their value (a line, a
// filled rectangle, a colour swatch, or the point size and face of a font) and a drop arrow.
// A click opens the palette window (pen, brush, colour) or the font dialog (font). The value
// travels through the button's window text as value text: setting the text makes the button
// parse it, and its text is always the value text of what it shows.
class CPickerButton {
public:
    virtual ~CPickerButton() = default;
    // Attaches picker behaviour to `button` (a push button: a QAbstractButton) for `kind` (0
    // pen, 1 font, 2 brush, 3 colour) with the value record; quiet clear: after each choice the
    // parent dialog is told (IDOK for pens, brushes and colours; a font makes the dialog save its
    // controls, UpdateData(true)). extra: the font colour.
    // The button owns the picker; null for another kind or a widget that is no button.
    static CPickerButton* Attach(QWidget* button, int kind, const void* value, bool quiet,
                                 const std::uint32_t* extra);
    // The picker of a button, or null.
    static CPickerButton* From(const QWidget* button);

    QWidget* window() const { return button_; }
    int kind() const { return kind_; }
    bool quiet() const { return quiet_; }
    // The window text (value text) in and out.
    virtual std::string GetText() const = 0;
    virtual void SetText(const std::string& text) = 0;
    // Draws the item into rect (the button's client rectangle).
    virtual void DrawItem(ui::DC& dc, const os::RECT& rect, bool enabled, bool selected) const = 0;
    // A click: opens the chooser; true when a choice was taken.
    virtual bool OnClicked() = 0;
    // Takes a text that someone set on the window directly (the text exchange).
    void Sync();

protected:
    CPickerButton(QWidget* button, int kind, bool quiet) : button_(button), kind_(kind), quiet_(quiet) {}
    void Shown(); // the window text follows the value; repaint now
    void DrawFrame(ui::DC& dc, os::RECT rect, bool selected) const; // sunken edge and drop arrow
    QWidget* button_;
    int kind_;
    bool quiet_;
    std::string text_; // the text last written to the window
};

class CGdiPickerButton : public CPickerButton {
public:
    CGdiPickerButton(QWidget* button, int kind, bool quiet) : CPickerButton(button, kind, quiet) {}
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    void DrawItem(ui::DC& dc, const os::RECT& rect, bool enabled, bool selected) const override;
    bool OnClicked() override;

    int penStyle = 5; // PS_NULL
    int fill = 15;    // none
    int width = 0;
    os::COLORREF color = 0;
};

class CFontPickerButton : public CPickerButton {
public:
    CFontPickerButton(QWidget* button, bool quiet) : CPickerButton(button, 1, quiet) {}
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    void DrawItem(ui::DC& dc, const os::RECT& rect, bool enabled, bool selected) const override;
    bool OnClicked() override;
    // "10 Arial": the size in points and the face.
    std::string SampleText(int dpiY) const;

    os::LOGFONT font;
    os::COLORREF color = 0;
    bool pixels = false; // the height is in pixels (only while the font dialog runs)
};

} // namespace qor::display
