#include "options.h"

#include "autofocus.h"

namespace qor::autofocus {

os::res::DialogTemplate OptionsTemplate() {
    os::res::DialogTemplate t;
    t.id = 19023;
    return t;
}
AutofocusOptions* CreateOptions(AutofocusController*, WindowHandle, bool) {
    return nullptr;
}
void ShowOptions(AutofocusOptions*) {}
void DestroyOptions(AutofocusOptions*) {}
int RunOptionsModal(AutofocusController*) {
    return 2;
}

} // namespace qor::autofocus
