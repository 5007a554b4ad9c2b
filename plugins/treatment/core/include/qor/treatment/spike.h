// Spike and bad-pixel correction of one acquired spectrum, in place.
//
// Bad pixels (detector rows of an active slot) take the mean of their nearest good neighbours;
// spikes are points that lie more than `height` residual sigmas away from a robust smoothed
// copy of the spectrum (a trimmed moving average with triangular weights), replaced by the
// smoothed value, three passes per spectrum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::treatment {

inline constexpr int kSpikeSlots = 10;
// Bits of the acquisition option word: spike removal runs for "Single" (0x800000 without 0x2).
inline constexpr std::uint32_t kSpikeFilterSingle = 0x800000;
inline constexpr std::uint32_t kSpikeFilterMulti = 0x2;
// The widest smoothing the correction runs (a window of 257 points); a spike is a few pixels
// wide, and the correction runs on every acquired spectrum.
inline constexpr std::uint32_t kMaxSpikeWidth = 64;

struct SpikeSettings {
    std::uint32_t height = 10; // threshold in residual sigmas
    std::uint32_t width = 2;   // window of 4 x width + 1 points
    std::array<std::uint32_t, kSpikeSlots> badRow{};
    std::array<std::uint32_t, kSpikeSlots> active{}; // 1 = slot in use
};

// The zone of the spectrum on the detector: first pixel, last pixel, binning, a fourth value.
struct SpikeZone {
    std::uint32_t offset = 0;
    std::uint32_t end = 0;
    std::uint32_t binning = 1;
    std::uint32_t fourth = 0;
};

// What one correction changed: the first ten spikes of the first pass and the values the bad
// pixels had before.
struct SpikeRecord {
    std::array<std::uint32_t, kSpikeSlots> x{};
    std::array<double, kSpikeSlots> y{};
    std::array<double, kSpikeSlots> badIntensity{};
    std::uint32_t count = 0;
    std::size_t nonFinite = 0; // values left out of the spike passes (NaN, infinities)
};

enum class SpikeStatus {
    Ok,
    ZeroBinning, // the bad-pixel step was skipped: a zone with binning 0 maps no pixel
};

// True when an active slot names the detector row offset + i x binning (32-bit arithmetic).
bool IsBadPixel(const SpikeSettings& s, std::int64_t i, const SpikeZone& zone);

// Fills smoothed[0..n-1] and returns the residual sigma; 0 (smoothed untouched) for n < 8,
// missing arrays or a value that is not finite. `marks` is scratch storage (resized to
// 4 x width + 1). Costs O(n x width).
double SmoothSpectrum(const double* values, double* smoothed, std::size_t n, std::uint32_t width,
                      std::vector<std::uint8_t>& marks);

// The whole correction. `scratch` holds the smoothed copy between calls (resized as needed).
// A width of 0 removes no spikes; the width is held to SpikeWidthFor. Values that are not
// finite are left out of the spike passes and keep their value (counted in record.nonFinite).
SpikeStatus CorrectSpectrum(const SpikeSettings& s, std::uint32_t options, double* values, std::size_t count,
                            const SpikeZone& zone, SpikeRecord& record, std::vector<double>& scratch,
                            std::vector<std::uint8_t>& marks);

// The width the correction runs for a setting over `count` values: at most kMaxSpikeWidth and
// count / 4 (the window then still fits the spectrum).
std::uint32_t SpikeWidthFor(std::uint32_t width, std::size_t count);

} // namespace qor::treatment
