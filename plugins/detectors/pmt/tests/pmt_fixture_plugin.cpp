// Test-fixture plug-in of the PMT tests (QorPmtFixture): the spectrograph motor "Spectro" in nm
// that records its targets ("Controller.PmtSpectro"), a main detector that records its shutter
// and reports a chosen flag word ("Detector.PmtMain"), and an empty "Commander.Q83500".
#include <vector>

#include "qor/fixtures/stub_controller.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::pmtfixture {
namespace {

// A motor whose whole state is one step position, at ten steps per nm. Go(5200) sets the position
// to 5200 and adds 520 to the targets, so tests compare in nm. Moves finish at once, with no busy
// state to wait for.
class Spectro : public fixtures::StubController {
public:
    HResult Init() override {
        // Registers the vector itself as "Targets", which lets a test read the moves through the
        // kernel without knowing this class.
        sdk::Kernel()->RegisterParam(this, "Targets", &targets, PARAM_DOUBLE | PARAM_ARRAY | PARAM_NO_INI, 1);
        return kOk;
    }
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        // Channel 0 is the only one. Output pointers may be null here and in the methods below,
        // and those are skipped.
        if (ch != 0) return kFail;
        if (name) *name = "Spectro";
        if (unit) *unit = "nm";
        if (lower) *lower = 0;
        if (upper) *upper = 50000;
        return kOk;
    }
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        // A null list skips the loop, and the call still succeeds and fills in the backlash and
        // flags.
        for (std::int32_t i = 0; list && i < count; ++i) {
            if (list[i] != 0) return kFail;
            if (steps) steps[i] = step_;
            if (statuses) statuses[i] = 0;
        }
        if (backlash) *backlash = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    HResult Go(const std::int32_t* list, const double* t, std::int32_t count) override {
        for (std::int32_t i = 0; list && t && i < count; ++i) {
            // Another channel ends the call with a failure, but the entries before it have already
            // been applied and recorded.
            if (list[i] != 0) return kFail;
            step_ = t[i];
            targets.push_back(t[i] / 10.0);
        }
        return kOk;
    }
    HResult StepToValue(std::int32_t, double step, double* value) override {
        if (value) *value = step / 10.0; // ten steps per nm
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (step) *step = value * 10.0;
        return kOk;
    }
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override {
        // The index is the step number with its fraction cut off, so step 5200.7 gives 5200.
        // IndexToStep turns it back into a step without scaling.
        if (position) *position = static_cast<std::int32_t>(step);
        return kOk;
    }
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        if (step) *step = position;
        return kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kNotImpl; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kNotImpl; }

    std::vector<double> targets; // nm, in move order

private:
    double step_ = 5000; // 500 nm
};

// A detector that delivers no data and is never busy. Its use lies in two parameters: "Shutter"
// collects the requested states in order, so opening and then closing gives {1, 0}, and "Flags" is
// a word that a test sets and GetDetectorInfo then reports.
class MainDetector : public sdk::ObjectBase<IQorDetector> {
public:
    HResult Init() override {
        // Both parameters refer to the members themselves, so a value a test writes to "Flags"
        // takes effect at the next GetDetectorInfo.
        sdk::Kernel()->RegisterParam(this, "Shutter", &shutter, PARAM_UINT32 | PARAM_ARRAY | PARAM_NO_INI, 1);
        sdk::Kernel()->RegisterParam(this, "Flags", &flags, PARAM_UINT32 | PARAM_NO_INI, 1);
        return kOk;
    }
    HResult GetDetectorInfo(std::int32_t* c, std::int32_t* r, double* w, std::uint32_t* f) override {
        if (c) *c = 1;
        if (r) *r = 1;
        if (w) *w = 1.0;
        if (f) *f = flags;
        return kOk;
    }
    HResult Start(const void*, std::int32_t, std::int32_t, double) override { return kOk; }
    HResult GetData(const void*, std::int32_t, std::int32_t*, std::int32_t*, void**, std::int32_t*,
                    std::int32_t*, Word, double*, std::uint32_t*) override {
        // Start succeeds but there is nothing to fetch, so a caller must not count on data from
        // this detector.
        return kFail;
    }
    HResult GetStatus(std::uint32_t* busy) override {
        if (busy) *busy = 0;
        return kOk;
    }
    HResult Stop() override { return kOk; }
    HResult SetShutter(std::int32_t state) override {
        shutter.push_back(static_cast<std::uint32_t>(state));
        return kOk;
    }
    HResult GetSensorInfo(const char*, void*, std::int32_t*) override { return kFail; }
    HResult Configure(const char*, void*, std::int32_t) override { return kFail; }
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kNotImpl; }

    std::vector<std::uint32_t> shutter;
    std::uint32_t flags = 0;
};

// Maps each object name to the function that creates it. "Commander.Q83500" is the plain base
// class, so the name can be found but adds no behaviour of its own.
const sdk::CreatorEntry kObjects[] = {
    {"Controller.PmtSpectro", &sdk::Make<Spectro>},
    {"Detector.PmtMain", &sdk::Make<MainDetector>},
    {"Commander.Q83500", &sdk::Make<sdk::CommanderBase>},
};

} // namespace
} // namespace qor::pmtfixture

QOR_DEFINE_OBJECT_CREATOR(qor::pmtfixture::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "PMT fixture"}, {2000, "Pool.Init\nController.PmtSpectro"}},
})
