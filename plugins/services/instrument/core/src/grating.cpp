/*
 * Converts detector pixels to wavelengths with the grating equation. Both wavelength functions
 * first solve the grating angle for the requested centre with theta and then evaluate single
 * pixels with lambdaAt; bandpass solves the same angle itself, because it takes loose values
 * instead of a geometry. Nothing is kept between calls, so a result depends on the arguments
 * alone. Table migration is separate: it only rearranges stored numbers.
 */
#include "qor/services/grating.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qor::services {

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;

// Solves 2 sin(th) cos(phi) = grooves x wavelength for the grating angle th in radians. For 1800
// grooves, 500 nm and 5 degrees x is 0.9 / 1.992 = 0.452; at 1200 nm it is 1.084 and there is no
// angle.
bool theta(const SpectrographGeometry& g, double centreNm, double& th) {
    const double phi = g.halfAngleDeg * kDeg;
    const double c = std::cos(phi);
    if (c == 0.0 || g.grooves == 0.0) return false;
    const double x = centreNm * 1e-7 * g.grooves * 10.0 / (2.0 * c);
    // Written as a negated range test so that a NaN fails as well.
    if (!(x >= -1.0 && x <= 1.0)) return false;
    th = std::asin(x);
    return true;
}

// Expects th from theta, which has also ruled out zero grooves. On the axis y is 0, beta becomes
// th + phi, and the sum of sines gives back the centre wavelength.
double lambdaAt(const SpectrographGeometry& g, double th, std::uint32_t j) {
    const double phi = g.halfAngleDeg * kDeg;
    // Pixels count from the far end: with 1024 pixels and centre 512, pixel 511 gives 512 and so
    // lies on the axis in either pixel order.
    const double n1j = static_cast<double>(g.pixels) - 1.0 - static_cast<double>(j);
    const double y =
        (g.inverted ? (n1j - g.centrePixel) : (std::fabs(g.centrePixel) - n1j)) * g.pixelWidthUm * 0.001;
    const double gamma = g.tiltRad;
    const double beta =
        th + phi + gamma - std::atan((y + g.focalMm * std::sin(gamma)) / (g.focalMm * std::cos(gamma)));
    // 1e7 / grooves x 0.1 is the groove spacing in nm, so a sum of sines of 0.9 at 1800 grooves
    // per mm gives 500 nm.
    return (std::sin(th - phi) + std::sin(beta)) * 1e7 / g.grooves * 0.1;
}
} // namespace

bool pixelWavelength(const SpectrographGeometry& g, double centreNm, std::uint32_t j, double& nm) {
    double th;
    if (!theta(g, centreNm, th)) return false;
    nm = lambdaAt(g, th, j);
    return std::isfinite(nm);
}

bool calibrate(const SpectrographGeometry& g, double centreNm, float* dst, std::uint32_t count,
               std::uint32_t first, std::uint32_t last, int mode) {
    if (!dst || count == 0) return false;
    // A single value is the centre itself and succeeds even for a centre the grating cannot reach.
    if (count == 1) {
        dst[0] = static_cast<float>(centreNm);
        return true;
    }
    const std::uint32_t span = last >= first ? last - first : 0;
    // Filled before the angle is solved, so a failure leaves pixel numbers behind. The product is
    // 64 bits wide because i x span can exceed 32 bits.
    for (std::uint32_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(first + static_cast<std::uint64_t>(i) * span /
                                                std::max<std::uint32_t>(count - 1, 1));
    double th;
    if (!theta(g, centreNm, th)) return false;
    if (count == 2) mode = 1;
    if (mode == 0) {
        std::vector<double> sums(count, 0.0), hits(count, 0.0);
        const std::uint32_t pixels = span + 1;
        // Whole pixels per value, rounded down: 1024 pixels into 512 values give 2, into 1000
        // values give 1.
        const std::uint32_t step = std::max<std::uint32_t>(pixels / count, 1);
        std::int64_t prevBin = 0;
        double prevLambda = 0.0;
        for (std::uint32_t j = first; j <= last; ++j) {
            const double lambda = lambdaAt(g, th, j);
            // More values than pixels: spread the pixels over the values and interpolate between.
            const std::int64_t bin =
                pixels >= count
                    ? static_cast<std::int64_t>((j - first) / step)
                    : static_cast<std::int64_t>(static_cast<std::uint64_t>(j - first) * count / pixels);
            // Reached when the rounded step leaves pixels over, as pixels 1000 to 1023 do with
            // 1000 values; without it sums would be indexed past its end.
            if (bin >= static_cast<std::int64_t>(count)) break;
            sums[static_cast<std::size_t>(bin)] += lambda;
            hits[static_cast<std::size_t>(bin)] += 1.0;
            // Bins skipped since the previous pixel get a linear share. With 1024 pixels in 2048
            // values pixel 101 lands in bin 202 after bin 200, so bin 201 gets t = 0.5.
            for (std::int64_t b = prevBin + 1; b < bin; ++b) {
                const double t = static_cast<double>(b - prevBin) / static_cast<double>(bin - prevBin);
                sums[static_cast<std::size_t>(b)] += prevLambda + (lambda - prevLambda) * t;
                hits[static_cast<std::size_t>(b)] += 1.0;
            }
            prevBin = bin;
            prevLambda = lambda;
            // Leaves before ++j, which would wrap to 0 if last were the largest 32-bit number.
            if (j == last) break;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(sums[i] / std::max(hits[i], 1.0));
        // Values past the last pixel's bin continue the last slope rather than read as 0.
        std::uint32_t filled = count;
        while (filled > 0 && hits[filled - 1] == 0)
            --filled;
        // A slope needs two filled values. For 1024 pixels in 2048 values only index 2047 is open
        // and continues from 2045 and 2046.
        for (std::uint32_t i = std::max<std::uint32_t>(filled, 2); i < count && filled >= 2; ++i)
            dst[i] = dst[i - 1] + (dst[i - 1] - dst[i - 2]);
        return true;
    }
    // End pixels only; the values between take the nearer end.
    std::int64_t prevBin = 0;
    double prevLambda = 0.0;
    // Visits first, then last, and stops after one pass when they are equal. The first pixel goes
    // to index 0, the last to count - 1.
    for (std::uint32_t j = first;;) {
        const double lambda = lambdaAt(g, th, j);
        const std::int64_t bin =
            span ? static_cast<std::int64_t>(static_cast<std::uint64_t>(j - first) * (count - 1) / span) : 0;
        dst[bin] = static_cast<float>(lambda);
        for (std::int64_t b = prevBin + 1; b < bin; ++b)
            dst[b] = static_cast<float>(lambda);
        prevBin = bin;
        prevLambda = lambda;
        if (j == last) break;
        j = last;
    }
    (void)prevLambda;
    // In the normal pixel order wavelengths fall as pixel numbers rise, so the ends usually arrive
    // swapped. Mode 0 does not do this and keeps pixel order.
    if (dst[0] > dst[count - 1]) std::reverse(dst, dst + count);
    return true;
}

bool bandpass(double grooves, double focalMm, double configuredFocalMm, double halfAngleDeg, double centreNm,
              double slit, bool nmView, double& out) {
    if (slit < 0) return false;
    const double l = centreNm * 10.0;
    const double phi = halfAngleDeg * kDeg;
    const double c = std::cos(phi);
    if (c == 0.0) return false;
    const double x = l * grooves * 1e-7 / (2.0 * c);
    if (!(x >= -1.0 && x <= 1.0)) return false;
    // grooves x focalMm and, for wavenumbers, l squared are divisors below.
    if (grooves * focalMm == 0.0 || l == 0.0) return false;
    const double D = std::cos(std::asin(x) + phi) / (grooves * focalMm);
    // D is nm per nm of the focal plane; the slit comes in micrometres (x 0.001 below). In nm
    // that is D x 1e6 nm per mm; in wavenumbers D x 1e15 / l^2 with l in Angstrom.
    const double u = nmView ? D * 1e6 : D * 1e15 / (l * l);
    if (configuredFocalMm == 0.0) return false;
    // focalMm cancels against the one inside D, so configuredFocalMm sets the width, though
    // focalMm still must not be 0.
    out = u * slit * focalMm * 0.001 / configuredFocalMm;
    return std::isfinite(out);
}

void migrateGratingTable(std::vector<double>& param) {
    const std::size_t n = param.size();
    if (n >= 30) return;
    // Integer division ignores a remainder: 16 values still count as 5 rows. Fewer than 3 values
    // give k = 0 and a table of zeros.
    const std::size_t k = n / 3;
    // The rows are read from a copy because assign wipes the table before they are moved.
    std::vector<double> old = param;
    param.assign(30, 0.0);
    for (int g = 2; g >= 0; --g) {
        const std::size_t from = static_cast<std::size_t>(g) * k;
        const std::size_t to = static_cast<std::size_t>(g) * 10;
        for (std::size_t r = 0; r < 10; ++r) {
            double v = 0.0;
            if (r < k)
                v = old[from + r];
            else if (k > 0)
                v = old[from + ((r % 2 == 0 || k < 2) ? 0 : 1)];
            param[to + r] = v;
        }
    }
}

} // namespace qor::services
