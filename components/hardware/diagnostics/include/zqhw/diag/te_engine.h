// The test-step engine of the TE cooler/shutter board: a suite is an ordered list of steps that
// run one after the other; the suite carries the bus services the steps share (bus switch, the
// fixture FPGA's register protocol, five-sample ADC reads with their conversions, the
// temperature-simulation DACs) and the two ways a line reaches the client.
#pragma once

#include <qor/com/com.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zqhw::te {

// What a suite needs from the fixture that owns the bus and the diagnostic events.
class TEBoardHost {
public:
    virtual ~TEBoardHost() = default;
    // Two-wire transfers to a 7-bit address; a failed or short transfer is a failed HRESULT.
    virtual HRESULT BusWrite(uint8_t address, const uint8_t* data, uint8_t length) = 0;
    virtual HRESULT BusRead(uint8_t address, uint8_t* buffer, uint8_t length) = 0;
    // Board and test of the run into the event information; false when the fixture has no such record.
    virtual bool PrepareEventInfo(long boardToken, long testToken) = 0;
    virtual HRESULT SendStatus(const std::string& text, long statusToken) = 0;
    virtual HRESULT SendCompletion(const std::string& text, long statusToken) = 0;
    // The fixture's diagnostic variables the steps read (empty when the host has none).
    enum class Variable { kR5, kR6, kBoardRevision, kSkipShutterSupplyTests };
    virtual CComVariant ReadVariable(Variable) { return CComVariant(); }
};

// One row of a measurement table.
struct TEChannelRecord {
    int32_t source; // 0 board multiplexer (cooler I/O expander), 1 fixture multiplexer (FPGA)
    int32_t code;
    float low;
    float high;
    char name[52];
    int32_t state; // 0 not measured in this run, 1 passed, 2 failed
    float parameter;
    float value;
};

struct ChannelRequest {
    int32_t source;
    int32_t code;
    int32_t* raw;
    float* value;
    uint32_t delayMs = 10;
};

// Bus addresses and branches the engine itself uses.
enum : uint8_t {
    kEchoAddress = 0x40,
    kBusSwitch = 0x71,
    kFpgaAddress = 0x24,
    kCoolerExpander = 0x22,
    kFpgaBranch = 5,
    kExpanderBranch = 6,
    kDacBranch = 7,
};

class CZQTEBoardSuite;

class CZQTEBoardStep {
public:
    CZQTEBoardStep(CZQTEBoardSuite* suite, std::string name) : m_suite(suite), m_name(std::move(name)) {}
    virtual ~CZQTEBoardStep() = default;
    // 1 passed, 0 failed.
    virtual long Run() { return 0; }

    const std::string& Name() const { return m_name; }
    const std::string& DisplayText() const { return m_display; }
    const std::string& ResultText() const { return m_result; }

    // A tab and the step name in angle brackets.
    HRESULT ReportStart();
    // Measurement lines: display text, two blanks, a tab, the result token. The passed flag is not
    // shown: pass and fail travel in the step result and the completion line.
    HRESULT ReportLimits(const char* token, const char* label, float value, float low, float high,
                         long passed);
    HRESULT ReportLowLimit(const char* token, const char* label, float value, float low, long passed);
    HRESULT ReportHighLimit(const char* token, const char* label, float value, float high, long passed);
    HRESULT ReportTargetLimits(const char* token, const char* label, float target, float value, float low,
                               float high, long passed);
    HRESULT ReportExpected(const char* token, const char* label, long read, long expected, long passed);
    HRESULT ReportMasked(const char* token, const char* label, long read, long mask, long expected,
                         long passed);
    HRESULT ReportSetValue(const char* token, const char* label, long value, long passed);
    HRESULT ReportSetReal(const char* token, const char* label, float value, long passed);
    HRESULT ReportReadValue(const char* token, const char* label, long read, long passed);
    HRESULT ReportReadReal(const char* token, const char* label, float value, long passed);

    // Measures every row in order; the first row outside its limits (NaN included) ends the step.
    long EvaluateTable(std::span<TEChannelRecord> rows);
    // Reads and judges one row (state 1 or 2, its line); 1 when it passed.
    long JudgeRow(TEChannelRecord& row);

protected:
    HRESULT SendLine(std::string display, std::string result);

    CZQTEBoardSuite* m_suite;
    std::string m_name;
    std::string m_display, m_result;
};

using Conversion = std::function<double(int16_t count)>;

class CZQTEBoardSuite {
public:
    explicit CZQTEBoardSuite(std::string name);
    virtual ~CZQTEBoardSuite();
    CZQTEBoardSuite(const CZQTEBoardSuite&) = delete;
    CZQTEBoardSuite& operator=(const CZQTEBoardSuite&) = delete;

    void Bind(long boardToken, long testToken, TEBoardHost* host);
    // The run sequence on the calling thread (serialised with every other run of the process):
    // event information, BeforeRun, the steps until one fails, the completion line, AfterRun.
    // Returns 1 passed, 0 failed. A transfer that raises ends the run failed with its HRESULT.
    virtual long Run();
    virtual void BeforeRun() {}
    virtual void AfterRun() {}

    void AddStep(std::unique_ptr<CZQTEBoardStep> step) { m_steps.push_back(std::move(step)); }
    const std::string& Name() const { return m_name; }
    long Duration() const { return m_duration; }
    // The HRESULT of a transfer that ended the last run, S_OK otherwise.
    HRESULT RunError() const { return m_runError; }

    // ---- bus services ----
    // The bytes go to 0x40 first, then to the address; the second transfer's result is returned.
    HRESULT WriteBus(uint8_t address, std::span<const uint8_t> data);
    // Reads `length` bytes into `buffer`; a length past the buffer is refused (E_INVALIDARG).
    HRESULT ReadBus(uint8_t address, std::span<uint8_t> buffer, size_t length);
    long SelectBusChannel(uint8_t channel);
    long WriteBusWord(uint8_t channel, uint8_t address, uint8_t byte0, uint8_t byte1);
    // 0 when the read failed (the byte is then 0).
    long ReadBusByte(uint8_t channel, uint8_t address, uint8_t* value);
    long WriteFpgaRegister(uint8_t reg, uint8_t value);
    // 0 when the read failed.
    long ReadFpgaRegister(uint8_t reg, uint8_t* value);
    // Five conversions averaged (truncated toward zero); 0 for an unknown source or a failed read.
    long AcquireAdc(int32_t source, int32_t code, int32_t* raw, uint32_t delayMs);
    // AcquireAdc and the channel's conversion; the value is NaN when the reading or the conversion failed.
    long ReadChannel(const ChannelRequest& request);
    long ReadImagerTemperature(int cooler, float* value);
    long ReadHeatSinkTemperature(int cooler, float* value);
    long SetHeatSinkTemperatureDac(int cooler, float celsius);
    long SetImagerTemperatureDac(int cooler, float celsius);
    long SetImagerTemperatureDacThroughExpander(int cooler, uint16_t expanderWord, float celsius);

    HRESULT SendStatus(const std::string& text, long statusToken);
    HRESULT ReportCompletion(long passed, long statusToken);
    CComVariant ReadVariable(TEBoardHost::Variable v) {
        return m_host ? m_host->ReadVariable(v) : CComVariant();
    }

protected:
    long WriteDac(uint8_t branch, uint8_t address, double celsius, double slope, double offset);

    std::string m_name;
    long m_boardToken = 0;
    long m_testToken = 0;
    TEBoardHost* m_host = nullptr;
    std::vector<std::unique_ptr<CZQTEBoardStep>> m_steps;
    std::map<int32_t, Conversion> m_fixtureChannels;
    std::map<int32_t, Conversion> m_boardChannels;
    long m_duration = 0;
    HRESULT m_runError = S_OK;
};

} // namespace zqhw::te
