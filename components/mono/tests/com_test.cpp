// The COM object driven as a client would: by ProgID, with a sink, on the emulated monochromator.
#include <functional>
#include <limits>

#include "qor/os/messages.h"
#include "support.h"
#include "zqdev/device.h"

namespace {
using namespace monotest;

class MonoObject : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        ASSERT_EQ(mono.CoCreateInstance(u"ZQMono.Monochromator"), S_OK);
        ASSERT_EQ(AtlAdvise(mono, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
    }
    void TearDown() override {
        if (mono) AtlUnadvise(mono, DIID__IZQDeviceReqdEvents, cookie);
    }
    void Emulate() {
        ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO1")), S_OK);
        ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
        qor::os::PumpMessages();
    }
    std::vector<EventSink::Event> Of(DISPID id) {
        std::vector<EventSink::Event> r;
        for (auto& e : sink.Events())
            if (e.id == id) r.push_back(e);
        return r;
    }
    CComPtr<IZQMonoReqd> mono;
    EventSink sink;
    DWORD cookie = 0;
};

TEST_F(MonoObject, OnePointerForTheDeviceInterfacesAndNoMonoEventPoint) {
    CComPtr<IUnknown> device, system, dispatch, self;
    ASSERT_EQ(mono->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&device)), S_OK);
    ASSERT_EQ(mono->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&system)), S_OK);
    ASSERT_EQ(mono->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    ASSERT_EQ(mono->QueryInterface(IZQMonoReqd::uuid, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(device.p, self.p);
    EXPECT_EQ(system.p, self.p);
    EXPECT_EQ(dispatch.p, self.p);
    CComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(mono->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQMonoEvents, &point), CONNECT_E_NOCONNECTION);
    CComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(mono->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQMonoReqd::uuid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQDeviceReqd::uuid), S_FALSE);
}

TEST_F(MonoObject, BeforeLoadAFailureNamesTheUnnamedMono) {
    // Never initialised: the move fails and says which device it was.
    EXPECT_EQ(mono->MovetoWavelength(500.0), E_FAIL);
    const std::string d = ErrorDescription();
    EXPECT_NE(d.find("A Mono.  Can be named with Config, Load, or put_Name"), std::string::npos) << d;
    EXPECT_NE(d.find("CMonochromator::MovetoWavelength"), std::string::npos) << d;
}

TEST_F(MonoObject, OnlyABooleanTrueEmulates) {
    ASSERT_EQ(mono->put_Uniqueid(CComBSTR(u"MONO1")), S_OK);
    mono->Initialize(CComVariant::Missing(), CComVariant(static_cast<int32_t>(1)));
    qor::os::PumpMessages();
    // The driver stays the real one: without a link it reads no drive. Whether it answers "not
    // initialised" or fails on the missing drive depends on how soon its initialisation thread
    // has reported; an emulated one would read 500 nm.
    double nm = 0;
    EXPECT_TRUE(FAILED(mono->GetCurrentWavelength(&nm)));
    const std::string error = ErrorDescription();
    EXPECT_TRUE(error.find("The device is not initialized.") != std::string::npos ||
                error.find("CMonoWork::MonoReadPosition") != std::string::npos)
        << error;
    Emulate();
    EXPECT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
    EXPECT_DOUBLE_EQ(nm, 500.0);
    VARIANT_BOOL emulating = 0;
    ASSERT_EQ(mono->get_Emulating(&emulating), S_OK);
    EXPECT_NE(emulating, 0);
    CComBSTR id;
    mono->get_Uniqueid(&id);
    EXPECT_EQ(qor::com::BstrToUtf8(id), "MONO1");
    auto init = Of(1);
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(init.back().description, "Mono Initialized(Emulation)");
    EXPECT_EQ(init.back().status, 0);
}

TEST_F(MonoObject, NoCommIsRefusedWithItsText) {
    EXPECT_EQ(mono->OpenCommunicationsEx(no_comm, 1, CComVariant(), CComVariant(), CComVariant(),
                                         CComVariant(), CComVariant()),
              E_INVALIDARG);
    EXPECT_NE(ErrorDescription().find("no_comm == commType"), std::string::npos);
}

TEST_F(MonoObject, EmulatedWavelengthTurretAndShutter) {
    Emulate();
    double nm = 0;
    ASSERT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
    EXPECT_DOUBLE_EQ(nm, 500.0);
    ASSERT_EQ(mono->MovetoWavelength(600.0), S_OK);
    ASSERT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
    EXPECT_DOUBLE_EQ(nm, 600.0);
    const size_t statuses = Of(2).size();
    ASSERT_EQ(mono->MovetoWavelength(600.0), S_OK); // already there: nothing said
    EXPECT_EQ(Of(2).size(), statuses);
    ASSERT_GE(statuses, 1u);
    EXPECT_EQ(Of(2).back().description, "A Mono: Moving mono to position 600");

    int turret = -1;
    ASSERT_EQ(mono->GetCurrentTurret(&turret), S_OK);
    EXPECT_EQ(turret, 0);
    // The default table holds one grating: a second one is not there.
    EXPECT_EQ(mono->MovetoTurret(1), E_INVALIDARG);
    ASSERT_EQ(mono->GetCurrentTurret(&turret), S_OK);
    EXPECT_EQ(turret, 0);

    OpenOrClose state = ShutterOpen;
    ASSERT_EQ(mono->CloseShutter(), S_OK);
    ASSERT_EQ(mono->GetCurrentShutterPosition(&state), S_OK);
    EXPECT_EQ(state, ShutterClose);
    ASSERT_EQ(mono->OpenShutter(), S_OK);
    ASSERT_EQ(mono->GetCurrentShutterPosition(&state), S_OK);
    EXPECT_EQ(state, ShutterOpen);
    VARIANT_BOOL flag = 7;
    ASSERT_EQ(mono->IsBusy(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(mono->IsReady(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
}

// Without a stored configuration the emulated turret still has densities, so a grating change
// rescales the wavelength instead of zeroing it; wavelengths and densities that name no position
// are refused with error info and change nothing.
TEST_F(MonoObject, EmulatedDefaultsAndRefusals) {
    Emulate();
    double density = 0;
    CComVariant all;
    ASSERT_EQ(mono->GetCurrentGrating(&density, &all), S_OK);
    EXPECT_EQ(density, 1200);
    ASSERT_EQ(mono->MovetoGrating(900), S_OK);
    double nm = 0;
    ASSERT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
    EXPECT_DOUBLE_EQ(nm, 500.0 * 1200 / 900);
    const double inf = std::numeric_limits<double>::infinity();
    for (double wild : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300}) {
        EXPECT_EQ(mono->MovetoWavelength(wild), E_INVALIDARG) << wild;
        EXPECT_NE(ErrorDescription().find("wavelength"), std::string::npos) << ErrorDescription();
        EXPECT_EQ(mono->MovetoGrating(wild), E_INVALIDARG) << wild;
        ASSERT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
        EXPECT_DOUBLE_EQ(nm, 500.0 * 1200 / 900) << wild;
    }
}

// The calls of the device base that reach the controller answer "not initialised" until an
// Initialize has run to its end; then they are answered (an emulated device has no operations).
TEST_F(MonoObject, ControllerCallsBeforeInitializeAnswerNotInitialised) {
    CComPtr<IZQSystemReqd> system;
    CComPtr<IZQDeviceReqd> device;
    ASSERT_EQ(mono->QueryInterface(IZQSystemReqd::uuid, reinterpret_cast<void**>(&system.p)), S_OK);
    ASSERT_EQ(mono->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&device.p)), S_OK);
    zqKnownControllerSpecificOperations token{};
    double value = 0, last = 0;
    auto first = [&] {
        CComBSTR text;
        return system->GetFirstControllerOperation(&token, &text, &value);
    };
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"GetFirstControllerOperation", first},
        {"SetControllerOperationValue", [&] { return system->SetControllerOperationValue(token, 1.0); }},
        {"GetControllerOperationValue",
         [&] { return system->GetControllerOperationValue(token, &last, &value); }},
        {"DisableAllInputTriggers", [&] { return system->DisableAllInputTriggers(); }},
        {"DisableAllOutputTriggers", [&] { return system->DisableAllOutputTriggers(); }},
        {"SendString", [&] { return device->SendString(CComBSTR(u"x"), CComVariant::Missing()); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), E_FAIL) << name;
        EXPECT_NE(ErrorDescription().find("not initialized"), std::string::npos)
            << name << ErrorDescription();
    }
    Emulate();
    EXPECT_EQ(first(), S_OK);
}

TEST_F(MonoObject, ShutterStateUnknownIsAnInvalidArgument) {
    OpenOrClose state = static_cast<OpenOrClose>(5);
    EXPECT_EQ(mono->GetCurrentShutterPosition(&state), E_INVALIDARG);
    EXPECT_EQ(state, 5);
}

TEST_F(MonoObject, MembersAfterUninitializeFailWithoutTouchingTheDriver) {
    Emulate();
    ASSERT_EQ(mono->Uninitialize(), S_OK);
    double nm = 42;
    EXPECT_EQ(mono->GetCurrentWavelength(&nm), E_FAIL);
    EXPECT_EQ(nm, 42);
    EXPECT_EQ(mono->MovetoWavelength(500), E_FAIL);
}

// Uninitialize ends the initialisation: the object says so, its calls fail, and an Initialize
// opens the same device again.
TEST_F(MonoObject, UninitializedSaysSoAndInitializeOpensItAgain) {
    Emulate();
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(mono->get_InitializeComplete(&done), S_OK);
    ASSERT_NE(done, VARIANT_FALSE);
    ASSERT_EQ(mono->Uninitialize(), S_OK);
    ASSERT_EQ(mono->get_InitializeComplete(&done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
    double nm = 0;
    EXPECT_EQ(mono->GetCurrentWavelength(&nm), E_FAIL);
    ASSERT_EQ(mono->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK) << ErrorDescription();
    qor::os::PumpMessages();
    ASSERT_EQ(mono->get_InitializeComplete(&done), S_OK);
    EXPECT_NE(done, VARIANT_FALSE);
    EXPECT_EQ(mono->MovetoWavelength(500), S_OK) << ErrorDescription();
    EXPECT_EQ(mono->GetCurrentWavelength(&nm), S_OK);
    EXPECT_EQ(nm, 500);
    CComBSTR id;
    ASSERT_EQ(mono->get_Uniqueid(&id), S_OK);
    EXPECT_EQ(std::u16string(id.m_str, id.Length()), u"MONO1");
}

// The emulated model itself: grating changes keep the drive's angle.
TEST(EmulatedMono, AGratingChangeRescalesThePosition) {
    UseSandbox();
    TestEmulator emu;
    emu.DropConverter();
    auto& g = emu.Gratings();
    g.m_totalGratings = 2;
    g.m_densities = {1200, 600, 0};
    struct Case {
        double density;
        double position;
        long index;
    };
    // 600 is in the table (index 1); 300 is not: the position still follows, the index stays.
    for (const Case c : {Case{600, 1000, 1}, Case{300, 2000, 1}}) {
        ASSERT_EQ(HrOf([&] { return emu.MovetoGratingDensity(c.density); }), S_OK);
        EXPECT_DOUBLE_EQ(emu.Position(), c.position);
        long index = -1;
        emu.ReadTurretPosition(&index);
        EXPECT_EQ(index, c.index);
    }
    // Densities no turret holds: none, below one groove per millimetre (the angle would carry
    // the drive past any wavelength), past the densest.
    for (double wild : {0.0, std::numeric_limits<double>::denorm_min(), 0.5, -1.0, 2e5}) {
        EXPECT_EQ(HrOf([&] { return emu.MovetoGratingDensity(wild); }), E_INVALIDARG) << wild;
        EXPECT_DOUBLE_EQ(emu.Position(), 2000) << wild;
    }
}

} // namespace

namespace {
using namespace monotest;

TEST(EmulatedMono, SlitsAndMirrors) {
    UseSandbox();
    TestEmulator emu;
    double width = 0;
    ASSERT_EQ(HrOf([&] { return emu.SlitReadPosition(0, &width); }), S_OK);
    EXPECT_DOUBLE_EQ(width, 1.1);
    ASSERT_EQ(HrOf([&] { return emu.SlitMovetoPosition(0, 0.5); }), S_OK);
    ASSERT_EQ(HrOf([&] { return emu.SlitCalibrateToZero(0); }), S_OK);
    // After zeroing, the width asked for before is moved to again.
    ASSERT_EQ(HrOf([&] { return emu.SlitMovetoPosition(0, 0.5); }), S_OK);
    ASSERT_EQ(HrOf([&] { return emu.SlitReadPosition(0, &width); }), S_OK);
    EXPECT_DOUBLE_EQ(width, 0.5);
    EXPECT_EQ(HrOf([&] { return emu.SlitMovetoPosition(6, 0.5); }), E_INVALIDARG);

    long position = 0;
    ASSERT_EQ(HrOf([&] { return emu.MovetoMirrorPosition(1, Side); }), S_OK);
    ASSERT_EQ(HrOf([&] { return emu.ReadMirrorPosition(1, &position); }), S_OK);
    EXPECT_EQ(position, Side);
    ASSERT_EQ(HrOf([&] { return emu.ReadMirrorPosition(0, &position); }), S_OK);
    EXPECT_EQ(position, Front);
    EXPECT_EQ(HrOf([&] { return emu.MovetoMirrorPosition(2, Side); }), E_INVALIDARG);
}

} // namespace
