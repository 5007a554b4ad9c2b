/*
 * Pins down how Matrix lays out, converts, resizes and labels its data. Most cases start from
 * map3, which fills a three-dimensional float matrix with each element's own flat index, so an
 * expected value also tells where it was stored. Later cases cover axis variants, growth by rows,
 * refused shapes and copying.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qor/data/matrix.h"

using namespace qor::data;

namespace {
Matrix map3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    Matrix m;
    const std::uint32_t s[] = {a, b, c};
    EXPECT_TRUE(m.setSize(s, ElementType::Float));
    // For shape (2, 3, 4) the steps are 12, 4 and 1, so element (1, 2, 3) holds 12 + 8 + 3 = 23.
    for (std::size_t i = 0; i < m.elementCount(); ++i)
        m.floats()[i] = static_cast<float>(i);
    return m;
}
} // namespace

TEST(Matrix, LastDimensionIsContiguousAndVectorsRunInMemoryOrder) {
    Matrix m = map3(2, 3, 4);
    ASSERT_EQ(m.vectorCount(), 6u);
    const void* p = nullptr;
    std::size_t n = 0;
    // The 2 * 3 leading positions give six vectors; the last, number 5, starts at 5 * 4 = 20, and
    // 6 is one past the end.
    ASSERT_TRUE(m.vector(5, ElementType::Float, p, n));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(p, m.floats() + 20); // own storage, no copy
    EXPECT_FALSE(m.vector(6, ElementType::Float, p, n));
}

TEST(Matrix, VectorsAlongOtherAxesEnumerateTheRemainingDimensionsRowMajor) {
    Matrix m = map3(2, 3, 4);
    // along axis 1: vector index enumerates (d0, d2) with d2 fastest
    struct Case {
        int dim;
        std::size_t index;
        std::vector<float> want;
    };
    // Each first value is the start offset and the gaps are the axis step: 4 along axis 1 and 12
    // along axis 0. Negative axes count from the back, so -3 is axis 0 and -2 is axis 1.
    const Case cases[] = {
        {1, 0, {0, 4, 8}}, {1, 5, {13, 17, 21}}, // d0 = 1, d2 = 1
        {0, 7, {7, 19}},                         // d1 = 1, d2 = 3
        {-3, 0, {0, 12}},  {-2, 4, {12, 16, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.vectorFloats(c.index, c.dim), c.want) << c.dim << "/" << c.index;
    const float v[] = {-1, -2, -3};
    // This vector covers flat elements 13, 17 and 21, so the middle value must land in 17.
    EXPECT_EQ(m.setVector(5, v, 3, 0, ElementType::Float, 1), 3);
    EXPECT_EQ(m.vectorFloats(5, 1), std::vector<float>({-1, -2, -3}));
    EXPECT_EQ(m.floats()[17], -2.f);
}

TEST(Matrix, SetVectorStoresAtMostTheVectorLengthAndConvertsTypes) {
    Matrix m;
    const std::uint32_t s[] = {2, 4};
    ASSERT_TRUE(m.setSize(s, ElementType::Float));
    const double src[] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
    // Starting at offset 1 in a vector of four leaves room for three of the six values; the result
    // is the number stored, and element 0 keeps its zero.
    EXPECT_EQ(m.setVector(1, src, 6, 1, ElementType::Double), 3);
    EXPECT_EQ(m.vectorFloats(1), std::vector<float>({0, 1.5f, 2.5f, 3.5f}));
    // There are only vectors 0 and 1, so index 2 reports -1 rather than a count.
    EXPECT_EQ(m.setVector(2, src, 1, 0, ElementType::Double), -1);
    const void* p = nullptr;
    std::size_t n = 0;
    ASSERT_TRUE(m.vector(1, ElementType::Double, p, n));
    EXPECT_EQ(static_cast<const double*>(p)[3], 3.5);
    Matrix b;
    const std::uint32_t one[] = {3};
    ASSERT_TRUE(b.setSize(one, ElementType::Byte));
    // Storing into bytes clamps to 0..255 and rounds to nearest: -4 gives 0, 300.2 gives 255 and
    // 7.6 gives 8.
    const double bytesIn[] = {-4, 300.2, 7.6};
    b.setVector(0, bytesIn, 3, 0, ElementType::Double);
    EXPECT_EQ(b.bytes()[0], 0);
    EXPECT_EQ(b.bytes()[1], 255);
    EXPECT_EQ(b.bytes()[2], 8);
}

TEST(Matrix, AxesHaveVariantsRangesAndTables) {
    Matrix m = map3(2, 3, 5);
    auto* d = m.editAxis(-1, 0);
    d->name = "Spectr";
    d->unit = "nm";
    d->values = {500, 501, 502, 503, 504};
    auto* alt = m.editAxis(-1, 1);
    alt->name = "Spectr";
    alt->unit = "1/cm";
    // Five points from 100 to 140 are 10 apart, so index 2 of variant 1 must read 120, while
    // variant 0 still answers from its table.
    ASSERT_TRUE(m.setRange(-1, 100, 140, 1));
    EXPECT_EQ(m.variantCount(2), 2);
    double v = 0, a = 0, b = 0;
    ASSERT_TRUE(m.axisValue(-1, 2, v, 0));
    EXPECT_EQ(v, 502);
    ASSERT_TRUE(m.axisValue(-1, 2, v, 1));
    EXPECT_EQ(v, 120);
    ASSERT_TRUE(m.range(2, a, b, 0));
    EXPECT_EQ(a, 500);
    EXPECT_EQ(b, 504);
    EXPECT_EQ(m.axis(-1, 2), nullptr);
    // map axes default to their index
    ASSERT_TRUE(m.axisValue(-3, 1, v));
    EXPECT_EQ(v, 1);
    // value axis: minimum and maximum of the data
    m.floats()[7] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(m.range(3, a, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 29);
    std::size_t idx = 0;
    // The nearest point wins, so 502.7 goes to 503 at index 3. A position far outside the range
    // goes to the end point instead of failing.
    ASSERT_TRUE(m.findIndex(-1, 502.7, idx, v));
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(v, 503);
    ASSERT_TRUE(m.findIndex(-1, 9999, idx, v, 1));
    EXPECT_EQ(idx, 4u);
    EXPECT_EQ(m.resolveAxis(4), -1);
    EXPECT_EQ(m.resolveAxis(-4), -1);
}

TEST(Matrix, SetAxisValueMaterialisesTheTableFromTheRange) {
    Matrix m;
    const std::uint32_t s[] = {5};
    m.setSize(s, ElementType::Float);
    // Five points from 10 to 18 give 10, 12, 14, 16, 18; changing one must keep the other four as
    // explicit values.
    m.setRange(0, 10, 18);
    ASSERT_TRUE(m.setAxisValue(0, 1, 99));
    EXPECT_EQ(m.axis(0)->values, std::vector<double>({10, 99, 14, 16, 18}));
}

TEST(Matrix, GrowAndTrimFollowTheRowsWritten) {
    Matrix m;
    const std::uint32_t s[] = {0, 8};
    ASSERT_TRUE(m.setSize(s, ElementType::Float));
    for (int row = 0; row < 100; ++row) {
        // Room is added in blocks of 64 at rows 0 and 64, which gives 128 rows for the 100
        // written; trim then cuts back to the written ones.
        if (static_cast<std::uint32_t>(row) >= m.size(0)) {
            ASSERT_TRUE(m.grow(64));
        }
        std::vector<float> v(8, static_cast<float>(row));
        ASSERT_EQ(m.setVector(static_cast<std::size_t>(row), v.data(), 8, 0, ElementType::Float), 8);
    }
    EXPECT_EQ(m.size(0), 128u);
    EXPECT_EQ(m.rowsWritten(), 100u);
    m.trim();
    EXPECT_EQ(m.size(0), 100u);
    EXPECT_EQ(m.vectorFloats(99)[7], 99.f);
    // Row 99 held 99s, so dropping it and growing again shows that old contents do not come back.
    ASSERT_TRUE(m.grow(-1));
    EXPECT_EQ(m.size(0), 99u);
    EXPECT_EQ(m.elementCount(), 99u * 8u);
    ASSERT_TRUE(m.grow(1));
    EXPECT_EQ(m.vectorFloats(99), std::vector<float>(8, 0.f)); // a new row is empty
    EXPECT_EQ(m.vectorFloats(98)[0], 98.f);
}

TEST(Matrix, ChangingOnlyTheFirstDimensionKeepsValuesAndOtherAxes) {
    Matrix m = map3(2, 3, 4);
    m.editAxis(2)->unit = "nm";
    m.editAxis(0)->unit = "µm";
    // Going from 2 to 3 rows keeps the 24 old values in place, and flat element 24 is the first
    // new zero. Only the resized axis loses its unit.
    const std::uint32_t s[] = {3, 3, 4};
    ASSERT_TRUE(m.setSize(s, ElementType::Float));
    EXPECT_EQ(m.floats()[23], 23.f);
    EXPECT_EQ(m.floats()[24], 0.f);
    EXPECT_EQ(m.axis(2)->unit, "nm");
    EXPECT_EQ(m.axis(0)->unit, "");
    const std::uint32_t t[] = {3, 4};
    // A different shape and element type starts from zeros; element 5 held 5 before.
    ASSERT_TRUE(m.setSize(t, ElementType::Double));
    EXPECT_EQ(m.doubles()[5], 0.0);
}

TEST(Matrix, RefusesImpossibleShapes) {
    {
        // no values yet, but rows so wide that one more row would wrap the element count
        Matrix wide;
        const std::uint32_t s[] = {0, 0xFFFFFFFFu, 0xFFFFFFFFu};
        ASSERT_TRUE(wide.setSize(s, ElementType::Double));
        EXPECT_FALSE(wide.grow(1));
        EXPECT_EQ(wide.elementCount(), 0u);
    }
    Matrix m;
    // With every size at 1 the element count is tiny, so the refusal comes from the 33 dimensions
    // alone. Refused calls must leave the matrix without dimensions.
    std::vector<std::uint32_t> tooMany(33, 1);
    EXPECT_FALSE(m.setSize(tooMany, ElementType::Float));
    const std::uint32_t huge[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_FALSE(m.setSize(huge, ElementType::Double));
    EXPECT_EQ(m.dimensions(), 0);
}

TEST(Matrix, CopyIsDeep) {
    Matrix a = map3(1, 2, 3);
    Matrix b = a;
    b.floats()[0] = 42;
    EXPECT_EQ(a.floats()[0], 0.f);
    EXPECT_FALSE(a.sameContent(b));
    // Restoring the value makes the two equal again, which shows that sameContent compares
    // contents and not storage.
    b.floats()[0] = 0;
    EXPECT_TRUE(a.sameContent(b));
}
