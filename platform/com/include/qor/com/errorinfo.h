// Per-thread error information and the ComError exception.
#pragma once

#include <qor/com/dispatch.h>

#include <exception>
#include <string>

struct IErrorInfo : IUnknown {
    static constexpr IID uuid = QOR_GUID("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID uuid = QOR_GUID("22F03340-547D-101B-8E65-08002B2BD119");
    virtual HRESULT SetGUID(REFGUID guid) = 0;
    virtual HRESULT SetSource(LPOLESTR source) = 0;
    virtual HRESULT SetDescription(LPOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID uuid = QOR_GUID("DF0B3D60-548F-101B-8E65-08002B2BD119");
    // S_OK when the interface reports error information, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

inline constexpr const IID& IID_IErrorInfo = IErrorInfo::uuid;
inline constexpr const IID& IID_ICreateErrorInfo = ICreateErrorInfo::uuid;
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::uuid;

// A new, empty error object (GUID_NULL, no texts).
QOR_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Sets the calling thread's error object (reserved must be 0); null clears it.
QOR_COM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the calling thread's error object: S_FALSE and null when there is none. The thread's
// error object is cleared by the call.
QOR_COM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);

namespace qor::com {

// Builds and sets error information for the calling thread: description, source (the ProgID
// of clsid when registered, else empty), GUID = iid. Returns hr (E_FAIL when hr is not a failure).
QOR_COM_API HRESULT ReportError(REFCLSID clsid, std::string_view description, REFIID iid, HRESULT hr);
QOR_COM_API HRESULT ReportError(std::string_view source, std::string_view description, REFIID iid,
                                HRESULT hr);

// The system text of an HRESULT ("Unspecified error", "Invalid argument." ...), or "" when the
// code has none.
QOR_COM_API std::string SystemMessage(HRESULT hr);
// Adds a text for a code the table lacks (a component's own codes).
QOR_COM_API void AddSystemMessage(HRESULT hr, std::string text);

// The exception raised by interface wrappers for a failed HRESULT. It carries the HRESULT and
// the error object the failing call left for the thread (if any). One type, exported from
// QorCom, caught across every module.
class QOR_COM_API ComError : public std::exception {
public:
    explicit ComError(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = true);
    ComError(const ComError& other);
    ComError& operator=(const ComError& other);
    ~ComError() override;

    HRESULT Error() const { return hr_; }
    IErrorInfo* ErrorInfo() const; // AddRef'd, or null
    // The system text for the HRESULT; "IDispatch error #n" (n = hr - 0x80040200) for
    // 0x80040200..0x8004FFFF; otherwise "Unknown error 0xXXXXXXXX".
    std::string ErrorMessage() const;
    std::string Description() const; // from the error object, "" when none
    std::string Source() const;
    GUID Guid() const;
    const char* what() const noexcept override;

private:
    HRESULT hr_;
    IErrorInfo* info_ = nullptr;
    mutable std::string what_;
};

// The exception in flight as an HRESULT with error information for the calling thread. Call it
// only inside a catch block. ComError keeps its HRESULT and error object (one is made from its
// system text when it carries none); std::bad_alloc is E_OUTOFMEMORY; any other std::exception
// is E_FAIL with its text; anything else E_UNEXPECTED. `source` and `iid` go into the error
// information made here. Never throws.
QOR_COM_API HRESULT HresultFromCurrentException(std::string_view source, REFIID iid) noexcept;

// The one guard of a COM method: runs `body` (returning an HRESULT) and turns any C++ exception
// that would leave it into an HRESULT with error information, so no exception ever crosses a
// vtable. IDispatch::Invoke of IDispatchImpl applies the same rule to every late-bound call;
// components wrap the bodies of the methods they expose for early-bound callers:
//     HRESULT CMyClass::ReadData(VARIANT n, VARIANT* out) {
//         return qor::com::GuardedCall("My.Class.1", IID_IMyItf, [&]() -> HRESULT { ...; return S_OK; });
//     }
template <class Body> HRESULT GuardedCall(std::string_view source, REFIID iid, Body&& body) noexcept {
    try {
        return static_cast<Body&&>(body)();
    } catch (...) {
        return HresultFromCurrentException(source, iid);
    }
}

// Raises ComError for a failed HRESULT, taking the thread's error object; returns hr otherwise.
QOR_COM_API HRESULT Check(HRESULT hr);
// Raises ComError(E_POINTER) when p is null.
inline void CheckPointer(const void* p) {
    if (!p) throw ComError(E_POINTER);
}
// Throws the exception form of an HRESULT with the given error object and description.
[[noreturn]] QOR_COM_API void IssueError(HRESULT hr, IErrorInfo* info = nullptr);

} // namespace qor::com

using qor::com::ComError;
// The traditional name of the exception type.
using _com_error = qor::com::ComError;
