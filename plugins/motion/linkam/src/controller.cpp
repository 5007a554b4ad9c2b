/*
 * Drives the temperature stage over a serial link object and emulates it in simulation or after a
 * link failure. Go sends a limit, a rate and a start command, and GetStep polls the status frame
 * and reports busy until the holding time has run out. Both rest on Send, EmptyBuffer and
 * GetStatus, which hand a broken exchange to Fail. The shared flag failed_ then blocks moves until
 * RetryLink clears it, and GetStatus returns 0 on failure, so Go and GetStep look at failed_ after
 * calling it. Init only registers settings and resets state; the link is set up at the first
 * exchange.
 */
#include "controller.h"
#include "reply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "port_page.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"

#include <QApplication>

namespace qor::linkam {
namespace {

constexpr Word kQuiet = 0, kReopen = 4;
// How long the stage is emulated after a link failure before a read or a move tries it again.
constexpr std::uint64_t kRetryMs = 30000;
constexpr const char* kCaption = "Linkam Error";
constexpr const char* kSendText =
    "Failed to send data to the Linkam stage\nPlease check your settings\nSwitching to emulation mode";
constexpr const char* kEmptyText =
    "Failed empty buffer from the Linkam stage\nPlease check your settings\nSwitching to emulation mode";
constexpr const char* kStatusText =
    "Failed to receive status from the Linkam stage\nPlease check your settings\nSwitching to emulation mode";

IHostKernel* ControllerK() {
    return sdk::Kernel();
}

void ControllerBox(const char* text) {
    ui::PromptService::messageBox(nullptr, text, kCaption, ui::MB_OK | ui::MB_ICONERROR);
}

// A value in the stage's units (tenths of a degree, hundredths of a degree per minute): truncated,
// kept within +-1e9; false for a value that is no number.
bool StageUnits(double v, double scale, int* out) {
    // Digits beyond the unit are cut, not rounded: 25.37 degrees at scale 10 gives 253.
    const double x = std::trunc(v * scale);
    // This has to come before the clamp: NaN passes through std::clamp, and its conversion to int
    // is undefined. An infinity is let through and ends at the limit of 1e9, which fits an int.
    if (std::isnan(x)) return false;
    *out = static_cast<int>(std::clamp(x, -1e9, 1e9));
    return true;
}

} // namespace

LinkamController::LinkamController() = default;

LinkamController::~LinkamController() {
    page_.reset();
}

HResult LinkamController::Init() {
    IHostKernel* k = ControllerK();
    const std::uint32_t f = PARAM_CONFIG_INI;
    k->RegisterParam(this, "MinTemp", &minTemp, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "MaxTemp", &maxTemp, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Speed", &speed, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Time", &time, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "SpeedTime", &speedTime, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "TimeCooling", &timeCooling, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "SpeedCooling", &speedCooling, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "HoldingTime", &holdingTime, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "MinSpeed", &minSpeed, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "MaxSpeed", &maxSpeed, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Port", &port, PARAM_STRING | f, 1);
    k->RegisterParam(this, "Param", &param, PARAM_STRING | f, 1);
    k->RegisterParam(this, "TimeOut", &timeOut, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Simulation", &simulation, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "AlwaysHold", &alwaysHold, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Delay", &delay, PARAM_UINT32 | f, 1);
    failed_ = false;
    reported_ = false;
    ready_ = false;
    emulated_ = 20.0;
    // Zero means that a hold has yet to be timed. Starting at 1 makes the hold look long past, so
    // the stage is not reported as holding before the first move.
    holdStart_ = 1;
    return kOk;
}

HResult LinkamController::Properties(WindowHandle parent, std::int32_t flags, void**) {
    try {
        // The low byte has to be 2 and the flags below 256: 2 opens the page, 258 does not.
        if ((flags & 0xFF) != 2 || flags >= 256 || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return kOk;
        // The old page goes before the new one is built, and page_ is set only once the new one
        // exists. If creation fails, no page is left.
        page_.reset();
        auto page = std::make_unique<LinkamPortPage>();
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        page_ = std::move(page);
    } catch (...) {
        ControllerBox("LinkamController InitCommunication");
    }
    return kOk;
}

// The range is fixed and does not follow MinTemp and MaxTemp; Go applies those to the target. Any
// output pointer may be null.
HResult LinkamController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                  double* upper, Word, Word) {
    if (channel != 0) return kFail;
    if (name) *name = "Temperature";
    if (unit) *unit = "deg";
    if (lower) *lower = -3000;
    if (upper) *upper = 3000;
    return kOk;
}

// ---- the link -------------------------------------------------------------------------------

IQorCommunication* LinkamController::Link() {
    // The link is looked up on each call and not kept. The result may be null, so callers test it
    // before use.
    IQorObject* o = nullptr;
    if (Failed(ControllerK()->FindObject("Communication.CorvinaRS232", "LinkamRS232", &o, nullptr, nullptr)))
        return nullptr;
    return static_cast<IQorCommunication*>(o);
}

HResult LinkamController::InitCommunication() {
    // The settings are copied into the link object once. Later changes to Port, Param or TimeOut
    // reach it only after ready_ has been cleared, as Init does.
    if (Emulating() || ready_) return kOk;
    IQorObject* link = nullptr;
    if (Failed(ControllerK()->FindObject("Communication.CorvinaRS232", "LinkamRS232", &link, nullptr,
                                         nullptr)) ||
        !link)
        return kFail;
    std::string* p = nullptr;
    std::uint32_t* t = nullptr;
    // Each setting is copied by itself: one the link does not offer is passed over without failing
    // the setup.
    if (Succeeded(ControllerK()->GetParam(link, "Port", &p, PARAM_STRING, nullptr, nullptr, 0)) && p)
        *p = port;
    if (Succeeded(ControllerK()->GetParam(link, "Param", &p, PARAM_STRING, nullptr, nullptr, 0)) && p)
        *p = param;
    if (Succeeded(ControllerK()->GetParam(link, "TimeOut", &t, PARAM_UINT32, nullptr, nullptr, 0)) && t)
        *t = timeOut;
    ready_ = true;
    return kOk;
}

void LinkamController::Pause() {
    os::CurrentClock().Sleep(delay);
}

void LinkamController::Fail(const char* text) {
    // The flag and the time are set before the message box, so the retry time counts from the
    // failure and not from the moment the box is closed.
    failed_ = true;
    failedAtMs_ = os::CurrentClock().Milliseconds();
    // Said once: a try that fails again while the stage is still away is not said again.
    if (!reported_) ControllerBox(text);
    reported_ = true;
}

void LinkamController::RetryLink() {
    if (!failed_ || simulation == 1) return;
    // With a failure at 100000 ms, a call at 129999 still leaves the stage emulated and one at
    // 130000 lets the next exchange try it. reported_ stays set, so a failing retry shows no
    // second message.
    if (os::CurrentClock().Milliseconds() - failedAtMs_ < kRetryMs) return;
    failed_ = false; // the next exchange tries the stage; a failure emulates again
    reopen_ = true;
}

Word LinkamController::SendFlags() {
    // Reading the flags uses up the reopen request: the first send after RetryLink gets 4, the
    // next one 0. Call this once per send.
    const Word flags = kQuiet | (reopen_ ? kReopen : 0);
    reopen_ = false;
    return flags;
}

HResult LinkamController::Send(const char* text) {
    try {
        // An emulated send counts as success, so kOk alone does not prove that the stage got the
        // command.
        if (Emulating()) return kOk;
        InitCommunication();
        IQorCommunication* link = Link();
        // SendFlags is evaluated only when there is a link, so without one the reopen request
        // stays pending. The text must bring its own closing carriage return; the terminating zero
        // is not sent.
        if (!link || Failed(link->Send(reinterpret_cast<Word>(text), static_cast<Word>(std::strlen(text)),
                                       SendFlags()))) {
            Fail(kSendText);
            Pause();
            return kFail;
        }
        Pause();
        return kOk;
    } catch (...) {
        ControllerBox("LinkamController InitCommunication");
        return kFail;
    }
}

HResult LinkamController::EmptyBuffer() {
    try {
        if (Emulating()) return kOk;
        IQorCommunication* link = Link();
        // Reads the reply byte by byte up to its carriage return, and at most 500 bytes, so a
        // stream without one cannot hold the caller forever. Bytes left unread would shift the
        // frame that GetStatus reads next.
        for (int i = 0; i < 500; ++i) {
            char c = 0;
            std::int32_t got = 0;
            if (!link ||
                Failed(link->Receive(reinterpret_cast<Word>(&c), 1, reinterpret_cast<Word>(&got), kQuiet))) {
                Fail(kEmptyText);
                return kFail;
            }
            if (c == '\r') break;
        }
        return kOk;
    } catch (...) {
        ControllerBox("LinkamController EmptyBuffer");
        return kFail;
    }
}

int LinkamController::GetStatus(std::int32_t* error, float* temperature) {
    try {
        // 0 comes back in emulation, after a failure and possibly as a real status. In the first
        // two cases the outputs are not written, so callers set them beforehand.
        if (Emulating()) return 0;
        InitCommunication();
        IQorCommunication* link = Link();
        unsigned char frame[11] = {};
        std::int32_t got = 0;
        bool ok = link && Succeeded(link->Send(reinterpret_cast<Word>("T\r"), 2, SendFlags()));
        // Status, error, four bytes skipped, four hexadecimal digits, the end byte.
        const int parts[5] = {1, 1, 4, 4, 1};
        // The parts add up to the 11 bytes of the frame and start at offsets 0, 1, 2, 6 and 10.
        // After a failed part the rest is not read.
        int at = 0;
        for (int n : parts) {
            if (!ok) break;
            ok = Succeeded(
                link->Receive(reinterpret_cast<Word>(frame + at), n, reinterpret_cast<Word>(&got), kQuiet));
            at += n;
        }
        StatusFrame status;
        if (!ok || !DecodeStatusFrame(frame, &status)) { // a garbled frame is no reading
            Fail(kStatusText);
            return 0;
        }
        if (error) *error = status.error;
        reported_ = false; // the stage answers: a later failure is told again
        // Kept only from a frame that decoded, so last_ is the last real temperature when the link
        // fails.
        last_ = status.temperature;
        if (temperature) *temperature = static_cast<float>(status.temperature);
        return status.status;
    } catch (...) {
        ControllerBox("LinkamController GetStatus");
        return 0;
    }
}

// ---- slots ----------------------------------------------------------------------------------

HResult LinkamController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count <= 0) return kOk;
        // Every entry is checked before the first is sent: a list with a channel the stage does
        // not have, or a target that is no number, changes nothing.
        for (std::int32_t i = 0; i < count; ++i)
            if (channels[i] != 0 || !std::isfinite(targets[i])) return kFail;
        for (std::int32_t i = 0; i < count; ++i) {
            // Clears the hold, so that GetStep times a new one for this move.
            holdStart_ = 0;
            RetryLink();
            // In simulation the target is reached at once and nothing is sent.
            if (simulation == 1) {
                emulated_ = targets[i];
                continue;
            }
            // The stage stopped answering (said once, its emulation stands in for its readings): a
            // move it cannot be told, nor be seen to make, is refused, with nothing sent.
            if (failed_) return kFail;
            const double value = targets[i];
            // Target, limits and rates in the stage's units. They come from the caller and the
            // settings file: a bound past any stage means no bound (never a wrapped number), and a
            // value that is no number refuses the move before anything is sent.
            int lo = 0, hi = 0, t = 0, floorRate = 0, ceilRate = 0, heatRate = 0, coolRate = 0;
            if (!StageUnits(minTemp, 10, &lo) || !StageUnits(maxTemp, 10, &hi) ||
                !StageUnits(value, 10, &t) || !StageUnits(minSpeed, 100, &floorRate) ||
                !StageUnits(maxSpeed, 100, &ceilRate) || !StageUnits(speed, 100, &heatRate) ||
                !StageUnits(speedCooling, 100, &coolRate))
                return kFail;
            // With this order the upper limit wins if the two are set the wrong way round;
            // std::clamp would be undefined then. A target of 25.37 within the limits is sent as
            // L1253.
            t = std::min(std::max(t, lo), hi);
            const std::string limit = os::Format("L1%i\r", t);
            if (Failed(Send(limit.c_str())) || Failed(EmptyBuffer())) return kFail;
            float c = 0;
            GetStatus(nullptr, &c);
            // After a failed read c is still 0, which would pass for a real temperature and pick
            // the wrong direction.
            if (failed_) return kFail;
            // This rate stands when the stage is already exactly at the target: the last one sent,
            // or the highest allowed if none was sent yet.
            int r = lastRate_ >= 0 ? lastRate_ : ceilRate;
            if (c != value) {
                const bool heating = c < value;
                if (speedTime == 0) {
                    r = heating ? heatRate : coolRate;
                } else {
                    // The rate follows from the wanted duration. The factor 6000 turns degrees per
                    // second into hundredths of a degree per minute: 30 degrees in 120 s give 30 *
                    // 6000 / 120 = 1500, or 15 degrees per minute. The distance is cut to whole
                    // degrees, and a duration of zero or less takes the highest rate.
                    const double d = std::trunc(t / 10.0 - c);
                    const double span = heating ? time : timeCooling;
                    r = span > 0 ? static_cast<int>(std::min(std::trunc(std::fabs(d) * 6000 / span), 1e9))
                                 : ceilRate;
                }
            }
            r = std::min(std::max(r, floorRate), ceilRate);
            // Error 1 makes the loop try again at half the rate; another error ends the move. With
            // a lowest rate of 100, 350 is followed by 175, and then 87 is too low and the move
            // fails.
            for (int attempt = 0; attempt < 20; ++attempt) {
                const std::string rate = os::Format("R1%i\r", r);
                if (Failed(Send(rate.c_str())) || Failed(EmptyBuffer())) return kFail;
                lastRate_ = r;
                std::int32_t e = 0;
                GetStatus(&e, nullptr);
                if (failed_) return kFail;
                // The move counts as started only if the status shows no error both after the rate
                // and after the start command.
                if (e == 0) {
                    if (Failed(Send("S\r")) || Failed(EmptyBuffer())) return kFail;
                    GetStatus(&e, nullptr);
                    if (failed_) return kFail;
                    if (e == 0) return kOk;
                }
                if (e != 1) return kFail;
                r /= 2;
                // The limit is sent again after E, so that the next attempt starts from the same
                // sequence as the first.
                if (Failed(Send("E\r")) || Failed(EmptyBuffer()) || Failed(Send(limit.c_str())) ||
                    Failed(EmptyBuffer()))
                    return kFail;
                os::CurrentClock().Sleep(500);
                if (r < floorRate) return kFail;
            }
            return kFail;
        }
        return kOk;
    } catch (...) {
        ControllerBox("LinkamController Go");
        return kFail;
    }
}

HResult LinkamController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                  std::int32_t count, double*, std::uint32_t* flags) {
    try {
        if (flags) *flags = 0;
        // Polling alone is enough to bring a lost stage back, since the retry time is checked here
        // as well as in Go.
        RetryLink();
        for (std::int32_t i = 0; channels && i < count; ++i) {
            if (channels[i] != 0) return kFail;
            const os::Tick now = os::GetTickCount();
            bool busy = false;
            double value = emulated_;
            HResult hr = kOk;
            if (Emulating()) {
                // The hold is timed from the first poll after the move, not from the move itself.
                // Started at tick 10000 with a HoldingTime of 2000, it ends at 12000.
                if (holdStart_ == 0) holdStart_ = now;
                busy = !os::TickBefore(holdStart_ + static_cast<os::Tick>(holdingTime), now);
                // Simulation shows the target that was set; a lost link shows the last temperature
                // really read.
                value = simulation == 1 ? emulated_ : last_;
            } else {
                float t = 0;
                const int status = GetStatus(nullptr, &t);
                if (failed_) {
                    hr = kFail; // the reading that failed; the last temperature stands
                    value = last_;
                } else {
                    value = t;
                    // With these two status values the stage counts as busy and the hold does not
                    // start. The first poll that finds another value starts it.
                    if (status == 0x10 || status == 0x20) {
                        busy = true;
                    } else {
                        if (holdStart_ == 0) holdStart_ = now;
                        busy = !os::TickBefore(holdStart_ + static_cast<os::Tick>(holdingTime), now);
                    }
                }
            }
            // Value and state are stored before a failure is returned, so the caller still gets
            // the last temperature with kFail.
            if (steps) steps[i] = value;
            if (statuses) statuses[i] = busy ? 1 : 0;
            if (Failed(hr)) return hr;
        }
        return kOk;
    } catch (...) {
        ControllerBox("LinkamController GetStep");
        return kFail;
    }
}

HResult LinkamController::Calibrate(std::int32_t channel, Word, Word code) {
    // The temperature is its only channel (-1 names no list, the whole controller).
    if (channel != 0 && channel != -1) return kFail;
    // Without a stage only the emulated temperature goes back to its starting value, and nothing
    // is sent.
    if (simulation == 1 || failed_) {
        emulated_ = 20.0;
        return kOk;
    }
    // Only channel 0 with this code sends anything; other codes, and channel -1, succeed without
    // touching the stage. The outcome of the two calls does not change the result.
    if (channel == 0 && code == 1234) {
        Send("E\r");
        EmptyBuffer();
    }
    return kOk;
}

HResult LinkamController::Stop(const std::int32_t* channels, std::int32_t count) {
    // The stage has one channel, the temperature: another stops nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0) return kFail;
    try {
        if (Emulating()) return kOk;
        // A status of 0 needs no stop command. A failed read gives 0 too, so nothing more is sent
        // over a link that has just failed.
        if (GetStatus(nullptr, nullptr) != 0) {
            // AlwaysHold chooses the command: O when it is 1, otherwise E. EmptyBuffer then takes
            // the reply off the line before the next exchange.
            Send(alwaysHold == 1 ? "O\r" : "E\r");
            EmptyBuffer();
        }
    } catch (...) {
        ControllerBox("LinkamController InitCommunication");
    }
    return kOk;
}

} // namespace qor::linkam
