#pragma once
// The numeric and text core of the acquisition engine, free of the kernel: the acquisition
// mode word and the options that set it, accumulation with the spike filter, the blending
// of extended-range positions, the exposure control's statistics and dark subtraction, the
// overexposure indicator, progress texts and the auto-save file names.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qor::acq {

// ---- acquisition mode word ("AcqMode") ------------------------------------------------------
inline constexpr std::uint32_t ACQ_SUM = 0x1;
inline constexpr std::uint32_t ACQ_SPIKE_MULTI_ADD = 0x2;
inline constexpr std::uint32_t ACQ_RTD = 0x8;
inline constexpr std::uint32_t ACQ_IMAGE = 0x10;
inline constexpr std::uint32_t ACQ_SINGLE_WINDOW = 0x20;
inline constexpr std::uint32_t ACQ_CONTROLLED = 0x40;
inline constexpr std::uint32_t ACQ_WINDOW_POSITION = 0x80;
inline constexpr std::uint32_t ACQ_AUTOFOCUS_BEFORE = 0x100;
inline constexpr std::uint32_t ACQ_AUTOFOCUS_EACH = 0x200;
inline constexpr std::uint32_t ACQ_AUTO_EXPOSURE = 0x400;
inline constexpr std::uint32_t ACQ_SHUTTER_OPEN = 0x800;
inline constexpr std::uint32_t ACQ_SHUTTER_CLOSE = 0x1000;
inline constexpr std::uint32_t ACQ_AUTO_EXPOSURE_EVERY = 0x2000;
inline constexpr std::uint32_t ACQ_DARK_MARK = 0x4000;
inline constexpr std::uint32_t ACQ_FLEETMAP = 0x10000;
inline constexpr std::uint32_t ACQ_SCANNER = 0x40000;
inline constexpr std::uint32_t ACQ_OWN_RUN = 0x80000;
inline constexpr std::uint32_t ACQ_RTD_SPECTRUM_ZONE = 0x100000;
inline constexpr std::uint32_t ACQ_PROGRESS_CONTROLLED = 0x200000;
inline constexpr std::uint32_t ACQ_SPIKE_SINGLE = 0x800000;
inline constexpr std::uint32_t ACQ_RTD_IMAGE_ZONE = 0x1000000;
inline constexpr std::uint32_t ACQ_DARK = 0x2000000;
inline constexpr std::uint32_t ACQ_SIGNAL_DARK = 0x4000000;
inline constexpr std::uint32_t ACQ_NEW_POINT = 0x8000000;
inline constexpr std::uint32_t ACQ_ACCUMULATE_IMAGE = 0x10000000;
inline constexpr std::uint32_t ACQ_SHOW_ALWAYS = 0x20000000;
inline constexpr std::uint32_t ACQ_DETECTOR_ACCUMULATES = 0x40000000;

// The choices of the "Acquisition Options" dialog, as list indexes.
struct AcqOptions {
    int accumulationMode = 0;       // "Average", "Sum", "Detector"
    int spikeFilter = 0;            // "None", "Multi (auto add)", "Multi", "Single"
    int autofocus = 0;              // "Off", "Before acquisition", "Before each point", "In limits points"
    int autoExposure = 0;           // "Off", "On"
    int shutterMode = 0;            // "Auto", "Open", "Close"
    int scanningDevice = 0;         // "Stage", "Scanner"
    int signalMode = 0;             // "Signal", "Dark", "Signal-Dark", "Signal-Dark(Always)"
    bool signalModesOffered = true; // the detector reports flag 0x80
};
// Clears the bits the dialog owns and sets them from the choices (out-of-range choices count
// as the first entry).
std::uint32_t ApplyOptions(std::uint32_t mode, const AcqOptions& options);
// The choices a mode word shows.
AcqOptions OptionsFromMode(std::uint32_t mode, bool signalModesOffered = true);

// ---- detector window record ----------------------------------------------------------------
// Six unsigned words, 1-based: first column, last column, column binning, first row, last
// row, row binning.
struct DetectorWindow {
    std::uint32_t firstColumn = 1, lastColumn = 1, columnBinning = 1;
    std::uint32_t firstRow = 1, lastRow = 1, rowBinning = 1;
    std::uint32_t Columns() const;
    std::uint32_t Rows() const;
};
static_assert(sizeof(DetectorWindow) == 24);

// ---- accumulation and spike filter ----------------------------------------------------------
// F(previous, current) over [first, count): a positive spike of the current exposure is
// replaced by the previous exposure's shape at the current level.
void SpikeFilter(const float* previous, const float* current, int first, int count, float* out);
// Adds accumulation k (0-based, k >= 1) held in `current` into `stored` (the running result):
// average or sum, with or without the spike filter. `previous` (the preceding accumulation,
// may be null) has `previousCount` values. With the spike filter V = k - 1.
void AccumulateRow(float* stored, const float* current, const float* previous, int previousCount, int count,
                   int k, bool sum, bool spikeFilter);

// ---- exposure control ------------------------------------------------------------------------
// Element size in bytes of a detector data kind (2^(kind/2); 8 for kind 9, 64 for kind 10).
std::size_t DetectorElementSize(int kind);
// A raw detector value as a double (kinds 0-5, 8, 9); 0 for other kinds.
double RawValue(const void* data, int kind, std::size_t index);
// Kind 3 with a value 65535 or kind 5 with a value 4294967295.
bool IsSaturated(const void* data, int kind, std::size_t count);
// The level of a test exposure over pixels [first, last] (0-based, inclusive): the mean while
// the dark level is still to be measured, else peak + mean absolute step - dark level. An
// empty range gives 0. Single-pixel spikes never count as the peak.
double TestExposureLevel(const void* data, int kind, int first, int last, bool darkPhase, double darkLevel);
// The automatic exposure time from a test exposure.
double AutoExposureTime(double desired, double c, double darkLevel, double testExposure, double level,
                        double lowest, double highest);
// Subtracts a stored dark frame of the same byte size in place; 16-bit kinds become 2 and
// 32-bit integer kinds 4. Returns false (frame unchanged) when the sizes differ.
bool SubtractDark(void* data, int* kind, std::size_t count, const std::vector<std::uint8_t>& dark);

// ---- overexposure indicator ------------------------------------------------------------------
class OverexposureIndicator {
public:
    void Reset();
    // True when the text changed.
    bool Report(double value);
    const std::string& Text() const { return text_; }
    std::uint32_t Colour() const { return colour_; } // COLORREF
private:
    double largest_ = 0;
    std::string text_;
    std::uint32_t colour_ = 0;
};

// ---- progress text ----------------------------------------------------------------------------
struct ProgressState {
    int accumulationIndex = 0, accumulationCount = 1;
    int outerIndex = 0, outerSize = 1; // index 3 / size 3 ("Data #")
    int outerMax = 1;                  // the largest outer size
    int percent = 0;
    int remainingSeconds = 0;
};
std::string ProgressText(const ProgressState& s);

// ---- extended-range blending -----------------------------------------------------------------
// The combined spectrum of one window: N columns from `from` to `to`, per-column weights.
struct BlendSegmentOptions {
    bool triangle = false;        // mode bit 0x10000
    bool adjustIntensity = false; // mode bit 0x8000 (response correction off)
};
// Blends one row of a position (x, y with C values) into `combined` (N values) and its
// weights. `offset` is the intensity offset D of this row (updated by adjustIntensity).
// Weights are not advanced here: call AddWeights once per position after all rows.
void BlendRow(float* combined, const float* weights, int n, double from, double to, const float* x,
              const float* y, int c, const BlendSegmentOptions& options, double* offset);
void AddWeights(float* weights, int n, double from, double to, const float* x, int c, bool triangle);
void NormaliseRow(float* combined, const float* weights, int n);

// ---- files ------------------------------------------------------------------------------------
// One file-name component from outside text (a sensor name, a grating text, a file's table
// value): separators, ':' and control characters become '_'; "." and ".." and an empty text
// become "_".
std::string SafeFileComponent(std::string_view text);
// The auto-save folder and file name (without extension) from the "File" texts, the option
// bits and the counter at the local time `when`. `counterUsed` tells that the counter was
// appended (the caller increments it).
struct AutoSaveName {
    std::string folder; // ends with a separator
    std::string path;   // folder + stem and the time and counter parts
    bool counterUsed = false;
};
AutoSaveName BuildAutoSaveName(std::string folder, const std::string& stem, std::uint32_t options,
                               std::uint32_t counter, const std::tm& when);
// A path that names no existing file: the path itself, else "<stem>_1<ext>", "_2", ...;
// `exists` tells whether a path is taken. Empty after 100000 tries.
template <class Exists>
std::string FreePath(const std::string& stem, const std::string& extension, Exists exists) {
    if (!exists(stem + extension)) return stem + extension;
    for (int i = 1; i <= 100000; ++i) {
        std::string p = stem + "_" + std::to_string(i) + extension;
        if (!exists(p)) return p;
    }
    return {};
}

// ---- map helpers ------------------------------------------------------------------------------
// "Full integration time:" of the mapping dialog.
std::string FormatIntegrationTime(long long seconds);
// Size computed from From, To and Step (1 to 16536); 0 when the step is 0 (size unchanged).
std::uint32_t AxisSizeFromStep(double from, double to, double step);

// ---- focus map ----------------------------------------------------------------------------------
// A reference point of the focus map: stage position, focus and piezo positions.
struct FocusPoint {
    double x = 0, y = 0, z = 0, p = 0;
};
// The stage target of reference point number i (1-based; i = n returns to the map's first
// point). `shape` is the video selection shape (2 rectangle, 4 ellipse, others two points: *n
// becomes 2). `due` tells that an autofocus is due once the target is reached.
struct FocusTarget {
    double x = 0, y = 0;
    bool due = false;
};
FocusTarget FocusMapTarget(int i, int* n, std::uint32_t shape, double xMin, double xMax, double yMin,
                           double yMax, double x0, double y0);
// Focus z and piezo p at (x, y) from n reference points (a closed polygon for shapes 2 and 4,
// a line between the first two otherwise).
void FocusMapInterpolate(const FocusPoint* points, int n, std::uint32_t shape, double x, double y, double* z,
                         double* p);

} // namespace qor::acq
