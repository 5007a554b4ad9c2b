/*
 * Plays the motor board's side of a byte link. OnBytes collects what arrives, has TakeFrames cut
 * it into whole frames, records each one and hands it to OnFrame, which changes the motors and
 * answers through Reply, where the faults are put in. No thread moves the steppers: Advance works
 * out a position from the clock when somebody looks. One non-recursive mutex guards this state;
 * Advance, FindStepper, OnFrame and Reply expect their caller to hold it.
 */
#include "k7420_sim.h"

#include <algorithm>

#include "qor/io/timing.h"

namespace qor::sim {

namespace {
constexpr std::uint32_t kRestartCounter = 8388607;

// Low byte first: hex 10 27 00 00 gives 10000. The caller must make sure that at + 3 lies inside
// the frame.
std::uint32_t Le32(const std::vector<std::uint8_t>& f, size_t at) {
    return static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
           static_cast<std::uint32_t>(f[at + 2]) << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
} // namespace

// A code left at -1 makes TakeFrames drop its input, so a new command needs a row here. Reply
// sizes its data by the same table.
K7420Board::CodeTable K7420Board::HalcyonCodes() {
    CodeTable t;
    t.fill(-1);
    // code, data bytes
    const int table[][2] = {{0x00, 0}, {0x01, 2}, {0x02, 0}, {0x03, 9}, {0x04, 1},  {0x05, 2}, {0x06, 1},
                            {0x07, 2}, {0x08, 0}, {0x09, 1}, {0x0A, 0}, {0x0B, 1},  {0x0C, 0}, {0x0D, 4},
                            {0x0E, 2}, {0x0F, 3}, {0x10, 1}, {0x11, 7}, {0x12, 1},  {0x13, 5}, {0x15, 8},
                            {0x17, 5}, {0x84, 2}, {0x85, 1}, {0x86, 2}, {0x87, 1},  {0x88, 1}, {0x89, 1},
                            {0x8A, 1}, {0x8B, 1}, {0x8C, 2}, {0x8D, 1}, {0x90, 10}, {0x91, 1}, {0x92, 1},
                            {0x93, 1}, {0x96, 0}, {0x97, 1}};
    for (const auto& row : table)
        t[row[0]] = static_cast<std::int8_t>(row[1]);
    return t;
}

K7420Board::K7420Board(int number, CodeTable codes) : number_(number), codes_(codes) {}

void K7420Board::AddStepper(int motor, std::int64_t counter, std::int64_t low, std::int64_t high) {
    std::lock_guard<std::mutex> lock(mutex_);
    Stepper s;
    s.low = low;
    s.high = high;
    s.zero = low;
    // A counter beyond the switches is pulled to the nearer one: 700 between 0 and 500 starts at
    // 500. std::clamp needs low <= high.
    s.physical = std::clamp(low + counter, low, high);
    steppers_[motor] = s;
}

// Must not hold mutex_ itself, since AddStepper and AddDcMotor each lock it.
void K7420Board::AddHalcyonDrives(std::int64_t filterHigh) {
    AddStepper(2, 20000, 0, 600000);
    AddStepper(0, 600);
    AddStepper(1, 600);
    AddStepper(3, 50, 0, filterHigh);
    AddDcMotor(1, 0);
    AddDcMotor(3, 0);
}

void K7420Board::AddDcMotor(int motor, int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    dcs_[motor] = Dc{position, position, 0};
}

// Reckons from the start of the move, not from the last look, so frequent calls add up no rounding
// loss: 500 ms into a move at 1000 steps per second is 500 steps from `from`, however often it was
// asked.
void K7420Board::Advance(Stepper& s) const {
    if (!s.moving) return;
    const std::uint64_t now = io::NowMs();
    // A clock behind the start counts as no time; the unsigned difference would wrap to a huge
    // value.
    const std::uint64_t elapsed = now > s.startMs ? now - s.startMs : 0;
    const std::int64_t done = static_cast<std::int64_t>(elapsed * s.stepsPerSecond / 1000);
    const std::int64_t distance = s.target > s.from ? s.target - s.from : s.from - s.target;
    if (done >= distance) {
        s.physical = s.target;
        s.moving = false;
    } else {
        s.physical = s.target > s.from ? s.from + done : s.from - done;
    }
}

// Brings the stepper up to the present first, so callers can use its position and `moving`
// directly. Null for a motor that was not added.
K7420Board::Stepper* K7420Board::FindStepper(int motor) {
    auto it = steppers_.find(motor);
    if (it == steppers_.end()) return nullptr;
    Advance(it->second);
    return &it->second;
}

// Advances a copy, which leaves the stored move untouched. A motor below its zero wraps: 100 steps
// under it reads 4294967196.
std::uint32_t K7420Board::Counter(int motor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = steppers_.find(motor);
    if (it == steppers_.end()) return 0;
    Stepper s = it->second;
    Advance(s);
    return static_cast<std::uint32_t>(s.physical - s.zero);
}

bool K7420Board::Moving(int motor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = steppers_.find(motor);
    if (it == steppers_.end()) return false;
    Stepper s = it->second;
    Advance(s);
    return s.moving;
}

// Gives -1 for an unknown motor. A move that has run its time shows here only once a 0x04 query
// has settled it.
int K7420Board::DcPosition(int motor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = dcs_.find(motor);
    return it == dcs_.end() ? -1 : it->second.position;
}

void K7420Board::PutOnSwitch(int motor, int which) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Stepper* s = FindStepper(motor)) {
        // Without this the next Advance would put the motor back on its old path.
        s->moving = false;
        s->physical = which == 1 ? s->low : s->high;
    }
}

void K7420Board::Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [motor, s] : steppers_) {
        // Fixes the place reached before the move is dropped. From physical 20000 the zero becomes
        // -8368607, so the counter reads 8388607 while the motor stays put.
        Advance(s);
        s.moving = false;
        s.zero = s.physical - kRestartCounter;
    }
}

void K7420Board::SetReplyFault(ReplyFault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    faultCount_ = count;
}

std::vector<std::vector<std::uint8_t>> K7420Board::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

void K7420Board::ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

// An unfinished frame waits in partial_ for the next call. Frames are recorded before they are
// handled, so refused commands appear in Frames() too.
std::string K7420Board::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    partial_.append(in);
    std::string out;
    for (const std::vector<std::uint8_t>& frame : TakeFrames(partial_, codes_)) {
        frames_.push_back(frame);
        out += OnFrame(frame);
    }
    return out;
}

std::vector<std::vector<std::uint8_t>> K7420Board::TakeFrames(std::string& pending, const CodeTable& codes) {
    std::vector<std::vector<std::uint8_t>> frames;
    while (pending.size() >= 2) {
        // The cast keeps codes from 0x80 up from turning into negative indexes where char is
        // signed.
        const int n = codes[static_cast<std::uint8_t>(pending[1])];
        if (n < 0) { // not a frame this board knows: drop what came
            pending.clear();
            break;
        }
        // With the Halcyon table 0x90 needs 12 bytes; 11 wait here for the last one.
        if (pending.size() < static_cast<size_t>(2 + n)) break;
        frames.emplace_back(pending.begin(), pending.begin() + 2 + n);
        pending.erase(0, static_cast<size_t>(2 + n));
    }
    return frames;
}

// Pads or cuts `data` to the code's length, so {1} for 0x90 goes out as 1 and nine zeros. Each
// reply, to a query or a command, uses up one count of an active fault.
std::string K7420Board::Reply(std::uint8_t id, std::uint8_t code, std::vector<std::uint8_t> data) {
    const int n = codes_[code] < 0 ? 0 : codes_[code];
    data.resize(static_cast<size_t>(n), 0);
    ReplyFault fault = ReplyFault::kNone;
    if (faultCount_ != 0 && fault_ != ReplyFault::kNone) {
        fault = fault_;
        if (faultCount_ > 0) --faultCount_;
    }
    std::string r;
    r += static_cast<char>(fault == ReplyFault::kWrongId ? static_cast<std::uint8_t>(id + 1) : id);
    r += static_cast<char>(fault == ReplyFault::kUnknownCode ? 0x94 : code);
    if (fault == ReplyFault::kZeroAck && !data.empty()) data[0] = 0;
    for (auto b : data)
        r += static_cast<char>(b);
    // A 0x13 reply keeps 4 of its 7 bytes; one with a single data byte keeps just its identifier
    // and code.
    if (fault == ReplyFault::kCut) r.resize(std::min<size_t>(r.size(), 2 + data.size() / 2));
    return r;
}

std::string K7420Board::OnFrame(const std::vector<std::uint8_t>& f) {
    const std::uint8_t id = f[0], code = f[1];
    // A command acknowledged with 0 is one the board refused: it is not carried out.
    const bool refused = code >= 0x80 && fault_ == ReplyFault::kZeroAck && faultCount_ != 0;
    // Reply turns this 1 into 0 and counts the fault down, so `refused` has to be settled before
    // the call.
    if (refused) return Reply(id, code, {1});
    switch (code) {
    case 0x00:
        return Reply(id, 0x01, {1, 0});
    case 0x06:
        return Reply(id, 0x07, {f[2], static_cast<std::uint8_t>(number_)});
    case 0x04: {
        auto it = dcs_.find(f[2]);
        std::uint8_t state = 0;
        if (it != dcs_.end()) {
            Dc& d = it->second;
            // A DC move ends here, at the first query after its time, and not by itself.
            if (d.position != d.target && io::NowMs() >= d.untilMs) d.position = d.target;
            state = d.position != d.target ? 1 : d.position == 1 ? 2 : 0;
        }
        return Reply(id, 0x05, {f[2], state});
    }
    case 0x10: {
        Stepper* s = FindStepper(f[2]);
        std::uint8_t sw = 1, motion = 0;
        if (s) {
            sw = s->physical <= s->low ? 0 : s->physical >= s->high ? 2 : 1;
            motion = s->moving ? 1 : 0;
        }
        return Reply(id, 0x11, {f[2], sw, motion});
    }
    case 0x12: {
        Stepper* s = FindStepper(f[2]);
        const auto c = s ? static_cast<std::uint32_t>(s->physical - s->zero) : 0u;
        return Reply(id, 0x13,
                     {f[2], static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                      static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)});
    }
    case 0x84: {
        auto it = dcs_.find(f[2]);
        if (it != dcs_.end()) {
            it->second.target = f[3] ? 1 : 0;
            it->second.untilMs = io::NowMs() + dcMoveMs;
        }
        return Reply(id, code, {1});
    }
    case 0x90: {
        if (f.size() >= 9) {
            // The stepper is already advanced, so a stop keeps the place reached and a new move
            // starts from there.
            if (Stepper* s = FindStepper(f[2])) {
                const std::uint32_t count = Le32(f, 4);
                if (count == 0) {
                    s->moving = false;
                } else {
                    const std::int64_t target = f[3] ? s->physical + static_cast<std::int64_t>(count)
                                                     : s->physical - static_cast<std::int64_t>(count);
                    s->from = s->physical;
                    // From 600, a move back by 1000 with the low switch at 0 ends at 0, not at
                    // -400.
                    s->target = std::clamp(target, s->low, s->high);
                    s->startMs = io::NowMs();
                    const std::uint32_t speed = f.size() >= 11 ? (f[8] | f[9] << 8) : 0;
                    s->stepsPerSecond = speed ? speed : 1000;
                    // A motor already on the switch it is sent towards does not start.
                    s->moving = s->target != s->physical;
                }
            }
        }
        return Reply(id, code, {1});
    }
    case 0x92:
        if (Stepper* s = FindStepper(f[2])) s->zero = s->physical;
        return Reply(id, code, {1});
    default:
        return Reply(id, code, {1});
    }
}

} // namespace qor::sim
