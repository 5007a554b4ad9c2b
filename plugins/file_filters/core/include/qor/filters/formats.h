#pragma once
// Readers and writers of the file filters' formats, on DataSet values and byte strings. No
// kernel, no files: the plug-in module reads and writes the bytes (writes are atomic).

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "qor/filters/dataset.h"

namespace qor::filters {

// ---- Native tagged format (".tsf", ".tvf") and TIFF input --------------------------------
// IFD error codes: 1 no memory, 2 cannot open, 3 appending to a file that is not "II",
// 4 the last next-IFD offset is not 0, 5 bits per sample not a multiple of 8, 6 unknown
// compression, 7 samples per pixel outside 1..4, 8 planar configuration not 1, 9 sample
// format not 1 or 3; added: 10 a count, offset or size that the file cannot hold (cut
// files, loops in the IFD chain, zero-sized images, more than 15 dimensions).
enum TaggedError : int {
    kTagOk = 0,
    kTagNoMemory = 1,
    kTagCannotOpen = 2,
    kTagNotLittleEndian = 3,
    kTagNotLast = 4,
    kTagBits = 5,
    kTagCompression = 6,
    kTagSamples = 7,
    kTagPlanar = 8,
    kTagSampleFormat = 9,
    kTagMalformed = 10,
};

struct TaggedReadResult {
    bool wrongFormat = false; // not "II" / "MM"
    int errorCode = 0;        // of the IFD that ended the chain
    std::string error;        // what was wrong, with the offset
    std::vector<DataSet> sets;
};
TaggedReadResult ReadTagged(const std::string& file);

// Appends one IFD for `data` to `file` (an empty string starts a new file). Returns 0 or an
// error code (3, 4, 10) with `file` unchanged.
int AppendTaggedIfd(std::string& file, const DataSet& data, std::string* error);

// Rationals of the format: 2^30 over trunc(2^30 / |x|), or trunc(x 2^30) over 2^30.
void ToRational(double x, std::int32_t& num, std::int32_t& den);
double FromRational(std::int32_t num, std::int32_t den);

// Axis value arrays of dimension slots: compact delta form or floats (32-bit words).
std::vector<std::uint32_t> PackAxisValues(const std::vector<double>& v, double first, double last);
// Expands a slot's words (floats or the compact form) to n values; false when malformed.
bool UnpackAxisValues(const std::vector<std::uint32_t>& words, std::size_t n, double first, double last,
                      bool compressed, std::vector<double>& out);

// ---- pictures written ----------------------------------------------------------------
// Whether data of these sizes makes a picture without losing any of it: two dimensions (rows,
// columns) or three with at most three colour planes. A spectral map (its spectra in the third
// dimension) or a stack of more planes is no picture: "" when it is one, else why not.
std::string PictureShapeError(const std::vector<std::int32_t>& sizes);

// ---- RGB TIFF export -----------------------------------------------------------------
// Composes up to three images (2-D (y, x) or 3-D (plane, y, x)) into one 24-bit picture and
// writes one TIFF IFD after `file` (empty: a new file). Returns 0 or an error code.
int AppendRgbTiff(std::string& file, const std::vector<DataSet>& images, std::string* error);

// ---- Prandel text spectra (".ms0", ".ss0") -------------------------------------------
// Lines are written with CR LF ends (the files are DOS text files); reading accepts both.
std::string WritePrandel(const DataSet& spectrum);
// false: wrongFormat set when the version line is not one of this format's.
bool ReadPrandel(const std::string& text, DataSet& out, bool* wrongFormat, std::string* error);

// ---- Plain text tables (".txt") ------------------------------------------------------
std::string WriteTextTable(const DataSet& data, bool saveAxes);
bool ReadTextTable(const std::string& text, DataSet& out, std::string* error);

// ---- SPC ---------------------------------------------------------------------------
struct SpcOptions {
    std::uint32_t fileType = 0; // "FileType" bits 0x1 .. 0x20
    std::string viewUnit;       // the kernel's spectral view unit (bit 0x20)
    std::time_t date = 0;       // data date (seconds since 1970), 0 = now
};
// false with an error for unsupported shapes (more than 3 dimensions, a last dimension of
// fewer than 2 points).
bool WriteSpc(const DataSet& data, const SpcOptions& options, std::string& out, std::string* error);
bool ReadSpc(const std::string& file, DataSet& out, std::string* error);

// ---- Pictures ------------------------------------------------------------------------
struct Picture {
    int width = 0, height = 0;
    int planes = 3;                   // 3: blue, green, red planes; 1: grey
    std::vector<std::uint8_t> pixels; // plane-major: planes x height x width
};
struct JpegInfo {
    int width = 0, height = 0;
    int xDensity = 0, yDensity = 0; // pixels per millimetre (0 = unknown)
};
// Header of a JPEG file in memory; false when it is not one.
bool ReadJpegInfo(const std::string& file, JpegInfo& info);
// Decodes a JPEG or BMP file into planes (blue, green, red for colour pictures).
bool DecodePicture(const std::string& file, Picture& out, std::string* error);
// JPEG of rows of width x 3 bytes (red, green, blue); colour false writes grey.
bool WriteJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, bool colour, int quality,
               int xDensity, int yDensity, std::string& out, std::string* error);
// The picture data set of a read (3-D planes, height, width of bytes; or 2-D for grey).
DataSet PictureToDataSet(const Picture& picture, const JpegInfo& info);
// The JPEG pixels of the image filter's writer, with the densities.
bool ImageToRgb(const DataSet& data, std::vector<std::uint8_t>& rgb, int& width, int& height, bool& colour,
                int& xDensity, int& yDensity, std::string* error);

} // namespace qor::filters
