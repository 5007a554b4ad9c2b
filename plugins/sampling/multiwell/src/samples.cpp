// The plate, the map list, the set-up images and the state memos as kernel objects.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "objects.h"
#include "qor/os/archive.h"
#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/ui/message.h"

namespace qor::multiwell {

// Puts plain data classes behind the kernel's object interface: Init, Reset and Serialize of each
// wrapper work on one member (plate, list or setup). A set-up image is the ini text of the
// recorder's dispatcher, passed through a scratch file that is removed again, with the shared
// DispatherMemory parameter set on the way. Memos take the state straight from a kernel object
// found by name. GlobalPlate and FindMapList fetch the wrappers from the kernel by class name and
// give nullptr when that fails, so their callers must test the result.
int Box(const std::string& text, const std::string& caption, unsigned type) {
    return ui::PromptService::messageBox(static_cast<QWidget*>(Main() ? Main()->Window() : nullptr), text,
                                         caption, type);
}

// An answer other than IDYES counts as no.
bool AskYes(const std::string& text, const std::string& caption) {
    return Box(text, caption, ui::MB_YESNO | ui::MB_TASKMODAL) == ui::IDYES;
}

// ---- plate ----
SampleMultiWell::SampleMultiWell() {
    plate.onRedraw = [] { RedrawPlateViews(0); };
    // The callback keeps a raw this, so the plate must not raise a selection change once this
    // object is gone.
    plate.onSelectionChanged = [this] { K()->NotifyParamsChanged(this, 0, 0); };
}

HResult SampleMultiWell::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    return ar->IsStoring() ? plate.Save(*ar) : plate.Load(*ar);
}

HResult SampleMultiWell::Update(const char*, void*, void*) {
    RedrawPlateViews(0);
    return kOk;
}

HResult SampleMultiWell::Init() {
    plate.SetNameFormats("%i", "%c", "yx");
    IHostKernel* k = K();
    // Size is registered ahead of the rest because registration can replace the values in place.
    // The two values read back on the next line then shape the plate before its arrays are
    // registered.
    k->RegisterParam(this, "Size", plate.size, PARAM_INT32, 2);
    const std::int32_t columns = plate.size[0], rows = plate.size[1];
    plate.size[0] = plate.size[1] = 0; // the resize below always applies
    // A size that SetSize refuses falls back to 12 columns by 8 rows, 96 wells.
    if (plate.SetSize(columns, rows) != 0) plate.SetSize(12, 8);
    k->RegisterParam(this, "NRef", &plate.nref, PARAM_INT32, 1);
    k->RegisterParam(this, "ZRef", &plate.zref, PARAM_INT32, 1);
    k->RegisterParam(this, "WShape", &plate.shape, PARAM_INT32, 1);
    k->RegisterParam(this, "Grid", &plate.grid, PARAM_INT32, 1);
    k->RegisterParam(this, "Step", plate.step, PARAM_DOUBLE, 2);
    k->RegisterParam(this, "Ref", plate.ref, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Org", plate.org, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "WSizes", plate.wsizes, PARAM_DOUBLE, 3);
    k->RegisterParam(this, "Flag", &plate.flags, PARAM_UINT32 | PARAM_ARRAY, 1);
    k->RegisterParam(this, "Names", &plate.names, PARAM_STRING | PARAM_ARRAY, 1);
    k->RegisterParam(this, "FileName", &plate.fileName, PARAM_STRING, 1);
    k->RegisterParam(this, "SpLimits", plate.spLimits, PARAM_DOUBLE | PARAM_SHARED, 2);
    // Values read from the ini file must fit the plate.
    plate.flags.resize(static_cast<std::size_t>(plate.size[0]) * static_cast<std::size_t>(plate.size[1]), 0);
    // The label table has one column and one row more than the wells: 12 by 8 wells need 13 * 9 =
    // 117 entries.
    const std::size_t names =
        static_cast<std::size_t>(plate.size[0] + 1) * static_cast<std::size_t>(plate.size[1] + 1);
    // With a wrong length the labels would land on other wells, so the whole table is dropped. An
    // empty table is valid and stays.
    if (!plate.names.empty() && plate.names.size() != names) plate.names.clear();
    if (plate.nref < 0 || plate.nref > 3) plate.nref = 0;
    return kOk;
}

SampleMultiWell* GlobalPlate(bool create) {
    IQorObject* o = nullptr;
    if (create) {
        if (Failed(K()->FindObject("Sample.MultiWell", "MultiWell", &o, nullptr, nullptr))) return nullptr;
    } else if (Failed(K()->LookupObject("Sample.MultiWell", "MultiWell", nullptr, &o, nullptr, nullptr))) {
        return nullptr;
    }
    return static_cast<SampleMultiWell*>(o);
}

// ---- map list ----
HResult SampleMapList::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    try {
        return ar->IsStoring() ? list.Save(*ar) : list.Load(*ar);
    } catch (const os::ArchiveError&) {
        // The error can strike half-way through a read, so the list is emptied rather than left
        // with part of the points.
        list.Reset();
        return kFail;
    }
}

HResult SampleMapList::Reset() {
    list.Reset();
    return kOk;
}

HResult SampleMapList::Init() {
    list.Reset();
    return kOk;
}

SampleMapList* FindMapList(bool create) {
    IQorObject* o = nullptr;
    if (create) {
        if (Failed(K()->FindObject("Sample.MWMapList", nullptr, &o, nullptr, nullptr))) return nullptr;
    } else if (Failed(K()->LookupObject("Sample.MWMapList", nullptr, nullptr, &o, nullptr, nullptr))) {
        return nullptr;
    }
    return static_cast<SampleMapList*>(o);
}

// ---- set-up images ----
namespace {

IQorObject* SamplesDispatcher() {
    IQorObject* d = nullptr;
    if (Failed(K()->FindObject("Recorder.Dispather", "MultiWell", &d, nullptr, nullptr))) return nullptr;
    return d;
}

// A scratch ini file of its own in the kernel's private temporary folder (no other fallback).
std::string ScratchIni() {
    const char* dir = nullptr;
    // An empty path is the failure signal. Both callers stop on it before any ini text is written
    // or read.
    if (Failed(K()->GetTempFile(&dir)) || !dir || !*dir) return {};
    return os::CreateTempFile("mwacq", os::NativePath(dir));
}

void SamplesSetMemory(IQorObject* dispatcher, std::uint32_t value) {
    std::uint32_t* memory = nullptr;
    // GetParam hands out the address of the kernel's own value, so the write below changes the
    // parameter for everyone who reads it. If the lookup fails, nothing is written and the caller
    // is not told.
    if (Succeeded(K()->GetParam(nullptr, "DispatherMemory", &memory, PARAM_UINT32, nullptr, nullptr, 0)) &&
        memory)
        *memory = value;
    (void)dispatcher;
}

} // namespace

HResult CaptureSetup(AcqSetup& setup) {
    IQorObject* d = SamplesDispatcher();
    if (!d) return kFail;
    const std::string path = ScratchIni();
    if (path.empty()) return kFail;
    // The value is set before Prepare and WriteIni run and stays at 1 afterwards; RestoreSetup is
    // where it can go back to 0.
    SamplesSetMemory(d, 1);
    static_cast<IQorRecorder*>(d)->Prepare(1, nullptr, nullptr, 0);
    K()->WriteIni(d, nullptr, nullptr, 0, 0, path.c_str(), nullptr);
    std::string bytes;
    // The result is kept rather than tested at once, so the scratch file is removed on both paths.
    // On failure setup.bytes keeps its former content.
    const bool read = ReadWholeFile(path, bytes);
    qor::os::RemoveFile(path);
    if (!read) return kFail;
    setup.bytes.assign(bytes.begin(), bytes.end());
    return kOk;
}

HResult RestoreSetup(const AcqSetup& setup, int mode) {
    // An empty image means there is nothing to put back, which counts as success.
    if (setup.bytes.empty()) return kOk;
    IQorObject* d = SamplesDispatcher();
    if (!d) return kFail;
    const std::string path = ScratchIni();
    if (path.empty()) return kFail;
    // A result that tests true means the write failed. The branch clears up the file and leaves
    // before ReadIni could load a partial set-up.
    if (qor::os::WriteFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(setup.bytes.data()), setup.bytes.size()),
            {false})) {
        qor::os::RemoveFile(path);
        return kFail;
    }
    K()->ReadIni(d, nullptr, nullptr, 0, 0, path.c_str(), nullptr);
    SamplesSetMemory(d, mode == 1 ? 1 : 0);
    // Update comes after both the ini values and the memory value are in place, so the dispatcher
    // sees the two together.
    d->Update(nullptr, nullptr, nullptr);
    qor::os::RemoveFile(path);
    return kOk;
}

HResult SampleAcqSetup::Serialize(os::Archive* ar) {
    if (!ar) return kFail;
    try {
        return ar->IsStoring() ? setup.Save(*ar) : setup.Load(*ar);
    } catch (const os::ArchiveError&) {
        return kFail;
    } catch (const std::bad_alloc&) {
        // A length read from the archive can ask for more memory than there is; that is reported
        // like any other bad record.
        return kFail;
    }
}

HResult SampleAcqSetup::Reset() {
    Capture();
    return kOk;
}

HResult SampleAcqSetup::Init() {
    // The result is dropped on purpose of the flow: Init succeeds even without a dispatcher, and
    // an image that is still empty makes a later Restore do nothing.
    Capture();
    return kOk;
}

HResult SampleAcqSetup::Capture() {
    return CaptureSetup(setup);
}

HResult SampleAcqSetup::Restore(int mode) {
    return RestoreSetup(setup, mode);
}

// ---- memos (kept in memory: no scratch file) ----
HResult CaptureMemo(StateMemo& memo, const std::string& name) {
    // Cleared before the lookup, so a failed capture does not leave the state of an earlier object
    // behind.
    memo.Reset();
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name.c_str(), nullptr, &o, nullptr, nullptr)) || !o) return kFail;
    return memo.Capture(name, o);
}

HResult RestoreMemo(const StateMemo& memo, std::string& name) {
    // The name is an output as well as the search key: the caller has it even when the lookup or
    // the restore below fails.
    if (Failed(memo.GetName(name))) return kFail;
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name.c_str(), nullptr, &o, nullptr, nullptr)) || !o) return kFail;
    return memo.RestoreInto(o);
}

} // namespace qor::multiwell
