// Counts that a recorder reports (windows, accumulations, outer sizes, its window count) are
// checked against what the engine holds before they index anything: a recorder that claims
// more windows than the detector has still gets one spectrum, and the run ends.

#include "engine_test.h"

namespace qor::acqtest {
namespace {

class PeerCountsTest : public EngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        Exposure(0.1, 1);
        recorder = Find("Recorder.Fixture");
        ASSERT_NE(recorder, nullptr);
    }
    std::vector<std::int32_t>& Claims(const char* name) {
        return *Param<std::vector<std::int32_t>>(recorder, name, PARAM_INT32 | PARAM_ARRAY);
    }
    // A controlled run driven by the recorder, as another module starts one.
    void RunControlled() {
        IQorObject* process = nullptr;
        ASSERT_EQ(kOk, K().CreateObject("Process.ControlAcc", nullptr, &process, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
        ASSERT_EQ(kOk, static_cast<IQorProcess*>(process)->Start(0, 0, recorder, 0, 0, 0));
        ASSERT_TRUE(Acquiring());
        ASSERT_TRUE(RunToEnd(3000));
    }
    IQorObject* recorder = nullptr;
};

TEST_F(PeerCountsTest, ClaimsBeyondTheEngineAreClampedAndTheRunEnds) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> sizes;   // accumulations, windows, outer sizes
        std::vector<std::int32_t> windows; // window count of the sizes, count out
        std::uint32_t frames;              // exposures of the run
    };
    const Case cases[] = {
        {"more windows than the detector has", {}, {100, 100}, 1},
        {"more windows in the sizes only", {}, {7}, 1},
        {"a window count out of range", {}, {1, 1000000}, 1},
        {"no windows", {}, {0, 0}, 1},
        {"negative windows", {}, {-3, -3}, 1},
        {"windows claimed at the start", {1, 64, 1, 1}, {}, 1},
        {"no accumulations", {0}, {}, 1},
        {"negative accumulations", {-5}, {}, 1},
        {"huge outer sizes", {1, 1, 0x7FFFFFFF, 0x7FFFFFFF}, {}, 1},
    };
    IQorObject* detector = Find("Detector.Fixture");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Claims("ClaimSizes") = c.sizes;
        Claims("ClaimWindows") = c.windows;
        *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) = 0;
        const auto phases = Param<std::vector<std::uint32_t>>(recorder, "Phases", PARAM_UINT32 | PARAM_ARRAY);
        phases->clear();
        ASSERT_NO_FATAL_FAILURE(RunControlled());
        EXPECT_EQ(*Param<std::uint32_t>(detector, "Frames", PARAM_UINT32), c.frames);
        // The data of the one detector window: the whole spectrum, nothing from past the list.
        ASSERT_FALSE(phases->empty());
        EXPECT_EQ(phases->back(), 3u);
        IQorObject* data = Lookup("DataMatrix", "Test_1");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Dims(data), (std::vector<std::int32_t>{1024}));
        EXPECT_NEAR(Block(data)[511], Expected(0.1, 512), 0.01);
        K().DestroyObject(data);
    }
}

} // namespace
} // namespace qor::acqtest
