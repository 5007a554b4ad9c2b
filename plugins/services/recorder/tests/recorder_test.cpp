// "Recorder.Dispather" between "Process.ControlAcc" and an active recorder: the instrument
// set-up, the default acquisition parameters, the position memory and the low-signal repeat.

#include "acq_fixture.h"

namespace qor::acqtest {
namespace {

class RecorderTest : public AcqTest {
protected:
    void SetUp() override {
        Start();
        dispatcher = static_cast<IQorRecorder*>(Find("Recorder.Dispather", "VX210"));
        ASSERT_NE(dispatcher, nullptr);
        active = Find("Recorder.Fixture");
        param = Param<std::uint32_t>(dispatcher, "Param", PARAM_UINT32);
        dparam = Param<double>(dispatcher, "DParam", PARAM_DOUBLE);
    }
    std::vector<std::uint32_t>& Phases() {
        return *Param<std::vector<std::uint32_t>>(active, "Phases", PARAM_UINT32 | PARAM_ARRAY);
    }
    IQorObject* Data(std::vector<float> values) {
        IQorObject* d = nullptr;
        EXPECT_EQ(kOk,
                  K().CreateObject("DataMatrix", "Low", &d, nullptr, nullptr, nullptr, nullptr, nullptr));
        const std::int32_t n = static_cast<std::int32_t>(values.size());
        auto* m = static_cast<IQorDataMatrix*>(d);
        m->SetDimensions(1, &n, ELEM_FLOAT, -1);
        m->SetBlock(0, values.data(), n, 0, ELEM_FLOAT);
        return d;
    }
    IQorRecorder* dispatcher = nullptr;
    IQorObject* active = nullptr;
    std::uint32_t* param = nullptr;
    double* dparam = nullptr;
};

TEST_F(RecorderTest, LowSignalIsAcquiredAgainUpToTheRepeatCount) {
    param[6] = 3;
    param[7] |= 1;
    dparam[2] = 1000;
    ASSERT_EQ(kOk, dispatcher->Prepare(3, nullptr, active, 0)); // interactive: messages on
    std::vector<float> values(100, 10.f);
    values[10] = values[20] = 5000; // two spikes do not make a signal
    IQorObject* low = Data(values);
    std::uint32_t status = 0;
    dispatcher->UpdateData(3, low, nullptr, nullptr, 0, &status);
    dispatcher->UpdateData(3, low, nullptr, nullptr, 0, &status);
    EXPECT_TRUE(Phases().empty()); // the first two are dropped
    EXPECT_TRUE(ui.boxes.empty());
    dispatcher->UpdateData(3, low, nullptr, nullptr, 0, &status);
    EXPECT_EQ(Phases(), (std::vector<std::uint32_t>{3}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Low signal intensity");
    // A third value above the threshold passes at once; other phases always pass.
    values[30] = 5000;
    dispatcher->UpdateData(3, Data(values), nullptr, nullptr, 0, &status);
    dispatcher->UpdateData(1, low, nullptr, nullptr, 0, &status);
    EXPECT_EQ(Phases(), (std::vector<std::uint32_t>{3, 3, 1}));
    // With a repeat count of 1 nothing is dropped.
    param[6] = 1;
    dispatcher->UpdateData(3, low, nullptr, nullptr, 0, &status);
    EXPECT_EQ(Phases().size(), 4u);
}

TEST_F(RecorderTest, ControlledRunSetsTheInstrumentUpAndUsesTheDefaults) {
    *Param<std::vector<std::string>>(dispatcher, "Device", PARAM_STRING | PARAM_ARRAY) = {"X"};
    *Param<std::vector<double>>(dispatcher, "Position", PARAM_DOUBLE | PARAM_ARRAY) = {25};
    dparam[0] = 0.5; // exposure
    param[0] = 2;    // accumulations
    dispatcher->Update(nullptr, nullptr,
                       nullptr); // changed parameters: the set-up starts from the first device
    ASSERT_EQ(kOk, dispatcher->Prepare(0, nullptr, active, 0));
    ASSERT_TRUE(Acquiring());
    ASSERT_TRUE(RunToEnd());
    IQorObject* stage = Find("Controller.FixtureStage");
    const auto& moves = *Param<std::vector<double>>(stage, "Moves", PARAM_DOUBLE | PARAM_ARRAY);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], 0); // X
    EXPECT_EQ(moves[1], 25);
    IQorObject* detector = Find("Detector.Fixture");
    EXPECT_EQ(*Param<std::vector<double>>(detector, "Exposures", PARAM_DOUBLE | PARAM_ARRAY),
              (std::vector<double>{0.5, 0.5}));
    std::vector<std::uint32_t> phases = Phases();
    std::erase(phases, 4u); // steps without data
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), 0u); // new data
    EXPECT_EQ(phases.back(), 3u);  // last data
    EXPECT_EQ(*Param<std::uint32_t>(active, "Starts", PARAM_UINT32), 1u);
    EXPECT_EQ(*Param<std::uint32_t>(active, "Stops", PARAM_UINT32), 1u);
}

TEST_F(RecorderTest, PositionMemoryRecordsMovesInsteadOfMakingThem) {
    std::uint32_t* memory = nullptr;
    ASSERT_EQ(kOk, K().GetParam(nullptr, "DispatherMemory", &memory, PARAM_UINT32, nullptr, nullptr, 0));
    *memory = 1;
    *Param<std::vector<std::string>>(dispatcher, "Device", PARAM_STRING | PARAM_ARRAY) = {"X"};
    *Param<std::vector<double>>(dispatcher, "Position", PARAM_DOUBLE | PARAM_ARRAY) = {25};
    dparam[0] = 0.1;
    param[0] = 1;
    ASSERT_EQ(kOk, dispatcher->Prepare(8, nullptr, active, 0)); // 8: set up from the first device
    ASSERT_TRUE(RunToEnd());
    IQorObject* stage = Find("Controller.FixtureStage");
    EXPECT_TRUE(Param<std::vector<double>>(stage, "Moves", PARAM_DOUBLE | PARAM_ARRAY)->empty());
    EXPECT_FALSE(Phases().empty()); // the run went on with the recorded position
}

TEST_F(RecorderTest, AbortIsForwardedOnlyToAnActiveRecorder) {
    // Without an active recorder nothing is supplied and nothing fails; the fixture's recorder
    // supplies no data object and says so.
    struct Case {
        IQorObject* recorder;
        HResult expected;
    };
    for (const Case& c : {Case{nullptr, kOk}, Case{active, kFail}}) {
        SCOPED_TRACE(c.recorder ? "active" : "none");
        ASSERT_EQ(kOk, dispatcher->Prepare(3, nullptr, c.recorder, 0)); // the run starts later
        IQorObject* data = nullptr;
        const std::int32_t indices[1] = {0}, sizes[1] = {1};
        const std::uint32_t flags[1] = {0};
        EXPECT_EQ(c.expected, dispatcher->Abort(&data, indices, sizes, flags, 1));
        EXPECT_EQ(data, nullptr);
    }
}

} // namespace
} // namespace qor::acqtest
