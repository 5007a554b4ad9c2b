/*
 * Turns a row of heights and the signals read there into a focus height. EvaluateProfile pairs the
 * two rows, smooths the signals on request, finds the peak and its plateau, walks outward for the
 * bounds, shifts the focus toward the higher neighbour and cuts it to a grid that depends on the
 * mean step. ScanPoints says how many heights a scan gets. Neither keeps state between calls.
 */
#include "profile.h"

#include <algorithm>
#include <cmath>

namespace qor::autofocus {
namespace {

// Truncation toward zero to a multiple of q; the small allowance keeps 2.3 from becoming 2.2
// through the binary representation.
double TruncateTo(double v, double q) {
    return std::trunc(v / q + (v >= 0 ? 1e-9 : -1e-9)) * q;
}

} // namespace

int ScanPoints(double start, double end, double step) {
    // The 1.49 counts both ends and grants one more point once the remainder reaches 0.51 of a
    // step: -45 to 45 by 5 gives 19.49, so 19 points.
    const double n = std::trunc(std::fabs((end - start) / step) + 1.49);
    // Written as a negation so that NaN, as from 0 / 0, also ends here instead of reaching the
    // cast.
    if (!(n >= 3)) return 3;
    return n > 1000 ? 1000 : static_cast<int>(n);
}

ProfileResult EvaluateProfile(std::vector<double> pos, const std::vector<double>& sig, bool continuous,
                              bool smooth) {
    ProfileResult r;
    if (pos.empty() || sig.empty()) {
        r.lower = pos.empty() ? 0 : pos.front();
        r.upper = pos.empty() ? 0 : pos.back();
        r.maximum = sig.empty() ? 0 : sig.front();
        r.focus = pos.empty() ? 0 : pos[pos.size() / 2];
        return r;
    }
    if (continuous && pos.size() > 2) {
        for (std::size_t i = 0; i + 1 < pos.size(); ++i)
            pos[i] = (pos[i] + pos[i + 1]) / 2;
        pos.pop_back();
    }
    const std::size_t n = std::min(pos.size(), sig.size());
    r.positions.assign(pos.begin(), pos.begin() + static_cast<std::ptrdiff_t>(n));
    r.values.assign(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(n));
    if (n <= 2) {
        r.lower = pos.front();
        r.upper = pos[n - 1];
        r.maximum = (sig.front() + sig[n - 1]) / 2;
        r.focus = (pos.front() + pos[n - 1]) / 2;
        return r;
    }
    r.maximum = *std::max_element(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<double> q(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(n));
    if (smooth) {
        q[0] = (3 * sig[0] + sig[1]) / 4;
        for (std::size_t i = 1; i + 1 < n; ++i)
            q[i] = (sig[i - 1] + 2 * sig[i] + sig[i + 1]) / 4;
        q[n - 1] = (3 * sig[n - 1] + sig[n - 2]) / 4;
        r.values = q;
    }
    std::size_t i1 = 0, i2 = 0;
    double peak = q[0], low = q[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (q[i] > peak)
            peak = q[i], i1 = i, i2 = i;
        else if (q[i] == peak)
            i2 = i;
        low = std::min(low, q[i]);
    }
    // The level lies midway between the lowest signal and the peak, so a constant background does
    // not distort it: 10 and 970 give 490. Both bounds are then taken one point beyond the first
    // miss, clamped to the ends.
    const double half = (peak + low) / 2;
    const std::size_t last = n - 1;
    {
        std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i1) - 1;
        while (j > 0 && q[static_cast<std::size_t>(j)] >= half)
            --j;
        r.lower = pos[static_cast<std::size_t>(std::max<std::ptrdiff_t>(j - 1, 0))];
        std::size_t k = i1 + 1;
        while (k < last && q[k] >= half)
            ++k;
        r.upper = pos[std::min(k + 1, last)];
    }
    double f;
    if (i1 == 0) {
        f = (pos[i2] + pos[0]) / 2;
    } else if (i1 == last) {
        f = pos[i1];
    } else {
        const std::size_t j = (i1 + i2) / 2;
        if (q[j] < peak) {
            f = (pos[i1] + pos[i2]) / 2;
        } else {
            // Drops from the peak to its two neighbours. Signals 0, 4, 3 give w = 4 and b = 1,
            // which moves the focus 3/8 of a step toward the 3; the shift stays within half a
            // step. Both neighbours exist because i1 is neither end here.
            const double w = std::max(q[j] - q[j - 1], 0.0), b = std::max(q[j] - q[j + 1], 0.0);
            f = pos[j];
            if (w > b)
                f += (pos[j + 1] - pos[j]) * (w - b) / (2 * w);
            else if (b > w)
                f += (pos[j - 1] - pos[j]) * (b - w) / (2 * b);
        }
    }
    const double step = std::fabs(pos[last] - pos[0]) / static_cast<double>(last);
    if (step >= 0.5)
        f = TruncateTo(f, 0.1);
    else if (step >= 0.2)
        f = TruncateTo(f, 0.05);
    else if (step >= 0.1)
        f = TruncateTo(f, 0.02);
    else if (step >= 0.05)
        f = TruncateTo(f, 0.01);
    r.focus = f;
    return r;
}

} // namespace qor::autofocus
