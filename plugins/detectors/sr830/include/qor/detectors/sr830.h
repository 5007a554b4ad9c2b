#pragma once
// "Detector.SR-830": a lock-in amplifier on the GPIB bus as a single-channel detector. Besides
// the detector slots it carries five of its own, used by its options page and by tests.

#include <cstdint>

#include "qor/qor.h"

namespace qor::detectors {

class IQorSr830 : public IQorDetector {
public:
    // 19: writes `length` bytes of `text` (no terminator is added).
    virtual HResult Send(const char* text, std::int32_t length) = 0;
    // 20: reads at most `count` bytes into `buffer`, which holds count + 1 bytes: the reply is
    // cut after the bytes actually read and ends with a NUL.
    virtual HResult Receive(char* buffer, std::int32_t count) = 0;
    virtual HResult Open() = 0;       // 21: the link (board and device by name)
    virtual HResult LoadConfig() = 0; // 22: the saved configuration to the lock-in
    virtual HResult SaveConfig() = 0; // 23: the lock-in's configuration into the parameters
};

} // namespace qor::detectors
