// Declares the enumerations and interfaces of QOR_TYPELIB_FILE (see typelib.h). No include guard:
// each declaration file is included through this header once per library header.
#include <qor/com/typelib.h>

#ifndef QOR_TYPELIB_FILE
#error "define QOR_TYPELIB_FILE before including typelib_declare.h"
#endif

// ---- pass 1: enumerations ---------------------------------------------------------------------
#define QOR_ENUM(E) enum E : int32_t {
// The comma after the last value is legal in an enumerator list, so one form serves all values.
// The enumeration is unscoped, so its constants must not clash with other names in the including
// scope.
#define QOR_ENUM_VALUE(E, name, value) name = value,
#define QOR_ENUM_END(E)                                                                                      \
    }                                                                                                        \
    ;
// Interfaces and members expand to nothing in this pass. Enumerations come first so that a
// parameter can use one wherever the declaration file places it.
#define QOR_INTERFACE(I, B, iid)
#define QOR_INTERFACE_END(I)
#define QOR_DISPINTERFACE(I, iid)
#define QOR_DISPINTERFACE_END(I)
#define QOR_METHOD(I, id, name, params)
#define QOR_PROPGET(I, id, name, params)
#define QOR_PROPPUT(I, id, name, params)
#define QOR_PROPPUTREF(I, id, name, params)
#define QOR_EVENT(I, id, name, params)
#include QOR_TYPELIB_FILE
#undef QOR_ENUM
#undef QOR_ENUM_VALUE
#undef QOR_ENUM_END
#undef QOR_INTERFACE
#undef QOR_DISPINTERFACE

// ---- pass 2: forward declarations -------------------------------------------------------------
#define QOR_ENUM(E)
// The enumeration macros stay empty through pass 3 too, because typelib_undef_members.h leaves
// them defined; a second expansion would redefine the types.
#define QOR_ENUM_VALUE(E, name, value)
#define QOR_ENUM_END(E)
// A forward declaration lets a parameter point to an interface that comes later in the file. A
// base must be complete, so it has to be listed before the interfaces derived from it.
#define QOR_INTERFACE(I, B, iid) struct I;
#define QOR_DISPINTERFACE(I, iid) struct I;
#include QOR_TYPELIB_FILE
#include "typelib_undef_members.h"

// ---- pass 3: interfaces ----------------------------------------------------------------------
#define in_(T, n) T n
#define opt_(T, n) T n
// Each pointer form adds one level to T, so retval_(IZQAxis*, pVal) becomes IZQAxis** pVal.
#define out_(T, n) T* n
#define optout_(T, n) T* n
#define inout_(T, n) T* n
#define retval_(T, n) T* n
#define inptr_(T, n) T* n
#define QOR_INTERFACE(I, B, iid)                                                                             \
    struct I : B {                                                                                           \
        static constexpr IID uuid = QOR_GUID(iid);
// The specialisation names qor::com from outside, so this header must be included at global scope.
// get() is only declared; its body comes from typelib_define.h.
#define QOR_INTERFACE_END(I)                                                                                 \
    }                                                                                                        \
    ;                                                                                                        \
    inline constexpr const IID& IID_##I = I::uuid;                                                           \
    template <> struct qor::com::DispTable<I> { static const DispInterface& get(); };
#define QOR_DISPINTERFACE(I, iid)                                                                            \
    struct I : IDispatch {                                                                                   \
        static constexpr IID uuid = QOR_GUID(iid);
#define QOR_DISPINTERFACE_END(I)                                                                             \
    QOR_INTERFACE_END(I)                                                                                     \
    inline constexpr const IID& DIID_##I = I::uuid;
// params brings its own parentheses, so SetValue becomes SetValue(LONG index, double value).
#define QOR_METHOD(I, id, name, params) virtual HRESULT name params = 0;
#define QOR_PROPGET(I, id, name, params) virtual HRESULT get_##name params = 0;
#define QOR_PROPPUT(I, id, name, params) virtual HRESULT put_##name params = 0;
#define QOR_PROPPUTREF(I, id, name, params) virtual HRESULT putref_##name params = 0;
// An event adds no virtual function, so an event interface has just the vtable of IDispatch.
#define QOR_EVENT(I, id, name, params)
#include QOR_TYPELIB_FILE

#include "typelib_undef.h"
#undef QOR_TYPELIB_FILE
