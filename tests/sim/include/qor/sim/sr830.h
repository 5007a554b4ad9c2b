// A lock-in amplifier on the GPIB stand-in: the commands and queries a host uses to read the
// magnitude R, to range the sensitivity and to save or load the front-panel configuration.
// Commands arrive one per write, without a terminator; every reply ends with a line feed.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class Sr830 : public Instrument {
public:
    // Full scale in volts of sensitivity index i (0 = 2 nV ... 26 = 1 V).
    static double FullScale(int index);

    std::string OnBytes(std::string_view in) override;

    // The true magnitude at the input, volts. A reading is this value, capped at 1.1 x the
    // full scale of the current sensitivity (the lock-in overloads there).
    void SetSignal(double volts);
    // Readings follow this list one by one (the last one repeats) instead of the signal.
    void SetReadings(std::vector<double> volts);
    void SetSensitivity(int index);
    int Sensitivity() const;
    // A value set by a command ("PHAS", "DDEF1", "OEXP3", ...) or preset for a query.
    void SetValue(const std::string& key, const std::string& value);
    std::string Value(const std::string& key) const;
    // Every command received, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();

private:
    std::string Reading();
    mutable std::mutex mutex_;
    double signal_ = 0.0;
    std::vector<double> readings_;
    std::size_t nextReading_ = 0;
    int sens_ = 20;
    std::map<std::string, std::string> values_;
    std::vector<std::string> commands_;
};

} // namespace qor::sim
