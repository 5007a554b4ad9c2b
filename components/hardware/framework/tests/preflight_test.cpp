// The pre-flight checks of the controller interface: the USB board search with its choice, and
// the network controller's FTP probe and uploads (against the simulated FTP server).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fake_device.h"
#include "ftp_sim.h"
#include "qor/io/hostmap.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "qor/os/text.h"
#include "support.h"
#include "zqhw/ftp_client.h"
#include "zqhw/preflight.h"

namespace {

using namespace zqtest;
using namespace zqhw;
using qor::sim::ftp::FtpServer;

// A device component that keeps the configuration properties it is given.
class RecordingDevice : public FakeDevice {
public:
    RecordingDevice() : FakeDevice(u"CCD0", false) {}
    // Turns each value into text, so a test can compare it without knowing the type it was sent
    // with. A later value for the same property replaces the earlier one. A null BSTR is a valid
    // empty string in COM, hence the check before it is viewed.
    HRESULT SetDeviceConfigProperty(zqDeviceConfigProperty p, VARIANT v, VARIANT, VARIANT, VARIANT) override {
        CComVariant b;
        VariantChangeType(&b, &v, 0, VT_BSTR);
        set[p] = b.bstrVal ? std::u16string(qor::com::BstrView(b.bstrVal)) : u"";
        return S_OK;
    }
    HRESULT get_SupportFilesPath(BSTR* p) override {
        *p = qor::com::AllocBstr(std::u16string_view(qor::os::Utf8ToUtf16(support)));
        return S_OK;
    }
    std::map<long, std::u16string> set;
    std::string support;
};

// Wraps an interface pointer for a parameter list. Setting punkVal directly adds no reference, so
// AddRef is called by hand to match the release in the variant's destructor.
CComVariant Ptr(IUnknown* u) {
    CComVariant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = u;
    u->AddRef();
    return v;
}

// Creates an interface but connects nothing, so the tests can call the checks directly with raw.
// That pointer is borrowed from itf and ends with it. The simulated bus is declared first and so
// outlives the interface.
class PreFlight : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        raw = static_cast<CZQControllerInterface*>(itf.p);
    }
    void TearDown() override {
        // These hooks are not part of the fixture, and the functions set by the tests refer to
        // their local variables. They have to be removed before the next test could call them.
        SetUsbDeviceChooser({});
        SetFirmwareLocator({});
        SetPreFlightChecks(nullptr, nullptr);
    }
    // For USB the product number is carried in the port number entry, where a serial link has its
    // port.
    CComPtr<IZQParameterList> Usb(long type, long product, const std::u16string& serial = u"") {
        auto l = NewList();
        AddI4(l, pid::comm_type, kCommUsb);
        AddI4(l, pid::controller_type, type);
        AddI4(l, pid::comm_port_num, product);
        AddText(l, pid::serial_num_string, serial);
        AddText(l, pid::comm_device_name, u"Line Scan 1");
        return l;
    }
    qor::sim::UsbBus bus;
    CComPtr<IZQControllerInterface> itf;
    CZQControllerInterface* raw = nullptr;
};

TEST_F(PreFlight, SerialLinksAndTheOemFamilyOpenNoDevice) {
    bus.AddBoard(0, 0x100, u"A1");
    // The driver's call count is the proof that no device was opened: it must be the same after
    // all three checks.
    const size_t calls = bus.driver().CallCount();
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, SerialParams(3)), S_OK);
    // Controller type 2 has its port number rewritten from 9 to 4 and stored as VT_UI2, while type
    // 14 below keeps its 6.
    auto l = Usb(2, 9);
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, l), S_OK);
    CComVariant port = GetParam(l, pid::comm_port_num);
    EXPECT_EQ(port.vt, VT_UI2);
    EXPECT_EQ(port.uiVal, 4);
    l = Usb(14, 6);
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, l), S_OK);
    EXPECT_EQ(GetParam(l, pid::comm_port_num).uiVal, 6);
    EXPECT_EQ(bus.driver().CallCount(), calls);
}

TEST_F(PreFlight, TwoBoardsWithoutTheWantedSerialAreOfferedAndTheChoiceStored) {
    bus.AddBoard(0, 0x100, u"B2");
    bus.AddBoard(3, 0x100, u"A1");
    bus.AddBoard(4, 0x101, u"C3"); // another product
    std::vector<std::u16string> offered;
    std::u16string shownName;
    SetUsbDeviceChooser([&](const std::u16string& name, const std::vector<CZQUSBDeviceRecord>& c,
                            CZQUSBDeviceRecord* chosen) {
        shownName = name;
        for (const auto& r : c)
            offered.push_back(r.serialNumber + u"/" + r.product + u"/" + r.manufacturer);
        *chosen = c[1];
        return true;
    });
    RecordingDevice device;
    // No serial number is asked for, so the two boards of product 0x100 are both candidates and
    // the choice is left to the chooser.
    auto l = Usb(22, 0x100);
    AddParam(l, pid::component_interface_ptr, Ptr(static_cast<IZQMonoReqd*>(&device)));
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, l), S_OK);
    EXPECT_EQ(shownName, u"Line Scan 1");
    // The boards are offered in the order of their serial numbers and not of their places on the
    // bus: B2 sits at 0 and A1 at 3, yet A1 comes first. C3 is left out because its product is
    // 0x101.
    EXPECT_EQ(offered, (std::vector<std::u16string>{u"A1/Sim Board/Sim", u"B2/Sim Board/Sim"}));
    EXPECT_EQ(ListText(l, pid::serial_num_string), "B2");
    // The chosen serial number goes to two places, the parameter list and the device component,
    // here under property 50.
    EXPECT_EQ(device.set[50], u"B2");
}

TEST_F(PreFlight, ExactMatchOneOtherBoardCancelAndNoBoard) {
    bus.AddBoard(0, 0x100, u"A1");
    bus.AddBoard(1, 0x100, u"B2");
    int shown = 0;
    bool accept = true;
    SetUsbDeviceChooser(
        [&](const std::u16string&, const std::vector<CZQUSBDeviceRecord>& c, CZQUSBDeviceRecord* chosen) {
            ++shown;
            *chosen = c[0];
            // The record is filled in even when the answer is false, so the E_FAIL further down
            // comes from the refusal and not from a missing choice.
            return accept;
        });
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, Usb(22, 0x100, u"B2")), S_OK); // exact match: no dialog
    EXPECT_EQ(shown, 0);
    // This takes away B2, the wanted board, and leaves A1 as the only candidate. It is still not
    // taken without asking, since its serial number differs.
    bus.driver().Remove("zqezu-1");
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, Usb(22, 0x100, u"B2")), S_OK); // one other board: still asked
    EXPECT_EQ(shown, 1);
    accept = false;
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, Usb(22, 0x100, u"B2")), E_FAIL);
    // No board of product 0x101 is on the bus, so the check fails whatever the chooser would
    // answer.
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, Usb(22, 0x101)), E_FAIL);
    SetUsbDeviceChooser({});
    EXPECT_EQ(CommIntfPreFlightCheck(*raw, Usb(22, 0x100, u"B2")), E_FAIL); // nobody to ask
}

TEST_F(PreFlight, GpibNetworkControllerEndsTheConnection) {
    // ConnectToController runs the checks only if they are installed, while the direct call below
    // works without that. Code 2 from the check becomes E_FAIL for the caller of the connection.
    InstallPreFlightChecks();
    auto l = GpibParams(5);
    AddI4(l, pid::controller_type, kCtOrvellaCCD);
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, l), 2);
    EXPECT_EQ(itf->ConnectToController(l), E_FAIL);
}

// Adds a simulated FTP server and a support folder. The check finds the server through the port in
// the registry and the folder through the device component in the parameter list. TearDown removes
// the key and the folder, so each test starts without files or settings from another.
class OrvellaPreFlight : public PreFlight {
protected:
    void SetUp() override {
        PreFlight::SetUp();
        CZQFTPClient::SetDefaultWait(300);
        qor::os::reg::CreateKey(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey);
        qor::os::reg::SetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, "FtpPort",
                               qor::os::reg::Value::String(std::to_string(server.Port())));
        support = std::filesystem::path(qor::os::TempFolder()) / "orvella";
        std::filesystem::create_directories(support);
        device.support = support.string();
    }
    void TearDown() override {
        qor::os::reg::DeleteKey(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey);
        CZQFTPClient::SetDefaultWait(0);
        std::filesystem::remove_all(support);
        PreFlight::TearDown();
    }
    // The host name serves twice: it is the address to connect to and also the name of the
    // firmware file in the support folder.
    CComPtr<IZQParameterList> Ip(const std::u16string& host) {
        auto l = NewList();
        AddI4(l, pid::comm_type, kCommIp);
        AddI4(l, pid::comm_port_num, 5000);
        AddText(l, pid::comm_device_name, host);
        AddParam(l, pid::component_interface_ptr, Ptr(static_cast<IZQMonoReqd*>(&device)));
        return l;
    }
    FtpServer server;
    RecordingDevice device;
    std::filesystem::path support;
};

TEST_F(OrvellaPreFlight, RunningControllerIsProbedAndNothingUploaded) {
    server.files = {{"Running", ""}};
    // The configuration file is there on purpose: if the check wrongly decided to upload, it would
    // have something to send and the test would notice.
    std::ofstream(support / "Orvella.cfg") << "config";
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"127.0.0.1")), 0);
    std::vector<std::string> retr;
    // Keeps the user name, the transfers and the closing command. Other commands of the session
    // are left out, so the comparison does not depend on them.
    for (const auto& c : server.Commands())
        if (c.rfind("RETR", 0) == 0 || c.rfind("STOR", 0) == 0 || c.rfind("USER", 0) == 0 || c == "quit")
            retr.push_back(c);
    EXPECT_EQ(retr, (std::vector<std::string>{"USER super", "RETR Running", "RETR Connected",
                                              "RETR TablesLoaded", "quit"}));
    EXPECT_TRUE(server.Stored().empty());
}

TEST_F(OrvellaPreFlight, LoginComesFromTheSettings) {
    server.user = "operator";
    server.password = "s3cret";
    qor::os::reg::SetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, "FtpUser",
                           qor::os::reg::Value::String("operator"));
    qor::os::reg::SetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, "FtpPassword",
                           qor::os::reg::Value::String("s3cret"));
    server.files = {{"Running", ""}};
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"127.0.0.1")), 0);
    const auto c = server.Commands();
    // Guards the two indexed reads below, which would otherwise run past the end if the login was
    // never sent.
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], "USER operator");
    EXPECT_EQ(c[1], "PASS s3cret");
}

TEST_F(OrvellaPreFlight, StoppedControllerGetsConfigurationAndFirmware) {
    std::ofstream(support / "Orvella.cfg") << "config";
    // The firmware image is named after the host, without an extension. It is written to the
    // controller's pipe, while the configuration keeps its own file name.
    std::ofstream(support / "127.0.0.1", std::ios::binary) << "firmware image";
    // The server has no files here, so none of the probed markers is found, and that is what
    // starts both uploads.
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"127.0.0.1")), 0);
    const auto stored = server.Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.at("Orvella.cfg"), "config");
    EXPECT_EQ(stored.at("/pipe/zqpipe"), "firmware image");
}

TEST_F(OrvellaPreFlight, MissingFirmwareIsLocatedOrReported) {
    std::ofstream(support / "Orvella.cfg") << "config";
    const auto elsewhere = support / "elsewhere.bin";
    std::ofstream(elsewhere, std::ios::binary) << "located image";
    std::string askedName, askedFolder;
    // The locator gets the name of the missing file and a folder, and answers with a full path.
    // Returning true means that the path is to be used.
    SetFirmwareLocator([&](const std::string& name, const std::string& folder, std::string* path) {
        askedName = name;
        askedFolder = folder;
        *path = elsewhere.string();
        return true;
    });
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"127.0.0.1")), 0);
    EXPECT_EQ(askedName, "127.0.0.1");
    EXPECT_EQ(server.Stored().at("/pipe/zqpipe"), "located image");
    EXPECT_TRUE(std::filesystem::exists(support / "127.0.0.1")); // copied into the support folder
}

TEST_F(OrvellaPreFlight, DeviceNamesThatAreNoFileNameAreRefused) {
    // The name is mapped to the local server so that the connection works. The refusal then comes
    // from the ".." in the name and not from a failed connection.
    ASSERT_TRUE(qor::io::SetHostMapEntry("up..dir", "127.0.0.1"));
    std::ofstream(support / "Orvella.cfg") << "config";
    int asked = 0;
    SetFirmwareLocator([&](const std::string&, const std::string&, std::string*) {
        ++asked;
        return false;
    });
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"up..dir")), 0);
    EXPECT_EQ(asked, 0);
    // The configuration file exists but is not sent either, so a refused name stops both uploads,
    // and the check still returns 0.
    EXPECT_TRUE(server.Stored().empty());
    EXPECT_FALSE(server.Commands().empty()); // it connected and probed
}

// An upload that overruns its time is cancelled (its connection shut down) and its thread
// joined; the check returns.
TEST_F(OrvellaPreFlight, StalledUploadsAreCancelledInTime) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    server.stallUploads = true;
    std::ofstream(support / "Orvella.cfg") << "config";
    std::ofstream(support / "127.0.0.1", std::ios::binary) << "firmware image";
    auto list = Ip(u"127.0.0.1");
    // The check blocks until its time is up, so it runs on a second thread while this one moves
    // the clock.
    auto result = std::async(std::launch::async, [&] { return OrvellaPreFlightCheck(*raw, list); });
    // The clock runs once the uploads have begun (the connection has its own limit).
    auto uploading = [&] {
        for (const auto& c : server.Commands())
            if (c.rfind("STOR", 0) == 0) return true;
        return false;
    };
    // Every 5 ms of real time moves the manual clock on by 1000, but only after a STOR command was
    // seen. Moving it earlier could use up the limit of the connection in place of that of the
    // upload.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        if (uploading()) clock.Advance(1000);
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(server.Stored().empty());
}

// A controller that answers the login with a reply that never ends (or does not answer at all)
// is cut off when the connection's time is up: no connection, nothing uploaded, whatever the
// client's own wait for one reply.
TEST_F(OrvellaPreFlight, ControllerThatKeepsTalkingIsCutOffAtTheConnectLimit) {
    std::ofstream(support / "Orvella.cfg") << "config";
    std::ofstream(support / "127.0.0.1", std::ios::binary) << "firmware image";
    for (auto fault : {FtpServer::Fault::kTrickle, FtpServer::Fault::kStall}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Each fault gets its own server, and its port replaces the one that SetUp stored.
        FtpServer talking;
        talking.fault = fault;
        talking.faultOn = "USER";
        qor::os::reg::SetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, "FtpPort",
                               qor::os::reg::Value::String(std::to_string(talking.Port())));
        // The client's wait for one reply is made very long, so only the limit on the whole
        // connection can end the check.
        CZQFTPClient::SetDefaultWait(600000);
        qor::os::ManualClock clock;
        qor::os::ScopedClock scoped{clock};
        auto list = Ip(u"127.0.0.1");
        auto result = std::async(std::launch::async, [&] { return OrvellaPreFlightCheck(*raw, list); });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            if (!talking.Commands().empty()) clock.Advance(1000);
        EXPECT_EQ(result.get(), 1);
        EXPECT_TRUE(talking.Stored().empty());
        // The user name is the only command that arrived: neither a password nor an upload
        // followed it.
        EXPECT_EQ(talking.Commands(), std::vector<std::string>{"USER super"});
    }
}

TEST_F(OrvellaPreFlight, NoServerIsCodeOne) {
    qor::os::reg::SetValue(qor::os::reg::Hive::LocalMachine, kOrvellaSettingsKey, "FtpPort",
                           qor::os::reg::Value::String("1"));
    // Code 1 means that no connection was made, here because the port setting no longer points to
    // the simulated server. It differs from 0 for a completed check and from 2 for the GPIB case.
    EXPECT_EQ(OrvellaPreFlightCheck(*raw, Ip(u"127.0.0.1")), 1);
}

} // namespace
