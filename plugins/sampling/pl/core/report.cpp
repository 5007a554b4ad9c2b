/*
 * Turns report settings and measured values into a file name, number texts and value classes, and
 * computes the colour table of a PL map. Save and Load carry the settings through an archive in
 * one fixed order of fields. MapColours gets its entries from ScaleColour; the other functions
 * depend on their arguments alone.
 */
#include "report.h"

#include <algorithm>
#include <cmath>

#include "export.h"
#include "qor/os/archive.h"
#include "qor/os/text.h"

namespace qor::pl {

// Load reads the fields in this same order, so a change here needs the same change there and a new
// kReportVersion.
void ReportSettings::Save(os::Archive& ar) const {
    ar << kReportVersion << folder << mode << digits;
    for (std::size_t i = 0; i < 6; ++i)
        ar << use[i] << name[i];
    for (std::size_t i = 0; i < 7; ++i)
        ar << separator[i] << argument[i];
    ar << separator[7];
}

// The record is read into a fresh object and moved over at the end, which is why a failure halfway
// leaves the present settings alone.
HResult ReportSettings::Load(os::Archive& ar) {
    ReportSettings r;
    try {
        std::uint32_t version = 0;
        ar >> version;
        if (version != kReportVersion) return kFail;
        ar >> r.folder >> r.mode >> r.digits;
        for (std::size_t i = 0; i < 6; ++i)
            ar >> r.use[i] >> r.name[i];
        for (std::size_t i = 0; i < 7; ++i)
            ar >> r.separator[i] >> r.argument[i];
        ar >> r.separator[7];
    } catch (const os::ArchiveError&) {
        return kFail;
    }
    *this = std::move(r);
    return kOk;
}

// With the default settings, plate P1 and well A1 give c:\P1-A1.txt, as long as SafeNamePart
// leaves both names as they are. An argument of 0 or an unknown one adds nothing, but its
// separator still appears.
std::string ReportName(const ReportSettings& s, const ReportPlace& p, const std::tm& now) {
    std::string name = s.folder;
    for (std::size_t i = 0; i < 7; ++i) {
        name += s.separator[i];
        switch (s.argument[i]) {
        case 1:
            name += os::Format("%02i", now.tm_year + 1900 - 2000);
            break;
        case 2:
            name += os::Format("%02i", now.tm_mon + 1);
            break;
        case 3:
            name += os::Format("%02i", now.tm_mday);
            break;
        case 4:
            name += os::Format("%02i", now.tm_hour);
            break;
        case 5:
            name += os::Format("%02i", now.tm_min);
            break;
        case 6:
            name += os::Format("%02i", now.tm_sec);
            break;
        case 7:
            name += multiwell::SafeNamePart(p.plateId);
            break;
        case 8:
            name += multiwell::SafeNamePart(p.wellName);
            break;
        case 9:
            name += os::Format("%i", p.row);
            break;
        case 10:
            name += os::Format("%i", p.column);
            break;
        case 11:
            name += os::Format("%i", p.index);
            break;
        default:
            break;
        }
    }
    name += s.separator[7];
    return name.empty() ? "c:\\-" : name;
}

// Precision is capped at 30 digits. The search for "n" or "i" lets negative infinity and NaN keep
// their sign.
std::string FormatValue(double v, std::int32_t digits) {
    std::string text = digits < 0 ? os::Format("%g", v) : os::Format("%.*f", std::min(digits, 30), v);
    // A value that prints as zero prints without a sign: -0.001 with two digits is "0.00", not
    // "-0.00"; -0 is "0".
    if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == std::string::npos &&
        text.find_first_of("ni") == std::string::npos)
        text.erase(0, 1);
    return text;
}

// From 10 to 20 with step 2, the value 13.2 is class 2: mode 1 returns 14, mode 2 returns 2. The
// value 30 is held at class 5, or 20. The value 7 lies below the classes and gives 0 or -1.
double ClassValue(double v, std::uint32_t mode, double from, double to, double step) {
    if (mode != 1 && mode != 2) return v;
    step = std::fabs(step);
    if (step == 0) step = 1;
    const double count = std::max(1.0, std::trunc((to - from) / step + 0.5));
    // + 0.0: a value just below "from" truncates to -0, which would print as "-0"
    const double b = std::trunc((v - from) / step + 0.5) + 0.0;
    if (mode == 1) return b >= 0 ? from + step * std::min(b, count) : 0;
    return b >= 0 ? std::min(b, count) : -1;
}

namespace {
// Red, green and blue in percent, from purple over red, yellow, green and cyan to blue.
constexpr double kStops[6][3] = {{100, 0, 100}, {100, 0, 0},   {100, 100, 0},
                                 {0, 100, 0},   {0, 100, 100}, {0, 0, 100}};
} // namespace

// For x = 0.5, a is 2.5, halfway between yellow and green, which gives red 127, green 255 and blue
// 0. Zero, negative values and NaN give black.
std::uint32_t ScaleColour(double x) {
    if (!(x > 0)) return 0;
    if (x >= 1) x = 1;
    const double a = 5 * x;
    // The cap at 4 lets x = 1 blend stops 4 and 5 instead of reading past the table.
    const int i = std::min(static_cast<int>(a), 4);
    const double f = a - i;
    std::uint32_t rgb[3];
    for (int c = 0; c < 3; ++c) {
        const double v = std::trunc((f * kStops[i + 1][c] + (1 - f) * kStops[i][c]) * 2.55 + 0.49);
        rgb[c] = static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0));
    }
    return rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
}

// Entry 0 stays black. The factor 0.003921569 is 1/255, so entry 255 stands for the limit c, and
// the rounding to whole levels gives neighbouring entries the same colour.
std::array<std::uint32_t, 256> MapColours(double lo, double hi, double levels, double b, double c) {
    std::array<std::uint32_t, 256> table{};
    if (hi <= lo) hi = lo + 1;
    const double e = (b - lo) / (hi - lo);
    const double k = ((c - lo) / (hi - lo) - e) * 0.003921569;
    const double denominator = levels - 1 != 0 ? levels - 1 : 1;
    for (int i = 1; i < 256; ++i) {
        const double m = std::trunc((e + i * k) * (levels - 1) + 1.5);
        table[static_cast<std::size_t>(i)] = ScaleColour(m / denominator);
    }
    return table;
}

} // namespace qor::pl
