// The component type library ZQSYSTEMLIBLib: the interfaces, enumerations and IIDs every hardware
// component compiles against, with their dispatch tables (link ZQSystemLib).
#pragma once

#include <qor/com/com.h>

#define QOR_TYPELIB_FILE "zq/zqsystemlib.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_ZQSYSTEMLIBLib = QOR_GUID("638F5A15-35A6-4F7D-B8ED-B48A4CD4C619");
inline constexpr CLSID CLSID_ZQSimpleDevice = QOR_GUID("5C50E1E4-F2CA-41E9-85E9-81639241515A");

// The link of a device (no member of the library takes it).
struct zqCommParams {
    zqCommType commType;
    int32_t portNum;
    LONG bRate;
    int32_t databits;
    int32_t parityBits;
    int32_t stopBits;
    VARIANT deviceName;
};

// Every interface table and enumeration of the library (for tests, scripts and tools).
const qor::com::TypeLibrary& ZQSYSTEMLIBLib_Tables();
// Registers the library itself (TypeLib\{LIBID}\1.0) for the module at modulePath.
HRESULT ZQRegisterSystemTypeLib(const std::string& modulePath);
