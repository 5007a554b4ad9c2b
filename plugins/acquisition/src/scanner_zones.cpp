// Scanner zones of "Commander.Acquisition": a map with the scanner whose marked area is wider
// than the scanner's field is acquired as several maps side by side (one per zone), which are
// merged into one map at the end.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "objects.h"

namespace qor::acq {

namespace {

// A parameter of `count` elements of another object, null when it is missing or shorter.
template <class T>
T* ParamOfCount(IQorObject* owner, const char* name, std::uint32_t type, std::int32_t count) {
    T* p = nullptr;
    std::int32_t n = 0;
    if (!owner || Failed(K()->GetParam(owner, name, &p, type, nullptr, &n, 0)) || n < count) return nullptr;
    return p;
}

// Hands a named value to the controller of the scanner motor (SyncMove mode 0).
void ScannerValue(const char* name, double value) {
    IQorObject* controller = nullptr;
    std::int32_t channel = 0;
    if (Failed(K()->GetMotorPosition("Scanner", nullptr, nullptr, nullptr, 0, nullptr, &controller, &channel,
                                     nullptr, 0, nullptr)) ||
        !controller)
        return;
    // Only how many messages the scanner keeps to itself: refused, it shows them.
    Unheeded(K(), As<IQorController>(controller)->SyncMove(channel, 0, name, &value),
             "the scanner's message setting");
}

// Writes the area and the point count along the scanned axis into an object that has them.
void SetArea(IQorObject* owner, const double* rect, int axis, std::uint32_t count) {
    double* r = ParamOfCount<double>(owner, "VideoRect", PARAM_DOUBLE, 6);
    std::uint32_t* sizes = ParamOfCount<std::uint32_t>(owner, "VideoSizes", PARAM_UINT32, 2);
    if (!r || !sizes) return;
    std::copy_n(rect, 6, r);
    sizes[axis] = count;
}

struct MapShape {
    std::int32_t n = 0, type = ELEM_FLOAT;
    std::vector<std::int32_t> sizes;
};

bool ShapeOf(IQorObject* data, MapShape* shape) {
    const std::int32_t* sizes = nullptr;
    if (Failed(Data(data)->GetDimensions(&shape->n, &sizes, &shape->type, 0, nullptr)) || !sizes ||
        shape->n < 2)
        return false;
    shape->sizes.assign(sizes, sizes + shape->n);
    return true;
}

double AxisAt(IQorObject* data, std::int32_t axis, std::int64_t index, std::int32_t variant = 0) {
    double v = std::numeric_limits<double>::quiet_NaN();
    Data(data)->GetAxisValue(axis, index, &v, variant, ELEM_DOUBLE);
    return v;
}

// The one map dimension (not the last) in which two maps differ, -1 when they differ in none
// or in more than one, or cannot be merged.
int DifferingDimension(IQorObject* a, const MapShape& sa, IQorObject* b, const MapShape& sb) {
    if (sa.n != sb.n || sa.sizes.back() != sb.sizes.back()) return -1;
    int differing = -1;
    for (std::int32_t d = 0; d + 1 < sa.n; ++d) {
        const std::int32_t na = sa.sizes[static_cast<std::size_t>(d)],
                           nb = sb.sizes[static_cast<std::size_t>(d)];
        const bool same =
            na == nb && AxisAt(a, d, 0) == AxisAt(b, d, 0) && AxisAt(a, d, na - 1) == AxisAt(b, d, nb - 1);
        if (same) continue;
        if (differing >= 0) return -1;
        differing = d;
    }
    return differing;
}

// A new map holding the positions of both maps along their differing dimension in ascending
// order, each position's values from the map that holds it; null when they cannot be merged.
IQorObject* MergeMaps(IQorObject* a, IQorObject* b) {
    MapShape sa, sb;
    if (!ShapeOf(a, &sa) || !ShapeOf(b, &sb)) return nullptr;
    const int d = DifferingDimension(a, sa, b, sb);
    if (d < 0) return nullptr;
    const std::size_t du = static_cast<std::size_t>(d);
    struct Position {
        double value;
        int source; // 0 a, 1 b
        std::int32_t index;
    };
    std::vector<Position> order;
    for (std::int32_t i = 0; i < sa.sizes[du]; ++i)
        order.push_back({AxisAt(a, d, i), 0, i});
    for (std::int32_t i = 0; i < sb.sizes[du]; ++i)
        order.push_back({AxisAt(b, d, i), 1, i});
    std::stable_sort(order.begin(), order.end(),
                     [](const Position& x, const Position& y) { return x.value < y.value; });

    IQorObject* result = nullptr;
    if (Failed(K()->DuplicateObject(a, &result, nullptr)) || !result) return nullptr;
    auto* r = Data(result);
    std::vector<std::int32_t> sizes = sa.sizes;
    sizes[du] = static_cast<std::int32_t>(order.size());
    // The differing axis and the value axis are described anew after the reshape.
    struct Variant {
        std::string title, name, unit;
        std::vector<double> values;
    };
    std::vector<Variant> variants;
    for (std::int32_t v = 0; v < 32; ++v) {
        const char *title = nullptr, *name = nullptr, *unit = nullptr;
        if (Failed(Data(a)->GetAxis(d, nullptr, nullptr, &title, &name, &unit, v, ELEM_DOUBLE))) break;
        Variant x{title ? title : "", name ? name : "", unit ? unit : "", {}};
        for (const Position& p : order)
            x.values.push_back(AxisAt(p.source ? b : a, d, p.index, v));
        variants.push_back(std::move(x));
    }
    const char *valueTitle = nullptr, *valueName = nullptr, *valueUnit = nullptr;
    Data(a)->GetAxis(sa.n, nullptr, nullptr, &valueTitle, &valueName, &valueUnit, 0, ELEM_DOUBLE);
    const std::string vt = valueTitle ? valueTitle : "", vn = valueName ? valueName : "",
                      vu = valueUnit ? valueUnit : "";
    if (Failed(r->SetDimensions(sa.n, sizes.data(), sa.type, -1))) {
        K()->DestroyObject(result);
        return nullptr;
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
        const Variant& x = variants[v];
        r->SetAxis(d, x.values.data(), static_cast<std::int32_t>(x.values.size()), x.title.c_str(),
                   x.name.c_str(), x.unit.c_str(), static_cast<std::int32_t>(v), ELEM_DOUBLE);
    }
    r->SetAxis(sa.n, nullptr, 0, vt.c_str(), vn.c_str(), vu.c_str(), 0, ELEM_DOUBLE);
    // Block by block (runs along the spectrum; the second-to-last dimension fastest).
    const std::int32_t outer = sa.n - 1;
    std::int64_t blocks = 1;
    for (std::int32_t k = 0; k < outer; ++k)
        blocks *= sizes[static_cast<std::size_t>(k)];
    std::vector<std::int32_t> index(static_cast<std::size_t>(outer));
    for (std::int64_t block = 0; block < blocks; ++block) {
        std::int64_t rest = block;
        for (std::int32_t k = outer - 1; k >= 0; --k) {
            const std::size_t ku = static_cast<std::size_t>(k);
            index[ku] = static_cast<std::int32_t>(rest % sizes[ku]);
            rest /= sizes[ku];
        }
        const Position& p = order[static_cast<std::size_t>(index[du])];
        const MapShape& from = p.source ? sb : sa;
        std::int64_t source = 0;
        for (std::int32_t k = 0; k < outer; ++k) {
            const std::size_t ku = static_cast<std::size_t>(k);
            source = source * from.sizes[ku] + (k == d ? p.index : index[ku]);
        }
        const void* values = nullptr;
        std::int32_t count = 0;
        if (Succeeded(Data(p.source ? b : a)->GetBlock(source, &values, &count, sa.type)) && values)
            r->SetBlock(block, values, count, 0, sa.type);
    }
    return result;
}

} // namespace

void AcquisitionCommander::PrepareScannerZones() {
    if (zoneCount != 0) {
        // The next zone of the run in progress, or the second detector of the same start.
        if (zones.continuing || (BusyWord() & 0x8)) return;
        FinishScannerZones(); // a new map while zones were left
    }
    if (!(acqMode[0] & ACQ_SCANNER)) return;
    auto* spectrometer = As<IQorSpectrometer>(FindObj("Spectrometer"));
    if (!spectrometer) return;
    // The video axis that the scanner sweeps, and the mapping axis of that name.
    float none = 0;
    std::int32_t flag = 0;
    spectrometer->GetScannerAxis(&none, 0, 0, 0, 0, 0, 0, nullptr, &flag);
    const int a = flag ? 1 : 0;
    const std::size_t n = std::min(axis.size(), size.size());
    std::size_t i = 0;
    while (i < n && !IEquals(axis[i], a ? "Y" : "X"))
        ++i;
    if (i == n) return;
    IQorObject* xy = FindObj("Modificator.XY");
    const double* rect = ParamOfCount<double>(xy, "VideoRect", PARAM_DOUBLE, 6);
    const std::uint32_t* sizes = ParamOfCount<std::uint32_t>(xy, "VideoSizes", PARAM_UINT32, 2);
    if (!rect || !sizes) return;
    double limits[4] = {}, laser[2] = {}, centre[2] = {}, scanner[2] = {};
    if (Failed(spectrometer->GetVideoCalibration(limits, laser, centre, scanner, nullptr, nullptr))) return;
    // The scanner's field along the axis, and how many fields the area spans.
    const double field = std::fabs(scanner[1] * limits[a + 2]) + std::fabs(scanner[0] * limits[a]);
    const double t = field != 0 ? std::fabs(rect[a + 2] - rect[a]) / field : 1;
    if (!std::isfinite(t) || t <= 1 || t > 4096) return;
    const auto count = static_cast<std::int32_t>(t + 0.99999);
    if (count < 2) return;
    std::copy_n(rect, 6, zones.rect);
    zones.savedCount = sizes[a];
    zones.axisIndex = i;
    zones.axis = a;
    zones.index = 0;
    zoneData.clear();
    Module().zoneDetectors.clear();
    zoneCount = count;
    ScannerValue("SkipMessages", count);
    ApplyScannerZone();
}

void AcquisitionCommander::ApplyScannerZone() {
    const int a = zones.axis;
    const std::int32_t k = zones.index;
    char text[64];
    std::snprintf(text, sizeof text, " Scanner zone %i from %i.", static_cast<int>(k + 1),
                  static_cast<int>(zoneCount));
    zoneText = text;
    double rect[6];
    std::copy_n(zones.rect, 6, rect);
    const double start = zones.rect[a], end = zones.rect[a + 2];
    rect[a] = start + (end - start) * k / zoneCount;
    rect[a + 2] = start + (end - start) * (k + 1) / zoneCount;
    const std::uint32_t points = (zones.savedCount + static_cast<std::uint32_t>(zoneCount) - 1) /
                                 static_cast<std::uint32_t>(zoneCount);
    SetArea(FindObj("Modificator.XY"), rect, a, points);
    SetArea(LookupObj("Painter.VideoPointer"), rect, a, points);
    if (zones.axisIndex < size.size()) size[zones.axisIndex] = points;
}

void AcquisitionCommander::ContinueScannerZones() {
    if (zoneCount == 0 || (BusyWord() & 0x8)) return;
    if (lastRunCompleted_ && zones.index + 1 < zoneCount) {
        ++zones.index;
        ApplyScannerZone();
        lastRunCompleted_ = false;
        zones.continuing = true;
        StartAcquisition(3);
        zones.continuing = false;
        return;
    }
    FinishScannerZones(); // the last zone is done, or the operator stopped the run
}

void AcquisitionCommander::FinishScannerZones() {
    if (zoneCount == 0) return;
    const int a = zones.axis;
    IQorObject* xy = FindObj("Modificator.XY");
    SetArea(xy, zones.rect, a, zones.savedCount);
    if (IQorObject* pointer = LookupObj("Painter.VideoPointer")) {
        SetArea(pointer, zones.rect, a, zones.savedCount);
        K()->NotifyParamsChanged(pointer, 0, 0);
    }
    const std::size_t i = zones.axisIndex;
    if (i < from.size() && i < to.size() && i < size.size()) {
        from[i] = zones.rect[a];
        to[i] = zones.rect[a + 2];
        size[i] = zones.savedCount;
    }
    if (xy) K()->NotifyParamsChanged(xy, 0, 0);
    K()->NotifyParamsChanged(this, 0, 0);
    // The modificators recompute the sizes.
    PrepareModificatorAxes();
    // The zone maps of each detector become one map.
    auto detectorOf = [](std::int32_t id) {
        for (const auto& [data, detector] : Module().zoneDetectors)
            if (data == id) return detector;
        return std::string();
    };
    std::vector<std::string> detectors;
    for (std::int32_t id : zoneData)
        if (std::find(detectors.begin(), detectors.end(), detectorOf(id)) == detectors.end())
            detectors.push_back(detectorOf(id));
    for (const std::string& detector : detectors) {
        IQorObject* result = nullptr;
        bool shown = false;
        for (std::int32_t id : zoneData) {
            IQorObject* map = detectorOf(id) == detector ? LookupById(id) : nullptr;
            if (!map) continue;
            if (!result) {
                result = map;
                continue;
            }
            IQorObject* merged = MergeMaps(result, map);
            if (!merged) continue;
            K()->DestroyObject(result);
            K()->DestroyObject(map);
            result = merged;
            if (!shown) K()->ShowObject(merged);
            shown = true;
        }
        if (shown && result) K()->UpdateObject(result, 0, nullptr);
    }
    Module().zoneDetectors.clear();
    // The scanner leaves the zone run.
    // The run is over: a refused move of the scanner is told to the user by the kernel.
    Unheeded(K(), K()->MoveMotor("Scanner", 1, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0),
             "the scanner leaving the zone run, told by the kernel");
    ScannerValue("SkipMessages", 0);
    Unheeded(K(), K()->MoveMotor("Scanner", 0, nullptr, MOVE_KIND_VALUE | MOVE_START_NOW, 0),
             "the scanner leaving the zone run, told by the kernel");
    zoneText.clear();
    zoneData.clear();
    zoneCount = 0;
    zones = ScannerZoneRun{};
}

} // namespace qor::acq
