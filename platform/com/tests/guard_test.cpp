// No C++ exception leaves a COM method: late-bound calls through Invoke and early-bound calls
// through the guarded-call helper both turn it into an HRESULT with error information.
#include "test_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

// Throws several kinds of exception out of interface methods and checks the HRESULT and text a
// caller receives. Each test takes the table from Cases, installs one thrower at a time in a
// CThrower and makes the call. The late-bound route reports through EXCEPINFO, the early-bound one
// through the thread's error object, which TakeErrorText reads and clears.
QOR_COM_MODULE_NO_EXPORTS(InitTstModule)

using qor::com::BstrToUtf8;

namespace {

// Throws whatever the test sets from Add (called through Invoke only) and from get_Name, whose
// body runs inside the guarded-call helper as every early-bound method of a component does.
class CThrower : public CComObjectRoot, public IDispatchImpl<CThrower, ITstBase> {
public:
    BEGIN_COM_MAP(CThrower)
    COM_INTERFACE_ENTRY(ITstBase)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    HRESULT Add(LONG, double, double*) override {
        // Nothing catches here, so Invoke itself has to turn the exception into an error.
        thrower();
        return S_OK;
    }
    HRESULT put_Mode(tstColor) override { return S_OK; }
    HRESULT get_Mode(tstColor*) override { return S_OK; }
    HRESULT get_Name(BSTR* p) override {
        return qor::com::GuardedCall("Tst.Thrower", ITstBase::uuid, [&]() -> HRESULT {
            // Runs before *p is assigned, so a throw leaves the caller's pointer as it was.
            thrower();
            *p = qor::com::AllocBstr(std::string_view("fine"));
            return S_OK;
        });
    }
    HRESULT put_Name(BSTR) override { return S_OK; }
    std::function<void()> thrower = [] {};
};

std::string TakeErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "<none>";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string s = BstrToUtf8(d);
    SysFreeString(d);
    info->Release();
    return s;
}

struct Case {
    const char* what;
    std::function<void()> thrower;
    // Expected in scode after Invoke, and as the return value of get_Name.
    HRESULT hr;
    const char* text;
};

std::vector<Case> Cases() {
    return {
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY,
         "Not enough storage is available to complete this operation."},
        {"runtime_error", [] { throw std::runtime_error("the device went away"); }, E_FAIL,
         "the device went away"},
        {"ComError with error info",
         [] {
             // The error object must exist before Check throws. Its text then replaces the
             // standard message for E_INVALIDARG.
             qor::com::ReportError(std::string_view("Inner"), "inner text", IID_NULL, E_INVALIDARG);
             qor::com::Check(E_INVALIDARG);
         },
         E_INVALIDARG, "inner text"},
        {"ComError alone", [] { throw ComError(HRESULT(0x8007001F)); }, HRESULT(0x8007001F),
         "A device attached to the system is not functioning."},
        {"not an exception class", [] { throw 42; }, E_UNEXPECTED, "Catastrophic failure"},
    };
}

// The raw pointer written to impl holds no reference and is valid only while the returned pointer
// keeps the object alive.
CComPtr<ITstBase> NewThrower(CThrower** impl) {
    CComPtr<ITstBase> p;
    EXPECT_EQ((qor::com::CreateComInstance<CThrower, ITstBase>(&p)), S_OK);
    *impl = static_cast<CThrower*>(p.p);
    return p;
}

} // namespace

TEST(Guard, ExceptionsThroughInvokeBecomeErrors) {
    CThrower* impl = nullptr;
    auto obj = NewThrower(&impl);
    CComPtr<IDispatch> d(obj);
    const DISPID add = qor::com::DispTableOf<ITstBase>().IdOfName("Add");
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        impl->thrower = c.thrower;
        // The 1 is the LONG and 0.5 the double. Both must convert, or Invoke would fail before Add
        // could throw.
        CComVariant args[2] = {CComVariant(0.5), CComVariant(1)}; // reverse order
        DISPPARAMS p{args, nullptr, 2, 0};
        EXCEPINFO ex{};
        CComVariant r;
        EXPECT_EQ(d->Invoke(add, IID_NULL, 0, DISPATCH_METHOD, &p, &r, &ex, nullptr), DISP_E_EXCEPTION);
        EXPECT_EQ(ex.scode, c.hr);
        EXPECT_EQ(BstrToUtf8(ex.bstrDescription), c.text);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrHelpFile);
    }
}

TEST(Guard, ExceptionsThroughTheVtableHelperBecomeErrors) {
    CThrower* impl = nullptr;
    auto obj = NewThrower(&impl);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        impl->thrower = c.thrower;
        BSTR name = nullptr;
        EXPECT_EQ(obj->get_Name(&name), c.hr);
        EXPECT_EQ(name, nullptr);
        // Taking the text also clears it, so one case's error cannot satisfy the next.
        EXPECT_EQ(TakeErrorText(), c.text);
    }
    // Without this the last case's thrower would still be installed and the call would fail again.
    impl->thrower = [] {};
    CComBSTR name;
    EXPECT_EQ(obj->get_Name(&name), S_OK);
    EXPECT_EQ(BstrToUtf8(name), "fine");
    // A successful call leaves no error object behind.
    EXPECT_EQ(TakeErrorText(), "<none>");
}
