// The Fourier filter's numbers: an in-place radix-2 FFT on split real and imaginary float
// arrays with tables that are built once per size, and the frequency weights (the "Traffic"
// filter and the apodisation windows).
#pragma once

#include <cstdint>
#include <vector>

namespace qor::treatment {

// Transform tables of one power-of-two size: the bit-reversal permutation and the twiddle
// factors of every pass, stored pass after pass so that each pass reads them in order.
class FourierTables {
public:
    // Builds the tables for n (a power of two, at least 2) unless they are already built for n.
    // False for a size that is no power of two or when memory runs out (the tables are then
    // empty and size() is 0).
    bool Prepare(std::int32_t n);
    std::int32_t size() const { return n_; }
    // How many times tables were built (a call with the current size reuses them).
    std::int32_t builds() const { return builds_; }

    // X[k] = sum_j x[j] exp(-2 pi i jk/n) (forward) or x[j] = 1/n sum_k X[k] exp(+2 pi i jk/n)
    // (inverse), in place. False (data unchanged) when the tables cannot be made for n.
    bool Transform(bool inverse, float* re, float* im, std::int32_t n);

private:
    std::int32_t n_ = 0, builds_ = 0;
    std::vector<std::int32_t> swaps_; // pairs (i, bitrev(i)) with i < bitrev(i)
    std::vector<float> wr_, wi_;      // twiddles of the passes with half-span 4, 8, ... n/2
};

// The apodisation modes of "FourMode"[0] and the filter modes of "FourMode"[1].
enum FourierApodisation : std::int32_t { kApodNone = 0, kApodLine = 1, kApodSqrt = 2, kApodCos = 3 };
enum FourierFilter : std::int32_t { kFilterNone = 0, kFilterTraffic = 1 };

// The "Traffic" weight G(o) = e^o / (e^(-2-2o) + e^(2o)).
double TrafficWeight(double o);

// The weight of frequency i (0 <= i < m) of the m kept frequencies for the two modes.
double FourierWeight(std::int32_t i, std::int32_t m, std::int32_t apodisation, std::int32_t filter);

// Weights the first min(count, n/2) frequencies of a spectrum of size n and writes the mirror
// places n - i (re the same, im negated) for i >= 1.
void ApplyFourierWeights(float* re, float* im, std::int32_t count, std::int32_t n, std::int32_t apodisation,
                         std::int32_t filter);

// The smallest power of two not below n (1 for n <= 1); 0 when it would pass 2^30.
std::int32_t NextPowerOfTwo(std::int64_t n);

} // namespace qor::treatment
