// The TE board test-step engine: run sequence, bus and FPGA protocol, ADC reads and conversions,
// temperature DACs, and the line formats of the steps.
#include "zqhw/diag/te_engine.h"

#include <qor/com/errorinfo.h>
#include <qor/os/clock.h>
#include <qor/os/text.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "zqhw/trace.h"

namespace zqhw::te {

namespace {

// One suite runs at a time in the process.
std::mutex& RunLock() {
    // A function-local static is built on first use, with thread-safe initialisation, so the lock
    // exists before any suite can ask for it. Run holds it from start to end because suites share
    // the bus switch position and the FPGA registers.
    static std::mutex m;
    return m;
}

// Stands for "no reading". It compares false against both limits, so a row that holds it can't
// pass.
constexpr double kTeEngineNaN = std::numeric_limits<double>::quiet_NaN();

// Builds the linear conversion for one ADC channel and captures factor and offset by value, so the
// result can outlive the call. With 305.1851 / 1000000 and no offset, code 16384 gives about
// 5.000. The code is signed, so readings below zero convert as well.
Conversion Scale(double factor, double offset = 0) {
    return [factor, offset](int16_t c) { return c * factor + offset; };
}

} // namespace

// ---- steps --------------------------------------------------------------------------------------

HRESULT CZQTEBoardStep::ReportStart() {
    return m_suite->SendStatus(qor::os::Format("%s<%s>", "\t", m_name.c_str()), 0);
}

// Stores both halves in the step before sending, so the last line stays available in m_display and
// m_result. The tab between them separates the readable text from the token={...} part, and the
// other Report methods rely on that layout.
HRESULT CZQTEBoardStep::SendLine(std::string display, std::string result) {
    m_display = std::move(display);
    m_result = std::move(result);
    return m_suite->SendStatus(qor::os::Format("%s  %s%s", m_display.c_str(), "\t", m_result.c_str()), 0);
}

// For token T, value 5.1 and limits 4.9 to 5.5 the result half is T={RO:5.100;LO:4.900;HI:5.500}.
// The text carries the value and its limits but not the verdict, which the caller returns
// separately.
HRESULT CZQTEBoardStep::ReportLimits(const char* token, const char* label, float value, float low, float high,
                                     long) {
    using qor::os::Format;
    return SendLine(
        Format(" %s %.3f", label, double(value)),
        Format("%s={RO:%.3f;%s:%.3f;%s:%.3f}", token, double(value), "LO", double(low), "HI", double(high)));
}

HRESULT CZQTEBoardStep::ReportLowLimit(const char* token, const char* label, float value, float low, long) {
    using qor::os::Format;
    return SendLine(Format(" %s %.3f", label, double(value)),
                    Format("%s={RO:%.3f;%s:%.3f}", token, double(value), "LO", double(low)));
}

HRESULT CZQTEBoardStep::ReportHighLimit(const char* token, const char* label, float value, float high, long) {
    using qor::os::Format;
    return SendLine(Format(" %s %.3f", label, double(value)),
                    Format("%s={RO:%.3f;%s:%.3f}", token, double(value), "HI", double(high)));
}

// The target is printed with one decimal and the reading and limits with three, so a target of 25
// shows as "@25.0" in the display half.
HRESULT CZQTEBoardStep::ReportTargetLimits(const char* token, const char* label, float target, float value,
                                           float low, float high, long) {
    using qor::os::Format;
    return SendLine(Format(" %s@%.1f: %.3f", label, double(target), double(value)),
                    Format("%s={Target Temp:%.1f;RO:%.3f;%s:%.3f;%s:%.3f}", token, double(target),
                           double(value), "LO", double(low), "HI", double(high)));
}

// The casts to unsigned match the %x format. A pattern of 4 read back as 0 becomes
// {ReadVal:0x0;ExpectedVal:0x4}.
HRESULT CZQTEBoardStep::ReportExpected(const char* token, const char* label, long read, long expected, long) {
    using qor::os::Format;
    const unsigned r = static_cast<unsigned>(read), e = static_cast<unsigned>(expected);
    return SendLine(Format(" %s Read 0x%x Expecting 0x%x", label, r, e),
                    Format("%s={ReadVal:0x%x;ExpectedVal:0x%x}", token, r, e));
}

// Prints the raw value before masking, so bits outside the mask stay visible. The step does the
// comparison itself and passes the mask only for the record.
HRESULT CZQTEBoardStep::ReportMasked(const char* token, const char* label, long read, long mask,
                                     long expected, long) {
    using qor::os::Format;
    const unsigned r = static_cast<unsigned>(read), m = static_cast<unsigned>(mask),
                   e = static_cast<unsigned>(expected);
    return SendLine(Format(" %s Read 0x%x Mask 0x%x Expecting 0x%x", label, r, m, e),
                    Format("%s={ReadVal:0x%x;Mask:0x%x;ExpVal:0x%x}", token, r, m, e));
}

// The display half is decimal and the result half hexadecimal: 128 shows as "128" on the left and
// SET_VAL:0x80 on the right.
HRESULT CZQTEBoardStep::ReportSetValue(const char* token, const char* label, long value, long) {
    using qor::os::Format;
    return SendLine(Format("%s: %d", label, static_cast<int>(value)),
                    Format("%s={SET_VAL:0x%x}", token, static_cast<unsigned>(value)));
}

HRESULT CZQTEBoardStep::ReportSetReal(const char* token, const char* label, float value, long) {
    using qor::os::Format;
    return SendLine(Format("%s: %.3f", label, double(value)),
                    Format("%s={SET_VAL:%.3f}", token, double(value)));
}

HRESULT CZQTEBoardStep::ReportReadValue(const char* token, const char* label, long read, long) {
    using qor::os::Format;
    const unsigned r = static_cast<unsigned>(read);
    return SendLine(Format(" %s Read 0x%x ", label, r), Format("%s={ReadVal:0x%x}", token, r));
}

HRESULT CZQTEBoardStep::ReportReadReal(const char* token, const char* label, float value, long) {
    using qor::os::Format;
    return SendLine(Format(" %s Read %.3f ", label, double(value)),
                    Format("%s={ReadVal:%.3f}", token, double(value)));
}

// Measures one row, stores value and state in it and reports it. The status of ReadChannel needs
// no check here, because a failed acquisition writes NaN into row.value and the comparison then
// fails. Both limits are inclusive.
long CZQTEBoardStep::JudgeRow(TEChannelRecord& row) {
    // The name goes to a %s format next, so the last byte is forced to zero in case the record was
    // filled without a terminator.
    row.name[sizeof row.name - 1] = 0;
    int32_t raw = 0;
    m_suite->ReadChannel({row.source, row.code, &raw, &row.value, 10});
    // A NaN reading compares false and fails.
    const bool passed = row.value >= row.low && row.value <= row.high;
    // State 1 is passed and 2 is failed; 0, set by EvaluateTable, means not judged yet.
    row.state = passed ? 1 : 2;
    ReportLimits(row.name, row.name, row.value, row.low, row.high, passed ? 1 : 0);
    return passed ? 1 : 0;
}

// Judges rows in table order and stops at the first failure, so the order of a table is also the
// order of measurement. An empty span passes.
long CZQTEBoardStep::EvaluateTable(std::span<TEChannelRecord> rows) {
    // States are cleared in a pass of their own. Rows behind a failing one then read 0 rather than
    // keeping the state of an earlier evaluation.
    for (auto& row : rows)
        row.state = 0;
    for (auto& row : rows)
        if (!JudgeRow(row)) return 0;
    return 1;
}

// ---- suite --------------------------------------------------------------------------------------

CZQTEBoardSuite::CZQTEBoardSuite(std::string name) : m_name(std::move(name)) {
    // Fixture channels (source 1) are keyed by the whole channel code. A code without an entry
    // here still gets acquired, but ReadChannel then returns NaN as its value.
    for (int32_t k : {0x00, 0x03, 0x0C, 0x4F})
        m_fixtureChannels[k] = Scale(915.527 / 1000000);
    // The offset of -273.15 turns a kelvin scale into degrees C. Code 11772 gives 298.135 K, or
    // about 24.99 degrees C.
    for (int32_t k : {0x01, 0x0A})
        m_fixtureChannels[k] = Scale(0.02532579, -273.15);
    for (int32_t k : {0x02, 0x0B})
        m_fixtureChannels[k] = Scale(0.02774325, -273.15);
    for (int32_t k : {0x04, 0x05, 0x08, 0x0D, 0x0E, 0x0F, 0x5F, 0x8F, 0x9F, 0xAF, 0xEF, 0xFF})
        m_fixtureChannels[k] = Scale(305.1851 / 1000000);
    for (int32_t k : {0x06, 0x07, 0x1F, 0x2F, 0xCF, 0xDF})
        m_fixtureChannels[k] = Scale(1.5283252 / 1000);
    m_fixtureChannels[0x09] = Scale(610.3515 / 1000000);
    for (int32_t k : {0x3F, 0x7F})
        m_fixtureChannels[k] = Scale(2.148438 / 1000);
    m_fixtureChannels[0x6F] = Scale(3.35693358 / 1000);
    m_fixtureChannels[0xBF] = Scale(3.36029085 / 1000);

    // Board channels (source 0) are keyed by the top four bits of the code only, so 0xABFF and
    // 0xAAFF both use entry 10.
    for (int32_t k : {0, 1, 4, 9})
        m_boardChannels[k] = Scale(0.001091609);
    // Entries 2 and 7 serve the heat-sink codes 0x2BFF and 0x7BFF, and entries 3 and 8 below serve
    // the imager codes 0x3BFF and 0x8BFF. The offset here comes to -30.85, so code 18000 converts
    // to about 24.46 degrees C.
    for (int32_t k : {2, 7})
        m_boardChannels[k] = Scale(0.003072692, 242.3 - 273.15);
    for (int32_t k : {3, 8})
        m_boardChannels[k] = Scale(0.031018559, -273.15);
    for (int32_t k : {5, 6})
        m_boardChannels[k] = Scale(0.000664083);
    m_boardChannels[10] = Scale(0.004206023);
    m_boardChannels[11] = Scale(0.002640996);
    m_boardChannels[12] = Scale(0.000313768);
    m_boardChannels[13] = Scale(305.1851 / 1000000);
    m_boardChannels[14] = Scale(0.003823779);
    m_boardChannels[15] = Scale(0.001006729);
}

CZQTEBoardSuite::~CZQTEBoardSuite() = default;

// Must come before Run, which fails without a host. The host pointer is not owned and has to stay
// valid until Run has returned.
void CZQTEBoardSuite::Bind(long boardToken, long testToken, TEBoardHost* host) {
    m_boardToken = boardToken;
    m_testToken = testToken;
    m_host = host;
}

// Runs the steps in order, reports, cleans up, and returns 1 only if no step failed. The lock
// covers AfterRun too, so the next suite starts after the hardware writes of this one.
long CZQTEBoardSuite::Run() {
    std::lock_guard<std::mutex> lock(RunLock());
    // Taken after the lock, so time spent waiting for another suite does not count in the
    // duration.
    const uint64_t start = qor::os::MonotonicMilliseconds();
    m_duration = 0;
    m_runError = S_OK;
    long result = 1;
    bool began = false;
    try {
        if (!m_host || !m_host->PrepareEventInfo(m_boardToken, m_testToken)) {
            // No board or test record: the fixture's diagnostics were never initialised.
            result = 0;
            m_runError = E_UNEXPECTED;
        } else {
            // Register 4 is cleared before BeforeRun sets the suite's own value. The flag is set
            // before BeforeRun as well, so an exception inside BeforeRun still leads to AfterRun.
            WriteFpgaRegister(4, 0);
            began = true;
            BeforeRun();
            for (auto& step : m_steps) {
                step->ReportStart();
                // A step must return exactly 1 to go on. Any other result ends the run, and the
                // steps behind it are neither started nor reported.
                result = step->Run();
                if (result != 1) break;
            }
        }
    } catch (const qor::com::ComError& e) {
        // Keeps the HRESULT of the error for the status line; other standard exceptions are
        // reported as E_FAIL.
        m_runError = e.Error();
        result = 0;
    } catch (const std::exception& e) {
        m_runError = E_FAIL;
        result = 0;
    }
    // A step that merely misses its limits leaves m_runError at S_OK and gets no extra line. The
    // host check covers the run that failed because there was no host to report to.
    if (FAILED(m_runError) && m_host) {
        ZQTrace("[CZQTEBoardSuite::Run] %s ended by error 0x%08X\n", m_name.c_str(),
                static_cast<unsigned>(m_runError));
        SendStatus(
            qor::os::Format("%s<%s 0x%08X>", "\t", "Bus transfer failed", static_cast<unsigned>(m_runError)),
            0);
    }
    // Whole seconds, rounded down: 2999 ms is stored as 2. It has to be set before
    // ReportCompletion, which prints it, and so leaves out the time AfterRun takes.
    m_duration = static_cast<long>((qor::os::MonotonicMilliseconds() - start) / 1000);
    ReportCompletion(result == 1 ? 1 : 0, result == 1 ? 1 : 0);
    try {
        // Skipped when the run never got past the first register write. An exception here is
        // dropped because the result has already been reported.
        if (began) AfterRun();
    } catch (const std::exception&) {
    }
    return result == 1 ? 1 : 0;
}

// Sends the same bytes twice, first to kEchoAddress and then to the device; the result returned is
// that of the device write. The length travels as one byte, so 256 bytes would wrap to 0 and are
// refused before any transfer.
HRESULT CZQTEBoardSuite::WriteBus(uint8_t address, std::span<const uint8_t> data) {
    if (!m_host) return E_POINTER;
    if (data.size() > 255) return E_INVALIDARG;
    const auto n = static_cast<uint8_t>(data.size());
    m_host->BusWrite(kEchoAddress, data.data(), n);
    return m_host->BusWrite(address, data.data(), n);
}

HRESULT CZQTEBoardSuite::ReadBus(uint8_t address, std::span<uint8_t> buffer, size_t length) {
    if (!m_host) return E_POINTER;
    if (length > buffer.size() || length > 255) return E_INVALIDARG;
    // Clears the requested bytes first, so the caller doesn't see old buffer contents if the
    // transfer delivers nothing.
    std::memset(buffer.data(), 0, length);
    return m_host->BusRead(address, buffer.data(), static_cast<uint8_t>(length));
}

// Devices sit behind a bus switch, and an address only reaches the intended one while its branch
// is selected. The choice holds until the next call, so it is shared state between the methods of
// a suite.
long CZQTEBoardSuite::SelectBusChannel(uint8_t channel) {
    const uint8_t b[1] = {channel};
    WriteBus(kBusSwitch, b);
    return 1;
}

// Selects the branch, writes two bytes and goes back to channel 0. Callers therefore can't rely on
// a branch they selected earlier still being active afterwards.
long CZQTEBoardSuite::WriteBusWord(uint8_t channel, uint8_t address, uint8_t byte0, uint8_t byte1) {
    SelectBusChannel(channel);
    const uint8_t b[2] = {byte0, byte1};
    WriteBus(address, b);
    SelectBusChannel(0);
    return 1;
}

// A failed read gives 0 in *value, which is also a possible reading; only the return value tells
// them apart. The switch goes back to channel 0 before the result is looked at.
long CZQTEBoardSuite::ReadBusByte(uint8_t channel, uint8_t address, uint8_t* value) {
    SelectBusChannel(channel);
    uint8_t b[1] = {0};
    const HRESULT hr = ReadBus(address, b, 1);
    SelectBusChannel(0);
    if (value) *value = SUCCEEDED(hr) ? b[0] : 0;
    return SUCCEEDED(hr) ? 1 : 0;
}

// The frame is the value followed by the register number with bit 7 set to mark a write, so
// register 4 is sent as 0x84. The mask 0x5F clears bits 7 and 5 of the number first. The FPGA
// branch stays selected afterwards, so code that talks to another branch must select it.
long CZQTEBoardSuite::WriteFpgaRegister(uint8_t reg, uint8_t value) {
    SelectBusChannel(kFpgaBranch);
    const uint8_t a[2] = {value, static_cast<uint8_t>((reg & 0x5F) | 0x80)};
    WriteBus(kFpgaAddress, a);
    // Two 0xFF bytes follow a register access to return the FPGA port to its idle pattern;
    // ReadFpgaRegister ends the same way.
    const uint8_t idle[2] = {0xFF, 0xFF};
    WriteBus(kFpgaAddress, idle);
    return 1;
}

// Writes the register number with bit 6 set (register 9 becomes 0x49), reads one byte, then sends
// the idle pattern. The byte has to be fetched before the idle write replaces the request. It
// waits 30 ms on entry, which dominates the time of an ADC reading.
long CZQTEBoardSuite::ReadFpgaRegister(uint8_t reg, uint8_t* value) {
    qor::os::Sleep(30);
    SelectBusChannel(kFpgaBranch);
    const uint8_t a[2] = {0xFF, static_cast<uint8_t>((reg & 0x5F) | 0x40)};
    WriteBus(kFpgaAddress, a);
    uint8_t b[1] = {0};
    const HRESULT hr = ReadBus(kFpgaAddress, b, 1);
    const uint8_t idle[2] = {0xFF, 0xFF};
    WriteBus(kFpgaAddress, idle);
    SelectBusChannel(0);
    if (value) *value = SUCCEEDED(hr) ? b[0] : 0;
    return SUCCEEDED(hr) ? 1 : 0;
}

// Routes the channel to the ADC, then averages five samples. Source 1 selects through FPGA
// register 5, source 0 through the cooler expander, and another source returns 0. *raw is 0 unless
// the five samples arrived.
long CZQTEBoardSuite::AcquireAdc(int32_t source, int32_t code, int32_t* raw, uint32_t delayMs) {
    if (raw) *raw = 0;
    long result = 1;
    if (source == 1) {
        WriteFpgaRegister(13, 1);
        WriteFpgaRegister(5, static_cast<uint8_t>(code & 0xFF));
    } else if (source == 0) {
        SelectBusChannel(kFpgaBranch);
        // 0x00, 0x8D is the write frame for register 13 with value 0, the counterpart of
        // WriteFpgaRegister(13, 1) in the other branch.
        const uint8_t sel[2] = {0x00, 0x8D}, idle[2] = {0xFF, 0xFF};
        WriteBus(kFpgaAddress, sel);
        WriteBus(kFpgaAddress, idle);
        SelectBusChannel(kExpanderBranch);
        // Low byte first: code 0x3BFF goes out as 0xFF, 0x3B.
        const uint8_t word[2] = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>((code >> 8) & 0xFF)};
        WriteBus(kCoolerExpander, word);
        SelectBusChannel(kFpgaBranch);
        WriteBus(kFpgaAddress, idle);
    } else {
        result = 0;
    }
    if (result) {
        int32_t sum = 0;
        for (int i = 0; i < 5 && result; ++i) {
            qor::os::Sleep(delayMs);
            // Each sample writes register 14 before its two halves are read. With a delay of 10 ms
            // the sleeps alone take 70 ms per sample, so about 350 ms per channel.
            WriteFpgaRegister(14, 0);
            uint8_t low = 0, high = 0;
            if (!ReadFpgaRegister(9, &low) || !ReadFpgaRegister(10, &high)) result = 0;
            // The two bytes join to a signed 16-bit number: high 0xFF and low 0xFE make -2. Five
            // such values fit easily in the 32-bit sum.
            sum += static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
        }
        // Integer division drops the fraction toward zero, so a sum of 12 gives 2 and -12 gives
        // -2.
        if (result && raw) *raw = sum / 5;
    }
    SelectBusChannel(0);
    return result;
}

// Acquires a channel and applies its conversion. The raw and value pointers may each be null. The
// return value reports only the acquisition: a code without a conversion returns 1 with NaN as the
// value.
long CZQTEBoardSuite::ReadChannel(const ChannelRequest& request) {
    int32_t raw = 0;
    const long result = AcquireAdc(request.source, request.code, &raw, request.delayMs);
    if (request.raw) *request.raw = raw;
    double value = kTeEngineNaN;
    if (result) {
        const auto& map = request.source == 1 ? m_fixtureChannels : m_boardChannels;
        // Board codes carry their channel in the top four bits, so 0x3BFF looks up entry 3.
        const int32_t key = request.source == 1 ? request.code : (request.code >> 12) & 0xF;
        auto it = map.find(key);
        if (it != map.end()) value = it->second(static_cast<int16_t>(raw));
    }
    if (request.value) *request.value = static_cast<float>(value);
    return result;
}

// Works for cooler 0 or 1; another index returns 0 and leaves *value untouched, unlike a failed
// acquisition, which stores NaN.
long CZQTEBoardSuite::ReadImagerTemperature(int cooler, float* value) {
    if (cooler != 0 && cooler != 1) return 0;
    int32_t raw = 0;
    return ReadChannel({0, cooler == 0 ? 0x3BFF : 0x8BFF, &raw, value, 10});
}

long CZQTEBoardSuite::ReadHeatSinkTemperature(int cooler, float* value) {
    if (cooler != 0 && cooler != 1) return 0;
    int32_t raw = 0;
    return ReadChannel({0, cooler == 0 ? 0x2BFF : 0x7BFF, &raw, value, 10});
}

// Converts degrees to a 12-bit code and sends it high byte first. For the heat sink at 25 degrees
// C: 25 * 9.95085 + 2718.07 = 2966.84, cut to 2966 = 0xB96, sent as 0x0B, 0x96.
long CZQTEBoardSuite::WriteDac(uint8_t branch, uint8_t address, double celsius, double slope, double offset) {
    const double k = std::trunc(celsius * slope + offset);
    // Codes outside 12 bits (or no number) are clamped to the DAC's range.
    const int code = std::isnan(k) ? 0 : k < 0 ? 0 : k > 4095 ? 4095 : static_cast<int>(k);
    SelectBusChannel(branch);
    const uint8_t b[2] = {static_cast<uint8_t>((code >> 8) & 0x0F), static_cast<uint8_t>(code & 0xFF)};
    WriteBus(address, b);
    SelectBusChannel(0);
    return 1;
}

// The forced temperatures of the LED steps become these codes: -200 gives 727 and 90 gives 3613,
// both inside the 12-bit range.
long CZQTEBoardSuite::SetHeatSinkTemperatureDac(int cooler, float celsius) {
    if (cooler != 0 && cooler != 1) return 0;
    return WriteDac(kDacBranch, cooler == 0 ? 0x0D : 0x0F, celsius, 9.95085, 2718.07);
}

long CZQTEBoardSuite::SetImagerTemperatureDac(int cooler, float celsius) {
    if (cooler != 0 && cooler != 1) return 0;
    return WriteDac(kDacBranch, cooler == 0 ? 0x0C : 0x0E, celsius, 9.090817356, 2483.16);
}

// The expander word is written before the DAC, low byte first. The DAC sits on the expander branch
// at 0x0E for both coolers, so here the cooler index is only range-checked.
long CZQTEBoardSuite::SetImagerTemperatureDacThroughExpander(int cooler, uint16_t expanderWord,
                                                             float celsius) {
    if (cooler != 0 && cooler != 1) return 0;
    WriteBusWord(kExpanderBranch, kCoolerExpander, static_cast<uint8_t>(expanderWord & 0xFF),
                 static_cast<uint8_t>(expanderWord >> 8));
    return WriteDac(kExpanderBranch, 0x0E, celsius, 9.090817356, 2483.16);
}

HRESULT CZQTEBoardSuite::SendStatus(const std::string& text, long statusToken) {
    if (!m_host) return E_POINTER;
    return m_host->SendStatus(text, statusToken);
}

// Uses m_duration, so Run sets that first. A 12-second pass ends in DURATION={TIME(Sec):12}, with
// the word Passed in front.
HRESULT CZQTEBoardSuite::ReportCompletion(long passed, long statusToken) {
    if (!m_host) return E_POINTER;
    const std::string line = qor::os::Format(passed == 1 ? "Passed %s %s={%s:%d}" : "Failed %s %s={%s:%d}",
                                             "\t", "DURATION", "TIME(Sec)", static_cast<int>(m_duration));
    return m_host->SendCompletion(line, statusToken);
}

} // namespace zqhw::te
