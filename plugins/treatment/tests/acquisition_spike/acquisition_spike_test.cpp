// "Corrector.Spike" in a real spectrum acquisition: the acquisition engine's corrector dispatcher
// reaches it through its "AcqCorrector" registration (the fixture detector of the acquisition
// tests puts a spike on chosen frames).
#include "engine_test.h"
#include "qor/acquisition/core.h"

namespace qor::acqtest {
namespace {

class AcquisitionSpikeTest : public EngineTest {
protected:
    void SetUp() override {
        // The module is added before StartCommander, so that the corrector is there when the
        // commander starts.
        Tree().AddModules(QOR_TEST_BIN_DIR, "Treatment", {"QorSpikeRemover"});
        ASSERT_NO_FATAL_FAILURE(StartCommander());
        detector = Find("Detector.Fixture");
        Exposure(1.0, 1);
    }
    // Runs one acquisition to its end and fetches the result by name. The names count up, so the
    // first call expects Test_1 and the second Test_2.
    IQorObject* Acquire(const char* expectedName) {
        EXPECT_EQ(kOk, commander->OnCommand(2, nullptr));
        EXPECT_TRUE(RunToEnd());
        return Lookup("DataMatrix", expectedName);
    }
    void SpikeFilter(std::uint32_t bits) {
        std::uint32_t& mode = Param<std::uint32_t>(commander, "AcqMode", PARAM_UINT32)[1];
        // Clears both spike bits before setting the wanted ones and leaves the other mode bits
        // alone; 0 therefore means no filter.
        mode = (mode & ~(acq::ACQ_SPIKE_SINGLE | acq::ACQ_SPIKE_MULTI_ADD)) | bits;
    }
    IQorObject* detector = nullptr;
};

TEST_F(AcquisitionSpikeTest, SingleFilterRemovesTheSpikeAndNamesIt) {
    *Param<std::vector<std::uint32_t>>(detector, "Spikes", PARAM_UINT32 | PARAM_ARRAY) = {1};
    SpikeFilter(0); // "None": the spike stays
    IQorObject* plain = Acquire("Test_1");
    ASSERT_NE(plain, nullptr);
    // Shows that the spike is really in the data; without this the second half could pass with
    // nothing to remove. Index 299 counts from zero and belongs to position 300 in Expected.
    EXPECT_GT(Block(plain)[299], Expected(1.0, 300) + 10000);

    *Param<std::uint32_t>(detector, "Frames", PARAM_UINT32) = 0;
    // With the frame counter back at 0, this run meets the same spiked frame as the first.
    SpikeFilter(acq::ACQ_SPIKE_SINGLE);
    IQorObject* cleaned = Acquire("Test_2");
    ASSERT_NE(cleaned, nullptr);
    const std::vector<float> v = Block(cleaned);
    EXPECT_NEAR(v[299], Expected(1.0, 300), 0.02 * Expected(1.0, 300));
    IQorObject* corrector = Find("Corrector.Spike");
    const std::uint32_t count = *Param<std::uint32_t>(corrector, "NbSpikes", PARAM_UINT32);
    ASSERT_GE(count, 1u);
    const std::uint32_t* x = Param<std::uint32_t>(corrector, "SpikesX", PARAM_UINT32);
    bool named = false;
    // Looks through all recorded positions, since the filter may name other points as well.
    for (std::uint32_t k = 0; k < count; ++k)
        named |= x[k] == 299;
    EXPECT_TRUE(named);
}

} // namespace
} // namespace qor::acqtest
