// The acquisition module: object creator, run-time registrations, resources and the helpers
// shared by its objects.

#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/os/clock.h"
#include "qor/os/resources.h"
#include "ui_acq.h"

namespace qor::acq {

// The one state shared by the module's objects, built on first use. Map processes coordinate
// through it: slots and lock counters keep them in step, and the map geometry passes on the
// current position and the fast-axis data.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

// Turns the kernel's status and output pointer into a plain pointer, null on failure. Callers such
// as PointPosition test for null and carry on without the object.
IQorObject* FindObj(const char* name, const char* instance, IQorObject* parent, std::int32_t* id) {
    IQorObject* o = nullptr;
    if (Failed(K()->FindObject(name, instance, &o, parent, id))) return nullptr;
    return o;
}

// The same null-on-failure form over the kernel's LookupObject, by name and instance.
IQorObject* LookupObj(const char* name, const char* instance) {
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject(name, instance, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorObject* LookupById(std::int32_t id) {
    // Id 0 stands for no object, which matches what ObjectId returns for null, so the two
    // functions can be chained without a test between them.
    if (id == 0) return nullptr;
    IQorObject* o = nullptr;
    if (Failed(K()->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr))) return nullptr;
    return o;
}

std::int32_t ObjectId(IQorObject* object) {
    // Stays 0 for a null object, or when the kernel does not fill it in.
    std::int32_t id = 0;
    if (object) K()->GetObjectInfo(object, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return id;
}

// Finds a file filter that can write. Being able to write is judged by the save text: a filter
// that reports none, or an empty one, is treated like a missing filter. On a null return, save is
// left unchanged.
IQorFileFilter* WritingFilter(const char* name, const char** save) {
    IQorObject* o = FindObj(name);
    if (!o) return nullptr;
    const char* text = nullptr;
    if (Failed(As<IQorFileFilter>(o)->GetFilterInfo(nullptr, &text, nullptr, nullptr, 0, 0, 0)) || !text ||
        !*text)
        return nullptr;
    // Passes on the filter's own pointer, not a copy, so the text must not be freed by the caller.
    if (save) *save = text;
    return As<IQorFileFilter>(o);
}

std::string ObjectName(IQorObject* object) {
    const char* name = nullptr;
    if (!object ||
        Failed(K()->GetObjectInfo(object, nullptr, &name, nullptr, nullptr, nullptr, nullptr, nullptr)))
        return {};
    // The name is copied into the string, so the result does not depend on the object's lifetime.
    // A missing name gives an empty string, which callers can compare without a null test.
    return name ? name : "";
}

std::int32_t StateWord() {
    std::int32_t v = 0;
    K()->GetStatus(STATUS_STATE, &v, nullptr, nullptr);
    return v;
}

// Reads the state word, changes the named bits and writes the whole word back, so the other bits
// survive. With 0x101 and clear 0x100 the result is 0x001. Clearing comes first: a bit named in
// both arguments ends up set.
void SetStateBits(std::int32_t set, std::int32_t clear) {
    const std::int32_t v = (StateWord() & ~clear) | set;
    K()->SetStatus(STATUS_STATE, v, 0, 0);
}

std::int32_t BusyWord() {
    std::int32_t v = 0;
    K()->GetStatus(STATUS_BUSY, &v, nullptr, nullptr);
    return v;
}

// The kernel's change count serves as the id of the latest move. It names the caller's own move
// only if it is read straight after MoveMotor, before another move is made.
std::int32_t LastMoveId() {
    Word moves = 0;
    K()->GetStatus(STATUS_CHANGE_COUNT, nullptr, &moves, nullptr);
    return static_cast<std::int32_t>(moves);
}

MoveState StateOfMove(std::int32_t id) {
    // Id 0 means there is no move to wait for, so it counts as arrived.
    if (id == 0) return MoveState::kArrived;
    std::int32_t busy = 0;
    // A status that cannot be read counts as a failed move, not as a finished one. BeforeStepHook
    // ends the map on it instead of taking a point at an uncertain position.
    if (Failed(K()->GetMoveStatus(id, &busy, nullptr, 0))) return MoveState::kFailed;
    return busy != 0 ? MoveState::kBusy : MoveState::kArrived;
}

// Returns the address of one word inside the object's own info block, so callers can write through
// it. The pointer must not outlive the object, and word has to be a valid index because it is used
// as given.
std::int32_t* InfoWord(IQorObject* object, int word) {
    InfoBlock* info = nullptr;
    if (!object || Failed(object->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr)) || !info)
        return nullptr;
    return &info->words[word];
}

std::int32_t ChangeCounter(IQorObject* data) {
    const std::int32_t* w = InfoWord(data, 0);
    // An object without an info block reads as 0, the same as data without changes.
    return w ? *w : 0;
}

void SetChangeCounter(IQorObject* data, std::int32_t value) {
    if (std::int32_t* w = InfoWord(data, 0)) *w = value;
}

// Looks for the active data in two ways: first by asking for the type directly, then by taking
// whatever object is current and checking its name. The result is null when neither gives a data
// object.
IQorObject* ActiveData() {
    IQorObject* active = nullptr;
    if (Succeeded(K()->GetActiveObject(&active, nullptr, "DataMatrix")) && active) return active;
    // Without views: the kernel's current object, when it is a data object.
    active = nullptr;
    if (Succeeded(K()->GetActiveObject(&active, nullptr, nullptr)) && active &&
        IEquals(ObjectName(active), "DataMatrix"))
        return active;
    return nullptr;
}

void FinishData(IQorObject* data) {
    // Finishing trims and refreshes without changing the values: data already saved (by the
    // auto-save trigger) stays saved.
    const std::int32_t before = ChangeCounter(data);
    Data(data)->Finish();
    Data(data)->Control(DATA_END_RUN, nullptr, nullptr);
    // Data that had no changes gets its counter set back to 0, so finishing alone does not make it
    // look unsaved. Data with changes keeps its counter and is reported to the kernel as updated.
    if (before == 0)
        SetChangeCounter(data, 0);
    else
        K()->UpdateObject(data, 0, nullptr);
}

namespace {

// The creator table takes plain functions without arguments, so the kind is fixed as a template
// argument, giving one function per kind. The non-throwing new returns null when memory runs out
// instead of sending an exception into the kernel.
template <AcqProcess::Kind kind> IQorObject* MakeProcess() {
    return new (std::nothrow) AcqProcess(kind);
}

// Ties the names that the kernel knows to the functions that build the objects. The names are keys
// used elsewhere as text: map_process.cpp casts what it finds under "Source.Sensor" to
// SensorSource, which holds because of the entry here. The spelling "Dispather" is part of the key
// too, so changing it would break lookups by that name.
const sdk::CreatorEntry kObjects[] = {
    {"Process.SpectrumAcc", &MakeProcess<AcqProcess::SpectrumAcc>},
    {"Process.SpectrumRTD", &MakeProcess<AcqProcess::SpectrumRTD>},
    {"Process.ImageRTD", &MakeProcess<AcqProcess::ImageRTD>},
    {"Process.SpImAcc", &sdk::Make<MapProcess>},
    {"Process.ControlAcc", &MakeProcess<AcqProcess::ControlAcc>},
    {"Controller.Time", &sdk::Make<TimeController>},
    {"Modificator.Time", &sdk::Make<TimeModificator>},
    {"Commander.Acquisition", &sdk::Make<AcquisitionCommander>},
    {"Trigger.Manual", &sdk::Make<ManualTrigger>},
    {"Trigger.Autofocus", &sdk::Make<AutofocusTrigger>},
    {"Trigger.CustomParam", &sdk::Make<CustomParamTrigger>},
    {"Trigger.Dispather", &sdk::Make<TriggerDispatcher>},
    {"Trigger.AutoSave", &sdk::Make<AutoSaveTrigger>},
    {"Corrector.Dispather", &sdk::Make<CorrectorDispatcher>},
    {"Corrector.Sens", &sdk::Make<SensCorrector>},
    {"Source.Accum", &sdk::Make<AccumSource>},
    {"Source.Multi", &sdk::Make<MultiSource>},
    {"Detector.PMT", &sdk::Make<PmtDetector>},
    {"Corrector.Response", &sdk::Make<ResponseCorrector>},
    {"Corrector.Dark", &sdk::Make<DarkCorrector>},
    {"Corrector.Operator", &sdk::Make<CorrectorOperator>},
    {"Source.Sensor", &sdk::Make<SensorSource>},
    {"Painter.DetectorZone", &MakeDetectorZonePainter},
};

} // namespace
} // namespace qor::acq

// Stands outside the namespace, hence the qualified table name.
QOR_DEFINE_OBJECT_CREATOR(qor::acq::kObjects)

QOR_DEFINE_INIT {
    struct Entry {
        const char* key;
        const char* value;
        std::int32_t priority;
    };
    // The trigger and corrector values repeat names from kObjects and have to stay identical to
    // them. Trigger.AutoSave is the one entry with a priority other than 0.
    static const Entry kRegistrations[] = {
        {"SpImIterator", "Time", 0},
        {"SpImIterator", "Custom", 0},
        {"SpImIterator", "Y", 0},
        {"SpImIterator", "X", 0},
        {"AcqTrigger", "Trigger.Manual", 0},
        {"AcqTrigger", "Trigger.Autofocus", 0},
        {"AcqTrigger", "Trigger.CustomParam", 0},
        {"AcqTrigger", "Trigger.AutoSave", 10},
        {"AcqCorrector", "Corrector.Sens", 0},
        {"AcqCorrector", "Corrector.Response", 0},
    };
    // The result of a single registration is not checked, so the module's start reports success
    // even if one of them was refused.
    for (const Entry& e : kRegistrations)
        kernel->AddRegistration(e.key, e.value, 0, e.priority, nullptr);
    return qor::kOk;
}

using namespace qor::os::res;
// Numbers and texts here are used together. Strings 1000 to 1005 follow the start buttons'
// commands 0 to 5, and menu items 5 to 10 carry the texts of strings 1005 to 1010. Strings 2000 to
// 2008 hold a key and a value split by a line break; 2001 has the key "SpImModificator", which
// ForModificators walks. The %s places in the messages must match the arguments they are formatted
// with, also in translations.
QOR_MODULE_RESOURCES({
    .strings =
        {
            {1, "Acquisition"},
            {6, "Custom Info"},
            {7, "Could not create folder <%s>"},
            {8, "Could not create file filter <%s>"},
            {9, "Could not use the extended range %s"},
            {10, "Please switch detector cables."},
            {11, "Could not write <%s>"},
            {12, "Could not load correction file\n<%s>"},
            {1000, "Spectrum RTD Ctrl+R"},
            {1001, "Detector image RTD"},
            {1002, "Spectrum acquisition Ctrl+A"},
            {1003, "Mapping acquisition"},
            {1004, "Mapping properties"},
            {1005, "Extended range acquisition"},
            {1006, "Custom parameters"},
            {1007, "Trigger properties"},
            {1008, "Real Time Display properties"},
            {1009, "Acquisition options"},
            {1010, "Auto save properties"},
            {2000, "Pool.Init\nController.Time"},
            {2001, "SpImModificator\nModificator.Time"},
            {2002, "AreaType.CCDImage\n2D"},
            {2003, "Area.CCDImage\nPainter.DetectorZone"},
            {2004, "ExtraData\nReflection"},
            {2005, "ExtraData\nZ"},
            {2006, "ExtraData\nPiezo"},
            {2007, "AreaType.Extra\n2D"},
            {2008, "StatusBar\nCommander.Acquisition"},
        },
    .menus = {{.id = 101,
               .name = "MAINMENU.ACQ.MENU0",
               .items = {Item(6, "Custom parameters"), Item(7, "Trigger properties"),
                         Item(8, "Real Time Display properties"), Item(9, "Acquisition options"),
                         Item(10, "Auto save properties"), Item(5, "Extended range acquisition"),
                         Item(11, "Detector"), Item(12, "Autofocus"), Item(13, "Extra images"),
                         Item(14, "Auto exposure"), Item(33, "Heat detector")}},
              {.id = 102,
               .name = "MAINMENU.SERVICE.MENU0",
               .items = {Item(32, "Save as sourse"), Item(30, "Save as response"), Separator(),
                         Item(20, "Save as dark"), Item(21, "Dark correction")}}},
    // The start buttons of the left bar: commands 0-5, each image also as the "M" variant.
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/acq_rtd.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/acq_rtd.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON1", "res/acq_image_rtd.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON1M", "res/acq_image_rtd.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON2", "res/acq_spectrum.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON2M", "res/acq_spectrum.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON3", "res/acq_mapping.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON3M", "res/acq_mapping.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON4", "res/acq_mapping_properties.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON4M", "res/acq_mapping_properties.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON5", "res/acq_extended_range.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON5M", "res/acq_extended_range.bmp"}},
})
