// Speed ratios measured in the same run: the two codes take turns, and the best time of each
// counts, so a busy machine slows both alike.
#pragma once
#include <algorithm>
#include <chrono>

namespace bench_data {

template <class F> double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// time of `b` over time of `a`: above 1 when a is the faster
template <class A, class B> double SpeedRatio(A&& a, B&& b, int rounds) {
    double ta = 1e300, tb = 1e300;
    for (int i = 0; i < rounds; ++i) {
        ta = std::min(ta, Seconds(a));
        tb = std::min(tb, Seconds(b));
    }
    return tb / ta;
}

} // namespace bench_data
