/*
 * Simulates a test bench of two boards on one USB bus, a fixture and the compact CCD board
 * measured with it. Writes to the fixture's DACs and lamp latch are mirrored here, and parameters
 * set on the CCD board are recorded, so a value driven on one board shows up in what the other
 * reports. Parameter, Adc and Frame compute their readings from that shared state, the board
 * description and random noise. mutex_ guards the mirrored state; fixture callbacks take it while
 * the fixture's lock is already held, so code holding mutex_ must not go back into the fixture.
 */
#include "compact_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qor::sim::vfixture {

namespace {
// DAC addresses, and the routes they are reached by in the form FixtureRequest builds its keys:
// 0x700 plus the m70 channel, so 0x701 means m70 is 1.
constexpr uint16_t kResetDac = 0x0C, kVideoDac = 0x0D;
constexpr int kExtenderSignals = 0x701, kExtenderVideo = 0x700;
// Volts per count. Dividing one by another converts counts between two scales, as Adc does.
constexpr double kTestSignalVolts = 0.003062, kVideoVolts = 0.000153, kLevelVolts = 0.001221;
constexpr double kI2CDacVolts = 3.305 / 4095, kI2CDacReadVolts = 0.000807;

// Limits an amplifier output to the range from -12 to 12 V.
double Rail(double v) {
    return std::clamp(v, -12.0, 12.0);
}
} // namespace

// The callbacks capture this, so the bench must outlive the boards' use of them. The same seed and
// the same order of readings give the same noise.
CompactBench::CompactBench(UsbBus& bus, const CompactBoardDescription& board, uint32_t seed)
    : d_(board), noise_(seed) {
    fixture_ = std::make_unique<VelloranFixture>(bus, 0, 7, u"USB Compact Fixture");
    fixture_->latches[0x22] = 0xFF00; // fixture 1 on its jumpers
    fixture_->latches[0x38] = 0xFFFF; // the oscilloscope selection
    fixture_->adc = [this](uint8_t address, int channel, const MuxState& route) {
        return Adc(address, channel, route);
    };
    fixture_->other = [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        return FixtureRequest(r, data);
    };
    board_ = std::make_unique<VelloranFixture>(bus, 1, 8, u"USB Compact CCD");
    auto& b = *board_;
    b.programProduct = 8;
    b.programText = u"USB Compact CCD";
    // The memory tests run the diagnostic loader, then the program comes back through it.
    b.reenumeration = {496, 0x8613};
    b.memoryTestProduct = 496;
    b.reenumerationCycles = true;
    b.latches[0x38] = 0xFFFF; // the board's own port, where the built-in test marks its channel
    // The sizes are stored low byte first, so a 1 in the high byte alone means 256.
    std::vector<uint8_t> chip(44);
    chip[3] = 1; // 256 columns
    chip[5] = 1; // 256 rows
    b.replies[27] = chip;
    b.replies[145] = {1};
    b.parameter = [this](uint16_t id) { return Parameter(id); };
    b.other = [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        return BoardRequest(r, data);
    };
    b.board->bulkRead = [this](uint32_t, size_t max, std::vector<uint8_t>& data) { return Frame(max, data); };
}

// Replaces the ADC callback set by the constructor with one that asks the supply model first, and
// turns on the socket answers in FixtureRequest. It takes no lock itself, so call it before
// requests reach the boards.
void CompactBench::SeatOnFixture(const SupplyModel& supplies) {
    seated_ = true;
    supplies_ = supplies;
    fixture_->latches[0x39] = 0xFFFF; // the board's supplies switched off
    fixture_->latches[0x21] = 0xFFFF;
    board_->board->serialNumber = u"Camera SN: 1"; // the serial number the fixture asks for
    fixture_->parameter = [this](uint16_t id) {
        if (id == 104 && !(extender20_ & 1)) return -0.0004f; // a compact CCD board, not a translator
        const auto s = fixture_->parametersSet.find(id);
        return s == fixture_->parametersSet.end() ? 0.0f : s->second;
    };
    fixture_->adc = [this](uint8_t address, int channel, const MuxState& route) {
        // Runs under the fixture's lock: the supply switch is read as it stands.
        if ((address == 0x48 || address == 0x49) && route.m74 == 1) {
            // Bit 0 of this latch works inverted: set means the supplies are off. A negative
            // result from the supply model means it has no reading for this channel, and the
            // normal Adc answers instead.
            const uint16_t lines = (fixture_->latches[0x39] & 0x01) ? 0xFFFF : 0x0000;
            const double c = supplies_.Counts(address, channel, lines);
            if (c >= 0) return c;
        }
        return Adc(address, channel, route);
    };
}

void CompactBench::ConnectBattery() {
    std::lock_guard<std::mutex> lock(mutex_);
    battery_ = true;
    awaitBattery_ = false;
    batteryCame_.notify_all();
}

void CompactBench::AwaitBattery() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing lasting when the battery is already connected, so the next reading of parameter
    // 144 is not held up.
    awaitBattery_ = !battery_;
}

bool CompactBench::AwaitingBattery() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return awaitBattery_;
}

// The caller must hold mutex_. A parameter never set counts as 0; the second half of each entry is
// the sequence number of its last write.
double CompactBench::Set(uint16_t id) const {
    auto s = set_.find(id);
    return s == set_.end() ? 0.0 : s->second.first;
}

// Returns the offset and stores the limited amplifier output through diffAmp. The battery, when
// connected, takes the place of the DAC signal. For example, 2 V against an offset of 0.5 V at a
// gain of 10 would be 15 V and is held at 12. The caller must hold mutex_.
double CompactBench::Inputs(double* diffAmp) const {
    const double offset = Set(165);
    const auto t = dac_.find({kResetDac, kExtenderSignals});
    const double signal = battery_ ? d_.battery : (t == dac_.end() ? 0 : t->second * kTestSignalVolts);
    *diffAmp = Rail(d_.diffAmpGain * (signal - offset));
    return offset;
}

float CompactBench::Parameter(uint16_t id) {
    if (id == 144) ++diffAmpReads_;
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait releases mutex_, so ConnectBattery can get in and end it. Other requests to the
    // board are served meanwhile.
    if (id == 144 && awaitBattery_) {
        // A bound only a missing operator reaches; the reading then goes on without the battery.
        batteryCame_.wait_for(lock, std::chrono::seconds(30), [&] { return battery_; });
        awaitBattery_ = false;
    }
    // The later of two events decides: a parameter write or a zero command on the octal DAC. Set
    // at sequence 5 and zeroed at 6, the channel reads its zeroed value; set again at 7, it
    // follows gain and offset. A dead channel reads 0 in both cases.
    auto bias = [&](int c) {
        if (d_.biasDead[c]) return 0.0;
        const auto s = set_.find(static_cast<uint16_t>(100 + c));
        if (s == set_.end() || s->second.second < zeroedAt_[c]) return d_.zeroed[c];
        return d_.biasGain[c] * s->second.first + d_.biasOffset[c];
    };
    // The reference counts as on until parameter 173 is explicitly set to 0.
    const bool reference = set_.count(173) == 0 || Set(173) != 0;
    double diff = 0;
    const double offset = Inputs(&diff);
    double v = 0;
    switch (id) {
    case 116:
        return 1.0f; // the board takes state tables
    case 117:
    case 118:
    case 119:
    case 120:
    case 121:
    case 122:
    case 123:
        v = table_ == 2 ? d_.clockLow : d_.clockHigh;
        break;
    case 124:
        v = reference ? d_.plus5 : d_.plus5RefOff;
        break;
    case 125:
    case 126:
    case 127:
    case 128:
        v = 0;
        break;
    case 129:
        v = d_.laserGain * Set(111) + d_.laserOffset;
        break;
    case 130:
        v = d_.plus3v3;
        break;
    case 131:
        v = d_.plus1v5;
        break;
    case 132:
        v = d_.pm13;
        break;
    case 133:
        // Bias channels are not read back in numerical order: 133 is channel 2, while 134 and 135
        // are channels 0 and 1. Keep this mapping in step with the 100 + c used for setting them.
        v = bias(2);
        break;
    case 134:
        v = bias(0);
        break;
    case 135:
        v = bias(1);
        break;
    case 136:
        v = bias(5);
        break;
    case 137:
        v = bias(6);
        break;
    case 138:
        v = bias(7);
        break;
    case 139:
        v = d_.currentBiasGain * Set(110);
        break;
    case 140:
        v = bias(4);
        break;
    case 141:
        v = bias(3);
        break;
    case 142:
        // The input is already limited, and the scaled output is limited again: 12 V at a scale of
        // 2 still reads 12.
        v = Rail(d_.scaleGGain * diff);
        break;
    case 143:
        v = Rail(d_.scaleBGain * diff);
        break;
    case 144:
        v = diff;
        break;
    case 145:
        v = offset;
        break;
    case 146:
        v = reference ? d_.ref2v5 : 0.0;
        break;
    case 147:
        v = d_.plus21;
        break;
    case 148:
        v = d_.pm5;
        break;
    default:
        // Other parameters return exactly what was set, without the noise added below.
        return static_cast<float>(Set(id));
    }
    // The spread is uniform around the value, so readNoise must not be negative. Drawing from
    // noise_ changes its state, which is why this happens under mutex_.
    std::uniform_real_distribution<double> spread(-d_.readNoise, d_.readNoise);
    return static_cast<float>(v + spread(noise_));
}

// Returns ADC counts, not volts. For channel 0, a DAC setting of 400 is 1.2248 V, which reads as
// about 1003 counts.
double CompactBench::Adc(uint8_t address, int channel, const MuxState& route) {
    if (address != 0x4A || route.m70 != 1) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto dac = [&](uint16_t a, int r) {
        auto c = dac_.find({a, r});
        return c == dac_.end() ? 0.0 : static_cast<double>(c->second);
    };
    switch (channel) {
    case 0:
        return dac(kResetDac, kExtenderSignals) * kTestSignalVolts / kLevelVolts;
    case 1:
        return dac(kVideoDac, kExtenderVideo);
    case 2:
        return battery_ ? d_.battery / kTestSignalVolts : dac(kResetDac, kExtenderSignals);
    case 3:
        return (d_.laserGain * Set(111) + d_.laserOffset + d_.fixtureLaserError) / kLevelVolts;
    case 4:
        return battery_ ? d_.battery / kLevelVolts : 0.0;
    case 5:
        // The DAC and the ADC have nearly the same step, so a setting of 4095 reads back as about
        // 4095 counts.
        return boardDac_ * kI2CDacVolts / kI2CDacReadVolts;
    default:
        return 0;
    }
}

bool CompactBench::Frame(size_t max, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    data.resize(max);
    // In this mode the frame is a 16-bit counter that goes on from one read to the next and
    // returns to 0 after 65535, so a lost or repeated word shows as a break in the sequence.
    if (wrap_) {
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            data[i] = static_cast<uint8_t>(wrapWord_);
            data[i + 1] = static_cast<uint8_t>(wrapWord_ >> 8);
            ++wrapWord_;
        }
        return true;
    }
    // Selects the gain, offset parameter and noise together; values of adc_ other than 2 and 4 use
    // channel 0.
    const int channel = adc_ == 2 ? 1 : adc_ == 4 ? 2 : 0;
    const double gain = d_.diffAmpGain * (channel == 1 ? d_.scaleBGain : channel == 2 ? d_.scaleGGain : 1.0);
    const uint16_t offsetParameter = channel == 1 ? 163 : channel == 2 ? 161 : 159;
    const auto video = dac_.find({kVideoDac, kExtenderVideo});
    const double level = video == dac_.end() ? 0.0 : video->second * kVideoVolts;
    // A video DAC setting of 1000 is 0.153 V and adds about 2507 counts at gain 1, on top of the
    // base and the offset parameter's share.
    const double mean = d_.frameBase + d_.countsPerOffset * Set(offsetParameter) + level * 16383.75 * gain;
    const double floor = d_.noiseFloor[channel];
    // Independent noise sources add as squares: a floor of 3 and signal noise of 4 give 5. With
    // the battery connected only the floor remains.
    const double sigma = battery_ ? floor : std::hypot(floor, d_.signalNoise[channel]);
    std::normal_distribution<double> pixel(mean, sigma);
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        // Limiting before the cast keeps outliers at the ends of the range; without it, -1 would
        // turn into 65535.
        const auto v = static_cast<uint16_t>(std::clamp(std::lround(pixel(noise_)), 0L, 65535L));
        data[i] = static_cast<uint8_t>(v);
        data[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return true;
}

int CompactBench::FixtureRequest(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    // I2C writes of the fixture's DACs and its lamp-control latch, mirrored before the fixture
    // takes them (the fixture's own lock is held here).
    if (r.request != 0xB2 || (r.index != 0xC9 && r.index != 0xC8)) return -1;
    const auto address = static_cast<uint8_t>(r.value);
    const MuxState& m = fixture_->mux;
    if (seated_ && r.index == 0xC8 && data.size() >= 2) {
        if (address == 0x21 && m.m74 == 1) {
            // The board-ID line reads low whatever is written.
            const auto latch = static_cast<uint16_t>(fixture_->latches[0x21] & ~0x4000);
            data[0] = static_cast<uint8_t>(latch);
            data[1] = static_cast<uint8_t>(latch >> 8);
            return 1;
        }
        if (address == 0x20 && m.m70 == 1) {
            // The socket loops bits 4 and 5 of the second byte back to bits 6 and 7.
            auto second = static_cast<uint8_t>(extender20_ >> 8);
            // Bit 6 reads high only if bits 6 and 4 were both written high, and bit 7 likewise
            // needs bit 5. Writing 0xD0 reads back as 0x50, because bit 5 is low.
            second = static_cast<uint8_t>((second & 0x3F) | (second & 0xC0 & (second & 0x30) << 2));
            data[0] = static_cast<uint8_t>(extender20_);
            data[1] = second;
            return 1;
        }
    }
    if (r.index != 0xC9 || data.size() != 2) return -1;
    // Latches take the low byte first, whereas the DAC words below take the high byte first.
    // extender20_ is written before mutex_ is taken and relies on the fixture's lock.
    if (seated_ && address == 0x20 && m.m70 == 1) extender20_ = static_cast<uint16_t>(data[0] | data[1] << 8);
    std::lock_guard<std::mutex> lock(mutex_);
    // The route is part of the key, so DACs with the same address behind different multiplexer
    // channels keep separate values. Bytes 0x01, 0x90 store 400.
    if (address <= 0x0F)
        dac_[{address, m.m70 >= 0 ? 0x700 + m.m70 : 0x740 + m.m74}] =
            static_cast<uint16_t>(data[0] << 8 | data[1]);
    else if (address == 0x20)
        latch20_ = static_cast<uint16_t>(data[0] | data[1] << 8);
    return -1;
}

// Returns 1 when the answer is complete here and -1 to leave the request to the board's own
// handling, even after its data was noted. b0 and b1 are the fixture's latch bytes, which is how
// its lines reach this board.
int CompactBench::BoardRequest(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t b0 = static_cast<uint8_t>(latch20_), b1 = static_cast<uint8_t>(latch20_ >> 8);
    switch (r.request) {
    case 0xB1:
        return 1; // a frame read comes
    case 0xB4:
        if (r.index == 4 && r.direction == 0 && data.size() == 4) {
            float v;
            std::memcpy(&v, data.data(), 4);
            // The sequence number is shared with the zero commands on the octal DAC, so Parameter
            // can tell which came last.
            set_[r.value] = {v, ++sequence_};
        }
        return -1;
    case 0xB5:
        if (data.size() >= 4) table_ = data[0];
        return -1;
    case 0xB0:
        if (r.direction == 0 && r.index == 28 && data.size() >= 44) {
            const uint32_t x = data[2] | data[3] << 8, y = data[4] | data[5] << 8;
            // A width of 256 selects the counter frames; other widths give simulated pixels.
            wrap_ = x == 256;
            board_->replies[27] = data;
            // The data size of the test acquisition: its points (plus one), as the board counts them.
            if (wrap_) {
                board_->replies.erase(45);
            } else {
                const uint32_t points = x * y + 1;
                // The point count sits low byte first from byte 2. A 100 x 50 set-up has 5001
                // points (0x1389), so bytes 2 and 3 are 0x89 and 0x13.
                board_->replies[45] = {0,
                                       0,
                                       static_cast<uint8_t>(points),
                                       static_cast<uint8_t>(points >> 8),
                                       static_cast<uint8_t>(points >> 16),
                                       0};
            }
        }
        if (r.direction == 1 && r.index == 73) adc_ = r.value; // the ADC of the next frames
        return -1;
    case 0xA3: // FPGA register 0x8026: the lamp-control lines of the fixture latch
        if (r.value != 0x8026 || r.direction != 1 || data.empty()) return -1;
        // Both lines read inverted: a latch of 0 gives 3, and with bit 3 of the second byte and
        // bit 7 of the first set the result is 0.
        data.assign(1, static_cast<uint8_t>((b1 & 0x08 ? 0 : 2) | (b0 & 0x80 ? 0 : 1)));
        return 1;
    case 0xB2:
        if (r.value == 0xA0 && (r.index == 9 || r.index == 10) && !data.empty()) { // FX2 port A
            if (r.index == 10) {
                portA0_ = data[0];
                return 1;
            }
            // Bit 2 as written comes back on bits 2 and 3, and three latch lines appear inverted
            // on bits 4 to 6. With 0x05 written and the latch at 0, the port reads 0xFD.
            const uint8_t lamp = portA0_ & 0x04 ? 0x0C : 0x00;
            data.assign(1, static_cast<uint8_t>(0x80 | lamp | (b1 & 1 ? 0 : 0x10) | (b1 & 2 ? 0 : 0x20) |
                                                (b1 & 4 ? 0 : 0x40) | (portA0_ & 0x03)));
            return 1;
        }
        if (r.index == 0x78 || r.index == 0x7A) { // the serial port's receive buffer
            // The answer shrinks to what was received, and the buffer is emptied even if the
            // caller asked for less than it held.
            data.assign(serial_.begin(), serial_.begin() + std::min(serial_.size(), data.size()));
            serial_.clear();
            return 1;
        }
        if (r.index == 0x79) {
            if (d_.serialLoopback) serial_ = data;
            return 1;
        }
        if (r.index == 0xC9 && r.value == 0x2B && !data.empty()) { // the octal DAC's counts
            // Marks the channel as zeroed from now on; its bias returns to the set value only
            // after a later parameter write.
            if (data[0] < 8) zeroedAt_[data[0]] = ++sequence_;
            battery_ = false; // the set-up ends: the operator takes the battery off again
            awaitBattery_ = false;
            return 1;
        }
        if (r.index == 0xC9 && r.value == 0x0D && data.size() == 2)
            boardDac_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
        return -1;
    default:
        return -1;
    }
}

} // namespace qor::sim::vfixture
