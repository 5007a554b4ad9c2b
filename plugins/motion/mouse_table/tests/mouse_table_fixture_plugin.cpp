// Test-fixture plug-in of the mouse-table tests (QorMouseTableFixture): "Controller.MouseTableTest"
// with the motors "x", "y" and "z" (limits -500 .. 800). Every call is noted in "Calls" ("speed x
// 0.5", "go x=1 y=2"; a move ends at once, "stop y", "calibrate 12"); "Busy" reports the motors busy; with
// "Throw" set Go, Stop and SetSpeed throw.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "qor/fixtures/stub_controller.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::mousetablefixture {
namespace {

// Stands in for a three-axis stage by keeping the positions in memory and writing down what it is
// told. Go stores each target straight into pos_ and GetStep reads it back, so there is no motion
// to wait for. The log, the positions and the two switches are registered as parameters, through
// which a test reads and changes them between calls.
class Motors : public fixtures::StubController {
public:
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Calls", &calls, PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Position", pos_, PARAM_DOUBLE | PARAM_NO_INI, 3);
        k->RegisterParam(this, "Busy", &busy, PARAM_UINT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Throw", &fail, PARAM_UINT32 | PARAM_NO_INI, 1);
        return kOk;
    }
    static constexpr const char* kNames[3] = {"x", "y", "z"};
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        // The channel indexes kNames, so it is checked first; each output is optional.
        if (ch < 0 || ch > 2) return kFail;
        if (name) *name = kNames[ch];
        if (unit) *unit = "µm";
        if (lower) *lower = -500;
        if (upper) *upper = 800;
        return kOk;
    }
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        // A null list skips the loop and still succeeds, with backlash and flags zeroed.
        for (std::int32_t i = 0; list && i < count; ++i) {
            if (list[i] < 0 || list[i] > 2) return kFail;
            if (steps) steps[i] = pos_[list[i]];
            // One switch serves all three motors and is independent of Go: a motor reads as busy
            // until the test clears it.
            if (statuses) statuses[i] = busy ? 1 : 0;
        }
        if (backlash) *backlash = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    HResult Go(const std::int32_t* list, const double* t, std::int32_t count) override {
        // Thrown before anything is noted or stored, so a failed call leaves log and positions as
        // they were.
        if (fail) throw std::runtime_error("controller fault");
        std::string text = "go";
        for (std::int32_t i = 0; list && t && i < count; ++i) {
            // A bad channel drops the whole log entry, but targets before it are already stored:
            // channels {0, 5} change x and note nothing.
            if (list[i] < 0 || list[i] > 2) return kFail;
            char one[64];
            // %g keeps six significant digits: 200005 is noted in full, 1234567 as 1.23457e+06.
            std::snprintf(one, sizeof one, " %s=%g", kNames[list[i]], t[i]);
            pos_[list[i]] = t[i];
            text += one;
        }
        calls.push_back(text);
        return kOk;
    }
    HResult Calibrate(std::int32_t, Word, Word w3) override {
        // Only the third argument is noted, not the channel.
        calls.push_back("calibrate " + std::to_string(w3));
        return kOk;
    }
    HResult StepToValue(std::int32_t, double step, double* value) override {
        // Steps and values are the same number here, so logged targets read directly in the
        // motor's unit.
        if (value) *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (step) *step = value;
        return kOk;
    }
    HResult Stop(const std::int32_t* list, std::int32_t count) override {
        if (fail) throw std::runtime_error("controller fault");
        // Notes one entry per motor in list order, {1, 0} giving "stop y" then "stop x"; unlike in
        // Go, a bad channel is skipped.
        for (std::int32_t i = 0; list && i < count; ++i)
            if (list[i] >= 0 && list[i] <= 2) calls.push_back(std::string("stop ") + kNames[list[i]]);
        return kOk;
    }
    HResult SetSpeed(std::int32_t ch, double* speed, Word, std::int32_t mode) override {
        if (fail) throw std::runtime_error("controller fault");
        if (ch < 0 || ch > 2 || !speed) return kFail;
        char text[64];
        // The speed is noted as passed, negative values included, and has no effect on Go.
        std::snprintf(text, sizeof text, "speed %s %g mode %d", kNames[ch], *speed, mode);
        calls.push_back(text);
        return kOk;
    }
    HResult Reserved27(const std::int32_t*, const double*, std::int32_t, std::uint32_t) override {
        return kFail;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kNotImpl; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kNotImpl; }

    std::vector<std::string> calls;
    std::uint32_t busy = 0, fail = 0;

private:
    // Indexed by channel in the order of kNames.
    double pos_[3] = {0, 0, 0};
};

const sdk::CreatorEntry kObjects[] = {
    {"Controller.MouseTableTest", &sdk::Make<Motors>},
};

} // namespace
} // namespace qor::mousetablefixture

QOR_DEFINE_OBJECT_CREATOR(qor::mousetablefixture::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "Mouse table fixture"}, {2000, "Pool.Init\nController.MouseTableTest"}},
})
