// A script calls component members late-bound through IDispatch. These measure the cost of such a
// call (name lookup, argument conversion, the call) against the direct vtable call of the same
// member in the same run, and the cost of VariantChangeType against a plain cast.
#include "test_objects.h"

#include <benchmark/benchmark.h>

QOR_COM_MODULE_NO_EXPORTS(InitTstModule)

namespace {

CComPtr<ITstDerived> Object() {
    CComPtr<ITstDerived> p;
    qor::com::CreateComInstance<CTstObject, ITstDerived>(&p);
    return p;
}

void DirectCall(benchmark::State& state) {
    auto obj = Object();
    double r = 0;
    LONG a = 2;
    for (auto _ : state) {
        obj->Add(a, 0.5, &r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(DirectCall);

void InvokeByDispId(benchmark::State& state) {
    auto obj = Object();
    CComPtr<IDispatch> d(obj);
    CComVariant args[2] = {CComVariant(0.5), CComVariant(2)}; // reversed
    DISPPARAMS p{args, nullptr, 2, 0};
    for (auto _ : state) {
        CComVariant r;
        d->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.dblVal);
    }
}
BENCHMARK(InvokeByDispId);

void InvokeByName(benchmark::State& state) {
    auto obj = Object();
    CComPtr<IDispatch> d(obj);
    for (auto _ : state) {
        CComVariant r;
        qor::com::InvokeByName(d, "Add", DISPATCH_METHOD, {CComVariant(2), CComVariant(0.5)}, &r);
        benchmark::DoNotOptimize(r.dblVal);
    }
}
BENCHMARK(InvokeByName);

void CastDoubleToLong(benchmark::State& state) {
    double x = 2.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(x);
        LONG v = LONG(x);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(CastDoubleToLong);

void ChangeTypeDoubleToLong(benchmark::State& state) {
    CComVariant in(2.5);
    for (auto _ : state) {
        CComVariant out;
        VariantChangeType(&out, &in, 0, VT_I4);
        benchmark::DoNotOptimize(out.lVal);
    }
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
