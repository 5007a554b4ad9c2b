// The controller connection through the framework against a simulated controller, the
// initialisation thread and its event on the owner's thread, the bounded waits and the
// cooperative stop.
#include <atomic>
#include <chrono>
#include <thread>

#include "qor/io/serial.h"
#include "support.h"

using namespace devtest;

namespace {

class Init : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        ResetScript();
        ClearLog();
    }
    void TearDown() override { ResetScript(); }

    std::unique_ptr<TestDevice> Connect(qor::os::HWND window) {
        auto d = std::make_unique<TestDevice>(window);
        d->SetName(u"Test CCD");
        d->SetUniqueId(u"CCD1");
        d->OpenCommunicationsEx(static_cast<zqCommType>(2), sim.port, CComVariant::Missing(),
                                CComVariant(int32_t(9600)), CComVariant(u"8"), CComVariant(int32_t(0)),
                                CComVariant(int32_t(0)));
        EXPECT_EQ(HrOf([&] { return d->OpenCommunications(); }), S_OK) << ErrorText();
        EXPECT_TRUE(d->HasController());
        return d;
    }
    // A device whose initialisation is under way, held inside its controller by `gate`.
    std::unique_ptr<TestDevice> StartHeldInitialisation(Owner& owner, qor::os::Event& gate) {
        auto dev = Connect(owner.window->Handle());
        owner.window->SetDevice(dev.get());
        script().initGate = &gate;
        EXPECT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
        EXPECT_TRUE(owner.PumpUntil([&] { return script().initCalls == 1; }));
        return dev;
    }
    // A second initialisation, with the controller answering: it ends as the second event and the
    // device is initialised.
    void InitializeAgain(Owner& owner, TestDevice& dev) {
        ASSERT_EQ(dev.Initialize(Missing(), Missing()), S_OK);
        ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 2 && !dev.InitThreadRunning(); }));
        EXPECT_EQ(Complete(dev), -1);
    }
    static CComVariant Missing() { return CComVariant::Missing(); }
    static VARIANT_BOOL Complete(CZQDevice& d) {
        VARIANT_BOOL b = 0;
        d.GetInitializeComplete(&b);
        return b;
    }

    qor::os::ManualClock clock{1000};
    qor::os::ScopedClock scoped{clock};
    SimController sim;
};

TEST_F(Init, InitializeReachesTheSinkOnTheOwnerThreadWhileItPumps) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    // The link description went to the factory in the order of a serial link.
    EXPECT_EQ(sim.State(), 'F');

    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    EXPECT_EQ(Complete(*dev), 0);
    // Nothing reaches the sink until the owner pumps.
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 1; }));
    ASSERT_TRUE(owner.PumpUntil([&] { return !dev->InitThreadRunning(); }));
    auto e = owner.sink.events.at(0);
    EXPECT_EQ(e.id, 1);
    EXPECT_EQ(e.status, S_OK);
    EXPECT_EQ(e.description, "Initialization");
    EXPECT_EQ(e.thread, qor::os::GetCurrentThreadId());
    EXPECT_EQ(Complete(*dev), -1);
    // The init command carried the device number, force init FALSE and the owner pointer.
    auto sent = script().sent;
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].command, 1);
    EXPECT_EQ(sent[0].params, "7=0 15=1 129=<object>");
    // The handler built the mode table: "Default" only.
    BSTR name = nullptr;
    long token = 0;
    ASSERT_EQ(dev->GetFirstOperatingMode(&name, &token), S_OK);
    EXPECT_EQ(qor::com::BstrToUtf8(name), "Default");
    EXPECT_EQ(token, 0);
    SysFreeString(name);
    ASSERT_EQ(dev->GetNextOperatingMode(&name, &token), S_OK);
    EXPECT_EQ(qor::com::BstrToUtf8(name), "END OF LIST");
    EXPECT_EQ(token, -1);
    SysFreeString(name);
    EXPECT_EQ(CountLogged("%s EVENT: CZQDevice::OnInitialized[%s][%s]"), 1);
}

TEST_F(Init, AFailedInitialisationIsReportedAsAFailure) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    script().initResult = static_cast<HRESULT>(0x80040202);
    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 1 && !dev->InitThreadRunning(); }));
    EXPECT_EQ(owner.sink.events[0].status, static_cast<LONG>(0x80040202));
    EXPECT_EQ(Complete(*dev), -1);
}

// A controller that fails while the trigger tables are built after the init command: the
// Initialize event carries the failure, and the initialisation still counts as finished.
TEST_F(Init, AFailureBuildingTheTablesReachesTheInitializeEvent) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    script().answers[142] = [](IZQParameterList*, IZQParameterList*) {
        return static_cast<HRESULT>(0x80040203);
    };
    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 1 && !dev->InitThreadRunning(); }));
    EXPECT_EQ(owner.sink.events[0].id, 1);
    EXPECT_TRUE(FAILED(owner.sink.events[0].status)) << std::hex << owner.sink.events[0].status;
    EXPECT_EQ(Complete(*dev), -1);
}

TEST_F(Init, WithoutAControllerOnlyEmulationSucceeds) {
    struct Case {
        VARIANT_BOOL emulate;
        HRESULT status;
    } cases[] = {{VARIANT_FALSE, E_POINTER}, {VARIANT_TRUE, S_OK}};
    for (const auto& c : cases) {
        Owner owner;
        TestDevice dev(owner.window->Handle());
        owner.window->SetDevice(&dev);
        ASSERT_EQ(dev.Initialize(Missing(), CComVariant(c.emulate != 0)), S_OK);
        ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 1 && !dev.InitThreadRunning(); }));
        EXPECT_EQ(owner.sink.events[0].status, c.status);
        EXPECT_EQ(dev.IsEmulating(), c.emulate ? 1 : 0);
    }
}

TEST_F(Init, NoCommLinkIsRefused) {
    TestDevice dev;
    dev.OpenCommunicationsEx(static_cast<zqCommType>(0), 1, Missing(), Missing(), Missing(), Missing(),
                             Missing());
    EXPECT_EQ(HrOf([&] { return dev.Initialize(Missing(), Missing()); }), E_FAIL);
    EXPECT_NE(ErrorText().find("m_commParams.commType == no_comm"), std::string::npos);
    EXPECT_EQ(Complete(dev), 0);
    EXPECT_FALSE(dev.InitThreadRunning());
}

TEST_F(Init, AControllerThatNeverAnswersGivesBoundedWaits) {
    Owner owner;
    qor::os::Event gate(true, false);
    // The init command is under way and will not answer.
    auto dev = StartHeldInitialisation(owner, gate);

    clock.SetAutoAdvanceWaits(true);
    const uint64_t start = clock.Milliseconds();
    ClearLog();
    EXPECT_EQ(dev->WaitForActiveThreads(), S_OK);
    clock.SetAutoAdvanceWaits(false);
    // Four slices of 5000 ms on the injected clock, each time-out logged.
    EXPECT_EQ(clock.Milliseconds() - start, 20000u);
    EXPECT_EQ(
        CountLogged("%s THREADING:ID[%ld] Initialization Active.  Waiting for init to complete[%s][%s]"), 1);
    EXPECT_EQ(
        CountLogged(
            "%s THREADING: ID[%ld] Initialization Active.  Continuing to wait for init to complete[%s][%s]"),
        3);
    EXPECT_EQ(CountLogged("%s THREADING: ID[%ld] Abandoning wait [%ld][%s][%s]"), 1);
    EXPECT_TRUE(dev->InitThreadRunning());

    // No second thread starts on the same parameter lists while the first still runs.
    clock.SetAutoAdvanceWaits(true);
    EXPECT_EQ(HrOf([&] { return dev->Initialize(Missing(), Missing()); }), E_FAIL);
    clock.SetAutoAdvanceWaits(false);
    EXPECT_EQ(script().initCalls, 1);

    // Once the controller answers, the event arrives and a new initialisation may start. The
    // thread's end belongs to the Initialize before the refused one: it no longer marks the device
    // initialised (a late end of one initialisation would else mark the next one done before its
    // own command has ended).
    gate.Set();
    ASSERT_TRUE(owner.PumpUntil([&] { return !dev->InitThreadRunning(); }));
    EXPECT_EQ(owner.sink.Count(), 1u);
    EXPECT_EQ(Complete(*dev), 0) << "an initialisation a later Initialize superseded marked the device";
    script().initGate = nullptr;
    InitializeAgain(owner, *dev);
}

// Uninitialize gives up on an initialisation whose controller does not answer; when that thread
// ends later, its event still reaches the owner but the ended device stays not initialised.
TEST_F(Init, AnInitialisationEndingAfterUninitializeLeavesTheDeviceEnded) {
    Owner owner;
    qor::os::Event gate(true, false);
    auto dev = StartHeldInitialisation(owner, gate);
    clock.SetAutoAdvanceWaits(true);
    EXPECT_EQ(dev->Uninitialize(), S_OK);
    clock.SetAutoAdvanceWaits(false);
    EXPECT_TRUE(dev->InitThreadRunning());
    EXPECT_EQ(Complete(*dev), 0);
    gate.Set();
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 1 && !dev->InitThreadRunning(); }));
    EXPECT_EQ(Complete(*dev), 0) << "the ended device says it is initialised once the late thread ended";
    script().initGate = nullptr;
    InitializeAgain(owner, *dev);
}

// An initialisation that has ended its command sends its event to the owner's thread; an
// Uninitialize on that thread before it pumped serves the event while it waits, instead of both
// waiting for each other until the wait gives up.
TEST_F(Init, UninitializeRightAfterInitializeServesTheThreadsEvent) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    // The thread has ended its command and waits in its send to this thread (not served yet).
    for (int i = 0; i < 5000 && !qor::os::HasPendingMessages(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(qor::os::HasPendingMessages());
    // Nothing moves the clock while the thread ends: the wait ends when the thread has, however
    // late it gets a processor once its event was served (time moved meanwhile would let the
    // wait give up on a thread that is merely slow). Should the wait not serve the event, both
    // would wait for each other: a watchdog then moves the clock past the wait's slices, after a
    // real-time bound only that fault reaches.
    std::atomic<bool> over{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!over && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!over) {
            clock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(dev->Uninitialize(), S_OK);
    over = true;
    watchdog.join();
    // The event was served inside the wait, not left for a later pump.
    EXPECT_EQ(owner.sink.Count(), 1u);
    EXPECT_EQ(Complete(*dev), 0) << "the ended device still says it is initialised";
    ASSERT_TRUE(owner.PumpUntil([&] { return !dev->InitThreadRunning(); }));
    EXPECT_EQ(owner.sink.Count(), 1u);
}

// An owner that ends the device as soon as it is told the initialisation has ended (here: while
// the thread still waits in its message) and opens the port again finds it free: the thread holds
// no controller, and so no link, once its command has ended.
TEST_F(Init, TheThreadHoldsNoLinkOnceItsCommandHasEnded) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    for (int i = 0; i < 5000 && !qor::os::HasPendingMessages(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(qor::os::HasPendingMessages()) << "the thread never sent its message";
    ASSERT_TRUE(dev->InitThreadRunning());
    EXPECT_EQ(dev->CloseCommunications(), S_OK);
    EXPECT_FALSE(dev->HasController());
    qor::io::SerialPort port;
    EXPECT_NO_THROW(port.Open(qor::io::SerialDevicePath(sim.port)))
        << "the port is still held after the device let its controller go";
    port.Close();
    ASSERT_TRUE(owner.PumpUntil([&] { return !dev->InitThreadRunning(); }));
}

TEST_F(Init, ShutdownStopsCooperativelyWithABoundedWait) {
    Owner owner;
    auto dev = Connect(owner.window->Handle());
    owner.window->SetDevice(dev.get());
    qor::os::Event gate(true, false);
    script().initGate = &gate;
    ASSERT_EQ(dev->Initialize(Missing(), Missing()), S_OK);
    ASSERT_TRUE(owner.PumpUntil([&] { return script().initCalls == 1; }));
    clock.SetAutoAdvanceWaits(true);
    EXPECT_EQ(dev->Shutdown(0), S_OK);
    clock.SetAutoAdvanceWaits(false);
    EXPECT_TRUE(dev->InitThreadRunning()); // not killed
    gate.Set();
    // The stopped thread finishes its command but sends no event.
    ASSERT_TRUE(owner.PumpUntil([&] { return !dev->InitThreadRunning(); }));
    qor::os::PumpMessages();
    EXPECT_EQ(owner.sink.Count(), 0u);
}

TEST_F(Init, StatusEventsCarryTheDeviceName) {
    Owner owner;
    TestDevice dev(owner.window->Handle());
    dev.SetName(u"Syn CCD");
    owner.window->SetDevice(&dev);
    // Sent from the owner's own thread: handled at once.
    dev.SendUpdateEvent(u"Setting Areas", 0);
    ASSERT_EQ(owner.sink.Count(), 1u);
    EXPECT_EQ(owner.sink.events[0].id, 2);
    EXPECT_EQ(owner.sink.events[0].description, "Syn CCD: Setting Areas");
    // From another thread: delivered when the owner pumps.
    std::thread worker([&] { dev.SendUpdateEvent(u"Acquiring experiment data...", 7); });
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.sink.Count() == 2; }));
    worker.join();
    EXPECT_EQ(owner.sink.events[1].status, 7);
    EXPECT_EQ(owner.sink.events[1].thread, qor::os::GetCurrentThreadId());
}

TEST_F(Init, QueuedStatusMessagesAreDroppedForTheNewest) {
    Owner owner;
    owner.window->SetDropQueuedStatus(true);
    TestDevice dev(owner.window->Handle());
    owner.window->SetDevice(&dev);
    for (int i = 0; i < 3; ++i) {
        CComPtr<IZQEventInfo> info;
        ASSERT_EQ(info.CoCreateInstance(u"ZQCommonObjects.ZQEventInfo"), S_OK);
        info->put_Description(CComBSTR(std::to_string(i).c_str()));
        ASSERT_TRUE(
            CZQDeviceEventWindow::PostEvent(owner.window->Handle(), zqdev::kMsgStatus, i, info.Detach()));
    }
    qor::os::PumpMessages();
    ASSERT_EQ(owner.sink.Count(), 1u);
    EXPECT_EQ(owner.sink.events[0].description, "0");
}

} // namespace
