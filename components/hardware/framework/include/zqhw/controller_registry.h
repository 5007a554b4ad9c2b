// The class table of the controller factory: which controller class the controller interface
// builds for an identification reply, a controller type, a USB product id or a lock-in maker.
// Each controller folder of ZQHardware adds its classes once, when the module loads:
//
//   ZQHW_REGISTER_CONTROLLERS(ccd) {
//     zqhw::AddControllerClass({zqhw::ControllerKey::kLegacyModel, 1, "CZQCCDQ52Ctrlr",
//         [](const zqhw::ControllerArgs& a) { return new CZQCCDQ52Ctrlr(a.comm); }});
//   }
#pragma once

#include <functional>
#include <string>
#include <vector>

class CZQControllerBase;
class CZQControllerComm;

namespace zqhw {

enum class ControllerKey {
    kLegacyModel,       // model number of the identification reply (1 Q52 ... 8 infrared Q52)
    kControllerType,    // zq_pid_controller_type on serial, GPIB and IP links (4, 8, 9)
    kUsbControllerType, // zq_pid_controller_type on USB links (2, 3, 5, 14, 16)
    kUsbProduct,        // USB product id on USB links (5, 6, 7, 8, 256, 257, 505, 506)
    kLockinManufacturer // zq_pid_device_manufacturer_id for controller type 6, tried in order
};

struct ControllerArgs {
    const CZQControllerComm* comm = nullptr; // the interface's communications object (copy it)
    long commType = 0;                       // zqCommType of the link
    long controllerTypeParam = 0;            // zq_pid_controller_type as given
};

struct ControllerClass {
    ControllerKey key;
    long value;
    std::string name;
    std::function<CZQControllerBase*(const ControllerArgs&)> make;
    // The object must answer IsHardwarePresent(); when it does not, `absentTrace` (one "%s"
    // for `traceFunction`) is traced and the object deleted.
    bool presenceTest = false;
    std::string absentTrace;
    std::string traceFunction;
    // Extra steps after creation: SetLinkSpec(link description); the in list's device name
    // added to the controller's own in list.
    bool setLinkSpec = false;
    bool passDeviceName = false;
};

// Appends a class (classes of one key are tried in the order added).
void AddControllerClass(ControllerClass c);
// Removes the classes of a key and value (tests).
void RemoveControllerClasses(ControllerKey key, long value);
// The classes of a key and value, in order.
std::vector<ControllerClass> FindControllerClasses(ControllerKey key, long value);
// Every class of the table, in the order added (the conformance suite's list of classes).
std::vector<ControllerClass> AllControllerClasses();

struct ControllerRegistrar {
    explicit ControllerRegistrar(void (*fn)()) { fn(); }
};

} // namespace zqhw

#define ZQHW_REGISTER_CONTROLLERS(tag)                                                                       \
    static void zqhw_register_##tag();                                                                       \
    static ::zqhw::ControllerRegistrar zqhw_registrar_##tag(&zqhw_register_##tag);                           \
    static void zqhw_register_##tag()
