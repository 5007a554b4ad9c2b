// The tiny thermometer: a device server that wrote only its own command and event works as a
// device server through the kit (events on the owner's thread, trapped errors, experiment reads).
#include <gtest/gtest.h>

#include "qor/sim/com_sandbox.h"
#include "qor/sim/device_doubles.h"
#include "tiny_thermometer.h"

static void InitTestModule(qor::com::ComModule& m) {
    m.SetName("TinyDeviceTest");
}
QOR_COM_MODULE_NO_EXPORTS(InitTestModule)

namespace {

using qor::sim::EventSink;
using qor::sim::ExpParams;
using qor::sim::RecordingController;

class TinyDevice : public ::testing::Test {
protected:
    void SetUp() override {
        static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so"});
        ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
        // As a class factory makes it.
        ASSERT_EQ(qor::com::CreateComInstance<tiny::ThermometerObject>(&device.p), S_OK);
        ASSERT_EQ(device.QueryInterface(&experiment), S_OK);
        ASSERT_EQ(AtlAdvise(device, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
        ASSERT_EQ(device->put_Uniqueid(CComBSTR(u"THERMO1")), S_OK);
        ASSERT_EQ(device->put_Name(CComBSTR(u"Bench thermometer")), S_OK);
        static_cast<tiny::ThermometerObject*>(device.p)->Device()->UseController(&ctl);
    }
    void TearDown() override {
        if (!device) return;
        AtlUnadvise(device, DIID__IZQDeviceReqdEvents, cookie);
        device->Uninitialize(); // the device object lets go of its owner
    }
    CComPtr<IZQSystemReqd> device;
    CComPtr<IZQExperimentRequired> experiment;
    RecordingController ctl;
    EventSink sink;
    DWORD cookie = 0;
};

TEST_F(TinyDevice, ItsReadIsOneCommandAndOneEvent) {
    struct Case {
        HRESULT controller;
        HRESULT expected;
        size_t events;
    } cases[] = {{S_OK, S_OK, 1}, {static_cast<HRESULT>(0x80040310), static_cast<HRESULT>(0x80040310), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        ctl.ClearLog();
        sink.events.clear();
        ctl.answer = [&](long cmd, IZQParameterList*, IZQParameterList* out) {
            if (cmd == zq_std_detector_read_current_temperature && SUCCEEDED(c.controller))
                out->AddParameter(CComVariant(-41.25), zq_pid_temperature);
            return c.controller;
        };
        ExpParams read;
        EXPECT_EQ(experiment->ActionGet(zqExpCmdRead, &read), c.expected);
        const auto sent = ctl.Commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cmd, zq_std_detector_read_current_temperature);
        EXPECT_EQ(sent[0].in.at(zq_pid_device_number).lVal, 1);
        const auto events = sink.Events();
        ASSERT_EQ(events.size(), c.events);
        if (SUCCEEDED(c.expected)) {
            EXPECT_DOUBLE_EQ(read.values.at(zqEOPValue).dblVal, -41.25);
            EXPECT_EQ(events[0].id, 2);
            EXPECT_EQ(events[0].description, "Bench thermometer: Temperature read");
            EXPECT_EQ(events[0].thread, qor::os::GetCurrentThreadId());
        } else {
            EXPECT_EQ(read.values.count(zqEOPValue), 0u);
        }
    }
}

// The members the kit answers: names and identity, the trapped error with the server's own class
// name, and E_FAIL without touching a device after Uninitialize.
TEST_F(TinyDevice, TheKitAnswersTheDeviceMembers) {
    CComBSTR text;
    ASSERT_EQ(device->get_Description(&text), S_OK);
    EXPECT_EQ(qor::com::BstrToUtf8(text), "Tiny Thermometer");
    text.Empty();
    ASSERT_EQ(device->get_Uniqueid(&text), S_OK);
    EXPECT_EQ(qor::com::BstrToUtf8(text), "THERMO1");
    CComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(device.QueryInterface(&support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IZQSystemReqd::uuid), S_OK);
    // No configuration is stored for THERMO1: Load fails, reported under the server's name.
    EXPECT_EQ(device->Load(), E_FAIL);
    EXPECT_NE(qor::sim::ErrorText().find("CTinyThermometer::Load"), std::string::npos);
    EXPECT_EQ(device->Configure(), E_NOTIMPL);
    ASSERT_EQ(device->Uninitialize(), S_OK);
    EXPECT_EQ(device->get_Description(&text), E_FAIL);
    ExpParams read;
    EXPECT_EQ(experiment->ActionGet(zqExpCmdRead, &read), E_FAIL);
}

// A client that lets go without Uninitialize or CloseCommunications frees the object and its
// device object (the device does not keep its owner alive).
TEST(TinyDeviceLife, ReleasingTheLastReferenceFreesTheDevice) {
    static qor::sim::ComSandbox sandbox({"ZQHardware.so", "ZQCommonObjects.so"});
    ASSERT_TRUE(sandbox.Ok()) << sandbox.Error();
    const int before = tiny::Thermometer::live;
    {
        CComPtr<IZQSystemReqd> device;
        ASSERT_EQ(qor::com::CreateComInstance<tiny::ThermometerObject>(&device.p), S_OK);
        ASSERT_EQ(device->put_Uniqueid(CComBSTR(u"THERMO2")), S_OK);
        EXPECT_EQ(tiny::Thermometer::live, before + 1);
    }
    EXPECT_EQ(tiny::Thermometer::live, before);
}

} // namespace
