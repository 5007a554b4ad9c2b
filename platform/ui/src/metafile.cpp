/*
 * Turns QPainter drawing into an in-memory stream of 16-bit metafile words. State changes arrive
 * through updateState, which stores them and marks them dirty; the next draw call that needs a
 * pen, brush or font writes the create, select and delete records just ahead of its shape or text.
 * Points are mapped through the painter's transform and clamped to 16 bits on the way out. Bytes
 * wraps a copy of the stream in the two headers and the end record, so it returns whatever has
 * been recorded up to that call.
 */
#include "metafile.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextItem>
#include <algorithm>
#include <cmath>

namespace qor::ui::detail {

namespace {

// Record functions.
constexpr std::uint16_t kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSetTextAlign = 0x012E,
                        kSetTextColor = 0x0209, kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C,
                        kSelectObject = 0x012D, kDeleteObject = 0x01F0, kCreatePen = 0x02FA,
                        kCreateBrush = 0x02FC, kCreateFont = 0x02FB, kPolygon = 0x0324, kPolyline = 0x0325,
                        kTextOut = 0x0521, kEof = 0x0000;
constexpr std::uint16_t kTransparent = 1, kAnisotropic = 8, kTaBaseline = 24;

// NaN is the one value unequal to itself and becomes 0, since lround has no defined result for it.
// Other values are rounded and then held to the 16-bit range, so 40000.2 becomes 32767 instead of
// wrapping to a negative coordinate.
std::int16_t Clamp16(double v) {
    if (!(v == v)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}
// Packs as 0x00BBGGRR with red lowest: red 0x12, green 0x34, blue 0x56 give 0x563412. Callers
// split it low word first, into 0x3412 and 0x0056.
std::uint32_t ColorRef(const QColor& c) {
    return std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
}

} // namespace

class MetafileEngine : public QPaintEngine {
public:
    explicit MetafileEngine(int w, int h) : QPaintEngine(QPaintEngine::AllFeatures), w_(w), h_(h) {}

    bool begin(QPaintDevice*) override {
        Record(kSetMapMode, {kAnisotropic});
        Record(kSetWindowOrg, {0, 0});
        // This record takes its parameters in the reverse of the API's argument order, so height
        // comes before width.
        Record(kSetWindowExt, {std::uint16_t(Clamp16(h_)), std::uint16_t(Clamp16(w_))});
        Record(kSetBkMode, {kTransparent});
        Record(kSetTextAlign, {kTaBaseline});
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Nothing is recorded here, so a pen changed three times between two shapes costs one pen
    // object, not three.
    void updateState(const QPaintEngineState& st) override {
        const QPaintEngine::DirtyFlags f = st.state();
        if (f & DirtyPen) pen_ = st.pen(), penDirty_ = true;
        if (f & DirtyBrush) brush_ = st.brush(), brushDirty_ = true;
        if (f & DirtyFont) font_ = st.font(), fontDirty_ = true;
    }

    void drawPolygon(const QPointF* pts, int n, PolygonDrawMode mode) override {
        if (n <= 0) return;
        if (mode == PolylineMode) {
            Sync(true, false);
            Points(kPolyline, pts, n);
        } else {
            Sync(true, true);
            Points(kPolygon, pts, n);
        }
    }
    void drawPath(const QPainterPath& path) override {
        // The polygons stay in the path's own coordinates because drawPolygon maps each point
        // later; passing the painter's transform here would apply it twice.
        const QTransform none;
        const bool filled = brush_.style() != Qt::NoBrush;
        // For fills, Qt joins subpaths whose bounds overlap into one polygon, which keeps a hole
        // together with its outline. Without a brush each subpath becomes its own polyline.
        const QList<QPolygonF> polys = filled ? path.toFillPolygons(none) : path.toSubpathPolygons(none);
        for (const QPolygonF& poly : polys)
            drawPolygon(poly.constData(), int(poly.size()), filled ? OddEvenMode : PolylineMode);
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        Sync(false, false);
        if (fontDirty_) Font();
        const QColor c = pen_.color();
        // Text colour is a setting of the player, not an object in the table, so it needs no slot
        // and is written before each text.
        Record(kSetTextColor, {std::uint16_t(ColorRef(c) & 0xFFFF), std::uint16_t(ColorRef(c) >> 16)});
        const QByteArray text = item.text().toLatin1();
        const QPointF at = Map(p);
        std::vector<std::uint16_t> params;
        params.push_back(std::uint16_t(text.size()));
        // Packs two characters per word, the first in the low byte, and pads an odd length with
        // zero: "abc" gives 0x6261, 0x0063. The count pushed above stays 3, without the padding.
        for (int i = 0; i < text.size(); i += 2) {
            const auto lo = std::uint8_t(text[i]);
            const auto hi = i + 1 < text.size() ? std::uint8_t(text[i + 1]) : std::uint8_t(0);
            params.push_back(std::uint16_t(lo | hi << 8));
        }
        // The position follows the string, y before x. It needs no ascent correction, because Qt
        // passes the baseline origin and begin() selected baseline alignment.
        params.push_back(std::uint16_t(Clamp16(at.y())));
        params.push_back(std::uint16_t(Clamp16(at.x())));
        Record(kTextOut, params);
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
        // Pictures are kept out of the metafile; their place is framed.
        const QPointF c[5] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()};
        // The first corner is repeated as the fifth point because a polyline does not close
        // itself.
        drawPolygon(c, 5, PolylineMode);
    }

    // Sizes are counted in words, and the total leaves out the 11 words of the placeable header.
    // With nothing drawn, begin() has written 4+5+5+4+4 = 22 words; the end record makes 25 and
    // the 9-word header 34. The result is then 45 words, or 90 bytes.
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint16_t> words = records_;
        words.push_back(3), words.push_back(0), words.push_back(kEof); // end record
        std::uint32_t maxRecord = std::max<std::uint32_t>(maxRecord_, 3);
        const std::uint32_t total = 9 + std::uint32_t(words.size());
        std::vector<std::uint16_t> file;
        // Placeable header: key, handle, bounding box, units per inch, reserved, checksum.
        const std::uint16_t place[10] = {0xCDD7, 0x9AC6, 0, 0, 0, std::uint16_t(w_), std::uint16_t(h_),
                                         96,     0,      0};
        // The checksum is the XOR of the ten words before it, so it must be computed after all of
        // them are set.
        std::uint16_t sum = 0;
        for (std::uint16_t w : place)
            sum ^= w;
        file.insert(file.end(), place, place + 10);
        file.push_back(sum);
        // Metafile header: memory file, 9 words, version 3.0, size, objects, largest record.
        const std::uint16_t head[9] = {1,
                                       9,
                                       0x0300,
                                       std::uint16_t(total & 0xFFFF),
                                       std::uint16_t(total >> 16),
                                       std::uint16_t(slots_.size()),
                                       std::uint16_t(maxRecord & 0xFFFF),
                                       std::uint16_t(maxRecord >> 16),
                                       0};
        // The object count in the header is the size of the slot table. Slots are freed but not
        // removed, so this is the highest number of objects alive at once, which a player needs to
        // size its own table.
        file.insert(file.end(), head, head + 9);
        file.insert(file.end(), words.begin(), words.end());
        std::vector<std::uint8_t> out;
        out.reserve(file.size() * 2);
        for (std::uint16_t w : file)
            out.push_back(std::uint8_t(w & 0xFF)), out.push_back(std::uint8_t(w >> 8));
        return out;
    }

private:
    // Reads the transform at the moment of drawing, so a change of transform needs no handling in
    // updateState. Without an active painter the point passes unchanged.
    QPointF Map(const QPointF& p) const {
        const QPainter* pt = painter();
        return pt ? pt->combinedTransform().map(p) : p;
    }
    // The size counts words and includes the record's own three-word head, so two parameters give
    // 5. The largest size is kept for the metafile header.
    void Record(std::uint16_t fn, const std::vector<std::uint16_t>& params) {
        const auto size = std::uint32_t(3 + params.size());
        records_.push_back(std::uint16_t(size & 0xFFFF));
        records_.push_back(std::uint16_t(size >> 16));
        records_.push_back(fn);
        records_.insert(records_.end(), params.begin(), params.end());
        maxRecord_ = std::max(maxRecord_, size);
    }
    void Points(std::uint16_t fn, const QPointF* pts, int n) {
        // The cap keeps the point count well inside its 16-bit word; points past it are not
        // written.
        n = std::min(n, 16000);
        std::vector<std::uint16_t> params;
        params.push_back(std::uint16_t(n));
        for (int i = 0; i < n; ++i) {
            const QPointF q = Map(pts[i]);
            params.push_back(std::uint16_t(Clamp16(q.x())));
            params.push_back(std::uint16_t(Clamp16(q.y())));
        }
        Record(fn, params);
    }
    // Objects take the lowest free slot of the object table, as a player assigns them.
    int NewSlot() {
        // The player numbers objects by itself, and create records carry no index. Each call must
        // therefore be matched by exactly one create record, or later select and delete records
        // would name the wrong objects.
        for (size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i]) {
                slots_[i] = true;
                return int(i);
            }
        slots_.push_back(true);
        return int(slots_.size() - 1);
    }
    // The create record for fresh must already be written. The new object is selected before the
    // old one is deleted, as an object still in use must not be deleted. The old slot is free only
    // afterwards, so with pens alone the slots alternate: 0, 1, 0, 1.
    void Replace(int& current, int fresh) {
        Record(kSelectObject, {std::uint16_t(fresh)});
        if (current >= 0) {
            Record(kDeleteObject, {std::uint16_t(current)});
            slots_[size_t(current)] = false;
        }
        current = fresh;
    }
    void Sync(bool pen, bool brush) {
        // Writes an object only if it changed or none exists yet; repeated shapes in the same pen
        // and brush add no object records.
        if (pen && (penDirty_ || penSlot_ < 0)) {
            const int slot = NewSlot();
            const bool none = pen_.style() == Qt::NoPen;
            const std::uint32_t c = ColorRef(pen_.color());
            const auto width = std::uint16_t(std::max(0, int(std::lround(pen_.widthF()))));
            // Style 5 draws no line and 0 is solid, so dash patterns are recorded as solid lines.
            // The width is a point of which only x counts, hence the zero after it.
            Record(kCreatePen, {std::uint16_t(none ? 5 : 0), width, 0, std::uint16_t(c & 0xFFFF),
                                std::uint16_t(c >> 16)});
            Replace(penSlot_, slot);
            penDirty_ = false;
        }
        if (brush && (brushDirty_ || brushSlot_ < 0)) {
            const int slot = NewSlot();
            const bool none = brush_.style() == Qt::NoBrush;
            const std::uint32_t c = ColorRef(brush_.color());
            // Style 1 leaves the shape unfilled, 0 fills it with the plain colour; gradients and
            // patterns are reduced to the brush's colour.
            Record(kCreateBrush,
                   {std::uint16_t(none ? 1 : 0), std::uint16_t(c & 0xFFFF), std::uint16_t(c >> 16), 0});
            Replace(brushSlot_, slot);
            brushDirty_ = false;
        }
    }
    void Font() {
        const int slot = NewSlot();
        std::vector<std::uint16_t> p;
        // pixelSize() is -1 for a font set in points, which is then converted at 96 units per
        // inch: 12 points give 16. The height is written negative to mean character height, not
        // cell height.
        const double px = font_.pixelSize() > 0 ? font_.pixelSize() : font_.pointSizeF() * 96.0 / 72.0;
        p.push_back(std::uint16_t(-Clamp16(px))); // character height
        p.push_back(0), p.push_back(0), p.push_back(0);
        p.push_back(std::uint16_t(font_.weight() >= QFont::Bold ? 700 : 400));
        p.push_back(std::uint16_t(font_.italic() ? 1 : 0) | std::uint16_t(font_.underline() ? 1 : 0) << 8);
        p.push_back(0); // strike-out, character set
        p.push_back(0), p.push_back(0);
        // At most 31 bytes of the name plus the terminator fit the 32-byte face field. A second
        // zero evens the length for packing: "Arial" with its terminator is 6 bytes, or three
        // words.
        QByteArray face = font_.family().toLatin1().left(31);
        face.append('\0');
        if (face.size() % 2) face.append('\0');
        for (int i = 0; i < face.size(); i += 2)
            p.push_back(std::uint16_t(std::uint8_t(face[i]) | std::uint8_t(face[i + 1]) << 8));
        Record(kCreateFont, p);
        Replace(fontSlot_, slot);
        fontDirty_ = false;
    }

    int w_, h_;
    std::vector<std::uint16_t> records_;
    std::uint32_t maxRecord_ = 0;
    std::vector<bool> slots_;
    QPen pen_;
    QBrush brush_;
    QFont font_;
    bool penDirty_ = true, brushDirty_ = true, fontDirty_ = true;
    int penSlot_ = -1, brushSlot_ = -1, fontSlot_ = -1;
    friend class MetafileDevice;
};

// The members are initialized in their declared order, so the engine receives the sizes already
// raised to at least 1.
MetafileDevice::MetafileDevice(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)),
      engine_(std::make_unique<MetafileEngine>(width_, height_)) {}

// Defined here because the unique_ptr needs the complete MetafileEngine to delete it.
MetafileDevice::~MetafileDevice() = default;

QPaintEngine* MetafileDevice::paintEngine() const {
    return engine_.get();
}

std::vector<std::uint8_t> MetafileDevice::Bytes() const {
    return engine_->Bytes();
}

int MetafileDevice::metric(PaintDeviceMetric m) const {
    switch (m) {
    case PdmWidth:
        return width_;
    case PdmHeight:
        return height_;
    case PdmWidthMM:
        // 25.4 mm per inch at 96 pixels per inch, kept in integers: 96 pixels give 25. This must
        // agree with the DPI below and the units per inch in the placeable header.
        return width_ * 254 / 960;
    case PdmHeightMM:
        return height_ * 254 / 960;
    case PdmNumColors:
        return 0x7FFFFFFF;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
    default:
        return 0;
    }
}

} // namespace qor::ui::detail
