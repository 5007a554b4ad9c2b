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
#include "qor/sim/plugin_kernel.h"

namespace qor::acqtest {

// What the acquisition tests of both kinds share: the shared kernel of the test's own (with the
// host program's data services and a manual clock; the fixture copies the modules in) started
// with a window side of the fixture's, and the look-ups of objects and parameters.
class KernelTest : public sim::PluginKernelTest {
protected:
    explicit KernelTest(const char* prefix) : sim::PluginKernelTest(prefix, QOR_TEST_BIN_DIR) {}

    // Starts the kernel over the tree's plug-ins with `ui` (made on the first call).
    HostKernel& StartKernel(IKernelUi* ui) {
        UseUi(ui);
        return sim::PluginKernelTest::Start();
    }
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
