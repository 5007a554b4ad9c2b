// The kit's shared pieces as each instrument uses them: the speed adaptation with either ramp
// factor and negative-distance rule, the n-th present entry, and the motor wait on a manual
// clock, on a clock that stands still and on a status that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qor/k7420/kit.h"
#include "qor/os/clock.h"
#include "standing_clock.h"

namespace qor::test {
namespace {

using k7420::NegativeDistance;

TEST(K7420Kit, SpeedAdaptationByFactorAndNegativeRule) {
    struct Case {
        const char* what;
        double distance, factor;
        NegativeDistance negative;
        std::int32_t wantSpeed, wantAcceleration;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Speed 3000, acceleration 1000 throughout.
    const Case cases[] = {
        {"ratio 300: 3000 / sqrt(300) = 173, halved", 10, 0.001, NegativeDistance::kMagnitude, 86, 0},
        {"a move down as one up", -10, 0.001, NegativeDistance::kMagnitude, 86, 0},
        {"ratio 600: 3000 / sqrt(600) = 122, halved", 10, 0.002, NegativeDistance::kUnchanged, 61, 0},
        {"a negative distance left alone", -10, 0.002, NegativeDistance::kUnchanged, 3000, 1000},
        {"ratio 1 with the larger factor: unchanged", 6000, 0.002, NegativeDistance::kUnchanged, 3000, 1000},
        {"ratio 2 with the larger factor", 3000, 0.002, NegativeDistance::kMagnitude, 1060, 0},
        {"zero distance", 0, 0.001, NegativeDistance::kMagnitude, 3000, 1000},
        {"no distance at all", nan, 0.001, NegativeDistance::kMagnitude, 3000, 1000},
    };
    for (const Case& k : cases) {
        std::int32_t speed = 3000, acceleration = 1000;
        k7420::AdaptSpeed(k.distance, k.factor, k.negative, &speed, &acceleration);
        EXPECT_EQ(speed, k.wantSpeed) << k.what;
        EXPECT_EQ(acceleration, k.wantAcceleration) << k.what;
    }
}

TEST(K7420Kit, NthPresentEntry) {
    const std::vector<int> table = {0, 7, 0, 5, 9};
    const auto present = [&](int i) { return table[static_cast<size_t>(i)] != 0; };
    const int count = static_cast<int>(table.size());
    EXPECT_EQ(k7420::NthPresent(count, 0, present), 1);
    EXPECT_EQ(k7420::NthPresent(count, 2, present), 4);
    EXPECT_EQ(k7420::NthPresent(count, 3, present), -1);
    EXPECT_EQ(k7420::NthPresent(count, -1, present), -1);
}

// A wait whose motor keeps busy or whose status cannot be read fails with the right word; one
// whose motor comes to rest succeeds; one started from inside a wait is refused.
TEST(K7420Kit, MotorWaitEnds) {
    os::ManualClock clock(1000);
    const os::ScopedClock scoped(clock);
    struct Case {
        const char* what;
        int busyPolls;  // polls that answer busy before idle (-1: always busy)
        int failOnPoll; // the poll whose status cannot be read (0: none)
        HResult want;
        std::vector<std::string> told;
        int wantPolls;
    };
    const Case cases[] = {
        {"comes to rest", 3, 0, kOk, {}, 4},
        {"keeps moving", -1, 0, kFail, {"TimeOut For Motor : 4"}, 11},
        {"status lost while moving", -1, 2, kFail, {"No Status For Motor : 4"}, 2},
    };
    for (const Case& k : cases) {
        k7420::MotorWait wait;
        int polls = 0;
        std::vector<std::string> told;
        const std::uint64_t before = clock.Milliseconds();
        const HResult r = wait.Run(
            100,
            [&](bool* busy) {
                ++polls;
                EXPECT_TRUE(wait.Running());
                if (polls == k.failOnPoll) return kFail;
                *busy = k.busyPolls < 0 || polls <= k.busyPolls;
                return kOk;
            },
            [&](bool timedOut) { told.push_back(k7420::MotorWaitText(timedOut, 4)); });
        EXPECT_EQ(r, k.want) << k.what;
        EXPECT_EQ(told, k.told) << k.what;
        EXPECT_EQ(polls, k.wantPolls) << k.what;
        EXPECT_FALSE(wait.Running()) << k.what;
        if (k.busyPolls < 0 && k.failOnPoll == 0) EXPECT_GE(clock.Milliseconds() - before, 100u) << k.what;
    }

    k7420::MotorWait wait;
    HResult inner = kOk;
    bool innerTold = false;
    EXPECT_EQ(wait.Run(
                  100,
                  [&](bool* busy) {
                      inner = wait.Run(
                          100,
                          [](bool* b) {
                              *b = false;
                              return kOk;
                          },
                          [&](bool) { innerTold = true; });
                      *busy = false;
                      return kOk;
                  },
                  [](bool) {}),
              kOk);
    EXPECT_EQ(inner, kFail);
    EXPECT_FALSE(innerTold);
}

// On a clock that stands still the wait ends after its passes (PollPasses of the time-out), not
// when the clock has moved on: after 20 more polls the clock is let go so that a wait bounded
// only in time ends and the count shows it.
TEST(K7420Kit, MotorWaitOnAStandingClockEndsWithinItsPasses) {
    StandingClock standing(5000);
    const os::ScopedClock scoped(standing);
    const std::uint32_t timeoutMs = 200;
    const std::uint32_t passes = k7420::PollPasses(timeoutMs);
    std::uint32_t polls = 0;
    std::vector<std::string> told;
    k7420::MotorWait wait;
    const HResult r = wait.Run(
        timeoutMs,
        [&](bool* busy) {
            if (++polls == passes + 20) standing.Release();
            *busy = true;
            return kOk;
        },
        [&](bool timedOut) {
            const std::string name = "Slit";
            told.push_back(k7420::MotorWaitText(timedOut, 0, &name));
        });
    EXPECT_EQ(r, kFail);
    EXPECT_EQ(polls, passes);
    EXPECT_EQ(told, (std::vector<std::string>{"TimeOut For Motor : 0 (Slit)"}));
}

} // namespace
} // namespace qor::test
