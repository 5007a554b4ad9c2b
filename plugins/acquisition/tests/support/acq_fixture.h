#pragma once
// A kernel over a plug-in tree of its own holding the real acquisition, data-object and
// recorder modules and the fixture plug-in (detector, stage, spectrograph, spectrometer),
// with a scripted UI and a manual clock.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
// Header-only shared test support (the acquisition test targets carry no include path to it).
#include "qor/sim/plugin_tree.h"

namespace qor::acqtest {

// What the acquisition tests of both kinds share: a kernel with the host program's data
// services over a plug-in tree of the test's own (the fixture copies the modules in), a manual
// clock, and the look-ups of objects and parameters.
class KernelTest : public ::testing::Test {
protected:
    explicit KernelTest(const char* prefix)
        : tree_(std::make_unique<sim::PluginTree>(prefix)),
          scopedClock_(std::make_unique<os::ScopedClock>(clock)) {}
    ~KernelTest() override { StopKernel(); }

    const sim::PluginTree& Tree() const { return *tree_; }
    // Starts the kernel over the tree's plug-ins with `ui` (made on the first call).
    HostKernel& StartKernel(IKernelUi* ui) {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            services_ = std::make_unique<DataServices>(*kernel_);
            kernel_->SetDataServices(services_.get());
        }
        kernel_->SetUi(ui);
        kernel_->InitApplication(tree_->PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        return *kernel_;
    }
    // Ends the kernel: before the UI it talks to goes.
    void StopKernel() {
        kernel_.reset();
        services_.reset();
    }

    HostKernel& K() { return *kernel_; }
    IQorObject* Find(const char* name, const char* instance = nullptr) {
        IQorObject* o = nullptr;
        EXPECT_EQ(kOk, K().FindObject(name, instance, &o, nullptr, nullptr)) << name;
        return o;
    }
    // By name and instance; a map (a spectral image, instance "SpIm") by its title, the data name.
    IQorObject* Lookup(const char* name, const char* instance = nullptr) {
        IQorObject* o = nullptr;
        if (Succeeded(K().LookupObject(name, instance, nullptr, &o, nullptr, nullptr)) && o) return o;
        if (!name || !instance || std::string(name) != "DataMatrix") return nullptr;
        for (std::size_t row = 0; row < K().ObjectCount(); ++row) {
            const char *n = nullptr, *in = nullptr, *title = nullptr;
            K().GetObjectInfo(K().ObjectAt(row), nullptr, &n, &in, nullptr, &title, nullptr, nullptr);
            if (n && in && title && std::string(n) == name && std::string(in) == "SpIm" &&
                std::string(title) == instance)
                return K().ObjectAt(row);
        }
        return nullptr;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        T* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(owner, name, &p, type, nullptr, nullptr, 0)) << name;
        return p;
    }
    // Commander.Acquisition and its working parameters.
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.Acquisition")); }
    // One idle pass, then the clock moves on by `ms`.
    void Idle(int passes = 1, std::uint32_t ms = 10) {
        for (int i = 0; i < passes; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            clock.Advance(ms);
        }
    }

    os::ManualClock clock{1000};

private:
    std::unique_ptr<sim::PluginTree> tree_;
    std::unique_ptr<os::ScopedClock> scopedClock_;
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_; // the host program's data services (extraction, units)
};

class ScriptedUi : public IKernelUi {
public:
    std::deque<int> answers; // message-box answers (1 OK, 2 Cancel); OK when empty
    struct Box {
        std::string text, title;
    };
    std::vector<Box> boxes;
    std::vector<std::string> messages;
    std::vector<std::pair<int, std::string>> panes;
    int MessageBox(const char* text, const char* title, int, bool) override;
    void SetMessageText(const char* text) override { messages.push_back(text ? text : ""); }
    void SetPaneText(int pane, const char* text) override { panes.emplace_back(pane, text ? text : ""); }
};

class AcqTest : public KernelTest {
protected:
    AcqTest();
    ~AcqTest() override;
    HostKernel& Start() { return StartKernel(&ui); }
    std::string Path(const std::string& relative) const { return Tree().Path(relative); }
    std::string DataRoot() const { return Path("data"); }

    // Runs idle passes until no acquisition runs (at most maxPasses); true when it ended.
    bool RunToEnd(int maxPasses = 5000, std::uint32_t ms = 10);
    bool Acquiring();
    // The values of block `block` of a data object as floats.
    static std::vector<float> Block(IQorObject* data, std::int64_t block = 0);
    static std::vector<std::int32_t> Dims(IQorObject* data);
    static std::vector<float> AxisValues(IQorObject* data, std::int32_t axis, std::int32_t count);

    // The fixture's expected counts at a pixel (1-based) of a 4-row window with the stage at (x, y).
    static double Expected(double exposure, int pixel, double x = 0, double y = 0, double centre = 500,
                           bool withDark = true, int columns = 1024, double signal = 5000, double line = 500);

    ScriptedUi ui;
};

} // namespace qor::acqtest
