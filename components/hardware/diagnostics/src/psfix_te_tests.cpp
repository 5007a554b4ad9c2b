// The TE board tests of the power-supply fixture: the I2C and lock test, the DAC calibration,
// the temperature DAC and amplifier gain tests, the temperature controller and fault tests and
// the LM75 check.
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <cmath>
#include <limits>

#include "zqhw/diag/psfix_fixture.h"
#include "zqhw/psfix_select.h"

using namespace zqhw::psfix;
using qor::os::Format;

namespace {

// Stands for a reading that failed. Ordered comparisons with NaN are false and it equals no
// number, so a failed reading drops through a chain of range tests into its last branch. Keep that
// in mind when turning a condition below round.
constexpr double kPsfixTeNaN = std::numeric_limits<double>::quiet_NaN();
// The degree sign of the lines.
constexpr const char* kDegree = "\xC2\xB0";

// A field of the expander's high byte; NaN when the read failed.
double HighBits(long word, int shift, int mask) {
    // The word holds the high byte in bits 8 to 15. For 0x5BAA the high byte is 0x5B, so shift 3
    // with mask 1 gives 1 and shift 6 with mask 3 gives 1. A failed read equals neither 0 nor 1,
    // so it counts neither as a bit set nor as a bit cleared.
    return word < 0 ? kPsfixTeNaN : static_cast<double>(((word >> 8) >> shift) & mask);
}

// Meant for the %#x formats. A failed read of -1 prints as 0xffffffff, which cannot be taken for a
// 16-bit word.
unsigned Word(long word) {
    return static_cast<unsigned>(word);
}

// A reading truncated to a 12-bit count; -1 for a failed reading.
long Count12(double counts) {
    // The fraction of an averaged reading is dropped, so 1098.7 becomes 1098. The mask keeps the
    // count inside 12 bits, which also means that 4096 would wrap to 0. Callers must test for a
    // negative result before they cast it to uint16_t.
    return std::isfinite(counts) ? static_cast<long>(std::trunc(counts)) & 0xFFF : -1;
}

// Nominal value and acceptance limits of one measurement, in the unit of that measurement: volts
// for the monitors, seconds for the integration time.
struct TeBand {
    double expected, low, high;
};

} // namespace

// ---- I2C and lock test ----------------------------------------------------------------------------

HRESULT CZQVelloranPSFixture::TestTEBoardI2C() {
    // The steps build on each other: the monitor voltages must pass before the TE is enabled, the
    // expander latch is tried before its status bits are judged, and the lock search comes last.
    // PrepareFixture must succeed first; a negative result is handed back before this test drives
    // any port or bus.
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    SetPortBits(kPortLeds, 0x20, 1);
    WalkPortBits(kPortControl, 0x08, 1, 50);
    WalkPortBits(kPortControl, 0x07, 0, 50);

    Line("I2C Verification", "Turn On LED 2", 0, 1);
    // The multiplexer decides which board the I2C calls reach: 1 is the TE board with its ADC, set
    // point DAC and expander, 0 is the fixture with the force DAC and its own ADC. The selection
    // persists, so it has to be changed before any access to the other board.
    SelectFixtureMux(1);
    // The low byte comes first and the high byte second. 0x7F clears bit 7 of the low byte, the
    // one that goes with LED 2, while bit 0 stays high and so the TE stays disabled.
    WriteExpander(0x7F, 0xFF);
    // The operator is asked only when the bare TE board is selected; for other selections the &&
    // skips the question. An answer other than 1 ends the test at once, since the later steps need
    // a working I2C path.
    if (m_boardSelection == zqhw::kPSTEBoardId &&
        AskOperator("Diagnostics", "I2C Test", "Verify LED 2 is On") != 1) {
        Line("I2C Verification", "LED Doesn't Come On +++ FAILURE", 0, 0);
        Line("I2C Verification", "Possible I2C Failure", 0, 0);
        return E_FAIL;
    }

    const std::string reset = "Reset TE and Test Fixture DACs to 0";
    Line(reset, "Reset the TE Board Set Point DAC to 0 counts", 0, 0);
    SelectFixtureMux(1);
    WriteDACRaw(kSetPointDac, 0);
    Line(reset, "Reset the Test Fixture Force DAC to 0 counts");
    SelectFixtureMux(0);
    WriteDACRaw(kForceDac, 0);

    static const char* const kLabels[8] = {"CH0 - Imager Temperature",
                                           "CH1 - Heat Sink Temperature",
                                           "CH2 - TE Circuit Output Plus (Peltier Plus Input Voltage)",
                                           "CH3 - TE Circuit Output Minus (Peltier Minus Input Voltage)",
                                           "CH4 - Imager Set Temperature Readout",
                                           "CH5 - Plus/Minus 15 Volts Monitor",
                                           "CH6 - Peltier Ciruit Input Voltage Monitored After Fuse",
                                           "CH7 - TE Circuit Plus Five Volt Supply "};
    // The index is the ADC channel, so the rows must stay in step with kLabels. Values are volts
    // after scaling by kTeAdcScale.
    static const TeBand kMonitors[8] = {{0.35, 0.25, 0.4},         {0.0092, 0, 0.01},  {0.015, 0.005, 0.025},
                                        {0.00516, 0.0025, 0.0075}, {0.0125, 0, 0.025}, {1.275, 1.17, 1.38},
                                        {9.15, 9.08, 9.32},        {5.0, 4.9, 5.1}};
    const std::string voltages = "Verify TE on Board Voltages";
    Line(voltages, voltages);
    SelectFixtureMux(1);
    for (int ch = 0; ch < 8; ++ch) {
        Line(voltages, Format("TE Board ADS7828:    %s", kLabels[ch]), 0, 0);
        double v = kPsfixTeNaN;
        if (!ReadScaledADS7828(kTeAdc, ch, &v, kTeAdcScale, 5)) {
            Line(voltages, "*** TE Board ADS7828 Read Failure", 0, 0);
            result |= E_FAIL;
        }
        // Results are merged with OR. A failing HRESULT has its top bit set, so one failure keeps
        // the sum negative whatever follows, and the remaining channels are still measured and
        // logged.
        result |=
            Check(v, kMonitors[ch].expected, kMonitors[ch].low, kMonitors[ch].high, "NULL", "NULL", 1, 5, 5);
    }
    Line(voltages, "Read Test Fixture ADS7828", 0, 0);
    SelectFixtureMux(0);
    double bias = kPsfixTeNaN;
    if (!ReadScaledADS7828(kFixtureAdc, 2, &bias, kFixtureAdcScale, 5)) {
        Line(voltages, "*** Test Fixture Board ADS7828 Read Failure", 0, 0);
        result |= E_FAIL;
    }
    const bool assembly = m_boardSelection == zqhw::kPSAssemblyWithoutShutterId ||
                          m_boardSelection == zqhw::kPSAssemblyWithShutterId;
    // The two assembly selections get a slightly higher nominal value and 10 mV more at the top;
    // the lower limit is the same.
    const TeBand biasBand = assembly ? TeBand{1.275, 1.25, 1.3} : TeBand{1.27, 1.25, 1.29};
    result |= Check(bias, biasBand.expected, biasBand.low, biasBand.high,
                    "Test Fixture Read of the 3.3V Temp @ R0_IM_BIAS", "NULL", 1, 5, 4);
    // A failed voltage stops the test here, before the expander write below that enables the TE.
    if (result < 0) return result;

    const std::string i2c = "I2C Test";
    Line(i2c, i2c);
    Line(i2c, "Set the Fixture Temperature Force DAC at I2C address 0x0C to 12.5% full scale", 0, 0);
    SelectFixtureMux(0);
    // The percentages are fractions of 4096 counts: 512 is 12.5%, 1024 is 25% and 3072 is 75%.
    WriteDAC12(kForceDac, 512);
    Line(i2c, "Set the TE Board Temperature Set Point DAC at I2C address 0x0F to full scale", 0, 0);
    SelectFixtureMux(1);
    WriteDAC12(kSetPointDac, 4095);

    Line(i2c, "Enable the TE - Write 0xFFFE to the I/O expander", 0, 0);
    WriteExpander(0xFE, 0xFF);
    Line(i2c, "Read I/O Expander - Expected Value 0xFFXX", 0, 0);
    long w = ReadExpander();
    Line(i2c, Format("Read %#x from the TE Board IO Expander", Word(w)), 0, 0);
    Line(i2c, "Indicate Failures", 0, 0);
    // The high byte carries the board's status: bits 7 and 6 are the board ID, bit 3 the thermal
    // fault, bit 1 the imager temperature fault and bit 0 the lock. The last three are active low,
    // so the value 1 expected here means no fault and not locked.
    result |= Check(HighBits(w, 6, 3), 3, 3, 3, "Read Board ID", "Board ID", 1, 0, 0);
    result |= Check(HighBits(w, 3, 1), 1, 1, 1, "Read Thermal Fault Bit", "Value", 1, 0, 0);
    result |= Check(HighBits(w, 1, 1), 1, 1, 1, "Read Imager Temp Fault Bit", "Value", 1, 0, 0);
    result |= Check(HighBits(w, 0, 1), 1, 1, 1, "Read Temperature Lock Bit", "Value", 1, 0, 0);

    Line(i2c, "Write 0xA454 to the TE Board IO expander", 0, 0);
    // 0xA454 and the 0x5BAA written next differ in all bits but bit 0, so between them the other
    // fifteen latch bits are seen both high and low. Bit 0 is low in both, which keeps the TE
    // enabled across the two writes.
    WriteExpander(0x54, 0xA4);
    w = ReadExpander();
    const bool latched = w == 0xA454;
    if (!latched) result |= E_FAIL;
    Line(i2c, Format("Read %#x from the TE Board IO Expander.  Expected 0xa454    %s", Word(w),
                     latched ? "  - PASSED" : " +++ FAILED"));

    Line(i2c, "Write 0x5BAA to the TE Board IO expander", 0, 0);
    WriteExpander(0xAA, 0x5B);
    w = ReadExpander();
    Line(i2c, Format("Read %#x from the TE Board IO Expander", Word(w)), 0, 0);
    result |= Check(w < 0 ? kPsfixTeNaN : w, 0x5BAA, 0x5BAA, 0x5BAA, "Read IO Latch", "Value", 1, 120, 88);

    Line(i2c, "Set the Fixture Temperature Force DAC at I2C address 0x0C to 75% full scale", 0, 0);
    SelectFixtureMux(0);
    // Moves the simulated imager temperature far up so that the imager fault has to trip. The
    // 0x5BAA still latched has bits 3 and 1 high, so a low bit 1 read back now comes from the
    // board and not from the written word.
    WriteDAC12(kForceDac, 3072);
    SelectFixtureMux(1);
    w = ReadExpander();
    Line(i2c, Format("Read %#x from the TE Board IO Expander", Word(w)), 0, 0);
    // A failed read gives NaN here and in the next test, so both take their failing branch.
    if (HighBits(w, 3, 1) == 1) {
        Line(i2c, "The Thermal Fault Bit is High - PASSED");
    } else {
        Line(i2c, "The Thermal Fault Bit is Low - check the IMAGER TEMP FAULT INHIBIT  +++FAILED");
        result = E_FAIL;
    }
    if (HighBits(w, 1, 1) == 0) {
        Line(i2c, "Imager Temp Fault Bit Low - PASSED");
    } else {
        Line(i2c, "Imager Temp Fault Bit is High +++ FAILURE");
        result = E_FAIL;
    }

    Line(i2c, "Set the Fixture Temperature Force DAC to 25% full scale", 0, 0);
    SelectFixtureMux(1);
    WriteDAC12(kSetPointDac, 1024);
    double reference = kPsfixTeNaN;
    // Channel 4 reads the set point back in counts. The search compares channel 0, the imager
    // temperature, with this measured value rather than with the 1024 written, so the two readings
    // share the same ADC.
    ReadADS7828(kTeAdc, 4, &reference, 5, true, 100);
    Line(i2c, "Set the TE Board Temperature Set Point DAC equal to the Fixture Temperature Force DAC", 0, 0);

    // The lock search: the force DAC walks until the board's lock bit reports the simulated imager
    // at the set point eleven times.
    uint16_t d = 592;
    // direction remembers the last step so that the search can creep on the same way near the
    // target. settleHits counts passes spent waiting there, and detections counts passes on which
    // the lock bit was seen low.
    int direction = 1, settleHits = 0, detections = 0;
    double lockBit = kPsfixTeNaN;
    for (;;) {
        if (Aborted()) {
            // An abort leaves the loop and not the method, so the closing expander and LED writes
            // still run.
            result = E_ABORT;
            break;
        }
        SelectFixtureMux(0);
        WriteDAC12(kForceDac, d);
        SelectFixtureMux(1);
        double t = kPsfixTeNaN, x = kPsfixTeNaN;
        ReadADS7828(kTeAdc, 0, &t, 5, false, 5);
        ReadADS7828(kTeAdc, 4, &x, 5, false, 5);
        Line(i2c, Format("TE AD7828 ADC Imager Temp Count: %0.0f  Imager Set Temp Count: %0.0f", t, x), 0, 0);
        // Steering works only while settleHits is 0. With a reference of 1000, a reading of 1080
        // lowers the DAC by 20, 1020 lowers it by 1, and 1000.3 falls to the last branch. From
        // then on that branch is taken on each pass until a lock resets settleHits.
        if (settleHits == 0 && t > reference + 50) {
            d = static_cast<uint16_t>(d - 20);
            direction = 0;
        } else if (settleHits == 0 && t < reference - 50) {
            d = static_cast<uint16_t>(d + 20);
            direction = 1;
        } else if (settleHits == 0 && t > reference + 0.5) {
            d = static_cast<uint16_t>(d - 1);
            direction = 0;
        } else if (settleHits == 0 && t < reference - 0.5) {
            d = static_cast<uint16_t>(d + 1);
            direction = 1;
        } else {
            // Within half a count (or a reading that failed): wait for the lock, stepping on.
            if (HighBits(ReadExpander(), 0, 1) != 0) d = static_cast<uint16_t>(direction ? d + 1 : d - 1);
            // The 26th waiting pass without a lock in between fails the search. Failed temperature
            // readings land here too, so a dead ADC also ends the loop.
            if (++settleHits > 25) {
                result = E_FAIL;
                break;
            }
        }
        lockBit = HighBits(ReadExpander(), 0, 1);
        if (lockBit == 0) {
            // A lock restarts steering and makes the temperature just read the new reference, so
            // later passes hold the point where the board really locked instead of the original
            // set point readout.
            settleHits = 0;
            const std::string text = Format(
                "Test Fixture DAC Count: %#x  DACTemperature Lock Bit Detection Count: %i", d, detections);
            reference = t;
            if (++detections > 10) {
                Line(i2c, text, 1, 0);
                break;
            }
            Line(i2c, text, 0, 0);
        }
        // Bounds the walk. A pass begins with d between 0x21 and 0x5FF, and the largest step is
        // 20, so the unsigned subtraction cannot wrap: 33 - 20 is still 13.
        if (d >= 0x600 || d <= 0x20) {
            result = E_FAIL;
            break;
        }
    }
    result |= Check(lockBit, 0, 0, 0, "Read Temperature Lock Bit", "Value", 1, 0, 0);

    Line(i2c, "Write 0x5BAB to the TE Board IO expander", 0, 0);
    // Same word as before except that bit 0 is now high, which disables the TE. The lock bit found
    // low by the search must therefore return to high.
    WriteExpander(0xAB, 0x5B);
    w = ReadExpander();
    Line(i2c, Format("Read %#x from the TE Board IO Expander - Expected 0x5BAB", Word(w)), 0, 0);
    if (HighBits(w, 0, 1) == 1) {
        Line(i2c, "Temperature Lock Bit is High - PASSED");
    } else {
        Line(i2c, "Temperature Lock Bit is Low +++ FAILURE", 0, 0);
        Line(i2c, "Check the TE_ENABLE to ADN8830(U8)");
        result = E_FAIL;
    }
    WriteExpander(0xFF, 0xFF);
    SetPortBits(kPortLeds, 0x20, 0);
    return result;
}

// ---- DAC calibration, temperature DACs, amplifier gain ------------------------------------------------

HRESULT CZQVelloranPSFixture::FindDACOffsets(uint16_t target, double degrees, int tuneSetPoint, int tuneForce,
                                             int reset) {
    // Calibrates at one temperature. The force search moves the fixture DAC until the imager
    // channel reads the target count; the set point search does the same with the board's DAC and
    // channel 4. The errors left over are kept in the offset members, which the later tests hand
    // to their conversions, so this must run before them. target and degrees have to describe the
    // same point, as 1098 and 0.0 do.
    const std::string name = Format("Finding DAC Offsets at %0.3f%sC ", degrees, kDegree);
    Line(name, name, 1, 1);
    HRESULT result = 0;
    const long t = target;
    // First guess from a nominal offset of 0.1 V. The factor is 4096 / 3.3 * 9.1, the inverse of
    // the conversion used for m_forceDacOffset below. At 0 degrees the guess is 0.1 * 11295.03,
    // cut to 1129 counts.
    long force = static_cast<long>(std::trunc((degrees / 2500.0 + 0.1) * 11295.030303030304));
    int steps = 0;
    long samples = 5;
    // One step of a search: the new count, or true when the reading is within one count.
    auto step = [&](long u, long* count) {
        // Assumes that the reading rises with the count. Far off, the count moves by half the
        // error; at 2 to 5 counts off it moves by one and the average grows to 20 samples. For a
        // target of 1098, reading 1138 gives -20, 1101 gives -1, and 1099 ends the search.
        if (u > t + 5)
            *count -= (u - t) / 2;
        else if (u < t - 5)
            *count += (t - u) / 2;
        else if (u > t + 1) {
            *count -= 1;
            samples = 20;
        } else if (u < t - 1) {
            *count += 1;
            samples = 20;
        } else
            return true;
        *count = std::clamp(*count, 0L, 4095L);
        return false;
    };
    if (tuneForce) {
        for (;;) {
            if (Aborted()) return E_ABORT;
            SelectFixtureMux(0);
            WriteDAC12(kForceDac, static_cast<uint16_t>(std::clamp(force, 0L, 4095L)));
            SelectFixtureMux(1);
            double reading = kPsfixTeNaN;
            ReadADS7828(kTeAdc, 0, &reading, samples, false, 10);
            const long u = Count12(reading);
            // A failed reading is not passed to step. The count stays as it is and the write is
            // repeated, at the cost of one step of the budget.
            if (u >= 0 && step(u, &force)) {
                // Turns the tuned count back into volts and removes the share due to the
                // temperature. A count of 1129 at 0 degrees gives about 0.09996 V, which the check
                // below compares with 0.1006 V.
                m_forceDacOffset = force * 3.3 / 4096 / 9.1 - degrees / 2500;
                result |= Check(m_forceDacOffset - 0.1006, 0, -0.05, 0.05,
                                "Found Test Fixture Force DAC Voltage Offset of", "Offset Voltage", 0, 5, 3);
                m_imagerReadoutOffset = CountsToValue(static_cast<uint16_t>(u), kCountsToTemp, 0) - degrees;
                break;
            }
            if (++steps > 25) {
                // Offsets from a failed search are cleared so that later conversions do not use
                // stale ones. The set point search still runs if it was asked for.
                m_forceDacOffset = 0;
                m_imagerReadoutOffset = 0;
                Line(name, Format("Couldn't Tweak to %.3f degrees Celsius   +++FAILED", degrees));
                result = E_FAIL;
                break;
            }
        }
    }
    const int32_t whole = static_cast<int32_t>(degrees);
    long setPoint = ValueToCounts(whole, kTempToCounts, 0);
    // step may have raised samples to 20 during the force search, so the coarse phase starts again
    // with 5.
    samples = 5;
    if (tuneSetPoint) {
        // The step budget is shared with the force search.
        for (;;) {
            if (Aborted()) return E_ABORT;
            SelectFixtureMux(1);
            WriteDAC12(kSetPointDac, static_cast<uint16_t>(setPoint));
            double reading = kPsfixTeNaN;
            ReadADS7828(kTeAdc, 4, &reading, samples, false, 10);
            const long w = Count12(reading);
            if (w >= 0 && step(w, &setPoint)) {
                m_setPointReadoutOffset = CountsToValue(static_cast<uint16_t>(w), kCountsToTemp, 0) - degrees;
                // Nominal count minus tuned count. If 1100 counts were computed and 1095 gave the
                // right reading, the offset is 5 counts, or about 0.004 V; the limit of 0.03 V is
                // about 37 counts.
                m_setPointDacOffset = static_cast<double>(ValueToCounts(whole, kTempToCounts, 0)) - setPoint;
                result |= Check(m_setPointDacOffset * 3.3 / 4096, 0, -0.03, 0.03,
                                "Found TE Set Temp DAC Voltage Offset of", "Offset Voltage", 1, 5, 3);
                break;
            }
            // Because steps carries on from the force search, ten misses there leave fifteen here.
            // After a failed force search, the first miss here gives up.
            if (++steps > 25) {
                m_setPointReadoutOffset = 0;
                m_setPointDacOffset = 0;
                const std::string text =
                    Format("Couldn't Tweak to %0.3f degrees Celsius   +++FAILED", degrees);
                Line(text, text);
                result = E_FAIL;
                break;
            }
        }
    }
    // Parks both DACs and leaves the multiplexer on the fixture. The controller test passes 0
    // because its operating point must survive the calibration.
    if (reset) {
        Line(name, "Reset the TE Board Set Point DAC to 0 counts", 0, 0);
        SelectFixtureMux(1);
        WriteDACRaw(kSetPointDac, 0);
        Line(name, "Reset the Test Fixture Force DAC to 0 counts");
        SelectFixtureMux(0);
        WriteDACRaw(kForceDac, 0);
    }
    return result;
}

// Calibrates both DACs at 0 degrees, then sweeps the same four temperatures twice: first the set
// point DAC read back on channel 4, then the fixture's force DAC read back on channel 0. Both
// sweeps correct with the offsets just found, so errors at the other points show up as deviations
// in slope or linearity.
HRESULT CZQVelloranPSFixture::TestTemperatureDACs() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    SetTEControlLines(1);
    const std::string name = "Verify Imager Temperature Thermistor Circuit";
    Line(name, name);
    result |= FindDACOffsets(1098, 0.0, 1, 1, 1);
    // The comparison with the exact code works because result was still 0 before the OR, which
    // leaves E_ABORT unchanged. An ordinary calibration failure goes on to the sweeps.
    if (result == E_ABORT) return result;
    // FindDACOffsets ended on the fixture side after its reset; the set point DAC is on the TE
    // board.
    SelectFixtureMux(1);
    static const int kPoints[4] = {-60, 0, 25, 50};
    static const double kLow[4] = {-62, -0.5, 24, 48}, kHigh[4] = {-58, 0.5, 26, 52};
    for (int i = 0; i < 4; ++i) {
        const int t = kPoints[i];
        Status(Format("Set the Imager Temperature Set Point to %i", t));
        WriteDAC12(kSetPointDac, ValueToCounts(t, kTempToCounts, static_cast<int32_t>(m_setPointDacOffset)));
        double reading = kPsfixTeNaN;
        ReadADS7828(kTeAdc, 4, &reading, 5, false, 100);
        const long c = Count12(reading);
        // Converts counts to volts at 2.5 V per 4096 counts times 1.5, so 1098 counts show as
        // about 1.005 V. This is for the status line; the check uses the temperature.
        Status(Format("TE Imager Temperature Set Point Voltage RO %0.5f",
                      c < 0 ? kPsfixTeNaN : c * 2.5 / 4096 * 3 / 2));
        const double temp =
            c < 0 ? kPsfixTeNaN
                  : CountsToValue(static_cast<uint16_t>(c), kCountsToTemp, m_setPointReadoutOffset);
        result |= Check(temp, t, kLow[i], kHigh[i],
                        "TE ADS7828 Count Converts to a TE Temperature(celsius) of ", "Temperature", 1, 5, 3);
    }
    for (int i = 0; i < 4; ++i) {
        const int t = kPoints[i];
        const std::string line = Format("Set the Imager Temperature to %i", t);
        Line(line, line, 0, 0);
        SelectFixtureMux(0);
        WriteDAC12(kForceDac, ForceDacCount(t, m_forceDacOffset));
        SelectFixtureMux(1);
        double reading = kPsfixTeNaN;
        ReadADS7828(kTeAdc, 0, &reading, 5, false, 100);
        const long c = Count12(reading);
        m_rec.SetCurrentTestName(name);
        Status(
            Format("TE Imager Temperature Voltage RO %0.5f", c < 0 ? kPsfixTeNaN : c * 2.5 / 4096 * 3 / 2));
        const double temp =
            c < 0 ? kPsfixTeNaN
                  : CountsToValue(static_cast<uint16_t>(c), kCountsToTemp, m_imagerReadoutOffset);
        result |= Check(temp, (kLow[i] + kHigh[i]) / 2, kLow[i], kHigh[i],
                        "Count Converts to a TE Temperature(celsius) of ", "Temperature", 1, 5, 3);
    }
    SetPortBits(kPortLeds, 0x20, 0);
    return result;
}

// Measures gain as a slope: the force DAC rises in steps of 25 counts, and the change on the TE
// board's channel 0 is divided by the change the fixture measures at its own output. Using
// differences cancels constant offsets on either side. The individual steps are judged by
// GainStepPasses and the average by its own band.
HRESULT CZQVelloranPSFixture::TestRTDAmplifierGain() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    SetTEControlLines(1);
    result |= FindDACOffsets(1098, 0.0, 1, 1, 1);
    if (result == E_ABORT) return result;
    const std::string name = "Imager Temperature RTD Differential Amplifier Gain Test";
    Line(name, name);
    Line("Performing Test ....", "Performing Test ....");

    // Neither this helper nor fixtureVolts selects the multiplexer. This one needs side 1 and
    // fixtureVolts needs side 0 before the call.
    auto teCount = [&] {
        double v = kPsfixTeNaN;
        ReadADS7828(kTeAdc, 0, &v, 5, false, 5);
        return v;
    };
    auto fixtureVolts = [&] {
        double v = kPsfixTeNaN;
        ReadADS7828(kFixtureAdc, 3, &v, 5, false, 5);
        return v * 2.5 / 4096 * 3 / 2 / 9.1;
    };
    SelectFixtureMux(0);
    WriteDAC12(kForceDac, 0);
    SelectFixtureMux(1);
    const double base = teCount();
    double previousTe = kPsfixTeNaN;
    long d = 1;
    // Finds where the amplifier starts to respond, as the slope below that point would be flat.
    // The first count that lifts the reading more than one count above the reading at DAC 0
    // becomes the start of the sweep.
    for (; d <= 100; ++d) {
        SelectFixtureMux(0);
        WriteDAC12(kForceDac, static_cast<uint16_t>(d));
        SelectFixtureMux(1);
        const double v = teCount();
        previousTe = v * 2.5 / 4096 * 3 / 2;
        if (v - base > 1.0) break;
    }
    if (d > 100) {
        Line("Offset Adjust Failed", "Offset Adjust Failed", 0, 0);
        result = E_FAIL;
    }
    SelectFixtureMux(0, 5);
    // Writes the same count again, so that previousFixture and previousTe belong to one DAC
    // setting and the first slope is valid.
    WriteDAC12(kForceDac, static_cast<uint16_t>(d));
    double previousFixture = fixtureVolts();
    d += 25;
    double sum = 0;
    int steps = 0;
    const char* status = "  -  PASSED";
    bool allPassed = true;
    while (d < 2048) {
        if (Aborted()) return E_ABORT;
        SelectFixtureMux(0, 5);
        WriteDAC12(kForceDac, static_cast<uint16_t>(d));
        const double fixture = fixtureVolts();
        SelectFixtureMux(1, 5);
        const double count = teCount();
        // A worked step: 25 DAC counts change the fixture value by 25 * 3.3 / 4096 / 9.1, about
        // 0.00221 V. At a gain of 10.06 the TE side moves about 0.0223 V, or some 24 ADC counts.
        const double te = count * 2.5 / 4096 * 3 / 2;
        // A step whose fixture voltage did not move divides by zero: its gain is not finite and fails.
        const double gain = (te - previousTe) / (fixture - previousFixture);
        ++steps;
        // Failed steps are summed as well, so one gain that is not finite makes the printed
        // average not finite. The average is checked against its band only when all steps passed.
        sum += gain;
        if (!GainStepPasses(gain)) {
            status = " +++ FAILED";
            const std::string raw =
                Format("DAC: %#x  V/9.1: %.4f  TE: %#x  V: %.4f", static_cast<unsigned>(d), fixture,
                       static_cast<unsigned>(Count12(count)), te);
            Line(raw, raw, 0, 0);
            const std::string g = Format("Gain %.4f %s", gain, status);
            Line(g, g);
            result = E_FAIL;
            allPassed = false;
        }
        previousTe = te;
        previousFixture = fixture;
        d += 25;
    }
    const double average = steps ? sum / steps : kPsfixTeNaN;
    const std::string averageLine = Format("Average Gain: %.3f", average);
    if (allPassed) {
        m_rec.SetCurrentTestName(averageLine);
        result |= Check(average, 10.06, 9.9, 10.1, "Average Gain of ", "Gain", 1, 5, 2);
    } else {
        Line(averageLine, averageLine);
        Line(averageLine, "Gain Test Failed");
    }
    SetPortBits(kPortLeds, 0x20, 0);
    return result;
}

// ---- temperature controller, faults, LM75 ---------------------------------------------------------

double CZQVelloranPSFixture::TeTemperature(long samples, double delayMs, double offset) {
    // Reads channel 0 of the TE board, so the caller must have selected side 1. A failed reading
    // comes back as NaN.
    double reading = kPsfixTeNaN;
    ReadADS7828(kTeAdc, 0, &reading, samples, false, delayMs);
    const long c = Count12(reading);
    return c < 0 ? kPsfixTeNaN : CountsToValue(static_cast<uint16_t>(c), kCountsToTemp, offset);
}

// Closes the board's control loop through the fixture: the set point stays at -30 degrees while
// the simulated imager temperature is moved until the board reports a steady lock. On the way the
// fall of TE_PLUS from 5 V to 4 V is timed as a measure of the integrator. The load is switched on
// before the TE, and the force DAC is calibrated with both running.
HRESULT CZQVelloranPSFixture::TestTemperatureController() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    SetTEControlLines(1);
    const std::string title = "Temperature Controller Tests";
    Line(title, title);
    // Only the set point is tuned and the DACs are not reset. The force DAC gets its calibration
    // later, under load.
    HRESULT r = FindDACOffsets(969, -30.0, 1, 0, 0);
    if (r < 0) return r;
    result |= r;

    const int setPoint = -30;
    Line(m_rec.CurrentTestName(),
         Format("Set the TE Board Imager Temperature Set Point to %i degrees celsius", setPoint));
    SelectFixtureMux(1);
    WriteDACRaw(kSetPointDac,
                ValueToCounts(setPoint, kTempToCounts, static_cast<int32_t>(m_setPointDacOffset)));
    qor::os::Sleep(100);
    // Warmer than the set point, so the controller starts with strong drive, which the TE_PLUS
    // check near 8.6 V confirms.
    double force = -15.0;
    Status(Format("Set the Test Fixture board Imager Temperature Force DAC to %0.3f degrees celsius", force));
    SelectFixtureMux(0);
    WriteDACRaw(kForceDac, ForceDacCount(force, m_forceDacOffset));
    Line(m_rec.CurrentTestName(), "Enable the Peltier With Load On");
    WalkPortBits(kPortControl, 0x02, 1, 50);
    qor::os::Sleep(10000);
    SelectFixtureMux(1);
    WriteExpander(0xFE, 0xFF);
    qor::os::Sleep(5000);
    r = FindDACOffsets(1034, -15.0, 0, 1, 0);
    if (r < 0) return r;
    result |= r;

    Line(m_rec.CurrentTestName(), " ", 0, 0);
    double plusCount = kPsfixTeNaN, minusCount = kPsfixTeNaN;
    ReadADS7828(kTeAdc, 2, &plusCount, 5, false, 5);
    result |= Check(plusCount * 0.00258164884, 8.575, 8.4, 8.8, "TE_PLUS Voltage:", "NULL", 1, 5, 3);
    ReadADS7828(kTeAdc, 3, &minusCount, 5, false, 5);
    result |= Check(minusCount * 0.00258164884, 0.1, 0.085, 0.105, "TE_MINUS Voltage:", "NULL", 1, 5, 3);

    const bool te = m_boardSelection == zqhw::kPSTEBoardId;
    const TeBand integration = te ? TeBand{8.0, 6.5, 9.5} : TeBand{6.0, 4.5, 7.5};
    const double lowestExpected = te ? -37.75 : -38.75, highestExpected = te ? -27.0 : -26.0;
    // phase 0 lowers the force temperature to bring the drive down; phase 1 starts once the drive
    // has been at the bottom and lets the force temperature rise again. lockCount counts
    // consecutive locked passes, and passes limits the whole loop.
    int phase = 0, lowDrive = 0, lockCount = 0, passes = 0;
    bool fastBegun = false, integrationStarted = false, integrationDone = false;
    uint32_t settle = 500, pause = 100;
    long samples = 5;
    double delay = 5, lowest = 0, highest = 0;
    uint64_t total = 0, integrationStart = 0, integrationLength = 0;
    uint64_t last = qor::os::MonotonicMilliseconds();
    double integrationSeconds = 0;
    // Entered only if the calibrations and both output voltage checks left result at 0. Otherwise
    // control goes straight to switching the load off.
    while (result == 0) {
        if (Aborted()) {
            result = E_ABORT;
            break;
        }
        SelectFixtureMux(0, pause);
        WriteDACRaw(kForceDac, ForceDacCount(force, m_forceDacOffset));
        SelectFixtureMux(1, pause);
        qor::os::Sleep(settle);
        double c0 = kPsfixTeNaN, c2 = kPsfixTeNaN, c3 = kPsfixTeNaN;
        ReadADS7828(kTeAdc, 0, &c0, samples, false, delay);
        ReadADS7828(kTeAdc, 2, &c2, samples, false, delay);
        ReadADS7828(kTeAdc, 3, &c3, samples, false, delay);
        const double plus = c2 * 0.00258164884, minus = c3 * 0.00258164884;
        const long c = Count12(c0);
        const double t = c < 0
                             ? kPsfixTeNaN
                             : CountsToValue(static_cast<uint16_t>(c), kCountsToTemp, m_imagerReadoutOffset);
        Status(Format("Temp: %0.5f  TF Force Temp: %0.3f  TE_PLUS: %.3f  TE_MINUS: %.3f", t, force, plus,
                      minus));
        const uint64_t now = qor::os::MonotonicMilliseconds();
        const uint64_t loop = now - last;
        last = now;
        // total is the loop's clock and moves once per pass, so the integration time is only as
        // fine as one pass is long.
        total += loop;
        Status(Format("Time Elapsed this Loop in milliseconds: %i    Lock Count: %i", static_cast<int>(loop),
                      lockCount));
        if (plus < 0.025 && phase == 0) {
            // The tenth pass with almost no drive switches the phase. These passes need not follow
            // one another, as lowDrive is not reset.
            if (++lowDrive > 9) phase = 1;
        } else if (setPoint > t && phase == 0 && plus > 5.0 && plus < 8.25) {
            // The output has begun to fall. Waits and averaging are cut so that passes get short
            // and the 5 V and 4 V crossings are timed closely. The extra 2 degrees are taken off
            // once, guarded by fastBegun, to keep the output falling.
            settle = 0;
            samples = 3;
            delay = 1;
            pause = 1;
            if (!fastBegun) {
                fastBegun = true;
                force -= 2.0;
                Status(Format("dTemp: %0.5f", force));
                SelectFixtureMux(0, pause);
                WriteDACRaw(kForceDac, ForceDacCount(force, m_forceDacOffset));
            }
        } else if (setPoint > t && phase == 0 && plus <= 5.0) {
            // The clock starts on the first pass seen between 4 and 5 V and stops on the first at
            // 4 V or less. The force temperature is left alone meanwhile. If the output jumps the
            // band within one pass, the length is 0 and the lower limit fails it.
            if (plus > 4.0 && !integrationStarted) {
                integrationStarted = true;
                integrationStart = total;
            }
            if (plus <= 4.0 && !integrationDone) {
                integrationDone = true;
                samples = 5;
                delay = 5;
                pause = 100;
                integrationLength = integrationStarted ? total - integrationStart : 0;
                integrationSeconds = integrationLength / 1000.0;
                m_rec.SetCurrentTestName(Format("Integration Time: %0.3f", integrationSeconds));
                if (integrationSeconds < integration.low || integrationSeconds > integration.high) {
                    Line(m_rec.CurrentTestName(), " ", 0, 0);
                    Check(integrationSeconds, integration.expected, integration.low, integration.high,
                          "Elapsed Time to Integrate from 5V to 4V:", "Elapsed Time", 1, 3, 3);
                    Line(m_rec.CurrentTestName(), "Integrator Failed. Check associated components");
                    result = E_FAIL;
                    break;
                }
            }
        } else if (plus > 4.0 && plus < 5.0) {
            // Steers the drive through the force temperature. In phase 1 a warmer force raises a
            // low output and a colder one lowers a high output, with no change from 4.25 to 4.65
            // V. In phase 0 a low output still lowers the force, so the fall continues.
            settle = 500;
            if (plus < 4.25)
                force += phase == 1 ? 0.2 : -0.2;
            else if (plus > 4.65)
                force -= 0.2;
        } else {
            settle = 500;
            if (plus < 4.5)
                force += phase == 1 ? 0.1 : -0.1;
            else if (plus > 4.5)
                force -= 0.1;
        }
        SelectFixtureMux(1, pause);
        const double lock = HighBits(ReadExpander(), 0, 1);
        if (lock == 0) {
            // Ends on the 31st locked pass in a row. A high lock bit or a failed expander read
            // starts the count again.
            if (++lockCount > 30) break;
        } else {
            lockCount = 0;
        }
        if (++passes > 750) {
            m_rec.SetCurrentTestName("Unable to Lock");
            Line("Unable to Lock", "Unable to Lock   +++ FAILED", 0, 0);
            result = E_FAIL;
            break;
        }
        // Until the fast fall begins, highest is pulled down along with each new minimum, so it
        // afterwards records the peak since that minimum. With a minimum of -38 and later readings
        // up to -27, the two end as -38 and -27.
        if (t < lowest && !fastBegun && phase == 0) {
            lowest = highest = t;
            if (lowest < -45) {
                Line("Lock Minimum Temperature Below -45", "Lock Minimum Temperature Below -45   +++ FAILED",
                     0, 0);
                result = E_FAIL;
                break;
            }
        } else if (t > highest && t > lowest) {
            highest = t;
            if (highest > -15) {
                Line("Lock Minimum Temperature Above -15", "Lock Minimum Temperature Above -15   +++ FAILED",
                     0, 0);
                result = E_FAIL;
                break;
            }
        }
    }
    // Failures and aborts skip the summary, but still reach the shutdown below.
    if (result >= 0) {
        const std::string name = m_rec.CurrentTestName();
        const uint64_t integrationValue = integrationDone      ? integrationLength
                                          : integrationStarted ? integrationStart
                                                               : 0;
        integrationSeconds = integrationValue / 1000.0;
        Line(name,
             Format("Total Time Min:Sec:MilliSec: %i:%i:%i - PASSED", static_cast<int>(total / 1000 / 60),
                    static_cast<int>(total / 1000 % 60), static_cast<int>(total % 1000)),
             1, 1);
        Line(name, Format("Integration Time Min:Sec:MilliSec: %i:%i:%i = %0.3f Seconds - PASSED",
                          static_cast<int>(integrationValue / 1000 / 60),
                          static_cast<int>(integrationValue / 1000 % 60),
                          static_cast<int>(integrationValue % 1000), integrationSeconds));
        result |= Check(integrationSeconds, integration.expected, integration.low, integration.high,
                        "Elapsed Time to Integrate from 5V to 4V:", "Elapsed Time", 1, 3, 3);
        Line(name,
             Format("Lock Minimum Temperature: %0.3f   Lock Maximum Temperature: %0.3f", lowest, highest));
        // For the bare TE board the minimum must lie between -39.25 and -36.25 degrees and the
        // maximum between -28 and -25.5.
        result |= Check(lowest, lowestExpected, lowestExpected - 1.5, lowestExpected + 1.5,
                        "Lock Minimum Temperature: ", "Temperature ", 1, 5, 3);
        result |= Check(highest, highestExpected, highestExpected - 1.0, highestExpected + 1.5,
                        "Lock Maximum Temperature: ", "Temperature ", 1, 5, 3);
    }
    // The load goes off before the TE is disabled. Lock, failure and abort inside the loop all
    // pass through here.
    Line(m_rec.CurrentTestName(), "Turn the Peltier Load Off", 0, 0);
    WalkPortBits(kPortControl, 0x07, 0, 50);
    SetPortBits(kPortLeds, 0x20, 0);
    SelectFixtureMux(1);
    WriteExpander(0xFF, 0xFF);
    return result;
}

// One probe of the fault scans: the force temperature written, the board's temperature and the
// expander word read back (after enabling the TE).
HRESULT CZQVelloranPSFixture::FaultProbe(const std::string& name, double force, double* t, long* word,
                                         bool twoDecimals) {
    // The half second lets the board settle on the new force temperature before it is read. The
    // return value is S_OK in all cases; failed readings show as NaN in t and as a negative word,
    // and callers must test for them. The board side stays selected on return.
    SelectFixtureMux(0);
    WriteDACRaw(kForceDac, ForceDacCount(force, m_forceDacOffset));
    SelectFixtureMux(1);
    qor::os::Sleep(500);
    *t = TeTemperature(3, 10, m_imagerReadoutOffset);
    WriteExpander(0xFE, 0xFF);
    *word = ReadExpander();
    Line(name,
         Format(twoDecimals ? "Force DAC Temp: %.2f   TE Temp: %.2f   IO Expander: %#x "
                            : "Force DAC Temp: %.2f   TE Temp: %.02f   IO Expander: %#x ",
                force, *t, Word(*word)),
         0, 0);
    return S_OK;
}

// Runs hot, then cold. In each pass the force temperature moves outward one degree at a time until
// the imager fault trips, then back until it clears, which measures trip point and hysteresis.
// Each direction is calibrated near its own limit first.
HRESULT CZQVelloranPSFixture::TestTemperatureFaults() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    SetTEControlLines(1);

    // The lines carry an empty name until the first failure names them. A scan ends at its
    // out-of-limit temperature or at its first fault; a read-out that does not follow the force
    // DAC ends it failed when the DAC reaches the end of its range.
    std::string name;
    // A failed read is not an active fault, but its negation is no proof of a cleared one. That is
    // why the recovery scan also asks for word >= 0.
    auto faultActive = [](long word) { return HighBits(word, 1, 1) == 0; };
    auto fail = [&](const std::string& text, const std::string& detail) {
        if (name.empty()) name = text;
        Line(name, detail, 0, 0);
        result = E_FAIL;
    };
    auto atEnd = [&](double force, bool hot) {
        const uint16_t c = ForceDacCount(force, m_forceDacOffset);
        return hot ? c >= 4095 : c == 0;
    };
    auto endOfRange = [&](double t) {
        fail("Force DAC at the End of its Range",
             Format("Force DAC at the End of its Range at TE Temp %.2f  +++ FAILED", t));
    };

    for (int pass = 0; pass < 2; ++pass) {
        const bool hot = pass == 0;
        // The targets 1354 and 706 are the ADC counts that go with 60 and -90 degrees. The reset
        // leaves both DACs at 0, and FaultProbe then writes the force DAC anew.
        HRESULT r = hot ? FindDACOffsets(1354, 60.0, 1, 1, 1) : FindDACOffsets(706, -90.0, 1, 1, 1);
        if (r < 0) return r;
        result |= r;
        Line("", hot ? "Look For the Imager Temp Fault When Too Hot"
                     : "Look For the Imager Temp Fault When Too Cold");
        m_rec.SetCurrentTestName("");
        const double outLimit = hot ? 63.0 : -98.0, inLimit = hot ? 55.0 : -92.0;
        const std::string expected =
            hot ? Format("Expected Fault Temp: 60   Minimum: %0.2f   Maximum: 63.0", 55.0)
                : Format("Expected Fault Temp: -94   Minimum: %.2f   Maximum: -92", -98.0);
        double force = hot ? 40.0 : -70.0, t = kPsfixTeNaN, faultTemp = kPsfixTeNaN;
        long word = -1;
        bool found = false;
        for (int probe = 0;; ++probe) {
            if (Aborted()) return E_ABORT;
            FaultProbe(name, force, &t, &word, true);
            const bool beyond = hot ? t >= outLimit : t < outLimit;
            const bool inside = hot ? t < inLimit : t >= inLimit;
            // Tested before the fault bit, so a fault that appears only at 63 degrees or more
            // still fails. On the hot side a fault at 58 passes and one at 54 is too early; on the
            // cold side -94 passes and -92 is too early.
            if (beyond) {
                fail("No Fault Generated by Out of limit Temperature",
                     "No Fault Generated by Out of limit Temperature +++ FAILED");
                Line(name, expected);
                break;
            }
            if (faultActive(word) && inside) {
                fail("Fault Generated by in limit Temperature",
                     "Fault Generated by in limit Temperature +++ FAILED");
                Line(name, expected);
                break;
            }
            if (faultActive(word) && std::isfinite(t)) {
                Line(name, Format("Fault Detected at %.2f  - PASSED", t), 0, 0);
                Line(name, expected);
                faultTemp = t;
                found = true;
                // Goes one degree further into the fault, so the recovery scan starts from beyond
                // the trip point.
                force += hot ? 1.0 : -1.0;
                break;
            }
            // Also ends scans in which the temperature cannot be read: NaN meets none of the
            // conditions above, so only the DAC range or the probe limit stops them.
            if (atEnd(force, hot) || probe >= kMaxScanSteps) {
                endOfRange(t);
                break;
            }
            force += hot ? 1.0 : -1.0;
        }
        if (found) {
            Line(name, hot ? "High Temerature Fault Response Hysteresis Test"
                           : "Low Temperature Fault Response Hysteresis Test");
            const double expectedRecovery = hot ? faultTemp - 5 : faultTemp + 3;
            // nearest and farthest are distances from the trip point, not lower and upper limits.
            // A hot fault at 60 must clear between 53 and 57, a cold one at -94 between -92.5 and
            // -89.5, so the order of the printed limits swaps.
            const double nearest = hot ? faultTemp - 3 : faultTemp + 1.5,
                         farthest = hot ? faultTemp - 7 : faultTemp + 4.5;
            const std::string recovery =
                Format("Expected Recovery Temp: %.2f   Minimum: %.2f   Maximum %.2f", expectedRecovery,
                       hot ? farthest : nearest, hot ? nearest : farthest);
            for (int probe = 0;; ++probe) {
                if (Aborted()) return E_ABORT;
                FaultProbe(name, force, &t, &word, !hot);
                const bool tooFar = hot ? t < farthest : t > farthest;
                const bool tooClose = hot ? t > nearest : t < nearest;
                if (tooFar) {
                    const std::string name = Format("Fault Condition didn't recover at %.2f", t);
                    fail(name, Format("Fault Condition didn't recover at %.2f +++FAILED", t));
                    Line(name, recovery);
                    break;
                }
                if (!faultActive(word) && word >= 0 && tooClose) {
                    fail(hot ? "Fault Reset Too Close to the High Temp Set Point"
                             : "Fault Reset Too Close to the Low Temp Set Point",
                         Format(hot ? "Fault Reset Too Close to the High Temp Set Point. Fault Reset at %.2f "
                                      " +++FAILED"
                                    : "Fault Reset Too Close to the Low Temp Set Point. Fault Reset at %.2f  "
                                      "+++FAILED",
                                t));
                    Line(name, recovery);
                    break;
                }
                if (!faultActive(word) && word >= 0 && std::isfinite(t)) {
                    Line(name, Format("Fault Generated at %.2f  Fault Reset at %.2f PASSED", faultTemp, t), 0,
                         0);
                    Line(name, recovery);
                    break;
                }
                // The scan now runs the other way, so the opposite end of the DAC range is the one
                // that stops it.
                if (atEnd(force, !hot) || probe >= kMaxScanSteps) {
                    endOfRange(t);
                    break;
                }
                force += hot ? -1.0 : 1.0;
            }
        }
        // Disables the TE before the next pass calibrates again.
        SelectFixtureMux(1);
        WriteExpander(0xFF, 0xFF);
    }
    result |= TestLM75();
    SetTEControlLines(0);
    SelectFixtureMux(1);
    WriteExpander(0xFF, 0xFF);
    return result;
}

// Selects register 0, the LM75's temperature register, then reads its two bytes. The && skips the
// read when the pointer write failed. t is then NaN, the range test is false and the check fails
// without a separate error path.
HRESULT CZQVelloranPSFixture::TestLM75() {
    Line("3.5.8) LM75 Test", "3.5.8.1) Read the LM75 and verify that it is within Limits");
    SelectFixtureMux(1);
    const uint8_t reg = 0;
    uint8_t b[2] = {0, 0};
    const bool ok = SUCCEEDED(m_loader.I2CWrite(kLm75, &reg, 1)) && SUCCEEDED(m_loader.I2CRead(kLm75, b, 2));
    const double t = ok ? Lm75Degrees(b[0], b[1]) : kPsfixTeNaN;
    const bool passed = t >= 15.0 && t <= 40.0;
    Status(Format("Verify that the temperature is between 15%sC and 40%sC", kDegree, kDegree));
    Line(m_rec.CurrentTestName(), Format("Temperature: %.2f%sC %.2f%sF  - %s", t, kDegree, t * 9 / 5 + 32,
                                         kDegree, passed ? "PASSED" : "+++FAILED"));
    return passed ? 0 : E_FAIL;
}
