/*
 * Simulates two serial devices, a motor controller and an objective nosepiece, as handlers that
 * take the bytes received and return the reply. Each collects input until a message is complete, a
 * frame of four bytes or a line ended by CR LF, then records it, updates its state and answers.
 * Input may therefore arrive in pieces of any size. After ListenOnlyAt a device answers only while
 * the terminal has the wanted line settings. One mutex per object covers a whole call, so state
 * can be read from another thread.
 */
#include "corvina_sim.h"

#include <termios.h>

#include <cstdlib>

namespace qor::sim {
namespace {

// The termios speed constants are codes that need not equal the rate, hence the table. A speed not
// listed gives 0.
int BaudOf(speed_t s) {
    static const std::pair<speed_t, int> rates[] = {
        {B110, 110},   {B300, 300},     {B600, 600},     {B1200, 1200},   {B2400, 2400},    {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (const auto& r : rates)
        if (r.first == s) return r.second;
    return 0;
}

// Without a device there is no condition and everything matches. Settings that cannot be read
// count as a mismatch, so the simulated device stays silent.
bool Matches(const PtyDevice* device, const PtyLineSettings& wanted) {
    if (!device) return true;
    PtyLineSettings now;
    if (!ReadLineSettings(*device, now)) return false;
    return now.baud == wanted.baud && now.twoStopBits == wanted.twoStopBits &&
           now.hardwareHandshake == wanted.hardwareHandshake && now.parityChecked == wanted.parityChecked;
}

} // namespace

bool ReadLineSettings(const PtyDevice& device, PtyLineSettings& out) {
    termios t{};
    // On a pseudo-terminal the master side shows the settings the program made on the other end,
    // so they can be checked from here. On failure "out" is left untouched.
    if (device.MasterFd() < 0 || ::tcgetattr(device.MasterFd(), &t) != 0) return false;
    out.baud = BaudOf(::cfgetospeed(&t));
    out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    out.hardwareHandshake = (t.c_cflag & CRTSCTS) != 0;
    out.parityChecked = (t.c_iflag & INPCK) != 0;
    return true;
}

// ---- electronics --------------------------------------------------------------------------

CorvinaElectronics::CorvinaElectronics() {
    for (std::uint8_t id : {kSlit, kHole, kSpectro, kFilter, kTurret})
        motors_[id] = Motor{};
}

void CorvinaElectronics::ListenOnlyAt(const PtyDevice* device, PtyLineSettings wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pointer is kept, so the device must stay alive while bytes are handled; null lifts
    // the restriction.
    listenDevice_ = device;
    listenSettings_ = wanted;
}

void CorvinaElectronics::SetMotor(std::uint8_t id, std::int32_t position, std::int32_t upper) {
    std::lock_guard<std::mutex> lock(mutex_);
    motors_[id] = Motor{position, upper};
}

// Uses find so that asking for an unknown motor answers -1 without creating it.
std::int32_t CorvinaElectronics::Position(std::uint8_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = motors_.find(id);
    return it == motors_.end() ? -1 : it->second.position;
}

std::vector<std::array<std::uint8_t, 4>> CorvinaElectronics::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void CorvinaElectronics::ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

std::string CorvinaElectronics::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes received under wrong settings are dropped before they reach the buffer, so they cannot
    // shift the frame boundaries later.
    if (!Matches(listenDevice_, listenSettings_)) return {};
    partial_.append(in);
    std::string out;
    // Six bytes give one frame and leave two waiting for the next call.
    while (partial_.size() >= 4) {
        std::array<std::uint8_t, 4> f{};
        for (int i = 0; i < 4; ++i)
            f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(partial_[static_cast<std::size_t>(i)]);
        partial_.erase(0, 4);
        frames_.push_back(f);
        out += OnFrame(f);
    }
    return out;
}

// A frame holds a 16-bit number, high byte first, then the direction and the motor id. The caller
// holds the mutex. An id not seen before gets a default motor.
std::string CorvinaElectronics::OnFrame(const std::array<std::uint8_t, 4>& f) {
    const std::uint8_t id = f[3];
    Motor& m = motors_[id];
    // The reply length depends on the motor: one byte here, three for the others.
    if (id == kTurret) return std::string(1, '\0');
    if (id == kFilter) {
        // For this motor the number is the target position itself, not a distance.
        m.position = (f[0] << 8) | f[1];
        return std::string(3, '\0');
    }
    const std::int32_t count = (f[0] << 8) | f[1];
    // Only 0xFF moves up; any other direction byte moves down.
    const bool positive = f[2] == 0xFF;
    std::int32_t remaining = 0;
    std::uint8_t status = 0;
    if (positive) {
        // Added in 64 bits so that the sum cannot overflow. From 900 with upper limit 1000, a
        // count of 300 stops at 1000 and leaves 200 remaining.
        const std::int64_t to = static_cast<std::int64_t>(m.position) + count;
        if (to > m.upper) {
            remaining = static_cast<std::int32_t>(to - m.upper);
            m.position = m.upper;
            status = limitStatus_;
        } else {
            m.position = static_cast<std::int32_t>(to);
        }
    } else if (m.position - count < 0) {
        // From 100, a count of 300 downwards stops at 0 and leaves 200. The remainder has to be
        // taken before the position is cleared.
        remaining = count - m.position;
        m.position = 0;
        status = limitStatus_;
    } else {
        m.position -= count;
    }
    // The excess is added even when no limit was hit. The reply carries the low 16 bits, high byte
    // first: 200 is sent as 0x00 0xC8.
    remaining += excess_;
    std::string reply(3, '\0');
    reply[0] = static_cast<char>((remaining >> 8) & 0xFF);
    reply[1] = static_cast<char>(remaining & 0xFF);
    reply[2] = static_cast<char>(status);
    return reply;
}

// ---- nosepiece ----------------------------------------------------------------------------

void CorvinaNosepiece::ListenOnlyAt(const PtyDevice* device, PtyLineSettings wanted) {
    std::lock_guard<std::mutex> lock(mutex_);
    listenDevice_ = device;
    listenSettings_ = wanted;
}

int CorvinaNosepiece::Objective() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return objective_;
}

std::vector<std::string> CorvinaNosepiece::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string CorvinaNosepiece::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Matches(listenDevice_, listenSettings_)) return {};
    partial_.append(in);
    std::string out;
    // Handles every complete line and keeps an unfinished tail for the next call.
    for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
        const std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 2);
        lines_.push_back(line);
        if (line == "1LOG IN" || line == "1LOG OUT") {
            out += "OK\r\n";
        } else if (line.rfind("1OB ", 0) == 0 && std::atoi(line.c_str() + 4) > 0) {
            // The number after "1OB " has to be positive: "1OB 3" selects 3, while "1OB x"
            // converts to 0, answers ERR and leaves the objective alone.
            objective_ = std::atoi(line.c_str() + 4);
            out += "OK\r\n";
        } else {
            out += "ERR\r\n";
        }
    }
    return out;
}

} // namespace qor::sim
