// The power-supply board tests of the power-supply fixture: the fixture's self diagnostics, the
// supply voltages with loads off and on, the fan tachometer input and the shutter driver.
#include <qor/com/bstr.h>
#include <qor/com/msgbox.h>
#include <qor/os/clock.h>
#include <qor/os/paths.h>
#include <qor/os/text.h>

#include <cmath>
#include <limits>

#include "zqhw/diag/psfix_fixture.h"
#include "zqhw/psfix_select.h"

using namespace zqhw::psfix;
using qor::os::Format;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An expected value of exactly 0 marks an entry that measureLemo skips.
struct Band {
    double expected, low, high;
};

// Independent of Assembly below: the assembly with a shutter answers yes to both.
bool WithShutter(long choice) {
    return choice == zqhw::kPSBoardWithShutterId || choice == zqhw::kPSAssemblyWithShutterId;
}
bool Assembly(long choice) {
    return choice == zqhw::kPSAssemblyWithoutShutterId || choice == zqhw::kPSAssemblyWithShutterId;
}

} // namespace

// The steps are load the diagnostic loader, reopen the link under its product number, run the
// patterns, then load the fixture program and reopen under the fixture's number. Later tests need
// that last part, so it runs even when the patterns fail.
HRESULT CZQVelloranPSFixture::TestFixtureRAM() {
    // The fixture controller runs the diagnostic loader for the test, its own program after it.
    constexpr uint16_t kLoaderProduct = 496, kFixtureProduct = 506;
    const long loaded = m_loader.DownloadImage(CZQUSBFirmwareLoader::ImageC(), 0, 0);
    // The controller comes back under a different product number, so it gets three seconds to
    // start before the link is reopened.
    qor::os::Sleep(3000);
    if (loaded < 0 || FAILED(m_loader.ReopenDevice(kLoaderProduct, 500))) {
        Line(m_rec.CurrentTestName(), "Diagnostic Loader Not Running  +++ FAILED", 0, 0);
        // The fixture's own program still runs: the link goes back to it, so that the tests after
        // this one reach the fixture, and the next memory test downloads the loader again.
        CZQUSBFirmwareLoader::ResetLastImage();
        m_loader.ReopenDevice(kFixtureProduct, 500);
        return E_FAIL;
    }
    // The first callback writes a report line as well as the status text, the second updates the
    // status text alone.
    auto fill = [this](const std::string& title) {
        ReportTestStatusText(title.c_str());
        Line("", title, 0, 0);
    };
    auto address = [this](const std::string& title) { ReportTestStatusText(title.c_str()); };
    HRESULT result = RunSramPatterns(0x2000, 0xCFFF, fill, address);
    // A stop request turns success into E_ABORT but leaves an error already found as it is. There
    // is no early return, since the fixture program still has to be restored.
    if (DiagStopRequested() && SUCCEEDED(result)) result = E_ABORT;

    // The fixture program from the fixture's firmware folder.
    std::string folder = "C:\\ZQ_DNL\\";
    CComVariant value;
    if (SUCCEEDED(GetVariable(m_psFirmwarePathToken, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal)
        folder = qor::com::BstrToUtf8(value.bstrVal);
    // The empty test must come first, because back() on an empty string is undefined.
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    const std::string file = qor::os::FindPath(folder + "VelloranFixture.hex");
    if (FAILED(DownloadFirmwareFile(file)) || FAILED(m_loader.DownloadHexFile(file))) {
        Line(m_rec.CurrentTestName(), "Fixture Program Not Loaded  +++ FAILED", 0, 0);
        return E_FAIL;
    }
    qor::os::Sleep(3000);
    if (FAILED(m_loader.ReopenDevice(kFixtureProduct, 500))) {
        Line(m_rec.CurrentTestName(), "Fixture Program Not Running  +++ FAILED", 0, 0);
        return E_FAIL;
    }
    // The memory verdict is handed back only once the fixture answers under its own number; a
    // failed restore returns E_FAIL instead.
    return result;
}

HRESULT CZQVelloranPSFixture::TestSelfDiagnostics() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    // Runs before the LEDs are lit, because it ends by writing 0 to the whole LED port.
    RunLampTest();
    m_rec.SetCurrentTestName("Self Diagnostics");
    Status("1.2.1)   Turn on the LED for Self Diagnostic Tests");
    SetPortBits(kPortLeds, 0xF0, 1);

    Line("Read the LM-80 Self Diagnostic Voltage Monitor",
         "1.2.2)   Read Each Channel of the LM-80 Self Diagnostic Voltage Monitor");
    SelectFixtureMux(0);
    InitLM80(kFixtureMonitor);
    static const double kFactor[7] = {0.0301579, 0.0502766, 0.0200784, 0.0706761,
                                      0.0100392, 0.1104314, 0.02499};
    static const Band kInputs[7] = {{5.0, 4.7, 5.3},    {9.19, 9.15, 9.23}, {3.3, 3.1, 3.5},
                                    {15.0, 14.5, 15.5}, {1.26, 1.15, 1.35}, {24.0, 22.5, 26.0},
                                    {5.0, 4.5, 5.5}};
    // Entry n of both tables belongs to register 0x20 + n. The second band is narrow: only counts
    // 182 (9.1503 V) and 183 (9.2006 V) fall between 9.15 and 9.23.
    for (int n = 0; n < 7; ++n) {
        const double v = Lm80Volts(kFixtureMonitor, static_cast<uint8_t>(0x20 + n), kFactor[n]);
        // Results are joined by OR, so a later pass cannot erase an earlier failure; the combined
        // value is good for a comparison with zero, not for naming one error.
        result |= Check(v, kInputs[n].expected, kInputs[n].low, kInputs[n].high, "NULL", "NULL", 1, 5, 3);
        qor::os::Sleep(300);
    }

    Line("RAM Test", "1.2.3) Perform Basic RAM Test");
    if (TestFixtureRAM() != 0) result = E_FAIL;
    // The controller was reloaded during the memory test, so the LEDs are set again here and the
    // multiplexer channel is selected again below.
    SetPortBits(kPortLeds, 0xF0, 1);

    const std::string dacs = "Check Temperature Force DACs";
    Line(dacs, "1.2.4) Verify that the Temperature Force DACs are Functioning ", 1, 1);
    SelectFixtureMux(0);
    static const int kPoints[4] = {-60, 0, 25, 50};
    // Both limits lie 7 degrees from the set point, for example 18 and 32 around 25.
    static const double kLow[4] = {-67, -7, 18, 43}, kHigh[4] = {-53, 7, 32, 57};
    for (int i = 0; i < 4; ++i) {
        Status(Format("Set the Imager Temperature Force DAC to %i", kPoints[i]));
        // Closes a loop through the fixture: the temperature becomes a count (25 gives 1388), the
        // DAC puts it out, and converter channel 3 reads it back to be turned into degrees again.
        WriteDAC12(kForceDac, ValueToCounts(kPoints[i], kTempToCounts, 0));
        double counts = kNaN;
        ReadADS7828(kFixtureAdc, 3, &counts, 3, false, 100);
        double temp = kNaN;
        // Converting NaN to an integer is undefined, so a failed reading skips the conversion and
        // leaves temp as NaN.
        if (std::isfinite(counts))
            temp = std::trunc(
                CountsToValue(static_cast<uint16_t>(std::trunc(counts)), kCountsToTempSelfTest, 0));
        result |=
            Check(temp, kPoints[i], kLow[i], kHigh[i],
                  "Temperature Determined by Reading the Test Fixture 7828 ADC is", "Temperature", 1, 0, 0);
    }

    Status("Verify Case Fans are Spinning within Limits");
    SelectFixtureMux(0);
    InitLM80(kFixtureMonitor);
    // Together with the two seconds inside InitLM80, the fan counters get four seconds after the
    // restart before the first reading.
    qor::os::Sleep(2000);
    // Factor 1.0 leaves the raw count. An LM80 fan count measures time between pulses, so a slower
    // fan gives a higher number.
    result |= Check(Lm80Volts(kFixtureMonitor, 0x28, 1.0, 0), 128, 120, 136, "Fan 1 count", "Count", 1, 0, 0);
    qor::os::Sleep(2000);
    result |= Check(Lm80Volts(kFixtureMonitor, 0x29, 1.0, 0), 128, 120, 136, "Fan 2 count", "Count", 1, 0, 0);

    Line(dacs, "1.2.6) Turn Off the Self Diagnostics LED");
    SetPortBits(kPortLeds, 0xF0, 0);
    return result;
}

HRESULT CZQVelloranPSFixture::TestOnBoardVoltages() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    const long choice = m_boardSelection;
    const std::string name = "Check On Board Voltages";
    Line(name, "2.1)   Turn on the LED for the Voltage Monitor Test", 1, 1);
    SetPortBits(kPortLeds, 0x80, 1);
    Line(name, "2.2)   Turn Off all Power Supply Load Resistors");
    WalkPortBits(kPortControl, 0x0F, 0, 50);
    SelectFixtureMux(0);
    InitLM80(kUutMonitor);
    Line(name, "2.3)   Check On Board Voltages");
    Line(name, "2.3.1) LM80 and ADS7828 Voltage Checks");
    const std::string lm80 = "UUT Voltage Monitor Reading From Test Fixture LM80";
    Line(lm80, lm80);
    result |= Check(Lm80Volts(kUutMonitor, 0x20, 0.03004008), 5.0, 4.7, 5.3, "NULL", "NULL", 1, 5, 1);
    // Register 0x25 is checked on bare boards only; both assembly choices skip it.
    if (!Assembly(choice))
        result |= Check(Lm80Volts(kUutMonitor, 0x25, 0.032044088), 5.0, 4.6, 5.5, "NULL", "NULL", 1, 5, 1);

    // Fixture ADS7828 channels 4-7: unloaded and loaded limits by the choice.
    Band unloaded[8] = {}, loaded[8] = {};
    unloaded[4] = {14.76, 14.3327, 15.1909};
    unloaded[5] = {1.2492, 1.0773, 1.4202};
    // Either shutter choice takes the first band, the assembly without a shutter the second, and
    // the remaining case the third. Under load, the assembly without a shutter has its own band
    // and the rest share one.
    unloaded[6] = WithShutter(choice)                           ? Band{24.44, 23.7329, 25.1717}
                  : choice == zqhw::kPSAssemblyWithoutShutterId ? Band{24.5714, 23.8714, 25.2714}
                                                                : Band{25.3198, 24.5883, 26.059};
    // The expected value is tiny but not 0, so measureLemo does check this channel. One count is
    // 0.000610962 V: an average of 2 counts (0.00122) is inside the limit, 3 counts (0.00183) is
    // outside.
    unloaded[7] = {0.0001, 0, 0.0013};
    loaded[4] = {14.3201, 13.8998, 14.7432};
    loaded[5] = {1.1435, 0.97534, 1.311};
    loaded[6] = choice == zqhw::kPSAssemblyWithoutShutterId ? Band{24.3681, 23.6681, 25.0681}
                                                            : Band{24.7797, 24.0583, 25.5092};
    loaded[7] = {0.0001, 0, 0.0013};
    const std::string ads = "UUT Voltage Monitor Reading From Test Fixture ADS7828";
    // Called once without and once with the loads. It adds to the shared result by reference and
    // selects channel 0 itself, so it works whichever channel was used before.
    auto measureLemo = [&](const Band* table, int limitDecimals) {
        Line(ads, ads);
        SelectFixtureMux(0);
        for (int ch = 4; ch < 8; ++ch) {
            if (table[ch].expected == 0) continue;
            double v = kNaN;
            // Five samples mean seven conversions with a 100 ms delay, so each channel takes about
            // 0.7 seconds.
            ReadScaledADS7828(kFixtureAdc, ch, &v, kFixtureAdcScale, 5);
            result |= Check(v, table[ch].expected, table[ch].low, table[ch].high, "NULL", "NULL", 1, 5,
                            limitDecimals);
        }
    };
    measureLemo(unloaded, 4);

    const std::string comm = "Verify Communication with UUT LM80";
    Line(comm, "2.3.2) Verify Communication with UUT LM80");
    Status(Format("Writing %#x  to LM80 register %#x", 0xf3, 0x4));
    SelectFixtureMux(1);
    InitLM80(m_uutLM80Address);
    // InitLM80 has just written 0xFB to this register. 0xF3 differs from that in one bit, so a
    // write that did not arrive is read back as 0xFB and fails the comparison.
    const uint8_t echo[2] = {0x04, 0xF3};
    m_loader.I2CWrite(m_uutLM80Address, echo, 2);
    Status("Reading Back the Value");
    qor::os::Sleep(100);
    uint8_t back = 0;
    const bool read = ReadLM80(m_uutLM80Address, 0x04, &back, 0) != 0;
    const bool echoed = read && back == 0xF3;
    if (!echoed) result = 1;
    Status(Format("LM80 register %#x contained data %#x   %s", 4, back, echoed ? "PASSED" : "+++ FAILED"));
    // Puts 0xFB back into register 4 after the echo and restarts the monitor before its voltages
    // are read.
    InitLM80(m_uutLM80Address);

    const std::string own = "Check UUT Board Voltages measured by the UUT Board's LM80";
    Line(own, "2.3.3) Check UUT Board Voltages measured by the UUT Board's LM80", 1, 1);
    Band board[5] = {{9.19, 9.0, 9.35}, {5.0, 4.85, 5.15}, {3.3, 3.2, 3.4}, {1.04, 0.86, 1.21}, {}};
    board[4] = WithShutter(choice)                           ? Band{24.44, 23.78, 25.21}
               : choice == zqhw::kPSAssemblyWithoutShutterId ? Band{24.42, 23.72, 25.12}
                                                             : Band{25.32, 24.55, 26.091};
    // Band, scale factor and register share the index: for n = 4, register 0x24 with a count of
    // 222 gives 222 * 0.11 = 24.42 V.
    for (int n = 0; n < 5; ++n)
        result |= Check(Lm80Volts(m_uutLM80Address, static_cast<uint8_t>(0x20 + n), kUutLm80Scale[n]),
                        board[n].expected, board[n].low, board[n].high, "NULL", "NULL", 1, 5, 3);

    const std::string loads = "Enable Power Supply Loads and Measure Lemo Connector Outputs";
    Line(loads, "2.3.4) Enable Power Supply Loads and Measure Lemo Connector Outputs");
    WalkPortBits(kPortLoads, 0x0F, 1, 50);
    Line(lm80, lm80);
    // The board's own LM80 was read on channel 1, so the fixture-side monitor has to be selected
    // again. It needs no new InitLM80, having run since the start of the test.
    SelectFixtureMux(0);
    result |= Check(Lm80Volts(kUutMonitor, 0x20, 0.03004008), 5.0, 4.7, 5.3, "NULL", "NULL", 1, 5, 1);
    measureLemo(loaded, 3);

    // The ripple question is asked while the loads are still on, and only for bare boards. An
    // answer other than 1 counts as a failure.
    if (!Assembly(choice)) {
        const long verdict = AskOperator("Vellorna Power Supply Board", "Power Supply Ripple Test",
                                         "Perform Power Supply Ripple Test");
        if (verdict == 1) {
            Line("Passed Ripple Test", "Passed Ripple Test");
        } else {
            result = E_FAIL;
            Line("Failed Ripple Test", "Failed Ripple Test");
        }
    }
    m_rec.SetCurrentTestName("Disable Power Supply Loads");
    Status("2.3.5) Disable Power Supply Loads");
    WalkPortBits(kPortLoads, 0x0F, 0, 50);
    SetPortBits(kPortLeds, 0x80, 0);
    return result;
}

HRESULT CZQVelloranPSFixture::TestFanTachometer() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    const std::string on = "2.4.1) Turn on the FAN TACH LED";
    m_rec.SetCurrentTestName(on);
    Status(on);
    SetPortBits(kPortLeds, 0x40, 1);
    const std::string configure = "2.4.2) Configure UUT to measure fan speed";
    m_rec.SetCurrentTestName(configure);
    Status(configure);
    // Must precede the stopped-fan check: pulses from a simulator still running would keep the
    // count below 255.
    StopTachSimulator();
    SelectFixtureMux(1);
    InitLM80(m_uutLM80Address);

    const std::string stopped = "2.4.3) Verify the fan speed is out of limits";
    Line(stopped, stopped);
    Status("Checking FAN 1");
    // 255 is the highest value of the eight-bit register. Expected value and both limits are the
    // same, so only a full count, meaning no pulses arrived in time, is accepted.
    result |=
        Check(Lm80Volts(m_uutLM80Address, 0x28, 1.0, 0), 255, 255, 255, "Fan 1 Count", "Count", 1, 0, 0);

    const std::string start = "2.4.4) Set the Tachometer simulator to output a frequency of 118 Hz";
    Line(start, start, 0, 1);
    result |= StartTachSimulator(118.0);
    const std::string verify = "2.4.5) Verify the LM80 responds properly to the fan tachometer simulator";
    Line(verify, verify);
    Status("Checking FAN 1");
    // Gives the monitor time to replace the stopped-fan count with one measured on the new signal.
    qor::os::Sleep(2000);
    // The count goes inversely with frequency, so with 190 expected at 118 Hz the limits 165 and
    // 224 correspond to about 136 Hz and 100 Hz.
    result |=
        Check(Lm80Volts(m_uutLM80Address, 0x28, 1.0, 0), 190, 165, 224, "Fan 1 Count", "Count", 1, 0, 0);

    StopTachSimulator();
    const std::string off = "2.4.6) Turn off the FAN TACH LED";
    Line(off, off, 0, 1);
    SetPortBits(kPortLeds, 0x40, 0);
    return result;
}

HRESULT CZQVelloranPSFixture::TestShutter() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    const std::string on = "2.5.1 Turn on the Shutter Test LED";
    m_rec.SetCurrentTestName(on);
    Status(on);
    SetPortBits(kPortLeds, 0x10, 1);
    const std::string verify = "2.5.2 Verify Voltages";
    Line(verify, verify);
    // On cancel only the LED has been switched on, so it is the one thing to undo.
    if (AskMessage("Put Switches 1 and 2 into the Down Position", qor::com::MB_OKCANCEL) != qor::com::IDOK) {
        SetPortBits(kPortLeds, 0x10, 0);
        return E_FAIL;
    }
    // The two monitors sit behind different multiplexer channels, so each is initialised after its
    // own channel is selected. Both must be running before TestShutterCircuit, which gives the
    // fixture-side monitor a short restart and the board's own LM80 none.
    SelectFixtureMux(0);
    InitLM80(kUutMonitor);
    SelectFixtureMux(1);
    InitLM80(m_uutLM80Address);
    SelectFixtureMux(1);
    Line(verify, "Check UUT Board Voltages Measured by the UUT Board's LM80 ");
    result |= Check(Lm80Volts(m_uutLM80Address, 0x25, 0.0704), 9.19, 9.0, 9.38, "NULL", "NULL", 1, 5, 2);
    result |= Check(Lm80Volts(m_uutLM80Address, 0x26, 0.25977095), 48.0, 44.5, 51.0, "NULL", "NULL", 1, 5, 1);
    Line(verify, "UUT Voltage Monitor Reading From Test Fixture LM80");
    SelectFixtureMux(0);
    // Taken before the shutter circuit is driven, so both inputs should be near zero. Counts
    // cannot be negative, which leaves the upper limit as the one that decides: 66 counts (1.98 V)
    // are within 2.0, 67 are not.
    result |= Check(Lm80Volts(kUutMonitor, 0x23, 0.03004008), 0, -0.5, 2.0, "NULL", "NULL", 1, 2, 1);
    result |= Check(Lm80Volts(kUutMonitor, 0x24, 0.032044088), 0, -0.5, 1.0, "NULL", "NULL", 1, 2, 1);
    Line(verify, "Activate Shutter Circuit With the Internal 12 Ohm Resistive Load Selected");
    HRESULT r = TestShutterCircuit(33.0, 1);
    // The second load is tried only after a clean first run. The comparison is with zero because a
    // low peak voltage returns 1, which SUCCEEDED would accept.
    if (r == 0) {
        Line(verify, "Activate Shutter Circuit With the Internal Uniblitz Shutter Selected");
        r = TestShutterCircuit(40.0, 0);
    }
    result |= r;
    SetPortBits(kPortLeds, 0x10, 0);
    return result;
}

HRESULT CZQVelloranPSFixture::TestShutterCircuit(double minimumVolts, int internal) {
    HRESULT result = 0;
    // Three step numbers are used per run: 3 to 5 for the internal load, 6 to 8 for the other.
    const int n = internal ? 3 : 6;
    SelectFixtureMux(0);
    const std::string enable = Format("2.5.%i Enable Shutter", n);
    m_rec.SetCurrentTestName(enable);
    Status(enable);
    // Bit 0x08 chooses the load and is settled before the shutter is driven. The value passed must
    // be exactly 1 to set it.
    SetPortBits(kPortControl, 0x08, internal ? 0 : 1);
    // Setting bit 0x10 is also the closing step that turns the shutter off and resets the peak
    // detector. Holding it for 4.7 seconds starts the run from a cleared peak, and clearing it
    // then enables the shutter.
    SetPortBits(kPortControl, 0x10, 1);
    qor::os::Sleep(4700);
    SetPortBits(kPortControl, 0x10, 0);
    // Repeats only the stop and start pair of InitLM80, avoiding its two-second wait; the mask and
    // fan settings were written by the caller's InitLM80.
    static const uint8_t restart[2][2] = {{0x00, 0x08}, {0x00, 0x03}};
    for (const auto& w : restart)
        m_loader.I2CWrite(kUutMonitor, w, 2);
    qor::os::Sleep(300);
    SetPortBits(kPortLeds, 0x01, 1);
    const std::string verify = Format("2.5.%i Verify Voltages", n + 1);
    Line(verify, verify);
    Line("", "UUT Voltage Monitor Reading From Test Fixture LM80");
    qor::os::Sleep(500);
    const double peak = Lm80Volts(kUutMonitor, 0x23, 0.220002);
    // With 0.220002 V per count, 33 V needs 150 counts (33.0003) and 40 V needs 182. A failed
    // reading is NaN, which compares false and so fails.
    const bool high = peak >= minimumVolts;
    if (!high) result = 1;
    Status(Format("Counts Convert to a Voltage of %0.5f - %s", peak, high ? "PASSED" : "+++ FAILED"));
    Line("", Format("Expected Voltage Greater Than: %0.1f", minimumVolts));
    // One count is 0.267 V here, so counts 14 (3.74 V) to 24 (6.41 V) lie within the limits.
    result |= Check(Lm80Volts(kUutMonitor, 0x24, 0.2670431), 5.0, 3.5, 6.5, "NULL", "NULL", 1, 5, 1);
    SelectFixtureMux(1);
    Line("", "Check UUT Board Voltages Measured by the UUT Board's LM80 ");
    result |= Check(Lm80Volts(m_uutLM80Address, 0x25, 0.0704), 9.0, 8.9, 9.5, "NULL", "NULL", 1, 5, 1);
    result |= Check(Lm80Volts(m_uutLM80Address, 0x26, 0.25977095), 48.0, 44.5, 51.0, "NULL", "NULL", 1, 5, 1);
    // The operator is asked only when the measurements passed; otherwise the run goes straight to
    // switching off.
    if (result == 0) {
        // The shutter stays driven while the operator watches it.
        const long verdict = AskOperator("Vellorna Power Supply Diagnostics",
                                         internal ? "Internal Shutter Test" : "External Shutter Test",
                                         Format("Verify the Shutter Signal - Test %i", internal ? 1 : 2));
        const std::string text = verdict == 1 ? "Shutter Test Visual Inspection   - PASSED"
                                              : "Shutter Test Visual Inspection   +++FAILED";
        if (verdict != 1) result = E_FAIL;
        Line(text, text);
    }
    const std::string off =
        Format("2.5.%i Turn Off Shutter and Reset the Shutter Peak Detect Circuit", n + 2);
    Line(off, off);
    // Reached after passed and failed checks alike, so the shutter is not left driven because a
    // reading was out of limits.
    SetPortBits(kPortControl, 0x10, 1);
    SetPortBits(kPortLeds, 0x01, 0);
    return result;
}

HRESULT CZQVelloranPSFixture::TestRepetitiveShutter() {
    const long prepared = PrepareFixture();
    if (prepared < 0) return prepared;
    HRESULT result = 0;
    const std::string name = "Repetitive Shutter Test";
    m_rec.SetCurrentTestName(name);
    Status("Enable the Shutter Load Resistance");
    // Refusing here needs no cleanup, since the load has not been switched yet.
    if (AskMessage("Move Switches 1 and 2 into the Up Position", qor::com::MB_OKCANCEL) != qor::com::IDOK)
        return E_FAIL;
    WalkPortBits(kPortControl, 0x08, 1, 50);
    // A bad verdict is recorded without returning, so that the load is still switched off and the
    // operator is still told to put the switches back.
    if (AskOperator("Diagnostics", name, "Repetitive Shutter Test In Progress") != 1) result = E_FAIL;
    m_rec.SetCurrentTestName(name);
    Status("Disable the Shutter Load Resistance");
    WalkPortBits(kPortControl, 0x08, 0, 50);
    // The load is already off at this point, but declining to move the switches back fails the
    // test even after a good verdict.
    if (AskMessage("Put Switches 1 and 2 into the Down Position", qor::com::MB_OKCANCEL) != qor::com::IDOK)
        return E_FAIL;
    return result;
}
