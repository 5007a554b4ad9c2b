// The microscope's controller state with its checked accessors, and the logic over it.
#include "corvina_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "qor/os/numeric_field.h"
#include "qor/os/text.h"

namespace qor::corvina {

namespace {
// Indexed by channel and sent as the last byte of a frame. StepFrame uses entry 0 for a channel
// outside 0-2.
constexpr std::uint8_t kMotorId[3] = {0xFF, 0x0F, 0x00};
// These limits are whole numbers that a double holds exactly, so comparing a value with them loses
// nothing at the ends of the 32-bit ranges.
constexpr double kU32 = 4294967295.0, kI32Lo = -2147483648.0, kI32Hi = 2147483647.0;
constexpr double kAny = std::numeric_limits<double>::max();

// Text beyond 255 characters is cut off by snprintf. The arguments go through C varargs, so they
// must match the format, and a std::string has to be passed as c_str().
std::string Text(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

using Shape = os::FieldShape;
using FieldRow = os::NumericField<SpectroField>;
// The range of each parameter: the type's, narrower where the controller relies on it (the
// interface choices 0-7, a frame's step count, the unit switch).
constexpr FieldRow kFields[] = {
    {SpectroField::Use, "Use", 1, Shape::U, 0, kU32},
    {SpectroField::Pos, "Pos", 3, Shape::I, kI32Lo, kI32Hi},
    {SpectroField::Back, "Back", 3, Shape::D, -kAny, kAny},
    {SpectroField::Kf, "Kf", 10, Shape::D, -kAny, kAny},
    {SpectroField::SelKf, "SelKf", 20, Shape::D, -kAny, kAny},
    {SpectroField::Calibr, "Calibr", 2, Shape::U, 0, kU32},
    {SpectroField::Interf, "CorvinaInterf", 1, Shape::U, 0, 7},
    {SpectroField::Step, "Step", 1, Shape::U, 1, kMaxFrameSteps},
    {SpectroField::Unit, "Unit", 1, Shape::U, 0, 1},
    {SpectroField::Limits, "Limits", 3, Shape::U, 0, kU32},
};

// The enumerator's number is the row index, with no search and no check: the rows of kFields must
// stay in the order of SpectroField, or a field gets another one's name, count and range.
const FieldRow& Row(SpectroField f) {
    return kFields[static_cast<int>(f)];
}

// Format returns a reference, so the empty text it gives for a bad channel has to outlive the
// call; hence the static.
const std::string& NoText() {
    static const std::string empty;
    return empty;
}
} // namespace

std::int32_t TruncateToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// ---- motor frames -----------------------------------------------------------------------------

std::array<std::uint8_t, 4> StepFrame(int channel, std::int64_t d) {
    // The frame has room for the low 16 bits of the distance, so a caller must keep it within
    // kMaxFrameSteps, as FrameDelta does. The sign travels separately: d = -300 gives 0x01, 0x2C,
    // 0x00 and the motor's byte.
    const std::uint32_t m = static_cast<std::uint32_t>(d < 0 ? -d : d);
    return {static_cast<std::uint8_t>((m >> 8) & 0xFF), static_cast<std::uint8_t>(m & 0xFF),
            static_cast<std::uint8_t>(d >= 0 ? 0xFF : 0x00),
            kMotorId[channel >= 0 && channel < 3 ? channel : 0]};
}

StepReply ReadStepReply(std::int32_t before, std::int64_t d, const std::uint8_t reply[3],
                        std::uint32_t unit) {
    StepReply out;
    const std::uint32_t m = static_cast<std::uint32_t>(d < 0 ? -d : d);
    const std::int32_t r = (reply[0] << 8) | reply[1];
    // A remaining count above what was asked is no valid reply.
    if (static_cast<std::uint32_t>(r) > m) return out;
    out.ok = true;
    std::int64_t p = before;
    // Stop reason 0 counts as a complete move: the remaining count is not used and the target
    // stays.
    if (reply[2] == 0) {
        p += d;
    } else if (d >= 0) {
        // Stopped early on the way up: from 1000 with d = 300 and 100 steps remaining, the
        // position is 1200. It also becomes the target, so the rest of the move is dropped.
        p = p + d - r;
        out.retarget = true;
        out.target = TruncateToInt32(static_cast<double>(p));
    } else if (unit == 0 && reply[2] != 'O') {
        // On the way down with unit 0, a stop for a reason other than 'O' sets the position to 0
        // whatever the count says, which makes this stop the zero point of the step scale.
        p = 0;
        out.retarget = true;
        out.target = 0;
    } else {
        // Here d is negative, so the steps not made are added back: from 1000 with d = -300 and
        // 100 remaining, the position is 800.
        p = p + d + r;
        out.retarget = true;
        out.target = TruncateToInt32(static_cast<double>(p));
    }
    out.position = TruncateToInt32(static_cast<double>(p));
    return out;
}

// ---- spectrograph -----------------------------------------------------------------------------

const char* SpectroModel::FieldName(SpectroField f) {
    return Row(f).name;
}

int SpectroModel::FieldCount(SpectroField f) {
    return Row(f).count;
}

// Returns false so that a setter can record its reason and fail in one statement. It is const
// because refusal_ is mutable.
bool SpectroModel::Refuse(std::string why) const {
    refusal_ = std::move(why);
    return false;
}

void* SpectroModel::Storage(SpectroField f, int i) {
    if (i < 0 || i >= Row(f).count) return nullptr;
    switch (f) {
    case SpectroField::Use:
        return &use_;
    case SpectroField::Pos:
        return &pos_[i];
    case SpectroField::Back:
        return &back_[i];
    case SpectroField::Kf:
        return &kf_[i];
    case SpectroField::SelKf:
        return &selKf_[i];
    case SpectroField::Calibr:
        return &calibr_[i];
    case SpectroField::Interf:
        return &interf_;
    case SpectroField::Step:
        return &step_;
    case SpectroField::Unit:
        return &unit_;
    case SpectroField::Limits:
        return &limits_[i];
    }
    return nullptr;
}

// Storage is not const because Set writes through it; this cast is used for reading alone.
double SpectroModel::Get(SpectroField f, int i) const {
    return os::ReadField(const_cast<SpectroModel*>(this)->Storage(f, i), Row(f).shape);
}

std::uint32_t SpectroModel::GetU(SpectroField f, int i) const {
    return os::ReadFieldU(const_cast<SpectroModel*>(this)->Storage(f, i), Row(f).shape);
}

bool SpectroModel::Set(SpectroField f, int i, double v) {
    void* p = Storage(f, i);
    // The null pointer of a bad index goes to the check as well, and the write below is reached
    // only when no reason came back.
    std::string why = os::FieldRefusal(Row(f), p, i, v);
    if (!why.empty()) return Refuse(std::move(why));
    os::WriteField(p, Row(f).shape, v);
    return true;
}

const std::string& SpectroModel::Format(int c) const {
    return c >= 0 && c < 3 ? format_[c] : NoText();
}

bool SpectroModel::SetFormat(int c, std::string format) {
    if (c < 0 || c >= 3) return Refuse(Text("Format has no entry %i (0-2)", c));
    format_[c] = std::move(format);
    return true;
}

// The assignment copies the model part alone, so what a derived controller adds is untouched. It
// also brings over the copy's refusal text, which is why that is cleared afterwards.
void SpectroModel::Apply(const SpectroModel& edited) {
    if (&edited != this) *this = edited;
    refusal_.clear();
}

// A pair is a factor followed by the step at which the value is zero. With the default pair 0
// (0.5, 200), step 300 gives (300 - 200) * 0.5 = 50.
double SpectroModel::PairValue(int k, double step) const {
    if (k < 0 || k >= 5) return 0;
    return (step - kf_[2 * k + 1]) * kf_[2 * k];
}

// The inverse of PairValue: 50 / 0.5 + 200 = 300. A factor of 0 would divide by zero, so the value
// is passed through as the step, as it is for a pair outside 0-4.
double SpectroModel::PairStep(int k, double value) const {
    if (k < 0 || k >= 5) return value;
    return kf_[2 * k] == 0 ? value : value / kf_[2 * k] + kf_[2 * k + 1];
}

// A table row holds two pairs: the first belongs to mode[1] and goes to pair 2, the second belongs
// to mode[2] and goes to pair 3. With mode[1] = 1, entries 4 and 5 are copied to kf_[4] and
// kf_[5]. The two modes are checked separately, so one bad mode does not hold back the other.
void SpectroModel::LoadCalibration(const std::uint32_t* mode, std::int32_t n) {
    if (!mode || n < 3) return;
    if (mode[1] < kCalibrationEntries) {
        kf_[4] = selKf_[4 * mode[1]];
        kf_[5] = selKf_[4 * mode[1] + 1];
    }
    if (mode[2] < kCalibrationEntries) {
        kf_[6] = selKf_[4 * mode[2] + 2];
        kf_[7] = selKf_[4 * mode[2] + 3];
    }
}

// Must mirror the indexes of LoadCalibration, or a stored pair comes back in another place.
void SpectroModel::StoreCalibration(const std::uint32_t* mode, std::int32_t n) {
    if (!mode || n < 3) return;
    if (mode[1] < kCalibrationEntries) {
        selKf_[4 * mode[1]] = kf_[4];
        selKf_[4 * mode[1] + 1] = kf_[5];
    }
    if (mode[2] < kCalibrationEntries) {
        selKf_[4 * mode[2] + 2] = kf_[6];
        selKf_[4 * mode[2] + 3] = kf_[7];
    }
}

std::uint32_t SpectroModel::CapsWord(std::int32_t c, std::uint32_t coupling) const {
    std::uint32_t w = 0x408;
    if (c == 2) w = 0x438 | coupling;
    // Unit 0 gives every channel its left/right buttons (bits 0x300).
    if (unit_ == 0) w |= 0x300;
    // The order counts: this has to follow the unit 0 step, which would otherwise set the buttons
    // again. Channel 0 with unit 0 has 0x708; set by hand it becomes 0x009.
    if (Manual(c)) w = (w & ~0x700u) | 0x1;
    if (c == 1 && Plates()) w &= ~0x300u;
    return w;
}

void SpectroModel::StepRange(std::int32_t c, double* lower, double* upper) const {
    double lo = 0, hi = c >= 0 && c < 3 ? limits_[c] : 0;
    if (c == 2 && unit_) {
        lo = -1e16;
        hi = 1e16;
    }
    if (lower) *lower = lo;
    if (upper) *upper = hi;
}

// With unit_ set, channel 2 has a range far wider than 32 bits, so the separate comparison with
// 2147483647 is what bounds its step from above.
bool SpectroModel::TakesTarget(std::int32_t c, double target) const {
    if (c < 0 || c > 2 || !std::isfinite(target)) return false;
    double lo = 0, hi = 0;
    StepRange(c, &lo, &hi);
    // The limits apply to the rounded step: with a limit of 2221, a target of 2221.4 is taken and
    // 2221.5 is refused.
    const double step = std::round(target);
    // A hand-set channel has no switch to stop on.
    if (Manual(c) && step < lo) return false;
    return step <= hi && step <= 2147483647.0;
}

bool SpectroModel::FrameDelta(std::int32_t from, std::int32_t to, std::int64_t* delta) const {
    if (step_ == 0 || step_ > kMaxFrameSteps) return false;
    // Signed 64-bit arithmetic lets -limit be negative and keeps to - from from overflowing at the
    // ends of the 32-bit range. With step_ 1024, a move from 0 to 2500 takes frames of 1024, 1024
    // and 452 when each is completed.
    const std::int64_t limit = step_;
    if (delta) *delta = std::clamp(static_cast<std::int64_t>(to) - from, -limit, limit);
    return true;
}

// ---- filter wheel -----------------------------------------------------------------------------

bool FilterModel::SetFilterName(int i, std::string name) {
    if (i < 0 || static_cast<std::size_t>(i) >= names_.size()) {
        refusal_ = Text("The wheel has no filter %i (0-%i)", i, static_cast<int>(names_.size()) - 1);
        return false;
    }
    names_[static_cast<std::size_t>(i)] = std::move(name);
    return true;
}

// Skips two characters, the letter and the space of "D 0.3", and reads the rest as the number. A
// name of two characters or fewer counts as 0.
double FilterModel::NameValue(const std::string& name) {
    return name.size() > 2 ? os::AtoF(std::string_view(name).substr(2)) : 0.0;
}

// The comparison is strict, so the lower index wins a tie: for 1.5, "D 1" stays ahead of "D 2". An
// empty list gives 0, which is then no valid index.
std::size_t FilterModel::NearestFilter(double value) const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < names_.size(); ++i)
        if (std::fabs(NameValue(names_[i]) - value) < std::fabs(NameValue(names_[best]) - value)) best = i;
    return best;
}

// ---- selectors --------------------------------------------------------------------------------

bool SelectorModel::Refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
}

// The values are checked before either list is replaced, so a refusal leaves both as they were.
// The lists may differ in length, and the position is not adjusted here; that is left to
// SettleOnEntry.
bool SelectorModel::SetLists(std::vector<std::string> names, std::vector<double> values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            return Refuse(Text("Value[%i]: the value is not a number", static_cast<int>(i)));
    name_ = std::move(names);
    value_ = std::move(values);
    return true;
}

bool SelectorModel::SetEntry(int i, std::string name, double value) {
    if (i < 0 || static_cast<std::size_t>(i) >= value_.size())
        return Refuse(Text("Value has no entry %i (0-%i)", i, static_cast<int>(value_.size()) - 1));
    if (!std::isfinite(value)) return Refuse(Text("Value[%i]: the value is not a number", i));
    value_[static_cast<std::size_t>(i)] = value;
    // Names skipped over become empty: with two names and i = 4 the list grows to five, and
    // entries 2 and 3 are blank.
    if (name_.size() <= static_cast<std::size_t>(i)) name_.resize(static_cast<std::size_t>(i) + 1);
    name_[static_cast<std::size_t>(i)] = std::move(name);
    return true;
}

bool SelectorModel::SetPosition(double pos) {
    if (!std::isfinite(pos)) return Refuse("Pos: the value is not a number");
    pos_ = pos;
    return true;
}

bool SelectorModel::SettleOnEntry() {
    if (value_.empty()) return false;
    const double count = static_cast<double>(value_.size());
    // A position in the range is taken as an index even if some entry has that very value, so 2 in
    // a list of five stays 2.
    if (std::isfinite(pos_) && pos_ >= 0 && pos_ < count) return false;
    double settled = 0;
    // Looks for the old position among the values, within a relative 1e-9 to absorb rounding: 488
    // in the list 458, 488, 514 settles on index 1. A position that is not finite skips the search
    // and ends on 0.
    for (std::size_t i = 0; std::isfinite(pos_) && i < value_.size(); ++i)
        if (std::fabs(value_[i] - pos_) <= 1e-9 * std::max(1.0, std::fabs(pos_))) {
            settled = static_cast<double>(i);
            break;
        }
    pos_ = settled;
    return true;
}

// The first of two equally near entries is kept: 15 between 10 and 20 gives the index of the one
// listed first. NaN makes the comparisons false and so gives 0.
std::int32_t SelectorModel::Nearest(double value) const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < value_.size(); ++i)
        if (std::fabs(value_[i] - value) < std::fabs(value_[best] - value)) best = i;
    return static_cast<std::int32_t>(best);
}

} // namespace qor::corvina
