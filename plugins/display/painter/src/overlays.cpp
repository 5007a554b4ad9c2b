// Overlay painters: the scale bar of 2-D plots ("Painter.ScaleBar"), the legend of 1-D plots
// ("Painter.Legenda") and the positions of the shown slice on the hidden axes ("Painter.Trace").
#include <cstdio>

#include "dialogs.h"
#include "qor/ui/window.h"

namespace qor::painters {

namespace {

// ---- scale bar -----------------------------------------------------------------------------------
class ScaleBarPainter : public PainterBase {
public:
    // The defaults go in before the members are registered by address under their parameter names.
    ScaleBarPainter() {
        // 0x80FF80 reads the same in either byte order: blue 0x80, green 0xFF, red 0x80, a light
        // green shared by brush, pen and text.
        brush_.v[0] = 0, brush_.v[1] = 0x80FF80;
        pen_.v[3] = 0x80FF80;
        font_ = TimesFont(-14);
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Brush", &brush_, PARAM_RECORD12, 1);
        k->RegisterParam(this, "Pen", &pen_, PARAM_RECORD16, 1);
        k->RegisterParam(this, "Font", &font_, PARAM_LOGFONT, 1);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x4748;
        return kOk;
    }
    // Works out a target length in device pixels, lets ChooseLength find a round number of axis
    // units close to it, then draws the bar in the lower right corner with its label above. Fails
    // without a context, a plot or a usable scale.
    HResult Draw(std::uint32_t, DcHandle h, Rect* plot, IQorObject* data, void* drawing, IQorObject*,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot) return kFail;
        int T = 0;
        cx->ToDevicePixels(200, &T);
        const int H = T / 3;
        double tl[5], br[5];
        cx->GetScaleInfo(nullptr, nullptr, tl, br, nullptr, nullptr, nullptr);
        const RECT& R = *plot;
        // Units per pixel along x. The absolute value copes with a reversed axis, and the lower
        // bound of 1 keeps an empty plot from dividing by zero.
        const double c = std::fabs(br[0] - tl[0]) / std::max<int>(1, R.right - R.left);
        double e = 0, m = 0;
        int L = 0;
        if (!ChooseLength(c, T, e, m, L)) return kFail;
        // SelectTools takes pointers to non-const tools, so it gets local copies and the
        // registered settings stay as they are. It also has to come before the label is measured
        // further down.
        LOGPEN pen = PenOf(pen_);
        LOGFONT font = font_;
        COLORREF text = color_;
        LOGBRUSH brush = BrushOf(brush_);
        cx->SelectTools(&pen, &font, &text, &brush);
        double v = std::pow(10.0, e) * m;
        std::vector<std::int32_t> sizes;
        std::string unit;
        // The last dimension is the horizontal axis, and text kind 2 is its unit.
        if (Dims(data, sizes)) unit = AxisText(data, int(sizes.size()) - 1, 2);
        if (unit.empty()) unit = "a.u.";
        // Only the wording changes here, as the bar length L is already fixed: 0.05 in micrometres
        // is written as "50 nm".
        if (v < 0.1 && unit == "\xC2\xB5m") unit = "nm", v *= 1000;
        char buf[96];
        std::snprintf(buf, sizeof buf, "%g %s", v, unit.c_str());
        // The text height doubles as the margin between the bar and the right and bottom plot
        // edges. With R.right = 500, th = 16 and L = 133 the bar runs from 351 to 484.
        const int th = int(dc->GetTextExtent(buf).cy);
        const RECT bar{R.right - th - L, R.bottom - th - H, R.right - th, R.bottom - th};
        dc->Rectangle(bar.left, bar.top, bar.right, bar.bottom);
        dc->SetBkMode(ui::TRANSPARENT);
        dc->SetTextAlign(ui::TA_CENTER | ui::TA_TOP);
        // The label's top lies 5/4 of its height above the bar, which leaves a gap of a quarter:
        // with th = 16 it starts 20 pixels up and ends 4 pixels short of the bar.
        dc->TextOut((bar.left + bar.right) / 2, bar.top - th * 5 / 4, buf);
        return kOk;
    }
    // Defined further down, because it needs the complete dialog class.
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    // The bar length nearest to T pixels among 1, 2, 4, 5 times a power of ten; false when
    // the target in units is 0.
    static bool ChooseLength(double unitsPerPixel, int T, double& exponent, double& multiplier, int& length) {
        // With 0.03 units per pixel and T = 100 the target is 3 units. The candidates around it
        // are 66 pixels (2 units) and 133 pixels (4 units); 133 misses by 33 and 66 by 34, so the
        // result is exponent 0, multiplier 4, length 133.
        const double target = unitsPerPixel * T;
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // targets.
        if (!(target > 0) || !std::isfinite(target)) return false;
        const int d = int(std::trunc(std::log10(target)));
        static constexpr double kMul[4] = {1, 2, 4, 5};
        bool first = true;
        // Truncation rounds towards zero, so d is the decade below a target above 1 but the one
        // above a target below 1. One decade on either side covers both cases, and also lets a
        // target of 9 reach 10.
        for (int e = d - 1; e <= d + 1; ++e)
            for (double m : kMul) {
                const int len = int(std::trunc(std::pow(10.0, e) / unitsPerPixel * m));
                // The first candidate is taken unconditionally, so the caller's initial length
                // plays no part. The strict comparison keeps the earlier candidate on a tie.
                if (first || std::abs(len - T) < std::abs(length - T))
                    exponent = e, multiplier = m, length = len, first = false;
            }
        return true;
    }

    // These members are public because ScaleBarDialog edits them in place.
    Record12 brush_;
    Record16 pen_;
    LOGFONT font_;
    std::uint32_t color_ = 0x80FF80;
};

// ---- legend ------------------------------------------------------------------------------------
class LegendPainter : public PainterBase {
public:
    LegendPainter() {
        font_ = TimesFont(-12);
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Mode", &mode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "Font", &font_, PARAM_LOGFONT, 1);
        k->RegisterParam(this, "Pen", &pen_, PARAM_RECORD16, 1);
        k->RegisterParam(this, "Color", &color_, PARAM_UINT32, 1);
    }
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x4704;
        return kOk;
    }
    // Decides from the display mode and mode_ whether a legend is due, collects the entries,
    // measures the widest title and only then places the box against the right plot edge. Cases
    // where no legend is wanted return kOk.
    HResult Draw(std::uint32_t, DcHandle h, Rect* plot, IQorObject* data, void* drawing, IQorObject* area,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot || !area) return kFail;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (Failed(AreaOf(area)->GetDataList(&list, &count)) || !list) return kOk;
        std::uint32_t* funcMode = nullptr;
        AreaOf(area)->GetAreaState(&funcMode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        const std::uint32_t fm = funcMode ? *funcMode : 0;
        // A single curve needs no legend, and bit 0x800000 of the area's mode word suppresses it
        // as well.
        if (!(mode_ & 0x3) || count <= 1 || (fm & 0x800000)) return kOk;
        const std::uint32_t display = fm & DISPLAY_MODE_MASK;
        const bool multi = display == DISPLAY_OVERLAY || display == DISPLAY_TILE || display == DISPLAY_STACK;
        // mode_ = 2 therefore shows the legend in an overlay, tile or stack display and hides it
        // in the others.
        if (!(mode_ & (multi ? 0x2u : 0x1u))) return kOk;
        std::vector<int> entries;
        // Overlay and stack share one plot, so every data object is listed. A tile or a single
        // display lists just the object being drawn.
        if (display == DISPLAY_OVERLAY || display == DISPLAY_STACK) {
            for (int i = 0; i < count; ++i)
                entries.push_back(i);
        } else {
            const int i = DataIndex(area, data);
            if (i < 0) return kOk;
            entries.push_back(i);
        }
        LOGPEN pen = PenOf(pen_);
        LOGFONT font = font_;
        COLORREF text = color_;
        cx->SelectTools(&pen, &font, &text, nullptr);
        // The lower bound of 2 makes e at least 1, so rows advance even with a tiny font. All
        // spacing below is in units of e.
        const int h0 = std::max(2, int(dc->GetTextExtent("A").cy)), e = h0 / 2;
        std::vector<std::string> titles;
        int W = 0;
        for (int i : entries) {
            const char* title = nullptr;
            const char* file = nullptr;
            sdk::Kernel()->GetObjectInfo(list[i], nullptr, nullptr, nullptr, nullptr, &title, &file, nullptr);
            // Data with no title of its own (a file read by a filter) is known by its file's name.
            std::string entry = title ? title : "";
            if (entry.empty() && file) {
                const std::string_view path(file);
                // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which
                // keeps the whole name. "dir/scan.dat" gives "scan.dat".
                entry = std::string(path.substr(path.find_last_of("/\\") + 1));
            }
            titles.push_back(entry);
            W = std::max<int>(W, dc->GetTextExtent(titles.back()).cx);
        }
        const RECT& R = *plot;
        // With R.right = 500, e = 7 and W = 80, left is 392: the swatch takes 392 to 399, the text
        // 406 to 486 and the frame 385 to 493.
        const int left = R.right - 4 * e - W, top = R.top + e;
        int y = top + e;
        dc->SetTextAlign(ui::TA_LEFT | ui::TA_TOP);
        for (std::size_t k = 0; k < entries.size(); ++k, y += 2 * e) {
            LOGPEN curve;
            // DataStyle leaves the pen alone when it finds no style, so the text colour is the
            // fallback for the swatch.
            curve.lopnColor = color_;
            DataStyle(area, list[entries[k]], &curve, nullptr);
            dc->FillSolidRect(RECT{left, y, left + e, y + e}, cx->FilterColor(curve.lopnColor));
            // The label carries the index in the data list, not the row in the legend; EditObject
            // reads its item as such a list index. The text is centred vertically on the swatch.
            cx->DrawLabel(dc, left + 2 * e, y + e / 2 - h0 / 2, titles[k], 0, entries[k]);
        }
        // The frame comes last because its bottom is the y left by the loop, and its brush is
        // hollow so that it doesn't paint over the entries.
        LOGBRUSH hollow;
        hollow.lbStyle = os::BS_HOLLOW;
        LOGPEN framePen = PenOf(pen_);
        cx->SelectTools(&framePen, nullptr, nullptr, &hollow);
        dc->Rectangle(left - e, top, R.right - e, y);
        return kOk;
    }
    // A click on an entry edits that curve's pen in the picker's window-less editor.
    HResult EditObject(std::uint32_t, MouseRecord, IQorObject*, void*, IQorObject* area, std::int32_t*,
                       std::int32_t item) override {
        IQorObject* picker = nullptr;
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (!area || Failed(sdk::Kernel()->FindObject("Picker", nullptr, &picker, nullptr, nullptr)) ||
            !picker)
            return kFail;
        // item indexes the area's data list, so it is checked against the current count before any
        // style is fetched.
        if (Failed(AreaOf(area)->GetDataList(&list, &count)) || item < 0 || item >= count) return kFail;
        Record16* rec = nullptr;
        if (Failed(AreaOf(area)->GetDataStyles(nullptr, &rec, item, 0, 0, 0)) || !rec) return kFail;
        // The picker edits a copy. The area's record is written, and the area updated, only when
        // the exchange succeeds, so a failed exchange changes nothing.
        LOGPEN pen = PenOf(*rec);
        const HResult hr =
            static_cast<IQorPicker*>(picker)->Exchange(nullptr, nullptr, 0, 0x200, &pen, 0, nullptr);
        if (Succeeded(hr)) {
            *rec = RecordOf(pen);
            sdk::Kernel()->UpdateObject(area, 0, nullptr);
        }
        return hr;
    }
    HResult Properties(WindowHandle parent, std::int32_t, void**) override;

    // Bit 0x1 enables the legend for displays other than overlay, tile and stack, bit 0x2 for
    // those three.
    std::uint32_t mode_ = 2;
    LOGFONT font_;
    Record16 pen_;
    std::uint32_t color_ = 0;
};

// ---- trace -------------------------------------------------------------------------------------
class TracePainter : public PainterBase {
public:
    HResult GetPaintInfo(std::uint32_t* f, std::int32_t, IQorObject*, IQorObject*) override {
        if (f) *f = 0x475C;
        return kOk;
    }
    // Writes the hidden-axis positions in the top right corner. A negative currentFrame means no
    // single slice is shown, and nothing is drawn.
    HResult Draw(std::uint32_t flags, DcHandle h, Rect* plot, IQorObject* data, void* drawing, IQorObject*,
                 std::int32_t*) override {
        ui::DC* dc = Dc(h);
        CAreaDrawContext* cx = Ctx(drawing);
        if (!dc || !cx || !plot) return kFail;
        if (cx->currentFrame < 0) return kOk;
        const int kind = (flags & 0x4) ? 0 : (flags & 0x8) ? 1 : 2;
        // The number of trailing dimensions that are visible; TraceText reports the ones before
        // them.
        const int shown = kind == 0 ? 1 : 2;
        std::string text;
        if (!TraceText(data, cx->currentFrame, shown, text)) return kFail;
        LOGFONT font = TimesFont(-14);
        static constexpr COLORREF kColours[3] = {0, 0x80FF80, 0};
        COLORREF colour = kColours[kind];
        cx->SelectTools(nullptr, &font, &colour, nullptr);
        dc->SetBkMode(ui::TRANSPARENT);
        dc->SetTextAlign(ui::TA_RIGHT | ui::TA_TOP);
        dc->TextOut(plot->right, plot->top, text);
        return kOk;
    }

    // "%.1f %s " of each hidden axis, the outermost first.
    static bool TraceText(IQorObject* data, std::int64_t plane, int shown, std::string& text) {
        // Splits the plane number like a mixed-radix counter, innermost hidden axis first. With
        // sizes {4, 3, 10, 20}, shown = 2 and plane 7, axis 1 gets 7 % 3 = 1 and axis 0 gets 7 / 3
        // = 2. With no hidden axis the text is empty and the call still succeeds.
        std::vector<std::int32_t> s;
        if (!Dims(data, s)) return false;
        const int n = int(s.size());
        text.clear();
        for (int a = n - shown - 1; a >= 0; --a) {
            // A size of 0 would make the modulo and the division below undefined.
            const std::int32_t size = std::max<std::int32_t>(1, s[std::size_t(a)]);
            const std::int64_t index = plane % size;
            plane /= size;
            double v = 0;
            if (Failed(AsMatrix(data)->GetAxisValue(a, index, &v, 0, 9))) return false;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%.1f %s ", v, AxisText(data, a, 2).c_str());
            // Prepending turns the innermost-first loop into outermost-first text.
            text = buf + text;
        }
        return true;
    }
};

// ---- dialogs ------------------------------------------------------------------------------------
class ScaleBarDialog : public PainterDialog {
public:
    ScaleBarDialog(ScaleBarPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgScaleBar, "Scale Bar", parent), p_(p) {}

protected:
    // Ties each control number to a member of the painter itself, not to a copy held by the
    // dialog.
    void Exchange(ui::DataExchange& dx) override {
        PickPen(dx, 1068, p_.pen_);
        PickBrush(dx, 1061, p_.brush_);
        Pick(dx, 1067, kPickFont, &p_.font_);
        Pick(dx, 1060, kPickColour, &p_.color_);
    }

private:
    // A reference, so the painter has to outlive the dialog.
    ScaleBarPainter& p_;
};

class LegendDialog : public PainterDialog {
public:
    LegendDialog(LegendPainter& p, QWidget* parent)
        : PainterDialog(&p, kDlgLegend, "Legend", parent), p_(p) {}

protected:
    void Exchange(ui::DataExchange& dx) override {
        PickPen(dx, 1068, p_.pen_);
        // One font picker serves both the font and the text colour.
        Pick(dx, 1069, kPickFont, &p_.font_, &p_.color_);
        CheckBit(dx, 1079, p_.mode_, 0x1);
        CheckBit(dx, 1078, p_.mode_, 0x2);
    }

private:
    LegendPainter& p_;
};

// Placed after the dialog classes since the template needs the complete type.
HResult ScaleBarPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<ScaleBarDialog>(*this, parent);
}
HResult LegendPainter::Properties(WindowHandle parent, std::int32_t, void**) {
    return ShowPainterDialog<LegendDialog>(*this, parent);
}

} // namespace

// The painter classes are local to this source, so these three functions are how other sources
// create them.
IQorObject* MakeScaleBar() {
    return sdk::Make<ScaleBarPainter>();
}
IQorObject* MakeTrace() {
    return sdk::Make<TracePainter>();
}
IQorObject* MakeLegend() {
    return sdk::Make<LegendPainter>();
}

} // namespace qor::painters
