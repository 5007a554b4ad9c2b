// A kernel over a copy of the plug-in tree with the build's QorCorvina (the serial link object)
// and QorXYZStage, on a manual clock, with a stage controller simulator behind a
// pseudo-terminal mapped to COM5.
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "line_and_dialog.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/ui/message.h"
#include "stage_sim.h"

namespace qor::test {

class StageFixture : public sim::PluginKernelTest {
public:
    static constexpr int kPort = 5;

    StageFixture() : sim::PluginKernelTest("qor-xyzstage", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorCorvina", "QorXYZStage"});
        ui::PromptService::clearLog();
    }
    ~StageFixture() override {
        StopKernel();
        rig_.reset();
        io::SetSerialDevicePath(kPort, "");
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    // The simulator of one model on the port.
    sim::StageController& Sim(sim::StageModel model) {
        rig_ = std::make_unique<sim::StageRig>(model);
        io::SetSerialDevicePath(kPort, rig_->device->Path());
        return *rig_->stage;
    }
    sim::StageController& S() { return *rig_->stage; }
    void Settle() { SettleLine(*rig_->device, S()); }
    std::vector<std::string> Commands() {
        Settle();
        return S().Commands();
    }
    sim::PtyDevice& Device() { return *rig_->device; }
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    // The stage object of `type` on COM5; `more` adjusts parameters before Init runs again.
    // Unless `probe` is set, the stage's link starts at the simulator's own settings: bytes sent
    // at other settings can reach a simulator after the port was set anew (the terminal does not
    // tell when a byte was written), which would answer them out of turn.
    IQorController* Stage(std::uint32_t type, const std::function<void(IQorObject*)>& more = {},
                          bool probe = false) {
        if (!probe && rig_) {
            static constexpr const char* kSettings[] = {"2400,n,8,2", "9600,n,8,2", "57600,n,8,2",
                                                        "57600,n,8,1"};
            IQorObject* link = nullptr;
            EXPECT_EQ(K().CreateObject("Communication.CorvinaRS232", "XYZStage", &link, nullptr, nullptr,
                                       nullptr, nullptr, nullptr),
                      kOk);
            if (link)
                *Param<std::string>(link, "Param", PARAM_STRING) = kSettings[static_cast<int>(S().model())];
        }
        IQorObject* o = nullptr;
        EXPECT_EQ(
            K().CreateObject("Controller.XYZStage", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOk);
        *Param<std::uint32_t>(o, "Type", PARAM_UINT32) = type;
        *Param<std::uint32_t>(o, "ComPort", PARAM_UINT32) = kPort;
        if (more) more(o);
        o->Init();
        return static_cast<IQorController*>(o);
    }
    // Scripted answers of the message boxes; every box is logged.
    static void Answer(std::vector<int> answers) {
        for (int a : answers)
            ui::PromptService::pushAnswer(a);
    }
    static std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) out.push_back(p.caption + ": " + p.text);
        return out;
    }
    std::unique_ptr<sim::StageRig> rig_;
};

} // namespace qor::test
