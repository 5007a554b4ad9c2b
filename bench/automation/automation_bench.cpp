// Data answers of the automation control, called by name as a script calls them. Counters:
// "vs_memcpy" = time of the control's one-block answer (1M floats, VT_R4) over a memcpy into a
// new array of the same size (aim: near 1); "vs_loop" = time of the several-block answer
// (100 x 100 x 1024 values, VT_VARIANT of VT_R4) over a loop that reads the same blocks and
// fills the same VARIANTs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "qor/com/com.h"
#include "qor/dataobject/data_matrix.h"
#include "qor/dataobject/data_services.h"
#include "qor/kernel/host_kernel.h"
#include "qor/os/registry.h"
#include "qor/sim/plugin_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace qor;

template <class F> double Seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
template <class A, class B> double Ratio(A&& a, B&& b, int rounds) {
    double ta = 1e300, tb = 1e300;
    for (int i = 0; i < rounds; ++i) {
        ta = std::min(ta, Seconds(a));
        tb = std::min(tb, Seconds(b));
    }
    return ta / tb;
}

struct Setup {
    sim::PluginTree tree{"qor-bench-activex"};
    std::unique_ptr<HostKernel> kernel;
    std::unique_ptr<DataServices> services;
    IDispatch* control = nullptr;
    std::int32_t spectrum = 0, map = 0;

    Setup() {
        const std::string bin = QOR_BENCH_BIN_DIR;
        tree.Copy(bin + "/PlugIns/Custom/QorActiveX.ocx", "PlugIns/Custom/QorActiveX.ocx");
        tree.AddModules(bin, "Basic", {"QorDataObject"});
        std::error_code ec;
        fs::create_directory_symlink(bin + "/lib", tree.Path("lib"), ec);
        os::reg::DropCache();
        com::SetProgramFolder(tree.Root());
        com::RegisterServerLibrary(tree.Path("PlugIns/Custom/QorActiveX.ocx"));
        CComPtr<IDispatch> d;
        d.CoCreateInstance(u"QORACTIVEX.QorActiveXCtrl.1");
        control = d.Detach();
        kernel = std::make_unique<HostKernel>();
        services = std::make_unique<DataServices>(*kernel);
        kernel->SetDataServices(services.get());
        kernel->InitApplication(tree.PlugIns().c_str(), "QorBench", nullptr, nullptr, 2000);
        VARIANT root;
        VariantInit(&root);
        root.vt = VT_UI8, root.ullVal = reinterpret_cast<std::uintptr_t>(kernel.get());
        VARIANT r;
        VariantInit(&r);
        com::InvokeByName(control, "SetMainRoot", DISPATCH_METHOD, {root}, &r);
        spectrum = Make({1 << 20});
        map = Make({100, 100, 1024});
    }
    ~Setup() {
        if (control) control->Release();
        kernel.reset();
        services.reset();
    }
    std::int32_t Make(std::vector<std::int32_t> sizes) {
        IQorObject* o = nullptr;
        std::int32_t id = 0;
        kernel->CreateObject("DataMatrix", nullptr, &o, nullptr, &id, nullptr, nullptr, nullptr);
        auto* m = static_cast<IQorDataMatrix*>(o);
        m->SetDimensions(static_cast<std::int32_t>(sizes.size()), sizes.data(), ELEM_FLOAT, -1);
        std::vector<float> v(static_cast<std::size_t>(sizes.back()));
        std::int64_t blocks = 1;
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            blocks *= sizes[i];
        for (std::int64_t b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(b) + 0.25f * static_cast<float>(i);
            m->SetBlock(b, v.data(), static_cast<std::int32_t>(v.size()), 0, ELEM_FLOAT);
        }
        return id;
    }
    IQorDataMatrix* Data(std::int32_t id) {
        IQorObject* o = nullptr;
        kernel->LookupObject("DataMatrix", nullptr, &id, &o, nullptr, nullptr);
        return static_cast<IQorDataMatrix*>(o);
    }
    void Answer(std::int32_t id, std::int32_t vtype) {
        VARIANT a[4];
        for (VARIANT& x : a)
            VariantInit(&x);
        a[0].vt = VT_I4, a[0].lVal = id;
        a[1].vt = VT_BSTR, a[1].bstrVal = com::AllocBstr("Data");
        a[2].vt = VT_R8, a[2].dblVal = 0;
        a[3].vt = VT_I4, a[3].lVal = vtype;
        VARIANT r;
        VariantInit(&r);
        com::InvokeByName(control, "GetValueSimple", DISPATCH_METHOD, {a[0], a[1], a[2], a[3]}, &r);
        benchmark::DoNotOptimize(r.parray);
        VariantClear(&a[1]);
        VariantClear(&r);
    }
};

Setup& S() {
    static Setup setup;
    return setup;
}

void OneBlock(benchmark::State& st) {
    Setup& s = S();
    const void* p = nullptr;
    std::int32_t n = 0;
    s.Data(s.spectrum)->GetBlock(0, &p, &n, ELEM_FLOAT);
    auto reference = [&] {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
        void* out = nullptr;
        SafeArrayAccessData(sa, &out);
        std::memcpy(out, p, static_cast<std::size_t>(n) * sizeof(float));
        SafeArrayUnaccessData(sa);
        benchmark::DoNotOptimize(out);
        SafeArrayDestroy(sa);
    };
    for (auto _ : st)
        s.Answer(s.spectrum, VT_R4);
    st.SetBytesProcessed(st.iterations() * n * static_cast<std::int64_t>(sizeof(float)));
    st.counters["vs_memcpy"] = Ratio([&] { s.Answer(s.spectrum, VT_R4); }, reference, 7);
}

void SeveralBlocks(benchmark::State& st) {
    Setup& s = S();
    auto reference = [&] {
        const std::size_t total = 100 * 100 * 1024;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(total));
        VARIANT* out = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
        std::size_t r = 0;
        const void* p = nullptr;
        std::int32_t n = 0;
        for (std::int64_t b = 0; Succeeded(s.Data(s.map)->GetBlock(b, &p, &n, ELEM_FLOAT)); ++b)
            for (std::int32_t i = 0; i < n; ++i, ++r)
                out[r].vt = VT_R4, out[r].fltVal = static_cast<const float*>(p)[i];
        SafeArrayUnaccessData(sa);
        benchmark::DoNotOptimize(out);
        SafeArrayDestroy(sa);
    };
    for (auto _ : st)
        s.Answer(s.map, VT_R8);
    st.SetItemsProcessed(st.iterations() * 100 * 100 * 1024);
    st.counters["vs_loop"] = Ratio([&] { s.Answer(s.map, VT_R8); }, reference, 3);
}

BENCHMARK(OneBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(SeveralBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
