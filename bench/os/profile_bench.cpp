// Writing n profile keys one by one, with and without a batch, against references that do the
// least any implementation must do: one appended, synced line per key (unbatched) and one
// atomic write of the finished file (batched). The counter "per_key" (seconds) at 1000 and 10000
// keys shows whether the cost per key grows with the file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qor/os/file.h"
#include "qor/os/paths.h"
#include "qor/os/profile.h"

using namespace qor::os;

namespace {

std::string FreshFile() {
    static int n = 0;
    const std::string dir = TempFolder() + "/bench";
    std::filesystem::create_directories(dir);
    const std::string f = dir + "/p" + std::to_string(++n) + ".ini";
    std::filesystem::remove(f);
    profile::DropCache();
    return f;
}

std::string Key(int i) {
    return "Name[" + std::to_string(i) + "]";
}
std::string Value(int i) {
    return std::to_string(i * 0.25);
}

// Seconds per key, from the measured (real) time of the iterations.
void PerKey(benchmark::State& state) {
    state.counters["per_key"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteKeys(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string f = FreshFile();
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            profile::Write(f, "Area.Image(0).Painter.Axes(0)", Key(i), Value(i));
    }
    PerKey(state);
}

void BM_WriteKeysBatched(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string f = FreshFile();
        state.ResumeTiming();
        ProfileBatch batch;
        for (int i = 0; i < n; ++i)
            profile::Write(f, "Area.Image(0).Painter.Axes(0)", Key(i), Value(i));
        batch.Close();
    }
    PerKey(state);
}

// Reference for the unbatched writes: one appended, synced line per key.
void BM_ReferenceAppendSynced(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string f = FreshFile();
        WriteFileAtomic(f, "[Area.Image(0).Painter.Axes(0)]\n");
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            AppendToFile(f, Key(i) + "=" + Value(i) + "\n");
    }
    PerKey(state);
}

// Reference for the batched writes: building the text and writing it once.
void BM_ReferenceWriteOnce(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string f = FreshFile();
        state.ResumeTiming();
        std::string text = "[Area.Image(0).Painter.Axes(0)]\n";
        for (int i = 0; i < n; ++i)
            text += Key(i) + "=" + Value(i) + "\n";
        WriteFileAtomic(f, text);
    }
    PerKey(state);
}

// Reading every key of a file of n keys, starting from an empty cache.
void BM_ReadKeys(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string f = FreshFile();
    {
        ProfileBatch batch;
        for (int i = 0; i < n; ++i)
            profile::Write(f, "S", Key(i), Value(i));
    }
    for (auto _ : state) {
        profile::DropCache();
        char buf[160];
        for (int i = 0; i < n; ++i)
            GetPrivateProfileString("S", Key(i).c_str(), "", buf, sizeof buf, f.c_str());
    }
    PerKey(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_WriteKeys)->Apply(Sizes);
BENCHMARK(BM_ReferenceAppendSynced)->Apply(Sizes);
BENCHMARK(BM_WriteKeysBatched)->Apply(Sizes);
BENCHMARK(BM_ReferenceWriteOnce)->Apply(Sizes);
BENCHMARK(BM_ReadKeys)->Apply(Sizes);
