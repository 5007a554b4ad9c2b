#pragma once
// The point lists of the three well mappers and their archive records, without the kernel.

#include <cstdint>
#include <memory>

#include "qor/mapping.h"
#include "qor/types.h"

namespace qor::os {
class Archive;
}

namespace qor::multiwell {

inline constexpr std::uint32_t kMapperVersion = 0x60300;
// Point counts a mapper accepts per axis (a finer grid is refused, not allocated).
inline constexpr std::int64_t kMaxAxisPoints = 100000;
inline constexpr std::int64_t kMaxWellPoints = 1000000;

struct WellGeometry {
    double size[3] = {0, 0, 0}; // width, height, depth
    std::int32_t shape = 0;     // 0 rectangle, 1 circle
};

struct XYImageSettings {
    std::uint32_t mode = 0;              // "Full well"
    double lims[4] = {-10, 10, -10, 10}; // X from, X to, Y from, Y to
    std::uint32_t sizes[2] = {5, 5};     // points in X, in Y
    std::uint32_t shape = 0;             // 0 rectangle, 1 circle
};

struct ZProfileSettings {
    double lims[2] = {-10, 10};
    std::uint32_t size = 5;
};

// Value i of n over [from, to]; the single value of n = 1 is `from`.
std::vector<double> AxisValues(double from, double to, std::int64_t n);

// Each returns the list, or null when the counts are too large to allocate.
std::unique_ptr<MapPointList> PointMapperList();
std::unique_ptr<MapPointList> ZProfileList(const ZProfileSettings& s);
// Applies "Full well" and the minimum counts to `s` (the mapper keeps them).
std::unique_ptr<MapPointList> XYImageList(XYImageSettings& s, const WellGeometry& well);

HResult SerializePoint(os::Archive& ar);
HResult SerializeXYImage(os::Archive& ar, XYImageSettings& s);
HResult SerializeZProfile(os::Archive& ar, ZProfileSettings& s);

// Adds the offsets of point `index` to p (x, y, z): the axes from the last to the first (the
// last fastest in a grid); "X", "Y", "Z" (any case) move, other axes and empty axes do not; each
// axis' position becomes the index used. False for an index outside the list.
bool AddPointOffsets(MapPointList& list, std::int64_t index, double p[3]);
// The values of a list-mode axis as a map dimension: ascending, a value kept only when it
// differs by more than (max - min) / n * 0.25 from every value kept before it.
std::vector<double> DistinctValues(const std::vector<double>& values);

// The dialogs' count rules. With a step: a positive step over a falling range is negated,
// points = (to - from) / step truncated + 1 (1 without a step or range). Refuses (false) a
// count beyond kMaxAxisPoints.
bool PointsFromStep(double from, double to, double& step, std::int64_t& points);
// With points: step = (to - from) / (points - 1), or 2 * (to - from) for one point.
double StepFromPoints(double from, double to, std::int64_t points);

} // namespace qor::multiwell
