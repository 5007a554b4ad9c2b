// Tests of the line-scan fixture: the main processor board's memories, programming, FPGA wrap,
// DAC offsets, clocks and serial port; the imager boards' clock, logic and static analog levels.
#include <qor/com/errorinfo.h>
#include <qor/com/msgbox.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "zqhw/diag/lscan_fixture.h"
#include "zqhw/err_handler.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

namespace zqhw::lscan {

namespace {

// Both limits belong to the band. A failed ReadAdcVolts delivers NaN, so a reading that could not
// be taken fails its check without a separate test.
bool LscanInBand(double v, double low, double high) {
    return v >= low && v <= high; // NaN is never in band
}

} // namespace

// ---- memories, programming, FPGA wrap ------------------------------------------------------------------

long CZQLScanTestReporter::DelegateToUnit(const char* title,
                                          const std::function<HRESULT(CZQUSBPDACtrlr&)>& run) {
    // Runs one of the unit's own tests, but only after the supply checks pass and when a unit is
    // present. A missing unit makes the outcome not completed, whatever the supply checks said.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        ReportTagged(title);
        const HRESULT h = run(*m_unit);
        // E_ABORT means that the test was stopped, not that the board is bad. Only S_OK passes;
        // another success code such as S_FALSE counts as failed.
        r = h == E_ABORT ? kNotCompleted : h == S_OK ? kPassed : kFailed;
    }
    return Finish(r);
}

long CZQLScanTestReporter::TestMainBoardSram() {
    return DelegateToUnit("Main Board SRAM Memory Test", [](CZQUSBPDACtrlr& u) { return u.TestSRAM(); });
}

long CZQLScanTestReporter::TestMainBoardEeprom(const std::string& tablePath) {
    // Capturing the path by reference is sound because DelegateToUnit calls the function before it
    // returns.
    return DelegateToUnit("Main EEPROM Test", [&](CZQUSBPDACtrlr& u) { return u.TestEEPROM(tablePath); });
}

long CZQLScanTestReporter::ProgramMainBoard(const VARIANT& folder) {
    return DelegateToUnit("Program Main Board", [&](CZQUSBPDACtrlr& u) { return u.ProgramEEPROM(folder); });
}

// Puts the unit into wrap mode, in which the values of successive frames must count up from 0
// without a gap, across frame borders, until 0x8000 has been checked. The walk gives up at the
// eleventh mismatch.
long CZQLScanTestReporter::TestFpgaWrap() {
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    EnsureResults();
    if (r == 1) {
        ReportTagged("FPGA Wrap Test");
        m_unit->SetWrapTestMode(1);
        ReportPair("FPGA Wrap Test", "Wrap Test in Progress");
        long expected = 0;
        int errors = 0;
        // Whole frames are fetched, so the walk usually runs past the limit. With frames of 1024
        // values, 32 frames bring expected to 32768, which still passes this test, and a 33rd
        // frame is read.
        while (expected <= 0x8000 && errors <= 10) {
            std::vector<int32_t> block;
            bool busy = false;
            const HRESULT hr = AcquireFrame(block, &busy);
            if (FAILED(hr)) {
                if (busy)
                    ReportPair("FPGA Wrap Test", "Aquisition Failure. The Device is still reporting busy");
                // Leaves the loop instead of the method, so wrap mode is still switched off and
                // the table reloaded below. A failed acquisition makes the outcome not completed
                // even if mismatches were already counted.
                r = kNotCompleted;
                break;
            }
            // An empty block would never end the walk.
            if (block.empty()) {
                r = kNotCompleted;
                break;
            }
            for (int32_t v : block) {
                if (v != expected) {
                    ReportPair("FPGA Wrap Test",
                               qor::os::Format("!! Wrap Error !! Expected Address %i, Actual Address %i",
                                               static_cast<int>(expected), static_cast<int>(v))
                                   .c_str());
                    r = kFailed;
                    ++errors;
                }
                // Advances on a mismatch too and never resynchronises to the received value, so a
                // single dropped value shows as an error at each following address.
                ++expected;
                if (errors > 10) break;
            }
        }
        ReportPair("FPGA Wrap Test",
                   qor::os::Format("Last Address Wrapped %i", static_cast<int>(expected)).c_str());
        // Normal mode must be restored before the unit's table is loaded again, or later tests
        // would acquire wrap data.
        m_unit->SetWrapTestMode(0);
        m_unit->LoadTable(m_fixture->GetTableFilePath());
    }
    return Finish(r);
}

// Does not go through PrepareMainBoard, which would switch the board on again first.
long CZQLScanTestReporter::TestPowerOff() {
    SetUnitUnderTestPower(false);
    ReportTestResult(1, kPassed, Seconds());
    return kPassed;
}

// ---- DAC offsets
// -------------------------------------------------------------------------------------------

long CZQLScanTestReporter::TestMainBoardDacOffset() {
    // Works in two stages. It first finds the offset of DACs 12 and 14 by raising each from its
    // resting level until the read-back moves, then sets six levels with that offset added and
    // checks both read-backs. A failure is remembered in r, but the remaining levels are still
    // measured and reported.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        ReportTagged("Main Board DAC Offset Test");
        m_unit->SetDACVoltage(12, 0.0f);
        m_unit->SetDACVoltage(14, 0.0f);
        // Returns the voltage that had to be set minus the voltage then read. If the resting level
        // is 0.020 V and the read-back first rises, to 0.021 V, when 0.050 V is set, the offset is
        // 0.029 V. Each step takes at least 650 ms: 50 ms here and six conversions of 100 ms.
        auto offsetOf = [&](uint16_t dac, int channel, float step, bool settle) {
            if (settle) qor::os::Sleep(3000);
            float base = 0;
            ReadAdcVolts(kAdc5V, channel, &base, 5, 100);
            float x = base, reading = 0;
            // A read-back that never rises ends the search at 1.0 V; a failed one ends it at once.
            while (x < 1.0f && !std::isnan(base)) {
                m_unit->SetDACVoltage(dac, x);
                qor::os::Sleep(50);
                ReadAdcVolts(kAdc5V, channel, &reading, 5, 100);
                // Written as a negation so that a NaN reading ends the search as well; the offset
                // is then NaN and fails its band.
                if (!(reading <= base)) break;
                x += step;
            }
            return x - reading;
        };
        ReportPair("Getting Main Board DAC Offset", "Getting Main Board DAC Offset");
        // Only the first search waits the extra three seconds, because both DACs were set to zero
        // just before it and have settled by the time the second one starts.
        const float mainOffset = offsetOf(12, 4, 0.00006103515625f, true);
        long passed = LscanInBand(mainOffset, -0.1f, 0.1f) ? 1 : 0;
        if (!passed) r = kFailed;
        ReportLimits("     Main board DAC Offset     ", "MN_DAC_OFFSET", mainOffset, -0.1f, 0.1f, passed);
        ReportPair("Getting Shadow DAC Offset", "Getting Shadow DAC Offset");
        const float shadowOffset = offsetOf(14, 7, 0.00080566405f, false);
        passed = LscanInBand(shadowOffset, -0.1f, 0.1f) ? 1 : 0;
        if (!passed) r = kFailed;
        ReportLimits("       Shadow DAC Offset       ", "TEST_I2C", shadowOffset, -0.1f, 0.1f, passed);
        for (float level : {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f}) {
            // The offset is added so that the read-back should land on the level itself: with an
            // offset of 0.029 V, 1.0 V is requested as 1.029 V.
            m_unit->SetDACVoltage(12, level + mainOffset);
            m_unit->SetDACVoltage(14, level + shadowOffset);
            ReportSetReal("MainBoardOffsetDAC", "MainBoardOffsetDAC", level, 1);
            ReportSetReal("ShadowOffsetDAC", "ShadowOffsetDAC", level, 1);
            qor::os::Sleep(3000);
            float v = 0;
            ReadAdcVolts(kAdc5V, 4, &v, 5, 100);
            // The window is 0.15 V either side of the level, not of the raised setting, so 2.5 V
            // accepts 2.35 to 2.65 V.
            passed = LscanInBand(v, level - 0.15f, level + 0.15f) ? 1 : 0;
            if (!passed) r = kFailed;
            ReportLimits("        Main board DAC         ", "MN_DAC_OFFSET", v, level - 0.15f, level + 0.15f,
                         passed);
            ReadAdcVolts(kAdc5V, 7, &v, 5, 100);
            passed = LscanInBand(v, level - 0.15f, level + 0.15f) ? 1 : 0;
            if (!passed) r = kFailed;
            ReportLimits("    Main board I2C shadow DAC  ", "TEST_I2C", v, level - 0.15f, level + 0.15f,
                         passed);
        }
        // Leaves both DACs at zero for whatever runs next.
        m_unit->WriteDAC(12, 0);
        m_unit->WriteDAC(14, 0);
    }
    return Finish(r);
}

// ---- clocks and serial port
// --------------------------------------------------------------------------------

long CZQLScanTestReporter::TestCcdClocks() {
    // Raises one expander pin at a time and has the operator compare the pulse on an instrument
    // with the expected width. The first verdict other than 1 becomes the test's result and ends
    // the walk.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        ReportTagged("CCD Clock Tests");
        const bool hamamatsu = m_fixture->HeadBoardType() == 2;
        // Indexed by pin, while the loop runs from pin 3 down to 0. The operator's Clock Test 1 is
        // therefore pin 3, at 55 usec for Toshiba and 35 usec for Hamamatsu.
        static const int kToshiba[4] = {180, 140, 100, 55}; // by pin
        static const int kHamamatsu[4] = {100, 75, 55, 35};
        for (int pin = 3; pin >= 0; --pin) {
            SetExpanderPin(1, pin, 1);
            const int width = hamamatsu ? kHamamatsu[pin] : kToshiba[pin];
            const std::string instruction = qor::os::Format(
                hamamatsu ? "Clock Test %i\n Expect %i usec +/- 5 usec\nExpect 3.7KHz +/- 0.1 KHz"
                          : "Clock Test %i\n Expect %i usec +/- 5 usec\nExpect 2.1KHz +/- 0.1 KHz",
                4 - pin, width);
            // The prompt is shown again until AskOperator returns 1; the verdict itself is fetched
            // separately by OperatorAnswer.
            do {
                ReportPair("Frequency/Duty Cycle", qor::os::Format("BUSEXP={PORT:1;PIN:0x%x}", pin).c_str());
                SetOperatorTexts(BoardDescription(), "CCD Clock Tests", instruction);
            } while (AskOperator() != 1);
            // Lowered before the verdict is looked at, so the pin is low again on the early exit
            // too.
            SetExpanderPin(1, pin, 0);
            const long verdict = OperatorAnswer();
            ReportOperatorInput(verdict);
            if (verdict != 1) {
                r = verdict;
                break;
            }
        }
    }
    return Finish(r);
}

// With an I2C head, first writes an integration time over slave I2C and reads it back, then loops
// patterns through the serial port. Other heads do the serial part alone. A slave I2C mismatch
// skips the loop-back.
long CZQLScanTestReporter::TestRs232AndSlaveI2C() {
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        bool ok = true;
        const bool i2c = m_fixture->I2CHamamatsu();
        // Goes to the unit through its own loader, not to the fixture; the setting is sent both as
        // the request's value and as its data byte.
        auto slaveMode = [&](uint16_t on) {
            uint8_t data = static_cast<uint8_t>(on);
            m_unit->Loader().VendorRequest(0, 0xB2, on, 123, &data, 1);
        };
        if (i2c) {
            ReportTagged("Main Board RS232/Slave I2C Test");
            slaveMode(0);
            // Bit 0 is low, as for switched-on main power, and bit 1 is low as well for the slave
            // I2C part. The 0xFE written before the serial test raises bit 1 again and keeps the
            // power on.
            const uint8_t select[2] = {0xFC, 0xFF};
            m_fixture->FixtureI2CWrite(kPowerSwitch, select, 2);
            slaveMode(1);
            ReportPair("Testing Slave I2C", "Testing Slave I2C");
            ReportPair("Set Integration time", "Set Integration time");
            const uint8_t set[8] = {0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x53};
            uint8_t reply[8] = {};
            for (int i = 0; i < 2; ++i) {
                m_fixture->FixtureI2CWrite(0x10, set, 8);
                m_fixture->FixtureI2CRead(0x10, reply, 8);
            }
            ReportPair("Read Back Integration time", "Read Back Integration time");
            const uint8_t get[8] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC};
            m_fixture->FixtureI2CWrite(0x10, get, 8);
            qor::os::Sleep(5);
            // The buffer still holds the answer to the set command. Clearing it ensures that a
            // read which delivers nothing cannot match on old bytes.
            std::memset(reply, 0, sizeof reply);
            m_fixture->FixtureI2CRead(0x10, reply, 8);
            ReportPair("Verify Results Match", "Verify Results Match");
            const uint8_t sent[4] = {0x11, 0x22, 0x33, 0x44};
            // The value travels with its lowest byte first in bytes 2 to 5, so it is compared
            // backwards: 0x11 against reply[5], down to 0x44 against reply[2].
            for (int i = 0; i < 4; ++i)
                if (sent[i] != reply[5 - i]) {
                    const std::string line =
                        qor::os::Format("Sent: %2.0xH  Received: %2.0xH", sent[i], reply[5 - i]);
                    ReportPair(line.c_str(), line.c_str());
                    r = kFailed;
                    ok = false;
                }
        } else {
            ReportTagged("Main Board RS232 Test");
        }
        // Slave mode must be off before the serial port is used, so this is done for both kinds of
        // head and also after a failed I2C comparison.
        slaveMode(0);
        const uint8_t serial[2] = {0xFE, 0xFF};
        m_fixture->FixtureI2CWrite(kPowerSwitch, serial, 2);
        const int port = 0;
        if (ok) {
            ReportTagged(qor::os::Format("Serial Port %d Loop Back", port).c_str());
            m_unit->SelectSerialPort(port);
            if (!i2c)
                qor::com::ComponentMessageBox(qor::os::Format("Make sure serial Port %d is shorted", port),
                                              "FYI", qor::com::MB_OK);
            // All bits low, all bits high, then the two alternating patterns, which catch
            // neighbouring bits that influence each other. The first pattern that fails is the
            // last one sent.
            for (uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
                if (!ok) break;
                uint8_t block[48];
                std::memset(block, pattern, sizeof block);
                m_unit->WriteSerialPort(block, sizeof block);
                qor::os::Sleep(25);
                // Room for more than was sent, so that an overlong answer shows as such; nothing
                // is read past the buffer.
                uint8_t received[256] = {};
                // Goes in as the size of the buffer and is expected back as the number of bytes
                // received. If the call leaves it untouched it is still 256, which fails the
                // length check.
                uint16_t length = sizeof received;
                m_unit->ReadSerialPort(received, &length);
                if (length != 48) {
                    ReportPair(qor::os::Format("ERROR! SerailPort %d, Sent %d bytes, Read %d bytes ", port,
                                               48, length)
                                   .c_str(),
                               qor::os::Format("SERIAL_PORT_LOOPBACK={PORT:0x%x;TxBYTES:%d;RxBYTES:%d}", port,
                                               48, length)
                                   .c_str());
                    r = kFailed;
                    ok = false;
                    continue;
                }
                // The length is known to be exactly 48 here. Every wrong byte is reported, so one
                // bad pattern can produce up to 48 lines.
                for (uint8_t b : std::span<const uint8_t>(received, 48))
                    if (b != pattern) {
                        ReportPair(
                            qor::os::Format("ERROR! SerailPort %d, Set to 0x%02X, Read 0x%02X ", port,
                                            pattern, b)
                                .c_str(),
                            qor::os::Format("SERIAL_PORT_LOOPBACK={PORT:0x%x;ReadVal:0x%x;ExpVal:0x%x}", port,
                                            b, pattern)
                                .c_str());
                        r = kFailed;
                        ok = false;
                    }
            }
        }
    }
    return Finish(r);
}

// ---- imager boards
// -------------------------------------------------------------------------------------------

long CZQLScanTestReporter::TestImagerClock() {
    // Starts three clocks in turn on port C and lets the operator judge each one. When the supply
    // check fails, PrepareImagerBoard has already switched the imager off, so the early return has
    // nothing to undo.
    const long ready = PrepareImagerBoard();
    if (ready != 1) return Finish(ready);
    ReportTagged("Imager Brd Clock Test");
    struct Step {
        uint8_t block[6];
    };
    // Byte 3 is the port C mask shown to the operator; bytes 4 and 5 set the duty cycle that is
    // computed from them below.
    static const Step kSteps[3] = {{{3, 0, 7, 0x01, 5, 4}}, {{3, 0, 7, 0x02, 5, 3}}, {{3, 0, 7, 0x04, 5, 1}}};
    long result = 1;
    for (int s = 0; s < 3; ++s) {
        uint8_t block[6];
        std::memcpy(block, kSteps[s].block, 6);
        // The share of the period that byte 5 does not cover: 4 of 5 gives 20%, 3 of 5 gives 40%
        // and 1 of 5 gives 80%.
        const double duty = (1.0 - static_cast<double>(block[5]) / block[4]) * 100.0;
        // A 4 KHz period is 250 usec, so one percent is 2.5 usec: 20%, 40% and 80% become 50, 100
        // and 200 usec.
        const double onTime = duty * 10.0 / 4.0;
        const std::string title = qor::os::Format("Imager Brd Clock Test - %6.1f%% Duty Cycle @ 4KHz", duty);
        ReportTagged(title.c_str());
        if (FAILED(m_fixture->VendorRequest(0, 0xB2, kClockStart, kClockValue, block, 6))) {
            result = kFailed;
            break;
        }
        const std::string display =
            qor::os::Format("{PORT:C;BIT_MASK:0x%x;DUTYCYCLE:%.1f%%}", block[3], duty);
        const std::string instruction = qor::os::Format(
            "Clock Test %i\nExpect: %.0fusec +/- 5usec\nExpect: 4.0KHz +/- 0.1KHz", s + 1, onTime);
        do {
            ReportPair(display.c_str(), qor::os::Format("CLKOUT=%s", display.c_str()).c_str());
            SetOperatorTexts(BoardDescription(), title, instruction);
        } while (AskOperator() != 1);
        const long verdict = OperatorAnswer();
        ReportOperatorInput(verdict);
        // A bad verdict does not end the test. The later clocks are still shown, and a later pass
        // does not erase the earlier failure.
        if (verdict != 1) result = verdict;
    }
    // Also reached after a failed start, so the clock is told to stop before the imager loses
    // power on either path.
    uint8_t stop[6];
    std::memcpy(stop, kSteps[0].block, 6);
    m_fixture->VendorRequest(0, 0xB2, kClockStop, 0, stop, 6);
    SetImagerPower(false);
    ReportTestResult(result == 1 ? 1 : 0, result, Seconds());
    return result;
}

long CZQLScanTestReporter::TestImagerLogicLevels(long boardToken) {
    // Reads the idle levels of the port lines that the chosen imager board should hold. For
    // Hamamatsu, bits 0 and 1 of port E must be low and bit 0 of port A high; for Toshiba, bit 0
    // of port E must be low. With another token nothing is compared and the test fails.
    const long ready = PrepareImagerBoard();
    if (ready != 1) return Finish(ready);
    ReportTagged("Imager Brd Logic Level Test");
    uint8_t portE = 0;
    // The success of the read has to be kept, because portE starts at 0 and a failed read would
    // otherwise look like lines that are low.
    const bool readE = SUCCEEDED(m_fixture->ReadRegister(kPortE, &portE));
    bool passed = false;
    if (boardToken == kHamamatsuImager) {
        const bool e = readE && (portE & 3) == 0;
        ReportMasked("Port E", "PE", portE, 3, 0, e ? 1 : 0);
        uint8_t portA = 0;
        const bool a = SUCCEEDED(m_fixture->ReadRegister(kPortA, &portA)) && (portA & 1) == 1;
        ReportMasked("Port A", "PA", portA, 1, 1, a ? 1 : 0);
        passed = e && a;
    } else if (boardToken == kToshibaImager) {
        passed = readE && (portE & 1) == 0;
        ReportMasked("Port E", "PE", portE, 1, 0, passed ? 1 : 0);
    }
    SetImagerPower(false);
    ReportTestResult(passed ? 1 : 0, passed ? kPassed : kFailed, Seconds());
    return passed ? kPassed : kFailed;
}

long CZQLScanTestReporter::TestImagerStaticAnalog() {
    // One reading decides the test: channel 3 of the 5 V converter must lie between 3.1 and 3.5 V.
    // The same 0 or 1 serves as the pass flag and as the returned result.
    const long ready = PrepareImagerBoard();
    if (ready != 1) return Finish(ready);
    ReportTagged("Imager Brd Static Analog Level Test");
    float v = 0;
    ReadAdcVolts(kAdc5V, 3, &v, 5, 100);
    const long passed = LscanInBand(v, 3.1f, 3.5f) ? 1 : 0;
    ReportLimits("Toshiba CCD Power(Socket)", "IB_VDD/VAD", v, 3.1f, 3.5f, passed);
    SetImagerPower(false);
    ReportTestResult(passed, passed, Seconds());
    return passed;
}

long CZQLScanTestReporter::TestImagerDynamicAnalog(long boardToken) {
    // Steps the fixture's DAC 0x0C through six levels and checks that the imager's outputs follow
    // within 5%. The first reading, with the DAC at zero, is only reported.
    const long ready = PrepareImagerBoard();
    if (ready != 1) return Finish(ready);
    ReportTagged("Imager Brd Dynamic Analog Level Test");
    SetExpanderPin(1, 6, 1);
    SetExpanderPin(1, 5, 1);
    WriteDacCount(0x0C, 0);
    float v = 0;
    ReadAdcVolts(kAdc3V3, 3, &v, 5, 100);
    ReportReadReal(" ADC 2  ", "ADC_2", v, 1);
    long verdict = 1, result = 1;
    // Steps of 0.5 are exact in binary, so the levels are exactly 0.5 to 3.0 V; the next value,
    // 3.5, is above the limit.
    for (float set = 0.5f; set <= 3.2f; set += 0.5f) {
        const auto t = static_cast<int32_t>(static_cast<double>(set) * 1241.2121212121);
        int32_t c = t;
        // The same correction as in AdjustFixtureDac, with the voltage read beside the count in
        // each pass. Landing on the exact count is not required here, since the limits below come
        // from the measured voltage and not from the set one.
        for (int pass = 0; pass < 10; ++pass) {
            WriteDacCount(0x0C, c);
            int32_t r = 0;
            if (FAILED(ReadAdcAveraged(kAdc3V3, 3, &r, 5, 100))) break;
            ReadAdcVolts(kAdc3V3, 3, &v, 5, 100);
            c = std::clamp<int32_t>(c - (r - t), 0, 4095);
            if (r == t) break;
        }
        qor::os::Sleep(3000);
        ReportReadReal(" ADC 2  ", "ADC_2", v, 1);
        // A measured 2.0 V allows 1.9 to 2.1 V. If the reading was NaN both limits are NaN too,
        // and the outputs fail their checks.
        const float low = v * 0.95f, high = v * 1.05f;
        // The Hamamatsu board has two outputs to check, this one and the CCD output below that it
        // shares with Toshiba. verdict stays 0 once either has failed at any level.
        if (boardToken == kHamamatsuImager) {
            float m = 0;
            ReadAdcVolts(kAdc5V, 6, &m, 5, 100);
            if (!LscanInBand(m, low, high)) verdict = 0;
            ReportLimits(" Hamamatsu Main Power (socket) ", "IB_VSCD", m, low, high, verdict);
        }
        if (boardToken == kHamamatsuImager || boardToken == kToshibaImager) {
            float n = 0;
            ReadAdcVolts(kAdc5V, 5, &n, 5, 100);
            if (!LscanInBand(n, low, high)) verdict = 0;
            ReportLimits("      Imager Board CCD Output  ", "IB_AD_CCD_IN", n, low, high, verdict);
        } else {
            result = kNotCompleted;
        }
    }
    // The DAC goes to zero while its lines are still raised, and the imager's power goes last.
    WriteDacCount(0x0C, 0);
    SetExpanderPin(1, 5, 0);
    SetExpanderPin(1, 6, 0);
    SetImagerPower(false);
    // An unknown board token leaves the result as not completed, and the verdict must not
    // overwrite that.
    if (result != kNotCompleted) result = verdict;
    ReportTestResult(verdict, result, Seconds());
    return result;
}

long CZQLScanTestReporter::TestImagerChargeAmplifier() {
    // Drives the clock and a fixed DAC level, then asks the operator to verify the waveform at the
    // test point. The operator's verdict is returned as the result.
    const long ready = PrepareImagerBoard();
    if (ready != 1) return Finish(ready);
    const char* title = "Imager Brd Charge Amplifier Test";
    ReportTagged(title);
    const bool i2c = m_fixture->I2CHamamatsu();
    uint8_t block[6] = {3, 0, 7, 0x80, 5, 4};
    if (i2c) {
        // An I2C head uses a longer cycle: 11 of 12 parts correspond to the 550 us of 600 us in
        // the display text.
        block[4] = 12;
        block[5] = 11;
    }
    SetExpanderPin(1, 6, 1);
    SetExpanderPin(1, 5, 1);
    // Set without read-back: 2.75 V becomes count 3413.
    SetDacVolts(0x0C, 2.75f);
    const std::string display =
        i2c ? std::string("{PORT: C  BIT_MASK: 0x80  PERIOD: 600us  On: 550us  Off: 50us}")
            : qor::os::Format("{PORT:C;BIT_MASK:0x%x;FREQ:%d;DUTYCYCLE:%.1f%%}", 0x80, 4000, 20.0);
    // The clock is started afresh for each prompt. If the operator does not confirm, it is stopped
    // for 250 ms before the next start. Leaving by confirmation skips that stop, so the one after
    // the loop is needed.
    for (;;) {
        m_fixture->VendorRequest(0, 0xB2, kClockStart, kClockValue, block, 6);
        ReportPair(display.c_str(), qor::os::Format("CLKOUT=%s", display.c_str()).c_str());
        SetOperatorTexts(BoardDescription(), title, "Charge Amplifier Test\nVerify T.P. Waveform");
        if (AskOperator() == 1) break;
        m_fixture->VendorRequest(0, 0xB2, kClockStop, 0, block, 6);
        qor::os::Sleep(250);
    }
    m_fixture->VendorRequest(0, 0xB2, kClockStop, 0, block, 6);
    const long verdict = OperatorAnswer();
    ReportOperatorInput(verdict);
    SetExpanderPin(1, 5, 0);
    SetExpanderPin(1, 6, 0);
    SetImagerPower(false);
    ReportTestResult(verdict == 1 ? 1 : 0, verdict, Seconds());
    return verdict;
}

long CZQLScanTestReporter::TestShutter() {
    // Keeps acquiring frames so that the shutter signal can be watched, and asks for a verdict
    // only after 2000 frames. An answer other than 1 from AskOperator starts another 2000.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        ReportTagged("Main Board Shutter Test");
        const char* display = "Shutter Test In Progress....   Use an Oscilloscope to Verify the Signal ";
        bool stopped = false;
        for (;;) {
            ReportPair(display, "Shutter Test In Progress");
            SetOperatorTexts(BoardDescription(), "", "Shutter Test Completed... Test Result - Pass or Fail?");
            for (int i = 0; i < 2000 && !stopped; ++i) {
                double average = 0, deviation = 0;
                // The abort request is looked at after each successful frame, so a stop takes
                // effect within one acquisition.
                if (FAILED(AcquireFrameStatistics(&average, &deviation)) || m_fixture->AbortRequested())
                    stopped = true;
            }
            if (stopped || AskOperator() == 1) break;
        }
        if (stopped) {
            // Without a full run of acquisitions there is nothing for the operator to judge.
            ReportPair(display, "Failed Shutter Test");
            r = kNotCompleted;
        } else {
            const long verdict = OperatorAnswer();
            ReportOperatorInput(verdict);
            ReportPair(display, verdict == 1 ? "Passed Shutter Test" : "Failed Shutter Test");
            r = verdict;
        }
    }
    return Finish(r);
}

long CZQLScanTestReporter::TestHamamatsuDacOffset() {
    // For each of six pairs of fixture voltages, sets the offset that should bring the mean
    // intensity to about mid-scale, then checks mean and noise. All six are run even after a
    // failure, which r keeps.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        struct Step {
            float dac1, dac2, offset, offsetI2C;
        };
        static const Step kSteps[6] = {{2.75f, 3.25f, 3.025f, 2.525f}, {2.25f, 2.75f, 2.6f, 2.2f},
                                       {1.75f, 2.25f, 2.15f, 1.825f},  {1.25f, 1.75f, 1.725f, 1.465f},
                                       {0.75f, 1.25f, 1.3f, 1.1f},     {0.25f, 0.75f, 0.865f, 0.735f}};
        const bool i2c = m_fixture->I2CHamamatsu();
        for (const Step& step : kSteps) {
            ReportTagged("Hamamatsu Main Board DAC Offset Test");
            AdjustFixtureDac(0x0C, step.dac1, 5, 100);
            ReportSetReal("DAC1", "DAC1", step.dac1, 1);
            AdjustFixtureDac(0x0D, step.dac2, 5, 100);
            ReportSetReal("DAC2", "DAC2", step.dac2, 1);
            // The two kinds of head need different offsets for the same fixture voltages: in the
            // first step 2.525 V for I2C and 3.025 V otherwise.
            const float offset = i2c ? step.offsetI2C : step.offset;
            m_unit->SetDACVoltage(12, offset);
            ReportSetReal("OffsetDAC", "OffsetDAC", offset, 1);
            qor::os::Sleep(3000);
            double average = 0, deviation = 0;
            AcquireFrameStatistics(&average, &deviation); // the first frame after a change is not used
            // If this acquisition fails, mean and deviation are both 0 and lie outside their
            // bands, so the step fails without a check of the HRESULT.
            AcquireFrameStatistics(&average, &deviation);
            ReportPair("", qor::os::Format("Average Intensity %.3f", average).c_str());
            const bool intensity = LscanInBand(average, 30500, 35500);
            ReportPair("", qor::os::Format(intensity ? "%s={ReadVal:%.3f;  LO:%.0f;  HI:%.0f}"
                                                     : "%s={ReadVal:%.3f;  LO:%.0f;  HI:%.0f; ++:FAILED}",
                                           "Adjusted Average Intensity", average, 30500.0, 35500.0)
                               .c_str());
            if (!intensity) r = kFailed;
            const bool noise = LscanInBand(deviation, 8.0, 12.5);
            ReportReadReal("Standard Deviation ", "STD_DEV", static_cast<float>(deviation), 1);
            ReportLimits("Standard Deviation ", "STD_DEV", static_cast<float>(deviation), 8.0f, 12.5f,
                         noise ? 1 : 0);
            if (!noise) r = kFailed;
        }
    }
    return Finish(r);
}

// ---- signal processor
// ------------------------------------------------------------------------------------------

uint16_t CZQLScanTestReporter::RedOffsetCode(int32_t offset) {
    // Sign and magnitude, not two's complement: bit 8 marks a negative offset. So 5 gives 0x005
    // and -5 gives 0x105, while -300 is cut to a magnitude of 255 and gives 0x1FF.
    const int32_t magnitude = std::min(offset < 0 ? -offset : offset, 0xFF);
    return static_cast<uint16_t>(offset < 0 ? 0x100 | magnitude : magnitude);
}

long CZQLScanTestReporter::AdjustUnitDacToTarget(uint16_t address, float target, int samples,
                                                 uint32_t delayMs) {
    // Counterpart of AdjustFixtureDac for the unit's own DAC, which is read back on channel 4 of
    // the 5 V converter. Only address 0x0C is served, which callers write as 12.
    SetExpanderPin(1, 6, 1);
    SetExpanderPin(1, 5, 1);
    if (address != 0x0C || !m_unit) return 0;
    const double exact = static_cast<double>(target) / 0.001220703125;
    auto t = static_cast<int32_t>(exact);
    // Rounds to the nearest converter count: 1.4 V is 1146.88 and becomes 1147, while 2.0 V is
    // 1638.4 and stays 1638.
    if (exact - t > 0.5) ++t;
    // The DAC counts in 3.3 V units although the target above is in 5 V units, so 2.0 V is 2482
    // here but 1638 there. The two must not be mixed.
    auto c = static_cast<int32_t>(static_cast<double>(target) * 1241.2121212121);
    m_unit->WriteDAC(address, c);
    qor::os::Sleep(1000);
    for (int pass = 0; pass < 10; ++pass) {
        m_unit->WriteDAC(address, c);
        qor::os::Sleep(200);
        int32_t r = 0;
        if (FAILED(ReadAdcAveraged(kAdc5V, 4, &r, samples, delayMs))) break;
        // One converter count is about 1.22 mV and one DAC count about 0.81 mV. Applying the
        // difference directly thus corrects about two thirds of the error per pass, and the loop
        // closes in gradually.
        c = std::clamp<int32_t>(c - (r - t), 0, 4095);
        if (r == t) break;
    }
    const double volts = c / 1241.2121212121;
    uint8_t reply[2] = {};
    // Tells the unit the voltage that was reached, in whole millivolts: count 2482 is 1.99966 V
    // and is sent as 1999.
    m_unit->Loader().VendorRequest(1, 0xB2, static_cast<uint16_t>(volts * 1000), 15, reply, 2);
    SetExpanderPin(1, 5, 0);
    SetExpanderPin(1, 6, 0);
    // Means that the loop has run; unlike AdjustFixtureDac, an exact match is not a condition for
    // 1.
    return 1;
}

// Moves the red offset step by step until the frame's mean lies within the tolerance of target.
// With set equal to 1 the two fixture DACs and the unit's DAC are first brought to r1, r2 and m;
// otherwise the present voltages are used. tol1 applies to the first frame, tol2 to the search.
HRESULT CZQLScanTestReporter::AdjustRedChannelOffset(double r1, double r2, double m, uint16_t target,
                                                     int32_t* offset, double tol1, double tol2, int32_t set) {
    const char* title = "AD9826 Red Channel Offset Adjust";
    int32_t o = 0;
    if (offset) *offset = 0;
    if (!m_unit) return E_POINTER;
    ReportPair(title, title);
    if (set == 1) {
        AdjustFixtureDac(0x0C, static_cast<float>(r1), 10, 5);
        AdjustFixtureDac(0x0D, static_cast<float>(r2), 10, 5);
        AdjustUnitDacToTarget(12, static_cast<float>(m), 10, 5);
        float board = 0, d1 = 0, d2 = 0;
        ReadAdcVolts(kAdc5V, 4, &board, 5, 100);
        ReadAdcVolts(kAdc3V3, 3, &d1, 5, 100);
        ReadAdcVolts(kAdc3V3, 7, &d2, 5, 100);
        m_records.LogTestLine(title, "Test Conditions:", 0, 0);
        m_records.LogTestLine(title, qor::os::Format("RO_DAC1: %0.5f", d1), 0, 0);
        m_records.LogTestLine(title, qor::os::Format("RO_DAC2: %0.5f", d2), 0, 0);
        m_records.LogTestLine(title, qor::os::Format("Main Board Offset DAC Readout: %0.5f", board), 0, 0);
    }
    qor::os::Sleep(3000);
    double a = 0, d = 0;
    auto acquire = [&] {
        AcquireFrameStatistics(&a, &d);
        ReportPair(title,
                   qor::os::Format("ADC Offset: %i    dAvg: %0.5f     dStdDev: %0.5f", o, a, d).c_str());
    };
    acquire();
    // Already close enough, so nothing is sent and the caller's offset stays at the 0 written at
    // the start.
    if (target - tol1 <= a && a <= target + tol1) return S_OK;
    for (int adjustments = 0;; ++adjustments) {
        if (target - tol2 <= a && a <= target + tol2) {
            if (offset) *offset = o;
            return S_OK;
        }
        // RedOffsetCode stops at 255 either way, so further steps would change nothing. The limit
        // on adjustments is for a mean that swings around the target without entering the band.
        if (o >= 255 || o <= -255 || adjustments > 600) break;
        int step = 2;
        // Within 250 counts of the target the steps shrink from 2 to 1. For a target of 2000, a
        // mean of 1500 raises the offset by 2, 1800 raises it by 1 and 2300 lowers it by 2.
        if (target - 250 < a && a < target + 250) {
            step = 1;
            qor::os::Sleep(100);
        }
        o += a < target ? step : -step;
        uint8_t reply[2] = {};
        m_unit->Loader().VendorRequest(1, 0xB2, RedOffsetCode(o), 16, reply, 2);
        qor::os::Sleep(100);
        acquire();
    }
    if (offset) *offset = o;
    ReportPair(title, "+++ Failed to Ajust the AD9826 Red Channel Offset within Limits");
    return E_FAIL;
}

namespace {

constexpr const char* kRule = "------------------------------------------------";

} // namespace

// Measures the three voltages afresh and logs them. The optional outputs receive the very values
// that were logged, so a gain computed from them agrees with the record; callers pass null for
// those they do not need. At a delay of 100 ms this takes at least 1.8 s.
void CZQLScanTestReporter::LogConditions(const char* heading, float* ro1, float* ro2, float* board,
                                         uint32_t delayMs) {
    float a = 0, b = 0, m = 0;
    ReadAdcVolts(kAdc3V3, 3, &a, 5, delayMs);
    ReadAdcVolts(kAdc3V3, 7, &b, 5, delayMs);
    ReadAdcVolts(kAdc5V, 4, &m, 5, delayMs);
    m_records.LogTestLine(heading, "Test Conditions:", 0, 0);
    m_records.LogTestLine(heading, qor::os::Format("RO_DAC1: %0.5f", a), 0, 0);
    m_records.LogTestLine(heading, qor::os::Format("RO_DAC2: %0.5f", b), 0, 0);
    m_records.LogTestLine(heading, qor::os::Format("Main Board Offset DAC: %0.5f", m), 0, 0);
    if (ro1) *ro1 = a;
    if (ro2) *ro2 = b;
    if (board) *board = m;
}

void CZQLScanTestReporter::LogCounts(const char* heading, double counts, double deviation) {
    m_records.LogTestLine(heading, "Results:", 0, 0);
    m_records.LogTestLine(heading,
                          qor::os::Format("Counts: %0.3f           StdDev: %0.3f", counts, deviation), 0, 0);
}

void CZQLScanTestReporter::LogExpected(const char* heading, const char* what, double expected, double low,
                                       double high) {
    // The first letter of what selects the wording: C for counts, S for deviation, anything else
    // for gain.
    m_records.LogTestLine(
        heading,
        qor::os::Format(what[0] == 'C'   ? "Expected Counts: %11.3f  Lower Limit: %11.3f  Upper Limit: %11.3f"
                        : what[0] == 'S' ? "Expected StdDev: %11.3f  Lower Limit: %11.3f  Upper Limit: %11.3f"
                                         : "Expected Gain: %11.3f  Lower Limit: %11.3f  Upper Limit: %11.3f",
                        expected, low, high),
        0, 0);
}

// Measures the gain from two levels of the unit's DAC, checks a base line at 1.4 V, then predicts
// each further level from the one before it. TestSignalProcessor must already have established
// power and a unit, as m_unit is used unchecked. Returns 1 or 0 and leaves the final report to the
// caller.
long CZQLScanTestReporter::TestOffsetDacBalance() {
    long ok = 1;
    const char* gv = "Gain Verification";
    const char* odb = "Offset DAC Balance";
    ReportTagged(odb);
    m_records.LogTestLine(gv, gv, 0, 0);
    m_records.LogTestLine(gv, "Set Red Offset to 0", 0, 0);
    uint8_t reply[2] = {};
    // The red offset has to be zero first, as an offset left by an earlier adjustment would shift
    // the absolute counts that the base line is compared with.
    m_unit->Loader().VendorRequest(1, 0xB2, 0, 16, reply, 2);
    qor::os::Sleep(100);
    m_records.LogTestLine(gv, "Gain Test Set Levels", 0, 0);
    m_records.LogTestLine(gv, qor::os::Format("Set Level 1: %0.3f", 1.68), 0, 0);
    m_records.LogTestLine(gv, qor::os::Format("Set Level 2: %0.3f", 2.52), 0, 0);
    AdjustFixtureDac(0x0C, 1.9f, 10, 5);
    AdjustFixtureDac(0x0D, 1.9f, 10, 5);
    double c[2] = {}, d = 0;
    float m[2] = {};
    const float levels[2] = {1.68f, 2.52f};
    for (int i = 0; i < 2; ++i) {
        m_unit->SetDACVoltage(12, levels[i]);
        qor::os::Sleep(1000);
        AcquireFrameStatistics(&c[i], &d);
        LogConditions(gv, nullptr, nullptr, &m[i], 5);
        LogCounts(gv, c[i], d);
    }
    // A read-back that did not move gives no gain (NaN or infinite): it fails its check.
    const double gain = (c[1] - c[0]) * 4 / ((static_cast<double>(m[1]) - m[0]) * 65536);
    m_records.LogTestLine(gv, qor::os::Format("Change in RO_DAC1: %0.5f", m[1] - m[0]), 0, 0);
    m_records.LogTestLine(gv, qor::os::Format("Change in Counts: %0.5f", c[1] - c[0]), 0, 0);
    // The gain is the change in counts divided by 16384 per volt of change: 0.84 V and 33099
    // counts give 2.405.
    m_records.LogTestLine(gv, qor::os::Format("Gain: %0.5f", gain), 0, 0);
    LogExpected(gv, "Gain", 2.405, 2.34, 2.47);
    if (FAILED(ReportGroupResult(true, true, LscanInBand(gain, 2.34, 2.47), true))) ok = 0;
    m_records.LogTestLine(odb, kRule, 0, 0);
    m_records.LogTestLine(odb, "*** Offset DAC Balance ***", 0, 0);
    m_records.LogTestLine("Base Line Acqusition", "Base Line Acqusition", 0, 0);
    AdjustUnitDacToTarget(12, 1.4f, 5, 5);
    qor::os::Sleep(1000);
    float r = 0, board = 0;
    ReadAdcVolts(kAdc3V3, 3, &r, 5, 5);
    ReadAdcVolts(kAdc5V, 4, &board, 5, 5);
    double counts = 0;
    AcquireFrameStatistics(&counts, &d);
    LogCounts(odb, counts, d);
    // Prediction from the measured voltages and the gain just found. With 1.4 V on the board, a
    // gain of 2.405 and 1.9 V from the fixture it is (3.367 - 3.04) * 16384, about 5358 counts.
    double e = (board * gain - r * 1.6) * 16384;
    LogExpected(odb, "Counts", e, e - 3500, e + 3500);
    LogExpected(odb, "StdDev", 5.0, 3.5, 6.5);
    if (FAILED(
            ReportGroupResult(LscanInBand(counts, e - 3500, e + 3500), LscanInBand(d, 3.5, 6.5), true, true)))
        ok = 0;
    // 1.6 V upward in single-precision steps of 0.2 V while at most 2.8 V (six levels).
    for (float x = 1.6f; x <= 2.8f; x += 0.2f) {
        // Kept from the previous level because each prediction is relative to it, so one level's
        // deviation from the ideal does not add up over the sweep.
        const double previous = counts;
        const float previousBoard = board;
        m_records.LogTestLine(odb, kRule, 0, 0);
        m_records.LogTestLine(odb, "*** Offset DAC Balance ***", 0, 0);
        m_unit->SetDACVoltage(12, x);
        qor::os::Sleep(1000);
        LogConditions(odb, nullptr, nullptr, &board, 5);
        AcquireFrameStatistics(&counts, &d);
        LogCounts(odb, counts, d);
        // At a gain of 2.405 a step of 0.2 V is worth about 7881 counts. The measured voltages are
        // used, so an inexact DAC step does not count against the unit.
        e = previous + (static_cast<double>(board) - previousBoard) * 16384 * gain;
        LogExpected(odb, "Counts", e, e - 500, e + 500);
        LogExpected(odb, "StdDev", 5.0, 3.5, 6.5);
        if (FAILED(ReportGroupResult(LscanInBand(counts, e - 500, e + 500), LscanInBand(d, 3.5, 6.5), true,
                                     true)))
            ok = 0;
    }
    m_records.LogTestLine(odb, "************************************************", 0, 0);
    m_records.LogTestLine(odb, " ", 0, 0);
    return ok;
}

// Finds the gain from a 1.5 V change of the fixture's DAC 0x0C, brings the mean to about 2000
// counts, then lowers that DAC in steps and checks each rise. It needs a powered unit, as
// TestOffsetDacBalance does, and likewise returns 1 or 0.
long CZQLScanTestReporter::TestGainLinearity() {
    long ok = 1;
    const char* gv = "Gain Verification";
    const char* gl = "Gain/Linearity";
    ReportTagged(gl);
    m_records.LogTestLine(gv, gv, 0, 0);
    AdjustFixtureDac(0x0C, 2.5f, 10, 5);
    AdjustFixtureDac(0x0D, 3.0f, 10, 5);
    AdjustUnitDacToTarget(12, 2.0f, 10, 5);
    double c[2] = {}, d = 0;
    float r[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (i == 1) SetDacVolts(0x0C, 1.0f);
        LogConditions(gv, &r[i], nullptr, nullptr, 100);
        qor::os::Sleep(3000);
        AcquireFrameStatistics(&c[i], &d);
        LogCounts(gv, c[i], d);
    }
    // The counts rise as this voltage falls, so the first reading comes first in the divisor and
    // the gain is positive. A drop of 1.5 V at a gain of 1.6 is about 39322 counts.
    const double gain = (c[1] - c[0]) * 4 / ((static_cast<double>(r[0]) - r[1]) * 65536);
    m_records.LogTestLine(gv, qor::os::Format("Change in RO_DAC1: %0.5f", r[0] - r[1]), 0, 0);
    m_records.LogTestLine(gv, qor::os::Format("Change in Counts: %0.5f", c[1] - c[0]), 0, 0);
    m_records.LogTestLine(gv, qor::os::Format("Gain: %0.5f", gain), 0, 0);
    LogExpected(gv, "Gain", 1.6, 1.56, 1.64);
    if (FAILED(ReportGroupResult(true, true, LscanInBand(gain, 1.6 * 0.975, 1.6 * 1.025), true))) ok = 0;
    m_records.LogTestLine(gl, kRule, 0, 0);
    m_records.LogTestLine(gl, "*** Gain/Linearity ***", 0, 0);
    int32_t offset = 0;
    // Starting low leaves room for the sweep: 2.2 V in total at a gain of 1.6 adds about 57700
    // counts, which ends near 59700. If the adjustment fails the test has failed, but the sweep is
    // still run and logged.
    if (FAILED(AdjustRedChannelOffset(3.0, 3.0, 2.0, 2000, &offset, 50, 50, 1))) ok = 0;
    qor::os::Sleep(3000);
    float ro1 = 0;
    // Reference voltage for the first step of the sweep; later steps use the reading of the level
    // before.
    ReadAdcVolts(kAdc3V3, 3, &ro1, 5, 100);
    double counts = 0;
    AcquireFrameStatistics(&counts, &d);
    LogCounts(gl, counts, d);
    LogExpected(gl, "Counts", 2000, 1925, 2075);
    if (FAILED(ReportGroupResult(LscanInBand(counts, 1925, 2075), true, true, true))) ok = 0;
    double sum = 0;
    int n = 0;
    bool first = true;
    // 2.8 V downward in single-precision steps of 0.2 V while above 0.7 V (eleven levels).
    for (float x = 2.8f; x > 0.7f; x -= 0.2f) {
        const double previous = counts;
        const float previousR = ro1;
        SetDacVolts(0x0C, x);
        m_records.LogTestLine(gl, kRule, 0, 0);
        m_records.LogTestLine(gl, "*** Gain/Linearity ***", 0, 0);
        LogConditions(gl, &ro1, nullptr, nullptr, 100);
        qor::os::Sleep(1000);
        AcquireFrameStatistics(&counts, &d);
        // A fall of 0.2 V at a gain of 1.6 should add about 5243 counts, so a mean of 2000 is
        // expected to become about 7243, give or take 500.
        const double mid = previous + (static_cast<double>(previousR) - ro1) * 16384 * gain;
        const double g = (counts - previous) * 4 / ((static_cast<double>(previousR) - ro1) * 65536);
        // The gains of the single steps are only averaged for the log. Pass or fail rests on
        // counts and deviation.
        sum += g;
        ++n;
        LogCounts(gl, counts, d);
        m_records.LogTestLine(gl, qor::os::Format("Gain For This Reading: %0.3f", g), 0, 0);
        LogExpected(gl, "Counts", mid, mid - 500, mid + 500);
        LogExpected(gl, "StdDev", 5.0, 3.5, 6.5);
        // The deviation at the first level is logged but not judged.
        if (FAILED(ReportGroupResult(LscanInBand(counts, mid - 500, mid + 500),
                                     first || LscanInBand(d, 3.5, 6.5), true, true)))
            ok = 0;
        first = false;
    }
    m_records.LogTestLine(gl, kRule, 0, 0);
    m_records.LogTestLine(gl, qor::os::Format("Average Board Gain: %0.3f", n ? sum / n : 0.0), 0, 0);
    return ok;
}

long CZQLScanTestReporter::TestSignalProcessor() {
    // Picks the measurements by head board type. Type 1 runs both of the tests above, other than
    // type 2, which has a test of its own; another type ends as not completed.
    long r = PrepareMainBoard();
    if (!m_unit) r = kNotCompleted;
    if (r == 1) {
        const int head = m_fixture->HeadBoardType();
        if (head != 1 && head != 2) {
            // No head board type: nothing was measured, so nothing passed.
            ReportPair("Signal Processor Test", "No head board type chosen");
            r = kNotCompleted;
        } else if (head == 1) {
            const long a = TestOffsetDacBalance();
            const long b = TestGainLinearity();
            // Both tests have already run at this point, so the log is complete even if the first
            // one failed. Each gives 1 or 0, and the product is 1 only when both passed.
            r = a * b;
        } else {
            r = TestHamamatsuGainLinearity();
        }
    }
    return Finish(r);
}

} // namespace zqhw::lscan
