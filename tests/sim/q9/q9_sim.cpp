/*
 * Simulates the two boards of the instrument, one fed with a byte stream that it cuts into frames,
 * the other with USB vendor requests. Neither runs a timer: a move is stored as start, target,
 * start time and speed, and Advance works out the position whenever somebody asks. Code that reads
 * or changes a position therefore has to call Advance first. Public methods and the USB request
 * handler take the mutex, while Advance, MoveTo and OnFrame expect it to be held already. Frames
 * for codes that Q9Board does not handle itself go on to the inner K7420 board.
 */
#include "q9_sim.h"

#include <algorithm>
#include <cstring>

#include "qor/io/timing.h"

namespace qor::sim::q9 {

namespace {
constexpr std::int64_t kRestartCounter = 8388607;
// Inclusive on both sides: with the fine edge at 280000 the switch is on from 279980 to 280020.
constexpr std::int64_t kFineWindow = 20;

// Low byte first, so 10 27 00 00 gives 0x2710 = 10000. The caller must make sure that f reaches at
// least to index at + 3.
std::uint32_t Le32(const std::vector<std::uint8_t>& f, size_t at) {
    return static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
           static_cast<std::uint32_t>(f[at + 2]) << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
// The cast keeps the low 32 bits in two's complement, so a counter of -1 goes out as FF FF FF FF.
std::vector<std::uint8_t> Bytes32(std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}
} // namespace

K7420Board::CodeTable Codes() {
    // An entry is the number of data bytes after id and code. OnFrame indexes frames without
    // checking their size, so it relies on these lengths: 10 for 0x94 makes f[2] to f[11] valid.
    K7420Board::CodeTable t = K7420Board::HalcyonCodes();
    t[0x14] = 1;
    t[0x16] = 1;
    t[0x94] = 10;
    t[0x95] = 1;
    t[0x96] = 7;
    return t;
}

// Both boards get the same table, so a frame cut here has the same length for the inner board that
// it may be passed to.
Q9Board::Q9Board(int number) : codes_(Codes()), motors_(std::make_shared<K7420Board>(number, Codes())) {}

void Q9Board::AddSpectro(int address, std::int64_t physical, std::int64_t counter, std::int64_t approachEdge,
                         std::int64_t fineEdge) {
    std::lock_guard<std::mutex> lock(mutex_);
    Spectro s;
    s.physical = physical;
    // The counter is not stored but derived as physical - zero. Physical 250000 with counter
    // 100000 gives zero 150000, and a move then changes both readings alike.
    s.zero = physical - counter;
    s.approachEdge = approachEdge;
    s.fineEdge = fineEdge;
    spectros_[address] = s;
}

void Q9Board::Advance(Spectro& s) const {
    if (!s.moving) return;
    const std::uint64_t now = io::NowMs();
    // The clock may read earlier than the start; the unsigned difference would then wrap to a huge
    // time and end the move at once.
    const std::uint64_t elapsed = now > s.startMs ? now - s.startMs : 0;
    // Worked out from the start of the move each time, so rounding does not add up over many
    // calls. At speed 2000, 500 ms give 1000 steps: a move from 1000 to 4000 stands at 2000.
    const auto done = static_cast<std::int64_t>(elapsed * s.speed / 1000);
    const std::int64_t distance = std::llabs(s.target - s.from);
    if (done >= distance) {
        s.physical = s.target;
        s.moving = false;
    } else {
        s.physical = s.target > s.from ? s.from + done : s.from - done;
    }
}

void Q9Board::MoveTo(Spectro& s, std::int64_t target, std::uint32_t speed) {
    // A move begun during another one starts from the place reached so far, not from the old
    // start.
    Advance(s);
    s.from = s.physical;
    s.target = target;
    s.startMs = io::NowMs();
    // Speed 0 would leave the axis moving for ever, so 1000 steps per second stands in for it.
    s.speed = speed ? speed : 1000;
    s.moving = s.target != s.physical;
}

std::int32_t Q9Board::SpectroCounter(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = spectros_.find(address);
    if (it == spectros_.end()) return 0;
    // The method is const, so a copy is advanced; the stored move stays as it was and gives the
    // same answer later.
    Spectro s = it->second;
    Advance(s);
    return static_cast<std::int32_t>(s.physical - s.zero);
}

std::int64_t Q9Board::SpectroPhysical(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = spectros_.find(address);
    if (it == spectros_.end()) return 0;
    Spectro s = it->second;
    Advance(s);
    return s.physical;
}

bool Q9Board::SpectroMoving(int address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = spectros_.find(address);
    if (it == spectros_.end()) return false;
    Spectro s = it->second;
    Advance(s);
    return s.moving;
}

void Q9Board::PutSpectro(int address, std::int64_t physical) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = spectros_.find(address);
    if (it == spectros_.end()) return;
    // Ends a running move, or the next Advance would overwrite the new position. The zero stays,
    // so the counter shifts with the axis.
    it->second.moving = false;
    it->second.physical = physical;
}

void Q9Board::Restart() {
    motors_->Restart();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [address, s] : spectros_) {
        Advance(s);
        s.moving = false;
        // Makes the counter read kRestartCounter wherever the axis stands: at physical 290000 zero
        // becomes 290000 - 8388607 = -8098607.
        s.zero = s.physical - kRestartCounter;
    }
}

std::vector<std::vector<std::uint8_t>> Q9Board::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<std::vector<std::uint8_t>> Q9Board::Frames(std::uint8_t code) const {
    std::vector<std::vector<std::uint8_t>> out;
    // Frames() takes the lock and returns a copy; locking here as well would deadlock, as
    // std::mutex is not recursive.
    for (auto& f : Frames())
        if (f.size() > 1 && f[1] == code) out.push_back(f);
    return out;
}

void Q9Board::ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

std::string Q9Board::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame may arrive in pieces, so the bytes are collected across calls before they are cut.
    partial_.append(in);
    std::string out;
    for (const std::vector<std::uint8_t>& frame : K7420Board::TakeFrames(partial_, codes_)) {
        // Recorded before it is handled, so frames with unknown codes or addresses show up in the
        // record too.
        frames_.push_back(frame);
        out += OnFrame(frame);
    }
    return out;
}

std::string Q9Board::Reply(std::uint8_t id, std::uint8_t code, std::vector<std::uint8_t> data) const {
    const int n = codes_[code] < 0 ? 0 : codes_[code];
    // Cuts or zero-fills the data to the table's length for the reply code: the answer {1} to 0x94
    // becomes 1 and nine zero bytes.
    data.resize(static_cast<size_t>(n), 0);
    std::string r;
    r += static_cast<char>(id);
    r += static_cast<char>(code);
    for (auto b : data)
        r += static_cast<char>(b);
    return r;
}

// In a frame f[0] is the id, f[1] the code and the data start at f[2]. The reads handled here are
// answered with code + 1, the settings and moves with their own code.
std::string Q9Board::OnFrame(const std::vector<std::uint8_t>& f) {
    const std::uint8_t id = f[1] == 0 ? f[0] : f[0], code = f[1];
    switch (code) {
    case 0x0C:
        return Reply(id, 0x0D, {temperature[0], temperature[1], temperature[2], temperature[3]});
    case 0x0E: {
        relayGain[f[2]] = f[3];
        // An address the test has not set gets an entry of 0. The value goes out low byte first,
        // 0x0123 as 23 01.
        const std::uint16_t v = relayValue[f[2]];
        return Reply(id, 0x0F, {f[2], static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    case 0x86:
        relaySet[f[2]] = f[3];
        return Reply(id, code, {1});
    case 0x0A:
        return Reply(id, 0x0B, {lamp});
    case 0x8A:
        lamp = f[2];
        return Reply(id, code, {1});
    case 0x08:
        return Reply(id, 0x09, {port});
    case 0x88:
        port = f[2];
        return Reply(id, code, {1});
    case 0x14: {
        auto it = spectros_.find(f[2]);
        // An unknown address is still answered, with all three flags 0.
        std::uint8_t fine = 0, approach = 0, moving = 0;
        if (it != spectros_.end()) {
            Spectro& s = it->second;
            Advance(s);
            // With the default edges 300000 and 280000, both switches are on at 280000, the
            // approach switch alone at 299999, and neither at 300000.
            fine = std::llabs(s.physical - s.fineEdge) <= kFineWindow ? 1 : 0;
            approach = s.physical < s.approachEdge ? 1 : 0;
            moving = s.moving ? 1 : 0;
        }
        return Reply(id, 0x15, {f[2], fine, approach, moving});
    }
    case 0x16: {
        auto it = spectros_.find(f[2]);
        std::int64_t c = 0;
        if (it != spectros_.end()) {
            Advance(it->second);
            c = it->second.physical - it->second.zero;
        }
        auto d = Bytes32(c);
        d.insert(d.begin(), f[2]);
        return Reply(id, 0x17, d);
    }
    case 0x94: {
        auto it = spectros_.find(f[2]);
        if (it != spectros_.end()) {
            Spectro& s = it->second;
            const std::uint32_t distance = Le32(f, 4);
            const std::uint32_t speed = f[8] | f[9] << 8;
            Advance(s);
            // Distance 0 is the stop command; the Advance before it keeps the position reached so
            // far.
            if (distance == 0) {
                s.moving = false;
            } else {
                MoveTo(s, f[3] ? s.physical + distance : s.physical - static_cast<std::int64_t>(distance),
                       speed);
            }
        }
        return Reply(id, code, {1});
    }
    case 0x96: {
        auto it = spectros_.find(f[2]);
        if (it != spectros_.end()) {
            Spectro& s = it->second;
            const std::uint32_t speed = f[5] | f[6] << 8;
            Advance(s);
            // One step below the edge, since the approach switch is on strictly below it.
            if (f[3] == 1) MoveTo(s, s.approachEdge - 1, speed);
            if (f[3] == 2) MoveTo(s, s.fineEdge, speed);
            // Clears the counter when the axis stands still; during a move the command changes
            // nothing, yet it is acknowledged.
            if (f[3] == 3 && !s.moving) s.zero = s.physical;
        }
        return Reply(id, code, {1});
    }
    default: {
        // Identify, board number, steppers and DC motors: the K7420 board simulator's.
        std::string bytes(f.begin(), f.end());
        return motors_->OnBytes(bytes);
    }
    }
}

// ---- USB motor board ------------------------------------------------------------------------------

Q9UsbBoard::Q9UsbBoard(UsbBus& bus, int n, std::uint16_t product, std::u16string productText) {
    board = bus.AddBoard(n, product, u"Q9-0001",
                         [this](const io::usb::VendorRequestBlock& r, std::vector<std::uint8_t>& data) {
                             // The handler keeps this object's address, so the object must outlive
                             // any request that the bus can still deliver.
                             return Vendor(r, data);
                         });
    board->product = std::move(productText);
}

void Q9UsbBoard::Advance() const {
    if (!moving_) return;
    const std::uint64_t now = io::NowMs();
    const std::uint64_t elapsed = now > startMs_ ? now - startMs_ : 0;
    // Read at each call rather than stored with the move, unlike the speed in Q9Board.
    const std::int64_t speed = maxSpeed > 0 ? maxSpeed : 1000;
    const auto done = static_cast<std::int64_t>(elapsed * speed / 1000);
    if (done >= std::llabs(target_ - from_)) {
        position_ = target_;
        moving_ = false;
    } else {
        position_ = target_ > from_ ? from_ + done : from_ - done;
    }
}

std::int32_t Q9UsbBoard::Position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Advance();
    return static_cast<std::int32_t>(position_);
}

bool Q9UsbBoard::Moving() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Advance();
    return moving_;
}

bool Q9UsbBoard::Vendor(const io::usb::VendorRequestBlock& r, std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (r.request != 0xB3 || r.requestType != 2) return false;
    Advance();
    auto in = [&](std::int64_t v) {
        // The answer's width comes from inBytes, 4 bytes if the command is not listed. Value 1 in
        // two bytes is 01 00; widths above 4 are filled with zeros.
        const auto it = inBytes.find(r.index);
        const size_t n = it == inBytes.end() ? 4 : it->second;
        const auto b = Bytes32(v);
        data.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(n, 4)));
        data.resize(n, 0);
        return true;
    };
    // Fewer than four data bytes count as argument 0.
    const std::int32_t arg = data.size() >= 4 ? static_cast<std::int32_t>(Le32(data, 0)) : 0;
    switch (r.index) {
    case 0:
        initUntil_ = io::NowMs() + initMs;
        moving_ = false;
        return true;
    case 1: {
        const bool running = io::NowMs() < initUntil_;
        // The initialisation ends when command 1 is first asked after its time: then the position
        // becomes 0, and until then command 7 still gives the old one. Clearing initUntil_ keeps
        // later polls from zeroing the position again.
        if (!running && initUntil_) {
            position_ = 0;
            initUntil_ = 0;
        }
        return in(running ? 1 : 0);
    }
    case 5:
        return in(moving_ ? 1 : 0);
    case 6:
        moving_ = false;
        return true;
    case 7:
        return in(position_);
    case 8:
        position_ = arg;
        moving_ = false;
        return true;
    case 9:
        (r.value == 1 ? maxSpeed : minSpeed) = arg;
        return true;
    case 10:
        // Advance has already run above, so a new target during a move starts from the current
        // position. The target is absolute.
        from_ = position_;
        target_ = arg;
        startMs_ = io::NowMs();
        moving_ = target_ != position_;
        return true;
    case 13:
        setup = arg;
        return true;
    default:
        return false;
    }
}

} // namespace qor::sim::q9
