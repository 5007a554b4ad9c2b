#pragma once
// The multi-well PL report ("MWOutput.PL"): its settings and record, the report file name, the
// number format and the value classes; and the colour scale of the PL painter.

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "qor/types.h"

namespace qor::os {
class Archive;
} // namespace qor::os

namespace qor::pl {

inline constexpr std::uint32_t kReportVersion = 0x00060300;

struct ReportSettings {
    std::string folder = "c:\\";
    std::uint32_t mode = 1;   // 0 values, 1 discrete values, 2 histogram indexes
    std::int32_t digits = -1; // -1 automatic ("%g")
    std::array<std::uint32_t, 6> use{1, 1, 1, 0, 1, 1};
    std::array<std::string, 6> name{"Intensity", "Pic WL", "FWHM", "Area", "Dominant WL", "Ex Purity"};
    std::array<std::string, 8> separator{"", "-", "", "", "", "", "", ".txt"};
    std::array<std::uint32_t, 7> argument{7, 8, 0, 0, 0, 0, 0};

    void Save(os::Archive& ar) const;
    // Another version or a short record: E_FAIL, settings unchanged.
    HResult Load(os::Archive& ar);
};

// The fixed column order of reports (projection indexes).
inline constexpr std::array<int, 6> kReportColumns{1, 0, 2, 4, 5, 3};

struct ReportPlace {
    std::string plateId, wellName;
    std::int32_t column = 0, row = 0, index = 0;
};
// The report's file name: folder, each separator and name part, the extension ("c:\-" when it
// comes out empty). Plate and well names cannot leave the folder.
std::string ReportName(const ReportSettings& s, const ReportPlace& p, const std::tm& now);

// The number format of "Digits".
std::string FormatValue(double v, std::int32_t digits);
// A value as "Mode" asks: 0 unchanged; 1 the class value; 2 the class index (-1 below "from").
double ClassValue(double v, std::uint32_t mode, double from, double to, double step);

// The painter's colour of x in 0..1 (0x00BBGGRR).
std::uint32_t ScaleColour(double x);
// The 256 colours of a PL map for the histogram classes (lo, hi, levels) and the displayed
// limits b and c.
std::array<std::uint32_t, 256> MapColours(double lo, double hi, double levels, double b, double c);

} // namespace qor::pl
