// End to end: the monochromator component, configured for the compact USB spectrometer (Pellum
// board, product 256), drives the simulated board through the built servers: a move, a turret
// change with the software offsets taken out and put back, the position read back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mono_e2e.h"
#include "qor/com/com.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/registry.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/test_objects.h"
#include "usbboards_sim.h"
#include "zq/component_helpers.h"
#include "zq/zqsystemlib.h"

namespace {
namespace os = qor::os;
namespace sim = qor::sim;
using Commands = std::vector<std::string>;

using monoe2e::Dword;
using monoe2e::PumpUntil;
using monoe2e::Text;

TEST(MonoOnPellum, MovesChangesTurretWithOffsetsAndReadsBack) {
    static sim::ComSandbox sandbox({"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    sim::UsbBus bus;
    sim::usbboards::MotorBoard board(bus, 0);
    board.busyPolls = 2;

    // Model 9 of the monochromator test catalogue, two gratings with software step offsets.
    zq::KeyCloser monos, device, gratings, g1, g2;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key),
              0);
    Text(monos.key, "szDBFilePath", MONO_FIXTURES);
    ASSERT_EQ(os::RegCreateKey(monos.key, "MONO_PELLUM", &device.key), 0);
    Dword(device.key, "dwDBId", 9);
    Dword(device.key, "dwCommType", 4);
    Dword(device.key, "dwPort", 256);
    Dword(device.key, "dwDevNum", 0);
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings", &gratings.key), 0);
    Dword(gratings.key, "dwUseSoftwareOffsets", 1);
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\1", &g1.key), 0);
    Text(g1.key, "szDensity", "1200");
    Text(g1.key, "szSoftwareStepOffset", "30");
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\2", &g2.key), 0);
    Text(g2.key, "szDensity", "600");
    Text(g2.key, "szSoftwareStepOffset", "50");

    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_PELLUM")), S_OK);
    ASSERT_EQ(mono->Load(), S_OK);
    ASSERT_EQ(mono->OpenCommunications(), S_OK) << qor::sim::ErrorText();
    ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(false)), S_OK);
    ASSERT_TRUE(monoe2e::InitializeCompletes(mono));
    EXPECT_EQ(board.initialiseRequests, 0); // the board reported ready: no homing
    ASSERT_EQ(mono->MovetoWavelength(500.0), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(monoe2e::WaitIdle(mono));
    ASSERT_EQ(board.moves.size(), 1u);
    EXPECT_FLOAT_EQ(board.moves[0], 500.0f);

    // The turret: the first grating's offset leaves the step counter before the move, the second
    // grating's comes in once the turret stands.
    ASSERT_EQ(board.steps[0], 1000);
    ASSERT_EQ(mono->MovetoTurret(1), S_OK) << qor::sim::ErrorText();
    EXPECT_EQ(board.steps[0], 970);
    ASSERT_TRUE(monoe2e::WaitIdle(mono));
    EXPECT_EQ(board.turretMoves, std::vector<int>{1});
    EXPECT_EQ(board.steps[0], 1020);
    int turretIndex = -1;
    ASSERT_EQ(mono->GetCurrentTurret(&turretIndex), S_OK);
    EXPECT_EQ(turretIndex, 1);
    // The same drive angle on a grating of half the density is twice the wavelength.
    double wavelength = 0;
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK) << qor::sim::ErrorText();
    EXPECT_DOUBLE_EQ(wavelength, 1000.0);

    mono->Uninitialize();
    os::RegDeleteValue(monos.key, "szDBFilePath");
}

} // namespace
