// "Controller.Autofocus": the pseudo-motor "Autofocus" whose moves search the focus. A move scans
// the focus drive (a motor "Z", or the objective piezo's height motor) around the height it had
// before the first search, reads the reflection signal or the Raman intensity at each height
// and puts the drive at the peak plus the offset asked for; the value 10000 returns the drive to
// that first height. A focus found near the present stage place, or recently, is reused.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::autofocus {

class AutofocusOptions;
struct ProfileResult;

// The name of the objective piezo's height motor: one for the module ("Z_piezo" by default),
// set by the piezo controller's "ZName".
std::string& PiezoMotorName();

// A controller's display name: its GetValue(0, 2) text, else the part of its object name
// after the first '.'.
std::string DisplayName(IQorObject* controller);

class AutofocusController final : public sdk::AcceptingControllerBase {
public:
    static constexpr double kNoOrigin = 10000.0;
    static constexpr double kRange = 100000.0; // the offsets a move takes, either way

    AutofocusController();
    ~AutofocusController() override;

    HResult Properties(WindowHandle parent, std::int32_t flags, void** extra) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* pairs, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t, Word, Word) override;
    // (index, double** values, int32* count)
    HResult GetKf(Word index, Word values, Word count, Word) override;
    // (index, const double* values, int32 count)
    HResult SetKf(Word index, Word values, Word count, Word) override;

    // Parameters (the options window edits them in place).
    std::string engine, unit;
    std::int32_t mode = 1, sensor = 0, profile = 0, smooth = 2, debug = 0;
    double param[6] = {-45, 45, 5, 0, 0, 0};
    double spacing = 0, timing = 0;

    // The options window closed itself; it is deleted at the next opening or with the object.
    void ForgetWindow() {
        closed_ = window_;
        window_ = nullptr;
    }

private:
    struct Drive {
        IQorController* ctl = nullptr;
        std::int32_t index = 0;
        std::string name;
        double lower = 0, upper = 0; // the motor's limits, as the kernel holds its moves to them
    };
    struct Source {
        IQorController* reflection = nullptr;
        std::int32_t index = 0;
        // Raman: the detector and the area record it is started with.
        IQorDetector* detector = nullptr;
        std::uint32_t area[6] = {};
    };
    bool FindDrive(Drive& d);
    double Position(const Drive& d, bool* busy = nullptr, double* approach = nullptr);
    bool WaitIdle(const Drive& d);
    // Sends the drive to `target` and, with `wait`, waits until it is at rest. A target outside
    // the drive's limits (or no number) is refused before the drive is told; the drive's refusal
    // is the answer. Either is reported with its reason.
    HResult MoveTo(const Drive& d, double target, bool wait);
    HResult PrepareRaman(Source& s);
    // One signal; false when the operator stopped the search (the signal is then 0).
    bool ReadSignal(Source& s, double& value);
    bool ReadRaman(Source& s, double& value);
    HResult StepSearch(const Drive& d, Source& s, double base, double h, int n, double& focus, bool& stopped);
    HResult ContinuousSearch(const Drive& d, Source& s, double base, double h, double& focus, bool& stopped,
                             bool& fellBack);
    double Evaluate(const std::vector<double>& pos, const std::vector<double>& sig, double* maximum,
                    double* lower, double* upper);
    void ShowProfile(const ProfileResult& r);
    void SetStopBit(bool on);

    // Focus memory.
    // kOk: search; 1: a focus was reused (the drive is there); a failure: the drive did not get there.
    HResult CheckFocusMemory(const Drive& d);
    void StoreFocusMemory(double height);
    void ClearFocusMemory();
    HResult MoveStageXY(double x, double y);

    void Trace(const char* text, double a = 1e10, double b = 1e10, bool detail = false);

    double origin_ = kNoOrigin;
    bool secondPass_ = false;
    std::uint32_t state_ = 0; // the local copy of the kernel's state word during a search
    AutofocusOptions* window_ = nullptr;
    AutofocusOptions* closed_ = nullptr;
    // Focus memory: records of (x, y, height, time).
    std::vector<double> records_;
    double savedX_ = 0, savedY_ = 0;
    bool movedAside_ = false;
    std::uint32_t lastSearch_ = 0;
};

} // namespace qor::autofocus
