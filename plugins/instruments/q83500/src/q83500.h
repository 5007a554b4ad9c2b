// The triple spectrometer: its controller ("Controller.Q83500", over the Tarvic driver base,
// the K7420 board driver or the Tarvex library driver), the two drivers and the acquisition
// trigger ("Trigger.AcqQ83500").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "q83500_model.h"
#include "qor/k7420/k7420.h"
#include "qor/k7420/kit.h"

namespace qor::ui {
class Dialog;
}

namespace qor::q83500 {

// The kernel of this module.
inline IHostKernel* K() {
    return sdk::Kernel();
}

// The kit's boxes (an error box unless buttons and icon are given) and checked conversion.
using k7420::ShowBox;
using k7420::ToInt;
// A double as a 32-bit integer, truncated; 0 for NaN and values outside the range.
inline std::int32_t Trunc(double v) {
    std::int32_t out = 0;
    ToInt(v, &out);
    return out;
}
// The spectrometer's detector (in `detector`) and its zones (first and last pixel of each); null
// when the spectrometer names no zone.
const std::uint32_t* DetectorZones(IQorObject* spectrometer, IQorObject** detector);

// ---- K7420 board, single-board form --------------------------------------------------------

// The board's code table as the triple spectrometer uses it (0x90 carries 8 data bytes).
const k7420::CodeTable& Q83500Codes();

// The K7420 motor driver of the triple spectrometer: the shared K7420 link with this line's rules
// (one board, searched on COM3, COM2, COM1, COM6, COM5 and COM4 among the ports the port setting
// maps; identifiers through every value; three attempts an exchange) and its own motor
// operations: motor addresses 0 to 19, 8-byte moves, positions less the controller's offsets,
// rest after five quiet status replies, its own trace file.
class CQ83500K7420Driver : public k7420::CK7420MotorDriver {
public:
    static constexpr int kAddresses = kOffsets;
    static constexpr int kAttempts = 3, kSettleReplies = 5, kResetRounds = 10;
    static constexpr std::uint64_t kTraceCap = 1u << 20;

    // `offsets`: the controller's `CounterOffset` storage (kOffsets entries), or null to find
    // it through the kernel when the link opens.
    explicit CQ83500K7420Driver(std::int32_t* offsets = nullptr);

    HResult Init() override { return kOk; }

    HResult GetMotorStatus(std::int32_t address, const char* kind, const char* unused, double* position,
                           std::int32_t* busy, std::int32_t* switchState) override;
    HResult StopMotor(const std::uint32_t* addresses, std::uint32_t count) override;
    HResult MoveToStepPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                               std::int32_t fourth, std::int32_t fifth, const double* target,
                               const char* kind) override;
    HResult SetMotorPosition(std::int32_t address, float position) override;
    HResult MoveToLimitPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                                std::int32_t limit, const char* kind) override;

    // A line of the trace file, with the time of day.
    void TraceLine(const std::string& text);
    const std::string& PortName() const { return CK7420MotorDriver::PortName(0); }
    std::uint8_t FrameId() const { return static_cast<std::uint8_t>(CK7420MotorDriver::FrameId(0)); }
    void SetFrameId(std::uint8_t id) { CK7420MotorDriver::SetFrameId(0, id); }
    // The trace file (in the data root).
    static std::string TracePath();

private:
    // The link opened (the search runs once) and the board selected; E_FAIL or 0.
    HResult OpenBoard();
    // Stepper position and status into the outputs; kFail without valid replies.
    HResult StepperStatus(std::int32_t motor, double* position, std::int32_t* busy,
                          std::int32_t* switchState);
    bool StepMove(std::uint8_t motor, bool up, std::uint32_t steps, std::uint16_t speed);

    std::int32_t* offsets_ = nullptr;
    std::array<std::int32_t, kAddresses> settle_{};
};

// ---- Tarvex library driver ------------------------------------------------------------------

class CTarvexMotorDriver : public k7420::MotorDriverDefaults {
public:
    CTarvexMotorDriver() = default;
    ~CTarvexMotorDriver() override;

    // Loads "Tarvic/Tarvex.so" from the program folder (the folder of the kernel's plug-in root).
    HResult Init() override;
    HResult LoadLibrary(const std::string& path);
    bool Loaded() const { return library_ != nullptr && bound_; }

    HResult GetStep(const std::int32_t*, double*, std::uint32_t*, std::int32_t, double*,
                    std::uint32_t*) override {
        return kOk;
    }
    HResult Go(const std::int32_t*, const double*, std::int32_t) override { return kOk; }

    HResult GetMotorStatus(std::int32_t address, const char* kind, const char* unused, double* position,
                           std::int32_t* busy, std::int32_t* switchState) override;
    HResult StopMotor(const std::uint32_t* addresses, std::uint32_t count) override;
    HResult MoveToStepPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                               std::int32_t fourth, std::int32_t fifth, const double* target,
                               const char* kind) override;
    HResult SetMotorPosition(std::int32_t address, float position) override;
    HResult MoveToLimitPosition(std::int32_t address, std::int32_t acceleration, std::int32_t speed,
                                std::int32_t limit, const char* kind) override;

private:
    struct Exports {
        std::int32_t (*Init_Driver)() = nullptr;
        std::int32_t (*Motor_Busy)(std::int32_t, std::uint8_t*) = nullptr;
        std::int32_t (*Read_Position_Step)(std::int32_t, std::int32_t*) = nullptr;
        std::int32_t (*Write_Position_Step)(std::int32_t, std::int32_t) = nullptr;
        std::int32_t (*Goto_Switch)(std::int32_t, std::int32_t*) = nullptr;
        std::int32_t (*Write_Speed)(std::int32_t, std::int32_t) = nullptr;
        std::int32_t (*Move_Inc_Step)(std::int32_t, std::int32_t) = nullptr;
        std::int32_t (*Commutation_Present)(std::int32_t, std::uint8_t*) = nullptr;
        std::int32_t (*Commutation_Move)(std::int32_t, std::uint8_t) = nullptr;
        std::int32_t (*Fontion_X)(std::int32_t, std::int32_t*) = nullptr;
    };
    HResult Fault(const char* word);
    void* library_ = nullptr;
    bool bound_ = false;
    Exports x_;
};

// ---- controller -----------------------------------------------------------------------------

// The kernel side of the controller: the slots, the drivers and the boxes over the state and
// logic of Q83500Model (whose parameters it registers).
class CQ83500Controller : public k7420::CTarvicMotorDriver, public Q83500Model {
public:
    CQ83500Controller();
    ~CQ83500Controller() override;

    HResult Properties(WindowHandle parent, std::int32_t mode, void** third) override;
    HResult Init() override;
    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy, std::int32_t count,
                    double* back, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word count, Word function) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult ValueToIndex(std::int32_t, double, std::int32_t*) override { return kFail; }
    HResult IndexToValue(std::int32_t channel, std::int32_t index, double* value) override;
    HResult StepToString(std::int32_t channel, double step, const char** text) override;
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kFail; }
    HResult StepToIndex(std::int32_t channel, double step, std::int32_t* index) override;
    HResult IndexToStep(std::int32_t channel, double* step, std::int32_t index) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    HResult SetSpeed(std::int32_t, double*, Word, std::int32_t) override { return kFail; }
    HResult Reserved24(Word, Word, Word, Word) override { return kFail; }
    // GetKf(channel, double** values, int32* count, const int32* index).
    HResult GetKf(Word channel, Word values, Word count, Word index) override;
    // SetKf(channel, const double* values, int32 count, const int32* index).
    HResult SetKf(Word channel, Word values, Word count, Word index) override;
    HResult Reserved27(const std::int32_t* channels, const double* targets, std::int32_t count,
                       std::uint32_t mode) override;
    // GetValue(channel, kind, const char** text, -).
    HResult GetValue(Word channel, Word kind, Word text, Word) override;
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kOk; }

    // ---- own slots 36 to 48, in this order (the plug-in's other objects call them) ----
    virtual HResult GetSlitsPresent(std::string* names, std::int32_t* count);
    virtual HResult SelectSlit(const char* name);
    virtual HResult GetMotorToCalibrate(std::string* text);
    virtual HResult SetCalibrationInput(float value, std::int32_t kind);
    virtual HResult CalculateBitMap();
    virtual HResult OptimizeSlit(double* width);
    virtual HResult OptimizeFirstSlit(double* width, double value);
    virtual HResult InitCommutations();
    virtual HResult SetFocal(const char* mode, const char* reason);
    virtual HResult CheckSlitOptimizationIfIdle(double value, std::int32_t restore);
    virtual HResult CheckSlitOptimization(double value, std::int32_t restore);
    virtual HResult WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs);
    virtual HResult CheckSecurity(double from, double to, double* optimised);

    // The driver that motor operations go to (this object for the Tarvic electronics).
    IQorLegacyMotorController* Driver();
    CQ83500K7420Driver* K7420() { return k7420_.get(); }
    CTarvexMotorDriver* Tarvex() { return tarvex_.get(); }
    bool Started() const { return started_; }
    // The laser-security window while it is open (null otherwise).
    ui::Dialog* SecurityWindow() const;
    double Backup() const { return backup_; }
    // The folder of the commutation pictures (data root) and the template's folder (program).
    std::string PictureFolder() const;
    std::string TemplatePath() const;

    // ---- run-time fields ----
    bool monoEnabled_ = true, spectroEnabled_ = true, turretEnabled_ = true;
    bool initialisingCommutations_ = false;
    std::array<bool, 3> reread_{}, forceCheck_{};
    std::array<bool, kSlits> slitReread_{};
    std::array<std::uint64_t, kComms> switchMs_{};
    std::uint64_t turretMoveMs_ = 0;
    bool turretMoved_ = false;
    std::array<bool, kComms> switched_{};

private:
    void SetDefaults();
    void RegisterParams();
    void StartElectronics();
    // Configuration pages built by Properties, alive while their windows are.
    std::vector<std::unique_ptr<ui::Dialog>> pages_;
    // The laser-security window, while it is open.
    std::unique_ptr<ui::Dialog> security_;
    void Trace(const std::string& text);
    HResult Fault(const char* operation, HResult result = kFail);
    HResult GoOne(std::int32_t channel, double* step);
    HResult GoCommutation(double* step);
    HResult StepOne(std::int32_t channel, double* step, std::uint32_t* busy, double* back,
                    std::uint32_t* flags);
    HResult CalibrateOne(std::int32_t channel, std::int32_t function);
    HResult ReferenceRun(std::int32_t channel);
    HResult Move(std::int32_t address, std::int32_t acceleration, std::int32_t speed, std::int32_t wordA,
                 std::int32_t wordB, double target, const char* kind);
    HResult ReadMotor(std::int32_t address, const char* kind, const std::string& name, double* position,
                      std::int32_t* busy);
    double SpectroValueNm(double step);
    double LaserNm();
    std::int32_t PmtActive();
    void SelectDetector(bool pmt);
    void CommandShutter();
    IQorObject* WaitingMessage(bool create);
    void WaitingText(IQorObject* box, const std::string& text);
    void CloseWaitingMessage();
    void Pump();
    // The laser check's work: pixel axes and the refinement (exceptions escape to the slot).
    HResult CheckSecurityImpl(double from, double to, double* optimised);

    std::unique_ptr<CQ83500K7420Driver> k7420_;
    std::unique_ptr<CTarvexMotorDriver> tarvex_;
    bool started_ = false;
    double backup_ = 0.0;
    std::string text_;
    std::array<double, 2> kf_{};
    std::string calKind_ = "Standard";
    std::int32_t calIndex_ = 0;
    float calValue_ = kCancelled;
    std::int32_t calValueKind_ = 0;
    k7420::MotorWait wait_;     // a wait pumps messages: a second wait from a handler is refused
    bool referenceRun_ = false; // the drives may go past their lower security limit
    std::vector<std::string> reported_;
    friend class CQ83500AcqTrigger;
};

// ---- acquisition trigger --------------------------------------------------------------------

class CQ83500AcqTrigger : public sdk::ObjectBase<IQorTrigger> {
public:
    CQ83500AcqTrigger();
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*) override;
    HResult Stop(Word) override;
    HResult Go(IQorObject*, std::int32_t phase, std::uint32_t mode, const std::int32_t*, const std::uint32_t*,
               const std::int32_t*, std::int32_t, double*, IQorObject*, IQorObject* data) override;
    HResult GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) override;

    std::uint32_t AcqInProgress = 0;

private:
    HResult WriteTable(IQorObject* data);
    void Shutter(double value);
};

} // namespace qor::q83500
