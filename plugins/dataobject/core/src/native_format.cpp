/*
 * Turns records (matrices, tables and plug-in states) into one byte string and back. The string
 * starts with a 20-byte header, followed by chunks that carry their own length and checksum, and
 * closes with an end mark. Encoding appends chunk after chunk through Writer and chunk(); decoding
 * first lets splitChunks verify the complete sequence, then hands the payloads to the chunk
 * decoders, which read them through Reader. Chunk order matters: an object header opens a record,
 * and a matrix shape must come before its axes, values and picture. The state functions use the
 * same chunks without the file header.
 */
#include "qor/data/native_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>

// Numbers are copied between memory and the byte string without swapping, so a big-endian build
// would need conversions in Writer, Reader, splitChunks and decodeNative.
static_assert(std::endian::native == std::endian::little, "the codec writes native little-endian");

namespace qor::data {

namespace {

// Eight bytes without a terminating null, so its users must pass the length themselves.
constexpr char kMagic[8] = {'Q', 'O', 'R', 'D', 'A', 'T', 'A', '\x1A'};

// Packs four characters with the first in the lowest byte, so the stored number reads as its
// letters in a hex dump: "OBJ " becomes 0x204A424F, stored as 4F 42 4A 20. The array type admits
// four characters plus the terminator and nothing else.
constexpr std::uint32_t tag(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}
// These values are stored in the data. Changing one makes existing chunks of that kind
// unrecognised.
constexpr std::uint32_t kObj = tag("OBJ ");
constexpr std::uint32_t kShape = tag("SHAP");
constexpr std::uint32_t kAxis = tag("AXIS");
constexpr std::uint32_t kData = tag("DATA");
constexpr std::uint32_t kPicture = tag("PICT");
constexpr std::uint32_t kColumns = tag("COLS");
constexpr std::uint32_t kRows = tag("ROWS");
constexpr std::uint32_t kEnd = tag("END ");
constexpr std::uint32_t kPlugin = tag("PLUG");

// Reverses tag() for error messages. A damaged tag can hold arbitrary bytes, so unprintable ones
// become '?'.
std::string tagText(std::uint32_t t) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((t >> (8 * i)) & 0xFF);
        s[static_cast<std::size_t>(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// Tables for taking the checksum eight bytes at a time. t[0][i] is the effect of byte i alone;
// t[s][i] is the same byte followed by s zero bytes, which is why each table is derived from the
// one before it.
struct Crc {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    Crc() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[static_cast<std::size_t>(s)][i] = (t[static_cast<std::size_t>(s) - 1][i] >> 8) ^
                                                    t[0][t[static_cast<std::size_t>(s) - 1][i] & 0xFF];
    }
};
// Built on the first call; the language guarantees that a function-local static is initialised
// once, even with concurrent callers.
const Crc& crcTables() {
    static const Crc c;
    return c;
}

class Writer {
public:
    std::string out;
    void raw(const void* p, std::size_t n) {
        if (n) out.append(static_cast<const char*>(p), n); // an empty table may have no storage
    }
    // Copies the object's memory as it is, so T must be a plain number. Callers spell out T to fix
    // the stored width regardless of the argument's own type.
    template <class T> void put(T v) { raw(&v, sizeof v); }
    // Stores a 32-bit byte count and then the text without a terminator, the layout Reader::str
    // expects.
    void str(std::string_view s) {
        put<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
};

// Appends a chunk: tag, reserved word, payload length, payload, CRC of header and payload.
void chunk(std::string& out, std::uint32_t t, std::string_view payload) {
    // The 16 header bytes are built separately so that their checksum can be taken on its own and
    // then continued over the payload. The payload must not point into `out`, because appending
    // may move that buffer while the view is still needed.
    Writer w;
    w.put<std::uint32_t>(t);
    w.put<std::uint32_t>(0);
    w.put<std::uint64_t>(payload.size());
    out += w.out;
    out.append(payload.data(), payload.size());
    std::uint32_t c = crc32(w.out.data(), w.out.size());
    // Passing the header's checksum as seed gives the same result as one pass over header and
    // payload together, without joining them in a buffer.
    c = crc32(payload.data(), payload.size(), c);
    out.append(reinterpret_cast<const char*>(&c), 4);
}

// Bounds-checked cursor over one payload. A failure is sticky: later reads do nothing and leave
// their target unchanged, so a decoder can read several fields in a row and test ok() once, before
// it uses them. It views the payload and refers to the caller's error string, so both must outlive
// it.
class Reader {
public:
    Reader(std::string_view d, std::string& err, std::string where)
        : d_(d), err_(err), where_(std::move(where)) {}
    bool fail(const std::string& what) {
        // The first message wins, as it names the cause; a string that already holds text is left
        // as it is.
        if (err_.empty()) err_ = where_ + ": " + what;
        ok_ = false;
        return false;
    }
    bool raw(void* p, std::size_t n) {
        if (!ok_) return false;
        if (n == 0) return true; // an empty table may have no storage
        // pos_ never passes the end here, so the subtraction cannot wrap, whereas pos_ + n could
        // for a huge n.
        if (n > d_.size() - pos_)
            return fail("truncated (needs " + std::to_string(n) + " bytes at offset " + std::to_string(pos_) +
                        ")");
        std::memcpy(p, d_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // The variable's type decides how many bytes are consumed, so it must have the width that the
    // encoder gave to put().
    template <class T> bool get(T& v) { return raw(&v, sizeof v); }
    // The default limit is 16 MiB (1 << 24 bytes). The length is checked against the limit and the
    // remaining bytes before the string allocates anything.
    bool str(std::string& s, std::size_t limit = 1u << 24) {
        std::uint32_t n = 0;
        if (!get(n)) return false;
        if (n > limit) return fail("text length " + std::to_string(n) + " out of range");
        if (n > d_.size() - pos_) return fail("text runs past the end");
        s.assign(d_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    std::size_t left() const { return d_.size() - pos_; }
    bool ok() const { return ok_; }
    bool done() const { return pos_ == d_.size(); }
    std::string_view rest() const { return d_.substr(pos_); }
    void skip(std::size_t n) { pos_ += n; }

private:
    std::string_view d_;
    std::size_t pos_ = 0;
    std::string& err_;
    std::string where_;
    bool ok_ = true;
};

// Writes the shape first, since the decoder needs it to check axes and size the values, then one
// chunk per axis variant, the values, and a picture if there is one. The field order is the
// format: any change has to be mirrored in decodeMatrixChunk.
void encodeMatrixChunks(std::string& out, const Matrix& m) {
    {
        Writer w;
        w.put<std::uint32_t>(static_cast<std::uint32_t>(m.dimensions()));
        for (auto s : m.sizes())
            w.put<std::uint32_t>(s);
        w.put<std::uint8_t>(static_cast<std::uint8_t>(m.type()));
        w.put<std::uint32_t>(m.colour());
        w.put<std::uint64_t>(m.rowsWritten());
        w.put<std::uint8_t>(m.grown() ? 1 : 0);
        w.put<std::uint32_t>(m.parentId());
        w.put<std::uint32_t>(static_cast<std::uint32_t>(m.parentAxes().size()));
        for (auto a : m.parentAxes())
            w.put<std::int32_t>(a);
        chunk(out, kShape, w.out);
    }
    const auto& axes = m.axes();
    for (std::size_t a = 0; a < axes.size(); ++a) {
        for (std::size_t v = 0; v < axes[a].variants.size(); ++v) {
            const auto& d = axes[a].variants[v];
            Writer w;
            // Axis and variant numbers travel with the description, so the decoder places it by
            // number and not by its position in the data.
            w.put<std::uint32_t>(static_cast<std::uint32_t>(a));
            w.put<std::uint32_t>(static_cast<std::uint32_t>(v));
            w.str(d.title);
            w.str(d.name);
            w.str(d.unit);
            w.put<std::uint8_t>(d.hasRange ? 1 : 0);
            w.put<double>(d.first);
            w.put<double>(d.last);
            w.put<std::uint64_t>(d.values.size());
            w.raw(d.values.data(), d.values.size() * sizeof(double));
            chunk(out, kAxis, w.out);
        }
    }
    // The view covers the matrix's own storage, so the values go straight into `out` without a
    // temporary copy.
    chunk(out, kData, std::string_view(static_cast<const char*>(m.data()), m.byteCount()));
    if (m.picture()) {
        Writer w;
        w.put<std::uint32_t>(m.picture()->width);
        w.put<std::uint32_t>(m.picture()->height);
        w.raw(m.picture()->rgb.data(), m.picture()->rgb.size());
        chunk(out, kPicture, w.out);
    }
}

// Columns go before rows because the decoder limits a row's cell count by the columns it already
// knows.
void encodeTableChunks(std::string& out, const Table& t) {
    {
        Writer w;
        w.put<std::uint32_t>(static_cast<std::uint32_t>(t.columnCount()));
        for (const auto& c : t.columns()) {
            w.str(c.name);
            w.put<std::int32_t>(c.type);
        }
        chunk(out, kColumns, w.out);
    }
    Writer w;
    w.put<std::uint32_t>(static_cast<std::uint32_t>(t.rowCount()));
    for (const auto& r : t.rows()) {
        w.str(r.name);
        // Each row stores its own cell count, so rows may hold fewer cells than there are columns.
        w.put<std::uint32_t>(static_cast<std::uint32_t>(r.cells.size()));
        for (const auto& c : r.cells) {
            w.put<std::int32_t>(c.type);
            w.put<std::uint8_t>(c.empty ? 1 : 0);
            w.str(c.text);
            w.put<double>(c.number);
        }
    }
    chunk(out, kRows, w.out);
}

// The payload is a view into the input, which must stay alive and unchanged until decoding is
// finished.
struct RawChunk {
    std::uint32_t tag;
    std::string_view payload;
};

// Splits `bytes` into checked chunks up to and including "END ".
bool splitChunks(std::string_view bytes, std::vector<RawChunk>& chunks, std::string& error,
                 std::size_t baseOffset) {
    // `pos` counts from the start of `bytes`; baseOffset is added for messages alone, so that they
    // give offsets in the whole file when the caller has cut off the header.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = baseOffset + pos;
        // A header takes 16 bytes: tag 4, reserved 4, length 8. Running out here also covers a
        // missing end mark, since the end mark is the sole successful way out of the loop.
        if (bytes.size() - pos < 16) {
            error = "truncated: chunk header expected at offset " + std::to_string(at) +
                    " (file ends without its end mark)";
            return false;
        }
        std::uint32_t t = 0, reserved = 0;
        std::uint64_t len = 0;
        std::memcpy(&t, bytes.data() + pos, 4);
        std::memcpy(&reserved, bytes.data() + pos + 4, 4);
        std::memcpy(&len, bytes.data() + pos + 8, 8);
        pos += 16;
        // The order of the two tests matters: once len is known to fit, the second subtraction
        // cannot wrap. The 4 bytes are the stored checksum behind the payload.
        if (len > bytes.size() - pos || bytes.size() - pos - len < 4) {
            error = "truncated: chunk '" + tagText(t) + "' at offset " + std::to_string(at) + " declares " +
                    std::to_string(len) + " bytes, the file has " + std::to_string(bytes.size() - pos);
            return false;
        }
        std::string_view payload = bytes.substr(pos, static_cast<std::size_t>(len));
        pos += static_cast<std::size_t>(len);
        std::uint32_t stored = 0;
        std::memcpy(&stored, bytes.data() + pos, 4);
        pos += 4;
        // `pos` is now past the checksum, so the header lies 16 + len + 4 bytes back. A chunk at 0
        // with 8 payload bytes ends at 28, and 28 - 20 - 8 is 0 again.
        std::uint32_t c = crc32(bytes.data() + pos - 20 - len, 16);
        c = crc32(payload.data(), payload.size(), c);
        if (c != stored) {
            error = "corrupted: checksum of chunk '" + tagText(t) + "' at offset " + std::to_string(at) +
                    " does not match";
            return false;
        }
        chunks.push_back({t, payload});
        if (t == kEnd) {
            if (pos != bytes.size()) {
                error = "corrupted: " + std::to_string(bytes.size() - pos) + " bytes after the end mark";
                return false;
            }
            return true;
        }
    }
}

// `available`: the bytes of the whole input, which must hold the values of the shape.
bool decodeMatrixChunk(const RawChunk& c, Matrix& m, bool& haveShape, bool& haveData, std::string& error,
                       std::size_t available) {
    // Sets up the matrix that the other chunks fill. The fields are read in the order in which
    // encodeMatrixChunks writes them.
    if (c.tag == kShape) {
        Reader r(c.payload, error, "shape");
        std::uint32_t n = 0;
        if (!r.get(n)) return false;
        // Checked before the vector is created, so a damaged count cannot ask for a huge
        // allocation.
        if (n > static_cast<std::uint32_t>(kMaxDimensions))
            return r.fail("dimension count " + std::to_string(n) + " out of range");
        std::vector<std::uint32_t> sizes(n);
        for (auto& s : sizes)
            r.get(s);
        std::uint8_t type = 0;
        std::uint32_t colour = 0, parent = 0, nAxes = 0;
        std::uint64_t rows = 0;
        std::uint8_t grown = 0;
        r.get(type);
        r.get(colour);
        r.get(rows);
        r.get(grown);
        r.get(parent);
        r.get(nAxes);
        if (!r.ok()) return false;
        if (nAxes > 64) return r.fail("parent axis count out of range");
        std::vector<std::int32_t> pAxes(nAxes);
        for (auto& a : pAxes)
            r.get(a);
        if (!r.ok()) return false;
        ElementType et;
        // The second test refuses a code that the conversion accepts but maps to a type with a
        // different number.
        if (!elementTypeFromCode(type, et) || type != static_cast<int>(et))
            return r.fail("unknown element type " + std::to_string(type));
        // Refuse shapes whose values the input cannot hold before allocating anything.
        unsigned __int128 count = n ? 1 : 0;
        // The product is kept in 128 bits because 64 could wrap to a small number: four sizes of
        // 65536 give 2^64, which would become 0 and pass the test below. No dimensions count as no
        // elements, not as one.
        for (auto s : sizes)
            count *= s;
        if (count * elementSize(et) > available) return r.fail("element count out of range");
        if (!m.setSize(sizes, et, colour)) return r.fail("cannot allocate the values");
        // Limited to the first dimension, so a stored 500 for a matrix of 100 rows becomes 100;
        // without dimensions it is 0.
        m.setRowsWritten(static_cast<std::size_t>(std::min<std::uint64_t>(rows, n ? sizes[0] : 0)));
        m.setParentLink(parent, pAxes);
        (void)grown;
        haveShape = true;
        return true;
    }
    // Axis limits and the byte count come from the shape. Even an unknown chunk is refused this
    // early.
    if (!haveShape) {
        error = "chunk '" + tagText(c.tag) + "' before the shape";
        return false;
    }
    if (c.tag == kAxis) {
        Reader r(c.payload, error, "axis");
        std::uint32_t a = 0, v = 0;
        AxisDescription d;
        std::uint8_t hasRange = 0;
        std::uint64_t count = 0;
        r.get(a);
        r.get(v);
        r.str(d.title);
        r.str(d.name);
        r.str(d.unit);
        r.get(hasRange);
        r.get(d.first);
        r.get(d.last);
        r.get(count);
        // One test covers the reads above; the range checks below must not look at fields that
        // were never filled.
        if (!r.ok()) return false;
        // The limit itself is allowed: a matrix with two dimensions accepts axes 0, 1 and 2.
        if (a > static_cast<std::uint32_t>(m.dimensions()))
            return r.fail("axis " + std::to_string(a) + " out of range");
        if (v >= static_cast<std::uint32_t>(kMaxVariants))
            return r.fail("variant " + std::to_string(v) + " out of range");
        // Dividing the remaining bytes avoids an overflow: a count of 2^61 times 8 would wrap to 0
        // in 64 bits and look as if it fitted.
        if (count > r.left() / sizeof(double)) return r.fail("value table runs past the chunk");
        d.values.resize(static_cast<std::size_t>(count));
        r.raw(d.values.data(), d.values.size() * sizeof(double));
        if (!r.done()) return r.fail("unexpected bytes at the end");
        d.hasRange = hasRange != 0;
        *m.editAxis(static_cast<int>(a), static_cast<int>(v)) = std::move(d);
        return true;
    }
    if (c.tag == kData) {
        // Exact equality is what makes the copy below stay inside both buffers.
        if (c.payload.size() != m.byteCount()) {
            error = "values: " + std::to_string(c.payload.size()) + " bytes where the shape needs " +
                    std::to_string(m.byteCount());
            return false;
        }
        if (!c.payload.empty()) std::memcpy(m.data(), c.payload.data(), c.payload.size());
        haveData = true;
        return true;
    }
    if (c.tag == kPicture) {
        Reader r(c.payload, error, "picture");
        Picture p;
        r.get(p.width);
        r.get(p.height);
        if (!r.ok()) return false;
        // Three bytes per pixel, with nothing left over: 640 x 480 needs exactly 921600 bytes.
        if (static_cast<std::uint64_t>(p.width) * p.height * 3 != r.left())
            return r.fail("size does not match its pixels");
        p.rgb.assign(r.rest().begin(), r.rest().end());
        m.setPicture(std::move(p));
        return true;
    }
    return true; // unknown chunks of a later minor version are skipped
}

// Fills the table from a columns or rows chunk and skips other tags. Unlike a matrix, a table has
// no required chunks, so one without columns or rows is accepted.
bool decodeTableChunk(const RawChunk& c, Table& t, std::string& error) {
    if (c.tag == kColumns) {
        Reader r(c.payload, error, "table columns");
        std::uint32_t n = 0;
        if (!r.get(n)) return false;
        // A column takes at least 8 bytes, an empty name's length and the type, so 80 remaining
        // bytes allow no more than 10 columns. This bounds the loop before it starts.
        if (n > r.left() / 8) return r.fail("column count out of range");
        auto& cols = t.columnsForLoad();
        cols.clear();
        for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
            Column col;
            r.str(col.name);
            r.get(col.type);
            if (r.ok() && !isCellType(col.type))
                return r.fail("unknown cell type " + std::to_string(col.type));
            cols.push_back(std::move(col));
        }
        return r.ok() && (r.done() || r.fail("unexpected bytes at the end"));
    }
    if (c.tag == kRows) {
        Reader r(c.payload, error, "table rows");
        std::uint32_t n = 0;
        if (!r.get(n)) return false;
        // The smallest row is also 8 bytes: the length of an empty name and a cell count of 0.
        if (n > r.left() / 8) return r.fail("row count out of range");
        auto& rows = t.rowsForLoad();
        rows.clear();
        for (std::uint32_t i = 0; i < n && r.ok(); ++i) {
            Row row;
            std::uint32_t cells = 0;
            r.str(row.name);
            r.get(cells);
            if (!r.ok()) break;
            // The smallest cell takes 17 bytes: type 4, empty flag 1, text length 4, number 8. The
            // test precedes resize(), so memory use stays in proportion to the input.
            if (cells > r.left() / 17 || cells > static_cast<std::uint32_t>(t.columnCount()))
                return r.fail("cell count out of range");
            row.cells.resize(cells);
            for (auto& cell : row.cells) {
                std::uint8_t empty = 1;
                r.get(cell.type);
                r.get(empty);
                r.str(cell.text);
                r.get(cell.number);
                cell.empty = empty != 0;
                if (r.ok() && !isCellType(cell.type)) return r.fail("unknown cell type");
            }
            rows.push_back(std::move(row));
        }
        // Success needs every read to have worked and the payload to be used up; fail() returns
        // false, which becomes the result.
        return r.ok() && (r.done() || r.fail("unexpected bytes at the end"));
    }
    return true;
}

} // namespace

// Takes eight bytes per step by combining eight table lookups, then finishes the tail bytewise;
// both ways give the same value. Complementing the seed undoes the final complement of an earlier
// call, so a checksum can be continued over separate pieces of data.
std::uint32_t crc32(const void* data, std::size_t n, std::uint32_t seed) {
    const auto& T = crcTables().t;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~seed;
    while (n >= 8) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + 4, 4);
        a ^= c;
        c = T[7][a & 0xFF] ^ T[6][(a >> 8) & 0xFF] ^ T[5][(a >> 16) & 0xFF] ^ T[4][a >> 24] ^ T[3][b & 0xFF] ^
            T[2][(b >> 8) & 0xFF] ^ T[1][(b >> 16) & 0xFF] ^ T[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Records are written in vector order, and that order carries meaning: Record::parent is checked
// on reading as an index into the records before it.
std::string encodeNative(const std::vector<Record>& records) {
    std::string out(kMagic, 8);
    Writer h;
    h.put<std::uint16_t>(kNativeMajorVersion);
    h.put<std::uint16_t>(kNativeMinorVersion);
    h.put<std::uint32_t>(static_cast<std::uint32_t>(records.size()));
    out += h.out;
    // Covers the 16 bytes so far: signature 8, two version numbers of 2 each, and the record count
    // of 4.
    const std::uint32_t headerCrc = crc32(out.data(), out.size());
    out.append(reinterpret_cast<const char*>(&headerCrc), 4);
    for (const auto& rec : records) {
        Writer w;
        w.put<std::uint32_t>(static_cast<std::uint32_t>(rec.kind));
        w.put<std::int32_t>(rec.parent);
        w.str(rec.instance);
        w.str(rec.title);
        chunk(out, kObj, w.out);
        if (rec.kind == Record::Kind::Matrix) {
            encodeMatrixChunks(out, rec.matrix);
        } else if (rec.kind == Record::Kind::Plugin) {
            Writer p;
            p.str(rec.objectName);
            p.str(rec.state);
            chunk(out, kPlugin, p.out);
        } else {
            encodeTableChunks(out, rec.table);
        }
    }
    // An empty payload still makes a 20-byte chunk, whose presence tells a complete file from a
    // cut one.
    chunk(out, kEnd, {});
    return out;
}

// Records are collected in a local vector and moved to `out` at the very end, so on failure `out`
// is empty and `error` says why.
bool decodeNative(std::string_view bytes, std::vector<Record>& out, std::string& error) {
    out.clear();
    error.clear();
    // A short input is compared over the bytes it has, so a file cut after "QORDA" is reported
    // below as truncated and not as a foreign file.
    if (bytes.empty() || std::memcmp(bytes.data(), kMagic, std::min<std::size_t>(bytes.size(), 8)) != 0) {
        error = bytes.empty() ? "not a data file (empty)" : "not a data file (wrong signature)";
        return false;
    }
    if (bytes.size() < 20) {
        error = "truncated: the file header is incomplete";
        return false;
    }
    std::uint16_t major = 0, minor = 0;
    std::uint32_t count = 0;
    std::memcpy(&major, bytes.data() + 8, 2);
    std::memcpy(&minor, bytes.data() + 10, 2);
    std::memcpy(&count, bytes.data() + 12, 4);
    std::uint32_t headerCrc = 0;
    std::memcpy(&headerCrc, bytes.data() + 16, 4);
    if (crc32(bytes.data(), 16) != headerCrc) {
        error = "corrupted: the file header checksum does not match";
        return false;
    }
    // A different minor version is accepted, which works because the decoders pass over tags they
    // do not know.
    if (major != kNativeMajorVersion) {
        error = "unsupported format version " + std::to_string(major) + "." + std::to_string(minor);
        return false;
    }
    std::vector<RawChunk> chunks;
    // All checksums are verified before the first record is built.
    if (!splitChunks(bytes.substr(20), chunks, error, 20)) return false;
    std::vector<Record> recs;
    bool haveShape = false, haveData = false, havePlugin = false;
    // Checks that the latest record received its required chunks. It relies on the have flags
    // still belonging to that record, so it must run before they are reset.
    auto closeRecord = [&]() -> bool {
        if (recs.empty()) return true;
        if (recs.back().kind == Record::Kind::Plugin && !havePlugin) {
            error = "object " + std::to_string(recs.size() - 1) + " has no state";
            return false;
        }
        if (recs.back().kind == Record::Kind::Matrix && (!haveShape || !haveData)) {
            error =
                "object " + std::to_string(recs.size() - 1) + " has no " + (haveShape ? "values" : "shape");
            return false;
        }
        return true;
    };
    for (const auto& c : chunks) {
        if (c.tag == kEnd) break;
        if (c.tag == kObj) {
            if (!closeRecord()) return false;
            Reader r(c.payload, error, "object header");
            std::uint32_t kind = 0;
            Record rec;
            r.get(kind);
            r.get(rec.parent);
            r.str(rec.instance);
            r.str(rec.title);
            if (!r.ok()) return false;
            // Has to precede the cast to Record::Kind below.
            if (kind != 1 && kind != 2 && kind != 3) {
                error = "object header: unknown kind " + std::to_string(kind);
                return false;
            }
            rec.kind = static_cast<Record::Kind>(kind);
            // A parent must be an earlier record or -1, so the first record can have only -1, and
            // parent links cannot form a loop.
            if (rec.parent < -1 || rec.parent >= static_cast<int>(recs.size())) {
                error = "object header: parent " + std::to_string(rec.parent) + " out of range";
                return false;
            }
            rec.table.setName(rec.instance);
            if (recs.size() >= count) {
                error = "more objects than the header declares";
                return false;
            }
            recs.push_back(std::move(rec));
            haveShape = haveData = havePlugin = false;
            continue;
        }
        if (recs.empty()) {
            error = "chunk '" + tagText(c.tag) + "' before any object";
            return false;
        }
        // The reference stays valid for this pass, because recs grows solely in the object header
        // branch, which has already continued.
        auto& rec = recs.back();
        if (rec.kind == Record::Kind::Plugin) {
            if (c.tag != kPlugin) continue; // chunks of a later minor version
            if (havePlugin) {
                error = "object " + std::to_string(recs.size() - 1) + " has two states";
                return false;
            }
            Reader r(c.payload, error, "plug-in object");
            r.str(rec.objectName, 256);
            // The limit is all that is left of the payload, since a plug-in state may exceed the
            // default text limit.
            r.str(rec.state, r.left());
            if (!r.ok()) return false;
            if (!r.done()) {
                error = "plug-in object: bytes after the state";
                return false;
            }
            havePlugin = true;
            continue;
        }
        bool ok = rec.kind == Record::Kind::Matrix
                      ? decodeMatrixChunk(c, rec.matrix, haveShape, haveData, error, bytes.size())
                      : decodeTableChunk(c, rec.table, error);
        if (!ok) return false;
    }
    // No object header follows the last record, so it is checked here.
    if (!closeRecord()) return false;
    if (recs.size() != count) {
        error = "the file declares " + std::to_string(count) + " objects and holds " +
                std::to_string(recs.size());
        return false;
    }
    out = std::move(recs);
    return true;
}

std::string encodeMatrixState(const Matrix& m) {
    // Room for the whole state at once: growing by doubling would hold the values twice over
    // while the buffer moves (a map's state would take three times its size in memory).
    std::size_t room = 4096 + m.byteCount();
    // An estimate of the size; too little would merely cost a reallocation. An axis chunk has 65
    // bytes beside its texts and values, well within the 256 allowed.
    for (const auto& axis : m.axes())
        for (const auto& d : axis.variants)
            room += 256 + d.title.size() + d.name.size() + d.unit.size() + d.values.size() * sizeof(double);
    if (m.picture()) room += 64 + m.picture()->rgb.size();
    std::string out;
    out.reserve(room);
    encodeMatrixChunks(out, m);
    chunk(out, kEnd, {});
    return out;
}

// Decodes into a fresh matrix and moves it over at the end, so a failure leaves `out` as it was.
bool decodeMatrixState(std::string_view bytes, Matrix& out, std::string& error) {
    std::vector<RawChunk> chunks;
    if (!splitChunks(bytes, chunks, error, 0)) return false;
    Matrix m;
    bool haveShape = false, haveData = false;
    for (const auto& c : chunks) {
        if (c.tag == kEnd) break;
        if (!decodeMatrixChunk(c, m, haveShape, haveData, error, bytes.size())) return false;
    }
    if (!haveShape || !haveData) {
        error = "incomplete object state";
        return false;
    }
    out = std::move(m);
    return true;
}

std::string encodeTableState(const Table& t) {
    std::string out;
    encodeTableChunks(out, t);
    chunk(out, kEnd, {});
    return out;
}

bool decodeTableState(std::string_view bytes, Table& out, std::string& error) {
    std::vector<RawChunk> chunks;
    if (!splitChunks(bytes, chunks, error, 0)) return false;
    // The name is taken over from the target, because the table chunks do not contain it.
    Table t(out.name());
    for (const auto& c : chunks) {
        if (c.tag == kEnd) break;
        if (!decodeTableChunk(c, t, error)) return false;
    }
    out = std::move(t);
    return true;
}

} // namespace qor::data
