// Unit conversions of spectral and intensity axes, behind the "Converter.%s.%s.%s" objects.
//
// Spectral units (texts compare without regard to case):
//   "nm"        wavelength in nanometres
//   "1/cm"      Raman shift relative to the laser line: 1e7/laser - 1e7/lambda
//   "1/cm abs"  absolute wavenumber: 1e7/lambda
//   "eV"        photon energy: h c / (e lambda)
// Intensity units: "Cnt" (counts of one exposure) and "Cnt/sec" (counts per second).
#pragma once

#include <cstddef>
#include <string_view>

namespace qor::data {

// SI 2019 exact values.
struct PhysicalConstants {
    static constexpr double planck = 6.62607015e-34;            // J s
    static constexpr double lightSpeed = 299792458.0;           // m / s
    static constexpr double elementaryCharge = 1.602176634e-19; // C
    // h c / e in eV nm (1239.84198...)
    static constexpr double electronVoltNanometre = planck * lightSpeed / elementaryCharge * 1e9;
};

enum class SpectralUnit { Nanometre, RamanShift, Wavenumber, ElectronVolt };
enum class IntensityUnit { Counts, CountsPerSecond };

bool parseSpectralUnit(std::string_view text, SpectralUnit& out);
bool parseIntensityUnit(std::string_view text, IntensityUnit& out);
const char* unitText(SpectralUnit u);
const char* unitText(IntensityUnit u);

// True when converting between the two units needs the laser wavelength.
bool needsLaser(SpectralUnit from, SpectralUnit to);

// One value; false when the conversion has no result (a non-positive laser wavelength, a
// value at the pole such as 0 nm or a shift equal to the laser wavenumber).
bool convertSpectral(SpectralUnit from, SpectralUnit to, double value, double laserNm, double& out);

// In place; values without a result become NaN. Returns false only for a missing laser
// wavelength when the pair needs one (the values are then untouched).
bool convertSpectral(SpectralUnit from, SpectralUnit to, float* values, std::size_t n, double laserNm);
bool convertSpectral(SpectralUnit from, SpectralUnit to, double* values, std::size_t n, double laserNm);

// Counts <-> counts per second with the exposure time in seconds; false (values untouched)
// for an exposure that is not positive.
bool convertIntensity(IntensityUnit from, IntensityUnit to, float* values, std::size_t n,
                      double exposureSeconds);
bool convertIntensity(IntensityUnit from, IntensityUnit to, double* values, std::size_t n,
                      double exposureSeconds);

} // namespace qor::data
