// The instrument at work, without the kernel or a UI: the moves of the motors, the spectrograph,
// the commutations, the filter wheel and the two-position devices over the selected motor driver,
// their readings and texts, the waits for a motor or a commutation to come to rest, the 25
// configurations, the start-up and the calibration functions, and the commutation settings of
// the pages.
//
// What needs the program is asked of the owner through the hooks below: the driver, the boxes,
// the status line, the wait-message box, the detector's shutter and detection path, moves by name
// and through the program's move queue, the trace. The controller
// ("Controller.Halcyon" in src/) implements them over the kernel; core/tests implement them over
// the K7420 board simulator alone.
//
// One thread: the owner's. A wait pumps that thread's messages between its polls, so a handler
// may call in again: a second wait started from it is refused, as is a second filter move.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qor/halcyon/core/state.h"
#include "qor/kinds.h"

namespace qor::halcyon {

class Motion : public State {
public:
    // Slots 74 and 75: wait for a channel (or the active commutation) to come to rest. A time-out
    // or a status that cannot be read fails the wait, with a box that says which.
    HResult WaitForCommutation();
    HResult WaitForMotor(std::int32_t channel, std::uint32_t timeoutMs);
    // Slots 49 to 73: configuration n (1 to 25); a null status executes it, else *status is 0
    // (not available), 1 (available) or 2 (current).
    HResult Configuration(std::int32_t n, std::int32_t* status);
    static const char* ConfigurationName(std::int32_t n);
    // Slot 36: the start-up of the commutations and motors, under the wait-message box.
    HResult InitCommutations();
    // The body of the Calibrate slot: on channel 25 the start-up (function 0, or 1000 when wanted
    // at start); on the motor channels functions 0 (in place), 1 (through the program's move
    // queue), 2 and 8 (diode position), 7 (store it); channel 5 references the filter wheel.
    HResult Calibration(std::int32_t channel, std::int32_t function);
    // Slots 37 to 44: the commutation settings of the pages. `n` counts the named commutations, or
    // those with three positions; past the list the active one is used.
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
    // The body of the StepToString slot: the turret's grating name, the spectro's zero order or
    // lost position, the slit's and hole's opening ("Closed", "Open" on the far switch). The text
    // lives until the next call.
    HResult StepText(std::int32_t channel, double step, const char** text);
    // The body of the GetStep slot: each channel's step, busy flag, back distance and flags.
    HResult ReadChannels(const std::int32_t* channels, double* steps, std::uint32_t* busy, std::int32_t count,
                         double* back, std::uint32_t* flags);
    // The body of the Stop slot: the motors of the given channels stopped through the driver.
    HResult StopChannels(const std::int32_t* channels, std::int32_t count);

    // ---- hooks: what the owner provides ----
    // The driver the motor operations go to, or none (no electronics).
    virtual IQorLegacyMotorController* Driver() = 0;
    // Stops channels and reads them (the controller's Stop and GetStep slots, traced).
    virtual HResult Stop(const std::int32_t* channels, std::int32_t count) = 0;
    virtual HResult GetStep(const std::int32_t* channels, double* steps, std::uint32_t* busy,
                            std::int32_t count, double* back, std::uint32_t* flags) = 0;
    // One line of the trace file while `TraceDebug` is 1.
    virtual void Trace(const std::string& text) = 0;

    // "/name" on entry and "\\name" on exit of an operation, while `TraceDebug` is 1.
    struct Traced {
        Traced(Motion* c, const char* name) : c_(c), name_(name) {
            if (c_->TraceDebug == 1) c_->Trace(std::string("/") + name_);
        }
        ~Traced() {
            try {
                if (c_->TraceDebug == 1) c_->Trace(std::string("\\") + name_);
            } catch (...) {
            }
        }
        Motion* c_;
        const char* name_;
    };

protected:
    // A box for the operator (text, caption); answers the button.
    virtual int Tell(const std::string& text, const char* caption) = 0;
    // A box naming an operation that failed unexpectedly; answers kFail.
    virtual HResult Fault(const char* operation) = 0;
    virtual void StatusText(const char* text) = 0;
    // The wait-message box of the start-up: shown (true) or let go (false); its text is
    // "title;message"; closing it ends the box shown by anyone.
    virtual void WaitingMessage(bool open) = 0;
    virtual void WaitingText(const std::string& text) = 0;
    virtual void CloseWaitingMessage() = 0;
    // A move of the channel through the program's move queue (the controller's own moves).
    virtual void StartMove(std::int32_t channel, double target) = 0;
    // The active detector's own shutter (open or closed).
    // Fails when the active detector cannot be found or does not take the shutter.
    [[nodiscard]] virtual HResult SetDetectorShutter(bool open) = 0;
    // With each turret reading: the detector's settings and the detection path follow.
    virtual void DetectorFollowUp() = 0;
    // The detection path: the main detector, or the second one (the PMT). Fails when the path
    // asked for could not be selected.
    [[nodiscard]] virtual HResult SelectDetector(bool pmt) = 0;
    // A move of a motor by its name through the program's moves: in its units (queued) or in
    // steps (started now).
    enum class MoveBy { kValue, kStepsNow };
    virtual HResult MoveByName(const char* motor, double target, MoveBy how) = 0;

    std::vector<std::uint32_t> StopList() const;
    HResult MoveMotor(std::int32_t channel, double target, const char* kind);
    HResult ReadMotor(std::int32_t address, const char* kind, const std::string& name, double* position,
                      std::int32_t* busy, std::int32_t* limit);
    HResult GoOne(std::int32_t channel, double target);
    // Whether a move of the channel to the target would reach a device the instrument does not
    // have (GoOne refuses it): a list of moves is checked with it before any channel moves.
    bool AbsentDevice(std::int32_t channel, double target) const;
    // Whether the target lies outside the channel's range (GetInfo's): such a move is refused
    // before any channel of its list moves. The spectrograph's top is its limit, where a move
    // past it stops, and a polarizer's bottom its switch; shutter 1 takes 4 (back in use) too.
    bool OutOfRange(std::int32_t channel, double target) const;
    HResult GoCommutation(double target);
    HResult GoFilter(double target);
    HResult GoSpectro(double target);
    HResult FilterReference();
    HResult StepOne(std::int32_t channel, double* step, std::uint32_t* busy, double* back,
                    std::uint32_t* flags);
    HResult ChannelBusy(std::int32_t channel, bool* busy);
    HResult WaitIdle(std::int32_t channel, std::uint32_t timeoutMs,
                     const std::function<void(bool timedOut)>& failed);
    // Polls a channel while it is busy and the clock is below `until` (bounded in passes too).
    void PollUntil(std::int32_t channel, std::uint64_t until);
    HResult CalibrateChannel(std::int32_t channel, std::int32_t function);
    // The n-th named (or three-position) commutation, made the active one; past the list the
    // active one stays and is answered (-1 when it is no commutation).
    int NthComm(std::int32_t n, bool threePositions);
    // ---- configurations ----
    HResult RunConfiguration(std::int32_t n);
    std::int32_t QueryConfiguration(std::int32_t n);
    // Commutation c to position 0, 1 or 2, waited for; a commutation the instrument does not have
    // is left alone. The board's refusal or a wait that fails is the answer.
    [[nodiscard]] HResult CommTo(int c, int position);
    // A polarization memory that holds no position (never stored) leaves the commutation as it is.
    [[nodiscard]] HResult CommToMemory(int c, std::int32_t memory);
    [[nodiscard]] HResult NotchToLaser();
    // A DC channel the instrument has fitted to a position; one it does not have is left alone.
    [[nodiscard]] HResult FittedTo(std::int32_t channel, double target);
    void StoreMemory();

private:
    k7420::MotorWait wait_; // a wait pumps messages: a second wait from a handler is refused
    bool inFilter_ = false;
    std::string text_; // the last text a conversion handed out
};

} // namespace qor::halcyon
