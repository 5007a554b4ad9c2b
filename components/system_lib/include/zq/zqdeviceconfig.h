// The device configuration wizard's type library ZQDEVICECONFIGLib: IZQDevConfigInterface, its
// event interface, the configuration engine's interface and the identifiers of the class (link
// ZQSystemLib).
#pragma once

#include <qor/com/com.h>

#define QOR_TYPELIB_FILE "zq/zqdeviceconfig.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_ZQDEVICECONFIGLib = QOR_GUID("87857382-1A8C-47E7-8D1D-02A6905CFD4D");
inline constexpr CLSID CLSID_ZQDevConfigInterface = QOR_GUID("A17BCDBF-B331-4361-9729-7EA1221CB03C");
inline constexpr const char* kZQDeviceConfigProgId = "ZQDeviceConfig.ZQDevConfigInterface.1";

const qor::com::TypeLibrary& ZQDEVICECONFIGLib_Tables();
