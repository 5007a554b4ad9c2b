// The stage logic: parameters, opening, moves, positions, speeds, joystick, calibration and
// synchronised lines. What goes on the wire is the dialect's (dialect.h), through the link
// (stage_link.h).
#include "xyz_stage.h"

#include <algorithm>
#include <cmath>

#include "dialect.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "settings_page.h"

#include <QApplication>

namespace qor::motion {
namespace {

using os::Format;

// ORed with the type flag in Init for each parameter that carries the ini flag; "Position" and
// "Offset" are registered without it.
constexpr std::uint32_t kParamsFile = PARAM_CONFIG_INI;
// Every axis's range in micrometres, either side of the origin: no stage travels further.
constexpr double kRange = 1000000;

// The probe settings tried after the dialect's own, in this order.
constexpr const char* kProbeSettings[] = {"57600,n,8,2", "57600,n,8,1",  "9600,n,8,2",  "9600,n,8,1",
                                          "2400,n,8,2",  "115200,n,8,2", "115200,n,8,1"};

} // namespace

// Gives 'x', 'y' or 'z' for 0 to 2 and checks nothing, so callers keep the index in range, as the
// trace in Go does by clamping.
char AxisLetter(int i) {
    return static_cast<char>('x' + i);
}

// Deadlines are compared with this clock and pauses sleep on the same one, so both follow an
// injected clock together.
std::uint64_t NowMs() {
    return os::CurrentClock().Milliseconds();
}

// The first poll comes before any look at the clock, so even a bound of 0 asks once.
PollAnswer PollEvery100Ms(std::uint64_t boundMs, const std::function<PollAnswer()>& poll) {
    constexpr std::uint64_t kPauseMs = 100;
    const std::uint64_t deadline = NowMs() + boundMs;
    // For 1000 ms this is 12 polls. A running clock reaches its deadline at the eleventh (0, 100,
    // ... 1000 ms), so the count decides only when the clock lags or stands still.
    const std::uint64_t passes = boundMs / kPauseMs + 2;
    for (std::uint64_t pass = 0;; ++pass) {
        const PollAnswer a = poll();
        if (a != PollAnswer::kAgain) return a;
        // Checked between the poll and the pause, so the last answer is not followed by a useless
        // sleep.
        if (NowMs() >= deadline || pass + 1 >= passes) return PollAnswer::kAgain;
        os::CurrentClock().Sleep(static_cast<std::uint32_t>(kPauseMs));
    }
}

void ShowTimeoutMessage() {
    ui::PromptService::messageBox(nullptr, "The stage did not finish its move in time.", "XY stage",
                                  ui::MB_OK | ui::MB_ICONWARNING | ui::MB_TASKMODAL);
}

// ---- parameters ---------------------------------------------------------------------------

XyzStageController::XyzStageController() : port_(*this) {}

XyzStageController::~XyzStageController() {
    // The page was built with a pointer to this controller, so it goes first, while all the
    // members it may use still exist.
    page_.reset();
}

// Answers kOk whatever happens: another mode, no QApplication, a page that cannot be created and
// an exception all just leave no page shown.
HResult XyzStageController::Properties(WindowHandle parent, std::int32_t mode, void**) {
    try {
        if (mode != 2 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        // The old page is destroyed before its successor is built, so two pages never edit the
        // same controller at once.
        page_.reset();
        auto page = std::make_unique<XyzStageSettingsPage>(this);
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        // Ownership passes to page_ only after the window exists; on the early return above, the
        // local pointer destroys the half-made page.
        page_ = std::move(page);
    } catch (...) {
    }
    return kOk;
}

// Registers the addresses of the state's own fields, then corrects the values found in them. The
// order of the corrections matters: the axis count first, since later loops index three-element
// arrays with it, then the dialect's checks, then the general ones.
HResult XyzStageController::Init() {
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Type", &type_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "ComPort", &comPort_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Axes", &axes_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Scale", scale_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Shift", shift_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Speed", speed_, PARAM_DOUBLE | kParamsFile, 4);
    k->RegisterParam(this, "Accel", accel_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "Pitch", pitch_, PARAM_DOUBLE | kParamsFile, 2);
    k->RegisterParam(this, "Step", &step_, PARAM_DOUBLE | kParamsFile, 1);
    k->RegisterParam(this, "JoyDir", joyDir_, PARAM_UINT32 | kParamsFile, 3);
    k->RegisterParam(this, "AxesDir", &axesDir_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Timeout", timeout_, PARAM_DOUBLE | kParamsFile, 3);
    k->RegisterParam(this, "X<>Y", &swapXy_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Origin", origin_, PARAM_DOUBLE | kParamsFile, 2);
    k->RegisterParam(this, "Calibr", &calibr_, PARAM_INT32 | kParamsFile, 1);
    k->RegisterParam(this, "Limits", limits_, PARAM_DOUBLE | kParamsFile, 4);
    k->RegisterParam(this, "Delay", &delay_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Blast", &blast_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "ReverScan", &reverScan_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Name", &name_, PARAM_STRING | kParamsFile, 1);
    k->RegisterParam(this, "Wait", &wait_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Debug", &debug_, PARAM_UINT32 | kParamsFile, 1);
    k->RegisterParam(this, "Position", position_, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Offset", offset_, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Simulation", &simulation_, PARAM_UINT32 | kParamsFile, 1);

    // A missing "Extra" is written back as 0, so the entry exists afterwards; a missing "Slope"
    // only falls back to 0 in memory.
    if (Failed(
            k->ReadIni(nullptr, "Extra", &extra_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap"))) {
        extra_ = 0;
        k->WriteIni(nullptr, "Extra", &extra_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap");
    }
    if (Failed(
            k->ReadIni(nullptr, "Slope", &slope_, PARAM_CONFIG_INI | PARAM_UINT32, 1, nullptr, "Fleetmap")))
        slope_ = 0;

    if (axes_ < 1 || axes_ > 3) axes_ = 3;
    Dialect().CheckParameters();
    for (int i = 0; i < axes(); ++i) {
        // Moves divide by the scale, so zero and non-numbers become 1. A negative scale is kept:
        // it means the controller counts against the stage's direction.
        if (scale_[i] == 0 || !std::isfinite(scale_[i])) scale_[i] = 1;
        // Written as !(x > 0) rather than x <= 0 so that a NaN is replaced too; the checks below
        // do the same.
        if (!(speed_[i] > 0)) speed_[i] = 1;
    }
    if (!(step_ > 0)) step_ = 0.1;
    // All three are in seconds. Element 0 defaults to the dialect's value, element 1 goes to the
    // link in milliseconds when it is opened (0.3 becomes 300), and element 2 bounds the waits for
    // a move.
    if (!(timeout_[0] > 0)) timeout_[0] = Dialect().DefaultReplyTimeout();
    if (!(timeout_[1] > 0)) timeout_[1] = 0.3;
    if (!(timeout_[2] > 0)) timeout_[2] = 100;
    return kOk;
}

// Builds the dialect on first use and again whenever "Type" has changed since. A returned
// reference therefore holds only until the next call after such a change. The running state lives
// in this controller, not in the dialect, so it outlasts the exchange.
StageDialect& XyzStageController::Dialect() {
    if (!dialect_ || dialectType_ != type_) {
        dialect_ = MakeStageDialect(type_, port_, *this);
        dialectType_ = type_;
        port_.SetEmptyLineRetry(dialect_->EmptyLineRetry());
    }
    return *dialect_;
}

// ---- opening and probing ------------------------------------------------------------------

HResult XyzStageController::OpenLink() {
    // open_ is 0 before the first attempt, 1 when open and -1 after a failure. While it is
    // negative each call fails at once, so a stage that is absent does not cost a full round of
    // probing on every read.
    if (open_ == 1) return kOk;
    if (open_ < 0) return kFail;
    // Set before the link is proven, because SetJoystick and ApplySpeed below refuse to work
    // unless open_ is 1, and Calibrate calls OpenLink again, which must return here at once. Every
    // failure below has to set it to -1.
    open_ = 1;
    IHostKernel* k = sdk::Kernel();
    if (!link_) {
        // The link instance is looked up under this object's title, or under "XYZstage" when the
        // kernel gives no title or an empty one.
        const char* title = nullptr;
        std::string instance = "XYZstage";
        if (!Failed(k->GetObjectInfo(this, nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr)) &&
            title && *title)
            instance = title;
        IQorObject* object = nullptr;
        const HResult r =
            k->FindObject("Communication.CorvinaRS232", instance.c_str(), &object, nullptr, nullptr);
        if (Failed(r)) {
            open_ = -1;
            return r;
        }
        link_ = static_cast<IQorCommunication*>(object);
        // GetParam hands out a pointer to the link's own string, so the assignment further down
        // changes the link's port directly. Without that pointer, or with a port number outside 1
        // to 16, the link is dropped.
        std::string* port = nullptr;
        if (!link_ || comPort_ < 1 || comPort_ > 16 ||
            Failed(k->GetParam(link_, "Port", &port, PARAM_STRING, nullptr, nullptr, 0)) || !port) {
            open_ = -1;
            link_ = nullptr;
            Trace('!', Format("COM%u", comPort_));
            return kFail;
        }
        *port = Format("COM%u", comPort_);
        Trace('#', *port);
        k->GetParam(link_, "TimeOut", &linkTimeout_, PARAM_UINT32, nullptr, nullptr, 0);
        if (linkTimeout_) *linkTimeout_ = static_cast<std::uint32_t>(timeout_[1] * 1000);
        // Kept for Probe, which changes the line settings through it. It may stay null, and the
        // link then runs with whatever settings it has.
        k->GetParam(link_, "Param", &param_, PARAM_STRING, nullptr, nullptr, 0);
    }
    bool ok = Probe(nullptr);
    // Without access to the settings, each further probe would repeat the first one, so the list
    // is not tried.
    if (!ok && !param_) {
        open_ = -1;
        return kFail;
    }
    // Stops at the first settings the stage answers to; Probe leaves those in the link.
    for (std::size_t i = 0; !ok && i < std::size(kProbeSettings); ++i)
        ok = Probe(kProbeSettings[i]);
    if (!ok) {
        open_ = -1;
        return kFail;
    }
    // Only after a successful probe are the settings right for these commands. The joystick is
    // then switched on, which is the stage's state between moves.
    Dialect().InitSequence();
    SetJoystick(true);
    // Bit 8 of "Calibr" asks for calibration at opening, and its low three bits choose the
    // procedure: 13 is 8 + 5, which runs mode 4. A failure only shows a message; the link stays
    // open.
    if (calibr_ & 8) {
        if (Failed(Calibrate(-1, 1, 0)))
            ui::PromptService::messageBox(nullptr, "The stage is not calibrated!", "XY stage",
                                          ui::MB_OK | ui::MB_TASKMODAL);
    }
    return kOk;
}

// Tries one set of line settings. Null means the link's present settings, or the dialect's default
// if they are empty. A failed probe restores the string as it was, even if it was empty; a
// successful one leaves the new settings in place.
bool XyzStageController::Probe(const char* settings) {
    std::string saved = param_ ? *param_ : std::string();
    if (param_) {
        if (settings) {
            *param_ = settings;
        } else if (param_->empty()) {
            *param_ = Dialect().DefaultLinkSettings();
        }
        Trace(':', *param_);
    }
    const bool ok = Dialect().Probe();
    if (!ok && param_) *param_ = saved;
    return ok;
}

// ---- joystick, axes, speeds ---------------------------------------------------------------

HResult XyzStageController::SetJoystick(bool on) {
    // Switching on also marks the end of a move: it clears kMoved and kOverride, so the next move
    // starts from the configured speeds. Callers rely on this even when the joystick is already on
    // or locked, which is why the flags are cleared before the early return.
    if (open_ != 1) return kFail;
    if (on) {
        flags_ &= ~(kMoved | kOverride);
        if (flags_ & (kJoyOn | kJoyLocked)) return kOk;
        flags_ |= kJoyOn;
        // Index 3 restores the configured accelerations but leaves the active speeds alone.
        // ApplySpeed needs open_ to be 1, which is checked above.
        ApplySpeed(3);
        Dialect().JoystickOn();
        return kOk;
    }
    // A locked joystick is left alone, so moves made under the lock neither switch it off nor
    // bring it back on.
    if (!(flags_ & kJoyOn) || (flags_ & kJoyLocked)) return kOk;
    flags_ &= ~kJoyOn;
    Dialect().JoystickOff();
    return kOk;
}

void XyzStageController::SelectAxes(int mode) {
    Dialect().SelectAxes(mode);
}

// Stores a speed for the coming move without sending it; ApplySpeed does that. Null or a value not
// above zero selects the configured speed, while an infinite or NaN speed is refused.
HResult XyzStageController::SetSpeed(std::int32_t channel, double* speed, Word acceleration,
                                     std::int32_t mode) {
    if (channel < 0 || channel >= axes()) return kFail;
    if (speed && !std::isfinite(*speed)) return kFail;
    const int i = channel;
    double v = speed_[i];
    // In mode 1 the value is a percentage of the configured speed: 50 with a speed of 20 gives 10.
    // In other modes it is divided by 1000: 5000 gives 5. Either way the configured speed is the
    // ceiling.
    if (speed && *speed > 0 && std::isfinite(*speed))
        v = mode == 1 ? speed_[i] * *speed * 0.01 : *speed * 0.001;
    v = std::min(v, speed_[i]);
    activeSpeed_[i] = v;
    // The first call since the override was cleared sets x and y together; later calls change just
    // their own axis. Setting x to 5 and then y to 3 leaves 5 and 3, whereas the first call alone
    // leaves 5 and 5.
    if (!(flags_ & kOverride)) {
        if (i == 0) activeSpeed_[1] = v;
        if (i == 1) activeSpeed_[0] = v;
        if (activeSpeed_[0] < speed_[2]) activeSpeed_[2] = activeSpeed_[0];
    }
    // Tells ApplySpeed to keep these values. The flag also makes GetStep ask the controller for
    // positions and keeps Go from waiting at its end.
    flags_ |= kOverride;
    // The word carries the address of a double, or 0 for no acceleration. Unlike the speed, it is
    // always shared between x and y.
    const auto* a = reinterpret_cast<const double*>(acceleration);
    if (a && *a > 0 && std::isfinite(*a)) {
        double value = mode == 1 ? accel_[i] * *a * 0.01 : *a;
        value = std::min(value, accel_[i]);
        activeAccel_[i] = value;
        if (i == 0) activeAccel_[1] = value;
        if (i == 1) activeAccel_[0] = value;
    }
    return kOk;
}

// Index 3 is the joystick's case. For any other index the configured speeds and accelerations are
// loaded unless SetSpeed has set an override, so SetSpeed must come before this call to have an
// effect.
HResult XyzStageController::ApplySpeed(int index) {
    if (open_ != 1) return kFail;
    if (index == 3) {
        for (int i = 0; i < 3; ++i)
            activeAccel_[i] = accel_[i];
    } else if (!(flags_ & kOverride)) {
        for (int i = 0; i < 3; ++i) {
            activeSpeed_[i] = speed_[i];
            activeAccel_[i] = accel_[i];
        }
    }
    Dialect().SendSpeed(index);
    return kOk;
}

// ---- positions and moves ------------------------------------------------------------------

XyzStageController::MoveState XyzStageController::RunningMove() {
    // Reports on the move begun by Go and also closes it: once the stage is still, the joystick
    // comes back on, which clears kMoved, and later calls answer without asking the controller.
    if (!(flags_ & kMoved)) return MoveState::kStill;
    switch (Dialect().AskMotion(true)) {
    case StageDialect::Motion::kNoAnswer: {
        // A status question without an answer says nothing about the move: it counts as running
        // until the stage answers again, for at most the wait bound. A stage silent beyond it
        // cannot confirm the move: it is no stage at rest, and stays unconfirmed until it answers.
        const std::uint64_t now = NowMs();
        // Just the first unanswered question starts the clock; further ones leave the start alone,
        // or the bound would never be reached. An answer of moving or still resets it.
        if (!statusLost_) {
            statusLost_ = true;
            statusLostSince_ = now;
        }
        return now - statusLostSince_ < static_cast<std::uint64_t>(WaitBound() * 1000) ? MoveState::kMoving
                                                                                       : MoveState::kLost;
    }
    case StageDialect::Motion::kMoving:
        statusLost_ = false;
        return MoveState::kMoving;
    case StageDialect::Motion::kStill:
        statusLost_ = false;
        break;
    // The dialect did not ask, so there is nothing to wait for: the move counts as ended.
    case StageDialect::Motion::kNotAsked:
        break;
    }
    SetJoystick(true);
    return MoveState::kStill;
}

// Answers from the stored positions without opening a link, with every status 0. A null list means
// the first axes in order.
HResult XyzStageController::SimulatedStep(const std::int32_t* channels, double* steps,
                                          std::uint32_t* statuses, std::int32_t count, double* backlash,
                                          std::uint32_t* flags) const {
    static constexpr std::int32_t kAll[3] = {0, 1, 2};
    if (!channels) {
        channels = kAll;
        count = std::min(count, axes());
    }
    // The list is cut to three entries before NamesAxes reads it, and a negative count becomes 0,
    // which succeeds and writes no entries.
    count = std::clamp(count, 0, 3);
    if (!NamesAxes(channels, count)) return kFail;
    if (flags) *flags = 0;
    for (int k = 0; k < count; ++k) {
        const int i = channels[k];
        if (statuses) statuses[k] = 0;
        if (steps) steps[k] = position_[i];
        if (backlash) backlash[k] = shift_[i];
    }
    return kOk;
}

// Reads exactly `count` entries, so the count must be clamped first. An empty list passes.
bool XyzStageController::NamesAxes(const std::int32_t* channels, std::int32_t count) const {
    for (std::int32_t k = 0; k < count; ++k)
        if (channels[k] < 0 || channels[k] >= axes()) return false;
    return true;
}

// Called for its effect on position_; the values in p are dropped. Passing no statuses matters:
// GetStep then skips RunningMove and cannot switch the joystick on.
void XyzStageController::ReadAllPositions() {
    const std::int32_t all[3] = {0, 1, 2};
    double p[3];
    GetStep(all, p, nullptr, axes(), nullptr, nullptr);
}

// Reads positions and, if asked, states. The link is opened on the first read, so a failure to
// open shows up here as well as in Go.
HResult XyzStageController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                    std::int32_t count, double* backlash, std::uint32_t* flags) {
    try {
        if (simulation_) return SimulatedStep(channels, steps, statuses, count, backlash, flags);
        static constexpr std::int32_t kAll[3] = {0, 1, 2};
        if (!channels) {
            channels = kAll;
            count = std::min(count, axes());
        }
        count = std::clamp(count, 0, 3);
        // The stage's axes: a list naming another reads nothing.
        if (!NamesAxes(channels, count)) return kFail;
        if (const HResult r = OpenLink(); Failed(r)) return r;
        if (flags) *flags = 0;
        // During a synchronised line the stage runs by itself and the caller steps through its
        // points. The read returns the point last requested by Go and puts nothing on the wire.
        if (remaining_ != 0) {
            for (int k = 0; k < count; ++k) {
                const int i = channels[k];
                if (statuses) statuses[k] = 0;
                if (steps) steps[k] = syncTarget_[i];
                if (backlash) backlash[k] = shift_[i];
            }
            return kOk;
        }
        // Done before the positions are read: if the move has just ended, RunningMove switches the
        // joystick on, and the same call then asks the controller for the real position.
        if (statuses) {
            // A move the stage cannot confirm fails the read: the caller's states stay as they were.
            const MoveState state = RunningMove();
            if (state == MoveState::kLost) return kFail;
            const std::uint32_t busy = state == MoveState::kMoving ? CTRL_STATUS_MOVING : 0;
            for (int k = 0; k < count; ++k) {
                const int i = channels[k];
                const bool atLimit = i >= 0 && i < 3 && ((limitAxes_ >> i) & 1);
                statuses[k] = busy | (atLimit ? kStatusAtLimit : 0);
            }
        }
        double read[3] = {kMissing, kMissing, kMissing};
        // After an ordinary move has been sent, both flags are off and position_, already set to
        // the move's target, is the answer. The controller is asked when the joystick may have
        // moved the stage or an override is active.
        const bool ask = (flags_ & (kOverride | kJoyOn)) != 0;
        if (ask) Dialect().ReadAll(read);
        for (int k = 0; k < count; ++k) {
            const int i = channels[k];
            if (ask) Dialect().ReadAxis(i, read);
            // An axis without an answer keeps its last known position; the marker itself is never
            // reported.
            if (read[i] != kMissing) {
                // From controller units to stage position: a reading of 500 with scale 2 and
                // offset 100 gives 900.
                double p = read[i] * scale_[i] - offset_[i];
                // With compensation on, the motor may stand up to shift_ below the position
                // reported. With a shift of 10, a downward move to 100 leaves the motor at 90; the
                // remainder is then 10 and the result is 100 again. The clamp limits the
                // correction if the stage was moved by other means.
                if (reverScan_ && shift_[i] > 0) {
                    remainder_[i] = std::clamp(position_[i] - p, 0.0, shift_[i]);
                    p += remainder_[i];
                }
                position_[i] = p;
            }
            if (steps) steps[k] = position_[i];
            // Zero tells the caller that the stage takes up the backlash itself; otherwise the
            // caller gets the amount.
            if (backlash) backlash[k] = shift_[i] > 0 && reverScan_ ? 0 : shift_[i];
        }
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult XyzStageController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        // The trace runs before the list is checked, so the axis numbers are clamped to keep the
        // array lookups in bounds.
        if (debug_ && channels && targets && count > 0) {
            const int a = std::clamp(channels[0], 0, 2);
            if (count == 1) {
                Trace('*', Format("go %c:%g+%g /%lli", AxisLetter(a), targets[0], offset_[a],
                                  static_cast<long long>(remaining_)));
            } else {
                const int b = std::clamp(channels[1], 0, 2);
                Trace('*', Format("go %c:%g+%g %c:%g+%g /%lli", AxisLetter(a), targets[0], offset_[a],
                                  AxisLetter(b), targets[1], offset_[b], static_cast<long long>(remaining_)));
            }
        }
        // A list naming an axis the stage does not have, or a target that is no number or lies
        // past the stage's range (the one GetInfo gives), moves nothing: every entry is checked
        // before any axis moves, those past the three the stage moves too.
        for (int k = 0; channels && k < count; ++k)
            if (channels[k] < 0 || channels[k] >= axes() || (targets && !(std::fabs(targets[k]) <= kRange)))
                return kFail;
        if (simulation_) {
            // The emulated stage arrives at once.
            for (int k = 0; channels && targets && k < std::min(count, 3); ++k)
                if (channels[k] >= 0 && channels[k] < axes() && std::isfinite(targets[k]))
                    position_[channels[k]] = targets[k];
            return kOk;
        }
        if (const HResult r = OpenLink(); Failed(r)) return r;
        // An empty request still opens the link, and succeeds.
        if (!channels || !targets || count <= 0) return kOk;
        count = std::min(count, 3);
        bool finalWait = true;
        // Each call during a synchronised line uses up one point. With 3 remaining, the first two
        // calls just note their target and return; the third waits for the line to end and goes on
        // to a real move.
        if (remaining_ != 0) {
            for (int k = 0; k < count; ++k)
                if (channels[k] >= 0 && channels[k] < 3) syncTarget_[channels[k]] = targets[k];
            const auto before = remaining_--;
            if (before >= 2) return kOk;
            remaining_ = 0;
            if (Dialect().SyncLines() && !WaitStill(WaitBound(), false)) return kFail;
            // The override must go before ApplySpeed, or the line's scan speed would stay in force
            // for this move.
            flags_ &= ~kOverride;
            ApplySpeed(0);
            finalWait = false;
        }
        // A new target replaces a running move: the stage is stopped first, so that the distance
        // below is not added to one still being travelled.
        if (flags_ & kMoved) Stop(nullptr, 0);
        // Starts from the present position, so axes not in the list come out with distance 0 and
        // stay where they are.
        double want[3] = {position_[0], position_[1], position_[2]};
        {
            const std::int32_t all[3] = {0, 1, 2};
            GetStep(all, want, nullptr, axes(), nullptr, nullptr);
        }
        for (int k = 0; k < count; ++k)
            if (channels[k] >= 0 && channels[k] < 3 && std::isfinite(targets[k]))
                want[channels[k]] = targets[k];
        double d[3] = {0, 0, 0};
        int first = -1;
        for (int i = 0; i < axes(); ++i) {
            // Rounds the distance to whole steps in controller units. With a step of 0.1 and scale
            // 1, going from 10 to 10.26 is 2.6 steps, rounded to 3, so 0.3 is sent. Less than half
            // a step gives 0 and the axis is skipped.
            d[i] = std::floor((want[i] - position_[i]) / scale_[i] / step_ + 0.5) * step_;
            if (d[i] == 0) continue;
            // Advances by the distance really sent, not to the target asked for: 10.3 in that
            // example. The next move starts from there, so rounding errors do not add up.
            position_[i] += d[i] * scale_[i];
            // Backlash is taken up when the direction changes. With shift 10, scale 1 and
            // remainder 0, a move of -50 sends -60 and sets the remainder to 10; another -50 sends
            // -50; then +50 sends +60 and clears it. GetStep uses the same remainder to read the
            // position back.
            if (reverScan_ && shift_[i] > 0) {
                if (d[i] * scale_[i] > 0) {
                    d[i] = (d[i] * scale_[i] + remainder_[i]) / scale_[i];
                    remainder_[i] = 0;
                } else {
                    d[i] = (remainder_[i] - shift_[i] + d[i] * scale_[i]) / scale_[i];
                    remainder_[i] = shift_[i];
                }
            }
            flags_ |= kMoved;
            if (first < 0) first = i;
        }
        // Nothing to move: returns before the joystick, speeds or axis masks are touched.
        if (first < 0) return kOk;
        // One bit per axis, so a move of x and z gives 5. Only the moving axes lose their limit
        // mark; an axis left standing on its switch keeps it.
        movedAxes_ = 0;
        for (int i = 0; i < axes(); ++i)
            if (d[i] != 0) movedAxes_ |= 1u << i;
        limitAxes_ &= ~movedAxes_;
        // The joystick is off before the move is sent. GetStep's choice of where to read positions
        // from depends on this flag.
        SetJoystick(false);
        ApplySpeed(first);
        const HResult sent = Dialect().SendMove(d);
        if (Failed(sent)) return kFail;
        // Waits just for ordinary moves with "Wait" set: not with an override speed, nor for the
        // move that ends a synchronised line, which has done its own waiting.
        if (finalWait && wait_ && !(flags_ & kOverride) && !WaitStill(WaitBound(), true)) return kFail;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// Waits in one of two ways. Through GetStep, the move is also closed and the joystick switched on
// at its end. Asking the dialect directly leaves the flags alone, which synchronised lines need:
// GetStep would report status 0 while points remain.
bool XyzStageController::WaitStill(double seconds, bool viaGetStep) {
    const PollAnswer a = PollEvery100Ms(static_cast<std::uint64_t>(seconds * 1000), [&] {
        bool busy = false;
        // One axis is enough, since the moving bit describes the whole stage.
        if (viaGetStep) {
            const std::int32_t axis = 0;
            std::uint32_t status = 0;
            if (Failed(GetStep(&axis, nullptr, &status, 1, nullptr, nullptr))) return PollAnswer::kFailed;
            busy = (status & CTRL_STATUS_MOVING) != 0;
        } else {
            // Here every answer but kStill counts as busy, including no answer at all, so a silent
            // stage runs into the bound.
            busy = Dialect().AskMotion(false) != StageDialect::Motion::kStill;
        }
        return busy ? PollAnswer::kAgain : PollAnswer::kDone;
    });
    // Not still within the bound, or a stage that could not confirm the move (silent past the
    // bound): the move did not finish in time.
    if (a != PollAnswer::kDone) {
        Trace('*', "timeout");
        ShowTimeoutMessage();
    }
    return a == PollAnswer::kDone;
}

// Stops the whole stage whatever channels are named. Without an open link or a running move, or
// during a synchronised line, it does nothing and still succeeds.
HResult XyzStageController::Stop(const std::int32_t*, std::int32_t) {
    try {
        if (open_ != 1 || !(flags_ & kMoved) || remaining_ != 0) return kOk;
        Dialect().Stop();
        // This comes before the read because it sets kJoyOn unless the joystick is locked, and
        // that flag makes GetStep ask where the stage really came to rest instead of returning the
        // abandoned target.
        SetJoystick(true);
        ReadAllPositions();
    } catch (...) {
    }
    return kOk;
}

// ---- calibration --------------------------------------------------------------------------

bool XyzStageController::ReadLimits(double* l) {
    // Cleared first, so values the dialect does not fill in are 0. Calibrate depends on this to
    // tell real limits from none.
    l[0] = l[1] = l[2] = l[3] = 0;
    return Dialect().ReadLimits(l);
}

void XyzStageController::SetControllerOrigin() {
    // Converts the origin to controller units. Since offset_ is set to the same origin, that
    // reading becomes position 0: origin 500 with scale 2 gives 250, and 250 * 2 - 500 = 0.
    Dialect().SetOrigin(origin_[0] / scale_[0], origin_[1] / scale_[1]);
}

HResult XyzStageController::Calibrate(std::int32_t channel, Word countWord, Word functionWord) {
    try {
        // An axis the stage has, or -1: no list, the whole stage.
        if (channel < -1 || channel >= axes()) return kFail;
        if (simulation_) return kOk; // no limit switches to find: the emulated stage keeps its place
        if (const HResult r = OpenLink(); Failed(r)) return r;
        const auto count = static_cast<std::int32_t>(countWord);
        const auto function = static_cast<std::int32_t>(functionWord);
        // True for a request about one axis; otherwise the whole stage is meant.
        const bool listed = channel >= 0 && count > 0;
        switch (function) {
        // Applies the stored origin by the cheapest means that will do: nothing if it is already
        // applied, just the offsets if the limits are known, a comparison with the saved limits,
        // and a search as the last resort.
        case 0: {
            if (listed) {
                if (channel < 2 && channel < axes()) offset_[channel] = origin_[channel];
                if (channel == 2) return kOk; // "Origin" holds no z: z keeps its offset
            }
            Trace('*', "CalibrReset");
            if (flags_ & kOriginApplied) return kOk;
            if (flags_ & kLimitsKnown) {
                offset_[0] = origin_[0];
                offset_[1] = origin_[1];
                flags_ |= kOriginApplied;
                Trace('*', Format("%g,%g>>%g,%g", origin_[0], origin_[1], origin_[0], origin_[1]));
                return kOk;
            }
            if (Dialect().HasLimits()) {
                double l[4];
                ReadLimits(l);
                // The controller still reports the limits saved after an earlier calibration, so
                // its coordinates are taken as valid and no search is needed. All zeros in the
                // first three do not count, even if the saved values are zero too.
                if (std::equal(l, l + 4, limits_) && (l[0] != 0 || l[1] != 0 || l[2] != 0)) {
                    offset_[0] = origin_[0];
                    offset_[1] = origin_[1];
                    flags_ |= kOriginApplied | kLimitsKnown;
                    Trace('*', Format(":%g,%g>>%g,%g", origin_[0], origin_[1], origin_[0], origin_[1]));
                    return kOk;
                }
                Dialect().OpenLimits();
            }
            return CalibrationProcedure((calibr_ & 7) - 1);
        }
        case 5:
            // The next function 0 applies the origin again. kLimitsKnown stays as it is, so known
            // limits spare the search.
            flags_ &= ~kOriginApplied;
            return kOk;
        case 7:
            return kOk;
        case 12:
            // The lock is removed first; SetJoystick would otherwise return without switching
            // anything on.
            flags_ &= ~kJoyLocked;
            return SetJoystick(true);
        case 13:
            // Read while the joystick still counts as on, because GetStep may stop asking the
            // controller afterwards. The lock is set last, since a locked joystick cannot be
            // switched off.
            ReadAllPositions();
            SetJoystick(false);
            flags_ |= kJoyLocked;
            return kOk;
        // Makes the present place position 0 by moving the amount into the offset: offset 100 at
        // position 900 becomes offset 1000 at position 0. If the read fails, p stays 0 and the
        // axis is unchanged.
        case 9: {
            Trace('*', "CalibrOrigin");
            for (int i = 0; i < axes(); ++i) {
                if (listed && i != channel) continue;
                if (i < 2) flags_ &= ~kOriginApplied;
                const std::int32_t a = i;
                double p = 0;
                GetStep(&a, &p, nullptr, 1, nullptr, nullptr);
                offset_[i] += p;
                position_[i] -= p;
            }
            return kOk;
        }
        default:
            // Any other function number runs the full procedure, which sets an origin for x and y
            // only; a request for z alone is refused.
            if (listed && channel > 1) return kFail;
            return CalibrationProcedure((calibr_ & 7) - 1);
        }
    } catch (...) {
        return kFail;
    }
}

// The mode is the low three bits of "Calibr" less one, so 0 there gives -1 and is refused. Modes
// up to 4 ask before the stage travels to its limits, and in mode 5 the user brings it there by
// hand.
HResult XyzStageController::CalibrationProcedure(int mode) {
    if (mode < 0) return kFail;
    using namespace ui;
    if (mode <= 4 && PromptService::messageBox(nullptr, "XY stage will go to limit position",
                                               "XY calibration", MB_OKCANCEL | MB_TASKMODAL) != IDOK)
        return kFail;
    SetJoystick(false);
    // Axis mode 4 is used while calibrating; mode 3 is selected again at the end and when the user
    // cancels mode 5.
    SelectAxes(4);
    if (mode == 5) {
        if (PromptService::messageBox(nullptr, "Please move the XY stage by joystick\nto the limit position",
                                      "XY calibration", MB_OKCANCEL | MB_TASKMODAL) != IDOK) {
            SelectAxes(3);
            SetJoystick(true);
            return kFail;
        }
    } else if (Failed(Dialect().SearchLimits(mode))) {
        return kFail;
    }
    // The origin step.
    if (mode == 4) {
        // Mode 4 puts the origin in the middle. Zero offsets make the reading count from the
        // controller's own zero, and half of it is the target: a reading of 80000 sends the stage
        // to 40000. The joystick is switched on so that GetStep asks the controller.
        offset_[0] = offset_[1] = offset_[2] = 0;
        SetJoystick(true);
        const std::int32_t xy[2] = {0, 1};
        double p[2] = {0, 0};
        GetStep(xy, p, nullptr, 2, nullptr, nullptr);
        const double middle[2] = {p[0] / 2, p[1] / 2};
        Go(xy, middle, 2);
        if (!WaitStill(WaitBound(), true)) return kFail;
        // Waiting through GetStep has switched the joystick on at the end of the move.
        SetJoystick(false);
    }
    // The offsets and the controller's origin must be set from the same values, or the stage's
    // present place would not read as 0.
    offset_[0] = origin_[0];
    offset_[1] = origin_[1];
    SetControllerOrigin();
    flags_ |= kOriginApplied | kLimitsKnown;
    // Leaves the limit position again, in the controller's positive direction for mode 0 and its
    // negative one for mode 1. A negative scale flips the target: mode 0 with scale -1 goes to
    // -2000, which is +2000 for the controller.
    if (mode == 0 || mode == 1) {
        const double away = mode == 0 ? 2000 : -2000;
        const std::int32_t xy[2] = {0, 1};
        const double to[2] = {scale_[0] < 0 ? -away : away, scale_[1] < 0 ? -away : away};
        Go(xy, to, 2);
        if (!WaitStill(WaitBound(), true)) return kFail;
    }
    SelectAxes(3);
    SetJoystick(true);
    // Saved for function 0 of Calibrate, which compares them with the controller's limits to
    // decide whether a search is needed.
    ReadLimits(limits_);
    return kOk;
}

// ---- synchronised lines -------------------------------------------------------------------

HResult XyzStageController::SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* value) {
    // Starts a line the controller runs by itself, with Go and GetStep then following its points.
    // It needs mode 4, an axis the stage has, a dialect with such lines and "Blast" set, and it is
    // refused in simulation.
    try {
        if (simulation_ || mode != 4 || channel < 0 || channel >= axes() || !Dialect().SyncLines() || !blast_)
            return kFail;
        if (const HResult r = OpenLink(); Failed(r)) return r;
        StageDialect& dialect = Dialect();
        const auto* rec = static_cast<const SyncLineRecord*>(value);
        // No record ends line operation at once, without waiting for standstill.
        if (!rec) {
            dialect.EndLines();
            remaining_ = 0;
            return kOk;
        }
        const double pts = rec->points;
        // Fewer than one point, or a count that is no number, closes the current line after
        // waiting for the stage to stop.
        if (!std::isfinite(pts) || pts < 1) {
            const bool still = WaitStill(WaitBound(), false);
            remaining_ = 0;
            return still ? kOk : kFail;
        }
        // A line of more points than any map holds is refused before its count is used.
        if (pts > 1e7 || !std::isfinite(rec->length) || !std::isfinite(rec->timePerPoint) ||
            !(rec->timePerPoint > 0)) {
            remaining_ = 0;
            return kFail;
        }
        const auto n = static_cast<std::int64_t>(pts);
        const int i = channel;
        // Points have n - 1 intervals between them; the minimum of 1 avoids dividing by zero for a
        // single point.
        const double k = static_cast<double>(std::max<std::int64_t>(n - 1, 1));
        // Signed steps per interval: 11 points over a length of 10 with step 0.1 and scale 1 give
        // 10.
        const double h = rec->length / (k * step_ * scale_[i]);
        lastRelative_ = {0, 0, 0};
        double s = 0, line = 0;
        if (h >= 0) {
            s = std::max(std::floor(h + 0.5), 1.0) * step_;
            line = static_cast<double>(n) * s + step_;
        } else {
            s = std::max(std::floor(0.5 - h), 1.0) * step_;
            line = -(static_cast<double>(n + 1) * s) - step_;
        }
        // 3 percent below the speed that covers one spacing per point time: spacing 1 at 0.01 s
        // gives 97. SetSpeed divides it by 1000 and caps it at the configured speed.
        double scanSpeed = s * std::fabs(scale_[i]) * 0.97 / rec->timePerPoint;
        Trace('*', Format("synchro:%lli d:%g", static_cast<long long>(n), rec->length));
        // An earlier line has to finish before the trigger settings are changed.
        if (!WaitStill(WaitBound(), false)) {
            remaining_ = 0;
            return kFail;
        }
        // The axis is named just when it differs from the last line's, so triggerAxis_ may be
        // updated only after this call.
        dialect.TriggerOff(i != triggerAxis_ ? i : -1);
        triggerAxis_ = i;
        double p = 0;
        // Seconds to milliseconds, 0.5 giving 500, held to one hour so that the conversion to an
        // integer stays in range.
        const auto delayMs = std::isfinite(rec->delay)
                                 ? static_cast<std::int64_t>(std::clamp(rec->delay * 1000, -1.0, 3.6e6))
                                 : 0;
        // With a delay, the stage backs up by p + b, makes a triggered move of b, and the line
        // then covers p + line, so the net travel is still `line`. With "Extra" set, s = 1 and a
        // line of 11.1 this is -1.1, +0.1 and 12.1.
        if (delayMs > 0) {
            const double dir = line > 0 ? 1 : -1;
            p = extra_ ? s * dir : 0;
            const double b = 0.1 * dir;
            dialect.MoveAxis(i, -p - b);
            if (!WaitStill(WaitBound(), false)) {
                remaining_ = 0;
                return kFail;
            }
            const double alone[3] = {i == 0 ? b : 0, i == 1 ? b : 0, i == 2 ? b : 0};
            dialect.TriggeredMove(0.1, alone, i);
            // Taken as soon as the short move is sent, so its travel and the speed commands count
            // towards the delay and just the rest is slept.
            const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(delayMs);
            if (!WaitStill(WaitBound(), false)) {
                remaining_ = 0;
                return kFail;
            }
            // Set only now, so the two short moves do not run at scan speed. SetSpeed must precede
            // ApplySpeed, which would otherwise load the configured speeds.
            SetSpeed(i, &scanSpeed, 0, 0);
            ApplySpeed(i);
            dialect.TriggerOff(-1);
            const auto now = NowMs();
            if (now < deadline) os::CurrentClock().Sleep(static_cast<std::uint32_t>(deadline - now));
        } else {
            SetSpeed(i, &scanSpeed, 0, 0);
            ApplySpeed(i);
        }
        double moves[3] = {0, 0, 0};
        moves[i] = line;
        // With "Slope" set, a line along x or y also carries z by the record's travel. The dialect
        // is then given -1 in place of a single axis.
        const bool three = slope_ > 0 && i != 2 && std::isfinite(rec->zTravel) && rec->zTravel != 0;
        const double travel[3] = {i == 0 ? p + line : 0, i == 1 ? p + line : 0,
                                  three    ? rec->zTravel
                                  : i == 2 ? p + line
                                           : 0};
        if (Failed(dialect.TriggeredMove(s, travel, three ? -1 : i))) {
            remaining_ = 0;
            return kFail;
        }
        lastRelative_ = {moves[0], moves[1], moves[2]};
        // Copied before position_ is advanced, so until the first Go of the line GetStep reports
        // its start, while position_ already holds the end from which the final Go calculates.
        for (int a = 0; a < 3; ++a)
            syncTarget_[a] = position_[a];
        position_[i] += line * scale_[i];
        if (three) position_[2] += rec->zTravel * scale_[2];
        // Set last, once the line is under way: from here Go counts points down and GetStep
        // answers from syncTarget_. Each failure above sets it to 0 so that neither stays in that
        // state.
        remaining_ = n;
        return kOk;
    } catch (...) {
        remaining_ = 0;
        return kFail;
    }
}

// ---- simple slots -------------------------------------------------------------------------

HResult XyzStageController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                    double* upper, Word, Word) {
    if (channel < 0 || channel >= axes()) return kFail;
    static constexpr const char* kNames[] = {"x", "y", "z"};
    // Exclusive-or with 1 exchanges channels 0 and 1, so the swap setting changes the names given
    // for x and y; z keeps its own.
    const int n = channel == 2 ? 2 : (channel ^ static_cast<int>(swapXy_ & 1));
    if (name) *name = kNames[n];
    if (unit) *unit = "µm";
    if (lower) *lower = -kRange;
    if (upper) *upper = kRange;
    return kOk;
}

HResult XyzStageController::GetValue(Word, Word kind, Word text, Word) {
    // The word carries the address where the text pointer is stored. That pointer leads into name_
    // and is good only until name_ changes.
    auto** out = reinterpret_cast<const char**>(text);
    if (kind != 2 || !out) return kFail;
    *out = name_.c_str();
    return kOk;
}

// Steps and values are the same quantity on this stage, so these conversions just copy; a null
// destination is allowed.
HResult XyzStageController::StepToValue(std::int32_t, double step, double* value) {
    if (value) *value = step;
    return kOk;
}
HResult XyzStageController::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (step) *step = value;
    return kOk;
}
HResult XyzStageController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    // Refused here because converting a NaN to an integer is undefined. Other values are cut
    // towards zero and held to the 32-bit range: -2.7 gives -2 and 3e9 gives 2147483647.
    if (!std::isfinite(step)) return kFail;
    if (position)
        *position = static_cast<std::int32_t>(std::clamp(std::trunc(step), -2147483648.0, 2147483647.0));
    return kOk;
}
HResult XyzStageController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = position;
    return kOk;
}

} // namespace qor::motion
