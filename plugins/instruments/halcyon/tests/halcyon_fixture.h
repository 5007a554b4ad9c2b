// A kernel over a copy of the plug-in tree with the build's QorHalcyon, QorInstrument and
// QorDataObject and the Drovan library, on a manual clock; the K7420 board simulator on a
// pseudo-terminal mapped to COM3 and the Drovan controller on the simulated SCSI bus.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drovan_bench.h"
#include "drovan_sim.h"
#include "k7420_sim.h"
#include "qor/io/scsi.h"
#include "qor/io/serial.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/sim/plugin_kernel.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/sim/sim.h"
#include "qor/table.h"
#include "qor/ui/message.h"

namespace qor::test {

class HalcyonTest : public sim::PluginKernelTest {
public:
    static constexpr int kPort = 3;
    HalcyonTest() : sim::PluginKernelTest("qor-halcyon", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Hardware", {"QorHalcyon"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic", {"QorInstrument", "QorDataObject"});
        Tree().Copy(std::string(QOR_TEST_BIN_DIR) + "/Tarvic/Drovan.so", "Tarvic/Drovan.so");
        UseUi(&ui_);
        // The instrument's devices: the "Spectrometer" creates the controller at start-up.
        IQorObject* spectrometer = nullptr;
        EXPECT_EQ(K().FindObject("Spectrometer", nullptr, &spectrometer, nullptr, nullptr), kOk);
        *Param<std::vector<std::string>>(spectrometer, "Devices",
                                         PARAM_STRING | PARAM_ARRAY) = {"Spectro", "Controller.Halcyon"};
        Restart();
    }
    ~HalcyonTest() override {
        StopKernel();
        pty_.reset();
        io::SetSerialDevicePath(kPort, "");
    }
    void AddBoard() {
        board_ = std::make_shared<sim::K7420Board>(0);
        board_->AddHalcyonDrives();
        board_->AddStepper(18, 100); // white lamp polarizer
        board_->AddStepper(17, 100); // camera polarizer
        pty_ = std::make_unique<sim::PtyDevice>(board_);
        io::SetSerialDevicePath(kPort, pty_->Path());
    }
    void Restart() { StopKernel(); }
    IQorController* Controller() {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().FindObject("Controller.Halcyon", nullptr, &o, nullptr, nullptr), kOk);
        return static_cast<IQorController*>(o);
    }
    template <class T> T* Param(IQorObject* o, const char* name, std::uint32_t type) {
        void* p = nullptr;
        EXPECT_EQ(K().GetParam(o, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return static_cast<T*>(p);
    }
    // Stores the electronics choice for the next start.
    void ChooseElectronic(int e) {
        *Param<std::int32_t>(Controller(), "Electronic", PARAM_INT32) = e;
        Restart();
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (const auto& p : ui::PromptService::log())
            out.push_back(p.caption + ": " + p.text);
        return out;
    }

    // Every message box answered OK and recorded (boxes); the window placements as "<flags> <name>".
    class Ui : public sim::RecordingUi {
    public:
        HResult PlaceWindow(IQorObject*, WindowHandle, std::uint32_t flags, const char* name) override {
            placements.push_back(std::to_string(flags) + " " + (name ? name : ""));
            return kOk;
        }
        std::vector<std::string> placements;
    };
    Ui ui_;
    std::function<int(ui::Prompt&)> answer_;
    DrovanBench bench_{answer_};
    std::shared_ptr<sim::K7420Board> board_;
    std::unique_ptr<sim::PtyDevice> pty_;
};

inline // The DC frames (0x84) a board received, as (motor, target) pairs.
    std::vector<std::pair<int, int>>
    DcFrames(const sim::K7420Board& board) {
    std::vector<std::pair<int, int>> out;
    for (const auto& f : board.Frames())
        if (f[1] == 0x84) out.emplace_back(f[2], f[3]);
    return out;
}

} // namespace qor::test
