/*
 * Reproduces a GDI-style device context and bitmap on top of QPainter and QImage. A context draws
 * on a borrowed painter, on a bitmap, or into a PDF or metafile that is collected in memory and
 * written to its path by end(). Pens, brushes, fonts, colours and mapping live in a state record
 * and are turned into Qt objects when something is drawn, while mapping and raster mode are pushed
 * to the painter as soon as they change. SaveDC and RestoreDC keep that record and the painter's
 * own stack in step. Without a painter the drawing calls do nothing.
 */
#include "qor/ui/dc.h"

#include "metafile.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPdfWriter>
#include <QScreen>
#include <QStyle>
#include <cmath>
#include <cstring>
#include <string_view>

#include "qor/os/file.h"
#include "qor/os/save_folders.h"

namespace qor::ui {

using qor::os::BYTE;
using qor::os::GetBValue;
using qor::os::GetGValue;
using qor::os::GetRValue;
using qor::os::LONG;
using qor::os::RGB;

namespace {
// COLORREF holds red in its low byte and Qt's QRgb holds blue there, so a colour must be converted
// and never cast. RGB(0, 120, 215) is 0xD77800 as a COLORREF but 0x0078D7 in Qt's order.
QColor toQ(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
COLORREF fromQ(const QColor& c) {
    return RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue()));
}

// A RECT excludes its right and bottom edges, while a QRect built from two points includes both.
// Taking 1 off keeps the size: left 0 and right 10 give the columns 0 to 9, a width of 10.
QRect qrect(const RECT& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}
// QRectF is built from a width and a height, so no correction by 1 is needed here.
QRectF qrectf(const RECT& r) {
    return QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

LOGPEN makePen(unsigned style, int width, COLORREF c) {
    LOGPEN p;
    p.lopnStyle = style;
    p.lopnWidth.x = width;
    p.lopnColor = c;
    return p;
}
LOGBRUSH makeBrush(unsigned style, COLORREF c) {
    LOGBRUSH b;
    b.lbStyle = style;
    b.lbColor = c;
    return b;
}
LOGFONT defaultFont() {
    LOGFONT f;
    f.lfHeight = -11;
    f.lfWeight = qor::os::FW_NORMAL;
    std::strncpy(f.lfFaceName, "Sans Serif", sizeof f.lfFaceName - 1);
    return f;
}
} // namespace

COLORREF GetSysColor(int index) {
    // Without an application object there is no palette to ask, so a few fixed colours stand in.
    // An index that isn't listed, COLOR_WINDOWTEXT for instance, gives 0, which is black.
    if (!qApp) {
        switch (index) {
        case COLOR_WINDOW:
            return 0xFFFFFF;
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_BTNSHADOW:
            return RGB(160, 160, 160);
        case COLOR_BTNHIGHLIGHT:
            return 0xFFFFFF;
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        default:
            return 0;
        }
    }
    const QPalette pal = QApplication::palette();
    switch (index) {
    case COLOR_WINDOW:
        return fromQ(pal.color(QPalette::Base));
    case COLOR_WINDOWTEXT:
        return fromQ(pal.color(QPalette::Text));
    case COLOR_HIGHLIGHT:
        return fromQ(pal.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT:
        return fromQ(pal.color(QPalette::HighlightedText));
    case COLOR_BTNFACE:
        return fromQ(pal.color(QPalette::Button));
    case COLOR_BTNSHADOW:
        return fromQ(pal.color(QPalette::Mid));
    case COLOR_GRAYTEXT:
        return fromQ(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT:
        return fromQ(pal.color(QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT:
        return fromQ(pal.color(QPalette::Light));
    case COLOR_3DDKSHADOW:
        return fromQ(pal.color(QPalette::Shadow));
    case COLOR_3DLIGHT:
        return fromQ(pal.color(QPalette::Midlight));
    case COLOR_INFOBK:
        return fromQ(pal.color(QPalette::ToolTipBase));
    default:
        return 0;
    }
}

// Works without an application or a screen by falling back to a 16-pixel scroll bar and a screen
// of 1024 by 768. An index that isn't handled gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return qApp ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    case SM_CXSCREEN:
        return (QCoreApplication::instance() && QGuiApplication::primaryScreen())
                   ? QGuiApplication::primaryScreen()->geometry().width()
                   : 1024;
    case SM_CYSCREEN:
        return (QCoreApplication::instance() && QGuiApplication::primaryScreen())
                   ? QGuiApplication::primaryScreen()->geometry().height()
                   : 768;
    default:
        return 0;
    }
}

// Reports the logical resolution, the one font sizes follow, and 96 when there is no screen.
int ScreenDpiX() {
    if (QCoreApplication::instance() && QGuiApplication::primaryScreen())
        return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    return 96;
}
int ScreenDpiY() {
    if (QCoreApplication::instance() && QGuiApplication::primaryScreen())
        return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    return 96;
}

// ---------------------------------------------------------------- Bitmap

Bitmap::Bitmap() : img_(std::make_unique<QImage>()) {}
// Negative sizes are raised to 0, and a size of 0 on either side gives a null image, which is why
// the fill is guarded.
Bitmap::Bitmap(int width, int height, COLORREF fill)
    : img_(std::make_unique<QImage>(std::max(0, width), std::max(0, height), QImage::Format_RGB32)) {
    if (!img_->isNull()) img_->fill(toQ(fill));
}
Bitmap::~Bitmap() = default;
Bitmap::Bitmap(const Bitmap& o) : img_(std::make_unique<QImage>(*o.img_)) {}
Bitmap& Bitmap::operator=(const Bitmap& o) {
    *img_ = *o.img_;
    return *this;
}
// The source gets a new null image because the methods dereference img_ without a check, so a
// moved-from bitmap must still have one.
Bitmap::Bitmap(Bitmap&& o) noexcept : img_(std::move(o.img_)) {
    o.img_ = std::make_unique<QImage>();
}
Bitmap& Bitmap::operator=(Bitmap&& o) noexcept {
    // The two pictures change places, so the source keeps the old picture of the target until it
    // is destroyed or assigned again.
    std::swap(img_, o.img_);
    return *this;
}

// Recolours a button picture to the current system colours and makes its background transparent.
// The top left pixel names the background colour, and that test comes first: if the corner is
// 0xC0C0C0, pixels of that grey turn transparent and not into the button face colour.
static void map3dColours(QImage& img) {
    if (img.isNull()) return;
    // The conversion gives the picture an alpha channel and guarantees four bytes per pixel, which
    // the QRgb access to the scan lines depends on.
    img = img.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = img.pixel(0, 0) & 0xFFFFFF;
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW),
                   hilite = GetSysColor(COLOR_BTNHIGHLIGHT), light = GetSysColor(COLOR_3DLIGHT);
    auto rgb = [](COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); };
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Alpha is masked off so that colours are compared by red, green and blue alone.
            const QRgb p = line[x] & 0xFFFFFF;
            if (p == transparent) {
                line[x] = 0;
                continue;
            }
            switch (p) {
            case 0xC0C0C0:
                line[x] = rgb(face);
                break;
            case 0x808080:
                line[x] = rgb(shadow);
                break;
            case 0xFFFFFF:
                line[x] = rgb(hilite);
                break;
            case 0xDFDFDF:
                line[x] = rgb(light);
                break;
            default:
                break;
            }
        }
    }
}

Bitmap Bitmap::fromBytes(const void* data, size_t size, bool map3d) {
    Bitmap b;
    if (!data || size == 0) return b;
    b.img_->loadFromData(static_cast<const uchar*>(data), int(size));
    // Data that can't be decoded leaves a null image, which the recolouring skips; callers find
    // out through isNull().
    if (map3d) map3dColours(*b.img_);
    return b;
}

Bitmap Bitmap::fromFile(const std::string& path, bool map3d) {
    Bitmap b;
    b.img_->load(QString::fromStdString(path));
    if (map3d) map3dColours(*b.img_);
    return b;
}

bool Bitmap::isNull() const {
    return img_->isNull();
}
int Bitmap::width() const {
    return img_->width();
}
int Bitmap::height() const {
    return img_->height();
}
COLORREF Bitmap::pixel(int x, int y) const {
    // Outside the picture reading gives CLR_INVALID and writing does nothing, so callers may probe
    // past the edges.
    if (x < 0 || y < 0 || x >= img_->width() || y >= img_->height()) return CLR_INVALID;
    return fromQ(QColor(img_->pixel(x, y)));
}
void Bitmap::setPixel(int x, int y, COLORREF c) {
    if (x < 0 || y < 0 || x >= img_->width() || y >= img_->height()) return;
    img_->setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
}
bool Bitmap::save(const std::string& path) const {
    // Encoded in memory and written by the program's one writer: a unique temporary name renamed
    // over the target, never a link followed, a read-only file kept.
    const QByteArray fmt = QFileInfo(QString::fromStdString(path)).suffix().toLower().toLatin1();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !img_->save(&buffer, fmt.isEmpty() ? "PNG" : fmt.constData()))
        return false;
    qor::os::RememberSaveFolder(path); // a save cut short here is swept at the next start
    // The result of WriteFileAtomic tests true on failure, hence the negation.
    return !qor::os::WriteFileAtomic(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}
QImage& Bitmap::image() {
    return *img_;
}
const QImage& Bitmap::image() const {
    return *img_;
}

// ---------------------------------------------------------------- DC

namespace {
// The part of the context that SaveDC copies. Clipping is not in here; it lives in the painter and
// is saved by the painter's own save().
struct GdiState {
    LOGPEN pen = makePen(qor::os::PS_SOLID, 0, 0);
    LOGBRUSH brush = makeBrush(qor::os::BS_SOLID, 0xFFFFFF);
    LOGFONT font = defaultFont();
    COLORREF textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = OPAQUE;
    unsigned align = TA_LEFT | TA_TOP;
    int rop = R2_COPYPEN;
    int mapMode = MM_TEXT;
    SIZE wndExt{1, 1}, vpExt{1, 1};
    POINT wndOrg{0, 0}, vpOrg{0, 0};
    POINT cur{0, 0};
};
} // namespace

// Members are destroyed in reverse order, so the painter goes before the devices it paints on, and
// the PDF writer before its buffer. Keep that order when adding fields.
struct DC::Impl {
    // The document until it is written whole (before the writer: it outlives it).
    std::unique_ptr<QByteArray> pdfBytes;
    std::unique_ptr<QBuffer> pdfBuffer;
    std::unique_ptr<QPdfWriter> pdf;
    std::unique_ptr<detail::MetafileDevice> wmf;
    std::string wmfPath;
    std::unique_ptr<QPainter> ownedPainter;
    // The painter in use, either the caller's or ownedPainter. It is null for a context without a
    // target, so methods test it before they draw.
    QPainter* p = nullptr;
    Bitmap* bmp = nullptr;
    bool printing = false;
    std::string pdfPath;
    int dpiX = 96, dpiY = 96;
    GdiState s;
    std::vector<GdiState> saved;

    // The logical-to-device transform of the current mapping mode.
    QTransform mapping() const {
        // Each mode other than the isotropic and anisotropic ones keeps a scale of 1 and applies
        // just the origins. A window extent of 0 also counts as a scale of 1, which avoids a
        // division by zero.
        double sx = 1, sy = 1;
        if (s.mapMode == MM_ISOTROPIC || s.mapMode == MM_ANISOTROPIC) {
            sx = s.wndExt.cx ? double(s.vpExt.cx) / s.wndExt.cx : 1.0;
            sy = s.wndExt.cy ? double(s.vpExt.cy) / s.wndExt.cy : 1.0;
            if (s.mapMode == MM_ISOTROPIC) {
                // The smaller scale is used on both axes and each axis keeps its sign. A window of
                // 1000 by 1000 on a viewport of 200 by 100 gives 0.2 and 0.1, so both become 0.1.
                const double m = std::min(std::abs(sx), std::abs(sy));
                sx = sx < 0 ? -m : m;
                sy = sy < 0 ? -m : m;
            }
        }
        // The shift puts the window origin on the viewport origin. With a scale of 0.1, window
        // origin 50 and viewport origin 10 the shift is 10 - 5 = 5, and logical 50 lands on 5 + 5
        // = 10.
        return QTransform(sx, 0, 0, sy, s.vpOrg.x - s.wndOrg.x * sx, s.vpOrg.y - s.wndOrg.y * sy);
    }
    void applyMapping() {
        if (p) p->setWorldTransform(mapping());
    }
    QPen qpen() const {
        if (s.pen.lopnStyle == qor::os::PS_NULL) return QPen(Qt::NoPen);
        QPen pen(toQ(s.pen.lopnColor));
        pen.setWidth(std::max<int>(0, s.pen.lopnWidth.x));
        // Pens of width 0 or 1 stay one device pixel wide under any mapping; wider ones scale with
        // the drawing.
        pen.setCosmetic(s.pen.lopnWidth.x <= 1);
        switch (s.pen.lopnStyle) {
        case qor::os::PS_DASH:
            pen.setStyle(Qt::DashLine);
            break;
        case qor::os::PS_DOT:
            pen.setStyle(Qt::DotLine);
            break;
        case qor::os::PS_DASHDOT:
            pen.setStyle(Qt::DashDotLine);
            break;
        case qor::os::PS_DASHDOTDOT:
            pen.setStyle(Qt::DashDotDotLine);
            break;
        default:
            pen.setStyle(Qt::SolidLine);
            break;
        }
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        return pen;
    }
    // Static, because it also converts brushes that a caller passes in without selecting them.
    static QBrush qbrush(const LOGBRUSH& b) {
        switch (b.lbStyle) {
        case qor::os::BS_NULL:
            return QBrush(Qt::NoBrush);
        case qor::os::BS_HATCHED: {
            Qt::BrushStyle st = Qt::HorPattern;
            switch (b.lbHatch) {
            case qor::os::HS_VERTICAL:
                st = Qt::VerPattern;
                break;
            case qor::os::HS_FDIAGONAL:
                st = Qt::FDiagPattern;
                break;
            case qor::os::HS_BDIAGONAL:
                st = Qt::BDiagPattern;
                break;
            case qor::os::HS_CROSS:
                st = Qt::CrossPattern;
                break;
            case qor::os::HS_DIAGCROSS:
                st = Qt::DiagCrossPattern;
                break;
            default:
                break;
            }
            return QBrush(toQ(b.lbColor), st);
        }
        default:
            return QBrush(toQ(b.lbColor));
        }
    }
    QFont qfont() const {
        QFont f;
        const char* face = s.font.lfFaceName;
        // The length is bounded because a face name that fills the array has no terminating zero.
        const size_t n = strnlen(face, sizeof s.font.lfFaceName);
        QString family = QString::fromUtf8(face, int(n));
        // These common faces get named substitutes and then a generic family, so text keeps its
        // general look on systems that don't have them.
        if (family.compare(QLatin1String("Times"), Qt::CaseInsensitive) == 0 ||
            family.compare(QLatin1String("Times New Roman"), Qt::CaseInsensitive) == 0)
            f.setFamilies({family, QStringLiteral("Liberation Serif"), QStringLiteral("serif")});
        else if (family.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0)
            f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("sans-serif")});
        else if (!family.isEmpty())
            f.setFamily(family);
        int h = s.font.lfHeight;
        if (h == 0) h = -12;
        // A negative height is the character height in pixels and is used as it is, so -11 gives
        // 11. A positive one is reduced: 20 gives 20 * 0.85 + 0.5 = 17.5, cut to 17. A height of 0
        // was turned into 12 pixels above.
        const int px = h < 0 ? -h : std::max(1, int(h * 0.85 + 0.5)); // a positive height is the cell height
        f.setPixelSize(std::max(1, px));
        // Weights collapse to two steps: 700 is bold and 500 normal. A weight of 0 leaves Qt's
        // default.
        if (s.font.lfWeight > 0) f.setWeight(s.font.lfWeight >= 600 ? QFont::Bold : QFont::Normal);
        f.setItalic(s.font.lfItalic != 0);
        f.setUnderline(s.font.lfUnderline != 0);
        f.setStrikeOut(s.font.lfStrikeOut != 0);
        return f;
    }
    void applyRop() {
        if (!p) return;
        // Qt's raster operations are set only when the target is an image; on other devices XOR
        // and NOT leave the painter's current mode unchanged.
        const bool raster = p->device() && p->device()->devType() == QInternal::Image;
        switch (s.rop) {
        case R2_XORPEN:
            if (raster) p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            break;
        case R2_NOT:
            if (raster) p->setCompositionMode(QPainter::RasterOp_NotDestination);
            break;
        default:
            p->setCompositionMode(QPainter::CompositionMode_SourceOver);
            break;
        }
    }
    void prepareShape() {
        p->setPen(qpen());
        p->setBrush(qbrush(s.brush));
    }
};

DC::DC() : d(std::make_unique<Impl>()) {}
// Finishes a PDF or metafile that is still open, but the result is lost here. Call end() first
// when a failed write has to be noticed.
DC::~DC() {
    end();
}

// The painter is borrowed: it must outlive the context, and end() does not end it. A null painter
// gives a context that keeps state but draws nothing.
std::unique_ptr<DC> DC::fromPainter(QPainter* painter, bool printing) {
    std::unique_ptr<DC> dc(new DC);
    dc->d->p = painter;
    dc->d->printing = printing;
    if (painter && painter->device()) {
        dc->d->dpiX = painter->device()->logicalDpiX();
        dc->d->dpiY = painter->device()->logicalDpiY();
        // For a widget on screen the resolution comes from the screen functions, so it agrees with
        // code that asks for it without a context. When printing, the device's own value is kept.
        if (!printing && painter->device()->devType() == QInternal::Widget) {
            dc->d->dpiX = ScreenDpiX();
            dc->d->dpiY = ScreenDpiY();
        }
    }
    if (painter) painter->setRenderHint(QPainter::Antialiasing, false);
    dc->d->applyMapping();
    return dc;
}

// Keeps a pointer to the bitmap and paints straight into its image, so the bitmap must outlive the
// context. A null bitmap still gives a context, but one without a painter.
std::unique_ptr<DC> DC::fromBitmap(Bitmap& bitmap) {
    std::unique_ptr<DC> dc(new DC);
    dc->d->bmp = &bitmap;
    if (bitmap.isNull()) return dc;
    dc->d->ownedPainter = std::make_unique<QPainter>(&bitmap.image());
    dc->d->p = dc->d->ownedPainter.get();
    dc->d->dpiX = ScreenDpiX();
    dc->d->dpiY = ScreenDpiY();
    dc->d->applyMapping();
    return dc;
}

// Opens a PDF that is built in memory; the path is not written until end(). Returns null if the
// buffer or the painter can't be started. A resolution of 0 or less means 600 dots per inch.
std::unique_ptr<DC> DC::forPdf(const std::string& path, double widthMm, double heightMm, int dpi,
                               const std::string& title) {
    std::unique_ptr<DC> dc(new DC);
    dc->d->pdfPath = path;
    dc->d->pdfBytes = std::make_unique<QByteArray>();
    dc->d->pdfBuffer = std::make_unique<QBuffer>(dc->d->pdfBytes.get());
    if (!dc->d->pdfBuffer->open(QIODevice::WriteOnly)) return nullptr;
    dc->d->pdf = std::make_unique<QPdfWriter>(dc->d->pdfBuffer.get());
    dc->d->pdf->setResolution(dpi > 0 ? dpi : 600);
    dc->d->pdf->setPageSize(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter));
    // Without margins the origin is the corner of the paper, which agrees with the physical
    // offsets of 0 that GetDeviceCaps reports.
    dc->d->pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!title.empty()) dc->d->pdf->setTitle(QString::fromStdString(title));
    dc->d->ownedPainter = std::make_unique<QPainter>();
    if (!dc->d->ownedPainter->begin(dc->d->pdf.get())) return nullptr;
    dc->d->p = dc->d->ownedPainter.get();
    dc->d->printing = true;
    // The resolution is read back from the writer, so callers scale by the value in use and not by
    // the one requested.
    dc->d->dpiX = dc->d->dpiY = dc->d->pdf->resolution();
    dc->d->applyMapping();
    return dc;
}

std::unique_ptr<DC> DC::forMetafile(const std::string& path, int width, int height) {
    // Each side must be between 1 and 32767, the largest signed 16-bit number; other sizes give
    // null.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    std::unique_ptr<DC> dc(new DC);
    dc->d->wmf = std::make_unique<detail::MetafileDevice>(width, height);
    dc->d->wmfPath = path;
    dc->d->ownedPainter = std::make_unique<QPainter>();
    if (!dc->d->ownedPainter->begin(dc->d->wmf.get())) return nullptr;
    dc->d->p = dc->d->ownedPainter.get();
    dc->d->printing = true;
    dc->d->applyMapping();
    return dc;
}

// Has an effect on PDF contexts alone and returns false on the others.
bool DC::newPage() {
    if (!d->pdf) return false;
    return d->pdf->newPage();
}

// Finishes an owned painter and, for a PDF or metafile, writes the collected bytes. The painter
// has to end first so that the recording is complete before its bytes are used. A later call finds
// the painter inactive, writes nothing and returns true, which lets the destructor call it again.
// With a borrowed painter there is nothing to finish.
bool DC::end() {
    if (d->ownedPainter && d->ownedPainter->isActive()) {
        const bool ok = d->ownedPainter->end();
        if (d->wmf) {
            // The bytes are copied out before the device is released.
            const std::vector<std::uint8_t> bytes = d->wmf->Bytes();
            d->wmf.reset();
            if (!ok) return false;
            qor::os::RememberSaveFolder(d->wmfPath);
            return !qor::os::WriteFileAtomic(
                d->wmfPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (d->pdf) {
            d->pdf.reset(); // the document is complete in the buffer
            d->pdfBuffer.reset();
            // The buffer object that pointed at these bytes is already gone. Moving them into a
            // local frees the document on each way out, including a failed write.
            const std::unique_ptr<QByteArray> bytes = std::move(d->pdfBytes);
            if (!ok || !bytes) return false;
            qor::os::RememberSaveFolder(d->pdfPath);
            return !qor::os::WriteFileAtomic(
                d->pdfPath, std::string_view(bytes->constData(), std::size_t(bytes->size())));
        }
        return ok;
    }
    return true;
}

bool DC::isPrinting() const {
    return d->printing;
}
QPainter* DC::painter() {
    return d->p;
}
Bitmap* DC::bitmap() {
    return d->bmp;
}

// Sizes come from the paint device and are 0 without a painter. The printable and the physical
// size are reported as equal, and the colour depth is a fixed 24.
int DC::GetDeviceCaps(int index) const {
    QPaintDevice* dev = d->p ? d->p->device() : nullptr;
    switch (index) {
    case LOGPIXELSX:
        return d->dpiX;
    case LOGPIXELSY:
        return d->dpiY;
    case HORZRES:
    case PHYSICALWIDTH:
        return dev ? dev->width() : 0;
    case VERTRES:
    case PHYSICALHEIGHT:
        return dev ? dev->height() : 0;
    case HORZSIZE:
        return dev ? dev->widthMM() : 0;
    case VERTSIZE:
        return dev ? dev->heightMM() : 0;
    case BITSPIXEL:
        return 24;
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY:
        return 0;
    default:
        return 0;
    }
}

// Returns the new depth of the stack, starting at 1, which RestoreDC accepts to come back to
// exactly this state.
int DC::SaveDC() {
    d->saved.push_back(d->s);
    if (d->p) d->p->save();
    return int(d->saved.size());
}

bool DC::RestoreDC(int saved) {
    if (d->saved.empty()) return false;
    // A negative number counts back from the latest save. With three saved states, -1 gives 3 +
    // (-1) + 1 = 3 and undoes just the last one, while 1 undoes all three and ends with the
    // oldest.
    int target = saved < 0 ? int(d->saved.size()) + saved + 1 : saved;
    if (target < 1 || target > int(d->saved.size())) return false;
    while (int(d->saved.size()) >= target) {
        d->s = d->saved.back();
        d->saved.pop_back();
        // One painter restore goes with each popped record, matching the save made in SaveDC.
        if (d->p) d->p->restore();
    }
    d->applyMapping();
    d->applyRop();
    return true;
}

// Returns the previous pen so that the caller can select it again afterwards. The painter is not
// touched; the new pen is converted at the next drawing call.
LOGPEN DC::SelectPen(const LOGPEN& pen) {
    LOGPEN old = d->s.pen;
    d->s.pen = pen;
    return old;
}
LOGBRUSH DC::SelectBrush(const LOGBRUSH& brush) {
    LOGBRUSH old = d->s.brush;
    d->s.brush = brush;
    return old;
}
LOGFONT DC::SelectFont(const LOGFONT& font) {
    LOGFONT old = d->s.font;
    d->s.font = font;
    return old;
}
// Replaces the pen, brush or font without returning the old one, so save the state first if it is
// needed again. Unknown numbers are ignored.
void DC::SelectStockObject(int stock) {
    switch (stock) {
    case WHITE_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_SOLID, 0xFFFFFF);
        break;
    case LTGRAY_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_SOLID, RGB(192, 192, 192));
        break;
    case GRAY_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_SOLID, RGB(128, 128, 128));
        break;
    case DKGRAY_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_SOLID, RGB(64, 64, 64));
        break;
    case BLACK_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_SOLID, 0);
        break;
    case NULL_BRUSH:
        d->s.brush = makeBrush(qor::os::BS_NULL, 0);
        break;
    case WHITE_PEN:
        d->s.pen = makePen(qor::os::PS_SOLID, 0, 0xFFFFFF);
        break;
    case BLACK_PEN:
        d->s.pen = makePen(qor::os::PS_SOLID, 0, 0);
        break;
    case NULL_PEN:
        d->s.pen = makePen(qor::os::PS_NULL, 0, 0);
        break;
    case DEFAULT_GUI_FONT:
        d->s.font = defaultFont();
        break;
    default:
        break;
    }
}
const LOGPEN& DC::pen() const {
    return d->s.pen;
}
const LOGBRUSH& DC::brush() const {
    return d->s.brush;
}
const LOGFONT& DC::font() const {
    return d->s.font;
}

COLORREF DC::SetTextColor(COLORREF c) {
    return std::exchange(d->s.textColor, c);
}
COLORREF DC::SetBkColor(COLORREF c) {
    return std::exchange(d->s.bkColor, c);
}
int DC::SetBkMode(int mode) {
    return std::exchange(d->s.bkMode, mode);
}
unsigned DC::SetTextAlign(unsigned align) {
    return std::exchange(d->s.align, align);
}
int DC::SetROP2(int rop) {
    const int old = std::exchange(d->s.rop, rop);
    // Unlike the colours, the raster mode is held by the painter and must be set there at once.
    d->applyRop();
    return old;
}
COLORREF DC::GetTextColor() const {
    return d->s.textColor;
}
COLORREF DC::GetBkColor() const {
    return d->s.bkColor;
}
int DC::GetBkMode() const {
    return d->s.bkMode;
}
unsigned DC::GetTextAlign() const {
    return d->s.align;
}
int DC::GetROP2() const {
    return d->s.rop;
}

int DC::SetMapMode(int mode) {
    const int old = std::exchange(d->s.mapMode, mode);
    // Returning to MM_TEXT resets the extents to 1:1, but the origins stay and keep shifting the
    // output.
    if (mode == MM_TEXT) {
        d->s.wndExt = SIZE{1, 1};
        d->s.vpExt = SIZE{1, 1};
    }
    d->applyMapping();
    return old;
}
int DC::GetMapMode() const {
    return d->s.mapMode;
}
// The extent is stored only in the isotropic and anisotropic modes, so SetMapMode has to come
// first; in other modes the call changes nothing. The previous extent is returned either way.
SIZE DC::SetWindowExt(int cx, int cy) {
    SIZE old = d->s.wndExt;
    if (d->s.mapMode == MM_ISOTROPIC || d->s.mapMode == MM_ANISOTROPIC) d->s.wndExt = SIZE{cx, cy};
    d->applyMapping();
    return old;
}
SIZE DC::SetViewportExt(int cx, int cy) {
    SIZE old = d->s.vpExt;
    if (d->s.mapMode == MM_ISOTROPIC || d->s.mapMode == MM_ANISOTROPIC) d->s.vpExt = SIZE{cx, cy};
    d->applyMapping();
    return old;
}
// Origins count in each mapping mode, so this needs no check of the mode.
POINT DC::SetWindowOrg(int x, int y) {
    POINT old = d->s.wndOrg;
    d->s.wndOrg = POINT{x, y};
    d->applyMapping();
    return old;
}
POINT DC::SetViewportOrg(int x, int y) {
    POINT old = d->s.vpOrg;
    d->s.vpOrg = POINT{x, y};
    d->applyMapping();
    return old;
}
SIZE DC::GetWindowExt() const {
    return d->s.wndExt;
}
SIZE DC::GetViewportExt() const {
    return d->s.vpExt;
}

// Converts in place from the stored state, so it works without a painter too. Results are rounded
// to whole units.
void DC::LPtoDP(POINT* pts, int count) const {
    const QTransform t = d->mapping();
    for (int i = 0; i < count; ++i) {
        const QPointF q = t.map(QPointF(pts[i].x, pts[i].y));
        pts[i].x = qRound(q.x());
        pts[i].y = qRound(q.y());
    }
}
void DC::DPtoLP(POINT* pts, int count) const {
    // A viewport extent of 0 can't be inverted. Qt then returns the identity, and the points come
    // back unchanged.
    const QTransform t = d->mapping().inverted();
    for (int i = 0; i < count; ++i) {
        const QPointF q = t.map(QPointF(pts[i].x, pts[i].y));
        pts[i].x = qRound(q.x());
        pts[i].y = qRound(q.y());
    }
}

void DC::IntersectClipRect(const RECT& r) {
    if (!d->p) return;
    // The first rectangle sets the clip and later ones narrow it. Coordinates are logical, in
    // contrast to SelectClipRect.
    if (d->p->hasClipping())
        d->p->setClipRect(qrectf(r), Qt::IntersectClip);
    else
        d->p->setClipRect(qrectf(r), Qt::ReplaceClip);
}

void DC::SelectClipRect(const RECT* device) {
    if (!d->p) return;
    if (!device) {
        d->p->setClipping(false);
        return;
    }
    // The rectangle is in device units, so the mapping is switched off while it is set and put
    // back right after. Without the last step later drawing would ignore the mapping.
    d->p->setWorldTransform(QTransform());
    d->p->setClipRect(qrectf(*device), Qt::ReplaceClip);
    d->applyMapping();
}

// Gives the clip in logical units, or the whole device mapped back to logical units when there is
// no clip. It is empty without a painter.
RECT DC::GetClipBox() const {
    RECT r{};
    if (!d->p) return r;
    QRectF b;
    if (d->p->hasClipping()) {
        b = d->p->clipBoundingRect();
    } else if (d->p->device()) {
        b = d->mapping().inverted().mapRect(QRectF(0, 0, d->p->device()->width(), d->p->device()->height()));
    }
    // Edges are rounded outwards, so a partly covered unit is still inside the box and repaint
    // code doesn't skip it.
    r.left = LONG(std::floor(b.left()));
    r.top = LONG(std::floor(b.top()));
    r.right = LONG(std::ceil(b.right()));
    r.bottom = LONG(std::ceil(b.bottom()));
    return r;
}

POINT DC::MoveTo(int x, int y) {
    return std::exchange(d->s.cur, POINT{x, y});
}
POINT DC::GetCurrentPosition() const {
    return d->s.cur;
}

void DC::LineTo(int x, int y) {
    if (d->p && d->s.pen.lopnStyle != qor::os::PS_NULL && d->s.rop != R2_NOP) {
        d->p->setPen(d->qpen());
        // With flat caps the end point is not drawn, as with the classic LineTo.
        d->p->drawLine(QPoint(d->s.cur.x, d->s.cur.y), QPoint(x, y));
    }
    // The position moves even when nothing was drawn, so a chain of lines continues correctly
    // under a null pen.
    d->s.cur = POINT{x, y};
}

// Draws the open line without reading or moving the current position. Fewer than two points draw
// nothing.
void DC::Polyline(const POINT* pts, int count) {
    if (!d->p || count < 2) return;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(pts[i].x, pts[i].y);
    d->p->setPen(d->qpen());
    d->p->drawPolyline(poly);
}

void DC::Polygon(const POINT* pts, int count) {
    if (!d->p || count < 2) return;
    QPolygon poly;
    for (int i = 0; i < count; ++i)
        poly << QPoint(pts[i].x, pts[i].y);
    d->prepareShape();
    d->p->drawPolygon(poly);
}

void DC::Rectangle(int l, int t, int r, int b) {
    if (!d->p) return;
    d->prepareShape();
    // The outline lies inside the rectangle (right and bottom excluded).
    const double w = d->s.pen.lopnStyle == qor::os::PS_NULL ? 0 : std::max<int>(1, d->s.pen.lopnWidth.x);
    // Without an outline the brush covers the whole area up to, but not including, the right and
    // bottom edges.
    if (w == 0) {
        d->p->fillRect(QRectF(l, t, r - l, b - t), Impl::qbrush(d->s.brush));
        return;
    }
    // Qt centres the stroke on the path, so the path is moved in by half the pen width. For 0, 0,
    // 10, 10 and width 2 the path starts at 1, 1 and is 8 by 8, and the stroke covers exactly 0 to
    // 10.
    d->p->drawRect(QRectF(l + w / 2.0, t + w / 2.0, r - l - w, b - t - w));
}

void DC::Ellipse(int l, int t, int r, int b) {
    if (!d->p) return;
    d->prepareShape();
    // One unit comes off the size so that the outline stays inside the excluded right and bottom
    // edges.
    d->p->drawEllipse(QRectF(l, t, r - l - 1, b - t - 1));
}

void DC::FillRect(const RECT& r, const LOGBRUSH& brush) {
    if (d->p) d->p->fillRect(qrectf(r), Impl::qbrush(brush));
}
void DC::FillSolidRect(const RECT& r, COLORREF c) {
    if (d->p) d->p->fillRect(qrectf(r), toQ(c));
}
// The frame is four filled bars, one logical unit thick and inside the rectangle. It uses the
// brush that is passed in; the selected pen plays no part.
void DC::FrameRect(const RECT& r, const LOGBRUSH& brush) {
    if (!d->p) return;
    const QBrush b = Impl::qbrush(brush);
    const QRectF q = qrectf(r);
    d->p->fillRect(QRectF(q.left(), q.top(), q.width(), 1), b);
    d->p->fillRect(QRectF(q.left(), q.bottom() - 1, q.width(), 1), b);
    d->p->fillRect(QRectF(q.left(), q.top(), 1, q.height()), b);
    d->p->fillRect(QRectF(q.right() - 1, q.top(), 1, q.height()), b);
}

void DC::DrawEdge(RECT& r, unsigned edge, unsigned flags) {
    if (!d->p) return;
    const QColor hilite = toQ(GetSysColor(COLOR_BTNHIGHLIGHT)), light = toQ(GetSysColor(COLOR_3DLIGHT)),
                 shadow = toQ(GetSysColor(COLOR_BTNSHADOW)), dark = toQ(GetSysColor(COLOR_3DDKSHADOW));
    // Draws one ring, with one colour for top and left and another for bottom and right, then
    // moves the rectangle in on the sides that were asked for. The inner ring therefore lands
    // inside the outer one.
    auto frame = [&](const QColor& tl, const QColor& br) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (w <= 0 || h <= 0) return;
        if (flags & BF_TOP) d->p->fillRect(QRect(r.left, r.top, w, 1), tl);
        if (flags & BF_LEFT) d->p->fillRect(QRect(r.left, r.top, 1, h), tl);
        if (flags & BF_BOTTOM) d->p->fillRect(QRect(r.left, r.bottom - 1, w, 1), br);
        if (flags & BF_RIGHT) d->p->fillRect(QRect(r.right - 1, r.top, 1, h), br);
        if (flags & BF_LEFT) ++r.left;
        if (flags & BF_TOP) ++r.top;
        if (flags & BF_RIGHT) --r.right;
        if (flags & BF_BOTTOM) --r.bottom;
    };
    const RECT orig = r;
    if (edge & BDR_RAISEDOUTER)
        frame(light, dark);
    else if (edge & BDR_SUNKENOUTER)
        frame(shadow, hilite);
    if (edge & BDR_RAISEDINNER)
        frame(hilite, shadow);
    else if (edge & BDR_SUNKENINNER)
        frame(dark, light);
    // The middle is filled after both rings, when the rectangle has already shrunk to what is left
    // between them.
    if (flags & BF_MIDDLE) FillSolidRect(r, GetSysColor(COLOR_BTNFACE));
    // With BF_ADJUST the caller receives the inner area: two rings on all sides turn 0 to 20 into
    // 2 to 18. Without it the rectangle comes back unchanged.
    if (!(flags & BF_ADJUST)) r = orig;
}

void DC::DrawFrameControl(const RECT& r, unsigned type, unsigned state) {
    if (!d->p) return;
    const QRect q = qrect(r);
    d->p->save();
    // The low four bits of the state hold the kind of button, so they are compared as one value
    // and not tested as flags.
    if (type == DFC_BUTTON && (state & 0xF) == DFCS_BUTTONRADIO) {
        d->p->setRenderHint(QPainter::Antialiasing, true);
        d->p->setPen(toQ(GetSysColor(COLOR_BTNSHADOW)));
        d->p->setBrush(toQ(GetSysColor(COLOR_WINDOW)));
        d->p->drawEllipse(q.adjusted(0, 0, -1, -1));
        if (state & DFCS_CHECKED) {
            d->p->setBrush(toQ(GetSysColor(COLOR_WINDOWTEXT)));
            d->p->setPen(Qt::NoPen);
            // The dot is inset by a third of the width, at least 2. At 13 pixels the inset is 4 on
            // each side, which leaves a dot 5 wide.
            const int m = std::max(2, q.width() / 3);
            d->p->drawEllipse(q.adjusted(m, m, -m, -m));
        }
    } else if (type == DFC_BUTTON) {
        d->p->setPen(toQ(GetSysColor(COLOR_BTNSHADOW)));
        d->p->setBrush(toQ(GetSysColor((state & 0xF) == DFCS_BUTTONPUSH ? COLOR_BTNFACE : COLOR_WINDOW)));
        d->p->drawRect(q.adjusted(0, 0, -1, -1));
        if (state & DFCS_CHECKED) {
            d->p->setPen(QPen(toQ(GetSysColor(COLOR_WINDOWTEXT)), 2));
            d->p->drawLine(q.left() + 3, q.center().y(), q.center().x(), q.bottom() - 3);
            d->p->drawLine(q.center().x(), q.bottom() - 3, q.right() - 3, q.top() + 3);
        }
    } else if (type == DFC_SCROLL) {
        d->p->fillRect(q, toQ(GetSysColor(COLOR_BTNFACE)));
        RECT e = r;
        DrawEdge(e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        // A pushed button shifts its arrow by one pixel right and down, which goes with the sunken
        // edge.
        const QPoint c = q.center() + ((state & DFCS_PUSHED) ? QPoint(1, 1) : QPoint());
        // The arrow size follows the width. At 16 it is 3, so the triangle runs from 3 left to 3
        // right of the centre, with its tip 2 below.
        const int a = std::max(2, q.width() / 5);
        QPolygon tri;
        tri << QPoint(c.x() - a, c.y() - a / 2) << QPoint(c.x() + a, c.y() - a / 2)
            << QPoint(c.x(), c.y() + a / 2 + 1);
        d->p->setPen(Qt::NoPen);
        d->p->setBrush(toQ(GetSysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT)));
        d->p->drawPolygon(tri);
    }
    d->p->restore();
}

void DC::DrawFocusRect(const RECT& r) {
    if (!d->p) return;
    d->p->save();
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    pen.setCosmetic(true);
    d->p->setPen(pen);
    d->p->setBrush(Qt::NoBrush);
    // On an image the dots are drawn by XOR with white, so drawing the same rectangle again
    // removes it. On other devices they are plain black.
    if (d->p->device() && d->p->device()->devType() == QInternal::Image) {
        pen.setColor(Qt::white);
        d->p->setPen(pen);
        d->p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    }
    d->p->drawRect(qrect(r));
    d->p->restore();
}

void DC::InvertRect(const RECT& r) {
    if (!d->p) return;
    d->p->save();
    // XOR with white flips each colour bit, so a second call on the same area restores it. It is
    // done on images only.
    if (d->p->device() && d->p->device()->devType() == QInternal::Image) {
        d->p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        d->p->fillRect(qrectf(r), Qt::white);
    }
    d->p->restore();
}

COLORREF DC::SetPixel(int x, int y, COLORREF c) {
    if (d->bmp && d->s.mapMode == MM_TEXT && d->s.wndOrg.x == 0 && d->s.vpOrg.x == 0 && d->s.wndOrg.y == 0 &&
        d->s.vpOrg.y == 0) {
        if (d->p) d->p->fillRect(QRect(x, y, 1, 1), toQ(c));
        return c;
    }
    if (!d->p) return CLR_INVALID;
    // The size is one logical unit, so under a scaled mapping this can cover more or less than one
    // device pixel.
    d->p->fillRect(QRectF(x, y, 1, 1), toQ(c));
    return c;
}

// Reading works only on a context made from a bitmap. The point is mapped to device units first,
// and one that falls outside the bitmap gives CLR_INVALID.
COLORREF DC::GetPixel(int x, int y) const {
    if (!d->bmp) return CLR_INVALID;
    POINT pt{x, y};
    LPtoDP(&pt, 1);
    return d->bmp->pixel(pt.x, pt.y);
}

void DC::TextOut(int x, int y, const std::string& text) {
    if (!d->p) return;
    const QString t = QString::fromStdString(text);
    const QFont f = d->qfont();
    // Measuring against the target device keeps the width in agreement with the text drawn on it.
    const QFontMetricsF fm(f, d->p->device());
    const double w = fm.horizontalAdvance(t);
    double dx = 0, dy = 0;
    // The horizontal alignment is a field of several bits. It is masked with TA_CENTER and
    // compared as a whole, since TA_RIGHT shares a bit with TA_CENTER.
    const unsigned h = d->s.align & TA_CENTER;
    if (h == TA_CENTER)
        dx = -w / 2;
    else if (h == TA_RIGHT)
        dx = -w;
    // Qt places text by its baseline, so the offset turns the alignment into a baseline position.
    // With an ascent of 10 and a descent of 3, top alignment gives +10, bottom -3 and baseline 0.
    const unsigned v = d->s.align & TA_BASELINE;
    if (v == TA_BASELINE)
        dy = 0;
    else if (v == TA_BOTTOM)
        dy = -fm.descent();
    else
        dy = fm.ascent();
    d->p->save();
    // Moving the origin to the reference point before rotating makes the text turn about that
    // point. The angle is in tenths of a degree counterclockwise and Qt turns clockwise, so 900
    // becomes -90.
    d->p->translate(x, y);
    if (d->s.font.lfEscapement != 0) d->p->rotate(-d->s.font.lfEscapement / 10.0);
    d->p->setFont(f);
    if (d->s.bkMode == OPAQUE)
        d->p->fillRect(QRectF(dx, dy - fm.ascent(), w, fm.ascent() + fm.descent()), toQ(d->s.bkColor));
    d->p->setPen(toQ(d->s.textColor));
    d->p->drawText(QPointF(dx, dy), t);
    d->p->restore();
    if (d->s.align & TA_UPDATECP) d->s.cur.x = x + LONG(std::lround(w));
}

int DC::DrawText(const std::string& text, RECT& r, unsigned format) {
    const QString t = QString::fromStdString(text);
    const QFont f = d->qfont();
    QFontMetricsF fm(f, d->p ? d->p->device() : nullptr);
    int flags = 0;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical alignment counts only together with DT_SINGLELINE; text of several lines starts at
    // the top.
    if (format & DT_SINGLELINE)
        flags |= (format & DT_VCENTER)  ? Qt::AlignVCenter
                 : (format & DT_BOTTOM) ? Qt::AlignBottom
                                        : Qt::AlignTop;
    else
        flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
    // Unless DT_NOPREFIX is given, an ampersand is not printed but underlines the character after
    // it.
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    const QRectF box = qrectf(r);
    // Measures without drawing, so it works without a painter. Only right and bottom change. With
    // word breaks the given width is kept as the limit; otherwise the width is practically
    // unbounded. The height is returned, rounded up.
    if (format & DT_CALCRECT) {
        const QRectF need = fm.boundingRect(
            QRectF(box.left(), box.top(), (format & DT_WORDBREAK) ? box.width() : 1e6, 1e6),
            flags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), t);
        r.right = r.left + LONG(std::ceil(need.width()));
        r.bottom = r.top + LONG(std::ceil(need.height()));
        return int(std::ceil(need.height()));
    }
    if (!d->p) return 0;
    d->p->save();
    d->p->setFont(f);
    // The clip is set after save(), so the restore below takes it away again.
    if (!(format & DT_NOCLIP)) d->p->setClipRect(box, Qt::IntersectClip);
    QRectF used;
    if (d->s.bkMode == OPAQUE) {
        // The text area is measured ahead of drawing because the background has to be painted
        // under the text.
        used = fm.boundingRect(box, flags, t);
        d->p->fillRect(used, toQ(d->s.bkColor));
    }
    d->p->setPen(toQ(d->s.textColor));
    d->p->drawText(box, flags, t, &used);
    d->p->restore();
    return int(std::ceil(used.height()));
}

// Rounds to the nearest unit, while DT_CALCRECT in DrawText rounds up, so the two may differ by
// one.
SIZE DC::GetTextExtent(const std::string& text) const {
    const QFontMetricsF fm(d->qfont(), d->p ? d->p->device() : nullptr);
    const QString t = QString::fromStdString(text);
    SIZE s;
    s.cx = LONG(std::lround(fm.horizontalAdvance(t)));
    s.cy = LONG(std::lround(fm.height()));
    return s;
}

TEXTMETRIC DC::GetTextMetrics() const {
    const QFontMetricsF fm(d->qfont(), d->p ? d->p->device() : nullptr);
    TEXTMETRIC tm;
    tm.tmAscent = int(std::lround(fm.ascent()));
    tm.tmDescent = int(std::lround(fm.descent()));
    // Summed from the rounded parts, so the height always equals ascent plus descent.
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    // This is what the cell has beyond the requested character height. Ascent 12 and descent 3
    // with a font height of -11 give 15 - 11 = 4. A height of 0 counts as 12, as in qfont(), and
    // the result never drops below 0.
    tm.tmInternalLeading = std::max(0, tm.tmHeight - std::abs(d->s.font.lfHeight ? d->s.font.lfHeight : 12));
    tm.tmExternalLeading = int(std::lround(fm.leading()));
    tm.tmAveCharWidth = int(std::lround(fm.averageCharWidth()));
    tm.tmMaxCharWidth = int(std::lround(fm.maxWidth()));
    return tm;
}

// One picture pixel takes one logical unit, so the mapping scales the picture too.
void DC::DrawBitmap(const Bitmap& bmp, int x, int y) {
    if (d->p && !bmp.isNull()) d->p->drawImage(QPoint(x, y), bmp.image());
}

void DC::StretchBitmap(const Bitmap& bmp, const RECT& dest, const RECT* src) {
    if (!d->p || bmp.isNull()) return;
    // The source rectangle is in picture pixels; null means the whole picture.
    const QRectF s = src ? qrectf(*src) : QRectF(0, 0, bmp.width(), bmp.height());
    d->p->drawImage(qrectf(dest), bmp.image(), s);
}

// Converts an uncompressed bitmap of 8, 24 or 32 bits per pixel. Anything else, including an 8-bit
// one without a colour table, gives a null bitmap, so callers test isNull().
Bitmap DibToBitmap(const BITMAPINFOHEADER* info, const void* bits, const void* colorTable, size_t bitsSize) {
    Bitmap out;
    if (!info || !bits || info->biWidth <= 0 || info->biHeight == 0 || info->biCompression != 0) return out;
    const int bpp = info->biBitCount;
    if (bpp != 8 && bpp != 24 && bpp != 32) return out;
    if (bpp == 8 && !colorTable) return out;
    const int w = info->biWidth;
    const int h = std::abs(info->biHeight);
    if (w > 65536 || h > 65536) return out;
    // Rows are padded to a multiple of four bytes. Five pixels of 24 bits make 120 bits; (120 +
    // 31) / 32 = 4 words, so 16 bytes, of which 15 are used.
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    // A bitsSize of 0 means the length is not known and skips this check; the caller must then
    // supply at least stride times height bytes.
    if (bitsSize && bitsSize < stride * size_t(h)) return out;
    out = Bitmap(w, h);
    const auto* src = static_cast<const uint8_t*>(bits);
    const auto* table = static_cast<const uint8_t*>(colorTable);
    // A count of 0 means the full 256 entries. The table must hold that many entries of four bytes
    // each.
    const unsigned tableCount = info->biClrUsed ? std::min<unsigned>(info->biClrUsed, 256) : 256;
    QImage& img = out.image();
    for (int row = 0; row < h; ++row) {
        const int y = info->biHeight > 0 ? h - 1 - row : row;
        const uint8_t* line = src + stride * size_t(row);
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (bpp == 24) {
                // The bytes are stored as blue, green, red, so they are read in reverse. At 32
                // bits the fourth byte is ignored.
                dst[x] = qRgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
            } else if (bpp == 32) {
                dst[x] = qRgb(line[4 * x + 2], line[4 * x + 1], line[4 * x]);
            } else {
                // An index past the table is held to the last entry: with 16 colours, 200 is read
                // as 15.
                const unsigned i = std::min<unsigned>(line[x], tableCount - 1);
                dst[x] = qRgb(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
            }
        }
    }
    return out;
}

int DC::SetDIBitsToDevice(int xDest, int yDest, int w, int h, int xSrc, int ySrc, const void* bits,
                          const BITMAPINFOHEADER* info, const void* colorTable) {
    if (!d->p) return 0;
    const Bitmap b = DibToBitmap(info, bits, colorTable);
    if (b.isNull()) return 0;
    // One picture pixel per device pixel whatever the mapping.
    POINT pt{xDest, yDest};
    // The target point is mapped before the transform is switched off below; afterwards it is
    // already in device units.
    LPtoDP(&pt, 1);
    d->p->save();
    d->p->setWorldTransform(QTransform());
    d->p->drawImage(QPoint(pt.x, pt.y), b.image(), QRect(xSrc, ySrc, w, h));
    d->p->restore();
    // Returns the number of rows asked for, not the number that ended up visible. A result of 0
    // means there was no painter or the picture was not usable.
    return h;
}

int DC::StretchDIBits(int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                      const void* bits, const BITMAPINFOHEADER* info, const void* colorTable) {
    if (!d->p) return 0;
    const Bitmap b = DibToBitmap(info, bits, colorTable);
    if (b.isNull()) return 0;
    // Here the mapping stays on, so the target rectangle is in logical units and the source
    // rectangle in picture pixels.
    d->p->drawImage(QRectF(xDest, yDest, wDest, hDest), b.image(), QRectF(xSrc, ySrc, wSrc, hSrc));
    return hSrc;
}

// The source must be a context made from a bitmap, else the result is false. Its mapping is not
// applied: xSrc and ySrc are pixels of that bitmap, while x, y, w and h on the target go through
// the target's mapping.
bool DC::BitBlt(int x, int y, int w, int h, DC& src, int xSrc, int ySrc) {
    if (!d->p || !src.d->bmp || src.d->bmp->isNull()) return false;
    d->p->drawImage(QRect(x, y, w, h), src.d->bmp->image(), QRect(xSrc, ySrc, w, h));
    return true;
}

} // namespace qor::ui
