// Basic types of the data objects: status codes, element formats, enumerations and the
// small value type that carries constants and item properties without any COM type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qor::data {

// Status codes; the values are those of the COM runtime, so the COM layer passes them on.
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005u);
inline constexpr HResult kOverflow = static_cast<HResult>(0x8002000Au);
inline constexpr bool failed(HResult hr) {
    return hr < 0;
}

// zqDataObjectDataFormat
enum class DataFormat : std::int32_t {
    Undefined = 0,
    Int8 = 1,
    UInt = 2,
    Int16 = 3,
    UInt16 = 4,
    Int32 = 5,
    UInt32 = 6,
    Float = 7,
    Double = 8,
    LongDouble = 9,
};
inline constexpr DataFormat kAllFormats[] = {DataFormat::Int8,   DataFormat::UInt,   DataFormat::Int16,
                                             DataFormat::UInt16, DataFormat::Int32,  DataFormat::UInt32,
                                             DataFormat::Float,  DataFormat::Double, DataFormat::LongDouble};
const char* formatName(DataFormat f);
bool isValidFormat(std::int32_t f);

// zqAppendDataMode
enum class AppendMode : std::int32_t { Avg = 1, Sum = 2, Replace = 3, Stacked = 4 };
// zqOperation
enum class Operation : std::int32_t {
    Undefined = 0,
    Add = 1,
    Subtract = 2,
    Multiply = 3,
    Divide = 4,
    CosmicRemovalSingle = 5,
    CosmicRemovalMultiple = 6,
    BoxcarAverage = 7,
};
// zqAnalysisOperation
enum class Analysis : std::int32_t { StdDev = 1, Avg = 2, Min = 3, Max = 4, Sum = 5, SumSqrs = 6 };
// zqGlueDataMode
enum class GlueMode : std::int32_t { Simple = 0, Average = 1, Offset = 2 };
// zqSupportedFileType
enum class FileKind : std::int32_t { TabDelimited = 1, Spc = 2, SpcAsBlob = 3 };

// zqDataItemProperty values the data object interprets itself.
namespace prop {
inline constexpr std::int32_t Undefined = 0;
inline constexpr std::int32_t XAxisLabel = 3, XAxisUnitsVal = 4, XAxisUnitsString = 5;
inline constexpr std::int32_t YAxisLabel = 6, YAxisUnitsVal = 7, YAxisUnitsString = 8;
inline constexpr std::int32_t ZAxisLabel = 9, ZAxisUnitsVal = 10, ZAxisUnitsString = 11;
inline constexpr std::int32_t TAxisLabel = 12, TAxisUnitsVal = 13, TAxisUnitsString = 14;
inline constexpr std::int32_t SourceName = 15;
inline constexpr std::int32_t CosmicEnabled = 16, CosmicMethod = 17, CosmicParameter1 = 18,
                              CosmicParameter2 = 19;
inline constexpr std::int32_t FlippedX = 24;
} // namespace prop

// Element types of arrays and values, numbered as the VARIANT types they stand for.
enum class VType : std::uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    Bstr = 8,
    Error = 10, // a missing optional argument
    Bool = 11,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
    Other = 0xFFF, // any type the data objects cannot read as a number (objects, arrays...)
};

// A scalar constant or property value: what the data objects need of a VARIANT.
struct Value {
    VType type = VType::Empty;
    double num = 0;   // numeric types and Bool (true = -1)
    std::string text; // Bstr, UTF-8
    // Any other value (an array, an object) kept as its owner layer made it: the COM layer puts a
    // VARIANT here so that item properties come back unchanged.
    std::shared_ptr<const void> opaque;

    Value() = default;
    Value(VType t, double n, std::string s = {}, std::shared_ptr<const void> o = {})
        : type(t), num(n), text(std::move(s)), opaque(std::move(o)) {}

    static Value missing() { return {VType::Error, 0, {}}; }
    static Value i4(std::int32_t v) { return {VType::I4, double(v), {}}; }
    static Value ui1(std::uint8_t v) { return {VType::UI1, double(v), {}}; }
    static Value i2(std::int16_t v) { return {VType::I2, double(v), {}}; }
    static Value ui2(std::uint16_t v) { return {VType::UI2, double(v), {}}; }
    static Value r4(float v) { return {VType::R4, double(v), {}}; }
    static Value r8(double v) { return {VType::R8, v, {}}; }
    static Value boolean(bool v) { return {VType::Bool, v ? -1.0 : 0.0, {}}; }
    static Value str(std::string s) { return {VType::Bstr, 0, std::move(s)}; }
    bool isMissing() const { return type == VType::Error; }
    bool isEmpty() const { return type == VType::Empty; }
    bool operator==(const Value&) const = default;
};

// VARIANT-style conversion with the OLE rules: doubles become integers by rounding half to
// even, values out of the target's range overflow, texts are parsed with '.' as the decimal
// mark. Returns the failure code (kTypeMismatch, kOverflow) when the value cannot convert.
HResult changeType(const Value& in, VType target, Value& out);
// Number held by a value (after a successful changeType to a numeric type).
inline double number(const Value& v) {
    return v.num;
}

} // namespace qor::data
