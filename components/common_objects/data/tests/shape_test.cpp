// Shape, formats and coordinates of the data object.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

// Exercises how a data object takes its shape: defaults, element sizes, append modes, coordinates
// and the refusal of bad shapes. Initialize is the way in, taking a format, the dimensions and
// optionally an append mode with an accumulation count. A refused call must leave the earlier
// shape and data in place. Dimension numbers and coordinates count from one, while flat indexes
// count from zero.
TEST(DataShape, NewObjectDefaults) {
    DataObject d;
    EXPECT_EQ(d.numDims(), 0);
    EXPECT_EQ(d.format(), DataFormat::Undefined);
    EXPECT_EQ(d.appendMode(), 3);
    EXPECT_EQ(d.numAccumulations(), 1);
    EXPECT_EQ(d.currentAccumulationIndex(), 1);
    EXPECT_EQ(d.cycle(), 1);
    EXPECT_EQ(d.description(), "No Description Available");
}

TEST(DataShape, BytesAndArrayTypePerFormat) {
    struct Row {
        DataFormat f;
        std::size_t bytes;
        VType array;
    } rows[] = {{DataFormat::Int8, 1, VType::UI1},        {DataFormat::UInt, 4, VType::Empty},
                {DataFormat::Int16, 2, VType::UI2},       {DataFormat::UInt16, 2, VType::UI2},
                {DataFormat::Int32, 4, VType::I4},        {DataFormat::UInt32, 4, VType::I4},
                {DataFormat::Float, 4, VType::R4},        {DataFormat::Double, 8, VType::R8},
                {DataFormat::LongDouble, 8, VType::Empty}};
    // The shape 10 by 3 gives 30 elements, hence 30 times the element size. Int16 shares the
    // unsigned array type of UInt16 and UInt32 the signed one of Int32, so the array type alone
    // does not tell the format.
    for (auto& r : rows) {
        DataObject d;
        std::int32_t dims[] = {10, 3};
        ASSERT_EQ(d.initialize(r.f, dims), kOk) << formatName(r.f);
        EXPECT_EQ(d.bytesPerElement(), r.bytes) << formatName(r.f);
        EXPECT_EQ(d.totalBytes(), 30 * r.bytes) << formatName(r.f);
        EXPECT_EQ(arrayTypeForFormat(r.f), r.array) << formatName(r.f);
    }
}

TEST(DataShape, StackedModeAddsAFrameDimension) {
    DataObject d;
    std::int32_t dims[] = {1024};
    // Mode 4 with five accumulations turns {1024} into {1024, 5}; with a single one no dimension
    // is added.
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 4, 5), kOk);
    EXPECT_EQ(d.numDims(), 2);
    EXPECT_EQ(d.dims(), (std::vector<std::int32_t>{1024, 5}));
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 4, 1), kOk);
    EXPECT_EQ(d.numDims(), 1);
}

TEST(DataShape, ModeAndCountChangeOnlyTogether) {
    DataObject d;
    std::int32_t dims[] = {8};
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 1, 4), kOk);
    // The count is absent, so the new mode 2 is ignored as well and the earlier pair of 1 and 4
    // stays, though the call succeeds.
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 2, std::nullopt), kOk);
    EXPECT_EQ(d.appendMode(), 1);
    EXPECT_EQ(d.numAccumulations(), 4);
}

TEST(DataShape, AppendCursorStartsFullOnlyInReplaceMode) {
    DataObject d;
    std::int32_t dims[] = {8, 2};
    std::int32_t i = -1;
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 3, 1), kOk);
    d.getCurrentIndexByDimension(2, i);
    // In mode 3 the cursor starts at the extent of dimension 2, as if the data were complete; in
    // mode 2 it starts at 0.
    EXPECT_EQ(i, 2);
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 2, 1), kOk);
    d.getCurrentIndexByDimension(2, i);
    EXPECT_EQ(i, 0);
}

TEST(DataShape, DimensionNumbersOutsideTheShapeAreRefused) {
    auto d = make(DataFormat::Int16, {}, {10, 4});
    std::int32_t v = 0;
    EXPECT_EQ(d->getDimension(2, v), kOk);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(d->getDimension(3, v), kInvalidArg);
    EXPECT_EQ(d->getDimension(0, v), kInvalidArg);
    // The same range check guards offsets: 3 is past the two dimensions, and 0 is below the first.
    EXPECT_EQ(d->setOffset(3, 5), kInvalidArg);
    EXPECT_EQ(d->getOffset(0, v), kInvalidArg);
}

TEST(DataShape, CoordinatesAreOneBasedWithDimensionOneFastest) {
    auto d = make(DataFormat::Int16, {}, {10, 4});
    std::int32_t c[] = {2, 3};
    // (2 - 1) + (3 - 1) * 10 = 21.
    EXPECT_EQ(d->flatIndex(c), 21u);
    // Four and more dimensions address their own elements (element 0 is not overwritten).
    auto e = make(DataFormat::Int32, {}, {2, 3, 4, 5});
    std::int32_t c4[] = {2, 3, 4, 5};
    // The last element of 2 * 3 * 4 * 5 = 120: 1 + 2 * 2 + 3 * 6 + 4 * 24 = 119.
    EXPECT_EQ(e->flatIndex(c4), 119u);
    ASSERT_EQ(e->setElement(c4, Value::i4(7)), kOk);
    EXPECT_EQ(e->valueAt(119), 7);
    EXPECT_EQ(e->valueAt(0), 0);
}

TEST(DataShape, BadShapesAreRefusedAndKeepTheOldShape) {
    auto d = make(DataFormat::Int32, {1, 2, 3});
    struct Case {
        std::int32_t format;
        std::vector<std::int32_t> dims;
        HResult hr;
    } cases[] = {{5, {0}, kInvalidArg},  {5, {-3}, kInvalidArg}, {0, {4}, kInvalidArg},
                 {10, {4}, kInvalidArg}, {5, {}, kInvalidArg},   {5, {65536, 65536, 2}, kOutOfMemory}};
    // The last case asks for 2^33 elements, a product that would wrap to 0 in 32 bits, and is
    // refused as out of memory. Formats 0 and 10 are refused even with a good shape.
    for (auto& c : cases) {
        EXPECT_EQ(d->initialize(DataFormat(c.format), c.dims), c.hr);
        EXPECT_EQ(values(*d), (std::vector<double>{1, 2, 3}));
    }
}

TEST(DataShape, ClearKeepsShapeAndZeroesData) {
    auto d = make(DataFormat::Float, {1, 2, 3});
    d->setDescription("dark");
    // Clear resets the elements only; the description and the dimensions survive, so the object
    // can be filled again without another initialize.
    d->clear();
    EXPECT_EQ(values(*d), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(d->description(), "dark");
    EXPECT_EQ(d->numDims(), 1);
}
