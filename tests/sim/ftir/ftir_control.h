// The FTIR control stand-in: an in-process server registered under the control's ProgID
// ("MYSENSIRFTIR1.MySensIRFTIR1Ctrl.1") for a test's copy of the program folder. It answers the
// names the detector calls, logs them, fires its events (or has none, so the caller polls
// "STATUS"), and saves a given SPC file (whole, cut, or not at all) when asked to.
//
// A test copies the library (QOR_SIM_FTIR_CONTROL) to "components/" of its program folder,
// registers it, and reaches the control block through the export "QorSimFtirControl".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qor/sim/call_log.h"

namespace qor::sim {

// calls: "IGRAMONLY=0", "Scan()", "SaveCollect()", "I2_RUNMOTOR(1,0,300,1)"
struct FtirControlBlock : CallLog {
    // Behaviour.
    bool events = true;         // a connection point; false: none (the caller polls "STATUS")
    bool partialUpdate = false; // a scan ends with a PartialUpdate event (dispatch id 3) only
    bool finishAtOnce = true;   // a scan ends within its start; false: it runs until Finish()
    bool aperture = true;       // "I2_RUNMOTOR" and "I2_HOMEMOTOR" are known
    std::string spcFile;        // what "SaveCollect" copies to the path it is given ("" none)
    long cutTo = -1;            // the copy is cut to this many bytes (-1 whole)

    // State.
    bool scanning = false;
    int objects = 0;      // live control objects
    void* live = nullptr; // the newest control object (for Finish)

    void Reset() {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
        events = true, partialUpdate = false, finishAtOnce = true, aperture = true;
        spcFile.clear();
        cutTo = -1;
        scanning = false;
    }
};

} // namespace qor::sim

// Ends the running scan of the newest control: its events (PartialUpdate first when asked, then
// the end of the collection), or STATUS 0 without events.
extern "C" void QorSimFtirFinish();
