/*
 * Drives a two-axis galvo card through a function table bound at run time. Card() loads the
 * library and its files on first need, and the slots that move or report the spot go through it.
 * Positions in µm are divided by the step of the current objective and kept in offsets_ as card
 * units; looping paths and lines are laid around that offset. A loop runs until SetKf or SyncMove
 * stops it, while a line runs by itself and pending_ counts the Go calls that accompany it. step_
 * and offsets_ are indexed by card channel, targets_ by the caller's axis, and swap maps one to
 * the other.
 */
#include "scanlab.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "card.h"
#include "qor/os/clock.h"
#include "qor/os/module.h"
#include "qor/os/text.h"
#include "qor/ui/message.h"
#include "qor/ui/window.h"
#include "scanlab_page.h"

#include <QApplication>

namespace qor::scanxy {
namespace {

// The card list is given this long to end.
constexpr std::uint64_t kListBoundMs = 30000;
// Longest path and line accepted, and the longest wait (one hour in 10-µs units).
constexpr double kMaxPoints = 1e6;
constexpr double kMaxWait = 3.6e8;

CardLibrary g_card; // bound once for the process
// GetKf hands out a pointer to this array, so it must outlive the call; the next GetKf overwrites
// it.
double g_extent[2] = {0, 0};

IHostKernel* ScanlabK() {
    return sdk::Kernel();
}

// Turns a time into whole list units, dropping the fraction. NaN and infinity give 0, and the
// clamp keeps the cast to an integer in range: 1230.7 becomes 1230.
std::int64_t Units(double v) {
    return std::isfinite(v) ? static_cast<std::int64_t>(std::clamp(std::trunc(v), -kMaxWait, kMaxWait)) : 0;
}

} // namespace

// The card's files live in "Drivers" beside this module (the folder the kernel works in while
// it loads the module), whatever the working directory is later.
ScanlabController::ScanlabController() {
    // The address of an object inside this module is what identifies the module's folder; an empty
    // answer falls back to the current directory.
    const std::string folder = os::ModuleFolderFromAddress(&g_card);
    drivers_ = (std::filesystem::path(folder.empty() ? std::string(".") : folder) / "Drivers").string();
}

// The page goes first because it holds a plain pointer to this controller. SetKf with count 0 then
// stops a running loop and centres the spot, which has to happen while the library is still
// loaded.
ScanlabController::~ScanlabController() {
    page_.reset();
    if (state_ > 0) {
        SetKf(0, 0, 0, 0);
        g_card.Unload();
        state_ = -1;
    }
}

// StepX, StepY and Range are tables with one element per objective position; RefreshObjective and
// CurrentRange pick the element in use.
HResult ScanlabController::Init() {
    IHostKernel* k = ScanlabK();
    const std::uint32_t f = PARAM_CONFIG_INI;
    k->RegisterParam(this, "StepX", &stepX, PARAM_DOUBLE | PARAM_ARRAY | f, 1);
    k->RegisterParam(this, "StepY", &stepY, PARAM_DOUBLE | PARAM_ARRAY | f, 1);
    k->RegisterParam(this, "Range", &range, PARAM_DOUBLE | PARAM_ARRAY | f, 1);
    k->RegisterParam(this, "Speed", &speed, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "MaxSpeed", &maxSpeed, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "X<>Y", &swap, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Blast", &blast, PARAM_UINT32 | f, 1);
    k->RegisterParam(this, "Pulse", &pulse, PARAM_DOUBLE | f, 1);
    k->RegisterParam(this, "Greasing", greasing, PARAM_INT32 | f, 2);
    std::int32_t e = -1;
    k->ReadIni(nullptr, "Extra", &e, PARAM_UINT32 | f, 1, nullptr, "Fleetmap");
    // The preset -1 stands for "no value": any negative number becomes 0 and is written back, so
    // the entry exists in the settings afterwards.
    if (e < 0) {
        e = 0;
        k->WriteIni(nullptr, "Extra", &e, PARAM_UINT32 | f, 1, nullptr, "Fleetmap");
    }
    extra = static_cast<std::uint32_t>(e);
    return kOk;
}

// Shows the options page for mode 2, and only when a widget application is running. The old page
// is destroyed before the new one is built, and a page that can't be created still yields kOk.
HResult ScanlabController::Properties(WindowHandle parent, std::int32_t mode, void**) {
    try {
        if (mode != 2 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return kOk;
        page_.reset();
        auto page = std::make_unique<ScanlabPage>(this);
        if (!page->CreateChild(ui::toWidget(parent))) return kOk;
        ui::ShowWindow(page->window(), true);
        page_ = std::move(page);
    } catch (...) {
    }
    return kOk;
}

// ---- the card -------------------------------------------------------------------------------

HResult ScanlabController::Card() {
    // state_ is 0 before the first attempt, 1 when the card is ready and -1 after a failed load. A
    // failure is final for this controller: later calls return kFail at once, so the message box
    // isn't shown again on every poll.
    if (state_ == 1) return kOk;
    if (state_ < 0) return kFail;
    auto fail = [&](const std::string& text) {
        ui::PromptService::messageBox(nullptr, text, "ScanXY", ui::MB_OK | ui::MB_TASKMODAL);
        state_ = -1;
        return kFail;
    };
    // The library and its files are taken from the driver folder by their full paths; the
    // working directory stays as it is.
    if (g_card.Bind(drivers_ + "/" + kCardLibrary) == -1) return fail("RTC4DLL.DLL not found");
    const std::string correction = drivers_ + "/cor_1to1.ctb", program = drivers_ + "/RTC4D2.hex";
    // A function the library lacks counts as error -1, the same as a failed load. Both loads must
    // return 0; otherwise the library is unloaded again before the message appears.
    const int e = g_card.load_correction_file
                      ? g_card.load_correction_file(correction.c_str(), 1, 1.0, 1.0, 0.0, 0.0, 0.0)
                      : -1;
    if (e != 0) {
        g_card.Unload();
        return fail(os::Format("Correction file (cor_1to1.ctb) loading error %i", e));
    }
    const int p = g_card.load_program_file ? g_card.load_program_file(program.c_str()) : -1;
    if (p != 0) {
        g_card.Unload();
        return fail(os::Format("Program file (RTC4D2.hex) loading error %i", p));
    }
    state_ = 1;
    if (g_card.set_laser_mode) g_card.set_laser_mode(4);
    if (g_card.set_laser_delays) g_card.set_laser_delays(0, 0);
    // The limit is applied to the parameter itself, so the options page shows the reduced speed
    // too. targets_[2] carries the jump speed that later paths and lines use.
    if (speed > maxSpeed) speed = maxSpeed;
    if (speed > 0 && g_card.set_jump_speed) g_card.set_jump_speed(speed);
    targets_[2] = speed;
    // Optional warm-up of the mirrors: greasing[0] is the amplitude in card units, greasing[1] the
    // number of rounds, 5 if not positive. With 2000 and 3 the spot goes three times from (-2000,
    // 2000) to (2000, -2000) and then to the centre. The list is started without waiting for its
    // end.
    if (greasing[0] > 0) {
        if (!g_card.set_start_list || !g_card.jump_abs || !g_card.set_end_of_list || !g_card.execute_list)
            return kFail;
        g_card.set_start_list(1);
        if (g_card.set_laser_delays) g_card.set_laser_delays(0, 0);
        const int n = greasing[1] > 0 ? std::min(greasing[1], 100000) : 5;
        // The amplitude is a configuration value: kept to the card's range, never wrapped round it.
        const short g = CardUnits(greasing[0]);
        for (int i = 0; i < n; ++i) {
            g_card.jump_abs(static_cast<short>(-g), g);
            g_card.jump_abs(g, static_cast<short>(-g));
        }
        g_card.jump_abs(0, 0);
        g_card.set_end_of_list();
        g_card.execute_list(1);
    } else if (g_card.goto_xy) {
        g_card.goto_xy(0, 0);
    }
    return kOk;
}

void ScanlabController::RefreshObjective() {
    // The kernel's lookup of "Objective" asks every controller, this one too, for its motors.
    if (refreshing_) return;
    // The flag is raised around the kernel call, because that call can come back into this
    // controller and would otherwise recurse without end.
    refreshing_ = true;
    std::int32_t index = 0;
    if (Failed(ScanlabK()->GetMotorPosition("Objective", nullptr, nullptr, &index, 0, nullptr, nullptr,
                                            nullptr, nullptr, 0, nullptr)))
        index = 0;
    refreshing_ = false;
    objective_ = index;
    // An objective beyond the end of a table leaves the step used before in place.
    const auto at = static_cast<std::size_t>(index);
    if (index >= 0 && at < stepX.size()) step_[0] = stepX[at];
    if (index >= 0 && at < stepY.size()) step_[1] = stepY[at];
    // The steps are divisors throughout, so zero and non-finite values are replaced by 1. Negative
    // steps pass and mirror the axis.
    for (double& s : step_)
        if (s == 0 || !std::isfinite(s)) s = 1.0;
}

void ScanlabController::CurrentSteps(double& sx, double& sy) {
    RefreshObjective();
    sx = step_[0], sy = step_[1];
}

// Gives 0 for "no limit known": before the first refresh, when objective_ is -1, for a position
// outside the table, and for an element that is zero, negative or NaN.
double ScanlabController::CurrentRange() const {
    if (objective_ < 0 || static_cast<std::size_t>(objective_) >= range.size()) return 0;
    const double r = range[static_cast<std::size_t>(objective_)];
    return r > 0 ? r : 0;
}

double ScanlabController::Reach(std::int32_t axis) const {
    // A move past the card's last unit stops there: a range beyond it would promise positions
    // that no move gets to.
    const int ch = (axis ^ static_cast<int>(swap)) & 1;
    // The smaller limit wins. The absolute value is needed because a negative step would otherwise
    // give a negative half-width and a reversed range.
    return std::min(CurrentRange() > 0 ? CurrentRange() : 1000000.0, kCardEdge * std::fabs(step_[ch]));
}

// Sleeps 1 ms between polls. The status is read before the clock is compared, so a list that has
// ended is reported as ended even at the bound.
bool ScanlabController::WaitList() {
    if (!g_card.get_status) return false;
    const std::uint64_t end = os::CurrentClock().Milliseconds() + kListBoundMs;
    for (;;) {
        unsigned short busy = 0, position = 0;
        g_card.get_status(&busy, &position);
        if (!busy) return true;
        if (os::CurrentClock().Milliseconds() >= end) return false;
        os::CurrentClock().Sleep(1);
    }
}

// long_delay takes a 16-bit count, so a longer wait is entered in the list as several delays.
void ScanlabController::Wait(std::int64_t units) {
    for (unsigned short w : ListWaits(units))
        g_card.long_delay(w);
}

// ---- slots ----------------------------------------------------------------------------------

HResult ScanlabController::GetInfoBody(std::int32_t channel, const char** name, const char** unit,
                                       double* lower, double* upper, Word, Word) {
    // The card is brought up even for a plain name query, so an absent card makes the axis fail
    // here.
    if (const HResult hr = Card(); Failed(hr)) return hr;
    if (channel < 0 || channel > 1) return kFail;
    if (name) *name = channel == 0 ? "x" : "y";
    if (unit) *unit = "µm";
    if (lower || upper) {
        // Reach works from the objective refreshed last, so the refresh has to come first.
        RefreshObjective();
        const double r = Reach(channel);
        if (lower) *lower = -r;
        if (upper) *upper = r;
    }
    return kOk;
}

HResult ScanlabController::GetStepBody(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                       std::int32_t count, double* pairs, std::uint32_t* flags) {
    if (count == 0) return kOk;
    if (const HResult hr = Card(); Failed(hr)) return hr;
    if (!channels || count < 0) return kFail;
    if (flags) *flags = 0;
    // While a line runs, the answer below comes from targets_ and needs no steps, so the objective
    // isn't looked up.
    if (pending_ == 0) RefreshObjective();
    for (std::int32_t i = 0; i < count; ++i) {
        if (channels[i] < 0 || channels[i] > 1) return kFail;
        if (statuses) statuses[i] = 0;
        if (pairs) pairs[i] = 0;
        const int ch = (channels[i] ^ static_cast<int>(swap)) & 1;
        // Nothing is read back from the card: this is the commanded position. At rest an offset of
        // 500 units with a step of 0.2 gives 100 µm; during a line the target last passed to Go is
        // returned, because offsets_ still holds the start of the line.
        if (steps) steps[i] = pending_ == 0 ? offsets_[ch] * step_[ch] : targets_[channels[i]];
    }
    return kOk;
}

HResult ScanlabController::GoBody(const std::int32_t* channels, const double* targets, std::int32_t count) {
    if (const HResult hr = Card(); Failed(hr)) return hr;
    if (count <= 0) return kOk;
    if (!channels || !targets) return kFail;
    // A target that is no number would put the spot in the centre: refused, nothing moves.
    for (std::int32_t i = 0; i < count; ++i)
        if (channels[i] < 0 || channels[i] > 1 || !std::isfinite(targets[i])) return kFail;
    // Stored before the line check, so GetStep reports the new target even when this call moves
    // nothing itself.
    for (std::int32_t i = 0; i < count; ++i)
        targets_[channels[i] & 1] = targets[i];
    // During a line each Go stands for one point. With pending_ at 3, two calls return at once,
    // leaving 2 and then 1; the third reaches 0, waits for the list to end and then positions the
    // spot for real.
    if (pending_ != 0) {
        if (--pending_ > 0) return kOk; // the running line has moved the spot already
        if (!WaitList()) return kFail;
    }
    RefreshObjective();
    // A target past the axis's range goes to its edge, the range GetInfo gives.
    for (std::int32_t i = 0; i < count; ++i) {
        const int ch = (channels[i] ^ static_cast<int>(swap)) & 1;
        const double r = Reach(channels[i]);
        const double target = std::clamp(targets[i], -r, r);
        // The clamped value replaces the requested one, and offsets_ takes it in card units of the
        // swapped channel.
        targets_[channels[i] & 1] = target;
        offsets_[ch] = CardUnits(target / step_[ch]);
    }
    // A running loop is not moved directly: SetKf with null points stops it and starts the stored
    // path again around the new offsets. The count 1 only has to differ from 0, which would end
    // the scan.
    if (running_) {
        if (Failed(SetKf(0, 0, 1, 0))) return kFail;
    } else {
        if (!g_card.goto_xy) return kFail;
        g_card.goto_xy(static_cast<short>(offsets_[0]), static_cast<short>(offsets_[1]));
    }
    // Puts the jump speed for the next path or line back to the configured one, after a SetSpeed
    // value has served this move.
    targets_[2] = speed;
    return kOk;
}

HResult ScanlabController::StepToIndex(std::int32_t, double step, std::int32_t* position) {
    // NaN and infinity are refused and the rest is clamped, since converting a double outside the
    // integer's range is undefined.
    if (!std::isfinite(step)) return kFail;
    if (position)
        *position = static_cast<std::int32_t>(std::clamp(std::trunc(step), -2147483648.0, 2147483647.0));
    return kOk;
}

HResult ScanlabController::IndexToStep(std::int32_t, double* step, std::int32_t position) {
    if (step) *step = static_cast<double>(static_cast<std::uint32_t>(position));
    return kOk;
}

// Mode 1 takes a percentage of the configured speed, other modes µm/s, turned into card units per
// ms. With speed 500, 40 % gives 200; 10000 µm/s at a step of 0.02 µm gives 10 / 0.02 = 500. A
// positive configured speed is the upper limit.
HResult ScanlabController::SetSpeed(std::int32_t channel, double* s, Word, std::int32_t mode) {
    if (!s || !std::isfinite(*s) || !(*s > 0) || channel > 1 || channel < 0) return kFail;
    double v = 0;
    if (mode == 1) {
        v = speed * *s * 0.01;
    } else {
        RefreshObjective();
        v = *s * 0.001 / step_[channel];
    }
    if (speed > 0 && speed < v) v = speed;
    targets_[2] = v;
    if (v > 0 && g_card.set_jump_speed) g_card.set_jump_speed(v);
    return kOk;
}

HResult ScanlabController::GetKf(Word a, Word extent, Word b, Word) {
    auto** out = reinterpret_cast<const double**>(extent);
    if (!out || a != 0 || b != 0) return kFail;
    // Both extents stay 0 unless a loop of at least two points is running, so a caller can read
    // them as "not scanning".
    g_extent[0] = g_extent[1] = 0;
    if (running_ && points_ >= 2) {
        const auto n = static_cast<std::ptrdiff_t>(points_);
        const auto [x0, x1] = std::minmax_element(path_.begin(), path_.begin() + n);
        const auto [y0, y1] = std::minmax_element(path_.begin() + n, path_.begin() + 2 * n);
        g_extent[0] = *x1 - *x0;
        g_extent[1] = *y1 - *y0;
    }
    *out = g_extent;
    return kOk;
}

HResult ScanlabController::SetKf(Word, Word points, Word count, Word) {
    try {
        if (const HResult hr = Card(); Failed(hr)) return hr;
        // A running loop is stopped before the arguments are looked at, so a refused call leaves
        // no loop behind.
        if (running_) {
            running_ = false;
            if (g_card.stop_execution) g_card.stop_execution();
        }
        const auto n = static_cast<std::int64_t>(count);
        if (n == 0) {
            // Count 0 ends scanning and also forgets the position: the spot goes to the centre,
            // not back to the last target.
            offsets_[0] = offsets_[1] = 0;
            if (!g_card.goto_xy) return kFail;
            g_card.goto_xy(0, 0);
            return kOk;
        }
        if (const auto* p = reinterpret_cast<const double*>(points)) {
            // The old path is dropped before the count is checked, so a refused count can't leave
            // a path that a later restart would run. The caller's array must hold 2 * count
            // values; they are copied.
            path_.clear();
            points_ = 0;
            if (n < 0 || static_cast<double>(n) > kMaxPoints) return kFail;
            path_.assign(p, p + 2 * n);
            points_ = static_cast<std::int32_t>(n);
        }
        // With null points the stored path is used again, and its own points_ gives the length,
        // whatever count says.
        if (path_.empty() || points_ < 1) return kFail;
        return RunPath();
    } catch (...) {
        path_.clear();
        points_ = 0;
        return kFail;
    }
}

HResult ScanlabController::RunPath() {
    if (!g_card.set_start_list || !g_card.jump_abs || !g_card.set_end_of_list || !g_card.execute_list ||
        !g_card.start_loop)
        return kFail;
    RefreshObjective();
    g_card.set_start_list(1);
    if (targets_[2] > 0 && g_card.set_jump_speed) g_card.set_jump_speed(targets_[2]);
    const auto n = static_cast<std::size_t>(points_);
    const double* xs = path_.data();
    const double* ys = path_.data() + n;
    // Exchanging the two pointers is all the swap needs: from here on xs feeds card channel 0,
    // matching the order of step_ and offsets_.
    if (swap) std::swap(xs, ys);
    // The path is relative to the current position: with a step of 0.5 and an offset of 100, an x
    // of 10 µm lands on 10 / 0.5 + 100 = 120.
    for (std::size_t i = 0; i < n; ++i)
        g_card.jump_abs(CardUnits(xs[i] / step_[0] + offsets_[0]), CardUnits(ys[i] / step_[1] + offsets_[1]));
    g_card.set_end_of_list();
    g_card.execute_list(1);
    // The list repeats from here until stop_execution; running_ is set only once everything has
    // been sent.
    g_card.start_loop();
    running_ = true;
    return kOk;
}

// Runs one line as a single card list. A null record aborts it; otherwise the record is four
// doubles: number of points, length in µm, time per point and initial delay in seconds. The method
// returns as soon as the list is started, and the following Go calls count the points down.
HResult ScanlabController::SyncMoveBody(std::int32_t channel, std::int32_t mode, const char*, void* record) {
    if (mode != 4 || channel < 0 || channel > 1 || !blast) return kFail;
    if (const HResult hr = Card(); Failed(hr)) return hr;
    if (!record) {
        running_ = false;
        if (g_card.stop_execution) g_card.stop_execution();
        pending_ = 0;
        return kOk;
    }
    double r[4];
    std::memcpy(r, record, sizeof r);
    const double n = r[0], length = r[1], pointTime = r[2], delay = r[3];
    if (!std::isfinite(n) || n > kMaxPoints || !std::isfinite(length) || !std::isfinite(pointTime) ||
        !std::isfinite(delay)) {
        pending_ = 0;
        return kFail;
    }
    if (!g_card.set_start_list || !g_card.set_laser_delays || !g_card.laser_on_list || !g_card.long_delay ||
        !g_card.jump_abs || !g_card.set_end_of_list || !g_card.execute_list)
        return kFail;
    pending_ = static_cast<std::int32_t>(std::trunc(n));
    // A record without points starts nothing and waits for the list in progress to end.
    if (!(n > 0)) {
        const bool ended = WaitList();
        pending_ = 0;
        return ended ? kOk : kFail;
    }
    RefreshObjective();
    const int ch = (channel ^ static_cast<int>(swap)) & 1;
    double step[2] = {0, 0};
    // n points have n - 1 intervals: 90 µm at a step of 0.1 over 10 points is 900 / 9 = 100 units
    // each. The lower bound of 1 avoids dividing by zero for a single point. The other channel
    // keeps step 0.
    step[ch] = length / step_[ch] / std::max(n - 1, 1.0);
    const auto pulseUnits = static_cast<unsigned short>(std::clamp(std::trunc(pulse * 100), 1.0, 50000.0));
    // Times are in 10-µs units and the pulse is part of the point time: 0.002 s is 200 units, less
    // 10 for a pulse of 0.1, leaves a gap of 190.
    std::int64_t gap = Units(pointTime * 100000) - pulseUnits;
    const std::int64_t lead = Units(delay * 100000);
    g_card.set_start_list(1);
    g_card.set_laser_delays(0, 0);
    const double jump = targets_[2];
    if (jump > 0 && g_card.set_jump_speed) g_card.set_jump_speed(jump);
    // A positive delay begins with a pulse of its own, ahead of the wait.
    if (lead > 0) {
        g_card.laser_on_list(pulseUnits);
        Wait(lead);
    }
    // Extra pulses at the start position, at the full gap because no jump falls between them; at
    // most 1000.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(extra, 1000); ++i) {
        g_card.laser_on_list(pulseUnits);
        Wait(gap);
    }
    // The time of the jump is taken out of the gap so that the points keep their rhythm: 100 units
    // at speed 500 last 0.2 ms, or 20 units, and 190 becomes 170. At least 1 unit remains.
    if (jump > 0) gap = std::max<std::int64_t>(gap + Units(-(step[0] + step[1]) * 100 / jump), 1);
    for (std::int32_t k = 0; k < pending_; ++k) {
        // The spot already stands on the first point. Later points are computed from k, not from
        // the previous one, so rounding to card units doesn't add up along the line.
        if (k > 0)
            g_card.jump_abs(CardUnits(k * step[0] + offsets_[0]), CardUnits(k * step[1] + offsets_[1]));
        g_card.laser_on_list(pulseUnits);
        Wait(gap);
    }
    g_card.set_end_of_list();
    g_card.execute_list(1);
    return kOk;
}

// This slot and the next three only guard their Body methods; a caller can't tell an exception
// from an ordinary refusal, as both give kFail.
HResult ScanlabController::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                   double* upper, Word w6, Word w7) {
    try {
        return GetInfoBody(channel, name, unit, lower, upper, w6, w7);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult ScanlabController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* statuses,
                                   std::int32_t count, double* pairs, std::uint32_t* flags) {
    try {
        return GetStepBody(channels, steps, statuses, count, pairs, flags);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult ScanlabController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        return GoBody(channels, targets, count);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

HResult ScanlabController::SyncMove(std::int32_t channel, std::int32_t mode, const char* name, void* record) {
    try {
        return SyncMoveBody(channel, mode, name, record);
    } catch (...) {
        return kFail; // nothing thrown leaves a slot
    }
}

} // namespace qor::scanxy
