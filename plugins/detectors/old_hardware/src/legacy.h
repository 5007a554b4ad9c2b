// QorOldHardware: the older generation of the maker's hardware behind driver libraries with flat
// exports: a detector ("Detector.OldDetector", "Detector.OSDDetector"), the XY table
// ("Controller.OldStage"), the Z drive ("Controller.OldDepth") and the confocal scanner
// ("Controller.OldScanner").
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/os/module.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::legacy {

// ---- driver folder and data files ---------------------------------------------------------------

// The drivers folder (the configured "VeltrixDir", else "Drivers" beside the module), the parameter
// library Tunedex32 told that folder, the optional DDE support library, and the device's driver.
class LegacyDriverLoader {
public:
    LegacyDriverLoader();
    ~LegacyDriverLoader() { Release(); }
    LegacyDriverLoader(const LegacyDriverLoader&) = delete;
    LegacyDriverLoader& operator=(const LegacyDriverLoader&) = delete;

    // Loads the libraries from the drivers folder; a missing driver is reported (OK/Cancel box).
    void Load(IQorObject* owner, const char* library, bool loadDde);
    // Copies the factory data files ("Drivers/OrDat") to "Drivers/Dat" where no working copy exists.
    void PrepareDataFiles();
    // Value types: 1 text (std::string), 3 integer (std::int32_t), 5 float.
    void ReadDat(const char* key, void* value, int type, const char* section, const char* file);
    void WriteDat(const char* key, const void* value, int type, const char* section, const char* file);
    void Release();

    void* Export(const char* name) const { return driver_ ? os::GetProcAddress(driver_, name) : nullptr; }
    bool Loaded() const { return driver_ != nullptr; }
    bool FolderNotConfigured() const { return folderNotConfigured_; }
    const std::string& DriversFolder() const { return driversFolder_; }
    // The folder of the module ("base folder"): the drivers live in its "Drivers" folder.
    const std::string& BaseFolder() const { return base_; }
    std::string DataFile(const char* file) const;

private:
    std::string VeltrixDir() const;

    os::HMODULE driver_ = nullptr, parameters_ = nullptr, dde_ = nullptr;
    void (*finishDde_)() = nullptr;
    std::string base_, driversFolder_, parameterFolder_;
    bool folderNotConfigured_ = false;
};

// The nine detector types a driver file may be named after.
bool KnownDetectorType(const std::string& type);

// ---- detector ----------------------------------------------------------------------------------------

// The driver's exports (pointer-sized where a value may be an address).
using InitDetectorFn = void (*)(int, int, int, int, int, int, int, int, int, int, float);
using CheckDetectorFn = int (*)(int);
using ReadDetectorFn = void (*)(int row, int bytes, void* buffer);
using ResetDetectorFn = void (*)(int);
using GetDetectorFn = std::intptr_t (*)(std::intptr_t code);
using ShutterFn = void (*)();
using InitTrackFn = void (*)(const std::int32_t* areas, int count, int gain, int speed, float exposure);
using ReadTrackFn = void (*)(int row, int bytes, int track, void* buffer);

class LegacyDetector : public sdk::ObjectBase<IQorDetector> {
public:
    LegacyDetector();
    ~LegacyDetector() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                            std::uint32_t* flags) override;
    HResult Start(const void* areas, std::int32_t count, std::int32_t mode, double exposure) override;
    HResult GetData(const void* area, std::int32_t track, std::int32_t* sizes, std::int32_t* type,
                    void** data, std::int32_t* origin, std::int32_t* rowLength, Word, double* exposure,
                    std::uint32_t* flag) override;
    HResult GetStatus(std::uint32_t* status) override;
    HResult Stop() override;
    HResult SetShutter(std::int32_t state) override;
    HResult GetSensorInfo(const char* name, void* value, std::int32_t* type) override;
    HResult Configure(const char* name, void* value, std::int32_t type) override;
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    // The gain and speed arguments of a start from "DetMode" and "DwParam".
    void Arguments(int& gain, int& speed) const;

    std::string detType = "AN_USB";
    std::string detOldType;
    std::uint32_t detSizes[2] = {1024, 256};
    std::uint32_t detMode = 1;
    double detParam[4] = {26.6, 0.0, -20.0, 255.0};
    std::uint32_t dwParam[4] = {0, 0, 0, 0};

    LegacyDriverLoader& Loader() { return loader_; }
    // True once the driver was prepared for this object (opening a panel does not prepare it).
    bool DriverReady() const { return ready_; }

private:
    HResult EnsureDriver();
    bool Blocked() const; // another detector object owns the driver
    void SetShutterMode(int mode);

public:
    bool IsOsd() const;

private:
    LegacyDriverLoader loader_;
    bool prepared_ = false, ready_ = false;
    bool started_ = false; // an acquisition was started and not stopped: the driver holds its data
    std::int32_t accumulations_ = 1;
    std::int32_t tracks_ = 1;
    std::int32_t shutterMode_ = 0;
    std::int32_t temperatureSet_ = 0, temperatureRead_ = 0;
    std::string sensor_;
    std::vector<std::uint8_t> buffer_;
    std::vector<double> list_;
    InitDetectorFn init_ = nullptr;
    CheckDetectorFn check_ = nullptr;
    ReadDetectorFn read_ = nullptr;
    ResetDetectorFn reset_ = nullptr;
    GetDetectorFn get_ = nullptr;
    ShutterFn open_ = nullptr, close_ = nullptr;
    InitTrackFn initTrack_ = nullptr;
    ReadTrackFn readTrack_ = nullptr;
};

// ---- controllers --------------------------------------------------------------------------------------

// Controller defaults of this module.
class LegacyControllerBase : public sdk::UnscaledControllerBase {
public:
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override;
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        if (step) *step = position;
        return kOk;
    }
};

using TableInitFn = void (*)(int);
using SetTableFn = int (*)(void* x, void* y, int flags, const float* speed);
using GetPositionTableFn = int (*)(void* x, void* y, int flags);
using GetParametrTableFn = double (*)(int what, int flag, int flags);

class LegacyStage : public LegacyControllerBase {
public:
    LegacyStage();
    ~LegacyStage() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    // (first channel, count, function): `count` consecutive channels from `channel`.
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult SetSpeed(std::int32_t channel, double* speed, Word, std::int32_t) override;
    HResult SetKf(Word, Word points, Word count, Word) override;

    // Settings of section "Table" of "hardware".
    std::string portTable;
    float stepTable = 0.1f, timeoutTable = 10.0f;
    std::int32_t accelTable = 1, speedTable = 50, speedJoystick = 50, maxSpeed = 100;
    std::int32_t swapXY = 0;
    void LoadSettings();

private:
    void LoadDriver();

    LegacyDriverLoader loader_;
    bool loaded_ = false, speedMove_ = false;
    float pendingSpeed_ = 0;
    int reporting_ = 1;
    float target_[2] = {0, 0}, offset_[2] = {0, 0};
    TableInitFn init_ = nullptr;
    SetTableFn set_ = nullptr;
    GetPositionTableFn get_ = nullptr;
    GetParametrTableFn parametr_ = nullptr;
};

using DepthInitFn = int (*)(int);
using SetDepthFn = int (*)(int command, float position, void* out1, void* out2, float value, int);
using GetPositionDepthFn = int (*)(float* a, float* b, int mode, int);
using DepthBackupFn = int (*)(int);
using ImageCallback = int (*)(int* width, int* height, int* value, unsigned char* buffer);

class LegacyDepth : public LegacyControllerBase {
public:
    LegacyDepth();
    ~LegacyDepth() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult SetSpeed(std::int32_t channel, double* speed, Word, std::int32_t) override;
    HResult GetKf(Word, Word pointer, Word count, Word) override;
    HResult SetKf(Word, Word values, Word count, Word) override;

    // The reflection autofocus on the Raman signal (the "Autofocus" channel with source 1).
    HResult RunReflectionAutofocus(double target);
    // One exposure of the detector over `area`: the sum of its first row (0 when stopped or late).
    float MeasureIntensity(IQorDetector* detector, double exposure, const void* area, std::int32_t* state);
    HResult PrepareVideoSource();
    void StopVideoSource();
    static int ImageCallbackFn(int* width, int* height, int* value, unsigned char* buffer);

    float paramF[11] = {0, 0, 0, 0, -45.0f, 45.0f, 5.0f, 10.0f, 0, 0, 0};
    std::uint32_t paramD[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string unit;
    std::string portAutofocus;
    std::int32_t debug = 0;
    void LoadSettings();
    // The autofocus settings of the "focus" file: read before the modeless dialog opens, written
    // when it is confirmed ("Mode" = engine, plus 4 for the video source).
    void ReadFocusSettings();
    void SaveFocusSettings();

private:
    void LoadDriver();
    void PublishProfile(const std::vector<float>& z, const std::vector<float>& sums, float best);

    LegacyDriverLoader loader_, table_;
    bool loaded_ = false, retracted_ = true;
    float pendingSpeed_ = 0, last_ = 0, zOffset_ = 0;
    DepthInitFn init_ = nullptr;
    SetDepthFn set_ = nullptr;
    GetPositionDepthFn get_ = nullptr;
    DepthBackupFn backup_ = nullptr, return_ = nullptr;
    GetPositionTableFn tableMoving_ = nullptr;
};

using ScannerInitFn = int (*)(int);
using SetScannerFn = int (*)(float detector, float sample, float frequency, int, int);
using SetScannerOffFn = int (*)(int);

class LegacyScanner : public LegacyControllerBase {
public:
    LegacyScanner();
    ~LegacyScanner() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;

    float ampl[3] = {1000.0f, 1000.0f, 100.0f};

private:
    void LoadDriver();
    LegacyDriverLoader loader_;
    bool loaded_ = false;
    double value_ = 0.0;
    ScannerInitFn init_ = nullptr;
    SetScannerFn set_ = nullptr;
    SetScannerOffFn off_ = nullptr;
};

// What the module's objects share.
struct ModuleState {
    LegacyDetector* activeDetector = nullptr; // the living object that prepared the detector driver
    bool activeSet = false;
    int detectorsMade = 0;
    IQorObject* videoSource = nullptr; // the video source of the image callback
    std::int32_t frameWidth = 0, frameHeight = 0, frameBytes = 0, frameNumber = 0;
    double kf[4] = {0, 0, 0, 0};
};
ModuleState& Module();

} // namespace qor::legacy
