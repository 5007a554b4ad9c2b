// Set-ups of the program folder a smoke test starts (steps of a StartProgram `prepare`), for the
// tests whose targets name the modules they copy.
#pragma once

#include <filesystem>
#include <string>

#include "qor/os/profile.h"
#if defined(QOR_SIM_Q83500_POOL)
#include "q83500_sim.h"
#endif

namespace qor::smoke {

#ifdef QOR_ACQ_FIXTURE
// The acquisition fixture's module in the "Basic" group, its stage as devices 4 and 5 of the
// spectrometer. The stage arrives at once.
inline void WithFixtureStage(const std::string& folder) {
    std::filesystem::copy_file(QOR_ACQ_FIXTURE, folder + "/PlugIns/Basic/QorAcqFixture.so");
    const std::string ini = folder + "/PlugIns/QorConfig.ini";
    auto put = [&](const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put("Spectrometer(0)", "DevicesArraySize", "6");
    put("Spectrometer(0)", "Devices[4]", "Stage");
    put("Spectrometer(0)", "Devices[5]", "Controller.FixtureStage");
}
#endif

#if defined(QOR_ACQ_FIXTURE) && defined(QOR_SIM_Q83500_POOL) && defined(QOR_LASER_POOL)
// The triple spectrometer on its board simulator: the acquisition fixture, the instrument's pool
// and the 532 nm laser in the "Basic" group, and the instrument's set-up.
inline void WithTripleSpectrometerBoard(const std::string& folder) {
    std::filesystem::copy_file(QOR_ACQ_FIXTURE, folder + "/PlugIns/Basic/QorAcqFixture.so");
    std::filesystem::copy_file(QOR_SIM_Q83500_POOL, folder + "/PlugIns/Basic/QorQ83500Pool.so");
    std::filesystem::copy_file(QOR_LASER_POOL, folder + "/PlugIns/Basic/QorSmokeLaserPool.so");
    qor::sim::WriteTripleSetUp(folder);
}
#endif

} // namespace qor::smoke
