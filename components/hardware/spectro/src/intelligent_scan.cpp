/*
 * Holds the parameters and buffered readings of a timed scan, works out how many points it has,
 * and hands the readings out in the order they were appended.
 */
#include "zqspectro/intelligent_scan.h"

#include <cmath>
#include <limits>

void CZQIntelligentScan::SetDefaults() {
    for (long& p : m_params)
        p = 0;
    m_params[kFirst] = 3;
    m_params[kCycles] = 1;
    m_numberOfPoints = 0;
    m_shutterMode = 1;
    m_secondDelay = 0;
    m_intervalRequest = 0;
    Reset();
}

void CZQIntelligentScan::Reset() {
    m_errorCode = 0;
    // Parameters and the point count survive a reset; just the progress and the buffered readings
    // go.
    m_active = false;
    m_values.clear();
    m_codes.clear();
    m_next = 0;
    m_lastPointAvailable = m_lastCycleAvailable = m_lastPointRead = m_currentCycle = 0;
    m_previousPoint = m_previousCycle = 0;
}

namespace {
// Truncation toward zero, clamped to the range of a 32-bit value.
long Truncate(double v) {
    if (!(v == v)) return 0;
    const double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    return static_cast<long>(std::trunc(std::fmin(std::fmax(v, lo), hi)));
}
} // namespace

// The interval is first raised to the exposure if shorter. A total of 1000 with interval 100 and
// exposure 250 gives 1000 / 250 + 1 = 5 points.
long CZQIntelligentScan::ComputeNumberOfPoints() {
    const double exposure = m_params[kExposure];
    if (exposure > m_intervalRequest) m_intervalRequest = exposure;
    if (m_intervalRequest > 0)
        m_numberOfPoints = Truncate(m_params[kTotalTime] / m_intervalRequest + 1.0);
    else
        m_numberOfPoints = 0; // no interval: no scan (a division by zero otherwise)
    m_params[kInterval] = Truncate(m_intervalRequest);
    return m_params[kInterval];
}

void CZQIntelligentScan::Append(double value, long code) {
    m_values.push_back(value);
    m_codes.push_back(code);
}

// The caller must make sure an unread value exists, as m_next is not checked.
void CZQIntelligentScan::Next(double* value, long* code) {
    *value = m_values[m_next];
    *code = m_codes[m_next];
    ++m_next;
}

bool CZQIntelligentScan::Complete() const {
    const double wanted = static_cast<double>(m_numberOfPoints) * m_params[kCycles];
    return static_cast<double>(m_values.size()) >= wanted && m_next == m_values.size() && !m_values.empty();
}
