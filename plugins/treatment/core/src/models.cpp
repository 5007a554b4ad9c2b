/*
 * Expresses a spectrum as a weighted sum of model spectra, and builds such models from a
 * collection of spectra. Prepare copies the models, forms the matrix of their dot products and,
 * for an exhaustive search, inverts the block of each subset ahead of time. Score then gets its
 * coefficients from the stored inverses or from Nnls, and Criterion measures the misfit. Prepare
 * has to succeed before Score can fit anything. CreateModels runs the two in turn to pick seed
 * spectra and then groups the spectra around them.
 */
#include "qor/treatment/models.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>

namespace qor::treatment {

// Gauss-Jordan elimination with row pivoting: the steps that turn a into the identity turn inv
// into the inverse. The d x d values are stored by rows and replaced in place, so {2, 1, 1, 2}
// becomes {2/3, -1/3, -1/3, 2/3}. A false return can leave a half reduced, so a caller that still
// needs the input must keep a copy.
bool InvertMatrix(double* a, std::int32_t d) {
    if (d < 1) return false;
    const auto n = static_cast<std::size_t>(d);
    double scale = 0;
    for (std::size_t i = 0; i < n * n; ++i)
        scale = std::max(scale, std::abs(a[i]));
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    std::vector<double> inv(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        inv[i * n + i] = 1;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r * n + c]) > std::abs(a[pivot * n + c])) pivot = r;
        // The limit is relative to the largest entry, so scaling the whole matrix does not change
        // the verdict: with entries up to 1000 a pivot must exceed 1e-9. Written as a negation,
        // the test also turns down a NaN pivot.
        if (!(std::abs(a[pivot * n + c]) > 1e-12 * scale)) return false;
        if (pivot != c)
            for (std::size_t k = 0; k < n; ++k) {
                std::swap(a[c * n + k], a[pivot * n + k]);
                std::swap(inv[c * n + k], inv[pivot * n + k]);
            }
        // Copied because the loop overwrites the pivot at k = c while later columns still have to
        // be divided by the old value. The same holds for f below.
        const double p = a[c * n + c];
        for (std::size_t k = 0; k < n; ++k) {
            a[c * n + k] /= p;
            inv[c * n + k] /= p;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r * n + c];
            if (f == 0) continue;
            for (std::size_t k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                inv[r * n + k] -= f * inv[c * n + k];
            }
        }
    }
    std::copy(inv.begin(), inv.end(), a);
    return true;
}

void ModelSet::Clear() {
    h_ = n_ = 0;
    m_.clear();
    gram_.clear();
    inverses_.clear();
    subsets_.clear();
    members_.clear();
}

// An earlier set is cleared first, so a false return leaves the object empty rather than with the
// old models.
bool ModelSet::Prepare(const float* models, std::int32_t h, std::int32_t n, bool allowNegative) {
    Clear();
    if (!models || h < 1 || n < 1 || (allowNegative && h > 31)) return false;
    try {
        const auto H = static_cast<std::size_t>(h), N = static_cast<std::size_t>(n);
        m_.assign(models, models + H * N);
        // Entry (a, b) is the dot product of models a and b. It equals entry (b, a), so half is
        // computed and mirrored.
        gram_.assign(H * H, 0.0);
        for (std::size_t a = 0; a < H; ++a)
            for (std::size_t b = a; b < H; ++b) {
                double s = 0;
                for (std::size_t k = 0; k < N; ++k)
                    s += m_[a * N + k] * m_[b * N + k];
                gram_[a * H + b] = gram_[b * H + a] = s;
            }
        // These members are set before exhaustive(), which takes no argument and so has to decide
        // from the object's state.
        allowNegative_ = allowNegative;
        h_ = h;
        n_ = n;
        if (!exhaustive()) return true;
        // One bit per model: h = 3 gives 7, with masks 1 to 7. Shifting a 32-bit value by 32 is
        // undefined, hence the separate case.
        const std::uint32_t all = (h >= 32) ? 0xFFFFFFFFu : ((1u << h) - 1u);
        std::vector<double> block;
        // Larger subsets come first. Score replaces its best just for a strictly smaller residual,
        // so a larger subset wins a tie against a smaller one.
        for (std::int32_t d = h; d >= 1; --d) {
            // With 32 models mask <= all holds for every value; the test for 0 then ends the loop
            // when the increment wraps.
            for (std::uint32_t mask = 1; mask <= all && mask != 0; ++mask) {
                if (std::popcount(mask) != d) continue;
                // The block holds the rows and columns of the chosen models: mask 5, models 0 and
                // 2, takes G00, G02, G20 and G22.
                block.assign(static_cast<std::size_t>(d) * d, 0.0);
                std::size_t r = 0;
                for (std::int32_t a = 0; a < h; ++a) {
                    if (!(mask & (1u << a))) continue;
                    std::size_t c = 0;
                    for (std::int32_t b = 0; b < h; ++b)
                        if (mask & (1u << b)) block[r * d + c++] = gram_[static_cast<std::size_t>(a) * H + b];
                    ++r;
                }
                // The offsets are the current sizes of both arrays, so they must be read before
                // this subset's members and inverse are appended. A singular block is stored too,
                // with ok false, and Score passes over it.
                Subset s{mask, d, inverses_.size(), members_.size(), InvertMatrix(block.data(), d)};
                for (std::int32_t a = 0; a < h; ++a)
                    if (mask & (1u << a)) members_.push_back(a);
                inverses_.insert(inverses_.end(), block.begin(), block.end());
                subsets_.push_back(s);
                if (mask == all) break;
            }
            // With signs free, leaving a model out cannot lower the sum of squares. If the full
            // block is singular, Score has no usable subset and falls back to zero coefficients.
            if (allowNegative) break; // only the full set
        }
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    return true;
}

// Misfit between y and the models weighted by t: the plain sum of squares, or with runCriterion a
// sum over long runs. There g counts up through positive deviations and down through negative
// ones, and a point adds its square once g exceeds 4. Six deviations of 1 in a row thus add 2,
// from the fifth and the sixth.
double ModelSet::Criterion(const float* y, const double* t, bool runCriterion) const {
    double r = 0;
    long g = 0;
    for (std::int32_t k = 0; k < n_; ++k) {
        double e = y[k];
        for (std::int32_t j = 0; j < h_; ++j)
            if (t[j] != 0) e -= t[j] * m_[static_cast<std::size_t>(j) * n_ + k];
        if (!runCriterion) {
            r += e * e;
            continue;
        }
        // A change of sign starts a new run; a deviation of exactly 0 neither ends a run nor
        // lengthens it.
        if (g * e < 0) g = 0;
        if (e > 0) ++g;
        if (e < 0) --g;
        if (g > 4) r += e * e;
    }
    return r;
}

// Models enter the passive set one at a time, the one with the largest gradient first. After each
// entry the least squares problem is solved over the set, and models whose coefficient would not
// be positive are dropped again. Both loops are capped at 3 h + 3 rounds, so the method ends even
// if rounding makes a model come and go. x must have room for h_ values.
void ModelSet::Nnls(const double* p, double* x) const {
    // Lawson-Hanson on the normal equations G x = p.
    const auto H = static_cast<std::size_t>(h_);
    std::vector<char> passive(H, 0), blocked(H, 0);
    std::vector<double> w(H), z(H), sub;
    std::fill(x, x + H, 0.0);
    const double tol = 1e-12 * std::max(1.0, *std::max_element(gram_.begin(), gram_.end()));
    // w = p - G x. A positive w[i] means that raising x[i] would lower the sum of squares, which
    // makes model i a candidate.
    auto gradient = [&] {
        for (std::size_t i = 0; i < H; ++i) {
            double s = p[i];
            for (std::size_t j = 0; j < H; ++j)
                s -= gram_[i * H + j] * x[j];
            w[i] = s;
        }
    };
    // z = G_PP^-1 p_P over the passive set; false when singular.
    auto solve = [&] {
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < H; ++i)
            if (passive[i]) idx.push_back(i);
        const auto d = static_cast<std::int32_t>(idx.size());
        sub.assign(idx.size() * idx.size(), 0.0);
        for (std::size_t a = 0; a < idx.size(); ++a)
            for (std::size_t b = 0; b < idx.size(); ++b)
                sub[a * idx.size() + b] = gram_[idx[a] * H + idx[b]];
        if (!InvertMatrix(sub.data(), d)) return false;
        std::fill(z.begin(), z.end(), 0.0);
        for (std::size_t a = 0; a < idx.size(); ++a) {
            double s = 0;
            for (std::size_t b = 0; b < idx.size(); ++b)
                s += sub[a * idx.size() + b] * p[idx[b]];
            z[idx[a]] = s;
        }
        return true;
    };
    gradient();
    for (int outer = 0; outer < 3 * h_ + 3; ++outer) {
        std::size_t best = H;
        for (std::size_t i = 0; i < H; ++i)
            if (!passive[i] && !blocked[i] && w[i] > tol && (best == H || w[i] > w[best])) best = i;
        if (best == H) break;
        passive[best] = 1;
        for (int inner = 0; inner < 3 * h_ + 3; ++inner) {
            if (!solve()) { // a dependent model: leave it out for good
                passive[best] = 0;
                blocked[best] = 1;
                break;
            }
            bool positive = true;
            for (std::size_t i = 0; i < H; ++i)
                if (passive[i] && z[i] <= 0) positive = false;
            if (positive) {
                std::copy(z.begin(), z.end(), x);
                break;
            }
            // Moves from x towards z just until the first coefficient reaches 0: x = 2 and z = -2
            // give alpha = 2 / 4 = 0.5, and x becomes 0.
            double alpha = 1;
            for (std::size_t i = 0; i < H; ++i)
                if (passive[i] && z[i] <= 0) alpha = std::min(alpha, x[i] / (x[i] - z[i]));
            for (std::size_t i = 0; i < H; ++i) {
                x[i] += alpha * (z[i] - x[i]);
                // Rounding can leave the coefficient that set alpha slightly off 0, hence the
                // small margin. The next inner round solves the smaller set.
                if (passive[i] && x[i] <= 1e-15) {
                    passive[i] = 0;
                    x[i] = 0;
                }
            }
        }
        gradient();
    }
    // A model blocked after a partial step can still hold a value, which must not reach the
    // result.
    for (std::size_t i = 0; i < H; ++i)
        if (!passive[i]) x[i] = 0;
}

// Either output may be null; scores otherwise needs room for h_ values. Without models or without
// y, scores is left as it was and the residual is 0.
void ModelSet::Score(const float* y, bool runCriterion, double* scores, double* residual) const {
    if (h_ == 0 || !y) {
        if (residual) *residual = 0;
        return;
    }
    const auto H = static_cast<std::size_t>(h_), N = static_cast<std::size_t>(n_);
    std::vector<double> pv(H), tv(H), bv(H);
    double *pbuf = pv.data(), *t = tv.data(), *best = bv.data();
    double yy = 0;
    for (std::size_t k = 0; k < N; ++k)
        yy += static_cast<double>(y[k]) * y[k];
    for (std::size_t j = 0; j < H; ++j) {
        const double* row = m_.data() + j * N;
        double s = 0;
        for (std::size_t k = 0; k < N; ++k)
            s += y[k] * row[k];
        pbuf[j] = s;
        best[j] = 0;
    }
    bool found = false;
    if (exhaustive()) {
        double bestR = std::numeric_limits<double>::infinity();
        for (const Subset& s : subsets_) {
            if (!s.ok) continue;
            const double* inv = inverses_.data() + s.offset;
            const std::int32_t* idx = members_.data() + s.members;
            const auto d = static_cast<std::size_t>(s.size);
            bool accept = true;
            std::fill(t, t + H, 0.0);
            for (std::size_t a = 0; a < d; ++a) {
                const double* row = inv + a * d;
                double v = 0;
                for (std::size_t b = 0; b < d; ++b)
                    v += row[b] * pbuf[idx[b]];
                t[idx[a]] = v;
                // The negated test rejects NaN along with negative coefficients, and the whole
                // subset goes with them.
                if (!allowNegative_ && !(v >= 0)) {
                    accept = false;
                    break;
                }
            }
            if (!accept) continue;
            double r;
            if (runCriterion) {
                r = Criterion(y, t, true);
            } else { // yy - 2 t.p + t.G t, with G_S t = p_S
                // Because G_S t = p_S, the last term equals t.p and the sum shrinks to yy - t.p:
                // 10 - 7 leaves 3 without a pass over the spectrum. The value just ranks subsets;
                // the reported residual is computed afresh below.
                r = yy;
                for (std::size_t j = 0; j < H; ++j)
                    r -= t[j] * pbuf[j];
            }
            if (!found || r < bestR) {
                found = true;
                bestR = r;
                std::copy(t, t + H, best);
            }
        }
    } else {
        // Nnls minimises the plain sum of squares, so runCriterion affects just the reported
        // residual on this path.
        Nnls(pbuf, best);
        found = true;
    }
    if (!found) std::fill(best, best + H, 0.0);
    if (scores) std::copy(best, best + H, scores);
    if (residual) *residual = Criterion(y, best, runCriterion);
}

// Returns one summed spectrum per requested model, or an empty list when the arguments are out of
// range, no vector is kept or Prepare fails. The rows are sums of normalised members, not means:
// {0.25, 0.75} and {0.5, 0.5} in one group give {0.75, 1.25}.
std::vector<std::vector<double>> CreateModels(const float* vectors, std::int64_t count, std::int32_t n,
                                              double threshold, std::int32_t models, bool allowNegative) {
    std::vector<std::vector<double>> out;
    if (!vectors || count < 1 || n < 1 || models < 1 || models > kExhaustiveModels) return out;
    const auto N = static_cast<std::size_t>(n);
    std::vector<float> kept;
    std::vector<double> sum(N, 0.0);
    std::size_t k = 0;
    for (std::int64_t v = 0; v < count; ++v) {
        const float* x = vectors + static_cast<std::size_t>(v) * N;
        bool above = false;
        double sigma = 0;
        for (std::size_t i = 0; i < N; ++i) {
            above = above || x[i] > threshold;
            sigma += x[i];
        }
        // A vector counts if at least one value exceeds the threshold. The test on sigma protects
        // the division that scales its sum to 1, so that shape and not intensity decides the
        // grouping.
        if (!above || sigma == 0) continue;
        for (std::size_t i = 0; i < N; ++i) {
            kept.push_back(static_cast<float>(x[i] / sigma));
            sum[i] += x[i] / sigma;
        }
        ++k;
    }
    if (k == 0) return out;
    std::vector<float> set(N);
    for (std::size_t i = 0; i < N; ++i)
        set[i] = static_cast<float>(sum[i] / static_cast<double>(k));
    // The seeds, each the kept vector least explained by the set before it.
    std::vector<std::size_t> seeds;
    // The first round scores against the mean of the kept vectors, later rounds against the seeds
    // found so far.
    for (std::int32_t j = 0; j < models; ++j) {
        ModelSet ms;
        if (!ms.Prepare(set.data(), static_cast<std::int32_t>(set.size() / N), n, allowNegative)) return {};
        std::size_t pick = 0;
        // Starts below any residual, so a vector is picked even when all of them are explained
        // perfectly.
        double worst = -1;
        std::vector<double> s(static_cast<std::size_t>(ms.models()));
        for (std::size_t v = 0; v < k; ++v) {
            double r = 0;
            ms.Score(kept.data() + v * N, true, s.data(), &r);
            if (r > worst) {
                worst = r;
                pick = v;
            }
        }
        seeds.push_back(pick);
        // The mean served just to find the first seed and must not stay among the models.
        if (j == 0) set.clear();
        set.insert(set.end(), kept.begin() + static_cast<std::ptrdiff_t>(pick * N),
                   kept.begin() + static_cast<std::ptrdiff_t>((pick + 1) * N));
    }
    // Grouping around the nearest seed.
    out.assign(seeds.size(), std::vector<double>(N, 0.0));
    std::vector<std::size_t> members(seeds.size(), 0);
    for (std::size_t v = 0; v < k; ++v) {
        const float* x = kept.data() + v * N;
        std::size_t nearest = 0;
        double dmin = std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s < seeds.size(); ++s) {
            const float* c = kept.data() + seeds[s] * N;
            double d = 0;
            for (std::size_t i = 0; i < N; ++i)
                d += (static_cast<double>(x[i]) - c[i]) * (static_cast<double>(x[i]) - c[i]);
            if (d < dmin) {
                dmin = d;
                nearest = s;
            }
        }
        for (std::size_t i = 0; i < N; ++i)
            out[nearest][i] += x[i];
        ++members[nearest];
    }
    // The same vector can be picked twice. The strict comparison above then gives all its members
    // to the first of the two seeds, and the second falls back to its own vector instead of zeros.
    for (std::size_t s = 0; s < seeds.size(); ++s)
        if (members[s] == 0)
            for (std::size_t i = 0; i < N; ++i)
                out[s][i] = kept[seeds[s] * N + i];
    return out;
}

} // namespace qor::treatment
