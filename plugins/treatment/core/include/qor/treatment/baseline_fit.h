// The baseline curve: a least-squares polynomial through baseline points in the normalised
// abscissa u = (x - first) / (last - first), or the polyline through them; and the automatic
// baseline, which fits a polynomial to a whole spectrum, drops the points that lie clearly
// above it and repeats until the rest describe the baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qor::treatment {

// The y of baseline point j (its stored y, or the spectrum's value at its x).
using PointValue = std::function<double(int)>;

class BaselineFit {
public:
    static constexpr int kMaxCoefficients = 20;

    // The normalisation range; equal ends give last = first + 1.
    void SetRange(double first, double last);
    // Least squares through m points (x, y pairs of floats; y from `y`) with n coefficients
    // (at most 20; min(n, m) are fitted, the rest are 0). m = 0 keeps the coefficients. Points
    // whose x or y is not finite are left out (counted in leftOut); none left: the zero baseline.
    void FitPolynomial(const float* points, int m, int n, const PointValue& y);
    double EvaluatePolynomial(double x) const;
    // The polyline through n points sorted by x, extrapolated beyond the ends; the end values of
    // the last segment used are cached until ClearCache(). Points whose x or y is not finite are
    // passed over.
    double EvaluateLines(const float* points, int n, double x, const PointValue& y);
    void ClearCache() { segment_ = -1; }

    double coefficients[kMaxCoefficients] = {};
    double first = 0.0, last = 1.0;
    int ncoef = 0;
    int leftOut = 0; // points of the last fit whose x or y was not finite

private:
    int segment_ = -1;
    double segmentStart_ = 0.0, segmentEnd_ = 0.0, segmentX0_ = 0.0, segmentX1_ = 1.0;
};

// Sorts x, y float pairs by ascending x.
void SortPoints(std::vector<float>& points);
void SortPoints(float* points, int count);

// The working state of the automatic baseline between the passes over one spectrum.
struct AutoBaselineState {
    std::vector<float> points; // x, y pairs
    bool restart = true;
    double threshold = 0.0;
    BaselineFit fit;
    std::size_t nonFinite = 0; // values of the spectrum left out of the fit (NaN, infinities)
};

enum class AutoBaselineStep {
    Again,     // points were dropped: call again for the same spectrum
    Converged, // the fit stands; with subtract the spectrum lost its baseline
};

// One pass over a spectrum of `count` values at the positions `axis` (the data's spectral
// axis, whose first and last positions normalise the polynomial). ncoef coefficients (0: the
// zero baseline; clamped to 20). When converged and `subtract`, values[i] -= P(axis[i]); the
// working points are then thinned to at most 64.
AutoBaselineStep AutoBaseline(AutoBaselineState& state, float* values, std::size_t count, const double* axis,
                              double first, double last, int ncoef, bool subtract);

} // namespace qor::treatment
