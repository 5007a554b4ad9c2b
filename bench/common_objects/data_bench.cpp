// Element-wise operations and Avg accumulation of a 2048 x 512 CCD frame, against a plain loop
// over the same memory. Each benchmark times both in the same iteration and reports
// ratio = data object time / plain loop time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "qor/data/data_object.h"

using namespace qor::data;
using Clock = std::chrono::steady_clock;

namespace {
// One frame is 2048 * 512 = 1048576 elements. report() works out its rate from these constants, so
// every benchmark has to process whole frames of this size.
constexpr std::int32_t kW = 2048, kH = 512;

// Builds a filled frame that the caller owns. The fixed seed makes the contents repeatable from
// run to run, and different seeds give operands that differ. mode and acc go straight to
// initialize(); only the Avg benchmark overrides their defaults.
std::unique_ptr<DataObject> frame(DataFormat f, std::uint32_t seed, std::int32_t mode = 3,
                                  std::int32_t acc = 1) {
    auto d = std::make_unique<DataObject>();
    std::int32_t dims[] = {kW, kH};
    d->initialize(f, dims, mode, acc);
    std::mt19937 rng(seed);
    // Values are whole numbers from 100 to 4099, so UInt16, Int32 and Float all hold them exactly.
    for (std::size_t i = 0; i < d->elementCount(); ++i)
        d->storeAt(i, double(rng() % 4000 + 100));
    return d;
}

// Nothing checks T against the object's format, so the caller must pair them correctly.
template <class T> T* elems(DataObject& d) {
    return reinterpret_cast<T*>(d.data());
}

// Both arguments are nanoseconds summed over all iterations, so the iteration count cancels out of
// the ratio. The rate needs the count put back: at 1 ms per iteration it is 1.048576 * 1e9 / 1e6,
// about 1049 Melem/s.
void report(benchmark::State& state, double ours, double plain) {
    state.counters["ratio"] = ours / plain;
    state.counters["Melem/s"] =
        benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6 * 1e9 / ours);
}

// Dark subtraction: frame minus a dark frame of the same format.
template <class T, DataFormat F> void SubtractDark(benchmark::State& state) {
    auto d = frame(F, 1), dark = frame(F, 2);
    std::vector<T> plain(d->elementCount()), darkPlain(d->elementCount());
    // The plain loop starts from copies of the same values. The copy is sized by the object's
    // bytes, so sizeof(T) must match the element size of F.
    std::memcpy(plain.data(), d->data(), d->totalBytes());
    std::memcpy(darkPlain.data(), dark->data(), dark->totalBytes());
    double ours = 0, ref = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The result stays in d, so each iteration subtracts from the previous difference; the
        // plain loop does the same with its own copy.
        d->doOperation(Operation::Subtract, Operand{static_cast<const DataObject*>(dark.get())});
        auto t1 = Clock::now();
        T* p = plain.data();
        const T* q = darkPlain.data();
        // For UInt16 the difference is computed as int and the cast wraps it: 100 - 4099 = -3999
        // is stored as 61537.
        for (std::size_t i = 0; i < plain.size(); ++i)
            p[i] = T(p[i] - q[i]);
        // These barriers come before t2 so that the loop's stores count as observed and must
        // happen within the timed span.
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ref += std::chrono::duration<double, std::nano>(t2 - t1).count();
        benchmark::DoNotOptimize(elems<T>(*d));
    }
    report(state, ours, ref);
}

// Scaling: frame times a constant.
template <class T, DataFormat F> void MultiplyConstant(benchmark::State& state) {
    auto d = frame(F, 1);
    std::vector<T> plain(d->elementCount());
    std::memcpy(plain.data(), d->data(), d->totalBytes());
    double ours = 0, ref = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The factor is an integer operand for every format, Float included, while the plain loop
        // converts 3 to T first.
        d->doOperation(Operation::Multiply, Operand{Value::i4(3)});
        auto t1 = Clock::now();
        T* p = plain.data();
        for (std::size_t i = 0; i < plain.size(); ++i)
            p[i] = T(p[i] * T(3));
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ref += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    report(state, ours, ref);
}

// Avg accumulation: the running average of a frame per accumulation.
template <class T, DataFormat F> void AvgAccumulation(benchmark::State& state) {
    // The accumulating object is the only one built with mode 1 and a large acc; next keeps the
    // defaults and is appended unchanged in every iteration.
    auto d = frame(F, 1, 1, 1000000), next = frame(F, 3);
    std::vector<T> plain(d->elementCount()), in(d->elementCount());
    std::memcpy(in.data(), next->data(), next->totalBytes());
    // k is the number of the current accumulation. Starting at 1 gives the zeroed plain buffer no
    // weight: an input of 500 yields (0 * 0 + 500) / 1 = 500, then (500 * 1 + 500) / 2 = 500.
    double ours = 0, ref = 0, k = 1;
    for (auto _ : state) {
        auto t0 = Clock::now();
        d->appendDataObject(*next);
        auto t1 = Clock::now();
        T* p = plain.data();
        const T* q = in.data();
        for (std::size_t i = 0; i < plain.size(); ++i)
            p[i] = T((double(p[i]) * (k - 1) + double(q[i])) / k);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        // Advanced after t2, so it is in neither measurement, and only once per frame because all
        // elements share the same weight.
        k += 1;
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ref += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    report(state, ours, ref);
}
} // namespace

// Each registration must name the C++ type that matches the format's storage, since the bodies
// copy raw bytes between the two.
BENCHMARK(SubtractDark<std::uint16_t, DataFormat::UInt16>)
    ->Name("SubtractDark/UInt16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SubtractDark<std::int32_t, DataFormat::Int32>)
    ->Name("SubtractDark/Int32")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SubtractDark<float, DataFormat::Float>)->Name("SubtractDark/Float")->Unit(benchmark::kMillisecond);
BENCHMARK(MultiplyConstant<std::uint16_t, DataFormat::UInt16>)
    ->Name("MultiplyConstant/UInt16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MultiplyConstant<std::int32_t, DataFormat::Int32>)
    ->Name("MultiplyConstant/Int32")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MultiplyConstant<float, DataFormat::Float>)
    ->Name("MultiplyConstant/Float")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AvgAccumulation<std::uint16_t, DataFormat::UInt16>)
    ->Name("AvgAccumulation/UInt16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AvgAccumulation<std::int32_t, DataFormat::Int32>)
    ->Name("AvgAccumulation/Int32")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(AvgAccumulation<float, DataFormat::Float>)
    ->Name("AvgAccumulation/Float")
    ->Unit(benchmark::kMillisecond);
