/*
 * Computes baselines as a least-squares polynomial, as straight lines between points, or by
 * repeated fits that drop the points lying above the curve. Points are x, y float pairs in one
 * array. The polynomial runs over u = (x - first) / (last - first), so the range has to be set
 * before the fit and stay the same while the curve is evaluated. AutoBaseline does one round per
 * call and keeps its points in the state, so the caller repeats it while it returns Again; the
 * values change only in the round that converges.
 */
#include "qor/treatment/baseline_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "qor/services/resample.h"

namespace qor::treatment {

// Equal ends are moved one apart because the fit and the evaluation divide by last - first:
// SetRange(5, 5) gives the range 5 to 6.
void BaselineFit::SetRange(double f, double l) {
    first = f;
    last = f == l ? f + 1.0 : l;
}

// Solves the normal equations for the powers of u. With fewer usable points than coefficients only
// as many coefficients as points are solved and the higher ones stay 0: two points with n = 4 give
// a straight line.
void BaselineFit::FitPolynomial(const float* points, int m, int n, const PointValue& y) {
    n = std::clamp(n, 0, kMaxCoefficients);
    ncoef = n;
    leftOut = 0;
    if (m <= 0 || !points) return;
    // A point whose position or value is not finite takes no part in the fit.
    std::vector<double> xs, ys;
    xs.reserve(static_cast<std::size_t>(m));
    ys.reserve(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
        const double x = points[2 * j], v = y(j);
        if (std::isfinite(x) && std::isfinite(v)) {
            xs.push_back(x);
            ys.push_back(v);
        }
    }
    leftOut = m - static_cast<int>(xs.size());
    m = static_cast<int>(xs.size());
    std::fill(std::begin(coefficients), std::end(coefficients), 0.0);
    if (m == 0) {
        ncoef = 0; // nothing to describe a baseline: the zero baseline
        return;
    }
    const int nn = std::min(n, m);
    std::vector<double> w(static_cast<std::size_t>(m), 1.0), a(static_cast<std::size_t>(nn * nn), 0.0),
        b(static_cast<std::size_t>(nn), 0.0);
    const double d = last - first;
    // Round k sums u^k over the points, and this one sum fills every matrix place whose row and
    // column add up to k: with nn = 3, k = 2 fills (0,2), (1,1) and (2,0). The right side needs
    // the same powers, so w gains its next factor u only at the end of the round.
    for (int k = 0; k <= 2 * nn - 2; ++k) {
        double s = 0.0;
        for (double v : w)
            s += v;
        for (int i = 0; i < nn; ++i)
            if (k - i >= 0 && k - i < nn) a[static_cast<std::size_t>(i * nn + (k - i))] = s;
        if (k < nn) {
            double sy = 0.0;
            for (int j = 0; j < m; ++j)
                sy += ys[static_cast<std::size_t>(j)] * w[static_cast<std::size_t>(j)];
            b[static_cast<std::size_t>(k)] = sy;
        }
        for (int j = 0; j < m; ++j)
            w[static_cast<std::size_t>(j)] *= (xs[static_cast<std::size_t>(j)] - first) / d;
    }
    if (nn > 0) services::solveLinearSystem(a.data(), b.data(), coefficients, nn);
}

// With the range 100 to 200 and the coefficients 1, 2, 4, x = 150 gives u = 0.5 and 1 + 1 + 1 = 3.
double BaselineFit::EvaluatePolynomial(double x) const {
    if (ncoef <= 0) return 0.0;
    const double u = (x - first) / (last - first);
    double r = 0.0, p = 1.0;
    for (int k = 0; k < ncoef; ++k) {
        r += coefficients[k] * p;
        p *= u;
    }
    return r;
}

double BaselineFit::EvaluateLines(const float* points, int n, double x, const PointValue& y) {
    if (!points || n <= 0) return 0.0;
    if (n == 1) return points[1];
    int i = 0;
    // Needs the points in ascending x. The search stops at the last segment, so an x outside the
    // points extends the first or last line: for points at 0, 10, 20, x = 25 uses the segment from
    // 10 to 20.
    while (i < n - 2 && points[2 * (i + 1)] < x)
        ++i;
    // The ends are kept between calls, and y is asked only when x moves to another segment. A
    // series of x values inside one segment therefore costs no new lookups.
    if (i != segment_) {
        segment_ = i;
        // A point whose position or value is not finite is passed over: the segment runs between
        // the nearest usable points around it (the two nearest on one side past an end); one
        // usable point gives its level, none the zero baseline. The walks are bounded by n.
        auto usable = [&](int j, double& v) {
            v = y(j);
            return std::isfinite(v) && std::isfinite(points[2 * j]);
        };
        double va = 0, vb = 0;
        int a = i, b = i + 1;
        while (a >= 0 && !usable(a, va))
            --a;
        while (b < n && !usable(b, vb))
            ++b;
        if (a < 0 && b < n) { // nothing usable before: the two first usable ones
            a = b, va = vb;
            for (b = a + 1; b < n && !usable(b, vb);)
                ++b;
        } else if (b >= n && a >= 0) { // nothing usable after: the two last usable ones
            b = a, vb = va;
            for (a = b - 1; a >= 0 && !usable(a, va);)
                --a;
        }
        if (a < 0 || b >= n) { // at most one usable point
            // The walk that ran off the array may have left an unusable number in its value, so
            // the level comes from the end that still lies inside.
            const int one = a >= 0 ? a : (b < n ? b : -1);
            segmentStart_ = segmentEnd_ = one >= 0 ? (one == a ? va : vb) : 0.0;
            segmentX0_ = 0.0, segmentX1_ = 1.0;
        } else {
            segmentStart_ = va, segmentEnd_ = vb;
            segmentX0_ = points[2 * a], segmentX1_ = points[2 * b];
        }
    }
    // Two points at the same x would divide by zero.
    double dx = segmentX1_ - segmentX0_;
    if (dx == 0) dx = 1.0;
    return segmentStart_ + (segmentEnd_ - segmentStart_) * (x - segmentX0_) / dx;
}

void SortPoints(float* points, int count) {
    if (!points || count < 2) return;
    std::vector<std::pair<float, float>> p(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        p[static_cast<std::size_t>(i)] = {points[2 * i], points[2 * i + 1]};
    // Stable, so points with equal x keep their order. The comparison needs x values that are not
    // NaN.
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < count; ++i) {
        points[2 * i] = p[static_cast<std::size_t>(i)].first;
        points[2 * i + 1] = p[static_cast<std::size_t>(i)].second;
    }
}

void SortPoints(std::vector<float>& points) {
    SortPoints(points.data(), static_cast<int>(points.size() / 2));
}

AutoBaselineStep AutoBaseline(AutoBaselineState& st, float* values, std::size_t count, const double* axis,
                              double first, double last, int ncoef, bool subtract) {
    // A point whose value or position is not finite (NaN, an infinity) takes no part in the fit
    // and keeps its value.
    auto usable = [&](std::size_t i) {
        // The position is tested as a float because the points store it so: a double beyond the
        // float range would become an infinity there.
        return std::isfinite(values[i]) && std::isfinite(static_cast<float>(axis[i]));
    };
    if (st.restart) {
        st.points.clear();
        st.points.reserve(2 * count);
        st.nonFinite = 0;
        float lo = 0, hi = 0;
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!usable(i)) {
                ++st.nonFinite;
                continue;
            }
            st.points.push_back(static_cast<float>(axis[i]));
            st.points.push_back(values[i]);
            if (!any || values[i] < lo) lo = values[i];
            if (!any || values[i] > hi) hi = values[i];
            any = true;
        }
        SortPoints(st.points);
        // Sigma is compared with this share of the value span, so the stopping rule does not
        // depend on the scale of the spectrum.
        st.threshold = (static_cast<double>(hi) - lo) * 0.0001;
    }
    st.fit.SetRange(first, last);
    int n = static_cast<int>(st.points.size() / 2);
    const float* pts = st.points.data();
    st.fit.FitPolynomial(pts, n, ncoef, [pts](int j) { return static_cast<double>(pts[2 * j + 1]); });
    bool removed = false;
    double sigma = 0.0;
    if (n > 0) {
        double rss = 0.0;
        for (int j = 0; j < n; ++j) {
            const double d = st.fit.EvaluatePolynomial(pts[2 * j]) - pts[2 * j + 1];
            rss += d * d;
        }
        sigma = std::sqrt(rss / n);
        // Every point is judged against the same fit; the kept ones move down in one pass.
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            const float x = st.points[2 * static_cast<std::size_t>(i)];
            const float y = st.points[2 * static_cast<std::size_t>(i) + 1];
            const double p = st.fit.EvaluatePolynomial(x);
            // Only points above the curve can go, which pulls the next fit down towards the
            // baseline. With the curve at 10 and sigma 2, a value of 13 is dropped, while 12 and 7
            // stay.
            if (std::fabs(p - y) > sigma && p < y) continue;
            st.points[2 * static_cast<std::size_t>(kept)] = x;
            st.points[2 * static_cast<std::size_t>(kept) + 1] = y;
            ++kept;
        }
        removed = kept < n;
        n = kept;
        st.points.resize(2 * static_cast<std::size_t>(n));
    }
    // Again is returned only after at least one point was dropped, so the rounds come to an end.
    // Clearing restart makes the next call go on with the reduced points instead of collecting
    // them anew.
    if (n >= 2 && sigma >= st.threshold && removed) {
        st.restart = false;
        return AutoBaselineStep::Again;
    }
    st.restart = true;
    if (n == 0) st.fit.ncoef = 0; // nothing left to describe a baseline: the zero baseline
    if (subtract)
        for (std::size_t i = 0; i < count; ++i)
            if (usable(i)) values[i] = static_cast<float>(values[i] - st.fit.EvaluatePolynomial(axis[i]));
    if (n > 64) {
        std::vector<float> kept(2 * 64);
        for (int k = 0; k < 64; ++k) {
            // Picks 64 evenly spread points including both ends: n = 127 takes every second one,
            // from 0 to 126. As n - 1 exceeds 63, no point is taken twice.
            const std::size_t old = static_cast<std::size_t>(k) * static_cast<std::size_t>(n - 1) / 63;
            kept[2 * static_cast<std::size_t>(k)] = st.points[2 * old];
            kept[2 * static_cast<std::size_t>(k) + 1] = st.points[2 * old + 1];
        }
        st.points.swap(kept);
    }
    return AutoBaselineStep::Converged;
}

} // namespace qor::treatment
