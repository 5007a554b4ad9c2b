/*
 * Loads the optional window library on first use and wraps the kernel's window placement as a
 * callback.
 */
#include "ui_hooks.h"

#include <dlfcn.h>

#include <string>

#include "qor/os/module.h"
#include "qor/sdk/object_base.h"

namespace qor::dataobject {

const DataObjectUi* LoadUi() {
    // The static runs the search once, so a failed search is remembered too.
    static const DataObjectUi* ui = []() -> const DataObjectUi* {
        // next to the module first, then the program's library folder
        const std::string folder = os::ModuleFolderFromAddress(reinterpret_cast<const void*>(&LoadUi));
        void* lib = nullptr;
        for (const std::string& path :
             {folder + "/libQorDataObjectUi.so", folder + "/../../lib/libQorDataObjectUi.so",
              std::string("libQorDataObjectUi.so")}) {
            lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (lib) break;
        }
        if (!lib) return nullptr;
        auto entry = reinterpret_cast<const DataObjectUi* (*)()>(dlsym(lib, "QorDataObjectUiEntry"));
        const DataObjectUi* table = entry ? entry() : nullptr;
        // The table's layout depends on its version, so a different version counts as no library.
        return table && table->version == kDataObjectUiVersion ? table : nullptr;
    }();
    return ui;
}

PlaceFn PlacerFor(IQorObject* owner) {
    // Holds the bare owner pointer, so owner must outlive the callback's use.
    return [owner](void* window, unsigned flags, const char* name) {
        if (IHostKernel* k = sdk::Kernel())
            k->PlaceWindow(owner, static_cast<WindowHandle>(window), flags, name);
    };
}

} // namespace qor::dataobject
