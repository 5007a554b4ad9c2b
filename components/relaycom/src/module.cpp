// The Relaycom in-process server: one class, "Relaycom.ICommunications".
#include "communications.h"
#include "qor/os/resources.h"

static void InitRelaycomModule(qor::com::ComModule& m) {
    m.SetName("Relaycom");
    m.SetTypeLib({LIBID_RELAYCOMLib, 1, 0, "Relaycom 1.0 Type Library"});
    m.AddClass(qor::com::MakeClassEntry<CICommunications>(CLSID_ICommunications, "Relaycom.ICommunications.1",
                                                          "Relaycom.ICommunications", "ICommunications Class",
                                                          "Both", LIBID_RELAYCOMLib));
}

QOR_COM_MODULE(InitRelaycomModule)

// String 100: the component name.
QOR_MODULE_RESOURCES({
    .strings = {{100, "Relaycom"}},
})
