// Test-fixture plug-in of the calibration and template tests (QorCalFixture):
//  - "Controller.CalInstrument": a recording instrument. Motors (channel: name, kind):
//      0 "Spectro" (nm; value = Koeff * (u - Zero) of the current grating, u = step / 100),
//      1 "Grating" (3 positions: 600, 1200, 1800 gr/mm), 2 "Laser" (632.8, 532 nm),
//      3 "Hole" (4 positions: 100, 200, 300, 500 um), 4 "Slit" (continuous, um),
//      5 "Shutter1" (continuous), 6 "Objective" (3 positions), 7 "Filter" (2 positions),
//      8 "Polarizer1" (2 positions).
//    GetKf/SetKf keep one coefficient pair per grating for "Spectro" and one for "Slit" and
//    "Hole". Parameters: "Calls" (every Go, SetKf and Calibrate as text, in order), "KfCount"
//    (the count GetKf answers; its array always holds five values), "Refuse" (Go fails),
//    "NeverEnd" (moves never end), "Kf" (the Spectro pairs, two per grating).
//  - "Commander.Halcyon": the template lists of "ExtraTemplate1" (eleven motors).
//  - "Controller.Q83500": only "CalibrationMode" (0) and "Q835kVersion" (1), no motors.
//  - "Area": a data list the tests fill through IQorArea::AddData.
// The tests reach everything through the parameters.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "qor/fixtures/stub_controller.h"
#include "qor/sdk/object_base.h"

namespace qor::calfixture {

namespace {

// The step of a motor with positions is the index into that list; a continuous motor counts 100
// steps per unit. Every conversion in Instrument branches on whether the list is empty.
struct Motor {
    const char* name;
    const char* unit;
    std::vector<double> positions; // empty: continuous (one step per 1/100 unit)
    double initial;                // position index or value
};

// The row number is the channel number, and the code below uses some numbers directly: 0, 3 and 4
// in the coefficient calls and 1 for the current grating. New motors therefore go at the end, and
// a reordered table would give Spectro's formula to another motor.
const Motor kMotors[] = {
    {"Spectro", "nm", {}, 500},
    {"Grating", "gr/mm", {600, 1200, 1800}, 2},
    {"Laser", "nm", {632.8, 532}, 0},
    {"Hole", "um", {100, 200, 300, 500}, 1},
    {"Slit", "um", {}, 100},
    {"Shutter1", "", {}, 1},
    {"Objective", "", {10, 50, 100}, 0},
    {"Filter", "%", {100, 10}, 0},
    {"Polarizer1", "deg", {0, 90}, 0},
};
// Sizes steps_ and bounds Valid, so a row added to the table needs no other change for plain
// moves.
constexpr std::int32_t kChannels = static_cast<std::int32_t>(std::size(kMotors));

// The "%g" format keeps six significant digits and drops trailing zeros: 632.8 stays "632.8",
// 50000 stays "50000", but 1234567 becomes "1.23457e+06". Tests that compare log texts have to
// expect this form.
std::string Num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

} // namespace

// Keeps one step per channel and converts between step, value and index on demand, so nothing else
// has to be updated after a move. Moves finish inside Go. The public members double as parameters,
// which lets a test read the log and change the behaviour between calls.
class Instrument : public fixtures::StubController {
public:
    Instrument() {
        for (std::int32_t ch = 0; ch < kChannels; ++ch) {
            const Motor& m = kMotors[ch];
            // Brings both meanings of "initial" to steps: Spectro's 500 becomes step 50000, while
            // Grating's 2 is already the index of 1800.
            steps_[ch] = m.positions.empty() ? m.initial * 100 : m.initial;
        }
        // Three pairs in a row, Koeff then Zero, at 2 * g and 2 * g + 1 for grating g. The vector
        // must keep at least six elements, because the coefficient methods index it without
        // looking at its size.
        kf = {1, 0, 1, 0, 1, 0};
    }
    // Registers the addresses of the members themselves, so a changed flag or coefficient works
    // from the next call on, with no setter in between.
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Calls", &calls, PARAM_STRING | PARAM_ARRAY, 1);
        k->RegisterParam(this, "KfCount", &kfCount, PARAM_INT32, 1);
        k->RegisterParam(this, "Refuse", &refuse, PARAM_UINT32, 1);
        k->RegisterParam(this, "NeverEnd", &neverEnd, PARAM_UINT32, 1);
        k->RegisterParam(this, "Kf", &kf, PARAM_DOUBLE | PARAM_ARRAY, 1);
        k->RegisterParam(this, "SlitKf", slitKf, PARAM_DOUBLE, 2);
        return kOk;
    }
    static bool Valid(std::int32_t ch) { return ch >= 0 && ch < kChannels; }
    // Reads the table without a range check, so callers test Valid first; the order of the
    // conditions in the methods below matters.
    static bool Indexed(std::int32_t ch) { return !kMotors[ch].positions.empty(); }
    // The clamp keeps the result usable as an index into the coefficient pairs whatever step Go
    // stored: 7 gives 2 and -1 gives 0. A fraction is cut off, so 1.9 gives 1.
    std::size_t Grating() const { return static_cast<std::size_t>(std::clamp(steps_[1], 0.0, 2.0)); }

    // The limits are in steps, not units: Grating answers 0 to 2, a continuous motor 0 to 100000.
    // They are only reported; Go does not enforce them.
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word count) override {
        if (!Valid(ch)) return kFail;
        const Motor& m = kMotors[ch];
        if (name) *name = m.name;
        if (unit) *unit = m.unit;
        if (lower) *lower = 0;
        if (upper) *upper = Indexed(ch) ? static_cast<double>(m.positions.size() - 1) : 100000;
        // The Word carries the address of an int32. A continuous motor answers 0 here, which tells
        // it apart from one with a position list.
        if (count) *reinterpret_cast<std::int32_t*>(count) = static_cast<std::int32_t>(m.positions.size());
        return kOk;
    }
    // A null list skips the loop but still fills backlash and flags. An invalid channel ends the
    // call with the entries before it already written.
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        for (std::int32_t i = 0; list && i < count; ++i) {
            if (!Valid(list[i])) return kFail;
            if (steps) steps[i] = steps_[list[i]];
            // With neverEnd set the status stays 1 although the step already equals the target, so
            // a caller waiting for the end of a move has to rely on its own time limit.
            if (statuses) statuses[i] = neverEnd ? 1u : 0u;
        }
        if (backlash) *backlash = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    // Handles the motors in list order and stops at the first failure, leaving the earlier ones
    // moved. An invalid channel leaves no log entry.
    HResult Go(const std::int32_t* list, const double* targets, std::int32_t count) override {
        for (std::int32_t i = 0; list && targets && i < count; ++i) {
            if (!Valid(list[i])) return kFail;
            calls.push_back(std::string("Go ") + kMotors[list[i]].name + " " + Num(targets[i]));
            // The refusal comes after the log entry, so a refused move is still visible in
            // "Calls". Only the first motor of the list gets logged then, and its step stays as it
            // was.
            if (refuse) return kFail;
            steps_[list[i]] = targets[i];
        }
        return kOk;
    }
    // Only records the request, with the channel as a number rather than a name; steps and
    // coefficients stay unchanged.
    HResult Calibrate(std::int32_t ch, Word, Word function) override {
        calls.push_back("Calibrate " + std::to_string(ch) + " " + std::to_string(function));
        return kOk;
    }
    // Both coefficients follow the grating in place at the moment of the call, so moving Grating
    // changes Spectro's value while its step stays the same.
    double K() const { return kf[2 * Grating()]; }
    double Z() const { return kf[2 * Grating() + 1]; }
    // With Koeff 2 and Zero 1, Spectro's step 50000 gives 2 * (500 - 1) = 998. For a motor with
    // positions the step is rounded to an index first, and one outside the list fails.
    HResult StepToValue(std::int32_t ch, double step, double* value) override {
        if (!Valid(ch) || !value) return kFail;
        if (Indexed(ch)) return IndexToValue(ch, static_cast<std::int32_t>(std::lround(step)), value);
        *value = ch == 0 ? K() * (step / 100 - Z()) : step / 100;
        return kOk;
    }
    // Inverse of StepToValue: 998 with Koeff 2 and Zero 1 gives (499 + 1) * 100 = 50000. Koeff
    // must not be zero, as it divides here. A motor with positions goes to the nearest one
    // instead.
    HResult ValueToStep(std::int32_t ch, double* step, double value) override {
        if (!Valid(ch) || !step) return kFail;
        if (Indexed(ch)) {
            std::int32_t i = 0;
            ValueToIndex(ch, value, &i);
            *step = i;
            return kOk;
        }
        *step = ch == 0 ? (value / K() + Z()) * 100 : value * 100;
        return kOk;
    }
    // Picks the nearest position, so a value outside the list still finds one: 900 on Hole gives
    // index 3. The strict comparison keeps the lower index on a tie, so 150, equally far from 100
    // and 200, gives 0.
    HResult ValueToIndex(std::int32_t ch, double value, std::int32_t* position) override {
        if (!Valid(ch) || !Indexed(ch) || !position) return kFail;
        const auto& p = kMotors[ch].positions;
        std::size_t best = 0;
        for (std::size_t i = 1; i < p.size(); ++i)
            if (std::fabs(p[i] - value) < std::fabs(p[best] - value)) best = i;
        *position = static_cast<std::int32_t>(best);
        return kOk;
    }
    HResult IndexToValue(std::int32_t ch, std::int32_t position, double* value) override {
        if (!Valid(ch) || !Indexed(ch) || !value) return kFail;
        const auto& p = kMotors[ch].positions;
        if (position < 0 || position >= static_cast<std::int32_t>(p.size())) return kFail;
        *value = p[static_cast<std::size_t>(position)];
        return kOk;
    }
    // Positions have no names (IndexToString fails): lists show their values.
    HResult StepToString(std::int32_t, double, const char** text) override {
        if (text) *text = "";
        return kOk;
    }
    // Rounds without checking the range; IndexToValue is where an index outside the list gets
    // refused.
    HResult StepToIndex(std::int32_t ch, double step, std::int32_t* position) override {
        if (!Valid(ch) || !Indexed(ch) || !position) return kFail;
        *position = static_cast<std::int32_t>(std::lround(step));
        return kOk;
    }
    // Index and step are the same number for a motor with positions. Continuous channels are
    // accepted too, and the number is passed on unscaled.
    HResult IndexToStep(std::int32_t ch, double* step, std::int32_t position) override {
        if (!Valid(ch) || !step) return kFail;
        *step = position;
        return kOk;
    }
    // GetKf(channel, double** values, int32* count, const int32* grating index)
    HResult GetKf(Word channel, Word values, Word count, Word index) override {
        // The Words carry plain integers or addresses. A null index means the grating in place;
        // any other is clamped to 0..2.
        const auto ch = static_cast<std::int32_t>(channel);
        const auto* idx = reinterpret_cast<const std::int32_t*>(index);
        if (ch == 0) {
            const std::size_t g = idx ? static_cast<std::size_t>(std::clamp(*idx, 0, 2)) : Grating();
            out_ = {kf[2 * g], kf[2 * g + 1], 77, 88, 99};
        } else if (ch == 4) {
            out_ = {slitKf[0], slitKf[1], 77, 88, 99};
        } else if (ch == 3) {
            out_ = {1, 0, 77, 88, 99};
        } else {
            return kFail;
        }
        // The caller receives a pointer into out_, which is why the values live in a member and
        // not in a local. The next GetKf overwrites them, so they have to be copied before that.
        if (values) *reinterpret_cast<double**>(values) = out_.data();
        if (count) *reinterpret_cast<std::int32_t*>(count) = kfCount;
        return kOk;
    }
    // SetKf(channel, const double* values, int32 count, const int32* grating index)
    HResult SetKf(Word channel, Word values, Word count, Word index) override {
        // The log line is built from the raw arguments before any check, so rejected calls show up
        // as well. Setting 0.5 and 3 for grating 1 gives "SetKf Spectro 1 2 0.5 3"; a null index
        // is written as "-" and an unknown channel as "?".
        const auto ch = static_cast<std::int32_t>(channel);
        const auto* v = reinterpret_cast<const double*>(values);
        const auto n = static_cast<std::int32_t>(count);
        const auto* idx = reinterpret_cast<const std::int32_t*>(index);
        std::string text = "SetKf " + std::string(Valid(ch) ? kMotors[ch].name : "?") + " " +
                           (idx ? std::to_string(*idx) : std::string("-")) + " " + std::to_string(n);
        for (std::int32_t i = 0; v && i < n; ++i)
            text += " " + Num(v[i]);
        calls.push_back(text);
        // Two values are the least that make a pair. Further ones appear in the log but are not
        // stored.
        if (!v || n < 2) return kFail;
        if (ch == 0) {
            const std::size_t g = idx ? static_cast<std::size_t>(std::clamp(*idx, 0, 2)) : Grating();
            kf[2 * g] = v[0], kf[2 * g + 1] = v[1];
        } else if (ch == 4) {
            slitKf[0] = v[0], slitKf[1] = v[1];
        }
        // Channels other than Spectro and Slit also arrive here: the call succeeds and is logged,
        // but stores nothing. Hole therefore keeps answering 1 and 0 in GetKf.
        return kOk;
    }

    std::vector<std::string> calls;
    // Changes only the count GetKf reports, not the array behind it.
    std::int32_t kfCount = 2;
    std::uint32_t refuse = 0, neverEnd = 0;
    std::vector<double> kf;
    double slitKf[2] = {1, 0};

private:
    // Current step of each channel, as Go received it: neither rounded nor limited.
    double steps_[kChannels] = {};
    std::vector<double> out_;
};

// A display area reduced to its data list.
class Area : public sdk::ObjectBase<IQorArea> {
public:
    HResult Paint(DcHandle, Rect*, std::uint32_t) override { return kOk; }
    HResult OnScroll(WindowHandle, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSize(WindowHandle) override { return kOk; }
    HResult GetAreaState(void*, void*, void*, void*, void*, void*, void*, void*, void*) override {
        return kOk;
    }
    HResult SetOwner(WindowHandle) override { return kOk; }
    HResult OnMouseMove(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseDown(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnMouseUp(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnDoubleClick(WindowHandle, std::uint32_t, std::int32_t, std::int32_t) override { return kOk; }
    HResult OnSetCursor(WindowHandle, std::uint32_t, std::int32_t, std::int32_t, CursorHandle*) override {
        return kOk;
    }
    // Stores the bare pointer, so the object has to outlive its entry. Adding the same object
    // twice gives two entries, and RemoveData takes out both.
    HResult AddData(IQorObject* d, const char*) override {
        data.push_back(d);
        return kOk;
    }
    HResult RemoveData(IQorObject* d, std::uint32_t) override {
        data.erase(std::remove(data.begin(), data.end(), d), data.end());
        return kOk;
    }
    HResult AcceptData(IQorObject*, const char*) override { return kOk; }
    // The first entry counts as the active one, since SetActiveData changes nothing. An empty list
    // sets the result to null and fails.
    HResult GetActiveData(IQorObject** d) override {
        if (d) *d = data.empty() ? nullptr : data.front();
        return data.empty() ? kFail : kOk;
    }
    // Hands out the vector's own storage: the pointer is good only until the next AddData or
    // RemoveData.
    HResult GetDataList(IQorObject*** list, std::int32_t* count) override {
        if (list) *list = data.data();
        if (count) *count = static_cast<std::int32_t>(data.size());
        return kOk;
    }
    HResult SetActiveData(IQorObject*, std::int32_t*) override { return kOk; }
    HResult GetPalette(void*, void*, void*) override { return kOk; }
    HResult GetFormat(void*) override { return kOk; }
    HResult SetViewDimension(Word, std::int32_t) override { return kOk; }
    HResult SetAreaInfo(std::uint32_t*, Word, const char*, std::uint32_t*, Word, std::uint32_t*) override {
        return kOk;
    }
    HResult GetDataScale(IQorObject*, void*, void*, void**) override { return kOk; }
    HResult DetachWindow() override { return kOk; }
    HResult SelectDataScale(IQorObject*, std::int32_t*, std::int32_t) override { return kOk; }
    HResult GetDataStyles(void*, void*, Word, Word, Word, Word) override { return kOk; }

    std::vector<IQorObject*> data;
};

// The new-generation instrument's commander reduced to its template lists: collecting gives
// eleven motors (more than the template dialog shows); every Exec is noted in "Execs".
class Halcyon : public sdk::CommanderBase {
public:
    HResult Init() override {
        return sdk::Kernel()->RegisterParam(this, "Execs", &execs, PARAM_STRING | PARAM_ARRAY, 1);
    }
    HResult Exec(const char* command, Word, Word mode, Word lists) override {
        // A null mode is noted as -1, which keeps it apart from direction 0, the collecting one.
        const std::int32_t direction = mode ? *reinterpret_cast<const std::int32_t*>(mode) : -1;
        execs.push_back(std::string(command ? command : "") + " " + std::to_string(direction));
        auto* l = reinterpret_cast<ExecTemplateLists*>(lists);
        // Lists are filled only for direction 0 and when all three are present; other calls are
        // just noted and succeed.
        if (direction == 0 && l && l->names && l->values && l->kinds) {
            *l->names = {"Filter", "Objective", "Polarizer1", "Laser", "Hole", "Grating",
                         "Filter", "Objective", "Polarizer1", "Laser", "Hole"};
            // Values and kinds take their length from the names, so the three lists stay parallel
            // if the names change.
            l->values->assign(l->names->size(), 1.0);
            l->kinds->assign(l->names->size(), 0);
        }
        return kOk;
    }
    std::vector<std::string> execs;
};

// The triple spectrometer's controller reduced to its calibration settings (no motors).
class Q83500Settings : public Instrument {
public:
    // Does not call Instrument::Init, so the recording parameters such as "Calls" and "Kf" are not
    // registered for this object.
    HResult Init() override {
        sdk::Kernel()->RegisterParam(this, "CalibrationMode", &calibrationMode,
                                     PARAM_UINT32 | PARAM_CONFIG_INI, 1);
        sdk::Kernel()->RegisterParam(this, "Q835kVersion", &version, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
        return kOk;
    }
    // Failing for every channel is what makes the controller look empty to a caller that lists
    // motors; the other inherited methods still answer.
    HResult GetInfo(std::int32_t, const char**, const char**, double*, double*, Word, Word) override {
        return kFail;
    }
    std::uint32_t calibrationMode = 0, version = 1;
};

const sdk::CreatorEntry kObjects[] = {
    {"Controller.Q83500", &sdk::Make<Q83500Settings>},
    {"Commander.Halcyon", &sdk::Make<Halcyon>},
    {"Controller.CalInstrument", &sdk::Make<Instrument>},
    {"Area", &sdk::Make<Area>},
};

} // namespace qor::calfixture

QOR_DEFINE_OBJECT_CREATOR(qor::calfixture::kObjects)
