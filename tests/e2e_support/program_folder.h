// A copy of the built program folder for an end-to-end test: QOR_DATA, the registry and the
// component loader name it and the prompt log starts empty. Needs no started program, so the tests
// of the automation control on its own kernel use it as well as those of the main program.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qor/com/com.h"
#include "qor/os/profile.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"
#include "qor/ui/message.h"

namespace qor::test::e2e {

enum class WithControl { kNo, kYes };

// Copies the built program folder into `tree` and names it; with the control, "PlugIns/Custom"
// holds only the built automation control (QorActiveX.ocx). Returns the folder.
inline std::string OpenProgramFolder(sim::PluginTree& tree, WithControl control = WithControl::kNo) {
    const std::string folder = sim::CopyProgramFolder(tree);
    if (control == WithControl::kYes) {
        std::filesystem::remove(std::filesystem::path(folder) / "PlugIns" / "Custom");
        tree.Copy(std::string(std::getenv("QOR_BIN")) + "/PlugIns/Custom/QorActiveX.ocx",
                  "PlugIns/Custom/QorActiveX.ocx");
    }
    ::setenv("QOR_DATA", (folder + "/data").c_str(), 1);
    os::reg::DropCache();
    com::SetProgramFolder(folder);
    ui::PromptService::clearLog();
    return folder;
}

// The configuration file of a program folder.
inline std::string ConfigIni(const std::string& folder) {
    return folder + "/PlugIns/QorConfig.ini";
}

// "Detector.Orvella" on `peer`, which accepts the link and never answers: the component emulates.
inline void OrvellaOn(const std::string& ini, const sim::TcpDevice& peer) {
    os::WritePrivateProfileString("Detector.Orvella(0)", "IPAddress", "127.0.0.1", ini.c_str());
    os::WritePrivateProfileString("Detector.Orvella(0)", "dwPort", std::to_string(peer.Port()).c_str(),
                                  ini.c_str());
}

// The detector on `peer` the only device of the spectrometer, and selected.
inline void OrvellaAlone(const std::string& ini, const sim::TcpDevice& peer) {
    os::WritePrivateProfileString("Spectrometer(0)", "DevicesArraySize", "2", ini.c_str());
    os::WritePrivateProfileString("Spectrometer(0)", "DevSelArraySize", "1", ini.c_str());
    OrvellaOn(ini, peer);
}

} // namespace qor::test::e2e
