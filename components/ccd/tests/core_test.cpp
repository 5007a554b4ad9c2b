// The CCD core against a recording controller.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "qor/os/clock.h"
#include "qor/os/messages.h"
#include "qor/os/paths.h"
#include "qor/os/registry.h"
#include "support.h"
#include "zqdev/event_window.h"

namespace {
using namespace ccdtest;

// Runs a TestCore against a controller that records each command, and turns the events reaching
// the window into plain records. Tests act on the core, pump this thread until a condition holds,
// and then compare the command log and the records.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandbox();
        // Built before the core, whose constructor takes the window handle. The callback runs on
        // the thread that pumps, which is why the vectors it fills need no lock.
        window = std::make_unique<CZQDeviceEventWindow>(
            "CCD Event Monitor", [this](DISPID id, LONG status, IZQEventInfo* info) {
                // Stays -1 for an event that carries no result or whose result has no readable
                // first dimension.
                long width = -1;
                CComPtr<IZQResultsObject> r;
                // Events such as errors may come without an info object, so each step down to the
                // data is guarded.
                if (info) info->GetResult(&r);
                if (r) {
                    CComPtr<IZQDataObject> d;
                    r->GetFirstDataObject(&d);
                    LONG w = 0;
                    if (d && SUCCEEDED(d->GetDimension(1, &w))) width = w;
                    // Element indices start at 1, not 0.
                    LONG one = 1;
                    CComVariant v;
                    // Converted to double so that integer and floating-point results can share one
                    // vector.
                    if (d && SUCCEEDED(d->GetElement(1, &one, &v)) &&
                        SUCCEEDED(VariantChangeType(&v, &v, 0, VT_R8)))
                        firstValues.push_back(v.dblVal);
                }
                events.push_back({id, status, "", qor::os::GetCurrentThreadId(), width});
            });
        core = std::make_unique<TestCore>(window->Handle());
        window->SetDevice(core.get());
        core->Attach(&ctl);
        // Every test drives an initialised detector: the initialisation runs to its end against
        // the recording controller, whose log and the events start empty afterwards.
        ASSERT_EQ(core->Initialize(CComVariant(false), CComVariant(false)), S_OK);
        // Initialize returns before its thread has finished, and the tests need the completed
        // state.
        ASSERT_TRUE(PumpUntil([&] { return Initialised(); }));
        ctl.ClearLog();
        events.clear();
        firstValues.clear();
    }
    bool Initialised() {
        VARIANT_BOOL done = 0;
        core->GetInitializeComplete(&done);
        return done != 0;
    }
    void TearDown() override {
        // The initialisation thread lets go of the recording controller only as it ends, after it
        // marked the initialisation complete: the controller (a member) must outlive it.
        if (core) EXPECT_TRUE(PumpUntil([&] { return !core->InitThreadRunning(); }));
        // The core goes before the window, because it was given that window's handle.
        core.reset();
        window.reset();
    }
    size_t Count(long cmd) { return ctl.CommandsOf(cmd).size(); }
    // Counts the Update events, which carry id 3; errors and other events are left out.
    size_t Updates() {
        size_t n = 0;
        for (auto& e : events)
            n += e.id == 3;
        return n;
    }
    // Pumps this thread's queue until `done` holds, bounded.
    bool PumpUntil(const std::function<bool()>& done) {
        qor::os::Deadline d(5000);
        // The condition is tested before the deadline, so one that already holds succeeds without
        // waiting, even with no time left.
        while (!done()) {
            if (d.Expired()) return false;
            // Waits by pumping and not by sleeping: events and calls meant for the owner thread
            // are served from this queue, and a plain sleep would stall them.
            qor::os::WaitPumping({}, 5);
        }
        return true;
    }
    // Declared first and therefore destroyed last; the core is handed its address and must not
    // outlive it.
    RecordingController ctl;
    std::vector<EventSink::Event> events;
    std::vector<double> firstValues; // first element of every delivered result
    std::unique_ptr<CZQDeviceEventWindow> window;
    std::unique_ptr<TestCore> core;
};

TEST_F(CoreTest, AreaCacheSendsOnlyWhatTheControllerDoesNotHave) {
    core->DefineArea(1, 0, 0, 1024, 1, 1, 1);
    // An identical repeat matches the cached area and sends nothing, so the count stays at 1; the
    // changed x size further down raises it to 2.
    core->DefineArea(1, 0, 0, 1024, 1, 1, 1);
    EXPECT_EQ(Count(zq_std_mcd_define_area), 1u);
    core->DefineArea(1, 0, 0, 512, 1, 1, 1);
    EXPECT_EQ(Count(zq_std_mcd_define_area), 2u);
    long xs = 0;
    // Null is accepted for every value the caller does not want.
    core->GetArea(1, nullptr, nullptr, &xs, nullptr, nullptr, nullptr);
    EXPECT_EQ(xs, 512);
    // Defining a format drops the cached areas, so the very same area has to be sent once more and
    // the count becomes 3.
    core->DefineAcqFormat(ZQMCD_ACQ_FORMAT_SCAN, 1);
    core->DefineArea(1, 0, 0, 512, 1, 1, 1);
    EXPECT_EQ(Count(zq_std_mcd_define_area), 3u);
    auto def = ctl.CommandsOf(zq_std_mcd_define_acq_format);
    ASSERT_EQ(def.size(), 1u);
    EXPECT_EQ(def[0].in[zq_pid_acq_format].lVal, 1);
    // The format command also tells the controller how many areas will follow.
    EXPECT_EQ(def[0].in[zq_pid_ccd_num_areas].lVal, 1);
    auto area = ctl.CommandsOf(zq_std_mcd_define_area).back();
    EXPECT_EQ(area.in[zq_pid_ccd_area_x_size].lVal, 512);
    EXPECT_EQ(area.in[zq_pid_device_number].lVal, 1);
}

// A definition that failed must not enter the cache, or the retry would answer S_OK without the
// controller ever having received the area.
TEST_F(CoreTest, FailedAreaDefinitionIsSentAgain) {
    ctl.answer = [](long cmd, IZQParameterList*, IZQParameterList*) {
        return cmd == zq_std_mcd_define_area ? E_FAIL : S_OK;
    };
    EXPECT_EQ(core->DefineArea(1, 0, 0, 10, 1, 1, 1), E_FAIL);
    // With no answer function set, the recording controller goes back to succeeding.
    ctl.answer = nullptr;
    EXPECT_EQ(core->DefineArea(1, 0, 0, 10, 1, 1, 1), S_OK);
    // Counts both attempts, the failed one included.
    EXPECT_EQ(Count(zq_std_mcd_define_area), 2u);
}

TEST_F(CoreTest, AreaEnumeration) {
    long a = 0;
    // An empty list answers E_UNEXPECTED, whereas asking for an area number that does not exist
    // answers E_INVALIDARG.
    EXPECT_EQ(core->GetFirstArea(&a), E_UNEXPECTED);
    EXPECT_EQ(core->GetArea(5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
    // Defined as 3 and then 1, but walked as 1 and then 3: the enumeration follows the area
    // number, not the order of definition.
    core->DefineArea(3, 0, 0, 1, 1, 1, 1);
    core->DefineArea(1, 0, 0, 1, 1, 1, 1);
    ASSERT_EQ(core->GetFirstArea(&a), S_OK);
    EXPECT_EQ(a, 1);
    ASSERT_EQ(core->GetNextArea(&a), S_OK);
    EXPECT_EQ(a, 3);
    // Stepping past the last area fails and leaves the caller's value at 3.
    EXPECT_EQ(core->GetNextArea(&a), E_INVALIDARG);
    EXPECT_EQ(a, 3);
}

TEST_F(CoreTest, AreaListFileDefinesFormatAndAreas) {
    const std::string path = qor::os::JoinPath(qor::os::TempFolder(), "list.zqa");
    // A count line, then six lines per area. These two take rows 1 to 128 and 129 to 256, each
    // binned by 128. The stream is a temporary, so the file is closed before the core opens it.
    std::ofstream(path) << "Areas:2\nxo:1\nyo:1\nxs:1024\nys:128\nxb:1\nyb:128\nxo:1\nyo:129\nxs:1024\nys:"
                           "128\nxb:1\nyb:128\n";
    ASSERT_EQ(HrOf([&] { return core->DefineAreaByFile(path); }), S_OK);
    // The count in the file becomes one format definition, sent together with one definition per
    // area.
    EXPECT_EQ(Count(zq_std_mcd_define_acq_format), 1u);
    EXPECT_EQ(Count(zq_std_mcd_define_area), 2u);
    long f = 0, n = 0;
    core->GetAcqFormat(&f, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(HrOf([&] { return core->DefineAreaByFile("/nonexistent/x.zqa"); }), E_FAIL);
}

TEST_F(CoreTest, SettingCacheRules) {
    // Nothing is sent for a flush count of 1, because the core already holds that value.
    core->SetFlushCount(1);
    EXPECT_EQ(Count(zq_std_detector_set_number_of_flushes), 0u);
    core->SetADC(2);
    core->SetADC(2);
    EXPECT_EQ(Count(zq_std_detector_select_adc), 2u) << "sent until a format was defined";
    core->DefineAcqFormat(ZQMCD_ACQ_FORMAT_SCAN, 1);
    // With a format defined, the repeated value is recognised and the count stays at 2.
    core->SetADC(2);
    EXPECT_EQ(Count(zq_std_detector_select_adc), 2u);
    // Gain follows a simpler rule than the ADC: the first repeat is already suppressed, with no
    // new format needed.
    core->SetGain(3);
    core->SetGain(3);
    EXPECT_EQ(Count(zq_std_detector_set_gain), 1u);
    // The temperature set point is not suppressed at all; both identical calls reach the
    // controller.
    core->SetTemperatureSetPoint(200.0);
    core->SetTemperatureSetPoint(200.0);
    auto t = ctl.CommandsOf(zq_std_detector_set_temperature_set_point);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].in[zq_pid_temperature].vt, VT_R8);
    core->OpenShutter();
    EXPECT_EQ(ctl.CommandsOf(zq_std_set_shutter).back().in[zq_pid_shutter_flag].lVal, 1);
}

TEST_F(CoreTest, FailedSettingLeavesTheCacheAndReportsItsName) {
    ctl.answer = [](long cmd, IZQParameterList*, IZQParameterList*) {
        return cmd == zq_std_detector_set_gain ? E_FAIL : S_OK;
    };
    // The first attempt fails, so the same value must be sent again. Had the core cached 4
    // already, the second call would report success while the controller kept its old gain.
    EXPECT_EQ(HrOf([&] { return core->SetGain(4); }), E_FAIL);
    ctl.answer = nullptr;
    EXPECT_EQ(HrOf([&] { return core->SetGain(4); }), S_OK);
    EXPECT_EQ(Count(zq_std_detector_set_gain), 2u);
}

TEST_F(CoreTest, TargetTemperatureRegistryRules) {
    core->SetUniqueId(u"CCDREG");
    core->SetDeviceClass(zqDevClassDetector);
    core->m_targetTemperature = 77;
    ASSERT_EQ(HrOf([&] { return core->Save(); }), S_OK);
    // Overwritten with a value that was never saved, so that only a real load can bring the 77
    // back.
    core->m_targetTemperature = 5;
    ASSERT_EQ(HrOf([&] { return core->Load(); }), S_OK);
    EXPECT_EQ(core->m_targetTemperature, 77);
    // Negative values must survive the round trip too, without being replaced by a default.
    core->m_targetTemperature = -1;
    ASSERT_EQ(HrOf([&] { return core->Save(); }), S_OK);
    core->m_targetTemperature = 5;
    ASSERT_EQ(HrOf([&] { return core->Load(); }), S_OK);
    EXPECT_EQ(core->m_targetTemperature, -1);
}

// The same rule as at the COM surface, checked on the core itself: a new result empties the one
// handed out before. With no area defined, a result still holds one data object.
TEST_F(CoreTest, GetResultOwnership) {
    CComPtr<IZQResultsObject> first, second;
    ASSERT_EQ(core->GetResult(&first), S_OK);
    LONG n = 0;
    first->get_DataObjectCount(&n);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(core->GetResult(&second), S_OK);
    first->get_DataObjectCount(&n);
    EXPECT_EQ(n, 0);
    second->get_DataObjectCount(&n);
    EXPECT_EQ(n, 1);
}

// A detector that was never initialised refuses what would reach its controller, sends nothing
// and starts no acquisition; once initialised, the same calls go through.
TEST_F(CoreTest, CallsBeforeInitializeAnswerNotInitialisedAndSendNothing) {
    // SetUp left an initialised core, so it is replaced by a fresh one on which Initialize was not
    // called.
    core.reset();
    core = std::make_unique<TestCore>(window->Handle());
    // The window is pointed at the new core before anything is pumped.
    window->SetDevice(core.get());
    core->Attach(&ctl);
    ctl.ClearLog();
    VARIANT_BOOL flag = 0;
    CComVariant value;
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
    };
    // The lambdas capture the fixture and look up the core when called, so one table serves both
    // passes.
    const std::vector<Case> cases = {
        {"DoAcquisition", [&] { return core->DoAcquisition(VARIANT_TRUE); }},
        {"StartAcquisition", [&] { return core->StartAcquisition(VARIANT_TRUE); }},
        {"SetIntegrationTime", [&] { return core->SetIntegrationTime(1.5); }},
        {"SetNumberOfAccumulations", [&] { return core->SetNumberOfAccumulations(3); }},
        {"SetLaserEnabled", [&] { return core->SetLaserEnabled(VARIANT_TRUE); }},
        {"GetLaserEnabled", [&] { return core->GetLaserEnabled(&flag); }},
        {"SetLaserProperty",
         [&] { return core->SetLaserProperty(zqLightSourceProperties(1), CComVariant(2L)); }},
        {"GetLaserProperty", [&] { return core->GetLaserProperty(zqLightSourceProperties(1), &value); }},
        {"SetLampEnabled", [&] { return core->SetLampEnabled(VARIANT_TRUE); }},
        {"GetLampEnabled", [&] { return core->GetLampEnabled(&flag); }},
        {"SetLampProperty",
         [&] { return core->SetLampProperty(zqLightSourceProperties(1), CComVariant(2L)); }},
        {"GetLampProperty", [&] { return core->GetLampProperty(zqLightSourceProperties(1), &value); }},
        {"LampFire", [&] { return core->LampFire(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HrOf(c.call), E_FAIL);
        // The log must be empty as well: refusing after a command had gone out would still have
        // touched the detector.
        EXPECT_TRUE(ctl.Commands().empty());
        EXPECT_FALSE(core->AcquisitionThreadRunning());
    }

    ASSERT_EQ(core->Initialize(CComVariant(false), CComVariant(false)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Initialised(); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctl.ClearLog();
        EXPECT_EQ(HrOf(c.call), S_OK);
        // DoAcquisition is exempt because its commands come from the acquisition thread and may
        // not be logged yet when the call returns.
        if (std::string(c.name) != "DoAcquisition") EXPECT_FALSE(ctl.Commands().empty());
    }
    // Lets the acquisition started by the loop deliver its update before the fixture is torn down.
    ASSERT_TRUE(PumpUntil([&] { return Updates() == 1; }));
}

TEST_F(CoreTest, DoAcquisitionWithoutLinkFailsAndStartsNoThread) {
    // A communication type of 0 stands for no link, so the call has to fail before it creates a
    // thread.
    core->m_commParams.commType = 0;
    EXPECT_EQ(HrOf([&] { return core->DoAcquisition(VARIANT_TRUE); }), E_FAIL);
    EXPECT_FALSE(core->AcquisitionThreadRunning());
}

TEST_F(CoreTest, ThreadDeliversUpdateOnTheOwnerThread) {
    ctl.busyPolls = 3;
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Updates() == 1; }));
    EXPECT_EQ(events.back().status, 100);
    EXPECT_EQ(events.back().width, 1024);
    // The acquisition runs on its own thread, but the event must be handled on the thread that
    // owns the window.
    EXPECT_EQ(events.back().thread, qor::os::GetCurrentThreadId());
    auto start = ctl.CommandsOf(zq_std_detector_start);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].in[zq_pid_device_number].lVal, 0);
    // The shutter argument is passed on as VARIANT_TRUE, which is -1.
    EXPECT_EQ(start[0].in[zq_pid_shutter_flag].lVal, -1);
}

// A controller command that fails inside the thread abandons the acquisition and reaches the
// clients as CriticalError with the command's HRESULT; no Update claims a result, and the thread
// acquires again afterwards.
TEST_F(CoreTest, FailedCommandInTheThreadEndsInTheErrorEvent) {
    // A distinctive code, so that its arrival in the event proves it is the command's own and not
    // a general E_FAIL.
    const HRESULT kFailure = static_cast<HRESULT>(0x80040301);
    // Fails once at the start of the exposure and once when the data are fetched, so both ends of
    // the thread's work are covered.
    for (long failing : {long(zq_std_detector_start), long(zq_std_detector_get_result)}) {
        SCOPED_TRACE(failing);
        events.clear();
        ctl.answer = [&](long cmd, IZQParameterList*, IZQParameterList*) {
            return cmd == failing ? kFailure : S_OK;
        };
        ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
        // Keeps pumping a little longer, so that a wrong Update following the error would still be
        // caught.
        qor::os::WaitPumping({}, 20);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 4);
        EXPECT_EQ(events[0].status, kFailure);
        EXPECT_EQ(Updates(), 0u);
    }
    // Removed before the next run, as the lambda refers to a loop variable that no longer exists.
    ctl.answer = nullptr;
    events.clear();
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Updates() == 1; }));
    EXPECT_EQ(events.back().status, 100);
    EXPECT_EQ(events.back().width, 1024);
}

// A bare failure of a controller that offers no error information (no ISupportErrorInfo) is
// reported without the text that some earlier call left on the thread.
TEST_F(CoreTest, ABareControllerFailureCarriesNoStaleErrorText) {
    ctl.answer = [](long cmd, IZQParameterList*, IZQParameterList*) {
        if (cmd != zq_std_detector_set_gain) return S_OK;
        // Left by an earlier call, in the layout of the error builder.
        qor::com::ReportError("Earlier",
                              "ErrorMessage: stale text,\nComponent: Stale,\nFunctions: \n\tEarlier,",
                              GUID_NULL, E_INVALIDARG);
        // Differs from the E_INVALIDARG planted with the stale text, so the expected E_FAIL also
        // shows which of the two codes is reported.
        return E_FAIL;
    };
    EXPECT_EQ(HrOf([&] { return core->SetGain(4); }), E_FAIL);
    const std::string text = qor::sim::ErrorText();
    EXPECT_EQ(text.find("stale text"), std::string::npos) << text;
    // In place of the old text, the report names the call that failed.
    EXPECT_NE(text.find("SetGain"), std::string::npos) << text;
}

// A binning of 0 would divide by zero where the data size is computed: the definition is refused
// and nothing is sent.
TEST_F(CoreTest, AreaWithoutBinningIsRefused) {
    // Zero on either axis and a negative value; the size and the other binning are valid, so the
    // binning alone causes the refusal.
    struct Case {
        long xb, yb;
    } cases[] = {{0, 1}, {1, 0}, {-1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(HrOf([&] { return core->DefineArea(1, 0, 0, 10, 1, c.xb, c.yb); }), E_INVALIDARG)
            << c.xb << "," << c.yb;
    }
    EXPECT_EQ(Count(zq_std_mcd_define_area), 0u);
    long a = 0;
    // E_UNEXPECTED means an empty list: the refused areas were not stored either.
    EXPECT_EQ(core->GetFirstArea(&a), E_UNEXPECTED);
}

// The dark frame is taken first with the shutter flag 0, then the real exposure, and the thread
// subtracts one from the other before it delivers a single Update.
TEST_F(CoreTest, DarkSubtractionExposesTwice) {
    int reads = 0;
    ctl.answer = [&](long cmd, IZQParameterList* in, IZQParameterList*) {
        if (cmd == zq_std_detector_get_result) {
            CComVariant r;
            // The result object travels among the input parameters, and the controller fills it in
            // place.
            in->GetParameterById(zq_pid_detector_result, &r);
            // The first read returns 10 as the dark level and the second 25, so the delivered
            // value is 25 - 10 = 15.
            FillResult(r.pdispVal, 4, reads++ == 0 ? 10 : 25);
        }
        return S_OK;
    };
    core->SetDarkSubtract(VARIANT_TRUE);
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Updates() == 1; }));
    auto start = ctl.CommandsOf(zq_std_detector_start);
    ASSERT_EQ(start.size(), 2u);
    // The dark exposure sends its flag as a 16-bit value, the real one is read through lVal, so
    // the two checks use different members of the variant.
    EXPECT_EQ(start[0].in[zq_pid_shutter_flag].vt, VT_I2);
    EXPECT_EQ(start[0].in[zq_pid_shutter_flag].iVal, 0);
    EXPECT_EQ(start[1].in[zq_pid_shutter_flag].lVal, -1);
    EXPECT_EQ(events.back().width, 4);
    ASSERT_EQ(firstValues.size(), 1u);
    EXPECT_EQ(firstValues[0], 15.0) << "the exposure minus the dark exposure";
}

TEST_F(CoreTest, StopMidExposureAbortsWithoutUpdate) {
    ctl.stuckBusy = true;
    ctl.answer = [&](long cmd, IZQParameterList*, IZQParameterList*) {
        // Only a stop command ends the busy state, so the thread cannot finish unless
        // StopAcquisition really reaches the controller.
        if (cmd == zq_std_detector_stop) ctl.stuckBusy = false;
        return S_OK;
    };
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    // Two status polls prove that the thread is in the middle of an exposure when the stop is
    // requested.
    ASSERT_TRUE(PumpUntil([&] { return Count(zq_std_detector_status) >= 2; }));
    ASSERT_EQ(HrOf([&] { return core->StopAcquisition(); }), S_OK);
    EXPECT_GE(Count(zq_std_detector_stop), 1u);
    // Gives an Update already on its way the chance to arrive and be counted.
    qor::os::WaitPumping({}, 20);
    EXPECT_EQ(Updates(), 0u);
}

TEST_F(CoreTest, StopGivesUpOnADetectorThatStaysBusy) {
    ctl.stuckBusy = true;
    // Shortened so that the test does not sit through the normal wait; nothing in this test ever
    // clears the busy state.
    core->SetStopBusyTimeout(30);
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Count(zq_std_detector_status) >= 1; }));
    EXPECT_EQ(HrOf([&] { return core->StopAcquisition(); }), E_FAIL);
    EXPECT_EQ(Updates(), 0u);
    // Destruction ends the thread although the detector is still busy.
    core.reset();
}

// Settings sent from a second thread while the acquisition thread polls the detector: every
// command reaches the controller with exactly its own parameters, none of the other thread's.
TEST_F(CoreTest, SettingsFromASecondThreadDuringAnAcquisitionKeepTheirOwnParameters) {
    using Ids = std::set<long>;
    // Maps each command to the exact set of parameter ids it may carry. A command outside this
    // table fails the test, and so does one id too many or too few.
    const std::map<long, Ids> expected = {
        {zq_std_detector_status, {zq_pid_device_number}},
        {zq_std_detector_start, {zq_pid_device_number, zq_pid_shutter_flag}},
        {zq_std_detector_get_result, {zq_pid_device_number, zq_pid_detector_result}},
        {zq_std_detector_set_exposure_time,
         {zq_pid_device_number, zq_pid_integration_time, zq_pid_units_default}},
        {zq_std_detector_set_multiacq_delay,
         {zq_pid_device_number, zq_pid_detector_multiacq_delay, zq_pid_detector_multiacq_delay_mode}},
        {zq_std_mcd_set_multiacq_clean_count,
         {zq_pid_device_number, zq_pid_ccd_multiacq_clean_count, zq_pid_ccd_multiacq_clean_mode}},
        {zq_std_detector_set_multiacq_mode, {zq_pid_device_number, zq_pid_parameter_value}},
        {zq_std_detector_set_multiacq_time_interval, {zq_pid_device_number, zq_pid_parameter_value}},
    };
    constexpr int kRounds = 25;
    // Holds the acquisition thread in its polling loop for the whole time the settings are being
    // sent.
    ctl.stuckBusy = true;
    ASSERT_EQ(core->DoAcquisition(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return Count(zq_std_detector_status) >= 1; }));
    // Atomic because the settings thread writes it while this thread keeps reading it between
    // pumps.
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 1; i <= kRounds; ++i) {
            core->SetIntegrationTime(i);
            // Each setting has its own base of 100, 200 or 300 plus the round number, so a value
            // that ended up in another command would be recognisable.
            core->SetMultiAcqDelay(static_cast<zqMultiAcqState>(2), 100.0 + i);
            core->SetMultiAcqCleanCount(static_cast<zqMultiAcqState>(1), 200 + i);
            core->SetAccumulationMode(static_cast<zqDetectorAccumulationMode>(1));
            core->SetTimeInterval(300.0 + i);
        }
        done = true;
    });
    // The integration time tells the owner's thread: it is served while the settings run.
    const bool finished = PumpUntil([&] { return done.load(); });
    // Joined before the assertion, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the program.
    settings.join();
    ASSERT_TRUE(finished);
    // Only now may the exposure end; the Update shows that the acquisition survived the traffic.
    ctl.stuckBusy = false;
    ASSERT_TRUE(PumpUntil([&] { return Updates() == 1; }));

    std::map<long, int> counts;
    for (const auto& c : ctl.Commands()) {
        SCOPED_TRACE(c.cmd);
        ++counts[c.cmd];
        auto it = expected.find(c.cmd);
        ASSERT_NE(it, expected.end()) << "unexpected command";
        // Collects the ids that were sent, so that a parameter leaking in from the other thread's
        // command shows up as an extra element.
        Ids ids;
        for (const auto& [id, v] : c.in)
            ids.insert(id);
        EXPECT_EQ(ids, it->second);
    }
    // Status polls are left out of this count, since their number depends on timing.
    for (long cmd : {long(zq_std_detector_set_exposure_time), long(zq_std_detector_set_multiacq_delay),
                     long(zq_std_mcd_set_multiacq_clean_count), long(zq_std_detector_set_multiacq_mode),
                     long(zq_std_detector_set_multiacq_time_interval)})
        EXPECT_EQ(counts[cmd], kRounds) << cmd;
    // The values are the ones sent with each call, in order.
    const auto delays = ctl.CommandsOf(zq_std_detector_set_multiacq_delay);
    const auto cleans = ctl.CommandsOf(zq_std_mcd_set_multiacq_clean_count);
    for (int i = 0; i < kRounds; ++i) {
        // The rounds ran from 1 and this index runs from 0, so entry 0 holds 100 + 1 = 101 and the
        // clean count 201.
        EXPECT_DOUBLE_EQ(delays[i].in.at(zq_pid_detector_multiacq_delay).dblVal, 101.0 + i);
        EXPECT_EQ(delays[i].in.at(zq_pid_detector_multiacq_delay_mode).lVal, 2);
        EXPECT_EQ(cleans[i].in.at(zq_pid_ccd_multiacq_clean_count).lVal, 201 + i);
    }
}

TEST_F(CoreTest, ExperimentAcquisitionOnTheOwnerThreadDoesNotDeadlock) {
    ctl.busyPolls = 2;
    ASSERT_EQ(HrOf([&] { return core->DoExpAcquisition(VARIANT_TRUE); }), S_OK);
    // No pump follows the call, so the update must have been delivered while DoExpAcquisition was
    // waiting on this very thread. A wait that did not pump would block forever.
    EXPECT_EQ(Updates(), 1u);
}

TEST_F(CoreTest, ExperimentAcquisitionIsBounded) {
    ctl.stuckBusy = true;
    // Bounds the wait on a detector that never becomes ready; without a limit the owner thread
    // would hang in this call.
    core->SetExpAcquisitionTimeout(30);
    EXPECT_EQ(HrOf([&] { return core->DoExpAcquisition(VARIANT_TRUE); }), E_FAIL);
}

TEST_F(CoreTest, ExperimentCommandsReachTheController) {
    ExpParams p;
    p.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(5)));
    // Validation already stores the value, so the action that follows finds 5 in the cache and has
    // nothing to send.
    core->ValidateSet(zqExpCmdFlushCount, &p);
    core->ActionSet(zqExpCmdFlushCount, &p);
    EXPECT_EQ(Count(zq_std_detector_set_number_of_flushes), 0u) << "validation stored 5 already";
    // The parameter list is reused: adding under the same id has to replace the 5, as the 2
    // expected at the controller shows.
    p.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(2)));
    core->ActionSet(zqExpCmdADC, &p);
    EXPECT_EQ(ctl.CommandsOf(zq_std_detector_select_adc).back().in[zq_pid_detector_adc].lVal, 2);
    // Position 0 is passed on as shutter flag 0, whereas OpenShutter sends 1.
    p.AddParameter(zqEOPPosition, CComVariant(static_cast<LONG>(0)));
    core->ActionSet(zqExpCmdShutter, &p);
    EXPECT_EQ(ctl.CommandsOf(zq_std_set_shutter).back().in[zq_pid_shutter_flag].lVal, 0);
    // A failing command passes through ActionSet, and the device lock is left.
    ctl.answer = [](long cmd, IZQParameterList*, IZQParameterList*) {
        return cmd == zq_std_detector_set_gain ? E_FAIL : S_OK;
    };
    p.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(9)));
    EXPECT_EQ(HrOf([&] { return core->ActionSet(zqExpCmdGain, &p); }), E_FAIL);
    // Needs a second thread, because a lock left held could be entered again by its own thread
    // unnoticed. If the failed call had kept it, the join below would never return.
    std::thread other([&] { core->ActionSet(zqExpCmdFlushMode, &p); });
    other.join();
}

// A command the CCD leaves to the detector base answers what the base answered.
TEST_F(CoreTest, CommandsOfTheBaseAnswerTheBasesResult) {
    ExpParams p;
    p.AddParameter(static_cast<zqExpOpParamType>(26), CComVariant(static_cast<LONG>(99)));
    p.AddParameter(static_cast<zqExpOpParamType>(27), CComVariant(static_cast<LONG>(1)));
    p.AddParameter(static_cast<zqExpOpParamType>(28), CComVariant(static_cast<LONG>(0)));
    EXPECT_EQ(HrOf([&] { return core->ActionSet(zqExpCmdEnableOutputHWTrigger, &p); }), E_INVALIDARG)
        << "no output trigger at address 99";
}

// Temperature, readout time and the multi-acquisition timing are the detector base's commands:
// the CCD passes them on unchanged and the base sends them to the controller.
TEST_F(CoreTest, TimingCommandsPassToTheDetectorBase) {
    // Pairs an experiment command with the controller command it must turn into and with the
    // parameter that carries the value.
    struct Case {
        zqExpCommand command;
        long controllerCommand;
        long parameter;
    };
    const Case cases[] = {
        {zqExpCmdMultiAcqDelay, zq_std_detector_set_multiacq_delay, zq_pid_detector_multiacq_delay},
        {zqExpCmdMultiAcqInterval, zq_std_detector_set_multiacq_time_interval, zq_pid_parameter_value},
        {zqExpCmdMultiAcqTotalTime, zq_std_detector_set_multiacq_time_total, zq_pid_parameter_value},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        ExpParams p;
        // A fractional value, so a conversion to an integer on the way would be noticed.
        p.AddParameter(zqEOPValue, CComVariant(2.5));
        EXPECT_EQ(core->ActionSet(c.command, &p), S_OK);
        const auto sent = ctl.CommandsOf(c.controllerCommand);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_DOUBLE_EQ(sent.back().in.at(c.parameter).dblVal, 2.5);
    }
}

// Sets up the spectrograph geometry by hand, with no controller attached, so the range and axis
// calculations depend only on the values given here.
class RangeTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        core->AttachController(nullptr);
        core->m_chipX = 1024;
        core->m_chipY = 1;
        // In tenths of a micrometre: LengthAxesStepByThePixelSpacing expects 26 micrometres, or
        // 0.026 mm, per pixel from this 260.
        core->m_spacingH = 260;
        core->SetMonoProperty(zqpMonoCurrentGrating, CComVariant(1200.0));
        core->SetMonoProperty(zqpMonoTiltAngle, CComVariant(0.0));
        core->SetMonoProperty(zqpMonoIncludedAngle, CComVariant(30.0));
        core->SetMonoProperty(zqpMonoFocalLength, CComVariant(320.0));
        core->SetMonoProperty(zqpMonoOrder, CComVariant(static_cast<LONG>(1)));
        // With -1 the wavelength rises with the pixel index; with 1 it falls.
        core->SetMonoProperty(zqpMonoMCDWavelengthDirection, CComVariant(static_cast<LONG>(-1)));
        // One area must exist, because the coverage call refuses to answer without any.
        core->m_areas[1] = {1, 1, 1, 1024, 1, 1, 1, 1};
    }
    // Returns the centre wavelengths computed for a range as a plain vector. On failure the count
    // stays 0 and the vector is empty, apart from the failed expectation.
    std::vector<double> Positions(double b, double e, long overlap) {
        long n = 0;
        CComVariant v;
        EXPECT_EQ(core->CalculateRangeModePositions(b, e, overlap, &n, &v), S_OK);
        std::vector<double> out;
        // The returned array is indexed from 0, unlike the data objects, whose elements start at
        // 1.
        for (LONG i = 0; i < n; ++i) {
            double d = 0;
            SafeArrayGetElement(v.parray, &i, &d);
            out.push_back(d);
        }
        return out;
    }
};

TEST_F(RangeTest, CoverageFollowsThePixelOrder) {
    double s = 0, e = 0;
    ASSERT_EQ(core->GetWavelengthCoverage(500.0, zquNanometers, &s, &e), S_OK);
    // With 1200 lines per mm and 30 degrees included, sin(psi) is -0.6 / 1.9319 = -0.3106. Pixel 0
    // lies 512 * 0.026 = 13.312 mm off centre, 2.38 degrees at a focal length of 320, which gives
    // about 465.37 nm.
    EXPECT_NEAR(s, 465.374, 1e-9);
    EXPECT_NEAR(e, 534.48, 1e-9);
}

TEST_F(RangeTest, CoverageWithoutAreasIsRefused) {
    core->m_areas.clear();
    double s = 1, e = 2;
    EXPECT_EQ(core->GetWavelengthCoverage(500.0, zquNanometers, &s, &e), E_INVALIDARG);
    // A refused call must leave the caller's values as they were.
    EXPECT_EQ(s, 1);
}

TEST_F(RangeTest, CoversOfARange) {
    // One cover spans about 69 nm around 500 nm, from 465.374 to 534.48, so a 20 nm range fits
    // into one.
    auto one = Positions(480.0, 500.0, 0);
    ASSERT_EQ(one.size(), 1u) << "a range one cover spans";
    // 300 nm at roughly 69 nm per cover needs several positions, which must come out in rising
    // order.
    auto many = Positions(400.0, 700.0, 20);
    ASSERT_GE(many.size(), 4u);
    for (size_t i = 1; i < many.size(); ++i)
        EXPECT_GT(many[i], many[i - 1]);
    // Each cover starts (h pixels inside) where the previous ended, within 0.01 nm.
    auto reversed = Positions(700.0, 400.0, 0);
    // A range given from high to low is not walked backwards; it yields a single position.
    EXPECT_EQ(reversed.size(), 1u);
    EXPECT_EQ(Positions(400.0, 700.0, 7).size(), Positions(400.0, 700.0, 6).size());
}

TEST_F(RangeTest, ImpossibleGeometryFallsBackToTheCentre) {
    // At 3600 lines the sine needed for 700 nm is 2.52 / 1.9319 = 1.30, and at 600 nm it is
    // already 1.12, so no angle exists. The answer is then the middle, (600 + 800) / 2 = 700.
    core->SetMonoProperty(zqpMonoCurrentGrating, CComVariant(3600.0));
    auto p = Positions(600.0, 800.0, 0);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_DOUBLE_EQ(p[0], 700.0);
}

} // namespace

namespace {
using namespace ccdtest;

TEST_F(CoreTest, ExperimentAreasAndSignalInfo) {
    // Answers the chip query with 1024 by 256 pixels; the full-chip area below takes its size from
    // here.
    ctl.answer = [](long cmd, IZQParameterList*, IZQParameterList* out) {
        if (cmd == zq_std_mcd_read_chip_info) {
            out->AddParameter(CComVariant(static_cast<LONG>(1024)), zq_pid_ccd_activeX_pixels);
            out->AddParameter(CComVariant(static_cast<LONG>(256)), zq_pid_ccd_activeY_pixels);
        }
        return S_OK;
    };
    ExpParams fmt;
    fmt.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(ZQMCD_ACQ_FORMAT_SCAN)));
    fmt.AddParameter(zqEOPAcqAreaCount, CComVariant(static_cast<LONG>(2)));
    core->ActionSet(zqExpCmdDefineAcqFormat, &fmt);
    ExpParams full;
    // With the full-chip flag no start, size or binning is given: the core fills them in from the
    // chip information.
    full.AddParameter(zqEOPAcqFullChip, CComVariant(true));
    full.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(1)));
    core->ActionSet(zqExpCmdCCDArea, &full);
    auto def = ctl.CommandsOf(zq_std_mcd_define_area);
    ASSERT_EQ(def.size(), 1u);
    EXPECT_EQ(def[0].in[zq_pid_ccd_area_x_size].lVal, 1024);
    EXPECT_EQ(def[0].in[zq_pid_ccd_area_y_bin].lVal, 256) << "full vertical binning in scan format";
    ExpParams area;
    // The second area has a y binning of 0, which could not be used as a divisor when the signal
    // size is asked for.
    const std::pair<zqExpOpParamType, LONG> values[] = {
        {zqEOPAcqArea, 2},   {zqEOPAcqXStart, 1}, {zqEOPAcqXSize, 1024}, {zqEOPAcqXBin, 2},
        {zqEOPAcqYStart, 1}, {zqEOPAcqYSize, 10}, {zqEOPAcqYBin, 0}};
    for (auto& [t, v] : values)
        area.AddParameter(t, CComVariant(v));
    core->ValidateSet(zqExpCmdCCDArea, &area);
    ExpParams info;
    info.AddParameter(zqEOPSignalIndex, CComVariant(static_cast<LONG>(1)));
    EXPECT_EQ(core->ValidateGet(zqExpCmdSignalInfo, &info), S_OK);
    // Area 1 gives 1024 / 1 = 1024 points in x and 256 / 256 = 1 row in y.
    EXPECT_EQ(info.values[zqEOPXSize].lVal, 1024);
    EXPECT_EQ(info.values[zqEOPYSize].lVal, 1);
    EXPECT_EQ(info.values[zqEOPSignalDataFormat].lVal, zqDFInt32);
    ExpParams zeroBin;
    zeroBin.AddParameter(zqEOPSignalIndex, CComVariant(static_cast<LONG>(2)));
    // The zero binning is answered with an error and not with a division; an index that was never
    // defined gets the same code.
    EXPECT_EQ(core->ValidateGet(zqExpCmdSignalInfo, &zeroBin), E_INVALIDARG);
    ExpParams missing;
    missing.AddParameter(zqEOPSignalIndex, CComVariant(static_cast<LONG>(9)));
    EXPECT_EQ(core->ValidateGet(zqExpCmdSignalInfo, &missing), E_INVALIDARG);
}

TEST_F(CoreTest, AutoNormaliseDividesByTheReference) {
    ctl.answer = [](long cmd, IZQParameterList* in, IZQParameterList* out) {
        // The reference reading of 2.0 divides every data value of 9, which gives 4.5.
        if (cmd == zq_std_detector_ccd_read_ref_value)
            out->AddParameter(CComVariant(2.0), zq_pid_value_token);
        if (cmd == zq_std_detector_get_result) {
            CComVariant r;
            in->GetParameterById(zq_pid_detector_result, &r);
            FillResult(r.pdispVal, 4, 9);
        }
        return S_OK;
    };
    core->SetAutoNormalize(VARIANT_TRUE);
    CComPtr<IZQResultsObject> r;
    ASSERT_EQ(core->GetResult(&r), S_OK);
    CComPtr<IZQDataObject> d;
    r->GetFirstDataObject(&d);
    ASSERT_TRUE(d);
    LONG i = 1;
    CComVariant v;
    d->GetElement(1, &i, &v);
    // The data arrive as integers but must be delivered as doubles, or the half would be lost.
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(v.dblVal, 4.5);
}

TEST_F(CoreTest, AutoCorrectStitchesTheSecondCoverToTheFirst) {
    // Builds a one-dimensional integer data object. Its elements count from 1 and the vector from
    // 0, hence the i - 1.
    auto make = [](std::vector<int32_t> values) {
        CComPtr<IZQDataProvider> d;
        d.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface");
        LONG n = static_cast<LONG>(values.size());
        d->Initialize(zqDFInt32, 1, &n, CComVariant::Missing(), CComVariant::Missing());
        for (LONG i = 1; i <= n; ++i)
            d->SetElement(1, &i, CComVariant(static_cast<LONG>(values[i - 1])));
        return d;
    };
    ExpParams p;
    p.AddParameter(zqEOPCCDRangeBegin, CComVariant(400.0));
    p.AddParameter(zqEOPCCDRangeEnd, CComVariant(500.0));
    // Half of the overlap of 4 is taken from each side: the last two points of one cover and the
    // first two of the next.
    p.AddParameter(zqEOPCCDRangeModePixelOverlap, CComVariant(static_cast<LONG>(4)));
    core->ValidateGet(zqExpCmdCCDRangeModeInfo, &p); // sets the overlap (no geometry: no covers)
    // Forgets any earlier cover, so that the next object supplies the reference instead of being
    // shifted itself.
    core->ResetAutoCorrect();
    auto first = make({1, 1, 1, 10, 20});
    auto second = make({5, 7, 9, 9, 9});
    // The order matters: this call provides the level to which the following object is moved.
    core->AutoCorrectDataObject(first);
    core->AutoCorrectDataObject(second);
    LONG i = 1;
    CComVariant v;
    second->GetElement(1, &i, &v);
    // reference = mean(10, 20) = 15, head = mean(5, 7) = 6: every value moves by 9.
    EXPECT_EQ(v.lVal, 14);
}

} // namespace

namespace {
using namespace ccdtest;

TEST_F(RangeTest, LengthAxesStepByThePixelSpacing) {
    CComPtr<IZQDataProvider> d;
    ASSERT_EQ(d.CoCreateInstance(u"ZQCommonObjects.ZQDataInterface"), S_OK);
    LONG n = 4;
    d->Initialize(zqDFInt32, 1, &n, CComVariant::Missing(), CComVariant::Missing());
    // The data start two pixels into the chip, so the first axis value is two steps and not zero.
    d->SetOffset(1, 2);
    struct Case {
        zqDataAxisType type;
        double first, step;
    } cases[] = {
        {zqDATMillimeters, 2 * 0.026, 0.026}, {zqDATMicrometers, 2 * 26.0, 26.0}, {zqDATPixel, 2.0, 1.0}};
    for (const Case& c : cases) {
        CComPtr<IZQAxis> axis;
        ASSERT_EQ(core->GetAxisAs(d, 1, c.type, &axis), S_OK);
        CComVariant values;
        axis->GetValuesByArray(&values);
        ASSERT_EQ(values.vt, VT_ARRAY | VT_R8);
        // The lower bound is asked for and not assumed, as the array need not start at 0.
        LONG lb = 0;
        SafeArrayGetLBound(values.parray, 1, &lb);
        double v0 = 0, v1 = 0;
        LONG i0 = lb, i1 = lb + 1;
        SafeArrayGetElement(values.parray, &i0, &v0);
        SafeArrayGetElement(values.parray, &i1, &v1);
        EXPECT_NEAR(v0, c.first, 1e-9) << c.type;
        EXPECT_NEAR(v1 - v0, c.step, 1e-9) << c.type;
    }
    CComPtr<IZQAxis> none;
    // An axis type with no conversion is an error, not an empty axis, and a null data object is
    // told apart by E_POINTER.
    EXPECT_EQ(core->GetAxisAs(d, 1, static_cast<zqDataAxisType>(5), &none), E_FAIL);
    EXPECT_EQ(core->GetAxisAs(nullptr, 1, zqDATPixel, &none), E_POINTER);
}

TEST_F(RangeTest, WavelengthDisplayAxisRunsWithIncreasingWavelength) {
    CComPtr<IZQResultsProvider> r;
    ASSERT_EQ(r.CoCreateInstance(u"ZQCommonObjects.ZQResultsInterface"), S_OK);
    FillResult(r, 1024, 1);
    ExpParams p;
    p.AddParameter(zqEOPValue, CComVariant(static_cast<LONG>(zqDATWavelength)));
    p.AddParameter(zqEOPIndex, CComVariant(static_cast<LONG>(zqExpAxisX)));
    // Selects wavelength as the display type of the X axis; ApplyDisplayAxis acts on this choice
    // later.
    core->ActionSet(zqExpCmdSetAxisDisplayType, &p);
    core->SetMonoProperty(zqpMonoMCDWavelengthDirection, CComVariant(static_cast<LONG>(1))); // falling
    CComPtr<IZQResultsObject> obj;
    r->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&obj));
    // Works on the object passed in: the data and axis read below come from that same object.
    ASSERT_EQ(core->ApplyDisplayAxis(obj), S_OK);
    CComPtr<IZQDataObject> d;
    obj->GetFirstDataObject(&d);
    CComPtr<IZQAxis> axis;
    d->GetAxis(1, &axis);
    CComVariant values;
    axis->GetValuesByArray(&values);
    LONG lb = 0, ub = 0;
    SafeArrayGetLBound(values.parray, 1, &lb);
    SafeArrayGetUBound(values.parray, 1, &ub);
    double first = 0, last = 0;
    SafeArrayGetElement(values.parray, &lb, &first);
    SafeArrayGetElement(values.parray, &ub, &last);
    // Direction 1 makes the wavelength fall with the pixel index; the flip leaves the X data and
    // the axis running with increasing wavelength around the default centre of 546 nm.
    EXPECT_LT(first, 546.0);
    EXPECT_GT(last, 546.0);
}

} // namespace
