/*
 * Turns a sampled spectrum into CIE 1931 chromaticity, then into a dominant wavelength and a
 * purity measured from equal-energy white. Samples are spread over 80 bins of 5 nm, weighted by
 * the observer table and normalised to x, y. The dominant wavelength is found where the line from
 * white through that point meets the spectral locus, a polyline of 65 points from 380 to 700 nm.
 * The locus is built once, by the same bin-to-chromaticity step the samples go through, and is
 * shared read-only by later calls.
 */
#include "colour.h"

#include <cmath>

namespace qor::pl {

// The CIE 1931 standard colorimetric observer, 5 nm steps.
const std::array<std::array<double, 3>, 80> kColourMatching = {{
    {0.001368, 0.000039, 0.006450001},   // 380 nm
    {0.002236, 0.000064, 0.01054999},    // 385 nm
    {0.004243, 0.00012, 0.02005001},     // 390 nm
    {0.00765, 0.000217, 0.03621},        // 395 nm
    {0.01431, 0.000396, 0.06785001},     // 400 nm
    {0.02319, 0.00064, 0.1102},          // 405 nm
    {0.04351, 0.00121, 0.2074},          // 410 nm
    {0.07763, 0.00218, 0.3713},          // 415 nm
    {0.13438, 0.004, 0.6456},            // 420 nm
    {0.21477, 0.0073, 1.0390501},        // 425 nm
    {0.2839, 0.0116, 1.3856},            // 430 nm
    {0.3285, 0.01684, 1.62296},          // 435 nm
    {0.34828, 0.023, 1.74706},           // 440 nm
    {0.34806, 0.0298, 1.7826},           // 445 nm
    {0.3362, 0.038, 1.77211},            // 450 nm
    {0.3187, 0.048, 1.7441},             // 455 nm
    {0.2908, 0.06, 1.6692},              // 460 nm
    {0.2511, 0.0739, 1.5281},            // 465 nm
    {0.19536, 0.09098, 1.28764},         // 470 nm
    {0.1421, 0.1126, 1.0419},            // 475 nm
    {0.09564, 0.13902, 0.8129501},       // 480 nm
    {0.05795001, 0.1693, 0.6162},        // 485 nm
    {0.03201, 0.20802, 0.46518},         // 490 nm
    {0.0147, 0.2586, 0.3533},            // 495 nm
    {0.0049, 0.323, 0.272},              // 500 nm
    {0.0024, 0.4073, 0.2123},            // 505 nm
    {0.0093, 0.503, 0.1582},             // 510 nm
    {0.0291, 0.6082, 0.1117},            // 515 nm
    {0.06327, 0.71, 0.07824999},         // 520 nm
    {0.1096, 0.7932, 0.05725001},        // 525 nm
    {0.1655, 0.862, 0.04216},            // 530 nm
    {0.2257499, 0.9148501, 0.02984},     // 535 nm
    {0.2904, 0.954, 0.0203},             // 540 nm
    {0.3597, 0.9803, 0.0134},            // 545 nm
    {0.4334499, 0.9949501, 0.008749999}, // 550 nm
    {0.5120501, 1.0, 0.005749999},       // 555 nm
    {0.5945, 0.995, 0.0039},             // 560 nm
    {0.6784, 0.9786, 0.002749999},       // 565 nm
    {0.7621, 0.952, 0.0021},             // 570 nm
    {0.8425, 0.9154, 0.0018},            // 575 nm
    {0.9163, 0.87, 0.001650001},         // 580 nm
    {0.9786, 0.8163, 0.0014},            // 585 nm
    {1.0263, 0.757, 0.0011},             // 590 nm
    {1.0567, 0.6949, 0.001},             // 595 nm
    {1.0622, 0.631, 0.0008},             // 600 nm
    {1.0456, 0.5668, 0.0006},            // 605 nm
    {1.0026, 0.503, 0.00034},            // 610 nm
    {0.9384, 0.4412, 0.00024},           // 615 nm
    {0.8544499, 0.381, 0.00019},         // 620 nm
    {0.7514, 0.321, 0.0001},             // 625 nm
    {0.6424, 0.265, 0.00004999999},      // 630 nm
    {0.5419, 0.217, 0.00003},            // 635 nm
    {0.4479, 0.175, 0.00002},            // 640 nm
    {0.3608, 0.1382, 0.00001},           // 645 nm
    {0.2835, 0.107, 0.0},                // 650 nm
    {0.2187, 0.0816, 0.0},               // 655 nm
    {0.1649, 0.061, 0.0},                // 660 nm
    {0.1212, 0.04458, 0.0},              // 665 nm
    {0.0874, 0.032, 0.0},                // 670 nm
    {0.0636, 0.0232, 0.0},               // 675 nm
    {0.04677, 0.017, 0.0},               // 680 nm
    {0.0329, 0.01192, 0.0},              // 685 nm
    {0.0227, 0.00821, 0.0},              // 690 nm
    {0.01584, 0.005723, 0.0},            // 695 nm
    {0.01135916, 0.004102, 0.0},         // 700 nm
    {0.008110916, 0.002929, 0.0},        // 705 nm
    {0.005790346, 0.002091, 0.0},        // 710 nm
    {0.004109457, 0.001484, 0.0},        // 715 nm
    {0.002899327, 0.001047, 0.0},        // 720 nm
    {0.00204919, 0.00074, 0.0},          // 725 nm
    {0.001439971, 0.00052, 0.0},         // 730 nm
    {0.0009999493, 0.0003611, 0.0},      // 735 nm
    {0.0006900786, 0.0002492, 0.0},      // 740 nm
    {0.0004760213, 0.0001719, 0.0},      // 745 nm
    {0.0003323011, 0.00012, 0.0},        // 750 nm
    {0.0002348261, 0.0000848, 0.0},      // 755 nm
    {0.0001661505, 0.00006, 0.0},        // 760 nm
    {0.000117413, 0.0000424, 0.0},       // 765 nm
    {0.00008307527, 0.00003, 0.0},       // 770 nm
    {0.00005870652, 0.0000212, 0.0},     // 775 nm
}};

namespace {

// Equal-energy white E has x = y = 1/3; purity and every line below are measured from it.
constexpr double kWhite = 1.0 / 3.0;

struct Line {
    double slope = 0, intercept = 0;
    double At(double x) const { return slope * x + intercept; }
};

// The line through E and (px, py).
Line ThroughWhite(double px, double py) {
    // A vertical line has no finite slope, so the default zero line is returned instead of
    // dividing by zero.
    if (px == kWhite) return {};
    return {(kWhite - py) / (kWhite - px), (py - px) / 3 / (kWhite - px)};
}

// The bin width is left out because it cancels in the ratios X / sum and Y / sum.
std::array<double, 2> FromBins(const std::array<double, 80>& bins) {
    double X = 0, Y = 0, Z = 0;
    for (std::size_t k = 0; k < 80; ++k) {
        X += bins[k] * kColourMatching[k][0];
        Y += bins[k] * kColourMatching[k][1];
        Z += bins[k] * kColourMatching[k][2];
    }
    const double sum = X + Y + Z;
    // An empty spectrum, or one with no weight under the observer, gives {0, 0} rather than 0 / 0.
    if (sum == 0) return {0, 0};
    return {X / sum, Y / sum};
}

// Point k is the chromaticity of pure light at 380 + 5k nm. Lines a and b join white to the two
// ends, 380 and 700 nm.
struct Locus {
    std::array<std::array<double, 2>, 65> point{};
    Line a, b;
};

const Locus& TheLocus() {
    static const Locus locus = [] {
        Locus l;
        for (std::size_t k = 0; k < 65; ++k) {
            std::array<double, 80> bins{};
            // One filled bin stands for monochromatic light; its height does not matter after
            // normalising.
            bins[k] = 1;
            l.point[k] = FromBins(bins);
        }
        l.a = ThroughWhite(l.point[0][0], l.point[0][1]);
        l.b = ThroughWhite(l.point[64][0], l.point[64][1]);
        return l;
    }();
    return locus;
}

} // namespace

std::array<double, 2> Chromaticity(const float* intensities, const float* wavelengths, std::int32_t n) {
    std::array<double, 80> bins{};
    std::array<int, 80> counts{};
    for (std::int32_t i = 0; intensities && wavelengths && i < n; ++i) {
        // Position in bins: 382 nm gives 0.4, so bin 0 gets 0.6 of the intensity and bin 1 gets
        // 0.4. The negated test below also drops a NaN wavelength.
        const double m = (static_cast<double>(wavelengths[i]) - 380) * 0.2;
        // Below 380 nm a sample has no bin of its own (truncation would give it a weight above 1
        // in the first bin and a negative one in the second).
        if (!(m >= 0)) continue;
        const double b = std::trunc(m);
        // Each sample writes to bins k and k + 1, so k may be at most 78. Samples from 775 nm up
        // are skipped.
        if (b >= 79) continue;
        const auto k = static_cast<std::size_t>(b);
        const double f = m - b;
        bins[k] += (1 - f) * intensities[i];
        bins[k + 1] += f * intensities[i];
        ++counts[k];
        ++counts[k + 1];
    }
    // Bins touched by several samples are averaged, so dense sampling does not raise a bin. Unit
    // samples at 381 and 382 nm put 0.8 + 0.6 in bin 0, which becomes 0.7.
    for (std::size_t k = 0; k < 80; ++k)
        if (counts[k] > 1) bins[k] /= counts[k];
    return FromBins(bins);
}

// Returns 1 with results, or 0 with both outputs zeroed. Either output pointer may be null.
int ComputeDominantWavelength(const float* intensities, const float* wavelengths, std::int32_t n,
                              double* dominantWavelength, double* purity) {
    if (dominantWavelength) *dominantWavelength = 0;
    if (purity) *purity = 0;
    if (!intensities || !wavelengths || n <= 0) return 0;
    const Locus& L = TheLocus();
    const auto [x, y] = Chromaticity(intensities, wavelengths, n);
    // Below both end lines lies the purple sector: the ray from white leaves between the 700 and
    // 380 nm ends without crossing the locus, so no dominant wavelength exists.
    if (L.a.At(x) > y && L.b.At(x) > y) return 0;
    const Line c = ThroughWhite(x, y);
    // True when the line passes strictly over locus point k. A change between neighbouring points
    // brackets the crossing.
    auto above = [&](int k) { return c.intercept + c.slope * L.point[k][0] > L.point[k][1]; };
    // Index of the upper end of the crossed segment, which runs from a - 1 to a. It stays at 64,
    // the last segment, if no scan stops earlier.
    int a = 64;
    if (x >= kWhite) {
        // Right of white the scan starts at 575 nm and stops at the first point under the line;
        // left of white the test is reversed.
        for (int k = 39; k <= 64; ++k)
            if (above(k)) {
                a = k;
                break;
            }
    } else if (!above(1)) {
        a = 1;
    } else {
        for (int k = 2; k <= 64; ++k)
            if (!above(k)) {
                a = k;
                break;
            }
    }
    const auto& p = L.point[static_cast<std::size_t>(a - 1)];
    const auto& q = L.point[static_cast<std::size_t>(a)];
    Line seg;
    if (q[0] != p[0]) {
        seg.slope = (q[1] - p[1]) / (q[0] - p[0]);
        seg.intercept = p[1] - seg.slope * p[0];
    }
    // The segment's midpoint serves when the two lines are parallel and have no single
    // intersection.
    double xi = (p[0] + q[0]) / 2, yi = (p[1] + q[1]) / 2;
    if (c.slope != seg.slope) {
        xi = (seg.intercept - c.intercept) / (c.slope - seg.slope);
        yi = (c.slope * seg.intercept - c.intercept * seg.slope) / (c.slope - seg.slope);
    }
    const double dx = xi - kWhite, dy = yi - kWhite;
    // Purity is the sample's distance from white as a percentage of the locus's distance, so
    // halfway gives 50. The longer axis is used to keep the divisor away from zero.
    const double pur = std::fabs(dy) >= std::fabs(dx) ? (y - kWhite) / dy * 100 : (x - kWhite) / dx * 100;
    // f is 1 at the lower end p and 0 at q. With a = 10 and f = 0.25 the wavelength is 9.75 * 5 +
    // 380 = 428.75 nm.
    const double f = p[0] != q[0] ? (xi - q[0]) / (p[0] - q[0]) : 0.5;
    if (dominantWavelength) *dominantWavelength = (a - f) * 5 + 380;
    if (purity) *purity = pur;
    return 1;
}

} // namespace qor::pl
