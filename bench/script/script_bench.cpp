// The script engine's hot paths, as ratios against a reference measured in the same run:
// "vs_python" = a 10^6-turn loop run by our interpreter over the same loop run by
// /usr/bin/python3 (timed inside python around the loop, printed); "vs_cpp" = 1000 calls of
// the control's GetValue from a script over the same 1000 dispatch calls made from C++;
// "vs_deep_copies" = a script nesting an array 1000 deep by `a = Array(a)` over the same 1000
// steps done in C++ with one full copy of `a` at each step (what a step cost at least before
// copies shared their elements), and "double_depth" = the script at 10000 steps over the script
// at 5000 (2 when the work grows in step with the depth, 4 when it grows with its square).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "activex_host.h"
#include "best_of_ratio.h"
#include "qor/com/com.h"
#include "qor/kernel/host_kernel.h"
#include "qor/script/engine.h"

namespace {

using namespace qor;

// The best of `rounds` runs of f, in seconds.
template <class F> double Best(F&& f, int rounds) {
    return bench::BestOf(f, 1, rounds);
}

const char* kLoop = "s = 0\nFor i = 1 To 1000000\n s = s + i Mod 7\nNext\n";

void RunVb(const char* text) {
    auto e = script::Engine::Create("VBScript");
    e->Run(text);
}

// The seconds python's own loop takes, timed inside python around the loop (its start-up is
// not part of it); 0 when python gives no number.
double PythonLoopSeconds() {
    const char* cmd = "/usr/bin/python3 -c \"import time\nt=time.perf_counter()\ns=0\n"
                      "for i in range(1,1000001):\n s=s+i%7\nprint(time.perf_counter()-t)\" 2>/dev/null";
    FILE* p = ::popen(cmd, "r");
    if (!p) return 0;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    char* end = nullptr;
    const double t = got ? std::strtod(line, &end) : 0;
    return got && end != line && std::isfinite(t) && t > 0 ? t : 0;
}

void Loop(benchmark::State& st) {
    for (auto _ : st)
        RunVb(kLoop);
    const double vb = Best([] { RunVb(kLoop); }, 3);
    double py = 1e300;
    for (int i = 0; i < 3; ++i)
        if (const double t = PythonLoopSeconds(); t > 0) py = std::min(py, t);
    if (py == 1e300) {
        st.SkipWithError("python3 gave no time");
        return;
    }
    st.counters["vs_python"] = vb / py;
    st.counters["python_ms"] = py * 1000;
}
BENCHMARK(Loop)->Unit(benchmark::kMillisecond)->Iterations(2);

struct Control : bench::ActiveXHost {
    Control() : ActiveXHost("qor-bench-script", QOR_BENCH_BIN_DIR) {}
    void FromCpp() {
        for (int i = 0; i < 1000; ++i) {
            VARIANT v, a[3], r;
            VariantInit(&v);
            VariantInit(&r);
            for (VARIANT& x : a)
                VariantInit(&x);
            a[0].vt = VT_I4, a[0].lVal = 0;
            a[1].vt = VT_BSTR, a[1].bstrVal = com::AllocBstr(std::string_view("SystemName"));
            a[2].vt = VT_BYREF | VT_VARIANT, a[2].pvarVal = &v;
            com::InvokeByName(control, "GetValue", DISPATCH_METHOD, {a[0], a[1], a[2]}, &r);
            VariantClear(&a[1]);
            VariantClear(&v);
            VariantClear(&r);
        }
    }
    void FromScript() {
        auto e = script::Engine::Create("VBScript");
        e->AddNamedObject("Veltrix", control);
        e->Run("For i = 1 To 1000\n r = Veltrix.GetValue(0, \"SystemName\", v)\nNext\n");
    }
};

void GetValue(benchmark::State& st) {
    static Control c;
    for (auto _ : st)
        c.FromScript();
    st.counters["vs_cpp"] = Best([] { c.FromScript(); }, 5) / Best([] { c.FromCpp(); }, 5);
}
BENCHMARK(GetValue)->Unit(benchmark::kMillisecond);

std::string Nesting(int depth) {
    return "a = Empty\nFor i = 1 To " + std::to_string(depth) + "\n a = Array(a)\nNext\na = Empty\n";
}

// `a = Array(a)` `depth` times with every copy of `a` a full one (a locked array is always copied
// in full), then let go.
void NestWithDeepCopies(int depth) {
    CComVariant a;
    for (int i = 0; i < depth; ++i) {
        SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (!outer) std::abort();
        if (a.vt & VT_ARRAY) SafeArrayLock(a.parray);
        SAFEARRAY* copy = nullptr;
        if ((a.vt & VT_ARRAY) && FAILED(SafeArrayCopy(a.parray, &copy))) std::abort();
        if (a.vt & VT_ARRAY) SafeArrayUnlock(a.parray);
        auto* items = static_cast<VARIANT*>(outer->pvData);
        if (copy) {
            items[0].vt = VT_ARRAY | VT_VARIANT;
            items[0].parray = copy;
        }
        CComVariant next;
        next.vt = VT_ARRAY | VT_VARIANT;
        next.parray = outer;
        a = std::move(next);
    }
}

void NestedArray(benchmark::State& st) {
    const std::string short_ = Nesting(1000), once = Nesting(5000), twice = Nesting(10000);
    for (auto _ : st)
        RunVb(once.c_str());
    st.counters["vs_deep_copies"] =
        Best([&] { RunVb(short_.c_str()); }, 3) / Best([] { NestWithDeepCopies(1000); }, 3);
    st.counters["double_depth"] =
        Best([&] { RunVb(twice.c_str()); }, 3) / Best([&] { RunVb(once.c_str()); }, 3);
}
BENCHMARK(NestedArray)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
