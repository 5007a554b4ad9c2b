// Writes the seed corpora of the fuzz targets from the writers of the formats (the same small
// data sets the format tests use): make_corpus <folder> fills <folder>/<reader>/. The files are
// kept in git (tests/fuzz/corpus); run it again when a writer changes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qor/data/native_format.h"
#include "qor/filters/formats.h"
#include "qor/filters/lzh.h"
#include "qor/os/archive.h"
#include "sample_data.h"

namespace fs = std::filesystem;
using namespace qor;

namespace {

// Builds small inputs in memory for the readers under test and writes them to disk. main sets
// gRoot from its argument before the first Put, which files each byte string under gRoot by reader
// and name. Bmp and ArchiveSeed lay out their bytes by hand, and Records builds the tree that the
// ".qor" seeds are encoded from. The other seeds come from the format writers, with prefix bytes
// added where a target expects them.
fs::path gRoot;

// Creates the reader's folder if needed and replaces a file of the same name. The stream is a
// temporary, so the file is closed before Put returns.
void Put(const std::string& reader, const std::string& name, std::string_view bytes) {
    const fs::path dir = gRoot / reader;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays out a 14-byte file header, a 40-byte info header, a palette for 8 bits or fewer, then the
// rows. Fields not set here, the compression among them, keep the zeros the string is filled with.
std::string Bmp(int bits, int w, int h) {
    const int paletteSize = bits <= 8 ? (1 << bits) : 0;
    // Rows are padded to whole 4-byte words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes.
    const int stride = ((w * bits + 31) / 32) * 4;
    // A 1-bit picture has 2 palette entries of 4 bytes, so its pixels start at 54 + 8 = 62.
    const std::uint32_t offset = 54 + 4 * paletteSize;
    std::string b(offset + static_cast<std::size_t>(stride) * h, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
    put16(26, 1);
    put16(28, static_cast<std::uint16_t>(bits));
    put32(46, static_cast<std::uint32_t>(paletteSize));
    for (int i = 0; i < paletteSize; ++i)
        put32(54 + 4 * i, static_cast<std::uint32_t>(i * 0x010203));
    for (std::size_t i = offset; i < b.size(); ++i)
        b[i] = static_cast<char>(i * 7);
    return b;
}

// Gives a matrix with an axis and a picture, and a table whose parent is record 0. The vector has
// its full size from the start, so the references m and t stay valid.
std::vector<data::Record> Records() {
    std::vector<data::Record> recs(2);
    data::Record& m = recs[0];
    m.instance = "Spectrum";
    m.title = "seed";
    const std::uint32_t s[] = {2, 8};
    m.matrix.setSize(s, data::ElementType::Float, 0x00FF8000);
    for (std::size_t i = 0; i < m.matrix.elementCount(); ++i)
        m.matrix.floats()[i] = static_cast<float>(i) * 0.5f;
    auto* sp = m.matrix.editAxis(-1, 0);
    sp->name = "Spectr";
    sp->unit = "nm";
    // Eight positions, 500.0 to 500.875, to match the matrix dimension of size 8.
    for (int i = 0; i < 8; ++i)
        sp->values.push_back(500.0 + i * 0.125);
    m.matrix.setRange(0, -10, 10);
    data::Picture p;
    p.width = 2;
    p.height = 1;
    p.rgb = {1, 2, 3, 4, 5, 6};
    m.matrix.setPicture(p);
    data::Record& t = recs[1];
    t.kind = data::Record::Kind::Table;
    t.parent = 0;
    t.instance = "Acq";
    t.table.setName("Acq");
    int r = -1, c = -1;
    t.table.resolveForWrite("Laser", r, "Value", c, data::kCellDouble);
    double laser = 632.8;
    t.table.write(r, c, data::kCellDouble, &laser);
    // The row starts again at -1 for the new name, while c is carried over, as both cells lie
    // under "Value".
    r = -1;
    t.table.resolveForWrite("Operator", r, "Value", c, data::kCellText);
    // The two escaped bytes are one UTF-8 letter, so the seed also holds text outside ASCII.
    const char* who = "J\xC3\xB6";
    t.table.write(r, c, data::kCellText, &who);
    return recs;
}

// Archive objects in the layout of the archive target's two classes.
std::string ArchiveSeed() {
    os::MemoryStream ms;
    {
        os::Archive ar(ms, os::Archive::store);
        // The first object of a class carries 0xFFFF, the schema number, the name's length and the
        // name; a later one carries only a tag that refers back to the class.
        auto node = [&](bool first, std::uint16_t classIndexTag) {
            if (first) {
                ar << std::uint16_t(0xFFFF) << std::uint16_t(1) << std::uint16_t(9);
                ar.Write("CFuzzNode", 9);
            } else {
                ar << classIndexTag;
            }
        };
        node(true, 0);
        ar << std::string("root") << std::u16string(u"w\u00e9de");
        ar.WriteCount(2);
        ar << std::uint16_t(0xFFFF) << std::uint16_t(3) << std::uint16_t(14);
        ar.Write("CFuzzVersioned", 14);
        ar << std::uint32_t(7) << std::int64_t(-3) << 1.5f;
        ar << std::uint16_t(0); // a null object
        ar << 2.5;
        // Classes and objects share one numbering in order of appearance: CFuzzNode is 1, the root
        // object 2, CFuzzVersioned 3 and its object 4. So 0x8001 is class 1 with the high bit set,
        // and the plain 2 below is the root. An object added earlier would shift these numbers.
        node(false, 0x8001);
        ar << std::string("second") << std::u16string(u"");
        ar.WriteCount(1);
        ar << std::uint16_t(2); // the first object again
        ar << -1.0;
    }
    // The archive's scope has ended here, so whatever it writes on closing is already in the
    // stream.
    const auto& b = ms.Bytes();
    return std::string(b.begin(), b.end());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <folder>\n");
        return 2;
    }
    gRoot = argv[1];
    using filters::test::ByteImage;
    using filters::test::FloatImage;
    using filters::test::Map;
    using filters::test::Spectrum;
    std::string error;

    // native tagged files and plain TIFF
    {
        std::string one, several, picture;
        filters::AppendTaggedIfd(one, Spectrum(16, true), &error);
        Put("tagged", "spectrum.tsf", one);
        // The three appends go to the same string, so the reader has a chain of several IFDs to
        // follow.
        filters::AppendTaggedIfd(several, Map(2, 2, 8), &error);
        filters::AppendTaggedIfd(several, ByteImage(3, 4, 4), &error);
        filters::AppendTaggedIfd(several, FloatImage(3, 3), &error);
        Put("tagged", "map_and_images.tvf", several);
        filters::AppendRgbTiff(picture, {FloatImage(4, 4)}, &error);
        Put("tagged", "rgb.tif", picture);
    }
    // packed blocks: selector byte (bit 0: lookahead 14, bit 1: byte class), 16-bit count
    for (int sel = 0; sel < 4; ++sel) {
        // These two choices must mirror the lzh_block target, which reads the same bits back from
        // the first byte.
        const int code = (sel & 1) ? filters::kLzhCode14 : filters::kLzhCode60;
        const int cls = (sel & 2) ? 1 : 3;
        const std::size_t n = 300;
        std::vector<std::uint8_t> bytes(n);
        std::vector<float> floats(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * i) % 17);
            // The values swing between 50 and 150, well inside the range of -10 to 1000 given to
            // the packer.
            floats[i] = static_cast<float>(100 + 50 * std::sin(i * 0.1));
        }
        std::string block;
        block += static_cast<char>(sel);
        // The count goes low byte first, as the target reads it: 300 is stored as 0x2C, 0x01.
        block += static_cast<char>(n & 0xFF);
        block += static_cast<char>(n >> 8);
        filters::LzhAppendBlock(block, cls, n, code, -10.0, 1000.0, bytes.data(), floats.data());
        Put("lzh_block", "block" + std::to_string(sel), block);
    }
    // SPC
    {
        std::string f;
        filters::WriteSpc(Spectrum(32, false), {0, "", 1700000000}, f, &error);
        Put("spc", "spectrum.spc", f);
        filters::WriteSpc(Spectrum(16, true), {0x1, "", 1700000000}, f, &error);
        Put("spc", "old_format.spc", f);
        filters::WriteSpc(Spectrum(16, true), {0, "", 1700000000}, f, &error);
        Put("spc", "x_array.spc", f);
        filters::WriteSpc(Map(2, 2, 8), {0, "", 1700000000}, f, &error);
        Put("spc", "map.spc", f);
    }
    // legacy text spectra and text tables
    Put("prandel", "spectrum.ss0", filters::WritePrandel(Spectrum(8, false)));
    Put("text_table", "spectrum.txt", filters::WriteTextTable(Spectrum(8, false), false));
    Put("text_table", "xy.txt", filters::WriteTextTable(Spectrum(8, true), true));
    Put("text_table", "map.txt", filters::WriteTextTable(Map(2, 3, 4), true));
    // pictures
    Put("bmp", "rgb24.bmp", Bmp(24, 3, 2));
    // Two 32-bit pixels fill 8 bytes exactly; the rows of the other four bitmaps need padding.
    Put("bmp", "rgb32.bmp", Bmp(32, 2, 2));
    Put("bmp", "palette8.bmp", Bmp(8, 5, 3));
    Put("bmp", "palette4.bmp", Bmp(4, 5, 3));
    Put("bmp", "mono.bmp", Bmp(1, 9, 2));
    {
        std::vector<std::uint8_t> rgb(8 * 8 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(i * 5);
        std::string jpeg;
        filters::WriteJpeg(rgb, 8, 8, true, 100, 10, 20, jpeg, &error);
        Put("jpeg", "colour.jpg", jpeg);
        filters::WriteJpeg(rgb, 8, 8, false, 75, 0, 0, jpeg, &error);
        Put("jpeg", "grey.jpg", jpeg);
    }
    // ".qor"
    {
        const auto recs = Records();
        Put("qor", "tree.qor", data::encodeNative(recs));
        const std::string state = data::encodeMatrixState(recs[0].matrix);
        // The ".qor" target decodes what follows the first 20 bytes as an object's state, so 20
        // zeros take the place of the file header.
        Put("qor", "matrix_state.qor", std::string(20, '\0') + state);
    }
    Put("archive", "objects.bin", ArchiveSeed());
    return 0;
}
