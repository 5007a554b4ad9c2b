/*
 * Supplies do-nothing answers for the kernel's object slots and builds two heap objects on them,
 * one holding acquisition settings and one holding a formula with its second operand. The settings
 * are public fields, so the control can write them directly while the kernel reads through the
 * virtual slots. The formula object instead registers its fields with the kernel by address. Each
 * object lives until its Release, which deletes it, so pointers handed out before that end with
 * it.
 */
#pragma once
// The kernel objects the control creates itself: "Recorder.ActiveX" (the script's acquisition
// settings and the data's arrival) and "Supporter.ActiveXMath" (formula and second operand of
// the formula treatment).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qor/qor.h"
#include "qor/services/spectrometer.h"

namespace qor::automation {

// IQorObject slots of the control's objects: nothing to do; Release frees the object.
template <class Kind> class ControlObject : public Kind {
public:
    // The object must come from new, and the caller may not touch it again after this call, not
    // even through a pointer from QueryInfo.
    HResult Release() override {
        delete this;
        return kOk;
    }
    HResult Serialize(os::Archive*) override { return kOk; }
    HResult Reset() override { return kOk; }
    HResult Terminate() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult Update(const char*, void*, void*) override { return kOk; }
    HResult QueryInfo(InfoBlock** info, ModuleInstance*, std::int32_t*, std::int32_t*,
                      std::int32_t*) override {
        // The caller gets a pointer into this object, not a copy, so it is valid only until
        // Release. The three integer outputs are left unwritten.
        if (info) *info = &info_;
        return kOk;
    }
    HResult Init() override { return kOk; }

private:
    InfoBlock info_;
};

class ActiveXRecorder : public ControlObject<IQorRecorder> {
public:
    explicit ActiveXRecorder(IHostKernel* k);
    HResult GetAcqParam(std::uint32_t* flags, std::int32_t* sizes, double* exposure, std::int32_t*) override;
    HResult GetAcqOptions(IQorObject*, void*, std::int32_t*, std::int32_t*) override { return kOk; }
    HResult GetAcqRegion(std::int32_t*, void**, std::int32_t*, double*, std::int32_t*, Word) override {
        return kOk;
    }
    HResult GetAcqValue(std::int32_t, const char*, void*, std::int32_t) override { return kFail; }
    HResult Reserved12(Word, Word) override { return kOk; }
    HResult GetStatus(std::uint32_t* status, Word*, Word, const char**) override;
    HResult Stop() override;
    HResult Start() override;
    HResult Prepare(std::int32_t, void*, IQorObject*, Word) override { return kOk; }
    HResult Abort(IQorObject**, const std::int32_t*, const std::int32_t*, const std::uint32_t*,
                  std::int32_t) override;
    HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t*, const std::int32_t*,
                       std::int32_t, std::uint32_t*) override;

    double integrationTime = 0;
    std::uint32_t accumulationNumber = 1, mode = 0, autoScanning = 0, show = 0, rtd = 0, spikeFilter = 0;
    double from = 0, to = 0, pmtStep = 0;
    std::uint32_t zone[6] = {};
    double scriptAutoExpo[4] = {};
    std::uint32_t autoExpoChanged = 0;
    // The acquisition id of the control whose Acq started the run (none before any Acq).
    std::shared_ptr<std::atomic<std::int32_t>> acqId;
    // Does nothing until an Acq has set the pointer. The counter is shared, so whichever holder
    // goes last frees it, and the atomic allows a write from another thread.
    void SetAcqId(std::int32_t id) {
        if (acqId) *acqId = id;
    }

private:
    double* CommanderAutoExpo();
    void EndSwap();
    IHostKernel* k_;
    bool running_ = false, swapped_ = false;
    double saved_[4] = {};
};

class MathSupporter : public ControlObject<IQorSupporter> {
public:
    // Member initializers run before this body, so the kernel finds "x*y" and 0 in place when it
    // gets the addresses. The object must not move afterwards.
    explicit MathSupporter(IHostKernel* k) {
        k->RegisterParam(this, "MathFunc", &mathFunc, PARAM_STRING | PARAM_CONFIG_INI, 1);
        k->RegisterParam(this, "SecondDataID", &secondDataId, PARAM_UINT32 | PARAM_CONFIG_INI, 1);
    }
    HResult Slot8(Word, Word, Word, Word) override { return kOk; }
    HResult Slot9(Word, Word) override { return kOk; }
    HResult Slot10(Word, Word) override { return kOk; }
    HResult Slot11(Word, Word) override { return kOk; }
    HResult Slot12(Word, Word) override { return kOk; }
    HResult Slot13(Word, Word, Word, Word, Word, Word, Word) override { return kOk; }
    HResult Slot14(Word, Word, Word, Word) override { return kOk; }
    // GetValue(name, out, type, count): "Func" into a std::string, "SecondData" into an int32.
    HResult Slot15(Word name, Word out, Word, Word) override {
        const char* n = reinterpret_cast<const char*>(name);
        // A null name or target still answers kOk, as does an unknown name, which leaves the
        // target unwritten.
        if (!n || !out) return kOk;
        // This is an assignment, so out has to point to a std::string that is already constructed,
        // not to raw memory.
        if (std::string(n) == "Func") *reinterpret_cast<std::string*>(out) = mathFunc;
        if (std::string(n) == "SecondData")
            *reinterpret_cast<std::int32_t*>(out) = static_cast<std::int32_t>(secondDataId);
        return kOk;
    }
    HResult Slot16(Word) override { return kOk; }

    std::string mathFunc = "x*y";
    std::uint32_t secondDataId = 0;
};

} // namespace qor::automation
