// The configuration and setup dialogs of the device components. The components hold no windows:
// a program with a window system installs a handler per component (the component's class name,
// "CZQMCD", "CMonochromator") once, and the component's Configure and Setup call it. Without a
// handler they answer E_NOTIMPL with error information. The table lives in this shared library,
// so a handler installed by the program reaches the component modules it loads.
#pragma once

#include <functional>
#include <string>

#include "zq/zqsystemlib.h"

namespace zq {

// kCalibrate: the operator confirms or enters the present position of a device that cannot find
// it by itself (a monochromator without automatic calibration), after its initialisation.
enum class DeviceDialog { kConfigure, kSetup, kCalibrate };

// What a dialog works on. `core()` gives the component's device object as it is now (its type is
// known to the handler installed for that component), null when the object holds none: members
// such as Uninitialize, put_Uniqueid and an emulating Initialize replace or drop it while a
// dialog is open, so a dialog asks again after every call of the COM object instead of keeping it.
struct DeviceDialogContext {
    std::function<void*()> core;
    IUnknown* object = nullptr; // the COM object (not counted: it outlives the call)
    // kCalibrate: the units' name and the value first shown (-99999: none) in; the value entered
    // out. The handler answers S_OK with the value, S_FALSE when the operator cancelled.
    std::string units;
    double shown = 0;
    double* entered = nullptr;
};

// Runs one dialog of a device on the calling thread (the device's owner); the answer is the
// member's result.
using DeviceDialogHandler = std::function<HRESULT(DeviceDialog which, const DeviceDialogContext& context)>;

// Installs (or, with an empty handler, removes) the handler of a component; returns the old one.
DeviceDialogHandler SetDeviceDialogHandler(const std::string& component, DeviceDialogHandler handler);
// The installed handler of a component; empty when none.
DeviceDialogHandler GetDeviceDialogHandler(const std::string& component);

} // namespace zq
