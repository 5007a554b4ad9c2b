#pragma once
// The object base every plug-in module carries: the module-global kernel pointer, the
// default behaviour of every interface slot, the default kind bases and the creator table.
//
//   class MyCommander : public qor::sdk::CommanderBase { ... override what you need ... };
//   class MyController : public qor::sdk::ObjectBase<qor::IQorController> { ... all kind slots ... };
//
//   static const qor::sdk::CreatorEntry kObjects[] = {
//       {"Commander.Mine", &qor::sdk::Make<MyCommander>},
//       {"Controller.Mine", &qor::sdk::Make<MyController>},
//   };
//   QOR_DEFINE_OBJECT_CREATOR(kObjects)
//   QOR_DEFINE_INIT { /* AddRegistration(...) calls; `kernel` is the host */ return 0; }

#include <cstddef>
#include <new>
#include <span>
#include <string>

#include "qor/qor.h"

#define QOR_EXPORT extern "C" __attribute__((visibility("default")))
// The object base is compiled into every module: its functions stay inside the module, so
// each module keeps its own kernel pointer and module instance.
#define QOR_SDK_LOCAL __attribute__((visibility("hidden")))

namespace qor::sdk {

// ---- module global ----------------------------------------------------------------------
// The kernel pointer of this module: set by QorInit and by every QorObjectCreator call.
QOR_SDK_LOCAL IHostKernel* Kernel();
QOR_SDK_LOCAL void SetKernel(IHostKernel* kernel);
// The instance (module record) of the module this code is linked into; found once from an
// address inside the module. The module's resources are looked up with it.
QOR_SDK_LOCAL ModuleInstance ThisModule();

// A string of this module's string table, at most maxChars characters; "" when missing.
QOR_SDK_LOCAL std::string ModuleString(std::uint32_t id, std::size_t maxChars = 519);
// The text translated for a section (an object or module name) through the kernel
// (GetStatus STATUS_TRANSLATE_STRING); the text itself when no translation exists.
QOR_SDK_LOCAL std::string Translate(const char* text, const char* section);

// ---- object base ------------------------------------------------------------------------
// IQorObject slots with the shared defaults, on top of a kind interface. The kind's own
// slots stay pure (sources, correctors, detectors, painters, controllers, modificators and
// the other kinds implement all of them).
template <class Kind> class ObjectBase : public Kind {
public:
    using Kind::Init; // a kind's own Init overloads stay callable beside the plain one
    ObjectBase() = default;
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    HResult Release() override {
        delete this;
        return kOk;
    }
    HResult Serialize(os::Archive*) override { return kOk; }
    HResult Reset() override { return kOk; }
    HResult Terminate() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult Update(const char*, void*, void*) override { return kOk; }
    HResult QueryInfo(InfoBlock** info, ModuleInstance* module, std::int32_t* word4, std::int32_t* word5,
                      std::int32_t* word6) override {
        if (info) *info = &info_;
        if (module) {
            *module = ThisModule();
            if (word4) *word4 = info_.words[4];
            if (word5) *word5 = info_.words[5];
            if (word6) *word6 = info_.words[6];
        }
        return kOk;
    }
    HResult Init() override { return kOk; }

    InfoBlock& Info() { return info_; }
    // Marks the object changed (info word 0, the change counter).
    void Touch() { ++info_.words[0]; }

protected:
    InfoBlock info_{};
};

// An object of no particular kind (only the IQorObject slots).
class PlainObject : public ObjectBase<IQorSample> {};
using SampleBase = ObjectBase<IQorSample>;

// Commander defaults: slots 8-12, 14, 15 return 0; CreateWidget and GetTreatment E_FAIL;
// Exec E_NOTIMPL.
class CommanderBase : public ObjectBase<IQorCommander> {
public:
    HResult Notify(IQorObject*, std::int32_t, Word) override { return kOk; }
    HResult ApplyTreatment(void*, std::int32_t, Word, Word, Word, IQorObject*, std::int32_t) override {
        return kOk;
    }
    HResult GetTreatmentText(Word, Word, Word, Word, Word, const char**, const char**) override {
        return kOk;
    }
    HResult EndTreatment(Word) override { return kOk; }
    HResult GetItem(std::int32_t, const char*, const char**, const char**, Word, BitmapHandle*) override {
        return kOk;
    }
    HResult CreateWidget(std::int32_t, const char*, WindowHandle, WindowHandle*) override { return kFail; }
    HResult OnCommand(std::int32_t, const char**) override { return kOk; }
    HResult OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t*) override { return kOk; }
    HResult GetTreatment(const char*, std::int32_t*, IQorObject*) override { return kFail; }
    HResult Exec(const char*, Word, Word, Word) override { return kNotImpl; }
};

// Trigger defaults: slots 8-11 return 0.
class TriggerBase : public ObjectBase<IQorTrigger> {
public:
    HResult Start(IQorObject*, std::uint32_t, std::int32_t*, void*, std::int32_t, double*, std::int32_t*,
                  std::int32_t, IQorObject*, void*) override {
        return kOk;
    }
    HResult Stop(Word) override { return kOk; }
    HResult Go(IQorObject*, std::int32_t, std::uint32_t, const std::int32_t*, const std::uint32_t*,
               const std::int32_t*, std::int32_t, double*, IQorObject*, IQorObject*) override {
        return kOk;
    }
    HResult GetStatus(IQorObject*, std::int32_t*, std::int32_t*) override { return kOk; }
};

// Process defaults: slots 8-11 return 0; GetState writes 0.
class ProcessBase : public ObjectBase<IQorProcess> {
public:
    HResult Start(Word, Word, IQorObject*, Word, Word, Word) override { return kOk; }
    HResult Step(Word, std::int32_t*, std::int32_t*, Word, std::int32_t*) override { return kOk; }
    HResult GetState(std::uint32_t* flags) override {
        if (flags) *flags = 0;
        return kOk;
    }
    HResult Stop() override { return kOk; }
};

// ---- creator table ----------------------------------------------------------------------
struct CreatorEntry {
    const char* name;      // the object name, compared as a whole without regard to case
    IQorObject* (*make)(); // allocates the object; null on allocation failure
};

template <class T> IQorObject* Make() {
    return new (std::nothrow) T();
}

// The body of QorObjectCreator: stores the kernel, compares the name with each entry in
// order; on a match stores the new object (null when allocation failed) and returns 0;
// E_FAIL when the module makes no such name.
QOR_SDK_LOCAL HResult CreateFromTable(std::span<const CreatorEntry> table, IQorObject** out, const char* name,
                                      IHostKernel* kernel);

} // namespace qor::sdk

// Defines the QorObjectCreator export over a table of CreatorEntry.
#define QOR_DEFINE_OBJECT_CREATOR(table)                                                                     \
    QOR_EXPORT qor::HResult QorObjectCreator(qor::IQorObject** out, const char* name,                        \
                                             qor::IHostKernel* kernel) {                                     \
        return ::qor::sdk::CreateFromTable(table, out, name, kernel);                                        \
    }

// Defines the QorInit export; the body follows in braces and sees `kernel`. The kernel
// pointer is stored in the module global before the body runs.
#define QOR_DEFINE_INIT                                                                                      \
    static qor::HResult QorInitBody(qor::IHostKernel* kernel);                                               \
    QOR_EXPORT qor::HResult QorInit(qor::IHostKernel* kernel) {                                              \
        ::qor::sdk::SetKernel(kernel);                                                                       \
        return QorInitBody(kernel);                                                                          \
    }                                                                                                        \
    static qor::HResult QorInitBody([[maybe_unused]] qor::IHostKernel* kernel)

// Defines the QorCheck export; the body returns negative to refuse the module.
#define QOR_DEFINE_CHECK                                                                                     \
    static qor::HResult QorCheckBody(qor::IHostKernel* kernel);                                              \
    QOR_EXPORT qor::HResult QorCheck(qor::IHostKernel* kernel) {                                             \
        ::qor::sdk::SetKernel(kernel);                                                                       \
        return QorCheckBody(kernel);                                                                         \
    }                                                                                                        \
    static qor::HResult QorCheckBody([[maybe_unused]] qor::IHostKernel* kernel)
