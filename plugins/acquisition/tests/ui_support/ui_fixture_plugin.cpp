// QorAcqUiFixture: the instrument the acquisition window tests load through the kernel.
// "Spectrometer" with two detectors ("Main" -> "Detector.UiMain", "Second" ->
// "Detector.UiSecond", switched off with "HasSecond" 0) and settable readout zones per
// detector and readout mode; detectors with a sensor size, flags, a cooling set point and a
// measured temperature; "Controller.UiStage" with the stage motors "X", "Y", "Z", the signal
// "Reflection" (100 x X + Y) and "Hidden" (status 0x40: never offered as a mapping axis).

#include <cstring>

#include "qor/fixtures/stub_controller.h"
#include "qor/os/resources.h"
#include <memory>
#include <string>
#include <vector>

#include "qor/ui/dialog.h"
#include "qor/ui/window.h"

#include "qor/qor.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"

using namespace qor;

namespace {

// A detector's option page as detectors make them: a child dialog with its own OK and Cancel.
const os::res::DialogTemplate& OptionPageTemplate() {
    // Built once, on the first call, and kept until the program ends. The dialogs are given its
    // address, so a local template would not do.
    static const os::res::DialogTemplate t = [] {
        namespace res = os::res;
        res::DialogTemplate t;
        t.id = 8100, t.name = "UiDetectorPage", t.width = 160, t.height = 40;
        t.style = res::WS_CHILD | res::WS_VISIBLE;
        auto add = [&](int id, const char* caption, int x) {
            res::DialogControl c;
            c.id = static_cast<std::uint32_t>(id), c.kind = res::ControlKind::Button, c.caption = caption;
            // Position and size in dialog units: the buttons cover 50 to 100 and 104 to 154, so
            // both fit into the page's width of 160.
            c.rect = {x, 22, 50, 14};
            c.style = res::WS_TABSTOP;
            t.controls.push_back(std::move(c));
        };
        add(res::IDOK, "OK", 50);
        add(res::IDCANCEL, "Cancel", 104);
        return t;
    }();
    return t;
}

// A detector without hardware. Its members are registered as parameters by address, so a value
// written by a test is what the next query returns: with "Flags" set to 0x880, GetDetectorInfo
// reports 0x880. Calls to Configure are logged for the tests to read.
class UiDetector : public sdk::ObjectBase<IQorDetector> {
public:
    // Only mode 1 with a valid parent yields a page; anything else fails. The detector owns the
    // page, and the handle passed out is merely borrowed: a further successful request replaces
    // page_ and destroys the dialog before it.
    HResult Properties(WindowHandle parent, std::int32_t mode, void** window) override {
        QWidget* host = ui::toWidget(parent);
        if (mode != 1 || !host) return kFail;
        page_ = std::make_unique<ui::Dialog>(&OptionPageTemplate());
        if (!page_->CreateChild(host)) return kFail;
        ui::ShowWindow(page_->window(), true);
        if (window) *window = ui::toHandle(page_->window());
        return kOk;
    }
    std::unique_ptr<ui::Dialog> page_;
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Columns", &columns, PARAM_INT32, 1);
        k->RegisterParam(this, "Rows", &rows, PARAM_INT32, 1);
        k->RegisterParam(this, "Flags", &flags, PARAM_UINT32, 1);
        k->RegisterParam(this, "Temperature", &setPoint, PARAM_DOUBLE, 1);
        k->RegisterParam(this, "Measured", &measured, PARAM_DOUBLE, 1);
        k->RegisterParam(this, "DefTemp", &defTemp, PARAM_DOUBLE, 1);
        k->RegisterParam(this, "HasDefTemp", &hasDefTemp, PARAM_UINT32, 1);
        k->RegisterParam(this, "Sensor", &sensor, PARAM_STRING, 1);
        // With PARAM_ARRAY the vector itself is registered, so readers see entries that are added
        // later.
        k->RegisterParam(this, "Configured", &configured, PARAM_STRING | PARAM_ARRAY, 1);
        return kOk;
    }
    HResult GetDetectorInfo(std::int32_t* c, std::int32_t* r, double* w, std::uint32_t* f) override {
        if (c) *c = columns;
        if (r) *r = rows;
        if (w) *w = 20;
        if (f) *f = flags;
        return kOk;
    }
    HResult Start(const void*, std::int32_t, std::int32_t, double) override { return kOk; }
    // No data is ever delivered. Start succeeds and GetStatus reports idle, but a caller must cope
    // with the failure returned here.
    HResult GetData(const void*, std::int32_t, std::int32_t*, std::int32_t*, void**, std::int32_t*,
                    std::int32_t*, Word, double*, std::uint32_t*) override {
        return kFail;
    }
    HResult GetStatus(std::uint32_t* busy) override {
        if (busy) *busy = 0;
        return kOk;
    }
    HResult Stop() override { return kOk; }
    HResult SetShutter(std::int32_t) override { return kOk; }
    // The value argument is really the address of a pointer, whose type depends on the name: const
    // char*, const double* or const std::int32_t*. The caller receives an address inside the
    // detector and must not free it; for numbers, later changes show through it.
    HResult GetSensorInfo(const char* name, void* value, std::int32_t* type) override {
        if (!name || !value) return kFail;
        if (!std::strcmp(name, "Sensor")) {
            *static_cast<const char**>(value) = sensor.c_str();
            if (type) *type = PARAM_STRING;
            return kOk;
        }
        // Numbers are handed out as the address of the detector's own storage, as the real
        // detectors do.
        if (!std::strcmp(name, "Temperature")) {
            *static_cast<const double**>(value) = &measured;
            if (type) *type = PARAM_DOUBLE;
            return kOk;
        }
        // Without "HasDefTemp" the name falls through to the failure at the end, as for a detector
        // that knows no default temperature.
        if (!std::strcmp(name, "DefTemperature") && hasDefTemp) {
            // The parameter is a double but is handed out as an integer, with the fraction cut
            // off: -70.5 becomes -70. The result needs a member of its own because its address
            // outlives this call.
            defTempInt = static_cast<std::int32_t>(defTemp);
            *static_cast<const std::int32_t**>(value) = &defTempInt;
            if (type) *type = PARAM_INT32;
            return kOk;
        }
        return kFail;
    }
    // Logs each call as "name" or, for an integer, "name=value": "Temperature" with -50 gives
    // "Temperature=-50" and also moves the set point to -50. The measured temperature stays as it
    // is, so a test sets that separately.
    HResult Configure(const char* name, void* value, std::int32_t type) override {
        std::string entry = name ? name : "";
        if (value && type == PARAM_INT32) {
            const std::int32_t v = *static_cast<std::int32_t*>(value);
            entry += "=" + std::to_string(v);
            if (name && !std::strcmp(name, "Temperature")) setPoint = v;
        }
        configured.push_back(entry);
        return kOk;
    }
    HResult GetUnits(Word, Word, Word, Word, Word, Word, Word) override { return kFail; }
    HResult Reserved17(std::int32_t, std::uint32_t, IQorObject*) override { return kOk; }

    std::int32_t columns = 1024, rows = 256;
    std::uint32_t flags = 0x80;
    double setPoint = -70, measured = -69, defTemp = -70;
    std::uint32_t hasDefTemp = 0;
    std::int32_t defTempInt = -70;
    std::string sensor;
    std::vector<std::string> configured;
};

// Keeps track of the active detector by name and of a readout zone for each detector and mode.
// GetDetector and SetDetector both go through Slot, so they agree on which detectors exist at the
// moment.
class UiSpectrometer : public sdk::ObjectBase<IQorSpectrometer> {
public:
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "HasSecond", &hasSecond, PARAM_UINT32, 1);
        // 24 values are 2 detectors x 2 readout modes x 6 numbers per zone.
        k->RegisterParam(this, "Zones", zones, PARAM_UINT32, 24);
        k->RegisterParam(this, "Active", &active, PARAM_STRING, 1);
        return kOk;
    }
    HResult Calibrate(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                      std::int32_t, const char**, Word) override {
        return kFail;
    }
    HResult GetScannerAxis(float*, std::int32_t, std::uint32_t, std::uint32_t, Word, Word, Word, const char**,
                           std::int32_t*) override {
        return kFail;
    }
    HResult SetScannerCalibration(const double*, std::int32_t) override { return kFail; }
    HResult GetVideoCalibration(double*, double*, double*, double*, const std::int32_t*,
                                IQorObject**) override {
        return kFail;
    }
    HResult SetVideoCalibration(const double*, const double*, const double*, const double*,
                                const std::int32_t*) override {
        return kFail;
    }
    HResult GetGratingGrooves(std::int32_t, double*, double*) override { return kFail; }
    // Gives the detector's place in the zone table, or -1 for an unknown name. "Second" also
    // counts as unknown while "HasSecond" is 0; if it was active at that point, GetDetector fails
    // until another detector is chosen.
    int Slot(const std::string& name) const {
        if (name == "Main") return 0;
        if (name == "Second" && hasSecond) return 1;
        return -1;
    }
    HResult GetDetector(IQorObject** detector, const std::uint32_t** z, std::int32_t* count,
                        std::int32_t mode, const char** name) override {
        const int s = Slot(active);
        if (s < 0) return kFail;
        if (detector) {
            // The lookup goes through a local, so the caller's pointer is written only after it
            // has succeeded.
            IQorObject* d = nullptr;
            if (Failed(sdk::Kernel()->FindObject(s == 0 ? "Detector.UiMain" : "Detector.UiSecond", nullptr,
                                                 &d, nullptr, nullptr)))
                return kFail;
            *detector = d;
        }
        // Any mode other than 0 means image. For the second detector's image the index is (1 x 2 +
        // 1) x 6 = 18, the last six numbers. The caller gets a pointer into the table itself, so a
        // later SetDetector for the same slot changes what it sees.
        if (z) *z = &zones[(s * 2 + (mode ? 1 : 0)) * 6];
        if (count) *count = 1;
        if (name) *name = active.c_str();
        return kOk;
    }
    // An unknown or null name fails before anything is changed. Without a zone only the active
    // detector changes and its stored zone is kept.
    HResult SetDetector(const char* name, const std::uint32_t* zone, std::int32_t,
                        std::int32_t mode) override {
        const std::string n = name ? name : "";
        const int s = Slot(n);
        if (s < 0) return kFail;
        active = n;
        // Six numbers are copied whatever count the caller passes, so a zone must hold at least
        // six.
        if (zone) std::memcpy(&zones[(s * 2 + (mode ? 1 : 0)) * 6], zone, 6 * sizeof(std::uint32_t));
        return kOk;
    }
    HResult GetMotor(std::int32_t, const char**, double*, const char**, Word) override { return kFail; }
    HResult GetDevice(const char*, const char**, const char*) override { return kFail; }
    HResult SetDevice(const char*, const char*, const char*) override { return kFail; }
    HResult GetMotorName(std::int32_t, const char**, const char**) override { return kFail; }
    HResult GetBandpass(double*) override { return kFail; }
    HResult GetValue(std::int32_t, double*, Word) override { return kFail; }
    HResult SetValue(std::int32_t, double, Word) override { return kFail; }
    HResult CalibrateEx(float*, std::int32_t, std::int32_t, std::int32_t, const double*, IQorObject*,
                        const std::int32_t*, const std::int32_t*, const double*, const double*, const double*,
                        const double*, Word, const double*, Word) override {
        return kFail;
    }

    std::uint32_t hasSecond = 1;
    std::string active = "Main";
    // Main spectrum, Main image, Second spectrum, Second image.
    std::uint32_t zones[24] = {1, 1024, 1, 100, 140, 41, 201, 800, 1, 20, 230, 1,
                               1, 512,  1, 1,   64,  64, 1,   512, 1, 1,  64,  1};
};

// A stage whose moves finish at once: Go stores the targets and GetStep reads them back. Moves and
// other calls are logged as text, which lets a test check the exact order in which the axes were
// driven.
class UiStage : public fixtures::StubController {
public:
    static constexpr int kChannels = 5;
    HResult Init() override {
        IHostKernel* k = sdk::Kernel();
        k->RegisterParam(this, "Moves", &moves, PARAM_STRING | PARAM_ARRAY, 1);
        k->RegisterParam(this, "Calls", &calls, PARAM_STRING | PARAM_ARRAY, 1);
        return kOk;
    }
    static bool Valid(std::int32_t ch) { return ch >= 0 && ch < kChannels; }
    HResult GetInfo(std::int32_t ch, const char** name, const char** unit, double* lower, double* upper, Word,
                    Word) override {
        // The static table keeps the names valid after the call. A name's place is its channel
        // number, which GetStep relies on for channels 3 and 4.
        static const char* const kNames[kChannels] = {"X", "Y", "Z", "Reflection", "Hidden"};
        if (!Valid(ch)) return kFail;
        if (name) *name = kNames[ch];
        if (unit) *unit = ch == 3 ? "V" : "um";
        if (lower) *lower = -1000;
        if (upper) *upper = 1000;
        return kOk;
    }
    HResult GetStep(const std::int32_t* list, double* steps, std::uint32_t* statuses, std::int32_t count,
                    double*, std::uint32_t*) override {
        // A null list succeeds without reading anything. An invalid channel ends the call with a
        // failure, though values for the channels before it have already been written.
        for (std::int32_t i = 0; list && i < count; ++i) {
            if (!Valid(list[i])) return kFail;
            // The signal is computed from the current X and Y rather than stored: at X = -1 and Y
            // = 10 it reads -100 + 10 = -90.
            if (steps) steps[i] = list[i] == 3 ? 100 * pos[0] + pos[1] : pos[list[i]];
            if (statuses) statuses[i] = list[i] == 4 ? 0x40 : 0;
        }
        return kOk;
    }
    // Moves all listed channels and logs them as one entry: channels 0 and 1 to -1 and 0 give
    // "0=-1 1=0". An invalid channel stops the loop: channels listed before it have moved, but no
    // entry is logged.
    HResult Go(const std::int32_t* list, const double* targets, std::int32_t count) override {
        std::string entry;
        for (std::int32_t i = 0; list && targets && i < count; ++i) {
            if (!Valid(list[i])) return kFail;
            pos[list[i]] = targets[i];
            // The log shows whole numbers only, so a target of 0.5 appears as 0 while pos keeps
            // the full value.
            entry +=
                (i ? " " : "") + std::to_string(list[i]) + "=" + std::to_string(static_cast<int>(targets[i]));
        }
        moves.push_back(entry);
        return kOk;
    }
    // Calibrate(channel, count, function): the channel and the function are recorded.
    HResult Calibrate(std::int32_t ch, Word count, Word f) override {
        calls.push_back("Calibrate " + std::to_string(ch) + " " + std::to_string(count) + " " +
                        std::to_string(f));
        return kOk;
    }
    // Steps and values are the same number on this stage, so targets in the move log can be
    // compared directly with axis values.
    HResult StepToValue(std::int32_t, double step, double* value) override {
        if (value) *value = step;
        return kOk;
    }
    HResult ValueToStep(std::int32_t, double* step, double value) override {
        if (step) *step = value;
        return kOk;
    }
    HResult StringToIndex(std::int32_t, std::int32_t*, const char*) override { return kOk; }
    // The name is logged as received, so channel 3 with mode 3 and name "0x1" reads "SyncMove 3 3
    // 0x1". Nothing moves.
    HResult SyncMove(std::int32_t ch, std::int32_t mode, const char* name, void*) override {
        calls.push_back("SyncMove " + std::to_string(ch) + " " + std::to_string(mode) + " " +
                        (name ? name : ""));
        return kOk;
    }

    double pos[kChannels] = {0, 0, 0, 0, 0};
    std::vector<std::string> moves, calls;
};

// The creators do not throw: if memory runs out they return null. The sensor name tells the two
// detectors apart, since both are of the same class.
IQorObject* MakeMain() {
    auto* d = new (std::nothrow) UiDetector();
    if (d) d->sensor = "MainCCD";
    return d;
}
IQorObject* MakeSecond() {
    auto* d = new (std::nothrow) UiDetector();
    // The sensor size of 512 x 64 matches the second detector's default zones, which end at 512
    // and 64.
    if (d) d->sensor = "SecondCCD", d->columns = 512, d->rows = 64;
    return d;
}

// The detector names must match the strings GetDetector looks up, or the spectrometer cannot find
// its detectors.
const sdk::CreatorEntry kObjects[] = {
    {"Spectrometer", &sdk::Make<UiSpectrometer>},
    {"Detector.UiMain", &MakeMain},
    {"Detector.UiSecond", &MakeSecond},
    {"Controller.UiStage", &sdk::Make<UiStage>},
};

} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{2000, "Pool.Init\nController.UiStage"}},
})
