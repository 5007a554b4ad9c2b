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
inline constexpr const char* kQorActiveXPropPageProgId = "QORACTIVEX.QorActiveXPropPage.1";

const qor::com::TypeLibrary& QORACTIVEXLib_Tables();

// The control's window for a program that embeds the control in its own window (in process, on
// the window thread): a QWidget as a void*. Stands in for in-place activation.
struct IQorControlWindow : IUnknown {
    static constexpr IID uuid = QOR_GUID("6E1B3C2A-9D4F-4E5B-8A71-2C3D4E5F6A7B");
    virtual HRESULT GetWindow(void** widget) = 0;
};
