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

std::string ErrorDescription() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    CComBSTR d;
    info->GetDescription(&d);
    return qor::com::BstrToUtf8(d);
}

} // namespace monotest
