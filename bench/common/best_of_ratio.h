// The ratio a benchmark prints beside the reference it runs with: the best of a few turns of ours
// over the best of as many turns of the reference, taken in turns in the same run, so that both
// see the same machine load.
#pragma once

#include <algorithm>
#include <chrono>

namespace qor::bench {

template <class F> double SecondsOf(F&& f, int repeats) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `turns` turns of `repeats` runs of f, in seconds.
template <class F> double BestOf(F&& f, int repeats = 1, int turns = 5) {
    double best = 1e300;
    for (int i = 0; i < turns; ++i)
        best = std::min(best, SecondsOf(f, repeats));
    return best;
}

// ours() and reference() each run one unit of the work, `repeats` times a turn (work far shorter
// than the clock's step needs many); 0 when the reference took no measurable time.
template <class Ours, class Reference>
double BestOfRatio(Ours&& ours, Reference&& reference, int repeats = 1, int turns = 5) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < turns; ++i) {
        a = std::min(a, SecondsOf(ours, repeats));
        b = std::min(b, SecondsOf(reference, repeats));
    }
    return b > 0 ? a / b : 0;
}

} // namespace qor::bench
