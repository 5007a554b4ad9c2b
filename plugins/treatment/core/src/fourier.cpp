/*
 * Transforms split real and imaginary arrays in place with a power-of-two FFT and weights the
 * frequencies of a spectrum. Prepare builds the swap pairs and twiddles for one size and keeps
 * them until another size is asked for; Transform calls it itself, reorders the data and then runs
 * the passes. Because a Transform call can rebuild the shared tables, one object must not be used
 * by two threads at once. The weighting is separate and works on a spectrum that has already been
 * transformed forward.
 */
#include "qor/treatment/fourier.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace qor::treatment {

std::int32_t NextPowerOfTwo(std::int64_t n) {
    // The 64-bit p can pass the limit without overflow before it is tested: n = 5 runs 1, 2, 4, 8,
    // and n = 2^30 still returns itself.
    std::int64_t p = 1;
    while (p < n) {
        p <<= 1;
        if (p > (std::int64_t{1} << 30)) return 0;
    }
    return static_cast<std::int32_t>(p);
}

bool FourierTables::Prepare(std::int32_t n) {
    if (n == n_ && n_ != 0) return true;
    if (n < 2 || (n & (n - 1)) != 0) return false;
    // Cleared before the build, so a failed allocation leaves size 0 and the next call cannot take
    // the tables for finished ones.
    n_ = 0;
    try {
        std::vector<std::int32_t> swaps;
        std::vector<float> wr, wi;
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            // Storing a pair only for i < r makes each swap happen once; a second swap would undo
            // it. For n = 8 the pairs are (1, 4) and (3, 6), while 0, 2, 5 and 7 stay in place.
            if (i < r) {
                swaps.push_back(i);
                swaps.push_back(r);
            }
        }
        // The spans 1 and 2 need no table, as their factors are only 1 and -i or +i. For n = 16
        // the table holds 4 entries for h = 4, then 8 for h = 8, and Passes steps its offset in
        // the same order.
        for (std::int32_t h = 4; h < n; h <<= 1)
            for (std::int32_t k = 0; k < h; ++k) {
                const double a = -std::numbers::pi * k / h;
                wr.push_back(static_cast<float>(std::cos(a)));
                wi.push_back(static_cast<float>(std::sin(a)));
            }
        swaps_ = std::move(swaps);
        wr_ = std::move(wr);
        wi_ = std::move(wi);
    } catch (const std::bad_alloc&) {
        swaps_ = {};
        wr_ = {};
        wi_ = {};
        return false;
    }
    n_ = n;
    ++builds_;
    return true;
}

namespace {

// The passes after the bit reversal: a radix-4 pass for the half-spans 1 and 2, then radix-2
// passes whose twiddles run contiguously, so the inner loop over k vectorises.
template <bool Inverse>
void Passes(float* __restrict re, float* __restrict im, std::int32_t n, const float* __restrict wr,
            const float* __restrict wi) {
    // The radix-4 pass below reads four entries at a time, so size 2 is done here.
    if (n == 2) {
        const float a = re[0], b = im[0];
        re[0] = a + re[1];
        im[0] = b + im[1];
        re[1] = a - re[1];
        im[1] = b - im[1];
        return;
    }
    // The data arrives in bit-reversed order. The input 1, 2, 3, 4 lies here as 1, 3, 2, 4, giving
    // a0 = 4, a1 = -2, a2 = 6, a3 = -2 and the forward result 10, -2+2i, -2, -2-2i.
    for (std::int32_t b = 0; b < n; b += 4) {
        const float a0r = re[b] + re[b + 1], a0i = im[b] + im[b + 1];
        const float a1r = re[b] - re[b + 1], a1i = im[b] - im[b + 1];
        const float a2r = re[b + 2] + re[b + 3], a2i = im[b + 2] + im[b + 3];
        const float a3r = re[b + 2] - re[b + 3], a3i = im[b + 2] - im[b + 3];
        re[b] = a0r + a2r;
        im[b] = a0i + a2i;
        re[b + 2] = a0r - a2r;
        im[b + 2] = a0i - a2i;
        if (!Inverse) { // a3 times -i
            re[b + 1] = a1r + a3i;
            im[b + 1] = a1i - a3r;
            re[b + 3] = a1r - a3i;
            im[b + 3] = a1i + a3r;
        } else { // a3 times +i
            re[b + 1] = a1r - a3i;
            im[b + 1] = a1i + a3r;
            re[b + 3] = a1r + a3i;
            im[b + 3] = a1i - a3r;
        }
    }
    std::int32_t offset = 0;
    for (std::int32_t h = 4; h < n; h <<= 1) {
        const float* tr = wr + offset;
        const float* ti = wi + offset;
        for (std::int32_t b = 0; b < n; b += 2 * h) {
            float* __restrict ur = re + b;
            float* __restrict ui = im + b;
            float* __restrict vr = re + b + h;
            float* __restrict vi = im + b + h;
            for (std::int32_t k = 0; k < h; ++k) {
                // The inverse uses the conjugate factors, so one table serves both directions.
                const float s = Inverse ? -ti[k] : ti[k];
                const float xr = tr[k] * vr[k] - s * vi[k];
                const float xi = tr[k] * vi[k] + s * vr[k];
                // The lower half is written first because it needs the old ur and ui, which the
                // next two lines overwrite.
                vr[k] = ur[k] - xr;
                vi[k] = ui[k] - xi;
                ur[k] += xr;
                ui[k] += xi;
            }
        }
        offset += h;
    }
}

} // namespace

bool FourierTables::Transform(bool inverse, float* re, float* im, std::int32_t n) {
    if (!re || !im || !Prepare(n)) return false;
    for (std::size_t s = 0; s + 1 < swaps_.size(); s += 2) {
        const auto i = static_cast<std::size_t>(swaps_[s]), j = static_cast<std::size_t>(swaps_[s + 1]);
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
    if (inverse) {
        Passes<true>(re, im, n, wr_.data(), wi_.data());
        // Only the inverse is scaled, so a forward and an inverse transform together return the
        // input apart from rounding.
        const float scale = 1.0f / static_cast<float>(n);
        for (std::int32_t i = 0; i < n; ++i) {
            re[i] *= scale;
            im[i] *= scale;
        }
    } else {
        Passes<false>(re, im, n, wr_.data(), wi_.data());
    }
    return true;
}

// Falls from about 0.88 at o = 0 to about 0.37 at o = 1, the span FourierWeight uses, so even
// frequency 0 is reduced.
double TrafficWeight(double o) {
    return std::exp(o) / (std::exp(-2 - 2 * o) + std::exp(2 * o));
}

double FourierWeight(std::int32_t i, std::int32_t m, std::int32_t apodisation, std::int32_t filter) {
    if (m < 1 || i < 0 || i >= m) return 1.0;
    double w = 1.0;
    // One kept frequency has no span to fall over: it keeps its weight (no 0/0).
    if (filter == kFilterTraffic && m > 1) w *= TrafficWeight(static_cast<double>(i) / (m - 1));
    // Frequency 0 keeps its full weight under the windows. For m = 4 and i = 2 the line gives 0.5,
    // kApodSqrt its square 0.25, and the cosine about 0.71.
    if (i >= 1) {
        const double line = 1.0 - static_cast<double>(i) / m;
        switch (apodisation) {
        case kApodLine:
            w *= line;
            break;
        case kApodSqrt:
            w *= line * line;
            break;
        case kApodCos:
            w *= std::cos(std::numbers::pi * i / (2.0 * m));
            break;
        default:
            break;
        }
    }
    return w;
}

void ApplyFourierWeights(float* re, float* im, std::int32_t count, std::int32_t n, std::int32_t apodisation,
                         std::int32_t filter) {
    // Staying below n / 2 keeps i and its mirror n - i apart, so nothing is weighted twice. With n
    // = 8 and count = 3, places 1 and 2 are mirrored to 7 and 6, and places 3 to 5 stay as they
    // are.
    const std::int32_t m = std::min(count, n / 2);
    if (m < 1 || !re || !im) return;
    if (filter != kFilterTraffic && (apodisation < kApodLine || apodisation > kApodCos)) return;
    for (std::int32_t i = 0; i < m; ++i) {
        const double w = FourierWeight(i, m, apodisation, filter);
        re[i] = static_cast<float>(re[i] * w);
        im[i] = static_cast<float>(im[i] * w);
        if (i >= 1) {
            // Writes the conjugate of the weighted value, the symmetry that the spectrum of real
            // data has.
            re[n - i] = re[i];
            im[n - i] = -im[i];
        }
    }
}

} // namespace qor::treatment
