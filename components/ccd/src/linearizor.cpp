/*
 * Converts detector pixel indices to wavelengths with the grating equation, from a geometry and a
 * detector layout stored by two setters. Both setters must have run before an axis is computed,
 * because each conversion uses both sets of values. The axis computation converts the pixels from
 * index 0 upwards and gives up at the first one that fails.
 */
#include "zqccd/linearizor.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
}

void CZQLinearizor::SetGeometry(double tilt, double included, double density, double focal, long order,
                                long direction) {
    m_tilt = tilt;
    m_included = included;
    m_density = density;
    m_focal = focal;
    m_order = order;
    m_direction = direction;
}

void CZQLinearizor::SetDetector(double pixelWidth, double centrePixel, long numPixels) {
    m_pixelWidth = pixelWidth;
    m_centrePixel = centrePixel;
    m_numPixels = numPixels;
}

bool CZQLinearizor::Valid() const {
    return m_order != 0 && m_density != 0 && m_focal != 0;
}

int CZQLinearizor::Wavelength(long pixel, double centre, double* wavelength) const {
    if (!Valid()) return -1;
    const double m = static_cast<double>(m_order);
    const double dv = m_included * kPi / 180.0;
    const double x = (-m) * centre * m_density / 1000000.0 / (2.0 * std::cos(dv / 2.0));
    // Written as a negation so that NaN is refused too; x is the sine of psi.
    if (!(std::fabs(x) < 1.0)) return -1;
    const double psi = std::atan(x / std::sqrt(1.0 - x * x));
    const double a = dv / 2.0 + psi;
    const double b = a - dv;
    const double gamma = m_tilt * kPi / 180.0;
    const double theta = std::atan(
        (static_cast<double>(m_direction) * (m_centrePixel - static_cast<double>(pixel)) * m_pixelWidth +
         m_focal * std::sin(gamma)) /
        (m_focal * std::cos(gamma)));
    // At the centre pixel theta equals gamma, so beta is a and lambda is the requested centre.
    const double beta = a + gamma - theta;
    double lambda = (std::sin(beta) + std::sin(b)) * 1000000.0 / (-m) / m_density;
    if (!std::isfinite(lambda)) return -1;
    // Truncates to three decimals, so 500.1239 becomes 500.123. The range check must precede the
    // cast, since converting an out-of-range double is undefined.
    const double scaled = std::trunc(lambda * 1000.0);
    if (scaled > 2147483647.0 || scaled < -2147483648.0) return -1;
    *wavelength = static_cast<double>(static_cast<int32_t>(scaled)) / 1000.0;
    return 0;
}

int CZQLinearizor::ComputeAxis(double centre, std::map<long, double>* axis, double* minimum,
                               double* maximum) const {
    axis->clear();
    double lo = 10000000.0, hi = -10000000.0;
    for (long p = 0; p < m_numPixels; ++p) {
        double w = 0;
        if (Wavelength(p, centre, &w) != 0) {
            axis->clear();
            return -1;
        }
        (*axis)[p] = w;
        if (w < lo) lo = w;
        if (w > hi) hi = w;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    if (m_numPixels <= 0) return -1;
    // A maximum inside the axis means the wavelengths are not monotonic; the axis stays filled
    // although -1 is returned.
    return ((*axis)[0] == hi || (*axis)[m_numPixels - 1] == hi) ? 0 : -1;
}
