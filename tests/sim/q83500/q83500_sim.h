// The triple spectrometer's simulators: its single-board K7420 code table (0x90 with 8 data
// bytes) for qor::sim::K7420Board, and the Tarvex library stand-in with the pool module
// (QOR_SIM_TARVEX, QOR_SIM_TARVEX_PARTIAL, QOR_SIM_Q83500_POOL: built files to copy).
#pragma once

#include <memory>
#include <string>

#include "k7420_sim.h"
#include "qor/os/profile.h"

namespace qor::sim {

inline K7420Board::CodeTable Q83500Codes() {
    K7420Board::CodeTable t = K7420Board::HalcyonCodes();
    t[0x90] = 8;
    return t;
}

// The board of the triple set-up below: the spectrograph (address 1) at counter 100000 and the
// drives at 2, 3 and 9.
inline std::shared_ptr<K7420Board> TripleSpectrometerBoard() {
    auto board = std::make_shared<K7420Board>(0, Q83500Codes());
    board->AddStepper(1, 100000, 0, 1000000);
    board->AddStepper(2, 40);
    board->AddStepper(3, 100);
    board->AddStepper(9, 40);
    return board;
}

// The triple set-up of "Controller.Q83500" on the K7420 board in a program folder's ini files
// (the emulated detector's table folder named too), the spectrograph at step 100000.
inline void WriteTripleSetUp(const std::string& folder) {
    const std::string config = folder + "/PlugIns/QorConfig.ini", status = folder + "/PlugIns/QorStatus.ini";
    auto put = [](const std::string& ini, const char* section, const char* key, const char* value) {
        os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put(config, "Detector.Orvella(0)", "szConfigFilesPath", "CCDTable\\");
    const char* controller = "Controller.Q83500(0)";
    put(config, controller, "Q52800", "0");
    put(config, controller, "ElectronicType", "2");
    put(config, controller, "Address[1]", "1");
    put(config, controller, "SlitAddress[5]", "9");
    put(config, controller, "LinkSpectroMono", "0");
    put(status, controller, "MotorPositions[1]", "100000");
    put(status, controller, "LaserShutter", "2");
}

} // namespace qor::sim
