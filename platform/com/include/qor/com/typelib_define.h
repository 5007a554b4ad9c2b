// Defines the dispatch tables and enumeration tables of QOR_TYPELIB_FILE (see typelib.h), and
// the function QOR_TYPELIB_NAME##_Tables(). Include in exactly one .cpp, after the header that
// declared the library's interfaces.
#include <qor/com/typelib.h>

#ifndef QOR_TYPELIB_FILE
#error "define QOR_TYPELIB_FILE before including typelib_define.h"
#endif
#ifndef QOR_TYPELIB_NAME
#error "define QOR_TYPELIB_NAME before including typelib_define.h"
#endif

// Operands of ## are not macro-expanded, so the outer macro expands them first. Without it the
// function would be called QOR_TYPELIB_NAME_Tables instead of, say, ZQSYSTEMLIBLib_Tables.
#define QOR_TL_CAT2(a, b) a##b
#define QOR_TL_CAT(a, b) QOR_TL_CAT2(a, b)
// The same two steps for #, so that the library's name is quoted and not the macro's.
#define QOR_TL_STR2(a) #a
#define QOR_TL_STR(a) QOR_TL_STR2(a)

// ---- pass 1: parameter arrays and enumeration value arrays ----------------------------------
// The parameter's type name is passed as written (spelled), so that a typedef keeps its own name.
#define QOR_TL_PARAM(T, spelled, name, flags)                                                                \
    ::qor::com::DispParam {                                                                                  \
        ::qor::com::detail::VtOfNamed<T>(spelled), flags, name                                               \
    }
// #T is taken here because T would already be macro-expanded by the time QOR_TL_PARAM received it.
#define in_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_IN)
#define opt_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_IN | ::qor::com::PF_OPT)
// T is passed without the pointer that the C++ signature has; the flags alone tell that the
// parameter is an output.
#define out_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_OUT)
#define optout_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_OUT | ::qor::com::PF_OPT)
#define inout_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_IN | ::qor::com::PF_OUT)
// This records the same type and flags as in_, so the table entry does not show that the method
// takes an address.
#define inptr_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_IN)
// PF_OUT is set as well, so a test for output parameters also matches the return value.
#define retval_(T, n) QOR_TL_PARAM(T, #T, #n, ::qor::com::PF_OUT | ::qor::com::PF_RETVAL)

#define QOR_INTERFACE(I, B, iid)
#define QOR_INTERFACE_END(I)
#define QOR_DISPINTERFACE(I, iid)
#define QOR_DISPINTERFACE_END(I)
// The array has no closing entry, so an enumeration needs at least one value: an empty initializer
// cannot size an array.
#define QOR_ENUM(E) static constexpr ::qor::com::EnumValue qor_tl_enum_##E[] = {
#define QOR_ENUM_VALUE(E, name, value) {#name, value},
#define QOR_ENUM_END(E)                                                                                      \
    }                                                                                                        \
    ;
// The parentheses of params become the call of QOR_TL_BRACE, which appends an empty entry. A
// method without parameters thus still gets a valid array, and SetValue with two parameters gets
// three entries.
#define QOR_METHOD(I, id, name, params)                                                                      \
    static constexpr ::qor::com::DispParam qor_tl_p_##I##_m_##name[] = QOR_TL_BRACE params;
// The tag letter keeps the accessors of one property apart: Count yields qor_tl_p_IZQAxis_g_Count
// and qor_tl_p_IZQAxis_p_Count. A name can appear once per tag in an interface.
#define QOR_PROPGET(I, id, name, params)                                                                     \
    static constexpr ::qor::com::DispParam qor_tl_p_##I##_g_##name[] = QOR_TL_BRACE params;
#define QOR_PROPPUT(I, id, name, params)                                                                     \
    static constexpr ::qor::com::DispParam qor_tl_p_##I##_p_##name[] = QOR_TL_BRACE params;
#define QOR_PROPPUTREF(I, id, name, params)                                                                  \
    static constexpr ::qor::com::DispParam qor_tl_p_##I##_r_##name[] = QOR_TL_BRACE params;
#define QOR_EVENT(I, id, name, params)                                                                       \
    static constexpr ::qor::com::DispParam qor_tl_p_##I##_e_##name[] = QOR_TL_BRACE params;
#include QOR_TYPELIB_FILE
#include "typelib_undef.h"

// ---- pass 2: member tables -------------------------------------------------------------------
#define QOR_TL_MEMBER(I, id, name, kind, tag, fn)                                                            \
    {#name,                                                                                                  \
     id,                                                                                                     \
     ::qor::com::MemberKind::kind,                                                                           \
     qor_tl_p_##I##_##tag##_##name,                                                                          \
     uint16_t(sizeof(qor_tl_p_##I##_##tag##_##name) / sizeof(::qor::com::DispParam) - 1),                    \
     fn},
// The enumeration macros remain empty until pass 4 redefines QOR_ENUM, since the undef between the
// passes does not touch them.
#define QOR_ENUM(E)
#define QOR_ENUM_VALUE(E, name, value)
#define QOR_ENUM_END(E)
// Rows keep the order of the declaration file and cover the interface's own members; inherited
// ones are reached through the base table.
#define QOR_INTERFACE(I, B, iid) static const ::qor::com::DispMember qor_tl_m_##I[] = {
// The closing row keeps the array valid for an interface that adds no members. The member count
// computed in pass 3 leaves it out.
#define QOR_INTERFACE_END(I)                                                                                 \
    { nullptr, 0, ::qor::com::MemberKind::Method, nullptr, 0, nullptr }                                      \
    }                                                                                                        \
    ;
#define QOR_DISPINTERFACE(I, iid) QOR_INTERFACE(I, IDispatch, iid)
#define QOR_DISPINTERFACE_END(I) QOR_INTERFACE_END(I)
// Taking &I::name needs the complete interface, hence the rule that the declaring header is
// included first. An overloaded method name would be ambiguous here.
#define QOR_METHOD(I, id, name, params)                                                                      \
    QOR_TL_MEMBER(I, id, name, Method, m, &::qor::com::detail::Invoker<&I::name>::Call)
#define QOR_PROPGET(I, id, name, params)                                                                     \
    QOR_TL_MEMBER(I, id, name, PropGet, g, &::qor::com::detail::Invoker<&I::get_##name>::Call)
#define QOR_PROPPUT(I, id, name, params)                                                                     \
    QOR_TL_MEMBER(I, id, name, PropPut, p, &::qor::com::detail::Invoker<&I::put_##name>::Call)
#define QOR_PROPPUTREF(I, id, name, params)                                                                  \
    QOR_TL_MEMBER(I, id, name, PropPutRef, r, &::qor::com::detail::Invoker<&I::putref_##name>::Call)
// The interface struct has no function for an event, so there is nothing to take the address of.
// The row carries a null function, which code walking the tables must check before calling.
#define QOR_EVENT(I, id, name, params) QOR_TL_MEMBER(I, id, name, Method, e, nullptr)
#include QOR_TYPELIB_FILE
#include "typelib_undef_members.h"

// ---- pass 3: the DispTable specialisations ---------------------------------------------------
#define QOR_METHOD(I, id, name, params)
#define QOR_PROPGET(I, id, name, params)
#define QOR_PROPPUT(I, id, name, params)
#define QOR_PROPPUTREF(I, id, name, params)
#define QOR_EVENT(I, id, name, params)
// The table is a function-local static, built on the first call. Building it asks for the base's
// table, so a base is ready in time whatever the initialization order of the .cpp files. The
// definition is qualified with qor::com, so this header too belongs at global scope.
#define QOR_TL_TABLE(I, B, only)                                                                             \
    const ::qor::com::DispInterface& qor::com::DispTable<I>::get() {                                         \
        static const ::qor::com::DispInterface t{#I,                                                         \
                                                 I::uuid,                                                    \
                                                 ::qor::com::BaseTableOf<B>(),                               \
                                                 qor_tl_m_##I,                                               \
                                                 sizeof(qor_tl_m_##I) / sizeof(::qor::com::DispMember) - 1,  \
                                                 only};                                                      \
        return t;                                                                                            \
    }
#define QOR_INTERFACE(I, B, iid) QOR_TL_TABLE(I, B, false)
#define QOR_INTERFACE_END(I)
// With IDispatch as base, BaseTableOf gives null, so the chain of tables ends at the event
// interface. The last argument is what sets it apart from an ordinary interface.
#define QOR_DISPINTERFACE(I, iid) QOR_TL_TABLE(I, IDispatch, true)
#define QOR_DISPINTERFACE_END(I)
#include QOR_TYPELIB_FILE
#undef QOR_INTERFACE
#undef QOR_DISPINTERFACE

// ---- pass 4: the library's lists ------------------------------------------------------------
#define QOR_INTERFACE(I, B, iid) &::qor::com::DispTableOf<I>(),
// The end and member macros are still empty from pass 3, so including the file inside the array
// leaves nothing but a list of addresses.
#define QOR_DISPINTERFACE(I, iid) &::qor::com::DispTableOf<I>(),
const ::qor::com::TypeLibrary& QOR_TL_CAT(QOR_TYPELIB_NAME, _Tables)() {
    // The null at the end keeps the array valid for a library without interfaces.
    static const ::qor::com::DispInterface* const itfs[] = {
#include QOR_TYPELIB_FILE
        nullptr};
#undef QOR_INTERFACE
#undef QOR_DISPINTERFACE
#undef QOR_ENUM
// Interfaces now expand to nothing, so the next include adds enumerations alone.
#define QOR_INTERFACE(I, B, iid)
#define QOR_DISPINTERFACE(I, iid)
// Nothing is subtracted from this count, unlike those of members and parameters, because the value
// arrays have no closing entry.
#define QOR_ENUM(E) {#E, qor_tl_enum_##E, sizeof(qor_tl_enum_##E) / sizeof(::qor::com::EnumValue)},
    static const ::qor::com::EnumInfo enums[] = {
#include QOR_TYPELIB_FILE
        {nullptr, nullptr, 0}};
    // The counts leave out the closing entries: three interfaces make four array elements and a
    // count of 3. The structure points into both arrays, which are static so that the pointers
    // stay valid after the return.
    static const ::qor::com::TypeLibrary lib{QOR_TL_STR(QOR_TYPELIB_NAME), itfs,
                                             sizeof(itfs) / sizeof(itfs[0]) - 1, enums,
                                             sizeof(enums) / sizeof(enums[0]) - 1};
    return lib;
}

#include "typelib_undef.h"
#undef QOR_TL_MEMBER
#undef QOR_TL_PARAM
#undef QOR_TL_TABLE
#undef QOR_TYPELIB_FILE
#undef QOR_TYPELIB_NAME
