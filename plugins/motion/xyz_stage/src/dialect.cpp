/*
 * Makes the dialect for a controller type, and sends an axis selection only when it differs from
 * the last one.
 */
#include "dialect.h"

#include <algorithm>

namespace qor::motion {

void StageDialect::SelectAxes(int mode) {
    mode = AxesMode(mode);
    if (mode == s_.axisMode_) return;
    static constexpr unsigned kMasks[] = {1, 2, 4, 7, 3};
    const unsigned next = kMasks[std::clamp(mode, 0, 4)];
    // With nothing selected yet (a negative axisMode_) old is the complement of next, so each axis
    // counts as changed.
    const unsigned old = s_.axisMode_ < 0 ? ~next : kMasks[s_.axisMode_];
    SendAxes(old, next, mode);
    s_.axisMode_ = mode;
}

std::unique_ptr<StageDialect> MakeStageDialect(std::uint32_t type, StageLink& link, XyzStageState& state) {
    switch (type) {
    case 3:
        return MakeVenusDialect(link, state);
    case 2:
        return MakeTangoDialect(link, state);
    default:
        return MakeMclDialect(link, state);
    }
}

} // namespace qor::motion
