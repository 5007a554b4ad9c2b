// The Q9 instrument: its communication object (K7420 boards, the USB motor board, digital
// output bits, kernel motors), its controller ("Controller.Q9"), the motor initialisation
// recorder and process, the commander and the two triggers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "q9_model.h"
#include "qor/k7420/k7420.h"
#include "qor/sdk/controller_base.h"
#include "qor/sdk/object_base.h"

namespace qor::q9 {

// The kernel of this module.
inline IHostKernel* K() {
    return sdk::Kernel();
}
// printf formatting into a text of at most 511 characters.
std::string Format(const char* format, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);  // E_INVALIDARG
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu); // E_OUTOFMEMORY

// The frame table of the Q9 boards: the standard table with the spectrograph codes.
const k7420::CodeTable& Q9Codes();

// Closes the USB boards and the digital output library of the module; the next USB use scans
// again (the module's end, and tests that change the boards).
void ResetUsbBoards();

// The program folder: the folder that holds the kernel's plug-in root.
std::string ProgramFolder();

class CCommunicationQ9;

// The K7420 link of a communication object: the board search and exchanges of the shared
// library, with byte identifiers and the traces going to the owner's trace file.
class Q9Link : public k7420::CK7420MotorDriver {
public:
    explicit Q9Link(CCommunicationQ9& owner) : CK7420MotorDriver(Q9Codes(), true), owner_(owner) {}

protected:
    void WriteTrace(const std::string& text) override;

private:
    CCommunicationQ9& owner_;
};

class CCommunicationQ9 {
public:
    // Bounds the board gives none of: read repetitions (wrong replies; two exchanges in a row
    // without any reply end them), counter resets, reference-run moves.
    static constexpr int kReadTries = 12, kSilentTries = 2, kResetRounds = 10, kBlackTries = 10,
                         kFineRetries = 10;
    static constexpr std::uint32_t kApproachPollMs = 500, kFinePollMs = 100, kReferenceTimeoutMs = 300000;

    CCommunicationQ9();
    virtual ~CCommunicationQ9();
    CCommunicationQ9(const CCommunicationQ9&) = delete;
    CCommunicationQ9& operator=(const CCommunicationQ9&) = delete;

    virtual HResult Reserved1() { return kOk; }
    virtual HResult Reserved2() { return kOk; }
    virtual HResult GetMotorPosition(int bus, int address, int type, int* position, int* status,
                                     int positionHint, int* switches, Word = 0);
    virtual HResult StopMotor(int bus, int address, int type);
    virtual HResult MoveMotor(int bus, int address, int type, int position, int speed, int acceleration);
    virtual HResult InitMotor(int bus, int address, int type, int fineSpeed, int approachSpeed);
    virtual HResult InitCommand(const char* name, int bus, int address, int mode, int fineSpeed,
                                int approachSpeed, int approachParam);
    virtual HResult MoveSpectroSimple(int bus, int address, int type, int target, int speed, int acceleration,
                                      int current);

    // One line of the trace file (when the controller's "TraceDebug" is above 0).
    void Trace(const std::string& text);
    int TraceLevel();

    int LinkState() const { return link_.LinkState(); }
    Q9Link& Link() { return link_; }
    int RelayByte() const { return relayByte_; }
    bool InitPending() const { return initPending_ != 0; }
    int SpectroTarget(int address) const { return Valid(address) ? spectroTarget_[address] : 0; }
    int StepperTarget(int address) const { return Valid(address) ? stepperTarget_[address] : 0; }
    int DigitalValue(int bit) const { return Valid(bit) ? digital_[bit] : 0; }

private:
    static bool Valid(int i) { return i >= 0 && i < 20; }
    HResult Fault(const std::string& operation);
    // Link search and board of `address` (address minus 100 on the second board).
    HResult Open(int* address, bool search = true);
    bool Status(std::uint8_t* request, std::uint8_t* reply, int count);
    bool Command(std::uint8_t* request, int count);
    void ReportOnce(const std::string& text);
    HResult ReadK7420(int address, int type, int* position, int* status, int* switches);
    HResult ReadSpectro(int number, int* position, int* status, int* switches);
    HResult ReadStepper(int number, int* position, int* status, int* switches);
    bool MoveFrame(std::uint8_t code, int number, int current, int target, int speed, int acceleration);
    bool ReferenceStep(int number, int sub, int flag, int speed, int parameter);
    HResult ResetSpectroCounter(int number);
    HResult SpectroReference(int address, int fineSpeed, int approachSpeed);
    // USB board.
    bool UsbReady(); // the scan has run for this object and a device is chosen
    bool SelectProduct(int product);
    bool UsbOut(std::uint16_t command, std::uint16_t value, const std::int32_t* data);
    bool UsbIn(std::uint16_t command, std::int64_t* value);

    Q9Link link_;
    std::array<int, 20> stepperTarget_{}, digital_{}, spectroTarget_{}, stepperStop_{}, spectroStop_{},
        spectroMoving_{};
    int digitalUsed_ = 0, boardNumber_ = 0;
    int traceLevel_ = -1;
    int usbOpened_ = 0, initPending_ = 0;
    std::array<int, 2> usbSpeed_{1000, 1000}, productDone_{0, 0};
    int relayByte_ = 1;
    int movePending_ = 0, movePending2_ = 0;
    std::uint32_t moveTick_ = 0;
    bool reported_ = false; // a failed read was reported; the next one is only traced
};

// ---- the controller ------------------------------------------------------------------------

// The kernel side of the controller: the slots, the boards and the boxes over the state and logic
// of Q9Model (whose parameters it registers).
class CControllerQ9 : public sdk::ControllerBase, public Q9Model {
public:
    CControllerQ9();
    ~CControllerQ9() override;

    HResult Init() override;
    HResult Terminate() override;
    HResult Properties(WindowHandle parent, std::int32_t mode, void** out) override;

    HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower, double* upper,
                    Word, Word count) override;
    HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* back, std::uint32_t* flags) override;
    HResult Go(const std::int32_t* channels, const double* targets, std::int32_t count) override;
    HResult Calibrate(std::int32_t channel, Word count, Word mode) override;
    HResult StepToValue(std::int32_t channel, double step, double* value) override;
    HResult ValueToStep(std::int32_t channel, double* step, double value) override;
    HResult IndexToValue(std::int32_t channel, std::int32_t index, double* value) override;
    HResult StepToString(std::int32_t channel, double step, const char** text) override;
    // True while the laser shutter, closed for a microscope switch, waits to open again (a
    // position read of the controller opens it once the switch has had its time).
    bool ShutterReopenPending() const { return shutterReopenTick_ != 0; }
    HResult IndexToString(std::int32_t channel, std::int32_t index, const char** text) override;
    HResult StepToIndex(std::int32_t channel, double step, std::int32_t* index) override;
    HResult IndexToStep(std::int32_t channel, double* step, std::int32_t index) override;
    HResult Stop(const std::int32_t* channels, std::int32_t count) override;
    // GetKf(channel, double** values, int* count, int* grating).
    HResult GetKf(Word channel, Word values, Word count, Word grating) override;
    // SetKf(channel, const double* values, count, int* index).
    HResult SetKf(Word channel, Word values, Word count, Word index) override;
    // GetValue(channel, kind, unused, const char** text).
    HResult GetValue(Word channel, Word kind, Word, Word text) override;

    CCommunicationQ9* Communication() { return comm_.get(); }
    // Replaces the communication object (the one Init made); for tests of the slots' failures.
    void SetCommunication(std::unique_ptr<CCommunicationQ9> c) { comm_ = std::move(c); }
    void LoadTables();

private:
    void RegisterParams();
    HResult Fault(const char* operation);
    // One channel of GetStep; false when it has no position to give (no channel, or one the
    // instrument lacks).
    bool StepOne(std::int32_t ch, double* step, std::uint32_t* status, double* back, std::uint32_t* flags);
    HResult GoOne(std::int32_t ch, double v, bool* endCall);
    // The laser shutters' port bits; each answers the board's, the first failure of several.
    [[nodiscard]] HResult SetShutterBits(int n, bool quenching);
    [[nodiscard]] HResult PortBit(int mask, int on);
    bool ScriptRuns();
    bool ScriptProcessExists();
    bool Suppressed();
    HResult StartReference(int goPosition, int initMode);
    HResult SpectroStepToValue(double step, double* value);
    HResult SpectroValueToStep(double value, double* step);
    HResult ReadChannel(int ch, int* position, int* status, int* switches);
    bool StepperBusy();
    void Trace(const std::string& text);
    HResult ShowPage(WindowHandle parent, int page);

    std::unique_ptr<CCommunicationQ9> comm_;
    std::array<int, kChannels> readAgain_{};
    std::array<int, kChannels> moving_{}; // moved by a Go and not yet seen at rest
    std::uint32_t refreshTick_ = 0;
    bool refreshed_ = false;
    int internalMove_ = 0;
    std::int32_t goCount_ = 1; // channels of the Go call under way (traced)
    int limitationShown_ = 0;
    std::uint32_t shutterReopenTick_ = 0;
    std::array<double, 2> kf_{};
    std::string text_;
    bool restartWarned_ = false;
};

// ---- recorder, process, commander, triggers -------------------------------------------------

class CRecorderQ9 : public sdk::ObjectBase<IQorRecorder> {
public:
    // Bound of one state that waits for a motor to rest, and of the whole black-area search.
    static constexpr std::uint32_t kStateTimeoutMs = 120000;

    HResult GetAcqParam(std::uint32_t*, std::int32_t*, double*, std::int32_t*) override { return kOk; }
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word*, Word, const char**) override;
    HResult Stop() override;
    HResult Start() override;
    // Prepare(value, name (const char*), pointer, ...).
    HResult Prepare(std::int32_t value, void* name, IQorObject* pointer, Word) override;
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override {
        return kOk;
    }
    HResult UpdateData(std::int32_t, IQorObject*, const std::int32_t*, const std::int32_t*, std::int32_t,
                       std::uint32_t*) override {
        return kOk;
    }
    // "Communication" is handed over as a pointer to the communication object.
    void SetCommunication(CCommunicationQ9* c) { comm_ = c; }
    int State() const { return state_; }

private:
    HResult Step(std::uint32_t* status);
    HResult Read(int* position, int* moving, int* switches);
    HResult ReadChannel(int ch, int* moving);
    bool ControllerArrays();
    void ShowWaiting(const std::string& text);
    void CloseWaiting();
    void Enter(int state);

    int state_ = 0;
    CCommunicationQ9* comm_ = nullptr;
    int kind_ = 0, address_ = 0, motorType_ = 0, maxInit_ = 0, minInit_ = 0, acceleration_ = 0, speed_ = 0;
    int tries_ = 0, target_ = 0;
    std::uint32_t lastStep_ = 0, stateTick_ = 0, pauseTick_ = 0;
    bool pauseStarted_ = false;
    int listPos_ = 0, backup_ = 0;
    IQorObject* waiting_ = nullptr;
    bool failed_ = false;
};

class CProcessQ9 : public sdk::ProcessBase {
public:
    HResult Start(Word, Word, IQorObject* recorder, Word, Word, Word) override;
    HResult Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) override;
    HResult GetState(std::uint32_t*) override { return kOk; }
    HResult Stop() override;

private:
    IQorRecorder* recorder_ = nullptr;
    bool done_ = false;
};

class CCommanderQ9 : public sdk::CommanderBase {
public:
    ~CCommanderQ9() override;
    HResult Init() override;
    HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                         WindowHandle* child) override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    std::uint32_t InitOnStartup = 1;

private:
    bool done_ = false;
};

class CAcqTriggerQ9 : public sdk::TriggerBase {
public:
    HResult GetStatus(IQorObject*, std::int32_t* busy, std::int32_t*) override {
        if (busy) *busy = 0;
        return kOk;
    }
};

class CVideoTriggerQ9 : public sdk::TriggerBase {
public:
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*) override;
    HResult Stop(Word) override;

private:
    HResult Switch(bool start);
    std::unique_ptr<CCommunicationQ9> comm_;
    int shutterWasOpen_ = 0;
};

// The Diode Address page (dialog 4030) as a child of `parent`; false when it was not made.
bool OpenDiodeAddressPage(WindowHandle parent);

} // namespace qor::q9
