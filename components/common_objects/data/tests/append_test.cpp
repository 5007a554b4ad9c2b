// Accumulation, append and glue.
#include <gtest/gtest.h>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
// A failed initialize is recorded with EXPECT, since ASSERT returns without a value and cannot be
// used in a function that returns the object.
std::unique_ptr<DataObject> shaped(DataFormat f, std::vector<std::int32_t> dims, std::int32_t mode,
                                   std::int32_t accumulations) {
    auto d = std::make_unique<DataObject>();
    EXPECT_EQ(d->initialize(f, dims, mode, accumulations), kOk);
    return d;
}
// ASSERT here leaves just this helper; the calling test goes on and its own checks then fail too.
void appendPoints(DataObject& d, std::initializer_list<double> v) {
    for (double x : v)
        ASSERT_EQ(d.appendDataPoint(Value::r8(x)), kOk);
}
} // namespace

// Two runs of three points, 1 2 3 and 3 4 5, go into each append mode. The first element shows the
// difference: averaging gives (1+3)/2 = 2, summing 4, and replacing 3.
TEST(DataAppend, PointByPointInEveryMode) {
    struct Row {
        std::int32_t mode;
        std::vector<double> result;
        std::int32_t accumulation;
    } rows[] = {{1, {2, 3, 4}, 2},  // Avg
                {2, {4, 6, 8}, 2},  // Sum
                {3, {3, 4, 5}, 2},  // Replace: the full cursor rolls over at the first point
                {4, {3, 4, 5}, 2}}; // Stacked with one dimension: each accumulation overwrites
    for (auto& r : rows) {
        auto d = shaped(DataFormat::Double, {3}, r.mode, 2);
        appendPoints(*d, {1, 2, 3, 3, 4, 5});
        // Mode 4 adds a dimension for the frames, so both runs are kept side by side and the row's
        // result column is not consulted.
        if (r.mode == 4) {
            EXPECT_EQ(d->numDims(), 2);
            EXPECT_EQ(values(*d), (std::vector<double>{1, 2, 3, 3, 4, 5}));
        } else {
            EXPECT_EQ(values(*d), r.result) << "mode " << r.mode;
        }
        // Replace mode ends one higher than the others, because its cursor starts out full and
        // rolls over at the first point as well as at the fourth.
        EXPECT_EQ(d->currentAccumulationIndex(), r.mode == 3 ? 3 : r.accumulation) << "mode " << r.mode;
    }
}

// Although the cursor starts full in this mode, the first point must land in element 0 and not one
// place further on.
TEST(DataAppend, ReplaceModeStartsAtElementZero) {
    auto d = shaped(DataFormat::Int32, {3}, 3, 1);
    appendPoints(*d, {7});
    EXPECT_EQ(values(*d), (std::vector<double>{7, 0, 0}));
}

// A one-dimensional frame goes into the next free slice of the stack, here 3 points by 2 frames.
// Afterwards the index along dimension 2 is 1, the zero-based number of the last frame. Dimensions
// themselves count from 1, so asking for 0 is refused.
TEST(DataAppend, StackedFramesFilledFromSpectra) {
    auto d = shaped(DataFormat::Int32, {3}, 4, 2);
    ASSERT_EQ(d->dims(), (std::vector<std::int32_t>{3, 2}));
    auto a = make(DataFormat::Int32, {1, 2, 3});
    auto b = make(DataFormat::Int32, {4, 5, 6});
    ASSERT_EQ(d->appendDataObject(*a), kOk);
    ASSERT_EQ(d->appendDataObject(*b), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d->accumulationCount(), 2);
    std::int32_t i = 0;
    EXPECT_EQ(d->getCurrentIndexByDimension(2, i), kOk);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(d->getCurrentIndexByDimension(0, i), kInvalidArg);
}

// The same as with spectra, one dimension higher: two 2 x 2 images fill a 2 x 2 x 2 stack in
// order, the first image complete before the second.
TEST(DataAppend, StackedFramesFilledFromImages) {
    for (DataFormat f : kAllFormats) {
        auto d = shaped(f, {2, 2}, 4, 2);
        auto a = make(f, {1, 2, 3, 4}, {2, 2});
        auto b = make(f, {5, 6, 7, 8}, {2, 2});
        ASSERT_EQ(d->appendDataObject(*a), kOk) << formatName(f);
        ASSERT_EQ(d->appendDataObject(*b), kOk) << formatName(f);
        EXPECT_EQ(values(*d), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8})) << formatName(f);
    }
}

TEST(DataAppend, ObjectAveragesRoundLikeTheSpec) {
    auto d = shaped(DataFormat::Int32, {2}, 1, 2);
    auto a = make(DataFormat::Int32, {20, 40});
    auto b = make(DataFormat::Int32, {10, 20});
    ASSERT_EQ(d->appendDataObject(*a), kOk);
    ASSERT_EQ(d->appendDataObject(*b), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{15, 30}));
}

// Averages of 16-bit data stay exact however many frames go in: nothing is multiplied back in
// the element width.
TEST(DataAppend, AveragesDoNotOverflowTheElementWidth) {
    for (DataFormat f : kAllFormats) {
        auto byObject = shaped(f, {2}, 1, 10);
        auto byPoint = shaped(f, {2}, 1, 10);
        // Close to the top of the range: ten frames add up to 2500 for Int8 and 600000 for the
        // others, far more than 8 or 16 bits can hold, while the average itself still fits.
        double hi = f == DataFormat::Int8 ? 250 : 60000;
        for (int k = 0; k < 10; ++k) {
            auto frame = make(f, {hi, 100});
            ASSERT_EQ(byObject->appendDataObject(*frame), kOk);
            appendPoints(*byPoint, {hi, 100});
        }
        EXPECT_EQ(values(*byObject), (std::vector<double>{hi, 100})) << formatName(f);
        EXPECT_EQ(values(*byPoint), (std::vector<double>{hi, 100})) << formatName(f);
    }
}

// Three times 30000 is 90000, which is held at the 16-bit maximum.
TEST(DataAppend, SumsSaturateInsteadOfWrapping) {
    auto d = shaped(DataFormat::UInt16, {1}, 2, 3);
    for (int k = 0; k < 3; ++k) {
        auto frame = make(DataFormat::UInt16, {30000});
        ASSERT_EQ(d->appendDataObject(*frame), kOk);
    }
    EXPECT_EQ(d->valueAt(0), 65535);
}

// In the second frame 5000 is taken for a spike against the average of 1000 and does not enter it,
// so the element stays 1000. The 1040 is close enough to count, giving (1000+1040)/2 = 1020.
TEST(DataAppend, CosmicRayAgainstTheRunningAverage) {
    auto d = shaped(DataFormat::Double, {3}, 1, 4);
    d->setPropertyValue(prop::CosmicEnabled, Value::boolean(true));
    d->setPropertyValue(prop::CosmicParameter1, Value::r8(0.5));
    d->setPropertyValue(prop::CosmicParameter2, Value::r8(100));
    auto first = make(DataFormat::Double, {1000, 1000, 1000});
    auto spiked = make(DataFormat::Double, {1000, 5000, 1040});
    ASSERT_EQ(d->appendDataObject(*first), kOk);
    ASSERT_EQ(d->appendDataObject(*spiked), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{1000, 1000, 1020}));
    EXPECT_EQ(spiked->valueAt(1), 5000); // the caller's object keeps its values
    // A spike in the first accumulation is replaced by the second one's value.
    auto e = shaped(DataFormat::Double, {2}, 1, 4);
    // The switch is given as the integer 1 here and works like the boolean above.
    e->setPropertyValue(prop::CosmicEnabled, Value::i4(1));
    e->setPropertyValue(prop::CosmicParameter1, Value::r8(0.5));
    e->setPropertyValue(prop::CosmicParameter2, Value::r8(100));
    auto hot = make(DataFormat::Double, {9000, 500});
    auto calm = make(DataFormat::Double, {1000, 500});
    e->appendDataObject(*hot);
    e->appendDataObject(*calm);
    // The 9000 is discarded altogether; averaging it in would have left 5000.
    EXPECT_EQ(values(*e), (std::vector<double>{1000, 500}));
}

// With an overlap of 10, each side of a seam gives up 5 points. The first window starts the
// spectrum and loses just its tail, leaving 95 points. The second has 110 points and loses 5 at
// either end, so 100 are added.
TEST(DataAppend, GlueDropsHalfTheOverlapInsideTheSpectrum) {
    auto d = shaped(DataFormat::Double, {300}, 3, 1);
    auto w1 = make(DataFormat::Double, std::vector<double>(100, 1.0));
    ASSERT_EQ(d->glueDataObject(*w1, 0, 10), kOk);
    EXPECT_EQ(d->currentDataPointIndex(), 95); // the first window's last 5 points are dropped
    std::vector<double> v2(110);
    for (std::size_t i = 0; i < v2.size(); ++i)
        v2[i] = double(i + 1);
    auto w2 = make(DataFormat::Double, v2);
    ASSERT_EQ(d->glueDataObject(*w2, 0, 10), kOk);
    EXPECT_EQ(d->currentDataPointIndex(), 95 + 100);
    EXPECT_EQ(d->valueAt(94), 1.0);
    EXPECT_EQ(d->valueAt(95), 6.0); // the window's first 5 points are dropped
    // The second window holds i + 1 at index i, so its last kept point, index 104, reads 105.
    EXPECT_EQ(d->valueAt(194), 105.0);
    EXPECT_EQ(d->valueAt(195), 0.0);
}

// The second argument must be 0 for the glue to work; with 2 the call fails before any of the ten
// elements changes.
TEST(DataAppend, GlueInOffsetModeFailsAndAppendsNothing) {
    auto d = shaped(DataFormat::Double, {10}, 3, 1);
    auto w = make(DataFormat::Double, {1, 2, 3});
    EXPECT_EQ(d->glueDataObject(*w, 2, 0), kFail);
    EXPECT_EQ(values(*d), std::vector<double>(10, 0.0));
    EXPECT_EQ(d->glueDataObject(*w, 0, std::nullopt), kOk); // a missing overlap counts as 0
    EXPECT_EQ(d->valueAt(2), 3);
}

// The unfilled tail repeats the last acquired point in both the data and the axis, so the plotted
// curve ends at X = 12 and does not drop to zero.
TEST(DataAppend, OnAbortRepeatsTheLastPoint) {
    auto d = shaped(DataFormat::Int32, {5}, 2, 1);
    d->getAxis(1)->setValues({10, 11, 12, 13, 14});
    appendPoints(*d, {1, 2, 3});
    ASSERT_EQ(d->onAbort(), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{1, 2, 3, 3, 3}));
    EXPECT_EQ(d->getAxis(1)->values(), (std::vector<double>{10, 11, 12, 12, 12}));
    auto img = shaped(DataFormat::Int32, {2, 2}, 2, 1); // only spectra are completed
    appendPoints(*img, {1});
    img->onAbort();
    EXPECT_EQ(values(*img), (std::vector<double>{1, 0, 0, 0}));
}

TEST(DataAppend, AppendModeResetsTheCursors) {
    auto d = shaped(DataFormat::Int32, {2, 2}, 3, 1);
    ASSERT_EQ(d->setAppendMode(2), kOk);
    // Starts at -1 so that the expected 0 proves the call wrote the index.
    std::int32_t i = -1;
    d->getCurrentIndexByDimension(2, i);
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(d->isIncomplete());
}
