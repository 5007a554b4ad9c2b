// A motorised XY(Z) microscope stage controller for the stage tests, one simulator for the
// controller family with its command dialects:
//  - kMcl2 and kMcl3: the byte-coded "U" dialect ("U", a command byte, optional decimal text,
//    CR); they differ in their identification reply to "UK" ("3" and "7");
//  - kTango: the ASCII dialect of "!" set and "?" query commands;
//  - kVenus: the postfix dialect (parameters first, then the command word).
// Each model answers only at its own line settings (read through the pseudo-terminal, mute
// otherwise), keeps positions, limit switches, software limits, a joystick, the trigger output
// and moves that run on the process clock (qor::io::NowMs, so a test's ManualClock drives them).
// It records every command it got. The transport (PtyDevice) adds the faults: silent, garbled,
// late and dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvina_sim.h" // PtyLineSettings, ReadLineSettings
#include "qor/sim/sim.h"

namespace qor::sim {

enum class StageModel { kMcl2, kMcl3, kTango, kVenus };

class StageController : public Instrument {
public:
    static constexpr int kAxes = 3;

    explicit StageController(StageModel model);

    std::string OnBytes(std::string_view in) override;

    StageModel model() const { return model_; }
    // The settings the model answers at: MCL2 2400,n,8,2; MCL3 9600,n,8,2; Tango 57600,n,8,2;
    // Venus 57600,n,8,1.
    static PtyLineSettings DefaultSettings(StageModel model);
    // Answers only while `device`'s line is set to `wanted` (the model's own settings when none
    // is given). Without a device the controller answers at any settings.
    void ListenOnlyAt(const PtyDevice* device, std::optional<PtyLineSettings> wanted = std::nullopt);

    // A hook that sees every command first (one controller command: a Tango or Venus line, an
    // MCL "U" command with its code byte, or a bare MCL line or byte); a value it returns is the
    // reply and the simulator does nothing else with the command.
    std::function<std::optional<std::string>(const std::string& command)> onCommand;

    // ---- state, in controller units (µm for Tango and Venus, steps for MCL) ----
    // Position now (a running move is interpolated on the clock).
    double Position(int axis) const;
    // Places an axis at once; its limit switches and software limits keep their places.
    void SetPosition(int axis, double position);
    // Where the limit switches of an axis are, in the current coordinates.
    void SetSwitches(int axis, double low, double high);
    std::array<double, 2> Switches(int axis) const;
    std::array<double, 2> SoftLimits(int axis) const;
    bool Moving() const;
    bool Moving(int axis) const;
    // True when the last move of the axis ended on a limit switch or software limit.
    bool AtLimit(int axis) const;
    // Speed of the axes in units per second (set by the dialects' speed commands too).
    void SetSpeed(int axis, double unitsPerSecond);
    double Speed(int axis) const;

    // The operator's joystick: moves the axis by `delta` when the joystick is enabled; false
    // (nothing moves) when it is not.
    bool Joystick(int axis, double delta);
    bool JoystickOn() const;

    // Trigger output (Tango): distance between pulses, whether it is on, its axis (-1 none), and
    // the pulses given so far.
    double TriggerDistance() const;
    bool TriggerOn() const;
    int TriggerAxis() const;
    long TriggerPulses() const;

    // Tango "?ipreter" and "?configtrigger" answers.
    void SetInterpreter(char mode);
    char Interpreter() const;
    void SetTriggerConfigured(bool configured);
    // MCL: the next `count` position reads answer "E" (a controller that is not ready), and the
    // next `count` joystick enables fail (then "UF" answers "E").
    void SetErrorReads(int count);
    void SetJoystickRefusals(int count);
    // The end of every reply line: CR, or CR LF for Venus.
    void SetReplyEnd(std::string end);

    // Every command received, in order (as `onCommand` sees them).
    std::vector<std::string> Commands() const;
    void ClearCommands();
    // Bytes handled so far (replies computed), to wait for commands that have no reply.
    std::size_t BytesHandled() const { return handled_.load(); }
    // Waits (real time, at most `realMs`) until `count` bytes have been handled.
    bool WaitHandled(std::size_t count, int realMs = 5000) const;

private:
    struct Axis {
        double from = 0, to = 0;
        std::uint64_t t0 = 0, t1 = 0;
        double low = -1e7, high = 1e7;         // limit switches
        double softLow = -1e9, softHigh = 1e9; // software limits
        double speed = 10000;
        bool atLimit = false;
    };
    double PositionLocked(int axis, std::uint64_t now) const;
    bool MovingLocked(int axis, std::uint64_t now) const;
    void MoveLocked(int axis, double target, std::uint64_t now);
    void SetPositionLocked(int axis, double position, std::uint64_t now);
    void StopLocked(std::uint64_t now);
    void LimitSearchLocked(int axis, bool high, std::uint64_t now);
    bool Listening() const;
    std::string Line(const std::string& text) const;
    std::string Number(double v) const;

    std::string OnTango(const std::string& cmd, std::uint64_t now);
    std::string OnVenus(const std::string& cmd, std::uint64_t now);
    std::string OnMclU(std::uint8_t code, const std::string& arg, std::uint64_t now);
    std::string OnMclBare(const std::string& line, std::uint64_t now);
    std::string Dispatch(const std::string& command, std::uint64_t now);

    mutable std::mutex mutex_;
    StageModel model_;
    std::array<Axis, kAxes> axes_{};
    unsigned axisMask_ = 7;
    bool joystick_ = false;
    double triggerDistance_ = 0;
    bool triggerOn_ = false;
    int triggerAxis_ = -1;
    long pulses_ = 0;
    char interpreter_ = '1';
    bool triggerConfigured_ = true;
    int errorReads_ = 0;
    int joystickRefusals_ = 0;
    std::array<double, kAxes> lastRelative_{};
    std::array<double, kAxes> pitch_{1, 1, 1};
    std::array<double, kAxes> mclTargets_{};
    char mclPending_ = 0;
    int venusDim_ = 3;
    std::string replyEnd_;
    std::string partial_;
    std::atomic<std::size_t> handled_{0};
    std::vector<std::string> commands_;
    const PtyDevice* listenDevice_ = nullptr;
    PtyLineSettings listenSettings_{};
};

// A stage controller on its own pseudo-terminal, answering at the model's settings.
struct StageRig {
    explicit StageRig(StageModel model)
        : stage(std::make_shared<StageController>(model)), device(std::make_unique<PtyDevice>(stage)) {
        stage->ListenOnlyAt(device.get());
    }
    // The stage standing at (x, y) of its X and Y axes.
    void Place(double x, double y) {
        stage->SetPosition(0, x);
        stage->SetPosition(1, y);
    }
    std::shared_ptr<StageController> stage;
    std::unique_ptr<PtyDevice> device;
};

// Names the XYZ stage with the Tango dialect ("Stage", "Controller.XYZStage") as devices `slot`
// and `slot + 1` of the spectrometer in the program configuration `ini`, on serial port COM`port`
// (its "Simulation" off: the shipped configuration emulates the stage).
void ConfigureTangoStage(const std::string& ini, int slot, int port);

// The emulated video camera (slots 4 and 5, its image 768 x 576) and the Tango stage (slots 6
// and 7, on COM`port`) of the spectrometer in the program configuration `ini`.
void ConfigureVideoOverTangoStage(const std::string& ini, int port);

// The legacy XY table's settings in its drivers' data file `hardwareDat` (".../Dat/hardware.dat",
// its folder made): table 4 on the LSTEP card (3) at 57600 baud, 0.1 µm a step.
void ConfigureLegacyTable(const std::string& hardwareDat);

} // namespace qor::sim
