// Element and array access of the data object.
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

// Stores one value per format and reads it back, checking both the variant type that is reported
// and the number. Formats without a variant type of their own come back in another one: 16-bit
// counts widen to I4 so that 65535 stays positive, and LongDouble is handed out as R8.
TEST(DataAccess, GetElementTypesAndValuesPerFormat) {
    struct Row {
        DataFormat f;
        double stored;
        VType type;
        double got;
    } rows[] = {{DataFormat::Int8, 255, VType::UI1, 255},
                {DataFormat::Int16, 65535, VType::I4, 65535}, // the unsigned 16-bit value
                {DataFormat::UInt16, 65535, VType::I4, 65535},
                {DataFormat::Int32, -5, VType::I4, -5},
                {DataFormat::UInt32, 4294967295.0, VType::I4, -1}, // bits of a VT_I4
                {DataFormat::UInt, 7, VType::I4, 7},
                {DataFormat::Float, 1.5, VType::R4, 1.5},
                {DataFormat::Double, 0.1, VType::R8, 0.1},
                {DataFormat::LongDouble, 0.1, VType::R8, 0.1}};
    for (auto& r : rows) {
        auto d = make(r.f, {r.stored});
        Value v;
        // Element indices count from 1, so this is the first and sole element.
        std::int32_t c[] = {1};
        ASSERT_EQ(d->getElement(c, v), kOk);
        EXPECT_EQ(v.type, r.type) << formatName(r.f);
        EXPECT_EQ(v.num, r.got) << formatName(r.f);
    }
}

// Each row writes one value into an element holding 0. On refusal the expected stored value is
// that same 0, which shows that a failed conversion does not touch the element. Int16 accepts
// 40000 because its range is treated as 0 to 65535. UInt32 takes -1 as the bit pattern 4294967295,
// whereas the narrower Int8 refuses a negative value with an overflow.
TEST(DataAccess, SetElementConvertsLikeVariants) {
    struct Row {
        DataFormat f;
        Value in;
        HResult hr;
        double stored;
    } rows[] = {
        {DataFormat::Int32, Value::r8(2.7), kOk, 3}, // rounds
        {DataFormat::Int32, Value::r8(2.5), kOk, 2}, // half to even
        {DataFormat::Int16, Value::i4(40000), kOk, 40000},
        {DataFormat::UInt16, Value::i4(70000), kOverflow, 0},
        {DataFormat::Int8, Value::i4(-1), kOverflow, 0},
        {DataFormat::Float, Value::str("2.25"), kOk, 2.25},
        {DataFormat::Double, Value::str("abc"), kTypeMismatch, 0}, // refused, not stored as junk
        {DataFormat::UInt32, Value::i4(-1), kOk, 4294967295.0},
    };
    for (auto& r : rows) {
        auto d = make(r.f, {0});
        std::int32_t c[] = {1};
        EXPECT_EQ(d->setElement(c, r.in), r.hr) << formatName(r.f);
        EXPECT_EQ(d->valueAt(0), r.stored) << formatName(r.f);
    }
    auto d = make(DataFormat::Int32, {0, 0});
    // With two elements the valid indices are 1 and 2, so these lie just outside either end. The
    // loop binds by reference to keep the length of each one-index array, which a copy would lose
    // by decaying to a pointer.
    std::int32_t bad[][1] = {{0}, {3}};
    for (auto& c : bad)
        EXPECT_EQ(d->setElement(c, Value::i4(1)), kInvalidArg);
    // Two indices for a one-dimensional object are refused even though each would be in range
    // alone.
    std::int32_t two[] = {1, 1};
    EXPECT_EQ(d->setElement(two, Value::i4(1)), kInvalidArg);
}

// Raw bytes are taken over without conversion, so the array's element type has to match the
// format's storage. Signedness may differ for 16-bit data, but equal width is not enough: I8 and
// Double both use 8 bytes and are still refused.
TEST(DataAccess, SetRawDataAcceptsOnlyTheSameRepresentation) {
    auto arrayOf = [](VType t, std::size_t n) {
        NdArray a;
        a.elemType = t;
        a.dims = {std::int32_t(n)};
        // The buffer has exactly the size its type and length call for, so a refusal in the table
        // comes from the type and not from a short buffer.
        a.bytes.assign(n * bytesForVType(t), std::byte{1});
        return a;
    };
    struct Row {
        DataFormat f;
        VType t;
        bool accepted;
    } rows[] = {
        {DataFormat::Int16, VType::UI2, true},     {DataFormat::UInt16, VType::I2, true},
        {DataFormat::Float, VType::I4, false},     {DataFormat::Double, VType::I4, false},
        {DataFormat::Int32, VType::R8, false}, // the old mask let these raw bytes in
        {DataFormat::UInt32, VType::R8, false},    {DataFormat::Float, VType::R8, false},
        {DataFormat::Double, VType::I8, false},    {DataFormat::Double, VType::UI8, false},
        {DataFormat::Int8, VType::UI1, true},      {DataFormat::Int8, VType::I4, false},
        {DataFormat::Int32, VType::I4, true},      {DataFormat::UInt32, VType::I4, true},
        {DataFormat::Float, VType::R4, true},      {DataFormat::Double, VType::R8, true},
        {DataFormat::LongDouble, VType::R8, true},
    };
    for (auto& r : rows) {
        auto d = make(r.f, {9, 9, 9});
        HResult hr = d->setRawData(arrayOf(r.t, 3));
        EXPECT_EQ(hr == kOk, r.accepted) << formatName(r.f) << " " << int(r.t);
        if (!r.accepted) {
            // A refused array must leave the old contents complete, with no partial overwrite.
            EXPECT_EQ(values(*d), (std::vector<double>{9, 9, 9}));
        }
    }
    auto d = make(DataFormat::Int32, {0, 0, 0});
    // The type is right in the next two calls; first the length is one element too many, then the
    // three elements are declared as two-dimensional.
    EXPECT_EQ(d->setRawData(arrayOf(VType::I4, 4)), kInvalidArg);
    NdArray twoD = arrayOf(VType::I4, 3);
    twoD.dims = {3, 1};
    EXPECT_EQ(d->setRawData(twoD), kInvalidArg);
    ASSERT_EQ(d->setRawData(arrayOf(VType::I4, 3)), kOk);
    // Loading a whole array counts as filling the object: the cursor stands at 3, past the last
    // point, and the object is no longer incomplete.
    std::int32_t cursor = 0;
    d->getCurrentIndexByDimension(1, cursor);
    EXPECT_EQ(cursor, 3);
    EXPECT_FALSE(d->isIncomplete());
}

// Mode 4 with three accumulations stacks three 100-point frames into 300 elements. Each element
// holds its own flat index, so a slice shows where it was cut: slice 2 counts from 1 and must run
// from 100 to 199. Without a slice number the array carries the frames as a second dimension.
TEST(DataAccess, ArraysOfStackedObjectsAndTheirSlices) {
    DataObject d;
    std::int32_t dims[] = {100};
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 4, 3), kOk);
    for (std::size_t i = 0; i < 300; ++i)
        d.storeAt(i, double(i));
    NdArray a;
    ASSERT_EQ(d.getDataAsArray(a, 2), kOk);
    ASSERT_EQ(a.dims, (std::vector<std::int32_t>{100}));
    EXPECT_EQ(a.at(0), 100);
    EXPECT_EQ(a.at(99), 199);
    ASSERT_EQ(d.getDataAsArray(a), kOk);
    EXPECT_EQ(a.dims, (std::vector<std::int32_t>{100, 3}));
    // Slices run from 1 to 3 here, so 4 is out of range.
    EXPECT_EQ(d.getDataAsArray(a, 4), kInvalidArg);
    auto one = make(DataFormat::Int32, {1, 2});
    EXPECT_EQ(one->getDataAsArray(a, 2), kInvalidArg); // no dimension to slice
    // UInt has no array form; both array getters answer kFail, which sets this apart from the
    // kInvalidArg of a bad slice.
    auto noArray = make(DataFormat::UInt, {1, 2});
    EXPECT_EQ(noArray->getDataAsArray(a), kFail);
    EXPECT_EQ(noArray->getRawData(a), kFail);
}

TEST(DataAccess, BinningSumsWithoutWrapping) {
    auto d = make(DataFormat::Int32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    NdArray a;
    ASSERT_EQ(d->getDataBinned(4, 1, a), kOk);
    // Four points per bin gives 1+2+3+4 = 10 and 5+6+7+8 = 26; the last two points do not fill a
    // bin and are dropped.
    EXPECT_EQ(arrayValues(a), (std::vector<double>{10, 26}));
    // 16-bit counts above 32767 sum as unsigned values and saturate instead of wrapping.
    auto img = make(DataFormat::UInt16, {40000, 60000, 40000, 10000}, {2, 2});
    ASSERT_EQ(img->getDataBinned(1, 2, a), kOk);
    // The two rows are added column by column: 40000 + 40000 = 80000 and 60000 + 10000 = 70000,
    // both clipped to 65535.
    EXPECT_EQ(arrayValues(a), (std::vector<double>{65535, 65535}));
    ASSERT_EQ(img->getDataBinned(1, 1, a), kOk);
    // With a row factor of 1 the result is the first row alone, not the whole image.
    EXPECT_EQ(arrayValues(a), (std::vector<double>{40000, 60000}));
    // The refused factors are three rows where the image has two, a zero, and 2 x 2, which would
    // leave a single element.
    EXPECT_EQ(img->getDataBinned(1, 3, a), kInvalidArg);
    EXPECT_EQ(img->getDataBinned(0, 1, a), kInvalidArg);
    EXPECT_EQ(img->getDataBinned(2, 2, a), kInvalidArg);
}

// The arguments are first column, column count, first row, row count, column bin, row bin and
// slice, with positions counted from 1. Four points from the first, binned by two, give 1+2 = 3
// and 3+4 = 7.
TEST(DataAccess, SubRegions) {
    auto d = make(DataFormat::Int16, {1, 2, 3, 4, 5, 6});
    NdArray a;
    ASSERT_EQ(d->getSubRegionAsArray(1, 4, 1, 1, 2, 1, 1, a), kOk);
    EXPECT_EQ(arrayValues(a), (std::vector<double>{3, 7}));
    // A spectrum has one row, so starting at row 2 fails; the next call would need points 4 to 7
    // of six, and the last asks for a bin of two from a region one point wide.
    EXPECT_EQ(d->getSubRegionAsArray(1, 4, 2, 1, 2, 1, 1, a), kInvalidArg);
    EXPECT_EQ(d->getSubRegionAsArray(4, 4, 1, 1, 1, 1, 1, a), kInvalidArg);
    EXPECT_EQ(d->getSubRegionAsArray(1, 1, 1, 1, 2, 1, 1, a), kInvalidArg);
    // A 4 x 3 image, region columns 2..3, rows 2..3, binned 2 x 2 into one element.
    auto img = make(DataFormat::Float, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}, {4, 3});
    ASSERT_EQ(img->getSubRegionAsArray(2, 2, 2, 2, 2, 2, 1, a), kOk);
    EXPECT_EQ(arrayValues(a), (std::vector<double>{11 + 12 + 21 + 22}));
    std::unique_ptr<DataObject> sub;
    // Three columns from column 2 and two rows from row 2, unbinned. The new object remembers
    // where it was cut: the offsets below are the one-based start positions.
    ASSERT_EQ(img->getSubRegionAsDataObject(2, 3, 2, 2, 1, 1, sub), kOk);
    EXPECT_EQ(sub->dims(), (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(values(*sub), (std::vector<double>{11, 12, 13, 21, 22, 23}));
    std::int32_t off = 0;
    sub->getOffset(1, off);
    EXPECT_EQ(off, 2);
    sub->getOffset(2, off);
    EXPECT_EQ(off, 2);
    ASSERT_EQ(img->getBinnedAsDataObject(2, 3, sub), kOk); // rows bin to one: a spectrum
    EXPECT_EQ(sub->dims(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(values(*sub), (std::vector<double>{0 + 1 + 10 + 11 + 20 + 21, 2 + 3 + 12 + 13 + 22 + 23}));
}

// The second dimension of a stack counts frames, not rows. Slice -1 asks for all frames at once,
// each binned on its own: 0+1 and 2+3 from the first, 4+5 and 6+7 from the second.
TEST(DataAccess, StackedSubRegionsRefuseRowBinning) {
    DataObject d;
    std::int32_t dims[] = {4};
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 4, 2), kOk);
    for (std::size_t i = 0; i < 8; ++i)
        d.storeAt(i, double(i));
    NdArray a;
    ASSERT_EQ(d.getSubRegionAsArray(1, 4, 1, 1, 2, 1, -1, a), kOk);
    EXPECT_EQ(a.dims, (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(arrayValues(a), (std::vector<double>{1, 5, 9, 13}));
    EXPECT_EQ(d.getSubRegionAsArray(1, 4, 1, 2, 1, 2, -1, a), kInvalidArg); // would mix frames
}

// The elements are squares, so a sum across frames could not be mistaken for a sum along a frame.
// Binning by two uses the first frame 0, 1, 4, 9 and gives 1 and 13.
TEST(DataAccess, BinningAStackBinsTheFirstFrameAndNeverSumsFrames) {
    DataObject d;
    std::int32_t dims[] = {4};
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 4, 3), kOk);
    for (std::size_t i = 0; i < 12; ++i)
        d.storeAt(i, double(i * i));
    NdArray a;
    EXPECT_EQ(d.getDataBinned(1, 2, a), kInvalidArg); // rows of a stack are frames
    EXPECT_EQ(d.getDataBinned(1, 3, a), kInvalidArg);
    ASSERT_EQ(d.getDataBinned(1, 1, a), kOk);
    EXPECT_EQ(arrayValues(a), (std::vector<double>{0, 1, 4, 9}));
    ASSERT_EQ(d.getDataBinned(2, 1, a), kOk);
    EXPECT_EQ(arrayValues(a), (std::vector<double>{1, 13}));
}

TEST(DataAccess, ConvertToDoubleKeepsEveryFormatsValues) {
    struct Row {
        DataFormat f;
        std::vector<double> v;
    } rows[] = {{DataFormat::Int8, {0, 200, 255}},
                {DataFormat::UInt, {0, 7, 4000000000.0}},
                {DataFormat::Int16, {0, 40000, 65535}},
                {DataFormat::UInt16, {1, 40000, 65535}},
                {DataFormat::Int32, {-7, 0, 2000000000}},
                {DataFormat::UInt32, {0, 3000000000.0, 5}},
                {DataFormat::Float, {1.5, -2.25, 1048576.5}},
                {DataFormat::Double, {0.1, 0.2, 0.3}},
                {DataFormat::LongDouble, {0.1, -1, 1e300}}};
    for (auto& r : rows) {
        auto d = make(r.f, r.v);
        ASSERT_EQ(d->convertToDouble(), kOk);
        EXPECT_EQ(d->format(), DataFormat::Double);
        EXPECT_EQ(values(*d), r.v) << formatName(r.f);
    }
}

// Data and X axis are reversed together, so each value keeps its X position: the 3 that sat at X 2
// is now first, and so is the 2 on the axis.
TEST(DataAccess, FlipXReversesRowsAndTheAxis) {
    auto d = make(DataFormat::Int32, {1, 2, 3});
    ASSERT_EQ(d->flipX(), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(d->getAxis(1)->values(), (std::vector<double>{2, 1, 0}));
    EXPECT_TRUE(d->flippedX());
    auto img = make(DataFormat::UInt16, {1, 2, 3, 4, 5, 6}, {3, 2});
    img->flipX();
    EXPECT_EQ(values(*img), (std::vector<double>{3, 2, 1, 6, 5, 4}));
    // Deeper objects reverse every row too, so data and X axis stay consistent.
    auto cube = make(DataFormat::Float, {1, 2, 3, 4}, {2, 1, 2});
    cube->flipX();
    EXPECT_EQ(values(*cube), (std::vector<double>{2, 1, 4, 3}));
}

TEST(DataAccess, CopiesOwnTheirAxes) {
    auto d = make(DataFormat::Float, {1, 2, 3});
    d->setDescription("raman");
    d->setSignalIndex(4);
    d->getAxis(1)->setLabel("Raman shift");
    auto c = d->makeCopy();
    EXPECT_EQ(values(*c), values(*d));
    EXPECT_EQ(c->description(), "raman");
    EXPECT_EQ(c->signalIndex(), 4);
    EXPECT_EQ(c->getAxis(1)->label(), "Raman shift");
    // Flipping rewrites the copy's axis in place; if the two objects shared one axis, the check
    // below would see the original's reversed as well.
    c->flipX();
    EXPECT_EQ(d->getAxis(1)->values(), (std::vector<double>{0, 1, 2})); // the original's axis is untouched
    EXPECT_NE(c->getAxis(1), d->getAxis(1));
    // A mirror has the element count of its source but starts with zeros and the default
    // description.
    auto m = d->makeMirror();
    EXPECT_EQ(values(*m), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(m->description(), "No Description Available");
}

// Walks the elements of both frames, not just the first 50, because a frame left at zero would
// fall below the lower bound of 1000.
TEST(DataAccess, FakeDataFillsEveryFrame) {
    DataObject d;
    std::int32_t dims[] = {50};
    ASSERT_EQ(d.initialize(DataFormat::UInt16, dims, 4, 2), kOk);
    ASSERT_EQ(d.makeFakeData(), kOk);
    for (std::size_t i = 0; i < d.elementCount(); ++i) {
        EXPECT_GE(d.valueAt(i), 1000);
        EXPECT_LE(d.valueAt(i), 25000);
    }
    EXPECT_FALSE(d.isIncomplete());
}
