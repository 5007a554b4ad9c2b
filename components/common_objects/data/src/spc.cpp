/*
 * Converts spectra between an SpcFile in memory and the bytes of an SPC file. The bytes hold a
 * 512-byte header, optional shared X values, and then for each subfile a 32-byte header followed
 * by its Y values. encode writes Y values as floats, while decode also reads scaled 16-bit and
 * 32-bit integers. Numbers are copied in the byte order of the host, which must be little-endian
 * to match the format handled here. Both directions throw SpcError on data they can't handle.
 */
#include "qor/data/spc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor::data {

namespace {

constexpr std::size_t kHeaderSize = 512, kSubHeaderSize = 32;
// Bits of the header's first byte. decode acts on kTsprec, kTmulti, kTxyxys and kTxvals; encode
// sets kTxvals, kTmulti and kTordrd.
constexpr std::uint8_t kTsprec = 0x01, kTmulti = 0x04, kTrandm = 0x08, kTordrd = 0x10, kTxyxys = 0x40,
                       kTxvals = 0x80;
constexpr std::uint32_t kMaxPoints = 1u << 26, kMaxSubfiles = 1u << 24;

// No bounds check: the caller must have sized the buffer for at + sizeof(T). memcpy is used
// because the offsets need not be aligned for T.
template <class T> void put(std::vector<std::uint8_t>& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof(T));
}
template <class T> T get(std::span<const std::uint8_t> b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}
void putFloats(std::vector<std::uint8_t>& b, const std::vector<float>& v) {
    std::size_t at = b.size();
    b.resize(at + v.size() * 4);
    if (!v.empty()) std::memcpy(b.data() + at, v.data(), v.size() * 4);
}

} // namespace

// Packs from the low end: 6 bits minute, 5 hour, 5 day, 4 month, 12 year. 2024-03-05 14:30 gives
// 2122525598. The masks keep a value out of its neighbour's bits, so minute 64 is stored as 0.
std::uint32_t SpcFile::packDate(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    return (minute & 63u) | (hour & 31u) << 6 | (day & 31u) << 11 | (month & 15u) << 16 |
           (year & 4095u) << 20;
}

// Month/day/year hour:minute without leading zeros: five past nine ends in "9:5". The year needs
// no mask, as it fills the top bits.
std::string SpcFile::dateText() const {
    return std::to_string((date >> 16) & 15u) + "/" + std::to_string((date >> 11) & 31u) + "/" +
           std::to_string(date >> 20) + " " + std::to_string((date >> 6) & 31u) + ":" +
           std::to_string(date & 63u);
}

std::uint32_t SpcFile::points() const {
    return subfiles.empty() ? 0 : std::uint32_t(subfiles.front().y.size());
}

std::vector<std::uint8_t> SpcFile::encode() const {
    if (layout != 0 && layout != 1) throw SpcError("Unhandled spc file format (XYXY).");
    if (subfiles.empty() || subfiles.front().y.empty()) throw SpcError("The SPC file holds no data.");
    std::uint32_t n = points();
    // The header has a single point count for all subfiles, and points() looks at the first one
    // alone, so the others are compared here.
    for (auto& s : subfiles)
        if (s.y.size() != n) throw SpcError("The subfiles of an SPC file must have equal lengths.");
    if (layout == 1 && x.size() != n) throw SpcError("The X values do not match the number of points.");
    std::vector<std::uint8_t> b(kHeaderSize, 0);
    std::uint8_t flags = 0;
    if (layout == 1) flags |= kTxvals;
    if (subfiles.size() > 1) flags |= kTmulti | kTordrd;
    put<std::uint8_t>(b, 0, flags);
    put<std::uint8_t>(b, 1, 0x4B);
    put<std::uint8_t>(b, 2, technique);
    put<std::int8_t>(b, 3, -128); // Y values are IEEE floats
    put<std::uint32_t>(b, 4, n);
    // With explicit X values the limits come from the array, so that the header agrees with it;
    // firstX and lastX are then ignored.
    double first = layout == 1 ? double(x.front()) : firstX;
    double last = layout == 1 ? double(x.back()) : lastX;
    put<double>(b, 8, first);
    put<double>(b, 16, last);
    put<std::uint32_t>(b, 24, std::uint32_t(subfiles.size()));
    put<std::uint8_t>(b, 28, xType);
    put<std::uint8_t>(b, 29, yType);
    put<std::uint8_t>(b, 30, zType);
    put<std::uint32_t>(b, 32, date);
    // Cut to 129 characters so that the last byte of the 130-byte field stays zero and ends the
    // text.
    std::string c = comment.substr(0, 129);
    std::memcpy(b.data() + 88, c.data(), c.size());
    if (subfiles.size() > 1) put<float>(b, 312, subfiles[1].zStart - subfiles[0].zStart);
    if (layout == 1) putFloats(b, x);
    for (std::size_t i = 0; i < subfiles.size(); ++i) {
        const auto& s = subfiles[i];
        // Kept as an offset, since the resize may move the buffer. putFloats then appends right
        // behind the subheader.
        std::size_t at = b.size();
        b.resize(at + kSubHeaderSize, 0);
        put<std::int8_t>(b, at + 1, -128);
        put<std::uint16_t>(b, at + 2, std::uint16_t(i));
        put<float>(b, at + 4, s.zStart);
        put<float>(b, at + 8, s.zEnd);
        putFloats(b, s.y);
    }
    return b;
}

SpcFile SpcFile::decode(std::span<const std::uint8_t> b) {
    if (b.size() < kHeaderSize) throw SpcError("Not an SPC file: shorter than its 512-byte header.");
    std::uint8_t flags = b[0], version = b[1];
    if (version == 0x4D) throw SpcError("Old-format SPC files (version 0x4D) are not supported.");
    if (version == 0x4C) throw SpcError("Big-endian SPC files (version 0x4C) are not supported.");
    if (version != 0x4B) throw SpcError("Not an SPC file: unknown version byte.");
    SpcFile f;
    f.technique = b[2];
    std::int8_t fexp = get<std::int8_t>(b, 3);
    std::uint32_t n = get<std::uint32_t>(b, 4);
    f.firstX = get<double>(b, 8);
    f.lastX = get<double>(b, 16);
    std::uint32_t nsub = get<std::uint32_t>(b, 24);
    f.xType = b[28];
    f.yType = b[29];
    f.zType = b[30];
    f.date = get<std::uint32_t>(b, 32);
    const char* c = reinterpret_cast<const char*>(b.data() + 88);
    // A comment may fill all 130 bytes without a terminator, so the length search is bounded.
    f.comment.assign(c, strnlen(c, 130));
    // For this layout only the header fields are returned: subfiles is empty, points() gives 0 and
    // encode refuses the result.
    if (flags & kTxyxys) {
        f.layout = 2;
        return f;
    }
    // Must come before the range check: a single-spectrum file is read as one subfile even if its
    // count field is 0.
    if (!(flags & kTmulti)) nsub = 1;
    if (n == 0 || n > kMaxPoints) throw SpcError("SPC file: invalid number of points.");
    if (nsub == 0 || nsub > kMaxSubfiles) throw SpcError("SPC file: invalid number of subfiles.");
    std::size_t at = kHeaderSize;
    // Summed in 64 bits so a large claimed size can't wrap around. Called ahead of each allocation
    // and read, so a false count throws before memory is taken for it.
    auto need = [&](std::uint64_t bytes) {
        if (std::uint64_t(at) + bytes > b.size()) throw SpcError("SPC file is truncated.");
    };
    auto floats = [&](std::uint32_t count) {
        need(std::uint64_t(count) * 4);
        std::vector<float> v(count);
        std::memcpy(v.data(), b.data() + at, std::size_t(count) * 4);
        at += std::size_t(count) * 4;
        return v;
    };
    if (flags & kTxvals) {
        f.layout = 1;
        f.x = floats(n);
    }
    (void)kTrandm;
    // Room for the subfiles whose headers the bytes left can hold, not for what the count claims.
    f.subfiles.reserve(std::min<std::size_t>(nsub, (b.size() - at) / kSubHeaderSize));
    for (std::uint32_t i = 0; i < nsub; ++i) {
        need(kSubHeaderSize);
        SpcSubfile s;
        std::int8_t sexp = get<std::int8_t>(b, at + 1);
        s.zStart = get<float>(b, at + 4);
        s.zEnd = get<float>(b, at + 8);
        at += kSubHeaderSize;
        // Files with several subfiles scale each by its own exponent; a single one uses the main
        // header's. The value -128 marks floats instead of scaled integers.
        std::int8_t e = (flags & kTmulti) ? sexp : fexp;
        if (e == -128) {
            s.y = floats(n);
        } else if (flags & kTsprec) {
            need(std::uint64_t(n) * 2);
            s.y.resize(n);
            // The integer is a fraction of 2^e: raw 16384 with e = 2 is 16384 * 2^-14 = 1.
            for (std::uint32_t k = 0; k < n; ++k)
                s.y[k] = float(double(get<std::int16_t>(b, at + 2 * k)) * std::ldexp(1.0, e - 16));
            at += std::size_t(n) * 2;
        } else {
            need(std::uint64_t(n) * 4);
            s.y.resize(n);
            // As above with 32 bits: raw 2^30 with e = 2 gives 2^30 * 2^-30 = 1.
            for (std::uint32_t k = 0; k < n; ++k)
                s.y[k] = float(double(get<std::int32_t>(b, at + 4 * k)) * std::ldexp(1.0, e - 32));
            at += std::size_t(n) * 4;
        }
        f.subfiles.push_back(std::move(s));
    }
    return f;
}

} // namespace qor::data
