// Test-fixture plug-in of the video tests (QorVideoFixture):
//  - "Video.Test": a source whose frames follow from its parameters ("Width", "Height", "Bpp";
//    byte (x, y, c) = (x * 7 + y * 13 + c * 101 + "Seed") mod 256); its frame counter is the
//    parameter "Counter"; rows listed in "BadRows" fail; "Calls" notes Start, Stop and forced
//    frame requests;
//  - "Trigger.VideoTest" (registered under "VideoTrigger"): notes Start and Stop in "Calls" and
//    reports busy while "Busy" is set;
//  - "Controller.VideoTest": the motors "Camera", "VSource" and "VPatch"; moves are noted in
//    "Moves" as "name=value"; the positions of "VSource" carry the names of "Positions".
#include <cstdio>
#include <string>
#include <vector>

#include "qor/fixtures/stub_controller.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"

namespace qor::videofixture {
namespace {

// Provides a video source, a trigger and a motor controller that need no hardware, so that a test
// can set their inputs and read back what was asked of them. Each class hands the addresses of its
// own fields to the kernel in Init; a test reaches those fields by parameter name, and the methods
// read them at call time. Starts, stops and moves are noted as strings in the order they arrive.
// The table at the end pairs the classes with the names they are created under, and the module
// macro takes that table.
class TestSource : public sdk::ObjectBase<IQorVideo> {
public:
    // The kernel gets bare addresses here, so the type flag must match the field: badRows is
    // unsigned for PARAM_UINT32, although GetLine compares it with a signed row.
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Width", &width, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Height", &height, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Bpp", &bpp, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Seed", &seed, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Counter", &counter, PARAM_INT32 | PARAM_NO_INI, 1);
        k->RegisterParam(this, "BadRows", &badRows, PARAM_UINT32 | PARAM_ARRAY | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Calls", &calls, PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI, 1);
        return kOk;
    }
    HResult Start(Word a) override {
        calls.push_back("Start " + std::to_string(a));
        return kOk;
    }
    HResult Stop() override {
        calls.push_back("Stop");
        return kOk;
    }
    HResult GetFrameInfo(std::int32_t* w, std::int32_t* h, std::int32_t* b, std::int32_t* f,
                         std::int32_t*) override {
        // *f is read before it is overwritten: a nonzero value asks for a forced frame, while 0 or
        // null leaves no note. A caller that reuses its counter variable must clear it first,
        // because the answer stored there is itself nonzero by default.
        if (f && *f) calls.push_back("Full");
        if (w) *w = width;
        if (h) *h = height;
        if (b) *b = bpp;
        if (f) *f = counter;
        return kOk;
    }
    // Gives a pointer into buffer_, not a copy. It stays good until a call finds another width,
    // height, bpp or seed, since the resize and refill then reuse or move the storage.
    HResult GetLine(std::int32_t row, const std::uint8_t** line) override {
        // The range and the bad rows are tested before the frame is made, so a failing call leaves
        // *line and the buffer untouched.
        if (row < 0 || row >= height) return kFail;
        for (std::uint32_t r : badRows)
            if (static_cast<std::int32_t>(r) == row) return kFail;
        // The frame is made once per shape and seed; rows point into it.
        if (made_[0] != width || made_[1] != height || made_[2] != bpp || made_[3] != seed) {
            buffer_.resize(static_cast<std::size_t>(width) * height * bpp);
            // Bytes are packed by row, then column, then channel, with no padding. At width 768
            // and bpp 3 the byte of x = 20, y = 10, c = 1 lies at (10 * 768 + 20) * 3 + 1 = 23101;
            // with seed 0 its value is 140 + 130 + 101 = 371, cut by & 255 to 115.
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x)
                    for (std::int32_t c = 0; c < bpp; ++c)
                        buffer_[(static_cast<std::size_t>(y) * width + x) * bpp + c] =
                            static_cast<std::uint8_t>((x * 7 + y * 13 + c * 101 + seed) & 255);
            // Recorded only after the fill, for comparison on the next call. The counter is not
            // part of the key, so a new frame number alone gives the same bytes.
            made_[0] = width, made_[1] = height, made_[2] = bpp, made_[3] = seed;
        }
        *line = buffer_.data() + static_cast<std::size_t>(row) * width * bpp;
        return kOk;
    }

    std::int32_t width = 768, height = 576, bpp = 3, seed = 0, counter = 1;
    std::vector<std::uint32_t> badRows;
    std::vector<std::string> calls;

private:
    std::vector<std::uint8_t> buffer_;
    // No usable frame has a width of -1, so the first valid row builds the frame.
    std::int32_t made_[4] = {-1, -1, -1, -1};
};

class TestTrigger : public sdk::TriggerBase {
public:
    HResult Init() override {
        sdk::Kernel()->RegisterParam(this, "Calls", &calls, PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI, 1);
        sdk::Kernel()->RegisterParam(this, "Busy", &busy, PARAM_INT32 | PARAM_NO_INI, 1);
        return kOk;
    }
    // The note holds only the eighth of the ten arguments: a value of 2 there gives "Start 2".
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t eighth, IQorObject*, void*) override {
        calls.push_back("Start " + std::to_string(eighth));
        return kOk;
    }
    HResult Stop(Word a) override {
        calls.push_back("Stop " + std::to_string(a));
        return kOk;
    }
    // Start and Stop do not touch busy. It keeps the value a test gave it until the test changes
    // it, so a wait for this trigger to become idle ends only that way.
    HResult GetStatus(IQorObject*, std::int32_t* b, std::int32_t*) override {
        if (b) *b = busy;
        return kOk;
    }
    std::vector<std::string> calls;
    std::int32_t busy = 0;
};

// Stands in for three motors without any travel time: Go stores the target at once and GetStep
// gives it back. Step, value and index are the same number here, so the conversions pass it
// through, cutting the fraction where an index is wanted (2.7 becomes 2).
class Motors : public fixtures::StubController {
public:
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Moves", &moves, PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI, 1);
        k->RegisterParam(this, "Positions", &positions, PARAM_STRING | PARAM_ARRAY | PARAM_NO_INI, 1);
        return kOk;
    }
    static constexpr const char* kNames[3] = {"Camera", "VSource", "VPatch"};
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        if (ch < 0 || ch > 2) return kFail;
        if (name) *name = kNames[ch];
        if (unit) *unit = "";
        if (lower) *lower = 0;
        // For "VSource" the upper limit is the last index of positions. The size becomes a double
        // before 1 is taken off, so an empty list gives -1, raised to 0, where an unsigned
        // subtraction would wrap; three names give 2.
        if (upper) *upper = ch == 1 ? std::max<double>(0, static_cast<double>(positions.size()) - 1) : 7;
        return kOk;
    }
    // steps[i] belongs to channel list[i], not to channel i. A null list fills no steps and still
    // succeeds; a bad channel fails midway, with the earlier entries already filled.
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double* backlash, std::uint32_t* flags) override {
        for (std::int32_t i = 0; list && i < count; ++i) {
            if (list[i] < 0 || list[i] > 2) return kFail;
            if (steps) steps[i] = step_[list[i]];
            if (statuses) statuses[i] = 0;
        }
        if (backlash) *backlash = 0;
        if (flags) *flags = 0;
        return kOk;
    }
    // Targets are carried out in list order, so a bad channel ends the call with the moves before
    // it already stored and noted. A null list or null targets move nothing and still return kOk.
    HResult Go(const std::int32_t* list, const double* t, std::int32_t count) override {
        for (std::int32_t i = 0; list && t && i < count; ++i) {
            if (list[i] < 0 || list[i] > 2) return kFail;
            step_[list[i]] = t[i];
            char text[64];
            // %g keeps six significant digits, so a note can be rounder than the stored step: 3
            // gives "Camera=3", but 1234567 gives "Camera=1.23457e+06".
            std::snprintf(text, sizeof text, "%s=%g", kNames[list[i]], t[i]);
            moves.push_back(text);
        }
        return kOk;
    }
    HResult StepToValue(std::int32_t, double step, double* value) override {
        if (value) *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (step) *step = value;
        return kOk;
    }
    HResult ValueToIndex(std::int32_t, double v, std::int32_t* p) override {
        if (p) *p = static_cast<std::int32_t>(v);
        return kOk;
    }
    HResult IndexToValue(std::int32_t, std::int32_t p, double* v) override {
        if (v) *v = p;
        return kOk;
    }
    // Only channel 1 has names. The text belongs to positions, so the pointer is good only until
    // that list changes.
    HResult IndexToString(std::int32_t ch, std::int32_t p, const char** text) override {
        if (ch != 1 || p < 0 || p >= static_cast<std::int32_t>(positions.size()) || !text) return kFail;
        *text = positions[static_cast<std::size_t>(p)].c_str();
        return kOk;
    }
    HResult StepToIndex(std::int32_t, double step, std::int32_t* position) override {
        if (position) *position = static_cast<std::int32_t>(step);
        return kOk;
    }
    HResult IndexToStep(std::int32_t, double* step, std::int32_t position) override {
        if (step) *step = position;
        return kOk;
    }
    HResult GetValue(Word, Word, Word, Word) override { return kNotImpl; }
    HResult SyncMove(std::int32_t, std::int32_t, const char*, void*) override { return kNotImpl; }

    std::vector<std::string> moves, positions;

private:
    double step_[3] = {0, 0, 0};
};

// The trigger's and the controller's names are repeated in the resource strings below; change both
// places together.
const sdk::CreatorEntry kObjects[] = {
    {"Video.Test", &sdk::Make<TestSource>},
    {"Trigger.VideoTest", &sdk::Make<TestTrigger>},
    {"Controller.VideoTest", &sdk::Make<Motors>},
};

} // namespace
} // namespace qor::videofixture

QOR_DEFINE_OBJECT_CREATOR(qor::videofixture::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "Video fixture"},
                {2000, "Pool.Init\nController.VideoTest"},
                {2001, "VideoTrigger\nTrigger.VideoTest"}},
})
