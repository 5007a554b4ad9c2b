// Basic COM types: integer widths, GUIDs, HRESULT codes, IUnknown, IClassFactory and the
// CComPtr smart pointer. Every "long" of an interface is 32-bit (LONG), OLE characters are
// UTF-16 (char16_t).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#define QOR_COM_API __attribute__((visibility("default")))
#define STDMETHODCALLTYPE
// The calling convention macro above is empty, so methods declared through these macros use the
// compiler's default C++ convention.
#define STDMETHOD(name) virtual HRESULT name
#define STDMETHOD_(type, name) virtual type name
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

using BYTE = uint8_t;
using CHAR = char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using FLOAT = float;
using DOUBLE = double;
using HRESULT = int32_t;
using SCODE = int32_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using LCID = uint32_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using VARTYPE = uint16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// True has all 16 bits set, so it is not equal to 1 or to a C++ true converted to a number.
// Testing against VARIANT_FALSE accepts any nonzero value.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---------------------------------------------------------------------------------------------
// GUID
struct GUID {
    // The first three fields are integers in native byte order, while Data4 is plain bytes in the
    // order the text shows them.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        // Compared field by field, because memcmp cannot be used in a constant expression.
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};
// 4 + 2 + 2 + 8 bytes with no padding, so the struct can be exchanged in its binary form.
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

namespace qor::com::detail {
// Being consteval, reaching the throw is a compile error, so a mistyped digit never becomes a
// runtime exception.
consteval uint32_t hexDigit(char c) {
    return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
           : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
           : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                    : throw "bad hex digit in GUID";
}
// Each digit shifts the value by four bits: "1F" goes 0, 1, 31. Eight digits fill the 32-bit
// result, so a longer field would lose its leading digits.
consteval uint32_t hexField(const char* s, int pos, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | hexDigit(s[pos + i]);
    return v;
}
} // namespace qor::com::detail

namespace qor::com {
// A GUID from its text, with or without braces: "{8-4-4-4-12}". Checked at compile time.
template <size_t N> consteval GUID MakeGuid(const char (&text)[N]) {
    const char* s = text;
    int o = 0;
    // N counts the terminating zero of the literal: 36 characters give 37, and two braces make it
    // 39. With braces every offset below moves by one.
    if (N == 39) {
        if (s[0] != '{' || s[37] != '}') throw "GUID braces";
        o = 1;
    } else if (N != 37) {
        throw "GUID length";
    }
    // The groups start at 0, 9, 14, 19 and 24 relative to o, which leaves the dashes at 8, 13, 18
    // and 23.
    if (s[o + 8] != '-' || s[o + 13] != '-' || s[o + 18] != '-' || s[o + 23] != '-') throw "GUID dashes";
    GUID g{};
    g.Data1 = detail::hexField(s, o, 8);
    g.Data2 = uint16_t(detail::hexField(s, o + 9, 4));
    g.Data3 = uint16_t(detail::hexField(s, o + 14, 4));
    // The fourth group is stored as two separate bytes, not as a 16-bit number: "C000" becomes
    // 0xC0, 0x00 on any byte order. The last twelve digits follow as six bytes.
    g.Data4[0] = uint8_t(detail::hexField(s, o + 19, 2));
    g.Data4[1] = uint8_t(detail::hexField(s, o + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = uint8_t(detail::hexField(s, o + 24 + 2 * i, 2));
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
QOR_COM_API std::string GuidToString(REFGUID g);
// Parses a GUID with or without braces (any case); false when the text is not one.
QOR_COM_API bool GuidFromString(const std::string& text, GUID* out);

// The IID of an interface type: every interface declares `static constexpr IID uuid`.
template <class I> constexpr const IID& uuidof() {
    // Refers to the interface's static constant, so the reference stays valid for the whole
    // program.
    return I::uuid;
}
} // namespace qor::com

#define QOR_GUID(text) ::qor::com::MakeGuid(text)
#define __uuidof(I) (::qor::com::uuidof<I>())

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// ---------------------------------------------------------------------------------------------
// HRESULT
constexpr bool SUCCEEDED(HRESULT hr) {
    // The top bit marks failure and is also the sign bit, so the sign alone decides. Positive
    // codes such as S_FALSE count as success.
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code) {
    // For example, severity 1, facility 4 and code 0x200 give 0x80040200. The parts are not
    // masked, so a code above 0xFFFF would spill into the facility bits.
    return HRESULT((sev << 31) | (fac << 16) | code);
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) {
    return uint32_t(hr) & 0xFFFF;
}
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) {
    return (uint32_t(hr) >> 16) & 0x1FFF;
}
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
    // Zero stays S_OK instead of becoming a failure with code 0. Code 5 becomes 0x80070005, which
    // is E_ACCESSDENIED; only the low 16 bits of a code are kept.
    return code == 0 ? 0 : HRESULT(0x80070000u | (code & 0xFFFF));
}
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_WIN32 = 7;
inline constexpr uint32_t FACILITY_DISPATCH = 2;

inline constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED just like S_OK, so a caller that cares about the difference must compare the
// value itself.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT NOERROR = 0;
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT E_HANDLE = HRESULT(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = HRESULT(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = HRESULT(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = HRESULT(0x800401F9);
inline constexpr HRESULT CO_E_APPNOTFOUND = HRESULT(0x800401F5);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = HRESULT(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = HRESULT(0x80040151);
inline constexpr HRESULT REGDB_E_IIDNOTREG = HRESULT(0x80040155);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111);
inline constexpr HRESULT SELFREG_E_TYPELIB = HRESULT(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = HRESULT(0x80040201);
// Same value as SELFREG_E_TYPELIB, and the next one equals SELFREG_E_CLASS. Codes of facility 4
// have a meaning only together with the interface that returned them, so they cannot share one
// switch.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = HRESULT(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = HRESULT(0x80040202);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HRESULT(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = HRESULT(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = HRESULT(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = HRESULT(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = HRESULT(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = HRESULT(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HRESULT(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = HRESULT(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = HRESULT(0x80020011);
inline constexpr HRESULT DISP_E_DIVBYZERO = HRESULT(0x80020012);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HRESULT(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = HRESULT(0x8002801D);

// ---------------------------------------------------------------------------------------------
// IUnknown and IClassFactory
struct IUnknown {
    static constexpr IID uuid = QOR_GUID("00000000-0000-0000-C000-000000000046");
    // These three must remain the first virtual methods, in this order, because binary callers
    // reach them by their position in the vtable. A successful query hands the caller a reference
    // to release.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Takes the IID from the pointer's type, so the requested interface and the variable cannot
    // disagree. It is not virtual and adds no vtable slot. A class that overrides the two-argument
    // form hides this one unless it brings it back with a using declaration.
    template <class Q> HRESULT QueryInterface(Q** pp) {
        return QueryInterface(Q::uuid, reinterpret_cast<void**>(pp));
    }

protected:
    // Protected, so an object cannot be deleted through an interface pointer and has to go through
    // Release. Not virtual, because a virtual destructor would add entries to the vtable.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// Its methods follow the three of IUnknown in the vtable, so their order is part of the binary
// contract too.
struct IClassFactory : IUnknown {
    static constexpr IID uuid = QOR_GUID("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(int lock) = 0;
};

inline constexpr const IID& IID_IUnknown = IUnknown::uuid;
inline constexpr const IID& IID_IClassFactory = IClassFactory::uuid;

// ---------------------------------------------------------------------------------------------
// CComPtr: a reference-holding interface pointer.
template <class T> class CComPtr {
public:
    CComPtr() = default;
    CComPtr(std::nullptr_t) {}
    // Takes a reference of its own and leaves the caller's untouched. Use Attach for a pointer
    // whose reference should be handed over.
    CComPtr(T* p) : p(p) {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& o) : CComPtr(o.p) {}
    // The reference moves across without AddRef or Release, and the source ends up null.
    CComPtr(CComPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    // Queries another interface pointer for T.
    template <class Q> explicit CComPtr(const CComPtr<Q>& o) {
        // The reference returned by the query is adopted as it is, with no second AddRef. The
        // HRESULT is dropped, so check the pointer afterwards to learn whether the interface was
        // found.
        if (o) o->QueryInterface(T::uuid, reinterpret_cast<void**>(&p));
    }
    ~CComPtr() { Release(); }
    // The new pointer is in place before the old one is released (its release may run code
    // that reads or assigns this pointer).
    CComPtr& operator=(T* q) {
        // AddRef comes first so that assigning the pointer already held takes a count of 1 to 2
        // and back to 1, not to 0, which would destroy the object.
        if (q) q->AddRef();
        if (T* old = std::exchange(p, q)) old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        // std::addressof is needed because operator& is overloaded here and yields a T**, not the
        // address of the CComPtr. Without the test, a self-move would empty the pointer.
        if (this != std::addressof(o)) {
            if (T* old = std::exchange(p, std::exchange(o.p, nullptr))) old->Release();
        }
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) {
        Release();
        return *this;
    }
    void Release() {
        // The member is cleared before the call, so code run by the object's release sees null and
        // cannot release the same reference again.
        if (T* q = std::exchange(p, nullptr)) q->Release();
    }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    // The result is borrowed: no AddRef is made, and it is good only while some reference keeps
    // the object alive.
    operator T*() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // For out parameters: the pointer must be empty.
    T** operator&() { return &p; }
    T* get() const { return p; }
    // Takes over a reference the caller already owns, so q gets no AddRef and the caller must not
    // release it.
    void Attach(T* q) {
        if (T* old = std::exchange(p, q)) old->Release();
    }
    // The caller becomes responsible for the Release; the destructor then has nothing left to do.
    T* Detach() { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** out) const {
        if (!out) return E_POINTER;
        *out = p;
        // The copy carries its own reference, which the receiver must release. An empty pointer
        // copies as null and still returns S_OK.
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q> HRESULT QueryInterface(Q** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The output is already null here, so the caller never sees a stale pointer after this
        // failure.
        if (!p) return E_POINTER;
        return p->QueryInterface(Q::uuid, reinterpret_cast<void**>(out));
    }
    // Creates an object of the class (by CLSID or by ProgID) and asks it for T.
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, uint32_t ctx = 0x17);
    HRESULT CoCreateInstance(const char* progId, IUnknown* outer = nullptr, uint32_t ctx = 0x17);
    HRESULT CoCreateInstance(const char16_t* progId, IUnknown* outer = nullptr, uint32_t ctx = 0x17);

    // Owns one reference whenever it is not null. It is public, so writing to it directly bypasses
    // the counting.
    T* p = nullptr;
};

// Compares two pointers by object identity (their IUnknown).
QOR_COM_API bool IsEqualObject(IUnknown* a, IUnknown* b);

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}
