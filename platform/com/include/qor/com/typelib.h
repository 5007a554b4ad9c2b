// Type libraries written once as a declaration file, from which the C++ interfaces, the
// enumerations and the dispatch tables all come.
//
// A declaration file (e.g. "zqsystemlib.def") holds only these macros, in library order:
//
//   QOR_ENUM(zqUnitsType)
//     QOR_ENUM_VALUE(zqUnitsType, zqWavelengthUnits, 0)
//   QOR_ENUM_END(zqUnitsType)
//
//   QOR_INTERFACE(IZQAxis, IDispatch, "75F30081-BED4-4B0A-AB8B-5D3DFEC775D2")
//     QOR_PROPGET(IZQAxis, 1, Count, (retval_(LONG, pVal)))
//     QOR_PROPPUT(IZQAxis, 1, Count, (in_(LONG, newVal)))
//     QOR_METHOD(IZQAxis, 2, SetValue, (in_(LONG, index), in_(double, value)))
//   QOR_INTERFACE_END(IZQAxis)
//
//   QOR_DISPINTERFACE(_IZQDeviceReqdEvents, "A2C81A78-CA13-4A39-8FCB-CD51BD4E9376")
//     QOR_EVENT(_IZQDeviceReqdEvents, 1, Initialize, (in_(LONG, status), in_(IZQEventInfo*, eventInfo)))
//   QOR_DISPINTERFACE_END(_IZQDeviceReqdEvents)
//
// Members appear in vtable order (a put listed before its get takes the earlier slot). A derived
// interface names its base instead of IDispatch and lists only its own members. Parameters:
//   in_(T, name)      [in] T                      opt_(T, name)     [in, optional] T
//   out_(T, name)     [out] T*                    optout_(T, name)  [out, optional] T*
//   inout_(T, name)   [in, out] T*                retval_(T, name)  [out, retval] T*
//   inptr_(T, name)   [in] T* (an array or a value passed by address)
// T is the value type: LONG, int, SHORT, VARIANT_BOOL, double, float, BYTE, BSTR, VARIANT,
// HRESULT, DATE, an enumeration of the library, or an interface pointer (IZQAxis*).
// Methods are named as declared, properties get_Name / put_Name / putref_Name. Each interface also
// gets `IID_<name>` (and an event interface `DIID_<name>`).
//
// Then, in a header:       #define QOR_TYPELIB_FILE "zqsystemlib.def"
//                          #include <qor/com/typelib_declare.h>
// and in exactly one .cpp: #define QOR_TYPELIB_FILE "zqsystemlib.def"
//                          #define QOR_TYPELIB_NAME ZQSYSTEMLIBLib      (the library's tables)
//                          #include <qor/com/typelib_define.h>
// which defines `const qor::com::TypeLibrary& ZQSYSTEMLIBLib_Tables()`.
#pragma once

#include <qor/com/dispatch.h>

namespace qor::com {

struct EnumValue {
    const char* name;
    int32_t value;
};
struct EnumInfo {
    const char* name;
    const EnumValue* values;
    size_t count;
};
// Every interface and enumeration of a declaration file.
struct TypeLibrary {
    const char* name;
    const DispInterface* const* interfaces;
    size_t interfaceCount;
    const EnumInfo* enums;
    size_t enumCount;

    QOR_COM_API const DispInterface* FindInterface(REFIID iid) const;
    QOR_COM_API const DispInterface* FindInterface(std::string_view name) const;
    QOR_COM_API const EnumInfo* FindEnum(std::string_view name) const;
    // The value of an enumeration constant by name (ASCII case-insensitive), as scripts use them.
    QOR_COM_API bool FindConstant(std::string_view name, int32_t* value) const;
};

// The base table of an interface's base: null for IDispatch.
template <class B> const DispInterface* BaseTableOf() {
    if constexpr (std::is_same_v<B, IDispatch>)
        return nullptr;
    else
        return &DispTableOf<B>();
}

} // namespace qor::com

// Parameter list helpers used by the declaration passes.
#define QOR_TL_BRACE(...)                                                                                    \
    {                                                                                                        \
        __VA_ARGS__ __VA_OPT__(, )::qor::com::DispParam {                                                    \
            0, 0, nullptr                                                                                    \
        }                                                                                                    \
    }
#define QOR_TL_PARENS(...) (__VA_ARGS__)
