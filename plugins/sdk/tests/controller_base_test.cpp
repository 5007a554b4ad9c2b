// The slots the SDK's controller bases answer for every controller without a step scale (the
// motion, legacy and script-motor controllers): steps are values, a value or speed that is no
// number is refused, a step has an index only when finite and in range, the optional slots accept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qor/sdk/controller_base.h"

namespace qor::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The channel slots the bases leave to the controller.
template <class Base> class Channels : public Base {
public:
    HResult GetInfo(std::int32_t, const char**, const char**, double*, double*, Word, Word) override {
        return kOk;
    }
    HResult GetStep(const std::int32_t*, double*, std::uint32_t*, std::int32_t, double*,
                    std::uint32_t*) override {
        return kOk;
    }
    HResult Go(const std::int32_t*, const double*, std::int32_t) override { return kOk; }
};
class Unscaled : public Channels<sdk::UnscaledControllerBase> {
public:
    HResult StepToIndex(std::int32_t, double, std::int32_t*) override { return kOk; }
    HResult IndexToStep(std::int32_t, double*, std::int32_t) override { return kOk; }
};
using Accepting = Channels<sdk::AcceptingControllerBase>;

TEST(ControllerBases, StepsAreValuesAndAValueThatIsNoNumberIsRefused) {
    Unscaled u;
    Accepting a;
    for (IQorController* c : {static_cast<IQorController*>(&u), static_cast<IQorController*>(&a)}) {
        double value = 0;
        EXPECT_EQ(c->StepToValue(0, -12.5, &value), kOk);
        EXPECT_EQ(value, -12.5);
        struct Case {
            double value;
            HResult result;
            double step; // what the step holds after the call (it starts at 7)
        };
        const Case cases[] = {
            {3.25, kOk, 3.25}, {-1e300, kOk, -1e300}, {kNaN, kFail, 7}, {kInf, kFail, 7}, {-kInf, kFail, 7}};
        for (const Case& k : cases) {
            double step = 7;
            EXPECT_EQ(c->ValueToStep(0, &step, k.value), k.result) << k.value;
            EXPECT_EQ(step, k.step) << k.value;
        }
    }
}

TEST(ControllerBases, TheAcceptingBaseAnswersItsSlotsAndChecksStepsAndSpeeds) {
    Accepting c;
    struct Case {
        double step;
        HResult result;
    };
    const Case steps[] = {{0, kOk},
                          {2147483647.9, kOk},
                          {-2147483648.9, kOk},
                          {2147483648.0, kFail},
                          {-2147483649.0, kFail},
                          {kNaN, kFail},
                          {kInf, kFail}};
    for (const Case& k : steps) {
        std::int32_t index = 5;
        EXPECT_EQ(c.StepToIndex(0, k.step, &index), k.result) << k.step;
        EXPECT_EQ(index, 5) << "the base writes no index";
    }
    double speed = 4, bad = kNaN, infinite = kInf;
    EXPECT_EQ(c.SetSpeed(0, nullptr, 0, 0), kOk);
    EXPECT_EQ(c.SetSpeed(0, &speed, 0, 0), kOk);
    EXPECT_EQ(c.SetSpeed(0, &bad, 0, 0), kFail);
    EXPECT_EQ(c.SetSpeed(0, &infinite, 0, 0), kFail);
    std::int32_t position = 0;
    double value = 0, step = 0;
    const char* text = nullptr;
    EXPECT_EQ(c.ValueToIndex(0, 1.0, &position), kOk);
    EXPECT_EQ(c.IndexToValue(0, 1, &value), kOk);
    EXPECT_EQ(c.StepToString(0, 1.0, &text), kOk);
    EXPECT_EQ(c.IndexToString(0, 1, &text), kOk);
    EXPECT_EQ(c.StringToIndex(0, &position, "1"), kOk);
    EXPECT_EQ(c.IndexToStep(0, &step, 1), kOk);
    EXPECT_EQ(c.Reserved17(0, 0, 0), kOk);
    EXPECT_EQ(c.Reserved24(0, 0, 0, 0), kOk);
}

} // namespace
} // namespace qor::test
