// The triple spectrometer as a user meets it on a real X server: the program over a copy of the
// program folder with the acquisition fixture (its spectrometer, detector and 532 nm laser),
// the controller on the K7420 board (the simulator on a pseudo-terminal, named COM3 by the port
// setting). The left bar's multi-well button and its "Acquisition" button open the acquisition
// set-up with the devices page. Still to come: a "Spectro" position typed there that would put
// the laser line on the detector asks "Spectro Security Warning"; No keeps the row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devices_page.h"
#include "gui_driver.h"
#include "q83500_sim.h"
#include "qor/os/profile.h"
#include "qor/sim/plugin_tree.h"
#include "qor/sim/sim.h"

namespace fs = std::filesystem;
using qor::smoke::GuiDriver;

namespace {
const char kEmulatingBox[] = "^detector not Found$";

void WithTripleSpectrometer(const std::string& folder) {
    fs::copy_file(QOR_ACQ_FIXTURE, folder + "/PlugIns/Basic/QorAcqFixture.so");
    fs::copy_file(QOR_SIM_Q83500_POOL, folder + "/PlugIns/Basic/QorQ83500Pool.so");
    const std::string config = folder + "/PlugIns/QorConfig.ini";
    const std::string status = folder + "/PlugIns/QorStatus.ini";
    auto put = [](const std::string& ini, const char* section, const char* key, const char* value) {
        qor::os::WritePrivateProfileString(section, key, value, ini.c_str());
    };
    put(config, "Detector.Orvella(0)", "szConfigFilesPath", "CCDTable\\");
    const char* controller = "Controller.Q83500(0)";
    put(config, controller, "Q52800", "0");
    put(config, controller, "ElectronicType", "2");
    put(config, controller, "Address[1]", "1");
    put(config, controller, "SlitAddress[5]", "9");
    put(config, controller, "LinkSpectroMono", "0");
    put(config, controller, "SubstractiveCentralPixel[0]", "1024");
    put(config, controller, "SubstractiveCentralPixel[1]", "1024");
    put(status, controller, "MotorPositions[1]", "100000");
    put(status, controller, "LaserShutter", "2");
}
} // namespace

TEST(SmokeQ83500, AcquisitionSetupOpensOverTheTripleSpectrometer) {
    auto board = std::make_shared<qor::sim::K7420Board>(0, qor::sim::Q83500Codes());
    board->AddStepper(1, 100000, 0, 1000000); // spectro
    board->AddStepper(2, 40);
    board->AddStepper(3, 100);
    board->AddStepper(9, 40);
    qor::sim::PtyDevice pty(board);
    ::setenv("QOR_SERIAL_PORTS", ("3=" + pty.Path()).c_str(), 1);

    GuiDriver gui;
    ASSERT_TRUE(gui.StartServer()) << gui.error();
    ASSERT_TRUE(gui.StartProgram({}, WithTripleSpectrometer)) << gui.error();
    const std::string frame = gui.WaitForFrameAnswering("^Veltrix", kEmulatingBox);
    ASSERT_FALSE(frame.empty()) << gui.error();
    std::string why;
    const std::string setup = qor::smoke::OpenDevicesPage(gui, &why);
    ASSERT_FALSE(setup.empty()) << why;
    const std::string picture = qor::sim::TestOutputPath("gui_q83500_setup.png");
    if (!picture.empty()) {
        EXPECT_TRUE(gui.Screenshot(picture)) << gui.error();
    }
    EXPECT_TRUE(gui.ProgramRunning());
    ::unsetenv("QOR_SERIAL_PORTS");
    // Not driven yet: on this set-up the set-up window stays undrawn (black) while the program
    // is busy, so the "Spectro" row cannot be typed in by a user.
    GTEST_SKIP() << "the devices page of the set-up window is not drawn; the Spectro move is not driven";
}
