// The microscope's controller state and the logic that needs nothing but that state: the
// spectrograph's calibration pairs, conversions, motor frames and capability words, the filter
// wheel's names, and the value lists of the manual selectors.
//
// No kernel and no windows: the controllers of the module derive from these models (their
// slots add the links, the kernel and the boxes), the set-up dialogs read and write through the
// checked accessors, and the core's tests drive them directly. Main thread only, like the
// controllers.
//
// Writing: every Set* refuses an index outside the parameter, a number that is not finite, and
// a number outside the parameter's range (integers must be whole); a refusal changes nothing,
// answers false and leaves its reason in Refusal(). A dialog that stores several values edits
// a copy and hands it to Apply only when every value was taken. Reading with an index outside
// the parameter gives 0 (or an empty text).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::corvina {

// A double truncated toward zero into the 32-bit range (NaN gives 0).
std::int32_t TruncateToInt32(double v);

// The numeric parameters of the spectrograph (the names are those of its ini entries).
enum class SpectroField : int { Use, Pos, Back, Kf, SelKf, Calibr, Interf, Step, Unit, Limits };

// The largest step count a motor frame carries.
inline constexpr std::uint32_t kMaxFrameSteps = 0xFFFF;
// Grating modes of the calibration table (SelKf holds four values per mode).
inline constexpr std::uint32_t kCalibrationEntries = 5;

// One motor frame of the spectrograph's link: the step count (16 bits), the direction and the
// motor of channel c.
std::array<std::uint8_t, 4> StepFrame(int channel, std::int64_t delta);

// What a frame's 3-byte reply makes of a move of `delta` steps from `before` (the remaining
// count in bytes 0-1, the stop reason in byte 2). `ok` false: a remaining count above the
// frame's; otherwise the position reached and, where the drive stopped early, the new target.
struct StepReply {
    bool ok = false;
    std::int32_t position = 0;
    bool retarget = false;
    std::int32_t target = 0;
};
StepReply ReadStepReply(std::int32_t before, std::int64_t delta, const std::uint8_t reply[3],
                        std::uint32_t unit);

class SpectroModel {
public:
    static const char* FieldName(SpectroField f);
    static int FieldCount(SpectroField f);
    double Get(SpectroField f, int index = 0) const;
    std::uint32_t GetU(SpectroField f, int index = 0) const;
    [[nodiscard]] bool Set(SpectroField f, int index, double value);
    [[nodiscard]] bool Set(SpectroField f, double value) { return Set(f, 0, value); }
    // The display format of channel c (0-2).
    const std::string& Format(int channel) const;
    [[nodiscard]] bool SetFormat(int channel, std::string format);
    const std::string& Refusal() const { return refusal_; }
    void Apply(const SpectroModel& edited);

    // ---- logic ----
    // Channel 1 is a wheel of retardation plates.
    bool Plates() const { return (use_ & 0x200) != 0; }
    // Channel c is set by hand.
    bool Manual(std::int32_t c) const { return c >= 0 && c < 3 && (use_ & (0x10u << c)) != 0; }
    // The conversions of calibration pair k (0 slit, 1 hole, 2 and 3 the gratings).
    double PairValue(int k, double step) const;
    double PairStep(int k, double value) const;
    double PairOffset(int k) const { return k >= 0 && k < 5 ? kf_[2 * k + 1] : 0; }
    // The pairs of the mounted grating modes (ModeGrating[1] and [2]) from the table, and back;
    // modes outside the table are left alone.
    void LoadCalibration(const std::uint32_t* mode, std::int32_t count);
    void StoreCalibration(const std::uint32_t* mode, std::int32_t count);
    // The capability word of channel c (`coupling`: the pre-monochromator's move mode bit).
    std::uint32_t CapsWord(std::int32_t c, std::uint32_t coupling) const;
    // The step range of channel c (0-2) the controller tells: 0 to the channel's limit (a
    // wavenumber channel 2 without one).
    void StepRange(std::int32_t c, double* lower, double* upper) const;
    // Whether a move of channel c to `target` may start: a number, at most the top of the range
    // and a 32-bit step. Below the range is taken: the drive stops on its lower switch (a
    // reference and a backlash approach go there on purpose).
    bool TakesTarget(std::int32_t c, double target) const;
    // The step count of the next motor frame of a move from `from` to `to`: the distance, at most
    // `Step` either way. False when `Step` is more than a frame carries (or 0): nothing is sent.
    bool FrameDelta(std::int32_t from, std::int32_t to, std::int64_t* delta) const;

protected:
    SpectroModel() = default;
    bool Refuse(std::string why) const;

    std::uint32_t interf_ = 0;
    std::uint32_t unit_ = 0;
    std::uint32_t step_ = 1024;
    std::int32_t pos_[3] = {-1, -1, -1};
    std::uint32_t calibr_[2] = {0, 0};
    std::uint32_t limits_[3] = {2221, 2401, 420000};
    double kf_[10] = {0.5, 200, 0.5, 200, 0.002526, 8000, 0.007578, 8000, 0, 0};
    double selKf_[20] = {0.004285, 1670, 0.012855,   1550, 0.00321375, 1670, 0.02571,  1550, 0.0021425, 1670,
                         0.05142,  1550, 0.00964125, 1670, 0.0192825,  1550, 0.038565, 1670, 0.07713,   1550};
    std::uint32_t use_ = 15;
    double back_[3] = {200, 200, 8000};
    std::string format_[3];

private:
    void* Storage(SpectroField f, int index);
    mutable std::string refusal_;
};

// The filter wheel: the names of its filters ("D 0.3": value 0.3) and the filter in place.
class FilterModel {
public:
    const std::vector<std::string>& FilterNames() const { return names_; }
    // Renames filter i (an existing one).
    [[nodiscard]] bool SetFilterName(int i, std::string name);
    std::uint32_t FilterPosition() const { return position_; }
    const std::string& Refusal() const { return refusal_; }
    // The value of a filter name, and the filter nearest a value.
    static double NameValue(const std::string& name);
    std::size_t NearestFilter(double value) const;

protected:
    FilterModel() = default;
    std::vector<std::string> names_ = {"----", "D 0.3", "D 0.6", "D 1", "D 2", "D 3", "D 4", "----"};
    std::uint32_t position_ = 0;

private:
    std::string refusal_;
};

// A selector's named, valued positions (laser lines, objectives, gratings) and its position.
class SelectorModel {
public:
    const std::vector<std::string>& Names() const { return name_; }
    const std::vector<double>& Values() const { return value_; }
    double Position() const { return pos_; }
    // Replaces both lists; every value must be a number.
    [[nodiscard]] bool SetLists(std::vector<std::string> names, std::vector<double> values);
    // Entry i (of the value list) takes `value` and `name`; the name list grows to reach it.
    [[nodiscard]] bool SetEntry(int i, std::string name, double value);
    [[nodiscard]] bool SetPosition(double pos);
    const std::string& Refusal() const { return refusal_; }
    // The entry whose value is nearest (0 for an empty list).
    std::int32_t Nearest(double value) const;
    // With a value list the position is an entry's index. A position that names no entry (an
    // old status file kept a wavelength there, or the list was shortened) becomes the entry
    // whose value it equals, else the first entry, which is what a list shows for it; true
    // when the position changed.
    bool SettleOnEntry();

protected:
    SelectorModel(double pos, std::vector<double> values, std::vector<std::string> names)
        : pos_(pos), name_(std::move(names)), value_(std::move(values)) {}
    bool Refuse(std::string why);

    double pos_;
    double minimum_ = 0, maximum_ = 10000;
    std::vector<std::string> name_;
    std::vector<double> value_;

private:
    std::string refusal_;
};

} // namespace qor::corvina
