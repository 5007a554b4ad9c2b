#pragma once
// A kernel of the test's own over a copy of the build's modules (the PMT module, the instrument
// and data-object modules) and the fixture plug-in (spectrograph motor, main detector), with the
// host program's data services, a recording UI and a manual clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kernel/kernel_ui.h"
#include "qor/os/clock.h"
#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/recording_ui.h"
#include "qor/ui/message.h"

namespace qor::pmttest {

using sim::RecordingUi;

class PmtTest : public ::testing::Test {
public:
    explicit PmtTest(bool instrument = true) : scoped_(clock) {
        const std::string bin = QOR_TEST_BIN_DIR;
        tree_.AddModules(bin, "Hardware", {"QorPMTAcquisition"});
        tree_.AddModules(bin, "Basic", {"QorDataObject", "QorDataManager"});
        if (instrument) tree_.AddModules(bin, "Basic", {"QorInstrument"});
        tree_.Copy(std::string(QOR_PMT_FIXTURE), "PlugIns/Basic/QorPmtFixture.so");
        std::error_code ec;
        std::filesystem::create_directory_symlink(bin + "/lib", tree_.Path("lib"), ec);
        ui::PromptService::clearLog();
    }
    ~PmtTest() override {
        StopKernel();
        ui::PromptService::clearLog();
    }
    // The instrument configuration: "Detector.PmtMain" in the main slot and, unless `pmt` is
    // empty, `pmt` as the "PMT" slot's detector.
    void Configure(const std::string& pmt) {
        std::string text = "[Spectrometer(0)]\n";
        text += pmt.empty() ? "DevicesArraySize=2\n" : "DevicesArraySize=4\n";
        text += "Devices[0]=Detector\nDevices[1]=Detector.PmtMain\n";
        if (!pmt.empty()) text += "Devices[2]=PMT\nDevices[3]=" + pmt + "\n";
        text += pmt.empty() ? "DevSelArraySize=1\nDevSel[0]=Main\n"
                            : "DevSelArraySize=2\nDevSel[0]=Main\nDevSel[1]=PMT\n";
        WriteFile("PlugIns/QorConfig.ini", text);
    }
    void WriteFile(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(tree_.Path(relative)).parent_path());
        FILE* f = std::fopen(tree_.Path(relative).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    HostKernel& Start() {
        if (!kernel_) {
            kernel_ = std::make_unique<HostKernel>();
            services_ = std::make_unique<DataServices>(*kernel_);
            kernel_->SetDataServices(services_.get());
            kernel_->SetUi(&ui);
            kernel_->InitApplication(tree_.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
        }
        return *kernel_;
    }
    void StopKernel() {
        kernel_.reset();
        services_.reset();
    }
    HostKernel& K() { return *kernel_; }
    IQorObject* Find(const char* name) {
        IQorObject* o = nullptr;
        if (Failed(K().FindObject(name, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    IQorObject* Lookup(const char* name) {
        IQorObject* o = nullptr;
        if (Failed(K().LookupObject(name, nullptr, nullptr, &o, nullptr, nullptr))) return nullptr;
        return o;
    }
    template <class T> T* Param(IQorObject* owner, const char* name, std::uint32_t type) {
        void* p = nullptr;
        if (!owner || Failed(K().GetParam(owner, name, &p, type, nullptr, nullptr, 0))) return nullptr;
        return static_cast<T*>(p);
    }
    IQorSpectrometer* Spectrometer() { return static_cast<IQorSpectrometer*>(Find("Spectrometer")); }
    std::string ActiveSlot() {
        const char* name = nullptr;
        Spectrometer()->GetDetector(nullptr, nullptr, nullptr, 0, &name);
        return name ? name : "";
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.PMTAcquisition")); }
    std::string SettingsFile() const { return tree_.PlugIns() + "/QorPMTAcquisition.ini"; }
    const sim::PluginTree& Tree() const { return tree_; }

    os::ManualClock clock{1000};
    RecordingUi ui;

private:
    os::ScopedClock scoped_;
    sim::PluginTree tree_{"qor-pmt"};
    std::unique_ptr<HostKernel> kernel_;
    std::unique_ptr<DataServices> services_;
};

} // namespace qor::pmttest
