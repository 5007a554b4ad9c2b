// The TE cooler/shutter board on its test fixture, as the fixture's two-wire bus sees it: the bus
// switch at 0x71, the fixture FPGA (0x24 on branch 5) with its register protocol and ADC, the two
// cooler I/O expanders (0x22, 0x23 on branch 6), the heater set-point DAC (0x0E on branch 6), the
// LM75 (0x48 on branch 6) and the four temperature-simulation DACs (0x0C-0x0F on branch 7).
// Behind them a small board model: heat-sink comparators with trips and hysteresis, imager cold
// and hot faults per cooler configuration (2-stage, 4-stage, LN), a heater loop that follows its
// set point after a delay, the over-current short, the shutter drive. Time comes from the process
// clock (a test injects a ManualClock). Every transfer is recorded; an address can be silent or
// answer garbage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace qor::sim {

class TEBoardSim {
public:
    // Trip temperatures (degrees C), delays and the other values the model answers with. Set them
    // before a run.
    struct Tuning {
        // Heat-sink comparator of each cooler: too cold below trip, back to normal at release.
        float hsColdTrip[2] = {-10, -4};
        float hsColdRelease[2] = {-3, 3};
        float hsHotTrip2Stage = 50, hsHotRelease2Stage = 44;
        float hsHotTrip4Stage = 62, hsHotRelease4Stage = 54;
        // Imager cold fault per configuration (0 2-stage, 1 4-stage, 2 LN) and hot fault.
        float imColdTrip[3] = {-41, -82, -165};
        float imColdRelease[3] = {-38, -80, -162};
        float imHotTrip = 53, imHotRelease = 48;
        // The heater loop: how long it takes to follow its set point, in milliseconds.
        uint64_t heaterOnDelayMs = 8000, heaterOffDelayMs = 25000;
        // The 4-stage TE voltage divider's series resistors (ohm).
        float r5 = 2.2f, r6 = 2.2f;
        uint8_t lm75[2] = {0x19, 0x80}; // 25.5 degrees C
    };

    struct Transfer {
        bool write;
        uint8_t branch;
        uint8_t address;
        std::vector<uint8_t> bytes;
    };

    TEBoardSim();

    // One bus transfer; false when no device answered (a silent address) or the length is wrong.
    bool Write(uint8_t address, const uint8_t* data, size_t length);
    bool Read(uint8_t address, uint8_t* data, size_t length);

    Tuning& Tune() { return m_tuning; }
    // A fixed voltage for a channel (source 0: expander word; source 1: multiplexer code), in place
    // of the model's (degrees C for the imager and heat-sink temperature channels); channels
    // neither set nor modelled read 0 V.
    void SetVolts(int source, int code, double volts);
    // The fixture's and the board's supplies (the rails a power-up check reads) at the healthy
    // board's voltages (Healthy()). SetVolts afterwards moves one of them.
    void SetNominalSupplies();
    // Readings spread by up to +-volts (degrees for the temperature channels), the same sequence
    // for the same seed; 0 (the default) reads the model's values exactly.
    void SetNoise(uint32_t seed, double volts);

    // One fixed channel of a healthy board: its nominal reading.
    struct Level {
        int source, code;
        double volts;
        bool supply; // a rail SetNominalSupplies sets (else the model answers it)
        const char* what;
    };
    // The healthy board: every fixed channel the tests read, the supplies among them, at values
    // that agree with each other (the +5 V rail at 0x5F is both the fixture's digital supply and
    // the coolers' +5 V, the relay outputs sit a few tens of millivolts above it).
    static const std::vector<Level>& Healthy();
    // The front-panel LED drive lines (active low) lit and dark.
    static constexpr double kLedLit = 0.25, kLedDark = 4.85;
    // An LED whose drive line no longer follows the board (open: always dark).
    void SetLedOpen(int code, bool open);
    void SetSilent(uint8_t address, bool silent);
    void SetGarbage(uint8_t address, bool garbage);
    void SetRecording(bool on);

    uint8_t Register(int reg) const;
    std::vector<uint8_t> Register4History() const;
    uint16_t ExpanderWord(int cooler) const;
    float HeatSink(int cooler) const;
    float Imager(int cooler) const;
    float SetPoint() const;
    std::vector<Transfer> Transfers() const;

private:
    enum class Hs { kOk, kCold, kHot };
    struct CoolerState {
        float heatSink = 25, imager = 25;
        Hs hs = Hs::kOk;
        bool imCold = false, imHot = false;
        bool loopOn = false;
        bool pending = false;
        uint64_t pendingSince = 0;
        uint16_t written = 0xFFFF; // last word written to the expander
    };

    uint8_t PortOf(int cooler) const { return m_regs[cooler == 0 ? 2 : 3]; }
    bool FourStage(int cooler) const { return cooler == 0 && (PortOf(0) & 0x04); }
    int ImagerMode(int cooler) const;
    void UpdateHeatSink(int cooler);
    void UpdateImager(int cooler);
    void Settle();
    double TeVolts(int cooler) const;
    double HeaterVolts(int cooler) const;
    double Volts(int source, int code) const;
    void Convert();
    uint8_t ExpanderByte(int cooler) const;
    uint8_t ReadRegister(int reg) const;

    mutable std::mutex m_mutex;
    Tuning m_tuning;
    uint8_t m_branch = 0;
    uint8_t m_regs[32] = {};
    int m_selected = 0;
    uint16_t m_muxWord = 0; // the board multiplexer word (cooler 1 expander)
    float m_setPoint = -273;
    CoolerState m_coolers[2];
    std::map<std::pair<int, int>, double> m_volts;
    double Led(int code) const;
    double Noise();

    std::set<uint8_t> m_silent, m_garbage;
    std::set<int> m_openLeds;
    uint32_t m_noiseState = 0;
    double m_noise = 0;
    bool m_recording = true;
    std::vector<Transfer> m_transfers;
    std::vector<uint8_t> m_reg4;
};

} // namespace qor::sim
