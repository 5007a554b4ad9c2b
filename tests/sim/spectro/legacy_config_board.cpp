/*
 * Plays a controller that runs either a main or a boot program, as a state machine fed one byte at
 * a time. OnBytes passes each byte to OnByte, which acts on it at once or gathers a line that
 * OnLine interprets at its terminator. Configuration edits go to a working copy that "F" fills,
 * "D" changes and "K" commits, so that order matters. One mutex guards the state: the public
 * methods take it, the private ones expect it held.
 */
#include "qor/sim/legacy_config_board.h"

#include <cstdio>
#include <cstdlib>

namespace qor::sim {

LegacyConfigBoard::LegacyConfigBoard(std::string version, char state)
    : version_(std::move(version)), state_(state), config_(32, 0) {}

void LegacyConfigBoard::SetIdentification(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex_);
    identification_ = text;
}

void LegacyConfigBoard::SetVersion(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex_);
    version_ = text;
}

void LegacyConfigBoard::SetState(char state) {
    std::lock_guard<std::mutex> l(mutex_);
    state_ = state;
}

void LegacyConfigBoard::SetMemory(unsigned address, const std::string& text) {
    std::lock_guard<std::mutex> l(mutex_);
    for (size_t i = 0; i < text.size(); ++i)
        memory_[address + static_cast<unsigned>(i)] = static_cast<unsigned char>(text[i]);
}

void LegacyConfigBoard::SetConfiguration(const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> l(mutex_);
    config_ = bytes;
}

std::vector<unsigned char> LegacyConfigBoard::Configuration() const {
    std::lock_guard<std::mutex> l(mutex_);
    return config_;
}

void LegacyConfigBoard::SetAccessAnswer(unsigned char c) {
    std::lock_guard<std::mutex> l(mutex_);
    access_ = c;
}

void LegacyConfigBoard::SetStoreAnswer(unsigned char c) {
    std::lock_guard<std::mutex> l(mutex_);
    store_ = c;
}

void LegacyConfigBoard::RefuseByte(int index) {
    std::lock_guard<std::mutex> l(mutex_);
    refused_.insert(index);
}

void LegacyConfigBoard::SetStateAfterReboot(char state) {
    std::lock_guard<std::mutex> l(mutex_);
    afterReboot_ = state;
}

void LegacyConfigBoard::SetGarbageQueries(int n) {
    std::lock_guard<std::mutex> l(mutex_);
    garbage_ = n;
}

char LegacyConfigBoard::State() const {
    std::lock_guard<std::mutex> l(mutex_);
    return state_;
}

int LegacyConfigBoard::Reboots() const {
    std::lock_guard<std::mutex> l(mutex_);
    return reboots_;
}

std::vector<std::pair<int, int>> LegacyConfigBoard::Writes() const {
    std::lock_guard<std::mutex> l(mutex_);
    return writes_;
}

bool LegacyConfigBoard::Stored() const {
    std::lock_guard<std::mutex> l(mutex_);
    return stored_;
}

std::string LegacyConfigBoard::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (char c : in)
        out += OnByte(static_cast<unsigned char>(c));
    return out;
}

std::string LegacyConfigBoard::OnLine(const std::string& line) {
    // The two lines after a "D" are hexadecimal, value first and index second: "1F" and then "A"
    // put 31 into byte 10.
    if (writeStage_ == 1) {
        writeValue_ = static_cast<int>(std::strtol(line.c_str(), nullptr, 16));
        writeStage_ = 2;
        return "";
    }
    if (writeStage_ == 2) {
        writeStage_ = 0;
        const int index = static_cast<int>(std::strtol(line.c_str(), nullptr, 16));
        // Recorded before the refusal test, so Writes() also shows refused writes; those answer 1
        // and leave pending_ unchanged.
        writes_.emplace_back(index, writeValue_);
        if (refused_.count(index)) return std::string(1, '\x01');
        if (pending_.size() <= static_cast<size_t>(index)) pending_.resize(static_cast<size_t>(index) + 1, 0);
        pending_[static_cast<size_t>(index)] = static_cast<unsigned char>(writeValue_);
        return std::string(1, '\x02');
    }
    // Only the boot program, or the monitor state '=', can start the main program; elsewhere the
    // line is swallowed without a reply.
    if (line == "O2000") {
        if (state_ == 'B' || state_ == '=') {
            state_ = 'F';
            return "*";
        }
        return "";
    }
    if (line[0] == 'R') {
        const unsigned address = static_cast<unsigned>(std::strtoul(line.c_str() + 1, nullptr, 16));
        auto it = memory_.find(address);
        char hex[8];
        // At most two digits, without a leading zero: a stored 'A' reads back as "41", an address
        // never set as "0". The NUL is the terminator of the reply and needs the counted
        // constructor, since a plain literal would lose it.
        std::snprintf(hex, sizeof hex, "%x", it == memory_.end() ? 0u : it->second);
        return std::string(hex) + std::string(1, '\0');
    }
    return "";
}

std::string LegacyConfigBoard::OnByte(unsigned char b) {
    // The escape is 0xF7 directly followed by 0xF8, and acts only in state '*'. Another byte after
    // 0xF7 cancels it and is then handled as usual.
    if (pendingEscape_) {
        pendingEscape_ = false;
        if (b == 0xF8) {
            if (state_ == '*') {
                state_ = '=';
                return "=";
            }
            return "";
        }
    }
    // Tested before the switch so that command letters inside a line stay text. writeStage_ keeps
    // this path open between the two lines of a "D", when inLine_ is already false.
    if (inLine_ || writeStage_) {
        if (b == 0 || b == '\r') {
            inLine_ = false;
            const std::string line = line_;
            line_.clear();
            return OnLine(line);
        }
        inLine_ = true;
        line_.push_back(static_cast<char>(b));
        return "";
    }
    const bool main = state_ == 'F' || state_ == 'f';
    switch (b) {
    case ' ':
        // A silent board returns before the garbage count is touched, so it uses none of it up.
        if (state_ == 0) return "";
        if (garbage_ > 0) {
            --garbage_;
            return "x";
        }
        if (state_ == 'x') return "x";
        if (state_ == '=') return "B";
        return std::string(1, state_);
    case 0xF7:
        pendingEscape_ = true;
        return "";
    case 0xF8:
        return "";
    case 0xDE:
        ++reboots_;
        if (afterReboot_) state_ = afterReboot_;
        return "";
    case 'z':
        return main ? "o" + version_ : "";
    case 'y':
        return main ? "o" + identification_ : "";
    case 'B':
        return main ? "b" : "";
    case 'Z':
        if (main) state_ = 'B';
        return "";
    case 'I':
        return std::string(config_.begin(), config_.end());
    case 'F':
        // Starting from the stored bytes lets indexes that are not written keep their values.
        pending_ = config_;
        return std::string(1, static_cast<char>(access_));
    case 'D':
        writeStage_ = 1;
        return "";
    case 'K':
        // Any answer but 2 leaves config_ as it was. On 2 the working copy replaces it whole,
        // which is why "F" has to come first.
        if (store_ == 2) {
            config_ = pending_;
            stored_ = true;
        }
        return std::string(1, static_cast<char>(store_));
    default:
        inLine_ = true;
        line_.assign(1, static_cast<char>(b));
        return "";
    }
}

} // namespace qor::sim
