/*
 * Simulates a power-supply fixture: port, tachometer and I2C requests are answered from its own
 * state, the others by the camera model's earlier handler. An I2C device answers only while its
 * multiplexer channel is selected, and a register or converter read returns what the last write to
 * that address chose. On a live bus a transfer first moves the temperature controller and fault
 * comparators on to the process clock, so lock and fault depend on timing as well as on the DACs.
 * Vendor holds the mutex while its helpers run, so they must not take it again.
 */
#include "psfix_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <qor/os/clock.h>

namespace qor::sim::psfix {

PSFixture::PSFixture(UsbBus& bus, int n) {
    camera = std::make_unique<usbcam::VelloranCamera>(bus, n, 506);
    // Saved before the handler is replaced; taken afterwards it would be Vendor itself, which
    // would then call itself without end.
    cameraVendor_ = camera->board->vendorRequest;
    camera->board->vendorRequest = [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        return Vendor(r, data);
    };
    // The keys of `lm80` also tell I2c which addresses to treat as LM80s, so each monitor needs
    // its entry.
    for (uint8_t a : {0x2A, 0x2B, 0x28, 0x29})
        lm80[a].fill(0);
    SetNominal();
}

// Only the listed registers and the converter tables are set. A model switched on by SetHealthy
// stays on, with its coefficients.
void PSFixture::SetNominal() {
    auto set = [&](uint8_t address, std::initializer_list<std::pair<uint8_t, uint8_t>> values) {
        for (const auto& [reg, v] : values)
            lm80[address][reg] = v;
    };
    // The board under test's supplies seen by the fixture (5 V on IN0 and IN5) and by its own
    // monitor (9.19, 5, 3.3, 1.04 and 24.42 V); a stopped fan reads 255.
    set(0x2A, {{0x20, 166}, {0x25, 156}, {0x23, 0}, {0x24, 0}});
    set(0x2B, {{0x28, 128}, {0x29, 128}});
    for (uint8_t a : {0x28, 0x29})
        set(a, {{0x20, 183}, {0x21, 166}, {0x22, 165}, {0x23, 104}, {0x24, 222}, {0x28, 255}});
    fixtureAdc = {0, 0, 1393, 0, 3435, 2047, 3659, 0};
    fixtureAdcLoaded = {0, 0, 1393, 0, 3333, 1873, 3629, 0};
    teAdc = {0, 10, 6, 2, 0, 2088, 3544, 2726};
}

void PSFixture::SetHealthy(int choice) {
    SetNominal();
    const bool withShutter = choice == 221 || choice == 223;
    // The fixture's own monitor (5, 9.19, 3.3, 15, 1.26, 24 and 5 V) and its case fans.
    const uint8_t selfDiag[7] = {166, 183, 164, 212, 126, 217, 200};
    for (uint8_t n = 0; n < 7; ++n)
        lm80[0x2B][0x20 + n] = selfDiag[n];
    // The 24 V output of the board under test: 24.44 V with the shutter driver, 24.57 V in the
    // completed assembly without it, 25.32 V on the bare board without it.
    const double volts24 = withShutter ? 24.44 : choice == 222 ? 24.57 : 25.32;
    const double loaded24 = withShutter ? 24.78 : choice == 222 ? 24.37 : 24.78;
    // Volts per count of this channel: 24.57 V rounds to 3659, the same count as in the nominal
    // table.
    fixtureAdc[6] = static_cast<uint16_t>(std::lround(volts24 / 0.0067155));
    fixtureAdcLoaded[6] = static_cast<uint16_t>(std::lround(loaded24 / 0.0067155));
    for (uint8_t a : {0x28, 0x29}) {
        lm80[a][0x24] = static_cast<uint8_t>(std::lround((choice == 222 ? 24.42 : volts24) / 0.11));
        lm80[a][0x25] = 131; // the shutter supply, 9.22 V
        lm80[a][0x26] = 185; // the shutter drive, 48.06 V
    }
    // The imager read-out: the amplifier's 0.35 V at a force DAC of 0, then the force DAC's
    // 3.3 V / 9.1 at gain 10.06 (0.973 counts per force count); the fixture reads the force
    // DAC's own output through its 2/3 divider (0.88 counts per count). The set-point read-out
    // puts the set-point count of 0 degrees C on the imager's count of 0 degrees C, at the slope
    // that centres -60 and 50 degrees C in their limits (a set-point DAC of 0 reads 0 V).
    imagerBase = 382;
    imagerSlope = 3.3 / 9.1 * 10.06 * 2.0 / 3.0 / 2.5;
    forceReadback = 3.3 / 3.75;
    setSlope = 0.882;
    // The base comes out near -19.05, so SetPointCount clamps to 0 for small DAC counts; 23 is the
    // first to read 1.
    setBase = 1098.8 - setSlope * 1267.4;
    lockWindow = 1.0;
    faults.on = true;
    shutter.on = true;
    controller.on = true;
    // A USB request with its bus transfer takes 4 ms; the controller's gains give the completed
    // assembly (222, 223) a faster integrator and a lock that needs a little drive.
    transferMilliseconds = 4;
    const bool assembly = choice == 222 || choice == 223;
    controller.kp = assembly ? 0.8 : 1.0;
    controller.ki = assembly ? 0.0165 : 0.0139;
    controller.iMax = 24;
    controller.lockDrive = assembly ? 1.5 : 0.0;
}

// Works from the truncated read-out, 1098.8 counts being 0 degrees and about 4.395 counts one
// degree. Count 1363 is thus 60.1 degrees, the first to reach the default hot trip.
double PSFixture::ForceDegrees() const {
    return (ImagerCount() - 1098.8) / kImagerCountsPerDegree;
}

// An imager warmer than the set point gives a positive error and so more drive: 2 degrees at kp 1
// with 0.5 V in the integrator is 2.5 V.
double PSFixture::Drive() const {
    const double error = (double(ImagerCount()) - SetPointCount()) / kImagerCountsPerDegree;
    return std::clamp(controller.kp * error + controller.integrator, 0.0, controller.plusMax);
}

void PSFixture::Advance() {
    const uint64_t now = qor::os::MonotonicMilliseconds();
    // Running needs the expander's bit 0 low and, of port 0xB0's low three bits, just 0x02 set.
    // Port writes do not call Advance, so a load switched there counts from the next transfer.
    const bool running = controller.on && (expanderLatch & 0x01) == 0 && (ports[0xB0] & 0x07) == 0x02;
    // The interval counts only if the controller already ran at the last transfer, so idle time
    // before a start is not integrated. The present error is applied to the whole interval: 10
    // degrees for 100 s at ki 0.0139 adds 13.9 V.
    if (running && controller.running && now > controller.last) {
        const double error = (double(ImagerCount()) - SetPointCount()) / kImagerCountsPerDegree;
        double i = controller.integrator + controller.ki * error * (now - controller.last) / 1000.0;
        // A drive at its floor discharges the integrator (it is clamped there, it does not wind down).
        if (controller.kp * error + i <= 0) i = 0;
        controller.integrator = std::clamp(i, 0.0, controller.iMax);
    }
    if (!running) controller.integrator = 0;
    controller.running = running;
    controller.last = now;
    if (faults.on) {
        const double t = ForceDegrees();
        // Each comparator has hysteresis: with the defaults, 58 degrees is no fault on the way up,
        // but after a trip at 60 it stays one until 55 is reached.
        hotFault_ = hotFault_ ? t > faults.hotReset : t >= faults.hotTrip;
        coldFault_ = coldFault_ ? t < faults.coldReset : t <= faults.coldTrip;
    }
}

uint16_t PSFixture::ImagerCount() const {
    if (stuckImager >= 0) return static_cast<uint16_t>(stuckImager);
    return static_cast<uint16_t>(
        std::clamp(std::trunc(std::max(imagerFloor, imagerBase + imagerSlope * forceDac)), 0.0, 4095.0));
}

uint16_t PSFixture::SetPointCount() const {
    return static_cast<uint16_t>(std::clamp(std::trunc(setBase + setSlope * setPointDac), 0.0, 4095.0));
}

// Uses the controller and fault state of the last transfer, as it does not call Advance. While the
// controller runs, its error and drive decide the lock instead of the window in counts.
uint16_t PSFixture::ExpanderRead() const {
    const bool enabled = (expanderLatch & 0x01) == 0;
    bool locked = enabled && !neverLocks && std::fabs(double(ImagerCount()) - SetPointCount()) <= lockWindow;
    if (controller.running) {
        const double error = (double(ImagerCount()) - SetPointCount()) / kImagerCountsPerDegree;
        const double drive = Drive();
        locked = !neverLocks && std::fabs(error) <= controller.lockDegrees && drive > controller.lockDrive &&
                 drive < controller.plusMax;
    }
    const bool fault = faults.on ? hotFault_ || coldFault_ : forceDac > faultForce;
    uint8_t inputs = 0xFF;
    if (fault) inputs &= static_cast<uint8_t>(~0x02);
    if (locked) inputs &= static_cast<uint8_t>(~0x01);
    // Inputs are active low and ANDed with the latch, so a high-byte bit must be latched at 1 for
    // its input to show. Latch 0xFFFE with lock and no fault reads 0xFEFE.
    const uint8_t high = static_cast<uint8_t>((expanderLatch >> 8) & inputs);
    const uint8_t low = static_cast<uint8_t>((expanderLatch & 0xFF) | expanderStuckLow);
    return static_cast<uint16_t>(high << 8 | low);
}

bool PSFixture::OnChannel(uint8_t address) const {
    switch (address) {
    case 0x2A:
    case 0x2B:
    case 0x4A:
    case 0x0C:
        return channel == 0;
    case 0x28:
    case 0x29:
    case 0x48:
    case 0x0F:
    case 0x20:
    case 0x49:
        return channel == 1;
    default:
        return false;
    }
}

bool PSFixture::Vendor(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    // Other requests pass to the camera model before the mutex is taken.
    if (r.request != 0xB2) return cameraVendor_ ? cameraVendor_(r, data) : false;
    std::lock_guard<std::mutex> lock(mutex_);
    switch (r.index) {
    case 9:
        if (data.empty()) return false;
        data[0] = ports[r.value & 0xFF];
        data.resize(1);
        return true;
    case 10:
        if (data.empty()) return false;
        ports[r.value & 0xFF] = data[0];
        portWrites.emplace_back(static_cast<uint8_t>(r.value), data[0]);
        return true;
    case 0xD2:
        tach.on = true;
        tach.reload = r.value;
        tach.block = data;
        return true;
    case 0xD4:
        tach.on = false;
        return true;
    case 0xC8:
    case 0xC9:
        return I2c(r, data);
    default:
        return cameraVendor_ ? cameraVendor_(r, data) : false;
    }
}

bool PSFixture::I2c(const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
    const uint8_t address = static_cast<uint8_t>(r.value);
    const bool write = r.index == 0xC9;
    if (deadBus) return false;
    if (transferMilliseconds) qor::os::Sleep(transferMilliseconds);
    // Must follow the sleep, so that this transfer's own time counts, and precede the write below,
    // so that the elapsed time is integrated with the DAC values that held during it.
    Advance();
    if (address == 0x73) {
        if (!write || data.empty()) return false;
        // Bit 2 enables the multiplexer and bits 0-1 give the channel: 0x04 is channel 0, 0x05
        // channel 1, and 0x00 disconnects the devices.
        channel = (data[0] & 0x04) ? (data[0] & 0x03) : -1;
        i2c.push_back({address, data, true, channel});
        return true;
    }
    if (!OnChannel(address)) return false;
    if (write) {
        i2c.push_back({address, data, true, channel});
        if (data.empty()) return false;
        if (lm80.count(address)) {
            // A single byte only selects the register for later reads; a second byte is stored in
            // it. The pointer does not advance by itself.
            pointer_[address] = data[0];
            if (data.size() >= 2) lm80[address][data[0]] = data[1];
        } else if (address == 0x0C || address == 0x0F) {
            if (data.size() < 2) return false;
            const uint16_t word = static_cast<uint16_t>(data[0] << 8 | data[1]);
            // The full word is kept for tests, while the model uses just its low 12 bits.
            dacRaw[address == 0x0C ? 0 : 1] = word;
            (address == 0x0C ? forceDac : setPointDac) = word & 0x0FFF;
        } else if (address == 0x20) {
            if (data.size() < 2) return false;
            // The expander takes and returns its low byte first, unlike the DACs: bytes FE FF
            // latch 0xFFFE.
            expanderLatch = static_cast<uint16_t>(data[1] << 8 | data[0]);
        } else {
            pointer_[address] = data[0]; // ADS7828 command, LM75 pointer
        }
        return true;
    }
    std::vector<uint8_t> reply;
    if (lm80.count(address)) {
        const uint8_t reg = pointer_[address];
        uint8_t v = lm80[address][reg];
        if (reg == 0x04 && address != 0x2A && address != 0x2B) v ^= echoXor;
        if (reg == 0x28 && (address == 0x28 || address == 0x29) && tach.on) v = fanWithTach;
        if (address == 0x2A && shutter.on && (ports[0xB1] & 0x01) && !(ports[0xB0] & 0x10)) {
            if (reg == 0x23) v = shutter.peak;
            if (reg == 0x24) v = shutter.supply;
        }
        reply = {v};
    } else if (address == 0x4A || address == 0x48) {
        const uint8_t command = pointer_[address];
        const int code = (command >> 4) & 7;
        // The command's select bits are not in channel order: the top bit means odd and the lower
        // two count pairs, so code 4 is channel 1, code 1 channel 2 and code 5 channel 3.
        const int ch = ((code & 3) << 1) | (code >> 2);
        uint16_t counts;
        if (address == 0x4A) {
            // Any one of the four load bits switches the whole table to the loaded counts.
            counts = (ports[0x90] & 0x0F) ? fixtureAdcLoaded[ch] : fixtureAdc[ch];
            if (ch == 3 && forceReadback > 0)
                counts = static_cast<uint16_t>(std::trunc(forceReadback * forceDac));
        } else if (ch == 2 && controller.running) {
            // One count stands for about 2.58 mV, so a drive of 1 V reads 387. Without a running
            // controller, channels 2 and 3 come from `teAdc`.
            counts = static_cast<uint16_t>(std::lround(Drive() / 0.00258164884));
        } else if (ch == 3 && controller.running) {
            counts = static_cast<uint16_t>(std::lround(controller.minus / 0.00258164884));
        } else {
            counts = ch == 0 ? ImagerCount() : ch == 4 ? SetPointCount() : teAdc[ch];
        }
        reply = {static_cast<uint8_t>((counts >> 8) & 0x0F), static_cast<uint8_t>(counts & 0xFF)};
    } else if (address == 0x20) {
        uint16_t w = ExpanderRead();
        // The script is called once for each expander read, with the mutex held, so it must not
        // call Lock(). Its answer replaces only bit 0 of the high byte.
        if (lockScript) w = static_cast<uint16_t>((w & ~0x0100) | (lockScript() ? 0x0100 : 0));
        reply = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    } else if (address == 0x49) {
        reply = {lm75[0], lm75[1]};
    } else {
        return false;
    }
    // The record holds the full reply, even when the host asked for fewer bytes; a longer request
    // is cut to the reply's length.
    i2c.push_back({address, reply, false, channel});
    std::memcpy(data.data(), reply.data(), std::min(reply.size(), data.size()));
    data.resize(std::min(reply.size(), data.size()));
    return true;
}

} // namespace qor::sim::psfix
