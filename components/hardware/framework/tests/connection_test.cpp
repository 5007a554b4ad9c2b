// Connection and identification over every link kind, the command pipeline, time-outs,
// garbage, dropped links and reconnection, against the simulators through the real link object.
#include "support.h"

#include <chrono>
#include <thread>

#include "qor/io/serial.h"
#include "qor/os/text.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;

namespace {

// Drives the real controller interface against simulated serial, GPIB, TCP and USB devices and
// checks both the result codes and the bytes that reached the device. A test builds a simulated
// instrument, makes it reachable through its link, and calls Connect, which runs link creation,
// handshake and identification. Firmware then sends one command down the same path, often after a
// fault has been set on the device. Time-outs are measured on a manual clock, so long waits cost
// no real time. Impl opens the concrete class behind the interface to inspect its controller and
// link.
class Connection : public ::testing::Test {
protected:
    void SetUp() override { SetUpCom(); }
    os::ManualClock clock;
    // Takes the clock above by reference, so it must stay declared after it: it is then built
    // later and destroyed earlier.
    os::ScopedClock scoped{clock};
    TestClasses classes;

    // Makes a new interface object on every call and hands it back even when the connection
    // failed, so a test can still check that no controller was left in it. The result of the
    // connection itself comes only through hr.
    CComPtr<IZQControllerInterface> Connect(IZQParameterList* params, HRESULT* hr) {
        CComPtr<IZQControllerInterface> itf;
        EXPECT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        *hr = itf->ConnectToController(params);
        return itf;
    }
    // The cast is unchecked. It holds because the interfaces passed here are created in Connect
    // from the one class id.
    static CZQControllerInterface* Impl(IZQControllerInterface* itf) {
        return static_cast<CZQControllerInterface*>(itf);
    }
    // Sends the query with an empty input list. On failure the returned text means nothing, so
    // callers that expect an error look at hr alone.
    static std::string Firmware(IZQControllerInterface* itf, HRESULT* hr) {
        auto in = NewList();
        auto out = NewList();
        *hr = itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd::get_firmware_version), in, out);
        return ListText(out, pid::firmware_version);
    }
};

TEST_F(Connection, SerialControllerInMainProgram) {
    auto instrument = std::make_shared<sim::LegacyController>('F', "vTESSELIN 2.5\r");
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(21, dev.Path());
    HRESULT hr;
    auto itf = Connect(SerialParams(21), &hr);
    ASSERT_EQ(hr, S_OK) << ErrorText();
    // Gives null if the factory made some other class, which the next assertion catches before the
    // pointer is used.
    auto* c = dynamic_cast<TestController*>(Impl(itf)->Controller());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetStartupState(), 3);
    EXPECT_TRUE(c->IsInitialized());
    EXPECT_EQ(Impl(itf)->LinkSpec(), "SERIAL:21,9600,8,0,0");
    // " " (answer F), then " " again, then "z" with the identification.
    EXPECT_EQ(dev.Received(), "  z");

    // The step list is static and still holds what connecting recorded. Both records are emptied
    // so that the checks below see the firmware command alone.
    TestController::Steps().clear();
    dev.ClearReceived();
    EXPECT_EQ(Firmware(itf, &hr), "vTESSELIN 2.5\r");
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(dev.Received(), "z");
    EXPECT_EQ(TestController::Steps(), (std::vector<std::string>{"pre 10", "send 10", "post 10"}));
    EXPECT_DOUBLE_EQ(c->FirmwareVersionNumber(), 2.5);
    io::SetSerialDevicePath(21, "");
}

TEST_F(Connection, BootProgramsAreStarted) {
    struct Case {
        char state;
        std::string expected;
    } cases[] = {{'B', std::string("  O2000\0 z", 10)}, {'*', std::string("  \xF7  O2000\0 z", 13)}};
    for (auto& k : cases) {
        auto instrument = std::make_shared<sim::LegacyController>(k.state, "vTESSELIN 2.5\r");
        sim::PtyDevice dev(instrument);
        io::SetSerialDevicePath(22, dev.Path());
        HRESULT hr;
        auto itf = Connect(SerialParams(22), &hr);
        ASSERT_EQ(hr, S_OK) << k.state << " " << ErrorText();
        auto* c = Impl(itf)->Controller();
        // A controller found in its boot program ends in state 2 and not initialised, where answer
        // F in the test above led to state 3 and an initialised controller.
        EXPECT_EQ(c->GetStartupState(), 2);
        EXPECT_FALSE(c->IsInitialized());
        std::string got = dev.Received();
        if (k.state == '*') {
            EXPECT_EQ(got.substr(0, 2), " \xF7"); // the byte itself, not its UTF-8 form
        }
        // The length is given because the command ends in a zero byte: five characters plus the
        // zero make 6. Without it the string would stop at the zero and the terminator would go
        // unchecked.
        EXPECT_NE(got.find(std::string("O2000\0", 6)), std::string::npos) << k.state;
        // After the start command the handshake queries once more and only then identifies the
        // controller.
        EXPECT_EQ(got.substr(got.size() - 2), " z");
        io::SetSerialDevicePath(22, "");
    }
}

TEST_F(Connection, SilentSerialDeviceFailsTheHandshake) {
    auto instrument = std::make_shared<sim::LegacyController>(0);
    instrument->wakeAfterEscapes = 1000;
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(23, dev.Path());
    HRESULT hr;
    // Read from the manual clock, so the bound at the end is in simulated time: 30 x 500 ms plus 3
    // x 2 s is 21 s, which leaves 39 s for the read time-outs.
    uint64_t start = clock.Milliseconds();
    auto itf = Connect(SerialParams(23), &hr);
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80040205u);
    EXPECT_EQ(Impl(itf)->Controller(), nullptr);
    // Delivery to the simulated device runs in real time, which the manual clock does not cover.
    // The loop polls for up to 200 x 5 ms, one second, and ends early at 35 bytes, the 13 + 2 x 11
    // checked below.
    for (int i = 0; i < 200 && dev.Received().size() < 35; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string got = dev.Received();
    // Ten queries, then 0xF8, 0xDE and CR; two more passes of ten queries and a CR each.
    EXPECT_EQ(got.substr(0, 13), std::string(10, ' ') + "\xF8\xDE\r");
    EXPECT_EQ(got.size(), 13u + 2 * 11u);
    // 30 queries of 500 ms and three 2 s pauses, plus the read time-outs; bounded.
    EXPECT_LT(clock.Milliseconds() - start, 60000u);
    io::SetSerialDevicePath(23, "");
}

TEST_F(Connection, GarbageIsAnError) {
    auto instrument = std::make_shared<sim::LegacyController>('F');
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(24, dev.Path());
    dev.SetFault(sim::Fault::kGarbage);
    HRESULT hr;
    auto itf = Connect(SerialParams(24), &hr);
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80040205u);
    // Connected first, then garbage: the unconfirmed query is an error.
    dev.SetFault(sim::Fault::kNone);
    // Released by hand because the assignment below would drop the old interface only after
    // Connect had already opened the port again.
    itf.Release();
    itf = Connect(SerialParams(24), &hr);
    ASSERT_EQ(hr, S_OK);
    dev.SetFault(sim::Fault::kGarbage);
    Firmware(itf, &hr);
    EXPECT_EQ(hr, E_FAIL);
    io::SetSerialDevicePath(24, "");
}

TEST_F(Connection, SilentControllerTimesOutWithinItsBound) {
    auto instrument = std::make_shared<sim::LegacyController>('F');
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(25, dev.Path());
    HRESULT hr;
    auto itf = Connect(SerialParams(25), &hr);
    ASSERT_EQ(hr, S_OK);
    dev.SetFault(sim::Fault::kSilent);
    uint64_t start = clock.Milliseconds();
    Firmware(itf, &hr);
    // The HRESULT form of the Win32 time-out error 1460 (0x5B4).
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x800705B4u);
    EXPECT_FALSE(ErrorText().empty());
    // The confirmation and the reply line each wait one link time-out (1000 ms).
    EXPECT_GE(clock.Milliseconds() - start, 1000u);
    // Two waits of 1000 ms make 2000 and leave 500 ms of slack, so a third full wait would break
    // the bound.
    EXPECT_LE(clock.Milliseconds() - start, 2500u);
    // A late answer within the time-out is taken.
    dev.SetFault(sim::Fault::kLate, 200);
    // The 200 ms delay is well inside the 1000 ms time-out. No reconnection happens in between, so
    // this also shows that a timed-out command leaves the link usable.
    EXPECT_EQ(Firmware(itf, &hr), "vTESSELIN 2.5\r");
    EXPECT_EQ(hr, S_OK);
    io::SetSerialDevicePath(25, "");
}

TEST_F(Connection, GpibController) {
    sim::GpibDevice::SetUp();
    auto instrument = std::make_shared<sim::LegacyController>('f', "vTESSELIN 3.0\r");
    sim::GpibDevice dev(instrument, 9);
    HRESULT hr;
    auto itf = Connect(GpibParams(9), &hr);
    ASSERT_EQ(hr, S_OK) << ErrorText();
    // Answer f leads to state 4, where F over the serial link gave 3.
    EXPECT_EQ(Impl(itf)->Controller()->GetStartupState(), 4);
    EXPECT_EQ(Impl(itf)->LinkSpec(), "GPIB:9");
    EXPECT_EQ(Firmware(itf, &hr), "vTESSELIN 3.0"); // the GPIB line read drops its last byte
    EXPECT_EQ(hr, S_OK);
    dev.SetFault(sim::Fault::kSilent);
    Firmware(itf, &hr);
    // A silent GPIB device reports the link's own code, not the 0x800705B4 that the serial link
    // gives.
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80040306u);
}

TEST_F(Connection, SilentGpibDeviceEndsTheHandshakeWithTheLinkError) {
    sim::GpibDevice::SetUp();
    auto instrument = std::make_shared<sim::LegacyController>(0);
    instrument->wakeAfterEscapes = 1000;
    sim::GpibDevice dev(instrument, 10);
    HRESULT hr;
    auto itf = Connect(GpibParams(10), &hr);
    // The first unanswered query fails the GPIB read: its error, not "no handshake".
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x80040306u);
    // One query only: the read error ends the handshake at once, without the repeated passes of
    // the serial case.
    EXPECT_EQ(dev.Received(), " ");
    EXPECT_EQ(Impl(itf)->Controller(), nullptr);
}

TEST_F(Connection, TcpControllerDropAndReconnect) {
    auto instrument = std::make_shared<sim::LegacyController>('F', "vTESSELIN 2.0\r\n");
    sim::TcpDevice dev(instrument);
    HRESULT hr;
    auto itf = Connect(IpParams(dev.Port()), &hr);
    ASSERT_EQ(hr, S_OK) << ErrorText();
    CZQControllerBase* controller = Impl(itf)->Controller();
    // The TCP line read drops the whole CR LF, while the serial read keeps its CR.
    EXPECT_EQ(Firmware(itf, &hr), "vTESSELIN 2.0");
    EXPECT_EQ(hr, S_OK);

    dev.SetFault(sim::Fault::kDrop);
    Firmware(itf, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(ErrorText().empty());

    // A forced initialisation makes the controller reconnect: close, wait, new link, handshake.
    dev.SetFault(sim::Fault::kNone);
    dev.ClearReceived();
    uint64_t before = clock.Milliseconds();
    auto in = NewList();
    AddI4(in, pid::force_init, 1);
    auto out = NewList();
    hr = itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd::init), in, out);
    EXPECT_EQ(hr, S_OK) << ErrorText();
    // The pause before the new link is at least 10 s of simulated time.
    EXPECT_GE(clock.Milliseconds() - before, 10000u);
    EXPECT_EQ(dev.Received(), "  z");
    EXPECT_EQ(Impl(itf)->Controller(), controller); // the controller and its settings stay
    EXPECT_EQ(Firmware(itf, &hr), "vTESSELIN 2.0");
    EXPECT_EQ(hr, S_OK);
    // One connection from Connect and one from the forced initialisation, so neither the failed
    // command nor the later query opened a link by itself.
    EXPECT_EQ(dev.Connections(), 2);
}

TEST_F(Connection, SerialDropAndReconnect) {
    auto instrument = std::make_shared<sim::LegacyController>('F');
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(26, dev.Path());
    HRESULT hr;
    auto itf = Connect(SerialParams(26), &hr);
    ASSERT_EQ(hr, S_OK);
    dev.SetFault(sim::Fault::kDrop);
    Firmware(itf, &hr);
    EXPECT_TRUE(FAILED(hr));
    dev.Reopen();
    // The path is fetched again after the reopening and registered before the reconnection, which
    // looks up port 26 anew.
    io::SetSerialDevicePath(26, dev.Path());
    // Reconnects by a direct call, where the TCP test goes through the forced init command.
    EXPECT_EQ(Impl(itf)->ReConnectToController(), S_OK) << ErrorText();
    Firmware(itf, &hr);
    EXPECT_EQ(hr, S_OK);
    io::SetSerialDevicePath(26, "");
}

TEST_F(Connection, UsbControllerByProductId) {
    sim::UsbBus bus;
    // Answers the inbound request 0xB0 with the byte 0x5A, which command 170 must hand back as
    // parameter 136 below. Other requests succeed and leave the data as it was.
    bus.AddBoard(0, 7, u"", [](const io::usb::VendorRequestBlock& b, std::vector<uint8_t>& data) {
        if (b.direction == 1 && b.request == 0xB0) data = {0x5A};
        return true;
    });
    auto params = UsbParams(8);
    AddI4(params, pid::diag_usb_prod_id, 7); // the product id wins over the port number
    AddParam(params, pid::comm_device_name, Text(u"board-a"));
    HRESULT hr;
    // The link is made from the port number (product 8): no such board.
    auto itf = Connect(params, &hr);
    EXPECT_EQ(static_cast<uint32_t>(hr), 0x800710DEu);
    params = UsbParams(7);
    AddParam(params, pid::comm_device_name, Text(u"board-a"));
    itf = Connect(params, &hr);
    ASSERT_EQ(hr, S_OK) << ErrorText();
    auto* c = Impl(itf)->Controller();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetLinkSpec(), "USB:,7,");
    EXPECT_EQ(GetParamText(c->InParams(), pid::comm_device_name), "board-a");
    auto in = NewList();
    auto out = NewList();
    EXPECT_EQ(itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(170), in, out), S_OK);
    EXPECT_EQ(GetParamLong(out, 136), 0x5A);
    // A board that fails its presence test gives no controller.
    TestController::present = false;
    auto second = Connect(UsbParams(7), &hr);
    EXPECT_EQ(hr, E_FAIL);
    // The count covers all instances, so 1 also proves that the refused second controller was
    // destroyed.
    EXPECT_EQ(TestController::alive.load(), 1); // only the first interface's controller lives
}

TEST_F(Connection, ControllerTypesWithoutHandshake) {
    auto instrument = std::make_shared<sim::LegacyController>(0);
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(27, dev.Path());
    HRESULT hr;
    // The instrument is built like the silent one that failed the handshake above, so success here
    // means that no answer was needed.
    auto itf = Connect(SerialParams(27, kCtSerialEncoder), &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(dev.Received(), ""); // no start-up queries
    itf.Release();
    auto lockin = SerialParams(27, kCtLockin);
    AddI4(lockin, pid::device_manufacturer_id, 5);
    itf = Connect(lockin, &hr);
    // The general failure, not the handshake code 0x80040205 that a silent device gives.
    EXPECT_EQ(hr, E_FAIL);
    io::SetSerialDevicePath(27, "");
}

TEST(Identify, ModelNumbers) {
    // A known name decides first, in either letter case and whatever the leading letter: xCCD_Q57
    // gives 2. The longer vccd_q52ir must not be taken for the CCD_Q52 it contains, so it gives 8
    // and not 1. Without a known name the version number decides: 3.1 still gives 3, while 3.11
    // and 4.0 give 0. Text with no number, the empty one included, gives 3.
    const std::pair<const char*, int> cases[] = {
        {"vccd_q52ir 1.0", 8}, {"vCCD_Q52 2.1", 1}, {"xCCD_Q57", 2}, {"vTESSELIN", 3},
        {"vRODWICK", 4},       {"vZENTOR", 5},      {"vHOLVANE", 7}, {"vHVN2", 6},
        {"v2.5", 3},           {"v4.0", 0},         {"v", 3},        {"", 3},
        {"v3.1", 3},           {"v 3.11", 0}};
    for (auto [text, model] : cases)
        EXPECT_EQ(IdentifyController(text), model) << text;
}

} // namespace

namespace {

TEST_F(Connection, UsbControllerTypeWinsOverTheProductId) {
    sim::UsbBus bus;
    bus.AddBoard(0, 99);
    ControllerClass byType{
        ControllerKey::kUsbControllerType, 16, "TestController",
        [](const ControllerArgs& a) -> CZQControllerBase* { return new TestController(a.comm); }};
    byType.setLinkSpec = true;
    AddControllerClass(byType);
    auto params = UsbParams(99);
    // Product 99 has no class of its own, so a controller can only come from the entry registered
    // for type 16.
    AddI4(params, pid::controller_type, 16);
    HRESULT hr;
    auto itf = Connect(params, &hr);
    EXPECT_EQ(hr, S_OK) << ErrorText();
    ASSERT_NE(Impl(itf)->Controller(), nullptr);
    EXPECT_EQ(Impl(itf)->Controller()->GetLinkSpec(), "USB:,99,");
    // The registration outlives the interface, so it is taken out before the next connection,
    // which must find nothing for product 99.
    RemoveControllerClasses(ControllerKey::kUsbControllerType, 16);
    // Product 99 is in no table: no controller, no error information.
    itf = Connect(UsbParams(99), &hr);
    EXPECT_EQ(hr, E_FAIL);
}

} // namespace
