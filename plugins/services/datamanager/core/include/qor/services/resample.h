// Numeric helpers of the data manager's Extract and Resize operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor::services {

// Gaussian elimination of the n x n system M a = g (row major, both modified; a cleared,
// then written). A pivot of magnitude at most 1e-20 is exchanged with the first later row
// whose entry reaches 1e-20; a column without such a row keeps its unknown at 0 (no
// division by a vanishing pivot ever reaches the result).
void solveLinearSystem(double* M, double* g, double* a, int n);

// Least-squares polynomial over a window, in the normalised abscissa u = (x - x0)/(x1 - x0).
class PolynomialFit {
public:
    static constexpr int kMaxCoefficients = 20;
    // Fits min(count, points) coefficients (count at most 20).
    void fit(const double* x, const double* y, std::size_t points, int count);
    double operator()(double x) const;
    int count() const { return count_; }
    const double* coefficients() const { return a_; }
    double x0() const { return x0_; }
    double x1() const { return x1_; }

private:
    int count_ = 0;
    double a_[kMaxCoefficients] = {};
    double x0_ = 0.0, x1_ = 1.0;
};

// Source block of target block B for an Extract: target sizes and first kept indexes of the
// dimensions but the last, and the source sizes. Blocks count with the second-to-last
// dimension fastest.
std::uint64_t extractSourceBlock(std::span<const std::uint32_t> targetSizes,
                                 std::span<const std::uint32_t> firstIndexes,
                                 std::span<const std::uint32_t> sourceSizes, std::uint64_t block);

// Sums of `factor` consecutive values into `out` (count values; near the end fewer are
// summed, 0 when none is left).
void binSums(const float* src, std::size_t srcCount, std::size_t factor, float* out, std::size_t count);
// Means of `factor` consecutive axis values (the axis of a binned dimension).
std::vector<double> binMeans(const std::vector<double>& src, std::size_t factor, std::size_t count);

} // namespace qor::services
