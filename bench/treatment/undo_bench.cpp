// A map through five treatments with Undo and Redo in a kernel with the real modules: "Baseline"
// Sub (the polyline through two points taken away, one step each) run five times through
// "Process.Treater", then five Undo and five Redo. Counters: "exact" (1 when every Undo and
// Redo gave the values of its step back, compared by a hash of the values), "peak_over_data"
// (the process's peak memory above what it held before the map, over the map's size),
// "undo_mb" and "budget_mb" (the room the undo states took on disk, and the room allowed).
// Arguments: rows, columns, points (500 x 500 x 256 is a 256 MB map; the test run takes the
// small case).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/treatment_kernel.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kinds.h"
#include "qor/treatment/kinds.h"

namespace {

double PeakBytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) * 1024.0;
}

struct Kernel : qor::bench::TreatmentKernel {
    Kernel() : TreatmentKernel("qor-bench-undo", {"Basic/QorDataObject", "Treatment/QorBaseline"}) {}
    void Idle() {
        for (int i = 0; i < 100000000; ++i) {
            std::int32_t more = 0;
            kernel->OnIdle(&more, nullptr, 0, nullptr);
            std::int32_t busy = 0;
            kernel->GetStatus(qor::STATUS_BUSY, &busy, nullptr, nullptr);
            if (!more && !(busy & 1)) return;
        }
    }
};

std::uint64_t Hash(qor::IQorDataMatrix* d, std::int64_t blocks) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::int64_t b = 0; b < blocks; ++b) {
        const void* p = nullptr;
        std::int32_t n = 0;
        if (qor::Failed(d->GetBlock(b, &p, &n, qor::ELEM_FLOAT))) return 0;
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * 4; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

void BM_FiveTreatmentsUndoRedo(benchmark::State& state) {
    const auto rows = static_cast<std::int32_t>(state.range(0)),
               cols = static_cast<std::int32_t>(state.range(1)),
               points = static_cast<std::int32_t>(state.range(2));
    Kernel k;
    const double before = PeakBytes();
    qor::IQorObject* o = nullptr;
    k.kernel->CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, "map", nullptr, nullptr);
    auto* d = static_cast<qor::IQorDataMatrix*>(o);
    const std::int32_t sizes[3] = {rows, cols, points};
    if (!d || qor::Failed(d->SetDimensions(3, sizes, qor::ELEM_FLOAT, -1))) {
        state.SkipWithError("no data object");
        return;
    }
    const double first = 0, last = points - 1;
    d->SetAxisRange(-1, &first, &last, 0, qor::ELEM_DOUBLE);
    const std::int64_t blocks = static_cast<std::int64_t>(rows) * cols;
    std::vector<float> spectrum(static_cast<std::size_t>(points));
    for (std::int64_t b = 0; b < blocks; ++b) {
        for (std::int32_t i = 0; i < points; ++i)
            spectrum[static_cast<std::size_t>(i)] = static_cast<float>((b * 7 + i * 13) % 1000);
        d->SetBlock(b, spectrum.data(), points, 0, qor::ELEM_FLOAT);
    }
    qor::IQorObject* b = nullptr;
    qor::IQorObject* c = nullptr;
    k.kernel->FindObject("Baseline", nullptr, &b, o, nullptr);
    k.kernel->FindObject("Commander.Baseline", nullptr, &c, nullptr, nullptr);
    if (!b || !c) {
        state.SkipWithError("the baseline module did not load");
        return;
    }
    const float line[4] = {0, 1, static_cast<float>(points - 1), 3};
    const std::int32_t lines = 0;
    static_cast<qor::IQorBaseline*>(b)->SetParams(&lines, nullptr, nullptr);
    static_cast<qor::IQorBaseline*>(b)->SetPoints(line, 2);
    std::int32_t id = 0;
    k.kernel->GetObjectInfo(o, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    bool exact = true;
    for (auto _ : state) {
        std::vector<std::uint64_t> hashes{Hash(d, blocks)};
        for (int step = 0; step < 5; ++step) {
            qor::IQorObject* t = nullptr;
            k.kernel->CreateObject("Process.Treater", nullptr, &t, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
            if (!t || qor::Failed(static_cast<qor::IQorProcess*>(t)->Start(
                          2, 0, c, reinterpret_cast<qor::Word>(&id), 0, 0))) {
                state.SkipWithError("the treatment did not start");
                return;
            }
            k.Idle();
            hashes.push_back(Hash(d, blocks));
        }
        for (int step = 5; step-- > 0;) {
            k.kernel->Undo(nullptr);
            exact = exact && Hash(d, blocks) == hashes[static_cast<std::size_t>(step)];
        }
        for (int step = 1; step <= 5; ++step) {
            k.kernel->Redo(nullptr);
            exact = exact && Hash(d, blocks) == hashes[static_cast<std::size_t>(step)];
        }
        exact = exact && hashes[0] != hashes[5];
    }
    const double data = static_cast<double>(blocks) * points * 4;
    state.counters["exact"] = exact ? 1 : 0;
    state.counters["data_mb"] = data / (1 << 20);
    state.counters["peak_over_data"] = (PeakBytes() - before) / data;
    state.counters["undo_mb"] = static_cast<double>(k.services->UndoBytes()) / (1 << 20);
    state.counters["budget_mb"] = static_cast<double>(k.services->UndoBudget()) / (1 << 20);
}

} // namespace

BENCHMARK(BM_FiveTreatmentsUndoRedo)
    ->Args({50, 50, 256})
    ->Args({500, 500, 256})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
