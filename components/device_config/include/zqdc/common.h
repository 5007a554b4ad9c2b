// Shared pieces of the device configuration wizard: the installation root, the warning for a
// missing support file, and the component calls with missing trailing arguments.
#pragma once

#include <string>

#include <zq/zqsystemlib.h>

namespace zqdc {

// The installation root: the text value "szTessaronRootDir" of HKLM "SOFTWARE\Vantrel"; empty
// when the key or the value is missing.
std::string InstallationRoot();
// root + "\Vantrel\Common\ZQ Components\" (the component support folder).
std::string SupportFolder(const std::string& root);

// The warning box for a missing support file: path + " not found\n" + "Please copy ...".
void WarnFileMissing(const std::string& path);
// True when a file exists at a Windows-style or native path (looked up without regard to case).
bool PathIsFile(const std::string& path);

// A message box of the wizard (caption "" = the default).
int Box(const std::string& text, unsigned style = 0, const std::string& caption = "");

// A device property with up to four values; trailing ones are missing VARIANTs.
void SetProp(IZQSystemReqd* dev, zqDeviceConfigProperty id, const VARIANT& v1);
void SetProp(IZQSystemReqd* dev, zqDeviceConfigProperty id, const VARIANT& v1, const VARIANT& v2,
             const VARIANT& v3 = CComVariant::Missing(), const VARIANT& v4 = CComVariant::Missing());
// GetDeviceConfigProperty converted: a whole number (0 when it fails) or a text ("" when it fails).
long GetPropLong(IZQSystemReqd* dev, zqDeviceConfigProperty id);
std::string GetPropText(IZQSystemReqd* dev, zqDeviceConfigProperty id);
// ReadCommSetting converted the same way.
long ReadCommLong(IZQDeviceReqd* dev, zqCommParamType which);
std::string ReadCommText(IZQDeviceReqd* dev, zqCommParamType which);
void UpdateComm(IZQDeviceReqd* dev, zqCommParamType which, const VARIANT& v);
std::string DeviceName(IZQDeviceReqd* dev);
std::string DeviceUniqueId(IZQSystemReqd* dev);
long DeviceClassOf(IZQSystemReqd* dev);
long DeviceTypeOf(IZQSystemReqd* dev);

CComVariant I4(long v);
CComVariant Str(const std::string& s);

// Controller names of the communications page (number -> text); "" for a number it lacks.
std::string ControllerName(long type);

} // namespace zqdc
