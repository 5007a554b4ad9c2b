// The line-scan fixture's reporter: converters, DACs, the fixture's lines, the unit's acquisitions
// and the supply checks that come before every test.
#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <cmath>
#include <limits>

#include "zqhw/diag/lscan_fixture.h"
#include "zqhw/err_handler.h"
#include "zqhw/param_util.h"
#include "zqhw/trace.h"
#include "zqhw/zqhardware_typelib.h"

namespace zqhw::lscan {

namespace {

// Also converts a target voltage to a count in AdjustFixtureDac: 1.9 V times 1241.2121 is 2358.3,
// which truncates to 2358.
constexpr double kCountsPerVolt = 1241.2121212121; // 4096 / 3.3
// Volts per count of the converter at kAdc5V, so 1024 counts read as 1.25 V. ReadAdcVolts picks
// between this and the 3.3 V scale by address.
constexpr float kScale5V = 0.001220703125f;        // 5 / 4096
constexpr float kScale3V3 = 0.00080566405f;        // 3.3 / 4096

bool InBand(double v, double low, double high) {
    return v >= low && v <= high; // NaN is never in band
}

} // namespace

CZQLScanTestReporter::CZQLScanTestReporter() : CZQTestReporter(nullptr) {}

// The three interfaces are raw COM pointers that EnsureResults fills on demand, so each may still
// be null here. The fixture pointer is not released.
CZQLScanTestReporter::~CZQLScanTestReporter() {
    if (m_results) m_results->Release();
    if (m_in) m_in->Release();
    if (m_out) m_out->Release();
}

// Clears the input list so that no parameter from work with an earlier fixture goes out with the
// next command. The records and the base class receive the same fixture, so all three must change
// together here.
void CZQLScanTestReporter::AttachFixture(CZQUSBLScanFixture* fixture, CZQUSBFirmwareLoader* link) {
    m_fixture = fixture;
    if (m_in) m_in->Clear();
    m_records.Attach(fixture);
    Attach(fixture, link);
}

// Creates only what is still missing, so it can be called before every acquisition and retries
// whatever failed the last time. The result is true only when both lists and the results object
// exist.
bool CZQLScanTestReporter::EnsureResults() {
    if (!m_in)
        CoCreateInstance(CLSID_ZQParameterList, nullptr, CLSCTX_ALL, IZQParameterList::uuid,
                         reinterpret_cast<void**>(&m_in));
    if (!m_out)
        CoCreateInstance(CLSID_ZQParameterList, nullptr, CLSCTX_ALL, IZQParameterList::uuid,
                         reinterpret_cast<void**>(&m_out));
    if (!m_results) {
        CComPtr<IZQResultsProvider> r;
        // Detach hands the smart pointer's reference over to the member; the destructor gives it
        // back.
        if (SUCCEEDED(r.CoCreateInstance(u"ZQCommonObjects.ZQResultsInterface"))) m_results = r.Detach();
    }
    return m_in && m_out && m_results;
}

// The default folder stands when there is no fixture, the variable cannot be read, or it holds no
// string. The result ends in a separator in every case, so a file name can be appended directly.
std::string CZQLScanTestReporter::FirmwareFolder() {
    std::string folder = "C:\\ZQ_DNL\\";
    if (m_fixture) {
        CComVariant value;
        BSTR description = nullptr;
        LONG type = 0;
        if (SUCCEEDED(m_fixture->GetVariable(m_fixture->FirmwarePathToken(), &value, &description, &type)) &&
            value.vt == VT_BSTR && value.bstrVal)
            folder = qor::os::Utf16ToUtf8(std::u16string(qor::com::BstrView(value.bstrVal)));
        SysFreeString(description);
    }
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

long CZQLScanTestReporter::Seconds() const {
    return static_cast<long>(qor::os::UtcMillisecondsNow() / 1000 - StartTime());
}

// The pass flag is 1 for kPassed alone. The code itself is reported beside it, so a test that was
// not completed stays distinguishable from one that failed.
long CZQLScanTestReporter::Finish(long result) {
    ReportTestResult(result == kPassed ? 1 : 0, result, Seconds());
    return result;
}

long CZQLScanTestReporter::NotAvailable(const char* title) {
    ReportTagged(title);
    ReportPair(title, "Test not available in this build");
    return Finish(kNotCompleted);
}

// ---- converters and DACs ---------------------------------------------------------------------------

HRESULT CZQLScanTestReporter::ReadAdcAveraged(uint16_t address, int channel, int32_t* count, int samples,
                                              uint32_t delayMs) {
    // Reads samples + 1 conversions and averages all but the first, so five samples at 100 ms take
    // at least 600 ms. The count is zeroed before any check, so a caller that ignores the HRESULT
    // sees 0 after a failure. Refusing samples below 1 also protects the division at the end.
    if (count) *count = 0;
    if (!m_fixture || samples < 1) return E_INVALIDARG;
    auto read = [&](uint16_t* value) {
        qor::os::Sleep(delayMs);
        // The channel goes into bits 4 to 6: channel 3 gives 0xB1, channel 7 gives 0xF1. The mask
        // keeps a larger number from reaching bit 7.
        const uint8_t command = static_cast<uint8_t>(0x81 | ((channel & 7) << 4));
        HRESULT hr = m_fixture->FixtureI2CWrite(address, &command, 1);
        if (FAILED(hr)) return hr;
        uint8_t bytes[2] = {};
        hr = m_fixture->FixtureI2CRead(address, bytes, 2);
        *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        return hr;
    };
    uint16_t v = 0;
    HRESULT hr = read(&v); // the first conversion is discarded
    if (FAILED(hr)) return hr;
    int64_t sum = 0;
    for (int i = 0; i < samples; ++i) {
        hr = read(&v);
        if (FAILED(hr)) return hr;
        sum += v;
    }
    // Integer division drops the fraction: counts of 100, 101 and 101 sum to 302 and average to
    // 100.
    if (count) *count = static_cast<int32_t>(sum / samples);
    return hr;
}

HRESULT CZQLScanTestReporter::ReadAdcVolts(uint16_t address, int channel, float* volts, int samples,
                                           uint32_t delayMs) {
    int32_t count = 0;
    const HRESULT hr = ReadAdcAveraged(address, channel, &count, samples, delayMs);
    // An address other than these two gets a scale of 1, so the caller receives the plain count.
    const float scale = address == kAdc5V ? kScale5V : address == kAdc3V3 ? kScale3V3 : 1.0f;
    // A failed reading is no voltage: every limit check on it fails.
    if (volts)
        *volts = FAILED(hr) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(count) * scale;
    return hr;
}

HRESULT CZQLScanTestReporter::WriteDacCount(uint16_t address, int32_t count) {
    if (!m_fixture) return E_POINTER;
    // Outside 0..4095 the high bits would land in the DAC's control nibble.
    count = std::clamp<int32_t>(count, 0, 4095);
    // The high nibble goes first, with the control bits left at zero: 2358 is 0x936 and is sent as
    // 0x09, 0x36.
    const uint8_t bytes[2] = {static_cast<uint8_t>((count >> 8) & 0x0F), static_cast<uint8_t>(count & 0xFF)};
    const HRESULT hr = m_fixture->FixtureI2CWrite(address, bytes, 2);
    qor::os::Sleep(100);
    return hr;
}

// Sets the DAC once without reading it back, unlike AdjustFixtureDac. The count is truncated, so
// 2.75 V becomes 3413; 3.5 V would be 4344 and is held at 4095 by WriteDacCount.
HRESULT CZQLScanTestReporter::SetDacVolts(uint16_t address, float volts) {
    return WriteDacCount(address, static_cast<int32_t>(static_cast<double>(volts) * 4096.0 / 3.3));
}

// Closed-loop setting: writes a count, reads the output back through the 3.3 V converter and
// corrects by the whole difference, for at most ten passes. Returns 1 only when the averaged
// read-back equals the target count exactly.
long CZQLScanTestReporter::AdjustFixtureDac(uint16_t address, float target, int samples, uint32_t delayMs) {
    SetExpanderPin(1, 6, 1);
    SetExpanderPin(1, 5, 1);
    if (address != 0x0C && address != 0x0D) return 0;
    // Each fixture DAC has its own read-back channel: 0x0C is seen on channel 3, 0x0D on channel
    // 7.
    const int channel = address == 0x0C ? 3 : 7;
    const auto t = static_cast<int32_t>(static_cast<double>(target) * kCountsPerVolt);
    int32_t c = t;
    WriteDacCount(address, c);
    qor::os::Sleep(1000);
    bool reached = false;
    for (int pass = 0; pass < 10; ++pass) {
        WriteDacCount(address, c);
        qor::os::Sleep(100);
        int32_t r = 0;
        if (FAILED(ReadAdcAveraged(kAdc3V3, channel, &r, samples, delayMs))) break;
        // DAC and converter both count 4096 per 3.3 V, so the error in counts can be applied to
        // the DAC directly. With a target of 2358 and a reading of 2350, a count of 2358 becomes
        // 2366. The clamp keeps repeated corrections from running out of the 12-bit range.
        c = std::clamp<int32_t>(c - (r - t), 0, 4095);
        if (r == t) {
            reached = true;
            break;
        }
    }
    SetExpanderPin(1, 5, 0);
    SetExpanderPin(1, 6, 0);
    if (!reached) {
        ReportText(
            qor::os::Format("DAC 0x%02X did not reach %.3f V", address, static_cast<double>(target)).c_str());
        return 0;
    }
    return 1;
}

// ---- the fixture's lines ---------------------------------------------------------------------------

HRESULT CZQLScanTestReporter::SetImagerPower(bool on) {
    // Changes bit 0x40 of port E and leaves the other bits as read. If the read fails nothing is
    // written, since the other lines' states would be unknown. The half second lets the supply
    // settle before anyone measures it.
    if (!m_fixture) return E_POINTER;
    uint8_t port = 0;
    HRESULT hr = m_fixture->ReadRegister(kPortE, &port);
    if (FAILED(hr)) return hr;
    port = static_cast<uint8_t>(port & ~0x40);
    if (on) port |= 0x40;
    hr = m_fixture->WriteRegister(kPortE, port);
    qor::os::Sleep(500);
    return hr;
}

HRESULT CZQLScanTestReporter::SetExpanderPin(int bank, int pin, uint8_t level) {
    if (!m_fixture) return E_POINTER;
    // Bank in the high byte, pin in the low one: bank 1, pin 6 is 0x106. The level travels as the
    // single data byte.
    const auto value = static_cast<uint16_t>(((bank << 8) | pin) & 0xFFF);
    return m_fixture->VendorRequest(0, 0xB2, kExpanderPin, value, &level, 1);
}

// Raises pins 0 to 5 of bank 0, lowers the other ten, then clears the low three bits of port C.
// The fixture must be attached, which PrepareMainBoard checks first. The pauses alone take 0.8 s.
void CZQLScanTestReporter::PresetMainBoardLines() {
    for (int bank = 0; bank < 2; ++bank)
        for (int pin = 0; pin < 8; ++pin) {
            SetExpanderPin(bank, pin, bank == 0 && pin < 6 ? 1 : 0);
            qor::os::Sleep(50);
        }
    uint8_t port = 0;
    if (SUCCEEDED(m_fixture->ReadRegister(kPortC, &port)))
        m_fixture->WriteRegister(kPortC, static_cast<uint8_t>(port & ~0x07));
}

void CZQLScanTestReporter::PresetImagerBoardLines() {
    for (int bank = 0; bank < 2; ++bank)
        for (int pin = 0; pin < 8; ++pin) {
            SetExpanderPin(bank, pin, 0);
            qor::os::Sleep(50);
        }
    uint8_t port = 0;
    if (SUCCEEDED(m_fixture->ReadRegister(kPortC, &port))) m_fixture->WriteRegister(kPortC, 7);
}

// ---- the unit's acquisitions -------------------------------------------------------------------------

HRESULT CZQLScanTestReporter::RunUnitCommand(long cmd) {
    // Turns a thrown ComError into its HRESULT, so callers have one kind of failure to handle. The
    // lists m_in and m_out must already exist; AcquireFrame makes sure of that through
    // EnsureResults.
    if (!m_unit) return E_POINTER;
    try {
        return m_unit->ExecuteCommandExLocal(cmd, m_in, m_out);
    } catch (const ComError& e) {
        return e.Error();
    }
}

// Starts the detector, polls its status until it is no longer busy, then copies the first data
// object into data. The vector is emptied first, so it holds nothing from an earlier frame after a
// failure. busyAtEnd becomes true only on a timeout, which lets the caller tell that apart from
// other errors.
HRESULT CZQLScanTestReporter::AcquireFrame(std::vector<int32_t>& data, bool* busyAtEnd) {
    data.clear();
    if (busyAtEnd) *busyAtEnd = false;
    if (!EnsureResults() || !m_unit) return E_POINTER;
    m_in->Clear();
    m_out->Clear();
    CComVariant results;
    results.vt = VT_UNKNOWN;
    results.punkVal = m_results;
    // The variant releases its pointer when it is destroyed. Without this extra reference it would
    // use up the one that m_results owns.
    m_results->AddRef();
    zqhw::AddParam(m_in, zq_pid_detector_result, results);
    HRESULT hr = RunUnitCommand(zq_std_detector_start);
    if (FAILED(hr)) return hr;
    // Five seconds on the process clock; a poll that spans the limit still ends it.
    const uint64_t deadline = qor::os::CurrentClock().Milliseconds() + 5000;
    for (;;) {
        hr = RunUnitCommand(zq_std_detector_status);
        if (FAILED(hr)) return hr;
        CComVariant status = zqhw::GetParam(m_out, zq_pid_status);
        CComVariant b;
        const bool busy = SUCCEEDED(VariantChangeType(&b, &status, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
        if (!busy) break;
        // Checked after the busy test, so a unit that finishes during a slow last poll still
        // counts as finished.
        if (qor::os::CurrentClock().Milliseconds() >= deadline) {
            ReportText("Aquisition Failed");
            if (busyAtEnd) *busyAtEnd = true;
            return E_FAIL;
        }
        qor::os::Sleep(10);
    }
    hr = RunUnitCommand(zq_std_detector_get_result);
    if (FAILED(hr)) return hr;
    CComPtr<IZQDataObject> object;
    hr = m_results->GetFirstDataObject(&object);
    if (FAILED(hr) || !object) {
        m_results->Clear();
        return FAILED(hr) ? hr : E_FAIL;
    }
    CComVariant values;
    hr = object->GetDataAsArray(&values, CComVariant::Missing(), CComVariant::Missing());
    if (SUCCEEDED(hr) && (values.vt & VT_ARRAY) && values.parray && SafeArrayGetDim(values.parray) == 1) {
        // These starting bounds make the loop run zero times if the bound queries fail, so data
        // then stays empty.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(values.parray, 1, &lo);
        SafeArrayGetUBound(values.parray, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
            int32_t v = 0;
            if (SUCCEEDED(SafeArrayGetElement(values.parray, &i, &v))) data.push_back(v);
        }
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    m_results->Clear();
    return hr;
}

// Takes one frame and divides by the full number of values for the deviation: 2 and 4 give a mean
// of 3 and a deviation of 1. Both outputs stay 0 on failure, and an empty frame counts as a
// failure.
HRESULT CZQLScanTestReporter::AcquireFrameStatistics(double* average, double* deviation) {
    if (average) *average = 0;
    if (deviation) *deviation = 0;
    std::vector<int32_t> data;
    const HRESULT hr = AcquireFrame(data, nullptr);
    if (FAILED(hr) || data.empty()) return FAILED(hr) ? hr : E_FAIL;
    double sum = 0;
    for (int32_t v : data)
        sum += v;
    const double mean = sum / static_cast<double>(data.size());
    double squares = 0;
    for (int32_t v : data)
        squares += (v - mean) * (v - mean);
    if (average) *average = mean;
    if (deviation) *deviation = std::sqrt(squares / static_cast<double>(data.size()));
    return hr;
}

// Each flag means that the check passed, and callers give true for a check they do not make. Every
// failed check gets its own line; the blank line that closes the group is filed under the last
// failure, or under PASSED.
HRESULT CZQLScanTestReporter::ReportGroupResult(bool counts, bool deviation, bool gain, bool change) {
    const std::pair<bool, const char*> items[] = {{counts, "FAILED COUNTS"},
                                                  {deviation, "FAILED STDDEV"},
                                                  {gain, "FAILED GAIN"},
                                                  {change, "FAILED CHANGE IN COUNTS"}};
    std::string last = "PASSED";
    bool failed = false;
    for (const auto& [ok, text] : items)
        if (!ok) {
            failed = true;
            last = text;
            m_records.LogTestLine(text, text, 0, 0);
        }
    if (!failed) m_records.LogTestLine(last, last, 0, 0);
    m_records.LogTestLine(last, " ", 0, 0);
    return failed ? E_FAIL : S_OK;
}

// ---- supply checks ------------------------------------------------------------------------------------

namespace {

struct PowerRow {
    uint16_t address;
    int channel;
    double low, high;
    const char* label;
};

} // namespace

// An I2C head board is switched through bit 0 of the power switch, low meaning on; other heads use
// bit 0x80 of port E. Switching off does both. The caller must pass the current port E value,
// because it is written back with only that bit changed.
HRESULT CZQLScanTestReporter::SetMainPower(bool on, uint8_t portE) {
    uint8_t copy = static_cast<uint8_t>(portE & ~0x80);
    if (m_fixture->I2CHamamatsu() || !on) {
        uint8_t pair[2] = {0xFF, 0xFF};
        // Read first so that the second byte is written back unchanged; it stays 0xFF if the read
        // fails.
        m_fixture->FixtureI2CRead(kPowerSwitch, pair, 2);
        pair[0] = on ? 0xFE : 0xFF;
        m_fixture->FixtureI2CWrite(kPowerSwitch, pair, 2);
    } else if (on) {
        copy |= 0x80;
    }
    return m_fixture->WriteRegister(kPortE, copy);
}

// Gate for the main-board tests: sets the lines, switches the supply on, checks the six voltages
// and finally powers the unit. Returns 1 only if all of that succeeds; otherwise the unit's power
// is switched off, except when there is no fixture at all.
long CZQLScanTestReporter::PrepareMainBoard() {
    if (!m_fixture) return 0;
    const bool i2c = m_fixture->I2CHamamatsu();
    PowerRow rows[] = {{kAdc3V3, 0, 1.95, 2.25, "TestFixture Plus 7.5 (V)"},
                       {kAdc3V3, 4, 1.95, 2.1, "TestFixture Plus 5 (V)"},
                       {kAdc3V3, 1, 1.865, 2.145, "MAIN POWER_IN (V)"},
                       {kAdc5V, 0, 1.956, 2.036, "MN_AP_REG_AVCC (V)"},
                       {kAdc5V, 1, 3.2, 3.342, "MN_+3.3V (V)"},
                       {kAdc5V, 2, 1.865, 2.145, "MN_PWER_FILT (V)"}};
    ReportTagged("Main Board Voltage Checks");
    // An I2C head expects almost no voltage at POWER_IN and a lower filter level, so the table is
    // a local copy whose limits can be changed.
    if (i2c) {
        rows[2].low = 0;
        rows[2].high = 0.05;
        rows[5].low = 1.4;
        rows[5].high = 1.45;
    }
    PresetMainBoardLines();
    long ready = 0;
    if (i2c) {
        uint8_t pair[2] = {};
        if (SUCCEEDED(m_fixture->FixtureI2CRead(kPowerSwitch, pair, 2))) {
            pair[0] = 0xFE;
            m_fixture->FixtureI2CWrite(kPowerSwitch, pair, 2);
            ready = 1;
        }
    } else {
        uint8_t port = 0;
        if (SUCCEEDED(m_fixture->ReadRegister(kPortE, &port))) {
            m_fixture->WriteRegister(kPortE, static_cast<uint8_t>(port | 0x80));
            ready = 1;
        }
    }
    ReportPair("Main Board Voltage Check", "Checking Main Board Voltages");
    for (const PowerRow& row : rows) {
        // The first bad voltage ends the checks, so the rows after it are neither read nor
        // reported.
        if (ready != 1) break;
        float v = 0;
        ReadAdcVolts(row.address, row.channel, &v, 5, 100);
        if (!InBand(v, static_cast<float>(row.low), static_cast<float>(row.high))) ready = 0;
        ReportLimits(row.label, row.label, v, static_cast<float>(row.low), static_cast<float>(row.high),
                     ready);
    }
    if (ready == 1) {
        ReportPair("Main Board Voltage Check", "Main Board Voltage Checks Passed");
        ReportTagged("Test Software Download");
        ReportPair("Test Software Download", "Downloading Software Required for the Test");
        if (FAILED(SetUnitUnderTestPower(true))) ready = 0;
    } else {
        SetUnitUnderTestPower(false);
        ReportPair("Main Board Voltage Check", "Main Board Voltage Checks Failed");
    }
    return ready;
}

long CZQLScanTestReporter::PrepareImagerBoard() {
    // Unlike the main-board check, this one measures every row even after a failure, and result
    // stays 0 once a row has failed. On success the imager is left powered, so the calling test
    // must switch it off when done.
    if (!m_fixture) return 0;
    static const PowerRow rows[] = {{kAdc3V3, 0, 1.865, 2.145, "TestFixture Plus 7.5 (V)"},
                                    {kAdc3V3, 4, 1.865, 2.145, "TestFixture Plus 5 (V)"},
                                    {kAdc3V3, 5, 1.865, 2.145, "IB_P3.3V_DIG (V)"},
                                    {kAdc3V3, 2, 1.865, 2.145, "IB_AP_REG_AVCC (V)"},
                                    {kAdc3V3, 6, 1.865, 2.145, "IB_PWR_FILT (V)"}};
    ReportTagged("Imager Board Power-On Test");
    PresetImagerBoardLines();
    SetImagerPower(true);
    long result = 1;
    for (const PowerRow& row : rows) {
        float v = 0;
        ReadAdcVolts(row.address, row.channel, &v, 5, 100);
        if (!InBand(v, static_cast<float>(row.low), static_cast<float>(row.high))) result = 0;
        ReportLimits(row.label, row.label, v, static_cast<float>(row.low), static_cast<float>(row.high),
                     result);
    }
    if (result == 0) SetImagerPower(false);
    return result;
}

} // namespace zqhw::lscan
