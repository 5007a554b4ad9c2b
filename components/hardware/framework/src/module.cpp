// The ZQHardware in-process server: the controller factory (one per process), the controller
// interface, the parameter list and the diagnostic event information. Controller classes of the
// other ZQHardware folders join through the controller class table (controller_registry.h).
#include "qor/os/resources.h"
#include "zqhw/com_objects.h"
#include "zqhw/controller_interface.h"
#include "zqhw/preflight.h"
#include "zqhw/test_reporter.h"

static void InitZQHardwareModule(qor::com::ComModule& m) {
    m.SetName("ZQHardware");
    m.SetTypeLib({LIBID_ZQHARDWARELib, 1, 0, "ZQHardware 1.0 Type Library"});
    zqhw::AddHardwareClasses(m);
    // Every connection of this server runs the pre-flight checks of its link.
    zqhw::InstallPreFlightChecks();
}

QOR_COM_MODULE(InitZQHardwareModule)

// String 100: the component name; dialog 201: "Operator Input"; 202 to 204: the pre-flight and
// head board dialogs.
QOR_MODULE_RESOURCES({
    .strings = {{100, "ZQHardware"}},
    .dialogs = {zqhw::OperatorInputTemplate(), zqhw::FirmwareFileTemplate(), zqhw::UsbDeviceSelectTemplate(),
                zqhw::HeadBoardTemplate()},
})
