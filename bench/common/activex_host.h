// The automation control in a plug-in tree of its own (the control and the data-object module),
// created through its class table and rooted in a kernel over that tree: the set-up the
// benchmarks of the control and of the script engine share.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qor/com/com.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"

namespace qor::bench {

struct ActiveXHost {
    sim::PluginTree tree;
    std::unique_ptr<HostKernel> kernel;
    std::unique_ptr<DataServices> services;
    IDispatch* control = nullptr;

    // `bin`: the built program folder.
    ActiveXHost(const char* treePrefix, const std::string& bin) : tree(treePrefix) {
        tree.Copy(bin + "/PlugIns/Custom/QorActiveX.ocx", "PlugIns/Custom/QorActiveX.ocx");
        tree.AddModules(bin, "Basic", {"QorDataObject"});
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        os::reg::DropCache();
        com::SetProgramFolder(tree.Root());
        com::RegisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx"));
        CComPtr<IDispatch> d;
        d.CoCreateInstance(u"QorActiveX.QorActiveXCtrl.1");
        control = d.Detach();
        kernel = std::make_unique<HostKernel>();
        services = std::make_unique<DataServices>(*kernel);
        kernel->SetDataServices(services.get());
        kernel->InitApplication(tree.PlugIns().c_str(), "QorBench", nullptr, nullptr, 2000);
        VARIANT root;
        VariantInit(&root);
        root.vt = VT_UI8, root.ullVal = reinterpret_cast<std::uintptr_t>(kernel.get());
        VARIANT r;
        VariantInit(&r);
        com::InvokeByName(control, "SetMainRoot", DISPATCH_METHOD, {root}, &r);
    }
    ~ActiveXHost() {
        if (control) control->Release();
        kernel.reset();
        services.reset();
    }
    ActiveXHost(const ActiveXHost&) = delete;
    ActiveXHost& operator=(const ActiveXHost&) = delete;
};

} // namespace qor::bench
