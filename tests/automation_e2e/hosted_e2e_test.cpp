// The control hosted by the main program: the program runs offscreen and holds the kernel
// (lock bit 0x40) while a script thread hands the control the program's kernel, starts an
// acquisition that shows its data, and polls the acquisition id; the program's idle passes run
// the acquisition, and the spectrum opens in a document of the program.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "documents.h"
#include "program_folder.h"
#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/sim/variant_args.h"
#include "support/app_fixture.h"

namespace {

using namespace qor;

using sim::Dbl;
using sim::Long;

std::int32_t Int(IDispatch* d, const char* name, std::initializer_list<VARIANT> args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = com::InvokeByName(d, name, DISPATCH_METHOD, args, &r);
    const std::int32_t v = SUCCEEDED(hr) && r.vt == VT_I4 ? r.lVal : -12345;
    VariantClear(&r);
    return v;
}

TEST(ActiveXHosted, ScriptThreadAcquiresIntoADocumentOfTheProgram) {
    sim::PluginTree tree("activex-hosted");
    os::ManualClock clock(1000);
    os::ScopedClock scoped(clock);
    const std::string folder = test::e2e::OpenProgramFolder(tree, test::e2e::WithControl::kYes);
    tree.Copy(std::string(QOR_AUTOMATION_TEST_PLUGINS) + "/QorLauncherFixture.so",
              "PlugIns/Fixtures/QorLauncherFixture.so");
    sim::TcpDevice peer{nullptr};
    test::e2e::OrvellaAlone(test::e2e::ConfigIni(folder), peer);
    ASSERT_EQ(S_OK, com::RegisterServerLibrary(folder + "/PlugIns/Custom/QorActiveX.ocx"));

    app::test::AppRun run(folder, {});
    ASSERT_TRUE(run.started);
    HostKernel* k = run.app->kernel();
    CComPtr<IDispatch> control;
    ASSERT_EQ(S_OK, control.CoCreateInstance(u"QORACTIVEX.QorActiveXCtrl.1"));

    // The launcher's protocol: the program takes the kernel before the script thread starts.
    k->SetStatus(STATUS_STATE, STATE_LOCKED, 0, 0);
    std::atomic<bool> done{false}, giveUp{false};
    std::int32_t attached = -1, started = -1, id = 0;
    std::thread script([&] {
        VARIANT root;
        VariantInit(&root);
        root.vt = VT_UI8, root.ullVal = reinterpret_cast<std::uintptr_t>(k);
        attached = Int(control, "SetMainRoot", {root});
        started = Int(control, "Acq", {Long(10), Dbl(0.1), Long(3), Dbl(500), Dbl(500)}); // shown
        // Polled until the data arrive; the program's idle passes bound the wait.
        while (id <= 0 && !giveUp) {
            id = Int(control, "GetAcqID", {});
            if (id == -1) break; // nothing pending: the acquisition did not start
        }
        done = true;
    });
    ui::UiApp& app = app::test::TestApp();
    for (int i = 0; i < 200000 && !done; ++i)
        app.runIdleOnce();
    giveUp = true;
    script.join();
    k->SetStatus(STATUS_STATE, 0, 0, 0);
    for (int i = 0; i < 5; ++i)
        app.runIdleOnce();

    EXPECT_EQ(0, attached);
    EXPECT_EQ(0, started);
    ASSERT_GT(id, 0);
    IQorObject* launcher = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("Commander.VBSLauncher", nullptr, nullptr, &launcher, nullptr, nullptr));
    std::uint32_t* type = nullptr;
    k->GetParam(launcher, "ActiveXType", &type, PARAM_UINT32, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(1u, *type);
    // The spectrum of that id, in a document of the program.
    IQorObject* data = nullptr;
    ASSERT_EQ(kOk, k->LookupObject("DataMatrix", nullptr, &id, &data, nullptr, nullptr));
    bool shown = false;
    for (const auto* doc : run.app->documents()->documents()) {
        IQorObject** list = nullptr;
        std::int32_t count = 0;
        if (doc->area && Succeeded(static_cast<IQorArea*>(doc->area)->GetDataList(&list, &count)))
            for (std::int32_t i = 0; i < count; ++i)
                shown = shown || list[i] == data;
    }
    EXPECT_TRUE(shown);
    control.Release();
    run.exit();
}

} // namespace
