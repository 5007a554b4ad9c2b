// The Velloran test fixture's channel tables: which DAC and which ADS7828 channel carry which
// test signal or supply monitor, and the readout channels of the board under test. The bodies
// live in components/hardware/fixtures.
#pragma once

#include <cstddef>
#include <cstdint>

// A multiplexer on the fixture's I2C tree and the channel it opens (255: all off).
struct I2CMuxRoute {
    uint16_t mux;
    uint16_t channel;
};

struct FixtureChannelRecord {
    const I2CMuxRoute* readRoute;
    uint16_t adcAddress;
    double voltsPerCount;
    double nominal;
    double low;
    double high;
    const I2CMuxRoute* dacRoute; // null: a read-back channel only
    uint16_t dacAddress;
    char name[106];
};

struct ReadoutChannelRecord {
    uint16_t id; // board parameter id; 0 ends a table
    uint8_t kind;
    double nominal;
    double low;
    double high;
    char name[104];
};

// A readout channel of the compact CCD board: expected values with test table 1 and 2 loaded.
struct CompactReadoutChannelRecord {
    int16_t id; // board parameter; 0 ends a table
    int16_t state;
    uint8_t reserved[4];
    double nominal1, low1, high1;
    double nominal2, low2, high2;
    char name[104];
};
static_assert(sizeof(CompactReadoutChannelRecord) == 160);

// Statistics of one acquired frame.
struct FrameStatistics {
    double mean = 0;
    double deviation = 0; // sample standard deviation
    int32_t minimum = 0;
    int32_t maximum = 0;
};

// Mean, deviation, extremes and (when both arrays are given) the per-bit set/clear counts of
// bits 0-15 of `count` values, in one pass over the data; NaN statistics for no data.
void ComputeFrameStatistics(const int32_t* data, size_t count, FrameStatistics* stats, int32_t bitSet[16],
                            int32_t bitClear[16]);

namespace zqhw::fixture {

// 16 rows; the A/D channel of row n is n mod 8 of the converter at 0x4A.
extern const FixtureChannelRecord kTestSignalChannels[16];
// The pre-amplifier extender monitors: ADS7828 0x49 behind 0x76/2 and 0x4A behind 0x76/3.
extern const FixtureChannelRecord kPreAmpExtenderMonitorsA[8];
extern const FixtureChannelRecord kPreAmpExtenderMonitorsB[8];
// The fixture supply monitors (ADS7828 0x48), and the +24 V current record after them.
extern const FixtureChannelRecord kFixtureMonitors[8];
extern const FixtureChannelRecord kFixture24VCurrent;
// The readout channels 100-107, ended by id 0.
extern const ReadoutChannelRecord kReadoutChannels[9];
// The compact board's readout channels 117-148 (146 twice: reference on, then off), ended by id 0.
extern const CompactReadoutChannelRecord kCompactReadoutChannels[35];

// Board parameters the measurement helpers use.
enum BoardParameter : uint16_t {
    kRoAdcIn = 103,
    kRoAgnd = 104,
    kRoCondAuxIn = 107,
    kAdcCoarse = 108,
    kAdcFine = 109,
    kSelector112 = 112,
    kPab2xOffset = 152,
    kOctalDacFirst = 153,
    kOctalDacLast = 160,
    kRoPab2xAmp = 163,
    kRoPga = 164,
    kRoDiffAmp = 166,
    kRoIo = 167,
    kReferenceEnable = 177,
    kSelector178 = 178,
    kOffsetServoDac = 204,
};

} // namespace zqhw::fixture

// A control line of the fixture's 16-bit supply expander (0x21 behind 0x74 channel 1): the line
// is on while its bit is 0. Rows of the supply tables, -1 for none.
struct FixtureControlLine {
    uint8_t mux;
    uint8_t channel;
    uint8_t expander;
    int8_t voltageRow;
    int8_t currentRow;
    const char* name;
};

namespace zqhw::fixture {

// The 16 control lines by expander bit.
extern const FixtureControlLine kFixtureControlLines[16];
// The test supplies: voltages at ADS7828 0x49, currents at 0x48 (row = converter channel).
extern const FixtureChannelRecord kFixtureSupplyVoltages[8];
extern const FixtureChannelRecord kFixtureSupplyCurrents[8];
// Amperes added to a current reading, by fixture number 1-4 and current row.
extern const double kCurrentOffsets[4][8];
// The pre-amplifier board's readout channels (the kind byte 0 marks a row the B.I.T. test
// skips), ended by id 0.
extern const ReadoutChannelRecord kPreAmpReadoutChannels[18];

} // namespace zqhw::fixture
