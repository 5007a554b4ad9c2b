// Error objects, per-thread error information, HRESULT texts and ComError.
#include <qor/com/module.h>

#include <qor/os/error.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

// One object seen through two interfaces: its maker fills it through ICreateErrorInfo and readers
// use IErrorInfo. The mutex guards the fields, since the setters stay reachable after the object
// has been published. The count starts at 1 for the creator.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both bases contain an IUnknown, so a query for IUnknown is answered from the IErrorInfo
        // side each time; COM compares that pointer to decide identity.
        if (riid == IID_IUnknown || riid == IErrorInfo::uuid)
            *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == ICreateErrorInfo::uuid)
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++ref_; }
    ULONG Release() override {
        ULONG r = --ref_;
        if (r == 0) delete this;
        return r;
    }
    HRESULT GetGUID(GUID* g) override {
        if (!g) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        *g = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* s) override { return get(source_, s); }
    HRESULT GetDescription(BSTR* s) override { return get(description_, s); }
    HRESULT GetHelpFile(BSTR* s) override { return get(helpFile_, s); }
    HRESULT GetHelpContext(DWORD* c) override {
        if (!c) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        *c = helpContext_;
        return S_OK;
    }
    HRESULT SetGUID(REFGUID g) override {
        std::lock_guard<std::mutex> l(m_);
        guid_ = g;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override { return set(source_, s); }
    HRESULT SetDescription(LPOLESTR s) override { return set(description_, s); }
    HRESULT SetHelpFile(LPOLESTR s) override { return set(helpFile_, s); }
    HRESULT SetHelpContext(DWORD c) override {
        std::lock_guard<std::mutex> l(m_);
        helpContext_ = c;
        return S_OK;
    }

private:
    HRESULT get(const std::u16string& v, BSTR* out) {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> l(m_);
        *out = qor::com::AllocBstr(std::u16string_view(v));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT set(std::u16string& v, LPOLESTR s) {
        std::lock_guard<std::mutex> l(m_);
        v = s ? std::u16string(s) : std::u16string();
        return S_OK;
    }
    std::atomic<ULONG> ref_{1};
    std::mutex m_;
    GUID guid_{};
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

struct ThreadError {
    IErrorInfo* info = nullptr;
    // Runs at thread exit, so an error that nobody fetched is still released.
    ~ThreadError() {
        if (info) info->Release();
    }
};
thread_local ThreadError t_error;

std::mutex& messagesLock() {
    static std::mutex m;
    return m;
}
std::map<HRESULT, std::string>& extraMessages() {
    // The map is never freed, so it outlives the destruction of static objects. Hold messagesLock
    // while using it.
    static auto* m = new std::map<HRESULT, std::string>;
    return *m;
}

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_INVALIDARG;
    auto* e = new (std::nothrow) ErrorObject();
    if (!e) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    *out = static_cast<ICreateErrorInfo*>(e);
    return S_OK;
}

// The thread's slot takes its own reference, and a null info clears it. The new object is counted
// before the old one is released, so setting the one already there does not destroy it. The first
// parameter is ignored.
HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    if (info) info->AddRef();
    if (IErrorInfo* old = std::exchange(t_error.info, info)) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
    // Hands over the slot's reference and empties the slot, so an error can be fetched once: a
    // second call gives null and S_FALSE. The caller must release the object.
    if (!out) return E_INVALIDARG;
    *out = std::exchange(t_error.info, nullptr);
    return *out ? S_OK : S_FALSE;
}

namespace qor::com {

// A later text for the same code replaces the earlier one. Codes listed in the switch of
// SystemMessage return before the map is searched, so their texts cannot be changed here.
void AddSystemMessage(HRESULT hr, std::string text) {
    std::lock_guard<std::mutex> l(messagesLock());
    extraMessages()[hr] = std::move(text);
}

// Tries the fixed texts, then the added ones, then Win32: 0x80070002 has facility 7 and code 2, so
// Win32 text 2 is used. An unknown code gives an empty string, and ComError::ErrorMessage relies
// on that to build a numbered text instead.
std::string SystemMessage(HRESULT hr) {
    switch (hr) {
    case S_OK:
        return "The operation completed successfully.";
    case E_UNEXPECTED:
        return "Catastrophic failure";
    case E_NOTIMPL:
        return "Not implemented";
    case E_NOINTERFACE:
        return "No such interface supported";
    case E_POINTER:
        return "Invalid pointer";
    case E_ABORT:
        return "Operation aborted";
    case E_FAIL:
        return "Unspecified error";
    case E_ACCESSDENIED:
        return "Access is denied.";
    case E_HANDLE:
        return "The handle is invalid.";
    case E_OUTOFMEMORY:
        return "Not enough storage is available to complete this operation.";
    case E_INVALIDARG:
        return "The parameter is incorrect.";
    case CO_E_NOTINITIALIZED:
        return "CoInitialize has not been called.";
    case CO_E_CLASSSTRING:
        return "Invalid class string";
    case CO_E_DLLNOTFOUND:
        return "DLL for class not found";
    case CO_E_ERRORINDLL:
        return "Error in the DLL";
    case CO_E_APPNOTFOUND:
        return "Application not found";
    case REGDB_E_CLASSNOTREG:
        return "Class not registered";
    case REGDB_E_READREGDB:
        return "Could not read key from registry";
    case REGDB_E_WRITEREGDB:
        return "Could not write key to registry";
    case REGDB_E_IIDNOTREG:
        return "Interface not registered";
    case CLASS_E_NOAGGREGATION:
        return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE:
        return "ClassFactory cannot supply requested class";
    case DISP_E_UNKNOWNINTERFACE:
        return "Unknown interface.";
    case DISP_E_MEMBERNOTFOUND:
        return "Member not found.";
    case DISP_E_PARAMNOTFOUND:
        return "Parameter not found.";
    case DISP_E_TYPEMISMATCH:
        return "Type mismatch.";
    case DISP_E_UNKNOWNNAME:
        return "Unknown name.";
    case DISP_E_NONAMEDARGS:
        return "No named arguments.";
    case DISP_E_BADVARTYPE:
        return "Bad variable type.";
    case DISP_E_EXCEPTION:
        return "Exception occurred.";
    case DISP_E_OVERFLOW:
        return "Out of present range.";
    case DISP_E_BADINDEX:
        return "Invalid index.";
    case DISP_E_UNKNOWNLCID:
        return "Unknown language.";
    case DISP_E_ARRAYISLOCKED:
        return "Memory is locked.";
    case DISP_E_BADPARAMCOUNT:
        return "Invalid number of parameters.";
    case DISP_E_PARAMNOTOPTIONAL:
        return "Parameter not optional.";
    case DISP_E_BADCALLEE:
        return "Invalid callee.";
    case DISP_E_NOTACOLLECTION:
        return "Does not support a collection.";
    case DISP_E_DIVBYZERO:
        return "Division by zero.";
    case TYPE_E_ELEMENTNOTFOUND:
        return "Element not found.";
    case TYPE_E_LIBNOTREGISTERED:
        return "Library not registered.";
    default:
        break;
    }
    {
        std::lock_guard<std::mutex> l(messagesLock());
        auto it = extraMessages().find(hr);
        if (it != extraMessages().end()) return it->second;
    }
    // A Win32 code in an HRESULT: its Win32 text (these are not errno numbers).
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32 && (uint32_t(hr) & 0x80000000u))
        return qor::os::Win32ErrorText(uint32_t(HRESULT_CODE(hr)));
    return {};
}

HRESULT ReportError(std::string_view source, std::string_view description, REFIID iid, HRESULT hr) {
    // Callers return the result or pass it to Check, so it must be a failure: a success code
    // becomes E_FAIL.
    if (!FAILED(hr)) hr = E_FAIL;
    ICreateErrorInfo* ce = nullptr;
    if (FAILED(CreateErrorInfo(&ce))) return hr;
    std::u16string d = Utf8ToUtf16(description), s = Utf8ToUtf16(source);
    ce->SetDescription(d.data());
    ce->SetSource(s.data());
    ce->SetGUID(iid);
    IErrorInfo* ei = nullptr;
    if (SUCCEEDED(ce->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&ei)))) {
        SetErrorInfo(0, ei);
        ei->Release();
    }
    ce->Release();
    return hr;
}

HRESULT ReportError(REFCLSID clsid, std::string_view description, REFIID iid, HRESULT hr) {
    std::string source;
    LPOLESTR progId = nullptr;
    // The ProgID of the class serves as the source. Without one the source stays empty and the
    // error is still reported.
    if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
        source = Utf16ToUtf8(progId);
        CoTaskMemFree(progId);
    }
    return ReportError(std::string_view(source), description, iid, hr);
}

// Call this only inside a catch block, since a bare throw with no current exception ends the
// program. It rethrows to find the exception's type, leaves matching error information on the
// thread and returns the HRESULT.
HRESULT HresultFromCurrentException(std::string_view source, REFIID iid) noexcept {
    HRESULT hr = E_UNEXPECTED;
    try {
        try {
            throw;
        } catch (const ComError& e) {
            // ComError is caught first because it is itself a std::exception. Its error object
            // goes back onto the thread, so the source and description survive the way through C++
            // code.
            hr = FAILED(e.Error()) ? e.Error() : E_FAIL;
            if (IErrorInfo* info = e.ErrorInfo()) {
                SetErrorInfo(0, info);
                info->Release();
            } else {
                ReportError(source, e.ErrorMessage(), iid, hr);
            }
        } catch (const std::bad_alloc&) {
            // The code is set before the report is built, so it is still returned if building the
            // text throws into the outer catch.
            hr = E_OUTOFMEMORY;
            ReportError(source, SystemMessage(hr), iid, hr);
        } catch (const std::exception& e) {
            hr = E_FAIL;
            ReportError(source, e.what(), iid, hr);
        } catch (...) {
            hr = E_UNEXPECTED;
            ReportError(source, SystemMessage(hr), iid, hr);
        }
    } catch (...) {
        // No memory even for the error text: the HRESULT alone.
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------
ComError::ComError(HRESULT hr, IErrorInfo* info, bool addRef) : hr_(hr), info_(info) {
    // With addRef false the exception takes over the caller's reference, as Check does with the
    // one from GetErrorInfo.
    if (info_ && addRef) info_->AddRef();
}
ComError::ComError(const ComError& o) : std::exception(o), hr_(o.hr_), info_(o.info_) {
    // Copies share the error object. The cached what_ text is not copied but built again on
    // demand.
    if (info_) info_->AddRef();
}
ComError& ComError::operator=(const ComError& o) {
    if (this != &o) {
        // The new object is counted before the old one is released, since both may be the same
        // object.
        if (o.info_) o.info_->AddRef();
        if (info_) info_->Release();
        hr_ = o.hr_;
        info_ = o.info_;
        what_.clear();
    }
    return *this;
}
ComError::~ComError() {
    if (info_) info_->Release();
}

// Returns a counted pointer or null; the caller must release it.
IErrorInfo* ComError::ErrorInfo() const {
    if (info_) info_->AddRef();
    return info_;
}

std::string ComError::ErrorMessage() const {
    std::string t = SystemMessage(hr_);
    if (!t.empty()) return t;
    char buf[64];
    // Compared as unsigned, since a failure HRESULT is negative. Codes in this range are shown by
    // their offset: 0x80040205 gives #5.
    if (uint32_t(hr_) >= 0x80040200u && uint32_t(hr_) <= 0x8004FFFFu)
        std::snprintf(buf, sizeof buf, "IDispatch error #%d", int(uint32_t(hr_) - 0x80040200u));
    else
        std::snprintf(buf, sizeof buf, "Unknown error 0x%0X", uint32_t(hr_));
    return buf;
}

std::string ComError::Description() const {
    if (!info_) return {};
    BSTR b = nullptr;
    info_->GetDescription(&b);
    std::string s = BstrToUtf8(b);
    SysFreeString(b);
    return s;
}

std::string ComError::Source() const {
    if (!info_) return {};
    BSTR b = nullptr;
    info_->GetSource(&b);
    std::string s = BstrToUtf8(b);
    SysFreeString(b);
    return s;
}

GUID ComError::Guid() const {
    GUID g{};
    if (info_) info_->GetGUID(&g);
    return g;
}

const char* ComError::what() const noexcept {
    // The text is built at the first call and kept, so the pointer stays valid until the object is
    // assigned to or destroyed. The description from the error object is preferred to the general
    // text for the code.
    if (what_.empty()) {
        try {
            std::string d = Description();
            what_ = d.empty() ? ErrorMessage() : d;
        } catch (...) {
            // Nothing may be thrown from here, so a failure while building the text falls back to
            // a literal.
            return "COM error";
        }
    }
    return what_.c_str();
}

// Turns a failed HRESULT into a ComError and passes success codes such as S_FALSE through. The
// thread's error information moves into the exception, so the thread has none until
// HresultFromCurrentException puts it back.
HRESULT Check(HRESULT hr) {
    if (FAILED(hr)) {
        IErrorInfo* info = nullptr;
        GetErrorInfo(0, &info);
        throw ComError(hr, info, false);
    }
    return hr;
}

void IssueError(HRESULT hr, IErrorInfo* info) {
    // Throws whatever hr is, unlike Check; HresultFromCurrentException later turns a success code
    // into E_FAIL.
    throw ComError(hr, info);
}

} // namespace qor::com
