#include "support.h"

#include "qor/sim/com_sandbox.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQMonoTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace monotest {

void UseSandbox() {
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

namespace {
std::string Text(const VARIANT& v) {
    CComVariant t;
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    return qor::com::BstrToUtf8(t.bstrVal);
}
} // namespace

HRESULT RecordingLogger::Log(logLevel, BSTR format, BSTR function, VARIANT v1, VARIANT v2, VARIANT v3,
                             VARIANT v4, VARIANT v5) {
    LogLine l{qor::com::BstrToUtf8(format), qor::com::BstrToUtf8(function), {}};
    for (VARIANT* v : {&v1, &v2, &v3, &v4, &v5})
        if (!qor::com::IsMissing(*v)) l.values.push_back(Text(*v));
    lines.push_back(std::move(l));
    return S_OK;
}

std::string ErrorDescription() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    CComBSTR d;
    info->GetDescription(&d);
    return qor::com::BstrToUtf8(d);
}

} // namespace monotest
