// IDispatch driven by static member tables.
//
// Every dual interface or dispinterface has a DispInterface table: its members in vtable order,
// each with its name, DispID, kind (method, propget, propput), parameter types and flags, and
// for dual interfaces an invoker that calls the vtable member. IDispatchImpl<Derived, Itf>
// gives an object GetIDsOfNames and Invoke from that table. Tables are normally produced by the
// declaration macros of qor/com/typelib.h, together with the C++ interface, so the two cannot
// drift apart.
#pragma once

#include <qor/com/variant.h>

#include <array>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <vector>

using DISPID = int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

// Positional arguments are stored in reverse: rgvarg[cArgs-1] is the first argument.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

namespace qor::com {
struct DispInterface;
}

// Type information: here a thin wrapper around a member table (or a class description).
struct ITypeInfo : IUnknown {
    static constexpr IID uuid = QOR_GUID("00020401-0000-0000-C000-000000000046");
    virtual HRESULT GetGuid(GUID* guid) = 0;
    virtual HRESULT GetName(BSTR* name) = 0;
    // The member table, or null for a class description.
    virtual const qor::com::DispInterface* GetDispInterface() = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) = 0;
};

struct IDispatch : IUnknown {
    static constexpr IID uuid = QOR_GUID("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excep, UINT* argErr) = 0;
};
inline constexpr const IID& IID_IDispatch = IDispatch::uuid;
inline constexpr const IID& IID_ITypeInfo = ITypeInfo::uuid;

namespace qor::com {

// Parameter flags (as PARAMFLAG_*).
inline constexpr uint16_t PF_IN = 0x1, PF_OUT = 0x2, PF_RETVAL = 0x8, PF_OPT = 0x10;

enum class MemberKind : uint16_t {
    Method = DISPATCH_METHOD,
    PropGet = DISPATCH_PROPERTYGET,
    PropPut = DISPATCH_PROPERTYPUT,
    PropPutRef = DISPATCH_PROPERTYPUTREF,
};

struct DispMember;
using DispInvoker = HRESULT (*)(void* itf, const DispMember& member, DISPPARAMS* params, VARIANT* result,
                                UINT* argErr);

struct DispParam {
    VARTYPE vt;     // the value's type (VT_I4, VT_BSTR, VT_VARIANT, VT_DISPATCH ...), never VT_BYREF
    uint16_t flags; // PF_IN, PF_OUT, PF_RETVAL, PF_OPT
    const char* name;
};

struct DispMember {
    const char* name;
    DISPID dispid;
    MemberKind kind;
    const DispParam* params;
    uint16_t paramCount;
    DispInvoker invoke; // null for members of a dispinterface
};

struct DispInterface {
    const char* name;
    IID iid;
    const DispInterface* base; // the interface whose vtable this one continues, or null
    const DispMember* members; // this interface's own members, in vtable order
    size_t memberCount;
    bool dispinterfaceOnly; // an event interface (no vtable, Invoke only)

    // Looks up a member in this interface and its bases; null when absent.
    QOR_COM_API const DispMember* Find(DISPID id, MemberKind kind) const;
    // DispID of a name (ASCII case-insensitive); DISPID_UNKNOWN when absent.
    QOR_COM_API DISPID IdOfName(std::u16string_view name) const;
    QOR_COM_API DISPID IdOfName(std::string_view name) const;
    // Every member (bases first) in vtable order.
    QOR_COM_API std::vector<const DispMember*> AllMembers() const;
    // The vtable slot (0 = QueryInterface) of a member, counting the 7 IDispatch slots.
    QOR_COM_API int SlotOf(const DispMember* m) const;
};

// The member table of an interface; specialised by the declaration macros.
template <class I> struct DispTable;
template <class I> const DispInterface& DispTableOf() {
    return DispTable<I>::get();
}

// Generic GetIDsOfNames and Invoke over a table. itf is the interface pointer of the table's
// (most derived) interface. Named arguments are accepted only for DISPID_PROPERTYPUT.
QOR_COM_API HRESULT DispGetIDsOfNames(const DispInterface& table, LPOLESTR* names, UINT count, DISPID* ids);
QOR_COM_API HRESULT DispInvoke(void* itf, const DispInterface& table, DISPID id, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);
// An ITypeInfo for a table (no reference counting needed: tables are static).
QOR_COM_API ITypeInfo* TypeInfoOf(const DispInterface& table);

// ---------------------------------------------------------------------------------------------
// Argument access for code that receives a dispinterface call (event sinks): index 0 is the
// first declared argument.
class DispArgs {
public:
    explicit DispArgs(DISPPARAMS* p) : p_(p) {}
    UINT Count() const { return p_ ? p_->cArgs : 0; }
    // The argument itself (by-reference values are resolved); null when absent.
    QOR_COM_API VARIANT* Get(UINT i) const;
    // The argument converted (half-even rounding, '.'); the error of the conversion otherwise.
    QOR_COM_API HRESULT GetLong(UINT i, LONG* out) const;
    QOR_COM_API HRESULT GetDouble(UINT i, double* out) const;
    QOR_COM_API HRESULT GetBstr(UINT i, CComBSTR* out) const;
    // VT_DISPATCH or VT_UNKNOWN asked for interface Q (AddRef'd).
    template <class Q> HRESULT GetInterface(UINT i, Q** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        VARIANT* v = Get(i);
        if (!v) return DISP_E_PARAMNOTFOUND;
        IUnknown* u = (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) ? v->punkVal : nullptr;
        if (!u) return DISP_E_TYPEMISMATCH;
        return u->QueryInterface(Q::uuid, reinterpret_cast<void**>(out));
    }

private:
    DISPPARAMS* p_;
};

// Calls a member late-bound by name on an IDispatch: args in natural order.
// kind: DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT.
QOR_COM_API HRESULT InvokeByName(IDispatch* disp, std::string_view name, WORD kind,
                                 std::initializer_list<VARIANT> args, VARIANT* result);
QOR_COM_API HRESULT InvokeById(IDispatch* disp, DISPID id, WORD kind, std::initializer_list<VARIANT> args,
                               VARIANT* result);

// ---------------------------------------------------------------------------------------------
// Invokers: convert the positional arguments to the C++ parameter types of a vtable member,
// call it, and hand back out and retval values. Used by the table macros.
namespace detail {

template <class T> struct IsInterfacePtr : std::false_type {};
template <class T> struct IsInterfacePtr<T*> : std::bool_constant<std::is_base_of_v<IUnknown, T>> {};

QOR_COM_API HRESULT LoadScalar(const VARIANT* v, VARTYPE want, void* out);
QOR_COM_API HRESULT LoadBstr(const VARIANT* v, BSTR* out); // allocates
QOR_COM_API HRESULT LoadInterface(const VARIANT* v, const IID& iid, bool isDispatch, IUnknown** out);
QOR_COM_API HRESULT StoreScalar(VARIANT* v, VARTYPE vt, const void* value);
QOR_COM_API VARIANT* ArgAt(DISPPARAMS* p, UINT index); // null when not passed (or passed as missing)
QOR_COM_API void MarkCalleeFailure(); // the member itself failed (not the argument conversion)
QOR_COM_API HRESULT StoreOutToByref(VARIANT* target, VARIANT* value); // moves value into a VT_BYREF target

template <class T> constexpr bool kScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// Storage for one parameter of the C++ member.
template <class P> struct ArgSlot;

// Scalar in (LONG, double, enums, VARIANT_BOOL ...).
template <class P>
requires kScalar<P>
struct ArgSlot<P> {
    P v{};
    HRESULT Prepare(VARIANT* a, const DispParam& d) {
        if (ElementSize(d.vt) != sizeof(P)) return DISP_E_BADVARTYPE;
        if (!a) return (d.flags & PF_OPT) ? S_OK : DISP_E_PARAMNOTFOUND;
        return LoadScalar(a, d.vt, &v);
    }
    P Arg() { return v; }
    HRESULT Finish(VARIANT*, const DispParam&, VARIANT*) { return S_OK; }
};

template <> struct ArgSlot<BSTR> {
    BSTR v = nullptr;
    ~ArgSlot() { SysFreeString(v); }
    HRESULT Prepare(VARIANT* a, const DispParam& d) {
        if (!a) return (d.flags & PF_OPT) ? S_OK : DISP_E_PARAMNOTFOUND;
        return LoadBstr(a, &v);
    }
    BSTR Arg() { return v; }
    HRESULT Finish(VARIANT*, const DispParam&, VARIANT*) { return S_OK; }
};

template <> struct ArgSlot<VARIANT> {
    VARIANT v;
    ArgSlot() {
        VariantInit(&v);
        v.vt = VT_ERROR;
        v.scode = DISP_E_PARAMNOTFOUND;
    }
    ~ArgSlot() { VariantClear(&v); }
    HRESULT Prepare(VARIANT* a, const DispParam&) {
        if (!a) return S_OK;
        return VariantCopyInd(&v, a);
    }
    VARIANT Arg() { return v; }
    HRESULT Finish(VARIANT*, const DispParam&, VARIANT*) { return S_OK; }
};

template <class I>
requires std::is_base_of_v<IUnknown, I>
struct ArgSlot<I*> {
    I* v = nullptr;
    ~ArgSlot() {
        if (v) v->Release();
    }
    HRESULT Prepare(VARIANT* a, const DispParam& d) {
        if (!a) return (d.flags & PF_OPT) ? S_OK : DISP_E_PARAMNOTFOUND;
        IUnknown* u = nullptr;
        HRESULT hr = LoadInterface(a, I::uuid, d.vt == VT_DISPATCH, &u);
        v = static_cast<I*>(u);
        return hr;
    }
    I* Arg() { return v; }
    HRESULT Finish(VARIANT*, const DispParam&, VARIANT*) { return S_OK; }
};

// Out / in-out / retval pointers: the value lives here, and goes back to the caller's
// VT_BYREF argument (out) or to the result (retval).
template <class T> struct OutValue {
    T v{};
    void Free() {}
    HRESULT ToVariant(VARTYPE vt, VARIANT* out) {
        if (ElementSize(vt) != sizeof(T)) return DISP_E_BADVARTYPE;
        return StoreScalar(out, vt, &v);
    }
    HRESULT FromVariant(VARIANT* a, VARTYPE vt) {
        if (ElementSize(vt) != sizeof(T)) return DISP_E_BADVARTYPE;
        return LoadScalar(a, vt, &v);
    }
};
template <> struct OutValue<BSTR> {
    BSTR v = nullptr;
    void Free() { SysFreeString(std::exchange(v, nullptr)); }
    HRESULT ToVariant(VARTYPE, VARIANT* out) {
        VariantInit(out);
        out->vt = VT_BSTR;
        out->bstrVal = std::exchange(v, nullptr);
        return S_OK;
    }
    HRESULT FromVariant(VARIANT* a, VARTYPE) { return LoadBstr(a, &v); }
};
template <> struct OutValue<VARIANT> {
    VARIANT v{};
    OutValue() { VariantInit(&v); }
    void Free() { VariantClear(&v); }
    HRESULT ToVariant(VARTYPE, VARIANT* out) {
        *out = v;
        VariantInit(&v);
        return S_OK;
    }
    HRESULT FromVariant(VARIANT* a, VARTYPE) { return VariantCopyInd(&v, a); }
};
template <class I>
requires std::is_base_of_v<IUnknown, I>
struct OutValue<I*> {
    I* v = nullptr;
    void Free() {
        if (I* q = std::exchange(v, nullptr)) q->Release();
    }
    HRESULT ToVariant(VARTYPE vt, VARIANT* out) {
        VariantInit(out);
        IUnknown* u = std::exchange(v, nullptr);
        if (vt == VT_DISPATCH) {
            out->vt = VT_DISPATCH;
            out->pdispVal = nullptr;
            if (u) {
                HRESULT hr = u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal));
                u->Release();
                return hr;
            }
        } else {
            out->vt = VT_UNKNOWN;
            out->punkVal = u;
        }
        return S_OK;
    }
    HRESULT FromVariant(VARIANT* a, VARTYPE vt) {
        IUnknown* u = nullptr;
        HRESULT hr = LoadInterface(a, I::uuid, vt == VT_DISPATCH, &u);
        v = static_cast<I*>(u);
        return hr;
    }
};

template <class T> struct ArgSlot<T*> {
    OutValue<T> out;
    ~ArgSlot() { out.Free(); }
    HRESULT Prepare(VARIANT* a, const DispParam& d) {
        // An in or in-out pointer parameter starts from the caller's value.
        if (a && (d.flags & PF_IN)) {
            VARIANT tmp;
            VariantInit(&tmp);
            HRESULT hr = VariantCopyInd(&tmp, a);
            if (SUCCEEDED(hr)) hr = out.FromVariant(&tmp, d.vt);
            VariantClear(&tmp);
            return hr;
        }
        return S_OK;
    }
    T* Arg() { return &out.v; }
    HRESULT Finish(VARIANT* a, const DispParam& d, VARIANT* result) {
        if (!(d.flags & (PF_OUT | PF_RETVAL))) return S_OK;
        if (d.flags & PF_RETVAL) {
            if (!result) return S_OK;
            VariantClear(result);
            return out.ToVariant(d.vt, result);
        }
        if (a && (a->vt & VT_BYREF)) {
            VARIANT tmp;
            VariantInit(&tmp);
            HRESULT hr = out.ToVariant(d.vt, &tmp);
            if (SUCCEEDED(hr)) hr = StoreOutToByref(a, &tmp);
            VariantClear(&tmp);
            return hr;
        }
        return S_OK; // passed by value: the output is dropped
    }
};

template <class P> using Slot = ArgSlot<std::remove_cv_t<P>>;

template <class I, class... P, size_t... N>
HRESULT CallMember(HRESULT (I::*pmf)(P...), I* itf, const DispMember& m, DISPPARAMS* params, VARIANT* result,
                   UINT* argErr, std::index_sequence<N...>) {
    std::tuple<Slot<P>...> slots;
    // The positional index of each parameter (retval takes no argument).
    HRESULT hr = S_OK;
    auto prepare = [&](auto& slot, size_t i) {
        if (FAILED(hr)) return;
        const DispParam& d = m.params[i];
        VARIANT* a = (d.flags & PF_RETVAL) ? nullptr : ArgAt(params, UINT(i));
        hr = slot.Prepare(a, d);
        if (FAILED(hr) && argErr) *argErr = params ? params->cArgs - 1 - UINT(i) : 0;
    };
    (void)prepare;
    (prepare(std::get<N>(slots), N), ...);
    if (FAILED(hr)) return hr;
    hr = (itf->*pmf)(std::get<N>(slots).Arg()...);
    if (FAILED(hr)) {
        MarkCalleeFailure();
        return hr;
    }
    HRESULT hrOut = S_OK;
    auto finish = [&](auto& slot, size_t i) {
        const DispParam& d = m.params[i];
        VARIANT* a = (d.flags & PF_RETVAL) ? nullptr : ArgAt(params, UINT(i));
        HRESULT h = slot.Finish(a, d, result);
        if (FAILED(h) && SUCCEEDED(hrOut)) hrOut = h;
    };
    (void)finish;
    (finish(std::get<N>(slots), N), ...);
    return FAILED(hrOut) ? hrOut : hr;
}

template <auto Pmf> struct Invoker;
template <class I, class... P, HRESULT (I::*Pmf)(P...)> struct Invoker<Pmf> {
    static HRESULT Call(void* itf, const DispMember& m, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
        return CallMember(Pmf, static_cast<I*>(itf), m, params, result, argErr,
                          std::index_sequence_for<P...>{});
    }
};

// The VARIANT type of a C++ parameter type (value type for pointers of out parameters).
template <class T> constexpr VARTYPE VtOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, VARIANT>)
        return VT_VARIANT;
    else if constexpr (std::is_same_v<U, BSTR>)
        return VT_BSTR;
    else if constexpr (std::is_same_v<U, IDispatch*>)
        return VT_DISPATCH;
    else if constexpr (std::is_same_v<U, IUnknown*>)
        return VT_UNKNOWN;
    else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<IDispatch, std::remove_pointer_t<U>>)
        return VT_DISPATCH;
    else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<IUnknown, std::remove_pointer_t<U>>)
        return VT_UNKNOWN;
    else if constexpr (std::is_same_v<U, SAFEARRAY*>)
        return VARTYPE(VT_ARRAY | VT_VARIANT);
    else if constexpr (std::is_enum_v<U>)
        return VT_I4;
    else if constexpr (std::is_same_v<U, double>)
        return VT_R8;
    else if constexpr (std::is_same_v<U, float>)
        return VT_R4;
    else if constexpr (std::is_same_v<U, int8_t> || std::is_same_v<U, char>)
        return VT_I1;
    else if constexpr (std::is_same_v<U, uint8_t>)
        return VT_UI1;
    else if constexpr (std::is_same_v<U, int16_t>)
        return VT_I2;
    else if constexpr (std::is_same_v<U, uint16_t>)
        return VT_UI2;
    else if constexpr (std::is_same_v<U, int32_t>)
        return VT_I4;
    else if constexpr (std::is_same_v<U, uint32_t>)
        return VT_UI4;
    else if constexpr (std::is_same_v<U, int64_t>)
        return VT_I8;
    else if constexpr (std::is_same_v<U, uint64_t>)
        return VT_UI8;
    else
        return VT_EMPTY;
}
// The declared type name decides where C++ types coincide (VARIANT_BOOL and SHORT, int and
// long, HRESULT and LONG, DATE and double).
constexpr bool NameIs(const char* a, const char* b) {
    while (*a && *b && *a == *b)
        ++a, ++b;
    return *a == 0 && *b == 0;
}
template <class T> constexpr VARTYPE VtOfNamed(const char* name) {
    if (NameIs(name, "VARIANT_BOOL")) return VT_BOOL;
    if (NameIs(name, "int")) return VT_INT;
    if (NameIs(name, "INT")) return VT_INT;
    if (NameIs(name, "UINT")) return VT_UINT;
    if (NameIs(name, "HRESULT")) return VT_I4;
    if (NameIs(name, "SCODE")) return VT_ERROR;
    if (NameIs(name, "DATE")) return VT_DATE;
    return VtOf<T>();
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// IDispatchImpl: GetIDsOfNames and Invoke of the interface Itf from its table; Derived must
// derive from Itf. Type information count 1, the table's ITypeInfo.
template <class Derived, class Itf> class IDispatchImpl : public Itf {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        *info = TypeInfoOf(DispTableOf<Itf>());
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispGetIDsOfNames(DispTableOf<Itf>(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) override {
        Itf* self = static_cast<Itf*>(static_cast<Derived*>(this));
        return DispInvoke(self, DispTableOf<Itf>(), id, flags, params, result, excep, argErr);
    }
};

} // namespace qor::com

using qor::com::IDispatchImpl;

inline CComVariant::CComVariant(IDispatch* p) {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p) p->AddRef();
}
