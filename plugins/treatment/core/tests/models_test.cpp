/*
 * Checks the fitting of spectra as weighted sums of model spectra, and the finding of such models
 * in an image. ModelSet is prepared once with the models, stored one after another, and with the
 * choice whether negative weights are allowed; Score then fits one spectrum at a time and gives a
 * weight per model and one measure of the misfit. Results are compared with scipy's solvers or
 * with spectra mixed from known weights. CreateModels goes the other way and must recover the
 * bands from which an image was mixed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "python_reference.h"
#include "qor/treatment/models.h"

using namespace qor::treatment;
using qor::treatment::test::HavePython;
using qor::treatment::test::RunReference;

namespace {

// H band-shaped models over n points, each a Gaussian at its own place on a small slope.
std::vector<float> Bands(int h, int n) {
    std::vector<float> m(static_cast<std::size_t>(h) * n);
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < n; ++k) {
            // With h = 3 and n = 48 the centres are 8, 24 and 40 and the width is 9.6, so
            // neighbours overlap and their weights have to be solved for together.
            const double c = (j + 0.5) * n / h, w = 0.6 * n / h;
            m[static_cast<std::size_t>(j) * n + k] =
                static_cast<float>(std::exp(-std::pow((k - c) / w, 2)) + 0.01 * (j + 1) * k / n);
        }
    return m;
}

} // namespace

TEST(Models, ScoresAgainstScipyNnlsAndLstsq) {
    if (!HavePython("scipy")) GTEST_SKIP() << "no scipy";
    const int n = 48;
    std::mt19937 rng(3);
    // Some weights are drawn below 0, so the fit without negative weights has to hold models at 0
    // and differs from plain least squares.
    std::uniform_real_distribution<float> coef(-0.5f, 3.0f), noise(-0.05f, 0.05f);
    struct Case {
        int h;
        bool allowNegative;
        std::vector<float> models;
        std::vector<std::vector<float>> spectra;
    };
    std::vector<Case> cases;
    std::ostringstream in;
    in.precision(9);
    for (int h : {3, 6, 10, 14}) {
        // Both kinds of fit get the same models and spectra; only the flag changes before the case
        // is copied into the list.
        Case c{h, false, Bands(h, n), {}};
        for (int s = 0; s < 6; ++s) {
            std::vector<float> y(n, 0.0f);
            for (int j = 0; j < h; ++j) {
                const float k = coef(rng);
                for (int i = 0; i < n; ++i)
                    y[i] += k * c.models[static_cast<std::size_t>(j) * n + i];
            }
            for (auto& v : y)
                v += noise(rng);
            c.spectra.push_back(y);
        }
        for (bool allowNegative : {false, true}) {
            // Fits with free signs are compared up to 10 models only. That leaves four nnls and
            // three lstsq cases.
            if (allowNegative && h > 10) continue;
            c.allowNegative = allowNegative;
            cases.push_back(c);
            in << "case " << h << (allowNegative ? " lstsq\n" : " nnls\n");
            for (int j = 0; j < h; ++j) {
                for (int i = 0; i < n; ++i)
                    in << c.models[static_cast<std::size_t>(j) * n + i] << ' ';
                in << '\n';
            }
            for (const auto& y : c.spectra) {
                for (float v : y)
                    in << v << ' ';
                in << '\n';
            }
        }
    }
    // For each spectrum the script prints h weights and then the residual. Six spectra per case
    // make 6 * (4 + 7 + 11 + 15) + 6 * (4 + 7 + 11) = 354 numbers.
    const std::vector<double> ref = RunReference("scores", in.str());
    std::size_t at = 0;
    for (const Case& c : cases) {
        const int h = c.h;
        ModelSet set;
        ASSERT_TRUE(set.Prepare(c.models.data(), h, n, c.allowNegative));
        // Free signs count as exhaustive at any number of models; otherwise kExhaustiveModels is
        // the limit, and the cases above it must reach scipy's answer by the other path.
        EXPECT_EQ(set.exhaustive(), c.allowNegative || h <= kExhaustiveModels);
        for (std::size_t s = 0; s < c.spectra.size(); ++s) {
            ASSERT_LE(at + h + 1, ref.size());
            std::vector<double> scores(static_cast<std::size_t>(h));
            // A sum of squares cannot be -1, so a residual that is not written shows up.
            double r = -1;
            set.Score(c.spectra[s].data(), false, scores.data(), &r);
            const double* want = ref.data() + at;
            // The tolerance is relative for large weights and absolute near 0, where a purely
            // relative one would demand exact zeros.
            for (int j = 0; j < h; ++j)
                EXPECT_NEAR(scores[j], want[j], 2e-3 * (1 + std::abs(want[j])))
                    << "H " << h << " spectrum " << s << " model " << j << " negative " << c.allowNegative;
            EXPECT_NEAR(r, want[h], 1e-4 * (1 + want[h])) << "H " << h << " spectrum " << s;
            at += static_cast<std::size_t>(h) + 1;
        }
    }
    EXPECT_EQ(at, ref.size());
}

TEST(Models, TwiceAModelScoresTwoWithNoResidual) {
    const int n = 40;
    for (int h : {3, 6, 10}) {
        const std::vector<float> m = Bands(h, n);
        ModelSet set;
        ASSERT_TRUE(set.Prepare(m.data(), h, n, false));
        for (int j = 0; j < h; ++j) {
            std::vector<float> y(m.begin() + j * n, m.begin() + (j + 1) * n);
            // Doubling a float is exact, so the spectrum is precisely twice the model and any
            // residual comes from the fit.
            for (auto& v : y)
                v *= 2;
            std::vector<double> s(static_cast<std::size_t>(h));
            double r = 1;
            set.Score(y.data(), false, s.data(), &r);
            for (int l = 0; l < h; ++l)
                EXPECT_NEAR(s[l], l == j ? 2.0 : 0.0, 1e-5) << "H " << h << " model " << j;
            EXPECT_NEAR(r, 0.0, 1e-9) << "H " << h;
        }
    }
}

TEST(Models, NothingAcceptedLeavesTheWholeSpectrumAsResidual) {
    const int n = 30, h = 3;
    const std::vector<float> m = Bands(h, n);
    std::vector<float> y(n);
    double yy = 0;
    for (int k = 0; k < n; ++k) {
        // The models are nowhere negative, so this spectrum points away from all of them and any
        // positive weight would enlarge the residual.
        y[k] = -m[k] - 0.5f * m[n + k];
        yy += double(y[k]) * y[k];
    }
    ModelSet set;
    ASSERT_TRUE(set.Prepare(m.data(), h, n, false));
    // Filled with 9 to show that Score writes zeros for rejected models instead of leaving their
    // places alone.
    std::vector<double> s(h, 9.0);
    double r = 0;
    set.Score(y.data(), false, s.data(), &r);
    EXPECT_EQ(s, std::vector<double>(h, 0.0));
    EXPECT_NEAR(r, yy, 1e-9 * yy);
    // with free signs the same spectrum is the negative combination, exactly
    ASSERT_TRUE(set.Prepare(m.data(), h, n, true));
    set.Score(y.data(), false, s.data(), &r);
    EXPECT_NEAR(s[0], -1.0, 1e-6);
    EXPECT_NEAR(s[1], -0.5, 1e-6);
    EXPECT_NEAR(s[2], 0.0, 1e-6);
    EXPECT_NEAR(r, 0.0, 1e-9);
}

TEST(Models, DependentModelsAreNotTakenTogether) {
    const int n = 20;
    std::vector<float> m = Bands(2, n);
    m.insert(m.end(), m.begin(), m.begin() + n); // model 2 = model 0
    std::vector<float> y(m.begin() + n, m.begin() + 2 * n);
    for (int k = 0; k < n; ++k)
        y[k] += 3 * m[k];
    for (bool allowNegative : {false, true}) {
        ModelSet set;
        ASSERT_TRUE(set.Prepare(m.data(), 3, n, allowNegative));
        std::vector<double> s(3);
        double r = -1;
        set.Score(y.data(), false, s.data(), &r);
        for (double v : s)
            EXPECT_TRUE(std::isfinite(v));
        if (!allowNegative) {
            // Models 0 and 2 are equal, so any split of the 3 between them fits alike and only
            // their sum is determined. The pair must not be accepted together, as its equations
            // have no single solution.
            EXPECT_NEAR(s[0] + s[2], 3.0, 1e-5);
            EXPECT_NEAR(s[1], 1.0, 1e-5);
            EXPECT_NEAR(r, 0.0, 1e-9);
        } else { // only the full set, which is singular: nothing accepted
            EXPECT_EQ(s, std::vector<double>(3, 0.0));
        }
    }
}

TEST(Models, RunCriterionCountsOnlyLongPositiveRuns) {
    const int n = 12;
    // A constant model makes the fitted weight the mean of the spectrum: 5 plus residuals that
    // cancel.
    std::vector<float> m(n, 1.0f);
    ModelSet set;
    ASSERT_TRUE(set.Prepare(m.data(), 1, n, false));
    struct Case {
        const char* what;
        std::vector<float> residual; // added to 5 x the model
        double criterion;
    };
    // The sum of squares would be 12 in all three cases, so only the order of the signs tells them
    // apart. The last case has positive runs of three, which are too short to count, and its run
    // of six is negative.
    const Case cases[] = {
        {"alternating", {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}, 0.0},
        {"a run of six above", {-1, -1, -1, 1, 1, 1, 1, 1, 1, -1, -1, -1}, 2.0},
        {"a run of six below", {1, 1, 1, -1, -1, -1, -1, -1, -1, 1, 1, 1}, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<float> y(n);
        for (int k = 0; k < n; ++k)
            y[k] = 5 + c.residual[k];
        double s = 0, r = -1;
        set.Score(y.data(), true, &s, &r);
        EXPECT_NEAR(s, 5.0, 1e-6) << c.what; // the residuals sum to 0
        EXPECT_NEAR(r, c.criterion, 1e-9) << c.what;
    }
}

TEST(Models, CreateFindsTheComponentsOfAnImage) {
    const int n = 60, h = 3, count = 120;
    const std::vector<float> pure = Bands(h, n);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> image;
    for (int s = 0; s < count; ++s) {
        // mostly one component with a little of the others, at varying intensity
        const int main = s % h;
        const float scale = 50 + 100 * u(rng);
        for (int k = 0; k < n; ++k) {
            float v = 0;
            for (int j = 0; j < h; ++j)
                v += (j == main ? 1.0f : 0.05f * u(rng)) * pure[static_cast<std::size_t>(j) * n + k];
            image.push_back(scale * v);
        }
    }
    // These are iterators into image, which must not grow while they are in use.
    const auto [lo, hi] = std::minmax_element(image.begin(), image.end());
    // The threshold lies a tenth of the way from the smallest to the largest value of the image.
    const auto models = CreateModels(image.data(), count, n, *lo + (*hi - *lo) * 0.1, h, false);
    ASSERT_EQ(models.size(), static_cast<std::size_t>(h));
    // Pearson correlation ignores height and offset, so a model may come back at any scale. It
    // needs curves that are not constant, or the division is by zero.
    auto correlation = [&](const std::vector<double>& a, const float* b) {
        double ma = 0, mb = 0;
        for (int k = 0; k < n; ++k) {
            ma += a[k] / n;
            mb += b[k] / n;
        }
        double sab = 0, saa = 0, sbb = 0;
        for (int k = 0; k < n; ++k) {
            sab += (a[k] - ma) * (b[k] - mb);
            saa += (a[k] - ma) * (a[k] - ma);
            sbb += (b[k] - mb) * (b[k] - mb);
        }
        return sab / std::sqrt(saa * sbb);
    };
    for (int j = 0; j < h; ++j) {
        // The models may come in any order, so each component takes its best match.
        double best = -1;
        for (const auto& model : models)
            best = std::max(best, correlation(model, pure.data() + static_cast<std::size_t>(j) * n));
        EXPECT_GT(best, 0.99) << "component " << j;
    }
    // a threshold at the maximum keeps nothing
    EXPECT_TRUE(CreateModels(image.data(), count, n, *hi, h, false).empty());
    // Asking for no models gives an empty result, even with the threshold at the minimum.
    EXPECT_TRUE(CreateModels(image.data(), count, n, *lo, 0, false).empty());
}
