// QorSpikeRemover in a kernel: "Corrector.Spike" with its settings per detector.
#include <cmath>
#include <random>

#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Passed as the second argument of Correct where a test expects spikes to be looked for; the
// bad-pixel tests pass 0, and there only the listed pixels may change.
constexpr std::uint32_t kSingle = 0x800000;

class SpikeTest : public TreatmentTest {
protected:
    // The factory is in place before the modules start, and the corrector is fetched last because
    // it comes from the module just loaded. Its settings are stored later, by each test.
    void SetUp() override {
        TestFactories()["Sample.Detector"] = [] { return new sdk::PlainObject(); };
        RecordReports();
        StartTreatments({"QorSpikeRemover.so"});
        corrector = static_cast<IQorCorrector*>(Object("Corrector.Spike"));
    }
    IQorObject* Detector(const char* title) {
        IQorObject* o = nullptr;
        EXPECT_EQ(K().CreateObject("Sample.Detector", title, &o, nullptr, nullptr, title, nullptr, nullptr),
                  kOk);
        return o;
    }
    // The bad-pixel table of a detector as the options dialog stores it.
    void StoreTable(const std::string& detector, std::vector<std::uint32_t> rows) {
        std::uint32_t row[10] = {}, active[10] = {};
        for (std::size_t k = 0; k < rows.size(); ++k) {
            row[k] = rows[k];
            active[k] = 1;
        }
        K().WriteIni(corrector, ("BadPixelRow_" + detector).c_str(), row, PARAM_UINT32, 10, nullptr, nullptr);
        K().WriteIni(corrector, ("ActiveBadPixel_" + detector).c_str(), active, PARAM_UINT32, 10, nullptr,
                     nullptr);
    }
    // The kernel hands out a pointer without a length, so `count` must not exceed what the
    // corrector published. The values are copied, and a null pointer gives an empty vector.
    template <class T> std::vector<T> Param(const char* name, std::uint32_t type, std::size_t count) {
        T* p = nullptr;
        EXPECT_EQ(K().GetParam(corrector, name, &p, type, nullptr, nullptr, 0), kOk) << name;
        return p ? std::vector<T>(p, p + count) : std::vector<T>{};
    }
    IQorCorrector* corrector = nullptr;
};

// On a straight line the mean of two neighbours is the value between them, so a repaired pixel can
// be compared exactly.
std::vector<double> Ramp(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 10.0 * static_cast<double>(i);
    return v;
}

TEST_F(SpikeTest, DetectorChangeReloadsItsBadPixelTable) {
    StoreTable("CCD A", {3});
    StoreTable("CCD B", {6});
    IQorObject* a = Detector("CCD A");
    IQorObject* b = Detector("CCD B");
    // The first two numbers are the first and last index, both inclusive: 20 values end at 19. The
    // third is the binning, which must not be 0.
    std::uint32_t zone[4] = {0, 19, 1, 1};
    std::vector<double> v = Ramp(20);
    ASSERT_EQ(corrector->Correct(nullptr, 0, v.data(), 20, a, zone), kOk);
    std::vector<double> want = Ramp(20);
    want[3] = 30.0; // (20 + 40) / 2: a ramp stays a ramp
    EXPECT_EQ(v, want);
    v = Ramp(20);
    v[3] = 999; // a bad pixel of A is no bad pixel of B
    v[6] = 999;
    // The same corrector gets the other detector without a restart. Pixel 6 becomes (50 + 70) / 2
    // = 60, while 999 left at pixel 3 shows that A's table is no longer in use.
    ASSERT_EQ(corrector->Correct(nullptr, 0, v.data(), 20, b, zone), kOk);
    EXPECT_EQ(v[3], 999);
    EXPECT_EQ(v[6], 60);
    // What is published is the value found in the bad pixel, not the 60 that replaced it.
    EXPECT_EQ(Param<double>("BadPixelIntensity", PARAM_DOUBLE, 1)[0], 999);
    // the zone is kept for the painter
    std::uint32_t lim[4] = {};
    K().ReadIni(corrector, "DetectorLim", lim, PARAM_UINT32, 4, nullptr, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(lim, lim + 4), (std::vector<std::uint32_t>{0, 19, 1, 1}));
}

TEST_F(SpikeTest, SingleFilterRemovesSpikesAndPublishesThem) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> v(300);
    // The sine climbs at most 100 / 40 = 2.5 per pixel and the noise has a deviation of 1, so the
    // spikes of 4000 and 2500 stand far out and a tolerance of 10 suffices for the refilled
    // pixels.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 1000 + 100 * std::sin(static_cast<double>(i) / 40.0) + noise(rng);
    const std::vector<double> clean = v;
    v[77] += 4000;
    v[210] += 2500;
    IQorObject* det = Detector("CCD A");
    std::uint32_t zone[4] = {0, 299, 1, 1};
    ASSERT_EQ(corrector->Correct(nullptr, kSingle, v.data(), 300, det, zone), kOk);
    EXPECT_NEAR(v[77], clean[77], 10);
    EXPECT_NEAR(v[210], clean[210], 10);
    EXPECT_EQ(Param<std::uint32_t>("NbSpikes", PARAM_UINT32, 1)[0], 2u);
    const auto x = Param<std::uint32_t>("SpikesX", PARAM_UINT32, 2);
    EXPECT_EQ(x, (std::vector<std::uint32_t>{77, 210}));
    // The height is the one before removal. The sum is the same as the one that made the spike, so
    // exact equality holds.
    EXPECT_EQ(Param<double>("SpikesY", PARAM_DOUBLE, 1)[0], clean[77] + 4000);
    // the published values are never written to a file
    std::uint32_t stored = 12345;
    K().ReadIni(corrector, "NbSpikes", &stored, PARAM_UINT32, 1, nullptr, nullptr);
    EXPECT_EQ(stored, 12345u);
}

TEST_F(SpikeTest, StoredWidthZeroRemovesNoSpike) {
    std::uint32_t zero = 0;
    // Written before the first Correct call. A stored 0 has to count as a setting, not as a
    // missing one that falls back to a default.
    K().WriteIni(corrector, "SpikeWidth", &zero, PARAM_UINT32, 1, nullptr, nullptr);
    std::vector<double> v = Ramp(100);
    v[50] = 1e6;
    const std::vector<double> before = v;
    std::uint32_t zone[4] = {0, 99, 1, 1};
    corrector->Correct(nullptr, kSingle, v.data(), 100, Detector("CCD A"), zone);
    EXPECT_EQ(v, before);
    EXPECT_EQ(Param<std::uint32_t>("NbSpikes", PARAM_UINT32, 1)[0], 0u);
}

TEST_F(SpikeTest, ZeroBinningIsReportedOnceAndTheSpectrumKept) {
    StoreTable("CCD A", {3});
    IQorObject* det = Detector("CCD A");
    std::uint32_t zone[4] = {0, 19, 0, 1};
    for (int k = 0; k < 5; ++k) {
        // The spectrum is built anew in each round, so 999 at the listed pixel 3 proves that this
        // very call repaired nothing, although it returned kOk.
        std::vector<double> v = Ramp(20);
        v[3] = 999;
        ASSERT_EQ(corrector->Correct(nullptr, 0, v.data(), 20, det, zone), kOk);
        EXPECT_EQ(v[3], 999);
    }
    // Five failing calls leave one report. The assertion ends the test before [0] could be read
    // from an empty list.
    ASSERT_EQ(Reported().size(), 1u);
    EXPECT_NE(Reported()[0].find("Spike Corrector error: PreTreatData"), std::string::npos) << Reported()[0];
}

TEST_F(SpikeTest, CommanderMenuItemReloadsTheSettings) {
    auto* c = static_cast<IQorCommander*>(Object("Commander.Spike"));
    EXPECT_EQ(c->OnCommand(1, nullptr), kOk);
    EXPECT_EQ(c->Exec("x", 0, 0, 0), kNotImpl);
    IQorObject* o = nullptr;
    // One letter more than the registered name must fail: names are matched whole, not by their
    // beginning.
    EXPECT_LT(K().CreateObject("Corrector.Spikes", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    const char* value = nullptr;
    EXPECT_EQ(K().GetRegistration("AcqCorrector", &value, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              kOk);
    EXPECT_STREQ(value, "Corrector.Spike");
}

} // namespace
} // namespace qor::test
