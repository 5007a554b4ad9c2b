// The font dialog: a face, a style, a size in points and, with effects, underline, strike-out
// and a text colour. Built from a template like every dialog (ids of the classic font dialog:
// face 1136, style 1137, size 1138, colour 1139, strike-out 1040, underline 1041, sample
// 1092), so scripted runs drive it by control id and it never blocks a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qor/os/records.h"
#include "qor/ui/dialog.h"

namespace qor::ui {

// Flags of the font dialog.
enum : std::uint32_t {
    CF_SCREENFONTS = 0x1,
    CF_INITTOLOGFONTSTRUCT = 0x40,
    CF_EFFECTS = 0x100,
};

// Control ids of the font dialog.
enum : int {
    IDD_FONT_DIALOG = 1543,
    IDC_FONT_FACE = 1136,
    IDC_FONT_STYLE = 1137, // "Regular", "Italic", "Bold", "Bold Italic"
    IDC_FONT_SIZE = 1138,  // points, editable ("10", "10.5")
    IDC_FONT_COLOR = 1139, // sixteen named colours (and the initial colour when it is none of them)
    IDC_FONT_STRIKEOUT = 1040,
    IDC_FONT_UNDERLINE = 1041,
    IDC_FONT_SAMPLE = 1092,
};

class FontDialog : public Dialog {
public:
    // With CF_INITTOLOGFONTSTRUCT the dialog starts from `initial`, whose height is in screen
    // pixels (negative: the character height); without it from a 10-point default face.
    FontDialog(const qor::os::LOGFONT* initial, std::uint32_t flags, QWidget* parent = nullptr);

    void SetColor(qor::os::COLORREF color) { color_ = color & 0x00FFFFFF; }
    qor::os::COLORREF GetColor() const { return color_; }
    // The choice after OK: the record (height in screen pixels, negative), the size in tenths of
    // a point, the face.
    const qor::os::LOGFONT& GetLogFont() const { return font_; }
    int GetSize() const { return tenths_; }
    std::string GetFaceName() const { return font_.lfFaceName; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    bool OnCommand(int id, int notifyCode) override;

private:
    void showSample();
    qor::os::LOGFONT font_;
    std::vector<qor::os::COLORREF> colors_; // of the colour list, in item order
    std::uint32_t flags_;
    qor::os::COLORREF color_ = 0;
    int tenths_ = 100;
};

} // namespace qor::ui
