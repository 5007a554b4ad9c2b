// The COM class ZQDevConfigInterface: every member forwards to the object's configurator.
#pragma once

#include <zq/zqdeviceconfig.h>

#include "zqdc/configurator.h"

namespace zqdc {

// Registers the class in a module (the server and the tests' own modules).
void RegisterDevConfigClass(qor::com::ComModule& m);
// An object of the class made in the calling module (tests).
HRESULT CreateDevConfig(IZQDevConfigInterface** out);

// The window layer the wizard runs on. Without one installed, QA and LoadFromDisk use the
// library's own (ZQDeviceConfigUi.so beside the server) when the process runs the widget toolkit,
// and otherwise answer E_FAIL with error information.
void SetWizardUi(WizardUi* ui);

} // namespace zqdc
