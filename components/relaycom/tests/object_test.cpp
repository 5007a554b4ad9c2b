// The link object created through the registry: descriptions, reads in both modes, byte-exact
// sends, errors as error information, and the USB link's driver results.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qor/io/serial.h"
#include "qor/io/usb.h"
#include "qor/os/clock.h"
#include "qor/os/text.h"
#include "qor/sim/com_sandbox.h"
#include "qor/sim/sim.h"
#include "relaycom/relaycom_typelib.h"

using namespace qor;

namespace {

// Waits in real time, bounded, until the simulator has taken `n` bytes: it reads on a thread of
// its own, which the test clock does not drive (moving the test clock takes no real time).
bool WaitReceived(const sim::Endpoint& dev, size_t n) {
    // At most 10000 sleeps of at least 1 ms each, so a device that never gets its bytes fails the
    // caller after ten seconds or more instead of hanging the run.
    for (int i = 0; i < 10000 && dev.Received().size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is read again because bytes may arrive during the last sleep.
    return dev.Received().size() >= n;
}

// The variant owns the BSTR and frees it when it goes out of scope, so temporaries can be passed
// straight into a call.
CComVariant Text(const std::u16string& s) {
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = com::AllocBstr(std::u16string_view(s));
    return v;
}

CComVariant Long(LONG n) {
    CComVariant v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// COM's form of an omitted optional argument. ReadData given this instead of a count reads one
// line.
CComVariant Missing() {
    CComVariant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// GetErrorInfo hands over the thread's error object and clears it, so call this once, directly
// after the failing call; a second call gives an empty text. The BSTR and the object are both
// released here.
std::string ErrorText() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string s = com::BstrToUtf8(d);
    SysFreeString(d);
    info->Release();
    return s;
}

// One sandbox serves the whole suite, while each test gets a new link and its own clock. Members
// are destroyed in reverse order, so the link is released first, while the scoped clock is still
// in place, and the sandbox goes after the last test.
class LinkObject : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sandbox = new sim::ComSandbox({"Relaycom.so"}); }
    static void TearDownTestSuite() { delete sandbox; }
    void SetUp() override {
        ASSERT_TRUE(sandbox->Ok()) << sandbox->Error();
        ASSERT_EQ(link.CoCreateInstance("Relaycom.ICommunications"), S_OK);
    }
    static sim::ComSandbox* sandbox;
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    CComPtr<IICommunications> link;
};
sim::ComSandbox* LinkObject::sandbox = nullptr;

TEST_F(LinkObject, BadDescriptionsAndMissingLink) {
    CComVariant t;
    // A refused time-out must leave the old value standing: 50 fails and the getter still answers
    // 1000.
    EXPECT_EQ(link->put_TimeOut(Long(50)), E_FAIL);
    link->get_TimeOut(&t);
    EXPECT_EQ(t.ulVal, 1000u);
    EXPECT_EQ(link->OpenComm(), E_FAIL);
    EXPECT_EQ(ErrorText(), "Device Not Created");
    EXPECT_EQ(link->Create(Long(3)), E_INVALIDARG);
    EXPECT_EQ(link->Create(Text(u"X:1")), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), "First Char Has to be S-G-I-U");
    CComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(link->QueryInterface(&sei.p), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IICommunications::uuid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    CComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(link->QueryInterface(&cpc.p), S_OK);
}

TEST_F(LinkObject, SerialLinkReadsInBothModes) {
    // The explicit length 5 keeps the bytes behind the embedded 0; built from the bare literal,
    // the reply would end after "ab".
    auto instrument = std::make_shared<sim::FunctionInstrument>(
        [](std::string_view in) { return in == "A" ? std::string("ab\0cd", 5) : std::string("line one\r"); });
    sim::PtyDevice dev(instrument);
    // The port number must point at the simulated device before Create opens it.
    io::SetSerialDevicePath(12, dev.Path());
    ASSERT_EQ(link->Create(Text(u"SERIAL:12,9600,8,0,0,1")), S_OK) << ErrorText();
    // The object already holds a link, so a second creation is refused.
    EXPECT_EQ(link->CreateSerial(Long(1), Long(9600), Long(8), Long(0), Long(0)), E_FAIL);

    CComVariant line;
    ASSERT_EQ(link->SendData(Text(u"B")), S_OK);
    ASSERT_EQ(link->ReadData(Missing(), &line), S_OK);
    EXPECT_EQ(com::BstrToUtf8(line.bstrVal), "line one\r");

    ASSERT_EQ(link->SendData(Text(u"A")), S_OK);
    CComVariant text;
    ASSERT_EQ(link->ReadData(Long(5), &text), S_OK);
    EXPECT_EQ(com::BstrToUtf8(text.bstrVal), "ab"); // mode 0: text up to the first 0 byte

    // The same five-byte reply now arrives as a byte array, with the 0 and the two bytes after it
    // kept.
    link->put_Mode(Long(1));
    ASSERT_EQ(link->SendData(Text(u"A")), S_OK);
    CComVariant bytes;
    ASSERT_EQ(link->ReadData(Long(5), &bytes), S_OK);
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(com::ElementCount(bytes.parray), 5u);
    io::SetSerialDevicePath(12, "");
}

// Each character up to U+00FF leaves as one byte, not as UTF-8. The expected ten bytes are F7, F8,
// DE with its carriage return, then the five characters of O2000 and a terminating 0: 1 + 1 + 2 +
// 6.
TEST_F(LinkObject, NonAsciiCharactersGoOutAsSingleBytes) {
    sim::PtyDevice dev(
        std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); }));
    io::SetSerialDevicePath(13, dev.Path());
    ASSERT_EQ(link->Create(Text(u"S:13")), S_OK) << ErrorText();
    ASSERT_EQ(link->SendData(Text(u"\u00F7")), S_OK);
    ASSERT_EQ(link->SendData(Text(u"\u00F8")), S_OK);
    ASSERT_EQ(link->SendDataCR(Text(u"\u00DE")), S_OK);
    ASSERT_EQ(link->SendDataNullTerm(Text(u"O2000")), S_OK);
    ASSERT_TRUE(WaitReceived(dev, 10));
    EXPECT_EQ(dev.Received(), std::string("\xF7\xF8\xDE\rO2000\0", 10));
    io::SetSerialDevicePath(13, "");
}

TEST_F(LinkObject, SilentSerialDeviceGivesATimeoutError) {
    sim::PtyDevice dev(
        std::make_shared<sim::FunctionInstrument>([](std::string_view) { return std::string(); }));
    io::SetSerialDevicePath(14, dev.Path());
    ASSERT_EQ(link->Create(Text(u"S:14")), S_OK);
    CComVariant line;
    // This is the Win32 time-out code 1460 (0x5B4) as an HRESULT; the output variant stays empty.
    EXPECT_EQ(static_cast<uint32_t>(link->ReadData(Missing(), &line)), 0x800705B4u);
    EXPECT_EQ(line.vt, VT_EMPTY);
    EXPECT_FALSE(ErrorText().empty());
    io::SetSerialDevicePath(14, "");
}

TEST_F(LinkObject, ACountNoLinkDeliversIsRefused) {
    auto instrument = std::make_shared<sim::FunctionInstrument>(
        [](std::string_view in) { return in == "A" ? std::string(100, 'x') : std::string(); });
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(16, dev.Path());
    ASSERT_EQ(link->Create(Text(u"S:16")), S_OK) << ErrorText();
    // A count no link delivers is refused before a buffer is sized from it.
    CComVariant huge, out;
    // Set by hand because Long makes a signed VT_I4, which cannot hold 4294967295. Nothing was
    // sent to the device, so the refusal comes from the count alone.
    huge.vt = VT_UI4;
    huge.ulVal = 0xFFFFFFFFu;
    EXPECT_EQ(link->ReadData(huge, &out), E_INVALIDARG);
    EXPECT_EQ(ErrorText(), "Cannot read 4294967295 bytes at once (at most 67108864)");
    EXPECT_EQ(out.vt, VT_EMPTY);
    io::SetSerialDevicePath(16, "");
}

TEST_F(LinkObject, ABinaryReadShortOfItsCountFails) {
    auto instrument = std::make_shared<sim::FunctionInstrument>(
        [](std::string_view in) { return in == "A" ? std::string(100, 'x') : std::string(); });
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(17, dev.Path());
    ASSERT_EQ(link->Create(Text(u"S:17")), S_OK) << ErrorText();
    // 100 of its 200 bytes is an error; all of them is success.
    std::vector<BYTE> buffer(200, 0);
    ASSERT_EQ(link->SendData(Text(u"A")), S_OK);
    // The instrument answers 100 bytes per "A", so a request for 200 runs out of data halfway and
    // reports how far it got.
    EXPECT_EQ(static_cast<uint32_t>(link->ReadBinary(buffer.data(), 200)), 0x800705B4u);
    EXPECT_EQ(ErrorText(), "Read 100 of 200 bytes");
    ASSERT_EQ(link->SendData(Text(u"A")), S_OK);
    EXPECT_EQ(link->ReadBinary(buffer.data(), 100), S_OK);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), std::string(100, 'x'));
    io::SetSerialDevicePath(17, "");
}

TEST_F(LinkObject, MissingSerialPortFailsToOpen) {
    io::SetSerialDevicePath(15, "/dev/qor-no-such-port");
    // Win32 error 2, file not found, as an HRESULT: the failure to open the path reaches the
    // caller of Create.
    EXPECT_EQ(static_cast<uint32_t>(link->Create(Text(u"S:15"))), 0x80070002u);
    io::SetSerialDevicePath(15, "");
}

TEST_F(LinkObject, TcpLink) {
    sim::TcpDevice dev(std::make_shared<sim::LegacyController>('F', "vZENTOR 1.0\r\n"));
    ASSERT_EQ(link->Create(Text(u"IP:127.0.0.1," + os::Latin1ToWide(std::to_string(dev.Port())))), S_OK)
        << ErrorText();
    ASSERT_EQ(link->SendData(Text(u"z")), S_OK);
    CComVariant c, line;
    // GetConfirm takes just the "o" in front of the reply, so it has to come before the line read.
    ASSERT_EQ(link->GetConfirm(&c), S_OK);
    EXPECT_EQ(com::BstrToUtf8(c.bstrVal), "o");
    ASSERT_EQ(link->ReadData(Missing(), &line), S_OK);
    // The line comes back without its "\r\n", whereas the serial link above keeps the "\r".
    EXPECT_EQ(com::BstrToUtf8(line.bstrVal), "vZENTOR 1.0");
}

TEST_F(LinkObject, UsbDriverFailuresAreReported) {
    sim::UsbBus bus;
    // The simulated driver returns 0x42 for direction 1 and fails request 0xEE. The board is found
    // under 8, so the description with 9 fails and the one with 8 opens.
    bus.AddBoard(1, 8, u"", [](const io::usb::VendorRequestBlock& b, std::vector<uint8_t>& data) {
        if (b.direction == 1) data = {0x42};
        return b.request != 0xEE;
    });
    EXPECT_EQ(static_cast<uint32_t>(link->Create(Text(u"USB:,9,"))), 0x800710DEu);
    ASSERT_EQ(link->Create(Text(u"USB:,8,")), S_OK);
    io::usb::VendorRequestBlock req{1, 2, 0, 0, 0xB0, 0, 0, 0};
    uint8_t reply[4] = {};
    EXPECT_EQ(link->ReadDevice(io::usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&req), sizeof req,
                               reply, sizeof reply),
              S_OK);
    EXPECT_EQ(reply[0], 0x42);
    // Only the request code changes, so the E_FAIL below stems from the driver's refusal and not
    // from the buffers or sizes.
    req.request = 0xEE;
    EXPECT_EQ(link->ReadDevice(io::usb::kIoctlVendorOrClassRequest, reinterpret_cast<BYTE*>(&req), sizeof req,
                               reply, sizeof reply),
              E_FAIL);
    EXPECT_EQ(link->WriteDevice(0x222010, nullptr, 0, nullptr, 0), E_INVALIDARG);
}

} // namespace
