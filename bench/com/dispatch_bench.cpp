// A script calls component members late-bound through IDispatch. These measure the cost of such a
// call (name lookup, argument conversion, the call) against the direct vtable call of the same
// member in the same run, and the cost of VariantChangeType against a plain cast. Counters
// "ratio_to_direct" and "ratio_to_cast": the call's time over the reference's, best of five turns
// of 1000 calls each in the same run.
#include "test_objects.h"

#include <benchmark/benchmark.h>

#include "../common/best_of_ratio.h"

QOR_COM_MODULE_NO_EXPORTS(InitTstModule)

namespace {

CComPtr<ITstDerived> Object() {
    CComPtr<ITstDerived> p;
    qor::com::CreateComInstance<CTstObject, ITstDerived>(&p);
    return p;
}

constexpr int kRepeats = 1000;

void Direct(ITstDerived* obj) {
    double r = 0;
    LONG a = 2;
    obj->Add(a, 0.5, &r);
    benchmark::DoNotOptimize(r);
}

void Cast() {
    double x = 2.5;
    benchmark::DoNotOptimize(x);
    LONG v = LONG(x);
    benchmark::DoNotOptimize(v);
}

void DirectCall(benchmark::State& state) {
    auto obj = Object();
    for (auto _ : state)
        Direct(obj);
}
BENCHMARK(DirectCall);

void InvokeByDispId(benchmark::State& state) {
    auto obj = Object();
    CComPtr<IDispatch> d(obj);
    CComVariant args[2] = {CComVariant(0.5), CComVariant(2)}; // reversed
    DISPPARAMS p{args, nullptr, 2, 0};
    auto invoke = [&] {
        CComVariant r;
        d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.dblVal);
    };
    for (auto _ : state)
        invoke();
    state.counters["ratio_to_direct"] = qor::bench::BestOfRatio(
        invoke, [&] { Direct(obj); }, kRepeats);
}
BENCHMARK(InvokeByDispId);

void InvokeByName(benchmark::State& state) {
    auto obj = Object();
    CComPtr<IDispatch> d(obj);
    auto invoke = [&] {
        CComVariant r;
        qor::com::InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant(2), CComVariant(0.5)}, &r);
        benchmark::DoNotOptimize(r.dblVal);
    };
    for (auto _ : state)
        invoke();
    state.counters["ratio_to_direct"] = qor::bench::BestOfRatio(
        invoke, [&] { Direct(obj); }, kRepeats);
}
BENCHMARK(InvokeByName);

void CastDoubleToLong(benchmark::State& state) {
    for (auto _ : state)
        Cast();
}
BENCHMARK(CastDoubleToLong);

void ChangeTypeDoubleToLong(benchmark::State& state) {
    CComVariant in(2.5);
    auto change = [&] {
        CComVariant out;
        VariantChangeType(&out, &in, 0, VT_I4);
        benchmark::DoNotOptimize(out.lVal);
    };
    for (auto _ : state)
        change();
    state.counters["ratio_to_cast"] = qor::bench::BestOfRatio(change, Cast, kRepeats);
}
BENCHMARK(ChangeTypeDoubleToLong);

void ChangeTypeTextToDouble(benchmark::State& state) {
    CComVariant in("1234.5678");
    for (auto _ : state) {
        CComVariant out;
        VariantChangeType(&out, &in, 0, VT_R8);
        benchmark::DoNotOptimize(out.dblVal);
    }
}
BENCHMARK(ChangeTypeTextToDouble);

} // namespace
