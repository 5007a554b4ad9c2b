#pragma once
// A kernel over a copy of the program folder of the test's own: the real QorOrvella and
// data-object modules, the component libraries in "components", a manual clock and a UI that
// records the status texts. Prompts (message boxes) are answered and logged by the prompt
// service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/qor.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/ui/message.h"

namespace qor::orvellatest {

using sim::RecordingUi;

class OrvellaTest : public ::testing::Test {
public:
    static std::string Bin();

protected:
    // `components`: the component libraries copied into the program folder (file names).
    explicit OrvellaTest(std::vector<std::string> components = DefaultComponents());
    ~OrvellaTest() override;

    static std::vector<std::string> DefaultComponents();

    // Writes `key=value` into section `section` of "QorConfig.ini" of the plug-in root.
    void Config(const std::string& section, const std::string& key, const std::string& value);
    // Starts the kernel (once).
    HostKernel& K();
    // Destroys an object; the kernel releases it in its next idle pass, which runs here.
    void Destroy(IQorObject* o) {
        K().DestroyObject(o);
        std::int32_t more = 0;
        K().OnIdle(&more, nullptr, 0, nullptr);
    }
    // A new detector object of that name; null when none is made.
    IQorDetector* Make(const char* name);
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        T* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(owner, name, &p, type, nullptr, nullptr, 0)) << name;
        return p;
    }
    // The trace file's texts (time stamps cut off), and the stamps.
    std::vector<std::string> TraceTexts() const;
    std::vector<std::string> TraceStamps() const;
    void ClearTrace() const;
    // The texts traced since the last ClearTrace that begin with " ccd->" or are " no area changes".
    std::vector<std::string> ComponentCalls() const;
    // The message boxes shown since the last call (text and caption).
    static std::vector<std::pair<std::string, std::string>> Boxes();

    // Runs GetStatus until the detector is not busy (bounded by the count of calls).
    static bool WaitIdle(IQorDetector* d, int calls = 100000);

    // One program folder for all the tests of a program (the component libraries register once
    // per run); each test starts from an empty configuration, registry key, trace and host map.
    sim::PluginTree& tree;
    os::ManualClock clock{1000};
    RecordingUi ui;
    std::uint16_t closedPort = 0;

private:
    os::ScopedClock scoped_{clock};
    std::unique_ptr<HostKernel> kernel_;
};

// One area: 1-based inclusive columns and rows with their binning.
struct TestArea {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
};

} // namespace qor::orvellatest
