// Kernel hot paths against references in the same run:
// - one idle pass with 200 objects and 10 commanders (no process) against calling the ten
//   idle hooks directly; ratio = pass time / direct hooks time;
// - 5000 parameters written to and read from the ini files (one batch per write, as at
//   exit) against writing and reading the same amount of text with stdio.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_root.h"
#include "qor/kernel/host_kernel.h"
#include "qor/sdk/object_base.h"

using namespace qor;
using Clock = std::chrono::steady_clock;

namespace {

// Both benchmarks start a HostKernel on a scratch directory, with Creator as the factory for the
// objects they request by name. In each pass, three clock readings separate the kernel's work from
// the reference work that follows it, and the two sums are divided after the loop. The benchmark
// library's own time covers both parts, so the counters are the figures to read. An inner block
// destroys the kernel before its directory is removed.
class Thing : public sdk::ObjectBase<IQorSample> {};
class Hook : public sdk::CommanderBase {
public:
    // Does next to nothing, so the direct calls measure little beyond the virtual dispatch. The
    // check allows a caller to pass no state.
    HResult OnUpdateCommand(std::int32_t, ICmdUi*, std::int32_t* state) override {
        if (state) *state = 0;
        return kOk;
    }
};

HResult Creator(IQorObject** out, const char* name, IHostKernel* kernel) {
    // Repeated at each creation because each benchmark run has a HostKernel of its own.
    sdk::SetKernel(kernel);
    // Searching backwards from position 0 can only match a prefix: "Commander.Hook" gives a Hook,
    // while "Thing.Item" and any other name give a Thing.
    if (std::string(name).rfind("Commander.", 0) == 0)
        *out = new Hook();
    else
        *out = new Thing();
    return kOk;
}

using bench::Seconds;

void BM_IdlePass(benchmark::State& state) {
    const std::string root = bench::MakeBenchRoot("qor-kernel-bench");
    {
        HostKernel kernel;
        kernel.SetHostOptions(HOST_NO_WRITE);
        kernel.InitApplication((root + "/PlugIns").c_str(), "QorBench", &Creator, nullptr, 2000);
        std::vector<IQorCommander*> hooks;
        // These objects are only load for the kernel; the reference loop never touches them, so
        // their cost in a pass shows up in the ratio.
        for (int i = 0; i < 200; ++i) {
            IQorObject* o = nullptr;
            kernel.CreateObject("Thing.Item", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        for (int i = 0; i < 10; ++i) {
            IQorObject* o = nullptr;
            kernel.CreateObject("Commander.Hook", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr);
            // The cast is unchecked and relies on Creator returning a Hook for this name; changing
            // the prefix there would break it.
            hooks.push_back(static_cast<IQorCommander*>(o));
        }
        double ours = 0, plain = 0;
        for (auto _ : state) {
            auto t0 = Clock::now();
            // Cleared for each pass and not read afterwards, so one iteration is one OnIdle call
            // whatever it reports.
            std::int32_t more = 0;
            kernel.OnIdle(&more, nullptr, 0, nullptr);
            auto t1 = Clock::now();
            for (IQorCommander* h : hooks) {
                std::int32_t s = 0;
                h->OnUpdateCommand(-1, nullptr, &s);
                benchmark::DoNotOptimize(s);
            }
            auto t2 = Clock::now();
            ours += Seconds(t1 - t0);
            plain += Seconds(t2 - t1);
        }
        state.counters["ratio"] = ours / plain;
        // Mean kernel time alone: 0.002 s summed over 1000 passes gives 2 us.
        state.counters["us/pass"] = ours * 1e6 / double(state.iterations());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_IdlePass);

void BM_IniWriteRead(benchmark::State& state) {
    const std::string root = bench::MakeBenchRoot("qor-kernel-bench");
    {
        HostKernel kernel;
        kernel.SetHostOptions(HOST_NO_WRITE);
        kernel.InitApplication((root + "/PlugIns").c_str(), "QorBench", &Creator, nullptr, 2000);
        std::vector<IQorObject*> objects;
        // Sized in full here and never resized, because RegisterParam receives the address of each
        // element and a reallocation would leave those addresses dangling. 50 objects x 100 values
        // make the 5000 parameters.
        std::vector<std::vector<std::uint32_t>> values(50, std::vector<std::uint32_t>(100, 7));
        for (int i = 0; i < 50; ++i) {
            IQorObject* o = nullptr;
            kernel.CreateObject("Thing.Item", nullptr, &o, nullptr, nullptr, nullptr, nullptr, nullptr);
            for (int k = 0; k < 100; ++k)
                kernel.RegisterParam(o, ("Value" + std::to_string(k)).c_str(),
                                     &values[std::size_t(i)][std::size_t(k)], PARAM_UINT32, 1);
            objects.push_back(o);
        }
        const std::string plainFile = root + "/plain.txt";
        double ours = 0, plain = 0;
        for (auto _ : state) {
            auto t0 = Clock::now();
            // All objects are written before the first is read back, and both loops count towards
            // the kernel's time.
            for (IQorObject* o : objects)
                kernel.WriteIni(o, nullptr, nullptr, 0, 0, nullptr, nullptr);
            for (IQorObject* o : objects)
                kernel.ReadIni(o, nullptr, nullptr, 0, 0, nullptr, nullptr);
            auto t1 = Clock::now();
            // The reference mirrors the ini layout, a section line and 100 value lines per object,
            // but puts the 50 sections into one file.
            if (FILE* f = std::fopen(plainFile.c_str(), "w")) {
                for (int i = 0; i < 50; ++i) {
                    std::fprintf(f, "[Thing.Item(%d)]\n", i);
                    for (int k = 0; k < 100; ++k)
                        std::fprintf(f, "Value%d=%u\n", k, values[std::size_t(i)][std::size_t(k)]);
                }
                std::fclose(f);
            }
            if (FILE* f = std::fopen(plainFile.c_str(), "r")) {
                char line[256];
                unsigned sum = 0, v = 0;
                int k = 0;
                // Section lines fail the pattern and are skipped, so only value lines count; with
                // the initial 7 in each, the sum is 35000. Passing it to DoNotOptimize keeps the
                // parsing from being dropped.
                while (std::fgets(line, sizeof line, f))
                    if (std::sscanf(line, "Value%d=%u", &k, &v) == 2) sum += v;
                benchmark::DoNotOptimize(sum);
                std::fclose(f);
            }
            auto t2 = Clock::now();
            ours += Seconds(t1 - t0);
            plain += Seconds(t2 - t1);
        }
        state.counters["ratio"] = ours / plain;
        // Mean milliseconds to write and read back the whole set of 5000, not the cost of one
        // parameter.
        state.counters["ms/5000"] = ours * 1e3 / double(state.iterations());
    }
    // Also removes plain.txt, which was placed under the same root.
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_IniWriteRead)->Unit(benchmark::kMillisecond);

} // namespace
