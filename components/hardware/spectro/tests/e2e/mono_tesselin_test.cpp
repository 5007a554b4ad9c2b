// End to end: the monochromator component, configured for a Tesselin controller on a serial
// port, drives the simulated board through the built servers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mono_e2e.h"
#include "qor/com/com.h"
#include "qor/io/serial.h"
#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/registry.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/spectro_board.h"
#include "qor/sim/test_objects.h"
#include "zq/component_helpers.h"
#include "zq/zqsystemlib.h"

namespace {
namespace os = qor::os;
namespace sim = qor::sim;
using Commands = std::vector<std::string>;

using monoe2e::Dword;
using monoe2e::PumpUntil;
using monoe2e::Text;

// The commands after the last one that starts with `code`, that one included.
Commands From(const Commands& all, const std::string& first) {
    for (size_t i = all.size(); i-- > 0;)
        if (all[i] == first) return Commands(all.begin() + static_cast<long>(i), all.end());
    return {};
}

Commands WithoutPolls(const Commands& all) {
    Commands r;
    for (auto& c : all)
        if (c != "E" && c != "l") r.push_back(c);
    return r;
}

TEST(MonoOnTesselin, InitialisesMovesChangesTurretAndReadsBack) {
    static sim::ComSandbox sandbox({"Relaycom.so", "ZQHardware.so", "ZQCommonObjects.so", "ZQMono.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    auto board = std::make_shared<sim::SpectroBoard>();
    board->SetBusyPolls(2);
    sim::PtyDevice dev(board);
    constexpr int kPort = 63;
    qor::io::SetSerialDevicePath(kPort, dev.Path());

    // Model 9 of the monochromator test catalogue: 40 steps per nm, backlash 20 nm, two gratings.
    zq::KeyCloser monos, device, g1, g2;
    ASSERT_EQ(os::RegCreateKey(os::HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Components\\Monos", &monos.key),
              0);
    Text(monos.key, "szDBFilePath", MONO_FIXTURES);
    ASSERT_EQ(os::RegCreateKey(monos.key, "MONO_TESSELIN", &device.key), 0);
    Dword(device.key, "dwDBId", 9);
    Dword(device.key, "dwCommType", 2);
    Dword(device.key, "dwPort", kPort);
    Dword(device.key, "dwBaudRate", 9600);
    Dword(device.key, "dwDevNum", 0);
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\1", &g1.key), 0);
    Text(g1.key, "szDensity", "1200");
    ASSERT_EQ(os::RegCreateKey(device.key, "Config\\Gratings\\2", &g2.key), 0);
    Text(g2.key, "szDensity", "600");

    CComPtr<IZQMonoReqd> mono;
    ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO_TESSELIN")), S_OK);
    ASSERT_EQ(mono->Load(), S_OK);
    ASSERT_EQ(mono->OpenCommunications(), S_OK);
    ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(false)), S_OK);
    ASSERT_TRUE(monoe2e::InitializeCompletes(mono));
    const Commands init = board->Commands();
    ASSERT_FALSE(init.empty()) << "received: " << dev.Received();
    EXPECT_EQ(init[0], "H0"); // the start-up handshake found the main program running: no restart
    EXPECT_NE(std::find(init.begin(), init.end(), "H0"), init.end());

    // Up to 500 nm: one move of 20000 steps.
    board->ClearCommands();
    ASSERT_EQ(mono->MovetoWavelength(500.0), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(monoe2e::WaitIdle(mono));
    EXPECT_EQ(WithoutPolls(From(board->Commands(), "F0,20000")), Commands{"F0,20000"});
    EXPECT_EQ(board->Motor("mono0"), 20000);
    // Back to 400 nm: 4000 steps down and the backlash of 800 steps, then 800 up.
    board->ClearCommands();
    ASSERT_EQ(mono->MovetoWavelength(400.0), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(monoe2e::WaitIdle(mono));
    // The first move is rounded as the board protocol has it: -4800 + 0.5, truncated.
    EXPECT_EQ(WithoutPolls(From(board->Commands(), "F0,-4799")), (Commands{"F0,-4799", "F0,800"}))
        << ::testing::PrintToString(board->Commands());
    EXPECT_EQ(board->Motor("mono0"), 16001);
    double wavelength = 0;
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK);
    EXPECT_NEAR(wavelength, 400.025, 1e-9); // 16001 steps read back from the board

    // The second grating: the turret goes to position 1 ("a"), the drive stays.
    board->ClearCommands();
    ASSERT_EQ(mono->MovetoTurret(1), S_OK) << qor::sim::ErrorText();
    ASSERT_TRUE(monoe2e::WaitIdle(mono));
    const Commands turret = board->Commands();
    EXPECT_NE(std::find(turret.begin(), turret.end(), "a0"), turret.end())
        << ::testing::PrintToString(turret);
    EXPECT_EQ(board->State("turret0"), 1);
    double density = 0;
    CComVariant gratings;
    ASSERT_EQ(mono->GetCurrentGrating(&density, &gratings), S_OK);
    EXPECT_EQ(density, 600.0);
    int turretIndex = -1;
    ASSERT_EQ(mono->GetCurrentTurret(&turretIndex), S_OK);
    EXPECT_EQ(turretIndex, 1);
    // The position read back from the board: the same drive angle is twice the wavelength.
    board->SetMotor("mono0", 16000);
    ASSERT_EQ(mono->GetCurrentWavelength(&wavelength), S_OK);
    EXPECT_DOUBLE_EQ(wavelength, 800.0);
    EXPECT_EQ(board->Commands().back(), "H0");

    mono->Uninitialize();
    qor::io::SetSerialDevicePath(kPort, "");
    os::RegDeleteValue(monos.key, "szDBFilePath");
}

} // namespace
