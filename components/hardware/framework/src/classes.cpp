// The class table of the ZQHardware server.
#include "qor/com/module.h"
#include "zqhw/com_objects.h"
#include "zqhw/controller_interface.h"

namespace zqhw {

// Registers the four classes that COM can create from this server. The names must agree with their
// users: GetControllerInterface creates its object by the name without the ".1" suffix, and the
// CZQControllerBase constructor creates its lists and event information by class id.
void AddHardwareClasses(qor::com::ComModule& m) {
    using qor::com::MakeClassEntry;
    m.AddClass(MakeClassEntry<CZQControllerFactory, true>(
        CLSID_ZQControllerFactory, "ZQHardware.ZQControllerFactory.1", "ZQHardware.ZQControllerFactory",
        "ZQControllerFactory Class", "Both", LIBID_ZQHARDWARELib));
    m.AddClass(MakeClassEntry<CZQControllerInterface>(
        CLSID_ZQControllerInterface, "ZQHardware.ZQControllerInterface.1", "ZQHardware.ZQControllerInterface",
        "ZQControllerInterface Class", "Both", LIBID_ZQHARDWARELib));
    // "Both" lets single-threaded and multithreaded apartments call the object directly, which is
    // why the list guards its state with its own lock.
    m.AddClass(MakeClassEntry<CZQParameterList>(CLSID_ZQParameterList, "ZQHardware.ZQParameterList.1",
                                                "ZQHardware.ZQParameterList", "ZQParameterList Class", "Both",
                                                LIBID_ZQHARDWARELib));
    m.AddClass(MakeClassEntry<CZQDiagnosticEventInfo>(
        CLSID_ZQDiagnosticEventInfo, "ZQHardware.ZQDiagnosticEventInfo.1", "ZQHardware.ZQDiagnosticEventInfo",
        "ZQDiagnosticEventInfo Class", "Both", LIBID_ZQHARDWARELib));
}

} // namespace zqhw
