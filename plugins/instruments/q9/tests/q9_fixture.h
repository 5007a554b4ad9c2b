// A kernel over a copy of the plug-in tree with the build's QorQ9, QorInstrument and
// QorDataObject, on a manual clock; the Q9 board simulator on a pseudo-terminal mapped to COM3
// (a second board on COM4 when asked), the USB motor board on the simulated USB bus and the
// recording digital output library in the tree's drivers folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "q9.h"
#include "q9_sim.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"

namespace qor::test {

using Frame = std::vector<std::uint8_t>;

class Q9Test : public ::testing::Test {
public:
    static constexpr int kPort = 3, kPort2 = 4;
    Q9Test() : scoped_(clock_) {
        tree_.AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorQ9"});
        tree_.AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorInstrument", "QorDataObject"});
        ui::PromptService::setHeadless(true);
        ui::PromptService::clearLog();
        ui::PromptService::setResponder([this](ui::Prompt& p) { return answer_ ? answer_(p) : ui::IDOK; });
        q9::ResetUsbBoards();
    }
    ~Q9Test() override {
        kernel_.reset();
        q9::ResetUsbBoards();
        sdk::SetKernel(nullptr);
        ptys_.clear();
        io::SetSerialDevicePath(kPort, "");
        io::SetSerialDevicePath(kPort2, "");
        ui::PromptService::setResponder(nullptr);
        ui::PromptService::clearLog();
    }
    // The first board (number 0 on COM3) with the instrument's motors at their default addresses.
    std::shared_ptr<sim::q9::Q9Board> AddBoard(int number = 0, int port = kPort) {
        auto b = std::make_shared<sim::q9::Q9Board>(number);
        auto& m = b->Motors();
        m.AddStepper(5, 102); // slit
        m.AddStepper(3, 134); // hole
        m.AddStepper(2, 0);   // filter (and polarizer 1)
        m.AddStepper(4, 277); // laser
        m.AddStepper(6, 10);  // polarizer 2
        for (int dc : {6, 1, 10, 11, 12, 7})
            m.AddDcMotor(dc, 0);
        b->AddSpectro(1, 200000, 0);
        ptys_.push_back(std::make_unique<sim::PtyDevice>(b));
        io::SetSerialDevicePath(port, ptys_.back()->Path());
        if (!board_) board_ = b;
        return b;
    }
    // The recording digital output library as the tree's "drivers/cbw32.so".
    void AddCbw32(const char* from = QOR_SIM_CBW32) { tree_.Copy(from, "drivers/cbw32.so"); }
    std::string Cbw32Record() {
        void* h = ::dlopen(tree_.Path("drivers/cbw32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) return "(not loaded)";
        auto* fn = reinterpret_cast<int (*)(char*, int)>(::dlsym(h, "Cbw32FakeRecord"));
        char buffer[4096] = {};
        if (fn) fn(buffer, sizeof buffer);
        ::dlclose(h);
        return buffer;
    }

    HostKernel& K() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            kernel_->SetUi(&ui_);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
            sdk::SetKernel(kernel_.get());
        }
        return *kernel_;
    }
    void Restart() { kernel_.reset(); }
    // The controller, created by the start-up pool ("Spectrometer" lists it).
    IQorController* Controller() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Controller.Q9", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorController*>(o);
    }
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    std::uint32_t* U(const char* name) { return Param<std::uint32_t>(Controller(), name, PARAM_UINT32); }
    std::int32_t* CurrentPos() { return Param<std::int32_t>(Controller(), "CurrentPos", PARAM_INT32); }
    // Sets controller parameters, then restarts so that the next start reads them from the ini.
    void Configure(const std::function<void()>& set) {
        set();
        Restart();
    }
    void Idle(int rounds, std::uint32_t stepMs) {
        for (int i = 0; i < rounds; ++i) {
            clock_.Advance(stepMs);
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
        }
    }
    bool Exists(const char* name) {
        IQorObject* o = nullptr;
        return K().LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr) >= 0 && o;
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            out.push_back(p.caption + ": " + p.text);
        return out;
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Frames without their identifier byte.
    static std::vector<Frame> Bodies(const std::vector<Frame>& frames) {
        std::vector<Frame> out;
        for (const Frame& f : frames)
            out.emplace_back(f.begin() + 1, f.end());
        return out;
    }

    // Every message box answered OK and recorded (boxes).
    using Ui = sim::RecordingUi;

    os::ManualClock clock_{1000};
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-q9"};
    Ui ui_;
    std::function<int(ui::Prompt&)> answer_;
    std::shared_ptr<sim::q9::Q9Board> board_;
    std::vector<std::unique_ptr<sim::PtyDevice>> ptys_;
    std::unique_ptr<HostKernel> kernel_;
};

// The start-up pool creates the controller: "Spectrometer" lists it among its devices.
class Q9ControllerTest : public Q9Test {
public:
    Q9ControllerTest() {
        IQorObject* spectrometer = nullptr;
        EXPECT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
        *Param<std::vector<std::string>>(spectrometer, "Devices",
                                         PARAM_STRING | PARAM_ARRAY) = {"Spectro", "Controller.Q9"};
        Restart();
    }
};

} // namespace qor::test
