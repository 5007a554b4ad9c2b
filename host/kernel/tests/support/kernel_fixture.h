#pragma once
// Shared pieces of the kernel tests: a private folder tree, a scripted UI, in-process test
// objects made by the kernel's built-in creator, and a manual clock.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sdk/object_base.h"

namespace qor::test {

// A folder of its own for one test; QOR_DATA points into it. Removed at the end.
class TempTree {
public:
    TempTree();
    ~TempTree();
    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& text) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // Copies a test plug-in (QorTAlpha.so ...) to relative (a folder path + file name).
    void CopyPlugin(const std::string& plugin, const std::string& relative) const;

private:
    std::string root_;
};

// Answers message boxes from a script and records what the kernel asked of the UI.
class ScriptedUi : public IKernelUi {
public:
    std::deque<int> answers; // answers to message boxes (1 OK, 2 Cancel); OK when empty
    struct Box {
        std::string text, title;
        int buttons;
    };
    std::vector<Box> boxes;
    std::vector<std::string> messages; // message-bar texts
    std::vector<std::pair<int, std::string>> panes;
    int stopEnabled = 0;
    bool inputPending = false;
    bool mainFrame = true;
    bool loopDelays = false;                         // the host's loop puts idle passes off (DelayNextIdle)
    std::vector<std::uint32_t> delays;               // what the kernel asked of it
    std::map<std::string, std::string> translations; // text -> translated text
    std::vector<IQorObject*> newDocuments;
    std::vector<std::string> exitSteps; // the destruction's steps, as told to the exit watchdog
    int watchdogStarts = 0;

    int MessageBox(const char* text, const char* title, int buttons, bool) override;
    bool HasMainFrame() override { return mainFrame; }
    void SetMessageText(const char* text) override { messages.push_back(text); }
    void SetPaneText(int pane, const char* text) override { panes.emplace_back(pane, text); }
    void EnableStopButton() override { ++stopEnabled; }
    bool IsInputPending() override { return inputPending; }
    bool DelayNextIdle(std::uint32_t ms) override {
        delays.push_back(ms);
        return loopDelays;
    }
    void StartExitWatchdog() override { ++watchdogStarts; }
    void ExitStep(const char* step) override { exitSteps.push_back(step ? step : ""); }
    const char* TranslateString(const char* text, const char* section) override;
    HResult OpenNewDocument(IQorObject* pending) override {
        newDocuments.push_back(pending);
        return kOk;
    }
};

// Objects the built-in creator makes: name -> factory. Tests fill it.
using Factory = std::function<IQorObject*()>;
std::map<std::string, Factory>& Factories();
HResult BuiltinCreator(IQorObject** out, const char* name, IHostKernel* kernel);

// A plain object with a few parameters and a record of its calls.
class TestObject : public sdk::ObjectBase<IQorSample> {
public:
    std::vector<std::string> updates; // names given to Update ("" for a whole-object update)
    int initResult = 0;
    int terminated = 0;
    static int released;
    HResult Update(const char* name, void*, void*) override {
        updates.push_back(name ? name : "");
        return kOk;
    }
    HResult Init() override { return initResult; }
    HResult Terminate() override {
        ++terminated;
        return kOk;
    }
    ~TestObject() override { ++released; }
};

// A kernel with a scripted UI, the built-in creator and a manual clock.
class KernelTest : public ::testing::Test {
protected:
    KernelTest();
    ~KernelTest() override;
    // Creates the kernel (once) and runs InitApplication on the tree's "PlugIns" folder.
    HostKernel& Start(std::uint32_t mode = 0, std::uint32_t hostOptions = 0);
    HostKernel& K() { return *kernel_; }
    void ResetKernel(); // destroys the kernel (writing its parameters)
    // Registers a factory for the built-in creator.
    template <class T> void Make(const std::string& name, std::function<void(T*)> setup = {}) {
        Factories()[name] = [setup]() -> IQorObject* {
            auto* o = new T();
            if (setup) setup(o);
            return o;
        };
    }
    IQorObject* Create(const std::string& name, const char* instance = nullptr, IQorObject* parent = nullptr);
    void Idle(int passes = 1);
    std::string Ini(const std::string& file) const { return tree.Read("PlugIns/" + file); }
    // The values registered under `key`, in the kernel's order.
    std::vector<std::string> Values(const char* key) {
        std::vector<std::string> out;
        const char* value = nullptr;
        for (int i = 0;
             Succeeded(K().GetRegistration(key, &value, i, nullptr, nullptr, nullptr, nullptr, nullptr)); ++i)
            out.push_back(value);
        return out;
    }

    TempTree tree;
    ScriptedUi ui;
    os::ManualClock clock;
    std::unique_ptr<os::ScopedClock> scopedClock;
    std::unique_ptr<HostKernel> kernel_;
};

} // namespace qor::test
