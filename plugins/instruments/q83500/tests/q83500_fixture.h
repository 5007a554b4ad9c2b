// The triple spectrometer's module in a kernel of the test's own over a copy of the plug-in
// tree (the data modules, the real "Spectrometer" service or the acquisition fixture, the
// module's pool, the Drovan and Tarvex stand-ins), on a manual clock; the electronics are the
// Drovan controller on the simulated SCSI bus, the Tarvex stand-in or a board simulator of the
// derived test (DrovanBench: prompts answered by answer_, OK without one); message boxes are
// recorded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drovan_bench.h"
#include "drovan_sim.h"
#include "q83500.h"
#include "q83500_sim.h"
#include "qor/io/scsi.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/ui/message.h"

namespace qor::test {

class Q83500KernelTest : public ::testing::Test {
public:
    // `hardware`: the modules of the "Hardware" group; `instrument`: the real "Spectrometer"
    // service instead of the acquisition fixture.
    Q83500KernelTest(const char* treePrefix, std::initializer_list<const char*> hardware, bool instrument)
        : scoped_(clock_), tree_(treePrefix) {
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", hardware);
        tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorDataObject", "QorDataManager"});
        if (instrument)
            tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorInstrument"});
        else
            tree_.Copy(std::string(QOR_ACQ_TEST_PLUGINS) + "/QorAcqFixture.so",
                       "PlugIns/Basic/QorAcqFixture.so");
        tree_.Copy(QOR_SIM_Q83500_POOL, "PlugIns/Basic/QorQ83500Pool.so");
        tree_.Copy(std::string(QOR_TEST_BIN_DIR) + "/Tarvic/Drovan.so", "Tarvic/Drovan.so");
        tree_.Copy(QOR_SIM_TARVEX, "Tarvic/Tarvex.so");
    }
    ~Q83500KernelTest() override {
        kernel_.reset();
        if (tarvex_) ::dlclose(tarvex_);
    }
    // The kernel, started on first use (again after Restart).
    virtual HostKernel& K() = 0;
    void Restart() { kernel_.reset(); }
    q83500::CQ83500Controller* C() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().LookupObject("Controller.Q83500", nullptr, nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<q83500::CQ83500Controller*>(static_cast<IQorController*>(o));
    }
    // The triple set-up on the chosen electronics (0 Drovan, 1 Tarvex, 2 K7420), stored for the
    // next start, which follows.
    void StoreSetup(int electronics, const std::function<void(q83500::CQ83500Controller&)>& more = {}) {
        q83500::CQ83500Controller& c = *C();
        c.Registered().Q52800 = 0;
        c.Registered().ElectronicType = electronics;
        if (electronics == 2) {
            c.Registered().Address[1] = 1;
            c.Registered().SlitAddress[5] = 9;
        }
        if (more) more(c);
        Restart();
    }
    // The record of the calls the Tarvex stand-in took (cleared when asked).
    std::string TarvexCalls(bool clear = false) {
        if (!tarvex_) tarvex_ = ::dlopen(tree_.Path("Tarvic/Tarvex.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!tarvex_) return "";
        std::string out = reinterpret_cast<const char* (*)()>(::dlsym(tarvex_, "TarvexSimCalls"))();
        if (clear) reinterpret_cast<void (*)()>(::dlsym(tarvex_, "TarvexSimClear"))();
        return out;
    }
    // Lines of the Tarvex record that start with `what` (the record is cleared).
    std::vector<std::string> Calls(const std::string& what) {
        std::vector<std::string> out;
        std::istringstream in(TarvexCalls(true));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(what, 0) == 0) out.push_back(line);
        return out;
    }
    // The message boxes shown, as "caption: text".
    static std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            if (p.kind == ui::Prompt::MessageBox) out.push_back(p.caption + ": " + p.text);
        return out;
    }

    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    sim::PluginTree tree_;
    sim::RecordingUi ui_; // every message box answered OK and recorded (boxes)
    std::function<int(ui::Prompt&)> answer_;
    DrovanBench bench_{answer_};
    std::unique_ptr<HostKernel> kernel_;
    void* tarvex_ = nullptr;
};

} // namespace qor::test
