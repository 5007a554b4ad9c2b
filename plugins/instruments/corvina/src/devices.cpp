// The filter wheel, the manual selectors (laser, objective, grating) and their motorised forms
// (grating turret, nosepiece).
#include <cmath>
#include <cstring>

#include "dialogs.h"
#include "objects.h"
#include "qor/io/timing.h"
#include "qor/os/text.h"
#include "qor/services/spectrometer.h"
#include "qor/ui/message.h"

namespace qor::corvina {

namespace {
// The turret's reply acknowledges the frame and says nothing about arrival, so after a change
// GetStep reports it as busy for this long by the clock.
constexpr std::uint64_t kTurretBusyMs = 12000;

} // namespace

// ---- filter wheel -------------------------------------------------------------------------

CorvinaFilterController::CorvinaFilterController() {
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Name", &names_, PARAM_STRING | PARAM_ARRAY | PARAM_CONFIG_INI, 1);
    k->RegisterParam(this, "CorvinaInterf", &interf_, PARAM_UINT32 | PARAM_CONFIG_INI | PARAM_SHARED, 1);
    // 0xFFFFFFFF marks an unknown position; GetStep reads it through a signed cast as -1.
    k->RegisterParam(this, "Position", &position_, PARAM_UINT32 | PARAM_STATUS_INI, 1);
}

HResult CorvinaFilterController::Properties(WindowHandle parent, std::int32_t, void** out) {
    try {
        return ShowFilterNames(*this, parent, out);
    } catch (...) {
        return kFail;
    }
}

HResult CorvinaFilterController::GetInfo(std::int32_t channel, const char** name, const char** unit,
                                         double* lower, double* upper, Word, Word count) {
    if (channel != 0) return kFail;
    if (name) *name = "Filter";
    if (unit) *unit = "OD";
    if (lower) *lower = 0;
    // Computed in double, so an empty list gives -1 and not a wrapped unsigned number. Go tests
    // against this range, and with an upper end of -1 below the lower end 0 it refuses every
    // target.
    if (upper) *upper = static_cast<double>(names_.size()) - 1;
    if (count) *reinterpret_cast<std::int32_t*>(count) = static_cast<std::int32_t>(names_.size());
    return kOk;
}

HResult CorvinaFilterController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                         std::int32_t count, double*, std::uint32_t* caps) {
    // One channel, 0: a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0) return kFail;
    for (std::int32_t i = 0; channels && i < count; ++i) {
        if (steps) steps[i] = static_cast<std::int32_t>(position_);
        // Go returns after the wheel has answered or failed to, so there is no motion left for a
        // poll to report.
        if (states) states[i] = 0;
        if (caps) caps[i] = 0x80;
    }
    return kOk;
}

HResult CorvinaFilterController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count < 1) return kFail;
        // The wheel (channel 0) to one of its filters: anything else is refused before the link
        // is opened.
        double lower = 0, upper = 0;
        // The range test is written as a negation so that a NaN, for which both comparisons are
        // false, is refused too. The channel number is checked by GetInfo.
        if (Failed(GetInfo(channels[0], nullptr, nullptr, &lower, &upper, 0, 0)) ||
            !(targets[0] >= lower && targets[0] <= upper))
            return kFail;
        IHostKernel* k = sdk::Kernel();
        // The wheel sits on the spectrograph's link (device 1 on the GPIB bus).
        if (!link_) {
            const HResult r = FindLink(interf_, "Communication.CorvinaIEEE", &link_);
            if (Failed(r)) return r;
        }
        // A fraction is cut off: a target of 2.7 selects filter 2. The frame carries the number
        // high byte first, so 300 would go out as 0x01 0x2C.
        const std::int32_t p = TruncateToInt32(targets[0]);
        const std::uint8_t frame[4] = {static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                       static_cast<std::uint8_t>(p & 0xFF), 0x00, 0xF0};
        // A second try follows a failed or unconfirmed first one and opens the port afresh, so
        // that a late answer to the first is not read as the answer to the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::uint8_t reply[4] = {0, 0, 0, 0};
            k->SetStatus(STATUS_BUSY_ANIMATION, 2, 0, 0);
            // Nothing is read when the send failed. The outcome is kept in ok so that the busy
            // animation is switched off on both paths before it is judged.
            const bool ok =
                Succeeded(link_->Send(reinterpret_cast<Word>(frame), 4, kQuiet | (attempt ? kReopen : 0))) &&
                Succeeded(link_->Receive(reinterpret_cast<Word>(reply), 3, 0, kQuiet));
            k->SetStatus(STATUS_BUSY_ANIMATION, 0, 0, 0);
            // The reply has the spectrograph's layout (the count left to go, then the state): a
            // wheel at its position answers 0 for both; any other reply (a garbled line) did not
            // confirm it.
            if (ok && reply[0] == 0 && reply[1] == 0 && reply[2] == 0) {
                position_ = static_cast<std::uint32_t>(p);
                return kOk;
            }
        }
        // The wheel did not confirm: it stays where it was known to be.
        return kFail;
    } catch (...) {
        return kFail;
    }
}

HResult CorvinaFilterController::Calibrate(std::int32_t channel, Word, Word) {
    // The wheel is its only channel (-1 names no list, the whole controller).
    if (channel != 0 && channel != -1) return kFail;
    // The wheel is sent to its position again; it stays unknown when that fails.
    const std::uint32_t p = position_;
    // Marked unknown before the move, so a wheel that does not confirm is not shown at its old
    // filter. Go sets the position again when it succeeds.
    position_ = 0xFFFFFFFFu;
    const std::int32_t wheel = 0;
    // The signed cast turns an unknown position into -1, which Go refuses as out of range; the
    // wheel then stays unknown. The result of the move shows in position_, not in the return
    // value.
    const double target = static_cast<std::int32_t>(p);
    if (Failed(Go(&wheel, &target, 1))) position_ = 0xFFFFFFFFu;
    return kOk;
}

// A filter's physical value is taken from its name through NameValue, so editing a name changes
// the conversion as well. The step is cut to its whole part before the list is checked.
HResult CorvinaFilterController::StepToValue(std::int32_t, double step, double* value) {
    const std::int32_t i = TruncateToInt32(step);
    if (!value || i < 0 || static_cast<std::size_t>(i) >= names_.size()) return kFail;
    *value = NameValue(names_[static_cast<std::size_t>(i)]);
    return kOk;
}

HResult CorvinaFilterController::IndexToValue(std::int32_t channel, std::int32_t index, double* value) {
    return StepToValue(channel, index, value);
}

HResult CorvinaFilterController::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail; // the nearest filter of no number is none
    if (!step) return kFail;
    *step = static_cast<double>(NearestFilter(value));
    return kOk;
}

// The text belongs to names_ and holds until the list is edited; a caller that needs it longer has
// to copy it.
HResult CorvinaFilterController::IndexToString(std::int32_t, std::int32_t index, const char** text) {
    if (!text || index < 0 || static_cast<std::size_t>(index) >= names_.size()) return kFail;
    *text = names_[static_cast<std::size_t>(index)].c_str();
    return kOk;
}

// ---- manual selectors ---------------------------------------------------------------------

ManualSelector::ManualSelector(const char* motor, const char* unit, std::uint32_t caps, double pos,
                               std::vector<double> values, std::vector<std::string> names)
    : SelectorModel(pos, std::move(values), std::move(names)), caps_(caps), motor_(motor), unit_(unit) {
    // The members already hold the defaults passed by the derived class when they are registered.
    // Registration hands out their addresses, so they have to live as long as the selector does.
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "Pos", &pos_, PARAM_DOUBLE | PARAM_STATUS_INI, 1);
    k->RegisterParam(this, "Name", &name_, PARAM_STRING | PARAM_ARRAY | PARAM_CONFIG_INI, 1);
    k->RegisterParam(this, "Value", &value_, PARAM_DOUBLE | PARAM_ARRAY | PARAM_CONFIG_INI, 1);
}

void ManualSelector::LookUpInterface(const std::string& motor) {
    // A value of 0 or more also marks the search as done: GetInfo starts one while this is
    // negative, so a motor without an entry is not searched for again.
    interfaceChannel_ = 0;
    IHostKernel* k = sdk::Kernel();
    const char* value = nullptr;
    for (std::int32_t i = 0; Succeeded(
             k->GetRegistration("MotorInterface", &value, i, nullptr, nullptr, nullptr, nullptr, nullptr));
         ++i) {
        if (!value) continue;
        const std::string_view v(value);
        // An entry is the motor's name, one separating character and the interface's name, hence
        // at least two characters more than the motor. For the motor "Laser", "Laser=Abc[3]" gives
        // the object "Interface.Abc" and channel 3.
        if (v.size() < motor.size() + 2 || !os::IStartsWith(v, motor)) continue;
        std::string_view rest = v.substr(motor.size() + 1);
        const std::size_t open = rest.find('['), close = rest.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            const auto channel = os::ParseInt(rest.substr(open + 1, close - open - 1));
            // A number that cannot be parsed or lies outside 0 to 255 becomes channel 0: "[300]"
            // is read like "[0]".
            interfaceChannel_ = channel && *channel >= 0 && *channel <= 255 ? static_cast<int>(*channel) : 0;
            rest = rest.substr(0, open);
        }
        IQorObject* object = nullptr;
        const std::string name = "Interface." + std::string(rest);
        if (Succeeded(k->FindObject(name.c_str(), nullptr, &object, nullptr, nullptr)) && object)
            interface_ = static_cast<IQorSupporter*>(object);
        // The first entry that matches ends the search, even if its object was not found; the
        // selector then stays without an interface and is set by hand.
        return;
    }
}

HResult ManualSelector::Init() {
    // The position held so far may name no entry of the list, so it is brought onto one before the
    // first conversion uses it.
    SettleOnEntry();
    return kOk;
}

HResult ManualSelector::GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                                double* upper, Word, Word count) {
    if (channel != 0) return kFail;
    if (name) *name = motor_.c_str();
    if (unit) *unit = unit_.c_str();
    if (lower) *lower = minimum_;
    if (upper) *upper = maximum_;
    if (count) *reinterpret_cast<std::int32_t*>(count) = static_cast<std::int32_t>(value_.size());
    try {
        // The interface is looked up at the first query, not in the constructor. After an
        // exception there is no second search, because the channel number is already set, and Go
        // falls back to asking the operator.
        if (interfaceChannel_ < 0) LookUpInterface(motor_);
    } catch (...) {
        interface_ = nullptr;
    }
    return kOk;
}

HResult ManualSelector::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                std::int32_t count, double*, std::uint32_t* caps) {
    // One channel, 0: a list naming another reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0) return kFail;
    // The position read is always one the list shows, so what is converted is what is shown.
    SettleOnEntry();
    for (std::int32_t i = 0; channels && i < count; ++i) {
        if (steps) steps[i] = pos_;
        if (states) states[i] = 0;
        // The two low bits go with a selector set by hand and are taken out again just below when
        // a motor interface does the work. The state, 0 for a hand-set selector, then comes from
        // that interface.
        if (caps) caps[i] = caps_ | 0x3;
        if (interface_) {
            if (caps) caps[i] &= ~0x3u;
            std::uint32_t state = 0;
            interface_->Slot8(interfaceChannel_, reinterpret_cast<Word>(&state), 0, 0);
            if (states) states[i] = state;
        }
    }
    return kOk;
}

// With a motor interface the selector is moved by it, otherwise the operator is asked to do it and
// to confirm. Both ways change pos_ at the end, so a failed move or a cancelled prompt leaves the
// old position.
HResult ManualSelector::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count < 1) return kFail;
        // One channel, 0, and a position that is a number and one of the list's entries: anything
        // else is refused before the operator is asked.
        if (channels[0] != 0 || !std::isfinite(targets[0]) || !NamesEntry(targets[0])) return kFail;
        const double v = targets[0];
        // The text for the prompt improves in stages: the bare number, then the entry's value,
        // then its name if there is one. For the objectives, target 1 becomes "1", "50" and
        // finally "x50".
        std::string t = os::FormatG(v);
        std::int32_t i = 0;
        if (Succeeded(StepToIndex(0, v, &i)) && i >= 0) {
            if (static_cast<std::size_t>(i) < value_.size())
                t = os::FormatG(value_[static_cast<std::size_t>(i)]);
            if (static_cast<std::size_t>(i) < name_.size()) t = name_[static_cast<std::size_t>(i)];
        }
        if (interface_) {
            // The interface gets the address of the target, a local that exists until this method
            // returns.
            const HResult moved = interface_->Slot9(interfaceChannel_, reinterpret_cast<Word>(&v));
            if (Failed(moved)) return moved;
        } else {
            const std::string prompt = sdk::Translate(prompt_.c_str(), "Common");
            const std::string motor = sdk::Translate(motor_.c_str(), "Common");
            const std::string title = sdk::Translate("Manual operation", "Common");
            // The names are the operator's texts: they fill the prompt, they never format it.
            std::string text;
            // The first "%s" stands for the motor, the second for the entry: "Set %s to %s"
            // becomes "Set Objective to x50". A translation with fewer than two marks is not used,
            // and the plain motor name and entry are shown instead.
            const std::size_t first = prompt.find("%s");
            const std::size_t second = first == std::string::npos ? first : prompt.find("%s", first + 2);
            if (second != std::string::npos)
                text = prompt.substr(0, first) + motor + prompt.substr(first + 2, second - first - 2) + t +
                       prompt.substr(second + 2);
            else
                text = motor + " " + t;
            if (ui::PromptService::messageBox(nullptr, text, title, ui::MB_OKCANCEL) != ui::IDOK)
                return kCancelled; // the operator did not select it: nothing moved
        }
        pos_ = v;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

HResult ManualSelector::StepToValue(std::int32_t channel, double step, double* value) {
    return IndexToValue(channel, TruncateToInt32(step), value);
}

HResult ManualSelector::ValueToStep(std::int32_t, double* step, double value) {
    if (!std::isfinite(value)) return kFail;
    if (!step) return kFail;
    *step = value_.empty() ? value : Nearest(value);
    return kOk;
}

HResult ManualSelector::ValueToIndex(std::int32_t, double value, std::int32_t* index) {
    if (index) *index = value_.empty() ? 0 : Nearest(value);
    return kOk;
}

HResult ManualSelector::IndexToValue(std::int32_t, std::int32_t index, double* value) {
    if (!value || index < 0 || static_cast<std::size_t>(index) >= value_.size()) return kFail;
    *value = value_[static_cast<std::size_t>(index)];
    return kOk;
}

// Goes through the virtual IndexToString, so a derived selector that builds its own texts is used
// here too.
HResult ManualSelector::StepToString(std::int32_t channel, double step, const char** text) {
    std::int32_t i = 0;
    StepToIndex(channel, step, &i);
    return IndexToString(channel, i, text);
}

HResult ManualSelector::IndexToString(std::int32_t, std::int32_t index, const char** text) {
    if (!text || index < 0 || static_cast<std::size_t>(index) >= name_.size()) return kFail;
    *text = name_[static_cast<std::size_t>(index)].c_str();
    return kOk;
}

// The start position 654.6 would be index 654, far past the three lines; Init calls SettleOnEntry
// before it is used.
LaserManualController::LaserManualController()
    : ManualSelector("Laser", "nm", 0x40020, 654.6, {632.81, 441.6, 325}, {}) {}

HResult LaserManualController::Properties(WindowHandle parent, std::int32_t, void** out) {
    try {
        return ShowLaserLines(*this, parent, out);
    } catch (...) {
        return kFail;
    }
}

// The two lists run in parallel: entry i has value i and name i. A change to one has to be made in
// the other, or the prompt names the wrong objective.
ObjectiveManualController::ObjectiveManualController()
    : ManualSelector("Objective", "", 0, 0, {100, 50, 40, 20, 10}, {"x100", "x50", "x40", "x20", "x10"}) {}

HResult ObjectiveManualController::Properties(WindowHandle parent, std::int32_t, void** out) {
    try {
        return ShowObjectives(*this, parent, out);
    } catch (...) {
        return kFail;
    }
}

// The two groove numbers are stand-by defaults; Init replaces them with the gratings of the
// Spectrometer when there is one.
GratingManualController::GratingManualController() : ManualSelector("Grating", "", 0x20, 0, {1800, 600}, {}) {
    sdk::Kernel()->RegisterParam(this, "GrNames", &grNames_, PARAM_STRING | PARAM_ARRAY | PARAM_CONFIG_INI,
                                 1);
}

HResult GratingManualController::Init() {
    try {
        IHostKernel* k = sdk::Kernel();
        IQorObject* object = nullptr;
        if (Failed(k->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr)) || !object)
            return ManualSelector::Init();
        auto* spectrometer = static_cast<IQorSpectrometer*>(object);
        // The list is emptied first so that a second Init does not append the gratings again.
        // Filling ends at the first index the Spectrometer refuses, with 64 as the bound in case
        // it refuses none.
        value_.clear();
        double grooves = 0;
        for (std::int32_t i = 0; i < 64 && Succeeded(spectrometer->GetGratingGrooves(i, &grooves, nullptr));
             ++i)
            value_.push_back(grooves);
        // The pointers and counts are kept for GratingText. A table that cannot be had is set to
        // null, and the text is then built without it.
        selCount_ = modeCount_ = suffCount_ = 0;
        if (Failed(k->GetParam(object, "SelGrating", &selGrating_, PARAM_UINT32, nullptr, &selCount_, 0)))
            selGrating_ = nullptr;
        if (Failed(k->GetParam(object, "ModeGrating", &modeGrating_, PARAM_UINT32, nullptr, &modeCount_, 0)))
            modeGrating_ = nullptr;
        if (Failed(k->GetParam(object, "SuffGrating", &suffGrating_, PARAM_STRING, nullptr, &suffCount_, 0)))
            suffGrating_ = nullptr;
        // Comes after the list is rebuilt: the old position may lie beyond the end of a shorter
        // one.
        SettleOnEntry();
    } catch (...) {
        return kFail;
    }
    return kOk;
}

// The gratings belong to the Spectrometer, so its own dialog is opened; without a Spectrometer
// there is nothing to edit.
HResult GratingManualController::Properties(WindowHandle parent, std::int32_t mode, void** out) {
    IQorObject* object = nullptr;
    if (Failed(sdk::Kernel()->FindObject("Spectrometer", nullptr, &object, nullptr, nullptr)) || !object)
        return kFail;
    return object->Properties(parent, mode, out);
}

HResult GratingManualController::IndexToString(std::int32_t channel, std::int32_t i, const char** text) {
    try {
        return GratingText(channel, i, text);
    } catch (...) {
        return kFail;
    }
}

// Tries three sources in turn: the suffix that goes with the grating's mode, the configured names
// when two gratings cannot be told apart, and the plain name list. Composed texts are kept in
// text_, so the pointer handed out holds until the next call that composes one.
HResult GratingManualController::GratingText(std::int32_t channel, std::int32_t i, const char** text) {
    if (!text) return kFail;
    const bool known = i >= 0 && static_cast<std::size_t>(i) < value_.size();
    // Every index into the Spectrometer's tables is checked against what it published.
    if ((i == 0 || i == 1) && known && suffGrating_ && modeGrating_ && modeCount_ > i + 1) {
        // The suffixes lie in twos, one per grating for each mode: grating 1 with mode 3 reads
        // entry 1 + 2*3 = 7. The sum is formed in 64 bits, so a large mode value cannot wrap round
        // to a valid index.
        const std::uint64_t at = static_cast<std::uint64_t>(i) + 2ull * modeGrating_[i + 1];
        if (at < static_cast<std::uint64_t>(suffCount_) && !suffGrating_[at].empty()) {
            text_ = os::Format("%i %s", static_cast<int>(value_[static_cast<std::size_t>(i)]),
                               suffGrating_[at].c_str());
            *text = text_.c_str();
            return kOk;
        }
    }
    // When the first two gratings have the same groove number, such as 1800 and 1800, the number
    // does not distinguish them and the configured name is added.
    if (value_.size() >= 2 && value_[0] == value_[1] && known &&
        static_cast<std::size_t>(i) < grNames_.size()) {
        text_ = os::Format("%i %s", static_cast<int>(value_[static_cast<std::size_t>(i)]),
                           grNames_[static_cast<std::size_t>(i)].c_str());
        *text = text_.c_str();
        return kOk;
    }
    return ManualSelector::IndexToString(channel, i, text);
}

// ---- grating turret -------------------------------------------------------------------------

GratingAutoController::GratingAutoController() {
    IHostKernel* k = sdk::Kernel();
    k->RegisterParam(this, "CorvinaInterf", &interf_, PARAM_UINT32 | PARAM_CONFIG_INI | PARAM_SHARED, 1);
    k->RegisterParam(this, "Camera", &camera_, PARAM_UINT32, 1);
}

HResult GratingAutoController::GetInfo(std::int32_t channel, const char** name, const char** unit,
                                       double* lower, double* upper, Word w6, Word count) {
    if (!cameraLookedUp_) {
        // Set before the search so that a failed one is not repeated at each query. The camera has
        // to be looked up before the base's GetInfo runs: the search leaves the channel number at
        // 0 or above, which keeps the base from searching for the turret's motor. interface_ here
        // is thus the camera's.
        cameraLookedUp_ = true;
        try {
            LookUpInterface("Camera");
        } catch (...) {
            interface_ = nullptr;
        }
    }
    if (channel == 0) return ManualSelector::GetInfo(channel, name, unit, lower, upper, w6, count);
    if (channel != 1) return kFail;
    if (name) *name = "Camera";
    if (unit) *unit = "";
    if (lower) *lower = 0;
    if (upper) *upper = 1;
    if (count) *reinterpret_cast<std::int32_t*>(count) = 2;
    return kOk;
}

HResult GratingAutoController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                       std::int32_t count, double*, std::uint32_t* caps) {
    // The turret (0) and the camera (1): a list naming another channel reads nothing.
    for (std::int32_t i = 0; channels && i < count; ++i)
        if (channels[i] != 0 && channels[i] != 1) return kFail;
    // Both channels count as busy while the turret turns, judged by the time Go has set.
    const bool busy = io::NowMs() < busyUntil_;
    for (std::int32_t i = 0; channels && i < count; ++i) {
        if (steps) steps[i] = channels[i] == 1 ? static_cast<double>(camera_) : pos_;
        if (states) states[i] = busy ? 1 : 0;
        if (caps) caps[i] = 0;
    }
    if (interface_ && states && count > 0)
        interface_->Slot8(interfaceChannel_, reinterpret_cast<Word>(states), 0, 0);
    return kOk;
}

HResult GratingAutoController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count < 1) return kFail;
        // The turret (0) to one of its gratings and the camera (1) to one of its two positions:
        // anything else (no number among them) is refused before the turret is told.
        for (std::int32_t i = 0; i < count; ++i) {
            const double t = targets[i];
            if (!std::isfinite(t)) return kFail;
            // The turret needs an entry of its list, the camera a number from 0 up to but not
            // including 2: 1.9 passes and is later cut to 1. A channel other than 0 and 1 is
            // refused in the second branch.
            if (channels[i] == 0 ? !NamesEntry(t) : channels[i] != 1 || !(t >= 0 && t < 2)) return kFail;
        }
        // One frame sets turret and camera together, so both start from their present state and
        // the list changes what it names. A request for the camera alone thereby repeats the
        // present grating.
        std::uint32_t a = camera_;
        std::int32_t b = TruncateToInt32(pos_);
        const std::int32_t oldGrating = b;
        for (std::int32_t i = 0; i < count; ++i) {
            if (channels[i] == 0)
                b = TruncateToInt32(targets[i]);
            else
                a = static_cast<std::uint32_t>(TruncateToInt32(targets[i]));
        }
        // Nothing to change: no frame is sent and no busy time begins.
        if (a == camera_ && b == oldGrating) return kOk;
        IHostKernel* k = sdk::Kernel();
        IQorObject* object = nullptr;
        const char* name = interf_ == 7 ? "Communication.K7420" : "Communication.CorvinaIEEE";
        const HResult found = k->FindObject(name, nullptr, &object, nullptr, nullptr);
        if (Failed(found) || !object) return Failed(found) ? found : kFail;
        auto* link = static_cast<IQorCommunication*>(object);
        // In the second byte 0x08 stands for a grating other than 0 and 0x04 for camera position
        // 0. Grating 1 with camera 0 gives 0x0C, grating 0 with camera 1 gives 0x00.
        const std::uint8_t frame[4] = {
            0x00, static_cast<std::uint8_t>((b != 0 ? 0x08 : 0) | (a == 0 ? 0x04 : 0)), 0x00, 0x02};
        std::uint8_t reply[2] = {0, 0};
        HResult r = link->Send(reinterpret_cast<Word>(frame), 4, 0);
        if (Failed(r)) return r;
        r = link->Receive(reinterpret_cast<Word>(reply), 1, 0, 0);
        if (Failed(r)) return r;
        // The electronics acknowledge the frame with a 0 byte: any other (a garbled line) did not
        // confirm that the turret or the camera switch took it, and both keep their positions.
        if (reply[0] != 0) return kFail;
        // The waiting time applies to a turret that really changes; moving the camera alone does
        // not start it, nor does interface choice 7.
        if (b != oldGrating && interf_ != 7) busyUntil_ = io::NowMs() + kTurretBusyMs;
        // Set before the camera interface is called: if that one fails, the turret has still been
        // told to turn and its new position is kept, while camera_ stays as it was.
        pos_ = b;
        // A camera behind a motor interface is where that interface put it.
        if (interface_ && a != camera_) {
            const double v = a;
            const HResult moved = interface_->Slot9(interfaceChannel_, reinterpret_cast<Word>(&v));
            if (Failed(moved)) return moved;
        }
        camera_ = a;
        return kOk;
    } catch (...) {
        return kFail;
    }
}

// ---- nosepiece -------------------------------------------------------------------------------

HResult ObjectiveAutoController::GetStep(const std::int32_t* channels, double* steps, std::uint32_t* states,
                                         std::int32_t count, double* back, std::uint32_t* caps) {
    const HResult r = ManualSelector::GetStep(channels, steps, states, count, back, caps);
    // Replaces what the base put into the first word, including the bits that mark a selector set
    // by hand.
    if (caps && count > 0) caps[0] = 0x800000;
    return r;
}

HResult ObjectiveAutoController::Go(const std::int32_t* channels, const double* targets, std::int32_t count) {
    try {
        if (!channels || !targets || count < 1) return kFail;
        // One channel, 0, to a position within its range that is one of its objectives: anything
        // else is refused before the nosepiece's port is opened.
        double lower = 0, upper = 0;
        if (channels[0] != 0 || Failed(GetInfo(0, nullptr, nullptr, &lower, &upper, 0, 0)) ||
            !(targets[0] >= lower && targets[0] <= upper) || !NamesEntry(targets[0]))
            return kFail;
        IHostKernel* k = sdk::Kernel();
        if (!link_) {
            IQorObject* object = nullptr;
            // CreateObject, where FindLink uses FindObject: the nosepiece gets a serial object of
            // its own, so the line settings below do not fall on the spectrograph's link. It is
            // made at the first move and kept.
            const HResult r = k->CreateObject("Communication.CorvinaRS232", nullptr, &object, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
            if (Failed(r) || !object) return Failed(r) ? r : kFail;
            std::string* param = nullptr;
            if (Succeeded(k->GetParam(object, "Param", &param, PARAM_STRING, nullptr, nullptr, 0)) && param)
                *param = "19200,e,8,2";
            link_ = static_cast<IQorCommunication*>(object);
        }
        const std::int32_t index = TruncateToInt32(targets[0]);
        // Log in, select, log out, in this order. The nosepiece counts from 1 and the list from 0,
        // so target 0 sends "1OB 1".
        const std::string commands[3] = {"1LOG IN\r\n", os::Format("1OB %i\r\n", index + 1), "1LOG OUT\r\n"};
        bool answered = true;
        for (int step = 0; step < 3; ++step) {
            const HResult sent = link_->Send(reinterpret_cast<Word>(commands[step].data()),
                                             static_cast<Word>(commands[step].size()), 0);
            // A failed log-in or selection ends the dialogue. A failed log-out does not: the code
            // goes on to read, and a missing answer is noted there.
            if (Failed(sent) && step < 2) return sent;
            std::vector<char> line(static_cast<std::size_t>(kLineCapacity), 0);
            // Works in both directions: the buffer's capacity on the way in, the length of the
            // line on the way out. It has to be set again before the second read, because the
            // first has overwritten it with 0.
            std::int32_t got = kLineCapacity;
            HResult read =
                link_->Receive(reinterpret_cast<Word>(line.data()), 0, reinterpret_cast<Word>(&got), 0);
            // The line feed after the previous answer's carriage return ends an empty line.
            if (Succeeded(read) && got == 0 && line[0] == '\n') {
                got = kLineCapacity;
                read =
                    link_->Receive(reinterpret_cast<Word>(line.data()), 0, reinterpret_cast<Word>(&got), 0);
            }
            // A missing answer does not break off the loop, so the log-out is still sent and the
            // port closed. One missing answer out of three is enough to fail the move.
            if (Failed(read) || got <= 0) answered = false;
        }
        // The port is closed after each dialogue (an empty send with closeAfter).
        link_->Send(reinterpret_cast<Word>(""), 0, kCloseAfter);
        // A nosepiece that never answered did not turn: the position stays as it was.
        if (!answered) return kFail;
        pos_ = targets[0];
        return kOk;
    } catch (...) {
        return kFail;
    }
}

} // namespace qor::corvina
