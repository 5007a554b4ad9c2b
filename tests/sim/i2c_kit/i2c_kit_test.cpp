// The simulator kit's parts: both ADS7828 conventions, the bus switches, the faults, and the
// register files of the LM75, LM80 and parameter store.
#include <gtest/gtest.h>

#include <qor/os/clock.h>

#include "i2c_kit.h"

using namespace qor::sim::i2c;

namespace {

// The two command forms the fixture programs send for channel `ch`.
uint8_t LinearCommand(int ch) {
    return static_cast<uint8_t>(0x81 | ch << 4);
}
// Inverse of the rotation in Channel: the channel's lowest bit becomes the code's top bit. Channel
// 1 gives code 4, 0x8C + 0x40 = 0xCC; channel 2 gives code 1, 0x9C.
uint8_t DatasheetCommand(int ch) {
    return static_cast<uint8_t>(0x8C + 16 * ((ch & 1) * 4 + ((ch & 6) >> 1)));
}

// Each channel holds different counts, so a command decoded to a wrong channel shows up as a wrong
// value.
TEST(I2CKit, Ads7828ConvertsTheChannelOfEitherConvention) {
    for (auto convention : {Ads7828::Convention::kLinear, Ads7828::Convention::kDatasheet}) {
        Bus bus;
        auto adc = bus.Add<Ads7828>(0x48, kRoot, convention);
        for (int ch = 0; ch < 8; ++ch)
            adc->counts[ch] = static_cast<uint16_t>(0x101 * (ch + 1)); // 0x101, 0x202 ... 0x808
        for (int ch = 0; ch < 8; ++ch) {
            const uint8_t command =
                convention == Ads7828::Convention::kLinear ? LinearCommand(ch) : DatasheetCommand(ch);
            uint8_t reply[2] = {};
            ASSERT_TRUE(bus.Write(0x48, &command, 1));
            ASSERT_TRUE(bus.Read(0x48, reply, 2));
            EXPECT_EQ(reply[0] << 8 | reply[1], 0x101 * (ch + 1)) << "channel " << ch;
        }
    }
    // The two forms differ: the data sheet's code 1 is channel 2.
    EXPECT_EQ(Ads7828::Channel(0x9C, Ads7828::Convention::kDatasheet), 2);
    // Fixed numbers check the mapping apart from the loop, where an error shared by the command
    // helper and Channel would cancel out.
    EXPECT_EQ(Ads7828::Channel(0x91, Ads7828::Convention::kLinear), 1);
    EXPECT_EQ(DatasheetCommand(1), 0xCC);
}

// The same address is used on branches 1 and 5, so the histories show which DAC a selection
// reached. Each case takes a fresh bus, as the selection outlasts a transfer.
TEST(I2CKit, SwitchesSelectTheirBranch) {
    struct Case {
        Bus::SwitchKind kind;
        uint8_t select;
        int branch;
    } cases[] = {{Bus::SwitchKind::kNumber, 5, 5},
                 {Bus::SwitchKind::kPca9544, 0x05, 1},
                 {Bus::SwitchKind::kPca9544, 0x01, kRoot}};
    for (const auto& c : cases) {
        Bus bus;
        bus.AddSwitch(0x71, c.kind);
        auto on1 = bus.Add<Dac12>(0x0C, 1);
        auto on5 = bus.Add<Dac12>(0x0C, 5);
        const uint8_t code[2] = {0x0B, 0x96};
        EXPECT_FALSE(bus.Write(0x0C, code, 2)) << "no branch before the switch is set";
        ASSERT_TRUE(bus.Write(0x71, &c.select, 1));
        EXPECT_EQ(bus.Branch(), c.branch);
        // Select 0x01 lacks the enable bit, so the branch stays kRoot, where no DAC sits, and the
        // write is refused.
        EXPECT_EQ(bus.Write(0x0C, code, 2), c.branch != kRoot);
        EXPECT_EQ(on5->history, c.branch == 5 ? std::vector<uint16_t>{0x0B96} : std::vector<uint16_t>{});
        EXPECT_EQ(on1->history, c.branch == 1 ? std::vector<uint16_t>{0x0B96} : std::vector<uint16_t>{});
        const auto t = bus.Transfers();
        // The refused first write is recorded too: index 0 is that one, 1 the switch write and 2
        // the write under test.
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[2].branch, c.branch);
        EXPECT_EQ(t[2].bytes, (std::vector<uint8_t>{0x0B, 0x96}));
    }
}

TEST(I2CKit, FaultsPerAddress) {
    qor::os::ManualClock clock;
    // Installed before any transfer, so that the wait of kLate moves the manual clock by 250 ms
    // instead of holding up the test.
    qor::os::ScopedClock scoped(clock);
    struct Case {
        Fault fault;
        bool answered;
        std::vector<uint8_t> delivered;
        uint64_t waitedMs;
    } cases[] = {{Fault::kNone, true, {0x0A, 0xBC}, 0},
                 {Fault::kSilent, false, {}, 0},
                 {Fault::kLate, true, {0x0A, 0xBC}, 250},
                 {Fault::kDropped, false, {0x0A}, 0}};
    for (const auto& c : cases) {
        Bus bus;
        auto adc = bus.Add<Ads7828>(0x48, kRoot, Ads7828::Convention::kLinear);
        adc->counts[3] = 0x0ABC;
        const uint8_t command = LinearCommand(3);
        // Channel 3 is selected before the fault is set; under kSilent or kDropped this write
        // would fail. The 250 passed below matters only to kLate.
        ASSERT_TRUE(bus.Write(0x48, &command, 1));
        bus.SetFault(0x48, c.fault, 250);
        const uint64_t before = clock.Milliseconds();
        uint8_t reply[2] = {};
        EXPECT_EQ(bus.Read(0x48, reply, 2), c.answered);
        EXPECT_EQ(clock.Milliseconds() - before, c.waitedMs);
        const auto t = bus.Transfers().back();
        EXPECT_EQ(t.answered, c.answered);
        EXPECT_EQ(t.bytes, c.delivered);
    }
    // Garbage: answered, but the bytes are not the device's, and a write changes nothing.
    Bus bus;
    auto dac = bus.Add<Dac12>(0x0D, kRoot);
    auto store = bus.Add<ParameterStore>(0x50, kRoot, 16);
    bus.SetFault(0x0D, Fault::kGarbage);
    bus.SetFault(0x50, Fault::kGarbage);
    const uint8_t code[2] = {0x01, 0x23};
    EXPECT_TRUE(bus.Write(0x0D, code, 2));
    EXPECT_TRUE(dac->history.empty());
    uint8_t read[4] = {};
    EXPECT_TRUE(bus.Read(0x50, read, 4));
    // The store starts filled with 0xFF, so four bytes of 0xFF would be the device's own answer.
    // The noise has a fixed seed, so the outcome does not vary between runs.
    EXPECT_NE(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_FALSE(bus.Read(0x51, read, 1)) << "nobody at 0x51";
}

TEST(I2CKit, RegisterFiles) {
    Bus bus;
    auto lm75 = bus.Add<Lm75>(0x48, kRoot);
    auto lm80 = bus.Add<Lm80>(0x2B, kRoot);
    auto store = bus.Add<ParameterStore>(0x50, kRoot, 8);
    struct T {
        double celsius;
        uint8_t msb, lsb;
    } temps[] = {{25.5, 0x19, 0x80}, {-0.5, 0xFF, 0x80}, {-55, 0xC9, 0x00}, {20.5, 0x14, 0x80}};
    // No pointer is written first: the LM75 starts at register 0, the temperature. For -55 the
    // half degrees are -110, which shifted left by 7 is 0xC900.
    for (const auto& t : temps) {
        lm75->SetCelsius(t.celsius);
        uint8_t r[2] = {};
        ASSERT_TRUE(bus.Read(0x48, r, 2));
        EXPECT_EQ(r[0], t.msb) << t.celsius;
        EXPECT_EQ(r[1], t.lsb) << t.celsius;
    }
    // LM80: configuration written, a value register measured, read back from the pointer on.
    const uint8_t config[2] = {0x00, 0x01};
    ASSERT_TRUE(bus.Write(0x2B, config, 2));
    EXPECT_EQ(lm80->registers[0], 0x01);
    // The answer depends on the register, so the two values show that the read moved on: 0x21 ^
    // 0xF0 is 0xD1 and 0x22 ^ 0xF0 is 0xD2.
    lm80->measure = [](uint8_t reg) { return static_cast<uint8_t>(reg ^ 0xF0); };
    const uint8_t pointer = 0x21;
    uint8_t values[2] = {};
    ASSERT_TRUE(bus.Write(0x2B, &pointer, 1));
    ASSERT_TRUE(bus.Read(0x2B, values, 2));
    EXPECT_EQ(values[0], 0xD1);
    EXPECT_EQ(values[1], 0xD2);
    // Parameter store: a write across its end wraps; a read goes on from the address.
    const uint8_t write[5] = {0x00, 0x06, 0xA1, 0xB2, 0xC3};
    // Address 6 in a store of 8: the three bytes land at 6, 7 and 0.
    ASSERT_TRUE(bus.Write(0x50, write, 5));
    EXPECT_EQ(store->bytes, (std::vector<uint8_t>{0xC3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0xB2}));
    const uint8_t at[2] = {0x00, 0x07};
    uint8_t back[2] = {};
    ASSERT_TRUE(bus.Write(0x50, at, 2));
    // Starts at 7 and wraps to 0, giving 0xB2 and then 0xC3.
    ASSERT_TRUE(bus.Read(0x50, back, 2));
    EXPECT_EQ(back[0], 0xB2);
    EXPECT_EQ(back[1], 0xC3);
}

} // namespace
