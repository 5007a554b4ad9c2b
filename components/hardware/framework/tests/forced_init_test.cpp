// Forced initialisation shared by several components on one controller interface.
#include "support.h"

#ifdef ZQHW_HAVE_DEVICE_MEMBERS
#include "fake_device.h"
#include "qor/io/serial.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;

namespace {

// Checks which steps of a forced initialisation run when several components share one controller.
// SetUp connects an interface to a simulated serial device, and Init sends the command on behalf
// of one component and returns the steps the test controller recorded. The outcome depends on
// which components asked before, so the order of the Init calls within a test matters.
struct ForcedInit : ::testing::Test {
    void SetUp() override {
        SetUpCom();
        dev = std::make_unique<sim::PtyDevice>(instrument);
        io::SetSerialDevicePath(61, dev->Path());
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        ASSERT_EQ(itf->ConnectToController(SerialParams(61, kCtSerialEncoder)), S_OK);
    }
    void TearDown() override { io::SetSerialDevicePath(61, ""); }
    // A null component leaves the interface pointer out of the parameters, so the controller
    // cannot tell who is asking.
    std::vector<std::string> Init(FakeDevice* component) {
        TestController::Steps().clear();
        auto in = NewList();
        AddI4(in, pid::force_init, 1);
        if (component) {
            CComVariant unk;
            unk.vt = VT_UNKNOWN;
            unk.punkVal = static_cast<IZQMonoReqd*>(component);
            // The variant is filled by hand and releases its pointer when destroyed. This
            // reference balances that release, without which the component would lose one it still
            // needs.
            component->AddRef();
            AddParam(in, pid::component_interface_ptr, unk);
        }
        auto out = NewList();
        EXPECT_EQ(itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd::init), in, out), S_OK);
        return TestController::Steps();
    }
    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    TestClasses classes;
    std::shared_ptr<sim::LegacyController> instrument = std::make_shared<sim::LegacyController>(0);
    std::unique_ptr<sim::PtyDevice> dev;
    // Declared last and so destroyed first: the interface lets go of its link before the simulated
    // device and the registered classes disappear.
    CComPtr<IZQControllerInterface> itf;
};

TEST_F(ForcedInit, SecondComponentRunsThePostStepOnlyWhenItIsAMonochromator) {
    // The controller reconnects on a forced init; this serial encoder needs no handshake.
    FakeDevice ccd(u"CCD-1", false), mono(u"MONO-1", true), other(u"CCD-2", false);
    using V = std::vector<std::string>;
    EXPECT_EQ(Init(&ccd), (V{"pre 1", "send 1", "post 1"}));
    // The first component has already had the command sent, so the monochromator skips the send
    // but still gets its post step.
    EXPECT_EQ(Init(&mono), (V{"pre 1", "post 1"}));
    // Neither the first to ask nor a monochromator, so only the pre step runs.
    EXPECT_EQ(Init(&other), (V{"pre 1"}));
    EXPECT_EQ(Init(&ccd), (V{"pre 1", "send 1", "post 1"}));    // a repeat starts over
    EXPECT_EQ(Init(nullptr), (V{"pre 1", "send 1", "post 1"})); // no unique id: the whole command
}

} // namespace
#endif
