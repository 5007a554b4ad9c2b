/*
 * Names the test module and gives tests a shared component sandbox.
 */
#include "support.h"

#include <cstdlib>

#include "qor/sim/com_sandbox.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("ZQCCDTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace ccdtest {

void UseSandbox() {
    // Being static, it is built on the first call and reused by later ones.
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so", "ZQCCD.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
}

} // namespace ccdtest
