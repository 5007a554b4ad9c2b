// The Q9 instrument's controller state and the logic that needs nothing but that state: the
// channel table with its defaults, the grating equation and linearisation tables, and the
// conversions between steps, indexes and values of the fixed-position channels.
//
// No kernel and no windows: "Controller.Q9" derives from Q9Model (its slots add the boards, the
// kernel and the boxes), the configuration pages and windows read and write through the checked
// accessors, and the core's tests drive it directly. Main thread only, like the controller.
//
// Writing: every Set* refuses an index outside the parameter, a number that is not finite, and
// a number outside the parameter's range (integers must be whole); a refusal changes nothing,
// answers false and leaves its reason in Refusal(). A page that stores several values edits a
// copy (Q9Model is a value) and hands it to Apply only when every value was taken, so a refused
// value leaves nothing half-written. Reading with an index outside the parameter gives 0 (or
// an empty text).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor::q9 {

inline constexpr int kChannels = 20, kGratings = 4, kPositions = 6, kTableMax = 500, kSlitHoleOffsets = 9;

// Channel numbers.
enum : std::int32_t {
    kSlit = 0,
    kSpectro = 1,
    kHole = 2,
    kFilter = 3,
    kGrating = 4,
    kLaser = 5,
    kPolarizer1 = 6,
    kPolarizer2 = 7,
    kMicroscope = 8,
    kVideo = 9,
    kWhiteLamp = 10,
    kShutter1 = 11,
    kSysTemp1 = 14,
    kSysTemp2 = 15,
    kLaserShutter = 16,
    kLaserRelay = 17,
    kFiberEntrance = 18,
    kReflection = 19,
};

// Electronics kinds.
enum : int { kBusNone = 0, kBusDigital = 1, kBusKernel = 2, kBusUsb = 4, kBusK7420 = 5 };
// Motor types on a K7420 board (and 20, the laser shutter the controller drives itself).
enum : int {
    kTypeSpectro = 0,
    kTypeStepper = 10,
    kTypeDc = 11,
    kTypePort = 12,
    kTypeLamp = 13,
    kTypeTemperature = 14,
    kTypeRelay = 15,
    kTypeShutter = 20,
};
inline constexpr int kNoTarget = -987654321;
// What a board counter reads after the electronics restarted.
inline constexpr int kRestartCounter = 8388607;

struct LinTable {
    std::vector<std::pair<std::int32_t, double>> entries; // step, value (nm)
};

// The spectrograph conversions on their own: the grating equation and a linearisation table.
struct Grating {
    double G = 0, angle = 0, koeff = 0;
    double offset = 0;      // O + C
    std::int32_t shift = 0; // C + LinOffset: added to every table step
    const LinTable* table = nullptr;
};
// False where the equation has no answer (G, cos(angle) or the coefficient 0, not finite).
bool GratingStepToValue(const Grating& g, double step, double* value);
bool GratingValueToStep(const Grating& g, double value, double* step);
// Linear interpolation in a table of two or more increasing entries (extrapolated at the ends);
// `byValue` searches the values.
double TableInterpolate(const LinTable& t, std::int32_t shift, double x, bool byValue);
// Reads a ".lin" file: entries of "step<TAB>value" lines, at most kTableMax; `skipZero` drops
// "0<TAB>0" lines. Returns the entries kept and sets `note` when lines were refused.
LinTable ReadLinTable(const std::string& path, bool skipZero, std::string* note);
// The diode gain to set for a reading at the present gain.
int DiodeGain(int present, double reading);

// The numeric parameters of the controller (the names are those of its ini entries).
enum class Q9Field : int {
    // per channel (kChannels)
    Electronics,
    Address,
    Speed,
    Acceleration,
    Present,
    MotorType,
    NbPositions,
    Back,
    Limit,
    CurrentPos,
    // per grating (kGratings)
    SpectroKoeff,
    Focal,
    Angle,
    Gamma,
    LinOffset,
    SpectroLimits,
    LaserActive,
    // slit x hole (kSlitHoleOffsets)
    SlitHoleOffset,
    // one value
    CentralPixel,
    InvSpectrum,
    Simulation,
    FixedSpectro,
    FixedSpectroValue,
    WhiteLampIntensity,
    MinInitSpeed,
    MaxInitSpeed,
    InitSpectroOnSmallerGrating,
    TraceDebug,
    NoWarningMessage,
    UnlinkLaserVideo,
    Initializing,
    CalibratingSpectro,
    ElectronicRestared,
};

class Q9Model {
public:
    Q9Model();

    // ---- checked access ----
    // The name of a numeric parameter and how many values it holds.
    static const char* FieldName(Q9Field f);
    static int FieldCount(Q9Field f);
    double Get(Q9Field f, int index = 0) const;
    std::uint32_t GetU(Q9Field f, int index = 0) const;
    std::int32_t GetI(Q9Field f, int index = 0) const;
    [[nodiscard]] bool Set(Q9Field f, int index, double value);
    [[nodiscard]] bool Set(Q9Field f, double value) { return Set(f, 0, value); }

    const std::string& ChannelName(int ch) const;
    [[nodiscard]] bool SetChannelName(int ch, std::string text);
    const std::string& Commutation(int ch) const;
    [[nodiscard]] bool SetCommutation(int ch, std::string text);
    // Fixed position p (0-5) of channel ch: its step, value and name.
    std::uint32_t PositionStep(int p, int ch) const;
    [[nodiscard]] bool SetPositionStep(int p, int ch, double step);
    double PositionValue(int p, int ch) const;
    [[nodiscard]] bool SetPositionValue(int p, int ch, double value);
    const std::string& PositionName(int p, int ch) const;
    [[nodiscard]] bool SetPositionName(int p, int ch, std::string text);
    // Why the last Set* answered false.
    const std::string& Refusal() const { return refusal_; }
    // Takes every parameter of `edited` (a copy this model gave, changed through its Set*).
    void Apply(const Q9Model& edited);

    // ---- the logic over the state ----
    // The electronics of a channel (none in simulation).
    int Kind(int ch) const;
    // The grating in use (0 where CurrentPos holds no grating).
    int Grating() const {
        return CurrentPos[kGrating] >= 0 && CurrentPos[kGrating] < kGratings ? CurrentPos[kGrating] : 0;
    }
    bool ValidGratingIndex() const { return CurrentPos[kGrating] >= 0 && CurrentPos[kGrating] < kGratings; }
    // The channel's fixed positions in use (NbPositions bounded by 6).
    int Positions(int ch) const;
    // Brings counts and indexes read from the ini files into their ranges; one line per change.
    std::vector<std::string> Correct();
    const LinTable& Table(int g) const;
    void SetTable(int g, LinTable table);
    // The grating equation of grating g with the slit/hole correction and its table.
    ::qor::q9::Grating SpectroGrating(int g) const;
    double SlitHoleCorrection() const;
    // The conversions of channels other than the spectrograph (whose steps go through
    // SpectroGrating); they leave the output untouched where there is no answer. IndexToStep
    // answers false for an index that is no position of the channel.
    void ChannelStepToValue(int ch, double step, double* value) const;
    void ChannelValueToStep(int ch, double* step, double value) const;
    void ChannelStepToIndex(int ch, double step, std::int32_t* index) const;
    bool ChannelIndexToStep(int ch, double* step, std::int32_t index) const;
    // The step range of a channel the controller tells (the spectrograph's is the limit of the
    // grating in use).
    void StepRange(int ch, double* lower, double* upper) const;
    // Whether the instrument lacks channel ch: no channel of the table, or one its set-up declares
    // not present (the grating is the spectrograph's and always there). A channel the instrument
    // lacks has no position to read, moves nowhere and has nothing to stop; the diode lacking has
    // no reading, though its gains are still set on its relay.
    bool Lacks(int ch) const;
    // Whether a move of channel ch to `target` may start (checked for every channel of a list
    // before any moves): a whole 32-bit step within the channel's range (the spectrograph above
    // its limit goes to the limit), on a channel that is there and moves (a temperature is a
    // reading); the white lamp also takes -1, its stored intensity, the grating only a grating's
    // number and the diode only its gains (0 chooses one from the present reading, which a diode
    // the instrument lacks does not have).
    bool TakesTarget(int ch, double target) const;
    // A move of the spectrograph to `step` (a whole 32-bit step): where it ends (at most the limit
    // of the grating in use; `clamped` when the limit took it), the board's target (the board
    // counts down) and whether it goes at MaxInitSpeed (longer than kLongMove steps).
    struct SpectroMove {
        std::int32_t end = 0, board = 0;
        bool clamped = false, fast = false;
    };
    static constexpr std::int32_t kLongMove = 75000;
    SpectroMove SpectroMoveTo(std::int32_t step) const;
    // The spectrograph's coefficient pair of grating k (slope and offset) at the current step.
    std::array<double, 2> SpectroKf(int k) const;

protected:
    void SetDefaults();
    bool Refuse(std::string why) const;

    // The state, registered by the controller as its ini parameters.
    std::array<std::string, kChannels> Name, CommutationName;
    std::array<std::array<std::string, kChannels>, kPositions> ValueName;
    std::array<std::array<double, kChannels>, kPositions> Values{};
    std::array<std::array<std::uint32_t, kChannels>, kPositions> Position{};
    std::array<std::uint32_t, kChannels> Electronics{}, Address{}, Speed{}, Acceleration{}, Present{},
        MotorType{}, NbPositions{}, Back{}, Limit{};
    std::array<std::int32_t, kChannels> CurrentPos{};
    std::array<double, kGratings> SpectroKoeff{}, Focal{}, Angle{}, Gamma{};
    std::array<std::int32_t, kGratings> LinOffset{};
    std::array<std::int32_t, kSlitHoleOffsets> SlitHoleOffset{};
    std::array<std::uint32_t, kGratings> SpectroLimits{}, LaserActive{};
    std::uint32_t CentralPixel = 512, InvSpectrum = 0, Simulation = 0, FixedSpectro = 0,
                  WhiteLampIntensity = 80, MinInitSpeed = 200, MaxInitSpeed = 12000,
                  InitSpectroOnSmallerGrating = 1, TraceDebug = 0, NoWarningMessage = 0, UnlinkLaserVideo = 0,
                  Initializing = 0, CalibratingSpectro = 0;
    double FixedSpectroValue = 0;
    std::int32_t ElectronicRestared = -1;
    std::array<LinTable, kGratings> tables_;

private:
    void* Storage(Q9Field f, int index);
    const void* Storage(Q9Field f, int index) const { return const_cast<Q9Model*>(this)->Storage(f, index); }
    mutable std::string refusal_;
};

} // namespace qor::q9
