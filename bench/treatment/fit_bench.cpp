// The band fit of "Commander.Peak" (real modules in a kernel): five Lorentz bands on 1024 points,
// against the same number of model and gradient evaluations of the same formula through the
// Parser's batch path (Formula::evaluateMany and evaluateWithGradient); and a map fit through
// "Process.Treater" in spectra per second. scipy_fit.py in this folder times
// scipy.optimize.least_squares on the same spectrum and start (aim: 5x faster, same chi2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/treatment_kernel.h"
#include "qor/data/parser.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/kinds.h"

namespace {

// Band positions and widths below are in points, which match axis values because Data() lets the
// axis run from 0 to size - 1.
constexpr int kPoints = 1024;
// p, w, a of the five bands and of their start values
const double kTruth[5][3] = {{150, 9, 400}, {300, 14, 250}, {480, 7, 600}, {620, 20, 180}, {850, 11, 320}};
// Each start position lies 2 to 5 points from the true one, so the fit has real work to do.
const double kStart[5][3] = {{153, 11, 350}, {296, 12, 280}, {482, 8, 550}, {625, 17, 200}, {846, 13, 300}};

// The spectrum scipy_fit.py builds too: the bands plus a deterministic ripple.
std::vector<float> Spectrum() {
    std::vector<float> y(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        double v = 2.0 * std::sin(0.37 * i) * std::cos(0.011 * i * i);
        for (const auto& b : kTruth) {
            // The width is the full width at half height: for the first band (150, 9, 400), 4.5
            // points from the centre give t = 0.5 and 400 / 2 = 200.
            const double t = (i - b[0]) / b[1];
            v += b[2] / (1 + 4 * t * t);
        }
        y[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return y;
}

struct Kernel : qor::bench::TreatmentKernel {
    Kernel()
        : TreatmentKernel("qor-bench-fit",
                          {"Basic/QorDataObject", "Treatment/QorPeakBand", "Treatment/QorBaseline"}) {}
    // Creates a float matrix whose last size is the length of one spectrum, so {n, n, 256} holds n
    // * n spectra.
    qor::IQorDataMatrix* Data(const std::vector<std::int32_t>& sizes) {
        qor::IQorObject* o = nullptr;
        kernel->CreateObject("DataMatrix", nullptr, &o, nullptr, nullptr, "bench", nullptr, nullptr);
        auto* d = static_cast<qor::IQorDataMatrix*>(o);
        d->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), qor::ELEM_FLOAT, -1);
        const double first = 0, last = sizes.back() - 1;
        d->SetAxisRange(-1, &first, &last, 0, qor::ELEM_DOUBLE);
        return d;
    }
    // Finds the "Peak" table that belongs to the data, empties it and writes one row per band: the
    // formula, then p, w and a. Calling it before each fit puts the start values back, so no fit
    // begins from the result of the one before.
    qor::IQorTable* Table(qor::IQorObject* data, const double (*bands)[3], int count, const char* formula) {
        qor::IQorObject* t = nullptr;
        kernel->FindObject("Table", "Peak", &t, data, nullptr);
        auto* table = static_cast<qor::IQorTable*>(t);
        qor::TableDeleteRows(table, nullptr);
        for (std::int32_t r = 0; r < count; ++r) {
            std::int32_t row = r;
            table->SetCell(nullptr, &row, "Formule", nullptr, &formula, qor::CELL_FORMULA);
            const char* names[] = {"p", "w", "a"};
            for (int k = 0; k < 3; ++k) {
                float v = static_cast<float>(bands[r][k]);
                // SetCell takes the row by pointer, so it gets a copy set anew from r and the loop
                // counter stays out of its reach.
                row = r;
                table->SetCell(nullptr, &row, names[k], nullptr, &v, qor::CELL_FLOAT);
            }
        }
        return table;
    }
    qor::IQorCommander* Commander() {
        qor::IQorObject* c = nullptr;
        kernel->FindObject("Commander.Peak", nullptr, &c, nullptr, nullptr);
        return static_cast<qor::IQorCommander*>(c);
    }
};

// Times the commander's fit from Notify through the ApplyTreatment passes to EndTreatment, then
// repeats the same number of model evaluations through the Parser, and last reads the fitted bands
// back from the table for chi2.
void BM_FitFiveBands(benchmark::State& state) {
    Kernel k;
    const std::vector<float> y = Spectrum();
    qor::IQorDataMatrix* d = k.Data({kPoints});
    d->SetBlock(0, y.data(), kPoints, 0, qor::ELEM_FLOAT);
    qor::IQorCommander* c = k.Commander();
    if (!d || !c) {
        state.SkipWithError("the peak module did not load");
        return;
    }
    std::uint32_t* param = nullptr;
    k.kernel->GetParam(c, "Param", &param, qor::PARAM_UINT32, nullptr, nullptr, 0);
    // GetParam hands back a pointer to the parameter array, so this write changes the commander's
    // setting in place.
    param[2] = 200;
    int iterations = 0;
    double seconds = 0;
    qor::IQorTable* table = nullptr;
    for (auto _ : state) {
        table = k.Table(d, kStart, 5, "Loren()");
        // ApplyTreatment gets a writable buffer, so each fit has its own copy of y. The copy and
        // the table are made before the clock starts.
        std::vector<float> values = y;
        const auto t0 = std::chrono::steady_clock::now();
        c->Notify(d, 2, 0);
        iterations = 0;
        // The commander steers this loop through index, which it gets by address: if it sets -1,
        // the increment gives 0 and another pass follows; if it leaves 0, the increment gives 1
        // and the loop ends. The count starts again for each fit, so the reference below uses that
        // of the last one.
        for (std::int32_t index = 0; index == 0; ++index) {
            c->ApplyTreatment(values.data(), kPoints, reinterpret_cast<qor::Word>(&index), 0, 0, d, 2);
            ++iterations;
        }
        c->EndTreatment(0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Reference: as many model and gradient evaluations of the five bands through the batch path.
    qor::data::Formula f;
    f.compile("Loren(p1,w1,a1)+Loren(p2,w2,a2)+Loren(p3,w3,a3)+Loren(p4,w4,a4)+Loren(p5,w5,a5)");
    std::vector<double> vars(f.variables().size()), xs(kPoints), out(kPoints), grad(vars.size());
    for (int i = 0; i < kPoints; ++i)
        xs[static_cast<std::size_t>(i)] = i;
    for (int b = 0; b < 5; ++b)
        for (int k2 = 0; k2 < 3; ++k2) {
            // Builds the variable name from letter and band number: b = 1 and k2 = 2 give "a2",
            // which is set to 280.
            const std::string name = std::string(1, "pwa"[k2]) + std::to_string(b + 1);
            vars[static_cast<std::size_t>(f.indexOf(name))] = kStart[b][k2];
        }
    const int xVar = f.indexOf("x");
    const auto r0 = std::chrono::steady_clock::now();
    double sink = 0;
    // One round is a batch evaluation of all points plus a value and gradient at each point. The x
    // slot of vars is overwritten for every point, while the band parameters stay at their start
    // values.
    for (int it = 0; it < iterations; ++it) {
        f.evaluateMany(vars.data(), xVar, xs.data(), kPoints, out.data());
        for (int i = 0; i < kPoints; ++i) {
            vars[static_cast<std::size_t>(xVar)] = i;
            sink += f.evaluateWithGradient(vars.data(), grad.data()) + grad[0];
        }
    }
    // Without a use of sink the compiler could drop the gradient loop.
    benchmark::DoNotOptimize(sink);
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    // The reference covers the passes of a single fit, so the fit time is averaged over the
    // iterations before the two are compared.
    const double perFit = seconds / static_cast<double>(state.iterations());
    double chi2 = 0; // of the fitted bands (each counted within 11.5 widths), as scipy_fit.py prints it
    for (int i = 0; i < kPoints; ++i) {
        double m = 0;
        for (std::int32_t r = 0; r < 5; ++r) {
            // The table still holds the rows of the last fit, one per band.
            float p = 0, w = 0, a = 0;
            std::int32_t row = r;
            table->GetCell(nullptr, &row, "p", nullptr, &p, qor::CELL_FLOAT);
            table->GetCell(nullptr, &row, "w", nullptr, &w, qor::CELL_FLOAT);
            table->GetCell(nullptr, &row, "a", nullptr, &a, qor::CELL_FLOAT);
            const double t = (i - p) / w;
            // The width counts as at least 1 here: a band with w = 9 reaches 103.5 points to each
            // side, one with w = 0.5 still 11.5.
            if (std::fabs(i - p) <= 11.5 * std::max(std::fabs(static_cast<double>(w)), 1.0))
                m += a / (1 + 4 * t * t);
        }
        chi2 += (m - y[static_cast<std::size_t>(i)]) * (m - y[static_cast<std::size_t>(i)]);
    }
    state.counters["chi2"] = chi2;
    state.counters["iterations"] = iterations;
    state.counters["fit_ms"] = perFit * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = reference > 0 ? perFit / reference : 0;
}
BENCHMARK(BM_FitFiveBands)->Unit(benchmark::kMillisecond)->Iterations(5);

// A map of n x n spectra of 256 points, one band each, fitted through "Process.Treater".
void BM_MapFit(benchmark::State& state) {
    // The map's side; the registered argument 100 gives 10 000 spectra.
    const auto n = static_cast<std::int32_t>(state.range(0));
    Kernel k;
    constexpr int points = 256;
    qor::IQorDataMatrix* d = k.Data({n, n, points});
    std::vector<float> y(points);
    for (std::int32_t s = 0; s < n * n; ++s) {
        // The band drifts across the map from 120 to just below 130; with n = 100, spectrum 5000
        // has it at 125. All spectra share the one start position 124.
        const double p = 120 + 10.0 * s / (n * n);
        for (int i = 0; i < points; ++i) {
            const double t = (i - p) / 9.0;
            // At 4.5 points from the centre t is 0.5 and the exponent about -0.693, which is half
            // height, so 9 is again the full width. Adding s to the ripple's phase makes the
            // spectra differ.
            y[static_cast<std::size_t>(i)] =
                static_cast<float>(100 * std::exp(-2.772588722239781 * t * t) + 0.5 * std::sin(0.7 * i + s));
        }
        d->SetBlock(s, y.data(), points, 0, qor::ELEM_FLOAT);
    }
    const double start[1][3] = {{124, 11, 90}};
    qor::IQorCommander* c = k.Commander();
    if (!c) {
        state.SkipWithError("the peak module did not load");
        return;
    }
    std::uint32_t* param = nullptr;
    k.kernel->GetParam(c, "Param", &param, qor::PARAM_UINT32, nullptr, nullptr, 0);
    param[2] = 30;
    // Start gets the data object's id by address, so the variable is declared outside the loop and
    // outlives the run.
    std::int32_t id = 0;
    k.kernel->GetObjectInfo(d, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        k.Table(d, start, 1, "Gauss()");
        qor::IQorObject* t = nullptr;
        k.kernel->CreateObject("Process.Treater", nullptr, &t, nullptr, nullptr, nullptr, nullptr, nullptr);
        static_cast<qor::IQorProcess*>(t)->Start(2 | 0x100000, 0, c, reinterpret_cast<qor::Word>(&id), 0, 0);
        // The process is driven from here by calling OnIdle. Both signs are needed to stop: no
        // more idle work asked for and the lowest busy bit clear. The cap on passes keeps a
        // process that never finishes from hanging the benchmark.
        for (int pass = 0; pass < 100000000; ++pass) {
            std::int32_t more = 0;
            k.kernel->OnIdle(&more, nullptr, 0, nullptr);
            std::int32_t busy = 0;
            k.kernel->GetStatus(qor::STATUS_BUSY, &busy, nullptr, nullptr);
            if (!more && !(busy & 1)) break;
        }
    }
    // kIsRate divides the number of fitted spectra by the measured time, which UseRealTime below
    // makes wall-clock time, so work done on other threads counts too.
    state.counters["spectra_per_s"] = benchmark::Counter(
        static_cast<double>(n) * n * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MapFit)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
