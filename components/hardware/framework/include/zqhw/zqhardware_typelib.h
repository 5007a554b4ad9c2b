// The controller component's type library ZQHARDWARELib: the parameter list, the controller
// interface and factory, the simple diagnostic protocol and its events, with the class ids.
// Device components include this header and link ZQHardwareTypeLib to drive controllers.
#pragma once

#include <qor/com/com.h>
#include <zq/zqsystemlib.h>

#include "relaycom/relaycom_typelib.h"

#define QOR_TYPELIB_FILE "zqhw/zqhardware.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_ZQHARDWARELib = QOR_GUID("119F396D-E617-4556-8124-5DFEB43F4FED");
inline constexpr CLSID CLSID_ZQControllerFactory = QOR_GUID("C9543148-C9B2-4010-911A-E17FD536721E");
inline constexpr CLSID CLSID_ZQControllerInterface = QOR_GUID("DBF0E445-56D5-49F8-9FDA-53AA6C55F175");
inline constexpr CLSID CLSID_ZQParameterList = QOR_GUID("D75A4F47-D882-4D11-98EF-1F32E88057A2");
inline constexpr CLSID CLSID_ZQDiagnosticEventInfo = QOR_GUID("91CFE4EB-0C58-4680-9796-B5FD1D923576");

const qor::com::TypeLibrary& ZQHARDWARELib_Tables();
