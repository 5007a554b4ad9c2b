// A kernel over a copy of the plug-in tree with the build's QorCorvina and QorInstrument, on a
// manual clock, with the motor electronics simulator behind a pseudo-terminal mapped to COM3.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvina_sim.h"
#include "qor/io/gpib.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"

namespace qor::test {

using sim::RecordingUi;

// Runs the whole host against simulated motor electronics, so that tests drive controllers by name
// and then inspect the frames that reached the device. The constructor registers the modules,
// starts the simulator behind a pseudo-terminal and maps the serial port to it; the kernel itself
// starts at the first K(), which Create, Param and Idle also go through. What the kernel reads at
// start, such as builtin_, must therefore be set before any of these calls. Teardown takes the
// kernel down before the pseudo-terminal and the port mapping it depends on.
class CorvinaFixture : public ::testing::Test {
public:
    static constexpr int kPort = 3;

    CorvinaFixture() : scoped_(clock_) {
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorCorvina"});
        tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorInstrument"});
        electronics_ = std::make_shared<sim::CorvinaElectronics>();
        pty_ = std::make_unique<sim::PtyDevice>(electronics_);
        // The path exists once the pseudo-terminal is open, so the mapping has to follow its
        // construction.
        io::SetSerialDevicePath(kPort, pty_->Path());
        ui::PromptService::clearLog();
    }
    ~CorvinaFixture() override {
        kernel_.reset();
        pty_.reset();
        io::SetSerialDevicePath(kPort, "");
        // The prompt service is static and outlives the fixture: a responder left here would
        // answer the prompts of the next test.
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    HostKernel& K() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            kernel_->SetUi(&ui_);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", builtin_, nullptr, 2000);
        }
        return *kernel_;
    }
    // Ends the kernel (its ini files stay): the next K() is a restart.
    void Restart() {
        // The kernel goes first, so that boxes or bar changes made while it closes are dropped as
        // well. The simulator, the clock and the prompt log carry over into the restarted session.
        kernel_.reset();
        ui_.boxes.clear();
        ui_.bar.clear();
    }
    IQorObject* Create(const char* name, const char* instance = nullptr) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject(name, instance, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk)
            << name;
        return o;
    }
    // The reference points into the object, so assigning to it sets the parameter, and its address
    // gives access to the further elements of an array parameter. The cast from void* is
    // unchecked: T must match the type word. On failure the test is marked failed and a static
    // default shared by all failures of that T is returned.
    template <class T> T& Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        static T none{};
        return p ? *static_cast<T*>(p) : none;
    }
    // A serial link object on the simulator's port.
    IQorCommunication* SerialLink(const char* settings = "2400,n,8,1", const char* instance = nullptr) {
        auto* link = static_cast<IQorCommunication*>(Create("Communication.CorvinaRS232", instance));
        Param<std::string>(link, "Port", PARAM_STRING) = "COM3";
        Param<std::string>(link, "Param", PARAM_STRING) = settings;
        return link;
    }
    static Word W(const void* p) { return reinterpret_cast<Word>(p); }
    // Runs the kernel's idle passes until nothing is left to do (at most `passes`).
    void Idle(int passes = 400) {
        // The bound keeps a kernel that reports more work at every pass from hanging the test.
        for (int i = 0; i < passes; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
            if (!more) break;
        }
    }

    // Declaration order matters: scoped_ is constructed from clock_, and kernel_ stands last so
    // that it is destroyed before the members it uses.
    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-corvina"};
    std::shared_ptr<sim::CorvinaElectronics> electronics_;
    std::unique_ptr<sim::PtyDevice> pty_;
    RecordingUi ui_;
    QorCreatorFn builtin_ = nullptr; // objects of the test's own (links no module makes)
    std::unique_ptr<HostKernel> kernel_;
};

// A link of the test's own, served as "Communication.DRAVIK" by the fixture's creator.
class FakeLink : public IQorCommunication {
public:
    std::function<HResult(const std::uint8_t*, Word, Word)> send;
    std::function<HResult(std::uint8_t*, Word, Word)> receive;
    std::vector<Word> sendFlags;
    // Releasing does not delete, because the object belongs to the test and must outlive the
    // kernel's use of it.
    HResult Release() override { return kOk; }
    HResult Serialize(os::Archive*) override { return kOk; }
    HResult Reset() override { return kOk; }
    HResult Terminate() override { return kOk; }
    HResult Properties(WindowHandle, std::int32_t, void**) override { return kOk; }
    HResult Update(const char*, void*, void*) override { return kOk; }
    HResult QueryInfo(InfoBlock** info, ModuleInstance*, std::int32_t*, std::int32_t*,
                      std::int32_t*) override {
        if (info) *info = &info_;
        return kOk;
    }
    HResult Init() override { return kOk; }
    HResult Send(Word buffer, Word count, Word flags) override {
        // Recorded before the hook runs, so a send that fails still leaves its flags.
        sendFlags.push_back(flags);
        return send ? send(reinterpret_cast<const std::uint8_t*>(buffer), count, flags) : kOk;
    }
    HResult Receive(Word buffer, Word count, Word, Word flags) override {
        auto* b = reinterpret_cast<std::uint8_t*>(buffer);
        if (receive) return receive(b, count, flags);
        // Without a receive hook the caller gets success and a buffer of zeros, not uninitialised
        // bytes.
        std::fill(b, b + count, 0);
        return kOk;
    }

private:
    InfoBlock info_{};
};

// Returns a reference, so a test assigns its link through the call; while it is null the creator
// below refuses every name.
inline FakeLink*& CurrentFakeLink() {
    static FakeLink* link = nullptr;
    return link;
}

inline HResult FakeLinkCreator(IQorObject** out, const char* name, IHostKernel*) {
    if (!CurrentFakeLink() || std::string(name) != "Communication.DRAVIK") return kFail;
    *out = CurrentFakeLink();
    return kOk;
}

} // namespace qor::test
