// The spectrograph's grating equation: detector pixels to wavelengths.
#pragma once

#include <cstdint>
#include <vector>

namespace qor::services {

struct SpectrographGeometry {
    double grooves = 1800.0;     // grooves per mm
    double focalMm = 800.0;      // focal length
    double halfAngleDeg = 5.0;   // half deviation angle
    double tiltRad = 0.0;        // detector tilt
    double centrePixel = 512.0;  // pixel on the optical axis
    bool inverted = false;       // pixel order reversed
    std::uint32_t pixels = 1024; // detector pixel count N
    double pixelWidthUm = 20.0;  // pixel width w
};

// Wavelength in nm seen by detector pixel j with the grating turned to `centreNm`; false
// when the grating cannot reach that centre (|x| > 1).
bool pixelWavelength(const SpectrographGeometry& g, double centreNm, std::uint32_t j, double& nm);

// Fills dst[0..count) for the pixels first..last. Mode 0 averages the pixels falling into
// each value (bins between two pixels are interpolated); any other mode, and count 2,
// computes the two end pixels only and orders the result ascending. On failure dst holds the
// pixel numbers (first + i (last - first) / (count - 1)) and false is returned.
bool calibrate(const SpectrographGeometry& g, double centreNm, float* dst, std::uint32_t count,
               std::uint32_t first, std::uint32_t last, int mode);

// Spectral bandpass of a slit `slit` micrometres wide at `centreNm`: nm when `nmView`, else
// 1/cm (the two agree: d nu = d lambda 1e7 / lambda^2). False when the geometry has no answer.
bool bandpass(double grooves, double focalMm, double configuredFocalMm, double halfAngleDeg, double centreNm,
              double slit, bool nmView, double& out);

// Moves an older per-grating calibration table of 3 groups of k rows to 3 groups of 10 rows
// (focal lengths, angles, grooves); rows k..9 copy old row 0 (even) or 1 (odd).
void migrateGratingTable(std::vector<double>& param);

} // namespace qor::services
