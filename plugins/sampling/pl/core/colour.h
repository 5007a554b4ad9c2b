#pragma once
// Dominant wavelength and excitation purity of an emission spectrum (CIE 1931, 2 degree observer,
// against the equal-energy white point E).

#include <array>
#include <cstdint>

namespace qor::pl {

// x-bar, y-bar, z-bar at 380, 385, ... 775 nm.
extern const std::array<std::array<double, 3>, 80> kColourMatching;

// The chromaticity (x, y) of a spectrum binned into the 80 bins of 5 nm (samples below 380 nm
// and at or beyond 775 nm are left out); (0, 0) for a black spectrum.
std::array<double, 2> Chromaticity(const float* intensities, const float* wavelengths, std::int32_t n);

// Both results are set to 0 first (when given). 1 when a dominant wavelength was found; 0 for
// no input and for colours in the purple region.
int ComputeDominantWavelength(const float* intensities, const float* wavelengths, std::int32_t n,
                              double* dominantWavelength, double* purity);

} // namespace qor::pl
