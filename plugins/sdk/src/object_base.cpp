/*
 * Holds the kernel pointer the module's other code reads through Kernel(), and answers object
 * creation from a table. Kernel() gives null until SetKernel has run, directly or through
 * CreateFromTable. Module strings need no kernel, since they are found through ThisModule;
 * Translate without one returns its input text.
 */
#include "qor/sdk/object_base.h"

#include "qor/os/module.h"
#include "qor/os/resources.h"

namespace qor::sdk {

namespace {
// One per module: this file is compiled into a static library that each module links.
IHostKernel* g_kernel = nullptr;
const int g_anchor = 0;

bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    // Both texts must end together: "Abc" against "abcd" leaves the loop at 'd' and does not
    // match.
    return *a == *b;
}
} // namespace

IHostKernel* Kernel() {
    return g_kernel;
}
void SetKernel(IHostKernel* kernel) {
    g_kernel = kernel;
}

ModuleInstance ThisModule() {
    static ModuleInstance module = os::ModuleFromAddress(&g_anchor);
    return module;
}

std::string ModuleString(std::uint32_t id, std::size_t maxChars) {
    return os::FindString(ThisModule(), id, maxChars).value_or(std::string());
}

std::string Translate(const char* text, const char* section) {
    if (!text) return {};
    const char* translated = text;
    if (g_kernel) {
        // The pointer argument is the text pointer itself; the kernel replaces it.
        const char* sectionText = section;
        g_kernel->GetStatus(STATUS_TRANSLATE_STRING, nullptr, reinterpret_cast<Word*>(&translated),
                            &sectionText);
    }
    // The result is a copy, so it does not depend on how long the kernel keeps its text.
    return translated ? std::string(translated) : std::string(text);
}

HResult CreateFromTable(std::span<const CreatorEntry> table, IQorObject** out, const char* name,
                        IHostKernel* kernel) {
    // Stored before any make() runs, so an object's constructor can already use Kernel().
    SetKernel(kernel);
    if (!name) return kFail;
    for (const CreatorEntry& entry : table) {
        if (SameName(entry.name, name)) {
            IQorObject* object = entry.make ? entry.make() : nullptr;
            // Without an out pointer nobody would own the new object, so it is released here.
            if (out)
                *out = object;
            else if (object)
                object->Release();
            return kOk;
        }
    }
    return kFail;
}

} // namespace qor::sdk
