#pragma once
// The shared kernel of the test's own over a copy of the build's modules (the PMT module, the
// instrument and data-object modules) and the fixture plug-in (spectrograph motor, main detector).

#include <gtest/gtest.h>

#include <string>

#include "qor/services/spectrometer.h"
#include "qor/sim/plugin_kernel.h"

namespace qor::pmttest {

using sim::RecordingUi;

class PmtTest : public sim::PluginKernelTest {
public:
    explicit PmtTest(bool instrument = true) : sim::PluginKernelTest("qor-pmt", QOR_TEST_BIN_DIR) {
        const std::string bin = QOR_TEST_BIN_DIR;
        Tree().AddModules(bin, "Hardware", {"QorPMTAcquisition"});
        Tree().AddModules(bin, "Basic", {"QorDataObject", "QorDataManager"});
        if (instrument) Tree().AddModules(bin, "Basic", {"QorInstrument"});
        Tree().Copy(std::string(QOR_PMT_FIXTURE), "PlugIns/Basic/QorPmtFixture.so");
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
    IQorSpectrometer* Spectrometer() { return static_cast<IQorSpectrometer*>(Find("Spectrometer")); }
    std::string ActiveSlot() {
        const char* name = nullptr;
        Spectrometer()->GetDetector(nullptr, nullptr, nullptr, 0, &name);
        return name ? name : "";
    }
    IQorCommander* Commander() { return static_cast<IQorCommander*>(Find("Commander.PMTAcquisition")); }
    std::string SettingsFile() const { return Tree().PlugIns() + "/QorPMTAcquisition.ini"; }
};

} // namespace qor::pmttest
