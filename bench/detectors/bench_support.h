// A program folder of the benchmark's own (the detector module, the component libraries and a
// configuration whose detector controller refuses the link), and a kernel over it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "qor/com/com.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

namespace qor::benchsupport {

struct Folder {
    sim::PluginTree tree{"bench-detectors"};
    std::unique_ptr<HostKernel> kernel;
    // `ccd`: the library that stands in the folder as "components/ZQCCD.so".
    explicit Folder(const std::string& ccd) {
        namespace fs = std::filesystem;
        const std::string bin = QOR_BIN_DIR;
        tree.AddModules(bin, "Hardware", {"QorOrvella"});
        tree.AddModules(bin, "Basic", {"QorDataObject"});
        for (const char* c : {"Relaycom.so", "ZQCommonObjects.so", "ZQHardware.so", "ZQSystemLib.so"})
            tree.Copy(bin + "/components/" + c, std::string("components/") + c);
        tree.Copy(ccd, "components/ZQCCD.so");
        std::error_code ec;
        fs::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        os::reg::DropCache();
        com::SetProgramFolder(tree.Root());
        const std::string ini = tree.PlugIns() + "/QorConfig.ini";
        os::WritePrivateProfileString("Detector.Orvella(0)", "IPAddress", "127.0.0.1", ini.c_str());
        os::WritePrivateProfileString("Detector.Orvella(0)", "dwPort",
                                      std::to_string(sim::ClosedLoopbackPort()).c_str(), ini.c_str());
        kernel = std::make_unique<HostKernel>();
        kernel->InitApplication(tree.PlugIns().c_str(), "QorVeltrix", nullptr, nullptr, 2000);
    }
    IQorDetector* Detector() {
        IQorObject* o = nullptr;
        if (Failed(kernel->CreateObject("Detector.Orvella", nullptr, &o, nullptr, nullptr, nullptr, nullptr,
                                        nullptr)))
            return nullptr;
        auto* d = static_cast<IQorDetector*>(o);
        std::int32_t w = 0;
        d->GetDetectorInfo(&w, nullptr, nullptr, nullptr);
        return w > 0 ? d : nullptr;
    }
};

struct Area {
    std::int32_t firstColumn, lastColumn, columnBinning, firstRow, lastRow, rowBinning;
};

// One acquisition as the engine runs it: start, poll, read. False on any failure.
inline bool Acquire(IQorDetector* d, const Area& area, double exposure) {
    if (Failed(d->Start(&area, 1, 0, exposure))) return false;
    std::uint32_t busy = 1;
    for (int i = 0; busy && i < 1000000; ++i)
        if (Failed(d->GetStatus(&busy))) return false;
    std::int32_t sizes[2] = {0, 0}, type = 0, origin = 0, columns = 0;
    void* data = nullptr;
    double offset = 0;
    std::uint32_t done = 0;
    return Succeeded(d->GetData(&area, 0, sizes, &type, &data, &origin, &columns, 0, &offset, &done)) && data;
}

} // namespace qor::benchsupport
