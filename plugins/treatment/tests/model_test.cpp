// QorModel's commander in a kernel: models from spectra, the "Score" and "Error" maps filled one
// spectrum per idle step, restarts, colours, the operator form and the automatic models.
#include <array>
#include <cmath>
#include <limits>

#include "model_commander.h"
#include "treatment_fixture.h"

namespace qor::test {
namespace {

// Spectra and models must have the same length to be scored, so everything built here uses this
// one. The bands at 6, 15 and 24 all fit into the channels 0 to 31.
constexpr int kSpectrumLength = 32;

// Component j: a Gaussian band at its own place.
std::vector<float> Component(int j) {
    std::vector<float> v(kSpectrumLength);
    // The band centre is 6 + 9j: component 1 peaks at k = 15 with exp(0) + 0.01 = 1.01. The offset
    // keeps every value above zero, also far from the band.
    for (int k = 0; k < kSpectrumLength; ++k)
        v[k] = static_cast<float>(std::exp(-std::pow((k - 6.0 - 9.0 * j) / 3.0, 2)) + 0.01);
    return v;
}

// The tests drive the commander directly instead of waiting for the idle cycle: Get or Create
// makes models, each Step scores one spectrum, and Maps and At read the results back. The
// commander works on the image that the active area shows, so changing the area's data changes
// what Step computes.
class ModelTest : public TreatmentTest {
protected:
    void SetUp() override {
        RecordReports();
        StartTreatments();
        // Building the linked class lets the tests set its fields and call Step themselves. The
        // factories must be in place before the objects are asked for by name.
        TestFactories()["Commander.ModelLinked"] = [] { return new model::ModelCommander(); };
        c_ = dynamic_cast<model::ModelCommander*>(Object("Commander.ModelLinked"));
        ASSERT_NE(c_, nullptr);
        TestFactories()["Area.List"] = [] { return new ListArea(); };
        IQorObject* o = nullptr;
        ASSERT_EQ(K().CreateObject("Area.List", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr),
                  kOk);
        area_ = static_cast<ListArea*>(o);
        K().AddView(nullptr, area_);
        ASSERT_EQ(K().SetActiveArea(area_), kOk);
    }
    // A 4 x 5 image whose spectrum s is a_s x component 0 + b_s x component 1 + c_s x component 2.
    IQorDataMatrix* Image(std::vector<std::array<float, 3>>* coefficients = nullptr) {
        std::vector<std::vector<float>> spectra;
        for (int s = 0; s < 20; ++s) {
            // For s = 5 the coefficients are 1, 1 and 35 % 3 = 2. The three patterns differ over
            // the image, so a score map that belongs to the wrong component does not pass.
            const std::array<float, 3> c = {static_cast<float>(s % 4), static_cast<float>(s / 4),
                                            static_cast<float>((s * 7) % 3)};
            if (coefficients) coefficients->push_back(c);
            std::vector<float> v(kSpectrumLength, 0.0f);
            for (int j = 0; j < 3; ++j) {
                const std::vector<float> m = Component(j);
                for (int k = 0; k < kSpectrumLength; ++k)
                    v[k] += c[j] * m[k];
            }
            spectra.push_back(v);
        }
        IQorDataMatrix* image = Map(4, 5, spectra);
        K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
        // This replaces what the area shows, so a second call to Image takes the first image out
        // of view.
        area_->data = {image};
        area_->active = 0;
        return image;
    }
    // A model taken from a spectrum (Get): the spectrum is the current object.
    void Get(const std::vector<float>& values, const char* title) {
        IQorDataMatrix* s = Spectrum(values);
        c_->name = title;
        // Get takes its spectrum from the current object and its title from `name`, so both must
        // be set before the call.
        K().SetActiveObject(s, 0);
        ASSERT_EQ(c_->Get(), kOk);
    }
    // Counts the steps that report work done; the final call, which returns false, is not counted.
    // The limit keeps a Step that never ends from hanging the test.
    int Finish() {
        int steps = 0;
        while (c_->Step() && steps < 10000)
            ++steps;
        return steps;
    }
    std::vector<IQorDataMatrix*> Maps(IQorObject* image, const char* title = nullptr) {
        std::vector<IQorDataMatrix*> out;
        // The lookup has no list to return, so a growing skip walks through the matches until it
        // fails. The error map is also of type "Score" and is told apart by its title alone;
        // without a title both kinds are returned.
        for (std::int32_t skip = 0;; ++skip) {
            IQorObject* m = nullptr;
            if (Failed(K().LookupObject("DataMatrix", "Score", nullptr, &m, nullptr, &skip))) break;
            const char* t = nullptr;
            K().GetObjectInfo(m, nullptr, nullptr, nullptr, nullptr, &t, nullptr, nullptr);
            if (!title || (t && std::string(t) == title)) out.push_back(static_cast<IQorDataMatrix*>(m));
        }
        (void)image;
        return out;
    }
    float At(IQorDataMatrix* m, std::int64_t i) {
        // If the read fails, -1 remains, a value that none of the tests expects of a map.
        float v = -1;
        m->GetValue(i, &v, ELEM_FLOAT);
        return v;
    }
    model::ModelCommander* c_ = nullptr;
    ListArea* area_ = nullptr;
};

TEST_F(ModelTest, ScoreMapsFollowThePattern) {
    std::vector<std::array<float, 3>> coefficients;
    IQorDataMatrix* image = Image(&coefficients);
    // Set before the first step, so that the maps made then include the one titled "Error".
    c_->options = model::kErrorMap;
    for (int j = 0; j < 3; ++j)
        Get(Component(j), ("C" + std::to_string(j)).c_str());
    EXPECT_EQ(c_->Models(image).size(), 3u);
    // one spectrum per step
    ASSERT_TRUE(c_->Step());
    const auto first = Maps(image, "C1");
    ASSERT_EQ(first.size(), 1u);
    // One step has already been taken above, so 19 more complete the 20 spectra of the 4 x 5
    // image.
    EXPECT_EQ(Finish(), 19);
    ASSERT_EQ(Maps(image).size(), 4u); // three scores and the error
    for (int j = 0; j < 3; ++j) {
        const auto m = Maps(image, ("C" + std::to_string(j)).c_str());
        ASSERT_EQ(m.size(), 1u);
        // models are scaled to sum 100: the score is the coefficient x (sum of the component) / 100
        double sum = 0;
        for (float v : Component(j))
            sum += v;
        // The sum of a component is about 5.64, so a coefficient of 2 gives a score of about 0.11.
        for (int s = 0; s < 20; ++s)
            EXPECT_NEAR(At(m[0], s), coefficients[s][j] * sum / 100, 1e-4) << j << " " << s;
    }
    const auto error = Maps(image, "Error");
    ASSERT_EQ(error.size(), 1u);
    // Each spectrum is an exact mixture of the three models, so nothing is left unexplained.
    for (int s = 0; s < 20; ++s)
        EXPECT_NEAR(At(error[0], s), 0.0f, 1e-5) << s;
    std::int32_t state = 0;
    K().GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    // Bit 0x20 of the state is the busy mark: clear once all spectra are done, set again by the
    // step that follows the new model below.
    EXPECT_EQ(state & 0x20, 0);

    // a new model restarts the maps at spectrum 0 and adds its map
    Get(Component(0), "Again");
    ASSERT_TRUE(c_->Step());
    EXPECT_EQ(Maps(image).size(), 5u);
    K().GetStatus(STATUS_STATE, &state, nullptr, nullptr);
    EXPECT_EQ(state & 0x20, 0x20) << "busy while computing";
    // Again 1 + 19 steps: the scores already computed are not kept when a model is added.
    EXPECT_EQ(Finish(), 19);
}

TEST_F(ModelTest, ColoursCycleAndTheSixthIsRedAgain) {
    IQorDataMatrix* image = Image();
    for (int j = 0; j < 6; ++j)
        Get(Component(j % 3), "M");
    const auto models = c_->Models(image);
    ASSERT_EQ(models.size(), 6u);
    // Red is the low byte, so 0x0000FF is red and 0xFF0000 blue. There are five colours, and model
    // 5 starts over with 5 % 5 = 0.
    const std::int32_t want[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF, 0x0000FF};
    for (int j = 0; j < 6; ++j) {
        std::int32_t colour = 0;
        static_cast<IQorDataMatrix*>(models[j])->GetDimensions(nullptr, nullptr, nullptr, 0, &colour);
        EXPECT_EQ(colour, want[j]) << j;
    }
}

TEST_F(ModelTest, OperatorFormScoresTheSpectrumUnderThePointer) {
    IQorDataMatrix* image = Image();
    (void)image;
    for (int j = 0; j < 3; ++j)
        Get(Component(j), "C");
    Finish();
    // twice the first normalised model
    std::vector<float> y = Component(0);
    double sum = 0;
    for (float v : y)
        sum += v;
    // Models sum to 100, so this spectrum sums to 200 and has to score 2 on the first model and 0
    // on the second.
    for (float& v : y)
        v = static_cast<float>(2 * v * 100 / sum);
    std::int32_t index = 0;
    // The operator form takes the position as a Word holding an address, so `index` has to stay
    // alive during the call.
    ASSERT_EQ(c_->ApplyTreatment(y.data(), kSpectrumLength, reinterpret_cast<Word>(&index), 0, 0, nullptr, 0),
              kOk);
    // A reference to the results the commander keeps, not a copy: r.score shows whatever the
    // latest call left there. The comparison at the end therefore needs its own copy in `before`.
    const auto& r = model::LastResults();
    ASSERT_EQ(r.score.size(), 3u);
    EXPECT_NEAR(r.score[0], 2.0, 1e-4);
    EXPECT_NEAR(r.score[1], 0.0, 1e-4);
    EXPECT_NEAR(r.share[0], 100.0, 1e-2);
    EXPECT_NEAR(r.last, 0.0, 1e-2);
    // a spectrum of another length is not scored
    const std::vector<double> before = r.score;
    std::vector<float> other(7, 1.0f);
    c_->ApplyTreatment(other.data(), 7, reinterpret_cast<Word>(&index), 0, 0, nullptr, 0);
    EXPECT_EQ(r.score, before);
}

TEST_F(ModelTest, SpectraWithValuesThatAreNotNumbersHaveNoScoreAndAreLeftOutOfNewModels) {
    std::vector<std::array<float, 3>> coefficients;
    IQorDataMatrix* image = Image(&coefficients);
    // One bad channel of 32 is enough to cost a spectrum its whole score. Spectrum 5 gets a NaN
    // and spectrum 7 an infinity, so both kinds are covered.
    std::vector<float> bad = Values(image, 5);
    bad[10] = std::nanf("");
    image->SetBlock(5, bad.data(), static_cast<std::int32_t>(bad.size()), 0, ELEM_FLOAT);
    bad = Values(image, 7);
    bad[0] = std::numeric_limits<float>::infinity();
    image->SetBlock(7, bad.data(), static_cast<std::int32_t>(bad.size()), 0, ELEM_FLOAT);
    c_->options = model::kErrorMap;
    for (int j = 0; j < 3; ++j)
        Get(Component(j), ("C" + std::to_string(j)).c_str());
    Finish();
    const auto m = Maps(image, "C1");
    ASSERT_EQ(m.size(), 1u);
    double sum = 0;
    for (float v : Component(1))
        sum += v;
    // The other 18 spectra must keep their exact scores; the bad ones may not shift or spoil their
    // neighbours.
    for (int s = 0; s < 20; ++s) {
        if (s == 5 || s == 7)
            EXPECT_TRUE(std::isnan(At(m[0], s))) << s;
        else
            EXPECT_NEAR(At(m[0], s), coefficients[s][1] * sum / 100, 1e-4) << s;
    }
    EXPECT_TRUE(std::isnan(At(Maps(image, "Error")[0], 5)));
    ASSERT_FALSE(Reported().empty());
    EXPECT_EQ(Reported().back(), "Models: 2 spectra hold values that are not numbers and have no score.");

    c_->name = "Auto";
    c_->factors = 2;
    c_->thr = 10;
    ASSERT_EQ(c_->Create(), kOk);
    EXPECT_EQ(Reported().back(), "Models: 2 spectra hold values that are not numbers and were left out.");
    // Models returns those taken with Get as well as the automatic ones, and none of them may hold
    // a value that is not a number.
    for (IQorObject* model : c_->Models(image))
        for (float v : Values(static_cast<IQorDataMatrix*>(model)))
            ASSERT_TRUE(std::isfinite(v));
}

TEST_F(ModelTest, CreateFindsTheComponentsAndRefusesAThresholdAtTheTop) {
    std::vector<std::vector<float>> spectra;
    // Each spectrum is a single component, s % 3, scaled by 10 + s: spectrum 4 is 14 times
    // component 1. Every component gets 20 spectra of different strength.
    for (int s = 0; s < 60; ++s) {
        std::vector<float> v(kSpectrumLength, 0.0f);
        const std::vector<float> m = Component(s % 3);
        for (int k = 0; k < kSpectrumLength; ++k)
            v[k] = (10.0f + static_cast<float>(s)) * m[k];
        spectra.push_back(v);
    }
    IQorDataMatrix* image = Map(6, 10, spectra);
    K().SetObjectInfo(image, nullptr, "SpIm", nullptr, nullptr, nullptr, nullptr);
    area_->data = {image};
    c_->name = "Auto";
    c_->factors = 2;
    // At 100 Create fails and must leave no model behind. The same image and settings succeed
    // below with 10, so the refusal comes from the threshold alone.
    c_->thr = 100;
    EXPECT_EQ(c_->Create(), kFail);
    EXPECT_TRUE(c_->Models(image).empty());
    c_->thr = 10;
    ASSERT_EQ(c_->Create(), kOk);
    const auto models = c_->Models(image);
    ASSERT_EQ(models.size(), 3u);
    const char* title = nullptr;
    K().GetObjectInfo(models[0], nullptr, nullptr, nullptr, nullptr, &title, nullptr, nullptr);
    // Automatic models are named after `name` with a number that starts at 1.
    EXPECT_STREQ(title, "Auto_1");
    for (int j = 0; j < 3; ++j) {
        const std::vector<float> c = Component(j);
        // The order in which Create returns the models is not fixed here, so each component is
        // compared with all of them and the best match counts.
        double best = 0;
        for (IQorObject* m : models) {
            const std::vector<float> v = Values(static_cast<IQorDataMatrix*>(m));
            double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
            for (int k = 0; k < kSpectrumLength; ++k) {
                ma += v[k] / kSpectrumLength;
                mb += c[k] / kSpectrumLength;
            }
            // This is the correlation coefficient, and it needs the finished means from the loop
            // above. It ignores scale and offset, so the scaling of the models does not matter,
            // only their shape.
            for (int k = 0; k < kSpectrumLength; ++k) {
                ab += (v[k] - ma) * (c[k] - mb);
                aa += (v[k] - ma) * (v[k] - ma);
                bb += (c[k] - mb) * (c[k] - mb);
            }
            best = std::max(best, ab / std::sqrt(aa * bb));
        }
        EXPECT_GT(best, 0.99) << j;
    }
}

TEST_F(ModelTest, AnotherImageTakesTheMapsAway) {
    IQorDataMatrix* first = Image();
    Get(Component(0), "C");
    Finish();
    ASSERT_EQ(Maps(first).size(), 1u);
    IQorDataMatrix* second = Image();
    (void)second;
    // The step is what makes the commander notice the other image; the idle cycles after it give
    // the kernel time to remove the old maps before they are counted.
    c_->Step();
    RunIdle(10);
    EXPECT_EQ(Maps(first).size(), 0u);
}

} // namespace
} // namespace qor::test
