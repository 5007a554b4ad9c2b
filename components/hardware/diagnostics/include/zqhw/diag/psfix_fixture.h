// The Velloran power-supply test fixture (USB product 506): the fixture of the power-supply
// board (with or without shutter driver), of the thermo-electric cooler (TE) board and of the
// assembly of both. A board selection (dialog 205) decides which boards and tests exist; the
// tests run one at a time on the controller's diagnostic worker and reach the hardware through
// the fixture program's port requests, its tachometer simulator and the I2C devices behind the
// fixture's multiplexer 0x73.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "zqhw/ccd/velloran.h"
#include "zqhw/diag_worker.h"
#include "zqhw/test_records.h"

namespace zqhw::psfix {

// 8051 port registers of the fixture controller.
enum : uint8_t { kPortLoads = 0x90, kPortLamp = 0xA0, kPortControl = 0xB0, kPortLeds = 0xB1 };
// I2C devices: multiplexer, fixture LM80s, ADCs, DACs, the TE board's expander and LM75.
enum : uint8_t {
    kMux = 0x73,
    kFixtureMonitor = 0x2B,
    kUutMonitor = 0x2A,
    kFixtureAdc = 0x4A,
    kForceDac = 0x0C,
    kTeAdc = 0x48,
    kSetPointDac = 0x0F,
    kExpander = 0x20,
    kLm75 = 0x49,
};
// Vendor request and indexes of the fixture program.
inline constexpr uint8_t kFixtureRequest = 0xB2;
enum : uint16_t { kPortRead = 9, kPortWrite = 10, kTachOn = 0xD2, kTachOff = 0xD4 };

// Temperature polynomials (c0 first) and scale tables (volts per count).
extern const double kTempToCounts[6];
extern const double kCountsToTemp[6];
extern const double kCountsToTempSelfTest[6];
extern const double kFixtureAdcScale[8];
extern const double kUutLm80Scale[7];
extern const double kTeAdcScale[8];

// c0 + c1 x + ... + c5 x^5 - offset, x = count.
double CountsToValue(uint16_t count, const double* c, double offset);
// The polynomial in the value, truncated, minus the offset, as a DAC count clamped to 0..4095
// (a count outside the DAC's range would reach its control bits).
uint16_t ValueToCounts(int32_t value, const double* c, int32_t offset);
// The timer reload of the tachometer simulator for a frequency; -1 when it falls outside
// 0..65535 (or the frequency is not a positive number).
long TachReload(double hertz);
// The 16-bit count of a fixture force DAC temperature (clamped to 0..4095).
uint16_t ForceDacCount(double degrees, double forceOffset);
// A step of the RTD amplifier gain test passes inside 9.21..10.91 (NaN fails).
bool GainStepPasses(double gain);
// An LM75 temperature register pair in degrees Celsius (nine bits, two's complement).
double Lm75Degrees(uint8_t first, uint8_t second);

} // namespace zqhw::psfix

class CZQVelloranPSFixture : public CZQVelloran {
public:
    static constexpr uint16_t kProductId = 506;
    static constexpr long kMainBoard = 5;
    // Result a test ends with when the operator aborted it or it was dropped from the queue.
    static constexpr long kNotCompleted = 1005;

    explicit CZQVelloranPSFixture(const CZQControllerComm* comm);
    ~CZQVelloranPSFixture() override;

    HRESULT PostCommandEx(long cmd, IZQParameterList* in, IZQParameterList* out) override;
    HRESULT PreCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT SendCommandEx(long cmd, IZQParameterList* in) override;
    HRESULT InitializeDiagnostics(VARIANT_BOOL* successful) override;
    HRESULT GetFirstBoard(LONG* boardToken, BSTR* description) override;
    // Queues a test the board map offers; E_INVALIDARG for any other pair of tokens.
    HRESULT StartTest(long boardToken, long testToken) override;
    HRESULT DoTest(long boardToken, long testToken) override;
    HRESULT Abort() override;
    HRESULT AppendVariable(LONG* token, const char16_t* description, VARIANT value, long type) override;
    long GetStopFlags(uint8_t* abort, uint8_t* stop) const;
    bool IsRequestQueueEmpty() const;

    long BoardSelection() const { return m_boardSelection; }
    uint8_t UutLM80Address() const { return m_uutLM80Address; }
    long FirmwarePathToken() const { return m_psFirmwarePathToken; }
    long TableFilePathToken() const { return m_psTableFilePathToken; }
    double ForceDacOffset() const { return m_forceDacOffset; }
    double ImagerReadoutOffset() const { return m_imagerReadoutOffset; }
    double SetPointReadoutOffset() const { return m_setPointReadoutOffset; }
    double SetPointDacOffset() const { return m_setPointDacOffset; }

    // ---- fixture I/O (a refused port request raises ComError with the link's result) ----
    HRESULT ReadPort(uint8_t reg, uint8_t* value);
    HRESULT WritePort(uint8_t reg, uint8_t value);
    HRESULT SetPortBits(uint8_t reg, uint8_t mask, int set);
    HRESULT WalkPortBits(uint8_t reg, uint8_t mask, int set, uint32_t pauseMs);
    // The TE board's control lines: bit 3 set, bits 0-2 cleared (each walked with 50 ms between),
    // then the TE LED (0x20) set or cleared.
    void SetTEControlLines(int led);
    HRESULT RunLampTest();
    long InitLM80(uint8_t address);
    long ReadLM80(uint8_t address, uint8_t reg, uint8_t* value, int log);
    // E_INVALIDARG (nothing sent) for a frequency whose reload falls outside 0..65535.
    HRESULT StartTachSimulator(double hertz);
    HRESULT StopTachSimulator();
    // Channel of the fixture multiplexer, then the pause.
    bool SelectFixtureMux(uint8_t channel, uint32_t pauseMs = 25);
    // ADS7828 conversions: false (value NaN) for a failed transfer, a bad reply or no samples.
    bool ReadADS7828(uint8_t address, int channel, double* counts, long samples, bool log, double delayMs);
    bool ReadScaledADS7828(uint8_t address, int channel, double* volts, const double* scale, long samples);
    // A 12-bit DAC count (above 4095 refused), then 100 ms.
    bool WriteDAC12(uint8_t address, uint16_t count);
    // The two DAC bytes without the pause; the count clamped to 0..4095.
    bool WriteDACRaw(uint8_t address, long count);
    bool WriteExpander(uint8_t low, uint8_t high);
    // The expander's word (high << 8 | low); -1 when the read failed.
    long ReadExpander();

    // ---- the tests (HRESULT-style: 0 passed) ----
    virtual HRESULT TestFixtureRAM();
    virtual HRESULT TestSelfDiagnostics();
    HRESULT TestOnBoardVoltages();
    HRESULT TestFanTachometer();
    HRESULT TestShutter();
    HRESULT TestShutterCircuit(double minimumVolts, int internal);
    HRESULT TestRepetitiveShutter();
    HRESULT TestTEBoardI2C();
    HRESULT FindDACOffsets(uint16_t target, double degrees, int tuneSetPoint, int tuneForce, int reset);
    HRESULT TestTemperatureDACs();
    HRESULT TestRTDAmplifierGain();
    HRESULT TestTemperatureController();
    HRESULT TestTemperatureFaults();
    HRESULT TestLM75();

    // The most times the board selection shows before it counts as cancelled.
    static constexpr int kMaxSelections = 50;
    // Probe limit of a fault scan (beyond the force DAC's range, which ends a scan first).
    static constexpr int kMaxScanSteps = 1000;

protected:
    // Ends the diagnostics: a running test is aborted and completes, the queue is dropped, the
    // worker is joined. Classes that override what the tests call do this first in their
    // destructors.
    void StopTestWorker();
    // Brings up the fixture link before a test: 0, or a negative result that ends the test.
    virtual long PrepareFixture();
    // The operator's verdict on a step: 1 passed, 0 failed (also when nobody can answer).
    virtual long AskOperator(const std::string& test, const std::string& step,
                             const std::string& instruction);
    // OK/Cancel or Yes/No box: the button pressed.
    virtual int AskMessage(const std::string& text, unsigned style);
    bool Aborted() const { return m_worker.AbortRequested(); }

    zqhw::CZQTestRecordWriter m_rec;

private:
    HRESULT RunTest(long testToken);
    void Line(const std::string& name, const std::string& text, int after = 1, int before = 0) {
        m_rec.LogTestLine(name, text, after, before);
    }
    void Status(const std::string& text);
    HRESULT Check(double value, double expected, double low, double high, const std::string& label,
                  const std::string& units, int after, int valuePrecision, int limitPrecision) {
        return m_rec.CheckLimits(value, expected, low, high, label, units, after, valuePrecision,
                                 limitPrecision);
    }
    // A logged LM80 input times its factor; NaN when the read failed.
    double Lm80Volts(uint8_t address, uint8_t reg, double factor, int log = 1);
    double TeTemperature(long samples, double delayMs, double offset);
    HRESULT FaultProbe(const std::string& name, double force, double* t, long* word, bool twoDecimals);

    // A test an abort drops still completes: DoTest answers it "not completed"; once the queue
    // is drained the fixture takes new tests again.
    CZQDiagWorker m_worker{"power-supply fixture diagnostics",
                           CZQDiagWorker::AbortMode::kEndsWhenDrained,
                           {[](CZQDiagRequest& request) { request.Run(); }, {}}};
    long m_psFirmwarePathToken = 0, m_psTableFilePathToken = 0;
    long m_boardSelection = 0;
    uint8_t m_uutLM80Address = 0x28;
    double m_imagerReadoutOffset = 0, m_setPointReadoutOffset = 0, m_setPointDacOffset = 0,
           m_forceDacOffset = 0;
};
