#pragma once
// The PL reduction of one spectrum (smoothing, peak, width, band area, colour), the histogram of
// a PL map, and the peak lines of the PL run's CSV table.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::pl {

inline constexpr int kProjections = 6;

struct ProjectionSettings {
    std::uint32_t preFilter = 2; // 0 none, 1..3: 3, 5 or 7 points
    std::uint32_t useThreshold = 1;
    float threshold = 1000;
};

// The band-area window on the own-unit axis s.
struct AreaWindow {
    std::int32_t first = 0, last = 0;
    double spacing = 0;
};
AreaWindow ComputeAreaWindow(const float* s, std::int32_t n, double limit1, double limit2);

// w := v smoothed with "PreFilter" k (a copy of v when k is not 1..3 or 2k + 1 >= n).
void Smooth(std::uint32_t k, const float* v, std::int32_t n, float* w);

// The six results of one spectrum (intensity, position, width, area, dominant wavelength,
// purity); `s` the axis in its own unit, `nm` the same in nm. False (results untouched) for
// n <= 2. Below the threshold, or a maximum not above 0: six zeros.
bool ProjectSpectrum(const float* v, std::int32_t n, const float* s, const float* nm, const AreaWindow& area,
                     const ProjectionSettings& settings, float* results);

// ---- histogram ----
struct HistogramSettings {
    float step = 1;
    float lims[2] = {0, 0};
    std::uint32_t autoRange = 1;
};
struct Histogram {
    double min = 0, max = 0, step = 1;
    std::vector<float> percent; // one per bin
};
// The automatic bin width for a range: a tenth of it, rounded down to a digit times a power of ten.
double AutoStep(double range);
// Builds the histogram of `values`; the step and the limits it settles on are written back into
// `s` (as the property dialog shows them).
Histogram BuildHistogram(const std::vector<float>& values, HistogramSettings& s);

// ---- the PL run's peak lines ----
struct PeakLine {
    std::int32_t peak = 0, left = 0, right = 0;
    double position = 0, intensity = 0, fwhm = 0, fwhmMeV = 0;
};
// The peak in [from, to) of the spectrum (to <= from or past the end: the whole spectrum).
PeakLine FindPeak(const float* v, const double* axis, std::int32_t n, std::int32_t from, std::int32_t to);
// The index of the axis value nearest to x.
std::int32_t NearestIndex(const double* axis, std::int32_t n, double x);
// A text field of a comma-separated line: "," becomes ".", line breaks and other control
// characters a blank.
std::string CsvField(const std::string& text);
inline constexpr const char* kPeakTableHeader =
    "Date_Time,Spectral_Range,Sample_Name,Peak_Position,Peak_Intensity,FWHM,FWHM(meV),X,Y\n";
std::string PeakTableLine(const std::string& date, double rangeFrom, double rangeTo,
                          const std::string& sample, const PeakLine& p, const std::string& x,
                          const std::string& y);
// The title up to its last "_" (the whole title without one); "PL" when that is empty.
std::string BaseName(const std::string& title);
// Splits CSV text into lines (without their CR and LF) and cells.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

} // namespace qor::pl
