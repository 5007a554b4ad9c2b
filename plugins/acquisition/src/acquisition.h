#pragma once
// Internals of the acquisition module (QorAcquisition): the module-wide run state shared by
// the commander, the processes, the sources, the triggers and the correctors, and the
// helpers they use to reach other objects through the kernel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qor/acquisition/core.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/qor.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"

namespace qor {
class IQorFileFilter;
}

namespace qor::acq {

class AcquisitionCommander;
class DarkCorrector;
class ResponseCorrector;

// The mapping geometry shared by the map process, the accumulating source and the
// autofocus trigger.
struct MapGeometry {
    double xMin = 0, xMax = 0, x0 = 0;
    double yMin = 0, yMax = 0, y0 = 0;
    std::int32_t fastPoints = 0; // points of a fast-scanned line (0: no fast mapping)
    double fastLength = 0;
    std::string fastAxis;
    double focusSlope = 0;
    bool endOfFastMap = false;
};

struct ModuleState {
    AcquisitionCommander* commander = nullptr;
    DarkCorrector* darkCorrector = nullptr;
    ResponseCorrector* responseCorrector = nullptr;
    double currentExposure = 0;
    double windowExposureFactor = 1;
    double intensityFactor = 1;
    MapGeometry map;
    std::uint32_t fastReadings = 0;
    // Fast-line timing in ms: start delay, pre-start wait, end delay.
    double fleetTiming[3] = {0, 0, 0};
    double autoExpo[4] = {0.2, 1, 10, 1000};
    double windowRange[5][2] = {};
    IQorObject* mapDetector = nullptr;
    std::int32_t mapAccumulations = 1;
    // Lock-step of several map processes.
    std::int32_t lockCounters[4] = {0, 0, 0, 0};
    std::int32_t mapProcesses = 1;
    std::int32_t nextSlot = 0;
    // Acquisition processes started and not yet stopped: the kernel's "acquisition runs" bit is
    // cleared when the last of them stops.
    std::int32_t runningProcesses = 0;
    // The detector of every data object made during a scanner zone run (object id, name), so
    // that only maps of one detector are merged.
    std::vector<std::pair<std::int32_t, std::string>> zoneDetectors;
    bool shutterRequest = false;
    bool paneSuspended = false;
    OverexposureIndicator overexposure;
    // Longest wait for a detector or a motor inside one acquisition step (milliseconds).
    std::uint32_t waitLimitMs = 10000;

    void ResetRun() {
        windowExposureFactor = 1;
        map = MapGeometry{};
        fastReadings = 0;
    }
};
ModuleState& Module();

inline IHostKernel* K() {
    return sdk::Kernel();
}

// Names are compared without regard to ASCII case, whatever the process locale.
using os::IEquals;
using os::IStartsWith;

// The local calendar time on the process clock (which tests replace).
using os::LocalTimeNow;

// FindObject (creating when missing); null when it fails.
IQorObject* FindObj(const char* name, const char* instance = nullptr, IQorObject* parent = nullptr,
                    std::int32_t* id = nullptr);
// LookupObject (never creates).
IQorObject* LookupObj(const char* name, const char* instance = nullptr);
IQorObject* LookupById(std::int32_t id);
std::int32_t ObjectId(IQorObject* object);
std::string ObjectName(IQorObject* object);

template <class T> T* As(IQorObject* o) {
    return static_cast<T*>(o);
}
inline IQorDataMatrix* Data(IQorObject* o) {
    return static_cast<IQorDataMatrix*>(o);
}
// The file filter registered (under "FileManager") as `name` when it can write, and its write
// description (never empty) in `save`; null when there is no such filter or it cannot write.
IQorFileFilter* WritingFilter(const char* name, const char** save = nullptr);

// A parameter of another object by name (element storage pointer); null when missing.
template <class T> T* ParamOf(IQorObject* owner, const char* name, std::uint32_t type) {
    T* p = nullptr;
    if (Failed(K()->GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
    return p;
}

// The kernel state word (STATUS_STATE) and busy word (STATUS_BUSY).
std::int32_t StateWord();
void SetStateBits(std::int32_t set, std::int32_t clear);
std::int32_t BusyWord();
// The move id of the last MoveMotor/MoveMotors call.
std::int32_t LastMoveId();
// Where a move the acquisition waits for stands. A move that failed (its start refused, its end
// not confirmed; the kernel told why) is no arrival: what waited for it does not go on.
enum class MoveState { kArrived, kBusy, kFailed };
[[nodiscard]] MoveState StateOfMove(std::int32_t id);

// The data object's change counter (info word 0).
std::int32_t ChangeCounter(IQorObject* data);
void SetChangeCounter(IQorObject* data, std::int32_t value);
std::int32_t* InfoWord(IQorObject* object, int word);
// Ends a data object's run (trim, refresh) at the end of an acquisition.
void FinishData(IQorObject* data);
// The active data object (of the active view, else the kernel's current object).
IQorObject* ActiveData();

// Wavelengths (nm) of the columns first..last of a detector window. Windows count columns
// from 1, the spectrometer's calibration counts detector pixels from 0.
inline HResult CalibrateColumns(IQorSpectrometer* spectrometer, float* values, std::int32_t count,
                                std::uint32_t firstColumn, std::uint32_t lastColumn, const double* centre,
                                IQorObject* detector, std::int32_t mode) {
    const auto pixel = [](std::uint32_t column) {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(column > 0 ? column - 1 : 0, 0x7FFFFFFF));
    };
    return spectrometer->Calibrate(values, count, pixel(firstColumn), pixel(lastColumn), centre, detector,
                                   mode, nullptr, 0);
}

} // namespace qor::acq
