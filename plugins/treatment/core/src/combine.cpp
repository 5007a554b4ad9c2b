/*
 * Joins the axes of several spectra into one ascending axis, merges the spectra onto a common axis
 * as a weighted mean, and forms a title from what the titles share. Axes may rise or fall; their
 * first and last entries are taken as the ends of their range. Both the joining and the merging
 * look up positions with NearestIndex, a linear search, so the merging costs about the product of
 * the two axis lengths per window.
 */
#include "qor/treatment/combine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qor/os/text.h"

namespace qor::treatment {

// The strict comparison keeps the first of two equally near entries: x = 1.5 on the axis 1, 2
// gives index 0. An empty axis also gives 0, so callers check the length first.
std::int32_t NearestIndex(const float* axis, std::int32_t n, double x) {
    std::int32_t best = 0;
    double d = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < n; ++i) {
        const double e = std::abs(static_cast<double>(axis[i]) - x);
        if (e < d) {
            d = e;
            best = i;
        }
    }
    return best;
}

std::vector<float> JoinAxes(const std::vector<std::vector<float>>& axes) {
    std::vector<float> joined;
    float end = 0; // the end of the joined range, once something is joined
    // Each repetition adds at most one axis: the one with the lowest start among those reaching
    // past the joined end. From 0, 1, 2, 3 and 2, 3, 4, 5 the first is taken whole, then only 4
    // and 5 of the second.
    for (std::size_t repetition = 0; repetition < axes.size(); ++repetition) {
        const std::vector<float>* chosen = nullptr;
        float lo = 0, hi = 0;
        for (const auto& b : axes) {
            if (b.empty()) continue;
            const float l = std::min(b.front(), b.back()), h = std::max(b.front(), b.back());
            if (!joined.empty() && !(h > end)) continue;
            if (!chosen || l < lo) {
                chosen = &b;
                lo = l;
                hi = h;
            }
        }
        if (!chosen) continue;
        const auto& b = *chosen;
        const auto n = static_cast<std::int32_t>(b.size());
        const int direction = b.front() < b.back() ? 1 : -1;
        std::int32_t start = direction > 0 ? 0 : n - 1;
        if (!joined.empty()) {
            start = NearestIndex(b.data(), n, end);
            bool inside = true;
            // The nearest entry may lie at or below the joined end; stepping towards higher values
            // avoids doubled positions.
            while (b[static_cast<std::size_t>(start)] <= end) {
                start += direction;
                if (start < 0 || start >= n) {
                    inside = false;
                    break;
                }
            }
            if (!inside) continue;
        }
        end = hi;
        if (direction > 0)
            joined.insert(joined.end(), b.begin() + start, b.end());
        else
            joined.insert(joined.end(), b.begin(), b.begin() + start + 1);
    }
    std::sort(joined.begin(), joined.end());
    return joined;
}

void MergeWindows(const float* axis, std::int32_t count, const std::vector<MergeWindow>& windows, bool adjust,
                  float* out, std::int32_t* leftOut) {
    if (leftOut) *leftOut = 0;
    if (count < 1 || !out) return;
    std::vector<float> weight(static_cast<std::size_t>(count), 0.0f);
    std::vector<bool> covered(static_cast<std::size_t>(count), false);
    std::fill(out, out + count, 0.0f);
    for (const MergeWindow& o : windows) {
        if (!o.axis || o.axisCount < 1 || !o.values || o.count < 1) continue;
        const float vLo = std::min(o.axis[0], o.axis[o.axisCount - 1]);
        const float vHi = std::max(o.axis[0], o.axis[o.axisCount - 1]);
        std::int32_t iLo = NearestIndex(axis, count, vLo), iHi = NearestIndex(axis, count, vHi);
        if (iLo > iHi) std::swap(iLo, iHi);
        std::int32_t m = 0;
        float sm = 0, so = 0, offset = 0;
        // Pass 0 measures the mean difference between the merged result so far and this window
        // where they overlap; pass 1 adds the window shifted by it. Means of 12 and 10 give an
        // offset of 2. A window without overlap is not shifted, so the order of the windows
        // matters when adjust is set.
        for (int pass = adjust ? 0 : 1; pass <= 1; ++pass) {
            if (pass == 1 && m > 0) offset = (sm - so) / static_cast<float>(m);
            for (std::int32_t j = iLo; j <= iHi; ++j) {
                const float x = axis[j];
                // The nearest axis entries can lie just outside the window's own range.
                if (x < vLo || x > vHi) continue;
                const std::int32_t jo = NearestIndex(o.axis, o.axisCount, x);
                if (jo >= o.count) continue;
                if (!std::isfinite(o.values[jo])) {
                    if (pass == 1) {
                        covered[static_cast<std::size_t>(j)] = true;
                        if (leftOut) ++*leftOut;
                    }
                    continue;
                }
                if (pass == 0) {
                    if (weight[static_cast<std::size_t>(j)] != 0) {
                        // out holds weighted sums until the final loop, so it has to be divided to
                        // compare levels.
                        sm += out[j] / weight[static_cast<std::size_t>(j)];
                        so += o.values[jo];
                        ++m;
                    }
                    continue;
                }
                const std::int32_t h = o.count / 2;
                // The weight falls from the window's middle to its ends, which softens the seams:
                // with 10 values, index 5 gets 1, index 2 gets 0.4 and index 0 gets 0.2. It is
                // held above 0 because a weight of 0 marks a position without data.
                const std::int32_t w = std::max(1, h - std::abs(jo - h));
                const float f = static_cast<float>(w) / (static_cast<float>(o.count) * 0.5f);
                weight[static_cast<std::size_t>(j)] += f;
                out[j] += (offset + o.values[jo]) * f;
            }
        }
    }
    // A position that met only non-finite values becomes NaN; one that no window reached stays 0.
    for (std::int32_t j = 0; j < count; ++j) {
        if (weight[static_cast<std::size_t>(j)] != 0)
            out[j] /= weight[static_cast<std::size_t>(j)];
        else if (covered[static_cast<std::size_t>(j)])
            out[j] = std::numeric_limits<float>::quiet_NaN();
    }
}

// Keeps the common start of the non-empty titles, ignoring case and using the first one's letters:
// "Scan1" and "scan2" give "Scan_M". With nothing in common the first title of the list is used.
std::string CombinedTitle(const std::vector<std::string>& titles) {
    std::string s;
    bool first = true;
    for (const auto& t : titles) {
        if (t.empty()) continue;
        if (first) {
            s = t;
            first = false;
            continue;
        }
        std::size_t k = 0;
        while (k < s.size() && k < t.size() && os::AsciiLower(s[k]) == os::AsciiLower(t[k]))
            ++k;
        s.resize(k);
    }
    if (s.empty() && !titles.empty()) s = titles.front();
    return s + "_M";
}

} // namespace qor::treatment
