// The read-out of the second-generation controller against numpy: big-endian points of 2 and 4
// bytes, extra points per row, the column order of chip type 2, the row flip of read-out
// location 3 by point size, and a multi-acquisition of three read in one transfer and handed
// out by three result requests.
#include "q57_support.h"
#include "readout_check.h"

using namespace ccdctl;
using namespace zqhw;

namespace {

// Areas are defined over the link, a result request makes the controller read a frame from the
// simulator, and the delivered data objects are compared with the same raw bytes decoded by an
// independent layout. Define and Result are the steps the tests share, and the areas have to be in
// place before a result is asked for, since they shape the data objects. The manual clock is
// scoped ahead of the rigs in each test, so it is still there when a rig is torn down.
void Define(Q57Rig& rig, const std::vector<AreaDef>& areas) {
    DefineAreas(*rig.link, areas);
}

// The variant holds its own reference to the results object during the command. The HRESULT is
// passed back unjudged, because some tests expect a failure.
HRESULT Result(Q57Rig& rig, IZQResultsProvider* results) {
    CComVariant r(static_cast<IDispatch*>(results));
    return rig.link->Run(zq_std_detector_get_result, List({{zq_pid_detector_result, r}}));
}

TEST(Q57Readout, FramesMatchNumpy) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    struct Case {
        const char* what;
        std::string firmware;
        long bpp;
        long extra;
        std::vector<AreaDef> areas;
        // Leading values of the CCD load file, padded with zeros to 20 before writing. An empty
        // list leaves the file unread.
        std::vector<long> ccdload;
        std::vector<std::pair<long, long>> shape;
        bool flip;
        long chipType;
        // Raw value forced into the first point of the first frame; 0 leaves the pattern in place
        // and drops the check. 0x1234 has to arrive as 4660, while swapped bytes would give 13330.
        uint32_t firstRaw;
        int32_t firstValue;
    } cases[] = {
        {"2-byte points", "2.9", 2, 0, {{1, 1, 1024, 1, 1, 1}}, {}, {{1, 1024}}, false, 0, 0x1234, 4660},
        {"4-byte points", "2.9", 4, 0, {{1, 1, 1024, 1, 1, 1}}, {}, {{1, 1024}}, false, 0, 0x00010002, 65538},
        {"extra points",
         "2.9",
         2,
         2,
         {{1, 1, 8, 3, 1, 1}, {1, 4, 5, 2, 1, 1}},
         {},
         {{3, 8}, {2, 5}},
         false,
         0,
         0,
         0},
        {"chip type 2", "2.9", 2, 0, {{1, 1, 6, 1, 1, 1}}, {2, 6}, {{1, 6}}, false, 2, 0, 0},
        {"location 3, 4-byte points",
         "2.9",
         4,
         0,
         {{1, 1, 3, 2, 1, 1}, {1, 3, 5, 2, 1, 1}},
         {0, 8, 4, 0, 0, 0, 0, 5},
         {{2, 3}, {2, 5}},
         true,
         0,
         0,
         0},
        {"location 3 on firmware 1.9 stays",
         "1.9",
         2,
         0,
         {{1, 1, 4, 2, 1, 1}},
         {0, 4, 2, 0, 0, 0, 0, 5},
         {{2, 4}},
         false,
         0,
         0,
         0},
    };
    // Gathered over all cases and compared in one call after the loop, when the rigs that produced
    // the frames are gone.
    std::vector<ReadoutCheck> checks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q57Rig rig(c.firmware);
        rig.sim->bytesPerPoint = c.bpp;
        rig.sim->extraWords = c.extra;
        // Every frame needs its own values, so that a stale buffer shows. Chip type 2 gets small
        // running numbers, 0 to 5 and then 10 to 15, which make the column order readable. The
        // multiplier for 4-byte points fills the upper half as well: point 0 of frame 0 is 3 *
        // 65599 = 0x000300BD.
        rig.sim->pixel = [&](long frame, size_t k) -> uint32_t {
            if (frame == 0 && k == 0 && c.firstRaw) return c.firstRaw;
            if (c.chipType) return static_cast<uint32_t>(k + 10 * frame);
            const uint32_t v = static_cast<uint32_t>(k * 7919 + frame * 104729 + 3);
            return c.bpp == 4 ? v * 65599u : v & 0xFFFF;
        };
        if (!c.ccdload.empty()) {
            std::vector<long> v = c.ccdload;
            v.resize(20, 0);
            rig.folder.WriteCcdLoad(v);
            ASSERT_EQ(rig.ctrl->ReadCCDLoadFile(), S_OK);
        }
        ASSERT_EQ(rig.link->Run(zq_std_detector_select_adc, List({{zq_pid_detector_adc, CComVariant(0L)}})),
                  S_OK);
        Define(rig, c.areas);
        ReadoutLayout layout;
        layout.dtype = c.bpp == 2 ? ">u2" : ">i4"; // 32-bit elements hold the bit pattern
        layout.extra = c.extra;
        layout.areas = c.shape;
        layout.flip = c.flip;
        layout.chipType = c.chipType;
        // The 6 repeats the second value of that case's load file; the two must be changed
        // together.
        layout.chipCount = c.chipType ? 6 : 0;
        std::vector<int32_t> previous;
        for (int frame = 0; frame < 2; ++frame) {
            auto results = NewResults();
            ASSERT_EQ(rig.link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}})),
                      S_OK);
            ASSERT_EQ(Result(rig, results), S_OK) << ErrorText();
            auto names = DataNames(results);
            ASSERT_EQ(names.size(), c.areas.size());
            EXPECT_EQ(names[0], "0001:AREA1:1");
            std::vector<std::vector<long long>> got;
            for (auto& n : names)
                got.push_back(Wide(DataOf(results, n)));
            // The newest raw frame is paired with the values just delivered, so this has to come
            // before the next start.
            checks.push_back({std::string(c.what) + " frame " + std::to_string(frame),
                              {rig.sim->Frames().back(), layout},
                              got});
            auto first = DataOf(results, names[0]);
            // Compared with a constant, so this check does not lean on numpy.
            if (frame == 0 && c.firstRaw) {
                EXPECT_EQ(first.at(0), c.firstValue);
            }
            if (frame == 1) {
                EXPECT_NE(first, previous);
            }
            previous = first;
        }
    }
    ExpectNumpyReadouts(checks);
}

// Each acquisition has 16 + 8 points, so the three make 72 points of 4 bytes, 288 bytes in one
// frame. The requests after the first have to be served from what that transfer brought.
TEST(Q57Readout, AMultiAcquisitionIsReadOnceAndHandedOutThreeTimes) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    rig.sim->bytesPerPoint = 4;
    ASSERT_EQ(
        rig.link->Run(zq_std_detector_set_multiacq_count, List({{zq_pid_parameter_value, CComVariant(3L)}})),
        S_OK);
    Define(rig, {{1, 1, 16, 1, 1, 1}, {1, 2, 8, 1, 1, 1}});
    ASSERT_EQ(rig.link->Run(zq_std_detector_start, List({{zq_pid_shutter_flag, CComVariant(true)}})), S_OK);
    // Six vectors in the order acquisition, then area: got[2] is AREA1 of the second acquisition.
    // The numpy result is compared in the same order.
    std::vector<std::vector<long long>> got;
    for (long i = 1; i <= 3; ++i) {
        auto results = NewResults();
        ASSERT_EQ(Result(rig, results), S_OK) << ErrorText();
        auto names = DataNames(results);
        EXPECT_EQ(names, (std::vector<std::string>{"0001:AREA1:" + std::to_string(i),
                                                   "0002:AREA2:" + std::to_string(i)}));
        for (auto& n : names)
            got.push_back(Wide(DataOf(results, n)));
    }
    // One read-out line for three result requests shows that the later two did not go back to the
    // controller.
    EXPECT_EQ(rig.sim->LinesOf("Z315").size(), 1u);
    EXPECT_EQ(rig.sim->LinesOf("Z605"), (std::vector<std::string>{"Z605,0"}));
    EXPECT_EQ(rig.ctrl->SmartScan().active, 0);
    EXPECT_EQ(rig.ctrl->SmartScan().oneMoreRefVal, 1);
    // The reference value of the last acquisition is handed out next, without a request.
    rig.sim->ClearLines();
    auto out = NewList();
    ASSERT_EQ(rig.link->Run(zq_std_detector_ccd_read_ref_value, nullptr, out), S_OK);
    EXPECT_EQ(ParamLong(out, zq_pid_value_token), 102);
    EXPECT_TRUE(rig.sim->LinesOf("Z605").empty());
    ReadoutLayout layout;
    layout.dtype = ">i4";
    // Tells numpy to split the single raw frame into three runs of the two areas.
    layout.acquisitions = 3;
    layout.areas = {{1, 16}, {1, 8}};
    std::string why;
    auto want = NumpyReadouts({{rig.sim->Frames().at(0), layout}}, &why);
    // An empty answer means numpy could not do the comparison. Where CI is set, to whatever value,
    // that fails the test; elsewhere it is skipped with the reason.
    if (want.empty()) {
        if (std::getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(got, want.at(0));
}

TEST(Q57Readout, FaultsGiveFailuresOrOneReport) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    // Declared ahead of the rigs so that it records during their whole life. It also answers each
    // box with OK, so no dialog waits for a user.
    BoxRecorder boxes;
    {
        // A point size the read-out does not know: one report, a failure, nothing delivered.
        Q57Rig rig("2.9");
        rig.sim->bytesPerPoint = 3;
        Define(rig, {{1, 1, 64, 2, 1, 1}});
        auto results = NewResults();
        EXPECT_EQ(Result(rig, results), E_FAIL);
        EXPECT_EQ(boxes.Boxes(),
                  (std::vector<std::pair<std::string, std::string>>{{"Unsupported Data Type", "Error"}}));
        EXPECT_TRUE(DataNames(results).empty());
    }
    struct Case {
        const char* what;
        // Applied only after the rig has delivered one good frame, so the failure that follows
        // comes from the fault and not from the set-up.
        std::function<void(Q57Rig&)> fault;
    } cases[] = {
        {"short frame", [&](Q57Rig& r) { r.sim->shortFrameBytes = 5; }},
        {"refused", [](Q57Rig& r) { r.sim->SetConfirm("Z315", 'e'); }},
        {"dropped", [](Q57Rig& r) { r.link->Device().SetFault(qor::sim::Fault::kDrop); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Q57Rig rig("2.9", 46);
        Define(rig, {{1, 1, 32, 1, 1, 1}});
        auto good = NewResults();
        ASSERT_EQ(Result(rig, good), S_OK);
        c.fault(rig);
        auto results = NewResults();
        EXPECT_TRUE(FAILED(Result(rig, results)));
        // A failed read must not leave a partly filled results object behind.
        EXPECT_TRUE(DataNames(results).empty());
    }
    // Without a results object nothing is read.
    Q57Rig rig("2.9", 47);
    Define(rig, {{1, 1, 8, 1, 1, 1}});
    rig.sim->ClearLines();
    EXPECT_EQ(rig.link->Run(zq_std_detector_get_result, nullptr), S_OK);
}

// A one-area frame is planted in the scan state as the dark result, then the areas are redefined.
// The count of names tells which frame was handed out: one for the dark frame, two for a new one.
TEST(Q57Readout, ADarkFrameHeldForTheScanIsHandedOutInsteadOfTheFrame) {
    qor::os::ManualClock clock;
    qor::os::ScopedClock scoped{clock};
    Q57Rig rig("2.9");
    Define(rig, {{1, 1, 16, 1, 1, 1}});
    auto dark = NewResults();
    ASSERT_EQ(Result(rig, dark), S_OK);
    const auto darkNames = DataNames(dark);
    ASSERT_FALSE(darkNames.empty());
    // A reference into the controller, so the test both plants the state and sees what the request
    // changes in it.
    CZQSmartScanState& s = rig.ctrl->SmartScan();
    CComPtr<IZQResultsObject> held;
    dark->QueryInterface(IZQResultsObject::uuid, reinterpret_cast<void**>(&held));
    ASSERT_TRUE(held);
    s.active = 1;
    s.doingDark = 1;
    // Detach passes the reference gained by QueryInterface to the scan state without releasing it;
    // ReleaseDarkResults at the end gives it back.
    s.darkResults = held.Detach();
    // The frame read now would hold two areas: the dark one holds one.
    Define(rig, {{1, 1, 16, 1, 1, 1}, {1, 2, 8, 1, 1, 1}});
    auto results = NewResults();
    ASSERT_EQ(Result(rig, results), S_OK) << ErrorText();
    EXPECT_EQ(DataNames(results), darkNames);
    // Handing out the dark frame clears the flag, so the request itself ends the dark step.
    EXPECT_EQ(s.doingDark, 0);
    s.active = 0;
    s.ReleaseDarkResults();
}

} // namespace
