// SPC files: the new header (0x4B) with subfiles, W/Z axes and the log block, and the old
// header (0x4D) with word-swapped 32-bit integers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "ieq.h"
#include "numfmt.h"
#include "qor/filters/formats.h"
#include "qor/os/clock.h"

namespace qor::filters {
namespace {

using detail::IEq;

// The micrometre unit in UTF-8, shared by XCode and XUnit so that it survives writing and reading.
const char* const kMicro = "\xC2\xB5m";

// Maps a unit name to the axis code stored in the header, with 0 for an unknown unit. Bits of ft
// steer it: 0x4 suppresses the unit, 0x20 lets viewUnit stand in for an empty one, and 0x10 stores
// cm-1 as 13, which XUnit then reads back as 1/cm.
std::uint8_t XCode(std::string unit, std::uint32_t ft, const std::string& viewUnit) {
    if (ft & 0x4) return 0;
    if (unit.empty() && (ft & 0x20)) unit = viewUnit;
    if (IEq(unit, "cm-1")) return (ft & 0x10) ? 13 : 1;
    if (IEq(unit, "nm")) return 3;
    if (IEq(unit, "1/cm")) return 13;
    if (unit == kMicro || IEq(unit, "um")) return 2;
    return 0;
}
// The same for the value axis, where bit 0x8 suppresses the unit. Codes 128 and 129 do not fit a
// signed char, so ReadSpc goes through an unsigned byte before calling YUnit.
std::uint8_t YCode(const std::string& unit, std::uint32_t ft) {
    if (ft & 0x8) return 0;
    if (IEq(unit, "Cnt")) return 4;
    if (IEq(unit, "Cnt/sec")) return 13;
    if (IEq(unit, "Abs")) return 2;
    if (IEq(unit, "KMonk")) return 3;
    if (IEq(unit, "Trans")) return 128;
    if (IEq(unit, "Refl")) return 129;
    return 0;
}
// Inverse of XCode for reading; a code it does not know gives an empty unit, not an error.
const char* XUnit(int code) {
    switch (code) {
    case 1:
        return "cm-1";
    case 3:
        return "nm";
    case 13:
        return "1/cm";
    case 2:
        return kMicro;
    default:
        return "";
    }
}
const char* YUnit(int code) {
    switch (code) {
    case 4:
        return "Cnt";
    case 13:
        return "Cnt/sec";
    case 2:
        return "Abs";
    case 3:
        return "KMonk";
    case 128:
        return "Trans";
    case 129:
        return "Refl";
    default:
        return "";
    }
}

// Overwrites bytes in place and does not grow the string, so the caller must have sized it to at
// least at + n.
void Put(std::string& s, std::size_t at, const void* p, std::size_t n) {
    std::memcpy(&s[at], p, n);
}
template <class T> void PutLe(std::string& s, std::size_t at, T v) {
    Put(s, at, &v, sizeof v); // the build is little-endian
}
// Copies instead of casting a pointer, because offsets in the file need not be aligned for T. It
// does no bounds check; ReadSpc compares against the file size before its calls.
template <class T> T GetLe(const std::string& s, std::size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

// y at index k of vector offset o, interpolated at x between explicit axis values
double SampleAt(const DataSet& d, std::size_t o, std::size_t k, double x, bool interpolate) {
    const std::size_t n = static_cast<std::size_t>(d.sizes.back());
    double y = d.Element(o + k);
    const auto& a = d.axes[static_cast<std::size_t>(d.Dims() - 1)].values;
    // Interpolation needs a neighbour on both sides, so the first and last points return their
    // stored value. Equal neighbouring axis values are excluded because they would make a divisor
    // zero.
    if (interpolate && k > 0 && k + 1 < n && a.size() == n && a[k] != a[k - 1] && a[k] != a[k + 1]) {
        // Tests both directions, so falling axes work too. With axis 10, 20, 30 and values 1, 3,
        // 7, k = 1 and x = 24 give 3 + 4 * 4 / 10 = 4.6.
        if ((x >= a[k] && x <= a[k + 1]) || (x <= a[k] && x >= a[k + 1])) {
            y = y + (d.Element(o + k + 1) - y) * (x - a[k]) / (a[k + 1] - a[k]);
        } else {
            // x lies on the other side of point k, so the segment from k - 1 is used: in the same
            // example x = 18 gives 1 + 2 * 8 / 10 = 2.6.
            const double y0 = d.Element(o + k - 1);
            y = y0 + (y - y0) * (x - a[k - 1]) / (a[k] - a[k - 1]);
        }
    }
    return y;
}

// Index of the point whose axis value is closest to x. It scans the whole axis and assumes no
// ordering, so resampling a spectrum costs npts squared steps per vector.
std::size_t Nearest(const DataSet& d, double x) {
    const int last = d.Dims() - 1;
    const std::size_t n = static_cast<std::size_t>(d.sizes.back());
    std::size_t best = 0;
    double bd = INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        const double dd = std::fabs(d.AxisValue(last, i) - x);
        // The strict comparison keeps the lower index on a tie, and a NaN distance does not win.
        if (dd < bd) {
            bd = dd;
            best = i;
        }
    }
    return best;
}

// A time of 0 means that no date was given and selects the current time.
std::tm LocalTime(std::time_t t) {
    if (t == 0) return qor::os::LocalTimeNow();
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Looks in the Param table first, then in Acq. The result points to a row found in d, or is null
// when neither table has a remark.
const TableRow* Remark(const DataSet& d) {
    const TableRow* r = d.FindRow("Param", "Remark");
    return r ? r : d.FindRow("Acq", "Remark");
}

} // namespace

// Writes the old layout for a single spectrum when bit 0x1 of fileType is set, and the new one
// otherwise, so data of two or three dimensions gets the new layout even with that bit. The last
// dimension is the spectral one; the others become subfiles.
bool WriteSpc(const DataSet& d, const SpcOptions& opt, std::string& out, std::string* error) {
    const int n = d.Dims();
    // Two points are the minimum because sampleX divides by npts - 1.
    if (n < 1 || n > 3 || d.sizes.back() < 2 || d.Count() == 0) {
        if (error) *error = "SPC files hold 1 to 3 dimensions with at least 2 points per spectrum";
        return false;
    }
    const std::uint32_t ft = opt.fileType;
    const std::size_t npts = static_cast<std::size_t>(d.sizes.back());
    const std::size_t subfiles = d.Count() / npts;
    const int last = n - 1;
    double x0, x1;
    d.AxisRange(last, x0, x1);
    const std::tm tm = LocalTime(opt.date);
    const TableRow* remark = Remark(d);
    // Cut to 129 bytes so that the 130-byte comment field keeps a terminating zero.
    std::string comment = remark ? ToFileText(remark->text).substr(0, 129) : std::string();
    const Axis& xa = d.axes[static_cast<std::size_t>(last)];
    const bool even = (ft & 0x2) != 0;
    // Resampling is needed only when an even axis is asked for and the data has explicit axis
    // values; otherwise the elements are already taken as evenly spaced.
    const bool interp = even && xa.values.size() == npts;
    // Evenly spaced positions that hit both ends: from 0 to 10 with 5 points, k = 2 gives 5.
    auto sampleX = [&](std::size_t k) {
        return x0 + (x1 - x0) * static_cast<double>(k) / static_cast<double>(npts - 1);
    };

    if (n == 1 && (ft & 0x1)) { // old format
        double lo, hi;
        d.ValueRange(lo, hi);
        double m = std::max(std::fabs(lo), std::fabs(hi));
        // An all-zero spectrum would otherwise take the logarithm of 0.
        if (m == 0) m = 1;
        // Picks a power of two that keeps the largest magnitude below 2^31 after scaling. For m =
        // 100, log2 is 6.64, so the exponent is 8, the scale 2^-24, and 100 is stored as 100 *
        // 2^24, about 1.68e9.
        const int exponent = static_cast<int>(std::trunc(std::log2(m) + 2));
        out.assign(256, '\0');
        out[1] = 0x4D;
        PutLe<std::int16_t>(out, 2, static_cast<std::int16_t>(exponent));
        // The old header stores the point count as a float, and ReadSpc reads it back as one.
        PutLe<float>(out, 4, static_cast<float>(npts));
        PutLe<float>(out, 8, static_cast<float>(x0));
        PutLe<float>(out, 12, static_cast<float>(x1));
        out[16] = static_cast<char>(XCode(xa.unit, ft, opt.viewUnit));
        out[17] = static_cast<char>(YCode(d.axes[1].unit, ft));
        PutLe<std::uint16_t>(out, 18, static_cast<std::uint16_t>(tm.tm_year + 1900));
        out[20] = static_cast<char>(tm.tm_mon + 1);
        out[21] = static_cast<char>(tm.tm_mday);
        out[22] = static_cast<char>(tm.tm_hour);
        out[23] = static_cast<char>(tm.tm_min);
        Put(out, 64, comment.data(), comment.size());
        const double scale = std::ldexp(1.0, exponent - 32);
        for (std::size_t k = 0; k < npts; ++k) {
            const double x = sampleX(k);
            // This layout records just the first and last X, so data with explicit axis values is
            // resampled here whether or not bit 0x2 is set.
            const std::size_t idx = xa.values.size() == npts ? Nearest(d, x) : k;
            const double y = SampleAt(d, 0, idx, x, xa.values.size() == npts);
            const double vd = std::clamp(std::trunc(y / scale), -2147483648.0, 2147483647.0);
            const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(vd));
            // The high 16-bit word goes first, while the bytes inside a word stay little-endian:
            // 0x00010002 is written as 01 00 02 00.
            const std::uint16_t hiw = static_cast<std::uint16_t>(v >> 16),
                                low = static_cast<std::uint16_t>(v);
            std::string w(4, '\0');
            PutLe(w, 0, hiw);
            PutLe(w, 2, low);
            out += w;
        }
        return true;
    }

    out.assign(512, '\0');
    std::uint8_t flags = 0;
    // Marks a file of several subfiles. Bit 0x10 makes ReadSpc take the Z values from the subfile
    // headers, as the Z increment field stays 0.
    if (n > 1) flags |= 0x04 | 0x10;
    // Explicit X values are stored as an array after the header unless an even axis was asked for.
    const bool xArray = xa.values.size() == npts && !even;
    if (xArray) flags |= 0x80;
    out[0] = static_cast<char>(flags);
    out[1] = 0x4B;
    out[3] = static_cast<char>(0x80);
    PutLe<std::uint32_t>(out, 4, static_cast<std::uint32_t>(npts));
    PutLe<double>(out, 8, x0);
    PutLe<double>(out, 16, x1);
    PutLe<std::uint32_t>(out, 24, static_cast<std::uint32_t>(subfiles));
    out[28] = static_cast<char>(XCode(xa.unit, ft, opt.viewUnit));
    out[29] = static_cast<char>(YCode(d.axes[static_cast<std::size_t>(n)].unit, ft));
    if (n > 1)
        out[30] = static_cast<char>(XCode(d.axes[static_cast<std::size_t>(n - 2)].unit, ft, opt.viewUnit));
    if (n == 3) {
        out[324] = static_cast<char>(XCode(d.axes[0].unit, ft, opt.viewUnit));
        PutLe<std::uint32_t>(out, 316, static_cast<std::uint32_t>(d.sizes[0]));
    }
    // Packs the date into 32 bits: minute in 6, hour in 5, day in 5, month in 4, and the year
    // above them. Hour 10 and minute 30 give 30 + 10 * 64 = 670 in the low 11 bits.
    const std::uint32_t date = static_cast<std::uint32_t>(tm.tm_min & 0x3F) |
                               (static_cast<std::uint32_t>(tm.tm_hour & 0x1F) << 6) |
                               (static_cast<std::uint32_t>(tm.tm_mday & 0x1F) << 11) |
                               (static_cast<std::uint32_t>((tm.tm_mon + 1) & 0xF) << 16) |
                               (static_cast<std::uint32_t>(tm.tm_year + 1900) << 20);
    PutLe<std::uint32_t>(out, 32, date);
    Put(out, 88, comment.data(), comment.size());
    if (xArray) {
        for (std::size_t k = 0; k < npts; ++k) {
            std::string f(4, '\0');
            PutLe<float>(f, 0, static_cast<float>(xa.values[k]));
            out += f;
        }
    }
    // One subfile per spectrum, in storage order: a 32-byte header, then npts floats. ReadSpc
    // depends on that order to rebuild the dimensions.
    for (std::size_t w = 0; w < subfiles; ++w) {
        std::string sub(32 + 4 * npts, '\0');
        // Exponent byte 0x80 tells the reader that the values are floats and not scaled integers.
        sub[1] = static_cast<char>(0x80);
        PutLe<std::uint16_t>(sub, 2, static_cast<std::uint16_t>(w));
        if (n >= 2) {
            const std::size_t sz = static_cast<std::size_t>(d.sizes[static_cast<std::size_t>(n - 2)]);
            // Start and next Z; the index wraps at the end of a plane. With sz = 4, subfile 5 has
            // Z index 1 and next 2, while subfile 7 has 3 and next 0.
            PutLe<float>(sub, 4, static_cast<float>(d.AxisValue(n - 2, w % sz)));
            PutLe<float>(sub, 8, static_cast<float>(d.AxisValue(n - 2, (w + 1) % sz)));
        }
        PutLe<std::uint32_t>(sub, 16, static_cast<std::uint32_t>(npts));
        // The W index is the number of whole Z runs before this subfile: with 4 per plane, subfile
        // 5 lies in plane 1.
        if (n == 3)
            PutLe<float>(sub, 24,
                         static_cast<float>(d.AxisValue(0, w / static_cast<std::size_t>(d.sizes[1]))));
        for (std::size_t k = 0; k < npts; ++k) {
            double y;
            if (interp) {
                const double x = sampleX(k);
                y = SampleAt(d, w * npts, Nearest(d, x), x, true);
            } else {
                y = d.Element(w * npts + k);
            }
            PutLe<float>(sub, 32 + 4 * k, static_cast<float>(y));
        }
        out += sub;
    }
    // log block
    std::string text;
    // Writes one "name = value" line per row, acquisition parameters first. Rows without a usable
    // file name, or with one over 60 bytes, are skipped.
    for (const auto* rows : {&d.acq, &d.param}) {
        for (const auto& r : *rows) {
            const std::string name = ToFileText(ParamFileName(r.name));
            if (name.empty() || name.size() > 60) continue;
            std::string line =
                name + " = " + ToFileText(r.numeric && r.text.empty() ? detail::FmtG(r.number) : r.text);
            if (line.size() + 2 >= 76) continue; // too long for a log line: left out whole
            // Line feed comes before carriage return; ReadSpc splits at the line feed and then
            // drops a carriage return at the start of the rest.
            line += "\n\r";
            // Only ASCII letters are raised to capitals; other bytes stay unchanged. Names and
            // values therefore come back in capitals.
            for (char& c : line)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            text += line;
        }
    }
    // Taken before the block is appended, because it is the offset at which the block starts. It
    // is stored in the main header at 248 once the block is complete.
    const std::uint32_t logAt = static_cast<std::uint32_t>(out.size());
    std::string head(64, '\0');
    const std::uint32_t size = static_cast<std::uint32_t>(64 + text.size());
    PutLe<std::uint32_t>(head, 0, size);
    // The size rounded up to whole 4096-byte units: 5000 gives 2 units, 8192. No padding is
    // written for it.
    PutLe<std::uint32_t>(head, 4, (size + 4095) / 4096 * 4096);
    PutLe<std::uint32_t>(head, 8, 64);
    out += head;
    out += text;
    PutLe<std::uint32_t>(out, 248, logAt);
    return true;
}

// Recognises the layout by the version byte at offset 1. d is cleared first, and a failure later
// on can leave it partly filled, so its content counts only when the result is true.
bool ReadSpc(const std::string& f, DataSet& d, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return false;
    };
    d = DataSet{};
    if (f.size() >= 512 && static_cast<std::uint8_t>(f[1]) == 0x4B) {
        const std::uint8_t flags = static_cast<std::uint8_t>(f[0]);
        const std::uint32_t npts = GetLe<std::uint32_t>(f, 4);
        const double x0 = GetLe<double>(f, 8), x1 = GetLe<double>(f, 16);
        const std::uint32_t subfiles = GetLe<std::uint32_t>(f, 24);
        const int xc = static_cast<std::uint8_t>(f[28]), yc = static_cast<std::uint8_t>(f[29]),
                  zc = static_cast<std::uint8_t>(f[30]);
        const float zinc = GetLe<float>(f, 312);
        const std::uint32_t wplanes = GetLe<std::uint32_t>(f, 316);
        const float winc = GetLe<float>(f, 320);
        const int wc = static_cast<std::uint8_t>(f[324]);
        const std::uint32_t logAt = GetLe<std::uint32_t>(f, 248);
        const bool xy = flags & 0x40;
        // With flag 0x40 the subfile carries its own X array and point count, so only a single one
        // is accepted here.
        if (xy && subfiles > 1) return fail("SPC files of several X/Y subfiles are not supported");
        if (subfiles < 1) return fail("SPC file without subfiles");
        if (npts < 2 && !xy) return fail("SPC spectra need at least 2 points");
        const bool hasW = wplanes >= 2 && !xy;
        if (hasW && subfiles < 2) return fail("SPC subfile count does not match the W planes");
        std::size_t pos = 512;
        std::vector<double> xs;
        if ((flags & 0x80) && !xy) {
            if (f.size() < pos + 4ull * npts) return fail("SPC X array past the end of the file");
            xs.resize(npts);
            for (std::uint32_t k = 0; k < npts; ++k)
                xs[k] = GetLe<float>(f, pos + 4 * k);
            pos += 4ull * npts;
        }
        std::uint32_t points = npts;
        if (xy) {
            if (f.size() < pos + 32) return fail("SPC subfile header past the end of the file");
            points = GetLe<std::uint32_t>(f, pos + 16);
            // An X/Y point takes 8 bytes, a float for X and one for Y. The header length was
            // checked just before, so the subtraction cannot go below zero.
            if (points < 1 || f.size() - pos - 32 < 8ull * points)
                return fail("SPC X/Y subfile past the end of the file");
            xs.resize(points);
            for (std::uint32_t k = 0; k < points; ++k)
                xs[k] = GetLe<float>(f, pos + 32 + 4 * k);
        }
        // Flag 0x01 selects 16-bit values, otherwise they take 4 bytes, as integers or floats.
        const std::uint64_t item = (flags & 0x01) ? 2 : 4;
        // Three subfiles of 100 four-byte values need 3 * (32 + 400) = 1296 bytes after pos.
        const std::uint64_t need =
            static_cast<std::uint64_t>(subfiles) * (32 + item * points + (xy ? 4ull * points : 0));
        if (f.size() - pos < need) return fail("SPC subfiles past the end of the file");
        // Limits the element count before d.values is sized from header numbers.
        if (static_cast<std::uint64_t>(subfiles) * points > kMaxElements) return fail("SPC file too large");
        if (hasW) d.sizes.push_back(static_cast<std::int32_t>(wplanes));
        if (subfiles >= 2) {
            // Z is the number of subfiles per W plane and has to divide evenly: 12 subfiles in 3
            // planes give 4, while 13 also give 4 but 4 * 3 is not 13, so the file is refused.
            const std::uint32_t z = subfiles / std::max<std::uint32_t>(1, hasW ? wplanes : 1);
            if (z < 1 || (hasW && z * wplanes != subfiles))
                return fail("SPC subfile count does not match the W planes");
            d.sizes.push_back(static_cast<std::int32_t>(z));
        }
        // Sizes are pushed slowest first, as W, Z, points, which matches the order of the subfiles
        // in the file and lets the values be stored in sequence.
        d.sizes.push_back(static_cast<std::int32_t>(points));
        const int n = d.Dims();
        d.instance = n == 1 ? "Spectrum" : "SpIm";
        d.type = 8;
        d.axes.resize(static_cast<std::size_t>(n) + 1);
        d.values.resize(static_cast<std::size_t>(subfiles) * points);
        std::vector<double> zs, ws;
        float firstZ = 0, firstNextZ = 0, firstW = 0;
        for (std::uint32_t s = 0; s < subfiles; ++s) {
            if (f.size() < pos + 32) return fail("SPC subfile header past the end of the file");
            // Read as signed because exponents may be negative; the float marker 0x80 then appears
            // as -128 and is compared through an unsigned byte below.
            const int exponent = static_cast<std::int8_t>(f[pos + 1]);
            const float z = GetLe<float>(f, pos + 4), nz = GetLe<float>(f, pos + 8),
                        w = GetLe<float>(f, pos + 24);
            if (s == 0) {
                firstZ = z;
                firstNextZ = nz;
                firstW = w;
            }
            zs.push_back(z);
            ws.push_back(w);
            pos += 32;
            // The X values of this form were already read into xs, so they are stepped over here.
            if (xy) pos += 4ull * points;
            const bool is16 = flags & 0x01;
            const std::size_t item = is16 ? 2 : 4;
            if (f.size() < pos + item * points) return fail("SPC values past the end of the file");
            for (std::uint32_t k = 0; k < points; ++k) {
                double y;
                if (is16) {
                    // Integers are fractions scaled by a power of two, with the word width taken
                    // off the exponent: raw 4096 with exponent 4 gives 4096 * 2^-12 = 1.
                    y = GetLe<std::int16_t>(f, pos + 2 * k) * std::ldexp(1.0, exponent - 16);
                } else if (static_cast<std::uint8_t>(exponent) == 0x80) {
                    y = GetLe<float>(f, pos + 4 * k);
                } else {
                    y = GetLe<std::int32_t>(f, pos + 4 * k) * std::ldexp(1.0, exponent - 32);
                }
                d.values[static_cast<std::size_t>(s) * points + k] = static_cast<float>(y);
            }
            pos += item * points;
        }
        Axis& spec = d.axes[static_cast<std::size_t>(n - 1)];
        spec.name = "Spectr";
        spec.unit = XUnit(xc);
        spec.hasRange = true;
        spec.first = x0;
        spec.last = x1;
        // xs is empty when the file has no X array; the axis then rests on first and last alone.
        if (xs.size() == points) spec.values = xs;
        if (subfiles >= 2) {
            Axis& za = d.axes[static_cast<std::size_t>(n - 2)];
            za.unit = XUnit(zc);
            const std::int32_t sz = d.sizes[static_cast<std::size_t>(n - 2)];
            // Without an increment in the main header, the step comes from the first subfile's
            // start and next Z. A start of 0, a step of 0.5 and 5 planes end at 2.
            const double step = zinc != 0 ? zinc : firstNextZ - firstZ;
            za.hasRange = true;
            za.first = firstZ;
            za.last = firstZ + step * (sz - 1);
            // The first sz subfiles make up one W plane, so their Z values describe the whole
            // axis. Files from WriteSpc with several subfiles take this path.
            if ((flags & 0x10) && zinc == 0) za.values.assign(zs.begin(), zs.begin() + sz);
        }
        if (hasW) {
            Axis& wa = d.axes[0];
            wa.unit = XUnit(wc);
            wa.hasRange = true;
            wa.first = firstW;
            wa.last = firstW + winc * (d.sizes[0] - 1);
            // Without a W increment, the value is taken from the first subfile of each plane: with
            // z = 4, plane 2 uses ws[8].
            if (winc == 0) {
                const std::size_t z = static_cast<std::size_t>(d.sizes[1]);
                for (std::size_t k = 0; k < static_cast<std::size_t>(d.sizes[0]); ++k)
                    wa.values.push_back(ws[k * z]);
            }
        }
        Axis& va = d.axes[static_cast<std::size_t>(n)];
        va.name = "Intens";
        va.unit = YUnit(yc);
        // log block
        if (logAt >= 512 && logAt < f.size() && f.size() - logAt >= 64) {
            const std::uint32_t size = GetLe<std::uint32_t>(f, logAt);
            const std::uint32_t textAt = GetLe<std::uint32_t>(f, logAt + 8);
            const std::uint32_t binSize = GetLe<std::uint32_t>(f, logAt + 12);
            // The offsets are compared by subtraction, in an order that keeps each difference from
            // going below zero. The text lies between textAt and the binary part at the end of the
            // block.
            if (size <= f.size() - logAt && textAt <= size && binSize <= size - textAt) {
                std::string_view text(f.data() + logAt + textAt, size - textAt - binSize);
                while (!text.empty()) {
                    const std::size_t eq = text.find('='), lf = text.find('\n');
                    // The first line without an equals sign or a line feed ends the parsing; rows
                    // read so far are kept. Further equals signs in a line belong to the value.
                    if (eq == std::string_view::npos || lf == std::string_view::npos || eq > lf) break;
                    std::string name(text.substr(0, eq)), value(text.substr(eq + 1, lf - eq - 1));
                    // Removes the single space that WriteSpc puts on either side of the equals
                    // sign.
                    if (!name.empty() && name.back() == ' ') name.pop_back();
                    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    name = name.substr(0, 79);
                    value = value.substr(0, 79);
                    while (!value.empty() &&
                           (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
                        value.pop_back();
                    text.remove_prefix(lf + 1);
                    // Completes the line feed, carriage return pair, so that the next name does
                    // not begin with a carriage return.
                    if (!text.empty() && text.front() == '\r') text.remove_prefix(1);
                    TableRow r;
                    r.name = ParamTableName(FromFileText(name));
                    r.text = FromFileText(value);
                    (IsAcqParamSpc(name) ? d.acq : d.param).push_back(std::move(r));
                }
            }
        }
        return true;
    }
    if (f.size() >= 256 && static_cast<std::uint8_t>(f[1]) == 0x4D) {
        const int exponent = GetLe<std::int16_t>(f, 2);
        const float np = GetLe<float>(f, 4);
        // The negated test also refuses NaN. A point takes 4 bytes after the 256-byte header, so a
        // file of 656 bytes can hold at most 100.
        if (!(np >= 1) || np > (f.size() - 256) / 4.0) return fail("SPC point count does not match the file");
        const auto npts = static_cast<std::size_t>(np);
        d.instance = "Spectrum";
        d.type = 8;
        d.sizes = {static_cast<std::int32_t>(npts)};
        d.axes.resize(2);
        d.axes[0].name = "Spectr";
        d.axes[0].unit = XUnit(static_cast<std::uint8_t>(f[16]));
        d.axes[0].hasRange = true;
        d.axes[0].first = GetLe<float>(f, 8);
        d.axes[0].last = GetLe<float>(f, 12);
        d.axes[1].name = "Intens";
        d.axes[1].unit = YUnit(static_cast<std::uint8_t>(f[17]));
        d.values.resize(npts);
        // Undoes the word swap of WriteSpc: the high word is read first and widened to 32 unsigned
        // bits before the shift. Words 0xFFFF and 0xFFFF give -1.
        for (std::size_t k = 0; k < npts; ++k) {
            const std::uint32_t hi = GetLe<std::uint16_t>(f, 256 + 4 * k),
                                lo = GetLe<std::uint16_t>(f, 258 + 4 * k);
            const auto v = static_cast<std::int32_t>((hi << 16) | lo);
            d.values[k] = static_cast<float>(v * std::ldexp(1.0, exponent - 32));
        }
        // The field may be full without a terminating zero, so the length search stops at 130
        // bytes, still inside the header.
        std::string comment(f.data() + 64, strnlen(f.data() + 64, 130));
        if (!comment.empty()) d.param.push_back({"Remark", FromFileText(comment), false, 0, ""});
        return true;
    }
    return fail("not an SPC file (version byte)");
}

} // namespace qor::filters
