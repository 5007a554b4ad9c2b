// The command pipeline of the controller interface: pass-through commands, the pre step's
// refusals, failures of the post step, the asynchronous form, and the diagnostic events.
#include "support.h"

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "qor/io/serial.h"

using namespace zqtest;
using namespace zqhw;
using namespace qor;

namespace {

// Connects a controller interface to a simulated serial device on port 31, so that each test
// starts with a working link. The interface is declared after the device and the clock and is
// therefore destroyed before them. The tests steer the controller through the static members of
// TestController, which also reach the instance that is already connected.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        // The answer is the current reply, whatever text was received. The lock is needed because
        // a test changes the reply while the simulated device may be asking for it from another
        // thread.
        instrument = std::make_shared<sim::FunctionInstrument>([this](std::string_view) {
            std::lock_guard<std::mutex> lock(mutex);
            return reply;
        });
        dev = std::make_unique<sim::PtyDevice>(instrument);
        // The port must be mapped to the simulated device before ConnectToController opens it.
        io::SetSerialDevicePath(31, dev->Path());
        ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
        // A serial encoder: built without the start-up handshake.
        ASSERT_EQ(itf->ConnectToController(SerialParams(31, kCtSerialEncoder)), S_OK) << ErrorText();
        controller = static_cast<CZQControllerInterface*>(itf.p)->Controller();
    }
    void TearDown() override { io::SetSerialDevicePath(31, ""); }
    // Waits in real time, at most 400 times 5 ms or about two seconds, until n bytes have arrived.
    // On a timeout it returns what is there, and the caller's comparison then reports the
    // difference.
    std::string Sent(size_t n) {
        for (int i = 0; i < 400 && dev->Received().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return dev->Received();
    }
    // Takes a plain number so that the tests can also run commands by their bare value, such as
    // 171.
    HRESULT Run(long cmd, IZQParameterList* in, IZQParameterList* out) {
        return itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(cmd), in, out);
    }

    os::ManualClock clock;
    os::ScopedClock scoped{clock};
    TestClasses classes;
    std::mutex mutex;
    std::string reply;
    std::shared_ptr<sim::FunctionInstrument> instrument;
    std::unique_ptr<sim::PtyDevice> dev;
    CComPtr<IZQControllerInterface> itf;
    // Borrowed from the interface, without a reference of its own, so it must not be used after
    // itf is gone.
    CZQControllerBase* controller = nullptr;
};

TEST_F(Pipeline, PassThroughSendTerminators) {
    struct Case {
        std::u16string terminator;
        // A carriage return is sent as it stands, the second case ends the text with a zero byte,
        // and a line feed adds nothing. The explicit length 4 keeps the zero byte, which a plain
        // literal would lose on its way into the string.
        std::string wire;
    } cases[] = {{u"\r", "ABC\r"}, {u"", std::string("ABC\0", 4)}, {u"\n", "ABC"}};
    for (auto& c : cases) {
        // The device collects everything it receives, so the bytes of the previous case have to go
        // before the next comparison.
        dev->ClearReceived();
        BSTR t = com::AllocBstr(std::u16string_view(c.terminator));
        itf->put_PassThruTerminatingSendChar(t);
        SysFreeString(t);
        auto in = NewList();
        AddParam(in, pid::pass_thru_string, Text(u"ABC"));
        EXPECT_EQ(Run(cmd::pass_thru_send_string, in, nullptr), S_OK);
        EXPECT_EQ(Sent(c.wire.size()), c.wire);
    }
    // Commands 4 to 9 must also succeed when both lists are null.
    for (long cmd = 4; cmd <= 9; ++cmd)
        EXPECT_EQ(Run(cmd, nullptr, nullptr), S_OK);
    BSTR r = com::AllocBstr(std::u16string_view(u"x"));
    itf->put_PassThruTerminatingReadChar(r);
    SysFreeString(r);
    BSTR got = nullptr;
    itf->get_PassThruTerminatingReadChar(&got);
    EXPECT_EQ(com::BstrToUtf8(got), "x");
    SysFreeString(got);
    EXPECT_EQ(itf->get_PassThruTerminatingSendChar(nullptr), E_POINTER);
}

TEST_F(Pipeline, PassThroughReadCountClearsTheOutList) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        reply = "HELLO WORLD\r";
    }
    auto in = NewList();
    AddParam(in, pid::pass_thru_string, Text(u"Q"));
    Run(cmd::pass_thru_send_string, in, nullptr);
    auto readIn = NewList();
    AddI4(readIn, pid::pass_thru_char_count, 5);
    auto out = NewList();
    // Entry 99 has nothing to do with the read. It is put in so that its absence afterwards proves
    // that the out list was emptied before the result was stored.
    AddI4(out, 99, 1);
    EXPECT_EQ(Run(cmd::pass_thru_read_string, readIn, out), S_OK);
    EXPECT_EQ(ListText(out, pid::pass_thru_string), "HELLO");
    EXPECT_EQ(GetParam(out, 99).vt, VT_EMPTY);
    // A count of 0 reads everything that is left. The first read took 5 of the 12 characters, so
    // the remaining 7 come back, including the carriage return.
    AddI4(readIn, pid::pass_thru_char_count, 0);
    EXPECT_EQ(Run(cmd::pass_thru_read_string, readIn, out), S_OK);
    EXPECT_EQ(ListText(out, pid::pass_thru_string), " WORLD\r");
}

TEST_F(Pipeline, PreStepRefusalStopsTheCommand) {
    TestController::preResult = kWavelengthOutOfRange;
    TestController::Steps().clear();
    auto in = NewList();
    auto out = NewList();
    EXPECT_EQ(Run(cmd::detector_ready_for_acquisition, in, out), kWavelengthOutOfRange);
    // Only the pre step of command 34 was recorded, so the refusal ended the command before its
    // send step.
    EXPECT_EQ(TestController::Steps(), (std::vector<std::string>{"pre 34"}));
    // The asynchronous form goes on and sends, but collects nothing.
    TestController::Steps().clear();
    EXPECT_EQ(
        itf->ExecuteCommandAsync(static_cast<zqStdCmdSet>(cmd::detector_ready_for_acquisition), in, out),
        S_OK);
    EXPECT_EQ(TestController::Steps(), (std::vector<std::string>{"pre 34", "send 34"}));
    // A general COM error from the pre step comes back as it is, just like the framework's own
    // code above.
    TestController::preResult = E_INVALIDARG;
    EXPECT_EQ(Run(cmd::detector_ready_for_acquisition, in, out), E_INVALIDARG);
}

TEST_F(Pipeline, FailedPostStepIsReturned) {
    auto in = NewList();
    auto out = NewList();
    EXPECT_EQ(Run(cmd::detector_ready_for_acquisition, in, out), S_OK);
    // The ready flag reads as -1, which is the numeric value of VARIANT_TRUE.
    EXPECT_EQ(GetParamLong(out, pid::detector_ready_for_acquisition), -1);
    TestController::postResult = static_cast<HRESULT>(0x80040203);
    EXPECT_EQ(static_cast<uint32_t>(Run(cmd::detector_ready_for_acquisition, in, out)), 0x80040203u);
    // The injected failure belongs to all commands and not to the one just run, so it has to be
    // taken back before the next query can succeed.
    TestController::postResult = S_OK;
    // The base answers reference-gain queries in the post step although its send step refuses them.
    EXPECT_EQ(Run(cmd::detector_ccd_get_ref_gain, in, out), S_OK);
    EXPECT_EQ(GetParamLong(out, pid::gain), 1);
}

TEST_F(Pipeline, ControllerFailureKeepsItsFieldsAndTheChainOfFunctions) {
    // The controller raises through its base's builder; the interface puts its method in front of
    // the chain, and the message and controller of the lowest level stay.
    EXPECT_EQ(Run(171, nullptr, nullptr), E_POINTER);
    std::string text = ErrorText();
    EXPECT_NE(text.find("ErrorMessage: Converter NULL,"), std::string::npos) << text;
    EXPECT_NE(text.find("Controller: Base Controller,"), std::string::npos) << text;
    // The chain starts with the outermost function: the interface's method comes first and the
    // controller's method, where the error arose, comes last.
    EXPECT_NE(
        text.find(
            "Functions: \n\tCZQControllerInterface::ExecuteCommandEx\n\tTestController::SendCommandEx,"),
        std::string::npos)
        << text;
}

TEST_F(Pipeline, NoCppExceptionOfAControllerLeavesTheInterface) {
    // A controller's code may throw more than ComError: a frame buffer that cannot be allocated, a
    // size from a reply too large for a vector, a library's own exception. Every member that runs
    // controller code answers an HRESULT with the exception's text as error information.
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    ASSERT_EQ(itf->QueryInterface(&diag.p), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // StartTest(1, 1) below needs the board and its tests. Once a fault is set this call would
    // fail as well, so it has to come first.
    ASSERT_EQ(diag->InitializeDiagnostics(&ok), S_OK); // the board and its tests, before any fault
    auto in = NewList();
    auto out = NewList();
    CComVariant data;
    struct Member {
        const char* name;
        std::function<HRESULT()> call;
    };
    // Six members are run against three faults, which gives 18 combinations. Each entry wraps its
    // call in a function without arguments so that one loop can treat them alike.
    const Member members[] = {
        {"ExecuteCommandEx", [&] { return Run(cmd::detector_ready_for_acquisition, in, out); }},
        {"ExecuteCommandAsync",
         [&] {
             return itf->ExecuteCommandAsync(static_cast<zqStdCmdSet>(cmd::detector_ready_for_acquisition),
                                             in, out);
         }},
        {"ConfigHardware", [&] { return itf->ConfigHardware(); }},
        {"InitializeDiagnostics", [&] { return diag->InitializeDiagnostics(&ok); }},
        {"StartTest", [&] { return diag->StartTest(1, 1); }},
        {"ReadI2C", [&] { return diag->ReadI2C(0x50, 2, &data); }},
    };
    struct Fault {
        const char* name;
        std::function<void()> raise;
        HRESULT hr;
        std::string text;
    };
    // Running out of memory has its own code, E_OUTOFMEMORY, with the system's text for it. The
    // other two become E_FAIL and keep the text of the exception.
    const Fault faults[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, com::SystemMessage(E_OUTOFMEMORY)},
        {"length_error",
         [] {
             std::vector<uint16_t> frame;
             // Asking for one element more than max_size makes the library throw length_error
             // without trying to allocate. The expected text "vector::reserve" is the standard
             // library's own message.
             frame.reserve(frame.max_size() + 1);
         },
         E_FAIL, "vector::reserve"},
        {"runtime_error", [] { throw std::runtime_error("reply without terminator"); }, E_FAIL,
         "reply without terminator"},
    };
    for (const Fault& f : faults) {
        TestController::fault = f.raise;
        for (const Member& m : members) {
            SCOPED_TRACE(std::string(m.name) + " / " + f.name);
            // Removes the error object left by the previous round. Otherwise a member that set
            // none could pass with the old text.
            SetErrorInfo(0, nullptr);
            HRESULT hr = S_OK;
            try {
                hr = m.call();
            } catch (...) {
                // An escaping exception is recorded as a failure and the loop goes on, so one
                // faulty member does not hide the results of the others. There is no HRESULT to
                // check in that case.
                ADD_FAILURE() << "an exception left the member";
                continue;
            }
            EXPECT_EQ(hr, f.hr);
            EXPECT_EQ(ErrorText(), f.text);
        }
    }
    TestController::fault = nullptr;
    // After all the failures the same command succeeds again on the same connection, so no fault
    // left the interface in a broken state.
    EXPECT_EQ(Run(cmd::detector_ready_for_acquisition, in, out), S_OK);
}

TEST_F(Pipeline, DiagnosticEventsReachTheSink) {
    EventSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(itf, &sink, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie), S_OK);
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    ASSERT_EQ(itf->QueryInterface(&diag.p), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    diag->InitializeDiagnostics(&ok);
    LONG board = 0, test = 0;
    BSTR d = nullptr;
    ASSERT_EQ(diag->GetFirstBoard(&board, &d), S_OK);
    EXPECT_EQ(board, 1);
    EXPECT_EQ(com::BstrToUtf8(d), "Diag Board 1");
    SysFreeString(d);
    ASSERT_EQ(diag->GetFirstTest(board, &test, &d), S_OK);
    // The first test is number 2, so a caller must not take the numbers as sorted or expect them
    // to start at 1.
    EXPECT_EQ(test, 2); // tests come in the order they were added
    SysFreeString(d);
    EXPECT_EQ(diag->GetFirstBoard(&board, nullptr), E_POINTER);

    // A queued request describes the test, fires TestStatus, then runs it (TestComplete).
    CZQDiagRequest request(1, 2, controller);
    EXPECT_EQ(request.Run(), S_OK);
    ASSERT_EQ(sink.events.size(), 2u);
    // The ids tell the events apart: 2 is TestStatus, which is fired first, and 1 is TestComplete.
    EXPECT_EQ(sink.events[0].id, 2);
    EXPECT_EQ(sink.events[0].text, "[Diag Board 1:Board 1 - Test 2]\n");
    EXPECT_EQ(sink.events[0].board, 1);
    EXPECT_EQ(sink.events[0].test, 2);
    EXPECT_EQ(sink.events[1].id, 1);
    EXPECT_EQ(sink.events[1].text, "Passed \t DURATION={TIME(Sec):12}");
    // Board 1 has no test 9, so the request is refused with E_HANDLE. It fires no event either:
    // the count is still 2 before the next test adds one.
    EXPECT_EQ(CZQDiagRequest(1, 9, controller).Run(), E_HANDLE);

    // StartTest through the protocol runs the controller's test.
    EXPECT_EQ(diag->StartTest(1, 1), S_OK);
    // A direct StartTest adds one event, where the queued request added two, because the status
    // event comes from the request and not from the test.
    EXPECT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(AtlUnadvise(itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie), S_OK);
    // Without a listener the test still runs and succeeds. Only the event count stays at 3.
    EXPECT_EQ(diag->StartTest(1, 1), S_OK);
    EXPECT_EQ(sink.events.size(), 3u);
}

// Uses no fixture, because Pipeline would connect a controller and this test needs an interface
// that has none.
TEST(PipelineNoController, MissingControllerIsAPointerError) {
    SetUpCom();
    CComPtr<IZQControllerInterface> itf;
    ASSERT_EQ(itf.CoCreateInstance(CLSID_ZQControllerInterface), S_OK);
    EXPECT_EQ(itf->ExecuteCommandEx(static_cast<zqStdCmdSet>(1), nullptr, nullptr), E_POINTER);
    std::string text = ErrorText();
    EXPECT_NE(text.find("ErrorMessage: m_controllerObjectPtr == NULL,"), std::string::npos) << text;
    // The chain holds one name only, since the error arises in the interface itself and no
    // controller function was reached.
    EXPECT_NE(text.find("Functions: \n\tCZQControllerInterface::ExecuteCommandEx,"), std::string::npos)
        << text;
    EXPECT_EQ(itf->ExecuteCommandAsync(static_cast<zqStdCmdSet>(1), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(itf->ConfigHardware(), E_POINTER);
    // Unlike the calls above, this one succeeds without a controller, and it accepts a null
    // device.
    EXPECT_EQ(itf->AddControlledDevice(nullptr), S_OK);
    CComPtr<IZQSimpleDiagnosticProtocol> diag;
    ASSERT_EQ(itf->QueryInterface(&diag.p), S_OK);
    EXPECT_EQ(diag->Abort(), E_POINTER);
    CComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(itf->QueryInterface(&sei.p), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQControllerInterface::uuid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IZQSimpleDiagnosticProtocol::uuid), S_FALSE);
}

} // namespace

#include "zqhw/diag_worker.h"

namespace {

TEST_F(Pipeline, WorkerRunsQueuedTestsAndStops) {
    EventSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(itf, &sink, DIID__IZQSimpleDiagnosticProtocolEvents, &cookie), S_OK);
    VARIANT_BOOL ok;
    // The requests look up their board and test when they run, so both must exist before anything
    // is queued.
    controller->InitializeDiagnostics(&ok);
    {
        CZQDiagWorker worker;
        ASSERT_TRUE(worker.Start());
        worker.Queue(std::make_unique<CZQDiagRequest>(1, 2, controller));
        worker.Queue(std::make_unique<CZQDiagRequest>(1, 1, controller));
        // Stop returns after the queue has been worked off: two requests with two events each make
        // the 4 events checked below. The third event is the status of the second request, so the
        // requests run in the order they were queued.
        EXPECT_TRUE(worker.Stop());
        EXPECT_FALSE(worker.Running());
        // The events were added by the worker's thread, so they are read under the sink's lock.
        // The lock is declared after the worker and is released before the worker is destroyed.
        std::lock_guard<std::mutex> lock(sink.mutex);
        ASSERT_EQ(sink.events.size(), 4u);
        EXPECT_EQ(sink.events[2].text, "[Diag Board 1:Board 1 - Test 1]\n");
    }
    {
        CZQDiagWorker idle; // destroyed while running: stops and joins
        ASSERT_TRUE(idle.Start());
    }
    // The sink lives on the stack of this test while the interface belongs to the fixture and
    // lives longer, so the connection has to be cut here.
    AtlUnadvise(itf, DIID__IZQSimpleDiagnosticProtocolEvents, cookie);
}

} // namespace
