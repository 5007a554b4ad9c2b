// The TE board suites and their steps.
#include "zqhw/diag/te_suites.h"

#include <qor/os/clock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zqhw::te {

namespace {

// Builds a table row with the remaining fields zeroed. The copy stops one character before the end
// of the array, so a longer name is cut and the zero from the initialisation still ends it.
TEChannelRecord Rail(const char* name, int32_t source, int32_t code, float low, float high) {
    TEChannelRecord r{};
    r.source = source;
    r.code = code;
    r.low = low;
    r.high = high;
    for (size_t i = 0; i + 1 < sizeof r.name && name[i]; ++i)
        r.name[i] = name[i];
    return r;
}

// Measurement order, source, code and limits for the supply check. The list is shared and
// constant, so a step copies it before writing readings. ShortSupplyTable removes a row by
// position, so inserting or moving rows among the first eleven changes which one it drops.
const std::vector<TEChannelRecord>& FullSupplyTable() {
    static const std::vector<TEChannelRecord> rows = {
        Rail("TestFixture Plus 5 Digital (V)", 1, 0x5F, 4.9f, 5.5f),
        Rail("TestFixture 15 Volt Monitor (V)", 1, 0xAF, 0.78f, 1.14f),
        Rail("TestFixture Plus 25 (V)", 1, 0xBF, 23.2f, 25.2f),
        Rail("TestFixture PLUS 5 ANALOG (V)", 1, 0x0F, 4.85f, 5.15f),
        Rail("TestFixture PLUS 3.3 Digital (V)", 1, 0x8F, 3.15f, 3.45f),
        Rail("TestFixture 2.5 Volt Ref. (V)", 1, 0x9F, 2.4f, 2.6f),
        Rail("TE Board 15 Volt Power Supply Monitor (V)", 0, 0xDBFF, 0.5724f, 1.1244f),
        Rail("TE Board Plus 25 Volt Power (V)", 0, 0xEBFF, 23.2f, 25.2f),
        Rail("TE Board 2.5 Vdt Reference (V)", 0, 0xCBFF, 2.3809f, 2.6069f),
        Rail("TE Board Shutter Hold Voltage Regulator (V)", 0, 0xFBFF, 8.5f, 9.5f),
        Rail("TE Board 52 Volt Supply Output (V)", 0, 0xABFF, 47.0f, 53.0f),
        Rail("TestFixture COOLER1_FAN_PLUS (V)", 1, 0x06, 23.2f, 24.5f),
        Rail("TestFixture COOLER1_FAN_RTN (V)", 1, 0x07, -0.5f, 0.5f),
        Rail("TestFixture COOLER2_FAN_PLUS (V)", 1, 0x1F, 23.2f, 24.5f),
        Rail("TestFixture COOLER1_FAN_RTN (V)", 1, 0x2F, -0.5f, 0.5f),
        Rail("TestFixture TE_BOARD_CASE_FAN Votlage (V)", 1, 0x4F, 23.2f, 24.5f),
        Rail("TestFixture COOLER1 Temp. Sense Supply (V)", 1, 0xCF, 14.5f, 15.5f),
        Rail("TestFixture COOLER2 Temp. Sense Supply (V)", 1, 0xDF, 14.5f, 15.5f),
    };
    return rows;
}

// The full table without index 10, the 52 V supply output, which leaves 17 of 18 rows. It is
// copied and cut once, on first use.
const std::vector<TEChannelRecord>& ShortSupplyTable() {
    static const std::vector<TEChannelRecord> rows = [] {
        std::vector<TEChannelRecord> r = FullSupplyTable();
        r.erase(r.begin() + 10);
        return r;
    }();
    return rows;
}

// Proves the register path by writing patterns to register 4 and reading them back. The later
// steps of the suite depend on that path.
class FpgaI2CStep : public CZQTEBoardStep {
public:
    explicit FpgaI2CStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "FPGA I2C") {}
    long Run() override {
        long ok = 1;
        for (int i = 1; i <= 32 && ok == 1; ++i) {
            // One set bit per round, in the order 2, 4, 8, 16, 1 and then again, so a stuck or
            // crossed line among the low five bits shows up as a mismatch. The loop ends at the
            // first bad round.
            const uint8_t pattern = static_cast<uint8_t>(1u << (i % 5));
            m_suite->WriteFpgaRegister(4, pattern);
            uint8_t read = 0;
            // A failed read counts as a mismatch, even though `read` then holds 0.
            if (!m_suite->ReadFpgaRegister(4, &read) || read != pattern) ok = 0;
            ReportExpected("FPGA_OUTPUT_P2", "FPGA_OUTPUT_P2", read, pattern, ok);
        }
        // Runs after a failure as well, so register 4 doesn't keep the last test pattern.
        m_suite->WriteFpgaRegister(4, 1);
        return ok;
    }
};

// Checks that the cooler expander answers, by writing a word and reading one byte back.
class TEBoardI2CStep : public CZQTEBoardStep {
public:
    explicit TEBoardI2CStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "TEBoard I2C") {}
    long Run() override {
        m_suite->WriteBusWord(kExpanderBranch, kCoolerExpander, 0x5F, 0xFF);
        uint8_t read = 0;
        const long got = m_suite->ReadBusByte(kExpanderBranch, kCoolerExpander, &read);
        // Only the upper four bits are compared: 0x5A passes because 0x5A & 0xF0 is 0x50. The
        // lower four may read differently from what was written.
        const long ok = got && (read & 0xF0) == 0x50 ? 1 : 0;
        ReportMasked("COOLER1 IO Exp", "COOLER1 IO Exp", read, 0xF0, 0x50, ok);
        // Puts the expander back to 0xFF, 0xFF whether or not the comparison passed.
        m_suite->WriteBusWord(kExpanderBranch, kCoolerExpander, 0xFF, 0xFF);
        return ok;
    }
};

class VoltagesStep : public CZQTEBoardStep {
public:
    explicit VoltagesStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "Voltages Test") {}
    long Run() override {
        const CComVariant skip = m_suite->ReadVariable(TEBoardHost::Variable::kSkipShutterSupplyTests);
        // A variant of another type, such as an empty one, selects the full table, so a missing
        // setting tests more rather than less.
        const bool shortTable = skip.vt == VT_BOOL && skip.boolVal != VARIANT_FALSE;
        // This run's own copy: the readings and states of one run never mix with another's.
        auto table = PowerUpSupplyTable(shortTable);
        m_rows.assign(table.begin(), table.end());
        return EvaluateTable(m_rows);
    }

private:
    std::vector<TEChannelRecord> m_rows;
};

// The two bus steps come first because the voltage readings go through both the FPGA and the
// expander. A bus fault then ends the run as such, before it could look like a bad voltage.
class PowerUpSuite : public CZQTEBoardSuite {
public:
    PowerUpSuite() : CZQTEBoardSuite("PowerUp Test") {
        AddStep(std::make_unique<FpgaI2CStep>(this));
        AddStep(std::make_unique<TEBoardI2CStep>(this));
        AddStep(std::make_unique<VoltagesStep>(this));
    }
    // Holds only until FpgaI2CStep writes its patterns; that step leaves 1 in register 4, and the
    // voltages are read with that value.
    void BeforeRun() override { WriteFpgaRegister(4, 4); }
    void AfterRun() override { WriteFpgaRegister(4, 0); }
};

// The board's LM75: five readings of branch 6's sensor at 0x48, their average strictly inside
// 18-33 degrees C.
class TemperatureReadoutStep : public CZQTEBoardStep {
public:
    explicit TemperatureReadoutStep(CZQTEBoardSuite* s) : CZQTEBoardStep(s, "Temperature RO") {}
    long Run() override {
        double sum = 0;
        // Selected once for the whole loop, since ReadBus does not move the switch.
        m_suite->SelectBusChannel(kExpanderBranch);
        uint8_t b[2] = {0, 0};
        // This first reading is thrown away; only the five in the loop count.
        m_suite->ReadBus(kLm75Address, b, 2);
        for (int i = 0; i < 5; ++i) {
            const HRESULT hr = m_suite->ReadBus(kLm75Address, b, 2);
            // A reading that did not arrive is no temperature.
            const double t = SUCCEEDED(hr) ? Lm75Celsius(b[0], b[1]) : std::nan("");
            sum += t;
            ReportReadReal("Temperature RO (C)", "Temperature RO (C)", static_cast<float>(t), 1);
            // Spaces the readings half a second apart, so the loop takes at least 2.5 seconds.
            qor::os::Sleep(500);
        }
        const double average = sum / 5;
        // An average of exactly 18.0 or 33.0 fails. Readings of 24.5, 24.5, 25, 25 and 25 add up
        // to 124, average 24.8 and pass.
        const long ok = average > m_low && average < m_high ? 1 : 0;
        ReportLimits("Average Temperature (C)", "Average Temperature (C)", static_cast<float>(average), m_low,
                     m_high, ok);
        return ok;
    }

private:
    float m_low = 18.0f, m_high = 33.0f;
};

// An LED row is a fixture channel whose parameter holds the heat-sink temperature to force before
// reading. Steps with cooler -1 ignore that parameter.
TEChannelRecord Led(const char* name, int32_t code, float forced, float low, float high) {
    TEChannelRecord r = Rail(name, 1, code, low, high);
    r.parameter = forced;
    return r;
}

constexpr const char* kGreen1 = "TE_GREEN_LED_COOLER1_NOT";
constexpr const char* kRed1 = "TE_RED_LED_COOLER1_NOT";
constexpr const char* kGreen2 = "TE_GREEN_LED_COOLER2_NOT";
constexpr const char* kRed2 = "TE_RED_LED_COOLER2_NOT";

// One front-panel LED step: its set-up (FPGA port, expander word), its rows (each with a forced
// heat-sink temperature when `cooler` is 0 or 1), its release (run whatever the rows gave).
class LedStep : public CZQTEBoardStep {
public:
    // The defaults mean "leave alone", so a step names only what it changes. What an earlier step
    // wrote stays in force otherwise.
    struct Setup {
        int fpgaPort = -1;       // FPGA register 2, -1: untouched
        bool reportPort = false; // a "FPGA OUTPUT Port 0" set line
        int powerWord = -1;      // FPGA register 4, -1: untouched
        uint8_t expander = 0;    // 0x22 or 0x23, 0: untouched
        uint16_t word = 0xFFFF;  // expander word
        bool release = false;    // expander back to 0xFFFF afterwards
        int cooler = -1;         // forced heat-sink temperature per row
    };
    LedStep(CZQTEBoardSuite* s, const char* name, Setup setup, std::vector<TEChannelRecord> rows)
        : CZQTEBoardStep(s, name), m_setup(setup), m_rows(std::move(rows)) {}
    // Order matters: registers and expander are set first, then each row is measured, then the
    // expander is released. Row states are cleared up front, so rows behind a failure stay at 0.
    long Run() override {
        const char* exp = m_setup.expander == 0x23 ? "COOLER2 IO Exp" : "COOLER1 IO Exp";
        if (m_setup.powerWord >= 0) m_suite->WriteFpgaRegister(4, static_cast<uint8_t>(m_setup.powerWord));
        if (m_setup.fpgaPort >= 0) {
            m_suite->WriteFpgaRegister(2, static_cast<uint8_t>(m_setup.fpgaPort));
            if (m_setup.reportPort)
                ReportSetValue("FPGA OUTPUT Port 0", "FPGA OUTPUT Port 0", m_setup.fpgaPort, 1);
        }
        if (m_setup.expander) {
            m_suite->WriteBusWord(kExpanderBranch, m_setup.expander, static_cast<uint8_t>(m_setup.word >> 8),
                                  static_cast<uint8_t>(m_setup.word & 0xFF));
            ReportSetValue(exp, exp, m_setup.word, 1);
        }
        long result = 1;
        for (auto& row : m_rows)
            row.state = 0;
        for (auto& row : m_rows) {
            if (m_setup.cooler >= 0) {
                // The temperature is written again for each row, even if the row before used the
                // same one, so no row depends on its neighbour.
                m_suite->SetHeatSinkTemperatureDac(m_setup.cooler, row.parameter);
                ReportSetReal("Force DAC HeatSink Temperature (C)", "Force DAC HeatSink Temperature (C)",
                              row.parameter, 1);
                // Gives the board 200 ms to react to the new temperature before the LED line is
                // measured.
                qor::os::Sleep(200);
            }
            if (!JudgeRow(row)) {
                result = 0;
                // Leaves the loop rather than the method, so the release below still happens.
                break;
            }
        }
        if (m_setup.release) {
            m_suite->WriteBusWord(kExpanderBranch, m_setup.expander, 0xFF, 0xFF);
            ReportSetValue(exp, exp, 0xFFFF, 1);
        }
        return result;
    }

private:
    Setup m_setup;
    std::vector<TEChannelRecord> m_rows;
};

// Steps through the LED states with coolers off, each cooler on, and the LEDs disabled. The steps
// share the hardware, so register 2 and the expander carry over from one step to the next unless
// it writes them.
class FrontPanelLedSuite : public CZQTEBoardSuite {
public:
    FrontPanelLedSuite() : CZQTEBoardSuite("Front Panel LED Test") {
        // Only the expander is written, with the default word 0xFFFF. The green lines must then be
        // at least 1.2 V and the red ones at most 0.85 V.
        LedStep::Setup off;
        off.expander = 0x22;
        AddStep(std::make_unique<LedStep>(
            this, "Coolers Disabled", off,
            std::vector<TEChannelRecord>{Led(kGreen1, 0x04, 0, 1.2f, 5.5f), Led(kRed1, 0x05, 0, 0, 0.85f),
                                         Led(kGreen2, 0x0D, 0, 1.2f, 5.5f), Led(kRed2, 0x0E, 0, 0, 0.85f)}));
        // Three forced temperatures, each read on the green and the red line. At -200 and 90 green
        // is high and red low; at 25 the two swap, so the step sees both changes. There is no
        // release, because the next step writes the same expander word again.
        LedStep::Setup c12;
        c12.fpgaPort = 1;
        c12.expander = 0x22;
        c12.word = 0xFFFA;
        c12.cooler = 0;
        AddStep(std::make_unique<LedStep>(
            this, "Cooler 1:2 Stage", c12,
            std::vector<TEChannelRecord>{Led(kGreen1, 0x04, -200, 1.2f, 5.5f),
                                         Led(kRed1, 0x05, -200, 0, 0.85f), Led(kGreen1, 0x04, 25, 0, 0.85f),
                                         Led(kRed1, 0x05, 25, 1.2f, 5.5f), Led(kGreen1, 0x04, 90, 1.2f, 5.5f),
                                         Led(kRed1, 0x05, 90, 0, 0.85f)}));
        // Starts as a copy of the step before, so the expander address, the word and the cooler
        // are inherited. A change to those in c12 changes this step too.
        LedStep::Setup c14 = c12;
        c14.fpgaPort = 5;
        c14.reportPort = true;
        c14.release = true;
        AddStep(std::make_unique<LedStep>(this, "Cooler 1:4 Stage", c14,
                                          std::vector<TEChannelRecord>{Led(kGreen1, 0x04, 90, 1.2f, 5.5f),
                                                                       Led(kRed1, 0x05, 90, 0, 0.85f),
                                                                       Led(kGreen1, 0x04, 25, 0, 0.85f),
                                                                       Led(kRed1, 0x05, 25, 1.2f, 5.5f)}));
        // The same sequence for the second cooler, with its own expander at 0x23 and its own DAC,
        // chosen by cooler = 1.
        LedStep::Setup c22;
        c22.fpgaPort = 3;
        c22.reportPort = true;
        c22.expander = 0x23;
        c22.word = 0xFFFA;
        c22.release = true;
        c22.cooler = 1;
        AddStep(std::make_unique<LedStep>(
            this, "Cooler 2:2 Stage", c22,
            std::vector<TEChannelRecord>{Led(kGreen2, 0x0D, -200, 1.2f, 5.5f),
                                         Led(kRed2, 0x0E, -200, 0, 0.85f), Led(kGreen2, 0x0D, 25, 0, 0.85f),
                                         Led(kRed2, 0x0E, 25, 1.2f, 5.5f), Led(kGreen2, 0x0D, 90, 1.2f, 5.5f),
                                         Led(kRed2, 0x0E, 90, 0, 0.85f)}));
        // Writes 6 to register 4 in place of the 22 from BeforeRun, which clears bit 4 (22 = 16 +
        // 6). The four LED lines must then lie between 4 and 5.5 V. It comes last because it does
        // not put the register back.
        LedStep::Setup dis;
        dis.powerWord = 6;
        AddStep(std::make_unique<LedStep>(
            this, "LEDs Disabled", dis,
            std::vector<TEChannelRecord>{Led(kGreen1, 0x04, 0, 4, 5.5f), Led(kRed1, 0x05, 0, 4, 5.5f),
                                         Led(kGreen2, 0x0D, 0, 4, 5.5f), Led(kRed2, 0x0E, 0, 4, 5.5f)}));
    }
    void BeforeRun() override { WriteFpgaRegister(4, 22); }
    // Also runs after a failed step, so the expander at kCoolerExpander is released and heat sink
    // 0 is set back to 25 degrees C wherever the run stopped.
    void AfterRun() override {
        WriteBusWord(kExpanderBranch, kCoolerExpander, 0xFF, 0xFF);
        WriteFpgaRegister(4, 0);
        SetHeatSinkTemperatureDac(0, 25.0f);
    }
};

// True only for a boolean variant that isn't VARIANT_FALSE; an empty or differently typed value
// means the supply is tested.
bool SkipShutterSupply(CZQTEBoardSuite& suite) {
    const CComVariant skip = suite.ReadVariable(TEBoardHost::Variable::kSkipShutterSupplyTests);
    return skip.vt == VT_BOOL && skip.boolVal != VARIANT_FALSE;
}

// A shutter table step: the long table, or its first two rows when the shutter supply is skipped.
class ShutterTableStep : public CZQTEBoardStep {
public:
    ShutterTableStep(CZQTEBoardSuite* s, const char* name, std::vector<TEChannelRecord> rows)
        : CZQTEBoardStep(s, name), m_rows(std::move(rows)) {}

protected:
    // Asks for the variable at run time, so a change made after the suite was built still counts.
    // The shortened table relies on row order: the two fixture rows must stand first and the two
    // board supply rows behind them.
    long EvaluateSelected() {
        const size_t n = SkipShutterSupply(*m_suite) ? std::min<size_t>(2, m_rows.size()) : m_rows.size();
        return EvaluateTable(std::span<TEChannelRecord>(m_rows.data(), n));
    }
    std::vector<TEChannelRecord> m_rows;
};

class ShutterNoVoltageStep : public ShutterTableStep {
public:
    explicit ShutterNoVoltageStep(CZQTEBoardSuite* s)
        : ShutterTableStep(
              s, "Single Shutter:No Voltage",
              {Rail("V_SHUTTER_PEAK_RO", 1, 0x6F, -0.5f, 1), Rail("V_SHUTTER_RO", 1, 0x3F, -0.5f, 0.7f),
               Rail("SHUTTER_POWER_RO", 0, 0xAAFF, 46, 53), Rail("SHUT_CHRG_RO", 0, 0xBAFF, 46, 52.5f)}) {}
    // The table must pass before the signal bit is looked at, so a wrong voltage ends the step
    // without a line for the bit.
    long Run() override {
        if (!EvaluateSelected()) return 0;
        uint8_t read = 0;
        const bool got = m_suite->ReadFpgaRegister(7, &read) != 0;
        // Only bit 7 counts: 0x83 passes and 0x03 fails. A failed read leaves 0 and fails as well.
        const long ok = got && (read & 0x80) == 0x80 ? 1 : 0;
        ReportMasked("Shutter Signal Bit", "Shutter Signal Bit", read, 0x80, 0x80, ok);
        return ok;
    }
};

// Expects the voltages to be present after the output is switched on: the peak reading must now
// reach 34.5 V, where the step before allowed at most 1 V.
class ShutterVoltageOnStep : public ShutterTableStep {
public:
    explicit ShutterVoltageOnStep(CZQTEBoardSuite* s)
        : ShutterTableStep(
              s, "Single Shutter:Voltage On",
              {Rail("V_SHUTTER_PEAK_RO", 1, 0x6F, 34.5f, 53), Rail("V_SHUTTER_RO", 1, 0x3F, 4.4f, 5.4f),
               Rail("SHUTTER_POWER_RO", 0, 0xAAFF, 46, 53), Rail("SHUT_CHRG_RO", 0, 0xBAFF, 44, 52.5f)}) {}
    long Run() override {
        // Has to precede the table, which measures its effect. The bit stays set when the step
        // ends; the next step or AfterRun changes register 3 again.
        m_suite->WriteFpgaRegister(3, 0x80);
        ReportSetValue("FPGA OUTPUT Port 1", "FPGA OUTPUT Port 1", 0x80, 1);
        return EvaluateSelected();
    }
};

class MultipleShutterStep : public CZQTEBoardStep {
public:
    explicit MultipleShutterStep(CZQTEBoardSuite* s)
        : CZQTEBoardStep(s, "Multiple Shutter:Peak Voltage Reset Enabled"),
          m_rows{Rail("SHUTTER_POWER_RO", 0, 0xAAFF, 45, 53), Rail("SHUT_CHRG_RO", 0, 0xBAFF, 42, 52.5f)} {}
    long Run() override {
        struct Write {
            uint8_t reg, value;
            const char* text;
        } writes[] = {{4, 9, "FPGA OUTPUT Port 2"},
                      {2, 0x10, "FPGA OUTPUT Port 0"},
                      {19, 0x80, "FPGA_SHUTTER_CFG"},
                      {3, 0xC0, "FPGA OUTPUT Port 1"}};
        // Writes the registers in the order listed, with register 3 last, and reports each one.
        // The array order is therefore the hardware order.
        for (const auto& w : writes) {
            m_suite->WriteFpgaRegister(w.reg, w.value);
            ReportSetValue(w.text, w.text, w.value, 1);
        }
        // Lets the outputs run for two seconds before the supplies are measured. The writes and
        // this wait take place even when the measurement is skipped.
        qor::os::Sleep(2000);
        // Both rows concern the shutter supply, so with the skip set nothing is left to measure
        // and the step passes.
        if (SkipShutterSupply(*m_suite)) return 1;
        return EvaluateTable(m_rows);
    }

private:
    std::array<TEChannelRecord, 2> m_rows;
};

// The no-voltage step must come first: the next one sets register 3, and no step clears it again.
class ShutterSuite : public CZQTEBoardSuite {
public:
    ShutterSuite() : CZQTEBoardSuite("Shutter Test") {
        AddStep(std::make_unique<ShutterNoVoltageStep>(this));
        AddStep(std::make_unique<ShutterVoltageOnStep>(this));
        AddStep(std::make_unique<MultipleShutterStep>(this));
    }
    // Clears register 3 so the first step finds the outputs off, then holds bit 4 of register 2
    // (value 16) for 50 ms and drops it.
    void BeforeRun() override {
        WriteFpgaRegister(4, 8);
        WriteFpgaRegister(3, 0);
        WriteFpgaRegister(2, 16);
        qor::os::Sleep(50);
        WriteFpgaRegister(2, 0);
    }
    // Undoes what the steps wrote, wherever the run stopped. Register 3 goes to 0 first, then
    // comes the pulse on register 2, then register 19 is cleared, and register 4 last.
    void AfterRun() override {
        WriteBusWord(kExpanderBranch, kCoolerExpander, 0xFF, 0xFF);
        WriteFpgaRegister(3, 0);
        WriteFpgaRegister(2, 16);
        qor::os::Sleep(30);
        WriteFpgaRegister(2, 0);
        WriteFpgaRegister(19, 0);
        WriteFpgaRegister(4, 0);
    }
};

// A suite of one step. Its average decides the result of the run.
class Lm75Suite : public CZQTEBoardSuite {
public:
    Lm75Suite() : CZQTEBoardSuite("LM75 Test") { AddStep(std::make_unique<TemperatureReadoutStep>(this)); }
    void BeforeRun() override { WriteFpgaRegister(4, 6); }
    void AfterRun() override {
        WriteBusWord(kExpanderBranch, kCoolerExpander, 0xFF, 0xFF);
        SelectBusChannel(0);
        WriteFpgaRegister(4, 0);
    }
};

} // namespace

double Lm75Celsius(uint8_t msb, uint8_t lsb) {
    int raw = (msb << 1) | (lsb >> 7);
    if (raw & 0x100) raw -= 0x200;
    return raw * 0.5;
}

// The suite classes are local to this source, so other code gets them through these functions and
// sees only the base type. Each call builds a new suite, which keeps row states of different runs
// apart.
std::unique_ptr<CZQTEBoardSuite> MakeFrontPanelLedSuite() {
    return std::make_unique<FrontPanelLedSuite>();
}

std::unique_ptr<CZQTEBoardSuite> MakeShutterSuite() {
    return std::make_unique<ShutterSuite>();
}

std::unique_ptr<CZQTEBoardSuite> MakeLm75Suite() {
    return std::make_unique<Lm75Suite>();
}

// The span points into a static table, so it stays valid for the life of the process. The rows are
// read-only; VoltagesStep copies them before it judges them.
std::span<const TEChannelRecord> PowerUpSupplyTable(bool skipShutterSupply) {
    return skipShutterSupply ? ShortSupplyTable() : FullSupplyTable();
}

std::unique_ptr<CZQTEBoardSuite> MakePowerUpSuite() {
    return std::make_unique<PowerUpSuite>();
}

} // namespace zqhw::te
