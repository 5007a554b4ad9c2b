#pragma once
// IQorObject: slots 0 to 7 of every plug-in object.
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.

#include "qor/types.h"

namespace qor {

class IQorObject {
public:
    // 0: deletes the object through its virtual destructor; the caller must not touch it after.
    virtual HResult Release() = 0;
    // 1: writes or reads the object's own state (documents, undo entries, snapshots, duplicates).
    virtual HResult Serialize(os::Archive* archive) = 0;
    // 2: empties the object before a stored state is loaded into it.
    virtual HResult Reset() = 0;
    // 3: called on every object when the host ends, before any object is released.
    virtual HResult Terminate() = 0;
    // 4: property dialog (mode 0); an area gets (view window, 0x100, &child window).
    virtual HResult Properties(WindowHandle parent, std::int32_t mode, void** out) = 0;
    // 5: a named parameter changed (name, its storage), or (0, 0, hint) the whole object.
    virtual HResult Update(const char* name, void* value, void* hint) = 0;
    // 6: the info block's address; when `module` is given also the module instance and words 4-6.
    virtual HResult QueryInfo(InfoBlock** info, ModuleInstance* module, std::int32_t* word4,
                              std::int32_t* word5, std::int32_t* word6) = 0;
    // 7: after creation and the creation-time parameter assignments; negative = destroy.
    virtual HResult Init() = 0;

protected:
    // Objects are deleted through Release(); each kind interface ends with the virtual
    // destructor.
    ~IQorObject() = default;
};

} // namespace qor
