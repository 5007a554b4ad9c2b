// The new-generation instrument: its controller ("Controller.Halcyon") over the Tarvic driver
// base or a K7420 board driver.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/halcyon/core/motion.h"
#include "qor/k7420/k7420.h"

namespace qor::ui {
class Dialog;
}

namespace qor::halcyon {

// The settings, conversions, moves, readings, waits, configurations, start-up and calibration
// live in the core (State, Motion); this object adds the slots (traced wrappers over the core),
// the kernel's side of the core's hooks, the spectrograph settings it shares with the
// "Spectrometer", its parameters and its configuration pages. Called on the program's main thread.
class CHalcyonController : public k7420::CTarvicMotorDriver, public Motion {
public:
    CHalcyonController();
    ~CHalcyonController() override;

    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy, std::int32_t count,
                    double* back, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult IndexToValue(std::int32_t channel, std::int32_t index, double* value) override;
    HResult StepToString(std::int32_t channel, double step, const char** text) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;
    HResult StepToIndex(std::int32_t channel, double step, std::int32_t* index) override;
    HResult IndexToStep(std::int32_t channel, double* step, std::int32_t index) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    // Configuration pages: mode n x 256 + 2 opens page n (2 to 7) in the given window.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;

    // Slots 45 to 48 (37 to 44 are the core's): the spectrograph and grating settings of the
    // pages, shared with the "Spectrometer".
    HResult GetSpectroConfigParam(SpectroSettings* s);
    HResult SetSpectroConfigParam(const SpectroSettings& s);
    HResult GetGratingConfigParam(GratingSettings* s);
    HResult SetGratingConfigParam(const GratingSettings& s);

    // Keeps a configuration page or window alive while its window exists.
    void KeepPage(std::unique_ptr<ui::Dialog> page);
    // One line of the trace file while `TraceDebug` is 1.
    void Trace(const std::string& text) override;

    // The driver the motor operations go to: this object (Tarvic), the K7420 driver, or none.
    IQorLegacyMotorController* Driver() override;
    k7420::CK7420MotorDriver* K7420() { return k7420_.get(); }

protected:
    void LoadSpectroAngles() override;
    int Tell(const std::string& text, const char* caption) override;
    HResult Fault(const char* operation) override;
    void StatusText(const char* text) override;
    void WaitingMessage(bool open) override;
    void WaitingText(const std::string& text) override;
    void CloseWaitingMessage() override;
    void StartMove(std::int32_t channel, double target) override;
    [[nodiscard]] HResult SetDetectorShutter(bool open) override;
    void DetectorFollowUp() override;
    [[nodiscard]] HResult SelectDetector(bool pmt) override;
    HResult MoveByName(const char* motor, double target, MoveBy how) override;

private:
    void RegisterParams();
    void SyncSpectrometer();

    std::unique_ptr<k7420::CK7420MotorDriver> k7420_;
    bool inFollowUp_ = false;
    IQorObject* waiting_ = nullptr; // the wait-message box during the start-up
    std::uint64_t lastTraceUs_ = 0;
    // The configuration pages this controller opened (live while their window does).
    std::vector<std::unique_ptr<ui::Dialog>> pages_;
};

} // namespace qor::halcyon
