// The COM object driven as a client would: by ProgID, with a sink, on the emulated CCD.
#include <functional>

#include "qor/os/clock.h"
#include "qor/sim/test_objects.h"
#include "support.h"

namespace {
using namespace ccdtest;

// Gives each test its own emulated object with the sink connected and Initialize already called.
// Nothing here pumps messages, so a test that needs later deliveries must pump for itself.
class EmulatedCCD : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
        // Connected before Initialize: the initialisation event arrives during that call, without
        // a pump, and a sink connected later would miss it.
        ASSERT_EQ(AtlAdvise(ccd, &sink, DIID__IZQDeviceReqdEvents, &cookie), S_OK);
        // Initialize needs an id: when none was set the load fails and the answer is E_FAIL.
        ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCD1")), S_OK);
        CComVariant emulate(true);
        ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), emulate), S_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so the object may never
        // have been created.
        if (ccd) AtlUnadvise(ccd, DIID__IZQDeviceReqdEvents, cookie);
    }
    // Filters the sink's events by dispatch id and returns copies in their stored order. The tests
    // use id 1 for initialisation and 3 for updates; an id that never occurred gives an empty
    // vector.
    std::vector<EventSink::Event> Of(DISPID id) {
        std::vector<EventSink::Event> r;
        for (auto& e : sink.Events())
            if (e.id == id) r.push_back(e);
        return r;
    }
    CComPtr<IZQCCDReqd> ccd;
    EventSink sink;
    DWORD cookie = 0;
};

TEST_F(EmulatedCCD, InitializeThenUpdateWithTheChipWidthOnTheOwnerThread) {
    const uint32_t me = qor::os::GetCurrentThreadId();
    // This test never pumps, so both events must arrive inside the calls that cause them, on the
    // calling thread.
    auto init = Of(1);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].description, "CCD Initialized(Emulation)");
    EXPECT_EQ(init[0].thread, me);
    VARIANT_BOOL emulating = 0;
    ccd->get_Emulating(&emulating);
    // The flag reads as 1 and not as VARIANT_TRUE, which is -1, so a client should compare it with
    // zero.
    EXPECT_EQ(emulating, 1);
    CComBSTR id;
    ccd->get_Uniqueid(&id);
    EXPECT_EQ(qor::com::BstrToUtf8(id), "CCD1");

    int w = 0, h = 0;
    ASSERT_EQ(ccd->GetChipSize(&w, &h), S_OK);
    ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK);
    // The whole chip with x binning 1 and y binning h: h / h leaves a single row of w points,
    // which is why width and data size are both 1024.
    ASSERT_EQ(ccd->DefineArea(1, 1, 1, w, h, 1, h), S_OK);
    ASSERT_EQ(ccd->DoAcquisition(VARIANT_TRUE), S_OK);
    auto updates = Of(3);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].status, 100);
    EXPECT_EQ(updates[0].description, "CCD Emulation Result");
    EXPECT_EQ(updates[0].width, 1024);
    EXPECT_EQ(updates[0].thread, me);
    LONG size = 0;
    ccd->get_DataSize(&size);
    EXPECT_EQ(size, 1024);
}

TEST_F(EmulatedCCD, SecondGetResultEmptiesTheFirst) {
    ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 2);
    // Two halves of 512 columns, starting at columns 1 and 513; one data object per area gives the
    // expected count of 2.
    ccd->DefineArea(1, 1, 1, 512, 1, 1, 1);
    ccd->DefineArea(2, 513, 1, 512, 1, 1, 1);
    CComPtr<IZQResultsObject> first, second;
    ASSERT_EQ(ccd->GetResult(&first), S_OK);
    LONG n = 0;
    first->get_DataObjectCount(&n);
    EXPECT_EQ(n, 2);
    // The client still holds its reference to the first result here, yet the count drops from 2 to
    // 0. Whatever is needed from a result has to be read before the next GetResult.
    ASSERT_EQ(ccd->GetResult(&second), S_OK);
    first->get_DataObjectCount(&n);
    EXPECT_EQ(n, 0) << "the first result must be empty after the second GetResult";
    second->get_DataObjectCount(&n);
    EXPECT_EQ(n, 2);
}

TEST_F(EmulatedCCD, AcquisitionStartedFromTheUpdateHandlerRunsAfterIt) {
    ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1);
    ccd->DefineArea(1, 1, 1, 1024, 256, 1, 256);
    int depth = 0, maxDepth = 0, restarts = 3;
    // Starts the next acquisition from inside an update. maxDepth would reach 2 if the new update
    // were delivered before this handler returned.
    sink.onEvent = [&](const EventSink::Event& e) {
        if (e.id != 3) return;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        // The counter is tested as 3, 2 and 1 for three restarts; the fourth update finds 0 and
        // starts nothing.
        if (restarts-- > 0) ccd->DoAcquisition(VARIANT_TRUE);
        --depth;
    };
    ccd->DoAcquisition(VARIANT_TRUE);
    // Still one update: the restart requested by the handler waits until messages are pumped.
    EXPECT_EQ(Of(3).size(), 1u);
    qor::os::PumpMessages();
    qor::os::PumpMessages();
    qor::os::PumpMessages();
    // The first acquisition plus three restarts, with one pump allowed for each restart.
    EXPECT_EQ(Of(3).size(), 4u);
    EXPECT_EQ(maxDepth, 1);
    // The handler captures this function's locals by reference, while the sink lives on into
    // TearDown.
    sink.onEvent = nullptr;
}

TEST_F(EmulatedCCD, ObjectAnswersWithoutCoreAfterUninitialize) {
    ASSERT_EQ(ccd->Uninitialize(), S_OK);
    // Repeating Uninitialize is not an error.
    EXPECT_EQ(ccd->Uninitialize(), S_OK);
    double t = 0;
    EXPECT_EQ(ccd->get_IntegrationTime(&t), E_FAIL);
    zqErrDisplayMode m{};
    // The result of the put is not checked; what counts is that the getter answers zqDefaultMode
    // and not the 7 just passed.
    ccd->put_ErrDisplayMode(static_cast<zqErrDisplayMode>(7));
    ccd->get_ErrDisplayMode(&m);
    EXPECT_EQ(m, zqDefaultMode);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCD2")), S_OK);
    // A fresh real core without controller, never initialised: it tells no chip size.
    int w = 0, h = 0;
    EXPECT_EQ(ccd->GetChipSize(&w, &h), E_FAIL);
    EXPECT_EQ(w, 0);
}

// Every member that reaches the device answers "not initialized" until an Initialize has run to
// its end, whatever the core would answer without a controller (success with nothing done, a
// chip size from the settings, "ready", an emulator's texts); once initialised they answer.
TEST(UninitialisedCCD, DeviceFacingMembersAnswerNotInitialisedUntilInitialize) {
    UseSandbox();
    CComPtr<IZQCCDReqd> ccd;
    ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
    ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(u"CCD1")), S_OK);
    // The member name serves twice: it labels a failed expectation and must also appear in the
    // error text that the call leaves.
    struct Case {
        const char* member;
        std::function<HRESULT(IZQCCDReqd*)> call;
    };
    // The same table runs before and after Initialize on one object, so every row needs arguments
    // that the emulated device answers with S_OK.
    const Case cases[] = {
        {"RebootDevice", [](IZQCCDReqd* c) { return c->RebootDevice(); }},
        {"SetDeviceAddress", [](IZQCCDReqd* c) { return c->SetDeviceAddress(CComVariant(3)); }},
        {"GetDeviceAddress",
         [](IZQCCDReqd* c) {
             // Out values are local to the lambda and dropped, because only the HRESULT is
             // compared.
             CComVariant a;
             return c->GetDeviceAddress(&a);
         }},
        {"CanDeviceChangeAddress",
         [](IZQCCDReqd* c) {
             VARIANT_BOOL b = 0;
             return c->CanDeviceChangeAddress(&b);
         }},
        {"TalkUSB",
         [](IZQCCDReqd* c) {
             CComVariant data;
             return c->TalkUSB(1, 0, 0, 0, 0, &data);
         }},
        {"get_FirmwareVersion",
         [](IZQCCDReqd* c) {
             CComBSTR v;
             return c->get_FirmwareVersion(&v);
         }},
        {"get_SerialNumber",
         [](IZQCCDReqd* c) {
             CComBSTR v;
             return c->get_SerialNumber(&v);
         }},
        {"TriggerEnable", [](IZQCCDReqd* c) { return c->TriggerEnable(VARIANT_TRUE, 0); }},
        {"GetChipSize",
         [](IZQCCDReqd* c) {
             int x = 0, y = 0;
             return c->GetChipSize(&x, &y);
         }},
        {"put_LedsOn", [](IZQCCDReqd* c) { return c->put_LedsOn(VARIANT_TRUE); }},
        {"get_LedsOn",
         [](IZQCCDReqd* c) {
             VARIANT_BOOL b = 0;
             return c->get_LedsOn(&b);
         }},
        {"ReadReferenceValue",
         [](IZQCCDReqd* c) {
             double v = 0;
             return c->ReadReferenceValue(&v);
         }},
        {"get_CurrentTemperature",
         [](IZQCCDReqd* c) {
             double t = 0;
             return c->get_CurrentTemperature(&t);
         }},
        {"get_ReadyForAcquisition",
         [](IZQCCDReqd* c) {
             VARIANT_BOOL b = 0;
             return c->get_ReadyForAcquisition(&b);
         }},
        {"put_AccumulationMode",
         [](IZQCCDReqd* c) { return c->put_AccumulationMode(static_cast<zqDetectorAccumulationMode>(1)); }},
        {"get_AccumulationMode",
         [](IZQCCDReqd* c) {
             zqDetectorAccumulationMode m{};
             return c->get_AccumulationMode(&m);
         }},
        {"put_MultiAcqShutterMode",
         [](IZQCCDReqd* c) { return c->put_MultiAcqShutterMode(static_cast<zqMultiAcqState>(0)); }},
        {"get_MultiAcqShutterMode",
         [](IZQCCDReqd* c) {
             zqMultiAcqState m{};
             return c->get_MultiAcqShutterMode(&m);
         }},
        {"SetMultiAcqDelay",
         [](IZQCCDReqd* c) { return c->SetMultiAcqDelay(static_cast<zqMultiAcqState>(0), 1.0); }},
        {"GetMultiAcqDelay",
         [](IZQCCDReqd* c) {
             double d = 0;
             return c->GetMultiAcqDelay(static_cast<zqMultiAcqState>(0), &d);
         }},
        {"SetMultiAcqCleanCount",
         [](IZQCCDReqd* c) { return c->SetMultiAcqCleanCount(static_cast<zqMultiAcqState>(0), 2); }},
        {"GetMultiAcqCleanCount",
         [](IZQCCDReqd* c) {
             LONG n = 0;
             return c->GetMultiAcqCleanCount(static_cast<zqMultiAcqState>(0), &n);
         }},
        {"put_MultiAcqTotalTime", [](IZQCCDReqd* c) { return c->put_MultiAcqTotalTime(1.0); }},
        {"get_MultiAcqTotalTime",
         [](IZQCCDReqd* c) {
             double t = 0;
             return c->get_MultiAcqTotalTime(&t);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(ccd), E_FAIL) << c.member;
        // Read straight after the call, while the error information is still what this call left
        // behind.
        const std::string text = qor::sim::ErrorText();
        // E_FAIL alone could have many causes, so the text has to give the reason and name the
        // member that refused.
        EXPECT_NE(text.find("The device is not initialized."), std::string::npos) << c.member << ": " << text;
        EXPECT_NE(text.find(c.member), std::string::npos) << c.member << ": " << text;
    }
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    // Lets queued initialisation work finish before the second pass, since the members refuse
    // until then.
    qor::os::PumpMessages();
    for (const Case& c : cases)
        EXPECT_EQ(c.call(ccd), S_OK) << c.member << " once initialised";
}

// Uninitialize ends the initialisation: the object says so, its calls fail, and an Initialize
// opens the same device again.
TEST_F(EmulatedCCD, UninitializedSaysSoAndInitializeOpensItAgain) {
    auto complete = [&] {
        // Starts as true so that a getter which writes nothing cannot pass for "not complete"
        // after Uninitialize.
        VARIANT_BOOL done = VARIANT_TRUE;
        EXPECT_EQ(ccd->get_InitializeComplete(&done), S_OK);
        return done != VARIANT_FALSE;
    };
    qor::os::PumpMessages();
    ASSERT_TRUE(complete());
    ASSERT_EQ(ccd->Uninitialize(), S_OK);
    EXPECT_FALSE(complete());
    double t = 0;
    EXPECT_EQ(ccd->put_IntegrationTime(1.0), E_FAIL);
    ASSERT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(true)), S_OK);
    qor::os::PumpMessages();
    ASSERT_TRUE(complete());
    // Differs from the refused 1.0, so reading back 2.0 proves that this call took effect.
    EXPECT_EQ(ccd->put_IntegrationTime(2.0), S_OK);
    EXPECT_EQ(ccd->get_IntegrationTime(&t), S_OK);
    EXPECT_EQ(t, 2.0);
    // The id was not set again before the second Initialize, so it must have outlived
    // Uninitialize.
    CComBSTR id;
    ASSERT_EQ(ccd->get_Uniqueid(&id), S_OK);
    EXPECT_EQ(std::u16string(id.m_str, id.Length()), u"CCD1");
}

TEST_F(EmulatedCCD, InterfacesAndConnectionPoints) {
    CComPtr<IZQDeviceReqd> dev;
    ccd->QueryInterface(IZQDeviceReqd::uuid, reinterpret_cast<void**>(&dev));
    // QueryInterface has to hand out the same pointer as the static upcast from IZQCCDReqd.
    EXPECT_EQ(static_cast<void*>(dev.p), static_cast<void*>(static_cast<IZQDeviceReqd*>(ccd.p)));
    CComPtr<ISupportErrorInfo> sei;
    ccd->QueryInterface(ISupportErrorInfo::uuid, reinterpret_cast<void**>(&sei));
    ASSERT_TRUE(sei);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQCCDReqd::uuid), S_OK);
    // S_FALSE is a success code, so a client has to compare with S_OK; SUCCEEDED would read this
    // answer as a yes.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQDeviceReqd::uuid), S_FALSE);
    CComPtr<IConnectionPointContainer> cpc;
    ccd->QueryInterface(IConnectionPointContainer::uuid, reinterpret_cast<void**>(&cpc));
    CComPtr<IConnectionPoint> cp;
    // Only the detector event set is refused here; SetUp connected to the device events of the
    // same object.
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IZQDetectorEvents, &cp), CONNECT_E_NOCONNECTION);
}

TEST_F(EmulatedCCD, EmulatedListsAndSettings) {
    CComBSTR name;
    LONG token = 0;
    std::vector<std::pair<std::string, LONG>> adcs;
    ccd->GetFirstADC(&name, &token);
    // Token -1 marks the end. Token 0 cannot, because it belongs to the 16 bit entry.
    while (token != -1) {
        adcs.push_back({qor::com::BstrToUtf8(name), token});
        // Releases the previous text first, since the getter receives the raw string address and
        // would otherwise overwrite it and leak.
        name.Empty();
        ccd->GetNextADC(&name, &token);
    }
    std::vector<std::pair<std::string, LONG>> expected{{"14 Bit", 1}, {"16 Bit", 0}, {"18 Bit", 2}};
    EXPECT_EQ(adcs, expected);
    // Set as a number of accumulations, read back as the acquisition count.
    ccd->put_NumberOfAccumulations(5);
    LONG count = 0;
    ccd->get_AcquisitionCount(&count);
    EXPECT_EQ(count, 5);
    CComBSTR fw;
    ccd->get_FirmwareVersion(&fw);
    EXPECT_EQ(qor::com::BstrToUtf8(fw), "ZQ Emulating CCD - V 1.0");
}

// The emulated gain and reference-gain lists walked first/next: every entry once, in order, then
// token -1 and no text; asking again past the end stays there.
TEST_F(EmulatedCCD, EmulatedGainListsWalkToTheEnd) {
    using Entries = std::vector<std::pair<std::string, LONG>>;
    using Step = std::function<HRESULT(BSTR*, LONG*)>;
    // Walks a list from its first to its end token, collecting pairs of text and token, then
    // checks that the end is stable.
    auto walk = [](const Step& first, const Step& next) {
        Entries r;
        BSTR name = nullptr;
        LONG token = 0;
        EXPECT_EQ(first(&name, &token), S_OK);
        // The guard stops the walk after 16 entries, so a list that never answers -1 fails the
        // comparison instead of hanging.
        for (int guard = 0; token != -1 && guard < 16; ++guard) {
            r.push_back({qor::com::BstrToUtf8(name), token});
            SysFreeString(name);
            // Reset after freeing, so that a null name after the loop shows that the end step
            // supplied no text.
            name = nullptr;
            EXPECT_EQ(next(&name, &token), S_OK);
        }
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(next(&name, &token), S_OK);
        EXPECT_EQ(token, -1);
        EXPECT_EQ(name, nullptr);
        return r;
    };
    const Entries gains = walk([&](BSTR* d, LONG* t) { return ccd->GetFirstGain(d, t); },
                               [&](BSTR* d, LONG* t) { return ccd->GetNextGain(d, t); });
    // Gain tokens start at 1 while reference gain tokens start at 0, so a token must not be
    // derived from the list position.
    EXPECT_EQ(gains, (Entries{{"1x", 1}, {"2x", 2}, {"3x", 3}}));
    const Entries references = walk([&](BSTR* d, LONG* t) { return ccd->GetFirstReferenceGain(d, t); },
                                    [&](BSTR* d, LONG* t) { return ccd->GetNextReferenceGain(d, t); });
    EXPECT_EQ(references, (Entries{{"AUXIN Gain 1", 0},
                                   {"AUXIN Gain 10", 1},
                                   {"AUXIN Gain 100", 2},
                                   {"AUXIN Gain 1000", 3},
                                   {"AUXIN Auto Gain", 4}}));
}

// The emulated chip reads a temperature a chip can have: room temperature (in Kelvin) until a
// set point is given, then the set point.
TEST_F(EmulatedCCD, EmulatedTemperatureIsPlausible) {
    // An impossible start value, so a getter that writes nothing is noticed.
    double kelvin = -1;
    ASSERT_EQ(ccd->get_CurrentTemperature(&kelvin), S_OK);
    EXPECT_DOUBLE_EQ(kelvin, 293.15);
    // No pump or wait follows: the emulated chip is at its set point at once, without a cooling
    // ramp.
    ASSERT_EQ(ccd->put_TemperatureSetPoint(153.0), S_OK);
    ASSERT_EQ(ccd->get_CurrentTemperature(&kelvin), S_OK);
    EXPECT_DOUBLE_EQ(kelvin, 153.0);
}

// An emulated CCD runs on its defaults when no configuration is stored for its unique id, but a
// load that fails for another reason (here: no unique id at all) is the answer of Initialize.
TEST(EmulatedCCDLoad, InitializeAnswersALoadFailureOtherThanAMissingConfiguration) {
    UseSandbox();
    struct Case {
        const char16_t* uniqueId; // null: never set
        HRESULT expected;
    } cases[] = {{u"NOCONFIG", S_OK}, {nullptr, E_FAIL}};
    for (const auto& c : cases) {
        CComPtr<IZQCCDReqd> ccd;
        ASSERT_EQ(ccd.CoCreateInstance(u"ZQCCD.ZQMCD"), S_OK);
        // The null case skips the put altogether, which is not the same as setting an empty id.
        if (c.uniqueId) {
            ASSERT_EQ(ccd->put_Uniqueid(CComBSTR(c.uniqueId)), S_OK);
        }
        EXPECT_EQ(ccd->Initialize(CComVariant::Missing(), CComVariant(true)), c.expected);
        VARIANT_BOOL emulating = 0;
        EXPECT_EQ(ccd->get_Emulating(&emulating), S_OK);
        EXPECT_EQ(emulating, 1) << "the emulated core is in place either way";
    }
}

// The emulated frame's pause waits on the injected clock (a manual clock: no real time passes).
TEST_F(EmulatedCCD, TheFramePauseWaitsOnTheInjectedClock) {
    // Declared before the scope object, so it is destroyed after it and stays valid for as long as
    // it is installed.
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped(clock);
    ASSERT_EQ(ccd->DefineAcquisitionFormat(ZQMCD_ACQ_FORMAT_SCAN, 1), S_OK);
    ASSERT_EQ(ccd->DefineArea(1, 1, 1, 1024, 256, 1, 256), S_OK);
    ASSERT_EQ(ccd->DoAcquisition(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Of(3).size(), 1u);
    // A recorded sleep proves that the pause went through this clock.
    EXPECT_GE(clock.SleepCalls(), 1u);
}

TEST_F(EmulatedCCD, AreaWithoutBinningIsRefused) {
    // Zero binning is tried on each axis in turn, x first and then y.
    EXPECT_EQ(ccd->DefineArea(1, 1, 1, 1024, 256, 0, 256), E_INVALIDARG);
    EXPECT_EQ(ccd->DefineArea(1, 1, 1, 1024, 256, 1, 0), E_INVALIDARG);
    // The -1 shows whether the getter wrote anything; the 0 it must answer means that neither
    // refused area was kept.
    LONG size = -1;
    ccd->get_DataSize(&size);
    EXPECT_EQ(size, 0);
}

} // namespace
