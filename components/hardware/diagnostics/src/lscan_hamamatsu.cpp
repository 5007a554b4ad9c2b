// The Hamamatsu head's signal chain on the line-scan fixture: the red-channel offset set, the
// fixture's own offset found, the chain's slope from two points, a twenty-step sweep checked
// against it and a group test of the steps; and the servo of an offset DAC on acquired counts.
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "zqhw/diag/lscan_fixture.h"

namespace zqhw::lscan {

using qor::os::Format;

namespace {

bool Within(double v, double low, double high) {
    return low <= v && v <= high; // NaN is never within
}

// Pairs of frames acquired before a level counts as settled.
constexpr int kSettlePairs = 20;

} // namespace

// Moves an offset DAC until the acquired level stays at the target. The count passed in must be
// what the DAC holds now, as nothing is written before the first measurement. Returns 1 after ten
// good levels in a row, otherwise 0; the last count is handed back either way.
long CZQLScanTestReporter::AdjustDacToCounts(bool fixtureDac, bool positive, uint16_t address, int32_t* count,
                                             int32_t target, double gain) {
    if (!count || (!fixtureDac && !m_unit)) return 0;
    int32_t c = *count;
    const int sign = positive ? 1 : -1;
    int corrections = 0, stable = 0;
    long result = 0;
    // Limits the corrections, not the measurements. At most nine good levels can pass between two
    // corrections, so the loop still ends.
    while (corrections < 200) {
        // The level: the first average of a pair of frames that agree within one count.
        double level = 0, deviation = 0;
        bool settled = false;
        HRESULT hr = S_OK;
        for (int pair = 0; pair < kSettlePairs && !settled; ++pair) {
            double second = 0;
            if (FAILED(hr = AcquireFrameStatistics(&level, &deviation))) break;
            if (FAILED(hr = AcquireFrameStatistics(&second, &deviation))) break;
            settled = std::fabs(level - second) <= 1.0;
        }
        if (FAILED(hr)) break;
        if (!settled) {
            m_records.LogTestLine(m_records.CurrentTestName(), "Acquisitions Did Not Settle  +++ FAILED", 0,
                                  0);
            break;
        }
        // The error in DAC counts. A value that is not finite has to stop here, because converting
        // it to an integer below would be undefined.
        const double d = (level - target) * gain;
        if (!std::isfinite(d)) break;
        if (std::fabs(d) <= 1.0) {
            if (++stable >= 10) {
                result = 1;
                break;
            }
            continue;
        }
        // Far from the target it moves a quarter of the error, close to it one count, so it does
        // not swing past. An error of 50 gives a step of 12, one of -50 gives -12 and one of 5
        // gives 1.
        const int32_t step = std::fabs(d) >= 10 ? static_cast<int32_t>(std::trunc(d / 4)) : d > 1 ? 1 : -1;
        stable = 0;
        // Keeps the count in the 12-bit range. If the target lies beyond it, the count stays at
        // the limit until the corrections run out and the result is 0.
        c = std::clamp<int32_t>(c - step * sign, 0, 4095);
        if (fixtureDac)
            WriteDacCount(address, c);
        else
            m_unit->WriteDAC(address, c);
        ++corrections;
    }
    *count = c;
    return result;
}

long CZQLScanTestReporter::TestHamamatsuGainLinearity() {
    const char* gl = "Gain/Linearity";
    // With the constant below this gives the ideal slope: 16383.75 * 4 = 65535 counts for one volt
    // of signal.
    constexpr double kGain = 4.0;
    constexpr double kCountsPerVolt = 16383.75;
    ReportTagged(gl);
    int32_t offset = 0;
    const double board = m_fixture && m_fixture->I2CHamamatsu() ? 1.87 : 2.2;
    if (FAILED(AdjustRedChannelOffset(1.5, 1.5, board, 1000, &offset, 50, 50, 1))) return kFailed;
    auto line = [&](const std::string& text) { m_records.LogTestLine(gl, text, 0, 0); };
    line("------------------------------------------------");
    line("*** Gain/Linearity ***");
    line("Slope Calculation");

    // RO_DAC2 to a level through its servo; the signal is RO_DAC2 less RO_DAC1.
    auto setSignal = [&](float level, const char* heading) {
        // The signal is worked out from levels read back after the servo, not from the level asked
        // for, so an error of the fixture's DAC does not count against the board.
        AdjustFixtureDac(0x0D, level, 5, 100);
        float ro1 = 0, ro2 = 0;
        ReadAdcVolts(kAdc3V3, 3, &ro1, 5, 100);
        ReadAdcVolts(kAdc3V3, 7, &ro2, 5, 100);
        const double signal = static_cast<double>(ro2) - ro1;
        line(heading);
        line(Format("RO_DAC1: %0.5f", ro1));
        line(Format("RO_DAC2: %0.5f", ro2));
        line(Format("Signal Level: %0.5f", signal));
        return signal;
    };
    double deviation = 0;
    setSignal(1.5f, "Test Conditions:");
    double base = 0;
    AcquireFrameStatistics(&base, &deviation);
    line("Results:");
    line(Format("Base Line Acquisition Level: %0.3f", base));

    // The fixture's own offset: RO_DAC2 up a count at a time until the counts rise.
    float level = 1.5f;
    double average = 0;
    // Allows 15 steps, about 0.012 V in total, for the counts to rise 25 above the base line.
    for (int steps = 0; average < base + 25; ++steps) {
        if (steps == 15) {
            line("Failed to find Fixture Offset");
            return kFailed;
        }
        level += 0.00080566405f;
        setSignal(level, "Test Conditions:");
        AcquireFrameStatistics(&average, &deviation);
        LogCounts(gl, average, deviation);
    }
    line(Format("Detected signal level change - In Counts: %0.5f", average - base));

    // The high point is 16 / 4 / 5 + 1.5 = 2.3 V and the low point below is 1.7 V. With RO_DAC1 at
    // 1.5 V the signals are 0.8 and 0.2 V, for which the ideal chain gives 52428 and 13107 counts
    // above the base line.
    const double sh = setSignal(static_cast<float>(16 / kGain / 5 + 1.5), "High Point Test Conditions:");
    qor::os::Sleep(2000);
    double ch = 0, cl = 0;
    AcquireFrameStatistics(&ch, &deviation);
    LogCounts(gl, ch, deviation);
    const double eh = kCountsPerVolt * sh * kGain + base;
    const double sl = setSignal(static_cast<float>(4 / kGain / 5 + 1.5), "Low Point Test Conditions:");
    qor::os::Sleep(7500);
    AcquireFrameStatistics(&cl, &deviation);
    LogCounts(gl, cl, deviation);
    const double el = kCountsPerVolt * sl * kGain + base;
    const double se = (eh - el) / (sh - sl);
    const double sm = (ch - cl) / (sh - sl);
    // k is the ideal slope over the measured one, and o is the base line less the measured line's
    // value at zero signal. Together they turn the ideal line into the one through the two
    // measured points. With 13200 counts at 0.2 V and 51000 at 0.8 V, a signal of 0.5 V is
    // expected to give 32100.
    const double k = se / sm;
    const double o = el - se * sl - cl + sm * sl;
    long ok = kPassed;
    if (!std::isfinite(k) || !std::isfinite(o)) {
        // Two points at one level, or counts that did not move: no slope, so no step can pass.
        line("Slope Cannot be Computed: the Two Points do not Differ  +++ FAILED");
        ok = kFailed;
    }

    std::vector<double> averages, differences;
    double smallest = 65536, largest = 0, gainSum = 0;
    int gainCount = 0;
    level = 1.5f;
    for (int i = 0; i < 20; ++i) {
        // The sweep runs from 1.6 V in steps of 0.1 V, which is about 6553 counts a step at the
        // ideal slope. It therefore normally saturates and stops well before the twentieth step.
        level += 0.1f;
        line("----------------------------------------------------");
        line("*** Gain/Linearity ***");
        const double s = setSignal(level, "Test Conditions:");
        qor::os::Sleep(250);
        double c = 0;
        AcquireFrameStatistics(&c, &deviation); // the first frame after a change is not used
        AcquireFrameStatistics(&c, &deviation);
        line("Results:");
        // The first step has nothing to be compared with; its 0 is a placeholder that keeps both
        // vectors the same length.
        const double d = i > 0 ? c - averages.back() : 0;
        if (i > 0)
            line(
                Format("Counts: %0.3f           StdDev: %0.3f     Change in Counts: %0.3f", c, deviation, d));
        else
            line(Format("Counts: %0.3f           StdDev: %0.3f", c, deviation));
        if (c > 60000) break; // saturated: this step is not judged
        averages.push_back(c);
        differences.push_back(d);
        const double e = kCountsPerVolt * s * kGain / k + base - o;
        LogExpected(gl, "Counts", e, e - 275, e + 275);
        LogExpected(gl, "StdDev", 10.25, 8.0, 12.5);
        if (FAILED(ReportGroupResult(Within(c, e - 275, e + 275), Within(deviation, 8.0, 12.5), true, true)))
            ok = kFailed;
        if (i > 0) {
            // Turns the rise over one step into a gain: 6553.5 * 4 / 65535 / 0.1 = 4.
            gainSum += d * 4 / 65535 / 0.1;
            ++gainCount;
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
    }
    line("____________________________________________");
    if (gainCount > 0 && FAILED(m_records.CheckLimits(gainSum / gainCount, 3.9, 3.7, 4.1,
                                                      "Average Board Gain", "Gain", 1, 5, 5)))
        ok = kFailed;

    // The group test compares the steps with each other instead of with the expected line. Rises
    // from 6400 to 6700 have their middle at 6550, so 6420 to 6680 is accepted and both extremes
    // fail.
    const double mid = (smallest + largest) / 2;
    line("Group Test");
    line(Format("Min: %0.2f    Max: %0.2f    Mid: %0.2f", smallest, largest, mid));
    bool groupFailed = false;
    // Starts at 1 to leave out the placeholder of the first step.
    for (size_t j = 1; j < averages.size(); ++j) {
        if (Within(differences[j], mid - 130, mid + 130)) continue;
        if (!groupFailed) line("Expected Differences Failed the Group Test");
        groupFailed = true;
        line(Format("First Avg: %0.2f   Second Avg: %0.2f   Difference: %0.2f", averages[j - 1], averages[j],
                    differences[j]));
    }
    if (groupFailed)
        ok = kFailed;
    else
        line("Group Test - PASSED");
    return ok;
}

} // namespace zqhw::lscan
