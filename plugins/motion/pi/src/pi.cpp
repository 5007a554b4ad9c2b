/*
 * Drives a piezo stage by text commands over a serial link object, with type_ choosing between
 * three command sets. Go and GetStep connect on first use: Connect finds a rate that answers,
 * prepares the axes and sets state_ to 1, without which Exchange sends nothing. counter_ then
 * steers the moves: 0 sends each one, a positive count makes Go start a prepared line, and a
 * negative one makes Go count off points without sending. SyncMove sets that count and hands the
 * line to StartLine through Go. A module-wide deadline spaces moves and position queries.
 */
#include "pi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "options_page.h"
#include "qor/os/clock.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "reply.h"

#include <QApplication>

namespace qor::pi {
namespace {

using os::Format;

constexpr Word kReport = 0, kSilent = 1, kReopen = 4, kSilentReopen = 5, kDropReceived = 16;
// The zero calibration of the numbered-axis controllers is given this long to end.
constexpr std::uint64_t kCalibrationBoundMs = 60000;
// Fleetmap lines longer than this are refused.
constexpr double kMaxLinePoints = 1e6;

std::uint64_t NowMs() {
    return os::CurrentClock().Milliseconds();
}

// Module-wide: the move timer and the last speed sent, shared by every object of the module.
std::uint64_t g_deadline = 0;
// Starts at a value that differs from 0, so the first SendSpeed(0) is not taken for a repeat and
// skipped.
double g_lastSpeed = -1.0;

void Arm(std::int64_t ms) {
    g_deadline = NowMs() + static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
}
bool Passed() {
    return NowMs() >= g_deadline;
}
void WaitTimer() {
    const std::uint64_t now = NowMs();
    if (now < g_deadline)
        os::CurrentClock().Sleep(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(g_deadline - now, 0xFFFFFFFFu)));
}
void Pause(std::uint32_t ms) {
    os::CurrentClock().Sleep(ms);
}

} // namespace

// The host gets the addresses of these members and their element counts, so the arrays must keep
// at least three elements. The options page writes to the same parameters.
PiController::PiController() {
    IHostKernel* k = sdk::Kernel();
    const std::uint32_t f = PARAM_CONFIG_INI;
    k->RegisterParam(this, "ComPort", &comPort_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Type", &type_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Axes", &axes_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Invert", invert_, PARAM_UINT32 | f, 3);
    k->RegisterParam(this, "Range", range_, PARAM_DOUBLE | f, 3);
    k->RegisterParam(this, "Origin", origin_, PARAM_DOUBLE | f, 3);
    k->RegisterParam(this, "Speed", &speed_, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "FixBaudrate", &fixBaudrate_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "TriggerMode", &triggerMode_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Wait", &wait_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Reset", &reset_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Calibr", &calibr_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Fleetmap", &fleetmap_, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Debug", &debug_, PARAM_UINT32 | f, 1);
    if (Failed(k->ReadIni(nullptr, "Extra", &extra_, PARAM_UINT32 | f, 1, nullptr, "Fleetmap"))) extra_ = 0;
    Arm(0);
}

PiController::~PiController() {
    // The page holds a raw pointer to this object, so it goes first, while the parameters it
    // points to still exist.
    page_.reset();
}

HResult PiController::Properties(WindowHandle parent, std::int32_t mode, void**) {
    try {
        if (mode != 2 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        page_.reset();
        auto page = std::make_unique<PiOptionsPage>(this);
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        page_ = std::move(page);
    } catch (...) {
    }
    return kOk;
}

// ---- trace ----------------------------------------------------------------------------------

void PiController::Trace(const char* mark, std::string_view text) {
    if (!debug_) return;
    const std::string path = os::NativePath("c:\\pi.txt");
    os::CreateFolders(os::ParentFolder(path));
    std::string line;
    if (mark[0] == '*') {
        line = os::Format("%s%.*s\n", mark, static_cast<int>(text.size()), text.data());
    } else {
        const std::uint64_t now = NowMs();
        const long ms = lastTraceMs_ ? static_cast<long>(now - lastTraceMs_) : 0;
        lastTraceMs_ = now;
        line = os::Format("%ld%s%.*s", ms, mark, static_cast<int>(text.size()), text.data());
    }
    os::AppendOptions options;
    options.create = true;
    options.durable = false;
    os::AppendToFile(path, line, options);
}

// ---- exchanges ------------------------------------------------------------------------------

HResult PiController::Exchange(std::string_view text, std::string* reply) {
    if (state_ != 1 || !link_) return kFail;
    if (text.empty()) return kOk;
    // One call sends at most 1023 bytes of text plus the newline; anything longer is cut. Several
    // commands may go in one text, parted by newlines.
    std::string bytes(text.substr(0, 1023));
    bytes.push_back('\n');
    Trace(">", bytes);
    // After a probe at another rate the port is opened again with the settings in force. Before a
    // question, what the controller still had to say (an answer that came after its time-out) is
    // dropped, so that it is not taken for this question's answer.
    const Word flags = (reopen_ ? kReopen : kReport) | (reply ? kDropReceived : 0);
    reopen_ = false;
    if (Failed(link_->Send(reinterpret_cast<Word>(bytes.data()), static_cast<Word>(bytes.size()), flags)))
        return kFail;
    if (!reply) return kOk;
    char buffer[1025] = {};
    // got carries the buffer size in and the reply length out. An empty reply is a failure, and
    // the last byte is forced to zero so that a full buffer still ends.
    std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
    if (Failed(link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got), kReport)) ||
        got <= 0 || !buffer[0])
        return kFail;
    buffer[sizeof buffer - 1] = 0;
    *reply = buffer;
    Trace("<", *reply + "\n");
    return kOk;
}

// A number from a reply, read from its first sign, digit or point (0 without one); nothing
// when the exchange failed.
std::optional<double> PiController::Query(std::string_view text) {
    std::string reply;
    if (Failed(Exchange(text, &reply))) return std::nullopt;
    return ReplyNumber(reply);
}

// Reads away up to four waiting replies, ending at the first that fails or is empty, so that
// answers to the wave commands are not taken for a position later.
void PiController::DrainReplies() {
    for (int i = 0; i < 4 && link_; ++i) {
        char buffer[1025] = {};
        std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
        if (Failed(
                link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got), kSilent)) ||
            got <= 0) {
            Trace("!", "\n");
            break;
        }
        Trace(">", std::string(buffer) + "\n");
    }
}

// ---- connection -----------------------------------------------------------------------------

bool PiController::Probe(int baud) {
    // *param_ is the link's own settings text, so writing it changes how the next reopening send
    // opens the port. A probe that succeeds leaves the working settings there; one that fails puts
    // the earlier text back and has the next Exchange reopen the port. With baud 0 the settings in
    // force are tried as they are.
    const std::string before = param_ ? *param_ : std::string();
    const bool numbered = type_ == 1;
    const char* text = type_ == 1   ? (fixBaudrate_ > 0 ? "GI\n" : "BR\n")
                       : type_ == 2 ? "DEV:SERV?\n"
                                    : "ONL 1\nERR?\n";
    static constexpr const char* kFormats[] = {"%i,n,8,1,p", "%i,n,8,1"};
    for (int pass = 0; pass < (baud ? 2 : 1); ++pass) {
        if (baud && param_) {
            *param_ = Format(kFormats[pass], baud);
            Trace("*", *param_);
        }
        // The numbered-axis family gets a second attempt, and only the first one reopens the port.
        // Any non-empty answer counts as success; what it says is not checked.
        for (int attempt = 0; attempt < 1 + (numbered ? 1 : 0); ++attempt) {
            if (Failed(link_->Send(reinterpret_cast<Word>(text), static_cast<Word>(std::strlen(text)),
                                   attempt == 0 ? kSilentReopen : kSilent)))
                continue;
            char buffer[1025] = {};
            std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
            if (Failed(link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got),
                                      kSilent)) ||
                got <= 0)
                continue;
            Trace("<", std::string(buffer) + "\n");
            if (fixBaudrate_ > 0 && numbered) {
                // Receive wrote the length of the first reply into got, so the capacity must be
                // set again. This second read takes a further part of the answer off the line
                // before the next question.
                got = static_cast<std::int32_t>(sizeof buffer);
                std::memset(buffer, 0, sizeof buffer);
                if (Succeeded(link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got),
                                             kSilent)))
                    Trace("<", std::string(buffer) + "\n");
            }
            return true;
        }
    }
    if (param_ && !before.empty()) *param_ = before;
    reopen_ = true;
    return false;
}

HResult PiController::Connect() {
    if (state_ == 1) return kOk;
    if (state_ < 0) return kFail;
    // Marked failed in advance: each early return below then leaves -1, and later calls fail at
    // once instead of searching the port again.
    state_ = -1;
    if (type_ != 1 && type_ != 2) type_ = 0;
    if (type_ == 0)
        ids_ = {"A", "B", "C"};
    else
        ids_ = {"1", "2", "3"};
    // Items 2 and 3 of the axes list swap the first two ids: with type 0 they become B, A, C, so
    // channel 0 drives B. Ranges and inversion stay with the channel.
    if (axes_ & 2) std::swap(ids_[0], ids_[1]);
    // The origin is the middle of the travel, whatever was stored: a range of 100 gives 50, so
    // values from -50 to 50 cover 0 to 100.
    for (int i = 0; i < 3; ++i)
        origin_[i] = Range(i) / 2;
    IHostKernel* k = sdk::Kernel();
    if (!link_) {
        IQorObject* o = nullptr;
        const HResult r = k->FindObject("Communication.CorvinaRS232", "PI", &o, nullptr, nullptr);
        if (Failed(r)) return r;
        if (!o || comPort_ < 1 || comPort_ > 8) return kFail;
        std::string* port = nullptr;
        if (Failed(k->GetParam(o, "Port", &port, PARAM_STRING, nullptr, nullptr, 0)) || !port) return kFail;
        link_ = static_cast<IQorCommunication*>(o);
        *port = Format("Com%u", comPort_);
        Trace("*", *port);
        std::uint32_t* timeout = nullptr;
        if (Succeeded(k->GetParam(o, "TimeOut", &timeout, PARAM_UINT32, nullptr, nullptr, 0)) && timeout)
            *timeout = 1000;
        k->GetParam(o, "Param", &param_, PARAM_STRING, nullptr, nullptr, 0);
    }
    if (fixBaudrate_ > 0 && param_) *param_ = Format("%u,n,8,1,p", fixBaudrate_);
    // Without settings the port cannot be opened (and the link would report it): the rates are
    // searched at once.
    const bool noSettings = param_ && param_->empty();
    if (noSettings || !Probe(0)) {
        if (!param_) return kFail;
        bool found = false;
        for (int b : {9600, 19200, 38400, 57600, 115200})
            if ((found = Probe(b))) break;
        if (!found) return kFail;
    }
    // Needed before the set-up below, since Exchange refuses to send in any other state; a later
    // failure sets it back to -1.
    state_ = 1;
    if (type_ == 1) {
        if (fixBaudrate_ == 0 && param_) {
            // Climbs to the fastest rate that works. Each BR command goes out at the present rate,
            // then Probe reopens at the new one; on failure the old settings return and the next
            // lower rate is tried. Found at 38400, it tries 115200 and 57600, then meets its own
            // rate, confirms it and stops.
            for (int b : {115200, 57600, 38400, 19200}) {
                if (os::IEquals(*param_, Format("%i,n,8,1,p", b))) {
                    if (!Probe(0)) return state_ = -1, kFail;
                    break;
                }
                Exchange(Format("BR%i", b));
                if (Probe(b)) {
                    if (!Probe(0)) return state_ = -1, kFail;
                    break;
                }
            }
        }
        Exchange("0RT");
        if (debug_) {
            std::string r;
            Exchange("0GI", &r);
            Exchange("TR1", &r);
        }
        const auto d1 = Query("1DP0,4DR"), d2 = Query("2DP0,4DR");
        bool zero = false;
        if ((d1 && *d1 == 0) || (d2 && *d2 == 0)) {
            Exchange(axisCount() == 3 ? "1DP0,4DW1\n2DP0,4DW1\n3DP0,4DW1" : "1DP0,4DW1\n2DP0,4DW1");
            Exchange("0AZ");
            zero = true;
        } else if (calibr_) {
            Exchange("0AZ");
            zero = true;
        }
        if (zero) {
            // The end of the zero calibration: bit 0x2000 of "1GI8" clears; a failed query or a
            // calibration that does not end in time fails the connection.
            const std::uint64_t deadline = NowMs() + kCalibrationBoundMs;
            for (;;) {
                const auto v = Query("1GI8");
                if (!v || NowMs() >= deadline) {
                    ui::PromptService::messageBox(
                        nullptr, "The piezo stage did not end its zero calibration.", "PI stage",
                        ui::MB_OK | ui::MB_ICONWARNING | ui::MB_TASKMODAL);
                    return state_ = -1, kFail;
                }
                if (!(static_cast<std::int64_t>(*v) & 0x2000)) break;
                Pause(100);
            }
        }
        topSpeed_ = speed_ > 0 ? speed_ : Query("1TV").value_or(0.0);
    } else if (type_ == 0) {
        Exchange("WGO A0 B0 C0");
        Exchange("WGC A1 B1 C1");
    } else {
        Exchange("DEV:CONT REM");
    }
    for (int i = 0; i < axisCount(); ++i) {
        if (type_ == 0) {
            Exchange(Format("SVO %s1", Id(i).c_str()));
            Pause(300);
        } else if (type_ == 1) {
            Exchange(Format("%sSL1", Id(i).c_str()));
        } else {
            Exchange(Format("INST:SEL Ch%s\nDEV:SERV ON", Id(i).c_str()));
        }
    }
    SendSpeed(speed_);
    // Zero is the middle of the travel. Go calls Connect again, which returns at once because
    // state_ is already 1; the result of this move does not affect the connection.
    if (reset_) {
        const std::int32_t all[3] = {0, 1, 2};
        const double zero[3] = {0, 0, 0};
        Go(all, zero, axisCount());
    }
    return kOk;
}

HResult PiController::Terminate() {
    if (state_ == 1 && type_ == 2) Exchange("DEV:CONT LOC");
    return kOk;
}

// ---- coordinates and speed --------------------------------------------------------------------

// The travel of axis i as stored; one that is no positive finite number (a hand-edited setting)
// is no travel at all: the axis then stays at its origin.
double PiController::Range(int i) const {
    const double r = range_[i];
    return std::isfinite(r) && r > 0 ? r : 0.0;
}

// From a value around the middle to a position in the travel. With range 100 and origin 50, 20
// becomes 70, or 30 when inverted; 60 would be 110 and is held at 100.
double PiController::Target(int i, double v) const {
    const double t = invert_[i] ? origin_[i] - v : origin_[i] + v;
    return std::clamp(t, 0.0, Range(i));
}

// Inverse of Target, apart from the clamping: 70 gives 20, and inverted 30 gives 20.
double PiController::Stage(int i, double p) const {
    return invert_[i] ? origin_[i] - p : p - origin_[i];
}

HResult PiController::SendSpeed(double s) {
    if (s == g_lastSpeed) return kOk;
    g_lastSpeed = s;
    if (type_ == 1) {
        const double v = s != 0 ? s : topSpeed_;
        if (v == 0) return kFail;
        Exchange(Format("%sSV%g,%sSV%g", Id(0).c_str(), v, Id(1).c_str(), v));
        if (axisCount() == 3) Exchange(Format("%sSV%g", Id(2).c_str(), v));
    } else if (type_ == 0) {
        for (int i = 0; i < axisCount(); ++i) {
            if (s > 0) {
                Exchange(Format("VCO %s1", Id(i).c_str()));
                Exchange(Format("VEL %s%g", Id(i).c_str(), s));
            } else {
                Exchange(Format("VCO %s0", Id(i).c_str()));
            }
        }
    }
    return kOk;
}

HResult PiController::SetSpeed(std::int32_t, double* speed, Word, std::int32_t mode) {
    if (!speed || !(*speed > 0) || !std::isfinite(*speed)) return kFail;
    // Mode 1 takes a percentage of topSpeed_, so 50 is half of it; other modes scale by 0.001, so
    // 500 becomes 0.5. Nothing is sent here: the next Go applies it.
    pendingSpeed_ = mode == 1 ? *speed * topSpeed_ * 0.01 : *speed * 0.001;
    if (topSpeed_ < pendingSpeed_) pendingSpeed_ = topSpeed_;
    return kOk;
}

// ---- moves and positions --------------------------------------------------------------------

HResult PiController::Go(const std::int32_t* channels, const double* values, std::int32_t count) {
    try {
        // Every move names an axis the stage has and a target that is a number, or nothing is
        // sent (not even the connection).
        for (std::int32_t k = 0; channels && values && k < count; ++k)
            if (channels[k] < 0 || channels[k] >= axisCount() || !std::isfinite(values[k])) return kFail;
        if (const HResult r = Connect(); Failed(r)) return r;
        if (!channels || !values || count <= 0) return kOk;
        // pendingSpeed_ holds for one Go. A positive value is sent and becomes -1; the Go after
        // that sees -1, returns to speed_ and sets 0, after which the speed is left alone.
        if (pendingSpeed_ > 0) {
            SendSpeed(pendingSpeed_);
            pendingSpeed_ = -1;
        } else if (pendingSpeed_ < 0) {
            SendSpeed(speed_);
            pendingSpeed_ = 0;
        }
        HResult result = kOk;
        for (std::int32_t k = 0; k < count; ++k) {
            const int i = channels[k];
            if (i < 0 || i > 2 || !std::isfinite(values[k])) continue;
            // A line is waiting to start, so the value is its length and not a target. Types 0 and
            // 1 start it with the first entry and ignore the rest of the list.
            if (counter_ > 0) {
                if (Failed(StartLine(i, values[k]))) result = kFail;
                if (type_ == 2) continue;
                return result;
            }
            if (counter_ < 0) {
                // Points of a running line are swallowed up to the last. From -3, two calls return
                // without a command; the third reaches 0 and goes on as an ordinary move to the
                // target it was given.
                if (++counter_ < 0) return kOk;
            }
            WaitTimer();
            targets_[i] = Target(i, values[k]);
            const std::string a = Id(i);
            const std::string command = type_ == 0 ? Format("MOV %s%.3lf", a.c_str(), targets_[i])
                                        : type_ == 1
                                            ? Format("%sMA%.3lf", a.c_str(), targets_[i])
                                            : Format("INST:SEL Ch%s\nSOUR:POS %.3lf", a.c_str(), targets_[i]);
            if (Failed(Exchange(command))) result = kFail; // a move that was not sent is no success
            if (triggerEachMove_) {
                Exchange("1SC0");
                Arm(runTime_);
            } else if (wait_ > 0) {
                Arm(wait_);
                WaitTimer();
            }
            moving_ |= 1u << i;
        }
        return result;
    } catch (...) {
        return kFail;
    }
}

HResult PiController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                              std::int32_t count, double* pairs, std::uint32_t* flags) {
    try {
        // The stage's axes: a list naming another reads nothing.
        for (std::int32_t k = 0; channels && k < count; ++k)
            if (channels[k] < 0 || channels[k] >= axisCount()) return kFail;
        if (const HResult r = Connect(); Failed(r)) return r;
        if (flags) *flags = 0;
        if (!channels) return kOk;
        HResult result = kOk;
        for (std::int32_t k = 0; k < std::clamp(count, 0, 3); ++k) {
            const int i = channels[k];
            if (pairs) pairs[k] = 0;
            // While a line runs or a move's time is not up, the controller is not asked: the
            // answer is the target, with status 0.
            if (counter_ != 0 || !Passed()) {
                if (statuses) statuses[k] = 0;
                if (steps) steps[k] = Stage(i, targets_[i]);
                continue;
            }
            const bool moving = moving_ & (1u << i);
            if (!steps && !moving) {
                if (statuses) statuses[k] = 0;
                continue;
            }
            if (type_ == 1 && fixBaudrate_ == 0) {
                // TR must answer 1 before positions are read. If not, TR1 is sent and its reply
                // read away silently, so that it is not taken for the position.
                const auto tr = Query("TR");
                if (!tr || *tr != 1.0) {
                    Exchange("TR1");
                    char buffer[1025] = {};
                    std::int32_t got = static_cast<std::int32_t>(sizeof buffer);
                    if (link_)
                        link_->Receive(reinterpret_cast<Word>(buffer), 0, reinterpret_cast<Word>(&got),
                                       kSilent);
                }
            }
            const std::string a = Id(i);
            const std::string query = type_ == 0   ? Format("POS? %s", a.c_str())
                                      : type_ == 1 ? Format("%sTS", a.c_str())
                                                   : Format("INST:SEL Ch%s\nMEAS:POS?", a.c_str());
            // A position is read from a reply that holds one: a garbled reply is a failed read.
            auto position = [&]() -> std::optional<double> {
                std::string reply;
                if (Failed(Exchange(query, &reply)) || !ReplyHasNumber(reply)) return std::nullopt;
                return ReplyNumber(reply);
            };
            const auto p = position();
            if (!p) {
                // A failed read keeps the last position and says so; the channel's state is not
                // known (a move under way is not reported ended).
                if (steps) steps[k] = last_[i];
                result = kFail;
                continue;
            }
            if (statuses) statuses[k] = 0;
            last_[i] = Stage(i, *p);
            if (steps) steps[k] = last_[i];
            if (moving) {
                const auto p2 = position();
                // Both sides are positions in the travel, so no Stage here. Ended means within 0.1
                // of the target, or at rest: with target 50, 49.95 ends the move, 40 then 40.005
                // ends it too, 40 then 42 reports 1. If the second read fails, the first test
                // alone decides.
                if (std::fabs(*p - targets_[i]) <= 0.1 || (p2 && *p2 - *p > -0.01 && *p2 - *p < 0.01))
                    moving_ &= ~(1u << i);
                else if (statuses)
                    statuses[k] = 1;
            }
        }
        return result;
    } catch (...) {
        return kFail;
    }
}

HResult PiController::Stop(const std::int32_t* channels, std::int32_t count) {
    try {
        // A line being counted off is not interrupted, and type 2 is sent no stop command; both
        // give kOk.
        if (!moving_ || counter_ < 0 || type_ == 2) return kOk;
        const std::int32_t all[3] = {0, 1, 2};
        if (!channels || count == 0 || count > 3) {
            channels = all;
            count = axisCount();
        }
        for (std::int32_t k = 0; k < count; ++k) {
            const int i = channels[k];
            if (i < 0 || i > 2 || !(moving_ & (1u << i))) continue;
            Exchange(type_ == 0 ? Format("STP %s", Id(i).c_str()) : Format("%sMR0", Id(i).c_str()));
            moving_ &= ~(1u << i);
        }
    } catch (...) {
    }
    return kOk;
}

// ---- Fleetmap lines -------------------------------------------------------------------------

HResult PiController::SyncMove(std::int32_t channel, std::int32_t mode, const char*, void* record) {
    try {
        if (mode != 4 || channel < 0 || channel >= axisCount() || !fleetmap_) return kFail;
        triggerEachMove_ = false;
        // The record is read as four doubles: point count, length, time per point and wait before
        // the line, the last two in seconds. It must hold all four even when no wait is wanted. A
        // null record ends the line and returns Go to ordinary moves.
        const auto* rec = static_cast<const double*>(record);
        if (!rec) {
            if (type_ == 1) Exchange("0RT");
            if (type_ == 0) Exchange("WGO A0 B0 C0");
            counter_ = 0;
            return kOk;
        }
        // The channel-selection family cannot run a line: refused, so no move is swallowed.
        if (type_ == 2) {
            counter_ = 0;
            return kFail;
        }
        WaitTimer();
        const double n = rec[0];
        if (!std::isfinite(n) || n > kMaxLinePoints || !std::isfinite(rec[1]) || !std::isfinite(rec[2]) ||
            rec[2] < 0) {
            counter_ = 0;
            return kFail;
        }
        counter_ = static_cast<std::int64_t>(n);
        if (counter_ <= 0) {
            counter_ = 0;
            return kOk;
        }
        pointTime_ = rec[2];
        lineWait_ =
            std::isfinite(rec[3]) ? static_cast<std::int64_t>(std::clamp(rec[3] * 1000, 0.0, 3.6e6)) : 0;
        if (extra_ > 0) counter_ += extra_;
        const double length = rec[1];
        return Go(&channel, &length, 1);
    } catch (...) {
        counter_ = 0;
        return kFail;
    }
}

// Needs a positive counter_ and the line's starting position in targets_[i]; v is a signed length
// from there. Type 0 gets the line as a wave, type 1 as a loaded motion program.
HResult PiController::StartLine(int i, double v) {
    const std::string a = Id(i);
    std::int64_t c = counter_;
    double L = invert_[i] ? -v : v;
    const auto extra = static_cast<std::int64_t>(extra_);
    if (extra > 0 && c - extra > 1) {
        // The extra points widen the line at its asked spacing. Length 10 with 11 points and 2
        // extra has c = 13 and step 10 / 10 = 1; a start of 20 moves back to 19 and the length
        // becomes 12, so the line runs from 19 to 31 around the asked 20 to 30. The test above
        // keeps the divisor at 1 or more.
        const double step = L / static_cast<double>(c - extra - 1);
        targets_[i] = std::clamp(targets_[i] - step, 0.0, Range(i));
        L = step * static_cast<double>(c - 1);
        if (debug_)
            Trace("distance",
                  Format("%g (%lli-%lli)\n", L, static_cast<long long>(c), static_cast<long long>(extra)));
        if (type_ == 1) Exchange(Format("%sMA%.3lf", a.c_str(), targets_[i]));
    }
    // Keeps start plus length inside the travel: from 80 in a range of 100, a length of 30 is cut
    // to 20.
    L = std::clamp(L, -targets_[i], Range(i) - targets_[i]);
    if (type_ == 2) {
        moving_ |= 1u << i;
        return kOk;
    }
    if (type_ == 0) {
        const std::int64_t m = std::max<std::int64_t>(c - 1, 1);
        // The point time in steps of 0.052 ms, cut after adding 0.99, which rounds up but for the
        // smallest fractions: 0.01 s is 192.3 steps and gives 193.
        const auto k =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(pointTime_ * 19230.76923076923 + 0.99));
        triggerEachMove_ = false;
        chunks_ = 1;
        Exchange("WGO A0 B0 C0");
        Exchange(Format("WAV %s POL 0 2 0 %g %g", a.c_str(), targets_[i] - 0.1, 0.1));
        Exchange(Format("WAV %s POL 2 %lli 0 %g %g", a.c_str(), static_cast<long long>(m), targets_[i],
                        L / static_cast<double>(m)));
        const char* cfg = "WAV %s CFG %lli 1 0 %lli 0";
        if (lineWait_ > 0) {
            Exchange(Format("WAV %s CFG 2 1 0 1 0", a.c_str()));
            Exchange(Format("WGO %s9", a.c_str()));
            Arm(lineWait_);
            WaitTimer();
            cfg = "WAV %s CFG %lli 1 1 %lli 0";
        }
        Exchange(Format(cfg, a.c_str(), static_cast<long long>(c + 1), static_cast<long long>(k)));
        Exchange(Format("WGO %s9", a.c_str()));
        // Milliseconds for c + 1 points plus 100 to spare: c = 11 and k = 193 give 2316 steps, 120
        // ms, so 220.
        runTime_ = 100 + static_cast<std::int64_t>(static_cast<double>((c + 1) * k) * 0.052);
        Arm(runTime_);
        // Go is to count off the caller's points, not the extra ones: 13 with 2 extra gives -11.
        counter_ = -(extra > 0 ? c - extra : c);
        DrainReplies();
        return kOk;
    }
    // Numbered axes: a motion program.
    if (!dataPointer_[i]) {
        // Asked once for each axis, and marked before the query so that a failed one is not
        // repeated with each line. When bit 0x10 is clear, 16 is written and three seconds are
        // allowed for it.
        dataPointer_[i] = true;
        const auto d = Query(Format("%sDP0,130DR", a.c_str()));
        if (d && !(static_cast<std::int64_t>(*d) & 0x10)) {
            Exchange(Format("%sDP0,130DW16", a.c_str()));
            Pause(3000);
        }
    }
    std::int64_t added = 0;
    // With the same length, points and time as the last program, loading is skipped: runTime_ and
    // chunks_ keep their values and the program is just started again.
    if (!(L == cacheLength_ && c == cachePoints_ && pointTime_ == cacheTime_)) {
        // Time is counted here in ticks of 0.2 ms, 5000 to the second: 0.01 s is 50 ticks.
        // Divisions by 5 further down turn ticks back into milliseconds.
        const std::int64_t p = std::max<std::int64_t>(2, static_cast<std::int64_t>(pointTime_ * 5000 + 0.99));
        cacheLength_ = L;
        cacheTime_ = pointTime_;
        cachePoints_ = c;
        const std::int64_t K = std::max<std::int64_t>(c - 1, 1);
        std::int64_t total = K * p + 4;
        std::int64_t w = lineWait_ > 0 ? 5 * lineWait_ : 0, s = 0, cp = c;
        double G = 0;
        const std::int64_t q = 7400 / p;
        // Short enough to run in one piece: 101 points of 50 ticks make 100 * 50 + 4 = 5004 ticks,
        // with a run time of 1000 + 20 = 1020 ms.
        if (total <= 7200 && triggerMode_ == 0) {
            G = L;
            triggerEachMove_ = false;
            chunks_ = 1;
            runTime_ = (w + total) / 5 + 20;
        } else if (q > 0 && triggerMode_ == 0) {
            triggerEachMove_ = false;
            // Otherwise h equal pieces of at most q points. 201 points of 50 ticks: q = 148, h =
            // 2, cp = 101 after rounding up, and a length of 20 gives each piece 20 / 200 * 101 =
            // 10.1.
            const std::int64_t h = (c + q - 1) / q;
            cp = (c + h - 1) / h;
            total = (cp - 1) * p + 4;
            G = L / static_cast<double>(std::max<std::int64_t>(c - 1, 1)) * static_cast<double>(cp);
            runTime_ = ((total + 5) * h + w) / 5 + 50;
            if (h > 1) {
                if (w > 0) {
                    runTime_ -= w / 5;
                    w = 4;
                }
                s = std::max<std::int64_t>(p - 2, 0);
                runTime_ += h * s / 5;
            }
            chunks_ = h;
        } else {
            // Reached when a trigger mode is set or a point lasts so long that q is 0, above 7400
            // ticks or 1.48 s. Modes above 1 are replaced by the point count plus one, which the
            // loop at the end of this method uses.
            if (triggerMode_ > 1)
                triggerMode_ = static_cast<std::uint32_t>(std::min<std::int64_t>(c + 1, 0xFFFFFFFF));
            runTime_ = static_cast<std::int64_t>(pointTime_ * 1000);
            counter_ = 0;
            // Unless that loop takes over, Go sends each point as an ordinary move, follows it
            // with 1SC0 and arms the deadline with runTime_, here one point time, before the next.
            triggerEachMove_ = true;
            chunks_ = 1;
            cp = 1;
            total = 20;
            w = 0;
            G = 0;
        }
        if (chunks_ > 1 && w > 0)
            Exchange(Format(
                "0CL1\n0PT0\n1PT%lli\n0FS0\n1FS0,rp%lli\n2PT%lli\n2CP%lli\n2PS%i\n2PA0\n2FO0\n2GL%g\n0PT0\n"
                "1PT%lli\n2PT%lli\n1KT2\n0FT0",
                static_cast<long long>(w), static_cast<long long>(w), static_cast<long long>(s + total),
                static_cast<long long>(total), 4, G, static_cast<long long>(w),
                static_cast<long long>(s + total)));
        else
            Exchange(Format(
                "0CL1\n0PT0\n1PT%lli\n1CP%lli\n1PS%i\n1PA%lli\n1FO0\n1GL%g\n0PT0\n1PT%lli\n1SF1\n1KT2\n0FT0",
                static_cast<long long>(s + w + total), static_cast<long long>(total), 4,
                static_cast<long long>(w), G, static_cast<long long>(s + w + total)));
        std::int64_t x = 0;
        if (chunks_ == 1 && w > 0) {
            Exchange("1FT1");
            x = w;
        }
        // One entry for each point of a piece, p ticks apart: with 50 ticks and no wait they are
        // 2, 52, 102.
        for (std::int64_t j = 0; j < cp; ++j)
            Exchange(Format("%lliFT1", static_cast<long long>(x + 2 + j * p)));
        Exchange(Format("%sCF1", a.c_str()));
        added = cp / 5 + 200;
    }
    if (chunks_ > 1) {
        if (lineWait_ > 0) {
            Exchange("1SF1\n1SC0");
            Arm(lineWait_ + 1);
            WaitTimer();
            Exchange("1SF2");
        }
        Exchange(Format("RN%lli\n1MC546", static_cast<long long>(chunks_)));
    } else {
        Exchange("1SC0");
    }
    counter_ = -(counter_ - (extra > 0 ? extra : 0));
    // Outside the trigger modes the wait is already part of runTime_ or has been waited out above,
    // so it is added for those modes alone.
    Arm((triggerMode_ != 0 ? lineWait_ : 0) + runTime_ + added);
    if (triggerMode_ > 1) {
        const auto T = static_cast<std::int64_t>(triggerMode_);
        // T is the point count plus one, so 11 points give T = 12: counter_ becomes -11, and the
        // loop makes 10 moves of L / 10, each waited for before its trigger. The caller's own
        // moves are then counted off by Go.
        counter_ = 1 - T;
        if (lineWait_ > 0) {
            WaitTimer();
            Exchange("1SC0\nWA4");
        }
        for (std::int64_t j = 1; j <= T - 2; ++j) {
            Exchange(Format("%sMA%.3lf", a.c_str(),
                            targets_[i] + static_cast<double>(j) * L / static_cast<double>(T - 2)));
            Arm(runTime_);
            WaitTimer();
            Exchange("1SC0\nWA4");
        }
    }
    return kOk;
}

// ---- simple slots ---------------------------------------------------------------------------

HResult PiController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                              double* upper, Word, Word) {
    if (channel < 0 || channel >= axisCount()) return kFail;
    static constexpr const char* kNames[] = {"x", "y", "z"};
    if (name) *name = kNames[channel];
    if (unit) *unit = "µm";
    if (lower) *lower = -Range(channel) / 2;
    if (upper) *upper = Range(channel) / 2;
    return kOk;
}

HResult PiController::StepToValue(std::int32_t, double step, double* value) {
    if (value) *value = step;
    return kOk;
}
HResult PiController::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (step) *step = value;
    return kOk;
}
HResult PiController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    if (!std::isfinite(step)) return kFail;
    // Truncated towards zero, 2.9 to 2 and -2.9 to -2, and held to the 32-bit range before the
    // cast, since converting a larger double would be undefined.
    if (position)
        *position = static_cast<std::int32_t>(std::clamp(std::trunc(step), -2147483648.0, 2147483647.0));
    return kOk;
}
HResult PiController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = static_cast<double>(static_cast<std::uint32_t>(position));
    return kOk;
}

} // namespace qor::pi
