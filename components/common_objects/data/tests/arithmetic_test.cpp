// Arithmetic of the data object over every element format.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

using namespace qor::data;
using namespace qor::data::testing;

namespace {
// The four operations that combine two numbers; the boxcar average has a test of its own because
// its operand is a width.
const Operation kOps[] = {Operation::Add, Operation::Subtract, Operation::Multiply, Operation::Divide};
const char* opName(Operation op) {
    switch (op) {
    case Operation::Add:
        return "add";
    case Operation::Subtract:
        return "subtract";
    case Operation::Multiply:
        return "multiply";
    default:
        return "divide";
    }
}
// (4, 8, 12) with 2 under each operation.
std::vector<double> expected(Operation op) {
    switch (op) {
    case Operation::Add:
        return {6, 10, 14};
    case Operation::Subtract:
        return {2, 6, 10};
    case Operation::Multiply:
        return {8, 16, 24};
    default:
        return {2, 4, 6};
    }
}
// A constant of the smallest type each format accepts.
Value two(DataFormat f) {
    return f == DataFormat::Int8 ? Value::ui1(2) : Value::i4(2);
}
// Which operand formats an object takes, as the tests expect it: Int8 accepts nothing but Int8,
// the two 16-bit formats and UInt accept one another, and the remaining formats accept everything.
// The rule is not about width alone, since a 16-bit object refuses an Int8 operand although its
// values would fit.
bool objectAccepted(DataFormat own, DataFormat operand) {
    switch (own) {
    case DataFormat::Int8:
        return operand == DataFormat::Int8;
    case DataFormat::UInt:
    case DataFormat::Int16:
    case DataFormat::UInt16:
        return operand == DataFormat::UInt || operand == DataFormat::Int16 || operand == DataFormat::UInt16;
    default:
        return true;
    }
}
} // namespace

// The operands are small and divide evenly, so no format rounds or saturates and one table of
// results serves them all. Each operation gets a new object because the arithmetic is done in
// place.
TEST(DataArithmetic, EveryOperationWithAConstantOverEveryFormat) {
    for (DataFormat f : kAllFormats)
        for (Operation op : kOps) {
            auto d = make(f, {4, 8, 12});
            ASSERT_EQ(d->doOperation(op, two(f)), kOk) << formatName(f) << " " << opName(op);
            EXPECT_EQ(values(*d), expected(op)) << formatName(f) << " " << opName(op);
        }
}

// Runs through each pairing of formats in both directions, since acceptance is not symmetric:
// Int32 takes an Int8 operand but Int8 does not take an Int32 one.
TEST(DataArithmetic, EveryOperationWithAnObjectOverEveryFormatPair) {
    for (DataFormat f : kAllFormats)
        for (DataFormat g : kAllFormats)
            for (Operation op : kOps) {
                auto d = make(f, {4, 8, 12});
                auto o = make(g, {2, 2, 2});
                HResult hr = d->doOperation(op, o.get());
                if (!objectAccepted(f, g)) {
                    EXPECT_EQ(hr, kInvalidArg) << formatName(f) << " " << formatName(g);
                    // A refused operand must leave the object's own values as they were.
                    EXPECT_EQ(values(*d), (std::vector<double>{4, 8, 12}));
                    continue;
                }
                ASSERT_EQ(hr, kOk) << formatName(f) << " " << formatName(g) << " " << opName(op);
                EXPECT_EQ(values(*d), expected(op))
                    << formatName(f) << " " << formatName(g) << " " << opName(op);
            }
}

// Results beyond the element's range saturate; values are read with the format's own sign.
TEST(DataArithmetic, EdgeValuesPerFormat) {
    // Each row applies one constant to one element near a limit of its format. Results are clipped
    // and never wrap: 250 + 10 in Int8 stops at 255, and 5 - 10 in an unsigned format stops at 0.
    // A constant is converted to the element format before use, so 2.5 becomes 2 for Int32, half
    // to even, and 10 + 2.5 gives 12.
    struct Row {
        DataFormat f;
        double element;
        Operation op;
        Value c;
        double result;
    } rows[] = {
        {DataFormat::Int8, 250, Operation::Add, Value::ui1(10), 255},
        {DataFormat::Int8, 5, Operation::Subtract, Value::ui1(10), 0},
        {DataFormat::Int16, 65000, Operation::Add, Value::i4(1000), 65535}, // 16-bit data are unsigned
        {DataFormat::UInt16, 65000, Operation::Add, Value::i4(1000), 65535},
        {DataFormat::UInt16, 5, Operation::Subtract, Value::i4(10), 0}, // a dark above the signal
        {DataFormat::UInt16, 40000, Operation::Multiply, Value::i4(2), 65535},
        {DataFormat::Int32, 2147483000, Operation::Add, Value::i4(1000), 2147483647},
        {DataFormat::Int32, -2147483000, Operation::Subtract, Value::i4(1000), -2147483648.0},
        {DataFormat::UInt32, 4294967000.0, Operation::Add, Value::i4(1000), 4294967295.0},
        {DataFormat::UInt32, 5, Operation::Subtract, Value::i4(10), 0},
        {DataFormat::UInt, 5, Operation::Subtract, Value::i4(10), 0},
        {DataFormat::Int32, 7, Operation::Divide, Value::i4(2), 4}, // 32-bit quotients round
        {DataFormat::UInt32, 7, Operation::Divide, Value::i4(2), 4},
        {DataFormat::UInt16, 7, Operation::Divide, Value::i4(2), 3}, // narrower ones truncate
        {DataFormat::Int16, 12, Operation::Divide, Value::i4(4), 3},
        {DataFormat::Float, 1, Operation::Divide, Value::i4(3), double(1.0f / 3.0f)},
        {DataFormat::Double, 1, Operation::Divide, Value::i4(3), 1.0 / 3.0},
        {DataFormat::Int32, 10, Operation::Add, Value::r8(2.5), 12}, // the constant becomes an Int32 first
        {DataFormat::Double, 1, Operation::Add, Value::str("2.5"), 3.5},
    };
    for (auto& r : rows) {
        auto d = make(r.f, {r.element});
        ASSERT_EQ(d->doOperation(r.op, r.c), kOk) << formatName(r.f) << " " << opName(r.op);
        // An exact comparison works for the Float row too, because its expected third is computed
        // in float and then widened.
        EXPECT_EQ(d->valueAt(0), r.result) << formatName(r.f) << " " << opName(r.op) << " " << r.element;
    }
}

// The result code tells at which stage a constant was turned away: kInvalidArg for a type the
// format does not take, kTypeMismatch or kOverflow when its conversion fails, kFail for a zero
// divisor. Text is taken by Double and then has to parse, while Int32 refuses it even when it
// reads "5".
TEST(DataArithmetic, RefusedConstantsLeaveTheDataUnchanged) {
    struct Row {
        DataFormat f;
        Operation op;
        Value c;
        HResult hr;
    } rows[] = {
        {DataFormat::Int8, Operation::Add, Value::i4(1), kInvalidArg}, // Int8 takes bytes only
        {DataFormat::Int32, Operation::Add, Value::str("5"), kInvalidArg},
        {DataFormat::Double, Operation::Add, Value::str("five"), kTypeMismatch},
        {DataFormat::UInt16, Operation::Add, Value::i4(70000), kOverflow},
        {DataFormat::Int32, Operation::Divide, Value::i4(0), kFail}, // division by zero reports failure
        {DataFormat::Float, Operation::Divide, Value::r8(0), kFail},
        {DataFormat::Int32, Operation::Undefined, Value::i4(1), kNotImpl},
    };
    for (auto& r : rows) {
        auto d = make(r.f, {4, 8});
        EXPECT_EQ(d->doOperation(r.op, r.c), r.hr) << formatName(r.f);
        EXPECT_EQ(values(*d), (std::vector<double>{4, 8})) << formatName(r.f);
    }
    // A failing second operand refuses the whole call before the first one is applied.
    auto d = make(DataFormat::Int32, {4, 8});
    // Both divisors are checked first. Had the division by 2 gone ahead, the object would hold 2
    // and 4 after a call that reported failure.
    EXPECT_EQ(d->doOperation(Operation::Divide, Value::i4(2), Value::i4(0)), kFail);
    EXPECT_EQ(values(*d), (std::vector<double>{4, 8}));
}

// Both constants are added in one call: 1+1+2 = 4 and 2+1+2 = 5.
TEST(DataArithmetic, SecondOperandAppliesTheSameOperation) {
    auto d = make(DataFormat::Int32, {1, 2});
    ASSERT_EQ(d->doOperation(Operation::Add, Value::i4(1), Value::i4(2)), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{4, 5}));
}

// A zero inside an operand object affects its own element, which becomes 0 and not infinity, and
// the call still succeeds. This differs from a zero constant, which fails the whole operation.
TEST(DataArithmetic, ZeroOperandElementsGiveZero) {
    auto d = make(DataFormat::Double, {5, 6});
    auto o = make(DataFormat::Int32, {0, 2});
    ASSERT_EQ(d->doOperation(Operation::Divide, o.get()), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{0, 3}));
}

TEST(DataArithmetic, ObjectsOfAnotherShapeAreRefused) {
    auto d = make(DataFormat::Int32, {1, 2, 3, 4}, {2, 2});
    // The element count matches but the shape does not: a four-point spectrum against a 2 x 2
    // image.
    auto o = make(DataFormat::Int32, {1, 2, 3, 4});
    EXPECT_EQ(d->doOperation(Operation::Add, o.get()), kInvalidArg);
    // The cast gives the null a type, so the call goes to the overload for operand objects.
    EXPECT_EQ(d->doOperation(Operation::Add, static_cast<const DataObject*>(nullptr)), kInvalidArg);
}

// When the reference has more points than the data, its values are looked up at the data's X
// positions and not paired by index. At X 0, 1, 2 and 3 the reference gives 0, 10, 20 and 30, and
// subtraction therefore yields 100, 90, 80 and 70. Pairing by index would have used 0, 5, 10 and
// 15.
TEST(DataArithmetic, LongerReferenceIsInterpolatedWithTheRequestedOperation) {
    // A 4-point spectrum at X 0..3 and a 7-point reference on 0, 0.5, .. 3 holding y = 10 x.
    std::vector<double> ry;
    for (int i = 0; i < 7; ++i)
        ry.push_back(10 * 0.5 * i);
    for (Operation op : kOps) {
        auto d = make(DataFormat::Double, {100, 100, 100, 100});
        auto ref = make(DataFormat::Double, ry);
        std::vector<double> rx;
        for (int i = 0; i < 7; ++i)
            rx.push_back(0.5 * i);
        // The half-unit spacing has to be set by hand, because a new object's axis counts 0, 1, 2
        // and so on.
        ref->getAxis(1)->setValues(rx);
        ASSERT_EQ(d->doOperation(op, ref.get()), kOk) << opName(op);
        std::vector<double> want;
        for (int i = 0; i < 4; ++i) {
            double y = 10.0 * i;
            switch (op) {
            case Operation::Add:
                want.push_back(100 + y);
                break;
            case Operation::Subtract:
                want.push_back(100 - y);
                break;
            case Operation::Multiply:
                want.push_back(100 * y);
                break;
            default:
                // The reference is 0 at X = 0, and a zero divisor element gives 0, as with objects
                // of equal length.
                want.push_back(y == 0 ? 0 : 100 / y);
                break;
            }
        }
        auto got = values(*d);
        // Interpolation may leave rounding residue, hence the tolerance in place of exact
        // equality.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9) << opName(op) << " " << i;
    }
}

// A falling X axis is usable: at X 0, 1 and 2 the reference reads 10, 20 and 30, which leaves 90,
// 80 and 70.
TEST(DataArithmetic, InterpolationReferenceWithDescendingOrRepeatedX) {
    auto d = make(DataFormat::Int32, {100, 100, 100});
    auto ref = make(DataFormat::Int32, {40, 30, 20, 10});
    ref->getAxis(1)->setValues({3, 2, 1, 0}); // descending: y = 10 (x + 1)
    ASSERT_EQ(d->doOperation(Operation::Subtract, ref.get()), kOk);
    EXPECT_EQ(values(*d), (std::vector<double>{90, 80, 70}));
    // X = 1 now occurs twice, with two different Y values, so the curve is ambiguous there. The
    // call is refused and the results of the earlier subtraction stay in place.
    ref->getAxis(1)->setValues({0, 1, 1, 2});
    EXPECT_EQ(d->doOperation(Operation::Subtract, ref.get()), kInvalidArg);
    EXPECT_EQ(values(*d), (std::vector<double>{90, 80, 70}));
}

// The reference's axis is another object's answer: an axis longer than the reference's data has
// no values for its rest, and only the reference's own points build the curve (y = 10 x here, so
// the points beyond it follow the line instead of falling to zero).
TEST(DataArithmetic, ReferenceAxisLongerThanItsDataUsesOnlyItsPoints) {
    // The data reach X = 4 while the reference has values up to X = 2. Beyond that the line is
    // carried on to 30 and 40, which gives the last two expected values, 70 and 60.
    auto d = make(DataFormat::Double, {100, 100, 100, 100, 100}); // X 0..4
    auto ref = make(DataFormat::Double, {0, 10, 20});
    ASSERT_EQ(ref->setAxis(1, std::make_shared<PlainAxis>(std::vector<double>{0, 1, 2, 3, 4, 5}, "x", 0)),
              kOk); // six X values for three points
    ASSERT_EQ(d->doOperation(Operation::Subtract, ref.get()), kOk);
    auto got = values(*d);
    const std::vector<double> want{100, 90, 80, 70, 60};
    // Stops the test on a length mismatch before the loop indexes both vectors.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// The constant is the half-width of the window, so 1 averages three points. On an evenly rising
// ramp that changes nothing, as (0+3+6)/3 is 3 again, and the end points keep their values.
TEST(DataArithmetic, BoxcarOverEveryFormat) {
    for (DataFormat f : kAllFormats) {
        auto d = make(f, {0, 3, 6, 9});
        ASSERT_EQ(d->doOperation(Operation::BoxcarAverage, Value::i4(1)), kOk) << formatName(f);
        EXPECT_EQ(values(*d), (std::vector<double>{0, 3, 6, 9})) << formatName(f);
        auto e = make(f, {0, 10, 0, 10, 0});
        // Half-width 2 needs five points, which just the middle element has: (0+10+0+10+0)/5 = 4.
        // Next to an end the window shrinks evenly on both sides to three points, giving 10/3,
        // stored as 3 in the integer formats.
        ASSERT_EQ(e->doOperation(Operation::BoxcarAverage, Value::i4(2)), kOk);
        if (f == DataFormat::Float || f == DataFormat::Double || f == DataFormat::LongDouble)
            EXPECT_NEAR(e->valueAt(1), 10.0 / 3, 1e-6) << formatName(f);
        else
            EXPECT_EQ(values(*e), (std::vector<double>{0, 3, 4, 3, 0})) << formatName(f);
    }
    // The rows are smoothed to (0+3+0)/3 = 1 and (10+40+10)/3 = 20. A window running across the
    // row boundary would mix the first row's last 0 with the 10 that follows it.
    auto img = make(DataFormat::Int32, {0, 3, 0, 10, 40, 10}, {3, 2}); // each row on its own
    ASSERT_EQ(img->doOperation(Operation::BoxcarAverage, Value::i4(1)), kOk);
    EXPECT_EQ(values(*img), (std::vector<double>{0, 1, 0, 10, 20, 10}));
}

// The codes select, from 1 to 6, the standard deviation, mean, minimum, maximum, sum and sum of
// squares; 7 is refused. The deviation divides by n - 1: for 1, 2, 3, 4 the squared distances from
// 2.5 add up to 5, and 5/3 goes under the root.
TEST(DataArithmetic, StatisticsOverEveryFormat) {
    for (DataFormat f : kAllFormats) {
        auto d = make(f, {1, 2, 3, 4});
        double v = 0;
        ASSERT_EQ(d->performAnalysis(1, v), kOk) << formatName(f);
        EXPECT_NEAR(v, std::sqrt(5.0 / 3.0), 1e-12) << formatName(f);
        d->performAnalysis(2, v);
        EXPECT_EQ(v, 2.5);
        d->performAnalysis(3, v);
        EXPECT_EQ(v, 1);
        d->performAnalysis(4, v);
        EXPECT_EQ(v, 4);
        d->performAnalysis(5, v);
        EXPECT_EQ(v, 10);
        d->performAnalysis(6, v);
        EXPECT_EQ(v, 30);
        EXPECT_EQ(d->performAnalysis(7, v), kInvalidArg);
    }
    // Counts above 32767 are unsigned; large equal values give a deviation of 0, not NaN.
    auto d = make(DataFormat::UInt16, {60000, 60000, 60000});
    double v = -1;
    d->performAnalysis(2, v);
    EXPECT_EQ(v, 60000);
    d->performAnalysis(1, v);
    EXPECT_EQ(v, 0);
    // At this size the squares lose their low digits, and a variance taken as a difference of
    // large sums could come out slightly negative, with NaN as its root.
    auto big = make(DataFormat::Double, {1e9 + 0.1, 1e9 + 0.1, 1e9 + 0.1});
    big->performAnalysis(1, v);
    EXPECT_EQ(v, 0);
    // With one point n - 1 is zero, so the deviation is defined as 0 and no division takes place.
    auto one = make(DataFormat::Int32, {7});
    one->performAnalysis(2, v);
    EXPECT_EQ(v, 7);
    one->performAnalysis(1, v);
    EXPECT_EQ(v, 0);
}

// The sum is asked for both before and after a change in place; a result remembered from the first
// call would still read 3 and not 5.
TEST(DataArithmetic, StatisticsFollowChanges) {
    auto d = make(DataFormat::Int32, {1, 2});
    double v = 0;
    d->performAnalysis(5, v);
    EXPECT_EQ(v, 3);
    d->doOperation(Operation::Add, Value::i4(1));
    d->performAnalysis(5, v);
    EXPECT_EQ(v, 5);
}

// While an object is being filled, arithmetic reaches up to the cursor and no further. Two of four
// points have been acquired, so 10 and 20 become 9 and 19, and the untouched rest stays 0 where a
// full pass would have made it -1.
TEST(DataArithmetic, RangeFollowsAnObjectStillBeingFilled) {
    DataObject d;
    std::int32_t dims[] = {4};
    ASSERT_EQ(d.initialize(DataFormat::Int32, dims, 2, 1), kOk); // Sum mode: cursor starts at 0
    d.appendDataPoint(Value::i4(10));
    d.appendDataPoint(Value::i4(20));
    ASSERT_TRUE(d.isIncomplete());
    ASSERT_EQ(d.doOperation(Operation::Subtract, Value::i4(1)), kOk); // the two acquired points
    EXPECT_EQ(values(d), (std::vector<double>{9, 19, 0, 0}));
}
