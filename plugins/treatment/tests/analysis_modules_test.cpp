// The built modules QorMapping, QorModel, QorFourier and QorMath loaded by a kernel from the
// program's plug-in tree, working together on a spectral image: the mapper's colour maps of
// two bands, "Score" maps of two models that follow the image's pattern, the model commander
// among the "Mapper" operators, and the projector fixture beside them.
#include <cmath>

#include "treatment_fixture.h"

namespace qor::test {
namespace {

constexpr int kSide = 10, kLength = 64;

// Band A at index 16, band B at index 44; the image holds A on its left half, B on its right half,
// each with an intensity growing along the rows.
std::vector<float> Band(int centre) {
    std::vector<float> v(kLength);
    for (int k = 0; k < kLength; ++k)
        v[k] = static_cast<float>(std::exp(-std::pow((k - centre) / 4.0, 2)));
    return v;
}

class AnalysisModulesTest : public TreatmentTest {
protected:
    void SetUp() override {
        StartTreatments({"QorMapping.so", "QorModel.so", "QorFourier.so", "QorMath.so", "QorPL.so",
                         std::string(QOR_TREATMENT_TEST_PLUGINS) + "/QorTreatmentFixture.so"});
        TestFactories()["Area.List"] = [] { return new ListArea(); };
    }
    void Idle(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            std::int32_t more = 0;
            K().OnIdle(&more, nullptr, 0, nullptr);
        }
    }
    IQorDataMatrix* Find(const char* instance, const char* title) {
        for (std::int32_t skip = 0;; ++skip) {
            IQorObject* o = nullptr;
            if (Failed(K().LookupObject("DataMatrix", instance, nullptr, &o, nullptr, &skip))) return nullptr;
            const char* t = nullptr;
            K().GetObjectInfo(o, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            if (t && std::string(t) == title) return static_cast<IQorDataMatrix*>(o);
        }
    }
};

TEST_F(AnalysisModulesTest, MapsAndScoresOfAnImage) {
    const std::vector<float> a = Band(16), b = Band(44);
    std::vector<std::vector<float>> spectra;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const std::vector<float>& band = c < kSide / 2 ? a : b;
            std::vector<float> v(kLength);
            for (int k = 0; k < kLength; ++k)
                v[k] = static_cast<float>((r + 1) * 10 * band[k]);
            spectra.push_back(v);
        }
    IQorDataMatrix* image = Map(kSide, kSide, spectra, 0, 1);
    K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    IQorObject* o = nullptr;
    ASSERT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr), kOk);
    auto* area = static_cast<ListArea*>(o);
    area->data = {image};
    K().AddView(nullptr, area);
    K().SetActiveArea(area);
    // the mapper of the module: Red on band A, Green on band B
    IQorObject* mapper = Object("Commander.Mapper");
    double* red = nullptr;
    double* green = nullptr;
    ASSERT_EQ(K().GetParam(mapper, "RedLimits", &red, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    ASSERT_EQ(K().GetParam(mapper, "GreenLimits", &green, PARAM_DOUBLE, nullptr, nullptr, 0), kOk);
    red[0] = 14, red[2] = 18, green[0] = 42, green[2] = 46;
    // two models taken from the image's spectra (children "Model" of the image)
    for (const auto* band : {&a, &b}) {
        IQorObject* m = nullptr;
        ASSERT_EQ(K().CreateObject("DataMatrix", "Model", &m, image, nullptr, band == &a ? "A" : "B", nullptr,
                                   nullptr),
                  kOk);
        const std::int32_t n = kLength;
        static_cast<IQorDataMatrix*>(m)->SetDimensions(1, &n, ELEM_FLOAT, -1);
        static_cast<IQorDataMatrix*>(m)->SetBlock(0, band->data(), n, 0, ELEM_FLOAT);
        const double lo = 0, hi = kLength - 1;
        static_cast<IQorDataMatrix*>(m)->SetAxisRange(0, &lo, &hi, 0, ELEM_DOUBLE);
    }
    Object("Commander.Model");
    // The PL projector, switched on, makes its maps beside them.
    std::uint32_t* active = nullptr;
    ASSERT_EQ(K().GetParam(Object("Projector.PL"), "Active", &active, PARAM_UINT32, nullptr, nullptr, 0),
              kOk);
    *active = 1;
    mapper->Update(nullptr, nullptr, nullptr);
    Idle(400);
    IQorDataMatrix* redMap = Find("Map", "Red");
    IQorDataMatrix* greenMap = Find("Map", "Green");
    IQorDataMatrix* scoreA = Find("Score", "A");
    IQorDataMatrix* scoreB = Find("Score", "B");
    ASSERT_NE(redMap, nullptr);
    ASSERT_NE(greenMap, nullptr);
    ASSERT_NE(scoreA, nullptr);
    ASSERT_NE(scoreB, nullptr);
    double sa = 0, sb = 0;
    for (int k = 0; k < kLength; ++k) {
        sa += a[k];
        sb += b[k];
    }
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const int s = r * kSide + c;
            const bool left = c < kSide / 2;
            float vr = 0, vg = 0, va = 0, vb = 0;
            redMap->GetValue(s, &vr, ELEM_FLOAT);
            greenMap->GetValue(s, &vg, ELEM_FLOAT);
            scoreA->GetValue(s, &va, ELEM_FLOAT);
            scoreB->GetValue(s, &vb, ELEM_FLOAT);
            EXPECT_EQ(vr > 1, left) << s;
            EXPECT_EQ(vg > 1, !left) << s;
            // models are scaled to sum 100: the score is the intensity x the band's sum / 100
            EXPECT_NEAR(va, left ? (r + 1) * 10 * sa / 100 : 0.0, 1e-3) << s;
            EXPECT_NEAR(vb, left ? 0.0 : (r + 1) * 10 * sb / 100, 1e-3) << s;
        }
    // the PL projector made its maps beside them
    EXPECT_NE(Find("PL", "Intensity"), nullptr);
    EXPECT_NE(Find("PL", "ExcPriority"), nullptr);
}

} // namespace
} // namespace qor::test
