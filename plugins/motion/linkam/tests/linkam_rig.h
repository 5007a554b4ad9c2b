// The Linkam module with the microscope module's serial link in a kernel of the test's own,
// the stage simulator on a pseudo-terminal as COM6, on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "linkam_sim.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"

namespace qor::test {

// Runs the module in a kernel of the test's own while a simulated stage answers on a
// pseudo-terminal mapped to serial port 6. The kernel starts at the first call of K(), and the
// parameter, move and read helpers all reach it that way. Stage() writes the port once and then
// remembers it in configured_, so a test that stops the kernel has to clear that flag before it
// asks for the stage again. Commands() empties the stage's record, so two calls in a row never
// report the same command twice.
class LinkamRig : public sim::PluginKernelTest {
public:
    static constexpr int kPort = 6;
    LinkamRig() : sim::PluginKernelTest("qor-linkam", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorCorvina", "QorLinkam"});
        stage_ = std::make_shared<sim::LinkamStage>();
        device_ = std::make_unique<sim::PtyDevice>(stage_);
        io::SetSerialDevicePath(kPort, device_->Path());
        ui::PromptService::clearLog();
    }
    ~LinkamRig() override {
        // The kernel stops first, so the module no longer runs when its serial device goes away.
        StopKernel();
        device_.reset();
        io::SetSerialDevicePath(kPort, "");
        ui::PromptService::clearLog();
    }
    // The kernel, started with `options` when none runs.
    HostKernel& K(std::uint32_t options = HOST_ALL_MODULES | HOST_NO_WRITE) {
        // Options count only for the call that starts the kernel; on a running one they are
        // ignored until StopKernel().
        if (!Started()) options_ = options;
        return Start();
    }
    void Prepare(HostKernel& k) override { k.SetHostOptions(options_); }
    template <class T> T& P(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        // After a failed lookup the test goes on with this stand-by value; it is shared by later
        // failures of the same type.
        static T dummy{};
        return p ? *static_cast<T*>(p) : dummy;
    }
    double& D(IQorObject* o, const char* name) { return P<double>(o, name, PARAM_DOUBLE); }
    std::uint32_t& U(IQorObject* o, const char* name) { return P<std::uint32_t>(o, name, PARAM_UINT32); }
    IQorController* Stage() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Controller.Linkam", nullptr, &o, nullptr, nullptr), kOk);
        if (o && !configured_) {
            P<std::string>(o, "Port", PARAM_STRING) = "COM6";
            configured_ = true;
        }
        return static_cast<IQorController*>(o);
    }
    HResult Go(double v) {
        const std::int32_t ch = 0;
        return Stage()->Go(&ch, &v, 1);
    }
    HResult Read(double* v, bool* busy) {
        const std::int32_t ch = 0;
        std::uint32_t status = 0;
        const HResult hr = Stage()->GetStep(&ch, v, &status, 1, nullptr, nullptr);
        if (busy) *busy = status != 0;
        return hr;
    }
    std::vector<std::string> Commands() {
        const auto c = stage_->Commands();
        stage_->ClearCommands();
        return c;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& p : ui::PromptService::log())
            if (p.caption == "Linkam Error") texts.push_back(p.text);
        return texts;
    }
    std::shared_ptr<sim::LinkamStage> stage_;
    std::unique_ptr<sim::PtyDevice> device_;
    std::uint32_t options_ = 0;
    bool configured_ = false;
};

} // namespace qor::test
