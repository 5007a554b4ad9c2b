// The TE board model behind the fixture's two-wire bus.
#include "te_board_sim.h"

#include <qor/os/clock.h>

#include <algorithm>
#include <cmath>

namespace qor::sim {

namespace {

// Bus addresses, which mean something only together with the selected branch: the FPGA answers on
// branch 5, the expanders, set-point DAC and LM75 on branch 6. 0x0E is the set-point DAC on branch
// 6 but the imager DAC of the second cooler on branch 7. Echo and switch accept writes on whatever
// branch is selected.
enum : uint8_t {
    kEcho = 0x40,
    kSwitch = 0x71,
    kFpga = 0x24,
    kExpander1 = 0x22,
    kExpander2 = 0x23,
    kSetPointDac = 0x0E,
    kLm75 = 0x48,
};

// Volts (or degrees) per ADC count of the fixture multiplexer inputs.
double FixtureFactor(int code) {
    // Has to match the scale by which the reader turns counts back into volts. For example 24.2 V
    // on 0xBF gives 24.2 / 0.00336029085, rounded to 7202 counts. The default puts 10 V at 32767
    // counts.
    switch (code) {
    case 0x00:
    case 0x03:
    case 0x0C:
    case 0x4F:
        return 915.527e-6;
    case 0x06:
    case 0x07:
    case 0x1F:
    case 0x2F:
    case 0xCF:
    case 0xDF:
        return 1.5283252e-3;
    case 0x09:
        return 610.3515e-6;
    case 0x3F:
    case 0x7F:
        return 2.148438e-3;
    case 0x6F:
        return 3.35693358e-3;
    case 0xBF:
        return 3.36029085e-3;
    default:
        return 305.1851e-6;
    }
}

// Volts per count of the board multiplexer inputs (by the word's top four bits).
double BoardFactor(int key) {
    // Keys 2, 3, 7 and 8 have no entry because they are the temperature channels, which Convert
    // scales itself for source 0.
    switch (key) {
    case 0:
    case 1:
    case 4:
    case 9:
        return 0.001091609;
    case 5:
    case 6:
        return 0.000664083;
    case 10:
        return 0.004206023;
    case 11:
        return 0.002640996;
    case 12:
        return 0.000313768;
    case 13:
        return 305.1851e-6;
    case 14:
        return 0.003823779;
    case 15:
        return 0.001006729;
    default:
        return 1;
    }
}

// Clamps before the cast, since converting an out-of-range double to int16_t is undefined. At
// 305.1851e-6 V per count, 15 V would be about 49150 and is held at 32767.
int16_t Counts(double value, double factor) {
    const double c = std::round(value / factor);
    return static_cast<int16_t>(std::clamp(c, -32768.0, 32767.0));
}

// Twelve bits, high part first; the upper four bits of the first byte are ignored. Bytes 0x09 0xB3
// give 0x9B3 = 2483.
int DacCode(const uint8_t* d) {
    return (d[0] & 0x0F) << 8 | d[1];
}

} // namespace

TEBoardSim::TEBoardSim() = default;

// Entries flagged true are the supplies that SetNominalSupplies turns into set voltages. Those
// flagged false belong to the model and are what Volts falls back on without any set-up.
const std::vector<TEBoardSim::Level>& TEBoardSim::Healthy() {
    static const std::vector<Level> levels = {
        // The supplies of fixture (source 1) and board (source 0).
        {1, 0x5F, 5.1, true, "+5 V digital, the coolers' +5 V"},
        {1, 0xAF, 0.96, true, "15 V monitor"},
        {1, 0xBF, 24.2, true, "+25 V"},
        {1, 0x0F, 5.0, true, "+5 V analog"},
        {1, 0x8F, 3.3, true, "+3.3 V digital"},
        {1, 0x9F, 2.5, true, "2.5 V reference"},
        {0, 0xDBFF, 0.85, true, "board 15 V monitor"},
        {0, 0xEBFF, 24.2, true, "board +25 V"},
        {0, 0xCBFF, 2.49, true, "board 2.5 V reference"},
        {0, 0xFBFF, 9.0, true, "shutter hold regulator"},
        {0, 0xABFF, 50.0, true, "52 V supply output"},
        {1, 0x06, 23.85, true, "cooler 1 fan +"},
        {1, 0x07, 0.0, true, "cooler 1 fan return"},
        {1, 0x1F, 23.85, true, "cooler 2 fan +"},
        {1, 0x2F, 0.0, true, "cooler 2 fan return"},
        {1, 0x4F, 23.85, true, "case fan"},
        {1, 0xCF, 15.0, true, "cooler 1 sense supply"},
        {1, 0xDF, 15.0, true, "cooler 2 sense supply"},
        // The cooler drive path (2-stage): TE supply at the relay and the relay output with the
        // cooler on, a few tens of millivolts above the +5 V rail.
        {0, 0x0BFF, 5.1, false, "cooler 1 TE supply at the relay"},
        {0, 0x5BFF, 5.1, false, "cooler 2 TE supply at the relay"},
        {0, 0x0AFF, 5.12, false, "cooler 1 relay output, on"},
        {0, 0x5AFF, 5.12, false, "cooler 2 relay output, on"},
        // The shutter supply and its charge.
        {0, 0xAAFF, 50.0, false, "shutter power"},
        {0, 0xBAFF, 48.0, false, "shutter charge"},
    };
    return levels;
}

// SetVolts takes the mutex for each entry, so this must not be called with m_mutex held.
// Afterwards these values win over the model like any other voltage set by a test.
void TEBoardSim::SetNominalSupplies() {
    for (const auto& l : Healthy())
        if (l.supply) SetVolts(l.source, l.code, l.volts);
}

void TEBoardSim::SetNoise(uint32_t seed, double volts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The same seed repeats the same noise. A state of zero would stay zero in the xorshift, hence
    // the replacement by 1. An amplitude that is not finite or not positive turns noise off, and
    // larger ones are capped at 1.
    m_noiseState = seed * 2654435761u + 0x9E3779B9u;
    if (!m_noiseState) m_noiseState = 1;
    m_noise = std::isfinite(volts) && volts > 0 ? std::min(volts, 1.0) : 0;
}

void TEBoardSim::SetLedOpen(int code, bool open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (open)
        m_openLeds.insert(code);
    else
        m_openLeds.erase(code);
}

// Uniform in [-m_noise, m_noise] (xorshift32).
double TEBoardSim::Noise() {
    // Without noise the state is left alone, so the sequence starts at the seed whenever noise is
    // used. Changes m_noiseState, so the caller must hold the mutex.
    if (m_noise == 0) return 0;
    uint32_t x = m_noiseState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_noiseState = x;
    return (static_cast<double>(x) / 4294967295.0 * 2 - 1) * m_noise;
}

// The front-panel LEDs (active-low drive lines 0x04/0x05 cooler 1 green/red, 0x0D/0x0E cooler 2):
// all dark while the LED enable (register 4 bit 4) is off; otherwise green lit while the cooler
// is enabled on its expander (bit 8 of the word low) and its heat sink is in order, red lit
// otherwise.
double TEBoardSim::Led(int code) const {
    if (m_openLeds.count(code) || !(m_regs[4] & 0x10)) return kLedDark;
    const int cooler = code == 0x04 || code == 0x05 ? 0 : 1;
    const CoolerState& c = m_coolers[cooler];
    // Green and red are opposites: with green due, 0x04 reads lit and 0x05 dark, and a tripped
    // heat sink swaps them.
    const bool green = !(c.written & 0x0100) && c.hs == Hs::kOk;
    const bool isGreen = code == 0x04 || code == 0x0D;
    return isGreen == green ? kLedLit : kLedDark;
}

// For the temperature channels of source 0 the value is taken as degrees C, not volts.
void TEBoardSim::SetVolts(int source, int code, double volts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volts[{source, code}] = volts;
}

void TEBoardSim::SetSilent(uint8_t address, bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (silent)
        m_silent.insert(address);
    else
        m_silent.erase(address);
}

// Affects reads only; writes to the address still take effect.
void TEBoardSim::SetGarbage(uint8_t address, bool garbage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (garbage)
        m_garbage.insert(address);
    else
        m_garbage.erase(address);
}

void TEBoardSim::SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
}

// Gives the stored byte, which for registers 6 and 7 is not what the bus reads, since ReadRegister
// computes those.
uint8_t TEBoardSim::Register(int reg) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_regs[reg & 0x1F];
}

std::vector<uint8_t> TEBoardSim::Register4History() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reg4;
}

uint16_t TEBoardSim::ExpanderWord(int cooler) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_coolers[cooler & 1].written;
}

float TEBoardSim::HeatSink(int cooler) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_coolers[cooler & 1].heatSink;
}

float TEBoardSim::Imager(int cooler) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_coolers[cooler & 1].imager;
}

float TEBoardSim::SetPoint() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setPoint;
}

std::vector<TEBoardSim::Transfer> TEBoardSim::Transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

// Index into the imager trip tables: 2 for the LN set-up, 1 for the 4-stage relay, 0 for neither.
// The LN bit wins when both are set.
int TEBoardSim::ImagerMode(int cooler) const {
    const uint8_t port = PortOf(cooler);
    if (port & 0x08) return 2;
    if (port & 0x04) return 1;
    return 0;
}

// A comparator with hysteresis: a trip holds until the temperature passes the release point.
// Releases come before trips, so one large step can go straight from cold to hot. It runs only
// when a heat-sink temperature is written, so changing the stage type does not re-evaluate the
// state by itself.
void TEBoardSim::UpdateHeatSink(int cooler) {
    CoolerState& c = m_coolers[cooler];
    const bool four = FourStage(cooler);
    const float hotTrip = four ? m_tuning.hsHotTrip4Stage : m_tuning.hsHotTrip2Stage;
    const float hotRelease = four ? m_tuning.hsHotRelease4Stage : m_tuning.hsHotRelease2Stage;
    const float t = c.heatSink;
    if (c.hs == Hs::kCold && t >= m_tuning.hsColdRelease[cooler]) c.hs = Hs::kOk;
    if (c.hs == Hs::kHot && t <= hotRelease) c.hs = Hs::kOk;
    if (c.hs == Hs::kOk) {
        if (t <= m_tuning.hsColdTrip[cooler])
            c.hs = Hs::kCold;
        else if (t >= hotTrip)
            c.hs = Hs::kHot;
    }
}

// Cold and hot are separate latches, each kept until its own release point is reached. Only the
// cold thresholds depend on the mode.
void TEBoardSim::UpdateImager(int cooler) {
    CoolerState& c = m_coolers[cooler];
    const int mode = ImagerMode(cooler);
    const float t = c.imager;
    if (c.imCold && t >= m_tuning.imColdRelease[mode]) c.imCold = false;
    if (!c.imCold && t <= m_tuning.imColdTrip[mode]) c.imCold = true;
    if (c.imHot && t <= m_tuning.imHotRelease) c.imHot = false;
    if (!c.imHot && t >= m_tuning.imHotTrip) c.imHot = true;
}

// The heater loops follow their demand (imager below the set point) after their delay.
void TEBoardSim::Settle() {
    // There is no timer: the loops catch up whenever a bus transfer calls this. A change of demand
    // has to last the whole delay, and one that reverts earlier drops the pending switch. With a
    // delay of 500 ms, a change first seen at 1000 takes effect at the first call from 1500 on;
    // with a delay of 0 it does so at once.
    const uint64_t now = qor::os::MonotonicMilliseconds();
    for (auto& c : m_coolers) {
        const bool demand = c.imager < m_setPoint;
        if (demand == c.loopOn) {
            c.pending = false;
            continue;
        }
        if (!c.pending) {
            c.pending = true;
            c.pendingSince = now;
        }
        if (now - c.pendingSince >= (demand ? m_tuning.heaterOnDelayMs : m_tuning.heaterOffDelayMs)) {
            c.loopOn = demand;
            c.pending = false;
        }
    }
}

// No output while port bit 0x20 is set or the heat sink is tripped. For four stages, 24 V is
// divided over r5, 2.4, r6 and 0.025 in series and the share of the 2.4 is returned.
double TEBoardSim::TeVolts(int cooler) const {
    const CoolerState& c = m_coolers[cooler];
    if ((PortOf(cooler) & 0x20) || c.hs != Hs::kOk) return 0;
    if (FourStage(cooler)) return 2.4 / (m_tuning.r5 + 2.4 + m_tuning.r6 + 0.025) * 24;
    return 5.0;
}

// Low means the heater is driven. A cold or hot trip forces it off at 24 V even while the loop
// asks for heat.
double TEBoardSim::HeaterVolts(int cooler) const {
    const CoolerState& c = m_coolers[cooler];
    return c.imCold || c.imHot || !c.loopOn ? 24.0 : 0.5;
}

double TEBoardSim::Volts(int source, int code) const {
    // A voltage set by the test wins over the model's.
    auto set = m_volts.find({source, code});
    // The order matters: a test's value first, then the state-dependent channels, then the table
    // of healthy levels, and 0 for a code nobody knows.
    if (set != m_volts.end()) return set->second;
    const bool four = FourStage(0);
    if (source == 1) {
        switch (code) {
        case 0x00:
            // The drop is subtracted even with the cooler off, so a 2-stage cooler then reads
            // -0.05 V, which converts to -55 counts.
            return TeVolts(0) - (four ? 0.04 : 0.05);
        case 0x09:
            return TeVolts(1) - 0.05;
        case 0x03:
            return HeaterVolts(0);
        case 0x04:
        case 0x05:
        case 0x0D:
        case 0x0E:
            return Led(code);
        case 0x6F:
            return m_regs[3] & 0x80 ? 45.0 : 0.2;
        case 0x3F:
            return m_regs[3] & 0x80 ? 4.9 : 0.1;
        }
    } else {
        switch (code) {
        case 0x0BFF:
            // Only four stages override the level here; for two stages the break leads on to the
            // 5.1 V of the table.
            if (four) return 23.5;
            break;
        case 0x10FE:
        case 0x1AFF:
            return TeVolts(0);
        case 0x6BFF:
            return TeVolts(1);
        case 0x0AFF:
            if (four) return TeVolts(0) + 0.1;
            break;
        case 0x49FF:
            return HeaterVolts(0);
        case 0x9BFF:
            return HeaterVolts(1);
        }
    }
    // The +5 V rail feeds the coolers whether or not the supplies were set; the drive path and the
    // shutter supply are the model's.
    for (const auto& l : Healthy())
        if (l.source == source && l.code == code && (!l.supply || code == 0x5F)) return l.volts;
    return 0;
}

void TEBoardSim::Convert() {
    // Source and channel must be in place before register 14 is written: register 5 selects the
    // fixture input, the last word sent to the first expander the board input. The result is a
    // snapshot and does not follow later changes until the next conversion.
    const int source = m_regs[13];
    const int code = source == 1 ? m_regs[5] : m_muxWord;
    int16_t counts = 0;
    // Temperature channels answer in degrees C (a value set by the test wins).
    auto set = m_volts.find({source, code});
    if (source == 0 && ((code >> 12) == 3 || (code >> 12) == 8)) {
        const double t = set != m_volts.end() ? set->second : m_coolers[(code >> 12) == 3 ? 0 : 1].imager;
        // The imager channel counts in kelvin: 20 degrees C is 293.15 / 0.031018559, or 9451
        // counts.
        counts = Counts(t + Noise() + 273.15, 0.031018559);
    } else if (source == 0 && ((code >> 12) == 2 || (code >> 12) == 7)) {
        const double t = set != m_volts.end() ? set->second : m_coolers[(code >> 12) == 2 ? 0 : 1].heatSink;
        // Zero counts lie at -30.85 degrees C, so 20 degrees C gives 50.85 / 0.003072692 = 16549
        // counts. Above about 69.8 degrees C the count stays at 32767.
        counts = Counts(t + Noise() - (242.3 - 273.15), 0.003072692);
    } else {
        counts = Counts(Volts(source, code) + Noise(),
                        source == 1 ? FixtureFactor(code) : BoardFactor(code >> 12));
    }
    // Two's complement, low byte in register 9 and high byte in 10: -55 is stored as 0xC9 and
    // 0xFF.
    m_regs[9] = static_cast<uint8_t>(counts & 0xFF);
    m_regs[10] = static_cast<uint8_t>((static_cast<uint16_t>(counts) >> 8) & 0xFF);
}

// Outputs 7-4 read back as written; bits 3-2 the heat-sink comparator (0x0C normal, 0x04 too
// cold, 0x08 too hot); bit 1 the 4-stage relay, bit 0 the LN set-up.
uint8_t TEBoardSim::ExpanderByte(int cooler) const {
    const CoolerState& c = m_coolers[cooler];
    const uint8_t port = PortOf(cooler);
    const uint8_t comparator = c.hs == Hs::kOk ? 0x0C : c.hs == Hs::kCold ? 0x04 : 0x08;
    // Only bits 7-4 of the low byte are echoed. With 0x0BFF written, a heat sink in order and
    // neither port bit set, the byte is 0xF0 | 0x0C = 0xFC.
    const uint8_t high = static_cast<uint8_t>((cooler == 0 ? m_muxWord : c.written) & 0xF0);
    return static_cast<uint8_t>(high | comparator | (port & 0x04 ? 0x02 : 0) | (port & 0x08 ? 0x01 : 0));
}

// Input registers: bit 0 the cooler's fault (comparator out of normal or over-current); register 7
// bit 7 the shutter signal (high while the shutter is not driven).
uint8_t TEBoardSim::ReadRegister(int reg) const {
    // Computed at the time of the read, so a value written to these two is not read back. With the
    // second cooler in order and the shutter not driven, register 7 gives 0x80.
    if (reg == 6 || reg == 7) {
        const int cooler = reg - 6;
        const bool fault = m_coolers[cooler].hs != Hs::kOk || (PortOf(cooler) & 0x20);
        uint8_t b = fault ? 0x01 : 0x00;
        if (reg == 7 && !(m_regs[3] & 0x80)) b |= 0x80;
        return b;
    }
    return m_regs[reg & 0x1F];
}

bool TEBoardSim::Write(uint8_t address, const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the silence check, so transfers that get no answer are listed too.
    if (m_recording) m_transfers.push_back({true, m_branch, address, std::vector<uint8_t>(d, d + n)});
    if (m_silent.count(address)) return false;
    // Settles with the old temperatures first, so that a delay already over counts before this
    // write changes the demand. The call at the end starts the delay for the new demand.
    Settle();
    if (address == kEcho) return true;
    if (address == kSwitch) {
        if (n != 1) return false;
        m_branch = d[0];
        return true;
    }
    // A single byte is acknowledged without effect; the devices below take exactly two.
    if (n != 2) return n == 1;
    if (m_branch == 5 && address == kFpga) {
        // The second byte is the command: top bits 10 write the first byte to the register in the
        // low five bits, 01 select the register for later reads. So 0x10 0x84 sets register 4 to
        // 0x10, and 0x49 as second byte selects register 9.
        if ((d[1] & 0xC0) == 0x80) {
            const int reg = d[1] & 0x1F;
            m_regs[reg] = d[0];
            if (reg == 4) {
                m_reg4.push_back(d[0]);
                // 11 and 13 restart the temperature loops with the heaters full on.
                if (d[0] == 11 || d[0] == 13)
                    for (auto& c : m_coolers) {
                        c.loopOn = true;
                        c.pending = false;
                    }
            }
            if (reg == 14) Convert();
        } else if ((d[1] & 0xC0) == 0x40) {
            m_selected = d[1] & 0x1F;
        }
    } else if (m_branch == 6 && (address == kExpander1 || address == kExpander2)) {
        const int cooler = address == kExpander1 ? 0 : 1;
        // Low byte first: 0xFF 0x0B makes 0x0BFF. The first expander's word doubles as the board
        // multiplexer selection.
        m_coolers[cooler].written = static_cast<uint16_t>(d[0] | d[1] << 8);
        if (cooler == 0) m_muxWord = m_coolers[0].written;
    } else if (m_branch == 6 && address == kSetPointDac) {
        // Same scale as the imager temperatures below, which lets Settle compare the two directly.
        // Code 2483 is about -0.02 degrees C.
        m_setPoint = static_cast<float>((DacCode(d) - 2483.16) / 9.090817356);
    } else if (m_branch == 7 && address >= 0x0C && address <= 0x0F) {
        // Even addresses carry the imager and odd ones the heat sink, each cooler having a pair.
        // On the heat-sink scale, code 2917 is about 20 degrees C.
        const int cooler = address == 0x0C || address == 0x0D ? 0 : 1;
        if (address == 0x0D || address == 0x0F) {
            m_coolers[cooler].heatSink = static_cast<float>((DacCode(d) - 2718.07) / 9.95085);
            UpdateHeatSink(cooler);
        } else {
            m_coolers[cooler].imager = static_cast<float>((DacCode(d) - 2483.16) / 9.090817356);
            UpdateImager(cooler);
        }
    }
    Settle();
    return true;
}

bool TEBoardSim::Read(uint8_t address, uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the length of a read is kept: the recorded bytes are zeros, not the answer.
    if (m_recording) m_transfers.push_back({false, m_branch, address, std::vector<uint8_t>(n)});
    if (m_silent.count(address) || n == 0) return false;
    std::fill(d, d + n, 0);
    if (m_garbage.count(address)) {
        // Mixing in the number of recorded transfers makes repeated reads differ while recording
        // is on. With 3 recorded, the first byte is 0xA5 ^ 0x03 = 0xA6.
        for (size_t i = 0; i < n; ++i)
            d[i] = static_cast<uint8_t>(0xA5 ^ (i * 0x3B) ^ m_transfers.size());
        return true;
    }
    Settle();
    if (m_branch == 5 && address == kFpga) {
        // The selection stays until another one is written, so repeated reads return the same
        // register. Only the first byte is filled; further ones stay 0.
        d[0] = ReadRegister(m_selected);
        return true;
    }
    if (m_branch == 6 && (address == kExpander1 || address == kExpander2)) {
        d[0] = ExpanderByte(address == kExpander1 ? 0 : 1);
        return true;
    }
    if (m_branch == 6 && address == kLm75 && n == 2) {
        d[0] = m_tuning.lm75[0];
        d[1] = m_tuning.lm75[1];
        return true;
    }
    return false; // nobody at that address on this branch
}

} // namespace qor::sim
