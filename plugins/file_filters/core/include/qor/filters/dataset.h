#pragma once
// The kernel-independent picture of one data object that the format readers produce and the
// writers consume: shape, elements, axes, title and the "Param" / "Acq" table rows. The
// plug-in module copies it to and from "DataMatrix" objects.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::filters {

struct Axis {
    std::string title, name, unit;
    bool hasRange = false; // first/last describe a linear axis
    double first = 0, last = 0;
    std::vector<double> values; // explicit positions (one per index), or empty
};

struct TableRow {
    std::string name;
    std::string text;     // the "Value" cell as text
    bool numeric = false; // the "Value" cell is a number (kept in `number`)
    double number = 0;
    std::string unit; // the "Unit" cell, empty when none
};

struct DataSet {
    std::string instance; // "Spectrum", "Image", "SpIm", "Model", "Map", "Video"
    std::string title;
    std::vector<std::int32_t> sizes; // dimensions, the last one contiguous
    int type = 8;                    // element type: 1 bytes, 8 floats
    std::int32_t colour = -1;
    std::vector<float> values;        // elements when type != 1
    std::vector<std::uint8_t> bytes;  // elements when type == 1
    std::vector<Axis> axes;           // sizes.size() + 1: the dimensions, then the value axis
    std::vector<TableRow> acq, param; // rows of the "Acq" and "Param" tables
    int parent = -1;                  // index of the data set a "Model" belongs to

    std::size_t Count() const {
        std::size_t c = sizes.empty() ? 0 : 1;
        for (auto s : sizes)
            c *= static_cast<std::size_t>(s > 0 ? s : 0);
        return c;
    }
    int Dims() const { return static_cast<int>(sizes.size()); }
    double Element(std::size_t i) const { return type == 1 ? bytes[i] : values[i]; }
    // The value axis range (minimum and maximum of the finite elements); 0, 0 when empty.
    void ValueRange(double& min, double& max) const;
    // The position of index i on dimension d (explicit values, range, or the index).
    double AxisValue(int d, std::size_t i) const;
    // First and last position of dimension d (by the same rule).
    void AxisRange(int d, double& first, double& last) const;
    Axis& EnsureAxis(int a) {
        if (axes.size() < sizes.size() + 1) axes.resize(sizes.size() + 1);
        return axes.at(static_cast<std::size_t>(a));
    }
    const TableRow* FindRow(const std::string& table, const std::string& name) const;
};

// Names of parameters in files and in the tables ("Filtr" / "Filter" and five more).
std::string ParamTableName(const std::string& fileName);
std::string ParamFileName(const std::string& tableName);
// True when a parameter of that file name belongs to the "Acq" table (native format list).
bool IsAcqParamNative(const std::string& fileName);
// The longer list of the SPC log.
bool IsAcqParamSpc(const std::string& fileName);

// Texts in files are 8-bit Latin-1 (0xB5 is the micro sign); the system keeps UTF-8.
std::string ToFileText(const std::string& utf8);
std::string FromFileText(const std::string& bytes);

// Upper bounds that readers check before they allocate.
inline constexpr std::size_t kMaxElements = std::size_t(1) << 31; // 2 G elements
inline constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;      // 32-bit offsets

} // namespace qor::filters
