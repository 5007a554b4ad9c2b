#include "psfix_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qor::sim::psfix {

PSFixture::PSFixture(UsbBus& bus, int n) {
    camera = std::make_unique<usbcam::VelloranCamera>(bus, n, 506);
    cameraVendor_ = camera->board->vendorRequest;
    camera->board->vendorRequest = [this](const io::usb::VendorRequestBlock& r, std::vector<uint8_t>& data) {
        return Vendor(r, data);
    };
    for (uint8_t a : {0x2A, 0x2B, 0x28, 0x29})
        lm80[a].fill(0);
    SetNominal();
}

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

uint16_t PSFixture::ImagerCount() const {
    if (stuckImager >= 0) return static_cast<uint16_t>(stuckImager);
    return static_cast<uint16_t>(std::clamp(std::trunc(imagerBase + imagerSlope * forceDac), 0.0, 4095.0));
}

uint16_t PSFixture::SetPointCount() const {
    return static_cast<uint16_t>(std::clamp(std::trunc(setBase + setSlope * setPointDac), 0.0, 4095.0));
}

uint16_t PSFixture::ExpanderRead() const {
    const bool enabled = (expanderLatch & 0x01) == 0;
    const bool locked =
        enabled && !neverLocks && std::fabs(double(ImagerCount()) - SetPointCount()) <= lockWindow;
    const bool fault = forceDac > faultForce;
    uint8_t inputs = 0xFF;
    if (fault) inputs &= static_cast<uint8_t>(~0x02);
    if (locked) inputs &= static_cast<uint8_t>(~0x01);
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
    if (address == 0x73) {
        if (!write || data.empty()) return false;
        channel = (data[0] & 0x04) ? (data[0] & 0x03) : -1;
        i2c.push_back({address, data, true, channel});
        return true;
    }
    if (!OnChannel(address)) return false;
    if (write) {
        i2c.push_back({address, data, true, channel});
        if (data.empty()) return false;
        if (lm80.count(address)) {
            pointer_[address] = data[0];
            if (data.size() >= 2) lm80[address][data[0]] = data[1];
        } else if (address == 0x0C || address == 0x0F) {
            if (data.size() < 2) return false;
            const uint16_t word = static_cast<uint16_t>(data[0] << 8 | data[1]);
            dacRaw[address == 0x0C ? 0 : 1] = word;
            (address == 0x0C ? forceDac : setPointDac) = word & 0x0FFF;
        } else if (address == 0x20) {
            if (data.size() < 2) return false;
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
        reply = {v};
    } else if (address == 0x4A || address == 0x48) {
        const uint8_t command = pointer_[address];
        const int code = (command >> 4) & 7;
        const int ch = ((code & 3) << 1) | (code >> 2);
        uint16_t counts;
        if (address == 0x4A)
            counts = (ports[0x90] & 0x0F) ? fixtureAdcLoaded[ch] : fixtureAdc[ch];
        else
            counts = ch == 0 ? ImagerCount() : ch == 4 ? SetPointCount() : teAdc[ch];
        reply = {static_cast<uint8_t>((counts >> 8) & 0x0F), static_cast<uint8_t>(counts & 0xFF)};
    } else if (address == 0x20) {
        uint16_t w = ExpanderRead();
        if (lockScript) w = static_cast<uint16_t>((w & ~0x0100) | (lockScript() ? 0x0100 : 0));
        reply = {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    } else if (address == 0x49) {
        reply = {lm75[0], lm75[1]};
    } else {
        return false;
    }
    i2c.push_back({address, reply, false, channel});
    std::memcpy(data.data(), reply.data(), std::min(reply.size(), data.size()));
    data.resize(std::min(reply.size(), data.size()));
    return true;
}

} // namespace qor::sim::psfix
