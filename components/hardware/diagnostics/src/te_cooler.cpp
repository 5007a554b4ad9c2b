// The cooler suites of the TE board: temperature read-back, the 2-stage and 4-stage Peltier steps
// (relay, too-cold cut-off, nominal voltage, drops, heat-sink comparator trips and hysteresis,
// over-current shutdown), the imager fault thresholds, the LN thresholds and the heater delays.
// Both coolers share one step class; a resource table and a few switches carry their differences.
#include <qor/os/clock.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "zqhw/diag/te_suites.h"

namespace zqhw::te {

namespace {

// Comparisons with NaN are false, so the checks below, written as "inside the limits", fail by
// themselves when a reading is NaN. Differences keep the NaN, so a voltage drop or a hysteresis
// built on a failed reading fails too.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kForceHeatSink = "Force DAC HeatSink Temperature (C)";
constexpr const char* kForceImager = "Force DAC Imager Temperature (C)";
constexpr const char* kHysteresis = "Hysteresis (C)";
constexpr const char* kPort2 = "FPGA OUTPUT Port 2";
// The imager steps tell two states apart by this voltage: above it the heater output signals a
// fault, too cold or too hot alike, and below it the imager temperature counts as OK. A reading of
// exactly 22.5 meets neither condition.
constexpr float kHeaterThreshold = 22.5f;
// The longest a timed heater wait goes on, in whole seconds.
constexpr long kHeaterWaitSeconds = 120;

// What one cooler of the board is wired to.
struct Cooler {
    // Passed to the DAC and temperature calls; 0 also selects the cooler 1 variant of names,
    // limits and steps.
    int index;
    uint8_t expander;
    const char* expanderText;
    uint8_t outReg;
    const char* outText;
    uint8_t inReg;
    const char* inText;
    int32_t supplyCode;                           // source 0: TE supply at the relay output
    int32_t tooColdCode;                          // source 0: TE output of the too-cold check
    int32_t vpeltTeCode;                          // source 0: TE voltage at the board
    int32_t relayOnCode;                          // source 0: relay output with the cooler on
    int32_t fixtureTeCode;                        // source 1: TE voltage at the fixture
    // Also handed, cut to 16 bits, to the expander call that sets the second imager DAC, so it
    // must fit in a uint16_t.
    int32_t heaterCode;                           // source 0: heater voltage
    int32_t heaterSearchSource, heaterSearchCode; // heater voltage in the 2/4-stage imager searches
    const char* heaterText;
};

// The values are matched to the fields by position, so a field added or moved in Cooler must be
// added or moved in both tables. Cooler 1 reads its heater voltage through source 1 during the
// 2-stage and 4-stage imager searches, but through source 0 elsewhere.
constexpr Cooler kCooler1{0,
                          0x22,
                          "COOLER1 IO Exp",
                          2,
                          "FPGA OUTPUT Port 0",
                          6,
                          "FPGA INPUT Port 0",
                          0x0BFF,
                          0x10FE,
                          0x1AFF,
                          0x0AFF,
                          0,
                          0x49FF,
                          1,
                          3,
                          "HEATER_VOLTAGE_HEATER1_RO (V)"};
// Here one channel, 0x6BFF, serves both the too-cold check and the TE voltage at the board, and
// the imager searches read the same heater channel as the other steps.
constexpr Cooler kCooler2{1,
                          0x23,
                          "COOLER2 IO Exp",
                          3,
                          "FPGA OUTPUT Port 1",
                          7,
                          "FPGA INPUT Port 1",
                          0x5BFF,
                          0x6BFF,
                          0x6BFF,
                          0x5AFF,
                          9,
                          0x9BFF,
                          0,
                          0x9BFF,
                          "HEATER_VOLTAGE_HEATER2_RO (V)"};

// Values one step leaves for a later one of the same suite.
struct CoolerTestValues {
    // The suite holds one instance and its steps share it by reference. A step that starts from a
    // stored value needs the step that stores it to have run first, so the order in which steps
    // are added matters.
    float vpeltTe2Stage = 0, vpeltFixture2Stage = 0, vRelayOutOn2Stage = 0, vP5CoolOn2Stage = 0;
    float tHsColdToOk = 0, tHsOkToCold = 0, tHsOkToHot = 0, tHsHotToOk = 0;
    float heaterOnDelay = 0;
    float vpeltTe4Stage = 0, vpeltFixture4Stage = 0, vRelayOutOn4Stage = 0, vP5CoolOn4Stage = 0;
    float tHsOkToHot4Stage = 0, tHsHotToOk4Stage = 0;
    float tImColdToOk2Stage = 0, tImOkToHot2Stage = 0, tImColdToOk4Stage = 0, tImColdToOkLN = 0;
};

// A search result: the trip temperature and whether the stop condition was seen.
struct Trip {
    // After a search that ran out this is the first temperature at or past the end, not a trip
    // point; after a failed reading it is NaN. Look at found before trusting it.
    float t;
    bool found;
};

// A step whose behaviour is a function object: Run hands the step itself to the body, which
// reaches the cooler table, the shared values and the helpers through it. A body returns 1 for
// passed and 0 for failed; the helpers' bool results convert to that.
class CoolerStep : public CZQTEBoardStep {
public:
    using Body = std::function<long(CoolerStep&)>;
    // In the initialisers the name outside the parentheses is the member and the one inside is the
    // parameter. Both references point to objects that must outlive the step.
    CoolerStep(CZQTEBoardSuite* s, std::string name, const Cooler& c, CoolerTestValues& v, Body body)
        : CZQTEBoardStep(s, std::move(name)), c(c), v(v), m_body(std::move(body)) {}
    long Run() override { return m_body(*this); }

    const Cooler& c;
    CoolerTestValues& v;
    CZQTEBoardSuite& S() { return *m_suite; }

    void ForceHeatSink(float t) {
        m_suite->SetHeatSinkTemperatureDac(c.index, t);
        ReportSetReal(kForceHeatSink, kForceHeatSink, t, 1);
    }
    void ForceImager(float t) {
        m_suite->SetImagerTemperatureDac(c.index, t);
        ReportSetReal(kForceImager, kForceImager, t, 1);
    }
    // With report false the DAC is set without a row in the report, as when a step only restores a
    // state at its end.
    void SetSecondImagerDac(float t, bool report = true) {
        m_suite->SetImagerTemperatureDacThroughExpander(c.index, static_cast<uint16_t>(c.heaterCode), t);
        if (report) ReportSetReal("Imager Temperature (C)", "Imager Temperature (C)", t, 1);
    }
    void SetPort(uint8_t value) {
        m_suite->WriteFpgaRegister(c.outReg, value);
        ReportSetValue(c.outText, c.outText, value, 1);
    }
    void SetRegister4(uint8_t value, bool report) {
        m_suite->WriteFpgaRegister(4, value);
        if (report) ReportSetValue(kPort2, kPort2, value, 1);
    }
    // A byte that could not be read fails its check.
    bool ExpanderCheck(uint8_t mask, uint8_t expected) {
        uint8_t b = 0;
        const bool got = m_suite->ReadBusByte(kExpanderBranch, c.expander, &b) != 0;
        // The read result is tested apart from the value because b starts at 0: a failed read
        // would otherwise pass a check that expects 0, such as mask 0x03 with expected 0x00.
        const bool ok = got && (b & mask) == expected;
        ReportMasked(c.expanderText, c.expanderText, b, mask, expected, ok);
        return ok;
    }
    bool InputCheck(uint8_t mask, uint8_t expected) {
        uint8_t b = 0;
        const bool got = m_suite->ReadFpgaRegister(c.inReg, &b) != 0;
        const bool ok = got && (b & mask) == expected;
        ReportMasked(c.inText, c.inText, b, mask, expected, ok);
        return ok;
    }
    // Volts; NaN when the reading failed.
    float Read(int32_t source, int32_t code, uint32_t delayMs = 10) {
        int32_t raw = 0;
        // Starting from NaN means that a call which stores nothing yields a value that fails the
        // checks, where 0 would pass an upper limit such as 0.3 V.
        float value = kNaNf;
        m_suite->ReadChannel({source, code, &raw, &value, delayMs});
        return value;
    }
    float Heater() { return Read(0, c.heaterCode); }

    // The kinds of check; a NaN value fails each of them.
    bool Closed(const char* token, const char* label, float x, float lo, float hi) {
        // Keep the comparisons in this positive form. Rewritten as "not below and not above", the
        // test would let NaN pass.
        const bool ok = lo <= x && x <= hi;
        ReportLimits(token, label, x, lo, hi, ok);
        return ok;
    }
    bool Closed(const char* text, float x, float lo, float hi) { return Closed(text, text, x, lo, hi); }
    bool Open(const char* text, float x, float lo, float hi) {
        // Both limits are excluded. Steps that use a search's own start and end as limits depend
        // on this: a trip at the very first probe, or a search that ran out, then fails.
        const bool ok = lo < x && x < hi;
        ReportLimits(text, text, x, lo, hi, ok);
        return ok;
    }
    bool AtMost(const char* token, const char* label, float x, float hi) {
        const bool ok = x <= hi;
        ReportHighLimit(token, label, x, hi, ok);
        return ok;
    }
    bool Below(const char* text, float x, float hi) {
        const bool ok = x < hi;
        ReportHighLimit(text, text, x, hi, ok);
        return ok;
    }
    bool Above(const char* text, float x, float lo) {
        const bool ok = x > lo;
        ReportLowLimit(text, text, x, lo, ok);
        return ok;
    }

    // Heat-sink threshold search: force T (no report), wait, read the expander; stop when
    // (byte & mask) == value equals `stopWhenEqual`. A failed read ends the search with NaN.
    float HeatSinkSearch(float start, float end, float increment, bool rising, uint32_t waitMs, uint8_t mask,
                         uint8_t value, bool stopWhenEqual) {
        // The start temperature itself is the first one tried. If the search runs out, the return
        // value is the first temperature at or past the end and nothing marks it as such, so the
        // caller has to judge it by its limits.
        float t = start;
        // A NaN start, left by an earlier failed search, makes the comparison false at once; the
        // NaN is returned without touching the DAC and fails the caller's check.
        while (rising ? t < end : t > end) {
            m_suite->SetHeatSinkTemperatureDac(c.index, t);
            qor::os::Sleep(waitMs);
            uint8_t b = 0;
            if (!m_suite->ReadBusByte(kExpanderBranch, c.expander, &b)) return kNaNf;
            // With mask and value 0x0C, stopWhenEqual true waits until both bits are set: 0x04
            // goes on, 0x0C stops. With false the search stops as soon as either bit is clear.
            if (((b & mask) == value) == stopWhenEqual) return t;
            t = rising ? t + increment : t - increment;
        }
        return t;
    }
    // Imager threshold search on the heater voltage: stops at V < 22.5 (`stopBelow`) or V > 22.5.
    // A reading that failed ends the search, not found.
    Trip ImagerSearch(float start, float end, float increment, bool rising, uint32_t waitMs, int32_t source,
                      int32_t code, bool stopBelow) {
        float t = start;
        while (rising ? t < end : t > end) {
            m_suite->SetImagerTemperatureDac(c.index, t);
            qor::os::Sleep(waitMs);
            const float volts = Read(source, code);
            // Without this test a NaN would satisfy neither comparison, and the search would walk
            // on as if the heater had simply not switched yet.
            if (std::isnan(volts)) return {kNaNf, false};
            if (stopBelow ? volts < kHeaterThreshold : volts > kHeaterThreshold) return {t, true};
            t = rising ? t + increment : t - increment;
        }
        return {t, false};
    }
    // Timed heater wait: every 100 ms a heater reading until `met` holds or 120 whole seconds passed.
    bool TimedHeaterWait(const std::function<bool(float)>& met, float& volts, long& elapsed) {
        // Both times are cut to whole seconds before the subtraction, so elapsed can be off by
        // almost a second: a start at 5900 ms and a reading at 6000 ms count as 1 s.
        const uint64_t start = qor::os::MonotonicMilliseconds() / 1000;
        for (;;) {
            qor::os::Sleep(100);
            volts = Heater();
            elapsed = static_cast<long>(qor::os::MonotonicMilliseconds() / 1000 - start);
            // The condition is tested before the time limit, so a reading that meets it in the
            // last round still counts. A failed reading is NaN, meets no condition used here and
            // merely lets the wait go on. The last voltage and time are handed back in both cases.
            if (met(volts)) return true;
            if (elapsed >= kHeaterWaitSeconds) return false;
        }
    }

private:
    Body m_body;
};

// The temperature read-back rows of "Basic": kind (0 imager, 1 heat sink) in `source`, target in
// `parameter`.
std::array<TEChannelRecord, 6> BasicTable() {
    auto row = [](const char* name, int32_t kind, float target, float low, float high) {
        TEChannelRecord r{};
        r.source = kind;
        r.code = 0xFFFF;
        r.low = low;
        r.high = high;
        // Copies at most one character less than the array holds; as the record was zeroed first,
        // the name always ends in a zero.
        for (size_t i = 0; i + 1 < sizeof r.name && name[i]; ++i)
            r.name[i] = name[i];
        r.parameter = target;
        return r;
    };
    // Each row gives target, low limit and high limit. The windows need not be centred: a heat
    // sink forced to 30 may read 26.5 to 36.
    return {row("Imager", 0, 25, 20, 30),         row("Imager", 0, -100, -105, -95),
            row("Imager", 0, 40, 36, 44),         row("HeatSink", 1, 30, 26.5f, 36),
            row("HeatSink", 1, -5, -8.5f, -1.5f), row("HeatSink", 1, 60, 56.5f, 63.5f)};
}

struct LnConstants {
    // cold is the temperature forced to provoke the fault, start and end bound the search upwards,
    // and low and high are the limits for the trip temperature found.
    float cold, start, end, low, high;
};

LnConstants LnFor(CZQTEBoardSuite& suite) {
    CComVariant revision = suite.ReadVariable(TEBoardHost::Variable::kBoardRevision);
    // The fixture creates the variable as a whole number; a value that is none counts as the default 3.
    const long rev = SUCCEEDED(revision.ChangeType(VT_I4)) ? revision.lVal : 3;
    // Boards below revision 3 trip at warmer temperatures. A trip at -150 passes here, but lies
    // above the -156.5 limit of the later boards.
    if (rev < 3) return {-166, -166, -140, -158, -147};
    return {-177, -176, -150, -168, -156.5f};
}

// A value that cannot be converted becomes NaN, which FourStageNominalWindow turns down.
float VariableAsFloat(CZQTEBoardSuite& suite, TEBoardHost::Variable which) {
    CComVariant value = suite.ReadVariable(which);
    return SUCCEEDED(value.ChangeType(VT_R4)) ? value.fltVal : kNaNf;
}

// The constructor builds the whole step list for one cooler, and the 4-stage Peltier steps are
// added for cooler 1 alone. Bodies run long after the Add functions have returned, so they capture
// locals by value and keep results in m_values or in members of the suite.
class CoolerSuite : public CZQTEBoardSuite {
public:
    explicit CoolerSuite(const Cooler& c)
        : CZQTEBoardSuite(c.index == 0 ? "Cooler 1 Test" : "Cooler 2 Test"), m_c(c) {
        AddBasic();
        AddPeltier2Stage();
        if (c.index == 0) AddPeltier4Stage();
        AddImager();
    }
    // The read-back and Peltier steps leave register 4 at this value; the imager steps then
    // rewrite it many times, and AfterRun clears it.
    void BeforeRun() override { WriteFpgaRegister(4, m_c.index == 0 ? 18 : 20); }
    void AfterRun() override {
        // Cooler 1's expander is reset after either suite, cooler 2's only after its own. The DACs
        // then go to far below the thresholds under test, and the output registers are cleared
        // last.
        WriteBusWord(kExpanderBranch, kCooler1.expander, 0xFF, 0xFF);
        if (m_c.index == 1) WriteBusWord(kExpanderBranch, kCooler2.expander, 0xFF, 0xFF);
        SetImagerTemperatureDac(m_c.index, -273);
        SetHeatSinkTemperatureDac(m_c.index, -250);
        SetImagerTemperatureDacThroughExpander(m_c.index, 0xFFFF, -273);
        WriteFpgaRegister(m_c.outReg, 0);
        WriteFpgaRegister(4, 0);
    }

private:
    void Add(const char* name, CoolerStep::Body body) {
        // Each step gets references to this suite's cooler and values, which is how a result of
        // one step reaches the next.
        AddStep(std::make_unique<CoolerStep>(this, name, m_c, m_values, std::move(body)));
    }
    bool One() const { return m_c.index == 0; }

    void AddBasic() {
        Add("Basic", [this](CoolerStep& s) -> long {
            for (auto& row : m_basic) {
                if (row.source == 0) {
                    SetImagerTemperatureDac(m_c.index, row.parameter);
                    ReadImagerTemperature(m_c.index, &row.value);
                } else {
                    SetHeatSinkTemperatureDac(m_c.index, row.parameter);
                    ReadHeatSinkTemperature(m_c.index, &row.value);
                }
                // The limits are inclusive. The first row outside them ends the step, so the rows
                // after it are not measured in that run.
                const bool ok = row.low <= row.value && row.value <= row.high;
                row.state = ok ? 1 : 2;
                s.ReportTargetLimits(row.name, row.name, row.parameter, row.value, row.low, row.high, ok);
                if (!ok) return 0;
            }
            return 1;
        });
    }

    void AddPeltier2Stage() {
        const bool one = One();
        Add("Peltier:2 Stage:TE/ID/LOAD/Relay", [one](CoolerStep& s) -> long {
            s.SetPort(3);
            // The voltage is read only if the expander byte passed. The result is kept in a
            // variable because cooler 1 still has to select bus channel 0 afterwards, passed or
            // not.
            long r =
                s.ExpanderCheck(0x03, 0x00) && s.Closed(one ? "Relay Output Voltage (V)" : "V_IN_COOLER2 (V)",
                                                        s.Read(0, s.c.supplyCode), 4.8f, 5.4f);
            if (one) s.S().SelectBusChannel(0);
            return r;
        });
        Add("Peltier:2 Stage:Too-Cold Fault", [one](CoolerStep& s) -> long {
            // -30 lies well below the cold threshold searched for later, so the cut-off must bring
            // the TE voltage down to 0.3 V or less at the board and at the fixture. The expander
            // then shows 0x04; with the heat sink in range both bits of 0x0C are set.
            s.ForceHeatSink(-30);
            if (one) {
                if (!s.AtMost("COOLER1 TE Output Voltage (V)", "TE_COOL_COOLER1_RO (V)",
                              s.Read(0, s.c.tooColdCode), 0.3f))
                    return 0;
            } else {
                // The result is held back so that the expander write below takes place even when
                // the voltage check failed.
                const bool ok = s.AtMost("COOLER2 TE Output Voltage (V)", "TE_COOL_COOLER2_RO (V)",
                                         s.Read(0, s.c.tooColdCode, 200), 0.3f);
                s.S().WriteBusWord(kExpanderBranch, s.c.expander, 0xFF, 0xFE);
                if (!ok) return 0;
            }
            return s.AtMost(one ? "COOLER1 TE Peltier Voltage (V)" : "COOLER2 TE Peltier Voltage (V)",
                            one ? "V_COOLER1_RO (V)" : "V_COOLER2_RO (V)", s.Read(1, s.c.fixtureTeCode),
                            0.3f) &&
                   s.ExpanderCheck(0x0F, 0x04);
        });
        Add("Peltier:2 Stage:Nominal Temperature", [one](CoolerStep& s) -> long {
            s.ForceHeatSink(25);
            // Stored before it is judged, because the next step subtracts it. If the board voltage
            // fails, the fixture is not read and its stored value stays as it was.
            s.v.vpeltTe2Stage = s.Read(0, s.c.vpeltTeCode);
            if (!s.Closed(one ? "vpelt_te_Cooler1_2Stage (V)" : "vpelt_te_Cooler2_2Stage (V)",
                          s.v.vpeltTe2Stage, 4.65f, 5.45f))
                return 0;
            s.v.vpeltFixture2Stage = s.Read(1, s.c.fixtureTeCode);
            return s.Closed(one ? "vpelt_fixture_Cooler1_2Stage (V)" : "vpelt_fixture_Cooler2_2Stage (V)",
                            s.v.vpeltFixture2Stage, 4.65f, 5.45f);
        });
        Add("Peltier:2 Stage:TE Voltages/Drops", [one](CoolerStep& s) -> long {
            auto& v = s.v;
            v.vRelayOutOn2Stage = s.Read(0, s.c.relayOnCode);
            v.vP5CoolOn2Stage = s.Read(1, 0x5F);
            // Each drop is the upstream reading minus the downstream one. With 5.10 V at the relay
            // and 5.00 V at the board, VDROP2 is 0.10 and passes; 5.00 and 5.10 give -0.10, which
            // the negative lower limit also admits.
            return s.Open("VDROP1 (V)", v.vRelayOutOn2Stage - v.vP5CoolOn2Stage, -0.15f, 0.19f) &&
                   s.Open("VDROP2 (V)", v.vRelayOutOn2Stage - v.vpeltTe2Stage, -0.17f, 0.3f) &&
                   s.Open("VDROP3 (V)", v.vpeltTe2Stage - v.vpeltFixture2Stage, one ? -0.2f : -0.3f,
                          one ? 0.25f : 0.3f);
        });
        Add("Peltier:2 Stage:Fault Detection:Too Cold", [one](CoolerStep& s) -> long {
            // Cooler 2 clears its port here and expects to read back 0. Cooler 1 does not write it
            // and expects the 3 that the relay step set, so it depends on that step.
            if (!one) s.SetPort(0);
            s.ForceHeatSink(one ? -10.25f : -5.0f);
            const uint8_t expected = one ? 3 : 0;
            uint8_t b = 0;
            const bool got = s.S().ReadFpgaRegister(s.c.outReg, &b) != 0;
            const bool ok = got && b == expected;
            s.ReportExpected(s.c.outText, s.c.outText, b, expected, ok);
            if (!ok) return 0;
            qor::os::Sleep(300);
            if (one) return s.ExpanderCheck(0x0C, 0x04) && s.InputCheck(0x01, 0x01);
            return s.ExpanderCheck(0x0F, 0x04) && s.Below("TE_COOL_COOLER2_RO (V)", s.Read(0, 0x6BFF), 0.3f);
        });
        Add("Peltier:2 Stage:Fault Detection:From Too Cold to OK", [one](CoolerStep& s) -> long {
            const float start = one ? -11.0f : -5.0f, end = one ? 18.0f : 25.0f;
            // OK means that both bits of 0x0C are set. Cooler 1 covers 29 degrees in steps of 0.2
            // at 100 ms each, so a search that finds nothing takes about 15 seconds.
            const float t = s.HeatSinkSearch(start, end, 0.2f, true, 100, 0x0C, 0x0C, true);
            s.v.tHsColdToOk = t;
            // Bit 0 of the input port follows the fault: it must be 0 once the heat sink is back
            // in range, and 1 in the checks made while a fault is present.
            return s.Open(one ? "C1_2S_T_HS_COLD_To_OK (C)" : "C2_2S_T_HS_COLD_To_OK (C)", t, start, end) &&
                   s.InputCheck(0x01, 0x00);
        });
        Add("Peltier:2 Stage:Fault Detection:From OK to Too Cold", [one](CoolerStep& s) -> long {
            const float from = s.v.tHsColdToOk;
            // Starts at the temperature where the fault cleared and goes down until either bit
            // drops. If it cleared at 8 and returns at -2, the hysteresis is 10, inside the limits
            // of both coolers.
            const float t =
                s.HeatSinkSearch(from, from - 20.0f, 0.2f, false, one ? 100 : 25, 0x0C, 0x0C, false);
            s.v.tHsOkToCold = t;
            const char* text = one ? "C1_2S_T_HS_OK_To_COLD (C)" : "C2_2S_T_HS_OK_To_COLD (C)";
            s.ReportReadReal(text, text, t, 1);
            return s.Open(kHysteresis, from - t, 4.5f, one ? 20.0f : 13.0f) && s.InputCheck(0x01, 0x01);
        });
        Add("Peltier:2 Stage:Fault Detection:From OK to Too Hot", [one](CoolerStep& s) -> long {
            s.SetPort(0);
            s.ForceHeatSink(30);
            if (one) qor::os::Sleep(100);
            // The search stops when the OK pattern disappears, so the pattern must be there first;
            // otherwise the first probe at 37 would already look like a trip.
            if (!s.ExpanderCheck(0x0C, 0x0C)) return 0;
            const float t = s.HeatSinkSearch(37, 66, 0.2f, true, 25, 0x0C, 0x0C, false);
            s.v.tHsOkToHot = t;
            const bool ok = s.Open(one ? "C1_2S_T_HS_OK_To_HOT (C)" : "C2_2S_T_HS_OK_To_HOT (C)", t,
                                   one ? 39.0f : 42.0f, 61.0f);
            if (!one) {
                // Cooler 2 only records the input port here; the value has no part in the result.
                uint8_t b = 0;
                s.S().ReadFpgaRegister(s.c.inReg, &b);
                s.ReportReadValue(s.c.inText, s.c.inText, b, 1);
            }
            return ok;
        });
        Add("Peltier:2 Stage:Fault Detection:From Too Hot to OK", [](CoolerStep& s) -> long {
            const float from = s.v.tHsOkToHot;
            // Goes down from the hot trip until both bits are set again. A trip at 50 that clears
            // at 44 gives a hysteresis of 6, inside 3 to 12.
            const float t = s.HeatSinkSearch(from, 29, 0.2f, false, 25, 0x0C, 0x0C, true);
            s.v.tHsHotToOk = t;
            s.ReportReadReal(kForceHeatSink, kForceHeatSink, t, 1);
            return s.Open(kHysteresis, from - t, 3, 12) && s.InputCheck(0x01, 0x00);
        });
        Add("Peltier:2 Stage:Fault Detection:Over-Current Shutdown", [one](CoolerStep& s) -> long {
            const char* text = one ? "V_COOLER1 (V)" : "V_COOLER2 (V)";
            s.ForceHeatSink(25);
            long r = 0;
            // The shutdown proves something only if the output was on before, so the step first
            // wants both OK bits and more than 4.8 V. Without them the over-current settings are
            // not applied and the step fails.
            if (s.ExpanderCheck(0x0C, 0x0C) && s.Above(text, s.Read(1, s.c.fixtureTeCode), 4.8f)) {
                s.S().WriteFpgaRegister(18, 240);
                s.ReportSetValue("FPGA_REG SHORT TIMEOUT", "FPGA_REG SHORT TIMEOUT", 240, 1);
                s.SetPort(35);
                qor::os::Sleep(250);
                r = s.InputCheck(0x01, 0x01) && s.Below(text, s.Read(1, s.c.fixtureTeCode), 0.3f);
            }
            // Runs on both paths, so the port is cleared and the expander reset even when the
            // check failed.
            s.S().WriteFpgaRegister(s.c.outReg, 0);
            s.S().WriteBusWord(kExpanderBranch, s.c.expander, 0xFF, 0xFF);
            return r;
        });
    }

    void AddPeltier4Stage() {
        Add("Peltier:4 Stage:TE/ID/LOAD/Relay", [](CoolerStep& s) -> long {
            // Port value 5 selects the higher supply: the same supply channel that read about 5 V
            // in the 2-stage step must now read between 22.5 and 24.5 V, and the low expander bits
            // must be 2 instead of 0.
            s.S().WriteFpgaRegister(s.c.outReg, 5);
            qor::os::Sleep(3);
            return s.ExpanderCheck(0x03, 0x02) &&
                   s.Open("V_IN_COOLER1 (V)", s.Read(0, s.c.supplyCode), 22.5f, 24.5f);
        });
        Add("Peltier:4 Stage:Power-Up At Nominal Temperature", [this](CoolerStep& s) -> long {
            m_r5 = VariableAsFloat(*this, TEBoardHost::Variable::kR5);
            m_r6 = VariableAsFloat(*this, TEBoardHost::Variable::kR6);
            s.ReportReadReal("R5 (Ohm)", "R5 (Ohm)", m_r5, 1);
            s.ReportReadReal("R6 (Ohm)", "R6 (Ohm)", m_r6, 1);
            // Tested before anything is forced, so unusable resistances end the step with the
            // hardware untouched.
            if (!FourStageNominalWindow(m_r5, m_r6, m_low, m_high)) {
                // A negative or missing resistance gives no window (and R5 + R6 = -2.425 no divisor).
                SendStatus(" R5 (Ohm) and R6 (Ohm) must be numbers of 0 or more", 0);
                return 0;
            }
            s.ForceHeatSink(25);
            WriteBusWord(kExpanderBranch, s.c.expander, 0xFF, 0x1A);
            s.ReportSetValue(s.c.expanderText, s.c.expanderText, 0xFF1A, 1);
            qor::os::Sleep(100);
            s.v.vpeltTe4Stage = s.Read(0, s.c.vpeltTeCode);
            if (!s.Open("vpelt_te_Cooler1_4Stage (V)", s.v.vpeltTe4Stage, m_low, m_high)) return 0;
            // The fixture voltage is only recorded here; the next step judges it through the drop
            // between board and fixture.
            s.v.vpeltFixture4Stage = s.Read(1, s.c.fixtureTeCode);
            s.ReportSetReal("vpelt_fixture_Cooler1_4Stage (V)", "vpelt_fixture_Cooler1_4Stage (V)",
                            s.v.vpeltFixture4Stage, 1);
            return 1;
        });
        Add("Peltier:4 Stage:Check TE Voltages/Drops", [](CoolerStep& s) -> long {
            auto& v = s.v;
            v.vRelayOutOn4Stage = s.Read(0, s.c.relayOnCode);
            s.ReportReadReal("vrelay_out_on (V)", "vrelay_out_on (V)", v.vRelayOutOn4Stage, 1);
            // Unlike in the 2-stage step, this reading is only reported and enters no drop.
            v.vP5CoolOn4Stage = s.Read(1, 0x5F);
            s.ReportReadReal("VP5_cool_on (V)", "VP5_cool_on (V)", v.vP5CoolOn4Stage, 1);
            return s.Open("Vdrop2_Cooler1_4Stage (V)", v.vRelayOutOn4Stage - v.vpeltTe4Stage, -0.1f, 0.37f) &&
                   s.Open("Vdrop3_Cooler1_4Stage (V)", v.vpeltTe4Stage - v.vpeltFixture4Stage, -0.35f, 0.35f);
        });
        Add("Peltier:4 Stage:Fault Detection:From OK to Too Hot", [](CoolerStep& s) -> long {
            const float start = 47, end = 78, increment = 0.2f;
            s.SetPort(4);
            if (!s.ExpanderCheck(0x0E, 0x0E)) return 0;
            // The search stops when any of the three bits of 0x0E clears. Its start and end serve
            // as the excluded limits, so a trip at 47 or a search that reaches 78 fails.
            const float t = s.HeatSinkSearch(start, end, increment, true, 100, 0x0E, 0x0E, false);
            const bool ok = s.Open("T_HS_OK_To_HOT_C1_4S (C)", t, start, end);
            // Stored before the verdict, because the next step starts from it.
            s.v.tHsOkToHot4Stage = t;
            return ok && s.InputCheck(0x01, 0x01) &&
                   s.Below("TE_COOL_COOLER1 (V)", s.Read(0, s.c.vpeltTeCode), 0.3f);
        });
        Add("Peltier:4 Stage:Fault Detection:From Too Hot to OK", [](CoolerStep& s) -> long {
            const float from = s.v.tHsOkToHot4Stage;
            s.SetPort(5);
            qor::os::Sleep(10);
            const float t = s.HeatSinkSearch(from, 39, 0.2f, false, 25, 0x0C, 0x0C, true);
            // Goes 6 degrees further down than the trip and waits, so that the input port is
            // checked well inside the OK range and not on its edge. A trip at 55 leaves the DAC at
            // 49, while the report shows 55.
            s.S().SetHeatSinkTemperatureDac(s.c.index, t - 6.0f);
            qor::os::Sleep(100);
            s.v.tHsHotToOk4Stage = t;
            s.ReportSetReal(kForceHeatSink, kForceHeatSink, t, 1);
            if (!s.Open(kHysteresis, from - t, 5, 15)) return 0;
            qor::os::Sleep(10);
            return s.InputCheck(0x01, 0x00);
        });
        Add("Peltier:4 Stage:Fault Detection:Over-Current Shutdown", [](CoolerStep& s) -> long {
            s.ForceHeatSink(25);
            long r = 0;
            if (s.ExpanderCheck(0x0C, 0x0C) && s.Above("V_COOLER1 (V)", s.Read(1, s.c.fixtureTeCode), 4.8f) &&
                s.InputCheck(0x01, 0x00)) {
                s.S().WriteFpgaRegister(18, 240);
                s.ReportSetValue("FPGA SHORT TIME OUT", "FPGA SHORT TIME OUT", 240, 1);
                s.SetPort(35);
                qor::os::Sleep(250);
                r = s.Below("V_COOLER1 (V)", s.Read(1, s.c.fixtureTeCode), 0.3f) && s.InputCheck(0x01, 0x01);
            }
            s.S().WriteFpgaRegister(s.c.outReg, 0);
            s.S().WriteBusWord(kExpanderBranch, s.c.expander, 0xFF, 0xFF);
            return r;
        });
    }

    // A falling imager search has no end of its own: it stops failed once its hysteresis reached
    // the window's upper limit.
    static long FallingImagerStep(CoolerStep& s, float from, float increment, uint32_t waitMs, int32_t source,
                                  int32_t code, float low, float high) {
        // The end is set so that running out gives a hysteresis of about the upper limit. From -38
        // with a limit of 5 the search goes down to -43; a trip at -40 gives 2.
        const Trip trip = s.ImagerSearch(from, from - high, increment, false, waitMs, source, code, false);
        s.ReportReadReal(kForceImager, kForceImager, trip.t, 1);
        // Open stands first so that its row is reported even if no trip was found; found then
        // rules out a search that ended just inside the limit through rounding.
        return s.Open(kHysteresis, from - trip.t, low, high) && trip.found;
    }
    static long FallingOutOfHot(CoolerStep& s, float from, float low, float high) {
        // The counterpart for leaving the hot fault: here the heater voltage has to fall below the
        // threshold, not rise above it.
        const Trip trip = s.ImagerSearch(from, from - high, 0.2f, false, 25, s.c.heaterSearchSource,
                                         s.c.heaterSearchCode, true);
        s.ReportReadReal(kForceImager, kForceImager, trip.t, 1);
        return s.Open(kHysteresis, from - trip.t, low, high) && trip.found;
    }

    void AddImager() {
        const bool one = One();
        // Register 4 values around a threshold search; for either cooler they differ only in bit
        // 0, which is set during the search. The steps keep their result in a variable so that the
        // closing value is written after a failure too.
        const uint8_t search = one ? 3 : 5, closing = one ? 2 : 4;
        Add("Imager:Temperature Fault:Heater Off Voltage", [one](CoolerStep& s) -> long {
            s.SetRegister4(one ? 10 : 13, true);
            if (!one) {
                s.S().WriteBusWord(kExpanderBranch, s.c.expander, 0xFF, 0xF9);
                s.ReportSetValue(s.c.expanderText, s.c.expanderText, 0xFFF9, 1);
            }
            s.ForceImager(27.5f);
            s.SetSecondImagerDac(0.0f);
            float volts = kNaNf;
            long elapsed = 0;
            const bool ok = s.TimedHeaterWait([](float x) { return x > kHeaterThreshold; }, volts, elapsed);
            s.ReportLowLimit(s.c.heaterText, s.c.heaterText, volts, kHeaterThreshold, ok);
            s.ReportHighLimit("Duration (Sec)", "Duration (Sec)", static_cast<float>(elapsed), 120, ok);
            // Holds the heater-off state for 10 s more, met or not, before the next step drives
            // the heater the other way.
            qor::os::Sleep(10000);
            return ok;
        });
        Add("Imager:Temperature Fault:Heater Resistor Full On", [one](CoolerStep& s) -> long {
            s.SetRegister4(one ? 3 : 5, true);
            s.ForceImager(-3.5f);
            s.SetSecondImagerDac(0.0f);
            float volts = kNaNf;
            long elapsed = 0;
            const bool ok = s.TimedHeaterWait([](float x) { return x < 1.5f; }, volts, elapsed);
            // Only the 120 s limit is applied here; the last step of the suite checks this delay
            // against its narrower limits.
            s.v.heaterOnDelay = static_cast<float>(elapsed);
            const char* delay = one ? "c1_heater_on_delay (Sec)" : "c2_heater_on_delay (Sec)";
            s.ReportHighLimit(delay, delay, static_cast<float>(elapsed), 120, ok);
            s.ReportHighLimit(s.c.heaterText, s.c.heaterText, volts, 1.5f, ok);
            if (one) qor::os::Sleep(2000);
            // Both coolers leave register 4 at 2, and the cold fault step that follows does not
            // write it itself.
            s.SetRegister4(2, false);
            s.SetSecondImagerDac(100.0f, false);
            return ok;
        });
        Add("Imager:2 Stage:Thresholds:Cold Fault", [](CoolerStep& s) -> long {
            s.ForceImager(-52);
            return s.Above(s.c.heaterText, s.Heater(), kHeaterThreshold);
        });
        Add("Imager:2 Stage:Thresholds:Cold Fault to OK", [one, search, closing](CoolerStep& s) -> long {
            s.SetRegister4(search, false);
            // Start and end lie outside the accepted -45 to -32, so a trip at the first probe and
            // a search that runs out both fail. The step of 0.25 is exact in binary, so the
            // temperatures do not drift.
            const Trip trip =
                s.ImagerSearch(-52, -27, 0.25f, true, 10, s.c.heaterSearchSource, s.c.heaterSearchCode, true);
            s.v.tImColdToOk2Stage = trip.t;
            const long r =
                s.Open(one ? "Cool1_2Stage_T_IM_Cold_To_OK (C)" : "Cool2_2Stage_T_IM_Cold_To_OK (C)", trip.t,
                       -45, -32);
            s.SetRegister4(closing, false);
            return r;
        });
        Add("Imager:2 Stage:Thresholds:OK to Cold Fault", [one, search, closing](CoolerStep& s) -> long {
            s.SetRegister4(search, false);
            const long r =
                FallingImagerStep(s, s.v.tImColdToOk2Stage, 0.2f, one ? 100 : 25, s.c.heaterSearchSource,
                                  s.c.heaterSearchCode, one ? 0.8f : 1.0f, 5);
            s.SetRegister4(closing, false);
            return r;
        });
        Add("Imager:2 Stage:Thresholds:OK to Hot Fault", [one, search, closing](CoolerStep& s) -> long {
            s.SetRegister4(search, false);
            // Upwards the stop condition is reversed: the voltage is low while the imager is OK
            // and rises above 22.5 V at the hot fault.
            const Trip trip =
                s.ImagerSearch(45, 61, 0.2f, true, 25, s.c.heaterSearchSource, s.c.heaterSearchCode, false);
            s.v.tImOkToHot2Stage = trip.t;
            const long r =
                s.Open(one ? "Cool1_2Stage_T_IM_OK_To_TooHot (C)" : "Cool2_2Stage_T_IM_OK_To_TooHot (C)",
                       trip.t, 48, 58);
            s.SetRegister4(closing, false);
            return r;
        });
        Add("Imager:2 Stage:Thresholds:Hot Fault to OK", [search, closing](CoolerStep& s) -> long {
            s.SetRegister4(search, false);
            const long r = FallingOutOfHot(s, s.v.tImOkToHot2Stage, 2, 9.5f);
            s.SetRegister4(closing, false);
            return r;
        });
        if (one) {
            Add("Imager:4 Stage:Thresholds:Cold Fault", [](CoolerStep& s) -> long {
                // Port value 4 is set once here, and the two 4-stage searches that follow rely on
                // it.
                s.SetPort(4);
                s.ForceImager(-89);
                return s.Above(s.c.heaterText, s.Heater(), kHeaterThreshold);
            });
            Add("Imager:4 Stage:Thresholds:Cold Fault to OK", [search, closing](CoolerStep& s) -> long {
                s.SetRegister4(search, false);
                const Trip trip = s.ImagerSearch(-89, -70, 0.25f, true, 10, s.c.heaterSearchSource,
                                                 s.c.heaterSearchCode, true);
                s.v.tImColdToOk4Stage = trip.t;
                const long r = s.Open("Cool1_4Stage_T_IM_Cold_To_OK (C)", trip.t, -85, -74);
                s.SetRegister4(closing, false);
                return r;
            });
            Add("Imager:4 Stage:Thresholds:OK to Cold Fault", [search, closing](CoolerStep& s) -> long {
                s.SetRegister4(search, false);
                // The finer step goes with the small lower limit: one step of 0.04 is still under
                // 0.05, two steps give 0.08 and pass.
                const long r = FallingImagerStep(s, s.v.tImColdToOk4Stage, 0.04f, 25, s.c.heaterSearchSource,
                                                 s.c.heaterSearchCode, 0.05f, 5);
                s.SetRegister4(closing, false);
                return r;
            });
        }
        Add("LN:Thresholds:Cold Fault", [this, one](CoolerStep& s) -> long {
            const LnConstants ln = LnFor(*this);
            s.SetPort(8);
            s.ForceImager(ln.cold);
            qor::os::Sleep(3);
            if (!s.Above(s.c.heaterText, s.Heater(), kHeaterThreshold)) return 0;
            // Cooler 2 must also show 1 in the two low expander bits; for cooler 1 the heater
            // voltage decides alone.
            return one ? 1 : s.ExpanderCheck(0x03, 0x01);
        });
        Add("LN:Thresholds:Cold Fault to OK", [this, one, search, closing](CoolerStep& s) -> long {
            const LnConstants ln = LnFor(*this);
            s.SetRegister4(search, false);
            // The LN searches read the ordinary heater channel for both coolers, not the search
            // channel of the 2-stage and 4-stage steps.
            const Trip trip = s.ImagerSearch(ln.start, ln.end, 0.25f, true, 10, 0, s.c.heaterCode, true);
            s.v.tImColdToOkLN = trip.t;
            const long r = s.Open(one ? "Cool1_LN_T_IM_Cold_To_OK (C)" : "Cool2_LN_T_IM_Cold_To_OK (C)",
                                  trip.t, ln.low, ln.high);
            s.SetRegister4(closing, false);
            return r;
        });
        Add("LN:Thresholds:OK to Cold Fault", [search, closing](CoolerStep& s) -> long {
            s.SetRegister4(search, false);
            const long r = FallingImagerStep(s, s.v.tImColdToOkLN, 0.2f, 25, 0, s.c.heaterCode, 1, 6);
            s.SetRegister4(closing, false);
            return r;
        });
        Add("Imager:Temperature Loop Delay:Resistor Full On to Off", [one](CoolerStep& s) -> long {
            s.SetRegister4(one ? 11 : 13, false);
            s.ForceImager(0.0f);
            s.SetSecondImagerDac(-45.0f);
            float volts = kNaNf;
            long elapsed = 0;
            const bool met = s.TimedHeaterWait([](float x) { return x > kHeaterThreshold; }, volts, elapsed);
            s.ReportLowLimit(s.c.heaterText, s.c.heaterText, volts, kHeaterThreshold, met);
            // Decided by the time alone.
            const long r = s.Closed("Duration (Sec)", static_cast<float>(elapsed), 16.5f, 39);
            s.SetRegister4(one ? 1 : 4, false);
            return r;
        });
        Add("Imager:Temperature Loop Delay:Resistor Full Off to On", [one](CoolerStep& s) -> long {
            const char* delay = one ? "c1_heater_on_delay (Sec)" : "c2_heater_on_delay (Sec)";
            // Measures nothing new: it judges the delay stored by the "Heater Resistor Full On"
            // step, where 4 to 13 whole seconds pass. If that step has not run, the value is 0 and
            // fails.
            const bool ok = s.Open(delay, s.v.heaterOnDelay, 3.5f, 14);
            if (one) return ok;
            s.SetPort(4);
            qor::os::Sleep(10);
            // Evaluated before the two results are combined, so the expander row is reported even
            // when the delay failed.
            const bool port = s.ExpanderCheck(0x03, 0x02);
            return ok && port;
        });
    }

    // Only a reference, so the suite must be given a table that outlives it; the two constants
    // above last as long as the program.
    const Cooler& m_c;
    CoolerTestValues m_values;
    std::array<TEChannelRecord, 6> m_basic = BasicTable();
    float m_r5 = 0, m_r6 = 0, m_low = 0, m_high = 0;
};

} // namespace

// Gives the voltage window of a divider: 24 V across R5, 2.4 ohm, R6 and 0.025 ohm, taken over the
// 2.4 ohm. With both resistances 0 the nominal value is about 23.75 V and the window 22.95 to
// 24.65. Infinite, NaN or negative input returns false and leaves low and high unchanged;
// otherwise the divisor is at least 2.425.
bool FourStageNominalWindow(float r5, float r6, float& low, float& high) {
    if (!std::isfinite(r5) || !std::isfinite(r6) || r5 < 0 || r6 < 0) return false;
    const double v = 2.4 / (double(r5) + 2.4 + double(r6) + 0.025) * 24;
    low = static_cast<float>(v - 0.8);
    high = static_cast<float>(v + 0.9);
    return true;
}

// Each call builds a new suite with its own stored values, owned by the caller.
std::unique_ptr<CZQTEBoardSuite> MakeCooler1Suite() {
    return std::make_unique<CoolerSuite>(kCooler1);
}

std::unique_ptr<CZQTEBoardSuite> MakeCooler2Suite() {
    return std::make_unique<CoolerSuite>(kCooler2);
}

} // namespace zqhw::te
