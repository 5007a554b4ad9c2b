// An exception thrown inside a method of the axis, the converter or the logger is answered as a
// failure code with error information, never propagated to the caller. The throw comes from a
// hostile argument: an object whose value property raises a C++ exception when the method
// converts it to a number or a text.
#include "axis.h"
#include "converter.h"
#include "logger.h"

#include <qor/os/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

// Calls five methods of three COM objects with a value that throws while it is being converted,
// and checks the failure code, the error description and the error source. The fixture points the
// registry store at a temporary folder, switches console logging on and creates the objects.
// Methods wraps the calls in one shape, and the test runs each of them against the three kinds of
// throw in kRaises. Afterwards the same objects must still answer ordinary calls.
QOR_COM_MODULE_NO_EXPORTS([](qor::com::ComModule&) {})

namespace {
namespace reg = qor::os::reg;

// An argument whose value (DISPID_VALUE, read by every VARIANT conversion) throws.
class HostileValue : public IDispatch {
public:
    explicit HostileValue(std::function<void()> raise) : raise_(std::move(raise)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Does not delete at zero, because the object lives on the test's stack.
    ULONG Release() override { return --refs_; }
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        // Throws out of Invoke into the conversion that asked for the value, and from there into
        // the method under test.
        raise_();
        return S_OK;
    }

private:
    std::function<void()> raise_;
    ULONG refs_ = 1; // the test owns the object
};

struct ErrorInfoText {
    std::string source, description;
};

ErrorInfoText TakeErrorInfo() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {"<none>", "<none>"};
    BSTR s = nullptr, d = nullptr;
    info->GetSource(&s);
    info->GetDescription(&d);
    ErrorInfoText out{qor::com::BstrToUtf8(s), qor::com::BstrToUtf8(d)};
    SysFreeString(s);
    SysFreeString(d);
    info->Release();
    return out;
}

CComVariant Holding(IDispatch* d) {
    CComVariant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    // Balances the Release that the variant does when it is cleared.
    d->AddRef();
    return v;
}

struct Raise {
    const char* what;
    std::function<void()> raise;
    HRESULT hr;
    const char* text;
};

// The expected answers differ by kind: a standard exception gives its own text with E_FAIL,
// bad_alloc gives E_OUTOFMEMORY with the system's message in place of what(), and a thrown int
// gives E_UNEXPECTED.
const Raise kRaises[] = {
    {"runtime_error", [] { throw std::runtime_error("the value went away"); }, E_FAIL, "the value went away"},
    {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY,
     "Not enough storage is available to complete this operation."},
    {"not an exception class", [] { throw 7; }, E_UNEXPECTED, "Catastrophic failure"},
};

// One guarded method, called with the hostile argument.
struct Method {
    const char* source;
    std::function<HRESULT(const VARIANT&)> call;
};

class CommonObjectsGuard : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqguardXXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("QOR_DATA", (root_ + "/var").c_str(), 1);
        // Follows the change of QOR_DATA and comes before the first key is written, so that the
        // settings below belong to the temporary store.
        reg::DropCache();
        // The logger formats its arguments only when it writes somewhere: to the console here.
        const char* key = CZQLoggerObject::kRegistryKey;
        reg::CreateKey(reg::Hive::LocalMachine, key);
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLogToConsole", reg::Value::Dword(1));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLogToFile", reg::Value::Dword(0));
        reg::SetValue(reg::Hive::LocalMachine, key, "dwLoggingLevel", reg::Value::Dword(4));
        // The inner parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((qor::com::CreateComInstance<CZQAxisInterface, IZQAxis>(&axis_)), S_OK);
        ASSERT_EQ((qor::com::CreateComInstance<CZQConverterInterface, IZQConverter>(&converter_)), S_OK);
        ASSERT_EQ((qor::com::CreateComInstance<CZQLoggerInterface, IZQLogger>(&logger_)), S_OK);
        // Leaves 1.0 at index 1, the value the test reads again after the failed SetValue calls.
        ASSERT_EQ(axis_->SetLimits(0, 4), S_OK);
    }
    void TearDown() override {
        logger_.Release();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::vector<Method> Methods() {
        const CComVariant none = CComVariant::Missing();
        return {
            {"CZQAxisInterface::SetValue", [this](const VARIANT& v) { return axis_->SetValue(1, v); }},
            {"CZQAxisInterface::GetIndexNearestValue",
             [this](const VARIANT& v) {
                 LONG at = -1;
                 return axis_->GetIndexNearestValue(v, &at);
             }},
            {"CZQConverterInterface::Convert",
             [this](const VARIANT& v) {
                 CComVariant out;
                 return converter_->Convert(v, zquNanometers, zquWavenumbers, &out);
             }},
            {"CZQConverterInterface::SetHardwareProperty",
             [this](const VARIANT& v) { return converter_->SetHardwareProperty(zqpLaserLine, v); }},
            {"CZQLoggerInterface::Log",
             [this, none](const VARIANT& v) {
                 // The first %s takes the function name, so a second one is needed to make the
                 // logger convert the hostile argument to text.
                 return logger_->Log(logLevel(1), CComBSTR(u"%s: %s"), CComBSTR(u"F"), v, none, none, none,
                                     none);
             }},
        };
    }
    std::string root_;
    CComPtr<IZQAxis> axis_;
    CComPtr<IZQConverter> converter_;
    CComPtr<IZQLogger> logger_;
};

TEST_F(CommonObjectsGuard, AnExceptionInsideAMethodIsAFailureWithErrorInfo) {
    for (const Method& m : Methods()) {
        for (const Raise& r : kRaises) {
            SCOPED_TRACE(std::string(m.source) + ", " + r.what);
            // Declared before arg, so that arg is destroyed first and its Release reaches a living
            // object.
            HostileValue hostile(r.raise);
            const CComVariant arg = Holding(&hostile);
            // Clears what the last round left, so that stale error information cannot pass for the
            // answer of this call.
            SetErrorInfo(0, nullptr);
            HRESULT hr = S_OK;
            EXPECT_NO_THROW(hr = m.call(arg));
            EXPECT_EQ(hr, r.hr);
            const ErrorInfoText info = TakeErrorInfo();
            EXPECT_EQ(info.description, r.text);
            EXPECT_EQ(info.source, m.source);
        }
    }
    // The objects stay usable, and the axis kept its values.
    CComVariant v;
    EXPECT_EQ(axis_->GetValue(1, &v), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 1.0);
    CComVariant nm;
    EXPECT_EQ(converter_->Convert(CComVariant(500.0), zquNanometers, zquWavenumbers, &nm), S_OK);
    const CComVariant none = CComVariant::Missing();
    EXPECT_EQ(logger_->Log(logLevel(1), CComBSTR(u"%s"), CComBSTR(u"F"), CComVariant("fine"), none, none,
                           none, none),
              S_OK);
}

} // namespace
