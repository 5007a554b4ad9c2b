// Image painters: two-dimensional data as palette colours in the off-screen picture
// ("Painter.Image"), as a waterfall surface in the 3-D view ("Painter.Image3D"), and the grid or
// point list of the data of another area drawn over an image or video ("Painter.Imposition").
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// Decides which way two-dimensional data is painted: data with a ready picture goes through
// ImagePainter::Draw, and ImagePainter::Render turns it away. GetPaintInfo reports a different
// flag word for each case.
bool HasPicture(IQorObject* data) {
    DataPicture pic;
    return data && Succeeded(AsMatrix(data)->Control(DATA_GET_PICTURE, &pic, nullptr)) && pic.rgb;
}

// A ready picture (rows top to bottom, R, G, B) stretched onto a rectangle. The blit reads the
// picture's own size, never more than it holds.
void DrawPicture(ui::DC& dc, const RECT& r, const DataPicture& pic) {
    // Rows of a device-independent bitmap are padded to a multiple of four bytes: a width of 5
    // needs 15 bytes and gets 16. The source rows are packed without padding, hence the two
    // different row offsets below.
    const int stride = (pic.width * 3 + 3) & ~3;
    std::vector<std::uint8_t> rows(std::size_t(stride) * std::size_t(pic.height));
    for (int y = 0; y < pic.height; ++y) {
        const std::uint8_t* src = pic.rgb + std::size_t(y) * std::size_t(pic.width) * 3;
        // A positive bitmap height means that the bottom row is stored first, so the top row of
        // the picture goes to the end of the buffer.
        std::uint8_t* dst = rows.data() + std::size_t(pic.height - 1 - y) * std::size_t(stride);
        // Swaps red and blue, because a 24-bit bitmap holds its bytes as blue, green, red.
        for (int x = 0; x < pic.width; ++x)
            dst[3 * x] = src[3 * x + 2], dst[3 * x + 1] = src[3 * x + 1], dst[3 * x + 2] = src[3 * x];
    }
    ui::BITMAPINFOHEADER info;
    info.biWidth = pic.width;
    info.biHeight = pic.height;
    dc.StretchDIBits(r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, pic.width, pic.height,
                     rows.data(), &info);
}

// ---- image -------------------------------------------------------------------------------------
class ImagePainter : public PainterBase {
public:
    // Passes the address of mode_ itself for registration, so the parameter and the member are one
    // variable.
    ImagePainter() { sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_INT32, 1); }
    // Data of fewer than two dimensions gets no flags at all. The two words for the rest differ in
    // bit 0x2, which is set when there is no ready picture.
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject* data, IQorObject*) override {
        if (f) *f = dims >= 2 ? (HasPicture(data) ? 0x2748 : 0x274A) : 0;
        return kOk;
    }
    // A video frame: its ready picture stretched onto the plot.
    HResult Draw(std::uint32_t, DcHandle h, Rect* plot, IQorObject* data, void*, IQorObject*,
                 std::int32_t*) override {
        // A missing picture or an empty size is not an error here: there is nothing to draw and
        // the result is still kOk.
        ui::DC* dc = Dc(h);
        DataPicture pic;
        if (!dc || !plot || !data || Failed(AsMatrix(data)->Control(DATA_GET_PICTURE, &pic, nullptr)) ||
            !pic.rgb || pic.width <= 0 || pic.height <= 0)
            return kOk;
        DrawPicture(*dc, *plot, pic);
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;
    // Sets the intensity limits for the next Render only, which uses them up and puts them back to
    // zero. ImpositionPainter calls this right before each Render. The pair 0, 0 cannot be
    // requested, since it stands for "no override".
    HResult SetRange(const double* values, std::int32_t count) override {
        if (count > 1 && values) limits_[0] = values[0], limits_[1] = values[1];
        return kOk;
    }
    // Works in three stages: find the value limits, map each bitmap column to a data column, then
    // paint each data row as a horizontal band. A value becomes a palette entry from 0 to 255,
    // which is merged into the bitmap in one of three ways.
    HResult Render(std::uint32_t flags, DcHandle, void* picture, Rect*, IQorObject* data, void* drawing,
                   IQorObject* area, std::int32_t* unfinished) override {
        auto* pic = static_cast<PaintBitmap*>(picture);
        CAreaDrawContext* cx = Ctx(drawing);
        std::vector<std::int32_t> s;
        std::int32_t type = 8;
        if (!pic || pic->pixels.empty() || !Dims(data, s, &type) || s.size() < 2 || HasPicture(data))
            return kOk;
        // Element types 0 and 1 are read directly as bytes through GetBlock; other types come as
        // floats through BlockFloats. The two kinds also scale differently further down.
        const bool bytes = type == 0 || type == 1;
        (void)flags;
        LOGPEN pen;
        // White is the fallback when the area has no style for the data: scaling by 255 / 255
        // leaves the palette colours as they are.
        pen.lopnColor = 0xFFFFFF;
        DataStyle(area, data, &pen, nullptr);
        // A COLORREF holds blue in its high byte and red in its low byte. Taking them in this
        // order matches the byte order of the bitmap, so tint[j] belongs to byte j of a pixel.
        const int tint[3] = {int(pen.lopnColor >> 16 & 0xFF), int(pen.lopnColor >> 8 & 0xFF),
                             int(pen.lopnColor & 0xFF)};
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        // Slot 2 of the two corner arrays holds the intensity limits; they are the starting point
        // for the adjustments below.
        double lo = tl[2], hi = br[2];
        std::uint32_t* fc = nullptr;
        AreaOf(area)->GetPalette(&fc, nullptr, nullptr);
        if (fc) {
            // channel with the largest tint byte: blue, green, red preferred in that order on ties
            int ch = 0;
            for (int c = 1; c < 3; ++c)
                if (tint[c] > tint[ch]) ch = c;
            // A blue tint gives ch = 0 and pair 3, so fc[8] and fc[9] are read; a red tint gives
            // ch = 2 and pair 1, so fc[4] and fc[5]. A white tint is a tie and counts as blue.
            const int pairIndex = ch == 0 ? 3 : ch == 1 ? 2 : 1; // pairs: all, R, G, B
            const double b = fc[2 + 2 * pairIndex], c = fc[3 + 2 * pairIndex];
            // 50 is neutral for both settings. With limits 0 and 100, b = 60 shifts them to -10
            // and 90, while c = 60 narrows them to about 9.1 and 90.9. Dividing by 110 leaves some
            // span even at c = 100, where each end moves in by about 45 percent.
            if (b != 50 || c != 50) {
                const double d = hi - lo;
                lo -= d * (b - 50) / 100, hi -= d * (b - 50) / 100;
                lo += d * (c - 50) / 110, hi -= d * (c - 50) / 110;
            }
        }
        // Limits from SetRange replace the adjusted ones entirely and are cleared at once, so the
        // next paint uses the area's own limits again.
        if (limits_[0] != 0 || limits_[1] != 0) lo = limits_[0], hi = limits_[1], limits_[0] = limits_[1] = 0;
        // Value span of one palette entry: limits 0 and 510 give U = 2, and the value 300 lands on
        // entry 150. Equal limits would give 0 and a division by zero, hence the fallback of 1.
        double U = (hi - lo) / 255;
        if (U == 0) U = 1;
        const int n = int(s.size());
        // The last dimension runs along the columns and the one before it along the rows; all
        // earlier ones multiply into planes. Sizes 3, 200, 400 mean 3 planes of 200 rows, and row
        // r of a plane is block plane * rows + r.
        const int cols = s[std::size_t(n - 1)], rows = s[std::size_t(n - 2)];
        std::int64_t planes = 1;
        for (int i = 0; i < n - 2; ++i)
            planes *= s[std::size_t(i)];
        // The bitmap starts at the corner of the plot, so device coordinates lose this offset
        // before they serve as bitmap positions.
        const int left = cx->plot.left, top = cx->plot.top;
        // column map
        std::vector<int> colOf(static_cast<std::size_t>(pic->width), -1);
        std::vector<double> centre(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            int px = 0;
            cx->DataToDevice(AxisValue(data, n - 1, c), 0, &px, nullptr);
            centre[std::size_t(c)] = px - left;
        }
        // A cell reaches halfway to each neighbouring centre, and the outer cells extend by half
        // the adjacent spacing. Centres 10, 20, 30 give cells 5 to 15, 15 to 25 and 25 to 35. A
        // single column takes the whole picture width as its spacing.
        for (int c = 0; c < cols; ++c) {
            const double sp = cols > 1 ? (c + 1 < cols ? centre[std::size_t(c + 1)] - centre[std::size_t(c)]
                                                       : centre[std::size_t(c)] - centre[std::size_t(c - 1)])
                                       : pic->width;
            const double a =
                c > 0 ? (centre[std::size_t(c - 1)] + centre[std::size_t(c)]) / 2 : centre[0] - sp / 2;
            const double b = c + 1 < cols ? (centre[std::size_t(c)] + centre[std::size_t(c + 1)]) / 2
                                          : centre[std::size_t(c)] + sp / 2;
            // The range includes its start and excludes its end, so a pixel on a shared border
            // belongs to one cell. Taking min and max first covers an axis that runs from right to
            // left. Where columns are denser than pixels, a cell may own no pixel and is not
            // shown.
            for (int x = int(std::ceil(std::min(a, b))); x < int(std::ceil(std::max(a, b))); ++x)
                if (x >= 0 && x < pic->width) colOf[std::size_t(x)] = c;
        }
        // interpolation between columns: the neighbouring column on the pixel's side of the
        // centre, weighted by the distance from the centre over the cell width
        const bool interpRows = mode_ & 0x1, interpCols = mode_ & 0x2;
        std::vector<int> nbOf;
        std::vector<double> wOf;
        if (interpCols) {
            nbOf.assign(static_cast<std::size_t>(pic->width), -1);
            wOf.assign(static_cast<std::size_t>(pic->width), 0.0);
            for (int x = 0; x < pic->width; ++x) {
                const int c = colOf[std::size_t(x)];
                // Pixels outside every cell keep -1 and are left untouched by the painting loop.
                if (c < 0) continue;
                const double d = x - centre[std::size_t(c)];
                const bool rising = cols > 1 && centre[std::size_t(cols - 1)] > centre[0];
                // On a rising axis the next column lies to the right; on a falling axis it lies to
                // the left. Comparing the side of the pixel with the direction picks the right
                // neighbour in both cases.
                const int nb = (d >= 0) == rising ? c + 1 : c - 1;
                // Outer halves of the first and last cell have no neighbour, so the entry stays -1
                // and the column's own value is used there.
                if (nb < 0 || nb >= cols || d == 0) continue;
                const double cell = std::fabs(centre[std::size_t(nb)] - centre[std::size_t(c)]);
                // With centres 10 and 20, pixel 13 gets 0.3 of the neighbour and 0.7 of its own
                // column. At the border the weight reaches 0.5 from both sides, so adjoining cells
                // meet without a step.
                if (cell > 0)
                    nbOf[std::size_t(x)] = nb, wOf[std::size_t(x)] = std::min(1.0, std::fabs(d) / cell);
            }
        }
        std::vector<float> curRow, prevRow;
        std::vector<double> rowY(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            int py = 0;
            cx->DataToDevice(0, AxisValue(data, n - 2, r), nullptr, &py);
            rowY[std::size_t(r)] = py - top;
        }
        // A current frame of 0 or more limits the work to that plane; a negative one paints all
        // planes.
        const bool named = cx->currentFrame >= 0;
        const std::int64_t p0 = named ? cx->currentFrame : 0, p1 = named ? cx->currentFrame + 1 : planes;
        // Two-dimensional data and a single chosen frame take the colour of the data's pen.
        // Several planes together are told apart by colour channel instead.
        const bool tinted = n == 2 || named;
        for (std::int64_t plane = p0; plane < p1; ++plane) {
            // The first four planes are painted without asking. After that, a waiting mouse button
            // ends a screen paint early; the caller learns of it through unfinished, and
            // pic->drawn is not set.
            if ((flags & AREA_PAINT_SCREEN) && plane - p0 >= 4 && MouseButtonWaiting()) {
                if (unfinished) *unfinished = 1;
                return kOk;
            }
            for (int r = 0; r < rows; ++r) {
                const float* fv = nullptr;
                const void* bv = nullptr;
                std::int32_t count = 0;
                if (bytes) {
                    // A block that cannot be read is skipped, and its band of the bitmap keeps its
                    // former content.
                    if (Failed(AsMatrix(data)->GetBlock(plane * rows + r, &bv, &count, 1)) || !bv) continue;
                } else if (!BlockFloats(data, plane * rows + r, fv, count)) {
                    continue;
                }
                // Same cell rule as for the columns, with the picture height as the spacing of a
                // single row.
                const double sp = rows > 1 ? (r + 1 < rows ? rowY[std::size_t(r + 1)] - rowY[std::size_t(r)]
                                                           : rowY[std::size_t(r)] - rowY[std::size_t(r - 1)])
                                           : pic->height;
                const double a =
                    r > 0 ? (rowY[std::size_t(r - 1)] + rowY[std::size_t(r)]) / 2 : rowY[0] - sp / 2;
                const double b = r + 1 < rows ? (rowY[std::size_t(r)] + rowY[std::size_t(r + 1)]) / 2
                                              : rowY[std::size_t(r)] + sp / 2;
                const int y0 = std::max(0, int(std::ceil(std::min(a, b)))),
                          y1 = std::min(pic->height, int(std::ceil(std::max(a, b))));
                if (interpRows || interpCols) {
                    // The old row must be saved before curRow is overwritten. The first row, or a
                    // row of a different length, leaves prevRow empty, and the band is then
                    // painted without blending between rows.
                    if (interpRows)
                        prevRow =
                            r > 0 && curRow.size() == std::size_t(count) ? curRow : std::vector<float>{};
                    curRow.resize(std::size_t(count));
                    for (int c = 0; c < count; ++c)
                        curRow[std::size_t(c)] =
                            bytes ? float(static_cast<const std::uint8_t*>(bv)[c]) : fv[c];
                }
                const double bandStart = std::min(a, b), bandHeight = std::fabs(b - a);
                // Value of one row at bitmap column x, blended with the neighbouring column if
                // that mode is on. The size test matters because a block may hold fewer values
                // than there are columns.
                auto sample = [&](const std::vector<float>& row, int x, int c) {
                    double v = row[std::size_t(c)];
                    if (interpCols) {
                        const int nb = nbOf[std::size_t(x)];
                        if (nb >= 0 && nb < int(row.size())) {
                            const double w = wOf[std::size_t(x)];
                            v = v * (1 - w) + double(row[std::size_t(nb)]) * w;
                        }
                    }
                    return v;
                };
                for (int y = y0; y < y1; ++y) {
                    // The bitmap is stored bottom row first, while y counts from the top of the
                    // plot.
                    std::uint8_t* line = pic->Row(pic->height - 1 - y);
                    const double f = bandHeight > 0 ? (y - bandStart) / bandHeight : 1.0;
                    for (int x = 0; x < pic->width; ++x) {
                        const int c = colOf[std::size_t(x)];
                        // Skips bitmap columns without data and columns beyond the end of a short
                        // block.
                        if (c < 0 || c >= count) continue;
                        int k;
                        if (interpRows || interpCols) {
                            double v = sample(curRow, x, c);
                            if (interpRows && !prevRow.empty()) v = sample(prevRow, x, c) * (1 - f) + v * f;
                            // Bytes are scaled with whole-number limits. Limits 0 and 255 pass
                            // them through unchanged; limits 50 and 150 turn 100 into 50 * 255 /
                            // 100 = 127. Equal limits send every value to entry 0.
                            if (bytes) {
                                k = int(v);
                                const int tlo = int(lo), tr = int(hi - lo);
                                if (tlo != 0 || tr != 255)
                                    k = std::clamp(tr ? (k - tlo) * 255 / tr : 0, 0, 255);
                                k = std::clamp(k, 0, 255);
                            } else {
                                // Clamps while still a double, because converting an out-of-range
                                // double to int is undefined.
                                k = int(std::clamp((v - lo) / U, 0.0, 255.0));
                            }
                        } else if (bytes) {
                            k = static_cast<const std::uint8_t*>(bv)[c];
                            const int tlo = int(lo), tr = int(hi - lo);
                            if (tlo != 0 || tr != 255) k = std::clamp(tr ? (k - tlo) * 255 / tr : 0, 0, 255);
                        } else {
                            k = int(std::clamp((double(fv[c]) - lo) / U, 0.0, 255.0));
                        }
                        const std::uint8_t* e = pic->colors[k];
                        std::uint8_t* px = line + 3 * x;
                        // In overlay mode the larger byte wins in each channel, so the palette
                        // colour is added without darkening what the bitmap already shows.
                        if (pic->overlay) {
                            for (int j = 0; j < 3; ++j)
                                px[j] = std::max(px[j], e[j]);
                        } else if (tinted) {
                            // The palette entry is scaled by the pen colour before merging: byte
                            // 200 with tint 128 gives 100. Because the larger byte is kept, data
                            // painted one after another in different colours mix instead of
                            // covering each other.
                            for (int j = 0; j < 3; ++j)
                                px[j] = std::max<std::uint8_t>(px[j], std::uint8_t(e[j] * tint[j] / 255));
                        } else {
                            // Plane 0 writes the first byte of the pixel, plane 1 the second and
                            // plane 2 the third; plane 3 shares the first again. Byte data in a
                            // bitmap not yet marked as drawn is stored directly, otherwise the
                            // larger byte stays.
                            const int j = int(plane % 3);
                            px[j] = (bytes && !pic->drawn) ? e[j] : std::max(px[j], e[j]);
                        }
                    }
                }
            }
        }
        // Reached only when the planes are through, so an interrupted paint does not mark the
        // bitmap as drawn.
        pic->drawn = 1;
        return kOk;
    }

    // Bit 0 blends between rows and bit 1 between columns, so 0 shows plain blocks and 3 blends
    // both ways.
    std::int32_t mode_ = 0;

private:
    // Intensity limits for one Render, written by SetRange; two zeros mean that none are pending.
    double limits_[2] = {0, 0};
};

// ---- 3-D image ----------------------------------------------------------------------------------
class Image3DPainter : public PainterBase {
public:
    Image3DPainter() {
        // A solid white brush is the default: v[0] is the style and v[1] the colour.
        brush_.v[0] = 0, brush_.v[1] = 0xFFFFFF;
        sdk::Kernel()->RegisterParam(this, "Brush", &brush_, PARAM_RECORD12, 1);
        sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        if (f) *f = dims >= 2 ? 0x2712 : 0;
        return kOk;
    }
    // Paints each data row as a strip from its projected values down to a base line, the farthest
    // row first, so that nearer rows cover those behind them. There is no depth buffer; the result
    // depends entirely on this order.
    HResult Render(std::uint32_t flags, DcHandle, void* picture, Rect*, IQorObject* data, void* drawing,
                   IQorObject* area, std::int32_t* unfinished) override {
        auto* pic = static_cast<PaintBitmap*>(picture);
        CAreaDrawContext* cx = Ctx(drawing);
        LOGPEN pen;
        // The outline colour comes from the data's style, so a failure to get it ends the paint
        // with an error, unlike in the flat image.
        if (!DataStyle(area, data, &pen, nullptr)) return kFail;
        std::vector<std::int32_t> s;
        if (!pic || !cx || pic->pixels.empty() || !Dims(data, s) || s.size() < 2) return kOk;
        const int n = int(s.size());
        const int cols = s[std::size_t(n - 1)], rows = s[std::size_t(n - 2)];
        std::int64_t planes = 1;
        for (int i = 0; i < n - 2; ++i)
            planes *= s[std::size_t(i)];
        // Pixel, Column and Line work through these members, so they must be set before the first
        // edge is drawn. The pointer is borrowed and belongs to the current call.
        pic_ = pic;
        left_ = cx->plot.left, top_ = cx->plot.top;
        // the box edges behind the surface, black
        static constexpr int kBack[3][2] = {{3, 7}, {5, 7}, {6, 7}};
        // Corner 7 has all three coordinates at the high end, and 3, 5 and 6 each differ from it
        // in one bit, so these are the three edges that meet there. Drawing them first lets the
        // surface cover them.
        for (const auto& e : kBack) {
            const POINT a = BoxCorner(*cx, e[0]), b = BoxCorner(*cx, e[1]);
            Line(a.x - left_, a.y - top_, b.x - left_, b.y - top_, kBlack);
        }
        // columns whose projections coincide form one group; the largest value counts
        std::vector<int> groupOf(static_cast<std::size_t>(cols));
        std::vector<int> groupStart;
        // An impossible position, so that the first column opens a group. Positions 5, 5, 6 give
        // the groups 0, 0, 1 with the start columns 0 and 2.
        int lastPx = INT32_MIN;
        for (int c = 0; c < cols; ++c) {
            int px = 0;
            cx->ProjectPoint(AxisValue(data, n - 1, c), 0, 0, &px, nullptr, nullptr);
            if (px != lastPx) groupStart.push_back(c), lastPx = px;
            groupOf[std::size_t(c)] = int(groupStart.size()) - 1;
        }
        const int groups = int(groupStart.size());
        // The view may run from high to low, while the clamps below need ordered limits.
        const double zmin = std::min(cx->viewLo[2], cx->viewHi[2]),
                     zmax = std::max(cx->viewLo[2], cx->viewHi[2]);
        // Strips stand on zero where zero is visible, otherwise on the nearest limit: a view from
        // 10 to 50 uses 10, one from -50 to -10 uses -10.
        const double base = std::clamp(std::max(zmin, 0.0), zmin, zmax);
        std::uint8_t fill[3], outline[3];
        PictureBytes(COLORREF(brush_.v[1]), fill);
        PictureBytes(pen.lopnColor, outline);
        const bool nullPen = pen.lopnStyle == os::PS_NULL;
        const bool named = cx->currentFrame >= 0;
        const std::int64_t p0 = named ? cx->currentFrame : 0, p1 = named ? cx->currentFrame + 1 : planes;
        // back to front: depth grows towards the viewer, so the row of smaller depth comes first
        int d0 = 0, d1 = 0;
        // Compares the depths of the first and last rows at the first column to choose the
        // painting direction. Equal depths keep the natural order.
        cx->ProjectPoint(AxisValue(data, n - 1, 0), AxisValue(data, n - 2, 0), zmin, nullptr, nullptr, &d0);
        cx->ProjectPoint(AxisValue(data, n - 1, 0), AxisValue(data, n - 2, rows - 1), zmin, nullptr, nullptr,
                         &d1);
        const bool forward = d0 <= d1;
        const double xlo = cx->viewLo[0], xhi = cx->viewHi[0], ylo = cx->viewLo[1], yhi = cx->viewHi[1];
        // Maps a value to 0 to 255 between two limits, which may be reversed because both signs
        // then cancel: limits 10 and 0 turn 2.5 into 191.25. Equal limits give 0 instead of a
        // division by zero.
        auto scale = [](double v, double lo, double hi) {
            return hi == lo ? 0.0 : std::clamp((v - lo) * 255.0 / (hi - lo), 0.0, 255.0);
        };
        std::uint64_t lastCheck = qor::os::MonotonicMilliseconds();
        // Buffers with one entry per group, allocated once and refilled for each row.
        std::vector<double> top(static_cast<std::size_t>(groups));
        std::vector<POINT> tp(static_cast<std::size_t>(groups)), bp(static_cast<std::size_t>(groups));
        std::vector<double> gx(static_cast<std::size_t>(groups));
        for (std::int64_t plane = p0; plane < p1; ++plane) {
            for (int k = 0; k < rows; ++k) {
                // The mouse is polled only when more than 100 ms have passed since the last check,
                // which keeps the kernel call out of most row passes.
                if ((flags & AREA_PAINT_SCREEN) && qor::os::MonotonicMilliseconds() - lastCheck > 100) {
                    lastCheck = qor::os::MonotonicMilliseconds();
                    if (MouseButtonWaiting()) {
                        if (unfinished) *unfinished = 1;
                        return kOk;
                    }
                }
                // The counter k goes from far to near, and r is the data row that belongs there.
                const int r = forward ? k : rows - 1 - k;
                const float* v = nullptr;
                std::int32_t count = 0;
                if (!BlockFloats(data, plane * rows + r, v, count)) return kFail;
                // Starts from minus infinity so that the first real value replaces it. A group
                // that receives no value, as in a short block, is later clamped to the bottom of
                // the view.
                std::fill(top.begin(), top.end(), -HUGE_VAL);
                for (int c = 0; c < cols && c < count; ++c) {
                    // The running maximum is the first argument: std::max returns it when the
                    // comparison is false, so a NaN in the data does not get in.
                    double& t = top[std::size_t(groupOf[std::size_t(c)])];
                    t = std::max(t, double(v[c]));
                }
                const double y = AxisValue(data, n - 2, r);
                for (int g = 0; g < groups; ++g) {
                    // A merged group is placed at the coordinate of its first column.
                    const double x = AxisValue(data, n - 1, groupStart[std::size_t(g)]);
                    const double value = std::clamp(top[std::size_t(g)], zmin, zmax);
                    int px, py;
                    cx->ProjectPoint(x, y, value, &px, &py, nullptr);
                    tp[std::size_t(g)] = POINT{px - left_, py - top_};
                    cx->ProjectPoint(x, y, base, &px, &py, nullptr);
                    bp[std::size_t(g)] = POINT{px - left_, py - top_};
                    // Stores the clamped value back, because the gradation below interpolates
                    // between these entries.
                    top[std::size_t(g)] = value;
                    gx[std::size_t(g)] = x;
                }
                // the strip between consecutive groups, column by column
                for (int g = 0; g + 1 < groups || (groups == 1 && g == 0); ++g) {
                    // With a single group both ends are the same point, so the strip shrinks to
                    // one pixel column instead of vanishing.
                    const int g1 = std::min(g + 1, groups - 1);
                    const POINT a = tp[std::size_t(g)], b = tp[std::size_t(g1)];
                    const POINT ab = bp[std::size_t(g)], bb = bp[std::size_t(g1)];
                    const int xa = a.x, xb = b.x;
                    // only the picture's columns (a strip of a zoomed view may reach far outside)
                    const int from = std::max(std::min(xa, xb), 0),
                              to = std::min(std::max(xa, xb), pic->width - 1);
                    for (int x = from; x <= to; ++x) {
                        // Share of the way from one group to the next. Coinciding ends give 0 and
                        // avoid the division.
                        const double f = xb == xa ? 0.0 : double(x - xa) / (xb - xa);
                        const int yt = int(std::lround(a.y + (b.y - a.y) * f));
                        const int yb = int(std::lround(ab.y + (bb.y - ab.y) * f));
                        // Bit 0 turns the filled surface on. Without it only the outline is drawn,
                        // and rows behind remain visible through it.
                        if (mode_ & 1) {
                            std::uint8_t colour[3] = {fill[0], fill[1], fill[2]};
                            // Averages the positions along the chosen axes into one palette entry:
                            // an x position of 51 and a z position of 153 give entry 102. With
                            // none of the three bits set, the brush colour is used and parts would
                            // be 0.
                            if (mode_ & 0xE) {
                                double sum = 0;
                                int parts = 0;
                                const double val =
                                    top[std::size_t(g)] + (top[std::size_t(g1)] - top[std::size_t(g)]) * f;
                                const double xv =
                                    gx[std::size_t(g)] + (gx[std::size_t(g1)] - gx[std::size_t(g)]) * f;
                                if (mode_ & 0x2) sum += scale(xv, xlo, xhi), ++parts;
                                if (mode_ & 0x4) sum += scale(y, ylo, yhi), ++parts;
                                if (mode_ & 0x8) sum += scale(val, zmin, zmax), ++parts;
                                const int entry = std::clamp(int(sum / parts), 0, 255);
                                std::memcpy(colour, pic->colors[entry], 3);
                            }
                            // A value below the base has its top end lower on the screen, and
                            // Column draws nothing if its ends are reversed, hence min and max.
                            Column(x, std::min(yt, yb), std::max(yt, yb), colour);
                        }
                        // Only the two outer ends of a row get a vertical line down to the base,
                        // which closes the outline of the strip.
                        const bool edge = (g == 0 && x == xa) || (g1 == groups - 1 && x == xb);
                        // With a null pen the upper border pixel takes the fill colour; without a
                        // fill as well, nothing is painted here.
                        const std::uint8_t* o = nullPen ? fill : outline;
                        if (!nullPen || (mode_ & 1)) {
                            Pixel(x, yt, o);
                            if (edge) Column(x, std::min(yt, yb), std::max(yt, yb), o);
                        }
                    }
                    // the connecting segment of the top edge
                    if (!nullPen) Line(a.x, a.y, b.x, b.y, outline);
                    if (groups == 1) break;
                }
            }
        }
        pic->drawn = 1;
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    Record12 brush_;
    // Bit 0 selects the surface and the bits 0x2, 0x4 and 0x8 the gradation along x, y and z. The
    // default has z gradation set but draws lines, so the gradation shows only once the surface is
    // switched on.
    std::uint32_t mode_ = 8;

private:
    static constexpr std::uint8_t kBlack[3] = {0, 0, 0};
    // Clips, then turns the row around because the bitmap is stored bottom first.
    void Pixel(int x, int y, const std::uint8_t* c) {
        if (x < 0 || y < 0 || x >= pic_->width || y >= pic_->height) return;
        std::memcpy(pic_->Row(pic_->height - 1 - y) + 3 * x, c, 3);
    }
    // Both ends are included and clipped to the picture; y0 must not be greater than y1.
    void Column(int x, int y0, int y1, const std::uint8_t* c) {
        if (x < 0 || x >= pic_->width) return;
        for (int y = std::max(y0, 0); y <= std::min(y1, pic_->height - 1); ++y)
            std::memcpy(pic_->Row(pic_->height - 1 - y) + 3 * x, c, 3);
    }
    // A one-pixel line, clipped to the picture first.
    void Line(int x0, int y0, int x1, int y1, const std::uint8_t* c) {
        // Clips by parameter: t0 and t1 are the shares of the line at which it enters and leaves
        // the picture. At width 100, a line from x = -50 to 50 gets t0 = 0.5 from the left border
        // and is drawn from x = 0. This bounds the number of steps for end points far outside.
        double t0 = 0, t1 = 1;
        const double dx = x1 - x0, dy = y1 - y0;
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {double(x0), double(pic_->width - 1 - x0), double(y0),
                             double(pic_->height - 1 - y0)};
        for (int i = 0; i < 4; ++i) {
            // The line runs parallel to this border, so it is either entirely outside or not
            // limited by it.
            if (p[i] == 0) {
                if (q[i] < 0) return;
            } else {
                const double r = q[i] / p[i];
                if (p[i] < 0)
                    t0 = std::max(t0, r);
                else
                    t1 = std::min(t1, r);
            }
        }
        if (t0 > t1) return;
        const double ax = x0 + dx * t0, ay = y0 + dy * t0, bx = x0 + dx * t1, by = y0 + dy * t1;
        // Steps along the longer direction, so consecutive points are at most one pixel apart. A
        // line of zero length still draws one pixel.
        const int steps = int(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay))));
        for (int i = 0; i <= steps; ++i) {
            const double f = steps ? double(i) / steps : 0;
            Pixel(int(std::lround(ax + (bx - ax) * f)), int(std::lround(ay + (by - ay) * f)), c);
        }
    }
    PaintBitmap* pic_ = nullptr;
    int left_ = 0, top_ = 0;
};

// ---- imposition --------------------------------------------------------------------------------
class ImpositionPainter : public PainterBase {
public:
    ImpositionPainter() {
        font_ = TimesFont(-14);
        sdk::Kernel()->RegisterParam(this, "Font", &font_, PARAM_LOGFONT, 1);
        sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
    }
    // Unlike the image painters, this one ignores the number of dimensions; only a ready picture
    // changes the flags.
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject* data, IQorObject*) override {
        if (f) *f = HasPicture(data) ? 0x4748 : 0x474A;
        return kOk;
    }
    // Paints the images of the source area into this area's bitmap by calling the source's own
    // painters with this area's drawing context, so the data land at this area's coordinates. It
    // does nothing unless mode bit 0x10 is set.
    HResult Render(std::uint32_t flags, DcHandle h, void* picture, Rect* rect, IQorObject*, void* drawing,
                   IQorObject* area, std::int32_t* unfinished) override {
        auto* pic = static_cast<PaintBitmap*>(picture);
        static bool rendering = false; // two areas that impose each other must not recurse
        // The flag is static and so shared by all instances; a nested call returns kOk and the
        // outer one carries on.
        if (!(mode_ & 0x10) || !pic || rendering) return kOk;
        IQorObject* source = Source(area);
        if (!source) return kFail;
        // A copy of the list is walked, so the loop does not depend on the kernel's vector while
        // other painters run.
        std::vector<IQorObject*> children;
        std::vector<IQorObject*>* list = nullptr;
        if (Succeeded(sdk::Kernel()->GetParam(source, "Children", &list, PARAM_OBJECT_LIST | PARAM_ARRAY,
                                              nullptr, nullptr, 0)) &&
            list)
            children = *list;
        if (children.empty()) { // an area without its painter list: its image painter
            IQorObject* image = nullptr;
            if (Succeeded(
                    sdk::Kernel()->LookupObject("Painter.Image", nullptr, nullptr, &image, source, nullptr)))
                children.push_back(image);
        }
        rendering = true;
        for (IQorObject* data : SourceData(source)) {
            std::vector<std::int32_t> s;
            if (!Dims(data, s) || s.size() != 2) continue;
            double tl[5] = {}, br[5] = {};
            void* sourceDrawing = nullptr;
            // The limits come from the source area, so an imposed image keeps the intensity range
            // it has there.
            const bool haveScale = Succeeded(AreaOf(source)->GetDataScale(data, tl, br, &sourceDrawing));
            for (IQorObject* o : children) {
                // The source may hold this very painter, which must not call itself.
                if (!o || o == this) continue;
                auto* p = static_cast<IQorPainter*>(o);
                std::uint32_t f = 0;
                p->GetPaintInfo(&f, 2, data, source);
                // Painters that do not render into a bitmap are left out.
                if (!(f & PAINT_RENDER)) continue;
                if (haveScale) {
                    // Must come directly before Render, because ImagePainter uses the range for
                    // one call only.
                    const double z[2] = {tl[2], br[2]};
                    p->SetRange(z, 2);
                }
                // The painter runs with the overlay mark cleared, and the former value is put back
                // afterwards because the bitmap belongs to the caller.
                const std::int32_t overlay = pic->overlay;
                pic->overlay = 0;
                p->Render(flags, h, pic, rect, data, drawing, area, unfinished);
                pic->overlay = overlay;
            }
        }
        // Each path after the flag was set has to arrive here. A return added inside the loop
        // would leave the flag on and stop imposition in all areas.
        rendering = false;
        return kOk;
    }
    HResult Draw(std::uint32_t, DcHandle h, Rect* plot, IQorObject*, void* drawing, IQorObject* area,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        IHostKernel* k = sdk::Kernel();
        if (mode_ == 0) {
            k->LinkObjects(area, nullptr, 2);
            return kOk;
        }
        if (!dc || !cx || !plot) return kFail;
        IQorObject* source = Source(area);
        if (!source) return kFail;
        for (IQorObject* data : SourceData(source)) {
            Axis ax, ay;
            // Both named axes are required; the first data object without them ends the drawing
            // with an error, after earlier ones have been drawn.
            if (!FindAxis(data, "X", ax) || !FindAxis(data, "Y", ay)) return kFail;
            k->LinkObjects(area, source, 0);
            // Remembers the source by id, so that Source can find it again when this area itself
            // becomes the active one.
            k->GetObjectInfo(source, &sourceId_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            LOGPEN pen;
            // Black and one unit wide is the fallback when the source has no style for the data.
            pen.lopnColor = 0;
            pen.lopnWidth.x = pen.lopnWidth.y = 1;
            DataStyle(source, data, &pen, nullptr);
            LOGFONT font = font_;
            // Labels take the colour of the data's pen, so they match the lines and points drawn
            // with it.
            COLORREF text = pen.lopnColor;
            cx->SelectTools(&pen, &font, &text, nullptr);
            dc->SetBkMode(ui::TRANSPARENT);
            DrawOne(*dc, *cx, *plot, data, ax, ay);
        }
        return kOk;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    LOGFONT font_;
    // Bits: 0x1 limits, 0x2 points, 0x4 name, 0x8 index, 0x10 images. Draw handles the first four,
    // Render the last.
    std::uint32_t mode_ = 0;

private:
    // Where a named axis was found: the dimension, which of its descriptions matched, the number
    // of points and the end values.
    struct Axis {
        int axis = -1, variant = 0, count = 1;
        double first = 0, last = 0;
    };
    // The first axis named `name` (any of its descriptions, case ignored).
    static bool FindAxis(IQorObject* data, const char* name, Axis& out) {
        std::vector<std::int32_t> s;
        if (!Dims(data, s)) return false;
        const int n = int(s.size());
        // Runs one past the last dimension on purpose: the axis with number n belongs to no
        // dimension and counts as a single point.
        for (int a = 0; a <= n; ++a)
            for (int v = 0; v < 32; ++v) {
                const void* values = nullptr;
                std::int32_t count = 0;
                const char *title = nullptr, *axisName = nullptr, *unit = nullptr;
                // The first missing description ends the search on this axis and moves on to the
                // next; 32 is an upper bound.
                if (Failed(AsMatrix(data)->GetAxis(a, &values, &count, &title, &axisName, &unit, v, 9)))
                    break;
                // Compares the length and the first letter, which is a full comparison for the
                // one-letter names passed here: "x" matches "X", "X1" does not.
                if (!axisName || std::strlen(axisName) != std::strlen(name) ||
                    qor::os::AsciiLower(axisName[0]) != qor::os::AsciiLower(name[0]))
                    continue;
                out.axis = a, out.variant = v;
                out.count = a < n ? s[std::size_t(a)] : 1;
                AsMatrix(data)->GetAxisRange(a, &out.first, &out.last, v, 9);
                return true;
            }
        return false;
    }
    // Starts from the first value of the axis, so there is a defined result even if the call
    // writes nothing.
    static double AxisAt(IQorObject* data, const Axis& a, int i) {
        double v = a.first;
        AsMatrix(data)->GetAxisValue(a.axis, i, &v, a.variant, 9);
        return v;
    }
    // The area whose data are drawn over this one.
    IQorObject* Source(IQorObject* area) {
        IHostKernel* k = sdk::Kernel();
        IQorObject* active = nullptr;
        k->GetActiveArea(&active, nullptr);
        // The active area is preferred. When this area is the active one, the id stored by the
        // last Draw leads back to the earlier source; until there is one, the result is null.
        if (active && active != area) return active;
        if (sourceId_ <= 0) return nullptr;
        IQorObject* found = nullptr;
        if (Failed(k->LookupObject("Area", nullptr, &sourceId_, &found, nullptr, nullptr))) return nullptr;
        // An area must not become its own source, so a match with itself counts as not found.
        return found != area ? found : nullptr;
    }
    // An area in overlay mode contributes all its data objects, any other only its active one.
    // Failures give an empty list, and the callers then draw nothing.
    static std::vector<IQorObject*> SourceData(IQorObject* source) {
        std::vector<IQorObject*> out;
        std::uint32_t* funcMode = nullptr;
        AreaOf(source)->GetAreaState(&funcMode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
        if (funcMode && (*funcMode & DISPLAY_MODE_MASK) == DISPLAY_OVERLAY) {
            IQorObject** list = nullptr;
            std::int32_t count = 0;
            if (Succeeded(AreaOf(source)->GetDataList(&list, &count)) && list) out.assign(list, list + count);
        } else {
            IQorObject* data = nullptr;
            if (Succeeded(AreaOf(source)->GetActiveData(&data)) && data) out.push_back(data);
        }
        return out;
    }
    void DrawOne(ui::DC& dc, CAreaDrawContext& cx, const RECT& plot, IQorObject* data, const Axis& ax,
                 const Axis& ay) {
        // If X and Y are descriptions of the same dimension, the data is a list of points and one
        // index gives both coordinates. Otherwise the two dimensions span a grid.
        const bool list = ax.axis == ay.axis;
        auto map = [&](double x, double y) {
            int px = 0, py = 0;
            cx.DataToDevice(x, y, &px, &py);
            return POINT{px, py};
        };
        if (mode_ & 0x1) {
            if (list) {
                std::vector<POINT> pts;
                for (int i = 0; i < ax.count; ++i)
                    pts.push_back(map(AxisAt(data, ax, i), AxisAt(data, ay, i)));
                // A point list shows its limits as a path through the points, which needs at least
                // two of them.
                if (pts.size() > 1) dc.Polyline(pts.data(), int(pts.size()));
            } else {
                const POINT a = map(ax.first, ay.first), b = map(ax.last, ay.last);
                // The first corner is repeated at the end because Polyline does not close the
                // figure.
                const POINT q[5] = {a, {b.x, a.y}, b, {a.x, b.y}, a};
                dc.Polyline(q, 5);
            }
        }
        const auto w = dc.GetTextExtent("W");
        // Labels start half a "W" to the right of the point and are centred on its height. For a
        // grid with a single row they start to the left instead and sit a full text height higher,
        // so they end at the level of the point.
        int ox = w.cx / 2, oy = w.cy / 2;
        if (ay.count == 1 && !list) ox = -ox, oy *= 2;
        std::vector<POINT> drawn;
        // A list is walked once with i as the index of both axes; a grid visits each row and
        // column pair.
        const int ny = list ? 1 : ay.count;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < ax.count; ++i) {
                const POINT p = map(AxisAt(data, ax, i), AxisAt(data, ay, list ? i : j));
                drawn.push_back(p);
                if (mode_ & 0x2) {
                    // LineTo leaves out its end point, so + 3 makes the cross reach two pixels to
                    // each side.
                    dc.MoveTo(p.x - 2, p.y), dc.LineTo(p.x + 3, p.y);
                    dc.MoveTo(p.x, p.y - 2), dc.LineTo(p.x, p.y + 3);
                }
                // Numbers count from 1. Lists, single rows and single columns need one number; a
                // full grid shows row and column, so j = 0, i = 2 reads "1:3".
                if (mode_ & 0x8) {
                    char buf[32];
                    if (!list && ay.count == 1)
                        std::snprintf(buf, sizeof buf, "%i", i + 1);
                    else if (list)
                        std::snprintf(buf, sizeof buf, "%i", i + 1);
                    else if (ax.count == 1)
                        std::snprintf(buf, sizeof buf, "%i", j + 1);
                    else
                        std::snprintf(buf, sizeof buf, "%i:%i", j + 1, i + 1);
                    dc.SetTextAlign(ui::TA_LEFT | ui::TA_TOP);
                    dc.TextOut(p.x + ox, p.y - oy, buf);
                }
            }
        // The name goes to the right of the rightmost point, at the mean height of all points,
        // whether or not the points themselves are shown.
        if ((mode_ & 0x4) && !drawn.empty()) {
            const char* title = nullptr;
            sdk::Kernel()->GetObjectInfo(data, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
            const std::string text = title ? title : "";
            int right = drawn[0].x;
            double ysum = 0;
            for (const POINT& p : drawn)
                right = std::max<int>(right, p.x), ysum += p.y;
            const auto ext = dc.GetTextExtent(text);
            int x = right + std::abs(ox);
            // Keeps the name inside the plot: it is pulled back from the right border and, below,
            // not allowed above the top one.
            if (x + ext.cx > plot.right) x = plot.right - ext.cx;
            int y = int(ysum / double(drawn.size())) - ext.cy / 2;
            y = std::max<int>(y, plot.top);
            dc.SetTextAlign(ui::TA_LEFT | ui::TA_TOP);
            dc.TextOut(x, y, text);
        }
    }

    // Id of the last source drawn, set by Draw and read by Source; 0 means that there is none yet.
    std::int32_t sourceId_ = 0;
};

// ---- dialogs ------------------------------------------------------------------------------------
class ImageDialog : public PainterDialog {
public:
    ImageDialog(ImagePainter& p, QWidget* parent) : PainterDialog(&p, kDlgImage, "Image", parent), p_(p) {}

protected:
    void Exchange(ui::DataExchange& dx) override {
        Pick(dx, 1060, kPickActiveColour, nullptr);
        // The radio index and the mode are the same number, so 2 selects Columns and sets the bit
        // for blending between columns. The clamp keeps a mode outside 0 to 3 from selecting a
        // button that does not exist.
        int mode = std::clamp(p_.mode_, 0, 3);
        dx.Radio(1062, mode);
        // A negative index means that no button is chosen, and the mode then stays as it was.
        if (dx.saving() && mode >= 0) p_.mode_ = mode;
    }

private:
    ImagePainter& p_;
};

class Image3DDialog : public PainterDialog {
public:
    Image3DDialog(Image3DPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgImage3D, "Image3D", parent), p_(p) {}

protected:
    void Exchange(ui::DataExchange& dx) override {
        Pick(dx, 1060, kPickActivePen, nullptr);
        PickBrush(dx, 1061, p_.brush_);
        int surface = (p_.mode_ & 1) ? 1 : 0;
        dx.Radio(1074, surface);
        // Replaces bit 0 alone, so the gradation bits in the same word are kept; the three calls
        // below change those one at a time.
        if (dx.saving() && surface >= 0) p_.mode_ = (p_.mode_ & ~1u) | std::uint32_t(surface);
        CheckBit(dx, 1071, p_.mode_, 0x2);
        CheckBit(dx, 1072, p_.mode_, 0x4);
        CheckBit(dx, 1073, p_.mode_, 0x8);
    }

private:
    Image3DPainter& p_;
};

class ImpositionDialog : public PainterDialog {
public:
    ImpositionDialog(ImpositionPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgImposition, "Imposition", parent), p_(p) {}

protected:
    void Exchange(ui::DataExchange& dx) override {
        CheckBit(dx, 1063, p_.mode_, 0x1);
        CheckBit(dx, 1064, p_.mode_, 0x2);
        CheckBit(dx, 1065, p_.mode_, 0x4);
        CheckBit(dx, 1066, p_.mode_, 0x8);
        CheckBit(dx, 1068, p_.mode_, 0x10);
        Pick(dx, 1067, kPickFont, &p_.font_);
        // Comes last so that the update finds the new mode and font already in place.
        if (dx.saving()) sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
    }

private:
    ImpositionPainter& p_;
};

// Defined down here because ShowPainterDialog constructs the dialog and needs its complete class,
// which in turn needs the complete painter. The result is kOk whether the dialog ends with OK or
// Cancel.
HResult ImagePainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<ImageDialog>(*this, parent);
}
HResult Image3DPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<Image3DDialog>(*this, parent);
}
HResult ImpositionPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<ImpositionDialog>(*this, parent);
}

} // namespace

IQorObject* MakeImage() {
    return sdk::Make<ImagePainter>();
}
IQorObject* MakeImage3D() {
    return sdk::Make<Image3DPainter>();
}
IQorObject* MakeImposition() {
    return sdk::Make<ImpositionPainter>();
}

} // namespace qor::painters
