#pragma once
// The launcher under test: the built QorVBSLauncher and QorActiveX.ocx (with the data-object
// module) in the shared kernel of the test's own (started on first use: a test may write its
// configuration first; the process clock a manual one), and the prompt service answering from
// the test's table.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/ui/message.h"

namespace qor::vbs::test {

class LauncherTest : public sim::PluginKernelTest {
protected:
    LauncherTest();
    ~LauncherTest() override;

    IQorCommander* Commander();
    IQorObject* Process(); // "Process.VBSLauncher" when it exists
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(kOk, K().GetParam(owner, name, &p, type, nullptr, nullptr, 0)) << name;
        return static_cast<T*>(p);
    }
    std::uint32_t State();
    // Writes a script below the tree's root; returns its path.
    std::string WriteScript(const std::string& name, const std::string& text);
    // Starts a script as other modules do (command 101).
    void Start(const std::string& path);
    // Idle passes until no script runs (no process, lock bit clear); false when that does not
    // happen within a real bound (a hang, not a measure).
    bool RunToEnd();
    void Pass(int n = 1);
    // Idle passes until cond holds; false when it does not within a real bound (a hang guard).
    bool PassUntil(const std::function<bool()>& cond);
    // The prompts seen since the last call.
    std::vector<ui::Prompt> Prompts();
    // The texts of the message boxes seen since the last call.
    std::vector<std::string> Boxes();

    // Answers: the responder asks this first; default: IDOK (message boxes: their default).
    std::function<int(ui::Prompt&)> answer;

private:
    IKernelUi plainUi_;
    std::vector<ui::Prompt> seen_;
};

} // namespace qor::vbs::test
