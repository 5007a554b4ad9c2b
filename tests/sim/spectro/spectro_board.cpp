/*
 * Simulates a spectrometer controller by keeping device positions and states in maps that commands
 * change and queries read back. OnByte splits the input three ways: single-byte commands run at
 * once, handshake bytes go to handshake_, and anything else starts a line that runs at its
 * terminator. OnCommand records the command, applies the scripted failures, and only then acts and
 * replies, with 'o' as the normal confirmation. Moves take effect immediately; being busy is only
 * a countdown of polls. OnByte holds the mutex while OnCommand runs but releases it before calling
 * the handshake object.
 */
#include "qor/sim/spectro_board.h"

#include <cstdlib>
#include <sstream>

namespace qor::sim {

namespace {
// A trailing empty field is dropped and an empty string gives no fields, so callers check the size
// before indexing: "0,,5" gives three fields, "0," only one.
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> r;
    std::stringstream ss(s);
    std::string f;
    while (std::getline(ss, f, ','))
        r.push_back(f);
    return r;
}

std::string Number(double v) {
    std::ostringstream o;
    // The classic locale keeps the decimal mark a point and adds no digit grouping; a comma in a
    // number would look like a field separator in the replies.
    o.imbue(std::locale::classic());
    o << v;
    return o.str();
}
} // namespace

SpectroBoard::SpectroBoard(std::string identification, std::set<char> rawCommands)
    : handshake_('F', std::move(identification)), raw_(std::move(rawCommands)) {}

std::vector<std::string> SpectroBoard::Commands() const {
    std::lock_guard<std::mutex> l(mutex_);
    return commands_;
}

std::string SpectroBoard::Received() const {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}

void SpectroBoard::ClearCommands() {
    std::lock_guard<std::mutex> l(mutex_);
    commands_.clear();
    received_.clear();
}

void SpectroBoard::SetBusyPolls(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    // Used from the next move on, which copies it into busyLeft_; a countdown already running is
    // not changed.
    busyPolls_ = n;
}

void SpectroBoard::SetStuckBusy(bool stuck) {
    std::lock_guard<std::mutex> l(mutex_);
    stuck_ = stuck;
}

void SpectroBoard::SetConfirmation(const std::string& prefix, char confirmation) {
    std::lock_guard<std::mutex> l(mutex_);
    confirmations_[prefix] = confirmation;
}

void SpectroBoard::SetBusyAnswer(char c) {
    std::lock_guard<std::mutex> l(mutex_);
    busyAnswer_ = c;
}

double SpectroBoard::Motor(const std::string& key) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = motors_.find(key);
    return it == motors_.end() ? 0.0 : it->second;
}

void SpectroBoard::SetMotor(const std::string& key, double steps) {
    std::lock_guard<std::mutex> l(mutex_);
    motors_[key] = steps;
}

long SpectroBoard::State(const std::string& key) const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = states_.find(key);
    // -1 tells a key that was never stored from a stored 0, such as the one "X" leaves for a
    // shutter.
    return it == states_.end() ? -1 : it->second;
}

void SpectroBoard::SetReading(double value, int overrange, int gain) {
    std::lock_guard<std::mutex> l(mutex_);
    reading_ = Number(value) + "," + std::to_string(overrange) + "," + std::to_string(gain);
}

void SpectroBoard::SetScanError(long code) {
    std::lock_guard<std::mutex> l(mutex_);
    scanError_ = code;
}

void SpectroBoard::SetScanAvailable(long points, long cycles) {
    std::lock_guard<std::mutex> l(mutex_);
    scanPoints_ = points;
    scanCycles_ = cycles;
}

void SpectroBoard::SetScanPoint(long n, double value, long code) {
    std::lock_guard<std::mutex> l(mutex_);
    scanValues_[n] = {value, code};
}

std::string SpectroBoard::OnBytes(std::string_view in) {
    // No lock is taken here because OnByte locks for each byte, and a std::mutex must not be
    // locked twice by the same thread.
    std::string out;
    for (char c : in)
        out += OnByte(c);
    return out;
}

std::string SpectroBoard::OnByte(char c) {
    std::unique_lock<std::mutex> l(mutex_);
    received_.push_back(c);
    if (inLine_) {
        if (c == '\r' || c == 0) {
            inLine_ = false;
            std::string line = line_;
            line_.clear();
            // The restart line is replayed whole to the handshake object, so it shows up in
            // Received() but not in Commands().
            if (line == "O2000") {
                l.unlock();
                return handshake_.OnBytes("O2000\r");
            }
            return OnCommand(line);
        }
        line_.push_back(c);
        return "";
    }
    // Looked up only outside a line, so the same letter within a line is plain text. It also comes
    // before the handshake test, so a letter in raw_ wins over it.
    if (raw_.count(c)) return OnCommand(std::string(1, c));
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == 'z' || c == '\r' || c == 0 || b == 0xF7 || b == 0xF8 || b == 0xDE) {
        l.unlock();
        return handshake_.OnBytes(std::string_view(&c, 1));
    }
    inLine_ = true;
    line_.assign(1, c);
    return "";
}

void SpectroBoard::WithholdReply(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mutex_);
    withheld_.insert(prefix);
}

// Called with the lock held.
std::string SpectroBoard::OnCommand(const std::string& command) {
    commands_.push_back(command);
    // A withheld command is recorded and confirmed but changes no device state, and it takes
    // precedence over a scripted confirmation.
    for (const auto& prefix : withheld_)
        if (command.compare(0, prefix.size(), prefix) == 0) return "o";
    // Prefixes are tried in sorted order, shorter before longer. An 'o' entry does not end the
    // search: with "Z" set to 'o' and "Z61" to 'b', "Z61,0,5" still answers 'b'. Any other
    // confirmation returns before the command acts.
    for (auto& [prefix, confirmation] : confirmations_) {
        if (command.compare(0, prefix.size(), prefix) == 0 && confirmation != 'o') {
            if (confirmation == 'e') return "e7\r";
            return std::string(1, confirmation);
        }
    }
    // The scripted answer and the stuck state return first and leave the countdown alone. With two
    // busy polls set, the checks after a move answer "oq", "oq", then "oz".
    auto busy = [&]() -> std::string {
        if (busyAnswer_) return std::string("o") + busyAnswer_;
        if (stuck_) return "oq";
        if (busyLeft_ > 0) {
            --busyLeft_;
            return "oq";
        }
        return "oz";
    };
    const char code = command[0];
    // Splitting after the letter makes field 0 the device number: "F0,1000" adds 1000 to "mono0".
    // The index into command is valid because OnByte puts at least one character into each
    // command.
    const auto f = Fields(command.substr(1));
    auto num = [&](size_t i) { return i < f.size() ? std::atof(f[i].c_str()) : 0.0; };
    auto key = [&](const char* kind, size_t i) { return std::string(kind) + (i < f.size() ? f[i] : "0"); };
    switch (code) {
    case 'E':
    case 'l':
        return busy();
    case 'Z':
        if (command.rfind("Z5", 0) == 0) return busy();
        if (command.rfind("Z3", 0) == 0) {
            // The "Z" commands split the whole text instead, so field 0 is the command code and
            // the device number is field 1.
            const auto g = Fields(command);
            states_["wheel" + (g.size() > 1 ? g[1] : "0")] = g.size() > 2 ? std::atol(g[2].c_str()) : 0;
            busyLeft_ = busyPolls_;
            return "o";
        }
        if (command.rfind("Z61,", 0) == 0 || command.rfind("Z60,", 0) == 0) {
            const auto g = Fields(command);
            motors_["mono" + (g.size() > 1 ? g[1] : "0")] = g.size() > 2 ? std::atof(g[2].c_str()) : 0.0;
            // Both forms set an absolute position, but only "Z61" counts as a move and starts the
            // busy countdown; "Z60" just redefines the position.
            if (command[2] == '1') busyLeft_ = busyPolls_;
            return "o";
        }
        if (command.rfind("Z62,", 0) == 0) {
            const auto g = Fields(command);
            return "o" + Number(motors_["mono" + (g.size() > 1 ? g[1] : "0")]) + "\r";
        }
        if (command.rfind("Z451,", 0) == 0) {
            const auto g = Fields(command);
            // The position is the fifth field, so "Z451,0,1,1,2" stores 2 for "turret0"; a shorter
            // command stores 0.
            states_["turret" + (g.size() > 1 ? g[1] : "0")] = g.size() > 4 ? std::atol(g[4].c_str()) : 0;
            busyLeft_ = busyPolls_;
            return "o";
        }
        if (command.rfind("Z452,", 0) == 0) {
            const auto g = Fields(command);
            auto it = states_.find("turret" + (g.size() > 1 ? g[1] : "0"));
            return "o" + std::to_string(it == states_.end() ? 0 : it->second) + "\r";
        }
        if (command.rfind("Z450,", 0) == 0 || command.rfind("Z464,", 0) == 0 ||
            command.rfind("Z465,", 0) == 0)
            return "o";
        // Has to stay below the longer "Z45" and "Z46" tests, since this prefix matches those
        // commands too.
        if (command.rfind("Z4", 0) == 0) {
            const auto g = Fields(command);
            return "o" + std::to_string(states_["wheel" + (g.size() > 1 ? g[1] : "0")]) + "\r";
        }
        return "o";
    case 'F':
        motors_[key("mono", 0)] += num(1);
        busyLeft_ = busyPolls_;
        return "o";
    case 'G':
        motors_[key("mono", 0)] = num(1);
        return "o";
    case 'H':
        return "o" + Number(motors_[key("mono", 0)]) + "\r";
    case 'k':
        motors_[key("slit", 0) + "," + (f.size() > 1 ? f[1] : "0")] += num(2);
        busyLeft_ = busyPolls_;
        return "o";
    case 'j':
        return "o" + Number(motors_[key("slit", 0) + "," + (f.size() > 1 ? f[1] : "0")]) + "\r";
    case 'a':
    case 'b':
        states_[key("turret", 0)] = code == 'a' ? 1 : 0;
        busyLeft_ = busyPolls_;
        return "o";
    case 'c':
    case 'd':
    case 'e':
    case 'f':
        // The letter picks both mirror and position: "c0" stores 3 under "mirror0,0", "f0" stores
        // 2 under "mirror1,0". No busy time follows.
        states_[key(code <= 'd' ? "mirror0," : "mirror1,", 0)] = (code == 'c' || code == 'e') ? 3 : 2;
        return "o";
    case 'W':
    case 'X':
        states_[key("shutter", 0)] = code == 'W' ? 1 : 0;
        return "o";
    case 'C':
        return "o100,1000,50\r";
    case 'h':
        return "o250\r";
    case 'V':
        return "o1.5\r";
    case 'o':
        return "o5\r";
    case 'K':
        return "o0\r";
    case 'M':
        busyLeft_ = busyPolls_;
        return "o";
    case 'Q':
        return busy();
    case 'T':
        return "o" + reading_ + "\r";
    case 'O':
        // One exposure is kept for the whole board; the device number in field 0 is ignored, so
        // "O0,500" stores 500.
        exposure_ = static_cast<long>(num(1));
        return "o";
    case 'P':
        return "o" + std::to_string(exposure_) + "\r";
    case 'R':
        gain_ = static_cast<long>(num(1));
        return "o";
    case 'S':
        return "o" + std::to_string(gain_) + "\r";
    case 'p':
        return "o" + std::to_string(scanError_) + "\r";
    case 't':
        return "o" + std::to_string(scanPoints_) + "," + std::to_string(scanCycles_) + "\r";
    case 'u': {
        // The point number follows the letter directly, as in "u5"; a point that was not scripted
        // reads as value 0 with code 0.
        auto it = scanValues_.find(std::atol(command.c_str() + 1));
        if (it == scanValues_.end()) return "o0,0\r";
        return "o" + Number(it->second.first) + "," + std::to_string(it->second.second) + "\r";
    }
    case 'w':
        return "o12,34\r";
    default:
        return "o";
    }
}

} // namespace qor::sim
