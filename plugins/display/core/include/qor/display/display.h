// Shared drawing core of the display modules: flag words, the off-screen picture and its
// palettes, the drawing context (device-independent tools and the area's data mapping),
// axis tick computation and the value text of the GDI pickers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/qor.h"
#include "qor/ui/dc.h"

namespace qor::display {

using os::COLORREF;
using os::LOGBRUSH;
using os::LOGFONT;
using os::LOGPEN;
using os::POINT;
using os::RECT;

// Paint flags of IQorArea::Paint.
inline constexpr std::uint32_t AREA_PAINT_SCREEN = 0x100;
inline constexpr std::uint32_t AREA_PAINT_PRINT = 0x200;
inline constexpr std::uint32_t AREA_PAINT_INSET = 0x400;
inline constexpr std::uint32_t AREA_PAINT_MONO = 0x4000000;

// PaintFlags returned by IQorPainter::GetPaintInfo.
inline constexpr std::uint32_t PAINT_OUTSIDE = 0x1;
inline constexpr std::uint32_t PAINT_RENDER = 0x2;
inline constexpr std::uint32_t PAINT_1D = 0x4;
inline constexpr std::uint32_t PAINT_2D = 0x8;
inline constexpr std::uint32_t PAINT_3D = 0x10;
inline constexpr std::uint32_t PAINT_EACH_DATA = 0x40;
inline constexpr std::uint32_t PAINT_TOOL = 0x80;
inline constexpr std::uint32_t PAINT_CLASSES = 0x700;
inline constexpr std::uint32_t PAINT_LIVE = 0x800;
inline constexpr std::uint32_t PAINT_SINGLE = 0x80000;
inline constexpr std::uint32_t PAINT_KEYS = 0x2000000;
inline constexpr std::uint32_t PAINT_CORNER_BUTTON = 0x8000000; // asks the area for its corner button

// "FuncMode" bits used here.
inline constexpr std::uint32_t DISPLAY_MODE_MASK = 0x0F;
inline constexpr std::uint32_t DISPLAY_SINGLE = 0, DISPLAY_OVERLAY = 1, DISPLAY_TILE = 2,
                               DISPLAY_PROJECTION = 3, DISPLAY_TRACE = 4, DISPLAY_STACK = 5;
inline constexpr std::uint32_t FUNCMODE_SCROLLBARS = 0x1000;
inline constexpr std::uint32_t FUNCMODE_ALWAYS_SCROLLBARS = 0x2000;
inline constexpr std::uint32_t FUNCMODE_ONE_DATA = 0x4000;
inline constexpr std::uint32_t FUNCMODE_KEEP_RATIO = 0x8000;
inline constexpr std::uint32_t FUNCMODE_SAME_X = 0x20000;
inline constexpr std::uint32_t FUNCMODE_OWNS_DATA = 0x100000;
inline constexpr std::uint32_t FUNCMODE_TOOL_ACTIVE = 0x200000;
inline constexpr std::uint32_t FUNCMODE_FAST = 0x400000;

// "ScaleMode" bits.
inline constexpr std::uint32_t SCALE_FREEZE = 0x1;
inline constexpr std::uint32_t SCALE_AUTO = 0x2;
inline constexpr std::uint32_t SCALE_REL = 0x4;
inline constexpr std::uint32_t SCALE_LOG = 0x8;
inline constexpr std::uint32_t SCALE_ONE_D = 0x100;
inline constexpr std::uint32_t SCALE_RESCALE = 0x200;

// The area's off-screen picture: 24-bit rows (blue, green, red), bottom row first, width a
// multiple of 4, preceded by a 40-byte header and a 256-entry colour table (B, G, R, spare).
struct PaintBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels; // 3 * width * height
    std::int32_t overlay = 0;         // blend by the larger byte
    std::int32_t paletteType = 0;
    ui::BITMAPINFOHEADER header;
    std::uint8_t colors[256][4] = {};
    std::int32_t drawn = 0; // an earlier data object has drawn into the picture

    std::uint8_t* Row(int fromBottom) { return pixels.data() + std::size_t(fromBottom) * 3 * width; }
};

// "FlagColor" defaults: channel mask, palette type, brightness/contrast pairs (all, R, G, B),
// edited channel.
inline constexpr std::uint32_t kDefaultFlagColor[11] = {7, 0, 50, 50, 50, 50, 50, 50, 50, 50, 0};

// Computes the header and colour table from the eleven "FlagColor" words.
void BuildPalette(const std::uint32_t* flagColor, PaintBitmap& picture);
// Allocates zeroed pixels for a render rectangle (width rounded down to a multiple of 4).
bool PreparePicture(PaintBitmap& picture, const RECT& rect, const std::uint32_t* flagColor);
// Copies the picture onto the device: one to one or stretched to the rectangle.
void BlitPicture(ui::DC& dc, const PaintBitmap& picture, const RECT& rect, std::uint32_t paintFlags);

// A colour counts as light when its three bytes are all at least 128.
inline bool IsLight(COLORREF c) {
    return (c & 0xFF) >= 128 && ((c >> 8) & 0xFF) >= 128 && ((c >> 16) & 0xFF) >= 128;
}

// Device-independent drawing: pens, fonts and brushes given in screen pixels, scaled to the
// target device, colour-filtered for print and monochrome output, restored afterwards.
class CGdiDrawHelper {
public:
    CGdiDrawHelper() = default;
    virtual ~CGdiDrawHelper() = default;
    virtual HResult SelectTools(LOGPEN* pen, LOGFONT* font, COLORREF* textColor, LOGBRUSH* brush);
    virtual HResult FrameRect(const RECT* r, LOGPEN* pen);
    virtual HResult DrawLine(int x1, int y1, int x2, int y2, LOGPEN* pen);
    virtual HResult MoveTo(int x, int y, LOGPEN* pen);
    virtual HResult LineTo(int x, int y, LOGPEN* pen);
    virtual HResult ToDevicePixels(int thousandths, int* pixels) const;
    void RestoreTools();
    void InitScreenResolution();
    COLORREF FilterColor(COLORREF c) const;

    ui::DC* output = nullptr;
    ui::DC* attribute = nullptr;
    int screenX = 0, screenY = 0; // reference resolution of the desktop
    int deviceX = 96, deviceY = 96;
    std::uint32_t outputFlags = 0;

protected:
    bool havePen_ = false, haveBrush_ = false, haveFont_ = false;
    LOGPEN oldPen_{};
    LOGBRUSH oldBrush_{};
    LOGFONT oldFont_{};
};

struct LabelItem {
    std::int32_t left, top, right, bottom, item, painter, flags, spare;
};

// The area's drawing context: scale state and the mapping between data and device pixels.
class CAreaDrawContext : public CGdiDrawHelper {
public:
    CAreaDrawContext() { ResetBox(); }
    HResult GetScaleInfo(std::int32_t* frame, std::int32_t* constant, double* topLeft, double* bottomRight,
                         const std::int32_t** axisFlags, WindowHandle* window, PaintBitmap** picture);
    HResult DataToDevice(double x, double y, int* px, int* py) const;
    HResult DeviceToData(double* x, double* y, int px, int py) const;
    HResult ProjectPoint(double x, double y, double z, int* px, int* py, int* depth) const;
    HResult ToDevicePixels(int thousandths, int* pixels) const override;
    HResult SetIntensityRange(double lower, double upper);
    HResult DrawLabel(ui::DC* dc, int x, int y, const std::string& text, std::uint32_t flags,
                      std::int32_t item);
    void ResetBox();
    // The 3-D box: corner k (0 origin, 1 x end, 2 y end, 3 z end) in device pixels from the
    // "Scale3D" fractions of the plot rectangle; `coefficients` gets the twelve doubles in place.
    HResult GetBoxCorners(POINT* corners, double** coefficients) const;
    // Sets the corners of the mask bits from device points (depth kept) or from triples; with
    // neither and mask -1 resets the default box. A degenerate plot rectangle gives E_FAIL.
    HResult SetBoxCorners(const POINT* points, const double (*triples)[3], std::uint32_t mask);
    // Underlines every label (index -1) or one; highlighted in 0x0F0FFF, else 0xFF7F7F.
    void DrawLabelMarks(ui::DC* dc, int index, bool highlight);
    // Makes the label under (x, y) current (its rectangle grown by 2 pixels right and down);
    // redraws the old and new marks on `windowDc` when the current label changes. True while the
    // point is over a label (the caller shows the hand cursor).
    bool TrackLabel(ui::DC* windowDc, int x, int y);
    // Map (a, v, L) of the axis mapping.
    int Map(int axis, double v, double length) const;

    std::int32_t currentPainter = 0;
    std::int32_t currentLabel = -1;
    std::vector<LabelItem> labels;
    bool labelsEnabled = false;
    std::int32_t stackOffset = 0;
    PaintBitmap* picture = nullptr;
    std::int32_t currentFrame = -1;
    WindowHandle owner = nullptr;
    double printScale = 1.0;
    std::int32_t margins[4] = {10, 10, 10, 10}; // left, top, right, bottom
    double viewLo[5] = {}, viewHi[5] = {};
    double cornerTL[5] = {}, cornerBR[5] = {};
    std::int32_t axisFlags[5] = {};
    double extentLo[5] = {}, extentHi[5] = {};
    std::int32_t offset[4] = {};
    RECT plot{}, plotUnscaled{}, tile{};
    double box[12] = {};
    std::int32_t scaleDir[5] = {};
};

// The outline of the projected 3-D view box: six device points, starting at the corner nearest
// to the viewer. Uses the context's view ranges of x, y, z (GetScaleInfo corners) and its box.
void BoxSilhouette(CAreaDrawContext& context, POINT out[6]);

// Grid of tiles for n items in a width x height rectangle: columns, then rows.
struct TileGrid {
    int columns = 1, rows = 1;
};
TileGrid ComputeTileGrid(int n, int width, int height);
// Tile t of a grid (row-major) inside `rect`.
RECT TileRect(const RECT& rect, const TileGrid& grid, int t);

// Ticks and labels of one axis.
struct AxisTicks {
    double step = 0; // w
    int p = 0, q = 0, e = 0;
    double divisor = 1;   // D
    std::string exponent; // "x10^3", empty when e = 0
    std::vector<double> values;
    std::vector<std::string> labels; // labels of the ticks that fall on the axis
};
// min..max over L pixels with text height h; fixedStep > 0 fixes the step.
AxisTicks ComputeAxisTicks(double min, double max, int length, int textHeight, bool vertical,
                           bool logarithmic, double fixedStep = 0);
// "%.0f" with a blank before every group of three digits ("1000000" -> "1 000 000").
std::string GroupDigits(std::string text);

// Picker value text: two upper-case hex digits per byte, low nibble first.
std::string FormatValueText(const void* record, std::size_t size, const std::uint32_t* extra);
void ParseValueText(const char* text, void* record, std::size_t size, std::uint32_t* extra);
std::size_t PickerRecordSize(int kind); // pen 16, font 60, brush 12, colour 4, else 0
int FillIndexFromBrush(const LOGBRUSH& b);
LOGBRUSH BrushFromFillIndex(int fill, COLORREF colour);

// The "Picker" object's own slot (found with HostKernel::FindObject("Picker")).
// exchange: a qor::ui::DataExchange* (null in the window-less mode); dialog: the dialog widget;
// flags: kind in the low byte (0 pen, 1 font, 2 brush, 3 colour), 0x200 window-less mode;
// value: the record, or null for the pen (kind 0) or its colour (kind 3) with which the active
// area draws its active data; extra: the font colour.
class IQorPicker : public IQorObject {
public:
    virtual HResult Exchange(void* exchange, WindowHandle dialog, std::int32_t controlId, std::uint32_t flags,
                             void* value, std::int32_t quiet, std::uint32_t* extra) = 0; // 8
    virtual ~IQorPicker() = default;                                                     // 9
};

} // namespace qor::display
