// Late-bound calls of a COM object through its IDispatch and its type information.
#include <algorithm>

#include "qor/com/com.h"
#include "vbsfunc.h"

namespace qor::vbsfunc {

AutomationCaller::AutomationCaller() {
    CoInitialize(nullptr);
}

// Everything that belongs to COM goes first, the results, the exception strings and the object,
// because CoUninitialize may unload the libraries behind them.
AutomationCaller::~AutomationCaller() {
    ClearException();
    for (Member& m : members_)
        VariantClear(&m.result);
    if (dispatch_) dispatch_->Release();
    CoUninitialize();
}

// SysFreeString accepts null, and zeroing the structure afterwards makes a second call harmless.
// It runs before each Invoke and at destruction.
void AutomationCaller::ClearException() {
    SysFreeString(exception_.bstrSource);
    SysFreeString(exception_.bstrDescription);
    SysFreeString(exception_.bstrHelpFile);
    exception_ = EXCEPINFO{};
}

bool AutomationCaller::Create(const std::string& progId, DWORD context) {
    const std::u16string wide = com::Utf8ToUtf16(progId);
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(wide.c_str(), &clsid))) return false;
    IDispatch* d = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, context, IID_IDispatch, reinterpret_cast<void**>(&d))) || !d)
        return false;
    // Stored before the type information is read, so that the destructor releases the object even
    // when a later step returns false.
    dispatch_ = d;
    ITypeInfo* info = nullptr;
    if (FAILED(d->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, &info)) || !info) return false;
    const com::DispInterface* table = info->GetDispInterface();
    info->Release();
    if (!table) return false;
    for (const com::DispMember* m : table->AllMembers()) {
        Member out;
        out.name = m->name ? m->name : "";
        out.id = m->dispid;
        out.kind = static_cast<WORD>(m->kind);
        // The return value parameter is left out, so index i in this list is the type of the
        // caller's argument i.
        for (std::uint16_t i = 0; i < m->paramCount; ++i)
            if (!(m->params[i].flags & com::PF_RETVAL)) out.params.push_back(m->params[i].vt);
        VariantInit(&out.result);
        members_.push_back(std::move(out));
    }
    return true;
}

// Finds the member by exact name and kind, since a property's get and put share one name. The
// result stays in the member until its next call.
HRESULT AutomationCaller::Call(const std::string& name, WORD kind, const std::vector<VARIANT>& args) {
    if (!dispatch_) return E_FAIL;
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& m) { return m.name == name && m.kind == kind; });
    if (it == members_.end()) return E_FAIL;
    Member& m = *it;
    // Converted to the declared types, passed last argument first.
    std::vector<VARIANT> passed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // IDispatch expects the arguments reversed: of three, argument 0 lands in slot 2 and
        // argument 2 in slot 0.
        VARIANT& v = passed[args.size() - 1 - i];
        VariantInit(&v);
        // Arguments beyond the declared ones count as VARIANT and are copied without conversion.
        const VARTYPE want = i < m.params.size() ? m.params[i] : VARTYPE(VT_VARIANT);
        const VARIANT& a = args[i];
        HRESULT hr = S_OK;
        // A by-reference argument keeps its pointer, so the object can write into the caller's
        // variable; a conversion would cut that link.
        if (want == VT_VARIANT || (a.vt & VT_BYREF))
            hr = VariantCopy(&v, &a);
        else
            hr = VariantChangeType(&v, &a, 0, want);
        if (FAILED(hr)) {
            // Slots not reached yet are still zeroed, which is VT_EMPTY, so clearing the whole
            // vector is valid.
            for (VARIANT& p : passed)
                VariantClear(&p);
            return hr;
        }
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{passed.data(), nullptr, static_cast<UINT>(passed.size()), 0};
    // A property put must name its value argument DISPID_PROPERTYPUT, or servers reject the call.
    if (kind == DISPATCH_PROPERTYPUT) {
        dp.rgdispidNamedArgs = &named;
        dp.cNamedArgs = 1;
    }
    VariantClear(&m.result);
    ClearException();
    UINT argErr = 0;
    HRESULT hr = E_FAIL;
    try {
        hr = dispatch_->Invoke(m.id, IID_NULL, LOCALE_SYSTEM_DEFAULT, kind, &dp, &m.result, &exception_,
                               &argErr);
    } catch (...) {
        // Turning a throw into an error code lets the cleanup of the passed values below still
        // run.
        hr = E_UNEXPECTED;
    }
    // A server may postpone filling in the error texts; this callback makes it supply them now.
    if (hr == DISP_E_EXCEPTION && exception_.pfnDeferredFillIn) exception_.pfnDeferredFillIn(&exception_);
    for (VARIANT& p : passed)
        VariantClear(&p);
    return hr;
}

} // namespace qor::vbsfunc
