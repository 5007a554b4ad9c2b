// "Painter.Spike" drawn by a spectrum area of the real display modules: marks in service mode
// only, and only at points the drawn spectrum has.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qor/sim/plugin_kernel.h"
#include "support/display_support.h"

namespace qor::test {
namespace {

using displaytest::EnsureApplication;

// Finds out whether the spike painter drew anything by counting the pixels of its mark colour in a
// painted spectrum area. Corrected() runs the corrector, which keeps the spikes it found in its
// "NbSpikes" and "SpikesX" parameters, so it has to run before the first picture. The test then
// changes the kernel's mode and the length of the spectrum and counts again.
class SpikePainterTest : public sim::PluginKernelTest {
protected:
    static void SetUpTestSuite() { EnsureApplication("treatment_spike_painter"); }
    SpikePainterTest() : sim::PluginKernelTest("qor-spike-painter", QOR_TEST_BIN_DIR) {
        Tree().AddModules(QOR_TEST_BIN_DIR, "Basic",
                          {"QorDataObject", "QorVisualization", "QorPainter", "QorPickers"});
        Tree().AddModules(QOR_TEST_BIN_DIR, "Treatment", {"QorSpikeRemover"});
        UseUi(&ui_);
        Start();
    }
    ~SpikePainterTest() override { StopKernel(); }

    IQorDataMatrix* Spectrum(const std::vector<double>& v) {
        IQorObject* o = nullptr;
        EXPECT_EQ(
            kOk, K().CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, "spectrum", nullptr, nullptr));
        auto* d = static_cast<IQorDataMatrix*>(o);
        const std::int32_t n = static_cast<std::int32_t>(v.size());
        // The matrix holds floats along one dimension, while the values are handed over as doubles
        // with their own type code.
        d->SetDimensions(1, &n, ELEM_FLOAT, -1);
        d->SetBlock(0, v.data(), n, 0, ELEM_DOUBLE);
        return d;
    }
    ui::Bitmap Paint(IQorDataMatrix* d) {
        return displaytest::FreshAreaPicture(displaytest::NewSpectrumArea(K(), d));
    }
    // Only exact matches count, so a blended or slightly different colour adds nothing.
    static int Count(const ui::Bitmap& b, os::COLORREF c) {
        int n = 0;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                n += b.pixel(x, y) == c;
        return n;
    }
    // A spectrum with a spike at 100, corrected by the module's corrector (filter "Single").
    std::vector<double> Corrected() {
        // The fixed seed repeats the same noise on each run.
        std::mt19937 rng(4);
        std::normal_distribution<double> noise(0, 2);
        std::vector<double> v(256);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = 100 + 50 * std::sin(static_cast<double>(i) / 30.0) + noise(rng);
        // The curve changes by at most 50 / 30, about 1.7, from point to point and the noise has a
        // deviation of 2, so a step of 400 is the one clear spike.
        v[100] += 400;
        IQorObject* c = nullptr;
        EXPECT_EQ(kOk, K().FindObject("Corrector.Spike", nullptr, &c, nullptr, nullptr));
        std::uint32_t one = 1;
        // The setting is written before Correct runs, so that it is in place when the spikes are
        // found.
        K().WriteIni(c, "ShowSpikes", &one, PARAM_UINT32, 1, nullptr, nullptr);
        std::uint32_t zone[4] = {0, 255, 1, 1};
        // The corrector works in the vector itself, which is then returned as the corrected
        // spectrum.
        static_cast<IQorCorrector*>(c)->Correct(nullptr, 0x800000, v.data(), 256, nullptr, zone);
        std::uint32_t* count = nullptr;
        std::uint32_t* x = nullptr;
        K().GetParam(c, "NbSpikes", &count, PARAM_UINT32, nullptr, nullptr, 0);
        K().GetParam(c, "SpikesX", &x, PARAM_UINT32, nullptr, nullptr, 0);
        // Exactly one spike at point 100 is the condition for the pictures: without it, a count of
        // zero would say nothing about the mode or the length.
        EXPECT_EQ(*count, 1u);
        EXPECT_EQ(x[0], 100u);
        return v;
    }

    displaytest::PaneUi ui_;
};

TEST_F(SpikePainterTest, MarksOnlyInServiceModeAndOnlyAtPointsTheSpectrumHas) {
    const std::vector<double> v = Corrected();
    IQorDataMatrix* d = Spectrum(v);
    // The spike is already stored at this time, so the missing marks are due to the mode.
    EXPECT_EQ(Count(Paint(d), 0x3F3FFF), 0); // not in service mode
    K().SetMode(MODE_SERVICE);
    const ui::Bitmap marked = Paint(d);
    EXPECT_GT(Count(marked, 0x3F3FFF), 20);
    displaytest::SavePicture(marked, "treatment_spike_painter.png");
    // a shorter spectrum has no point 100: nothing is drawn there
    IQorDataMatrix* shorter = Spectrum(std::vector<double>(v.begin(), v.begin() + 50));
    // Service mode is still on and the spike is still stored; the points of this spectrum run from
    // 0 to 49.
    EXPECT_EQ(Count(Paint(shorter), 0x3F3FFF), 0);
}

} // namespace
} // namespace qor::test
