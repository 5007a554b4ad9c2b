// One spike correction of a copy of a spectrum, as the benchmarks repeat it: the original stays
// for the next turn, the scratch storage is kept between turns as the corrector keeps it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qor/treatment/spike.h"

namespace qor::bench {

struct SpikeRun {
    treatment::SpikeSettings settings;
    treatment::SpikeRecord record;
    std::vector<double> values, scratch;
    std::vector<std::uint8_t> marks;

    void operator()(const std::vector<double>& original, const treatment::SpikeZone& zone) {
        values = original;
        treatment::CorrectSpectrum(settings, treatment::kSpikeFilterSingle, values.data(), values.size(),
                                   zone, record, scratch, marks);
        benchmark::DoNotOptimize(values.data());
    }
};

} // namespace qor::bench
