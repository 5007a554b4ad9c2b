// The data object: an n-dimensional block of elements of one format with axes, offsets,
// description and item properties, element and array access, arithmetic, statistics,
// accumulation and files. The COM class "ZQCommonObjects.ZQDataInterface" forwards to it.
//
// Element formats and how values are read and stored:
//   Int8 unsigned 8-bit; UInt and UInt32 unsigned 32-bit; Int16 and UInt16 unsigned 16-bit
//   (both share the array type VT_UI2); Int32 signed 32-bit; Float single; Double and
//   LongDouble double. Every operation reads elements by these rules; results are computed
//   in double and stored truncated toward zero and saturated to the element's range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qor/data/axis.h"
#include "qor/data/types.h"

namespace qor::data {

// An array handed out or taken in: element type, sizes (dimension 1 first, lower bounds 0)
// and the elements in buffer order.
struct NdArray {
    VType elemType = VType::Empty;
    std::vector<std::int32_t> dims;
    std::vector<std::byte> bytes;
    std::size_t count() const;
    template <class T> const T* as() const { return reinterpret_cast<const T*>(bytes.data()); }
    template <class T> T* as() { return reinterpret_cast<T*>(bytes.data()); }
    // Element i read as a double by the array's element type (0 for unreadable types).
    double at(std::size_t i) const;
    static NdArray fromDoubles(VType type, const std::vector<double>& v);
};

std::size_t bytesForFormat(DataFormat f); // 0 for formats without storage
VType arrayTypeForFormat(DataFormat f);   // VType::Empty when no array exists
DataFormat formatForArrayType(VType t);   // Undefined when none
std::size_t bytesForVType(VType t);       // 0 for non-numeric types

class DataObject;
// An operand of DoOperation: a constant or another data object.
using Operand = std::variant<Value, const DataObject*>;

class DataObject {
public:
    DataObject();
    ~DataObject();
    DataObject(const DataObject&) = delete;
    DataObject& operator=(const DataObject&) = delete;

    // Default axes are made by this factory (the COM layer installs one that creates its
    // axis objects); makeDefaultAxis otherwise.
    void setAxisFactory(AxisFactory f) { axisFactory_ = std::move(f); }
    // Factory of objects that have none of their own (the COM layer installs its axis objects).
    static void setDefaultAxisFactory(AxisFactory f);

    // ---- shape ---------------------------------------------------------------------------
    // accumMode and numAccumulations take effect only when both are given.
    HResult initialize(DataFormat format, std::span<const std::int32_t> dims,
                       std::optional<std::int32_t> accumMode = std::nullopt,
                       std::optional<std::int32_t> numAccumulations = std::nullopt);
    void clear();
    DataFormat format() const { return format_; }
    std::int32_t numDims() const { return std::int32_t(dims_.size()); }
    const std::vector<std::int32_t>& dims() const { return dims_; }
    HResult getDimension(std::int32_t which, std::int32_t& out) const;
    HResult getOffset(std::int32_t which, std::int32_t& out) const;
    HResult setOffset(std::int32_t which, std::int32_t value);
    std::size_t elementCount() const { return count_; }
    std::size_t bytesPerElement() const { return elemSize_; }
    std::byte* data() { return buffer_.data(); }
    const std::byte* data() const { return buffer_.data(); }
    std::size_t totalBytes() const { return buffer_.size(); }
    // Flat index of 1-based coordinates (dimension 1 fastest); nullopt when out of range.
    std::optional<std::size_t> flatIndex(std::span<const std::int32_t> coords) const;

    // ---- plain fields --------------------------------------------------------------------
    std::int32_t fileType() const { return fileType_; }
    void setFileType(std::int32_t t) { fileType_ = t; }
    const std::string& description() const { return description_; }
    void setDescription(std::string d) { description_ = std::move(d); }
    std::int32_t signalIndex() const { return signalIndex_; }
    void setSignalIndex(std::int32_t v) { signalIndex_ = v; }
    std::int32_t cycle() const { return cycle_; }
    void setCycle(std::int32_t v) { cycle_ = v; }
    bool flippedX() const { return flippedX_; }
    std::int32_t appendMode() const { return appendMode_; }
    std::int32_t numAccumulations() const { return numAccumulations_; }

    // ---- element and array access --------------------------------------------------------
    double valueAt(std::size_t i) const;   // by the format's reading rule
    void storeAt(std::size_t i, double v); // truncated and saturated
    HResult getElement(std::span<const std::int32_t> coords, Value& out) const;
    HResult setElement(std::span<const std::int32_t> coords, const Value& v);
    // One-dimensional array of all elements; kFail for formats without an array type.
    HResult getRawData(NdArray& out) const;
    // Accepts a one-dimensional array of exactly elementCount elements whose element type has
    // the representation of the format, or converts a numeric array value by value.
    HResult setRawData(const NdArray& in);
    // Whole data, or frame acc (1-based) of the last dimension.
    HResult getDataAsArray(NdArray& out, std::optional<std::int32_t> accumulation = std::nullopt) const;
    // The same without copying: element type, sizes and the elements in the buffer.
    struct ArrayView {
        VType elemType = VType::Empty;
        std::vector<std::int32_t> dims;
        const std::byte* bytes = nullptr;
        std::size_t size = 0;
    };
    HResult dataArrayView(ArrayView& out, std::optional<std::int32_t> accumulation = std::nullopt) const;
    HResult getDataBinned(std::int32_t xBin, std::int32_t yBin, NdArray& out) const;
    // accumulation 1.. or -1 for every frame.
    HResult getSubRegionAsArray(std::int32_t xStart, std::int32_t xSize, std::int32_t yStart,
                                std::int32_t ySize, std::int32_t xBin, std::int32_t yBin,
                                std::optional<std::int32_t> accumulation, NdArray& out) const;
    HResult getSubRegionAsDataObject(std::int32_t xStart, std::int32_t xSize, std::int32_t yStart,
                                     std::int32_t ySize, std::int32_t xBin, std::int32_t yBin,
                                     std::unique_ptr<DataObject>& out) const;
    HResult getBinnedAsDataObject(std::int32_t xBin, std::int32_t yBin,
                                  std::unique_ptr<DataObject>& out) const;
    std::unique_ptr<DataObject> makeCopy() const;   // axes are copied, not shared
    std::unique_ptr<DataObject> makeMirror() const; // shape and properties only
    HResult convertToDouble();
    HResult flipX();
    HResult makeFakeData();

    // ---- axes and properties -------------------------------------------------------------
    // The axis of a dimension (1..numDims), made on first request; null outside the range.
    std::shared_ptr<Axis> getAxis(std::int32_t which) const;
    HResult setAxis(std::int32_t which, std::shared_ptr<Axis> axis);
    void copyXAxisFrom(const DataObject& source);
    HResult setPropertyValue(std::int32_t property, const Value& v);
    Value getPropertyValue(std::int32_t property);
    // Enumeration of the stored properties: false (and property 0) after the last one.
    bool firstProperty(std::int32_t& property, Value& v);
    bool nextProperty(std::int32_t& property, Value& v);
    const std::map<std::int32_t, Value>& storedProperties() const { return properties_; }
    // Text of a units value; the COM layer installs the unit converter's names.
    using UnitsNamer = std::string (*)(std::int32_t units);
    static void setUnitsNamer(UnitsNamer n);

    // ---- arithmetic and statistics -------------------------------------------------------
    HResult doOperation(Operation op, const Operand& operand1,
                        const Operand& operand2 = Operand{Value::missing()});
    HResult commitOperation();
    HResult performAnalysis(std::int32_t op, double& result);
    bool isCompatible(const DataObject& operand) const; // format and shape
    bool canInterpolate(const DataObject& operand) const;

    // ---- accumulation, append and glue ---------------------------------------------------
    HResult setAppendMode(std::int32_t mode);
    std::int32_t currentDataPointIndex() const;
    void setCurrentDataPointIndex(std::int32_t v) { currentPoint_ = v; }
    HResult getCurrentIndexByDimension(std::int32_t dim, std::int32_t& out) const;
    std::int32_t accumulationIndex() const;
    std::int32_t accumulationCount() const;
    std::int32_t currentAccumulationIndex() const;
    HResult appendDataPoint(const Value& v);
    HResult appendDataObject(const DataObject& other);
    HResult glueDataObject(const DataObject& other, std::int32_t mode, std::optional<std::int32_t> overlap);
    HResult onAbort();
    bool isIncomplete() const;

    // ---- files ---------------------------------------------------------------------------
    // Save and load through the data-file reader and writer. On failure the text of the
    // error is left in *error, the function that failed ("CZQDataIO::WriteToFile", or
    // "CZQDataObject::Save" for a refused request) in *function, and nothing of the object
    // changes (load).
    HResult save(const std::string& fileName, std::string* error = nullptr, std::string* function = nullptr);
    HResult load(const std::string& fileName, std::string* error = nullptr, std::string* function = nullptr);
    static std::string buildSaveFileName(const std::string& fileName, const std::string& description);
    std::string dump();

private:
    friend class DataObjectOps;
    bool stacked() const;
    std::size_t frameSize() const;
    std::size_t stackOffset() const;
    void setFull();
    HResult applyConstant(Operation op, const Value& c);
    HResult applyObject(Operation op, const DataObject& other);
    HResult interpolate(Operation op, const DataObject& other);
    HResult boxcar(const Value& w);
    HResult appendPointWith(double v, bool glue);
    void rollOver();
    bool cosmicActive() const;
    void cosmicRemoval(std::vector<double>& incoming);
    HResult appendImage(const DataObject& image);
    std::vector<std::int32_t> baseDims() const; // sizes without the stacked dimension

    mutable std::map<std::int32_t, std::shared_ptr<Axis>> axes_;
    AxisFactory axisFactory_;
    std::int32_t fileType_ = 2;
    DataFormat format_ = DataFormat::Undefined;
    std::int32_t appendMode_ = 3;
    std::map<std::int32_t, Value> properties_;
    std::optional<std::int32_t> propertyCursor_;
    bool cursorAtEnd_ = false;
    std::vector<std::byte> buffer_;
    std::string description_ = "No Description Available";
    bool statsValid_ = false;
    double sum_ = 0, sumSq_ = 0, min_ = 0, max_ = 0, avg_ = 0, stdDev_ = 0;
    std::vector<std::int32_t> dims_, offsets_, appendPos_;
    std::size_t count_ = 0, elemSize_ = 0;
    std::int32_t signalIndex_ = 0;
    std::int32_t currentPoint_ = 0;
    std::size_t rangeStart_ = 0, rangeEnd_ = 0;
    std::int32_t numAccumulations_ = 1;
    std::int32_t accumulationIndex_ = 1;
    std::int32_t cycle_ = 1;
    bool flippedX_ = false;
};

// Natural cubic spline (second derivatives 0 at both ends) through ascending x.
class NaturalSpline {
public:
    // Refuses fewer than 2 points, differing lengths, non-finite or repeated x (false).
    // Descending x are accepted and reversed.
    bool build(std::vector<double> x, std::vector<double> y);
    double operator()(double x) const;
    const std::vector<double>& secondDerivatives() const { return y2_; }

private:
    std::vector<double> x_, y_, y2_;
};

} // namespace qor::data
