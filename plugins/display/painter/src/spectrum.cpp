// Spectrum painters: one-dimensional curves as lines, points or bars ("Painter.Spectrum") and
// spectral images in a 1-D view, as the band between their lowest and highest spectrum with the
// spectra over it ("Painter.SpectralImage").
#include <cmath>
#include <cstdint>

#include "dialogs.h"
#include "qor/os/clock.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// ---- spectrum --------------------------------------------------------------------------------
class SpectrumPainter : public PainterBase {
public:
    SpectrumPainter() {
        sdk::Kernel()->RegisterParam(this, "Option", &option_, PARAM_UINT32, 1);
        sdk::Kernel()->RegisterParam(this, "Size", &size_, PARAM_UINT32, 1);
    }
    // The mask is non-zero only for data with exactly one dimension. SpectralImagePainter answers
    // non-zero from two dimensions up, so no data object is offered to both painters.
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        if (f) *f = dims == 1 ? 0x2744 : 0;
        return kOk;
    }
    // Only the first value is used: it becomes a multiplier on the heights of the next Draw. A
    // null pointer or a zero count leaves the current factor alone and still reports success.
    HResult SetRange(const double* values, std::int32_t count) override {
        if (count && values) factor_ = values[0];
        return kOk;
    }
    // Fetches the pen and style, then treats each block of the data as one curve: its points go to
    // device coordinates first and are then joined, marked or turned into bars. Style 0 is lines,
    // 1 is points, and everything else is bars.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect*, IQorObject* data, void* drawing, IQorObject* area,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        LOGPEN pen;
        std::uint32_t* opt = nullptr;
        if (!dc || !cx || !DataStyle(area, data, &pen, &opt)) return kFail;
        // Bit 0x1000 makes the painter's own low 12 bits win over the option word kept with the
        // data. With option_ 0x1002 the curve is drawn as bars whatever the data says; with 0x0002
        // the data's word decides.
        if (option_ & 0x1000)
            style_ = option_ & 0xFFF;
        else if (opt)
            style_ = *opt & 0xFFF;
        const COLORREF colour = pen.lopnColor;
        LOGBRUSH brush;
        brush.lbColor = colour;
        // Only points need a brush, since Ellipse fills its inside. It takes the pen's colour so
        // that a marker looks solid.
        cx->SelectTools(&pen, nullptr, nullptr, style_ == 1 ? &brush : nullptr);
        // Shared by all spectrum painters: the device length of 1000 units at the last draw that
        // had flag 0x100. Draws without the flag use it to scale markers to their own resolution.
        static int screenPpi = 1;
        if (flags & 0x100) {
            int v = 0;
            cx->ToDevicePixels(1000, &v);
            screenPpi = std::max(v, 1);
        }
        int target = 0;
        cx->ToDevicePixels(1000, &target);
        // With a stored length of 40 and a target of 240, size 3 becomes 3 * 240 / 40 = 18 pixels.
        // In a draw that has just stored the length the two are normally equal and the radius is
        // simply size_. The cap of 100 bounds the marker on very fine devices.
        const int radius = std::min<int>(int(size_) * target / std::max(screenPpi, 1), 100);
        int baseX = 0, baseline = 0;
        // Bars stand on the device height of data value 0; the x result is not needed.
        cx->DataToDevice(0, 0, &baseX, &baseline);
        std::vector<std::int32_t> sizes;
        if (!Dims(data, sizes)) return kFail;
        const int last = int(sizes.size()) - 1;
        std::uint8_t* palette = nullptr;
        // The palette is optional: without one, bars are outlined but not filled.
        const bool havePalette = Succeeded(AreaOf(area)->GetPalette(nullptr, &palette, nullptr)) && palette;
        std::vector<POINT> pts;
        // There is no row count to test; the loop ends when BlockFloats has no further block. The
        // point buffer is reused from row to row.
        for (std::int64_t row = 0;; ++row) {
            const float* v = nullptr;
            std::int32_t count = 0;
            if (!BlockFloats(data, row, v, count)) break;
            pts.resize(std::size_t(count));
            for (int i = 0; i < count; ++i) {
                int px, py;
                cx->DataToDevice(AxisValue(data, last, i), double(v[i]) * factor_, &px, &py);
                pts[std::size_t(i)] = POINT{px, py};
            }
            if (style_ == 0) {
                if (count > 0) dc->Polyline(pts.data(), count);
            } else if (style_ == 1) {
                for (auto& p : pts) {
                    // Size 0 asks for a one-unit tick. A radius of 0 with a larger size comes from
                    // the integer division, for example 1 * 20 / 40, and falls back to a single
                    // pixel so the point doesn't vanish. The + 1 makes the ellipse's box 2 *
                    // radius + 1 wide, which centres it on the point.
                    if (size_ == 0)
                        dc->MoveTo(p.x, p.y), dc->LineTo(p.x, p.y + 1);
                    else if (radius > 0)
                        dc->Ellipse(p.x - radius, p.y - radius, p.x + radius + 1, p.y + radius + 1);
                    else
                        dc->SetPixel(p.x, p.y, pen.lopnColor);
                }
            } else {
                for (int i = 0; i < count; ++i) {
                    // Each bar reaches halfway to its neighbours; an end point mirrors its only
                    // neighbour. Points at x = 10, 20, 40 give bars 5 to 15, 15 to 30 and 30 to
                    // 50, so adjacent bars share an edge. A lone point pretends to have neighbours
                    // one pixel away.
                    const int prev = i > 0 ? pts[std::size_t(i - 1)].x
                                           : (count > 1 ? 2 * pts[0].x - pts[1].x : pts[0].x - 1);
                    const int next = i + 1 < count
                                         ? pts[std::size_t(i + 1)].x
                                         : (count > 1 ? 2 * pts[std::size_t(i)].x - pts[std::size_t(i - 1)].x
                                                      : pts[0].x + 1);
                    const int l = (prev + pts[std::size_t(i)].x) / 2, r = (pts[std::size_t(i)].x + next) / 2;
                    const int y = pts[std::size_t(i)].y;
                    if (havePalette) {
                        // Colours start at entry 1 and wrap at 256, and the last bar repeats the
                        // entry of the one before it: four bars use 1, 2, 3, 3.
                        const int entry = (i + 1 == count && i > 0) ? (i % 256) : ((i + 1) % 256);
                        const std::uint8_t* e = palette + 4 * entry;
                        // Palette entries are four bytes with blue first, while a COLORREF holds
                        // red in its lowest byte, hence the reversed order.
                        const COLORREF fill = COLORREF(e[2]) | COLORREF(e[1]) << 8 | COLORREF(e[0]) << 16;
                        // A value below zero puts y under the baseline, and a descending axis puts
                        // l right of r, so the corners are sorted first.
                        dc->FillSolidRect(RECT{std::min(l, r), std::min(y, baseline), std::max(l, r),
                                               std::max(y, baseline)},
                                          fill);
                    }
                    // The outline follows the fill, which would otherwise cover it.
                    dc->MoveTo(l, baseline);
                    dc->LineTo(l, y);
                    dc->LineTo(r, y);
                    dc->LineTo(r, baseline);
                    dc->LineTo(l, baseline);
                }
            }
        }
        // The factor holds for one draw only; SetRange has to be called again before the next one
        // that needs scaling.
        factor_ = 1.0;
        return kOk;
    }

    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    // Public because SpectrumDialog reads and writes them. In option_ the low 12 bits are the
    // style and 0x1000 says that this style overrides the data's.
    std::uint32_t option_ = 0, size_ = 1;

private:
    std::uint32_t style_ = 0;
    double factor_ = 1.0;
};

// ---- spectral image ----------------------------------------------------------------------------
class SpectralImagePainter : public PainterBase {
public:
    SpectralImagePainter() {
        // The record holds brush style, colour and hatch in that order. As a COLORREF, 0xB0FFFF is
        // full red and green with less blue, a pale yellow.
        brush_.v[0] = 0, brush_.v[1] = 0xB0FFFF;
        sdk::Kernel()->RegisterParam(this, "Brush", &brush_, PARAM_RECORD12, 1);
        sdk::Kernel()->RegisterParam(this, "Mode", &mode_, PARAM_INT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t dims, IQorObject*, IQorObject*) override {
        if (f) *f = dims >= 2 ? 0x2744 : 0;
        return kOk;
    }
    // Draws one spectrum if a frame is selected. Otherwise it refreshes the cached envelope if
    // needed, fills the band between its edges and, depending on mode_, draws the single spectra
    // over it within a time limit or until the user interrupts.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect*, IQorObject* data, void* drawing, IQorObject* area,
                 std::int32_t* unfinished) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        LOGPEN pen;
        if (!dc || !cx || !DataStyle(area, data, &pen, nullptr)) return kFail;
        LOGBRUSH brush;
        brush.lbStyle = os::UINT(brush_.v[0]), brush.lbColor = COLORREF(brush_.v[1]),
        brush.lbHatch = os::DWORD(brush_.v[2]);
        cx->SelectTools(&pen, nullptr, nullptr, &brush);
        std::vector<std::int32_t> sizes;
        if (!Dims(data, sizes)) return kFail;
        const int last = int(sizes.size()) - 1;
        // Draws one block as a polyline and returns false if the block doesn't exist. An empty
        // block draws nothing but counts as present.
        auto line = [&](std::int64_t row) {
            const float* v = nullptr;
            std::int32_t count = 0;
            if (!BlockFloats(data, row, v, count)) return false;
            std::vector<POINT> pts(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                cx->DataToDevice(AxisValue(data, last, i), v[i], &pts[std::size_t(i)].x,
                                 &pts[std::size_t(i)].y);
            if (count) dc->Polyline(pts.data(), count);
            return true;
        };
        // A frame number of zero or more selects a single spectrum; neither the band nor the cache
        // is touched then.
        if (cx->currentFrame >= 0) {
            line(cx->currentFrame);
            return kOk;
        }
        std::int32_t id = 0;
        sdk::Kernel()->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        InfoBlock* info = nullptr;
        data->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
        const std::int32_t counter = info ? info->words[0] : 0;
        // Scanning all blocks is costly, so the envelope is kept between draws. It is rebuilt when
        // another object is drawn or the first info word has changed. An object without an info
        // block counts as 0 there.
        if (lo_.empty() || id != id_ || counter != counter_) {
            lo_.clear(), hi_.clear();
            rows_ = 0;
            for (std::int64_t row = 0;; ++row) {
                const float* v = nullptr;
                std::int32_t count = 0;
                if (!BlockFloats(data, row, v, count)) break;
                if (row == 0) {
                    lo_.assign(v, v + count), hi_.assign(v, v + count);
                } else {
                    // The first row fixes the envelope's length; extra points of longer rows are
                    // ignored. One test can exclude the other because lo_ never exceeds hi_: a
                    // value below the minimum can't also be above the maximum.
                    for (int i = 0; i < count && i < int(lo_.size()); ++i) {
                        if (v[i] < lo_[std::size_t(i)])
                            lo_[std::size_t(i)] = v[i];
                        else if (v[i] > hi_[std::size_t(i)])
                            hi_[std::size_t(i)] = v[i];
                    }
                }
                ++rows_;
            }
            id_ = id, counter_ = counter;
        }
        const RECT& R = cx->plot;
        const bool flipped = cx->viewLo[1] < cx->viewHi[1]; // y grows downwards on the screen
        // The band is the upper edge left to right, then the lower edge back. Each edge is cut
        // where it leaves the plot (plus a 100-pixel border) at the interpolated height, so a deep
        // zoom keeps the slope of the segment that crosses the plot; vertices of one edge that fall
        // on the same pixel column keep the outermost height of that edge. The two edges are never
        // merged with each other at the turn.
        const double left = R.left - 100, right = R.right + 100;
        std::vector<POINT> poly;
        auto edge = [&](const std::vector<float>& values, bool upper, bool backwards) {
            // Decides which way is outermost for this edge: when true, the smaller device y wins
            // in a shared pixel column, otherwise the larger. A flipped view swaps the choice for
            // both edges.
            const bool up = upper != flipped;
            const std::size_t first = poly.size();
            auto put = [&](double x, double y) {
                // Only the stored vertex is clamped in height. The interpolation below works on
                // the unclamped ends, so clamping doesn't bend the slope.
                const POINT p{int(std::lround(x)),
                              std::clamp<int>(int(std::lround(y)), R.top - 100, R.bottom + 100)};
                if (poly.size() > first && poly.back().x == p.x) {
                    poly.back().y =
                        up ? std::min<int>(poly.back().y, p.y) : std::max<int>(poly.back().y, p.y);
                    return;
                }
                poly.push_back(p);
            };
            const int n = int(values.size());
            bool havePrev = false;
            double qx = 0, qy = 0;
            for (int k = 0; k < n; ++k) {
                const int i = backwards ? n - 1 - k : k;
                int ix = 0, iy = 0;
                cx->DataToDevice(AxisValue(data, last, i), values[std::size_t(i)], &ix, &iy);
                const double x = ix, y = iy;
                if (havePrev) {
                    // the crossings of the segment with the two borders, in the order met
                    const double borders[2] = {qx < x ? left : right, qx < x ? right : left};
                    for (double b : borders)
                        if ((qx < b && b < x) || (x < b && b < qx))
                            put(b, qy + (y - qy) * (b - qx) / (x - qx));
                }
                if (x >= left && x <= right) put(x, y);
                // Points outside the borders are remembered too, since the next segment may enter
                // the plot from there.
                havePrev = true, qx = x, qy = y;
            }
        };
        // The opposite directions make one closed outline; with both edges running the same way
        // the polygon would cross itself.
        edge(hi_, true, false);
        edge(lo_, false, true);
        if (poly.size() >= 2) dc->Polygon(poly.data(), int(poly.size()));
        // Mode 1 draws as many spectra as fit into about 200 ms, mode 2 draws all of them but can
        // be interrupted, and any other mode leaves the band alone. The clock starts here, so the
        // time spent on the band doesn't count.
        if (mode_ == 1 || mode_ == 2) {
            const std::uint64_t start = qor::os::MonotonicMilliseconds();
            std::int64_t drawn = 0;
            for (std::int64_t row = 0; row < rows_; ++row) {
                const double ms = double(qor::os::MonotonicMilliseconds() - start);
                if (mode_ == 1) {
                    if (ms > 200) break;
                    // After 100 ms rows are skipped so that the position keeps pace with the time
                    // used. With 1000 rows, 50 drawn and 120 ms gone, ahead is 1000 * 50 * 120 /
                    // (200 * 51) = 588, and drawing goes on there. It only moves forward and stops
                    // at the last row.
                    if (ms > 100 && drawn > 0) {
                        // spread the spectra that still fit over the whole set
                        const auto ahead =
                            std::int64_t(double(rows_) * double(drawn) * ms / (200.0 * double(drawn + 1)));
                        if (ahead > row) row = std::min(ahead, rows_ - 1);
                    }
                } else if (ms > 200 && (flags & AREA_PAINT_SCREEN) && MouseButtonWaiting()) {
                    // Only a screen draw that has run for over 200 ms gives way to a waiting mouse
                    // button; other targets get every spectrum. The caller learns through this
                    // flag that the picture is incomplete.
                    if (unfinished) *unfinished = 1;
                    break;
                }
                line(row);
                ++drawn;
            }
        }
        return kOk;
    }

    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    Record12 brush_;
    std::int32_t mode_ = 0;

private:
    // Lowest and highest value per point, both of the same length, valid for the object and
    // counter stored below. rows_ is the number of blocks found in that scan and bounds the loop
    // over the spectra.
    std::vector<float> lo_, hi_;
    std::int32_t id_ = -1, counter_ = -1;
    std::int64_t rows_ = 0;
};

// The active area's option word of its active data object (the curve style).
std::uint32_t* ActiveOption() {
    IQorObject *area = nullptr, *data = nullptr;
    if (Failed(sdk::Kernel()->GetActiveArea(&area, nullptr)) || !area) return nullptr;
    if (Failed(AreaOf(area)->GetActiveData(&data)) || !data) return nullptr;
    std::uint32_t* option = nullptr;
    // The result points at the word itself, not a copy, so a caller that writes through it changes
    // the style of the active data.
    DataStyle(area, data, nullptr, &option);
    return option;
}

// Edits a copy of the painter's option word, so the override flag reaches the painter only on
// saving.
class SpectrumDialog : public PainterDialog {
public:
    SpectrumDialog(SpectrumPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgSpectrum, "Spectrum", parent), p_(p), option_(p.option_) {}
    bool OnCommand(int id, int code) override {
        if (id == 1077 && code == ui::BN_CLICKED) {
            // Switching the override changes which word the style buttons stand for, so they are
            // reloaded at once; a style picked but not yet saved is replaced.
            option_ ^= 0x1000;
            UpdateData(false);
            return true;
        }
        return PainterDialog::OnCommand(id, code);
    }

protected:
    void Exchange(ui::DataExchange& dx) override {
        std::uint32_t* dataOption = ActiveOption();
        // The style buttons act on the painter's word if the override is set or there is no active
        // data, otherwise directly on the data's word.
        std::uint32_t& word = (option_ & 0x1000) || !dataOption ? option_ : *dataOption;
        int style = int(word & 0xFFF);
        if (style > 2) style = 0;
        dx.Radio(1043, style);
        // Only the style bits are replaced: 0x1002 with style 0 becomes 0x1000. A negative style,
        // meaning no button is chosen, changes nothing.
        if (dx.saving() && style >= 0) word = (word & ~0xFFFu) | std::uint32_t(style);
        // The check box only displays the flag; OnCommand is what toggles it, so the value isn't
        // read back here.
        int same = (option_ & 0x1000) ? 1 : 0;
        dx.Check(1077, same);
        Pick(dx, 1053, kPickActivePen, nullptr);
        unsigned size = p_.size_;
        dx.Text(1064, size);
        // An entry that can't be converted ends the exchange before the painter's size and option
        // are touched.
        if (dx.failed()) return;
        if (dx.saving()) {
            p_.size_ = size;
            p_.option_ = option_;
            sdk::Kernel()->UpdateObject(&p_, 0, nullptr);
        }
    }

private:
    SpectrumPainter& p_;
    std::uint32_t option_;
};

class SpectraDialog : public PainterDialog {
public:
    SpectraDialog(SpectralImagePainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgSpectra, "Spectral Image", parent), p_(p) {}

protected:
    void Exchange(ui::DataExchange& dx) override {
        Pick(dx, 1053, kPickActivePen, nullptr);
        PickBrush(dx, 1062, p_.brush_);
        // Clamped so that a stored mode outside 0 to 2 still selects a list entry. On saving, a
        // negative index means no selection and keeps the old mode.
        int mode = std::clamp(p_.mode_, 0, 2);
        dx.CBIndex(1076, mode);
        if (dx.saving() && mode >= 0) p_.mode_ = mode;
    }

private:
    SpectralImagePainter& p_;
};

// Both Properties bodies stand down here because the template needs the complete dialog classes,
// which in turn need the painters.
HResult SpectrumPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<SpectrumDialog>(*this, parent);
}

HResult SpectralImagePainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<SpectraDialog>(*this, parent);
}

} // namespace

// The painter classes are local to this source, so these two functions are how other code creates
// them.
IQorObject* MakeSpectrum() {
    return sdk::Make<SpectrumPainter>();
}
IQorObject* MakeSpectralImage() {
    return sdk::Make<SpectralImagePainter>();
}

} // namespace qor::painters
