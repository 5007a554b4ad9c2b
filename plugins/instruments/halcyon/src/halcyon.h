// The new-generation instrument: its controller ("Controller.Halcyon") over the Tarvic driver
// base or a K7420 board driver.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/k7420/k7420.h"

namespace qor::ui {
class Dialog;
}

namespace qor::halcyon {

inline constexpr int kChannels = 28, kComms = 18, kGratings = 4, kFilters = 9, kLasers = 7, kNotches = 4;
// Channel numbers.
enum : std::int32_t {
    kSlit = 0,
    kSpectro = 1,
    kHole = 2,
    kMono = 3,
    kTurret = 4,
    kFilter = 5,
    kNotch = 6,
    kShutter1 = 7,
    kShutter2 = 8,
    kLinePoint = 9,
    kComm = 10,
    kPinHole = 11,
    kLaserChannel = 12,
    kConfig = 13,
    kConfigStatus = 14,
    kDetectorShutter = 21,
    kWhiteLamp = 22,
    kCameraPol = 23,
    kSpectroConf = 24,
    kStartUp = 25,
    kVPatch = 26,
    kSetActiveComm = 27,
};
// Commutation targets of the back switch and the far end.
inline constexpr double kBack = -3000000.0, kFar = 3000000.0;
// Waits: a commutation, a polled motor during start-up.
inline constexpr std::uint32_t kCommutationWaitMs = 8000;

// The spectrograph settings the spectrograph page edits (slit, hole, spectro and the four
// grating places), in the order the page shows them.
struct SpectroSettings {
    std::array<std::int32_t, 6> offsets{};   // slit, hole, gratings 1 to 4
    std::array<double, 6> scales{};          // slit, hole, gratings 1 to 4
    std::array<std::int32_t, 3> addresses{}; // spectro, slit, hole
    std::array<std::int32_t, 3> speeds{};
    std::array<std::int32_t, 3> accelerations{};
    std::array<std::int32_t, 4> diodes{};
    std::array<std::int32_t, 2> presents{}; // slit, hole
    std::array<std::int32_t, 4> gratings{}; // grooves per millimetre, 0 an empty place
    std::array<std::int32_t, 4> optModes{}; // inverted spectrum per grating
};
// The grating settings the grating page edits.
struct GratingSettings {
    std::array<std::int32_t, 4> gratings{};
    std::array<double, 4> angles{}, eAngles{}, focals{};
    std::array<std::int32_t, 2> centerPixels{};
    std::int32_t turretAddress = 0;
};

class CHalcyonController : public k7420::CTarvicMotorDriver {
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

    // Slots 36, 74 and 75.
    HResult InitCommutations();
    HResult WaitForCommutation();
    HResult WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs);

    // Slots 37 to 48: the commutation, spectrograph and grating settings of the pages. `n` counts
    // the named commutations, or those with three positions; past the list the active one is used.
    HResult Calibrate3PositionsMotor(std::int32_t n);
    HResult ValidateCommutationPosition1(std::int32_t n, double value);
    HResult SaveCommutationSettings(std::int32_t n, std::int32_t present, std::int32_t positions,
                                    std::int32_t address, std::int32_t speed, std::int32_t acceleration,
                                    double position1);
    HResult Move3PositionsMotor(std::int32_t n, double target);
    HResult GetSaved3PositionsMotor(std::int32_t n, double* position1, std::string* name);
    HResult GetParam3PositionsMotor(std::int32_t n, double* position1, std::int32_t* address,
                                    std::int32_t* present, std::int32_t* positions, std::int32_t* speed,
                                    std::int32_t* acceleration);
    HResult Get3PositionsMotors(std::vector<std::string>* names, std::int32_t* count);
    HResult GetCommutationMotors(std::vector<std::string>* names, std::int32_t* count);
    HResult GetSpectroConfigParam(SpectroSettings* s);
    HResult SetSpectroConfigParam(const SpectroSettings& s);
    HResult GetGratingConfigParam(GratingSettings* s);
    HResult SetGratingConfigParam(const GratingSettings& s);

    // Keeps a configuration page or window alive while its window exists.
    void KeepPage(std::unique_ptr<ui::Dialog> page);
    // One line of the trace file while `TraceDebug` is 1.
    void Trace(const std::string& text);
    // "/name" on entry and "\\name" on exit of an operation, while `TraceDebug` is 1.
    struct Traced {
        Traced(CHalcyonController* c, const char* name) : c_(c), name_(name) {
            if (c_->TraceDebug == 1) c_->Trace(std::string("/") + name_);
        }
        ~Traced() {
            try {
                if (c_->TraceDebug == 1) c_->Trace(std::string("\\") + name_);
            } catch (...) {
            }
        }
        CHalcyonController* c_;
        const char* name_;
    };

    // Slots 49 to 73: configuration n (1 to 25); a null status executes it, else *status is 0
    // (not available), 1 (available) or 2 (current).
    HResult Configuration(std::int32_t n, std::int32_t* status);
    static const char* ConfigurationName(std::int32_t n);

    // The spectrograph conversion; E_FAIL where the grating equation has no answer.
    HResult SpectroConvert(bool toStep, double input, double* output);
    // The driver the motor operations go to: this object (Tarvic), the K7420 driver, or none.
    IQorLegacyMotorController* Driver();
    k7420::CK7420MotorDriver* K7420() { return k7420_.get(); }
    // The K7420 speed profile of a spectro move of `distance` steps (speed, acceleration).
    static void K7420SpectroProfile(const std::array<std::int32_t, 4>& profile, std::int64_t distance,
                                    std::int32_t* speed, std::int32_t* acceleration);
    // The Tarvic speed adaptation of a spectro move.
    static void TarvicSpectroProfile(std::int64_t distance, std::int32_t* speed, std::int32_t* acceleration);

    // ---- per-channel members ----
    std::array<std::string, kChannels> Name;
    std::array<std::int32_t, kChannels> Present{}, Address{}, Speed{}, Acceleration{}, Offset{}, Back{},
        DcArg1{}, DcArg2{}, LastSwitch{}, ReadPending{}, MoveToSwitch{};
    std::array<double, kChannels> Koef{}, m_Pos{};
    // ---- spectrograph and gratings ----
    std::array<double, kGratings> Gratings{}, KoefSpectro{}, EAngles{}, Diode{}, DiodeHole{}, FactoryAngle{},
        FactoryFocal{}, FactoryKoef{};
    std::array<std::string, kGratings> GratingsName;
    std::array<std::int32_t, kGratings> OffsetSpectro{}, FactoryOffset{}, K7420SpectroSpeed{};
    std::int32_t ActiveGrating = 0, SpectroLimit = 0;
    std::array<std::int32_t, 2> CenterPixel{}, InvSpectrum{};
    std::vector<double> SpectroAngles;
    // ---- filters, notches, lasers ----
    std::array<std::string, kFilters> Filter;
    std::array<std::int32_t, kFilters> FilterPresent{};
    std::int32_t FilterStep = 0, FilterOffset = 0, ActiveFilter = 0;
    std::array<std::string, kNotches> Notch;
    std::int32_t ActiveNotch = 0;
    std::array<double, kLasers> Laser{}, LaserNotchPos{};
    std::array<std::string, kLasers> LaserName;
    std::int32_t ActiveLaser = 0, ExternalLaserIndex = 0;
    std::array<std::int32_t, kLasers> LaserPolarizationBackup10{}, LaserPolarizationBackup13{},
        LaserPolarizationBackup15{};
    // ---- two-position devices ----
    std::int32_t Shutter1Pos = 0, Shutter2Pos = 0, DetectorShutterPos = 0, LinePointPos = 0, PinHolePos = 0;
    std::array<std::string, 2> Shutter1, Shutter2, DetectorShutter, LinePoint, PinHole;
    // ---- display strings ----
    std::string PolarizationTitleString, LaserPolarizationTitleString, RamanPolarizationTitleString;
    std::array<std::string, 3> LaserPolarizationString, RamanPolarizationString, VisualisationString;
    // ---- commutations ----
    std::array<std::string, kComms> CommName, CommPos0, CommPos1, CommPos2;
    std::array<std::int32_t, kComms> CommPresent{}, CommNbPositions{}, CommAddress{}, CommSpeed{},
        CommAcceleration{}, CommPosition1{}, ActiveCommPos{}, CommBack{};
    std::int32_t ActiveComm = 0;
    // ---- switches ----
    std::int32_t Electronic = 0, TraceDebug = 0, InitOnStartup = 0, WarnOnCommutationError = 0,
                 NoExternal = 0, UVBelcourt = 0, Chopper = 0, NewMacro90180 = 0;
    // ---- not persisted ----
    std::uint32_t GratingMoveTick = 0, NotchMoveTick = 0;
    bool ShutterReopenAfterFilter = false, ShutterReopenAfterNotch = false;
    std::int32_t RestoredPositions = 0, DetectorState = -1, InfoSynced = 0;

private:
    int NthComm(std::int32_t n, bool threePositions);
    void SetDefaults();
    void RegisterParams();
    void CheckIndexes();
    std::vector<std::uint32_t> StopList() const;
    HResult MoveMotor(std::int32_t channel, double target, const char* kind);
    HResult ReadMotor(std::int32_t address, const char* kind, const std::string& name, double* position,
                      std::int32_t* busy, std::int32_t* limit);
    HResult GoOne(std::int32_t channel, double target);
    HResult GoCommutation(double target);
    HResult GoFilter(double target);
    HResult GoSpectro(double target);
    HResult StepOne(std::int32_t channel, double* step, std::uint32_t* busy, double* back,
                    std::uint32_t* flags);
    HResult ChannelBusy(std::int32_t channel, bool* busy);
    HResult WaitIdle(std::int32_t channel, std::uint32_t timeoutMs,
                     const std::function<void(bool timedOut)>& failed);
    HResult Fault(const char* operation);
    void SyncSpectrometer();
    void CommTo(int c, int position);
    void CommToMemory(int c, std::int32_t memory);
    void NotchToLaser();
    void StoreMemory();
    void SelectDetector(bool pmt);
    // With each turret reading: the detector's centre and inversion into the "Spectrometer",
    // and the detection path after the active detector.
    void DetectorFollowUp();
    HResult RunConfiguration(std::int32_t n);
    HResult CalibrateChannel(std::int32_t channel, std::int32_t function);
    HResult FilterReference();
    void WaitingText(const std::string& text);
    void PollUntil(std::int32_t channel, std::uint64_t until);
    std::int32_t QueryConfiguration(std::int32_t n);
    void CloseWaitingMessage();
    bool ValidComm(std::int32_t c) const { return c >= 0 && c < kComms; }
    bool ValidGrating() const { return ActiveGrating >= 0 && ActiveGrating < kGratings; }
    double FilterDensity(int i) const;
    int PresentFilters() const;

    std::unique_ptr<k7420::CK7420MotorDriver> k7420_;
    std::string text_;    // the last text a conversion handed out
    bool inWait_ = false; // a wait pumps messages: a second wait from a handler is refused
    bool inFilter_ = false;
    bool inFollowUp_ = false;
    IQorObject* waiting_ = nullptr; // the wait-message box during the start-up
    std::uint64_t lastTraceUs_ = 0;
    // The configuration pages this controller opened (live while their window does).
    std::vector<std::unique_ptr<ui::Dialog>> pages_;
};

} // namespace qor::halcyon
