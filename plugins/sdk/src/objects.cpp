/*
 * Wraps kernel calls so that callers get a plain value instead of a result code. Each function
 * fetches Kernel() anew and starts from a neutral value (empty, null or 0), which is what comes
 * back when there is no kernel.
 */
#include "qor/sdk/objects.h"

namespace qor::sdk {

std::string KernelRootFolder() {
    std::string folder;
    if (IHostKernel* kernel = Kernel()) {
        std::int32_t mode = 0;
        const char* text = nullptr;
        kernel->GetStatus(STATUS_MODE, &mode, nullptr, &text);
        if (text) folder = text;
    }
    // Removes every trailing separator of either kind; a text of "/" alone ends up empty, like a
    // missing one.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

IQorObject* FindObj(const char* name) {
    IHostKernel* kernel = Kernel();
    IQorObject* o = nullptr;
    if (!kernel || Failed(kernel->FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

IQorObject* LookupObj(const char* name) {
    IHostKernel* kernel = Kernel();
    IQorObject* o = nullptr;
    if (!kernel || Failed(kernel->LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr))) return nullptr;
    return o;
}

std::int32_t ObjectId(IQorObject* object) {
    // The call's result is not checked: 0 stands unless the kernel writes an id.
    std::int32_t id = 0;
    if (IHostKernel* kernel = Kernel(); object && kernel)
        kernel->GetObjectInfo(object, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return id;
}

IQorObject* ObjectById(std::int32_t id) {
    IHostKernel* kernel = Kernel();
    IQorObject* o = nullptr;
    // The name is null here, so the id, passed by pointer, is the only key given.
    if (id == 0 || !kernel || Failed(kernel->LookupObject(nullptr, nullptr, &id, &o, nullptr, nullptr)))
        return nullptr;
    return o;
}

double MotorValue(const char* motor) {
    double v = 0;
    if (IHostKernel* kernel = Kernel())
        kernel->GetMotorPosition(motor, &v, nullptr, nullptr, MOVE_KIND_VALUE, nullptr, nullptr, nullptr,
                                 nullptr, 0, nullptr);
    return v;
}

} // namespace qor::sdk
