// Joining spectra of neighbouring spectral windows: the joined axis and the blend of the
// windows' values with weights that fall towards each window's ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::treatment {

// The index of the axis value nearest x (the first of equal distances); 0 for an empty axis.
std::int32_t NearestIndex(const float* axis, std::int32_t n, double x);

// The joined axis of windows given by their axis values in index order (ascending or
// descending): taken window by window in order of their lower ends, each adds the values beyond
// the end of what is already joined; sorted ascending.
std::vector<float> JoinAxes(const std::vector<std::vector<float>>& axes);

// One window of the blend: its axis values and the values of its spectrum at the position
// being merged (values may be shorter than the axis).
struct MergeWindow {
    const float* axis = nullptr;
    std::int32_t axisCount = 0;
    const float* values = nullptr;
    std::int32_t count = 0;
};

// out[0..count-1] over the joined axis: the weighted mean of the windows in list order, each
// weighted by w = h - |j - h| (at least 1, h = count/2) over count/2 at its index j; with
// adjust, a window is first shifted by the mean difference between what is joined before it
// and its own values over their overlap. Points no window covers are 0. Values that are not
// finite take no part (counted in *leftOut); a point covered by such values alone stays NaN.
void MergeWindows(const float* axis, std::int32_t count, const std::vector<MergeWindow>& windows, bool adjust,
                  float* out, std::int32_t* leftOut = nullptr);

// The title of a combined result: the common start of the titles (ASCII case-insensitive), or
// the first title when they share none, followed by "_M".
std::string CombinedTitle(const std::vector<std::string>& titles);

} // namespace qor::treatment
