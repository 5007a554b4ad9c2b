// The new-generation instrument's settings and its conversions, without the kernel or a UI: the
// channel table, the spectrograph and its gratings, filters, lasers, the commutations and the
// switches, with the unit conversions the controller answers through its slots.
//
// The controller ("Controller.Halcyon" in src/) derives from State: its moves, readings and waits
// work on these members directly, and it registers them as its parameters. Everything else (the
// configuration pages, the windows, the triggers) goes through the public accessors, which refuse
// a channel, index or number outside its range (NaN and infinities included), leave the stored
// value as it was and say why in LastError().
//
// One thread: the controller's (the program's main thread). Tests construct a State and drive it
// directly (core/tests).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qor/k7420/kit.h"
#include "qor/types.h"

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

// A motor channel's settings as the pages edit them.
struct MotorSettings {
    std::int32_t present = 0; // 0 absent, 1 present, 2 present and held (shutter 1)
    std::int32_t address = 0; // -1: none
    std::int32_t speed = 0, acceleration = 0, offset = 0;
    double koef = 0; // units per step
};
// The switches of the commutation page, each 0 or 1.
struct Options {
    std::int32_t initOnStartup = 0, uvBelcourt = 0, chopper = 0, newMacro90180 = 0, noExternal = 0;
};
// One laser of the laser pages.
struct LaserSettings {
    double wavelength = 0; // nm, 0 when the place is empty
    double notchPosition = 0;
    std::string name;
};
// The texts of the polarization window: the laser's, the Raman's and the visualisation's.
enum class TextSet { kLaser, kRaman, kVisualisation };

// A double as a 32-bit integer, truncated; false for NaN and values outside the range.
using k7420::ToInt;
// A double as a 32-bit integer, truncated and saturated; 0 for NaN.
std::int32_t Truncated(double v);

class State {
public:
    State();
    virtual ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The factory settings of a fresh installation.
    void SetDefaults();
    // Indexes read from the ini files are used to index tables: out-of-range values fall back to
    // the first entry (the electronics to "none").
    void CheckIndexes();

    // ---- accessors: setters answer kFail and leave the setting when a value is out of range ----
    const std::string& LastError() const { return error_; }

    std::int32_t ActiveCommutation() const { return ActiveComm; }
    HResult SetActiveCommutation(std::int32_t c);
    std::int32_t Electronics() const { return Electronic; }
    HResult SetElectronics(std::int32_t e); // 0 Tarvic, 1 K7420, 2 none
    std::int32_t SpectroLimitStep() const { return SpectroLimit; }
    HResult SetSpectroLimit(std::int32_t limit); // 0 and above
    Options GetOptions() const;
    HResult SetOptions(const Options& o);
    std::int32_t ChannelPresent(std::int32_t channel) const;               // 0 for channels outside the table
    HResult SetChannelPresent(std::int32_t channel, std::int32_t present); // 0, 1 or 2
    HResult GetMotor(std::int32_t channel, MotorSettings* out) const;
    // Address -1 to 355 (the second K7420 board from 100), speed and acceleration 0 and above,
    // a finite coefficient.
    HResult SetMotor(std::int32_t channel, const MotorSettings& m);
    // The checks of the settings the controller's slots 37 to 48 store (SetSpectroConfigParam,
    // SetGratingConfigParam, SaveCommutationSettings): kFail with the reason for a value out of
    // range, nothing changed. Motor addresses, speeds and accelerations as for SetMotor; finite
    // scales and angles; grooves per millimetre 0 or more; present 0 to 2; 0 to 3 positions.
    HResult CheckSpectroSettings(const SpectroSettings& s);
    HResult CheckGratingSettings(const GratingSettings& s);
    HResult CheckCommutationSettings(std::int32_t present, std::int32_t positions, std::int32_t address,
                                     std::int32_t speed, std::int32_t acceleration, double position1);
    HResult GetFilter(std::int32_t i, std::string* name, bool* present) const;
    HResult SetFilter(std::int32_t i, const std::string& name, bool present);
    HResult GetLaser(std::int32_t i, LaserSettings* out) const;
    // A finite wavelength of 0 (empty place) or more, a finite notch position.
    HResult SetLaser(std::int32_t i, const LaserSettings& l);
    // Detector 0 (main) or 1 (second): its centre pixel (0 and above) and inverted spectrum (0, 1).
    HResult GetDetector(std::int32_t d, std::int32_t* centerPixel, std::int32_t* inverted) const;
    HResult SetDetectorCenter(std::int32_t d, std::int32_t centerPixel);
    HResult SetDetectorInversion(std::int32_t d, std::int32_t inverted);
    const std::array<std::string, 3>& Texts(TextSet set) const;
    void SetTexts(TextSet set, const std::array<std::string, 3>& texts);
    // The title of the laser or the Raman set; the visualisation has none (empty, not stored).
    std::string Title(TextSet set) const;
    void SetTitle(TextSet set, const std::string& title);
    const std::string& PolarizationTitle() const { return PolarizationTitleString; }
    void SetPolarizationTitle(const std::string& title) { PolarizationTitleString = title; }

    // ---- description and conversions ----
    // The channel's name, unit, range and number of positions (left as it is when the channel
    // has none) as the GetInfo slot answers them; kFail for a channel outside the table.
    HResult Describe(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                     std::int32_t* count) const;
    // The spectrograph conversion; E_FAIL where the grating equation has no answer.
    HResult SpectroConvert(bool toStep, double input, double* output);
    // The slot conversions of the channels this instrument converts itself; kNotImpl for the
    // channels left to the motor driver's defaults.
    HResult ToValue(std::int32_t channel, double step, double* value);
    HResult ToStep(std::int32_t channel, double* step, double value);
    HResult IndexToStepOf(std::int32_t channel, double* step, std::int32_t index) const;
    HResult StepToIndexOf(std::int32_t channel, double step, std::int32_t* index) const;
    HResult IndexToValueOf(std::int32_t channel, std::int32_t index, double* value) const;
    HResult IndexToTextOf(std::int32_t channel, std::int32_t index, const char** text) const;
    // The K7420 speed profile of a spectro move of `distance` steps (speed, acceleration).
    static void K7420SpectroProfile(const std::array<std::int32_t, 4>& profile, std::int64_t distance,
                                    std::int32_t* speed, std::int32_t* acceleration);
    // The Tarvic speed adaptation of a spectro move (the kit's, with this instrument's ramp factor;
    // a negative distance leaves the move as it is).
    static void TarvicSpectroProfile(std::int64_t distance, std::int32_t* speed, std::int32_t* acceleration);

protected:
    // Fills SpectroAngles (the spectrometer's grating angles) when the conversion needs them
    // and has none; the controller reads them from the "Spectrometer".
    virtual void LoadSpectroAngles() {}
    HResult Refuse(const std::string& why);
    HResult CheckMotorRange(std::int32_t address, std::int32_t speed, std::int32_t acceleration);
    bool ValidComm(std::int32_t c) const { return c >= 0 && c < kComms; }
    bool ValidGrating() const { return ActiveGrating >= 0 && ActiveGrating < kGratings; }
    double FilterDensity(int i) const;
    int PresentFilters() const;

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
    std::string error_;
};

} // namespace qor::halcyon
