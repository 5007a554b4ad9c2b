// The single-channel detector of the Tesselin controller: single readings, the intelligent-scan
// record and the scan on the wire, the gain list and the exposure time.
#include "board_fixture.h"
#include "zqhw/trace.h"
#include "zqspectro/intelligent_scan.h"

using namespace spectrotest;

namespace {

// A point count is span / step + 1 in whole steps, so 100 with step 30 gives 100 / 30 = 3, plus 1
// = 4 points. The step used is the larger of the requested interval and the exposure.
// ComputeNumberOfPoints returns that step, not the count, which it leaves in m_numberOfPoints.
TEST(IntelligentScanRecord, NumberOfPointsFromSpanAndStep) {
    struct Case {
        double span, step, minimum;
        long points, integerStep;
    } cases[] = {
        {100, 30, 10, 4, 30},    // the step stays above the minimum
        {100, 0.5, 1, 101, 1},   // the step is raised to the minimum
        {1000, 0, 100, 11, 100}, // no interval asked: the exposure
        {100, 0, 0, 0, 0},       // no step at all: no points (no division by zero)
    };
    for (const auto& c : cases) {
        CZQIntelligentScan s;
        s.Param(CZQIntelligentScan::kTotalTime) = static_cast<long>(c.span);
        s.Param(CZQIntelligentScan::kExposure) = static_cast<long>(c.minimum);
        // The request has a field of its own because it may be fractional: 0.5 would become 0 in
        // the whole-number parameters, which here receive the raised step 1.
        s.m_intervalRequest = c.step;
        EXPECT_EQ(s.ComputeNumberOfPoints(), c.integerStep) << c.span << "/" << c.step;
        EXPECT_EQ(s.m_numberOfPoints, c.points) << c.span << "/" << c.step;
        EXPECT_EQ(s.Param(CZQIntelligentScan::kInterval), c.integerStep);
    }
}

// The 19 parameters stand in the order in which the "p" command sends them. Reset clears the state
// of a run (active flag, error, available points, values) and keeps what the user has set, so a
// scan can be repeated without setting it up again.
TEST(IntelligentScanRecord, DefaultsAndResetKeepTheParameters) {
    CZQIntelligentScan s;
    const long fresh[19] = {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(s.Param(i), fresh[i]) << i;
    EXPECT_EQ(s.m_shutterMode, 1);
    s.Param(CZQIntelligentScan::kTotalTime) = 500;
    s.m_intervalRequest = 50;
    s.m_numberOfPoints = 11;
    s.m_active = true;
    s.m_errorCode = 4;
    s.m_lastPointAvailable = 3;
    // Without a stored value, the checks of ValueCount and HasNext after Reset would prove
    // nothing.
    s.Append(1.5, 9);
    s.Reset();
    EXPECT_FALSE(s.m_active);
    EXPECT_EQ(s.m_errorCode, 0);
    EXPECT_EQ(s.m_lastPointAvailable, 0);
    EXPECT_EQ(s.ValueCount(), 0u);
    EXPECT_FALSE(s.HasNext());
    EXPECT_EQ(s.Param(CZQIntelligentScan::kTotalTime), 500);
    EXPECT_EQ(s.m_intervalRequest, 50);
    EXPECT_EQ(s.m_numberOfPoints, 11);
}

// Adds a detector to the connected board and gathers the trace text, so that a test can check the
// commands sent as well as the messages logged.
class Detector : public BoardTest {
protected:
    void SetUp() override {
        // The base comes first because it creates and connects itf, which the next line needs.
        BoardTest::SetUp();
        ASSERT_EQ(itf->AddControlledDevice(static_cast<IZQSCDReqd*>(&scd)), S_OK);
        traces.clear();
        zqhw::SetTraceSink([this](const std::string& line) { traces += line; });
    }
    void TearDown() override {
        // The sink holds this fixture's pointer and would write into a dead object if it outlived
        // the test.
        zqhw::SetTraceSink(nullptr);
        BoardTest::TearDown();
    }
    // Hardware timing on, exposure 100 ms, total time `total`.
    void PrepareScan(long total) {
        ASSERT_EQ(Run(zq_std_init, {}), S_OK) << ErrorText();
        ASSERT_EQ(Run(zq_std_set_operating_mode_value, {{pid::value_token, Long(zqDevOpModeAcqHWTimeBased)},
                                                        {pid::parameter_value, CComVariant(true)}}),
                  S_OK);
        ASSERT_EQ(Run(zq_std_detector_set_exposure_time,
                      {{zq_pid_integration_time, R8(100)}, {zq_pid_units_default, Long(zquMilliseconds)}}),
                  S_OK)
            << ErrorText();
        // No interval is requested, so the exposure serves as the step: a total of 1000 gives 1000
        // / 100 + 1 = 11 points, a total of 200 gives 3.
        ASSERT_EQ(Run(zq_std_detector_set_multiacq_time_total, {{pid::parameter_value, Long(total)}}), S_OK);
        board->ClearCommands();
    }
    // More than a query: with a scan prepared, this sends the "p" command that loads the
    // parameters into the board. The answer is a 16-bit -1 for ready or 0 for not ready, and the
    // command itself succeeds in both cases.
    short Ready() {
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_detector_ready_for_acquisition, {}, out), S_OK) << ErrorText();
        CComVariant v = GetParam(out, zq_pid_detector_ready_for_acquisition);
        EXPECT_EQ(v.vt, VT_I2);
        return v.iVal;
    }
    // Every call polls the board, with "Q" for a single reading or "t" during a scan. The scan
    // poll also learns how many points are available, so it has to come before GetData.
    bool Busy() {
        auto out = NewList();
        EXPECT_EQ(Run(zq_std_detector_status, {}, out), S_OK) << ErrorText();
        CComVariant v = GetParam(out, zq_pid_status);
        EXPECT_EQ(v.vt, VT_BOOL);
        return v.boolVal != VARIANT_FALSE;
    }
    struct Reading {
        double value;
        long gain;
        short overrange;
    };
    // Passes a results object along with the command; the controller puts the points there and the
    // value, gain and overrange in the list. On failure *r keeps its old contents.
    HRESULT GetData(Reading* r) {
        auto out = NewList();
        CComVariant results(static_cast<IUnknown*>(static_cast<IZQResultsObject*>(&resultsObject)));
        const HRESULT hr = Run(zq_std_detector_get_data, {{zq_pid_detector_result, results}}, out);
        if (SUCCEEDED(hr)) {
            r->value = GetParam(out, pid::binary_data).dblVal;
            r->gain = GetParam(out, zq_pid_gain).lVal;
            r->overrange = GetParam(out, zq_pid_acq_over_range_status).iVal;
        }
        return hr;
    }
    // Within this fixture and its tests this hides the Long that board_fixture.h uses.
    static CComVariant Long(long v) {
        CComVariant r;
        r.vt = VT_I4;
        r.lVal = v;
        return r;
    }

    FakeScdDevice scd{0};
    FakeResults resultsObject;
    // Lines are joined without separators, so tests search for a piece of text rather than compare
    // the whole.
    std::string traces;
};

TEST_F(Detector, SingleReadingsWithoutHardwareTiming) {
    board->SetReading(-12.5, 1, 3);
    // One busy answer: the first "Q" reports busy, the second idle.
    board->SetBusyPolls(1);
    ASSERT_EQ(Run(zq_std_detector_start, {}), S_OK) << ErrorText();
    EXPECT_TRUE(Busy());
    EXPECT_FALSE(Busy());
    Reading r{};
    ASSERT_EQ(GetData(&r), S_OK) << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"M0", "Q", "Q", "T0"}));
    EXPECT_EQ(r.value, -12.5);
    // The board's overrange flag 1 comes back as -1, the COM value for true.
    EXPECT_EQ(r.overrange, -1);
    EXPECT_EQ(r.gain, 3);
    EXPECT_EQ(resultsObject.data.points, (std::vector<double>{-12.5}));
    EXPECT_EQ(resultsObject.data.properties[zqDIPDataOverrange], -1);
}

TEST_F(Detector, GetDataWithoutResultsObjectListsTheReading) {
    board->SetReading(7.25, 0, 2);
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_detector_get_data, {}, out), S_OK) << ErrorText();
    EXPECT_EQ(board->Commands(), (Commands{"T0"}));
    // "T0" is still sent, but without a results object the list is expected to show 0.0 and gain
    // 0, not the board's 7.25 and 2.
    EXPECT_EQ(GetParam(out, pid::binary_data).dblVal, 0.0);
    EXPECT_EQ(GetParam(out, zq_pid_gain).lVal, 0);
}

TEST_F(Detector, ParametersCommandOfTheScan) {
    PrepareScan(1000);
    {
        // The comma also separates the fields of "p", so a number written with a decimal comma
        // would shift all the fields after it. The block confines the locale to this one command.
        CommaLocale comma;
        EXPECT_EQ(Ready(), -1);
    }
    // The two 100s are the exposure and the interval derived from it, and 1000 is the total time.
    // The 1 near the end is the alternation field, which is 0 in the next "p" command.
    EXPECT_EQ(board->Commands(), (Commands{"p3,0,0,0,100,1,0,0,0,0,0,100,1000,0,0,0,1,0,0"}));
    EXPECT_NE(traces.find("Built Cmd [p3,0,0,0,100,1,0,0,0,0,0,100,1000,0,0,0,1,0,0]"), std::string::npos);
    auto out = NewList();
    AddI4(out, zq_pid_gain, 4); // the multi-acquisition answers leave the list as it is
    ASSERT_EQ(Run(zq_std_detector_get_multiacq_count, {}, out), S_OK);
    EXPECT_EQ(GetParam(out, pid::parameter_value).lVal, 11);
    EXPECT_EQ(GetParam(out, zq_pid_gain).lVal, 4);

    // The controller refuses the parameters: not ready; the alternation field flips back.
    board->ClearCommands();
    board->SetScanError(5);
    EXPECT_EQ(Ready(), 0);
    EXPECT_EQ(board->Commands(), (Commands{"p3,0,0,0,100,1,0,0,0,0,0,100,1000,0,0,0,0,0,0"}));
    EXPECT_NE(traces.find("Intelligent Scan Error Code [5]"), std::string::npos);
}

TEST_F(Detector, IntelligentScanHandsOutThePointsOnce) {
    PrepareScan(200); // 3 points of 100 ms
    ASSERT_EQ(Ready(), -1);
    // Points are numbered from 1. The last argument packs gain and overrange: 9 = 8 + 1 is read
    // back as overrange with gain 1, and 3 as gain 3 without overrange.
    board->SetScanPoint(1, 10.5, 9);
    board->SetScanPoint(2, -3.25, 3);
    board->SetScanPoint(3, 42, 0);
    board->ClearCommands();
    ASSERT_EQ(Run(zq_std_detector_start, {}), S_OK) << ErrorText();
    ASSERT_EQ(Run(zq_std_detector_start, {}), S_OK) << ErrorText(); // active: nothing sent
    EXPECT_NE(traces.find("Start Called while active"), std::string::npos);
    EXPECT_TRUE(Busy());
    board->SetScanAvailable(2, 1);
    // Not busy means that points are waiting, not that the scan is over: the third is still to
    // come.
    EXPECT_FALSE(Busy());
    Reading r{};
    ASSERT_EQ(GetData(&r), S_OK) << ErrorText();
    EXPECT_EQ(r.value, 10.5);
    EXPECT_EQ(r.gain, 1);
    EXPECT_EQ(r.overrange, -1);
    EXPECT_EQ(resultsObject.data.points, (std::vector<double>{10.5}));
    // One poll made two points available, so the second is fetched with "u2" without another "t".
    ASSERT_EQ(GetData(&r), S_OK) << ErrorText();
    EXPECT_EQ(r.value, -3.25);
    EXPECT_EQ(r.gain, 3);
    EXPECT_EQ(r.overrange, 0);
    EXPECT_EQ(board->Commands(), (Commands{"q", "t", "t", "u1", "u2"}));

    // No new point: a failure, not the old value again.
    board->ClearCommands();
    EXPECT_EQ(GetData(&r), E_FAIL);
    EXPECT_EQ(board->Commands(), Commands{});

    // A board that reports more points than the scan has is not asked for them.
    board->SetScanAvailable(1000, 1);
    EXPECT_FALSE(Busy());
    ASSERT_EQ(GetData(&r), S_OK) << ErrorText();
    EXPECT_EQ(r.value, 42);
    EXPECT_EQ(board->Commands(), (Commands{"t", "u3"}));
    // The last point ends the scan: the next status is a single reading's again.
    board->ClearCommands();
    EXPECT_FALSE(Busy());
    EXPECT_EQ(board->Commands(), (Commands{"Q"}));
}

TEST_F(Detector, GainListAndGainCommands) {
    auto out = NewList();
    std::vector<std::pair<long, std::string>> gains;
    // The controller remembers the position between calls, so "next" needs no parameter. A token
    // of -1 with the text "EOL" marks the end; the size limit stops the loop if that marker never
    // comes.
    for (long cmd = zq_std_detector_get_first_available_gain;;
         cmd = zq_std_detector_get_next_available_gain) {
        ASSERT_EQ(Run(cmd, {}, out), S_OK);
        gains.emplace_back(GetParam(out, pid::value_token).lVal, GetParamText(out, pid::short_description));
        if (gains.back().first < 0 || gains.size() > 10) break;
    }
    EXPECT_EQ(gains,
              (std::vector<std::pair<long, std::string>>{
                  {0, "x 1"}, {1, "x 10"}, {2, "x 100"}, {3, "x 1000"}, {4, "Autogain"}, {-1, "EOL"}}));
    ASSERT_EQ(Run(zq_std_detector_set_gain, {{pid::device_number, Long(1)}, {zq_pid_gain, Long(2)}}), S_OK);
    ASSERT_EQ(Run(zq_std_detector_read_gain, {{pid::device_number, Long(1)}}, out), S_OK);
    // Read back as a double here, whereas the gain that comes with a reading is a long.
    EXPECT_EQ(GetParam(out, zq_pid_gain).dblVal, 2);
    EXPECT_EQ(controller->IntelligentScan().Param(CZQIntelligentScan::kGain1), 2);
    EXPECT_EQ(board->Commands(), (Commands{"R1,2", "S1"}));
}

TEST_F(Detector, ExposureTimeNeedsTheDetectorsConverter) {
    // The board takes whole milliseconds: 250.4 goes out as 250 and is read back as 250. Without a
    // device number the command goes to device 0, hence "O0".
    ASSERT_EQ(Run(zq_std_detector_set_exposure_time,
                  {{zq_pid_integration_time, R8(250.4)}, {zq_pid_units_default, Long(zquMilliseconds)}}),
              S_OK)
        << ErrorText();
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_detector_get_exposure_time, {{zq_pid_units_default, Long(zquMilliseconds)}}, out),
              S_OK);
    EXPECT_EQ(GetParam(out, zq_pid_integration_time).dblVal, 250);
    EXPECT_EQ(board->Commands(), (Commands{"O0,250", "P0"}));
    board->ClearCommands();
    // Device 1 has no detector: refused, nothing sent, the old exposure stays.
    EXPECT_EQ(Run(zq_std_detector_set_exposure_time,
                  {{pid::device_number, Long(1)}, {zq_pid_integration_time, R8(9)}}),
              E_POINTER);
    EXPECT_NE(ErrorText().find("Converter NULL"), std::string::npos);
    EXPECT_EQ(board->Commands(), Commands{});
    EXPECT_EQ(controller->IntelligentScan().Param(CZQIntelligentScan::kExposure), 250);
}

TEST_F(Detector, OffsetsMeasuredAndSet) {
    auto out = NewList();
    ASSERT_EQ(Run(zq_std_acq_measure_offsets, {}, out), S_OK) << ErrorText();
    CComVariant offsets = GetParam(out, zq_pid_acq_offsets);
    ASSERT_EQ(offsets.vt, VT_ARRAY | VT_I4);
    // SafeArray indices start at the lower bound, here 0, so index 1 is the second offset.
    LONG i = 1, second = 0;
    SafeArrayGetElement(offsets.parray, &i, &second);
    EXPECT_EQ(second, 34);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 3);
    for (LONG k = 0; k < 3; ++k) {
        LONG v = 5 * (k + 1);
        SafeArrayPutElement(psa, &k, &v);
    }
    CComVariant set;
    set.vt = VT_ARRAY | VT_I4;
    // The variant now owns the array and frees it in its destructor; destroying psa separately
    // would free it twice.
    set.parray = psa;
    ASSERT_EQ(Run(zq_std_acq_set_offsets, {{zq_pid_acq_offsets, set}}), S_OK) << ErrorText();
    // A plain number instead of an array is refused before anything is sent, so the list below has
    // a single "x0" command.
    EXPECT_EQ(Run(zq_std_acq_set_offsets, {{zq_pid_acq_offsets, Long(3)}}), E_INVALIDARG);
    EXPECT_EQ(board->Commands(), (Commands{"w0", "x0,5,10,15"}));
}

} // namespace
