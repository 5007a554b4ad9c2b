// The drawing context: the GDI vocabulary of the painters, the areas and the report page
// (pens, brushes, fonts, bitmaps, text, mapping modes, raster operations, device-independent
// pictures), drawn with QPainter into a widget, an off-screen picture or a PDF file.
//
// Coordinates are logical units; the mapping mode turns them into device pixels. Objects
// are selected by value: select*() returns what was selected before, so a caller restores
// the original by selecting it again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qor/os/records.h"

class QPainter;
class QPaintDevice;
class QImage;

namespace qor::ui {

using qor::os::COLORREF;
using qor::os::LOGBRUSH;
using qor::os::LOGFONT;
using qor::os::LOGPEN;
using qor::os::POINT;
using qor::os::RECT;
using qor::os::SIZE;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Mapping modes.
enum : int { MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8 };
// Background modes.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
// Raster operations (SetROP2).
enum : int { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16 };
// Text alignment.
enum : unsigned {
    TA_NOUPDATECP = 0,
    TA_UPDATECP = 1,
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24
};
// DrawText formats.
enum : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800
};
// DrawEdge edges and borders.
enum : unsigned {
    BDR_RAISEDOUTER = 0x1,
    BDR_SUNKENOUTER = 0x2,
    BDR_RAISEDINNER = 0x4,
    BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = 0x5,
    EDGE_SUNKEN = 0xA,
    EDGE_ETCHED = 0x6,
    EDGE_BUMP = 0x9,
    BF_LEFT = 0x1,
    BF_TOP = 0x2,
    BF_RIGHT = 0x4,
    BF_BOTTOM = 0x8,
    BF_RECT = 0xF,
    BF_MIDDLE = 0x800,
    BF_ADJUST = 0x2000
};
// DrawFrameControl.
enum : unsigned {
    DFC_SCROLL = 3,
    DFC_BUTTON = 4,
    DFCS_SCROLLCOMBOBOX = 0x5,
    DFCS_BUTTONCHECK = 0x0,
    DFCS_BUTTONRADIO = 0x4,
    DFCS_BUTTONPUSH = 0x10,
    DFCS_INACTIVE = 0x100,
    DFCS_PUSHED = 0x200,
    DFCS_CHECKED = 0x400
};
// GetDeviceCaps indexes.
enum : int {
    HORZSIZE = 4,
    VERTSIZE = 6,
    HORZRES = 8,
    VERTRES = 10,
    BITSPIXEL = 12,
    LOGPIXELSX = 88,
    LOGPIXELSY = 90,
    PHYSICALWIDTH = 110,
    PHYSICALHEIGHT = 111,
    PHYSICALOFFSETX = 112,
    PHYSICALOFFSETY = 113
};
// Stock objects.
enum : int {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    DEFAULT_GUI_FONT = 17
};
// System colours.
enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOBK = 24
};
// System metrics.
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CXEDGE = 45,
    SM_CYEDGE = 46
};

COLORREF GetSysColor(int index);
int GetSystemMetrics(int index);
// Pixels per inch of the screen (the "screen reference resolution").
int ScreenDpiX();
int ScreenDpiY();

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // > 0 bottom-up, < 0 top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 24;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct TEXTMETRIC {
    int tmHeight = 0, tmAscent = 0, tmDescent = 0, tmInternalLeading = 0, tmExternalLeading = 0;
    int tmAveCharWidth = 0, tmMaxCharWidth = 0;
};

// An off-screen picture (32-bit RGB), the target of a memory context.
class Bitmap {
public:
    Bitmap();
    Bitmap(int width, int height, COLORREF fill = 0xFFFFFF);
    ~Bitmap();
    Bitmap(const Bitmap&);
    Bitmap& operator=(const Bitmap&);
    Bitmap(Bitmap&&) noexcept;
    Bitmap& operator=(Bitmap&&) noexcept;

    // Loads BMP or PNG bytes. map3d maps the classic grey shades to the system's 3-D colours
    // and makes the colour of the first pixel transparent (toolbar images).
    static Bitmap fromBytes(const void* data, size_t size, bool map3d = false);
    static Bitmap fromFile(const std::string& path, bool map3d = false);

    bool isNull() const;
    int width() const;
    int height() const;
    COLORREF pixel(int x, int y) const; // CLR_INVALID outside
    void setPixel(int x, int y, COLORREF c);
    bool save(const std::string& path) const; // by extension (png, bmp, jpg)

    QImage& image();
    const QImage& image() const;

private:
    std::unique_ptr<QImage> img_;
};

class DC {
public:
    // A context over a painter that the caller began on a device (a widget's paint event,
    // a printer). The painter must outlive the context.
    static std::unique_ptr<DC> fromPainter(QPainter* painter, bool printing = false);
    // A memory context over a picture.
    static std::unique_ptr<DC> fromBitmap(Bitmap& bitmap);
    // A PDF document; page size in millimetres, resolution in dots per inch. newPage()
    // starts the next page; the file is complete when the context is destroyed or end()
    // returns true. The file is written to a temporary name and renamed at the end.
    static std::unique_ptr<DC> forPdf(const std::string& path, double widthMm, double heightMm, int dpi = 600,
                                      const std::string& title = {});
    // A Windows metafile (placeable WMF) of width x height logical units: mapping mode
    // MM_ANISOTROPIC, window (0, 0) to (width, height). Lines, shapes, paths and text are
    // recorded (pictures as their frame); the file is written to a temporary name and renamed
    // when end() succeeds, so a failed export leaves no file. Null when the size is not positive.
    static std::unique_ptr<DC> forMetafile(const std::string& path, int width, int height);
    ~DC();
    DC(const DC&) = delete;
    DC& operator=(const DC&) = delete;

    bool newPage();
    bool end();
    bool isPrinting() const;
    QPainter* painter();
    Bitmap* bitmap(); // the picture of a memory context, else null

    // Device.
    int GetDeviceCaps(int index) const;

    // State.
    int SaveDC();
    bool RestoreDC(int saved); // -1: the last saved state

    // Objects (selected by value; the old value is returned).
    LOGPEN SelectPen(const LOGPEN& pen);
    LOGBRUSH SelectBrush(const LOGBRUSH& brush);
    LOGFONT SelectFont(const LOGFONT& font);
    void SelectStockObject(int stock);
    const LOGPEN& pen() const;
    const LOGBRUSH& brush() const;
    const LOGFONT& font() const;

    COLORREF SetTextColor(COLORREF c);
    COLORREF SetBkColor(COLORREF c);
    int SetBkMode(int mode);
    unsigned SetTextAlign(unsigned align);
    int SetROP2(int rop);
    COLORREF GetTextColor() const;
    COLORREF GetBkColor() const;
    int GetBkMode() const;
    unsigned GetTextAlign() const;
    int GetROP2() const;

    // Mapping.
    int SetMapMode(int mode);
    int GetMapMode() const;
    SIZE SetWindowExt(int cx, int cy);
    SIZE SetViewportExt(int cx, int cy);
    POINT SetWindowOrg(int x, int y);
    POINT SetViewportOrg(int x, int y);
    SIZE GetWindowExt() const;
    SIZE GetViewportExt() const;
    void LPtoDP(POINT* pts, int count) const;
    void DPtoLP(POINT* pts, int count) const;

    // Clipping.
    void IntersectClipRect(const RECT& logical);
    void SelectClipRect(const RECT* device); // null removes the clip
    RECT GetClipBox() const;                 // logical

    // Lines and shapes.
    POINT MoveTo(int x, int y);
    void LineTo(int x, int y);
    POINT GetCurrentPosition() const;
    void Polyline(const POINT* pts, int count);
    void Polygon(const POINT* pts, int count);
    void Rectangle(int l, int t, int r, int b);
    void Ellipse(int l, int t, int r, int b);
    void FillRect(const RECT& r, const LOGBRUSH& brush);
    void FillSolidRect(const RECT& r, COLORREF c);
    void FrameRect(const RECT& r, const LOGBRUSH& brush);
    void DrawEdge(RECT& r, unsigned edge, unsigned flags);
    void DrawFrameControl(const RECT& r, unsigned type, unsigned state);
    void DrawFocusRect(const RECT& r);
    void InvertRect(const RECT& r);
    COLORREF SetPixel(int x, int y, COLORREF c);
    COLORREF GetPixel(int x, int y) const;

    // Text.
    void TextOut(int x, int y, const std::string& text);
    int DrawText(const std::string& text, RECT& r, unsigned format);
    SIZE GetTextExtent(const std::string& text) const;
    TEXTMETRIC GetTextMetrics() const;

    // Pictures.
    void DrawBitmap(const Bitmap& bmp, int x, int y);
    void StretchBitmap(const Bitmap& bmp, const RECT& dest, const RECT* src = nullptr);
    // Device-independent pictures: 8-bit (with a colour table of B,G,R,0 entries following the
    // header), 24-bit (B,G,R) or 32-bit rows, each padded to 4 bytes; bottom-up when the
    // height is positive. Returns the number of lines drawn.
    int SetDIBitsToDevice(int xDest, int yDest, int w, int h, int xSrc, int ySrc, const void* bits,
                          const BITMAPINFOHEADER* info, const void* colorTable = nullptr);
    int StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                      const void* bits, const BITMAPINFOHEADER* info, const void* colorTable = nullptr);
    // Copies from the picture of a memory context.
    bool BitBlt(int x, int y, int w, int h, DC& src, int xSrc, int ySrc);

private:
    DC();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Converts a device-independent picture to an image (tests, exports). Null on bad input.
Bitmap DibToBitmap(const BITMAPINFOHEADER* info, const void* bits, const void* colorTable = nullptr,
                   size_t bitsSize = 0);

} // namespace qor::ui
