// The configuration browser's type library ZQCONFIGBROWSERCOMPONENTLib: the interface
// IZQConfigBrowerInterface, its event interface and the identifiers of the class (link ZQSystemLib).
#pragma once

#include <qor/com/com.h>

#define QOR_TYPELIB_FILE "zq/zqconfigbrowser.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_ZQCONFIGBROWSERCOMPONENTLib = QOR_GUID("6996861C-23A5-43B3-B89A-F65CA06E4D13");
inline constexpr CLSID CLSID_ZQConfigBrowerInterface = QOR_GUID("3A457ACC-F1FB-4D7D-9AB4-EE427CE33385");
inline constexpr const char* kZQConfigBrowserProgId = "ZQConfigBrowserComponent.ZQConfigBrowerInterface.1";

const qor::com::TypeLibrary& ZQCONFIGBROWSERCOMPONENTLib_Tables();
