/*
 * Builds the point lists for a single point, a depth profile and an XY image, and archives their
 * settings. A list is either a grid, where the axes multiply, or a flat list, where the axes run
 * in parallel; AddPointOffsets turns a point index into an offset for both kinds. DistinctValues
 * recovers the separate coordinates from a flat list, and the last two functions convert between a
 * step and a point count.
 */
#include "mappers.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qor/os/archive.h"
#include "qor/os/text.h"

namespace qor::multiwell {

std::vector<double> AxisValues(double from, double to, std::int64_t n) {
    std::vector<double> v;
    if (n < 1) return v;
    v.reserve(static_cast<std::size_t>(n));
    // Multiplies before dividing, so the last value lands on `to` apart from rounding: -10 to 10
    // with n = 5 gives -10, -5, 0, 5, 10.
    for (std::int64_t i = 0; i < n; ++i)
        v.push_back(n == 1 ? from : from + static_cast<double>(i) * (to - from) / static_cast<double>(n - 1));
    return v;
}

std::unique_ptr<MapPointList> PointMapperList() {
    return std::make_unique<MapPointList>();
}

std::unique_ptr<MapPointList> ZProfileList(const ZProfileSettings& s) {
    if (s.size > kMaxAxisPoints) return nullptr;
    auto list = std::make_unique<MapPointList>();
    list->axes.push_back(MapAxis{"Z", 0, AxisValues(s.lims[0], s.lims[1], s.size)});
    return list;
}

std::unique_ptr<MapPointList> XYImageList(XYImageSettings& s, const WellGeometry& well) {
    if (s.mode) {
        s.shape = static_cast<std::uint32_t>(well.shape);
        s.lims[0] = -well.size[0] / 2;
        s.lims[1] = well.size[0] / 2;
        s.lims[2] = -well.size[1] / 2;
        s.lims[3] = well.size[1] / 2;
    }
    for (auto& n : s.sizes)
        if (n < 1) n = 1;
    const std::int64_t nx = s.sizes[0], ny = s.sizes[1];
    // The axis limits are tested first, so the product is at most 10^10 and cannot overflow.
    if (nx > kMaxAxisPoints || ny > kMaxAxisPoints || nx * ny > kMaxWellPoints) return nullptr;
    auto list = std::make_unique<MapPointList>();
    if (s.shape == 0) {
        // Y goes in before X because AddPointOffsets runs the last axis fastest, which makes the
        // points advance along X within a row.
        list->axes.push_back(MapAxis{"Y", 0, AxisValues(s.lims[2], s.lims[3], ny)});
        list->axes.push_back(MapAxis{"X", 0, AxisValues(s.lims[0], s.lims[1], nx)});
        return list;
    }
    list->mode = MapPointList::kList;
    MapAxis y{"Y", 0, {}}, x{"X", 0, {}};
    auto value = [](double from, double to, std::int64_t i, std::int64_t n) {
        // A single row or column sits in the middle of the range here, unlike in AxisValues, which
        // takes `from`.
        return n == 1 ? (from + to) / 2
                      : from + static_cast<double>(i) * (to - from) / static_cast<double>(n - 1);
    };
    for (std::int64_t j = 0; j < ny; ++j) {
        // g and h / nx are the cell centre scaled to the range -1 to 1, and a cell is kept when
        // the squares sum to at most 1. For 5 x 5, row 0 has g = -0.8, so h * h may reach 9:
        // columns 1 to 3 stay (h = -2, 0, 2), columns 0 and 4 (h * h = 16) drop out. The whole
        // grid keeps 21 of 25 points.
        const double g = (2.0 * j - ny + 1) / static_cast<double>(ny);
        for (std::int64_t i = 0; i < nx; ++i) {
            const double h = 2.0 * i - nx + 1;
            if (h * h > static_cast<double>(nx) * nx * (1 - g * g)) continue;
            y.values.push_back(value(s.lims[2], s.lims[3], j, ny));
            x.values.push_back(value(s.lims[0], s.lims[1], i, nx));
        }
    }
    list->axes.push_back(std::move(y));
    list->axes.push_back(std::move(x));
    return list;
}

HResult SerializePoint(os::Archive& ar) {
    try {
        if (ar.IsStoring()) {
            ar << kMapperVersion;
        } else {
            std::uint32_t v = 0;
            ar >> v;
            if (v != kMapperVersion) return kFail;
        }
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

HResult SerializeXYImage(os::Archive& ar, XYImageSettings& s) {
    try {
        if (ar.IsStoring()) {
            ar << kMapperVersion << static_cast<std::int32_t>(s.mode) << static_cast<std::int32_t>(s.shape)
               << static_cast<std::int32_t>(s.sizes[0]) << static_cast<std::int32_t>(s.sizes[1]);
            for (double v : s.lims)
                ar << v;
            return kOk;
        }
        std::uint32_t v = 0;
        ar >> v;
        if (v != kMapperVersion) return kFail;
        std::int32_t mode = 0, shape = 0, nx = 0, ny = 0;
        double lims[4];
        ar >> mode >> shape >> nx >> ny >> lims[0] >> lims[1] >> lims[2] >> lims[3];
        // Copied after the whole record was read, so a short record leaves `s` untouched. A
        // negative count becomes a huge unsigned one, which XYImageList refuses.
        s.mode = static_cast<std::uint32_t>(mode);
        s.shape = static_cast<std::uint32_t>(shape);
        s.sizes[0] = static_cast<std::uint32_t>(nx);
        s.sizes[1] = static_cast<std::uint32_t>(ny);
        for (int i = 0; i < 4; ++i)
            s.lims[i] = lims[i];
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

HResult SerializeZProfile(os::Archive& ar, ZProfileSettings& s) {
    try {
        if (ar.IsStoring()) {
            ar << kMapperVersion << static_cast<std::int32_t>(s.size) << s.lims[0] << s.lims[1];
            return kOk;
        }
        std::uint32_t v = 0;
        ar >> v;
        if (v != kMapperVersion) return kFail;
        std::int32_t n = 0;
        double a = 0, b = 0;
        ar >> n >> a >> b;
        s.size = static_cast<std::uint32_t>(n);
        s.lims[0] = a;
        s.lims[1] = b;
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    return kOk;
}

bool AddPointOffsets(MapPointList& list, std::int64_t index, double p[3]) {
    const std::int64_t count = list.PointCount();
    if (index < 0 || index >= count) return false;
    std::int64_t rest = index;
    // In a grid the index is split like a number with one digit per axis. With Y of 2 values and X
    // of 3, index 4 gives X 4 % 3 = 1 and leaves 1 for Y. An axis with another name still uses up
    // its digit.
    for (std::size_t a = list.axes.size(); a-- > 0;) {
        MapAxis& axis = list.axes[a];
        if (axis.values.empty()) continue;
        const auto n = static_cast<std::int64_t>(axis.values.size());
        std::int64_t i = 0;
        if (list.mode == MapPointList::kList) {
            if (index >= n) continue; // a shorter axis of a list moves nothing
            i = index;
        } else {
            i = rest % n;
            rest /= n;
        }
        axis.position = static_cast<std::int32_t>(i);
        const double v = axis.values[static_cast<std::size_t>(i)];
        if (os::IEquals(axis.name, "X"))
            p[0] += v;
        else if (os::IEquals(axis.name, "Y"))
            p[1] += v;
        else if (os::IEquals(axis.name, "Z"))
            p[2] += v;
    }
    return true;
}

std::vector<double> DistinctValues(const std::vector<double>& values) {
    std::vector<double> kept;
    if (values.empty()) return kept;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // Scales with the mean spacing, so rounding differences between rows merge while real grid
    // steps stay apart. When the values are equal it is 0, and the <= below still keeps just one.
    const double tolerance = (*hi - *lo) / static_cast<double>(values.size()) * 0.25;
    for (double v : values)
        if (std::none_of(kept.begin(), kept.end(), [&](double k) { return std::fabs(k - v) <= tolerance; }))
            kept.push_back(v);
    std::sort(kept.begin(), kept.end());
    return kept;
}

bool PointsFromStep(double from, double to, double& step, std::int64_t& points) {
    if (step == 0 || to == from) {
        points = 1;
        return true;
    }
    if (step > 0 && to < from) step = -step;
    const double n = std::trunc((to - from) / step) + 1;
    // Written as !(n >= 1) so that NaN is refused too, as is a negative step over a rising range:
    // 0 to 10 by -2 gives -4. `points` is left unset then.
    if (!(n >= 1) || n > static_cast<double>(kMaxAxisPoints)) return false;
    points = static_cast<std::int64_t>(n);
    return true;
}

double StepFromPoints(double from, double to, std::int64_t points) {
    // The doubled range for one point makes PointsFromStep return 1 again, since the quotient 0.5
    // truncates to 0.
    return points >= 2 ? (to - from) / static_cast<double>(points - 1) : 2 * (to - from);
}

} // namespace qor::multiwell
