// The framework's classes served in process for a test program (every test program of the
// ZQHardware folders that drives controllers through the framework): a registry sandbox with the
// servers of the program folder the program needs, the framework's class objects of this program
// registered, and the parameter lists and texts the tests build.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qor/sim/com_sandbox.h"
#include "zqhw/param_util.h"
#include "zqhw/zqhardware_typelib.h"

namespace zqtest {

// Registers `servers` (files of the program folder) in a sandbox and serves the framework's
// classes from this program. The first call of a test program does it; later calls do nothing.
inline void ServeFrameworkInProcess(std::initializer_list<const char*> servers) {
    static bool done = false;
    if (done) return;
    done = true;
    static qor::sim::ComSandbox sandbox(std::vector<std::string>(servers.begin(), servers.end()));
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
    for (const CLSID& c : {CLSID_ZQControllerFactory, CLSID_ZQControllerInterface, CLSID_ZQParameterList,
                           CLSID_ZQDiagnosticEventInfo}) {
        IClassFactory* f = nullptr;
        ASSERT_EQ(qor::com::ThisModule().GetClassObject(c, IClassFactory::uuid, reinterpret_cast<void**>(&f)),
                  S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(qor::com::RegisterClassObject(c, f, &cookie), S_OK);
    }
}

inline CComPtr<IZQParameterList> NewList() {
    CComPtr<IZQParameterList> l;
    EXPECT_EQ(l.CoCreateInstance(CLSID_ZQParameterList), S_OK);
    return l;
}

// Runs command `cmd` on `itf` with `params` in their order; its answers go to `out` (to a list of
// their own when it is null).
inline HRESULT RunCommand(IZQControllerInterface* itf, long cmd,
                          std::initializer_list<std::pair<long, CComVariant>> params,
                          IZQParameterList* out = nullptr) {
    auto in = NewList();
    for (auto& [id, v] : params)
        zqhw::AddParam(in, id, v);
    return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in, out ? out : NewList().p);
}

inline CComVariant Text(const std::u16string& s) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = qor::com::AllocBstr(std::u16string_view(s));
    return v;
}

} // namespace zqtest
