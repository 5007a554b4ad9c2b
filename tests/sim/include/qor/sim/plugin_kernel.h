// A kernel of the test's own over a plug-in tree of the build's module files, with the host
// program's data services, a recording UI and a manual clock. The fixtures of the module tests
// that a kernel loads derive from it: they fill the tree (Tree().AddModules, Tree().Copy), write
// its settings (WriteFile), then Start. Links QorTestTree, QorSim, HostKernel and QorDataServices.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/ui/message.h"
#include "qor/ui/number_fields.h"

namespace qor::sim {

class PluginKernelTest : public ::testing::Test {
public:
    // A tree "<temp>/<treePrefix>-XXXXXX" whose "lib" names the build's libraries in `bin`.
    PluginKernelTest(const char* treePrefix, const std::string& bin) : scoped_(clock), tree_(treePrefix) {
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree_.Path("lib"), ec);
        ui::PromptService::clearLog();
    }
    ~PluginKernelTest() override {
        StopKernel();
        ui::PromptService::clearLog();
    }

    // Writes `text` to `relative` below the tree's root, making its folders.
    void WriteFile(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(tree_.Path(relative)).parent_path());
        FILE* f = std::fopen(tree_.Path(relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The kernel over the tree's "PlugIns" (made and initialised once).
    HostKernel& Start() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            services_ = std::make_unique<DataServices>(*kernel_);
            kernel_->SetDataServices(services_.get());
            kernel_->SetUi(ui_ ? ui_ : &ui);
            Prepare(*kernel_);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
            // The typed-number audit's view of the kernel: its count of moves and of changes.
            ui::testing::AddStateProbe(this, [k = kernel_.get()] {
                std::int32_t changes = 0;
                Word moves = 0;
                k->GetStatus(STATUS_CHANGE_COUNT, &changes, &moves, nullptr);
                return "kernel: " + std::to_string(changes) + " changes, " + std::to_string(moves) + " moves";
            });
        }
        return *kernel_;
    }
    // Destroys the kernel (its modules write their settings) and the data services.
    void StopKernel() {
        ui::testing::RemoveStateProbes(this);
        kernel_.reset();
        services_.reset();
    }
    // True while a kernel runs.
    bool Started() const { return kernel_ != nullptr; }
    // The kernel's window side from the next start on (null: the recording one).
    void UseUi(IKernelUi* other) { ui_ = other; }
    // The kernel, started on first use (again after StopKernel).
    HostKernel& K() { return Start(); }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        if (Failed(K().FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    IQorObject* Lookup(const char* name, const char* instance = nullptr) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject(name, instance, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        if (!owner || Failed(K().GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
        return static_cast<T*>(p);
    }
    const PluginTree& Tree() const { return tree_; }

    os::ManualClock clock{1000};
    RecordingUi ui;

protected:
    // What a fixture sets on a new kernel before it initialises (options, for one).
    virtual void Prepare(HostKernel&) {}

private:
    IKernelUi* ui_ = nullptr;
    os::ScopedClock scoped_;
    PluginTree tree_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor::sim
