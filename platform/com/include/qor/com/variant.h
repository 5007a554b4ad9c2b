// VARIANT and SAFEARRAY with OLE Automation conversion rules: a double becomes an integer by
// rounding half to even, numbers are written and read with '.' whatever the locale, and a
// failed VariantChangeType leaves the destination as it was.
#pragma once

#include <qor/com/bstr.h>

#include <cstring>
#include <new>

struct IDispatch;
struct IRecordInfo;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_TYPEMASK = 0x0FFF,
};

// ---------------------------------------------------------------------------------------------
// SAFEARRAY: any number of dimensions (up to 8), any lower bound. As in OLE the bounds are
// stored last dimension first (rgsabound[cDims-1] is dimension 1), and the first dimension
// varies fastest in memory.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
inline constexpr USHORT FADF_AUTO = 0x1, FADF_STATIC = 0x2, FADF_EMBEDDED = 0x4, FADF_FIXEDSIZE = 0x10,
                        FADF_RECORD = 0x20, FADF_HAVEIID = 0x40, FADF_HAVEVARTYPE = 0x80, FADF_BSTR = 0x100,
                        FADF_UNKNOWN = 0x200, FADF_DISPATCH = 0x400, FADF_VARIANT = 0x800;
struct SAFEARRAY {
    static constexpr int kMaxDims = 8;
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    VARTYPE vt; // element type
    SAFEARRAYBOUND rgsabound[kMaxDims];
};
using LPSAFEARRAY = SAFEARRAY*;

// ---------------------------------------------------------------------------------------------
struct CY {
    int64_t int64;
};
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
static_assert(sizeof(VARIANT) == 16);

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1, VARIANT_ALPHABOOL = 0x2, VARIANT_NOUSEROVERRIDE = 0x4,
                        VARIANT_LOCALBOOL = 0x10;

QOR_COM_API void VariantInit(VARIANT* v);
QOR_COM_API HRESULT VariantClear(VARIANT* v);
QOR_COM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);    // deep copy
QOR_COM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src); // deep copy, by-reference resolved
// Converts src into dest (they may be the same). On failure dest is unchanged and the result is
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_BADVARTYPE.
QOR_COM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
QOR_COM_API HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags,
                                        VARTYPE vt);

QOR_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims,
                                       const SAFEARRAYBOUND* bounds); // dimension 1 first
QOR_COM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
QOR_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
QOR_COM_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
QOR_COM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
QOR_COM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
QOR_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* lb); // dim counts from 1
QOR_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* ub);
QOR_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
QOR_COM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
QOR_COM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
QOR_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
QOR_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// indices: one per dimension, dimension 1 first. DISP_E_BADINDEX when one is out of bounds.
QOR_COM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** element);
QOR_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices,
                                        void* value); // copies out (BSTR, VARIANT, interfaces deep)
QOR_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value); // copies in
QOR_COM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
QOR_COM_API HRESULT SafeArrayCopyData(SAFEARRAY* src, SAFEARRAY* dest); // same shape
// Changes the element count of the last dimension (dimension cDims as OLE counts: rgsabound[0]).
QOR_COM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* newBound);

QOR_COM_API void* CoTaskMemAlloc(size_t bytes); // zero-filled
QOR_COM_API void* CoTaskMemRealloc(void* p, size_t bytes);
QOR_COM_API void CoTaskMemFree(void* p);

namespace qor::com {
// Size of one element of type vt inside a SAFEARRAY; 0 when vt cannot be an element.
QOR_COM_API UINT ElementSize(VARTYPE vt);
// The element count of a SAFEARRAY (product of all dimensions).
QOR_COM_API size_t ElementCount(const SAFEARRAY* psa);
// True when v is VT_ERROR with DISP_E_PARAMNOTFOUND, the "left out" optional argument.
inline bool IsMissing(const VARIANT& v) {
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}
// The name of a type ("VT_I4", "VT_ARRAY|VT_R8").
QOR_COM_API std::string VarTypeName(VARTYPE vt);
// Text of a double the way OLE writes it: up to 15 significant digits, '.', no trailing zeros.
QOR_COM_API std::string FormatDouble(double d);
} // namespace qor::com

// ---------------------------------------------------------------------------------------------
// CComVariant: an owning VARIANT.
class CComVariant : public VARIANT {
    // Values that own nothing (numbers, dates, references) are copied and let go inline, as
    // VariantCopy and VariantClear would: the interpreter's numbers never leave this header.
    static bool OwnsNothing(const VARIANT& v) {
        return (v.vt & VT_BYREF) ||
               (!(v.vt & VT_ARRAY) && v.vt != VT_BSTR && v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN);
    }
    static void Empty(VARIANT& v) {
        std::memset(static_cast<void*>(&v), 0, sizeof(VARIANT));
        v.vt = VT_EMPTY;
    }

public:
    CComVariant() { Empty(*this); }
    CComVariant(const VARIANT& v) {
        if (OwnsNothing(v)) {
            *static_cast<VARIANT*>(this) = v;
            return;
        }
        Empty(*this);
        Copied(VariantCopy(this, &v));
    }
    CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
    CComVariant(CComVariant&& v) noexcept {
        *static_cast<VARIANT*>(this) = v;
        Empty(v);
    }
    CComVariant(bool b) { set(VT_BOOL).boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
    CComVariant(int8_t x) { set(VT_I1).cVal = x; }
    CComVariant(uint8_t x) { set(VT_UI1).bVal = x; }
    CComVariant(int16_t x, VARTYPE t = VT_I2) { set(t).iVal = x; } // VT_I2 or VT_BOOL
    CComVariant(uint16_t x) { set(VT_UI2).uiVal = x; }
    CComVariant(int32_t x, VARTYPE t = VT_I4) { set(t).lVal = x; } // VT_I4, VT_INT or VT_ERROR
    CComVariant(uint32_t x, VARTYPE t = VT_UI4) { set(t).ulVal = x; }
    CComVariant(int64_t x) { set(VT_I8).llVal = x; }
    CComVariant(uint64_t x) { set(VT_UI8).ullVal = x; }
    CComVariant(float x) { set(VT_R4).fltVal = x; }
    CComVariant(double x, VARTYPE t = VT_R8) { set(t).dblVal = x; } // VT_R8 or VT_DATE
    CComVariant(const OLECHAR* s) { set(VT_BSTR).bstrVal = SysAllocString(s); }
    CComVariant(const char* utf8) {
        set(VT_BSTR).bstrVal = qor::com::AllocBstr(std::string_view(utf8 ? utf8 : ""));
    }
    CComVariant(const std::string& utf8) {
        set(VT_BSTR).bstrVal = qor::com::AllocBstr(std::string_view(utf8));
    }
    CComVariant(const CComBSTR& s) { set(VT_BSTR).bstrVal = s.Copy(); }
    CComVariant(IDispatch* p);
    CComVariant(IUnknown* p) {
        set(VT_UNKNOWN).punkVal = p;
        if (p) p->AddRef();
    }
    // Takes a copy of the array.
    CComVariant(SAFEARRAY* psa) {
        VariantInit(this);
        SAFEARRAY* copy = nullptr;
        if (psa && SUCCEEDED(Copied(SafeArrayCopy(psa, &copy)))) {
            vt = VARTYPE(VT_ARRAY | psa->vt);
            parray = copy;
        }
    }
    ~CComVariant() {
        if (!OwnsNothing(*this)) VariantClear(this);
    }

    CComVariant& operator=(const CComVariant& v) {
        if (this != &v) Copied(Copy(&v));
        return *this;
    }
    CComVariant& operator=(CComVariant&& v) noexcept {
        if (this != &v) {
            // The new value is in place before the old one goes: its release may run code
            // that reads or assigns this variable.
            VARIANT old = *this;
            *static_cast<VARIANT*>(this) = v;
            Empty(v);
            if (!OwnsNothing(old)) VariantClear(&old);
        }
        return *this;
    }
    CComVariant& operator=(const VARIANT& v) {
        Copied(Copy(&v));
        return *this;
    }
    HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
    HRESULT Clear() { return VariantClear(this); }
    HRESULT ChangeType(VARTYPE t, const VARIANT* src = nullptr) {
        return VariantChangeType(this, src ? src : this, 0, t);
    }
    // Hands the value to an out VARIANT (which must be cleared or empty); this becomes empty.
    HRESULT Detach(VARIANT* out) {
        if (!out) return E_POINTER;
        VARIANT old = *out;
        *out = *static_cast<VARIANT*>(this);
        VariantInit(this);
        VariantClear(&old);
        return S_OK;
    }
    HRESULT CopyTo(VARIANT* out) const {
        if (!out) return E_POINTER;
        VariantInit(out);
        return VariantCopy(out, this);
    }
    // A VT_ERROR DISP_E_PARAMNOTFOUND value: the "left out" optional argument.
    static CComVariant Missing() { return CComVariant(int32_t(DISP_E_PARAMNOTFOUND), VT_ERROR); }

private:
    // A copy that found no memory is no copy: it throws, as a standard container's would, rather
    // than leave an empty value where the caller expects one.
    static HRESULT Copied(HRESULT hr) {
        if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
        return hr;
    }
    VARIANT& set(VARTYPE t) {
        Empty(*this);
        vt = t;
        return *this;
    }
};
