// Factor models: scoring one spectrum as a non-negative (or free) combination of H model
// spectra, and the automatic creation of models from the spectra of an image.
#pragma once

#include <cstdint>
#include <vector>

namespace qor::treatment {

// Up to this many models the best non-negative subset is found by trying every subset; with
// more, the non-negative least squares of Lawson and Hanson gives the same optimum (apart from
// ties) without the 2^H search and its storage.
inline constexpr std::int32_t kExhaustiveModels = 12;

// The models of one scoring run: H rows of n values, their Gram matrix and the inverses of the
// Gram matrices of every subset (enumeration order: size H down to 1, within a size the bit
// masks in ascending order). A subset whose Gram matrix is singular is never accepted.
class ModelSet {
public:
    // False when H or n is below 1, with allowNegative above 31 models, or when memory runs out
    // (the set is then empty).
    bool Prepare(const float* models, std::int32_t h, std::int32_t n, bool allowNegative);
    std::int32_t models() const { return h_; }
    std::int32_t length() const { return n_; }
    bool empty() const { return h_ == 0; }
    bool exhaustive() const { return allowNegative_ || h_ <= kExhaustiveModels; }
    const double* Row(std::int32_t j) const { return m_.data() + static_cast<std::size_t>(j) * n_; }

    // Scores y (n values): scores (H values) and the residual sum of squares of the chosen
    // solution, or with the run criterion the sum over the fifth and later points of runs of
    // positive residuals. Without an accepted subset the scores are 0 and the residual is that
    // of the zero solution (sum of y^2 with the plain criterion).
    void Score(const float* y, bool runCriterion, double* scores, double* residual) const;

private:
    struct Subset {
        std::uint32_t mask;
        std::int32_t size;
        std::size_t offset;  // into inverses_
        std::size_t members; // into members_: the models of the subset, ascending
        bool ok;
    };
    double Criterion(const float* y, const double* t, bool runCriterion) const;
    void Nnls(const double* p, double* x) const;
    void Clear(); // no models

    std::int32_t h_ = 0, n_ = 0;
    bool allowNegative_ = false;
    std::vector<double> m_, gram_, inverses_;
    std::vector<Subset> subsets_;
    std::vector<std::int32_t> members_;
};

// Inverts the d x d matrix a (row by row) in place by Gauss-Jordan elimination with partial
// pivoting; false when the matrix is singular (a pivot below 1e-12 of the largest entry).
bool InvertMatrix(double* a, std::int32_t d);

// The automatic models: from the vectors (count x n, row after row) with some value above
// threshold and a sum other than 0, each scaled to sum 1: seed 1 is the vector least explained
// by their mean, seed j + 1 the one least explained by seeds 1..j (run criterion); every vector
// then joins its nearest seed, and each group's sum (or the seed of an empty group) is a model.
// Empty when no vector qualifies or models < 1.
std::vector<std::vector<double>> CreateModels(const float* vectors, std::int64_t count, std::int32_t n,
                                              double threshold, std::int32_t models, bool allowNegative);

} // namespace qor::treatment
