/*
 * Solves small dense linear systems, fits polynomials with them, and maps and bins values for
 * reshaped data. A fit gathers the normal equations of its window, has them solved by elimination
 * and stores the coefficients together with the window's ends. Evaluation repeats the same
 * normalisation from those ends, so a fit has to come before the values asked of it. The block
 * mapping and the two binning functions keep no state between calls.
 */
#include "qor/services/resample.h"

#include <algorithm>
#include <cmath>

namespace qor::services {

void solveLinearSystem(double* M, double* g, double* a, int n) {
    if (n <= 0) return;
    const auto N = static_cast<std::size_t>(n);
    std::fill(a, a + N, 0.0);
    std::vector<char> dead(N, 0);
    for (std::size_t j = 0; j < N; ++j) {
        if (std::fabs(M[j * N + j]) <= 1e-20) {
            std::size_t k = j + 1;
            while (k < N && std::fabs(M[k * N + j]) < 1e-20)
                ++k;
            if (k >= N) {
                dead[j] = 1; // no usable pivot: this unknown stays 0
                continue;
            }
            // Columns left of j hold only eliminated or negligible entries in both rows, so the
            // exchange can begin at j.
            for (std::size_t c = j; c < N; ++c)
                std::swap(M[j * N + c], M[k * N + c]);
            std::swap(g[j], g[k]);
        }
        for (std::size_t k = j + 1; k < N; ++k) {
            // The factor is taken before the inner loop, which overwrites M[k][j] in its first
            // step.
            const double f = M[k * N + j] / M[j * N + j];
            for (std::size_t c = j; c < N; ++c)
                M[k * N + c] -= f * M[j * N + c];
            g[k] -= f * g[j];
        }
    }
    // Back substitution runs from the last row up, since each row needs the unknowns to its right.
    for (std::size_t r = N; r-- > 0;) {
        if (dead[r] || std::fabs(M[r * N + r]) <= 1e-20) {
            a[r] = 0.0;
            continue;
        }
        double s = g[r];
        for (std::size_t k = r + 1; k < N; ++k)
            s -= M[r * N + k] * a[k];
        a[r] = s / M[r * N + r];
    }
}

void PolynomialFit::fit(const double* x, const double* y, std::size_t points, int count) {
    count_ = std::clamp(count, 0, kMaxCoefficients);
    if (points == 0) return;
    // count_ keeps the requested number while only N coefficients are solved; the rest stay 0 from
    // the fill below. Five coefficients on two points give a line with a_[2] to a_[4] at 0.
    const int N = std::min<int>(count_, static_cast<int>(std::min<std::size_t>(points, kMaxCoefficients)));
    x0_ = x[0];
    x1_ = x[points - 1];
    if (x1_ == x0_) x1_ = x0_ + 1.0;
    std::fill(std::begin(a_), std::end(a_), 0.0);
    if (N <= 0) return;
    const auto n = static_cast<std::size_t>(N);
    std::vector<double> M(n * n, 0.0), g(n, 0.0), pw(2 * n);
    for (std::size_t j = 0; j < points; ++j) {
        const double u = (x[j] - x0_) / (x1_ - x0_);
        double p = 1.0;
        for (std::size_t e = 0; e < 2 * n; ++e) {
            pw[e] = p;
            p *= u;
        }
        // Entry (r, q) of the normal matrix is the sum of u^(r+q), so powers up to 2n - 2 are
        // read.
        for (std::size_t r = 0; r < n; ++r) {
            g[r] += y[j] * pw[r];
            for (std::size_t q = 0; q < n; ++q)
                M[r * n + q] += pw[r + q];
        }
    }
    solveLinearSystem(M.data(), g.data(), a_, N);
}

double PolynomialFit::operator()(double x) const {
    const double u = (x - x0_) / (x1_ - x0_);
    double s = 0.0;
    // Horner's scheme from the highest coefficient down; with no coefficients the result is 0.
    for (int i = count_ - 1; i >= 0; --i)
        s = s * u + a_[i];
    return s;
}

std::uint64_t extractSourceBlock(std::span<const std::uint32_t> targetSizes,
                                 std::span<const std::uint32_t> firstIndexes,
                                 std::span<const std::uint32_t> sourceSizes, std::uint64_t block) {
    const std::size_t m = targetSizes.size();
    if (m < 2) return 0;
    std::uint64_t source = 0, stride = 1, B = block;
    // Peels the target index of each dimension off the block number, fastest first, and rebuilds
    // the number with the source strides.
    for (std::size_t d = m - 1; d-- > 0;) {
        const std::uint32_t ts = std::max<std::uint32_t>(targetSizes[d], 1);
        const std::uint64_t r = B % ts;
        B /= ts;
        source += (firstIndexes[d] + r) * stride;
        stride *= sourceSizes[d];
    }
    return source;
}

void binSums(const float* src, std::size_t srcCount, std::size_t factor, float* out, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Summed in double, so that long bins lose less to rounding before the final cast.
        double s = 0.0;
        for (std::size_t i = 0; i < factor && pos < srcCount; ++i)
            s += src[pos++];
        out[k] = static_cast<float>(s);
    }
}

std::vector<double> binMeans(const std::vector<double>& src, std::size_t factor, std::size_t count) {
    std::vector<double> out(count, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        double s = 0.0;
        std::size_t n = 0;
        for (std::size_t i = k * factor; i < k * factor + factor && i < src.size(); ++i, ++n)
            s += src[i];
        out[k] = n ? s / static_cast<double>(n) : 0.0;
    }
    return out;
}

} // namespace qor::services
