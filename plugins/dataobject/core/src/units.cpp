/*
 * Converts spectral positions and intensities between units, and maps those units to and from
 * their text. Spectral conversions go through nanometres: toNm brings the source unit there and
 * fromNm takes it to the target, so a new unit needs one case in each. The array overloads check
 * their shared parameters once, then convert in place.
 */
#include "qor/data/units.h"

#include <cmath>

#include "qor/data/table.h" // equalsNoCase

namespace qor::data {

// Matching ignores case but not spacing, and out stays untouched when the text is unknown. The
// texts must agree with those unitText returns, so that a written unit can be read back.
bool parseSpectralUnit(std::string_view t, SpectralUnit& out) {
    if (equalsNoCase(t, "nm"))
        out = SpectralUnit::Nanometre;
    else if (equalsNoCase(t, "1/cm"))
        out = SpectralUnit::RamanShift;
    else if (equalsNoCase(t, "1/cm abs"))
        out = SpectralUnit::Wavenumber;
    else if (equalsNoCase(t, "eV"))
        out = SpectralUnit::ElectronVolt;
    else
        return false;
    return true;
}

bool parseIntensityUnit(std::string_view t, IntensityUnit& out) {
    if (equalsNoCase(t, "Cnt"))
        out = IntensityUnit::Counts;
    else if (equalsNoCase(t, "Cnt/sec"))
        out = IntensityUnit::CountsPerSecond;
    else
        return false;
    return true;
}

const char* unitText(SpectralUnit u) {
    switch (u) {
    case SpectralUnit::Nanometre:
        return "nm";
    case SpectralUnit::RamanShift:
        return "1/cm";
    case SpectralUnit::Wavenumber:
        return "1/cm abs";
    case SpectralUnit::ElectronVolt:
        return "eV";
    }
    return "";
}

const char* unitText(IntensityUnit u) {
    return u == IntensityUnit::Counts ? "Cnt" : "Cnt/sec";
}

// A Raman shift is measured relative to the laser line, so the wavelength matters when exactly one
// side is a shift; shift to shift is a plain copy.
bool needsLaser(SpectralUnit from, SpectralUnit to) {
    return from != to && (from == SpectralUnit::RamanShift || to == SpectralUnit::RamanShift);
}

namespace {

constexpr double kNmPerCm = 1e7;

bool toNm(SpectralUnit u, double v, double laserNm, double& nm) {
    switch (u) {
    case SpectralUnit::Nanometre:
        nm = v;
        break;
    case SpectralUnit::Wavenumber:
        nm = kNmPerCm / v;
        break;
    case SpectralUnit::ElectronVolt:
        nm = PhysicalConstants::electronVoltNanometre / v;
        break;
    case SpectralUnit::RamanShift:
        // The laser's wavenumber minus the shift gives the absolute wavenumber. With a 500 nm
        // laser and a shift of 1000, 20000 - 1000 = 19000, or about 526.3 nm.
        nm = kNmPerCm / (kNmPerCm / laserNm - v);
        break;
    }
    // Catches division by zero, such as a wavenumber of 0, which gives infinity.
    return std::isfinite(nm);
}

bool fromNm(SpectralUnit u, double nm, double laserNm, double& v) {
    switch (u) {
    case SpectralUnit::Nanometre:
        v = nm;
        break;
    case SpectralUnit::Wavenumber:
        v = kNmPerCm / nm;
        break;
    case SpectralUnit::ElectronVolt:
        v = PhysicalConstants::electronVoltNanometre / nm;
        break;
    case SpectralUnit::RamanShift:
        // Light of longer wavelength than the laser gives a positive shift.
        v = kNmPerCm / laserNm - kNmPerCm / nm;
        break;
    }
    return std::isfinite(v);
}

template <class T>
bool convertAll(SpectralUnit from, SpectralUnit to, T* values, std::size_t n, double laserNm) {
    if (from == to) return true;
    // Checked before the loop so that a bad laser wavelength leaves the array unchanged; the
    // negated form also rejects NaN.
    if (needsLaser(from, to) && !(laserNm > 0 && std::isfinite(laserNm))) return false;
    for (std::size_t i = 0; i < n; ++i) {
        double out;
        // One value that can't be converted becomes NaN and the rest go on, so true does not mean
        // that every element is finite.
        values[i] = convertSpectral(from, to, static_cast<double>(values[i]), laserNm, out)
                        ? static_cast<T>(out)
                        : static_cast<T>(NAN);
    }
    return true;
}

template <class T>
bool convertCounts(IntensityUnit from, IntensityUnit to, T* values, std::size_t n, double exposure) {
    if (from == to) return true;
    if (!(exposure > 0 && std::isfinite(exposure))) return false;
    // Counts are divided by the exposure and rates multiplied by it: 200 counts over 0.5 give a
    // factor of 2 and a rate of 400.
    const double f = from == IntensityUnit::Counts ? 1.0 / exposure : exposure;
    for (std::size_t i = 0; i < n; ++i)
        values[i] = static_cast<T>(static_cast<double>(values[i]) * f);
    return true;
}

} // namespace

bool convertSpectral(SpectralUnit from, SpectralUnit to, double value, double laserNm, double& out) {
    if (from == to) {
        out = value;
        return true;
    }
    if (needsLaser(from, to) && !(laserNm > 0 && std::isfinite(laserNm))) return false;
    double nm = 0.0;
    if (!toNm(from, value, laserNm, nm)) return false;
    return fromNm(to, nm, laserNm, out);
}

bool convertSpectral(SpectralUnit from, SpectralUnit to, float* v, std::size_t n, double laser) {
    return convertAll(from, to, v, n, laser);
}
bool convertSpectral(SpectralUnit from, SpectralUnit to, double* v, std::size_t n, double laser) {
    return convertAll(from, to, v, n, laser);
}
bool convertIntensity(IntensityUnit from, IntensityUnit to, float* v, std::size_t n, double e) {
    return convertCounts(from, to, v, n, e);
}
bool convertIntensity(IntensityUnit from, IntensityUnit to, double* v, std::size_t n, double e) {
    return convertCounts(from, to, v, n, e);
}

} // namespace qor::data
