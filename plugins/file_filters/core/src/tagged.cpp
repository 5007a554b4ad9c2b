// The native tagged format (a TIFF file with one IFD per data object and private tags) and
// the RGB TIFF export.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "ieq.h"
#include "numfmt.h"
#include "qor/filters/formats.h"
#include "qor/filters/lzh.h"

namespace qor::filters {
namespace {

// A field's value as a whole number. Fields may be of the FLOAT or RATIONAL types, which hold
// any value: it is truncated toward zero and clamped to +-2^53; NaN becomes -1, which no size,
// offset or code accepts.
std::int64_t Whole(double v) {
    // NaN has to be caught before the clamp: its comparisons with NaN are false, so the NaN would
    // come through, and converting it to an integer is undefined.
    if (std::isnan(v)) return -1;
    return static_cast<std::int64_t>(std::clamp(v, -9007199254740992.0, 9007199254740992.0));
}
// A field's value as a code of the range lo..hi; `other` outside it.
int Code(double v, int lo, int hi, int other) {
    // NaN arrives here as -1 and so yields `other` whenever lo is 0 or more. With lo 0, hi 255 and
    // other 255, a value of 7.9 gives 7 and 300 gives 255.
    const std::int64_t w = Whole(v);
    return w < lo || w > hi ? other : static_cast<int>(w);
}

using detail::IEq;

// ---- little-endian output -----------------------------------------------------------
struct Out {
    // The string belongs to the caller and is held by reference, so bytes that other code appends
    // to it directly also move Pos() forward.
    std::string& s;
    // Offsets in the file are 32 bits wide, so the size is narrowed here. WriteIfdInPlace compares
    // the final size with kMaxFileSize before it links the new directory.
    std::uint32_t Pos() const { return static_cast<std::uint32_t>(s.size()); }
    void U8(std::uint8_t v) { s.push_back(static_cast<char>(v)); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void F32(float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    void Bytes(const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); }
    // Overwrites four bytes that must already exist (at + 4 may not exceed the size). It fills in
    // a link whose target was unknown when it was written.
    void Patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s[at + i] = static_cast<char>(v >> (8 * i));
    }
    // text, its zero, and one more zero when the length would be odd; returns the length
    std::uint32_t PaddedString(const std::string& t) {
        // The zero goes in first and the text is then inserted in front of it. "abc" takes 4
        // bytes, "ab" takes 3 and a pad byte, and an empty text takes 2, so the length returned is
        // always even and counts the zero and the pad.
        U8(0);
        s.insert(s.size() - 1, t);
        std::uint32_t n = static_cast<std::uint32_t>(t.size()) + 1;
        if (n & 1) {
            U8(0);
            ++n;
        }
        return n;
    }
};

// One 12-byte directory entry. `value` is either the number itself or the file offset of the data,
// depending on type and count; whoever fills in the entry decides which, and WriteIfd just stores
// it.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Takes the entries by value because it sorts its own copy. This has to be the last thing appended
// for a data object, since PrepareAppend expects the file to end with the link written here.
void WriteIfd(Out& o, std::vector<Entry> entries) {
    // TIFF wants the entries of a directory in ascending tag order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    o.U16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        o.U16(e.tag);
        o.U16(e.type);
        o.U32(e.count);
        // A SHORT sits in the first two bytes of the value field, which is where Scalar reads it
        // in either byte order. With a count above 1 the value is an offset and goes through the
        // four-byte branch below, as with the three bit depths of the RGB export.
        if (e.type == 3 && e.count <= 1) { // inline SHORT, left-justified
            o.U16(static_cast<std::uint16_t>(e.value));
            o.U16(0);
        } else if (e.type == 1 && e.count <= 1) {
            o.U8(static_cast<std::uint8_t>(e.value));
            o.U8(0);
            o.U16(0);
        } else {
            o.U32(e.value);
        }
    }
    // The link to the next directory, zero for the end of the chain. A later append finds these
    // four bytes at the end of the file and patches them.
    o.U32(0);
}

// Checks a file to append to and finds the link to patch. 0 or an error code.
int PrepareAppend(std::string& file, std::size_t& link, std::string* error) {
    // A file of four bytes or fewer counts as empty and is replaced by a new header. A longer one
    // must start with II, because everything in Out is written with the low byte first.
    if (file.size() > 4) {
        if (file[0] != 'I' || file[1] != 'I') {
            if (error) *error = "the file to append to is not a little-endian TIFF file";
            return kTagNotLittleEndian;
        }
        // WriteIfd ends a file with a zero link, so the last four bytes must be zero for the new
        // directory to be hung there.
        if (file.compare(file.size() - 4, 4, std::string(4, '\0')) != 0) {
            if (error) *error = "the file to append to does not end with its last IFD";
            return kTagNotLast;
        }
        link = file.size() - 4;
    } else {
        // The eight-byte header: II, the number 42, and the link to the first directory at offset
        // 4. The link stays zero, meaning an empty chain, until the caller patches it.
        file.assign("II");
        Out o{file};
        o.U16(42);
        o.U32(0);
        link = 4;
    }
    return 0;
}

// Picks the type and unit codes that NameUnit later turns back into an axis name and unit. The
// axis number runs from 0 to n, where n is the intensity axis. The codes come back through the
// references; the return value is 0 on every path.
int SlotCode(const DataSet& d, int a, std::uint8_t& type, std::uint8_t& unit) {
    const int n = d.Dims();
    type = 0;
    unit = 0;
    // First a guess from the place, counted from the last dimension. With four dimensions, axes 0
    // to 3 get 2, 5, 4 and 1, which NameUnit reads as Z, Y, X and Spectr. Two dimensions are taken
    // as Y and X, and places further to the front keep 0, Time.
    if (a == n) {
        type = 6;
    } else if (n == 2 && a == 0) {
        type = 5;
    } else if (n == 2 && a == 1) {
        type = 4;
    } else if (a == n - 1) {
        type = 1;
    } else if (n > 2 && a == n - 2) {
        type = 4;
    } else if (n > 2 && a == n - 3) {
        type = 5;
    } else if (n > 2 && a == n - 4) {
        type = 2;
    }
    // Without an axis object there is neither unit nor name to look at, so the guess from the
    // place stands.
    if (static_cast<std::size_t>(a) >= d.axes.size()) return 0;
    const Axis& ax = d.axes[static_cast<std::size_t>(a)];
    // The unit names the slot's type when it is one of the spectral or time units; a position
    // unit (µm) does not tell X from Y, so the axis's name does, and the place only when both
    // are silent.
    bool byUnit = false;
    if (!ax.unit.empty()) {
        const std::string& u = ax.unit;
        byUnit = true;
        if (IEq(u, "cm-1") || IEq(u, "1/cm")) {
            type = 1;
            unit = 1;
        } else if (IEq(u, "nm")) {
            type = 1;
            unit = 0;
        } else if (IEq(u, "KBar")) {
            type = 1;
            unit = 3;
        } else if (IEq(u, "Sec")) {
            type = 0;
            unit = 0;
        } else if (IEq(u, "Min")) {
            type = 0;
            unit = 1;
        } else if (IEq(u, "Hour")) {
            type = 0;
            unit = 2;
        } else {
            // An unlisted unit changes neither code and hands the choice to the name below. An
            // unlisted name in turn leaves the guess from the place.
            byUnit = false;
        }
    }
    if (!byUnit && !ax.name.empty()) {
        const std::string& m = ax.name;
        if (IEq(m, "X"))
            type = 4;
        else if (IEq(m, "Y"))
            type = 5;
        else if (IEq(m, "Z"))
            type = 2;
        else if (IEq(m, "XY"))
            type = 3;
        else if (IEq(m, "Color"))
            type = 7;
    }
    return 0;
}

std::string FormatG(double v) {
    return detail::FmtG(v);
}

// ---- input ---------------------------------------------------------------------------
class In {
public:
    // Keeps a reference to the file's text, which must outlive this object. `mm` is true for
    // big-endian files and steers every multi-byte read.
    In(const std::string& s, bool mm) : s_(s), mm_(mm) {}
    std::size_t Size() const { return s_.size(); }
    // Written as a subtraction so that a huge offset or length from a damaged file cannot wrap
    // around as off + n could. The first test keeps the subtraction from going below zero. A
    // length of 0 exactly at the end of the file passes.
    bool Has(std::uint64_t off, std::uint64_t n) const { return off <= s_.size() && n <= s_.size() - off; }
    // None of the readers check their bounds; the caller must have asked Has() for the whole range
    // first.
    std::uint8_t U8(std::size_t off) const { return static_cast<std::uint8_t>(s_[off]); }
    std::uint16_t U16(std::size_t off) const {
        const std::uint16_t a = U8(off), b = U8(off + 1);
        return mm_ ? static_cast<std::uint16_t>((a << 8) | b) : static_cast<std::uint16_t>(a | (b << 8));
    }
    std::uint32_t U32(std::size_t off) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = U8(off + i);
            // For a big-endian file the first byte is the highest. The bytes 00 00 00 2A give 42
            // there and 0x2A000000 in a little-endian file.
            v |= mm_ ? b << (8 * (3 - i)) : b << (8 * i);
        }
        return v;
    }
    float F32(std::size_t off) const {
        const std::uint32_t u = U32(off);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    double F64(std::size_t off) const {
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t b = U8(off + i);
            u |= mm_ ? b << (8 * (7 - i)) : b << (8 * i);
        }
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    const std::uint8_t* Ptr(std::size_t off) const {
        return reinterpret_cast<const std::uint8_t*>(s_.data()) + off;
    }
    bool MM() const { return mm_; }

private:
    const std::string& s_;
    bool mm_;
};

// Bytes per item of a field type, 0 for a type that cannot be read. The types above 128 are the
// private table types, such as the 130 and 134 written by WriteIfdInPlace, whose items are pairs
// of two 32-bit words.
int TypeSize(int type) {
    switch (type) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
    case 6:
        return 4;
    case 5:
    case 7:
        return 8;
    default:
        return type > 128 ? 8 : 0;
    }
}

// What the entries of one directory have said so far. Directory starts a fresh one, Entry fills it
// in file order and Build turns it into a DataSet. The arrays have 16 slots for at most 15
// dimensions plus the intensity axis.
struct IfdState {
    // While this stays 0 the directory describes no data object, and Build passes over it without
    // an error.
    int n = 0;
    // The sizes, slowest dimension first; slot n - 1 is the length of a row in the stored data.
    std::int64_t s[16] = {};
    int type = 0;
    int compression = 1;
    int samples = 1;
    std::uint32_t strip = 0;
    bool haveStrip = false;
    double xres = 0, yres = 0, xpos = 0, ypos = 0;
    int resUnit = 2;
    std::string docName;
    // Slots 0 to n - 1 are the ends of the dimensions and slot n the ends of the intensity axis,
    // which the decoder needs for packed data. Two zeros in slot 0 or 1 let Build work out the
    // range from the resolution tags.
    double first[16] = {}, last[16] = {};
    std::vector<std::uint32_t> explicitWords[16];
    bool haveExplicit[16] = {};
    std::string titles[16];
    std::uint8_t unitCode[16] = {}, typeCode[16] = {};
    struct Rec {
        std::string name;
        // Tells which of the next two fields was set: 3 means `number` and 5 means `text`. Entry
        // stores no other kind.
        int kind;
        std::string text;
        float number;
    };
    std::vector<Rec> records;
    int kind = 4;
    std::string instance;
};

class Reader {
public:
    Reader(const In& in, TaggedReadResult& res) : in_(in), res_(res) {}

    // Records the error and hands the code back, so that a caller can return it in one step. Data
    // sets already read stay in the result.
    int Fail(int code, const std::string& what, std::size_t at) {
        res_.errorCode = code;
        res_.error = what + " (at offset " + std::to_string(at) + ")";
        return code;
    }

    // Value of an entry that holds a number inline, or for counts above 1 of 258 and 273 the
    // first item at the offset.
    bool Scalar(std::size_t e, int type, std::uint32_t count, double& v) {
        // `e` is the start of a 12-byte entry whose value field begins at byte 8. Directory has
        // already checked that the entry lies within the file, so just an offset taken from it
        // needs another check.
        std::size_t at = e + 8;
        const int size = TypeSize(type);
        if (size == 0) return false;
        // Eight-byte types never fit the field, and other values leave it once they exceed four
        // bytes together. Three SHORT bit depths take 6 bytes, so the first is read at the offset,
        // while a single SHORT is read in place. The multiplication is done in 64 bits because the
        // count comes from the file.
        if (type == 5 || type == 7 || static_cast<std::uint64_t>(count) * size > 4) {
            at = in_.U32(e + 8);
            if (!in_.Has(at, size)) return false;
        }
        switch (type) {
        case 1:
        case 2:
            v = in_.U8(at);
            break;
        case 3:
            v = in_.U16(at);
            break;
        case 4:
            v = in_.U32(at);
            break;
        case 5:
            v = FromRational(static_cast<std::int32_t>(in_.U32(at)),
                             static_cast<std::int32_t>(in_.U32(at + 4)));
            break;
        case 6:
            v = in_.F32(at);
            break;
        case 7:
            v = in_.F64(at);
            break;
        default:
            return false;
        }
        return true;
    }
    // count items of `type` at the entry's offset, as doubles
    bool Items(std::size_t e, int type, std::uint32_t count, std::size_t maxCount, std::vector<double>& out) {
        const int size = TypeSize(type);
        // The limit is tested before anything is allocated or read. The callers copy the items
        // into arrays of 16 slots and rely on it.
        if (size == 0 || type > 7 || count > maxCount) return false;
        // The value field is taken as an offset even when the items would fit into it. The writer
        // matches this: the sizes of a one-dimensional object are also stored by offset.
        const std::size_t at = in_.U32(e + 8);
        if (!in_.Has(at, static_cast<std::uint64_t>(count) * size)) return false;
        out.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t p = at + static_cast<std::size_t>(i) * size;
            switch (type) {
            case 1:
            case 2:
                out[i] = in_.U8(p);
                break;
            case 3:
                out[i] = in_.U16(p);
                break;
            case 4:
                out[i] = in_.U32(p);
                break;
            case 5:
                out[i] = FromRational(static_cast<std::int32_t>(in_.U32(p)),
                                      static_cast<std::int32_t>(in_.U32(p + 4)));
                break;
            case 6:
                out[i] = in_.F32(p);
                break;
            case 7:
                out[i] = in_.F64(p);
                break;
            }
        }
        return true;
    }
    // pair table: count pairs {offset, count} at the entry's offset
    bool Pairs(std::size_t e, std::uint32_t count,
               std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
        // Callers use the pair's number as a slot of the 16-slot arrays in IfdState, so a longer
        // table is refused. The ranges the pairs point to are not checked here; each caller does
        // that before reading them.
        if (count > 16) return false;
        const std::size_t at = in_.U32(e + 8);
        if (!in_.Has(at, 8ull * count)) return false;
        out.clear();
        for (std::uint32_t i = 0; i < count; ++i)
            out.emplace_back(in_.U32(at + 8 * i), in_.U32(at + 8 * i + 4));
        return true;
    }

    int Directory(std::size_t off, std::size_t& next) {
        IfdState st;
        if (!in_.Has(off, 2)) return Fail(kTagMalformed, "IFD offset past the end of the file", off);
        const std::uint16_t count = in_.U16(off);
        // Covers the entries and the four-byte link behind them, so Entry and Scalar can read any
        // entry's fixed fields and ReadTagged can read the link.
        if (!in_.Has(off + 2, 12ull * count + 4))
            return Fail(kTagMalformed, "IFD entries run past the end of the file", off);
        // Where the link to the next directory lies, not the link's value. A directory at offset
        // 100 with 2 entries has it at 100 + 2 + 24 = 126.
        next = off + 2 + 12ull * count;
        // Entries are applied in file order and a later one overrides an earlier one. With
        // ascending tags, the plain TIFF tags first describe a two-dimensional byte image, and the
        // private tags from 50000 on then replace that shape and element type.
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::size_t e = off + 2 + 12ull * i;
            const int code = Entry(st, e);
            if (code) return code;
        }
        return Build(st);
    }

    // Applies one directory entry to the state and returns 0 or the error code already recorded by
    // Fail. Tags not listed are passed over.
    int Entry(IfdState& st, std::size_t e) {
        const std::uint16_t tag = in_.U16(e);
        const int type = in_.U16(e + 2);
        const std::uint32_t count = in_.U32(e + 4);
        double v = 0;
        auto scalar = [&]() -> bool {
            if (Scalar(e, type, count, v)) return true;
            Fail(kTagMalformed, "tag " + std::to_string(tag) + ": value past the end of the file", e);
            return false;
        };
        std::vector<double> items;
        // Reads a list for the 16-slot arrays. A field type of 0 is replaced by the type that the
        // tag normally has.
        auto items16 = [&](int wantType) -> bool {
            if (Items(e, type == 0 ? wantType : type, count, 16, items)) return true;
            Fail(kTagMalformed, "tag " + std::to_string(tag) + ": count or offset past the end", e);
            return false;
        };
        switch (tag) {
        case 256:
            if (!scalar()) return res_.errorCode;
            // Width and height alone make a readable image: height in slot 0, width in slot 1,
            // bytes as elements. Tags 50000, 50001 and 50004 replace this for native files.
            st.n = 2;
            st.s[1] = Whole(v);
            st.type = 1;
            st.instance = "Image";
            break;
        case 257:
            if (!scalar()) return res_.errorCode;
            st.s[0] = Whole(v);
            break;
        case 258:
            if (!scalar()) return res_.errorCode;
            // The depth is checked but not kept; whether elements are bytes or floats follows from
            // tags 256, 50001 and 50002. With several samples just the first depth is looked at.
            if (Whole(v) < 0 || Whole(v) % 8 != 0)
                return Fail(kTagBits, "bits per sample " + FormatG(v) + " is not a multiple of 8", e);
            break;
        case 259:
            if (!scalar()) return res_.errorCode;
            if (v == 1 || v == kLzhCode60 || v == kLzhCode14) {
                st.compression = static_cast<int>(v);
            } else {
                return Fail(kTagCompression, "compression " + FormatG(v) + " is not supported", e);
            }
            break;
        case 269: {
            // The value field is taken as an offset for any length, which is how the writers here
            // store the title. A range outside the file leaves the title empty instead of failing
            // the read.
            const std::size_t at = in_.U32(e + 8);
            std::string name;
            if (in_.Has(at, count)) {
                // At most 31 bytes of the title are taken, ending earlier at a zero.
                for (std::uint32_t k = 0; k < count && k < 31; ++k) {
                    const char c = static_cast<char>(in_.U8(at + k));
                    if (!c) break;
                    name.push_back(c);
                }
            }
            st.docName = FromFileText(name);
            break;
        }
        case 273:
            if (!scalar()) return res_.errorCode;
            // A value that is no 32-bit offset becomes the largest one, so that the range check in
            // Build turns it down instead of a wrapped offset being read. Where there are several
            // strips, the first offset is used and the data is read on from there in one run.
            st.strip =
                Whole(v) < 0 || Whole(v) > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(Whole(v));
            st.haveStrip = true;
            break;
        case 277:
            if (!scalar()) return res_.errorCode;
            // The comparison is written in the negative so that NaN is refused too.
            if (!(v >= 1 && v <= 4))
                return Fail(kTagSamples, "samples per pixel " + FormatG(v) + " outside 1 to 4", e);
            st.samples = static_cast<int>(v);
            break;
        case 282:
        case 283:
        case 286:
        case 287:
            if (!scalar()) return res_.errorCode;
            (tag == 282 ? st.xres : tag == 283 ? st.yres : tag == 286 ? st.xpos : st.ypos) = v;
            break;
        case 284:
            if (!scalar()) return res_.errorCode;
            if (v != 1)
                return Fail(kTagPlanar, "planar configuration " + FormatG(v) + " is not supported", e);
            break;
        case 296:
            if (!scalar()) return res_.errorCode;
            st.resUnit = Code(v, 0, 0xFFFF, 0);
            break;
        case 50000:
            if (!scalar()) return res_.errorCode;
            // 15 is the limit because the intensity axis needs slot n in arrays of 16. NaN fails
            // the test as well, so the conversion below is defined.
            if (!(v >= 0 && v <= 15)) return Fail(kTagMalformed, FormatG(v) + " dimensions", e);
            st.n = static_cast<int>(v);
            break;
        case 50001:
        case 50002:
            // Value 1 selects bytes and 3 selects floats, kept as element types 1 and 8. If both
            // tags are present the later one decides.
            if (!scalar()) return res_.errorCode;
            if (v == 1)
                st.type = 1;
            else if (v == 3)
                st.type = 8;
            else
                return Fail(kTagSampleFormat, "sample format " + FormatG(v) + " is not supported", e);
            break;
        case 50003:
            if (!scalar()) return res_.errorCode;
            st.kind = Code(v, 0, 0xFFFF, 0xFFFF);
            break;
        case 50004:
            if (!items16(4)) return res_.errorCode;
            for (std::size_t k = 0; k < items.size(); ++k)
                st.s[k] = Whole(items[k]);
            break;
        case 50007:
        case 50008:
            if (!items16(6)) return res_.errorCode;
            for (std::size_t k = 0; k < items.size(); ++k)
                (tag == 50007 ? st.first : st.last)[k] = items[k];
            break;
        case 50009: {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
            if (!Pairs(e, count, pairs)) return Fail(kTagMalformed, "axis value table past the end", e);
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                // An empty pair means that the axis has no list of values and is described by its
                // two ends. PackAxisValues causes this for evenly spaced axes.
                if (pairs[k].second == 0) continue;
                if (!in_.Has(pairs[k].first, 4ull * pairs[k].second))
                    return Fail(kTagMalformed, "axis values past the end of the file", e);
                auto& w = st.explicitWords[k];
                // The words are only collected here. Unpacking them needs the size, the range and
                // the compression, which may not all be known yet, so Build does it.
                w.resize(pairs[k].second);
                for (std::uint32_t j = 0; j < pairs[k].second; ++j) {
                    // the compact form is read byte for byte; floats as 4-byte items
                    std::uint32_t u;
                    std::memcpy(&u, in_.Ptr(pairs[k].first + 4ull * j), 4);
                    w[j] = u;
                }
                st.haveExplicit[k] = true;
            }
            break;
        }
        case 50010: {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
            if (!Pairs(e, count, pairs)) return Fail(kTagMalformed, "title table past the end", e);
            for (std::size_t k = 0; k < pairs.size(); ++k) {
                if (pairs[k].second == 0) continue;
                if (!in_.Has(pairs[k].first, pairs[k].second))
                    return Fail(kTagMalformed, "axis title past the end", e);
                std::string t(reinterpret_cast<const char*>(in_.Ptr(pairs[k].first)), pairs[k].second);
                // Cuts the text at its first zero, which drops both the terminator and the pad
                // byte that PaddedString may have added.
                t.resize(std::strlen(t.c_str()));
                st.titles[k] = FromFileText(t);
            }
            break;
        }
        case 50011:
        case 50012:
            if (!items16(1)) return res_.errorCode;
            // A code outside a byte becomes 255. NameUnit knows no such code and so leaves the
            // unit, or for a type code both name and unit, empty.
            for (std::size_t k = 0; k < items.size(); ++k)
                (tag == 50011 ? st.unitCode : st.typeCode)[k] =
                    static_cast<std::uint8_t>(Code(items[k], 0, 255, 255));
            break;
        case 50014: {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
            if (!Pairs(e, count, pairs)) return Fail(kTagMalformed, "parameter table past the end", e);
            for (const auto& p : pairs) {
                if (!in_.Has(p.first, p.second))
                    return Fail(kTagMalformed, "parameter record past the end", e);
                // A record is the name, a zero, one byte for the kind, then the value. "Exp" with
                // the text "1.5" has its zero at byte 3, the kind at byte 4 and the text at byte
                // 5; it takes 9 bytes and is padded to 10.
                const char* r = reinterpret_cast<const char*>(in_.Ptr(p.first));
                const std::size_t len = p.second;
                const std::size_t nameLen = strnlen(r, len);
                // Without room for the zero and the kind byte the record is skipped. A short or
                // unknown record does not fail the whole read, unlike one that lies outside the
                // file.
                if (nameLen + 2 > len) continue;
                IfdState::Rec rec;
                rec.name = FromFileText(std::string(r, nameLen));
                rec.kind = static_cast<std::uint8_t>(r[nameLen + 1]);
                const std::size_t vo = nameLen + 2;
                if (rec.kind == 3) {
                    if (vo + 4 > len) continue;
                    rec.number = in_.F32(p.first + vo);
                } else if (rec.kind == 5) {
                    rec.text = FromFileText(std::string(r + vo, strnlen(r + vo, len - vo)));
                } else {
                    continue;
                }
                st.records.push_back(std::move(rec));
            }
            break;
        }
        default:
            break;
        }
        return 0;
    }

    // The reverse of SlotCode: turns a slot's type and unit codes into an axis name and unit. A
    // code without a case leaves the text empty.
    static void NameUnit(const IfdState& st, int j, const std::vector<double>* ex, std::string& name,
                         std::string& unit) {
        name.clear();
        unit.clear();
        const int u = st.unitCode[j];
        switch (st.typeCode[j]) {
        case 0:
            name = "Time";
            unit = u == 0 ? "Sec" : u == 1 ? "Min" : u == 2 ? "Hour" : "";
            break;
        case 1:
            name = "Spectr";
            // Unit code 0 covers two scales, told apart by the first explicit value: one below 0
            // or above 2000 is taken as "1/cm abs", anything else as "nm". Without explicit values
            // it is "nm".
            if (u == 0)
                unit = (ex && !ex->empty() && ((*ex)[0] < 0 || (*ex)[0] > 2000)) ? "1/cm abs" : "nm";
            else if (u == 1)
                unit = "1/cm";
            else if (u == 3)
                unit = "KBar";
            break;
        case 2:
            name = "Z";
            unit = "\xC2\xB5m";
            break;
        case 3:
            name = "XY";
            unit = "\xC2\xB5m";
            break;
        case 4:
            name = "X";
            unit = "\xC2\xB5m";
            break;
        case 5:
            name = "Y";
            unit = "\xC2\xB5m";
            break;
        case 6:
            name = "Intens";
            unit = u == 0 ? "Cnt" : u == 1 ? "Cnt/sec" : "";
            break;
        default:
            break;
        }
    }

    int Build(IfdState& st) {
        // A directory without dimensions, or of kind 12, adds no data set and counts as success,
        // so the reader goes on along the chain.
        if (st.n == 0 || st.kind == 12) return 0;
        const int n = st.n;
        DataSet d;
        std::size_t count = 1;
        // The product is compared with the limit after every factor, so it cannot run on through
        // up to 15 large dimensions before being noticed. The sizes must also fit the signed
        // 32-bit `sizes` they are copied to.
        for (int i = 0; i < n; ++i) {
            if (st.s[i] <= 0 || st.s[i] > 0x7FFFFFFF)
                return Fail(kTagMalformed, "zero-sized or oversized dimension " + std::to_string(i), 0);
            count *= static_cast<std::size_t>(st.s[i]);
            if (count > kMaxElements) return Fail(kTagMalformed, "too many elements", 0);
        }
        if (count * st.samples > kMaxElements) return Fail(kTagMalformed, "too many elements", 0);
        const bool isByte = st.type == 0 || st.type == 1;
        if (isByte) {
            d.instance = n == 1 ? "Spectrum" : "Image";
        } else if (st.kind == 7) {
            static const std::int32_t kColours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF};
            d.instance = "Model";
            d.colour = kColours[models_++ % 5];
            d.parent = modelParent_;
        } else {
            d.instance = n == 1 ? "Spectrum" : "SpIm";
        }
        d.title = st.docName;
        d.type = isByte ? 1 : 8;
        // Several samples per pixel become an extra first dimension, so the file's slot j is slot
        // j + 1 of the data set. Three samples of a 100 by 200 image give the sizes 3, 100, 200.
        const int shift = st.samples > 1 ? 1 : 0;
        if (shift) {
            d.sizes.push_back(st.samples);
            d.colour = 0;
        }
        for (int i = 0; i < n; ++i)
            d.sizes.push_back(static_cast<std::int32_t>(st.s[i]));
        d.axes.resize(d.sizes.size() + 1);
        // image axes from the resolution tags
        if (n >= 2) {
            // Micrometres per resolution unit: 25400 to the inch, 10000 to the centimetre, and 1
            // for other units.
            const double f = st.resUnit == 2 ? 25400 : st.resUnit == 3 ? 10000 : 1;
            auto fromRes = [&](int slot, double res, double pos) {
                // A range given by tags 50007 and 50008 takes precedence. Otherwise the last
                // position follows from the resolution: 201 pixels at 25400 per inch span 200 ×
                // 25400 / 25400 = 200 µm. Without a resolution the positions are simply pixel
                // numbers.
                if (st.first[slot] == 0 && st.last[slot] == 0) {
                    double last = static_cast<double>(st.s[slot] - 1);
                    if (res > 0) last *= f / res;
                    double first = 0;
                    if (pos != 0) {
                        first = pos * 25400;
                        last += first;
                    }
                    st.first[slot] = first;
                    st.last[slot] = last;
                }
            };
            fromRes(1, st.xres, st.xpos);
            fromRes(0, st.yres, st.ypos);
        }
        for (int j = 0; j <= n && j < 16; ++j) {
            // With several samples the loop stops before the intensity slot, and the data set's
            // last axis keeps its defaults.
            if (shift && j >= n) break;
            std::vector<double> ex;
            if (j < n && st.haveExplicit[j]) {
                // A list that does not match the axis length is dropped and the axis falls back to
                // its two ends. The compact form is recognised just in directories with compressed
                // data.
                if (!UnpackAxisValues(st.explicitWords[j], static_cast<std::size_t>(st.s[j]), st.first[j],
                                      st.last[j], st.compression != 1, ex))
                    ex.clear();
            }
            Axis& ax = d.axes[static_cast<std::size_t>(j + shift)];
            // Has to come before the values are moved into the axis below, because the choice
            // between "nm" and "1/cm abs" looks at the first of them.
            NameUnit(st, j, &ex, ax.name, ax.unit);
            // Byte images are named by place from the end instead of by their codes: the last
            // dimension is X, the one before Y, the third from the end Color. Further ones stay
            // unnamed.
            if (isByte && j < n) {
                ax.unit.clear();
                ax.name.clear();
                if (j == n - 2) {
                    ax.name = "Y";
                    ax.unit = "\xC2\xB5m";
                } else if (j == n - 1) {
                    ax.name = "X";
                    ax.unit = "\xC2\xB5m";
                } else if (j == n - 3) {
                    ax.name = "Color";
                }
            }
            ax.title = st.titles[j];
            ax.values = std::move(ex);
            ax.hasRange = true;
            ax.first = st.first[j];
            ax.last = st.last[j];
        }
        for (const auto& r : st.records) {
            TableRow row;
            // A numeric record goes to the acquisition table under its own name. A text record has
            // its name translated and goes to one table or the other depending on the name stored
            // in the file.
            if (r.kind == 3) {
                row.name = r.name;
                row.numeric = true;
                row.number = r.number;
                row.text = FormatG(r.number);
                d.acq.push_back(row);
            } else {
                row.name = ParamTableName(r.name);
                row.text = r.text;
                (IsAcqParamNative(r.name) ? d.acq : d.param).push_back(row);
            }
        }
        // data
        if (!st.haveStrip) return Fail(kTagMalformed, "no strip offset", 0);
        if (st.compression == 1) {
            const std::size_t esize = isByte ? 1 : 4;
            // The file must hold the full amount before the arrays are sized, so a header that
            // claims too much is refused without allocating for it.
            const std::size_t total = count * st.samples * esize;
            if (!in_.Has(st.strip, total))
                return Fail(kTagMalformed, "image data past the end of the file", st.strip);
            const std::size_t width = static_cast<std::size_t>(st.s[n - 1]);
            const std::size_t vectors = count / width;
            const int spp = st.samples;
            if (isByte)
                d.bytes.resize(count * spp);
            else
                d.values.resize(count * spp);
            const std::uint8_t* p = in_.Ptr(st.strip);
            for (std::size_t v = 0; v < vectors; ++v) {
                for (std::size_t i = 0; i < width; ++i) {
                    for (int k = 0; k < spp; ++k) {
                        // Turns interleaved samples into separate planes and reverses their order,
                        // so plane 0 is the last sample of each pixel. With width 4, two rows and
                        // 3 samples, pixel 2 of row 1 has its last sample at 6 × 3 + 2 = 20, which
                        // goes to element 6; its first, at 18, goes to element (1 + 4) × 4 + 2 =
                        // 22.
                        const std::size_t src = ((v * width + i) * spp + (spp - 1 - k)) * esize;
                        const std::size_t dst = (v + k * vectors) * width + i;
                        if (isByte) {
                            d.bytes[dst] = p[src];
                        } else {
                            d.values[dst] = in_.F32(st.strip + src);
                        }
                    }
                }
            }
        } else {
            // Asks just that the offset is not beyond the end, which keeps the remaining length
            // passed to the decoder from wrapping. How long the block is cannot be told before
            // decoding.
            if (!in_.Has(st.strip, 0))
                return Fail(kTagMalformed, "packed block past the end of the file", st.strip);
            std::string err;
            const bool ok =
                LzhDecodeBlock(isByte ? 5 : 3, count, st.compression, st.first[n], st.last[n],
                               in_.Ptr(st.strip), in_.Size() - st.strip, &d.bytes, &d.values, &err);
            if (!ok) return Fail(kTagMalformed, err, st.strip);
            if (shift) { // several samples with compression: the rest stays 0
                if (isByte)
                    d.bytes.resize(count * st.samples);
                else
                    d.values.resize(count * st.samples);
            }
        }
        // Read before the push_back, the size is the index that this data set is about to get;
        // models that follow use it as their parent.
        if (!isByte && n >= 2) modelParent_ = static_cast<int>(res_.sets.size());
        res_.sets.push_back(std::move(d));
        return 0;
    }

private:
    const In& in_;
    TaggedReadResult& res_;
    int models_ = 0;
    int modelParent_ = -1;
};

} // namespace

// Keeps one of the two numbers at 2^30 so that the fraction uses as much of the 31 bits as it can.
// 4 becomes 2^30 / 268435456 and 0.5 becomes 536870912 / 2^30. NaN and infinity are stored as 0.
void ToRational(double x, std::int32_t& num, std::int32_t& den) {
    constexpr double k = 1073741824.0; // 2^30
    if (!std::isfinite(x)) x = 0;
    if (std::fabs(x) >= 1) {
        const double d = std::trunc(k / std::fabs(x));
        // Above 2^30 the quotient is below 1 and truncates to 0, which would make a zero
        // denominator; such values go to the branch below.
        if (d >= 1) {
            num = 1 << 30;
            // The numerator is fixed and positive here, so a negative value carries its sign in
            // the denominator. FromRational reads both as signed.
            den = static_cast<std::int32_t>(x < 0 ? -d : d);
        } else { // |x| above 2^30: whole numbers over 1
            // Clamped to what a signed 32-bit number holds before the conversion, so larger values
            // are stored as the limit.
            num = static_cast<std::int32_t>(std::clamp(std::round(x), -2147483647.0, 2147483647.0));
            den = 1;
        }
    } else {
        num = static_cast<std::int32_t>(std::trunc(x * k));
        den = 1 << 30;
    }
}

double FromRational(std::int32_t num, std::int32_t den) {
    // A zero denominator gives the numerator back instead of dividing by zero.
    if (den == 0) return num;
    return static_cast<double>(num) / den;
}

// Stores an axis as its deviations from even spacing between `first` and `last`. The result is
// empty if the two ends describe it well enough, a compact table of differences if they are small,
// and otherwise one float per value. UnpackAxisValues must be given the same length and range to
// undo it.
std::vector<std::uint32_t> PackAxisValues(const std::vector<double>& v, double first, double last) {
    const std::size_t n = v.size();
    std::vector<std::uint32_t> words;
    auto floats = [&]() {
        words.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float f = static_cast<float>(v[i]);
            std::memcpy(&words[i], &f, 4);
        }
        return words;
    };
    // UnpackAxisValues looks for the compact form from 8 values on, so shorter axes have to be
    // stored as floats.
    if (n < 8 || n > 32767) return floats();
    // The range is divided into small units d, with b of them between neighbouring points. For 100
    // points from 0 to 99, b is 2000 and d is 0.0005. The whole-number division must be the same
    // here and in UnpackAxisValues, or the positions drift.
    const long b = 200000 / static_cast<long>(n);
    const double d = (last - first) / b / static_cast<double>(n - 1);
    // With equal ends there is no unit to measure in, and a range that is not finite gives none
    // either; the values are then stored as they are.
    if (!(d != 0) || !std::isfinite(d)) return floats();
    std::vector<long> delta(n);
    long prev = 0;
    bool small = true, fitsByte = true;
    for (std::size_t i = 0; i < n; ++i) {
        // The distance of point i from its even place, in units of d. With 100 points from 0 to
        // 99, a value of 10.01 at i = 10 is 20020 - 20000 = 20 units off; less 0.49 and truncated
        // this gives 19, which reads back as 10.0095.
        const double hd = std::trunc((v[i] - first) / d - static_cast<double>(i) * b - 0.49);
        // Tested before the conversion to long, which is undefined for NaN or for values out of
        // range.
        if (!std::isfinite(hd) || std::fabs(hd) > 1e9) return floats();
        const long h = static_cast<long>(hd);
        if (h < -1 || h > 1) small = false;
        // What is stored is the change from the previous deviation. An axis that bends slowly can
        // drift far from even spacing and still have differences that fit a byte.
        delta[i] = h - prev;
        prev = h;
        if (delta[i] < -32000 || delta[i] > 32000) return floats();
        if (delta[i] < -127 || delta[i] > 127) fitsByte = false;
    }
    // No point is more than one unit off, so nothing is stored. The writer then records a count of
    // 0 and the reader relies on the two ends.
    if (small) return {};
    const int width = fitsByte ? 1 : 2;
    // One header word plus the differences rounded up to whole words. Ten values take 1 + 3 words
    // as bytes and 1 + 5 words as 16-bit numbers.
    const std::size_t count = width == 1 ? 1 + (n + 3) / 4 : 1 + (n + 1) / 2;
    std::vector<std::uint8_t> bytes(count * 4, 0);
    // The header by which UnpackAxisValues recognises the compact form. Read as a little-endian
    // float, these four bytes are a NaN, so they cannot be mistaken for a finite first position.
    bytes[0] = static_cast<std::uint8_t>(width);
    bytes[1] = 0;
    bytes[2] = 0xFF;
    bytes[3] = 0xFF;
    for (std::size_t i = 0; i < n; ++i) {
        if (width == 1) {
            bytes[4 + i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(delta[i]));
        } else {
            const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(delta[i]));
            bytes[4 + 2 * i] = static_cast<std::uint8_t>(s);
            bytes[5 + 2 * i] = static_cast<std::uint8_t>(s >> 8);
        }
    }
    words.resize(count);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// Returns false if the words do not fit an axis of n values. No words at all is a success with an
// empty list, meaning that the axis is described by its ends.
bool UnpackAxisValues(const std::vector<std::uint32_t>& words, std::size_t n, double first, double last,
                      bool compressed, std::vector<double>& out) {
    out.clear();
    if (words.empty()) return true;
    const auto* b = reinterpret_cast<const std::uint8_t*>(words.data());
    // The length test repeats the lower limit of PackAxisValues; it also keeps n - 1 from being
    // zero in the division below.
    const bool compact =
        compressed && n >= 8 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 0xFF && b[3] == 0xFF;
    if (compact) {
        const int width = b[0];
        const std::size_t need = width == 1 ? 1 + (n + 3) / 4 : 1 + (n + 1) / 2;
        // The loop below reads up to the last difference without further checks, so a table that
        // is too short has to be refused here.
        if (words.size() < need) return false;
        const long bb = 200000 / static_cast<long>(n);
        const double d = (last - first) / bb / static_cast<double>(n - 1);
        // The running sum of the differences, which is the deviation of the current point. It has
        // to be carried from point to point, so the values can be restored only in order from the
        // start.
        long h = 0;
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (width == 1) {
                h += static_cast<std::int8_t>(b[4 + i]);
            } else {
                h += static_cast<std::int16_t>(b[4 + 2 * i] | (b[5 + 2 * i] << 8));
            }
            out[i] = first + d * (static_cast<double>(h) + static_cast<double>(i) * bb);
        }
        return true;
    }
    if (words.size() != n) return false;
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        float f;
        std::memcpy(&f, &words[i], 4);
        out[i] = f;
    }
    return true;
}

TaggedReadResult ReadTagged(const std::string& file) {
    TaggedReadResult res;
    // The byte-order mark decides whether this is a TIFF file at all. `wrongFormat` is set for
    // this failure alone; later ones are reported through Fail with an error code.
    if (file.size() < 2 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
        res.wrongFormat = true;
        res.error = "not a TIFF file (byte-order mark)";
        return res;
    }
    In in(file, file[0] == 'M');
    Reader reader(in, res);
    // The first link lies in the header at offset 4. After that `link` is the place behind the
    // directory just read.
    std::size_t link = 4;
    std::set<std::uint32_t> seen;
    for (;;) {
        if (!in.Has(link, 4)) {
            reader.Fail(kTagMalformed, "IFD link past the end of the file", link);
            break;
        }
        const std::uint32_t off = in.U32(link);
        if (off == 0) break;
        // A damaged file can link back to a directory already read. Remembering the offsets turns
        // the endless loop this would cause into an error.
        if (!seen.insert(off).second) {
            reader.Fail(kTagMalformed, "the IFD chain loops back", link);
            break;
        }
        std::size_t next = 0;
        // An error ends the walk, but the data sets of the directories before it remain in the
        // result beside the error.
        if (reader.Directory(off, next) != 0) break;
        link = next;
    }
    return res;
}

namespace {
// Declared ahead because AppendTaggedIfd below calls it, after checking that the elements cover
// the whole shape.
int WriteIfdInPlace(std::string& out, const DataSet& d, std::string* error);

// The resolution and position rationals (x and y resolution, x and y position), each as
// numerator and denominator words; the offset of each in `at`.
void WriteRationals(Out& o, const double (&values)[4], std::uint32_t (&at)[4]) {
    for (int i = 0; i < 4; ++i) {
        std::int32_t num, den;
        // Numerator first, then denominator, as Scalar reads type 5. The signed numbers are stored
        // as their bit patterns.
        ToRational(values[i], num, den);
        at[i] = o.Pos();
        o.U32(static_cast<std::uint32_t>(num));
        o.U32(static_cast<std::uint32_t>(den));
    }
}
} // namespace

int AppendTaggedIfd(std::string& file, const DataSet& d, std::string* error) {
    const int n = d.Dims();
    // The reader accepts no more than 15 dimensions, and the 16-slot arrays in WriteIfdInPlace
    // need one slot for the intensity axis.
    if (n < 1 || n > 15 || d.Count() == 0) {
        if (error) *error = "the data object has no elements or more than 15 dimensions";
        return kTagMalformed;
    }
    // element types 0 and 1 are written from the bytes, all others from the floats
    if ((d.type == 0 || d.type == 1 ? d.bytes.size() : d.values.size()) < d.Count()) {
        if (error) *error = "the data object holds fewer elements than its shape";
        return kTagMalformed;
    }
    // written in place; on a failure the file goes back to what it was
    const std::size_t oldSize = file.size();
    // PrepareAppend replaces a file this short with a new header, so its few bytes are kept aside.
    const std::string oldHead = oldSize <= 4 ? file : std::string();
    auto restore = [&] {
        if (oldSize <= 4) {
            file = oldHead;
        } else {
            file.resize(oldSize);
            file.replace(oldSize - 4, 4, 4, '\0');
        }
    };
    try {
        const int code = WriteIfdInPlace(file, d, error);
        if (code != 0) restore();
        return code;
    } catch (...) {
        restore();
        throw;
    }
}

namespace {

// Appends the data first and notes the offset of each part, then the directory that refers to
// those offsets, and patches the old link last. Until that final step the chain of directories
// does not lead to anything new.
int WriteIfdInPlace(std::string& out, const DataSet& d, std::string* error) {
    const int n = d.Dims();
    std::size_t link = 0;
    if (int code = PrepareAppend(out, link, error)) return code;
    Out o{out};
    const bool isByte = d.type == 0 || d.type == 1;
    const std::uint32_t b = isByte ? 1 : 4; // doubles are written quantised like floats
    const std::uint16_t sampleClass = isByte ? 1 : 3;
    const std::uint32_t width = static_cast<std::uint32_t>(d.sizes[n - 1]);
    // The plain TIFF view is two-dimensional: the last dimension is the width, and the two before
    // it are multiplied into the height. The sizes 2, 10, 20, 30 show as 30 wide and 200 high; tag
    // 50004 holds the real shape.
    std::uint64_t length = 1;
    if (n == 2) length = static_cast<std::uint64_t>(d.sizes[0]);
    if (n >= 3) length = static_cast<std::uint64_t>(d.sizes[n - 3]) * d.sizes[n - 2];
    const std::uint32_t length32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));

    const std::string title = ToFileText(d.title);
    const std::uint32_t titleAt = o.Pos();
    const std::uint32_t titleLen = o.PaddedString(title);

    double first[16] = {}, last[16] = {};
    std::uint8_t typeCode[16] = {}, unitCode[16] = {};
    std::string titles[16];
    for (int a = 0; a <= n; ++a) {
        // Ends that are missing or not finite get replacements, and equal ends are moved apart,
        // because the resolutions below divide by their difference.
        double f = 0, l = 1;
        d.AxisRange(a, f, l);
        if (!std::isfinite(f)) f = 0;
        if (!std::isfinite(l)) l = f + 1;
        if (f == l) l = l + 1;
        first[a] = f;
        last[a] = l;
        SlotCode(d, a, typeCode[a], unitCode[a]);
        if (static_cast<std::size_t>(a) < d.axes.size())
            titles[a] = ToFileText(d.axes[static_cast<std::size_t>(a)].title);
    }
    // packed block
    const std::uint32_t blockAt = o.Pos();
    // Adds up what will follow the block: four bytes for each axis value, the titles, and 4096 for
    // the tables of fixed size and the rest.
    std::size_t spare = 4096;
    for (const auto& ax : d.axes)
        spare += 4 * ax.values.size() + ax.title.size();
    // Writes straight to the string and not through `o`. Both work on the same string, so o.Pos()
    // below already lies behind the block. The block uses the range of the intensity axis, which
    // the reader takes back from slot n.
    LzhAppendBlock(out, sampleClass, d.Count(), kLzhCode60, first[n], last[n], d.bytes.data(),
                   d.values.data(), spare);
    // rationals
    const double s0 = d.sizes[0];
    const double s1 = n >= 2 ? d.sizes[1] : 0;
    // Points per inch for an axis in micrometres, x from slot 1 and y from slot 0, the slots that
    // Build fills from these tags. 201 points from 0 to 200 give 200 × 25400 / 200 = 25400.
    const double res[4] = {(s1 - 1) * 25400 / (last[1] - first[1]), (s0 - 1) * 25400 / (last[0] - first[0]),
                           first[1] / 25400, first[0] / 25400};
    std::uint32_t ratAt[4];
    WriteRationals(o, res, ratAt);
    const std::uint32_t sizesAt = o.Pos();
    for (int i = 0; i < 16; ++i)
        o.U32(i < n ? static_cast<std::uint32_t>(d.sizes[i]) : 0);
    const std::uint32_t minAt = o.Pos();
    o.F32(static_cast<float>(first[n]));
    const std::uint32_t maxAt = o.Pos();
    o.F32(static_cast<float>(last[n]));
    const std::uint32_t firstAt = o.Pos();
    for (int i = 0; i < 16; ++i)
        o.F32(static_cast<float>(first[i]));
    const std::uint32_t lastAt = o.Pos();
    for (int i = 0; i < 16; ++i)
        o.F32(static_cast<float>(last[i]));
    // explicit values
    std::uint32_t exAt[16] = {}, exCount[16] = {};
    for (int i = 0; i < n; ++i) {
        const auto& ax =
            d.axes.size() > static_cast<std::size_t>(i) ? d.axes[static_cast<std::size_t>(i)] : Axis{};
        // A list whose length differs from the dimension could not be assigned to its points, so
        // the axis is then stored by its two ends alone.
        if (ax.values.size() != static_cast<std::size_t>(d.sizes[i])) continue;
        const auto words = PackAxisValues(ax.values, first[i], last[i]);
        exAt[i] = o.Pos();
        exCount[i] = static_cast<std::uint32_t>(words.size());
        o.Bytes(words.data(), words.size() * 4);
    }
    const std::uint32_t exTable = o.Pos();
    for (int i = 0; i < 16; ++i) {
        // An evenly spaced axis packs to no words, yet its position was noted above. Writing 0 for
        // the offset as well makes the pair plainly empty.
        o.U32(exCount[i] ? exAt[i] : 0);
        o.U32(exCount[i]);
    }
    // titles
    std::uint32_t tAt[16] = {}, tLen[16] = {};
    for (int i = 0; i < 16; ++i) {
        if (titles[i].empty()) continue;
        tAt[i] = o.Pos();
        tLen[i] = o.PaddedString(titles[i]);
    }
    const std::uint32_t tTable = o.Pos();
    for (int i = 0; i < 16; ++i) {
        o.U32(tAt[i]);
        o.U32(tLen[i]);
    }
    const std::uint32_t unitAt = o.Pos();
    o.Bytes(unitCode, 16);
    const std::uint32_t typeAt = o.Pos();
    o.Bytes(typeCode, 16);
    // parameter records: "Acq" then "Param", at most 16
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recs;
    for (const auto* rows : {&d.acq, &d.param}) {
        for (const auto& r : *rows) {
            // Pairs refuses a table of more than 16 records, so the rest is left out. Acquisition
            // rows come first and have precedence.
            if (recs.size() >= 16) break;
            std::string text;
            if (r.numeric) {
                // Numbers are written as text with their unit and marked as kind 5, so they come
                // back from the reader as text rows and not as numeric ones.
                text = FormatG(static_cast<float>(r.number));
                if (!r.unit.empty()) text += " " + r.unit;
            } else {
                text = r.text;
            }
            if (r.name.empty() || text.empty()) continue;
            const std::string name = ToFileText(ParamFileName(r.name));
            const std::string value = ToFileText(text);
            const std::uint32_t at = o.Pos();
            o.Bytes(name.data(), name.size());
            o.U8(0);
            o.U8(5);
            o.Bytes(value.data(), value.size());
            o.U8(0);
            // The length runs from the name to the final zero and takes in the pad byte, so the
            // next part starts an even distance further on. The reader stops at the zero and does
            // not see the pad.
            std::uint32_t len = o.Pos() - at;
            if (len & 1) {
                o.U8(0);
                ++len;
            }
            recs.emplace_back(at, len);
        }
    }
    std::uint32_t recTable = 0;
    if (!recs.empty()) {
        recTable = o.Pos();
        for (const auto& r : recs) {
            o.U32(r.first);
            o.U32(r.second);
        }
    }
    const std::uint16_t dataKind =
        n == 1 ? (d.axes.size() > 0 && IEq(d.axes[0].name, "Spectr") ? 0 : 1) : (isByte ? 5 : 1);
    // A size of 65535 is still stored as a SHORT, 65536 as a LONG. Either way the number sits in
    // the entry itself.
    const auto shortOrLong = [](std::uint64_t v) -> std::uint16_t { return v > 0xFFFF ? 4 : 3; };
    const std::uint64_t stripBytes = length * width * b;
    // The last number of a row is the value itself for single SHORT and LONG fields, and an offset
    // noted above for rationals, floats, texts and tables. The rows need not be in order because
    // WriteIfd sorts them.
    const std::vector<Entry> entries = {
        {255, 3, 1, 1},
        {256, shortOrLong(width), 1, width},
        {257, shortOrLong(length), 1, length32},
        {258, 3, 1, 8 * b},
        {259, 3, 1, kLzhCode60},
        {262, 3, 1, 1},
        {269, 2, titleLen, titleAt},
        {273, 4, 1, blockAt},
        {277, 3, 1, 1},
        {278, shortOrLong(length), 1, length32},
        {279, 4, 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(stripBytes, 0xFFFFFFFFu))},
        {282, 5, 1, ratAt[0]},
        {283, 5, 1, ratAt[1]},
        {284, 3, 1, 1},
        {286, 5, 1, ratAt[2]},
        {287, 5, 1, ratAt[3]},
        {50000, 3, 1, static_cast<std::uint32_t>(n)},
        {50001, 3, 1, sampleClass},
        {50002, 3, 1, sampleClass},
        {50003, 3, 1, dataKind},
        {50004, 4, static_cast<std::uint32_t>(n), sizesAt},
        {50005, 6, 1, minAt},
        {50006, 6, 1, maxAt},
        {50007, 6, 16, firstAt},
        {50008, 6, 16, lastAt},
        {50009, 134, 16, exTable},
        {50010, 130, 16, tTable},
        {50011, 1, 16, unitAt},
        {50012, 1, 16, typeAt},
        {50014, 130, static_cast<std::uint32_t>(recs.size()), recTable},
        {50015, 3, 1, 0},
        {50021, 4, 1, 0},
        {50020, 3, 0, 0},
    };
    const std::uint32_t ifdAt = o.Pos();
    WriteIfd(o, entries);
    // Beyond this size the 32-bit offsets no longer hold. The test stands before the patch, so a
    // file that is too large is not linked.
    if (out.size() > kMaxFileSize) {
        if (error) *error = "the file would exceed 4 GiB";
        return kTagMalformed;
    }
    o.Patch32(link, ifdAt);
    return 0;
}

} // namespace

// Goes over the images twice: first to find the common ranges and the finest pixel steps, then to
// paint them row by row into one picture.
int AppendRgbTiff(std::string& file, const std::vector<DataSet>& images, std::string* error) {
    auto fail = [&](const std::string& m) {
        if (error) *error = m;
        return kTagMalformed;
    };
    if (images.empty()) return fail("no image to write");
    double ymin = 0, ymax = 0, xmin = 0, xmax = 0, vmin = 0, vmax = 0, ystep = 0, xstep = 0;
    bool firstObj = true;
    for (const auto& d : images) {
        const int n = d.Dims();
        if (std::string why = PictureShapeError(d.sizes); !why.empty()) return fail(why);
        if (d.Count() == 0 || (d.type == 1 ? d.bytes.size() : d.values.size()) < d.Count())
            return fail("an image has no elements");
        // A three-dimensional image has its colour planes in front, so y, x and intensity are axes
        // 1, 2 and 3 instead of 0, 1 and 2.
        const int s = n == 3 ? 1 : 0;
        double r[3][2];
        for (int k = 0; k < 3; ++k) {
            d.AxisRange(s + k, r[k][0], r[k][1]);
            // Ranges are put in ascending order for the comparison of minima and maxima. The
            // direction of y is looked up again when the rows are painted.
            if (r[k][0] > r[k][1]) std::swap(r[k][0], r[k][1]);
        }
        // The max keeps an image with a single row or column from dividing by zero.
        const double ys = (r[0][1] - r[0][0]) / std::max(1, d.sizes[s] - 1);
        const double xs = (r[1][1] - r[1][0]) / std::max(1, d.sizes[s + 1] - 1);
        if (firstObj) {
            ymin = r[0][0];
            ymax = r[0][1];
            xmin = r[1][0];
            xmax = r[1][1];
            vmin = r[2][0];
            vmax = r[2][1];
            ystep = ys;
            xstep = xs;
            firstObj = false;
        } else {
            ymin = std::min(ymin, r[0][0]);
            ymax = std::max(ymax, r[0][1]);
            xmin = std::min(xmin, r[1][0]);
            xmax = std::max(xmax, r[1][1]);
            vmin = std::min(vmin, r[2][0]);
            vmax = std::max(vmax, r[2][1]);
            // The finest step of the images sets the pixel size of the picture.
            ystep = std::min(ystep, ys);
            xstep = std::min(xstep, xs);
        }
    }
    double yrange = ymax - ymin, xrange = xmax - xmin, vrange = vmax - vmin;
    if (yrange == 0) yrange = ymin + 1;
    if (xrange == 0) xrange = xmin + 1;
    if (vrange == 0) vrange = vmin + 1;
    // The line before gives 0 again when the intensity is -1 throughout, and the scaling below
    // divides by this range.
    if (vrange == 0) vrange = 1;
    if (!(xstep > 0) || !(ystep > 0) || !std::isfinite(xstep) || !std::isfinite(ystep))
        return fail("an image has a zero pixel step on x or y");
    // Steps plus one, rounded: a range of 99 at step 1 gives 100.49 and so 100 pixels.
    const double wd = std::trunc(std::fabs(xrange) / xstep + 1.49),
                 hd = std::trunc(std::fabs(yrange) / ystep + 1.49);
    // The negated comparisons refuse NaN too, so the conversions to whole numbers that follow are
    // defined.
    if (!(wd < 65536) || !(hd < 65536) || wd * hd > 1e8) return fail("the picture would be too large");
    std::uint32_t w = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(wd));
    // Rounds the width up to an even number, 101 to 102. The added column stays black unless an
    // image reaches into it.
    w = (w + 1) & ~1u;
    const std::uint32_t h = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(hd));

    // Works on a copy that is swapped in at the very end, so an error or an exception on the way
    // leaves the caller's file as it was.
    std::string out = file;
    std::size_t link = 0;
    if (int code = PrepareAppend(out, link, error)) return code;
    Out o{out};
    // Three bit depths take 6 bytes and do not fit an entry, so they are stored here and tag 258
    // gets their offset.
    const std::uint32_t bpsAt = o.Pos();
    o.U16(8);
    o.U16(8);
    o.U16(8);
    std::string title = ToFileText(images[0].title.empty() ? std::string("Image") : images[0].title);
    const std::uint32_t titleAt = o.Pos();
    const std::uint32_t titleLen = o.PaddedString(title);
    const std::uint32_t pixAt = o.Pos();
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(w));
    const int count = static_cast<int>(images.size());
    for (std::uint32_t r = 0; r < h; ++r) {
        std::fill(row.begin(), row.end(), 0);
        for (int c = 0; c < count; ++c) {
            const DataSet& d = images[static_cast<std::size_t>(c)];
            const int n = d.Dims();
            const int s = n == 3 ? 1 : 0;
            const std::int32_t ysize = d.sizes[s], xsize = d.sizes[s + 1];
            // A lower image leaves the remaining rows of the picture as they are.
            if (r >= static_cast<std::uint32_t>(ysize)) continue;
            double y0, y1;
            d.AxisRange(s, y0, y1);
            // An image whose y axis runs downward is read from its last row: with 100 rows,
            // picture row 0 takes image row 99.
            const std::size_t srow = y0 > y1 ? static_cast<std::size_t>(ysize - 1 - r) : r;
            const int planes = n == 3 ? d.sizes[0] : 3;
            for (int j = 0; j < planes; ++j) {
                // Planes follow one another, each with ysize rows, as Build lays them out. Without
                // planes the same row serves for every channel.
                const std::size_t vec = n == 3 ? srow + static_cast<std::size_t>(j) * ysize : srow;
                const std::size_t base = vec * static_cast<std::size_t>(xsize);
                const std::size_t limit = std::min<std::size_t>(w, static_cast<std::size_t>(xsize));
                if (d.type == 1) {
                    // For the first image, plane 0 goes to channel 2 and plane 2 to channel 0,
                    // which undoes the reversal made in Build. Each further image is shifted by
                    // one channel. A byte image without planes passes through all three channels
                    // and comes out grey.
                    const int ch = 2 - ((c + j) % 3);
                    for (std::size_t i = 0; i < limit; ++i) {
                        auto& px = row[3 * i + ch];
                        // Taking the larger value lets overlapping images add their bright parts
                        // without one erasing the other, whatever their order.
                        px = std::max(px, d.bytes[base + i]);
                    }
                } else {
                    // A float image without planes colours one channel, chosen by its number in
                    // turn. If it is the sole image it is written to all three and appears grey.
                    if (!(n == 3 || j % 3 == c % 3 || count == 1)) continue;
                    const int ch = j % 3;
                    for (std::size_t i = 0; i < limit; ++i) {
                        // Scales the common intensity range to 0 to 255. From 100 to 300, a value
                        // of 200 gives 100 × 255 / 200 = 127.5 and so 127.
                        double v = std::trunc((d.values[base + i] - vmin) * 255 / vrange);
                        // Written in the negative so that NaN becomes 0 as well; the conversion to
                        // a byte below would be undefined for it.
                        if (!(v >= 0)) v = 0;
                        if (v > 255) v = 255;
                        auto& px = row[3 * i + ch];
                        px = std::max(px, static_cast<std::uint8_t>(v));
                    }
                }
            }
        }
        o.Bytes(row.data(), row.size());
    }
    const double res[4] = {(w - 1) * 25400.0 / xrange, (h - 1) * 25400.0 / yrange, xmin / 25400,
                           ymin / 25400};
    std::uint32_t ratAt[4];
    WriteRationals(o, res, ratAt);
    const std::vector<Entry> entries = {
        {255, 3, 1, 1},
        {256, 3, 1, w},
        {257, 3, 1, h},
        {258, 3, 3, bpsAt},
        {259, 3, 1, 1},
        {262, 3, 1, 2},
        {269, 2, titleLen, titleAt},
        {273, 4, 1, pixAt},
        {277, 3, 1, 3},
        {278, 3, 1, h},
        {279, 4, 1, 3 * w * h},
        {282, 5, 1, ratAt[0]},
        {283, 5, 1, ratAt[1]},
        {284, 3, 1, 1},
        {286, 5, 1, ratAt[2]},
        {287, 5, 1, ratAt[3]},
    };
    // The directory comes after the pixels and the rationals because it holds their offsets. The
    // link is patched once the directory is complete.
    const std::uint32_t ifdAt = o.Pos();
    WriteIfd(o, entries);
    o.Patch32(link, ifdAt);
    file.swap(out);
    return 0;
}

} // namespace qor::filters
