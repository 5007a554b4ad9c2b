#pragma once
// QORACTIVEXLib: the automation control's type library (interfaces from qoractivex.def) and its
// identifiers.
#include <qor/com/com.h>
#define QOR_TYPELIB_FILE "qor/automation/qoractivex.def"
#include <qor/com/typelib_declare.h>

inline constexpr GUID LIBID_QORACTIVEXLib = QOR_GUID("755999B0-59C4-479B-9DDE-8BC406DAC3BC");
inline constexpr GUID CLSID_QorActiveX = QOR_GUID("58D4105F-43C9-4474-90C6-6CF1F191BCA2");
inline constexpr GUID CLSID_QorActiveXPropPage = QOR_GUID("BB78AC58-6B44-4DAD-A7B4-99FEE49B1EB2");
inline constexpr const char* kQorActiveXProgId = "QORACTIVEX.QorActiveXCtrl.1";

const qor::com::TypeLibrary& QORACTIVEXLib_Tables();
