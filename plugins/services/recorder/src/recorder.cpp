// "Recorder.Dispather" (module QorRecorder): sits between "Process.ControlAcc" and the active
// recorder. It sets the instrument up before the acquisition (one device per step), supplies
// the default acquisition parameters, repeats runs whose signal stays low, keeps the per-laser
// autofocus shift, switches the macro spot scan and can keep motor moves in a position memory.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pages.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/resources.h"
#include "qor/os/text.h"
#include "qor/sdk/object_base.h"
#include "qor/services/spectrometer.h"

namespace qor::recorder {

namespace {

// Fetched from the SDK at each use, so no kernel pointer is stored in the object.
IHostKernel* RecorderK() {
    return sdk::Kernel();
}

constexpr std::size_t kPathBuffer = 260;

using os::IEquals;

// `format` must hold one %s followed by one double conversion such as %g, in that order. The
// result is cut at 255 characters, so a very long device name shortens the message instead of
// overrunning the buffer.
std::string Format(const char* format, const std::string& name, double value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, name.c_str(), value);
    return buf;
}

} // namespace

// Calls run through here in a fixed pattern: the dispatcher fills in its own defaults, then hands
// the same pointers to the active recorder, which can replace them. Prepare picks that recorder
// and the step, and GetStatus doubles as the clock that drives the set-up, one device per poll.
// Nothing moves between polls, so whoever waits for the set-up has to keep asking for the status.
class Dispatcher : public sdk::ObjectBase<IQorRecorder> {
public:
    HResult Init() override {
        IHostKernel* k = RecorderK();
        // The kernel gets the addresses of the members, so the counts 10, 6 and 4 here must match
        // the array sizes below. The code reads the slots by fixed index, so reordering them
        // changes the meaning of stored values.
        k->RegisterParam(this, "Unit", &unit_, PARAM_STRING, 1);
        k->RegisterParam(this, "Param", param_, PARAM_UINT32, 10);
        k->RegisterParam(this, "DParam", dparam_, PARAM_DOUBLE, 6);
        k->RegisterParam(this, "Region", region_, PARAM_DOUBLE, 4);
        k->RegisterParam(this, "Device", &device_, PARAM_STRING | PARAM_ARRAY, 1);
        k->RegisterParam(this, "Position", &position_, PARAM_DOUBLE | PARAM_ARRAY, 1);
        k->RegisterParam(this, "PosUnit", &posUnit_, PARAM_DOUBLE | PARAM_ARRAY, 1);
        k->RegisterParam(this, "ParamFile", &paramFile_, PARAM_STRING, 1);
        // One position-memory switch for the module, a kernel-level parameter.
        std::uint32_t* existing = nullptr;
        // The first dispatcher registers the switch; later ones find it and leave it alone, so all
        // instances share one value.
        if (Failed(k->GetParam(nullptr, "DispatherMemory", &existing, PARAM_UINT32, nullptr, nullptr, 0)))
            k->RegisterParam(nullptr, "DispatherMemory", &MemoryEnable(), PARAM_UINT32, 1);
        const char* instance = nullptr;
        k->GetObjectInfo(this, nullptr, nullptr, &instance, nullptr, nullptr, nullptr, nullptr);
        // Decided once from the instance name. Properties copies the result into the page binding,
        // so Init has to run before the first page is opened.
        vx210_ = instance && IEquals(instance, "VX210");
        return kOk;
    }
    // A function-local static keeps the registered address valid after the dispatcher that
    // registered it is gone.
    static std::uint32_t& MemoryEnable() {
        static std::uint32_t enable = 0;
        return enable;
    }

    // Runs when parameters were loaded. `changed_` must be set before the refresh, because the
    // devices page asks for it to decide whether to show the stored set-up; the next unpaused
    // status poll clears it. The view unit is also set first, so the pages reload with it in
    // place. Index 0 makes that poll walk the device list from its start.
    HResult Update(const char*, void*, void*) override {
        Touch();
        changed_ = true;
        if (!unit_.empty()) RecorderK()->SetViewUnit(unit_.c_str(), 0);
        if (pages_) pages_->Refresh();
        setupIndex_ = 0;
        return kOk;
    }

    // The property pages: modeless children of `window`, each made once.
    HResult Properties(WindowHandle window, std::int32_t kind, void** page) override {
        if (!window) return kFail;
        // The binding carries raw pointers to members and lambdas holding `this`, so it is valid
        // only as long as this object. It is built on the first call and reused for every later
        // kind of page.
        if (!pages_) {
            PageBinding b;
            b.owner = this;
            b.param = param_, b.dparam = dparam_, b.region = region_, b.unit = &unit_;
            b.vx210 = vx210_;
            b.laserLookup = [this] { LaserShiftLookup(); };
            b.laserStore = [this] { LaserShiftStore(); };
            b.device = &device_, b.position = &position_, b.posUnit = &posUnit_;
            b.changed = [this] { return changed_; };
            b.read = [this](const char* motor, std::uint32_t flags, double* value, std::int32_t* index,
                            const char** unit, IQorObject** controller, std::uint32_t* status) {
                return Succeeded(Read(motor, value, flags, unit, controller, index, status));
            };
            // The page gets only the result code; the move's id is dropped, so the set-up sequence
            // does not wait for a move made from a page.
            b.move = [this](const char* motor, double value, const char* unit, std::uint32_t flags) {
                std::int32_t id = 0;
                return Move(motor, value, unit, flags, &id);
            };
            pages_ = std::make_unique<Pages>(std::move(b));
        }
        return pages_->Open(window, kind, page);
    }

    // ---- IQorRecorder ----------------------------------------------------------------------------
    HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure,
                        std::int32_t* type) override {
        // At least one size is reported: a stored 0 becomes 1.
        if (sizes) sizes[0] = static_cast<std::int32_t>(std::max<std::uint32_t>(param_[0], 1));
        if (exposure) *exposure = dparam_[0];
        // Bits 0, 1 and 8 of the caller's mode are replaced by the stored options and the rest is
        // kept: 0x1003 with options 0x20 gives 0x1020. While a low-signal repeat is running and
        // option 0x100 is set, 0x200 is added.
        if (mode) {
            // Bit 5 of the options (range off) is the single-window bit of the mode word.
            *mode = (*mode & ~0x103u) | param_[2];
            if (repeat_ && (param_[2] & 0x100)) *mode |= 0x200;
        }
        IQorRecorder* active = Active();
        HResult r = active ? active->GetAcqParam(mode, sizes, exposure, type) : kOk;
        if (Succeeded(r)) {
            // Kept after the active recorder has answered, so later tests of the options and the
            // spot's exposure use the values really handed out. A caller passing no mode resets
            // the remembered options to 0.
            options_ = mode ? *mode : 0;
            lastExposure_ = exposure ? *exposure : 0;
            if (after_) MacroSpot(3, lastExposure_);
        }
        return r;
    }
    HResult GetAcqOptions(IQorObject* detector, void* windows, std::int32_t* sizes,
                          std::int32_t* count) override {
        if (sizes) *sizes = 1;
        // The stored number is an exponent: 0 gives 1, 3 gives 8, and 7 or above gives 128.
        if (windows) static_cast<std::uint32_t*>(windows)[2] = 1u << std::min<std::uint32_t>(param_[1], 7);
        IQorRecorder* active = Active();
        return active ? active->GetAcqOptions(detector, windows, sizes, count) : kOk;
    }
    HResult GetAcqRegion(std::int32_t* mode, void** windows, std::int32_t* count, double* overlap,
                         std::int32_t* subPixel, Word w) override {
        if (mode) *mode = static_cast<std::int32_t>(param_[5]);
        // The caller receives the address of the member array, not a copy, so it sees later
        // parameter changes and must not free it.
        if (windows) *windows = region_;
        if (count) *count = 1;
        if (overlap) *overlap = param_[4];
        if (subPixel) *subPixel = static_cast<std::int32_t>(std::min<std::uint32_t>(param_[3], 5));
        IQorRecorder* active = Active();
        return active ? active->GetAcqRegion(mode, windows, count, overlap, subPixel, w) : kOk;
    }
    HResult GetAcqValue(std::int32_t index, const char* name, void* value, std::int32_t type) override {
        if (name && IEquals(name, "AutoShift") && type == PARAM_DOUBLE && value) {
            // Bit 1 of "Param"[7] selects the fixed shift in "DParam"[3]. Otherwise the table is
            // consulted first, which also refreshes "DParam"[1]; a laser without an entry leaves
            // the last shift in use.
            if (param_[7] & 2)
                *static_cast<double*>(value) = dparam_[3];
            else {
                LaserShiftLookup();
                *static_cast<double*>(value) = dparam_[1];
            }
        }
        IQorRecorder* active = Active();
        return active ? active->GetAcqValue(index, name, value, type) : kOk;
    }
    HResult Reserved12(Word a, Word b) override {
        IQorRecorder* active = Active();
        return active ? active->Reserved12(a, b) : kOk;
    }
    HResult GetStatus(std::uint32_t* state, Word* word, Word w3, const char** text) override {
        if (state) *state = 0;
        // While the set-up is running or paused, state 1 and its message are returned and the
        // active recorder is not asked at all.
        if (!SetupFinished()) {
            if (text) *text = status_.c_str();
            if (state) *state = 1;
            return kOk;
        }
        // Only step 3 defers its start to this point, after the last device has arrived. The flag
        // is cleared before the start so that a status call made from within it cannot start a
        // second process.
        if (startPending_) {
            startPending_ = false;
            StartProcess();
        }
        if (word) *word = extra_;
        IQorRecorder* active = Active();
        return active ? active->GetStatus(state, word, w3, text) : kOk;
    }
    HResult Stop() override {
        // Clearing `startPending_` cancels an acquisition still waiting for its set-up. The spot
        // record with flags 2 goes out before the recorder itself is stopped, and only if there is
        // an active recorder.
        step_ = 0;
        repeat_ = 0;
        startPending_ = false;
        after_ = true;
        IQorRecorder* active = Active();
        if (!active) return kOk;
        MacroSpot(2, 0);
        return active->Stop();
    }
    HResult Start() override {
        repeat_ = 0;
        after_ = true;
        IQorRecorder* active = Active();
        return active ? active->Start() : kOk;
    }
    HResult Prepare(std::int32_t code, void* buffer, IQorObject* recorder, Word) override {
        // These two codes are compared whole, before the mask below. After 3000 GetAcqParam stops
        // sending its flags-3 spot, which would otherwise undo this one; 3001, Start or Stop lets
        // it do so again.
        if (code == 3000 || code == 3001) {
            MacroSpot(code == 3000 ? 2 : 3, lastExposure_);
            after_ = code == 3001;
            return kOk;
        }
        // The low 16 bits name the step and bit 16 is a modifier: 0x10003 is step 3 with
        // `forceConfirm_` set.
        const std::int32_t low = code & 0xFFFF;
        switch (low) {
        case 1000: {
            BuildParamFile();
            // The caller's buffer holds a path (260 bytes): a longer name is cut, always terminated.
            if (buffer) {
                const std::size_t n = std::min<std::size_t>(paramFile_.size(), kPathBuffer - 1);
                std::memcpy(buffer, paramFile_.c_str(), n);
                static_cast<char*>(buffer)[n] = 0;
            }
            return kOk;
        }
        // Codes 5, 6 and 7 answer a paused set-up: go on, give up the rest of the list, or go back
        // one entry. A manual or failed device was already stepped over when the pause began, so 5
        // passes it and 7 tries it again. At a confirmation the index still points to the device,
        // so 5 makes the move.
        case 5:
            paused_ = false;
            return kOk;
        case 6:
            paused_ = false;
            setupIndex_ = -1;
            return kOk;
        case 7:
            paused_ = false;
            if (setupIndex_ > 0) --setupIndex_;
            return kOk;
        case 1:
            step_ = 1;
            Capture();
            return kOk;
        default:
            break;
        }
        step_ = low;
        messageSwitch_ = false;
        paused_ = false;
        // Step 8 walks the device list from the start and step 2 skips it. Other codes reaching
        // this point, except 3, keep the present index.
        if (low == 8) setupIndex_ = 0;
        if (low == 2) setupIndex_ = -1;
        // Cleared first, so a call without a recorder leaves none active and the forwarding
        // methods answer with the dispatcher's own defaults.
        activeId_ = 0;
        if (recorder)
            RecorderK()->GetObjectInfo(recorder, &activeId_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
        if (low == 3) {
            messageSwitch_ = true;
            setupIndex_ = confirmed_ = 0;
            // The memory is bypassed so that these moves really reach the motors instead of being
            // recorded. SetupFinished lifts the bypass once the list is done.
            bypass_ = true;
            forceConfirm_ = code & 0x10000;
            startPending_ = true;
            return kOk;
        }
        bypass_ = false;
        // Unlike step 3, the process starts at once; a device list still to be walked is handled
        // by its status polls.
        StartProcess();
        return kOk;
    }
    HResult Abort(IQorObject** data, const std::int32_t* indices, const std::int32_t* sizes,
                  const std::uint32_t* flags, std::int32_t count) override {
        IQorRecorder* active = Active();
        return active ? active->Abort(data, indices, sizes, flags, count) : kOk;
    }
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t* indices,
                       const std::int32_t* sizes, std::int32_t percent, std::uint32_t* status) override {
        extra_ = percent;
        IQorRecorder* active = Active();
        if (active && phase == 3 && (param_[7] & 1) && !(options_ & 0x400000) && data) {
            // "Param"[6] is the number of runs allowed, the first included. With 3, two low runs
            // are dropped and the third is passed on, with a message if step 3 set
            // `messageSwitch_`. With 1 a low run is never repeated, and with 0 the signal is not
            // even examined.
            if (++repeat_ > static_cast<std::int32_t>(param_[6])) {
                repeat_ = 0;
            } else if (ThirdLargest(data) >= dparam_[2]) {
                repeat_ = 0;
            } else if (repeat_ < static_cast<std::int32_t>(param_[6])) {
                return kOk; // dropped: the process acquires again
            } else {
                if (messageSwitch_)
                    RecorderK()->ReportError(this, 0, "Low signal intensity", nullptr, nullptr, 2);
                repeat_ = 0;
            }
        }
        return active ? active->UpdateData(phase, data, indices, sizes, percent, status) : kOk;
    }

private:
    // The id is resolved anew on each call instead of keeping a pointer, so a recorder that no
    // longer exists gives null here and not a dangling pointer.
    IQorRecorder* Active() {
        if (!activeId_) return nullptr;
        IQorObject* o = nullptr;
        std::int32_t id = activeId_;
        if (Failed(RecorderK()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr)) || !o)
            return nullptr;
        return static_cast<IQorRecorder*>(o);
    }

    // The process is given this object as its recorder, so its calls come back through the methods
    // above. If it cannot be created, nothing is started.
    void StartProcess() {
        IQorObject* process = nullptr;
        if (Failed(RecorderK()->CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr,
                                             nullptr, nullptr, nullptr)) ||
            !process)
            return;
        static_cast<IQorProcess*>(process)->Start(0, 0, this, 0, 0, 0);
    }

    // The third-largest value of all the data.
    static double ThirdLargest(IQorObject* data) {
        // `data` must be a data matrix. Blocks are read as floats until one fails or is null;
        // without values the result is 0.
        auto* m = static_cast<IQorDataMatrix*>(data);
        double top[3] = {0, 0, 0};
        bool first = true;
        for (std::int64_t b = 0;; ++b) {
            const void* p = nullptr;
            std::int32_t n = 0;
            if (Failed(m->GetBlock(b, &p, &n, ELEM_FLOAT)) || !p) break;
            const float* v = static_cast<const float*>(p);
            for (std::int32_t i = 0; i < n; ++i) {
                // Seeding from the first value rather than 0 lets wholly negative data be ranked
                // too.
                if (first) {
                    top[0] = top[1] = top[2] = v[0];
                    first = false;
                }
                // A new value enters at the bottom and is swapped upwards, keeping the three in
                // descending order. For 1, 5, 3, 4 they go 1 1 1, 5 1 1, 5 3 1, 5 4 3, and the
                // result is 3.
                if (v[i] > top[2]) {
                    top[2] = v[i];
                    if (top[2] > top[1]) std::swap(top[1], top[2]);
                    if (top[1] > top[0]) std::swap(top[0], top[1]);
                }
            }
        }
        return top[2];
    }

    // Both conditions count: the shared switch must be on and this dispatcher must not be in the
    // step 3 set-up, whose moves have to be real.
    bool MemoryInForce() const { return MemoryEnable() != 0 && !bypass_; }

    // One remembered move. `controller` and `motor` together identify the device; the pointer is
    // only compared, while calls go to the controller the kernel has just returned. `mode` tells
    // how `value` is to be read: 1 a value, 2 an index.
    struct MemoryRecord {
        IQorObject* controller;
        std::int32_t motor;
        double value;
        std::uint32_t mode;
    };

    // Position read through the memory.
    HResult Read(const char* motor, double* value, std::uint32_t flags, const char** unit = nullptr,
                 IQorObject** controllerOut = nullptr, std::int32_t* indexOut = nullptr,
                 std::uint32_t* status = nullptr, const char** text = nullptr) {
        IQorObject* controller = nullptr;
        std::int32_t index = 0;
        // The kernel is asked even when the memory is in force, because it supplies the controller
        // and index that find the record. Unit, text and status therefore still describe the motor
        // itself; only `*value` is replaced.
        HResult r = RecorderK()->GetMotorPosition(motor, value, unit, nullptr, flags, text, &controller,
                                                  &index, status, 0, nullptr);
        if (controllerOut) *controllerOut = controller;
        if (indexOut) *indexOut = index;
        if (Failed(r) || !MemoryInForce() || !value) return r;
        for (const MemoryRecord& m : memory_) {
            if (m.controller != controller || m.motor != index) continue;
            auto* c = static_cast<IQorController*>(controller);
            const std::uint32_t kind = flags & 0xF;
            *value = m.value;
            // A record made in one form may be read in the other, and the conversion goes through
            // the motor's steps: index to step to value here, value to step to index below. When
            // the forms agree the recorded number is returned as it is.
            if (m.mode == 2 && kind == 1) {
                double step = 0;
                c->IndexToStep(index, &step, static_cast<std::int32_t>(m.value));
                c->StepToValue(index, step, value);
            } else if (m.mode == 1 && kind == 2) {
                double step = 0;
                std::int32_t position = 0;
                c->ValueToStep(index, &step, m.value);
                c->StepToIndex(index, step, &position);
                *value = position;
            }
            break;
        }
        return r;
    }

    // A move through the memory: recorded instead of made while the memory is in force.
    [[nodiscard]] HResult Move(const char* motor, double value, const char* unit, std::uint32_t flags,
                               std::int32_t* moveId) {
        // The id stays 0 for a recorded move, which SetupFinished takes as nothing to wait for.
        // For a real move it is the kernel's change count read straight after the move, and is
        // later passed to GetMoveStatus.
        if (moveId) *moveId = 0;
        if (!MemoryInForce()) {
            HResult r = RecorderK()->MoveMotor(motor, value, unit, flags, 0);
            if (Succeeded(r) && moveId) {
                Word moves = 0;
                RecorderK()->GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
                *moveId = static_cast<std::int32_t>(moves);
            }
            return r;
        }
        IQorObject* controller = nullptr;
        std::int32_t index = 0;
        const char* motorUnit = nullptr;
        if (Failed(RecorderK()->GetMotorPosition(motor, nullptr, &motorUnit, nullptr, 0, nullptr, &controller,
                                                 &index, nullptr, 0, nullptr)))
            return kFail;
        // Records are kept in the motor's own unit, so a value in another unit is converted first.
        // If that fails, nothing is recorded.
        if (unit && *unit && motorUnit && !IEquals(unit, motorUnit))
            if (Failed(RecorderK()->ConvertUnit(&value, unit, 1, 1, 0, 0, motorUnit))) return kFail;
        const std::uint32_t mode = flags & 0xF;
        // A later move of the same motor overwrites its record, so there is at most one per motor.
        // Records are not erased when the switch goes off; they are just ignored until it is on
        // again.
        for (MemoryRecord& m : memory_)
            if (m.controller == controller && m.motor == index) {
                m.value = value;
                m.mode = mode;
                return kOk;
            }
        memory_.push_back({controller, index, value, mode});
        return kOk;
    }

    // Replaces the stored set-up with the present positions. The three lists are parallel, so an
    // entry is added to all of them only after the last test that can skip the motor. Without a
    // spectrometer they stay empty and the next set-up has nothing to do.
    void Capture() {
        device_.clear(), position_.clear(), posUnit_.clear();
        auto* s = Spectrometer();
        if (!s) return;
        const char* name = nullptr;
        for (std::int32_t i = 0; Succeeded(s->GetMotorName(i, &name, nullptr)); ++i) {
            if (!name) continue;
            double value = 0;
            IQorObject* controller = nullptr;
            std::int32_t index = 0;
            const char* unit = nullptr;
            // Reading through the memory means that recorded moves, not the motors' actual places,
            // are stored while the memory is in force.
            if (Failed(Read(name, &value, 1, &unit, &controller, &index)) || !controller) continue;
            std::uint32_t flags = 0;
            // Unread, the device is taken as a plain one: its move answers for itself.
            Unheeded(RecorderK(),
                     static_cast<IQorController*>(controller)
                         ->GetStep(&index, nullptr, nullptr, 1, nullptr, &flags),
                     "a device's flags for the set-up list");
            // The same two flags are tested in the set-up: bit 21 devices are passed over there
            // and 0x2 devices need the user's hand, so neither is stored as a position.
            if (flags & (1u << 21) || flags & 0x2) continue;
            device_.push_back(name);
            position_.push_back(value);
            // `position_` keeps the number the set-up compares and moves to; the converted copy
            // goes only into `posUnit_`.
            double shown = value;
            if ((flags & 0x10) && unit) RecorderK()->ConvertUnit(&shown, unit, 1, 1, 0, 0, nullptr);
            posUnit_.push_back(shown);
        }
    }

    IQorSpectrometer* Spectrometer() {
        IQorObject* o = nullptr;
        if (Failed(RecorderK()->FindObject("Spectrometer", nullptr, &o, nullptr, nullptr))) return nullptr;
        return static_cast<IQorSpectrometer*>(o);
    }

    // The set-up sequence: one device per call.
    bool SetupFinished() {
        // Stays unfinished until Prepare clears the pause, so no later device moves while the user
        // is being waited for.
        if (paused_) return false;
        changed_ = false;
        // The move begun by an earlier poll must end before the next device is touched. This also
        // holds for the last device, whose index is already past the end of the list.
        if (pendingMove_) {
            std::int32_t busy = 0;
            if (Failed(RecorderK()->GetMoveStatus(pendingMove_, &busy, nullptr, 0))) {
                // The device was not seen to arrive (the kernel has told the user why): the set-up
                // waits for the user instead of recording with it elsewhere.
                pendingMove_ = 0;
                status_ = "A device did not reach its set-up position.";
                paused_ = true;
                return false;
            }
            if (busy) return false;
        }
        // Each pass either returns or advances the index, so devices already in place are skipped
        // within one poll. The bound limits one poll only; a longer list goes on at the next.
        for (int guard = 0; guard < 1024; ++guard) {
            // The lists are separate parameters and may differ in length; entries lacking a name
            // or a position are left out.
            const std::int32_t n = static_cast<std::int32_t>(std::min(device_.size(), position_.size()));
            if (setupIndex_ < 0 || setupIndex_ >= n) {
                bypass_ = false;
                return true;
            }
            pendingMove_ = 0;
            const std::size_t i = static_cast<std::size_t>(setupIndex_);
            const std::string& name = device_[i];
            const double target = position_[i];
            double value = 0;
            IQorObject* controller = nullptr;
            std::int32_t index = 0;
            std::uint32_t queryFlags = 0;
            const char* unit = nullptr;
            const HResult read = Read(name.c_str(), &value, 1, &unit, &controller, &index, &queryFlags);
            // The comparison is exact, so a motor reporting 99.99 for a target of 100 is moved
            // again.
            if (Succeeded(read) && !(queryFlags & 0x2) && value == target) {
                ++setupIndex_;
                continue;
            }
            // Only step 3 asks the user anything. In other steps manual devices and large moves
            // get no prompt here.
            if (step_ == 3 && controller) {
                std::uint32_t flags = 0;
                // Unread, the device is taken as a plain one: its move answers for itself.
                Unheeded(RecorderK(),
                         static_cast<IQorController*>(controller)
                             ->GetStep(&index, nullptr, nullptr, 1, nullptr, &flags),
                         "a device's flags for the set-up");
                if (flags & (1u << 21)) {
                    ++setupIndex_;
                    continue;
                }
                if (flags & 0x2) {
                    status_ = Format("Manual operation for %s. Set to %g.", name, target);
                    RecorderK()->ReportError(this, 20, "%s", status_, nullptr, 2);
                    paused_ = true;
                    ++setupIndex_;
                    return false;
                }
                // No question is asked if `forceConfirm_` is set, flag bit 23 is set, the entry
                // was confirmed before, or the distance is at most 1: from 10 to 10.5 moves at
                // once, from 10 to 12 asks. `forceConfirm_` thus counts as consent given in
                // advance.
                const bool confirm = !(forceConfirm_ || (flags & (1u << 23)) || setupIndex_ < confirmed_ ||
                                       std::fabs(value - target) <= 1);
                if (confirm) {
                    double shown = target;
                    if ((flags & 0x10) && unit) RecorderK()->ConvertUnit(&shown, unit, 1, 1, 0, 0, nullptr);
                    status_ = Format("Moving %s to %g.", name, shown);
                    RecorderK()->ReportError(this, 21, "%s", status_, nullptr, 1);
                    paused_ = true;
                    // One past the present index, so that after the pause this entry passes the
                    // test above and moves. Going back with code 7 does not ask again for entries
                    // already confirmed.
                    confirmed_ = setupIndex_ + 1;
                    return false;
                }
            }
            status_ = "Move " + name;
            // Advanced before the move, so the next poll waits for this move and then takes the
            // following device.
            ++setupIndex_;
            // "Spectro" is moved only if bit 5 (0x20) of the options last handed out is set.
            // Otherwise Move is not called, no id is pending and the next poll goes on.
            if (!(IEquals(name, "Spectro") && !(options_ & 0x20)) &&
                Failed(Move(name.c_str(), target, nullptr, 1 | 0x40, &pendingMove_))) {
                // Refused (the kernel has told the user why): the set-up waits for the user.
                status_ = "A device did not reach its set-up position.";
                paused_ = true;
            }
            return false;
        }
        return false;
    }

    // The commander's "LaserAutoShift" (laser, shift pairs) and the present laser (520 when it
    // cannot be read); null without the commander or the parameter.
    std::vector<double>* LaserShifts(double* laser) {
        IQorObject* c = nullptr;
        if (Failed(
                RecorderK()->LookupObject("Commander.Acquisition", nullptr, nullptr, &c, nullptr, nullptr)) ||
            !c)
            return nullptr;
        std::vector<double>* shifts = nullptr;
        if (Failed(RecorderK()->GetParam(c, "LaserAutoShift", &shifts, PARAM_DOUBLE | PARAM_ARRAY, nullptr,
                                         nullptr, 0)) ||
            !shifts)
            return nullptr;
        *laser = 520;
        // With the memory in force this is the recorded laser, so the shift follows the laser that
        // was asked for.
        if (Failed(Read("Laser", laser, 1))) *laser = 520;
        return shifts;
    }

    void LaserShiftLookup() {
        double laser = 520;
        std::vector<double>* shifts = LaserShifts(&laser);
        if (!shifts) return;
        // Lasers are matched by exact value and a trailing number without a partner is ignored.
        // Without a match "DParam"[1] is unchanged.
        for (std::size_t i = 0; i + 1 < shifts->size(); i += 2)
            if ((*shifts)[i] == laser) dparam_[1] = (*shifts)[i + 1];
    }

    // "DParam"[1] becomes the shift of the present laser in "LaserAutoShift" (a new pair when the
    // laser has none).
    void LaserShiftStore() {
        double laser = 520;
        std::vector<double>* shifts = LaserShifts(&laser);
        if (!shifts) return;
        std::size_t i = 0;
        // With {520, 3, 633, 5} and laser 785 the search ends at i = 4, the vector grows to 6 and
        // the new pair fills slots 4 and 5. The vector belongs to the commander and is changed in
        // place.
        while (i + 1 < shifts->size() && (*shifts)[i] != laser)
            i += 2;
        if (i + 1 >= shifts->size()) {
            shifts->resize(i + 2);
            (*shifts)[i] = laser;
        }
        (*shifts)[i + 1] = dparam_[1];
    }

    // Joins one part per readable motor with underscores. The part is the kernel's text, else the
    // controller's name for the index, else the value cut to an integer, so 632.8 gives "632". An
    // unreadable motor leaves no empty part.
    void BuildParamFile() {
        static const char* kMotors[] = {"Laser", "Grating", "Filter", "Hole", "Objective"};
        std::string out;
        for (const char* motor : kMotors) {
            double value = 0;
            const char* text = nullptr;
            IQorObject* controller = nullptr;
            std::int32_t index = 0;
            if (Failed(Read(motor, &value, 1, nullptr, &controller, &index, nullptr, &text))) continue;
            std::string part = text ? text : "";
            if (part.empty() && controller) {
                double position = 0;
                RecorderK()->GetMotorPosition(motor, &position, nullptr, nullptr, 2, nullptr, nullptr,
                                              nullptr, nullptr, 0, nullptr);
                const char* indexText = nullptr;
                if (Succeeded(static_cast<IQorController*>(controller)
                                  ->IndexToString(index, static_cast<std::int32_t>(position), &indexText)) &&
                    indexText)
                    part = indexText;
            }
            if (part.empty()) part = std::to_string(static_cast<int>(value));
            if (!out.empty()) out += "_";
            out += part;
        }
        paramFile_ = out;
    }

    void MacroSpot(std::int32_t flags, double exposure) {
        // A failed search for the scan commander is remembered for the life of this object, so
        // later calls return here without another lookup.
        if (!(param_[9] & 1) || scanMissing_) return;
        IQorObject* scan = nullptr;
        if (Failed(
                RecorderK()->LookupObject("Commander.ScanXY", nullptr, nullptr, &scan, nullptr, nullptr)) ||
            !scan) {
            scanMissing_ = true;
            return;
        }
#pragma pack(push, 4)
        // Packing to 4 bytes leaves no padding, which the bytewise comparison below relies on;
        // stray padding bytes could make equal records differ.
        struct SpotRecord {
            std::int32_t size = 40;
            std::int32_t flags = 0;
            double x = 0, y = 0, exposure = 0;
            std::int32_t zero[2] = {0, 0};
        };
#pragma pack(pop)
        static_assert(sizeof(SpotRecord) == 40);
        SpotRecord r;
        r.flags = flags;
        r.x = dparam_[4], r.y = dparam_[5], r.exposure = exposure;
        // An unchanged spot is not sent twice. The first one always goes out, because its size
        // field of 40 differs from the zeroed buffer.
        if (std::memcmp(&r, lastSpot_, sizeof r) == 0) return;
        std::memcpy(lastSpot_, &r, sizeof r);
        // The record is on the stack, so its address is valid only during this call.
        static_cast<IQorCommander*>(scan)->Exec("SetSpot", 0, reinterpret_cast<Word>(&r), 0);
    }

    std::string unit_;
    // By index: 0 size count, 1 exponent for GetAcqOptions, 2 mode options, 3 sub-pixel (at most
    // 5), 4 overlap, 5 region mode, 6 allowed runs, 7 bit 0 repeat on low signal and bit 1 fixed
    // shift, 9 bit 0 macro spot.
    std::uint32_t param_[10] = {1, 0, 32, 0, 200, 208897, 1, 0, 0, 0};
    // By index: 0 exposure, 1 shift of the present laser, 2 signal threshold for repeats, 3 fixed
    // shift, 4 and 5 the spot's x and y.
    double dparam_[6] = {1, 0, 10000, 0, 10, 10};
    double region_[4] = {600, 800, 100, 1};
    std::vector<std::string> device_;
    std::vector<double> position_, posUnit_;
    std::string paramFile_;
    bool bypass_ = false;
    std::vector<MemoryRecord> memory_;
    std::int32_t activeId_ = 0;
    std::int32_t step_ = 0;
    std::int32_t repeat_ = 0;
    std::uint32_t options_ = 0;
    bool messageSwitch_ = false;
    std::uint8_t lastSpot_[40] = {};
    double lastExposure_ = 0;
    bool after_ = true;
    bool scanMissing_ = false;
    bool paused_ = false;
    bool startPending_ = false;
    bool changed_ = false;
    bool vx210_ = false;
    bool forceConfirm_ = false;
    std::string status_;
    // Next entry to set up; a negative number or one past the end means nothing is left, so a new
    // dispatcher is finished from the start.
    std::int32_t setupIndex_ = -1;
    std::int32_t confirmed_ = 0;
    std::int32_t pendingMove_ = 0;
    std::int32_t extra_ = 0;
    // Declared last and therefore destroyed first, while the members its binding points to still
    // exist.
    std::unique_ptr<Pages> pages_;
};

// Pairs the class name with its factory; another object class of this module would be a further
// row.
const sdk::CreatorEntry kObjects[] = {
    {"Recorder.Dispather", &sdk::Make<Dispatcher>},
};

} // namespace qor::recorder

// Stands outside the namespace, hence the qualified table name.
QOR_DEFINE_OBJECT_CREATOR(qor::recorder::kObjects)

QOR_MODULE_RESOURCES({
    .strings = {{1, "Recorder"}},
})
