// IDispatch over member tables: name lookup, argument conversion and late-bound calls.
#include <qor/com/connection.h>
#include <qor/com/errorinfo.h>
#include <qor/com/typelib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

namespace qor::com {

namespace detail {
// Marks a failure as coming from the called member itself. DispInvoke clears it before the call,
// MarkCalleeFailure or an escaping exception sets it, and only a marked failure makes DispInvoke
// fill an EXCEPINFO. It is per thread, so calls on other threads do not disturb it.
thread_local bool t_calleeFailed = false;
QOR_COM_API void MarkCalleeFailure() {
    t_calleeFailed = true;
}
} // namespace detail

// Searches from the most derived table to the base, so a derived entry hides a base entry with the
// same id and kind. Kind is part of the key because the get and put entries of a property can
// share one id.
const DispMember* DispInterface::Find(DISPID id, MemberKind kind) const {
    for (const DispInterface* t = this; t; t = t->base)
        for (size_t i = 0; i < t->memberCount; ++i)
            if (t->members[i].dispid == id && t->members[i].kind == kind) return &t->members[i];
    return nullptr;
}

DISPID DispInterface::IdOfName(std::u16string_view name) const {
    return IdOfName(Utf16ToUtf8(name));
}

DISPID DispInterface::IdOfName(std::string_view name) const {
    for (const DispInterface* t = this; t; t = t->base)
        for (size_t i = 0; i < t->memberCount; ++i)
            if (EqualsNoCase(t->members[i].name, name)) return t->members[i].dispid;
    return DISPID_UNKNOWN;
}

std::vector<const DispMember*> DispInterface::AllMembers() const {
    std::vector<const DispInterface*> chain;
    for (const DispInterface* t = this; t; t = t->base)
        chain.insert(chain.begin(), t);
    std::vector<const DispMember*> out;
    for (const DispInterface* t : chain)
        for (size_t i = 0; i < t->memberCount; ++i)
            out.push_back(&t->members[i]);
    return out;
}

int DispInterface::SlotOf(const DispMember* m) const {
    auto all = AllMembers();
    // Slots 0 to 6 are the three IUnknown and four IDispatch methods. With two base members, the
    // first derived member has index 2 and so slot 9.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == m) return 7 + int(i);
    return -1;
}

// names[0] is the member and the rest are its parameter names, whose ids are their positions. For
// a member with parameters x and y, the names {member, y} give {dispid, 1}. One unknown name makes
// the result a failure, but the other ids are still filled in.
HRESULT DispGetIDsOfNames(const DispInterface& table, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    DISPID member = table.IdOfName(std::u16string_view(names[0] ? names[0] : u""));
    ids[0] = member;
    if (member == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // Parameter names of the member.
    for (UINT k = 1; k < count; ++k) {
        ids[k] = DISPID_UNKNOWN;
        if (member == DISPID_UNKNOWN) continue;
        std::string pn = Utf16ToUtf8(names[k] ? names[k] : u"");
        bool found = false;
        for (const DispMember* m : table.AllMembers()) {
            if (m->dispid != member) continue;
            for (uint16_t p = 0; p < m->paramCount; ++p)
                if (EqualsNoCase(m->params[p].name, pn)) {
                    ids[k] = DISPID(p);
                    found = true;
                    break;
                }
            if (found) break;
        }
        if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

static void fillException(EXCEPINFO* ex, HRESULT hr) {
    // The structure is overwritten without freeing, so it must not own strings on entry.
    // Afterwards they belong to whoever passed it to Invoke.
    std::memset(ex, 0, sizeof(EXCEPINFO));
    ex->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&ex->bstrSource);
        info->GetDescription(&ex->bstrDescription);
        info->GetHelpFile(&ex->bstrHelpFile);
        info->GetHelpContext(&ex->dwHelpContext);
        info->Release();
    } else {
        ex->bstrDescription = AllocBstr(std::string_view(SystemMessage(hr)));
    }
}

HRESULT DispInvoke(void* itf, const DispInterface& table, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
    const DispMember* m = nullptr;
    // The order matters when flags are combined: with METHOD and PROPERTYGET both set, a method
    // wins and the getter is the fallback. A PROPERTYPUTREF with no entry of its own falls back to
    // the plain put.
    if (flags & DISPATCH_METHOD) m = table.Find(id, MemberKind::Method);
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = table.Find(id, MemberKind::PropGet);
    if (!m && (flags & DISPATCH_PROPERTYPUTREF)) m = table.Find(id, MemberKind::PropPutRef);
    if (!m && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        m = table.Find(id, MemberKind::PropPut);
    if (!m || !m->invoke) return DISP_E_MEMBERNOTFOUND;
    bool isPut = m->kind == MemberKind::PropPut || m->kind == MemberKind::PropPutRef;
    if (params->cNamedArgs) {
        if (!(isPut && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
              params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
    }
    // The return value is not an argument. required is the position of the last parameter without
    // PF_OPT: for a, optional b and a return value, one or two arguments pass; for optional a
    // followed by b, both are needed.
    UINT maxArgs = 0, required = 0;
    for (uint16_t p = 0; p < m->paramCount; ++p) {
        if (m->params[p].flags & PF_RETVAL) continue;
        ++maxArgs;
        if (!(m->params[p].flags & PF_OPT)) required = maxArgs;
    }
    if (params->cArgs > maxArgs || params->cArgs < required) return DISP_E_BADPARAMCOUNT;
    // A member without a trailing PF_RETVAL has nothing to return, so the result is made VT_EMPTY
    // here instead of being left uninitialised.
    if (result && !(m->paramCount && (m->params[m->paramCount - 1].flags & PF_RETVAL))) VariantInit(result);
    detail::t_calleeFailed = false;
    // Every late-bound call goes through this guard: no C++ exception leaves Invoke.
    HRESULT hr = GuardedCall(std::string_view(table.name), table.iid, [&]() -> HRESULT {
        try {
            return m->invoke(itf, *m, params, result, argErr);
        } catch (...) {
            // Set before the exception goes on to GuardedCall, because afterwards only an HRESULT
            // is left and its origin can no longer be seen.
            detail::t_calleeFailed = true;
            throw;
        }
    });
    // Only a marked failure becomes DISP_E_EXCEPTION with its details in excep. Other failures, or
    // a null excep, give the caller the plain HRESULT.
    if (FAILED(hr) && detail::t_calleeFailed && excep) {
        fillException(excep, hr);
        return DISP_E_EXCEPTION;
    }
    return hr;
}

namespace {
// Type information that lives as long as the program: its reference count is not kept.
class StaticTypeInfo : public ITypeInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == ITypeInfo::uuid) {
            *ppv = static_cast<ITypeInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetGuid(GUID* g) override {
        if (!g) return E_POINTER;
        *g = guid_;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = AllocBstr(std::string_view(name_));
        return S_OK;
    }

protected:
    StaticTypeInfo(const GUID& guid, std::string name) : guid_(guid), name_(std::move(name)) {}

private:
    GUID guid_;
    std::string name_;
};

class TableTypeInfo final : public StaticTypeInfo {
public:
    explicit TableTypeInfo(const DispInterface* t) : StaticTypeInfo(t->iid, t->name ? t->name : ""), t_(t) {}
    const DispInterface* GetDispInterface() override { return t_; }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) override {
        return DispGetIDsOfNames(*t_, names, count, ids);
    }

private:
    const DispInterface* t_;
};
} // namespace

ITypeInfo* TypeInfoOf(const DispInterface& table) {
    static std::mutex m;
    // The map and its objects are never freed, so pointers handed out stay valid until the process
    // ends. The table's address is the key and TableTypeInfo keeps it too, so the table must live
    // as long.
    static std::map<const DispInterface*, TableTypeInfo*>* infos =
        new std::map<const DispInterface*, TableTypeInfo*>;
    std::lock_guard<std::mutex> g(m);
    auto& slot = (*infos)[&table];
    if (!slot) slot = new TableTypeInfo(&table);
    return slot;
}

namespace {
class ClassInfo final : public StaticTypeInfo {
public:
    ClassInfo(REFCLSID c, std::string n) : StaticTypeInfo(c, std::move(n)) {}
    const DispInterface* GetDispInterface() override { return nullptr; }
    HRESULT GetIDsOfNames(LPOLESTR*, UINT, DISPID*) override { return E_NOTIMPL; }
};
} // namespace

ITypeInfo* ClassTypeInfo(REFCLSID clsid, const char* name) {
    static std::mutex m;
    static auto* infos = new std::vector<ClassInfo*>;
    std::lock_guard<std::mutex> g(m);
    // The first call for a clsid fixes the name; later calls get the same object and their name is
    // ignored.
    for (ClassInfo* i : *infos) {
        GUID c;
        i->GetGuid(&c);
        if (c == clsid) return i;
    }
    infos->push_back(new ClassInfo(clsid, name ? name : ""));
    return infos->back();
}

VARIANT* DispArgs::Get(UINT i) const {
    VARIANT* a = detail::ArgAt(p_, i);
    if (a && a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal) a = a->pvarVal;
    return a;
}

// As in the other getters, an omitted argument gives DISP_E_PARAMNOTFOUND and leaves the target as
// it was, so a caller can preset a default.
HRESULT DispArgs::GetLong(UINT i, LONG* out) const {
    if (!out) return E_POINTER;
    VARIANT* a = Get(i);
    if (!a) return DISP_E_PARAMNOTFOUND;
    return detail::LoadScalar(a, VT_I4, out);
}

HRESULT DispArgs::GetDouble(UINT i, double* out) const {
    if (!out) return E_POINTER;
    VARIANT* a = Get(i);
    if (!a) return DISP_E_PARAMNOTFOUND;
    return detail::LoadScalar(a, VT_R8, out);
}

HRESULT DispArgs::GetBstr(UINT i, CComBSTR* out) const {
    if (!out) return E_POINTER;
    VARIANT* a = Get(i);
    if (!a) return DISP_E_PARAMNOTFOUND;
    // LoadBstr frees what its target holds, so this must start as null. Attach then takes the new
    // string over without a copy.
    BSTR b = nullptr;
    HRESULT hr = detail::LoadBstr(a, &b);
    if (SUCCEEDED(hr)) out->Attach(b);
    return hr;
}

HRESULT InvokeById(IDispatch* disp, DISPID id, WORD kind, std::initializer_list<VARIANT> args,
                   VARIANT* result) {
    if (!disp) return E_POINTER;
    std::vector<VARIANT> rev(args.begin(), args.end());
    std::reverse(rev.begin(), rev.end());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS p{rev.empty() ? nullptr : rev.data(), nullptr, UINT(rev.size()), 0};
    if (kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        // A put has to name its new value. That is the last of args, so after the reversal it is
        // rgvarg[0], the entry the single named id describes: {index, value} is sent as {value,
        // index}.
        p.rgdispidNamedArgs = &putId;
        p.cNamedArgs = 1;
    }
    EXCEPINFO ex{};
    UINT argErr = 0;
    HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &p, result, &ex, &argErr);
    if (hr == DISP_E_EXCEPTION) {
        // Keep the callee's description for the caller as the thread's error information.
        ICreateErrorInfo* ce = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&ce))) {
            ce->SetDescription(ex.bstrDescription ? ex.bstrDescription : const_cast<OLECHAR*>(u""));
            ce->SetSource(ex.bstrSource ? ex.bstrSource : const_cast<OLECHAR*>(u""));
            IErrorInfo* ei = nullptr;
            if (SUCCEEDED(ce->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
                SetErrorInfo(0, ei);
                ei->Release();
            }
            ce->Release();
        }
        if (ex.scode) hr = ex.scode;
    }
    // The caller of Invoke owns these strings. The structure starts zeroed and SysFreeString
    // accepts null, so this also works when none were set.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return hr;
}

HRESULT InvokeByName(IDispatch* disp, std::string_view name, WORD kind, std::initializer_list<VARIANT> args,
                     VARIANT* result) {
    if (!disp) return E_POINTER;
    std::u16string n = Utf8ToUtf16(name);
    LPOLESTR names[1] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    return InvokeById(disp, id, kind, args, result);
}

namespace detail {

VARIANT* ArgAt(DISPPARAMS* p, UINT index) {
    if (!p || index >= p->cArgs || !p->rgvarg) return nullptr;
    // index counts from the left while rgvarg is stored last first: with three arguments, index 0
    // is rgvarg[2].
    VARIANT* a = &p->rgvarg[p->cArgs - 1 - index];
    if (IsMissing(*a)) return nullptr;
    if (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal && IsMissing(*a->pvarVal)) return nullptr;
    return a;
}

HRESULT LoadScalar(const VARIANT* v, VARTYPE want, void* out) {
    if (!v || !out) return E_POINTER;
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = VariantChangeType(&tmp, v, 0, want);
    if (FAILED(hr)) return hr;
    // The value members of the union share one address, so copying from llVal works for each
    // scalar type. The temporary is not cleared, so want must be a type that owns nothing.
    std::memcpy(out, &tmp.llVal, ElementSize(want));
    return S_OK;
}

HRESULT LoadBstr(const VARIANT* v, BSTR* out) {
    if (!v || !out) return E_POINTER;
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = VariantChangeType(&tmp, v, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    // The target must be null or own a BSTR on entry, since the old string is freed. The converted
    // string passes to the caller, which is why the temporary is not cleared.
    SysFreeString(*out);
    *out = tmp.bstrVal;
    return S_OK;
}

// An empty or null VARIANT counts as a valid null interface. Otherwise the result is the pointer
// for iid, merely typed as IUnknown, with a reference that the caller must release.
HRESULT LoadInterface(const VARIANT* vin, const IID& iid, bool, IUnknown** out) {
    if (!vin || !out) return E_POINTER;
    *out = nullptr;
    const VARIANT* v = vin;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    IUnknown* u = nullptr;
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        u = v->punkVal;
        break;
    case VT_BYREF | VT_DISPATCH:
    case VT_BYREF | VT_UNKNOWN:
        u = v->ppunkVal ? *v->ppunkVal : nullptr;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (!u) return S_OK;
    void* p = nullptr;
    if (FAILED(u->QueryInterface(iid, &p)) || !p) return DISP_E_TYPEMISMATCH;
    *out = static_cast<IUnknown*>(p);
    return S_OK;
}

HRESULT StoreScalar(VARIANT* v, VARTYPE vt, const void* value) {
    if (!v || !value) return E_POINTER;
    // VariantInit does not free old contents, so the VARIANT must own nothing on entry.
    VariantInit(v);
    v->vt = vt;
    std::memcpy(&v->llVal, value, ElementSize(vt));
    return S_OK;
}

// Writes a value into the variable that a by-reference VARIANT points to, converted to that
// variable's type. For a VARIANT variable the contents move and value is left empty; in the other
// cases value keeps its own contents.
HRESULT StoreOutToByref(VARIANT* target, VARIANT* value) {
    if (!target || !(target->vt & VT_BYREF) || !target->byref) return E_INVALIDARG;
    VARTYPE t = VARTYPE(target->vt & ~VT_BYREF);
    // The new value is stored before the old one is let go: its release may run code that
    // reads or assigns the same variable.
    if (t == VT_VARIANT) {
        VARIANT old = *target->pvarVal;
        *target->pvarVal = *value;
        VariantInit(value);
        VariantClear(&old);
        return S_OK;
    }
    VARIANT conv;
    VariantInit(&conv);
    HRESULT hr = VariantChangeType(&conv, value, 0, t);
    if (FAILED(hr)) return hr;
    // VT_ARRAY is a bit set beside the element type, so no case below would match an array. The
    // converted array moves to the target.
    if (t & VT_ARRAY) {
        SAFEARRAY* old = std::exchange(*target->pparray, conv.parray);
        SafeArrayDestroy(old);
        return S_OK;
    }
    switch (t) {
    case VT_BSTR:
        SysFreeString(std::exchange(*target->pbstrVal, conv.bstrVal));
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // ppunkVal serves VT_DISPATCH too, because the pointers share storage and IDispatch begins
        // with IUnknown. The converted reference moves to the target.
        if (IUnknown* old = std::exchange(*target->ppunkVal, conv.punkVal)) old->Release();
        return S_OK;
    default: {
        UINT n = ElementSize(t);
        if (!n) {
            VariantClear(&conv);
            return DISP_E_BADVARTYPE;
        }
        std::memcpy(target->byref, &conv.llVal, n);
        return S_OK;
    }
    }
}

} // namespace detail

const DispInterface* TypeLibrary::FindInterface(REFIID iid) const {
    for (size_t i = 0; i < interfaceCount; ++i)
        if (interfaces[i]->iid == iid) return interfaces[i];
    return nullptr;
}

const DispInterface* TypeLibrary::FindInterface(std::string_view n) const {
    for (size_t i = 0; i < interfaceCount; ++i)
        if (EqualsNoCase(interfaces[i]->name, n)) return interfaces[i];
    return nullptr;
}

const EnumInfo* TypeLibrary::FindEnum(std::string_view n) const {
    for (size_t i = 0; i < enumCount; ++i)
        if (EqualsNoCase(enums[i].name, n)) return &enums[i];
    return nullptr;
}

// Looks through all enums without being told which, so on equal names the first enum in the table
// wins. value may be null to test only whether the name exists.
bool TypeLibrary::FindConstant(std::string_view n, int32_t* value) const {
    for (size_t i = 0; i < enumCount; ++i)
        for (size_t k = 0; k < enums[i].count; ++k)
            if (EqualsNoCase(enums[i].values[k].name, n)) {
                if (value) *value = enums[i].values[k].value;
                return true;
            }
    return false;
}

} // namespace qor::com
