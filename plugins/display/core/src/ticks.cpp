/*
 * Chooses round tick positions for an axis and formats their labels. ComputeAxisTicks derives an
 * automatic step from the room the text needs, then walks the step's multiples across the range.
 * Large and small steps move a power of a thousand out of the labels into the exponent text. On a
 * logarithmic axis the positions are exponents.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "qor/display/display.h"

namespace qor::display {

std::string GroupDigits(std::string t) {
    if (t.find('.') != std::string::npos) return t;
    // Works from the right end, so an insert does not shift positions still to come: 1234567
    // becomes 1 234 567, while -123 stays.
    for (int i = int(t.size()) - 3; i > 0; i -= 3) {
        if (std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(t[i])))
            t.insert(std::size_t(i), " ");
    }
    return t;
}

AxisTicks ComputeAxisTicks(double min, double max, int L, int h, bool vertical, bool lg, double fixedStep) {
    AxisTicks r;
    if (min == max || L < 10) return r;
    if (lg) {
        min = std::log10(std::max(min, 1e-12));
        max = std::log10(std::max(max, 1e-12));
        if (fixedStep > 0) fixedStep = std::log10(std::max(fixedStep, 1e-12));
    }
    if (h < 1) h = 1;
    // A range of 0 to 10 on 300 horizontal pixels with h = 12 gives t = 5, u = 2 and a step of 2.
    double t = vertical ? double(L) / (2.0 * h) : double(L) / (5.0 * h);
    t = std::clamp(t, 1.0, 200.0);
    double u = std::fabs(max - min) / t;
    const bool fixed = fixedStep != 0;
    if (fixed) u = std::fabs(fixedStep);
    // The offset of 1000 makes trunc round down for negative logarithms: u = 0.5 gives -1, not 0.
    r.p = int(std::trunc(std::log10(u) + 1000)) - 1000;
    double m = u / std::pow(10.0, r.p);
    if (!fixed) {
        if (lg)
            m = m > 1 ? 10 : 1;
        else
            m = m > 5 ? 10 : m > 2 ? 5 : m > 1 ? 2 : 1;
    }
    r.step = m * std::pow(10.0, r.p);
    r.q = r.p == 3 ? r.p : r.p % 3;
    r.e = r.p - r.q;
    r.divisor = std::pow(10.0, r.e);
    if (r.e != 0 && !lg) r.exponent = "x10^" + std::to_string(r.e);
    const long long first = static_cast<long long>(std::trunc(std::min(min, max) / r.step)) - 2;
    const long long last = static_cast<long long>(std::trunc(std::max(min, max) / r.step)) + 1;
    for (long long k = first; k <= last && k - first < 100000; ++k) {
        const double v = double(k) * r.step;
        const double s = (v - min) * L / (max - min);
        if (s < -1e-9 || s > L + 1e-9) continue;
        char buf[64];
        if (lg) {
            std::snprintf(buf, sizeof buf, "%g", std::pow(10.0, v) / r.divisor);
        } else if (r.q < 0) {
            std::snprintf(buf, sizeof buf, "%.*f", -r.q, v / r.divisor);
        } else {
            std::snprintf(buf, sizeof buf, "%.0f", v / r.divisor);
            if (std::string(buf) == "-0") buf[0] = '0', buf[1] = 0;
        }
        r.values.push_back(v);
        r.labels.push_back(r.q < 0 || lg ? std::string(buf) : GroupDigits(buf));
    }
    return r;
}

} // namespace qor::display
