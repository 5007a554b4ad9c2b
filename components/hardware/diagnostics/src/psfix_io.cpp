// The power-supply fixture's I/O: port registers and the tachometer simulator through the fixture
// program's vendor request, the LM80 monitors, ADS7828 converters and DACs behind the fixture's
// multiplexer, and the conversions the tests share.
#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <cmath>
#include <limits>

#include "zqhw/diag/psfix_fixture.h"

namespace zqhw::psfix {

// Coefficients run from the constant term up to the fifth power, the order in which the conversion
// functions read them, so 1267.395871 is the count at 0 degrees before truncation.
const double kTempToCounts[6] = {1267.395871, 4.881431286, -0.000758396,
                                 8.48233e-07, 9.13558e-09, -1.39079e-10};
const double kCountsToTemp[6] = {-292.1490118, 0.402759224,  -0.000321495,
                                 2.86129e-07,  -1.23154e-10, 2.10267e-14};
const double kCountsToTempSelfTest[6] = {-292.1490188, 0.402759224,  -0.000321495,
                                         2.86129e-07,  -1.23154e-10, 2.10267e-14};
// Factors are indexed by ADS7828 channel; channel 1 scales to 0 whatever the count.
const double kFixtureAdcScale[8] = {0.0009151,   0,           0.0009151, 0.00091552734,
                                    0.004296875, 0.000610352, 0.0067155, 0.000610962};
// Entry n belongs to LM80 register 0x20 + n, so reordering the table would scale the wrong input.
const double kUutLm80Scale[7] = {0.050160643, 0.03004008, 0.02, 0.01, 0.11, 0.0704, 0.25977095};
const double kTeAdcScale[8] = {0.00091552734, 0.00091552734, 0.00258164884, 0.00258164884,
                               0.00091552734, 0.0006105,     0.00258164884, 0.0018339};

// Sums c[0] + c[1]x up to the fifth power with a running power, so c must point at six values; the
// offset comes off the finished sum.
double CountsToValue(uint16_t count, const double* c, double offset) {
    const double x = count;
    double power = 1, sum = 0;
    for (int i = 0; i < 6; ++i) {
        sum += c[i] * power;
        power *= x;
    }
    return sum - offset;
}

// The sum is truncated before the offset is subtracted, then held to the 12-bit range 0 to 4095.
// With kTempToCounts and offset 0, 25 degrees sums to about 1388.97 and gives 1388.
uint16_t ValueToCounts(int32_t value, const double* c, int32_t offset) {
    const double x = value;
    double power = 1, sum = 0;
    for (int i = 0; i < 6; ++i) {
        sum += c[i] * power;
        power *= x;
    }
    if (!std::isfinite(sum)) return 0;
    const double count = std::trunc(sum) - offset;
    return static_cast<uint16_t>(count < 0 ? 0 : count > 4095 ? 4095 : count);
}

long TachReload(double hertz) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative
    // frequencies.
    if (!(hertz > 0) || !std::isfinite(hertz)) return -1;
    // Timer clock 48 MHz / (12 / (0 * 3 + 1)) = 4 MHz; half a period per reload.
    const double reload = std::trunc(65536.0 - 4000000.0 / (2.0 * hertz));
    // At 118 Hz half a period is 4000000 / 236 = 16949.15 ticks, so the reload is 48586. Below
    // about 30.5 Hz half a period no longer fits in 65536 ticks and the result is -1.
    if (reload < 0 || reload > 65535) return -1;
    return static_cast<long>(reload);
}

// The offset is added before scaling, so it has the unit of degrees / 2500. With offset 0, 25
// degrees gives 0.01 * 4096 * 9.1 / 3.3 = 112.95, hence count 112.
uint16_t ForceDacCount(double degrees, double forceOffset) {
    const double count = std::trunc((degrees / 2500.0 + forceOffset) * 4096.0 * 9.1 / 3.3);
    if (!std::isfinite(count) || count < 0) return 0;
    return static_cast<uint16_t>(count > 4095 ? 4095 : count);
}

bool GainStepPasses(double gain) {
    return gain >= 9.21 && gain <= 10.91;
}

double Lm75Degrees(uint8_t first, uint8_t second) {
    // The first byte holds the upper eight bits of a nine-bit two's complement number and bit 7 of
    // the second adds the half degree: 0x19, 0x80 gives 51, or 25.5 degrees; 0xE7, 0x00 gives 462
    // - 512 = -50, or -25.0.
    int value = ((first << 1) & 0x1FE) + ((second & 0x80) ? 1 : 0);
    if (value & 0x100) value -= 512;
    return value / 2.0;
}

} // namespace zqhw::psfix

using namespace zqhw::psfix;

// ---- ports and the tachometer simulator -------------------------------------------------------

HRESULT CZQVelloranPSFixture::ReadPort(uint8_t reg, uint8_t* value) {
    PrepareFixture();
    uint8_t b = 0;
    const HRESULT hr = m_loader.VendorRequest(1, kFixtureRequest, reg, kPortRead, &b, 1);
    // A failed transfer throws, so the read-modify-write methods below cannot write back a byte
    // that was not read.
    if (FAILED(hr)) throw ComError(hr);
    if (value) *value = b;
    return hr;
}

HRESULT CZQVelloranPSFixture::WritePort(uint8_t reg, uint8_t value) {
    PrepareFixture();
    const HRESULT hr = m_loader.VendorRequest(0, kFixtureRequest, reg, kPortWrite, &value, 1);
    if (FAILED(hr)) throw ComError(hr);
    return hr;
}

HRESULT CZQVelloranPSFixture::SetPortBits(uint8_t reg, uint8_t mask, int set) {
    uint8_t v = 0;
    HRESULT hr = ReadPort(reg, &v);
    // Only the value 1 sets the mask; other values, even nonzero ones, clear it, whereas
    // WalkPortBits sets on any nonzero value.
    v = set == 1 ? static_cast<uint8_t>(v | mask) : static_cast<uint8_t>(v & ~mask);
    return hr | WritePort(reg, v);
}

HRESULT CZQVelloranPSFixture::WalkPortBits(uint8_t reg, uint8_t mask, int set, uint32_t pauseMs) {
    uint8_t v = 0;
    HRESULT hr = ReadPort(reg, &v);
    // The bit variable is wider than a byte so that it can reach 0x100 and end the loop; in a
    // uint8_t it would wrap to 0 and run forever.
    for (unsigned bit = 0x01; bit <= 0x80; bit <<= 1) {
        if (mask & bit) {
            v = set ? static_cast<uint8_t>(v | bit) : static_cast<uint8_t>(v & ~bit);
            qor::os::Sleep(pauseMs);
        }
        // The port is written on all eight passes, but the pause precedes only masked bits: mask
        // 0x0F with 50 ms changes the lines one by one over about 200 ms.
        hr |= WritePort(reg, v);
    }
    return hr;
}

void CZQVelloranPSFixture::SetTEControlLines(int led) {
    WalkPortBits(kPortControl, 0x08, 1, 50);
    WalkPortBits(kPortControl, 0x07, 0, 50);
    SetPortBits(kPortLeds, 0x20, led);
}

HRESULT CZQVelloranPSFixture::RunLampTest() {
    HRESULT hr = S_OK;
    uint8_t leds = 0x10, lamp = 0xDF;
    for (int pass = 0; pass < 12; ++pass) {
        hr |= WritePort(kPortLeds, leds);
        hr |= WritePort(kPortLamp, lamp);
        qor::os::Sleep(100);
        leds = static_cast<uint8_t>(leds << 1);
        // The LED bit runs 0x10, 0x20, 0x40, 0x80 and starts over when shifted out. The lamp byte
        // runs 0xDF, 0xBE, 0x7C and starts over when its upper half holds no zero, so twelve
        // passes are three LED rounds and four lamp rounds.
        if (!leds) leds = 0x10;
        lamp = static_cast<uint8_t>(lamp << 1);
        if ((lamp & 0xF0) == 0xF0) lamp = 0xDF;
    }
    hr |= WritePort(kPortLamp, 0xFF);
    hr |= WritePort(kPortLeds, 0x00);
    return hr;
}

HRESULT CZQVelloranPSFixture::StartTachSimulator(double hertz) {
    const long reload = TachReload(hertz);
    if (reload < 0) return E_INVALIDARG;
    uint8_t port = 0;
    // The block carries a whole LED port byte, so the current value is read first to keep the lit
    // LEDs; ReadPort also prepares the fixture for the request below.
    ReadPort(kPortLeds, &port);
    uint8_t block[10] = {5, 0, static_cast<uint8_t>(port | 0x02), 2, 2, 1, 0, 0, 0, 0};
    const HRESULT hr = m_loader.VendorRequest(0, kFixtureRequest, static_cast<uint16_t>(reload), kTachOn,
                                              block, sizeof block);
    if (FAILED(hr)) throw ComError(hr);
    return hr;
}

HRESULT CZQVelloranPSFixture::StopTachSimulator() {
    PrepareFixture();
    uint8_t zero = 0;
    const HRESULT hr = m_loader.VendorRequest(0, kFixtureRequest, 0, kTachOff, &zero, 1);
    if (FAILED(hr)) throw ComError(hr);
    return hr;
}

// ---- I2C devices ------------------------------------------------------------------------------

bool CZQVelloranPSFixture::SelectFixtureMux(uint8_t channel, uint32_t pauseMs) {
    // The LM80, converter and DAC methods below talk to the loader directly and do not prepare the
    // fixture, so callers select a channel here first.
    PrepareFixture();
    return SelectI2CMuxChannel(kMux, channel, pauseMs);
}

long CZQVelloranPSFixture::InitLM80(uint8_t address) {
    static const uint8_t writes[5][2] = {
        {0x00, 0x08}, {0x00, 0x03}, {0x03, 0xFF}, {0x04, 0xFB}, {0x05, 0x14}};
    bool ok = true;
    // The first pair stops the monitor and the second starts it again. A failed write does not
    // stop the rest, but it makes the result 0.
    for (const auto& w : writes)
        ok = SUCCEEDED(m_loader.I2CWrite(address, w, 2)) && ok;
    // Leaves the restarted monitor time to convert, so callers can read fresh values on return.
    qor::os::Sleep(2000);
    return ok ? 1 : 0;
}

long CZQVelloranPSFixture::ReadLM80(uint8_t address, uint8_t reg, uint8_t* value, int log) {
    using qor::os::Format;
    if (log) Status(Format("Select LM80 register %#x", reg));
    uint8_t b = 0;
    const bool ok =
        SUCCEEDED(m_loader.I2CWrite(address, &reg, 1)) && SUCCEEDED(m_loader.I2CRead(address, &b, 1));
    if (log) Status(Format("LM80 register %#x contained data %#x", reg, b));
    if (value) *value = b;
    return ok ? 1 : 0;
}

double CZQVelloranPSFixture::Lm80Volts(uint8_t address, uint8_t reg, double factor, int log) {
    uint8_t b = 0;
    // NaN keeps a failed transfer apart from a true 0 V reading.
    if (!ReadLM80(address, reg, &b, log)) return std::numeric_limits<double>::quiet_NaN();
    return b * factor;
}

bool CZQVelloranPSFixture::ReadADS7828(uint8_t address, int channel, double* counts, long samples, bool log,
                                       double delayMs) {
    using qor::os::Format;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (counts) *counts = nan;
    if (samples <= 0 || channel < 0 || channel > 7) return false;
    // The channel's low bit becomes the top select bit, as the ADS7828 orders its single-ended
    // inputs: channel 3 gives 0x8C + 16 * 5 = 0xDC.
    const uint8_t command = static_cast<uint8_t>(0x8C + 16 * ((channel & 1) * 4 + ((channel & 6) >> 1)));
    if (log) Line(m_rec.CurrentTestName(), Format("Select ADS7828 register %#x", command), 0, 0);
    const uint32_t delay = delayMs > 0 ? static_cast<uint32_t>(delayMs) : 0;
    double sum = 0, smallest = 4096, largest = 0;
    unsigned last = 0;
    bool ok = true;
    for (long i = 0; i < samples + 2; ++i) {
        uint8_t reply[2] = {0xFF, 0xFF};
        if (FAILED(m_loader.I2CWrite(address, &command, 1))) ok = false;
        if (delay) qor::os::Sleep(delay);
        if (FAILED(m_loader.I2CRead(address, reply, 2))) ok = false;
        // A 12-bit result leaves the upper four bits zero; the 0xFF preset makes an unfilled reply
        // fail this test.
        if (reply[0] & 0xF0) ok = false;
        last = static_cast<unsigned>(reply[0] << 8 | reply[1]);
        const double v = last & 0x0FFF;
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
        sum += v;
        if (!ok) break;
    }
    if (log)
        Line(m_rec.CurrentTestName(), Format("ADS7828 register %#x contained data %#x", command, last), 0, 0);
    if (!ok) return false;
    // Two extra conversions were taken to pay for dropping one smallest and one largest: for three
    // samples, 1388, 1390, 1389, 1400 and 1387 give 4167 / 3 = 1389.
    if (counts) *counts = (sum - smallest - largest) / samples;
    return true;
}

bool CZQVelloranPSFixture::ReadScaledADS7828(uint8_t address, int channel, double* volts, const double* scale,
                                             long samples) {
    double counts = 0;
    const bool ok = ReadADS7828(address, channel, &counts, samples, true, 100);
    if (volts) *volts = ok ? counts * scale[channel & 7] : std::numeric_limits<double>::quiet_NaN();
    return ok;
}

bool CZQVelloranPSFixture::WriteDAC12(uint8_t address, uint16_t count) {
    // Refuses an oversized count where WriteDACRaw clamps it, and waits 100 ms for the output,
    // which WriteDACRaw leaves to its caller.
    if (count > 4095) return false;
    const uint8_t b[2] = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
    const bool ok = SUCCEEDED(m_loader.I2CWrite(address, b, 2));
    qor::os::Sleep(100);
    return ok;
}

bool CZQVelloranPSFixture::WriteDACRaw(uint8_t address, long count) {
    const long c = count < 0 ? 0 : count > 4095 ? 4095 : count;
    const uint8_t b[2] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c & 0xFF)};
    return SUCCEEDED(m_loader.I2CWrite(address, b, 2));
}

bool CZQVelloranPSFixture::WriteExpander(uint8_t low, uint8_t high) {
    const uint8_t b[2] = {low, high};
    return SUCCEEDED(m_loader.I2CWrite(kExpander, b, 2));
}

long CZQVelloranPSFixture::ReadExpander() {
    uint8_t b[2] = {0, 0};
    if (FAILED(m_loader.I2CRead(kExpander, b, 2))) return -1;
    // The low byte comes first, as in WriteExpander, and the result stays within 0 to 0xFFFF, so
    // -1 is free to mean a failed read.
    return (b[1] << 8) | b[0];
}
