// Operating modes, trigger enumeration and the experiment commands against a scripted controller
// reached through the framework and a simulated serial controller.
#include <functional>
#include <memory>

#include "support.h"

using namespace devtest;

namespace {

// long can be 64 bits wide, so the cast picks the 32-bit constructor and the variant is VT_I4 on
// any platform.
CComVariant I4(long v) {
    return CComVariant(int32_t(v));
}
CComVariant TextVariant(const char* t) {
    return CComVariant(t);
}

// A list answer: each call of the first command restarts it, each next command moves on.
struct ListScript {
    std::vector<std::pair<long, std::string>> items;
    // Index of the item answered last; a value equal to items.size() means the end was reached.
    size_t pos = 0;
    // With the items {0, "TTL In"} and {2, "Gate"}, the first command answers 0, the next one 2
    // and the one after that -1 with "No Trigger". pos stops at the size, so further calls repeat
    // the end answer, and an empty list gives it on the first command already.
    void Answer(bool first, long tokenId, long textId, IZQParameterList* out) {
        if (first)
            pos = 0;
        else if (pos < items.size())
            ++pos;
        if (pos < items.size()) {
            AddOut(out, tokenId, I4(items[pos].first));
            AddOut(out, textId, TextVariant(items[pos].second.c_str()));
        } else {
            AddOut(out, tokenId, I4(-1));
            AddOut(out, textId, TextVariant("No Trigger"));
        }
    }
};

// -99 stands for a value that does not convert to a 32-bit integer. No address or event in these
// scripts has that number, so the comparisons in the answers fail and an empty list follows.
long InLong(IZQParameterList* in, long id) {
    CComVariant v;
    in->GetParameterById(static_cast<zqParamId>(id), &v);
    v.ChangeType(VT_I4);
    return v.vt == VT_I4 ? v.lVal : -99;
}

// Gives each test a connected detector whose mode and trigger tables were read from scripted
// lists: address 0 with event 1 and two signals, address 2 without events, and two modes. A test
// may replace single answers, as the script is reset afterwards.
class Modes : public ::testing::Test {
protected:
    void SetUp() override {
        SetUpCom();
        ResetScript();
        // Held by shared_ptr because PostCommandEx runs a fresh copy of the answer each time. The
        // copies share one ListScript, and so the position in it; a list captured by value would
        // not move on from one command to the next.
        auto addresses = std::make_shared<ListScript>(ListScript{{{0, "TTL In"}, {2, "Gate"}}});
        auto events = std::make_shared<ListScript>();
        auto signals = std::make_shared<ListScript>();
        // The text for mode 2 differs on purpose from the "SW Time Based" that the operating mode
        // test expects, so that test shows which of the two names the device lists.
        auto modes = std::make_shared<ListScript>(ListScript{{{1, "HW Time Based"}, {2, "Controller SW"}}});
        auto& a = script().answers;
        // Answer returns nothing; the comma makes S_OK the result of the lambda. 142 restarts the
        // address list and 143 moves it on.
        a[142] = [=](IZQParameterList*, IZQParameterList* out) {
            return addresses->Answer(true, 111, 112, out), S_OK;
        };
        a[143] = [=](IZQParameterList*, IZQParameterList* out) {
            return addresses->Answer(false, 111, 112, out), S_OK;
        };
        // The address in parameter 111 selects the events, but just on the first command: 144
        // loads the list and 145 walks on through what was loaded. Address 0 has the one event
        // "Start", while any other address gets an empty list, whose first answer is already the
        // end.
        auto eventsOf = [=](IZQParameterList* in, IZQParameterList* out, bool first) {
            if (first)
                events->items =
                    InLong(in, 111) == 0 ? decltype(events->items){{1, "Start"}} : decltype(events->items){};
            events->Answer(first, 113, 114, out);
            return S_OK;
        };
        a[144] = [=](IZQParameterList* in, IZQParameterList* out) { return eventsOf(in, out, true); };
        a[145] = [=](IZQParameterList* in, IZQParameterList* out) { return eventsOf(in, out, false); };
        // Signals hang on the pair of address and event: 0 with 1 gives "Rising" and "Falling",
        // any other pair gives the end at once. As with the events, the list is chosen on the
        // first command and kept for the next ones.
        auto signalsOf = [=](IZQParameterList* in, IZQParameterList* out, bool first) {
            if (first)
                signals->items = InLong(in, 111) == 0 && InLong(in, 113) == 1
                                     ? decltype(signals->items){{0, "Rising"}, {1, "Falling"}}
                                     : decltype(signals->items){};
            signals->Answer(first, 115, 116, out);
            return S_OK;
        };
        a[146] = [=](IZQParameterList* in, IZQParameterList* out) { return signalsOf(in, out, true); };
        a[147] = [=](IZQParameterList* in, IZQParameterList* out) { return signalsOf(in, out, false); };
        // Parameter 109 is added to each answer, the end answer included.
        auto modesOf = [=](IZQParameterList* out, bool first) {
            modes->Answer(first, 108, 106, out);
            AddOut(out, 109, CComVariant(int16_t(-1)));
            return S_OK;
        };
        a[139] = [=](IZQParameterList*, IZQParameterList* out) { return modesOf(out, true); };
        a[140] = [=](IZQParameterList*, IZQParameterList* out) { return modesOf(out, false); };
        // Read back through ActionGet in the table test, which expects this -60.5.
        a[18] = [](IZQParameterList*, IZQParameterList* out) {
            return AddOut(out, 19, CComVariant(-60.5)), S_OK;
        };

        // The detector is opened after the answers are in place, since the tables built below are
        // read from them.
        det = std::make_unique<TestDetector>();
        det->SetUniqueId(u"CCD9");
        det->OpenCommunicationsEx(static_cast<zqCommType>(2), sim.port, CComVariant::Missing(), I4(9600),
                                  I4(8), I4(0), I4(0));
        ASSERT_EQ(HrOf([&] { return det->OpenCommunications(); }), S_OK) << ErrorText();
        BOOL handled = 1;
        // Calling the handler directly builds the tables on the test's own thread, without the
        // initialisation thread, an event window or any pumping.
        ASSERT_EQ(HrOf([&] { return det->OnInitialized(zqdev::kMsgInitialized, 0, 0, handled); }), S_OK)
            << ErrorText();
        // Drops the commands of the setup, so a test starts with a SentCount of 0 and sees its own
        // commands only.
        std::lock_guard<std::mutex> lock(script().mutex);
        script().sent.clear();
    }
    void TearDown() override {
        // The detector goes first, so anything it sends on its way out lands in this test's script
        // and is cleared with it.
        det.reset();
        ResetScript();
    }
    // Returns a copy taken under the lock, or command 0 with no parameters when nothing was sent.
    Sent Last() {
        std::lock_guard<std::mutex> lock(script().mutex);
        return script().sent.empty() ? Sent{0, ""} : script().sent.back();
    }
    size_t SentCount() {
        std::lock_guard<std::mutex> lock(script().mutex);
        return script().sent.size();
    }

    // scoped refers to clock and so must follow it. Both come before sim and det, which are
    // therefore built after the clock is installed and destroyed before it is taken out again.
    qor::os::ManualClock clock{1000};
    qor::os::ScopedClock scoped{clock};
    SimController sim;
    std::unique_ptr<TestDetector> det;
};

// Takes ownership: the string is freed here, so a BSTR may be passed once and not used afterwards.
// Null gives "<null>", and freeing null does nothing.
std::string BstrText(BSTR b) {
    std::string s = b ? qor::com::BstrToUtf8(b) : "<null>";
    SysFreeString(b);
    return s;
}

TEST_F(Modes, OperatingModesComeFromTheControllerAndTheClasses) {
    std::vector<std::pair<long, std::string>> got;
    BSTR name = nullptr;
    long token = 0;
    ASSERT_EQ(det->GetFirstOperatingMode(&name, &token), S_OK);
    got.emplace_back(token, BstrText(name));
    // The end is known by its token -1, not by a result code, and its entry is collected too. The
    // assertion leaves the test if a call fails, so the loop cannot spin on an old token.
    while (token != -1) {
        ASSERT_EQ(det->GetNextOperatingMode(&name, &token), S_OK);
        got.emplace_back(token, BstrText(name));
    }
    EXPECT_EQ(got, (std::vector<std::pair<long, std::string>>{
                       {0, "Default"}, {1, "HW Time Based"}, {2, "SW Time Based"}, {-1, "END OF LIST"}}));
    VARIANT_BOOL supported = 0;
    // Mode 3 is in neither the controller's list nor the device's own: the query answers 0 and
    // reading its value is an error, unlike mode 0, which the controller did not report but the
    // device has.
    det->IsOperatingModeSupported(static_cast<zqDeviceOperatingMode>(3), &supported);
    EXPECT_EQ(supported, 0);
    CComVariant value;
    EXPECT_EQ(det->GetOperatingModeValue(static_cast<zqDeviceOperatingMode>(3), &value), E_INVALIDARG);
    ASSERT_EQ(det->GetOperatingModeValue(static_cast<zqDeviceOperatingMode>(0), &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);

    // Setting hardware mode to false travels as mode 1 in parameter 108 and 0 in 109; the table
    // test below shows true going out as -1.
    ASSERT_EQ(det->SetMultiAcqHardwareMode(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Last().command, 141);
    EXPECT_EQ(Last().params, "15=1 108=1 109=0");
    // An unknown mode is ignored: nothing is sent.
    const size_t before = SentCount();
    // The call still answers S_OK, so the unchanged count is the only sign that the mode was
    // ignored.
    EXPECT_EQ(det->SetOperatingModeValue(static_cast<zqDeviceOperatingMode>(7), I4(1)), S_OK);
    EXPECT_EQ(SentCount(), before);
}

TEST_F(Modes, TriggerTablesEnumerateWhatTheControllerReported) {
    long address = 0;
    BSTR text = nullptr;
    std::vector<std::string> addresses;
    ASSERT_EQ(det->GetFirstSupportedInputTriggerAddress(&address, &text), S_OK);
    addresses.push_back(std::to_string(address) + " " + BstrText(text));
    // Ends on the address alone. The text beside -1 is "No Input Triggers" although the script
    // ended its list with "No Trigger", so the end text is the device's and not the controller's.
    while (address != -1) {
        det->GetNextSupportedInputTriggerAddress(&address, &text);
        addresses.push_back(std::to_string(address) + " " + BstrText(text));
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"0 TTL In", "2 Gate", "-1 No Input Triggers"}));

    zqTriggerEvent event{};
    ASSERT_EQ(det->GetFirstSupportedInputTriggerEvent(0, &event, &text), S_OK);
    EXPECT_EQ(event, 1);
    EXPECT_EQ(BstrText(text), "Start");
    ASSERT_EQ(det->GetNextSupportedInputTriggerEvent(0, &event, &text), S_OK);
    EXPECT_EQ(event, -1);
    EXPECT_EQ(BstrText(text), "No Input Events");
    // Address 2 is known but has no events, which is a successful call that gives the end at once.
    // Address 5 further down was never reported and is refused with E_INVALIDARG.
    ASSERT_EQ(det->GetFirstSupportedInputTriggerEvent(2, &event, &text), S_OK);
    EXPECT_EQ(event, -1);
    SysFreeString(text);

    // The rows depend on their order: the first starts the enumeration for address 0 and event 1,
    // and the next two continue it to its end. The last two tell an unknown address from a known
    // address with an unknown event; both set the signal to -1 but give different texts.
    struct SignalCase {
        long address;
        long event;
        bool first;
        HRESULT hr;
        long signal;
        const char* text;
    } signalCases[] = {{0, 1, true, S_OK, 0, "Rising"},
                       {0, 1, false, S_OK, 1, "Falling"},
                       {0, 1, false, S_OK, -1, "No Signals"},
                       {5, 1, true, E_INVALIDARG, -1, "No Trigger"},
                       {0, 9, true, E_INVALIDARG, -1, "No Events on Trigger"}};
    for (const auto& c : signalCases) {
        zqTriggerSignalType signal{};
        HRESULT hr = c.first ? det->GetFirstSupportedInputTriggerSignalType(
                                   c.address, static_cast<zqTriggerEvent>(c.event), &signal, &text)
                             : det->GetNextSupportedInputTriggerSignalType(
                                   c.address, static_cast<zqTriggerEvent>(c.event), &signal, &text);
        EXPECT_EQ(hr, c.hr) << c.text;
        EXPECT_EQ(signal, c.signal) << c.text;
        EXPECT_EQ(BstrText(text), c.text);
    }
    // An address the controller did not report adds no entry.
    EXPECT_EQ(det->GetFirstSupportedInputTriggerEvent(5, &event, &text), E_INVALIDARG);
    // Enabling checks against the same tables, so an address missing there is refused as well.
    EXPECT_EQ(det->EnableInputTrigger(5, static_cast<zqTriggerEvent>(1), static_cast<zqTriggerSignalType>(0)),
              E_INVALIDARG);

    // No output triggers: the end answer, and no current trigger for the events.
    ASSERT_EQ(det->GetFirstSupportedOutputTriggerAddress(&address, &text), S_OK);
    EXPECT_EQ(address, -1);
    EXPECT_EQ(BstrText(text), "No output Triggers");
    EXPECT_EQ(det->GetFirstSupportedOutputTriggerEvent(0, &event, &text), E_INVALIDARG);
}

TEST_F(Modes, EnablingAndDisablingTriggersReachesTheController) {
    // Address 0, event 1 and signal 1 go out as parameters 111, 113 and 115. Disabling all
    // triggers names none of them and carries no device number either, hence the empty text. The
    // flag on the detector follows both commands.
    ASSERT_EQ(det->EnableInputTrigger(0, static_cast<zqTriggerEvent>(1), static_cast<zqTriggerSignalType>(1)),
              S_OK);
    EXPECT_EQ(Last().command, 148);
    EXPECT_EQ(Last().params, "15=1 111=0 113=1 115=1");
    EXPECT_TRUE(det->m_inputTriggerEnabled);
    ASSERT_EQ(det->DisableAllInputTriggers(), S_OK);
    EXPECT_EQ(Last().command, 150);
    EXPECT_EQ(Last().params, "");
    EXPECT_FALSE(det->m_inputTriggerEnabled);
}

TEST_F(Modes, AControllerListThatNeverEndsIsCutOff) {
    // Replaces the "next address" answer with one that keeps naming address 0, so the -1 that ends
    // the list never comes and only a limit inside the device can stop the loop.
    script().answers[143] = [](IZQParameterList*, IZQParameterList* out) {
        AddOut(out, 111, I4(0));
        AddOut(out, 112, TextVariant("again"));
        return S_OK;
    };
    EXPECT_EQ(HrOf([&] { return det->InitializeInputTriggers(); }), E_FAIL);
    // A loose bound: it shows that the loop stops early, without fixing the exact limit.
    EXPECT_LT(SentCount(), 2000u);
}

TEST_F(Modes, ExperimentCommandsAsATable) {
    // A row pairs an experiment command with the controller command it should turn into. For
    // "accumulations", command 31 with the value 5 under type 3 must send 43 with "15=1 109=5".
    // For "clean count", the value under type 3 ends up in 61 and the one under 36 in 62; the
    // expected text is sorted by id, not by the order in which the values were given.
    struct Row {
        const char* what;
        int command;
        std::vector<std::pair<long, CComVariant>> params;
        long sent; // 0: nothing sent
        const char* sentParams;
    } rows[] = {
        {"accumulations", 31, {{3, I4(5)}}, 43, "15=1 109=5"},
        {"interval", 32, {{3, CComVariant(2.5)}}, 39, "15=1 109=2.5"},
        {"total time", 33, {{3, CComVariant("10")}}, 41, "15=1 109=10"},
        {"delay from an empty list", 27, {}, 37, "15=1 57=0 58=0"},
        {"clean count", 28, {{36, I4(2)}, {3, I4(4)}}, 68, "15=1 61=4 62=2"},
        {"shutter mode", 30, {{3, I4(1)}}, 35, "15=1 56=1"},
        {"hardware mode", 29, {{3, CComVariant(true)}}, 141, "15=1 108=1 109=-1"},
        {"detector stop", 38, {}, 23, "15=1"},
        {"enable input trigger", 19, {{26, I4(0)}, {27, I4(1)}, {28, I4(0)}}, 148, "15=1 111=0 113=1 115=0"},
        {"disable input trigger", 20, {{26, I4(0)}, {27, I4(1)}, {28, I4(0)}}, 149, "15=1 111=0 113=1 115=0"},
        {"disable all input triggers", 21, {}, 150, ""},
        {"data units (applied by validation)", 36, {{3, I4(23)}}, 0, ""},
        {"working units", 35, {{38, I4(3)}, {3, I4(13)}}, 0, ""},
        {"a command no class handles", 6, {}, 0, ""},
    };
    for (const auto& r : rows) {
        ExpParams p;
        for (const auto& [t, v] : r.params)
            p.AddParameter(static_cast<zqExpOpParamType>(t), v);
        const size_t before = SentCount();
        EXPECT_EQ(det->ActionSet(static_cast<zqExpCommand>(r.command), &p), S_OK) << r.what;
        // Rows with 0 must still succeed, yet leave the count as it was.
        if (!r.sent) {
            EXPECT_EQ(SentCount(), before) << r.what;
            continue;
        }
        // Exactly one command may go out per row; otherwise Last() could belong to something else.
        ASSERT_EQ(SentCount(), before + 1) << r.what;
        EXPECT_EQ(Last().command, r.sent) << r.what;
        EXPECT_EQ(Last().params, r.sentParams) << r.what;
    }
    // The working-units row switched the time unit to milliseconds.
    zqUnits unit{};
    // Works because the rows share one detector, so a change made by one of them is still there
    // after the loop.
    det->GetDefaultUnits(zqutTime, &unit, nullptr);
    EXPECT_EQ(unit, 13);

    ExpParams read;
    EXPECT_EQ(det->ActionGet(static_cast<zqExpCommand>(13), &read), S_OK);
    ASSERT_EQ(read.items.size(), 1u);
    EXPECT_EQ(read.items[0].first, 3);
    EXPECT_DOUBLE_EQ(read.items[0].second.dblVal, -60.5);
}

TEST_F(Modes, AFailedExperimentCommandIsReportedAsAFailure) {
    // The controller refuses the accumulation count and the input trigger.
    script().answers[43] = [](IZQParameterList*, IZQParameterList*) { return E_FAIL; };
    script().answers[148] = [](IZQParameterList*, IZQParameterList*) { return E_FAIL; };
    ExpParams count;
    count.AddParameter(static_cast<zqExpOpParamType>(3), I4(5));
    EXPECT_TRUE(FAILED(HrOf([&] { return det->ActionSet(static_cast<zqExpCommand>(31), &count); })));
    ExpParams trigger;
    trigger.AddParameter(static_cast<zqExpOpParamType>(26), I4(0));
    trigger.AddParameter(static_cast<zqExpOpParamType>(27), I4(1));
    trigger.AddParameter(static_cast<zqExpOpParamType>(28), I4(0));
    EXPECT_TRUE(FAILED(HrOf([&] { return det->ActionSet(static_cast<zqExpCommand>(19), &trigger); })));
}

TEST_F(Modes, DetectorWithoutAController) {
    TestDetector d;
    ExpParams p;
    EXPECT_EQ(d.ActionGet(static_cast<zqExpCommand>(37), &p), S_OK);
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].second.vt, VT_I2);
    EXPECT_EQ(p.items[0].second.iVal, -1);
    EXPECT_EQ(qor::com::BstrToUtf8(p.items[1].second.bstrVal), "Ready");
    // 42 is a marker: without a controller the count is left untouched, whereas the integration
    // time below is overwritten with -1.
    long count = 42;
    d.GetNumberOfAccumulations(&count);
    EXPECT_EQ(count, 42);
    double t = 0;
    d.GetIntegrationTime(&t);
    EXPECT_EQ(t, -1.0);
    EXPECT_EQ(d.IsBusy(), 0);
    BSTR name = nullptr;
    long token = 0;
    // No initialisation ran for this detector, so the modes have to be added by hand. The first
    // entry is then "Normal" rather than the "Default" of an initialised one.
    d.AddSupportedOperatingModes();
    ASSERT_EQ(d.GetFirstOperatingMode(&name, &token), S_OK);
    EXPECT_EQ(BstrText(name), "Normal");
    ASSERT_EQ(d.GetNextOperatingMode(&name, &token), S_OK);
    EXPECT_EQ(BstrText(name), "SW Time Based");
    EXPECT_EQ(token, 2);
}

// Each call after one that sent other parameters: its frames carry exactly their own parameters,
// nothing the command before left in the lists.
TEST_F(Modes, NoCommandCarriesAParameterOfTheOneBefore) {
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 1);
    CComVariant usb(bytes);
    // As in ATL, the variant holds its own copy of the array, so the original can go at once.
    SafeArrayDestroy(bytes);
    const auto op = static_cast<zqKnownControllerSpecificOperations>(7);
    BSTR text = nullptr;
    VARIANT_BOOL flag = 0;
    // frames lists every command a call sends, in order. For the trigger tables: 142 yields
    // address 0, 144 its event 1, 146 and 147 the two signals, the second 147 their end and 145
    // the end of the events. Then 143 yields address 2, 144 finds no events there and the last 143
    // ends the list. The first and next commands for events carry only 111, those for signals 111
    // and 113.
    struct Row {
        const char* what;
        std::function<void()> call;
        std::vector<std::pair<long, std::string>> frames;
    } rows[] = {
        {"controller operation",
         [&] { det->SetControllerOperationValue(op, 2.5); },
         {{131, "15=1 108=7 109=2.5"}}},
        {"serial number", [&] { det->GetSerialNumber(&text), SysFreeString(text); }, {{185, ""}}},
        {"trigger",
         [&] {
             det->EnableInputTrigger(0, static_cast<zqTriggerEvent>(1), static_cast<zqTriggerSignalType>(1));
         },
         {{148, "15=1 111=0 113=1 115=1"}}},
        {"USB request",
         [&] { det->TalkUSB(0xB0, 1, 2, 1, 0, &usb); },
         {{170, "132=176 133=2 134=1 135=1 136=<?> 137=0"}}},
        {"trigger tables",
         [&] { det->InitializeInputTriggers(); },
         {{142, "15=1"},
          {144, "111=0"},
          {146, "111=0 113=1"},
          {147, "111=0 113=1"},
          {147, "111=0 113=1"},
          {145, "111=0"},
          {143, "15=1"},
          {144, "111=2"},
          {143, "15=1"}}},
        {"integration time", [&] { det->SetIntegrationTime(3.0); }, {{12, "15=1 16=3 96=14"}}},
        {"firmware version", [&] { det->GetFirmwareVersion(&text), SysFreeString(text); }, {{10, ""}}},
        {"operation supported",
         [&] { det->IsControllerOperationSupported(op, &flag); },
         {{133, "15=1 108=7"}}},
        {"disable all", [&] { det->DisableAllInputTriggers(); }, {{150, ""}}},
    };
    // The order of the rows matters, as each runs on the lists the row before has used. The serial
    // number request, for instance, follows one with 15, 108 and 109 and must still go out empty.
    for (const auto& r : rows) {
        const size_t before = SentCount();
        r.call();
        std::vector<std::pair<long, std::string>> frames;
        {
            std::lock_guard<std::mutex> lock(script().mutex);
            for (size_t i = before; i < script().sent.size(); ++i)
                frames.emplace_back(script().sent[i].command, script().sent[i].params);
        }
        EXPECT_EQ(frames, r.frames) << r.what;
    }
}

TEST_F(Modes, IntegrationTimeFollowsTheTimeUnit) {
    ASSERT_EQ(det->SetIntegrationTime(2.0), S_OK);
    EXPECT_EQ(Last().command, 12);
    EXPECT_EQ(Last().params, "15=1 16=2 96=14");
    // The stored time stays the same and only its reading changes: 2 in unit 14 reads as 2000 in
    // unit 13.
    det->SetDefaultUnits(zqutTime, static_cast<zqUnits>(13));
    double t = 0;
    det->GetIntegrationTime(&t);
    EXPECT_DOUBLE_EQ(t, 2000.0);
    // A unit the kind does not list changes nothing.
    det->SetDefaultUnits(zqutTime, static_cast<zqUnits>(17));
    det->GetIntegrationTime(&t);
    EXPECT_DOUBLE_EQ(t, 2000.0);
    // Unchanged values are not sent again when the device skips them.
    det->m_skipUnchangedValues = true;
    const size_t before = SentCount();
    // 2000 in the present unit is the time already set as 2 in unit 14, so there is nothing new to
    // send.
    det->SetIntegrationTime(2000.0);
    EXPECT_EQ(SentCount(), before);
}

} // namespace

namespace {

TEST_F(Modes, ByteCountsNeverExceedTheirData) {
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
    CComVariant data(bytes);
    SafeArrayDestroy(bytes);
    const size_t before = SentCount();
    // The array has two bytes, so counts of 4 and 3 reach past its end. Both calls must be refused
    // before anything is sent, which the unchanged count confirms.
    EXPECT_EQ(det->WriteI2C(0x50, 4, data), E_INVALIDARG);
    EXPECT_EQ(det->TalkUSB(0xB0, 0, 0, 3, 0, &data), E_INVALIDARG);
    EXPECT_EQ(SentCount(), before);
    // The bus address travels in place of the device number.
    ASSERT_EQ(det->WriteI2C(0x50, 2, data), S_OK);
    EXPECT_EQ(Last().command, 48);
    // 0x50 is 80 in decimal. rfind from position 0 tests for a prefix, which leaves the text of
    // the byte array in 87 out of the comparison; the count in 88 is then looked up on its own. A
    // count equal to the array's size is accepted.
    EXPECT_EQ(Last().params.rfind("15=80 87=", 0), 0u) << Last().params;
    EXPECT_NE(Last().params.find(" 88=2"), std::string::npos) << Last().params;
}

} // namespace
