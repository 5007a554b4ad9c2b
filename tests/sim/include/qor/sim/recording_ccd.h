// The recording CCD component: an in-process server registered as the CCD class ("ZQCCD.ZQMCD")
// for a test's copy of the program folder. It numbers its frames, records the calls it gets
// and can misbehave: stay silent (no Initialize or Update event), answer garbage (no data
// objects, short arrays, an absurd chip size), answer late, or drop its link.
//
// A test copies the library (QOR_SIM_RECORDING_CCD) to "components/ZQCCD.so" of its program
// folder and reaches the control block through the library's export "QorSimRecordingCcd":
//   RecordingCcdControl& c = qor::sim::RecordingCcd(path);   // loads the same file
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/call_log.h"

namespace qor::sim {

// calls: "DefineArea(1,1,1,1024,256,1,256)", "DoAcquisition(1) #3", ...
struct RecordingCcdControl : CallLog {
    // Behaviour (set by the test before the calls it concerns).
    bool openFails = true;         // OpenCommunications fails (the detector emulates)
    bool silentInitialize = false; // no Initialize event
    bool silentUpdate = false;     // no Update event after an acquisition
    bool noDataObjects = false;    // results without data objects
    std::int64_t arrayLength = -1; // data arrays of this many values (-1: the frame's size)
    int chipWidth = 1024, chipHeight = 256;
    std::uint32_t updateDelayMs = 0;    // the Update event this long (on the process clock) after the start
    std::uint32_t updateHoldRealMs = 0; // the thread that posts a late Update is held up this long
                                        // (real time) once it is due: a thread a loaded machine starves
    bool dropped = false;               // every call after Initialize fails (E_FAIL)
    long acceptedCount = -1;            // AcquisitionCount reads this when >= 0, else what was put
    bool ready = true;                  // ReadyForAcquisition
    double temperatureK = 213.0;        // CurrentTemperature
    std::vector<std::pair<std::string, long>> gains = {{"Gain  1.0(x)", 10}, {"Gain  2.0(x)", 11}};
    std::vector<std::pair<std::string, long>> adcs = {{"ADC 0", 0}, {"ADC 1", 1}, {"ADC 2", 2}, {"ADC 3", 3}};
    long fastFrameMs = 0; // a fast series frame is busy this long after StartAcquisition

    // State.
    int frames = 0; // frames made so far; frame n (1-based) holds n * 1000 + index % 1000
    long acquisitionCount = 1;
    // Late Update events not yet posted, by the clock time they fall due (updateDelayMs).
    std::vector<std::uint64_t> dueUpdates;
    std::condition_variable updatePosted;

    // Under a test clock, a late Update is posted by a thread of the component once the clock
    // reached its time. Before moving the clock on, a test waits here until every Update due at
    // `nowMs` was posted: the component, not the machine's load, decides what has come by then.
    // False only when the component's thread did not post within `realMs` of real time (a hang).
    bool Settle(std::uint64_t nowMs, std::uint32_t realMs = 60000) {
        std::unique_lock<std::mutex> g(lock);
        return updatePosted.wait_for(g, std::chrono::milliseconds(realMs), [&] {
            return std::none_of(dueUpdates.begin(), dueUpdates.end(),
                                [&](std::uint64_t due) { return due <= nowMs; });
        });
    }

    // Back to the behaviour and state of a new component library.
    void Reset() {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
        openFails = true, silentInitialize = silentUpdate = noDataObjects = dropped = false;
        arrayLength = -1, chipWidth = 1024, chipHeight = 256, updateDelayMs = 0, acceptedCount = -1;
        updateHoldRealMs = 0;
        ready = true, temperatureK = 213.0, fastFrameMs = 0, frames = 0, acquisitionCount = 1;
        dueUpdates.clear();
        gains = {{"Gain  1.0(x)", 10}, {"Gain  2.0(x)", 11}};
        adcs = {{"ADC 0", 0}, {"ADC 1", 1}, {"ADC 2", 2}, {"ADC 3", 3}};
    }
};

// The control block of the recording component library at `path` (loaded when needed).
RecordingCcdControl& RecordingCcd(const std::string& path);

} // namespace qor::sim
