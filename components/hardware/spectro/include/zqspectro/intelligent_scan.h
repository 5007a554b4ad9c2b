// The record of an intelligent scan: the controller times a series of single-channel readings
// itself. The host keeps the 19 values of the scan's parameters command, the bookkeeping of the
// points and cycles the controller has made available, and the values fetched so far, which the
// detector reads hand out one by one.
#pragma once

#include <cstddef>
#include <vector>

class CZQIntelligentScan {
public:
    static constexpr int kParameterCount = 19;
    // Positions within the parameters command (0-based).
    enum Field {
        kFirst = 0,    // 3, nothing changes it
        kExposure = 4, // ms; the minimum interval between two points
        kCycles = 5,   // number of cycles (1)
        kIntervalField = 7,
        kInterval = 11,  // ms, the interval request truncated
        kTotalTime = 12, // ms, the span of the scan
        kDevice = 13,    // device number
        kGain0 = 14,
        kGain1 = 15,
        kAlternation = 16, // flips every time the command is built
        kTrigger = 17,     // 1 while an input trigger is enabled
    };

    CZQIntelligentScan() { SetDefaults(); }

    // Every field to its initial value, both lists emptied.
    void SetDefaults();
    // Before each acquisition: no scan active, no error, the lists emptied and every point and
    // cycle counter 0. The parameters, the number of points and the interval request stay.
    void Reset();
    // Raises the interval request to the exposure; number of points = total time / interval
    // request + 1 (truncated) and interval = the interval request truncated. An interval request
    // of 0 (no exposure, no interval) gives 0 points: the scan is not used. Returns the interval.
    long ComputeNumberOfPoints();

    long& Param(int field) { return m_params[field]; }
    long Param(int field) const { return m_params[field]; }

    // Appends one fetched point.
    void Append(double value, long code);
    // True when a fetched value has not been handed out yet.
    bool HasNext() const { return m_next < m_values.size(); }
    // Hands out the next fetched value and its code (HasNext() must be true).
    void Next(double* value, long* code);
    size_t ValueCount() const { return m_values.size(); }
    // True when every point of every cycle has been fetched and handed out.
    bool Complete() const;

    long m_params[kParameterCount] = {};
    long m_numberOfPoints = 0;
    long m_shutterMode = 1;
    double m_secondDelay = 0;
    double m_intervalRequest = 0; // ms
    long m_errorCode = 0;
    bool m_active = false;
    long m_lastPointAvailable = 0;
    long m_lastCycleAvailable = 0;
    long m_lastPointRead = 0;
    long m_currentCycle = 0;
    long m_previousPoint = 0;
    long m_previousCycle = 0;

private:
    std::vector<double> m_values;
    std::vector<long> m_codes;
    size_t m_next = 0; // index of the next value to hand out
};
