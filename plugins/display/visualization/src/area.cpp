// The area: a list of data objects and of painters stacked over them, the scale state and
// the off-screen picture, painted in three passes (render, draw, overlay).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qor/display/data_access.h"
#include "qor/display/display.h"
#include "qor/sdk/object_base.h"

using namespace qor;
using namespace qor::display;

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

struct PainterEntry {
    IQorPainter* painter = nullptr;
    std::int32_t number = 0;
};

class DisplayArea : public sdk::ObjectBase<IQorArea> {
public:
    DisplayArea() {
        std::copy(std::begin(kDefaultFlagColor), std::end(kDefaultFlagColor), flagColor_);
        dc_.offset[0] = 650, dc_.offset[3] = 400;      // room for the axes' labels: left, right, top, bottom
        brush_[0].v[0] = 0, brush_[0].v[1] = 0xFFFFFF; // window: solid white
        brush_[1].v[0] = 0, brush_[1].v[1] = 0xFFFFFF; // plot: solid white
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Type", &type_, PARAM_STRING, 1);
        k->RegisterParam(this, "FuncMode", &funcMode_, PARAM_UINT32, 1);
        k->RegisterParam(this, "ScaleMode", scaleMode_, PARAM_UINT32, 3);
        k->RegisterParam(this, "ScaleMinz", dc_.viewLo, PARAM_DOUBLE, 5);
        k->RegisterParam(this, "ScaleMaxz", dc_.viewHi, PARAM_DOUBLE, 5);
        k->RegisterParam(this, "ScaleDir", dc_.scaleDir, PARAM_INT32, 5);
        k->RegisterParam(this, "Offset", dc_.offset, PARAM_INT32, 4);
        k->RegisterParam(this, "Scale3D", dc_.box, PARAM_DOUBLE, 12);
        k->RegisterParam(this, "FlagColor", flagColor_, PARAM_UINT32, 11);
        k->RegisterParam(this, "Brush", brush_, PARAM_RECORD12, 2);
        k->RegisterParam(this, "ViewD", &viewD_, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "ActivePainter", &activePainter_, PARAM_INT32 | PARAM_NO_INI, 1);
    }
    // The painters are the area's children in the kernel's object tree: the kernel destroys them
    // with the area.

    HResult Init() override {
        const char* value = nullptr;
        const std::string key = "AreaType." + type_;
        viewD_ = 1;
        if (Succeeded(sdk::Kernel()->GetRegistration(key.c_str(), &value, 0, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr)) &&
            value)
            viewD_ = std::string(value) == "1D" ? 0 : std::string(value) == "3D" ? 2 : 1;
        else if (EqualNoCase(type_, "Spectrum") || EqualNoCase(type_, "SpIm"))
            viewD_ = 0;
        return kOk;
    }

    // ---- data list -------------------------------------------------------------------------
    HResult AcceptData(IQorObject* data, const char*) override {
        std::vector<std::int32_t> s;
        if (!Dims(data, s)) return kFail;
        if (!data_.empty()) {
            std::vector<std::int32_t> first;
            if (Dims(data_[0].object, first) && first.size() != s.size()) return kFail;
        }
        return kOk;
    }
    HResult AddData(IQorObject* data, const char* typeName) override {
        if (!data || Failed(AcceptData(data, typeName))) return kFail;
        for (auto& d : data_)
            if (d.object == data) return kOk;
        static constexpr COLORREF kColours[] = {0xFF0000, 0x0000FF, 0x008000, 0x800080, 0x008080};
        DataEntry e;
        e.object = data;
        e.pen.v[0] = 0, e.pen.v[1] = 1, e.pen.v[3] = std::int32_t(kColours[data_.size() % 5]);
        data_.push_back(e);
        current_ = std::int32_t(data_.size()) - 1;
        BuildPainters();
        return kOk;
    }
    HResult RemoveData(IQorObject* data, std::uint32_t) override {
        auto it =
            std::find_if(data_.begin(), data_.end(), [&](const DataEntry& d) { return d.object == data; });
        if (it == data_.end()) return kFail;
        data_.erase(it);
        current_ = std::clamp(current_, 0, std::max<std::int32_t>(0, std::int32_t(data_.size()) - 1));
        return kOk;
    }
    HResult GetActiveData(IQorObject** data) override {
        if (!data) return kFail;
        *data = data_.empty() ? nullptr : data_[current_].object;
        return data_.empty() ? kFail : kOk;
    }
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override {
        list_.clear();
        for (auto& d : data_)
            list_.push_back(d.object);
        if (list) *list = list_.data();
        if (count) *count = std::int32_t(list_.size());
        return kOk;
    }
    HResult SetActiveData(IQorObject* data, std::int32_t* index) override {
        for (std::size_t i = 0; i < data_.size(); ++i)
            if (data_[i].object == data || (!data && index && *index == std::int32_t(i))) {
                current_ = std::int32_t(i);
                return kOk;
            }
        return kFail;
    }
    // p1: the "FlagColor" words, p2: the colour table (256 x B, G, R, spare), p3: the palette type.
    HResult GetPalette(void* p1, void* p2, void* p3) override {
        if (picture_.header.biSize != 40 || picture_.pixels.empty()) BuildPalette(flagColor_, picture_);
        if (p1) *static_cast<std::uint32_t**>(p1) = flagColor_;
        if (p2) *static_cast<std::uint8_t**>(p2) = &picture_.colors[0][0];
        if (p3) *static_cast<std::int32_t*>(p3) = picture_.paletteType;
        return kOk;
    }
    HResult GetFormat(void* format) override {
        if (format) *static_cast<std::uint8_t**>(format) = format_;
        return kOk;
    }
    HResult GetAreaState(void* s1, void* s2, void* s3, void* s4, void* s5, void* s6, void* s7, void* s8,
                         void* s9) override {
        if (s3 || s4 || s5 || s6) UpdateRanges(nullptr);
        if (s1) *static_cast<std::uint32_t**>(s1) = &funcMode_;
        if (s2) *static_cast<std::uint32_t**>(s2) = scaleMode_;
        if (s3) *static_cast<double**>(s3) = dc_.viewLo;
        if (s4) *static_cast<double**>(s4) = dc_.viewHi;
        if (s5) *static_cast<double**>(s5) = dc_.extentLo;
        if (s6) *static_cast<double**>(s6) = dc_.extentHi;
        if (s7) *static_cast<std::int32_t**>(s7) = dc_.offset;
        if (s8) *static_cast<double**>(s8) = dc_.box;
        if (s9) *static_cast<std::int32_t*>(s9) = viewD_;
        return kOk;
    }
    HResult SetViewDimension(Word, std::int32_t dimension) override {
        viewD_ = std::clamp(dimension, 0, 2);
        BuildPainters();
        return kOk;
    }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kOk;
    }
    HResult GetDataScale(IQorObject* data, void* topLeft, void* bottomRight, void** drawing) override {
        if (drawing) *drawing = &dc_;
        if (data_.empty() || !zSeen_) return kFail;
        dc_.GetScaleInfo(nullptr, nullptr, static_cast<double*>(topLeft), static_cast<double*>(bottomRight),
                         nullptr, nullptr, nullptr);
        (void)data;
        return kOk;
    }
    HResult DetachWindow() override { return kOk; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kOk; }
    // options: &(std::uint32_t*) option words; pens: &(Record16*) pens, parallel to the data list.
    HResult GetDataStyles(void* options, void* pens, Word index, Word, Word, Word) override {
        if (data_.empty()) return kFail;
        const std::size_t i = std::min<std::size_t>(std::size_t(index), data_.size() - 1);
        if (options) *static_cast<std::uint32_t**>(options) = &data_[i].option;
        if (pens) *static_cast<Record16**>(pens) = &data_[i].pen;
        return kOk;
    }

    // ---- painting --------------------------------------------------------------------------
    HResult Paint(DcHandle handle, Rect* rect, std::uint32_t flags) override {
        auto* dc = static_cast<ui::DC*>(handle);
        if (!dc || !rect) return kFail;
        paintFlags_ = flags;
        dc_.labels.clear();
        dc_.labelsEnabled = (flags & AREA_PAINT_SCREEN) && (funcMode_ & FUNCMODE_FAST);
        Draw(*dc, *rect, 0);
        return kOk;
    }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSize(WindowHandle) override { return kOk; }
    HResult SetOwner(WindowHandle window) override {
        dc_.owner = window;
        return kOk;
    }

    // ---- mouse -----------------------------------------------------------------------------
    HResult OnMouseDown(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        if (keys & 2) return kOk; // context menu: not shown off-screen
        IQorPainter* p = Active();
        if (!p || data_.empty()) return kOk;
        std::int32_t result = 0;
        p->OnMouseClick(keys, Mouse(x, y), data_[current_].object, &dc_, this, &result);
        return kOk;
    }
    HResult OnMouseMove(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        IQorPainter* p = Active();
        if (!(keys & 1) || !p || data_.empty()) return kOk;
        std::int32_t result = 0;
        p->OnMouseMove(keys, Mouse(x, y), data_[current_].object, &dc_, this, &result);
        return kOk;
    }
    HResult OnMouseUp(WindowHandle, std::uint32_t keys, std::int32_t x, std::int32_t y) override {
        funcMode_ &= ~FUNCMODE_TOOL_ACTIVE;
        IQorPainter* p = Active();
        if (!p || data_.empty()) return kOk;
        std::int32_t result = 0;
        p->OnMouseUp(keys, Mouse(x, y), data_[current_].object, &dc_, this, &result);
        return kOk;
    }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kOk;
    }

private:
    struct DataEntry {
        IQorObject* object = nullptr;
        std::uint32_t option = 0;
        Record16 pen; // LOGPEN: style, width x, width y, colour
        double cacheLo[3] = {}, cacheHi[3] = {};
    };

    MouseRecord Mouse(int x, int y) {
        MouseRecord m;
        m.x = x, m.y = y;
        dc_.DeviceToData(&m.dataX, &m.dataY, x, y);
        return m;
    }

    IQorPainter* Active() {
        if (painters_.empty()) return nullptr;
        if (activePainter_ < 0 || activePainter_ >= std::int32_t(painters_.size())) {
            // the pointer (keys painter) is the current painter until a tool is chosen
            activePainter_ = std::int32_t(painters_.size()) - 1;
            for (std::size_t i = 0; i < painters_.size(); ++i) {
                std::uint32_t f = 0;
                painters_[i].painter->GetPaintInfo(&f, 1, nullptr, this);
                if (f & PAINT_KEYS) activePainter_ = std::int32_t(i);
            }
        }
        return painters_[std::size_t(activePainter_)].painter;
    }

    void BuildPainters() {
        if (!painters_.empty()) return;
        IHostKernel* k = sdk::Kernel();
        std::vector<std::pair<std::int32_t, PainterEntry>> list;
        for (const std::string& key : {std::string("Area.") + type_, std::string("Area.All")}) {
            for (int i = 0;; ++i) {
                const char* value = nullptr;
                std::int32_t number = 0, priority = 0;
                IQorObject* obj = nullptr;
                const HResult hr =
                    k->GetRegistration(key.c_str(), &value, i, &number, nullptr, nullptr, nullptr, &priority);
                if (Failed(hr)) break;
                if (!value ||
                    Failed(k->CreateObject(value, nullptr, &obj, this, nullptr, nullptr, nullptr, nullptr)) ||
                    !obj)
                    continue;
                auto* p = static_cast<IQorPainter*>(obj);
                std::uint32_t flags = 0;
                p->GetPaintInfo(&flags, viewD_ == 0 ? 1 : 2, nullptr, this);
                // one PAINT_SINGLE painter per area: the area type's own comes first
                bool drop = false;
                if ((flags & PAINT_SINGLE) && key == "Area.All")
                    for (auto& e : list) {
                        std::uint32_t f2 = 0;
                        e.second.painter->GetPaintInfo(&f2, viewD_ == 0 ? 1 : 2, nullptr, this);
                        if (f2 & PAINT_SINGLE) drop = true;
                    }
                if (drop) {
                    k->DestroyObject(obj);
                    continue;
                }
                list.push_back({priority, PainterEntry{p, number}});
            }
        }
        std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& e : list)
            painters_.push_back(e.second);
    }

    std::pair<double, double> DataRange(IQorObject* o, int axis) {
        std::vector<std::int32_t> s;
        if (!Dims(o, s)) return {0, 1};
        const int n = int(s.size());
        int da = n;
        if (axis == 0)
            da = n - 1;
        else if (axis == 1)
            da = viewD_ == 0 ? n : n - 2;
        double lo = 0, hi = 1;
        if (da < 0 || !AxisRange(o, da, lo, hi)) return {0, 1};
        if (lo == hi) hi = lo + 1;
        if (viewD_ != 0 && axis < 2 && da < n && s[std::size_t(da)] > 1) {
            const double d = std::fabs(hi - lo) / (s[std::size_t(da)] - 1) * 0.5;
            if (lo <= hi)
                lo -= d, hi += d;
            else
                lo += d, hi -= d;
        }
        return {lo, hi};
    }

    void UpdateRanges(ui::DC* dc) {
        if (data_.empty()) return;
        if (viewD_ == 0)
            scaleMode_[2] |= SCALE_ONE_D;
        else
            scaleMode_[2] &= ~SCALE_ONE_D;
        for (int i = 0; i < 3; ++i)
            dc_.axisFlags[i] = (scaleMode_[i] & SCALE_LOG) ? 1 : 0;
        const std::uint32_t mode = funcMode_ & DISPLAY_MODE_MASK;
        for (int i = 0; i < 3; ++i) {
            std::vector<std::size_t> eligible;
            for (std::size_t j = 0; j < data_.size(); ++j) {
                std::vector<std::int32_t> s;
                if (!Dims(data_[j].object, s)) continue;
                if (mode == DISPLAY_OVERLAY || mode == DISPLAY_TILE || mode == DISPLAY_STACK ||
                    (scaleMode_[i] & SCALE_REL) || std::int32_t(j) == current_)
                    eligible.push_back(j);
            }
            // each object's range once per update (the value range scans every value)
            std::vector<std::pair<double, double>> ranges;
            for (std::size_t j : eligible)
                ranges.push_back(DataRange(data_[j].object, i));
            auto rangeOf = [&](std::size_t j) {
                return ranges[std::size_t(std::find(eligible.begin(), eligible.end(), j) - eligible.begin())];
            };
            bool first = true;
            for (std::size_t j : eligible) {
                auto [lo, hi] = rangeOf(j);
                if (lo > hi) std::swap(lo, hi);
                if (first)
                    dc_.extentLo[i] = lo, dc_.extentHi[i] = hi, first = false;
                else
                    dc_.extentLo[i] = std::min(dc_.extentLo[i], lo),
                    dc_.extentHi[i] = std::max(dc_.extentHi[i], hi);
                if (i == 2) zSeen_ = true;
            }
            double& vlo = dc_.viewLo[i];
            double& vhi = dc_.viewHi[i];
            const bool bothZero = vlo == 0 && vhi == 0;
            if (((scaleMode_[i] & SCALE_FREEZE) || (funcMode_ & FUNCMODE_TOOL_ACTIVE)) && !bothZero) continue;
            if (scaleMode_[i] & SCALE_RESCALE) {
                scaleMode_[i] &= ~SCALE_RESCALE;
                funcMode_ &= ~FUNCMODE_TOOL_ACTIVE;
                vlo = vhi = 0;
            }
            if (!((scaleMode_[i] & SCALE_AUTO) || (vlo == 0 && vhi == 0))) continue;
            bool descending = vlo > vhi || (i == 1 && viewD_ == 0 && vlo == vhi);
            if (vlo > vhi) std::swap(vlo, vhi);
            bool lowerMoved = false, upperMoved = false;
            for (std::size_t j : eligible) {
                auto [lo, hi] = rangeOf(j);
                if (lo != data_[j].cacheLo[i]) lowerMoved = true;
                if (hi != data_[j].cacheHi[i]) upperMoved = true;
                if (vlo == vhi) lowerMoved = upperMoved = true;
            }
            bool firstMoved = true;
            for (std::size_t j : eligible) {
                auto [lo, hi] = rangeOf(j);
                data_[j].cacheLo[i] = lo, data_[j].cacheHi[i] = hi;
                if (lo > hi) std::swap(lo, hi);
                if (firstMoved) {
                    if (lowerMoved) vlo = lo;
                    if (upperMoved) vhi = hi;
                    firstMoved = false;
                } else {
                    if (lowerMoved && lo < vlo) vlo = lo;
                    if (upperMoved && hi > vhi) vhi = hi;
                }
            }
            if (descending) std::swap(vlo, vhi);
        }
        for (int i = 0; i < 5; ++i) {
            const bool desc = dc_.viewHi[i] <= dc_.viewLo[i];
            if (dc_.scaleDir[i] == 0) continue;
            if (dc_.scaleDir[i] == 1 && dc_.viewLo[i] > dc_.viewHi[i])
                std::swap(dc_.viewLo[i], dc_.viewHi[i]);
            if (dc_.scaleDir[i] == 2 && !desc) std::swap(dc_.viewLo[i], dc_.viewHi[i]);
        }
        // margins: 40 thousandths of an inch in a 1-D view, then whatever the painters request
        std::int32_t m[4];
        std::fill(m, m + 4, viewD_ == 0 ? 40 : 0);
        for (auto& p : painters_) {
            std::copy(dc_.viewLo, dc_.viewLo + 5, savedLo_);
            std::copy(dc_.viewHi, dc_.viewHi + 5, savedHi_);
            std::int32_t req[4] = {};
            p.painter->Reserved18(funcMode_, dc, data_[current_].object, &dc_, savedLo_, savedHi_, req);
            for (int i = 0; i < 4; ++i)
                m[i] = std::max(m[i], req[i]);
        }
        for (int i = 0; i < 4; ++i)
            dc_.ToDevicePixels(m[i], &dc_.margins[i]);
        std::copy(dc_.viewLo, dc_.viewLo + 5, savedLo_);
        std::copy(dc_.viewHi, dc_.viewHi + 5, savedHi_);
    }

    void Draw(ui::DC& dc, const RECT& rect, int mode) {
        dc_.output = dc_.attribute = &dc;
        dc_.outputFlags = paintFlags_;
        dc_.deviceX = dc.GetDeviceCaps(ui::LOGPIXELSX);
        dc_.deviceY = dc.GetDeviceCaps(ui::LOGPIXELSY);
        if (dc_.deviceX <= 0) dc_.deviceX = 96;
        if (dc_.deviceY <= 0) dc_.deviceY = 96;
        if (rect.right == rect.left || rect.bottom == rect.top) return;
        const bool print = paintFlags_ & AREA_PAINT_PRINT;
        if (data_.empty()) {
            dc.FillSolidRect(rect, COLORREF(brush_[1].v[1]));
            return;
        }
        current_ = std::clamp(current_, 0, std::int32_t(data_.size()) - 1);
        if (mode != 2) {
            UpdateRanges(&dc);
            const COLORREF plotBrush = COLORREF(brush_[1].v[1]);
            if (!(print && !IsLight(plotBrush))) dc.FillSolidRect(rect, COLORREF(brush_[print ? 1 : 0].v[1]));
        }
        const int count = int(data_.size());
        if ((funcMode_ & DISPLAY_MODE_MASK) != DISPLAY_TILE || count < 2) {
            DrawTile(dc, rect, current_, mode);
            tiles_ = TileGrid{};
            tileCount_ = 1;
            return;
        }
        // one tile per data object; the current one is drawn last
        tiles_ = ComputeTileGrid(count, rect.right - rect.left, rect.bottom - rect.top);
        tileCount_ = count;
        for (int round = 0; round < 2; ++round)
            for (int t = 0; t < tiles_.columns * tiles_.rows && t < count; ++t)
                if ((t == current_) == (round == 1)) DrawTile(dc, TileRect(rect, tiles_, t), t, mode);
    }

    void DrawTile(ui::DC& dc, const RECT& tile, int dataIndex, int mode) {
        dc_.tile = tile;
        const int dx = dc_.deviceX, dy = dc_.deviceY;
        RECT r = tile;
        if (viewD_ == 2) {
            r.right -= dx * dc_.offset[1] / 1000;
        } else {
            if (r.left < r.right) {
                r.left += dx * dc_.offset[0] / 1000;
                r.right -= dx * dc_.offset[1] / 1000;
                r.right -= (r.right - r.left) % 4;
            } else {
                r.left -= dx * dc_.offset[0] / 1000;
                r.right += dx * dc_.offset[1] / 1000;
            }
            if (r.top < r.bottom)
                r.top += dy * dc_.offset[2] / 1000, r.bottom -= dy * dc_.offset[3] / 1000;
            else
                r.top -= dy * dc_.offset[2] / 1000, r.bottom += dy * dc_.offset[3] / 1000;
        }
        if (paintFlags_ & AREA_PAINT_INSET) r.right -= 1, r.top += 1;
        dc_.plot = dc_.plotUnscaled = r;
        RECT render = r;
        double s = 1.0;
        if (paintFlags_ & AREA_PAINT_PRINT) {
            dc_.InitScreenResolution();
            s = double(dc_.deviceX) / dc_.screenX;
            if (s != 0)
                render = RECT{0, 0, os::LONG((r.right - r.left) / s), os::LONG((r.bottom - r.top) / s)};
        }
        const std::uint32_t dmode = funcMode_ & DISPLAY_MODE_MASK;
        const bool overlayModes = dmode == DISPLAY_OVERLAY || dmode == DISPLAY_PROJECTION ||
                                  dmode == DISPLAY_TRACE || dmode == DISPLAY_STACK;
        const int n = int(painters_.size());
        const int active = painters_.empty() ? -1 : (Active(), activePainter_);
        bool prepared = false;
        for (int pass = 0; pass < 3; ++pass) {
            for (int pos = 0; pos < n; ++pos) {
                const int v = (active < 0 || pos < active) ? pos : (pos + 1 < n ? pos + 1 : active);
                if (mode == 1 && v == active) continue;
                if (mode == 2 && v != active) continue;
                IQorPainter* p = painters_[std::size_t(v)].painter;
                for (int k = 0; k < int(data_.size()); ++k) {
                    if (!overlayModes && k != dataIndex) continue;
                    IQorObject* data = data_[std::size_t(k)].object;
                    std::vector<std::int32_t> sizes;
                    Dims(data, sizes);
                    dc_.currentPainter = v;
                    std::uint32_t pf = 0;
                    p->GetPaintInfo(&pf, std::int32_t(sizes.size()), data, this);
                    const std::uint32_t dimBit = viewD_ == 0 ? PAINT_1D : viewD_ == 1 ? PAINT_2D : PAINT_3D;
                    if (!(pf & dimBit)) continue;
                    if (!((pf & PAINT_RENDER) || pass > 0)) continue;
                    if (!((pf & PAINT_EACH_DATA) || k == dataIndex)) continue;
                    if ((pf & PAINT_TOOL) && v != active) continue;
                    if (overlayModes && (data_[std::size_t(k)].option & 0x80000000u) && k != current_)
                        continue;
                    if (pass == 0 && !prepared) {
                        if (!PreparePicture(picture_, render, flagColor_)) continue;
                        prepared = true;
                    }
                    if (!(pf & paintFlags_ & PAINT_CLASSES)) continue;
                    std::uint32_t call = paintFlags_ | 0x20;
                    if (v == active) call |= 128;
                    if (k == current_) call |= 64;
                    call |= viewD_ == 0 ? 4 : viewD_ == 1 ? 8 : 16;
                    if (prepared) call |= 2;
                    dc_.picture = &picture_;
                    const RECT clip = (pf & PAINT_OUTSIDE) ? dc_.tile : r;
                    dc.SaveDC();
                    if (viewD_ != 2) dc.IntersectClipRect(clip);
                    dc.SetROP2(ui::R2_COPYPEN);
                    std::int32_t result = 0;
                    Rect pr = r;
                    if (pass == 2) {
                        p->Reserved11(call, &dc, &picture_, &pr, data, &dc_, this, &result);
                    } else if (pass == 1) {
                        p->Draw(call, &dc, &pr, data, &dc_, this, &result);
                    } else {
                        const RECT keep = dc_.plot;
                        dc_.plot = render;
                        dc_.printScale = s;
                        Rect rr = render;
                        p->Render(call, &dc, &picture_, &rr, data, &dc_, this, &result);
                        dc_.plot = keep;
                        dc_.printScale = 1.0;
                        picture_.drawn = picture_.drawn || picture_.pixels.size();
                    }
                    dc_.stackOffset = 0;
                    dc_.RestoreTools();
                    dc.RestoreDC(-1);
                }
            }
            if (pass == 0) {
                const COLORREF plotBrush = COLORREF(brush_[1].v[1]);
                if (!prepared && mode != 2 && !((paintFlags_ & AREA_PAINT_PRINT) && !IsLight(plotBrush)))
                    dc.FillSolidRect(r, plotBrush);
                if (prepared) BlitPicture(dc, picture_, r, paintFlags_);
            }
        }
        std::copy(savedLo_, savedLo_ + 5, dc_.viewLo);
        std::copy(savedHi_, savedHi_ + 5, dc_.viewHi);
    }

    std::string type_ = "Spectrum";
    std::uint32_t funcMode_ = 0;
    std::uint32_t scaleMode_[3] = {SCALE_AUTO, SCALE_AUTO, SCALE_AUTO};
    std::uint32_t flagColor_[11];
    Record12 brush_[2];
    std::int32_t viewD_ = 0;
    std::int32_t activePainter_ = -1;
    std::int32_t current_ = 0;
    std::uint32_t paintFlags_ = 0;
    bool zSeen_ = false;
    double savedLo_[5] = {}, savedHi_[5] = {};
    std::uint8_t format_[64] = {};
    std::vector<DataEntry> data_;
    std::vector<IQorObject*> list_;
    std::vector<PainterEntry> painters_;
    CAreaDrawContext dc_;
    TileGrid tiles_;
    int tileCount_ = 1;
    PaintBitmap picture_;
};

const sdk::CreatorEntry kObjects[] = {{"Area", &sdk::Make<DisplayArea>}};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
