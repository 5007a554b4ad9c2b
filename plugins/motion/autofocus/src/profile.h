// The focus profile: where a signal measured at a row of heights peaks, and how wide the peak
// is. Pure arithmetic, shared by the focus search and its tests.
#pragma once

#include <vector>

namespace qor::autofocus {

struct ProfileResult {
    double focus = 0;            // the height of the peak
    double maximum = 0;          // the largest raw signal
    double lower = 0, upper = 0; // where the (smoothed) signal falls below half its height
    // The profile as evaluated: positions (midpoints in continuous mode) and (smoothed) signals.
    std::vector<double> positions, values;
};

// `continuous`: the heights were read while the drive moved (each signal lies between two
// readings); `smooth`: a 1-2-1 smoothing runs before the peak is sought.
ProfileResult EvaluateProfile(std::vector<double> positions, const std::vector<double>& signals,
                              bool continuous, bool smooth);

// The number of points of a scan from `start` to `end` in steps of `step` (3 .. 1000).
int ScanPoints(double start, double end, double step);

} // namespace qor::autofocus
