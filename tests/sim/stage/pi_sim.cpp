/*
 * Simulates positioning controllers with three command dialects, chosen by family. OnBytes
 * collects characters into lines, logs each line and offers it to the onLine hook; without an
 * answer from there, OnLine interprets it. Positions, baud rate and calibration state sit behind
 * one mutex, which is released while the hook runs. If a terminal is attached, bytes sent with the
 * wrong line settings are discarded.
 */
#include "pi_sim.h"

#include <cstdio>
#include <cstdlib>

namespace qor::sim {
namespace {

std::string Num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

} // namespace

PiController::PiController(Family family, int baud) : family_(family), baud_(baud) {}

int PiController::Baud() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_;
}

double PiController::Position(int axis) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return axis >= 0 && axis < 3 ? pos_[axis] : 0;
}

void PiController::SetPosition(int axis, double p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (axis >= 0 && axis < 3) pos_[axis] = p;
}

void PiController::SetCalibrationPolls(int polls) {
    std::lock_guard<std::mutex> lock(mutex_);
    calibrationPolls_ = polls;
}

void PiController::SetTopSpeed(double v) {
    std::lock_guard<std::mutex> lock(mutex_);
    topSpeed_ = v;
}

std::vector<std::string> PiController::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void PiController::ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// Looks at the first character alone and returns 0 to 2, or -1 for no such axis: 'B' is 1 for the
// lettered family, '2' is 1 for the others.
int PiController::AxisOf(std::string_view id) const {
    if (id.empty()) return -1;
    if (family_ == kLettered) return id[0] >= 'A' && id[0] <= 'C' ? id[0] - 'A' : -1;
    return id[0] >= '1' && id[0] <= '3' ? id[0] - '1' : -1;
}

std::string PiController::OnBytes(std::string_view in) {
    std::vector<std::string> complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PtyLineSettings now;
        // A baud change ("BR<rate>") is taken at any rate: the host may have set its port to the
        // new rate before the simulator read the command from the terminal.
        const bool baudChange =
            family_ == kNumbered && in.size() > 3 && in.substr(0, 2) == "BR" && in[2] >= '0' && in[2] <= '9';
        // A mismatch also discards the partial line, so its start is not joined to later text. The
        // bytes still count as handled.
        if (device_ && !baudChange &&
            (!ReadLineSettings(*device_, now) || now.baud != baud_ || now.twoStopBits)) {
            partial_.clear();
            handled_ += in.size();
            return "";
        }
        for (char c : in) {
            // Empty lines are dropped, so CR followed by LF ends one command, not two.
            if (c == '\n' || c == '\r') {
                if (!partial_.empty()) complete.push_back(partial_);
                partial_.clear();
            } else if (partial_.size() < 4096) {
                partial_.push_back(c);
            }
        }
    }
    std::string out;
    for (const auto& line : complete) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        }
        // The hook's text, even if empty, replaces the built-in answer; no value passes the line
        // on to OnLine.
        if (onLine)
            if (auto r = onLine(line)) {
                out += *r;
                continue;
            }
        std::lock_guard<std::mutex> lock(mutex_);
        out += OnLine(line);
    }
    // Counted after the lines have been carried out, so the total covers bytes whose effect is
    // already in place.
    handled_ += in.size();
    return out;
}

// One command line; the reply with its LF, or "".
std::string PiController::OnLine(const std::string& line) {
    std::string_view s = line;
    switch (family_) {
    case kLettered: {
        if (s == "ERR?") return "0\n";
        if (StartsWith(s, "MOV ") && s.size() > 5) {
            const int a = AxisOf(s.substr(4, 1));
            // "MOV A 12.5" sets axis 0 to 12.5, as atof skips the blank after the letter.
            if (a >= 0) pos_[a] = std::atof(line.c_str() + 5);
            return "";
        }
        if (StartsWith(s, "POS? ") && s.size() > 5) {
            const int a = AxisOf(s.substr(5, 1));
            if (a >= 0) return std::string(1, static_cast<char>('A' + a)) + "=" + Num(pos_[a]) + "\n";
        }
        return ""; // ONL, SVO, WGO, WGC, WAV, STP, VCO, VEL: taken silently
    }
    case kNumbered: {
        // The bare query is tested before the prefix: "BR" reports the rate, "BR115200" sets it.
        if (s == "BR") return std::to_string(baud_) + "\n";
        if (s == "GI") return "E-7xx simulated\n0\n";
        if (StartsWith(s, "BR") && s.size() > 2) {
            const int b = std::atoi(line.c_str() + 2);
            if (b > 0) baud_ = b; // the controller listens at the new rate from now on
            return "";
        }
        if (s == "0AZ") {
            calibrating_ = true;
            return "";
        }
        if (s == "1GI8") {
            int v = 0;
            // With calibrationPolls_ at 2, two polls answer 8192 and the third answers 0 and ends
            // the calibration. A negative count keeps it busy until the count is changed.
            if (calibrating_) {
                if (calibrationPolls_ < 0) {
                    v = 0x2000;
                } else if (calibrationPolls_ > 0) {
                    --calibrationPolls_;
                    v = 0x2000;
                } else {
                    calibrating_ = false;
                }
            }
            return std::to_string(v) + "\n";
        }
        if (s == "1TV") return Num(topSpeed_) + "\n";
        if (s == "TR") return "1\n";
        if (s == "0GI" || s == "TR1") return "0\n";
        if (s.size() > 5 && s.substr(1) == "DP0,4DR") return "1\n";
        if (s.size() > 5 && s.substr(1) == "DP0,130DR") return std::to_string(dataPointer_) + "\n";
        if (s.size() > 5 && s.substr(1) == "DP0,130DW16") {
            // Sets one bit and keeps the others, so repeating the command changes nothing.
            dataPointer_ |= 16;
            return "";
        }
        // "2MA12.5" moves axis 1 to 12.5. The line is not empty, since OnBytes drops empty ones,
        // so substr(1) stays in range.
        const int a = AxisOf(s.substr(0, 1));
        if (a >= 0 && s.substr(1, 2) == "MA") {
            pos_[a] = std::atof(line.c_str() + 3);
            return "";
        }
        if (a >= 0 && s.substr(1) == "TS") return "P:" + Num(pos_[a]) + "\n";
        return ""; // RT, SL, MR, SV, program texts, SC, RN, MC, CF, FT, WA: taken silently
    }
    case kChannels:
        if (s == "DEV:SERV?") return "1\n";
        if (StartsWith(s, "INST:SEL Ch") && s.size() > 11) {
            // The choice lasts for later commands: "INST:SEL Ch2" makes them act on index 1. An
            // unknown channel gives -1, and position commands are then ignored.
            channel_ = AxisOf(s.substr(11, 1));
            return "";
        }
        if (StartsWith(s, "SOUR:POS ") && channel_ >= 0) {
            pos_[channel_] = std::atof(line.c_str() + 9);
            return "";
        }
        if (s == "MEAS:POS?" && channel_ >= 0) return Num(pos_[channel_]) + "\n";
        return "";
    }
    return "";
}

} // namespace qor::sim
