// The triple spectrometer's controller state and the logic that needs nothing but that state:
// the parameters with their defaults, the scales of the channels, the turret positions, the
// grating lists, the commutation picture and the speed adaptation of short moves.
//
// No kernel and no windows: "Controller.Q83500" derives from Q83500Model (its slots add the
// drivers, the kernel and the boxes), the configuration pages and windows read the parameters
// through Params() and write them through Apply, and the core's tests drive it directly. Main
// thread only, like the controller.
//
// Writing: a page edits a copy of Params() and hands it to Apply, which takes it only when every
// changed parameter is in range (numbers finite, the active slit, grating and commutation
// within their tables); otherwise nothing changes and Refusal() says why. The kernel reads the
// ini files into the registered storage (Registered()) directly, as scripts may: the
// controller checks what it reads from there before use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qor::q83500 {

inline constexpr int kMotors = 13, kSpeeds = 8, kPositions = 10, kSlits = 9, kComms = 10, kGratingPlaces = 2,
                     kLists = 10, kOffsets = 20;
// Channels.
enum : std::int32_t {
    kSlitChannel = 0,
    kSpectro = 1,
    kMono = 2,
    kTurret = 3,
    kDetection = 4,
    kHole = 5,
    kComm = 10,
    kCommConfig = 11,
    kSlitList = 12,
    kInitCommutationsChannel = 14,
};
// Commutation numbers.
enum : int {
    kEntrance = 0,
    kAnalysis = 1,
    kSpectrograph = 2,
    kPremono = 3,
    kStages = 4,
    kDetectionSystem = 5,
    kLaserShutter = 6,
};
// Channel-10 value that reads every commutation.
inline constexpr double kAllCommutations = 1234.0;
// The calibration dialog's answer for "cancelled".
inline constexpr float kCancelled = -123456792.0f;
inline constexpr std::uint32_t kMotorWaitMs = 300000, kTurretMoveMs = 5000, kGratingSettleMs = 2000;
// A refinement loop of the laser check gives up after this many quarter-pixel steps.
inline constexpr int kRefinePasses = 1000;

// Picture of the commutation paths: size and segment count.
inline constexpr int kPictureWidth = 744, kPictureHeight = 382, kSegments = 20, kBmpHeader = 54;

// The parameters of the controller (the names are those of its ini entries).
struct Q83500Params {
    std::int32_t Q52800 = 1, Q835kVersion = 0, ElectronicType = 0, Simulation = 0, CalibrationMode = 0,
                 EnableCounter = 0, TraceDebug = 0, ManualHole = 0;
    std::string BarType = "nm";
    std::array<std::int32_t, kOffsets> CounterOffset{};
    std::array<std::int32_t, 2> tmpOffset{};
    std::array<std::string, kMotors> Name;
    std::array<std::int32_t, kMotors> Address{}, Acceleration{}, Back{}, InvMotor{};
    std::array<std::int32_t, kSpeeds> Speed{};
    std::array<double, kMotors> MotorSecurityLimit{}, MotorSecurityLowLimit{};
    std::array<std::int32_t, kPositions> MotorPositions{};
    std::array<std::string, kSlits> SlitName, SlitShortName;
    std::array<std::int32_t, kSlits> SlitPresent{}, SlitAddress{}, SlitSpeed{}, SlitAcceleration{},
        SlitOffset{}, SlitSecurityLimit{}, SlitsPositions{};
    std::array<float, kSlits> SlitKoef{}, SlitBack{};
    std::int32_t ActiveSlit = 2, InitCommutations_ = 0, InitManualCommutations = 0;
    std::array<std::string, kComms> CommName, CommPos0, CommPos1;
    std::array<std::int32_t, kComms> CommPresent{}, CommAddress{}, CommAddress2{}, CommReverse{},
        CommReverse2{}, CommWaitTime{}, CommMode{}, CommActivePos{};
    std::int32_t ActiveComm = 0, LaserShutter = 3, LaserShutterAddress = 3;
    std::array<std::int32_t, kGratingPlaces> Gratings{}, GratingPresent{};
    std::array<std::string, kGratingPlaces> GratingNames;
    std::int32_t ActiveGrating = 0;
    std::array<std::int32_t, kLists> GratingList0{}, GratingList1{}, GratingMonoList{};
    std::array<std::string, kLists> GratingListNames0, GratingListNames1, GratingMonoListNames;
    std::array<double, kGratingPlaces> KoefSpectro{}, OffsetSpectro{};
    std::array<double, kLists> SpectroKoeffList0{}, SpectroKoeffList1{}, SpectroOffsetList0{},
        SpectroOffsetList1{}, MonoKoeffList{}, MonoOffsetList{};
    double BaseGratingKoeff = 1.8;
    std::int32_t MonoGrating = 1800;
    std::string GratingMonoName;
    double KoeffMono = 0.001, OffsetMono = 100.0, MonoFocal = 640.0, MonoAngle = 9.85;
    std::array<double, 2> AdditiveFocal{}, AdditiveAngle{}, AdditiveCentralPixel{}, SubstractiveFocal{},
        SubstractiveAngle{}, SubstractiveCentralPixel{}, DiodePos{};
    std::int32_t LinkSpectroMono = 1;
    double BackupSecondIntSlit = 0.0, SecurityLimit = 10.0, PMTSecurityLimit = 10.0;
    std::int32_t ActivateSecurity = 1, PMTActivateSecurity = 1, OptimizeSlit_ = 0,
                 OptimizedSlitMessageDisplayed = 0, SpectroMonoCalibration = 0;
};

// The parameters as the controller starts with them.
Q83500Params DefaultParams();

class Q83500Model : protected Q83500Params {
public:
    Q83500Model();

    const Q83500Params& Params() const { return *this; }
    // Why `edited` cannot be taken (empty when it can); only the parameters that differ from
    // the present ones are checked.
    std::string Check(const Q83500Params& edited) const;
    // Takes `edited` when Check finds nothing; false (nothing changed) otherwise.
    [[nodiscard]] bool Apply(const Q83500Params& edited);
    const std::string& Refusal() const { return refusal_; }
    // Applies `change` to a copy of the parameters and hands the copy to Apply.
    template <class F> [[nodiscard]] bool Edit(F&& change) {
        Q83500Params edited = Params();
        change(edited);
        return Apply(edited);
    }
    // The storage the controller registers as its parameters (the kernel's ini reads, scripts,
    // and the tests that stand for them): unchecked.
    Q83500Params& Registered() { return *this; }

    // ---- logic ----
    bool ValidSlit() const { return ActiveSlit >= 0 && ActiveSlit < kSlits; }
    bool ValidGrating() const { return ActiveGrating >= 0 && ActiveGrating < kGratingPlaces; }
    bool ValidComm() const { return ActiveComm >= 0 && ActiveComm < kComms; }
    bool AnySlit() const;
    // The coefficient and offset of the slit, spectrograph or premonochromator channel (1 and 0
    // for the others); false where the active slit or grating is outside its table.
    bool Scale(std::int32_t channel, double* koef, double* offset) const;
    // The turret position of list index 0 or 1 (the fitted gratings in order); false for none.
    bool TurretStep(std::int32_t index, double* step) const;
    // The list entry of the grating mounted in the active turret position.
    int ListEntry() const;
    // The picture name for the current commutation positions.
    std::string PictureName() const;
    // Segments lit for the given commutation positions (index 1 to 20).
    static std::array<bool, kSegments + 1> Segments(const std::array<std::int32_t, 6>& positions);
    // Speed adaptation of a Tarvic spectrograph move (speed, acceleration in/out).
    static void AdaptSpeed(double distance, std::int32_t* speed, std::int32_t* acceleration);

    // ---- moves ----
    // Whether a move of `channel` to `step` may start (checked for every channel of a list
    // before any moves): a 32-bit step, and for the turret (while it is in use) a place, for the
    // commutations a commutation's code.
    bool TakesTarget(std::int32_t channel, double step, bool turretInUse) const;
    // A commutation channel's target: commutation `c` (0 to kLaserShutter) to position `p` (0-3)
    // is 4c + p; false for a target that names none.
    static bool CommutationCode(double step, int* commutation, int* position);
    // The step range of the active slit: closed (0) to its security limit for a motorised slit,
    // false for a manual or no slit.
    bool SlitRange(double* lower, double* upper) const;
    // Where a move of the active motorised slit to `step` ends: within SlitRange.
    double SlitTarget(double step) const;
    // Where a move of drive m (kSpectro, kMono) to `step` ends: within its security limits, the
    // range GetInfo tells; a reference run goes past the lower one, to the switch.
    double DriveTarget(std::int32_t m, double step, bool reference) const;
    // The counter of drive m at `step`, and the step of a counter reading (an inverted drive
    // counts the other way).
    double Counter(std::int32_t m, double step) const;
    // What drive m is sent for a move to `target`: its counter there, or on the older electronics
    // (relative moves) the difference from its counter now.
    double DriveCommand(std::int32_t m, double target) const;

protected:
    void ResetParams() { static_cast<Q83500Params&>(*this) = DefaultParams(); }

private:
    std::string refusal_;
};

} // namespace qor::q83500
