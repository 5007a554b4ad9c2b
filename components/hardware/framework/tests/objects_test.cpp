// The factory, the parameter list and the event information.
#include "support.h"

#include "qor/io/serial.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;

namespace {

// The clock is declared before the scope that refers to it, because members are destroyed in
// reverse order and the scope has to end while its clock still exists.
struct Objects : ::testing::Test {
    void SetUp() override { SetUpCom(); }
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    TestClasses classes;
};

TEST_F(Objects, FactorySharesOneInterfacePerLink) {
    auto instrument = std::make_shared<sim::LegacyController>('F');
    sim::PtyDevice dev(instrument);
    io::SetSerialDevicePath(41, dev.Path());
    CComPtr<IZQControllerFactory> factory, again;
    ASSERT_EQ(factory.CoCreateInstance("ZQHardware.ZQControllerFactory"), S_OK);
    ASSERT_EQ(again.CoCreateInstance(CLSID_ZQControllerFactory), S_OK);
    EXPECT_EQ(factory.p, again.p); // one factory per process

    CComPtr<IZQControllerInterface> a, b, c;
    ASSERT_EQ(factory->GetControllerInterface(SerialParams(41), &a.p), S_OK) << ErrorText();
    // This is the number of bytes the device has received after the first connection. The second
    // request for port 41 has to leave it unchanged, which shows that no start-up traffic was sent
    // again.
    size_t queries = dev.Received().size();
    ASSERT_EQ(factory->GetControllerInterface(SerialParams(41), &b.p), S_OK);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(dev.Received().size(), queries); // connected once

    // A plain copy is passed by address, so the reference that a owns is not touched whatever
    // happens to p. The check after the call shows that p comes back unchanged and is not set to
    // null.
    IZQControllerInterface* p = a.p;
    EXPECT_EQ(factory->ReleaseControllerInterface(&p), S_OK);
    EXPECT_EQ(p, a.p);
    b.Release();
    a.Release(); // the interface goes; the port is free again
    ASSERT_EQ(factory->GetControllerInterface(SerialParams(41), &c.p), S_OK) << ErrorText();

    // An interface released without ReleaseControllerInterface leaves no dangling entry.
    IZQControllerInterface* raw = c.Detach();
    // Detach handed the reference over to raw without releasing it, so exactly one Release is due
    // here.
    raw->Release();
    CComPtr<IZQControllerInterface> d;
    ASSERT_EQ(factory->GetControllerInterface(SerialParams(41), &d.p), S_OK) << ErrorText();
    EXPECT_NE(static_cast<CZQControllerInterface*>(d.p)->Controller(), nullptr);

    // A failed connection stores nothing.
    auto bad = SerialParams(42);
    // The path names no existing device, so opening port 42 fails with 0x80070002, the HRESULT
    // form of the Win32 "file not found" error, and e stays null.
    io::SetSerialDevicePath(42, "/dev/qor-no-such-port");
    CComPtr<IZQControllerInterface> e;
    EXPECT_EQ(static_cast<uint32_t>(factory->GetControllerInterface(bad, &e.p)), 0x80070002u);
    EXPECT_EQ(e.p, nullptr);
    // The port paths are set through a free function and do not belong to the fixture, so the test
    // takes back its own two entries.
    io::SetSerialDevicePath(41, "");
    io::SetSerialDevicePath(42, "");
}

TEST_F(Objects, InterfaceKeys) {
    auto none = NewList();
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(none), "");
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(SerialParams(3)), "SERIAL:3,9600,8,0,0");
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(GpibParams(5)), "GPIB:5");
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(IpParams(4321)), "IP:127.0.0.1,4321");
    // A missing prefix or serial number leaves its place empty between the commas, so the product
    // number stays the second field: "USB:,8," here, and "USB:zqezu-,505,A1234" once both texts
    // are set.
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(UsbParams(8)), "USB:,8,");
    auto usb = UsbParams(505);
    AddParam(usb, pid::dev_prefix_string, Text(u"zqezu-"));
    AddParam(usb, pid::serial_num_string, Text(u"A1234"));
    EXPECT_EQ(CZQControllerFactory::BuildInterfaceKey(usb), "USB:zqezu-,505,A1234");
}

TEST_F(Objects, ParameterList) {
    auto l = NewList();
    VARIANT v;
    EXPECT_EQ(l->GetFirstParameter(&v), S_FALSE);
    AddI4(l, 9, 5);
    // Id 9 already holds the number 5. Adding the same id again replaces the value, so the walk
    // below meets three entries and not four.
    AddParam(l, 9, Text(u"five"));
    EXPECT_EQ(GetParamText(l, 9), "five");
    AddI4(l, 14, 14);
    AddI4(l, 8, 8);
    // The ids go in as 9, 14, 8 and come out as 8, 9, 14, so the walk follows the id and not the
    // order of insertion. Entry 9 holds text and is recorded as -1.
    std::vector<long> order;
    for (HRESULT hr = l->GetFirstParameter(&v); hr == S_OK; hr = l->GetNextParameter(&v))
        order.push_back(v.vt == VT_I4 ? v.lVal : -1);
    EXPECT_EQ(order, (std::vector<long>{8, -1, 14}));
    EXPECT_EQ(l->GetNextParameter(&v), S_FALSE);
    // The variant is deliberately not initialised: an unknown id must still write VT_EMPTY to it.
    VARIANT missing;
    l->GetParameterById(static_cast<zqParamId>(77), &missing);
    EXPECT_EQ(missing.vt, VT_EMPTY);

    // Clear releases an interface value once.
    EventSink sink;
    CComVariant unk;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &sink;
    // Assigning punkVal directly adds no reference, but the destructor of unk releases one. This
    // AddRef pays for it and keeps the count of the stack-based sink balanced.
    sink.AddRef();
    AddParam(l, 129, unk);
    // The count is read after AddParam, so it includes whatever the list holds. Clear must lower
    // it by exactly one while unk still keeps its own reference.
    ULONG held = sink.refs.load();
    l->Clear();
    EXPECT_EQ(sink.refs.load(), held - 1);
    EXPECT_EQ(l->GetFirstParameter(&v), S_FALSE);

    // An array handed out as borrowed stays valid after its entry was replaced.
    CComVariant arr;
    arr.vt = VT_ARRAY | VT_UI1;
    arr.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    AddParam(l, 87, arr);
    VARIANT borrowed;
    l->GetParameterById(static_cast<zqParamId>(87), &borrowed);
    // Entry 87 turns from a byte array into a number while borrowed still points to the
    // three-element array. The count below is read through that old pointer.
    AddI4(l, 87, 1);
    EXPECT_EQ(com::ElementCount(borrowed.parray), 3u);
}

TEST_F(Objects, EventInfo) {
    CComPtr<IZQDiagnosticEventInfo> info;
    ASSERT_EQ(info.CoCreateInstance(CLSID_ZQDiagnosticEventInfo), S_OK);
    EXPECT_EQ(info->GetStatus(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(info->GetBoardToken(nullptr), E_POINTER);
    BSTR t = com::AllocBstr(std::u16string_view(u"Board"));
    info->SetBoardInfo(4, t);
    // The string is freed before it is read back, so the later "Board" can only come from a copy
    // that the event information made for itself.
    SysFreeString(t);
    LONG token = 0;
    BSTR d = nullptr;
    info->GetBoardToken(&token);
    info->GetBoardDescription(&d);
    EXPECT_EQ(token, 4);
    EXPECT_EQ(com::BstrToUtf8(d), "Board");
    // GetBoardDescription hands out a string that the caller owns and has to free.
    SysFreeString(d);
}

} // namespace

#include <dlfcn.h>

#include "qor/os/registry.h"
#include "zqhw/settings.h"

namespace {

TEST(Settings, FtpLoginIsASetting) {
    zqtest::SetUpCom();
    // The defaults apply as long as the registry has no such values, so these two checks must come
    // before the writes. The checks at the end show that the settings are read again on later
    // calls.
    EXPECT_EQ(zqhw::FtpUser(), "super");
    EXPECT_EQ(zqhw::FtpPassword(), "zomq");
    namespace reg = qor::os::reg;
    const char* key = "SOFTWARE\\Vantrel\\General Settings\\ControllerTypes\\Orvella";
    ASSERT_EQ(reg::CreateKey(reg::Hive::LocalMachine, key), 0);
    reg::SetValue(reg::Hive::LocalMachine, key, "FtpUser", reg::Value::String("service"));
    reg::SetValue(reg::Hive::LocalMachine, key, "FtpPassword", reg::Value::String("s3cret"));
    EXPECT_EQ(zqhw::FtpUser(), "service");
    EXPECT_EQ(zqhw::FtpPassword(), "s3cret");
}

TEST(Server, RegisteredClassesAndSingletonFactory) {
    zqtest::SetUpCom();
    namespace reg = qor::os::reg;
    // Reads the unnamed value of the CLSID key below a program id. A class that is not registered
    // gives an empty string, so the comparison fails with a readable message and no empty result
    // is dereferenced.
    auto clsid = [](const char* progId) {
        auto v = reg::GetValue(reg::Hive::LocalMachine,
                               std::string("SOFTWARE\\Classes\\") + progId + "\\CLSID", "");
        return v ? v->AsString() : std::string();
    };
    EXPECT_EQ(clsid("ZQHardware.ZQControllerFactory.1"), "{C9543148-C9B2-4010-911A-E17FD536721E}");
    EXPECT_EQ(clsid("ZQHardware.ZQParameterList"), "{D75A4F47-D882-4D11-98EF-1F32E88057A2}");
    EXPECT_EQ(clsid("Relaycom.ICommunications"), "{41363B2F-8BC2-49A4-881B-2BAEA2630930}");
    auto model = reg::GetValue(
        reg::Hive::LocalMachine,
        "SOFTWARE\\Classes\\CLSID\\{DBF0E445-56D5-49F8-9FDA-53AA6C55F175}\\InprocServer32", "ThreadingModel");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->AsString(), "Both");

    // The server's own class object hands out one factory.
    std::string path = std::string(std::getenv("QOR_BIN")) + "/components/ZQHardware.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    // Asking the library's exported entry point directly goes round CoCreateInstance, so the
    // result depends on the server's class object alone.
    auto get = reinterpret_cast<GetClassObject>(dlsym(lib, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    IClassFactory* cf = nullptr;
    ASSERT_EQ(get(CLSID_ZQControllerFactory, IClassFactory::uuid, reinterpret_cast<void**>(&cf)), S_OK);
    IZQControllerFactory *a = nullptr, *b = nullptr;
    ASSERT_EQ(cf->CreateInstance(nullptr, IZQControllerFactory::uuid, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(cf->CreateInstance(nullptr, IZQControllerFactory::uuid, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    // Both pointers are equal, but each CreateInstance call gave out its own reference, so two
    // releases are due.
    a->Release();
    b->Release();
    cf->Release();
}

} // namespace
