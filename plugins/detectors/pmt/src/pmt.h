#pragma once
// QorPMTAcquisition: photomultiplier acquisition. The commander switches the spectrometer's
// detector slot, the recorders hand the engine the regions of the current PMT configuration,
// the real-time process drives the real-time window, and the pause trigger holds each
// acquisition back for a while.

#include <array>
#include <cstdint>
#include <string>

#include "qor/sdk/object_base.h"
#include "qor/sdk/objects.h"
#include "qor/services/spectrometer.h"

namespace qor::pmt {

inline IHostKernel* K() {
    return sdk::Kernel();
}
using sdk::FindObj;               // the kernel's FindObject by name
using sdk::LookupObj;             // the kernel's LookupObject by name
IQorSpectrometer* Spectrometer(); // found (created) through the kernel, or null
// Selects a detector slot ("MAIN", "PMT") of the spectrometer.
void SelectSlot(IQorSpectrometer* s, const char* slot);
// The detector of the active slot, or null.
IQorDetector* ActiveDetector(IQorSpectrometer* s);
// Opens (1) or closes (0) the shutter of the main detector, then makes "PMT" active again.
void MainShutter(std::int32_t state);
std::uint32_t Tick();
void ErrorBox(const std::string& text, const std::string& caption);

// The PMT settings file: twenty named configurations of ten regions each.
struct PmtSettings {
    static constexpr int kConfigs = 20;
    static constexpr int kRegions = 10;
    using Table = std::array<std::array<double, kRegions>, kConfigs>;

    std::array<std::string, kConfigs> names{};
    Table from{}, to{}, increment{}, time{}, acc{}, active{};
    std::uint32_t activeRegion = 0;
    std::uint32_t returnPosition = 0;

    // Clears every value and reads the file (absent keys keep the defaults).
    void Read(IQorObject* owner);
    // Writes the whole file in one go.
    void Write(IQorObject* owner) const;
    // The current configuration: "ActiveRegion", or 0 when the file holds an index outside 0..19.
    int Current() const { return activeRegion < kConfigs ? static_cast<int>(activeRegion) : 0; }
};
// "<program directory>QorPMTAcquisition.ini".
std::string SettingsPath();
inline constexpr const char* kSettingsSection = "PMTAcquisition";

class CQorPMTRTDProperty;

class PmtAcquisitionCommander : public sdk::CommanderBase {
public:
    PmtAcquisitionCommander();
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    std::uint32_t pmtActive = 0;
    double pmtTime = 1.0;
    double pmtInc = 1.0;

    // The real-time window while it is open (null once it closed).
    CQorPMTRTDProperty* RealTimeWindow() const;

private:
    void Run(std::int32_t command);
    void UpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state);
    CQorPMTRTDProperty* rtd_ = nullptr; // checked with RealTimeWindowAlive before every use
};

struct SpectralWindow {
    double from;
    double to;
    double share;
    double increment;
};
static_assert(sizeof(SpectralWindow) == 32);

class PmtRecorder : public sdk::ObjectBase<IQorRecorder> {
public:
    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure,
                        std::int32_t* elementType) override;
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t* multiWindowMode, void** windowDefinitions, std::int32_t* windowCount,
                         double* minimumOverlap, std::int32_t* subPixel, Word w6) override;
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word* word, Word w3, const char** text) override;
    HResult Stop() override;
    HResult Start() override;
    HResult Prepare(std::int32_t, void*, IQorObject*, Word) override { return kOk; }
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t* indices,
                       const std::int32_t* sizes, std::int32_t percent, std::uint32_t* status) override;

    const PmtSettings& Settings() const { return settings_; }

private:
    void LoadSettings();
    double ExposureTotal(int c) const;
    PmtSettings settings_;
    bool loaded_ = false;
    double exposureTotal_ = 0.0;
    std::int32_t mask_ = 0x3000;
    std::array<SpectralWindow, PmtSettings::kRegions> windows_{};
    double refreshTime_ = 0.0;
    std::uint32_t lastRefresh_ = 0;
};

class PmtRealTimeProcess : public sdk::ProcessBase {
public:
    HResult Start(Word, Word, IQorObject*, Word, Word, Word) override;
    HResult Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) override;
};

class PmtPauseTrigger : public sdk::TriggerBase {
public:
    HResult Init() override;
    HResult Stop(Word) override;
    HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode, const std::int32_t* indices,
               const std::uint32_t* indexFlags, const std::int32_t* sizes, std::int32_t indexCount,
               double* exposure, IQorObject* detector, IQorObject* data) override;
    HResult GetStatus(IQorObject* recorder, std::int32_t* busy, std::int32_t* percent) override;

    std::uint32_t pauseTime = 0;

private:
    bool armed_ = true;
    bool pausing_ = false;
    std::uint32_t pauseStart_ = 0;
};

// The windows (src/rtd_window.cpp, src/params_dialog.cpp).
// A new real-time window (dialog 1007) owned by the main window, shown.
CQorPMTRTDProperty* OpenRealTimeWindow();
bool RealTimeWindowAlive(CQorPMTRTDProperty* window);
void RefreshRealTimeWindow(CQorPMTRTDProperty* window);
// A new "Monochannel Parameters" dialog (1024), modeless, shown.
void OpenParametersDialog();

} // namespace qor::pmt
