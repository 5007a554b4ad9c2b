// The COM class ZQConfigBrowerInterface: every member forwards to the object's one ConfigBrowser.
#pragma once

#include <functional>
#include <string>

#include <zq/zqconfigbrowser.h>

#include "zqcb/config_browser.h"

namespace zqcb {

// Registers the class in a module (the server and the tests' own modules).
void RegisterConfigBrowserClass(qor::com::ComModule& m);
// An object of the class made in the calling module (tests).
HRESULT CreateConfigBrowser(IZQConfigBrowerInterface** out);

// Shows the "Installed Components" dialog for a components file; installed by the user-interface
// library when a UI application runs. Without one DisplayCurrentConfiguration shows nothing.
using DisplayHandler = std::function<void(const std::string& componentsFile)>;
void SetDisplayHandler(DisplayHandler handler);

} // namespace zqcb
