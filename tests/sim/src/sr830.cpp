/*
 * Answers lock-in amplifier commands from a small in-memory state. OnBytes takes its whole input
 * as one command, logs it and handles the special ones first; other queries and settings share a
 * key and value table, so a setting can be read back. Tests set the signal or a list of readings
 * from another thread, and the mutex covers both sides.
 */
#include "qor/sim/sr830.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qor::sim {

double Sr830::FullScale(int index) {
    static const double kFullScale[27] = {2e-9, 5e-9, 1e-8, 2e-8, 5e-8, 1e-7, 2e-7, 5e-7, 1e-6,
                                          2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3,
                                          2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1,  0.2,  0.5,  1.0};
    // Out-of-range indexes take the nearest end: -1 gives 2e-9 and 40 gives 1.0.
    return kFullScale[std::clamp(index, 0, 26)];
}

void Sr830::SetSignal(double volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = volts;
}

void Sr830::SetReadings(std::vector<double> volts) {
    std::lock_guard<std::mutex> lock(mutex_);
    readings_ = std::move(volts);
    nextReading_ = 0;
}

void Sr830::SetSensitivity(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    sens_ = std::clamp(index, 0, 26);
}

int Sr830::Sensitivity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sens_;
}

void Sr830::SetValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
}

std::string Sr830::Value(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

std::vector<std::string> Sr830::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void Sr830::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

// The caller must hold the mutex. Listed readings are handed out in turn and the last one repeats.
std::string Sr830::Reading() {
    double v = signal_;
    if (!readings_.empty()) {
        v = readings_[std::min(nextReading_, readings_.size() - 1)];
        ++nextReading_;
    } else {
        // The signal is cut off at 110 % of full scale: 2 V at index 26 reads 1.1.
        v = std::min(v, 1.1 * FullScale(sens_));
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.6g\n", v);
    return text;
}

std::string Sr830::OnBytes(std::string_view in) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string cmd(in);
    commands_.push_back(cmd);
    if (cmd == "OUTP?3") return Reading();
    if (cmd == "SENS?") return std::to_string(sens_) + "\n";
    if (cmd == "*STB?") return "0\n";
    if (cmd == "AGAN") {
        // The lock-in's own auto gain: the most sensitive range that holds the signal.
        int i = 0;
        // A signal of 3e-6 stops at index 10, whose full scale is 5e-6; one above 1.0 ends at 26.
        while (i < 26 && signal_ > FullScale(i))
            ++i;
        sens_ = i;
        return {};
    }
    const std::size_t q = cmd.find('?');
    if (q != std::string::npos) {
        // "FREQ?" -> key "FREQ"; "DDEF?1" -> key "DDEF1".
        const std::string key = cmd.substr(0, q) + cmd.substr(q + 1);
        auto it = values_.find(key);
        return (it == values_.end() ? std::string("0") : it->second) + "\n";
    }
    // "DDEF1,0,0" stores "0,0" under "DDEF1", where "DDEF?1" finds it.
    if (cmd.size() > 4) {
        std::string key = cmd.substr(0, 4);
        std::string arg = cmd.substr(4);
        // "DDEF1,0,0", "OEXP2,1.5,1", "AUXV3,0.25", "FPOP1,1": the channel joins the key.
        if (arg.size() > 1 && arg[1] == ',' && arg[0] >= '1' && arg[0] <= '4') {
            key += arg[0];
            arg = arg.substr(2);
        }
        if (key == "SENS") sens_ = std::clamp(std::atoi(arg.c_str()), 0, 26);
        values_[key] = arg;
    }
    return {};
}

} // namespace qor::sim
