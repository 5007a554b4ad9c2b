// N-dimensional data with axes: the storage behind the "DataMatrix" object.
//
// Layout: row-major, the last dimension contiguous. A "vector" (block) is one run along
// an axis; vectors along the last axis are counted with the second-to-last dimension
// fastest, which is plain memory order. Element types: byte (1), float (8, the type of
// acquired data) and double (9).
//
// Axes: 0 .. n-1 are the dimensions, n is the value axis, -1 the last dimension, -2 and
// -3 the map axes (n-2, n-3). Every axis carries up to 32 alternative descriptions
// ("variants"); variant 0 always exists. A description has a title, a name ("Spectr",
// "Intens", ...), a unit and either a value table (one value per index) or a linear
// range (first, last).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::data {

enum class ElementType : std::uint8_t { Byte = 1, Float = 8, Double = 9 };

// Parses a type code as the kernel interface passes it (low byte); false for unknown.
bool elementTypeFromCode(int code, ElementType& out);
std::size_t elementSize(ElementType t);

inline constexpr int kMaxDimensions = 32;
inline constexpr int kMaxVariants = 32;
inline constexpr std::uint32_t kAutomaticColour = 0xFFFFFFFFu;

struct AxisDescription {
    std::string title;
    std::string name;
    std::string unit;
    std::vector<double> values; // empty: the axis is described by its range
    double first = 0.0;
    double last = 0.0;
    bool hasRange = false; // a range was set explicitly
    bool operator==(const AxisDescription&) const = default;
};

struct Axis {
    std::vector<AxisDescription> variants; // variant 0 always present
    bool operator==(const Axis&) const = default;
};

struct Picture { // a 24-bit RGB picture attached to the data (384 x 288 for a video frame)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
    bool operator==(const Picture&) const = default;
};

class Matrix {
public:
    Matrix();
    ~Matrix();
    Matrix(const Matrix& other);
    Matrix& operator=(const Matrix& other);
    Matrix(Matrix&& other) noexcept;
    Matrix& operator=(Matrix&& other) noexcept;

    // ---- shape ---------------------------------------------------------------------------
    // Sets the dimensions and element type. Values that keep their index keep their value
    // when only the first dimension changes (a growing acquisition); any other change of
    // shape or type clears the values to 0. Axes of dimensions that keep their size stay;
    // the others are reset. Returns false for more than 32 dimensions or an element count
    // that does not fit memory.
    bool setSize(std::span<const std::uint32_t> sizes, ElementType type,
                 std::uint32_t colour = kAutomaticColour);
    void clear();

    int dimensions() const { return static_cast<int>(sizes_.size()); }
    std::span<const std::uint32_t> sizes() const { return sizes_; }
    std::uint32_t size(int dim) const { return sizes_[static_cast<std::size_t>(dim)]; }
    ElementType type() const { return type_; }
    std::uint32_t colour() const { return colour_; }
    void setColour(std::uint32_t c) { colour_ = c; }
    std::size_t elementCount() const { return count_; }
    std::size_t byteCount() const { return count_ * elementSize(type_); }

    // Resolves an axis number (-3..n) into 0..n; -1 for an invalid one.
    int resolveAxis(int axis) const;
    // Number of vectors along a dimension (element count / size of that dimension).
    std::size_t vectorCount(int dim = -1) const;
    std::size_t vectorLength(int dim = -1) const;

    // ---- raw storage -----------------------------------------------------------------------
    void* data() { return data_; }
    const void* data() const { return data_; }
    float* floats() { return type_ == ElementType::Float ? static_cast<float*>(data_) : nullptr; }
    const float* floats() const {
        return type_ == ElementType::Float ? static_cast<const float*>(data_) : nullptr;
    }
    double* doubles() { return type_ == ElementType::Double ? static_cast<double*>(data_) : nullptr; }
    std::uint8_t* bytes() { return type_ == ElementType::Byte ? static_cast<std::uint8_t*>(data_) : nullptr; }

    // ---- single values ----------------------------------------------------------------------
    bool value(std::size_t index, double& out) const;
    bool setValue(std::size_t index, double v);

    // ---- vectors ------------------------------------------------------------------------------
    // A vector along `dim` (-1 = last). When the type matches the storage and dim is the
    // last dimension the pointer is the matrix's own storage (valid until the next change
    // of shape); otherwise it points into a scratch buffer owned by the matrix, valid until
    // the next vector read. False past the last vector.
    bool vector(std::size_t index, ElementType as, const void*& out, std::size_t& count, int dim = -1) const;
    // Writes at most the vector's length from `src` into vector `index` starting at element
    // `first`; returns the number stored, or -1 past the last vector.
    long setVector(std::size_t index, const void* src, std::size_t count, std::size_t first, ElementType as,
                   int dim = -1);
    // Typed helpers.
    std::vector<float> vectorFloats(std::size_t index, int dim = -1) const;

    // ---- axes ---------------------------------------------------------------------------------
    // Description `variant` of `axis`; null when either does not exist.
    const AxisDescription* axis(int axis, int variant = 0) const;
    // Creates the variant (and the ones below it) when missing; null for an invalid axis or
    // a variant beyond 31.
    AxisDescription* editAxis(int axis, int variant = 0);
    int variantCount(int axis) const;
    // Value of axis point `index`: the table value, else first + (last - first) * i / (n - 1)
    // of the range, else the index itself. On the value axis the index is a flat element index.
    bool axisValue(int axis, std::size_t index, double& out, int variant = 0) const;
    bool setAxisValue(int axis, std::size_t index, double v, int variant = 0);
    // Axis range (first, last). On the value axis: the minimum and maximum of the finite
    // values (0, 0 without any).
    bool range(int axis, double& first, double& last, int variant = 0) const;
    bool setRange(int axis, double first, double last, int variant = 0);
    // Index of the axis point nearest to `position` (the table or the range), with the axis
    // value there.
    bool findIndex(int axis, double position, std::size_t& index, double& axisValue, int variant = 0) const;

    // ---- running acquisitions --------------------------------------------------------------
    // Adds rows (index along the first dimension) at the end, zero filled; -1 removes the
    // last row. Storage grows geometrically so repeated growth is amortised.
    bool grow(long rows);
    // Cuts a grown first dimension back to the rows written (the highest row stored + 1).
    void trim();
    std::size_t rowsWritten() const { return rowsWritten_; }
    bool grown() const { return grown_; }

    // ---- links, picture, revision ----------------------------------------------------------
    std::uint32_t parentId() const { return parentId_; }
    const std::vector<std::int32_t>& parentAxes() const { return parentAxes_; }
    void setParentLink(std::uint32_t parent, std::span<const std::int32_t> axes);
    const std::optional<Picture>& picture() const { return picture_; }
    void setPicture(std::optional<Picture> p);

    std::uint32_t revision() const { return revision_; }
    void touch() { ++revision_; }

    // Equality of everything a file keeps (shape, type, colour, values, axes, links, picture).
    bool sameContent(const Matrix& other) const;

    // The axis records (dimension axes then the value axis), for serialisation.
    const std::vector<Axis>& axes() const { return axes_; }
    std::vector<Axis>& axesForLoad() { return axes_; }
    void setRowsWritten(std::size_t r) { rowsWritten_ = r; }

private:
    bool reallocate(std::size_t elements, bool keep);
    void noteRowWritten(std::size_t flatIndex);
    double load(std::size_t i) const;
    void store(std::size_t i, double v);

    std::vector<std::uint32_t> sizes_;
    ElementType type_ = ElementType::Float;
    std::uint32_t colour_ = kAutomaticColour;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0; // elements
    void* data_ = nullptr;
    std::vector<Axis> axes_; // dimensions() + 1 entries
    mutable std::vector<std::uint8_t> scratch_;
    std::size_t rowsWritten_ = 0;
    bool grown_ = false;
    std::uint32_t parentId_ = 0;
    std::vector<std::int32_t> parentAxes_;
    std::optional<Picture> picture_;
    std::uint32_t revision_ = 0;
};

} // namespace qor::data
