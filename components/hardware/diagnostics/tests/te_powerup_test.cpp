// "PowerUp Test" against a model of the fixture and the board on the simulator kit's bus: FPGA
// registers that read back what was written, ADC conversions of the selected rail, the cooler 1
// I/O expander.
#include <gtest/gtest.h>

#include <qor/os/clock.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "i2c_kit.h"
#include "zqhw/diag/te_suites.h"

using namespace zqhw::te;

namespace {

// The fixture FPGA (0x24 on branch 5): [v, (r & 0x5F) | 0x80] writes register r, [x, 0x40 | r]
// selects register r for reading; writing register 14 starts a conversion.
class Fpga : public qor::sim::i2c::Device {
public:
    // Accepts two-byte messages only; the top two bits of the second byte pick the operation, 10
    // to write and 01 to select. For example {4, 0x84} stores 4 in register 4, and {0, 0x49}
    // selects register 9. The other two patterns are acknowledged without effect. Taking the low
    // five bits keeps the index within 0 to 31, the size of regs.
    bool Write(const uint8_t* d, size_t n) override {
        if (n != 2) return false;
        if ((d[1] & 0xC0) == 0x80) {
            const int reg = d[1] & 0x1F;
            // The value is stored before the conversion hook runs, so the hook sees the registers
            // as this write leaves them.
            regs[reg] = d[0];
            if (reg == 4) reg4History.push_back(d[0]);
            // The conversion runs inside the write itself, so its result is already in registers 9
            // and 10 when the write returns and no busy state is modelled.
            if (reg == 14 && convert) convert();
        } else if ((d[1] & 0xC0) == 0x40) {
            selected = d[1] & 0x1F;
        }
        return true;
    }
    // Returns the register chosen by the last select message. The selection does not advance, so
    // repeated reads give the same register, and only the first byte of a longer buffer is filled.
    bool Read(uint8_t* b, size_t n) override {
        if (n < 1) return false;
        b[0] = regs[selected];
        return true;
    }
    uint8_t regs[32] = {};
    int selected = 0;
    // Keeps each value written to register 4 in order, repeats included, because regs alone would
    // show only the last one and the tests check the power sequence.
    std::vector<uint8_t> reg4History;
    std::function<void()> convert;
};

// The fixture's bus built from the simulator kit: the bus switch 0x71, the FPGA, the cooler 1
// I/O expander (0x22 on branch 6) whose word selects the rail of source 0.
class BoardModel : public TEBoardHost {
public:
    // Fills one map from both supply tables. A rail found in both has a single entry, and the
    // second pass (shortTable true) overwrites the first.
    BoardModel() {
        // Each rail at the middle of its limits.
        for (bool shortTable : {false, true})
            for (const auto& r : PowerUpSupplyTable(shortTable))
                volts[{r.source, r.code}] = (r.low + r.high) / 2;
        bus.AddSwitch(kBusSwitch, qor::sim::i2c::Bus::SwitchKind::kNumber);
        fpga = bus.Add<Fpga>(kFpgaAddress, kFpgaBranch);
        // The hook holds a pointer to this model, as does the expander's reader below, so a copied
        // or moved BoardModel would leave both working on the original object.
        fpga->convert = [this] { Convert(); };
        expander = bus.Add<qor::sim::i2c::Expander16>(kCoolerExpander, kExpanderBranch);
        // The answer is looked up at each read, not captured here, so a test can change
        // expanderAnswer after construction.
        expander->reader = [this](uint16_t) { return expanderAnswer; };
    }
    HRESULT BusWrite(uint8_t address, const uint8_t* d, uint8_t n) override {
        return bus.Write(address, d, n) ? S_OK : E_FAIL;
    }
    HRESULT BusRead(uint8_t address, uint8_t* b, uint8_t n) override {
        return bus.Read(address, b, n) ? S_OK : E_FAIL;
    }
    bool PrepareEventInfo(long, long) override { return true; }
    HRESULT SendStatus(const std::string& text, long token) override {
        lines.push_back({text, token});
        return S_OK;
    }
    HRESULT SendCompletion(const std::string& text, long token) override {
        lines.push_back({text, token});
        return S_OK;
    }
    // Variables other than the shutter flag come back as an empty variant, while the flag is a
    // real VT_BOOL in either state.
    CComVariant ReadVariable(Variable v) override {
        if (v != Variable::kSkipShutterSupplyTests) return CComVariant();
        CComVariant b;
        b.vt = VT_BOOL;
        b.boolVal = skipShutterSupply ? VARIANT_TRUE : VARIANT_FALSE;
        return b;
    }
    // Turns the selected rail's voltage into a signed 16-bit count. Register 13 gives the source;
    // source 1 takes its code from register 5, any other source from the expander's latch. With
    // source 1, code 0xBF and 23.2028 V, dividing by 3.36029085e-3 rounds to 6905 = 0x1AF9, so
    // register 9 gets 0xF9 and register 10 gets 0x1A.
    void Convert() {
        uint8_t* regs = fpga->regs;
        const int source = regs[13];
        const int code = source == 1 ? regs[5] : expander->latch;
        const double factor = FactorOf(source, code);
        auto it = volts.find({source, code});
        // A source and code pair without an entry converts as 0 V and reports no error.
        const double v = it == volts.end() ? 0 : it->second;
        // The count must fit int16_t. At 305.1851e-6 V per count that allows about 10 V either
        // way.
        const auto counts = static_cast<int16_t>(std::lround(v / factor));
        regs[9] = static_cast<uint8_t>(counts & 0xFF);
        // Negative counts are stored in two's complement: -2 is 0xFFFE, giving 0xFE in register 9
        // and 0xFF here.
        regs[10] = static_cast<uint8_t>((static_cast<uint16_t>(counts) >> 8) & 0xFF);
    }
    // Gives the volts per count of a rail. Source 1 is looked up by its whole code, other sources
    // only by the top four bits of the 16-bit word, so 0xD123 and 0xD000 share the factor of case
    // 13.
    static double FactorOf(int source, int code) {
        if (source == 1) {
            switch (code) {
            case 0x04:
            case 0x05:
            case 0x0D:
            case 0x0E:
            case 0x5F:
            case 0x0F:
            case 0x8F:
            case 0x9F:
            case 0xAF:
                return 305.1851e-6;
            case 0xBF:
                return 3.36029085e-3;
            case 0x06:
            case 0x07:
            case 0x1F:
            case 0x2F:
            case 0xCF:
            case 0xDF:
                return 1.5283252e-3;
            case 0x4F:
                return 915.527e-6;
            }
            // An unlisted code falls back to one volt per count, which rounds the rail to whole
            // volts.
            return 1;
        }
        switch ((code >> 12) & 0xF) {
        case 13:
            return 305.1851e-6;
        case 14:
            return 0.003823779;
        case 12:
            return 0.000313768;
        case 15:
            return 0.001006729;
        case 10:
            return 0.004206023;
        }
        return 1;
    }

    const std::vector<uint8_t>& reg4History() const { return fpga->reg4History; }
    qor::sim::i2c::Bus bus;
    std::shared_ptr<Fpga> fpga;
    std::shared_ptr<qor::sim::i2c::Expander16> expander;
    // The golden run masks this with 0xF0 and expects 0x50, so only the upper nibble decides the
    // step.
    uint8_t expanderAnswer = 0x5F;
    bool skipShutterSupply = true;
    std::map<std::pair<int, int>, double> volts;
    std::vector<std::pair<std::string, long>> lines;
};

class PowerUp : public ::testing::Test {
protected:
    // Each call makes a new suite but keeps the fixture's model, so registers, latch, transcript
    // and register 4 history carry over into a second run.
    long Run() {
        auto suite = MakePowerUpSuite();
        suite->Bind(5, 1, &model);
        return suite->Run();
    }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test whose result adds 0 or 1.
        for (const auto& l : model.lines)
            n += l.first.rfind(prefix, 0) == 0;
        return n;
    }
    qor::os::ManualClock clock;
    // Declared after clock so that it is destroyed first, while the clock it refers to still
    // exists.
    qor::os::ScopedClock scoped{clock};
    BoardModel model;
};

TEST_F(PowerUp, GoldenTranscript) {
    EXPECT_EQ(Run(), 1);
    const auto& l = model.lines;
    // In order: header, 32 FPGA rows, header, expander row, header, 17 rails, completion. That
    // makes 54 lines and fixes the indexes used below: headers at 0, 33 and 35, rails from 36.
    ASSERT_EQ(l.size(), 1u + 32 + 1 + 1 + 1 + 17 + 1);
    EXPECT_EQ(l[0].first, "\t<FPGA I2C>");
    EXPECT_EQ(l[1].first,
              " FPGA_OUTPUT_P2 Read 0x2 Expecting 0x2  \tFPGA_OUTPUT_P2={ReadVal:0x2;ExpectedVal:0x2}");
    EXPECT_EQ(l[5].first,
              " FPGA_OUTPUT_P2 Read 0x1 Expecting 0x1  \tFPGA_OUTPUT_P2={ReadVal:0x1;ExpectedVal:0x1}");
    EXPECT_EQ(Count(" FPGA_OUTPUT_P2 Read"), 32u);
    EXPECT_EQ(l[33].first, "\t<TEBoard I2C>");
    EXPECT_EQ(l[34].first, " COOLER1 IO Exp Read 0x5f Mask 0xf0 Expecting 0x50  \tCOOLER1 IO "
                           "Exp={ReadVal:0x5f;Mask:0xf0;ExpVal:0x50}");
    EXPECT_EQ(l[35].first, "\t<Voltages Test>");
    EXPECT_EQ(l[38].first.substr(0, 30), " TestFixture Plus 25 (V) 24.20");
    EXPECT_EQ(Count(" TE Board 52 Volt"), 0u);
    EXPECT_EQ(l.back(),
              (std::pair<std::string, long>(
                  "Passed \t DURATION={TIME(Sec):" + std::to_string(clock.Milliseconds() / 1000) + "}", 1)));
    EXPECT_GT(clock.Milliseconds(), 1000u); // the paced reads moved the injected clock
    // Register 4: 0 at the start, 4 to power the board, the walking bit, 1 after it, 0 at the end.
    ASSERT_GE(model.reg4History().size(), 4u);
    EXPECT_EQ(model.reg4History()[0], 0);
    EXPECT_EQ(model.reg4History()[1], 4);
    // The ASSERT_GE above stops the test on a short history, so this subtraction cannot wrap
    // around.
    EXPECT_EQ(model.reg4History()[model.reg4History().size() - 2], 1);
    EXPECT_EQ(model.reg4History().back(), 0);
}

TEST_F(PowerUp, WithoutTheSkipFlagThe52VoltRowIsEleventh) {
    model.skipShutterSupply = false;
    EXPECT_EQ(Run(), 1);
    std::vector<std::string> rows;
    // The "={RO:" part appears in voltage rows but not in headers, FPGA rows, the expander row or
    // the completion, so rows holds just the rails.
    for (const auto& l : model.lines)
        if (l.first.find("={RO:") != std::string::npos) rows.push_back(l.first);
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows[10].rfind(" TE Board 52 Volt Supply Output (V)", 0), 0u);
}

TEST_F(PowerUp, DroopingRailFailsItsRowAndEndsTheSuite) {
    struct Case {
        double volts;
        bool passes;
    } cases[] = {{23.2028, true}, {23.19, false}};
    // Both cases share one model, so the transcript and the history are cleared before each run;
    // otherwise Count would include rows of the earlier case.
    for (const auto& c : cases) {
        model.lines.clear();
        model.fpga->reg4History.clear();
        // The two voltages are four counts apart: 23.2028 V converts to 6905 counts and 23.19 V to
        // 6901, about 23.1894 V. The row's lower limit lies between them.
        model.volts[{1, 0xBF}] = c.volts;
        EXPECT_EQ(Run(), c.passes ? 1 : 0) << c.volts;
        // This row is absent after the failure, which shows that the suite stops at the bad rail.
        EXPECT_EQ(Count(" TestFixture PLUS 5 ANALOG"), c.passes ? 1u : 0u);
        EXPECT_EQ(model.lines.back().second, c.passes ? 1 : 0);
        EXPECT_EQ(model.lines.back().first.rfind(c.passes ? "Passed" : "Failed", 0), 0u);
        // Register 4 must end at 0 after a failed run as well as after a passed one.
        EXPECT_EQ(model.reg4History().back(), 0);
    }
}

TEST_F(PowerUp, FpgaMismatchFailsAtOnce) {
    // An expander that answers the wrong upper nibble fails the second step; the rails are never read.
    model.expanderAnswer = 0x3F;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Count("\t<Voltages Test>"), 0u);
    EXPECT_EQ(model.lines.back().first.rfind("Failed", 0), 0u);
    EXPECT_EQ(model.reg4History().back(), 0);
}

} // namespace

namespace {

// The LM75 on branch 6 answers its two temperature bytes from a script.
class Lm75Model : public TEBoardHost {
public:
    // The last single byte sent to the bus switch becomes the current branch; other writes succeed
    // and are ignored.
    HRESULT BusWrite(uint8_t address, const uint8_t* d, uint8_t n) override {
        if (address == kBusSwitch && n == 1) branch = d[0];
        return S_OK;
    }
    HRESULT BusRead(uint8_t address, uint8_t* b, uint8_t n) override {
        // A read fails unless the switch was first set to the expander's branch, so a suite that
        // skips the selection gets no temperature.
        if (address != kLm75Address || branch != kExpanderBranch || n != 2) return E_FAIL;
        // An exhausted script has to fail, because two zero bytes would be a valid reading of 0.0
        // C.
        if (replies.empty()) return 0x800705B4; // silent
        b[0] = replies.front().first;
        b[1] = replies.front().second;
        replies.erase(replies.begin());
        return S_OK;
    }
    bool PrepareEventInfo(long, long) override { return true; }
    HRESULT SendStatus(const std::string& text, long token) override {
        lines.push_back({text, token});
        return S_OK;
    }
    HRESULT SendCompletion(const std::string& text, long token) override {
        lines.push_back({text, token});
        return S_OK;
    }
    uint8_t branch = 0;
    std::vector<std::pair<uint8_t, uint8_t>> replies;
    std::vector<std::pair<std::string, long>> lines;
};

// The two bytes form a signed value with the high byte in whole degrees: 0x19, 0x80 is 25 + 0.5,
// and 0xFF, 0x80 is -1 + 0.5. Halves are exact in binary, so plain equality is enough.
TEST(Lm75, TemperatureRegister) {
    EXPECT_EQ(Lm75Celsius(0x19, 0x80), 25.5);
    EXPECT_EQ(Lm75Celsius(0xFF, 0x80), -0.5);
    EXPECT_EQ(Lm75Celsius(0x00, 0x00), 0.0);
    EXPECT_EQ(Lm75Celsius(0xC9, 0x00), -55.0);
}

TEST(Lm75, AverageStrictlyInsideItsLimits) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    struct Case {
        uint8_t msb, lsb;
        size_t answered; // replies after the discarded first one
        long result;
        const char* average;
    } cases[] = {
        {0x19, 0x80, 5, 1,
         " Average Temperature (C) 25.500  \tAverage Temperature (C)={RO:25.500;LO:18.000;HI:33.000}"},
        {0x12, 0x00, 5, 0,
         " Average Temperature (C) 18.000  \tAverage Temperature (C)={RO:18.000;LO:18.000;HI:33.000}"},
        {0x21, 0x00, 5, 0,
         " Average Temperature (C) 33.000  \tAverage Temperature (C)={RO:33.000;LO:18.000;HI:33.000}"},
        {0x19, 0x80, 3, 0,
         " Average Temperature (C) nan  \tAverage Temperature (C)={RO:nan;LO:18.000;HI:33.000}"}};
    for (const auto& c : cases) {
        Lm75Model model;
        // All replies in a case are equal, so the average equals the reading. The extra one feeds
        // the discarded first read; with answered = 3 the script holds four replies and runs dry
        // before the five readings are done, which must give nan and a failure.
        model.replies.assign(c.answered + 1, {c.msb, c.lsb});
        auto suite = MakeLm75Suite();
        suite->Bind(5, 6, &model);
        EXPECT_EQ(suite->Run(), c.result) << c.average;
        // Header, five readings, average and completion: the five reading lines appear even when
        // some reads get no answer.
        ASSERT_EQ(model.lines.size(), 1u + 5 + 1 + 1);
        EXPECT_EQ(model.lines[0].first, "\t<Temperature RO>");
        EXPECT_EQ(model.lines[6].first, c.average);
        EXPECT_EQ(model.lines[7].second, c.result);
    }
}

} // namespace

namespace {

// Green LED lines at 3.0 V, red at 0.2 V whatever the forced temperature: "Coolers Disabled"
// passes, "Cooler 1:2 Stage" fails at its third row (green expected off at 25 C).
TEST(FrontPanelLed, StagesForceTheHeatSinkAndStopAtTheFirstWrongLed) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    BoardModel model;
    // At 305.1851e-6 V per count, 3.0 V becomes 9830 counts, about 2.99997 V, which still prints
    // as 3.000.
    for (int code : {0x04, 0x0D})
        model.volts[{1, code}] = 3.0;
    for (int code : {0x05, 0x0E})
        model.volts[{1, code}] = 0.2;
    auto suite = MakeFrontPanelLedSuite();
    suite->Bind(5, 4, &model);
    EXPECT_EQ(suite->Run(), 0);
    std::vector<std::string> texts;
    for (const auto& l : model.lines)
        texts.push_back(l.first);
    // Built after Run because the last entry takes the elapsed seconds from the clock the suite
    // has moved.
    const std::vector<std::string> expected = {
        "\t<Coolers Disabled>",
        "COOLER1 IO Exp: 65535  \tCOOLER1 IO Exp={SET_VAL:0xffff}",
        " TE_GREEN_LED_COOLER1_NOT 3.000  \tTE_GREEN_LED_COOLER1_NOT={RO:3.000;LO:1.200;HI:5.500}",
        " TE_RED_LED_COOLER1_NOT 0.200  \tTE_RED_LED_COOLER1_NOT={RO:0.200;LO:0.000;HI:0.850}",
        " TE_GREEN_LED_COOLER2_NOT 3.000  \tTE_GREEN_LED_COOLER2_NOT={RO:3.000;LO:1.200;HI:5.500}",
        " TE_RED_LED_COOLER2_NOT 0.200  \tTE_RED_LED_COOLER2_NOT={RO:0.200;LO:0.000;HI:0.850}",
        "\t<Cooler 1:2 Stage>",
        "COOLER1 IO Exp: 65530  \tCOOLER1 IO Exp={SET_VAL:0xfffa}",
        "Force DAC HeatSink Temperature (C): -200.000  \tForce DAC HeatSink Temperature "
        "(C)={SET_VAL:-200.000}",
        " TE_GREEN_LED_COOLER1_NOT 3.000  \tTE_GREEN_LED_COOLER1_NOT={RO:3.000;LO:1.200;HI:5.500}",
        "Force DAC HeatSink Temperature (C): -200.000  \tForce DAC HeatSink Temperature "
        "(C)={SET_VAL:-200.000}",
        " TE_RED_LED_COOLER1_NOT 0.200  \tTE_RED_LED_COOLER1_NOT={RO:0.200;LO:0.000;HI:0.850}",
        "Force DAC HeatSink Temperature (C): 25.000  \tForce DAC HeatSink Temperature (C)={SET_VAL:25.000}",
        " TE_GREEN_LED_COOLER1_NOT 3.000  \tTE_GREEN_LED_COOLER1_NOT={RO:3.000;LO:0.000;HI:0.850}",
        "Failed \t DURATION={TIME(Sec):" + std::to_string(clock.Milliseconds() / 1000) + "}"};
    // Comparing the whole list also proves that nothing but the completion follows the first wrong
    // LED.
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(model.fpga->regs[2], 1);         // the 2-stage port of cooler 1
    EXPECT_EQ(model.reg4History().front(), 0); // prepared
    EXPECT_EQ(model.reg4History()[1], 22);     // LEDs powered
    EXPECT_EQ(model.reg4History().back(), 0);  // released
    // The last value in the transcript is 0xFFFA, so the release happens after the failure and
    // without a line of its own.
    EXPECT_EQ(model.expander->latch, 0xFFFF);  // the expander released by the suite
}

} // namespace
